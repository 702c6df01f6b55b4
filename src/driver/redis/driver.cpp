#include "driver/redis/driver.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <map>
#include <thread>

#include "base/base64.h"
#include "base/error.h"
#include "base/json.h"
#include "base/number.h"
#include "driver/row_gate.h"

namespace ostrel::driver::redis {
namespace {

using namespace std::chrono_literals;
using Kind = Reply::Kind;

constexpr int kDatabases = 16;
// Tables stops after the page that brings the count to this.
constexpr size_t kTablesEnough = 1000;
// Keys read per pipelined round trip by the export, records per round trip
// by the import.
constexpr size_t kExportBatch = 256;
constexpr size_t kImportBatch = 128;

std::string Trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return std::string(s.substr(b, e - b));
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::vector<std::string> SplitLines(std::string_view s) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= s.size()) {
    size_t nl = s.find('\n', start);
    if (nl == std::string_view::npos) nl = s.size();
    out.emplace_back(s.substr(start, nl - start));
    start = nl + 1;
  }
  return out;
}

std::optional<int64_t> Decimal(std::string_view s) {
  int64_t v = 0;
  if (s.empty()) return std::nullopt;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The escape that the backslash at s[i] begins inside double quotes: \n,
// \r, \t or \xHH appended to out, i left on its last byte; false, with
// nothing changed, for any other.
bool Escape(std::string_view s, size_t& i, std::string& out) {
  if (i + 1 >= s.size()) return false;
  switch (s[i + 1]) {
    case 'n':
      out += '\n';
      break;
    case 'r':
      out += '\r';
      break;
    case 't':
      out += '\t';
      break;
    case 'x': {
      const int hi = i + 3 < s.size() ? HexDigit(s[i + 2]) : -1;
      const int lo = hi >= 0 ? HexDigit(s[i + 3]) : -1;
      if (lo < 0) return false;
      out += static_cast<char>(hi * 16 + lo);
      i += 3;
      return true;
    }
    default:
      return false;
  }
  i += 1;
  return true;
}

// A context limited to a time, cancelled when it goes out of scope.
struct Limited {
  Limited(const Context& parent, Context::Clock::duration limit) {
    std::tie(ctx, cancel) = parent.WithTimeout(limit);
  }
  ~Limited() { cancel(); }
  Context ctx;
  Context::CancelFunc cancel;
};

// A reply that must not be an error.
Reply Must(Reply r) {
  if (r.IsError()) throw Error(r.text);
  return r;
}

// A text reply's text; "" for anything else.
std::string TextOf(const Reply& r) {
  return r.kind == Kind::kBulk || r.kind == Kind::kStatus ? r.text : "";
}

// A value as command text: texts as they are, numbers in decimal without
// exponent, true and false as 1 and 0; {"base64": …} as its bytes.
std::string ValueText(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_boolean()) return v.get<bool>() ? "1" : "0";
  if (v.is_number_integer()) return v.dump();
  if (v.is_number_float()) {
    double d = v.get<double>();
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
    return std::string(buf, r.ptr);
  }
  if (v.is_null()) return "";
  if (v.is_object() && v.size() == 1 && v.contains("base64") && v["base64"].is_string())
    return Base64Decode(v["base64"].get<std::string>());
  return v.dump();
}

// Bytes as they go into an export file: a text when they are UTF-8, else
// {"base64": …}.
Json BytesJson(const std::string& s) {
  if (ValidUtf8(s)) return s;
  return Json{{"base64", Base64Encode(s)}};
}

// A hash as it goes into an export file: an object of field to value while
// every field is UTF-8, else a list of {"field": …, "value": …} records, as
// a field that is not UTF-8 cannot be an object's key.
Json HashJson(const std::vector<std::pair<std::string, std::string>>& pairs) {
  const bool text =
      std::all_of(pairs.begin(), pairs.end(), [](const auto& p) { return ValidUtf8(p.first); });
  Json out = text ? Json::object() : Json::array();
  for (const auto& [f, v] : pairs) {
    if (text)
      out[f] = BytesJson(v);
    else
      out.push_back({{"field", BytesJson(f)}, {"value", BytesJson(v)}});
  }
  return out;
}

