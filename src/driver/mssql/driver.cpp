#include "driver/mssql/driver.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>

#include "base/error.h"
#include "base/mask.h"
#include "base/text.h"
#include "driver/mssql/values.h"
#include "driver/pool.h"
#include "driver/row_gate.h"
#include "sqlscript/rows.h"

namespace ostrel::driver::mssql {

// One pooled session: its link and the database it started in, which it is
// put back in before it is reused.
struct Conn {
  std::unique_ptr<Link> link;
  std::string home;
};
using ConnPool = Pool<Conn>;
using Lease = ConnPool::Lease;

struct Driver::State {
  LinkFactory links;
  std::string odbc_driver;
  std::mutex connect_mu;  // one Connect or Disconnect at a time
  std::mutex mu;          // guards pool and config
  std::shared_ptr<ConnPool> pool;
  ConnectionConfig config;

  std::shared_ptr<ConnPool> Get() {
    std::lock_guard lock(mu);
    if (!pool) throw ErrNotConnected();
    return pool;
  }
};

namespace {

// Hands a result to nothing but keeps its cells as Json (catalogue reads,
// the session checks).
class TableReader final : public ResultReader {
 public:
  bool Columns(const std::vector<WireColumn>& columns) override {
    if (seen_) return false;
    seen_ = true;
    types_.clear();
    for (const auto& c : columns) types_.push_back(c.type);
    return true;
  }
  bool More() override { return true; }
  bool Wanted() override { return true; }
  void Row(std::span<const WireValue> values) override {
    std::vector<Json> row;
    row.reserve(values.size());
    for (size_t i = 0; i < values.size(); ++i)
      row.push_back(ToJson(CellOf(types_[i], values[i], scratch_)));
    rows.push_back(std::move(row));
  }
  void Affected(int64_t) override {}

  std::vector<std::vector<Json>> rows;

 private:
  bool seen_ = false;
  std::vector<std::string> types_;
  std::string scratch_;
};

// Hands the first result set to a ResultSink through a RowGate.
class SinkReader final : public ResultReader {
 public:
  SinkReader(RowGate& gate, ResultSink& sink) : gate_(gate), sink_(sink) {}
  bool Columns(const std::vector<WireColumn>& columns) override {
    if (columns_sent_) return false;  // later result sets are read, not shown
    columns_sent_ = true;
    std::vector<Column> out;
    types_.clear();
    for (const auto& c : columns) {
      out.push_back({c.name, Upper(c.type)});
      types_.push_back(c.type);
    }
    cells_.assign(columns.size(), Cell());
    scratch_.assign(columns.size(), std::string());
    sink_.Columns(out);
    return true;
  }
  bool More() override { return !gate_.Stopped(); }
  bool Wanted() override { return gate_.Take(); }
  void Row(std::span<const WireValue> values) override {
    for (size_t i = 0; i < values.size(); ++i)
      cells_[i] = CellOf(types_[i], values[i], scratch_[i]);
    sink_.Row(cells_);
  }
  void Affected(int64_t rows) override {
    if (rows > 0) affected_ += rows;
  }

  bool columns_sent() const { return columns_sent_; }
  int64_t affected() const { return affected_; }

