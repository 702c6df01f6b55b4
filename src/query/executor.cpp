#include "query/executor.h"

#include <algorithm>
#include <cctype>
#include <memory>

#include "driver/driver.h"

namespace ostrel::query {
namespace {

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool IsWordChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' ||
         static_cast<unsigned char>(c) >= 0x80;
}

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && IsSpace(s[b])) ++b;
  while (e > b && IsSpace(s[e - 1])) --e;
  return s.substr(b, e - b);
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Every run of white space as one blank.
std::string CollapseSpace(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  bool in_space = false;
  for (char c : s) {
    if (IsSpace(c)) {
      if (!in_space) out += ' ';
      in_space = true;
    } else {
      out += c;
      in_space = false;
    }
  }
  return out;
}

// A small scanner over SQL text that knows quotes and comments, enough to
// find the statement that follows a WITH list.
class Scanner {
 public:
  explicit Scanner(const std::string& s) : s_(s) {}

  bool AtEnd() { return Skip(), i_ >= s_.size(); }
  char Peek() { return Skip(), i_ < s_.size() ? s_[i_] : '\0'; }
  void Advance() { ++i_; }

  // The next bare word (letters, digits, "_", "$"), consumed; "" when none.
  std::string Word() {
    Skip();
    size_t start = i_;
    while (i_ < s_.size() && IsWordChar(s_[i_])) ++i_;
    return s_.substr(start, i_ - start);
  }
  size_t Position() const { return i_; }
  void Rewind(size_t pos) { i_ = pos; }

  // A quoted name ("…", `…`, […]) consumed; false when none is next.
  bool QuotedName() {
    Skip();
    if (i_ >= s_.size()) return false;
    char open = s_[i_];
    if (open != '"' && open != '`' && open != '[') return false;
    return SkipQuoted();
  }

  // A balanced "( … )" consumed; false when none is next or it never closes.
  bool Parens() {
    Skip();
    if (i_ >= s_.size() || s_[i_] != '(') return false;
    int depth = 0;
    while (i_ < s_.size()) {
      char c = s_[i_];
      if (c == '\'' || c == '"' || c == '`' || c == '[') {
        if (!SkipQuoted()) return false;
        continue;
      }
      if (SkipComment()) continue;
      ++i_;
      if (c == '(') ++depth;
      if (c == ')' && --depth == 0) return true;
    }
    return false;
  }

 private:
  // Skips white space and comments.
  void Skip() {
    while (i_ < s_.size()) {
      if (IsSpace(s_[i_])) {
        ++i_;
      } else if (!SkipComment()) {
        break;
      }
    }
  }

  bool SkipComment() {
    if (s_.compare(i_, 2, "--") == 0) {
      size_t end = s_.find('\n', i_);
      i_ = end == std::string::npos ? s_.size() : end + 1;
      return true;
    }
    if (s_.compare(i_, 2, "/*") == 0) {
      size_t end = s_.find("*/", i_ + 2);
      i_ = end == std::string::npos ? s_.size() : end + 2;
      return true;
    }
    return false;
  }

  // Skips a quoted text starting at i_; a doubled closing quote stays inside,
  // and so does a backslash-escaped character in a literal.
  bool SkipQuoted() {
    char open = s_[i_];
    char close = open == '[' ? ']' : open;
    ++i_;
    while (i_ < s_.size()) {
      char c = s_[i_++];
      if (c == '\\' && open == '\'' && i_ < s_.size()) {
        ++i_;
      } else if (c == close) {
        if (i_ < s_.size() && s_[i_] == close) {
          ++i_;
        } else {
          return true;
        }
      }
    }
    return false;
  }

  const std::string& s_;
  size_t i_ = 0;
};

// Whether the statement after the WITH list of upper (which begins with
// "WITH") is a SELECT. A text that cannot be followed counts as not.
bool WithLeadsToSelect(const std::string& upper) {
  if (upper.size() > 4 && IsWordChar(upper[4])) return false;
  Scanner sc(upper);
  sc.Word();  // WITH
  size_t pos = sc.Position();
  if (sc.Word() != "RECURSIVE") sc.Rewind(pos);
  while (true) {
    if (!sc.QuotedName() && sc.Word().empty()) return false;
    if (sc.Peek() == '(' && !sc.Parens()) return false;  // column list
    if (sc.Word() != "AS") return false;
    pos = sc.Position();
    std::string word = sc.Word();
    if (word == "NOT") word = sc.Word();
    if (word != "MATERIALIZED") sc.Rewind(pos);
    if (!sc.Parens()) return false;
    if (sc.Peek() != ',') break;
    sc.Advance();
  }
  while (sc.Peek() == '(') sc.Advance();
  return sc.Word() == "SELECT";
}

bool IsPlainQuery(const std::string& upper) {
  if (upper.rfind("SELECT", 0) == 0) return true;
  return upper.rfind("WITH", 0) == 0 && WithLeadsToSelect(upper);
}