// A reply's elements as texts (an array or set of bulk strings).
std::vector<std::string> Texts(const Reply& r) {
  std::vector<std::string> out;
  for (const auto& e : r.elements) out.push_back(GeneralForm(e));
  return out;
}

// The field-value pairs of HGETALL under either protocol (a map, or a flat
// array of alternating fields and values), sorted by field.
std::vector<std::pair<std::string, std::string>> Pairs(const Reply& r) {
  std::vector<std::pair<std::string, std::string>> out;
  for (size_t i = 0; i + 1 < r.elements.size(); i += 2)
    out.emplace_back(GeneralForm(r.elements[i]), GeneralForm(r.elements[i + 1]));
  std::sort(out.begin(), out.end());
  return out;
}

// ZRANGE … WITHSCORES under either protocol as (member, score) pairs: RESP3
// gives [member, score] arrays, RESP2 a flat array.
std::vector<std::pair<std::string, double>> Scored(const Reply& r) {
  std::vector<std::pair<std::string, double>> out;
  auto score = [](const Reply& s) {
    if (s.kind == Kind::kDouble) return s.real;
    return std::strtod(s.text.c_str(), nullptr);
  };
  if (!r.elements.empty() && r.elements[0].kind == Kind::kArray) {
    for (const auto& e : r.elements)
      if (e.elements.size() == 2)
        out.emplace_back(GeneralForm(e.elements[0]), score(e.elements[1]));
  } else {
    for (size_t i = 0; i + 1 < r.elements.size(); i += 2)
      out.emplace_back(GeneralForm(r.elements[i]), score(r.elements[i + 1]));
  }
  return out;
}

std::vector<std::string> Lines(const ValueMap& row) {
  std::vector<std::string> out;
  auto it = row.find("value");
  if (it == row.end() || !it->second.is_string()) return out;
  for (const auto& line : SplitLines(it->second.get<std::string>())) {
    std::string t = Trim(line);
    if (!t.empty()) out.push_back(t);
  }
  return out;
}

std::map<std::string, std::string> ParseInfoSection(const std::string& text) {
  std::map<std::string, std::string> out;
  for (const auto& raw : SplitLines(text)) {
    std::string line = Trim(raw);
    if (line.empty() || line[0] == '#') continue;
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    out[line.substr(0, colon)] = line.substr(colon + 1);
  }
  return out;
}

}  // namespace

// ---- the pieces

