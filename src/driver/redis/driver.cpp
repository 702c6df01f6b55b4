// The Redis driver: the connection, and command text run line by line
// (Stream, RunCommand) with the replies as key-value rows.
#include "driver/redis/driver.h"

#include <algorithm>
#include <cctype>

#include "base/text.h"
#include "driver/redis/internal.h"
#include "driver/row_gate.h"

namespace ostrel::driver::redis {

// The lock is tried in 20 ms steps so a cancelled or expired context ends the wait instead of
// blocking behind a long operation.
Turn::Turn(Driver& d, const Context& ctx) : lock_(d.mutex_, std::defer_lock) {
  while (!lock_.try_lock_for(20ms)) ctx.ThrowIfDone();
  // Checked again once the lock is held, so a context that ended as the lock came free runs
  // nothing.
  ctx.ThrowIfDone();
  // client_ is read only under the mutex, the same one Connect and Disconnect hold while they
  // change it.
  if (!d.client_) throw ErrNotConnected();
  client_ = d.client_.get();
}

void Turn::Select(const Context& ctx, const std::string& database) {
  // An empty or unrecognised name sends no SELECT, so the commands run in the connection's current
  // database; "db4" or "4" sends SELECT 4.
  if (auto n = DatabaseIndex(database)) Must(client_->Do(ctx, {"SELECT", std::to_string(*n)}));
}

namespace {

// Runs one command and hands its rows to emit as they are read: the
// elements of a long array are not held.
void RunRows(Client& c, const Context& ctx, const Command& words,
             const std::function<void(const std::string&, const std::string&)>& emit) {
  // The command name in capitals labels its rows, e.g. "get" gives "GET".
  const std::string label = Upper(words[0]);
  std::vector<Reply> held;  // a map's keys and values
  int64_t index = 0;
  // h is the aggregate's head; a map's elements are kept, as the map is shown as one sorted row,
  // while every other element is emitted at once as "1)", "2)", …
  Reply head = c.Stream(ctx, words, [&](const Reply& h, Reply&& e) {
    if (h.kind == Kind::kMap) {
      held.push_back(std::move(e));
      return;
    }
    emit(std::to_string(++index) + ")", GeneralForm(e));
  });
  // An aggregate's elements have been emitted already; a map is shown whole, and an array with
  // count 0 shows "(empty list)" so the command still gets a row.
  if (head.IsAggregate()) {
    if (head.kind == Kind::kMap) {
      head.elements = std::move(held);
      emit(label, GeneralForm(head));
    } else if (head.integer == 0) {
      emit(label, "(empty list)");
    }
    return;
  }
  // Replies that are not aggregates, errors included, are turned into rows by ReplyRows.
  for (const auto& [k, v] : ReplyRows(label, head)) emit(k, v);
}

const std::vector<Column>& KeyValueColumns() {
  // A function-local static, built once and shared by Stream and RunCommand.
  static const std::vector<Column> columns = {{"key", "string"}, {"value", "string"}};
  return columns;
}

}  // namespace

Driver::Driver(Limits limits) : limits_(limits) {}
Driver::~Driver() = default;

std::shared_ptr<driver::Driver> New() { return std::make_shared<Driver>(); }

void Driver::Connect(const Context& ctx, const ConnectionConfig& config) {
  // The mutex is held for the whole connect, so no operation sees a client that has not yet passed
  // its PING.
  std::unique_lock<std::timed_mutex> lock(mutex_);
  if (client_) throw ErrAlreadyConnected();
  ClientOptions o;
  o.host = config.host.empty() ? "127.0.0.1" : config.host;
  o.port = config.port == 0 ? DefaultPort(kRedis) : config.port;
  o.username = config.username;
  o.password = config.password;
  // The database field as a plain decimal number; "db3" or "" is 0.
  if (auto n = Decimal(config.database); n && *n >= 0 && *n < kDatabases)
    o.database = static_cast<int>(*n);
  o.tls = config.use_ssl;
  o.tls_server_name = config.tls_server_name;
  o.ca_cert = config.ca_cert;
  o.client_cert = config.client_cert;
  o.client_key = config.client_key;
  // The driver's reply limit becomes the client's read timeout, one limit for each whole reply.
  o.read_timeout = limits_.reply;
  o.reply_budget = limits_.reply_budget;
  auto client = std::make_unique<Client>(o);
  Limited limit(ctx, 10s);
  try {
    // The PING proves the connection and the login; client_ is set only after it, so a failure
    // leaves the driver not connected.
    Must(client->Do(limit.ctx, {"PING"}));
  } catch (const std::exception& e) {
    // When the caller's context ended, its own error is reported instead of a wrapped ping
    // failure.
    if (ctx.Done()) throw Error(ctx.Err());
    throw Wrap("redis ping failed", e);
  }
  client_ = std::move(client);
}

void Driver::Disconnect() {
  std::unique_lock<std::timed_mutex> lock(mutex_);
  if (!client_) throw ErrNotConnected();
  client_.reset();
}

void Driver::Ping(const Context& ctx) {
  // The operation limit covers the wait for the turn as well as the PING.
  Limited limit(ctx, limits_.operation);
  Turn turn(*this, limit.ctx);
  Must(turn.client().Do(limit.ctx, {"PING"}));
}

ResultSummary Driver::Stream(const Context& ctx, const std::string& text,
                             const ExecOptions& options, ResultSink& sink) {
  RowGate gate(options);
  ResultSummary summary;
  // A context that ended before the call runs nothing, and says so as a
  // statement it ended does.
  if (ctx.Done()) {
    summary.error = ctx.Err();
    return gate.Finish(summary);
  }
  // The turn is held for the whole text, so no other operation's commands run between its lines.
  Turn turn(*this, ctx);
  // The statement's database first, in the same hold: a SELECT typed in
  // the text then holds until its end.
  try {
    turn.Select(ctx, options.database);
  } catch (const std::exception& e) {
    summary.error = e.what();
    return gate.Finish(summary);
  }
  sink.Columns(KeyValueColumns());
  auto emit = [&](const std::string& k, const std::string& v) {
    // Take returns false once the row cap is reached; those rows are dropped while the gate goes
    // on counting for truncated_at.
    if (!gate.Take()) return;
    Cell cells[2] = {Cell::Text(k), Cell::Text(v)};
    sink.Row(cells);
  };
  for (const auto& raw : SplitLines(Trim(text))) {
    std::string line(Trim(raw));
    // Blank lines and lines starting with // or # are skipped, as the driver tests show.
    if (line.empty() || line.rfind("//", 0) == 0 || line[0] == '#') continue;
    Command words = ParseCommand(line);
    // A line can parse to no words, e.g. one holding only "", and is skipped.
    if (words.empty()) continue;
    // The context is checked before each command, so a cancel between lines stops the text there.
    if (ctx.Done()) {
      summary.error = ctx.Err();
      return gate.Finish(summary);
    }
    try {
      RunRows(turn.client(), ctx, words, emit);
    } catch (const std::exception& e) {
      // A failure after the context ended stops the run with the context's error; any other
      // failure becomes an "(error)" row and the next line still runs.
      if (ctx.Done()) {
        summary.error = ctx.Err();
        return gate.Finish(summary);
      }
      emit(Upper(words[0]), std::string("(error) ") + e.what());
    }
  }
  summary.is_select = true;
  summary.rows_affected = gate.rows();
  return gate.Finish(summary);
}

QueryResult Driver::RunCommand(const Context& ctx, const std::string& database,
                               const std::vector<std::string>& page_words) {
  if (page_words.empty()) throw Error("empty command");
  Command words;
  // Each word is turned from its page form into bytes before the turn is taken, so an invalid name
  // throws without touching the connection.
  for (const auto& w : page_words) words.push_back(NameFromPage(w));
  Turn turn(*this, ctx);
  // No cap: the gate only measures the elapsed time, which includes the SELECT.
  RowGate gate(0, 0);
  turn.Select(ctx, database);
  QueryResult r;
  r.columns = KeyValueColumns();
  r.rows.emplace();
  auto emit = [&](const std::string& k, const std::string& v) { r.rows->push_back({k, v}); };
  try {
    RunRows(turn.client(), ctx, words, emit);
  } catch (const std::exception& e) {
    // As in Stream, a cancelled context ends the call with its error; a command's own failure is
    // shown as a row.
    if (ctx.Done()) throw Error(ctx.Err());
    emit(Upper(words[0]), std::string("(error) ") + e.what());
  }
  r.rows_affected = static_cast<int64_t>(r.rows->size());
  r.is_select = true;
  r.duration = gate.Elapsed();
  return r;
}

std::string Driver::CommandLine(const std::vector<std::string>& words) {
  std::string line;
  for (size_t i = 0; i < words.size(); ++i) {
    // The page form is decoded first, so a name the page holds as a quoted word is quoted again
    // from its bytes.
    const std::string word = NameFromPage(words[i]);
    if (i) line += ' ';
    // The command's name bare when it is a plain word, every other word
    // quoted.
    const bool plain = i == 0 && !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
                         return std::isalnum(static_cast<unsigned char>(c)) || c == '.' ||
                                c == '_' || c == '-' || c == '|';
                       });
    // "HSET" stays bare, while a word such as "v\n1" becomes "\"v\\n1\"", one word on one line.
    line += plain ? word : QuotedWord(word);
  }
  return line;
}

}  // namespace ostrel::driver::redis
