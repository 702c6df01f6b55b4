#include "query/executor.h"

#include <chrono>

namespace ostrel::query {
namespace {

std::string UpperTrimmed(const std::string& text) {
  const char* ws = " \t\n\r\v\f";
  size_t b = text.find_first_not_of(ws);
  if (b == std::string::npos) return "";
  std::string s = text.substr(b, text.find_last_not_of(ws) - b + 1);
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string WithLimit(const driver::DriverType& type, const std::string& query, int limit) {
  using namespace driver;
  if (limit <= 0 || !(type == kMySQL || type == kMariaDB || type == kPostgreSQL || type == kSQLite)) {
    return query;
  }
  std::string u = UpperTrimmed(query);
  bool plain = u.starts_with("SELECT") || u.starts_with("WITH");
  bool limited = u.find(" LIMIT ") != std::string::npos || u.find("\nLIMIT") != std::string::npos ||
                 u.find("SELECT TOP ") != std::string::npos || u.find(" FETCH ") != std::string::npos;
  if (!plain || limited) return query;
  std::string stripped = query;
  while (!stripped.empty() && std::string_view(";\t\r\n ").find(stripped.back()) != std::string_view::npos) {
    stripped.pop_back();
  }
  return stripped + " LIMIT " + std::to_string(limit);
}

std::string QuoteBackticks(const std::string& name) {
  std::string out = "`";
  for (char c : name) {
    out += c;
    if (c == '`') out += '`';
  }
  return out + "`";
}

}  // namespace

driver::QueryResult Executor::ExecuteQuery(const std::string& connection_id, const std::string& database,
                                           const std::string& query, int limit) {
  auto drv = manager_.GetDriver(connection_id);
  if (!drv) throw Error("not connected: " + connection_id);
  auto [ctx, cancel] = Context::Background().WithCancel();
  {
    std::lock_guard lock(mu_);
    cancel_ = cancel;
  }
  struct EndOfQuery {
    Executor& self;
    Context::CancelFunc cancel;
    ~EndOfQuery() {
      cancel();
      std::lock_guard lock(self.mu_);
      self.cancel_ = nullptr;
    }
  } end_of_query{*this, cancel};

  std::string statement = WithLimit(drv->Type(), query, limit);
  Context run_ctx = ctx;
  if (!database.empty()) {
    auto type = drv->Type();
    if (type == driver::kMySQL || type == driver::kMariaDB) {
      try {
        drv->Execute(ctx, "USE " + QuoteBackticks(database));
      } catch (const std::exception& e) {
        throw Wrap("failed to select database " + database, e);
      }
    }
    run_ctx = ctx.WithValue(kDatabaseKey, database);
  }
  driver::QueryResult result = drv->Execute(run_ctx, statement);
  store::QueryHistoryEntry entry;
  entry.connection_id = connection_id;
  entry.query = query;
  entry.duration = result.duration / 1'000'000;
  entry.row_count = result.is_select ? (result.rows ? int64_t(result.rows->size()) : 0) : result.rows_affected;
  entry.error = result.error;
  try {
    store_.AddQueryHistory(entry);
  } catch (const std::exception&) {
    // A history entry that cannot be written does not fail the query.
  }
  return result;
}

void Executor::CancelQuery() {
  std::lock_guard lock(mu_);
  if (cancel_) {
    cancel_();
    cancel_ = nullptr;
  }
}

}  // namespace ostrel::query