std::vector<std::string> ParseCommand(std::string_view line) {
  std::vector<std::string> words;
  std::string word;
  char quote = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (quote) {
      if (c == quote) {
        quote = 0;
      } else if (c == '\\' && i + 1 < line.size()) {
        if (quote != '"' || !Escape(line, i, word)) word += line[++i];
      } else {
        word += c;
      }
    } else if (c == ' ' || c == '\t') {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

std::string GeneralForm(const Reply& r) {
  switch (r.kind) {
    case Kind::kStatus:
    case Kind::kBulk:
    case Kind::kError:
    case Kind::kBigNumber:
      return r.text;
    case Kind::kInteger:
      return std::to_string(r.integer);
    case Kind::kDouble:
      return ShortestFloat(r.real);
    case Kind::kBoolean:
      return r.boolean ? "true" : "false";
    case Kind::kNil:
      return "<nil>";
    case Kind::kArray:
    case Kind::kSet:
    case Kind::kPush: {
      std::string out = "[";
      for (size_t i = 0; i < r.elements.size(); ++i) {
        if (i) out += ' ';
        out += GeneralForm(r.elements[i]);
      }
      return out + "]";
    }
    case Kind::kMap: {
      std::vector<std::pair<std::string, std::string>> entries = Pairs(r);
      std::string out = "map[";
      for (size_t i = 0; i < entries.size(); ++i) {
        if (i) out += ' ';
        out += entries[i].first + ":" + entries[i].second;
      }
      return out + "]";
    }
  }
  return "";
}

std::vector<std::pair<std::string, std::string>> ReplyRows(const std::string& label,
                                                           const Reply& r) {
  switch (r.kind) {
    case Kind::kError:
      return {{label, "(error) " + r.text}};
    case Kind::kNil:
      return {{label, "(error) redis: nil"}};
    case Kind::kInteger:
      return {{label, "(integer) " + std::to_string(r.integer)}};
    case Kind::kStatus:
    case Kind::kBulk:
      return {{label, r.text}};
    case Kind::kArray:
    case Kind::kSet:
    case Kind::kPush: {
      if (r.elements.empty()) return {{label, "(empty list)"}};
      std::vector<std::pair<std::string, std::string>> out;
      for (size_t i = 0; i < r.elements.size(); ++i)
        out.emplace_back(std::to_string(i + 1) + ")", GeneralForm(r.elements[i]));
      return out;
    }
    default:
      return {{label, GeneralForm(r)}};
  }
}

std::string DurationText(int64_t s) {
  int64_t h = s / 3600, m = s % 3600 / 60, sec = s % 60;
  if (h > 0) return std::to_string(h) + "h" + std::to_string(m) + "m" + std::to_string(sec) + "s";
  if (m > 0) return std::to_string(m) + "m" + std::to_string(sec) + "s";
  return std::to_string(sec) + "s";
}

std::string TtlText(int64_t ttl) {
  if (ttl == -1) return "no expiry";
  if (ttl > 0) return DurationText(ttl);
  return "";
}

std::string QuotedWord(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  const bool utf8 = ValidUtf8(s);
  std::string out = "\"";
  for (char c : s) {
    const auto b = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (b < 0x20 || b == 0x7f || (b >= 0x80 && !utf8)) {
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 15];
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string NameForPage(std::string_view bytes) {
  if (ValidUtf8(bytes) && (bytes.empty() || bytes[0] != '"')) return std::string(bytes);
  return QuotedWord(bytes);
}

std::string NameFromPage(std::string_view text) {
  if (text.empty() || text[0] != '"') return std::string(text);
  std::string out;
  for (size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      if (i + 1 == text.size()) return out;
      break;
    }
    if (c != '\\') {
      out += c;
    } else if (i + 1 < text.size() && (text[i + 1] == '"' || text[i + 1] == '\\')) {
      out += text[++i];
    } else if (!Escape(text, i, out)) {
      break;
    }
  }
  throw Error("invalid name: " + std::string(text) +
              " (a name that begins with a double quote is one quoted word)");
}

std::optional<int> DatabaseIndex(std::string_view name) {
  if (name.size() > 2 && name.substr(0, 2) == "db") name.remove_prefix(2);
  if (name.empty() || name.size() > 9) return std::nullopt;
  for (char c : name)
    if (c < '0' || c > '9') return std::nullopt;
  return std::stoi(std::string(name));
}

// ---- the driver

// One operation's hold on the connection: waited for under the caller's
// Context, then every command of the operation runs without another's in
// between.
class Driver::Turn {
 public:
  Turn(Driver& d, const Context& ctx) : lock_(d.mutex_, std::defer_lock) {
    while (!lock_.try_lock_for(20ms)) ctx.ThrowIfDone();
    ctx.ThrowIfDone();
    if (!d.client_) throw ErrNotConnected();
    client_ = d.client_.get();
  }
  Client& client() { return *client_; }
  // SELECT of database when it names one.
  void Select(const Context& ctx, const std::string& database) {
    if (auto n = DatabaseIndex(database)) Must(client_->Do(ctx, {"SELECT", std::to_string(*n)}));
  }

 private:
  std::unique_lock<std::timed_mutex> lock_;
  Client* client_ = nullptr;
};

namespace {

// Runs one command and hands its rows to emit as they are read: the
// elements of a long array are not held.
void RunRows(Client& c, const Context& ctx, const Command& words,
             const std::function<void(const std::string&, const std::string&)>& emit) {
  const std::string label = Upper(words[0]);
  std::vector<Reply> held;  // a map's keys and values
  int64_t index = 0;
  Reply head = c.Stream(ctx, words, [&](const Reply& h, Reply&& e) {
    if (h.kind == Kind::kMap) {
      held.push_back(std::move(e));
      return;
    }
    emit(std::to_string(++index) + ")", GeneralForm(e));
  });
  if (head.IsAggregate()) {
    if (head.kind == Kind::kMap) {
      head.elements = std::move(held);
      emit(label, GeneralForm(head));
    } else if (head.integer == 0) {
      emit(label, "(empty list)");
    }
    return;
  }
  for (const auto& [k, v] : ReplyRows(label, head)) emit(k, v);
}

const std::vector<Column>& KeyValueColumns() {
  static const std::vector<Column> columns = {{"key", "string"}, {"value", "string"}};
  return columns;
}

}  // namespace

Driver::Driver(Limits limits) : limits_(limits) {}
Driver::~Driver() = default;

std::shared_ptr<driver::Driver> New() { return std::make_shared<Driver>(); }

void Driver::Connect(const Context& ctx, const ConnectionConfig& config) {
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
  o.read_timeout = limits_.reply;
  o.reply_budget = limits_.reply_budget;
  auto client = std::make_unique<Client>(o);
  Limited limit(ctx, 10s);
  try {
    Must(client->Do(limit.ctx, {"PING"}));
  } catch (const std::exception& e) {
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
    if (!gate.Take()) return;
    Cell cells[2] = {Cell::Text(k), Cell::Text(v)};
    sink.Row(cells);
  };
  for (const auto& raw : SplitLines(Trim(text))) {
    std::string line = Trim(raw);
    if (line.empty() || line.rfind("//", 0) == 0 || line[0] == '#') continue;
    Command words = ParseCommand(line);
    if (words.empty()) continue;
    if (ctx.Done()) {
      summary.error = ctx.Err();
      return gate.Finish(summary);
    }
    try {
      RunRows(turn.client(), ctx, words, emit);
    } catch (const std::exception& e) {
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
  for (const auto& w : page_words) words.push_back(NameFromPage(w));
  Turn turn(*this, ctx);
  RowGate gate(0, 0);
  turn.Select(ctx, database);
  QueryResult r;
  r.columns = KeyValueColumns();
  r.rows.emplace();
  auto emit = [&](const std::string& k, const std::string& v) { r.rows->push_back({k, v}); };
  try {
    RunRows(turn.client(), ctx, words, emit);
  } catch (const std::exception& e) {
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
    const std::string word = NameFromPage(words[i]);
    if (i) line += ' ';
    // The command's name bare when it is a plain word, every other word
    // quoted.
    const bool plain = i == 0 && !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
                         return std::isalnum(static_cast<unsigned char>(c)) || c == '.' ||
                                c == '_' || c == '-' || c == '|';
                       });
    line += plain ? word : QuotedWord(word);
  }
  return line;
}

std::vector<Database> Driver::Databases(const Context& ctx) {
  Limited limit(ctx, limits_.operation);
  Turn turn(*this, limit.ctx);
  std::string text;
  try {
    text = TextOf(turn.client().Do(limit.ctx, {"INFO", "keyspace"}));
  } catch (const Error&) {
    if (ctx.Done()) throw Error(ctx.Err());
  }
  std::map<std::string, int64_t> keys;
  for (const auto& raw : SplitLines(text)) {
    std::string line = Trim(raw);
    if (line.rfind("db", 0) != 0) continue;
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string rest = line.substr(colon + 1);
    int64_t n = 0;
    size_t start = 0;
    while (start <= rest.size()) {
      size_t comma = rest.find(',', start);
      if (comma == std::string::npos) comma = rest.size();
      std::string field = rest.substr(start, comma - start);
      if (field.rfind("keys=", 0) == 0) {
        n = Decimal(field.substr(5)).value_or(0);
        break;
      }
      start = comma + 1;
    }
    keys[line.substr(0, colon)] = n;
  }
  std::vector<Database> out;
  for (int i = 0; i < kDatabases; ++i) {
    std::string name = "db" + std::to_string(i);
    out.push_back({name, keys.count(name) ? keys[name] : 0, ""});
  }
  return out;
}

std::vector<Table> Driver::Tables(const Context& ctx, const std::string& database) {
  Limited limit(ctx, 10s);
  Turn turn(*this, limit.ctx);
  Client& c = turn.client();
  turn.Select(limit.ctx, database);
  std::vector<Table> out;
  std::string cursor = "0";
  do {
    Reply page = Must(c.Do(limit.ctx, {"SCAN", cursor, "MATCH", "*", "COUNT", "100"}));
    if (page.elements.size() != 2) throw Error("redis: unexpected SCAN reply");
    cursor = page.elements[0].text;
    std::vector<Command> reads;
    for (const auto& k : page.elements[1].elements) {
      reads.push_back({"TYPE", k.text});
      reads.push_back({"TTL", k.text});
    }
    auto replies = c.Pipeline(limit.ctx, reads);
    for (size_t i = 0; i < page.elements[1].elements.size(); ++i) {
      Table t;
      t.name = page.elements[1].elements[i].text;  // the bytes, until sorted
      t.engine = TextOf(replies[2 * i]);
      const Reply& ttl = replies[2 * i + 1];
      t.size = ttl.kind == Kind::kInteger ? TtlText(ttl.integer) : "";
      out.push_back(std::move(t));
    }
  } while (cursor != "0" && out.size() < kTablesEnough);
  std::sort(out.begin(), out.end(), [](const Table& a, const Table& b) { return a.name < b.name; });
  for (auto& t : out) t.name = NameForPage(t.name);
  return out;
}

driver::TableStructure Driver::TableStructure(const Context& ctx, const std::string& database,
                                              const std::string& name) {
  const std::string key = NameFromPage(name);
  Limited limit(ctx, limits_.operation);
  Turn turn(*this, limit.ctx);
  turn.Select(limit.ctx, database);
  auto r = turn.client().Pipeline(
      limit.ctx,
      {{"TYPE", key}, {"TTL", key}, {"OBJECT", "ENCODING", key}, {"OBJECT", "REFCOUNT", key}});
  driver::TableStructure s;
  s.columns.emplace();
  TableColumn k;
  k.name = "key";
  k.type = "string";
  k.primary_key = true;
  s.columns->push_back(k);
  auto column = [&](const char* name, std::string type) {
    TableColumn c;
    c.name = name;
    c.type = std::move(type);
    s.columns->push_back(std::move(c));
  };
  column("type", TextOf(r[0]));
  column("encoding", TextOf(r[2]));
  column("ttl", r[1].kind == Kind::kInteger ? TtlText(r[1].integer) : "");
  column("refcount", std::to_string(r[3].kind == Kind::kInteger ? r[3].integer : 0));
  s.indexes.emplace();
  s.foreign_keys.emplace();
  return s;
}

std::vector<View> Driver::Views(const Context&, const std::string&) {
  std::lock_guard<std::timed_mutex> lock(mutex_);
  if (!client_) throw ErrNotConnected();
  return {};
}

std::vector<StoredProcedure> Driver::Functions(const Context&, const std::string&) {
  std::lock_guard<std::timed_mutex> lock(mutex_);
  if (!client_) throw ErrNotConnected();
  return {};
}

void Driver::DropRoutine(const Context&, const std::string&, const std::string&,
                         const std::string&) {
  throw Error("not supported");
}

driver::ServerInfo Driver::ServerInfo(const Context& ctx) {
  Limited limit(ctx, limits_.operation);
  Turn turn(*this, limit.ctx);
  std::string text = TextOf(Must(turn.client().Do(limit.ctx, {"INFO", "server"})));
  driver::ServerInfo info;
  info.type = kRedis;
  info.variables = ParseInfoSection(text);
  info.version = info.variables["redis_version"];
  if (info.variables.count("uptime_in_seconds")) {
    const std::string& up = info.variables["uptime_in_seconds"];
    auto n = Decimal(up);
    info.uptime = n ? DurationText(*n) : up;
  }
  return info;
}

std::vector<Process> Driver::Processes(const Context& ctx) {
  Limited limit(ctx, limits_.operation);
  Turn turn(*this, limit.ctx);
  std::string text = TextOf(Must(turn.client().Do(limit.ctx, {"CLIENT", "LIST"})));
  std::vector<Process> out;
  int64_t id = 0;
  for (const auto& line : SplitLines(Trim(text))) {
    int64_t position = id++;
    if (Trim(line).empty()) continue;
    std::map<std::string, std::string> f;
    for (const auto& pair : ParseCommand(line)) {
      size_t eq = pair.find('=');
      if (eq != std::string::npos) f[pair.substr(0, eq)] = pair.substr(eq + 1);
    }
    Process p;
    p.id = position;
    p.user = f["user"];
    p.host = f["addr"];
    p.database = f["db"];
    p.command = f["cmd"];
    p.time = Decimal(f["age"]).value_or(0);
    p.state = f["flags"];
    p.info = f["name"];
    out.push_back(std::move(p));
  }
  return out;
}

std::string Driver::DropTableSQL(const std::string&, const std::string& key) {
  return "DEL " + QuotedWord(NameFromPage(key));
}

void Driver::InsertRow(const Context& ctx, const std::string& database, const std::string& name,
                       const ValueMap& row) {
  const std::string key = NameFromPage(name);
  Command cmd;
  auto type_it = row.find("_type");
  std::string type =
      type_it != row.end() && type_it->second.is_string() ? type_it->second.get<std::string>() : "";
  if (type == "set" || type == "list") {
    cmd = {type == "set" ? "SADD" : "RPUSH", key};
    for (auto& line : Lines(row)) cmd.push_back(std::move(line));
    if (cmd.size() == 2)
      throw Error(type == "set" ? "no members provided for set key"
                                : "no items provided for list key");
  } else if (type == "zset") {
    cmd = {"ZADD", key};
    for (const auto& line : Lines(row)) {
      size_t blank = line.find(' ');
      if (blank == std::string::npos) continue;
      std::string score = Trim(line.substr(0, blank));
      char* end = nullptr;
      std::strtod(score.c_str(), &end);
      if (score.empty() || *end != '\0') continue;
      cmd.push_back(score);
      cmd.push_back(Trim(line.substr(blank + 1)));
    }
    if (cmd.size() == 2) throw Error("no valid 'score member' pairs provided for zset key");
  } else if (type == "hash") {
    cmd = {"HSET", key};
    for (const auto& [k, v] : row) {
      if (k == "_type") continue;
      cmd.push_back(k);
      cmd.push_back(ValueText(v));
    }
    if (cmd.size() == 2) throw Error("no fields provided for hash key");
  } else if (auto v = row.find("value"); v != row.end()) {
    cmd = {"SET", key, ValueText(v->second)};
  } else {
    cmd = {"HSET", key};
    for (const auto& [k, val] : row) {
      cmd.push_back(k);
      cmd.push_back(ValueText(val));
    }
  }
  Limited limit(ctx, limits_.operation);
  Turn turn(*this, limit.ctx);
  turn.Select(limit.ctx, database);
  Must(turn.client().Do(limit.ctx, cmd));
}

void Driver::UpdateRow(const Context& ctx, const std::string& database, const std::string& key,
                       const ValueMap&, const ValueMap& values) {
  InsertRow(ctx, database, key, values);
}

void Driver::DeleteRow(const Context& ctx, const std::string& database, const std::string& name,
                       const ValueMap&) {
  const std::string key = NameFromPage(name);
  Limited limit(ctx, limits_.operation);
  Turn turn(*this, limit.ctx);
  turn.Select(limit.ctx, database);
  Reply r = Must(turn.client().Do(limit.ctx, {"DEL", key}));
  if (r.kind == Kind::kInteger && r.integer == 0) throw Error("no row matches the given key");
}

KeyValue Driver::GetKeyValue(const Context& parent, const std::string& database,
                             const std::string& name) {
  const std::string key = NameFromPage(name);
  Limited limit(parent, limits_.operation);
  const Context& ctx = limit.ctx;
  Turn turn(*this, ctx);
  Client& c = turn.client();
  turn.Select(ctx, database);
  auto head = c.Pipeline(ctx, {{"TYPE", key}, {"TTL", key}});
  KeyValue kv;
  kv.key_type = Must(head[0]).text;
  kv.ttl = head[1].kind == Kind::kInteger ? head[1].integer : -1;
  const std::string& t = kv.key_type;
  auto read = [&](const Command& cmd) -> std::optional<Reply> {
    Reply r = c.Do(ctx, cmd);
    if (r.IsError() || r.kind == Kind::kNil) return std::nullopt;
    return r;
  };
  if (t == "string") {
    if (auto r = read({"GET", key})) kv.value = r->text;
  } else if (t == "hash") {
    // Fields, items and members address the edits: in their page form.
    if (auto r = read({"HGETALL", key})) {
      kv.value = Json::object();
      for (auto& [f, v] : Pairs(*r)) kv.value[NameForPage(f)] = v;
    }
  } else if (t == "list" || t == "set") {
    if (auto r = read(t == "list" ? Command{"LRANGE", key, "0", "-1"} : Command{"SMEMBERS", key})) {
      kv.value = Json::array();
      for (const auto& item : Texts(*r)) kv.value.push_back(NameForPage(item));
    }
  } else if (t == "zset") {
    if (auto r = read({"ZRANGE", key, "0", "-1", "WITHSCORES"})) {
      kv.value = Json::array();
      for (const auto& [member, score] : Scored(*r))
        kv.value.push_back(Json::array({ShortestFloat(score), NameForPage(member)}));
    }
  } else if (t == "stream") {
    if (auto r = read({"XRANGE", key, "-", "+", "COUNT", "100"})) {
      kv.value = Json::array();
      for (const auto& [k, v] : ReplyRows("XRANGE", *r)) kv.value.push_back(Json::array({k, v}));
    }
  }
  return kv;
}

void Driver::ExportJSON(const Context& ctx, const std::string& database, const std::string&,
                        const std::function<void(const Json&)>& record) {
  Turn turn(*this, ctx);
  Client& c = turn.client();
  turn.Select(ctx, database);
  Reply keys = Must(c.Do(ctx, {"KEYS", "*"}));
  for (size_t start = 0; start < keys.elements.size(); start += kExportBatch) {
    size_t end = std::min(keys.elements.size(), start + kExportBatch);
    std::vector<Command> heads;
    for (size_t i = start; i < end; ++i) {
      heads.push_back({"TYPE", keys.elements[i].text});
      heads.push_back({"TTL", keys.elements[i].text});
    }
    auto h = c.Pipeline(ctx, heads);
    std::vector<Command> reads;
    std::vector<size_t> read_of(end - start, SIZE_MAX);
    for (size_t i = start; i < end; ++i) {
      const std::string& k = keys.elements[i].text;
      const std::string t = TextOf(h[2 * (i - start)]);
      Command cmd;
      if (t == "string")
        cmd = {"GET", k};
      else if (t == "hash")
        cmd = {"HGETALL", k};
      else if (t == "list")
        cmd = {"LRANGE", k, "0", "-1"};
      else if (t == "set")
        cmd = {"SMEMBERS", k};
      else if (t == "zset")
        cmd = {"ZRANGE", k, "0", "-1", "WITHSCORES"};
      if (cmd.empty()) continue;
      read_of[i - start] = reads.size();
      reads.push_back(std::move(cmd));
    }
    auto values = c.Pipeline(ctx, reads);
    for (size_t i = start; i < end; ++i) {
      const std::string t = TextOf(h[2 * (i - start)]);
      Json rec = {{"key", BytesJson(keys.elements[i].text)}, {"type", t}};
      if (size_t at = read_of[i - start]; at != SIZE_MAX) {
        const Reply& v = values[at];
        bool ok = !v.IsError() && v.kind != Kind::kNil;
        if (t == "string") {
          rec["value"] = ok ? BytesJson(v.text) : Json("");
        } else if (t == "hash") {
          rec["value"] = ok ? HashJson(Pairs(v)) : Json(nullptr);
        } else if (t == "list" || t == "set") {
          if (ok) {
            rec["value"] = Json::array();
            for (const auto& e : v.elements) rec["value"].push_back(BytesJson(e.text));
          } else {
            rec["value"] = nullptr;
          }
        } else if (t == "zset") {
          rec["value"] = Json::array();
          if (ok)
            for (const auto& [member, score] : Scored(v))
              rec["value"].push_back({{"member", BytesJson(member)}, {"score", score}});
        }
      }
      const Reply& ttl = h[2 * (i - start) + 1];
      if (ttl.kind == Kind::kInteger && ttl.integer > 0) rec["ttl"] = ttl.integer;
      record(rec);
    }
  }
}

int64_t Driver::ImportJSON(const Context& ctx, const std::string& database, const std::string&,
                           const std::function<bool(Json&)>& next) {
  Turn turn(*this, ctx);
  Client& c = turn.client();
  turn.Select(ctx, database);
  int64_t total = 0, written = 0;
  std::string failed_key, failure;
  std::vector<Command> batch;
  std::vector<std::string> batch_keys;
  auto flush = [&] {
    if (batch.empty()) return;
    auto replies = c.Pipeline(ctx, batch);
    // Each record is MULTI … EXEC: its EXEC reply tells whether it was written.
    size_t k = 0;
    for (size_t i = 0; i < batch.size(); ++i) {
      if (batch[i][0] != "EXEC") continue;
      const Reply& exec = replies[i];
      std::string err;
      if (exec.IsError()) err = exec.text;
      for (const auto& e : exec.elements)
        if (err.empty() && e.IsError()) err = e.text;
      if (exec.kind == Kind::kNil) err = "transaction aborted";
      if (err.empty()) {
        ++written;
      } else if (failed_key.empty()) {
        failed_key = batch_keys[k];
        failure = err;
      }
      ++k;
    }
    batch.clear();
    batch_keys.clear();
  };
  Json rec;
  while (next(rec)) {
    ctx.ThrowIfDone();
    if (!rec.is_object() || !rec.contains("key")) continue;
    const Json& key_json = rec["key"];
    std::string key = key_json.is_string() || key_json.is_object() ? ValueText(key_json) : "";
    if (key.empty()) continue;
    ++total;
    std::string type =
        rec.contains("type") && rec["type"].is_string() ? rec["type"].get<std::string>() : "";
    const Json value = rec.contains("value") ? rec["value"] : Json();
    std::vector<Command> writes;
    if (type == "set" || type == "list") {
      if (value.is_array() && !value.empty()) {
        Command cmd = {type == "set" ? "SADD" : "RPUSH", key};
        for (const auto& e : value) cmd.push_back(ValueText(e));
        writes.push_back(std::move(cmd));
      }
    } else if (type == "zset") {
      if (value.is_array()) {
        Command cmd = {"ZADD", key};
        for (const auto& e : value) {
          if (!e.is_object()) continue;
          double score =
              e.contains("score") && e["score"].is_number() ? e["score"].get<double>() : 0;
          cmd.push_back(ShortestFloat(score));
          cmd.push_back(ValueText(e.contains("member") ? e["member"] : Json("")));
        }
        if (cmd.size() > 2) writes.push_back(std::move(cmd));
      }
    } else if (type == "hash") {
      Command cmd = {"HSET", key};
      if (value.is_object()) {
        for (const auto& [f, v] : value.items()) {
          cmd.push_back(f);
          cmd.push_back(ValueText(v));
        }
      } else if (value.is_array()) {
        // The records of a hash with fields that are not UTF-8.
        for (const auto& e : value) {
          if (!e.is_object() || !e.contains("field")) continue;
          cmd.push_back(ValueText(e["field"]));
          cmd.push_back(ValueText(e.contains("value") ? e["value"] : Json("")));
        }
      }
      if (cmd.size() > 2) writes.push_back(std::move(cmd));
    } else if (!value.is_null()) {
      writes.push_back({"SET", key, ValueText(value)});
    }
    // The key is replaced: DEL, the writes and the expiry in one
    // transaction, so that importing a file twice leaves the same data.
    batch.push_back({"MULTI"});
    batch.push_back({"DEL", key});
    for (auto& w : writes) batch.push_back(std::move(w));
    if (rec.contains("ttl") && rec["ttl"].is_number() && rec["ttl"].get<double>() > 0 &&
        !writes.empty()) {
      // Whole seconds; the server refuses what is out of its range.
      const Json& ttl = rec["ttl"];
      batch.push_back(
          {"EXPIRE", key,
           ttl.is_number_float() ? ValueText(Json(std::floor(ttl.get<double>()))) : ttl.dump()});
    }
    batch.push_back({"EXEC"});
    batch_keys.push_back(key);
    if (batch_keys.size() >= kImportBatch) flush();
  }
  flush();
  if (!failed_key.empty())
    throw Error("imported " + std::to_string(written) + " of " + std::to_string(total) +
                " records; first failure at key " + QuotedWord(failed_key) + ": " + failure);
  return written;
}

}  // namespace ostrel::driver::redis