 private:
  RowGate& gate_;
  ResultSink& sink_;
  bool columns_sent_ = false;
  int64_t affected_ = 0;
  std::vector<std::string> types_;
  std::vector<Cell> cells_;
  std::vector<std::string> scratch_;
};

// Counts the rows a statement changed.
class CountReader final : public ResultReader {
 public:
  bool Columns(const std::vector<WireColumn>&) override { return false; }
  bool More() override { return true; }
  bool Wanted() override { return false; }
  void Row(std::span<const WireValue>) override {}
  void Affected(int64_t rows) override {
    if (rows > 0) affected += rows;
  }
  int64_t affected = 0;
};

// Runs text on the leased session; a session the failure left unusable is
// not reused.
void RunOn(Lease& lease, const Context& ctx, const std::string& text, const std::vector<Json>& args,
           ResultReader& reader) {
  try {
    lease->link->Run(ctx, text, args, reader);
  } catch (...) {
    if (lease->link->Broken()) lease.MarkBroken();
    throw;
  }
  if (lease->link->Broken()) lease.MarkBroken();
}

void Use(Lease& lease, const Context& ctx, const std::string& database) {
  CountReader ignored;
  RunOn(lease, ctx, "USE " + Sql().QuoteIdent(database), {}, ignored);
}

std::vector<std::vector<Json>> Query(Lease& lease, const Context& ctx, const std::string& text) {
  TableReader reader;
  RunOn(lease, ctx, text, {}, reader);
  return std::move(reader.rows);
}

// The session options of a new session (those ODBC drivers commonly set,
// which indexed views and computed columns need), and the database it
// starts in.
constexpr const char* kSessionSetup =
    "SET ANSI_NULLS, ANSI_PADDING, ANSI_WARNINGS, CONCAT_NULL_YIELDS_NULL, QUOTED_IDENTIFIER "
    "ON;\nSELECT DB_NAME()";

// Where a session logs in, for the texts of its failures.
struct Target {
  std::string connection_string;
  std::string password;
  // The server's address; no host when a named instance is looked up
  // instead of a port.
  std::string host;
  int port = 0;
};

Target TargetOf(const ConnectionConfig& config, const std::string& odbc_driver) {
  Target t;
  t.connection_string = ConnectionString(config, odbc_driver);
  t.password = config.password;
  const bool named_instance = config.port == 0 && config.options &&
                              config.options->count("instance") &&
                              !config.options->at("instance").empty();
  if (!named_instance) {
    t.host = config.host.empty() ? "localhost" : config.host;
    t.port = config.port == 0 ? 1433 : config.port;
  }
  return t;
}

// The text of a link that could not be opened: the password masked, and
// the address with what happened there where the network failed it.
std::string LinkFailureText(const Context& ctx, const std::string& text, const Target& target,
                            int timeout) {
  std::string out = MaskPassword(text, target.password);
  if (target.host.empty()) return out;
  auto what = UnreachedIn(out);
  if (!what) return out;
  // FreeTDS does not say why its TCP connect failed; the kernel tells a
  // connection of our own.
  if (*what == Unreached::kUnreachable) {
    what = ProbeTcp(ctx, target.host, target.port, std::chrono::seconds(2));
  }
  return NamingAddress(out, target.host, target.port, *what, std::chrono::seconds(timeout));
}

// A new session: the link, and the database the login starts in.
std::unique_ptr<Conn> Open(const LinkFactory& links, const Context& ctx, const Target& target) {
  int timeout = kLoginTimeoutSeconds;
  if (auto deadline = ctx.Deadline()) {
    auto left =
        std::chrono::ceil<std::chrono::seconds>(*deadline - std::chrono::steady_clock::now());
    timeout = static_cast<int>(std::clamp<int64_t>(left.count(), 1, kLoginTimeoutSeconds));
  }
  auto conn = std::make_unique<Conn>();
  try {
    conn->link = links(ctx, target.connection_string, timeout);
  } catch (const Error& e) {
    throw Error(LinkFailureText(ctx, e.what(), target, timeout), e.kind());
  }
  try {
    TableReader reader;
    conn->link->Run(ctx, kSessionSetup, {}, reader);
    if (!reader.rows.empty() && reader.rows[0][0].is_string()) {
      conn->home = reader.rows[0][0].get<std::string>();
    }
  } catch (const Error& e) {
    // The driver's text names no password; this keeps it so whatever it says.
    throw Error(MaskPassword(e.what(), target.password), e.kind());
  }
  return conn;
}

// Whether a session that comes back may serve another call: outside any
// transaction, and back in the database it started in.
bool Reusable(Conn& conn) {
  if (conn.link->Broken()) return false;
  auto [ctx, cancel] = Context::Background().WithTimeout(std::chrono::seconds(5));
  TableReader reader;
  conn.link->Run(ctx, "SELECT @@TRANCOUNT, DB_NAME()", {}, reader);
  if (reader.rows.empty() || reader.rows[0].size() < 2 || reader.rows[0][0] != Json(0)) {
    return false;
  }
  const Json& current = reader.rows[0][1];
  if (!current.is_string() || current.get<std::string>() != conn.home) {
    CountReader ignored;
    conn.link->Run(ctx, "USE " + Sql().QuoteIdent(conn.home), {}, ignored);
  }
  return !conn.link->Broken();
}

// Runs statement on the leased session as Stream describes.
ResultSummary StreamOn(Lease& lease, const Context& ctx, const std::string& statement,
                       const ExecOptions& options, ResultSink& sink) {
  RowGate gate(options);
  ResultSummary summary;
  if (!options.database.empty()) {
    try {
      Use(lease, ctx, options.database);
    } catch (const Error& e) {
      summary.error = e.what();
      return gate.Finish(std::move(summary));
    }
  }
  bool row_path =
      sqlscript::ReadRowStatement(statement, Sql().LexRules(), sqlscript::Reading::kFirstWord)
          .returns_rows;
  SinkReader reader(gate, sink);
  if (options.atomic) {
    // Under XACT_ABORT an error ends the batch and rolls the transaction
    // back; the rollback after it covers the errors that leave it open.
    std::string text = "SET XACT_ABORT ON;\nBEGIN TRANSACTION;\n" + statement +
                       "\n;COMMIT TRANSACTION;\nSET XACT_ABORT OFF;";
    try {
      RunOn(lease, ctx, text, {}, reader);
    } catch (const Error& e) {
      summary.error = e.what();
      try {
        CountReader ignored;
        RunOn(lease, ctx, "IF @@TRANCOUNT > 0 ROLLBACK TRANSACTION;\nSET XACT_ABORT OFF;", {},
              ignored);
      } catch (const Error&) {
        lease.MarkBroken();
      }
    }
  } else {
    try {
      RunOn(lease, ctx, statement, {}, reader);
    } catch (const Error& e) {
      summary.error = e.what();
    }
  }
  summary.is_select = reader.columns_sent() || (row_path && summary.error.empty());
  if (!summary.is_select) summary.rows_affected = reader.affected();
  return gate.Finish(std::move(summary));
}

// The marker results of a group's batch (GroupText), every other result
// left unread.
class GroupReader final : public ResultReader {
 public:
  bool Columns(const std::vector<WireColumn>& columns) override {
    marker_ = columns.size() == 1 && columns[0].name == kGroupMarker;
    return marker_;
  }
  bool More() override { return true; }
  bool Wanted() override { return marker_; }
  void Row(std::span<const WireValue> values) override {
    if (markers_++ > 0 && !values.empty() && values[0].kind == WireValue::Kind::kInt) {
      rows_ += values[0].integer;
    }
  }
  void Affected(int64_t) override {}