bool LimitsRows(const std::string& upper) {
  std::string collapsed = CollapseSpace(upper);
  return collapsed.find(" LIMIT ") != std::string::npos ||
         upper.find("\nLIMIT") != std::string::npos ||
         collapsed.find("SELECT TOP ") != std::string::npos ||
         collapsed.find(" FETCH ") != std::string::npos;
}

bool IsMySQL(const driver::DriverType& type) {
  return type == driver::kMySQL || type == driver::kMariaDB;
}

std::string QuoteMySQLName(const std::string& name) {
  std::string out = "`";
  for (char c : name) {
    out += c;
    if (c == '`') out += '`';
  }
  return out + "`";
}

}  // namespace

LimitedStatement ApplyRowLimit(const driver::DriverType& type, const std::string& text,
                               int64_t limit) {
  using namespace driver;
  if (limit <= 0) return {text, 0};
  bool as_text = IsMySQL(type) || type == kPostgreSQL || type == kSQLite;
  bool in_context = type == kMSSQL || type == kOracle;
  if (!as_text && !in_context) return {text, 0};
  std::string upper = Upper(Trim(text));
  if (!IsPlainQuery(upper) || LimitsRows(upper)) return {text, 0};
  if (in_context) return {text, limit};
  std::string stmt = text;
  while (!stmt.empty() && (stmt.back() == ';' || stmt.back() == ' ' || stmt.back() == '\t' ||
                           stmt.back() == '\r' || stmt.back() == '\n')) {
    stmt.pop_back();
  }
  return {stmt + " LIMIT " + std::to_string(limit), 0};
}

namespace {

// Passes everything on and counts the rows, for the history.
class CountingSink : public driver::ResultSink {
 public:
  explicit CountingSink(driver::ResultSink& next) : next_(next) {}
  void Columns(const std::vector<driver::Column>& columns) override { next_.Columns(columns); }
  void Row(std::span<const driver::Cell> cells) override {
    ++rows_;
    next_.Row(cells);
  }
  int64_t rows() const { return rows_; }

 private:
  driver::ResultSink& next_;
  int64_t rows_ = 0;
};

}  // namespace

driver::ResultSummary Executor::ExecuteQuery(const std::string& connection_id,
                                             const std::string& database, const std::string& text,
                                             int64_t limit, driver::ResultSink& sink) {
  std::shared_ptr<driver::Driver> drv = manager_.GetDriver(connection_id);
  if (!drv) throw Error("not connected: " + connection_id);

  auto [ctx, cancel] = parent_.WithCancel();
  uint64_t run;
  {
    std::lock_guard lock(mu_);
    run = ++last_run_;
    slot_run_ = run;
    cancel_ = cancel;
  }
  // Every way out cancels this query's context and empties the slot, when
  // the slot still holds this run (a later query keeps its own).
  struct Leave {
    Executor& self;
    uint64_t run;
    Context::CancelFunc cancel;
    ~Leave() {
      cancel();
      std::lock_guard lock(self.mu_);
      if (self.slot_run_ == run) {
        self.slot_run_ = 0;
        self.cancel_ = nullptr;
      }
    }
  } leave{*this, run, cancel};

  driver::DriverType type = drv->Type();
  LimitedStatement stmt = ApplyRowLimit(type, text, limit);
  driver::ExecOptions options;
  options.row_cap = kRowCap;
  options.row_limit = stmt.row_limit;

  // A USE and the statement it prepares share one session when the driver
  // pools them, so the selection holds for the statement it was made for.
  std::unique_ptr<driver::Session> session;
  auto runner = [&]() -> driver::StatementRunner& {
    if (session) return *session;
    return *drv;
  };
  if (!database.empty()) {
    if (IsMySQL(type)) {
      try {
        if (auto* pinner = dynamic_cast<driver::SessionPinner*>(drv.get())) {
          session = pinner->Pin(ctx);
        }
        runner().Execute(ctx, "USE " + QuoteMySQLName(database));
      } catch (const std::exception& e) {
        throw Wrap("failed to select database " + database, e);
      }
    }
    options.database = database;
  }

  CountingSink counting(sink);
  driver::ResultSummary result = runner().Stream(ctx, stmt.text, options, counting);
  session.reset();

  store::QueryHistoryEntry entry;
  entry.connection_id = connection_id;
  entry.query = text;
  entry.duration = result.duration / 1'000'000;
  entry.row_count =
      result.is_select ? std::max(counting.rows(), result.truncated_at) : result.rows_affected;
  entry.error = result.error;
  try {
    store_.AddQueryHistory(entry);
  } catch (const std::exception&) {
    // The history is a convenience; the query's own outcome stands.
  }
  return result;
}

driver::QueryResult Executor::ExecuteQuery(const std::string& connection_id,
                                           const std::string& database, const std::string& text,
                                           int64_t limit) {
  driver::CollectingSink sink;
  driver::ResultSummary summary = ExecuteQuery(connection_id, database, text, limit, sink);
  return std::move(sink).Result(summary);
}

void Executor::CancelQuery() {
  std::function<void()> cancel;
  {
    std::lock_guard lock(mu_);
    cancel.swap(cancel_);
    slot_run_ = 0;
  }
  if (cancel) cancel();
}

}  // namespace ostrel::query