  // Whether the batch started at all: the first marker came.
  bool started() const { return markers_ > 0; }
  // The statements that ran and succeeded, and the rows they changed.
  size_t done() const { return markers_ > 0 ? markers_ - 1 : 0; }
  int64_t rows() const { return rows_; }

 private:
  bool marker_ = false;
  size_t markers_ = 0;
  int64_t rows_ = 0;
};

// The statements one by one on the leased session: the default RunGroup
// on it.
GroupResult OneByOne(Lease& lease, const Context& ctx, std::span<const std::string> statements,
                     const ExecOptions& options) {
  class OnLease final : public StatementRunner {
   public:
    explicit OnLease(Lease& lease) : lease_(lease) {}
    ResultSummary Stream(const Context& ctx, const std::string& statement,
                         const ExecOptions& options, ResultSink& sink) override {
      return StreamOn(lease_, ctx, statement, options, sink);
    }

   private:
    Lease& lease_;
  } session(lease);
  return session.RunGroup(ctx, statements, options);
}

// Runs statements on the leased session as Driver::RunGroup describes.
GroupResult GroupOn(Lease& lease, const Context& ctx, std::span<const std::string> statements,
                    const ExecOptions& options) {
  GroupResult out;
  if (ctx.Done()) {
    out.error = ctx.Err();
    return out;
  }
  if (statements.empty()) return out;
  // An atomic run wraps each statement in a transaction of its own.
  if (options.atomic) return OneByOne(lease, ctx, statements, options);
  if (!options.database.empty()) {
    try {
      Use(lease, ctx, options.database);
    } catch (const Error& e) {
      out.error = ctx.Done() ? ctx.Err() : e.what();
      return out;
    }
  }
  GroupReader reader;
  try {
    RunOn(lease, ctx, GroupText(statements), {}, reader);
  } catch (const Error& e) {
    if (!reader.started() && !ctx.Done() && !lease->link->Broken()) {
      ExecOptions here = options;
      here.database.clear();  // the session is in it already
      return OneByOne(lease, ctx, statements, here);
    }
    out.done = reader.done();
    out.rows_affected = reader.rows();
    out.error = ctx.Done() ? ctx.Err() : e.what();
    return out;
  }
  out.done = statements.size();
  out.rows_affected = reader.rows();
  return out;
}

class PinnedSession final : public driver::Session {
 public:
  explicit PinnedSession(Lease lease) : lease_(std::move(lease)) {}
  ResultSummary Stream(const Context& ctx, const std::string& statement, const ExecOptions& options,
                       ResultSink& sink) override {
    return StreamOn(lease_, ctx, statement, options, sink);
  }
  GroupResult RunGroup(const Context& ctx, std::span<const std::string> statements,
                       const ExecOptions& options) override {
    return GroupOn(lease_, ctx, statements, options);
  }
  void Discard() override { lease_.MarkBroken(); }

 private:
  Lease lease_;
};

Lease Take(ConnPool& pool, const Context& ctx) { return pool.Acquire(ctx); }

}  // namespace

Driver::Driver(LinkFactory links, std::string odbc_driver)
    : SqlDriver(Sql()), state_(std::make_shared<State>()) {
  state_->links = std::move(links);
  state_->odbc_driver = std::move(odbc_driver);
}

Driver::~Driver() {
  std::lock_guard lock(state_->mu);
  if (state_->pool) state_->pool->Close();
}

DriverType Driver::Type() { return kMSSQL; }

void Driver::Connect(const Context& ctx, const ConnectionConfig& config) {
  std::lock_guard connecting(state_->connect_mu);
  {
    std::lock_guard lock(state_->mu);
    if (state_->pool) throw ErrAlreadyConnected();
    state_->config = config;
  }
  Target target = TargetOf(config, state_->odbc_driver);
  std::error_code ec;
  if (!std::filesystem::is_regular_file(state_->odbc_driver, ec)) {
    throw Error("SQL Server ODBC driver not found: " + state_->odbc_driver);
  }
  auto factory = [links = state_->links, target](const Context& c) {
    return Open(links, c, target);
  };
  auto pool = std::make_shared<ConnPool>(PoolOptions{}, factory, Reusable);
  try {
    Lease lease = Take(*pool, ctx);
    Query(lease, ctx, "SELECT 1");
  } catch (...) {
    pool->Close();
    throw;
  }
  std::lock_guard lock(state_->mu);
  state_->pool = std::move(pool);
}

void Driver::Disconnect() {
  std::lock_guard connecting(state_->connect_mu);
  std::shared_ptr<ConnPool> pool;
  {
    std::lock_guard lock(state_->mu);
    if (!state_->pool) throw ErrNotConnected();
    pool = std::move(state_->pool);
    state_->pool.reset();
  }
  pool->Close();
}

void Driver::Ping(const Context& ctx) {
  auto pool = state_->Get();
  Lease lease = Take(*pool, ctx);
  Query(lease, ctx, "SELECT 1");
}

ResultSummary Driver::Stream(const Context& ctx, const std::string& statement,
                             const ExecOptions& options, ResultSink& sink) {
  auto pool = state_->Get();
  Lease lease;
  try {
    lease = Take(*pool, ctx);
  } catch (const Error& e) {
    RowGate gate(options);
    ResultSummary failed;
    failed.error = e.what();
    return gate.Finish(std::move(failed));
  }
  return StreamOn(lease, ctx, statement, options, sink);
}

std::string GroupText(std::span<const std::string> statements) {
  const std::string marker = std::string(" AS ") + kGroupMarker + ";\n";
  size_t size = 96;
  for (const std::string& st : statements) size += st.size() + 160;
  std::string text;
  text.reserve(size);
  text += "DECLARE @ostrel_error int, @ostrel_rows bigint;\nSELECT 0" + marker;
  for (const std::string& st : statements) {
    // A line break ends a comment at the statement's end before the ";".
    std::string_view body = Trim(st, " \t\n\v\f\r;");
    if (body.empty()) {
      text += "SELECT 0" + marker;
      continue;
    }
    text.append(body);
    text +=
        "\n;SELECT @ostrel_error = @@ERROR, @ostrel_rows = ROWCOUNT_BIG();\n"
        "IF @ostrel_error <> 0 RETURN;\nSELECT @ostrel_rows" +
        marker;
  }
  return text;
}

GroupResult Driver::RunGroup(const Context& ctx, std::span<const std::string> statements,
                             const ExecOptions& options) {
  auto pool = state_->Get();
  if (ctx.Done()) return GroupResult{.error = ctx.Err()};
  Lease lease;
  try {
    lease = Take(*pool, ctx);
  } catch (const Error& e) {
    return GroupResult{.error = ctx.Done() ? ctx.Err() : e.what()};
  }
  return GroupOn(lease, ctx, statements, options);
}

std::unique_ptr<driver::Session> Driver::Pin(const Context& ctx, const std::string& database) {
  auto pool = state_->Get();
  Lease lease = Take(*pool, ctx);
  if (!database.empty()) Use(lease, ctx, database);
  return std::make_unique<PinnedSession>(std::move(lease));
}

int64_t Driver::RunBound(const Context& ctx, const std::string& database,
                         const BoundStatement& statement) {
  auto pool = state_->Get();
  Lease lease = Take(*pool, ctx);
  if (!database.empty()) Use(lease, ctx, database);
  CountReader counter;
  RunOn(lease, ctx, statement.sql, statement.args, counter);
  return counter.affected;
}

std::vector<std::vector<Json>> Driver::Rows(const Context& ctx, const std::string& text) {
  auto pool = state_->Get();
  Lease lease = Take(*pool, ctx);
  return Query(lease, ctx, text);
}

void Driver::CheckConnected() { state_->Get(); }

void Driver::Run(const Context& ctx, const std::string& database, const std::string& text) {
  RunBound(ctx, database, {text, {}});
}

Json Driver::EditValue(const std::string& type, const Json& value) const {
  std::string t = Lower(type.substr(0, type.find('(')));
  bool binary = t == "binary" || t == "varbinary" || t == "image";
  if (binary && value.is_null()) return Json::binary({}, kBinaryNull);
  if (!value.is_string()) return value;
  const std::string& text = value.get_ref<const std::string&>();
  if (binary) {
    std::string bytes;
    if (!BytesFromHexForm(text, bytes)) bytes = text;
    return Json::binary(Json::binary_t::container_type(bytes.begin(), bytes.end()));
  }
  if (t == "datetime2" || t == "datetime" || t == "smalldatetime") {
    // The page's UTC form without its Z, which these types do not read.
    if (text.size() > 19 && text[10] == 'T' && text.back() == 'Z') {
      return text.substr(0, text.size() - 1);
    }
  } else if (t == "date") {
    if (text.size() > 10 && text[10] == 'T') return text.substr(0, 10);
  }
  // datetimeoffset reads RFC 3339 with its offset as it is; time too.
  return value;
}

std::shared_ptr<driver::Driver> New() { return std::make_shared<Driver>(OdbcLinks()); }

}  // namespace ostrel::driver::mssql
