#include "store/db.h"

#include <fcntl.h>
#include <unistd.h>

#include "base/error.h"

namespace ostrel::store {
namespace {

constexpr size_t kMaxIdle = 4;
constexpr int kBusyTimeoutMs = 5000;

struct StmtDeleter {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Stmt = std::unique_ptr<sqlite3_stmt, StmtDeleter>;

[[noreturn]] void Fail(sqlite3* db) { throw Error(sqlite3_errmsg(db)); }

Stmt Prepare(sqlite3* db, std::string_view sql, const std::vector<SqlValue>& params) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, sql.data(), int(sql.size()), &raw, nullptr) != SQLITE_OK) Fail(db);
  Stmt stmt(raw);
  if (sqlite3_bind_parameter_count(raw) != int(params.size())) {
    throw Error("sql: expected " + std::to_string(sqlite3_bind_parameter_count(raw)) +
                " arguments, got " + std::to_string(params.size()));
  }
  for (size_t i = 0; i < params.size(); ++i) {
    int n = int(i + 1), rc = SQLITE_OK;
    const auto& p = params[i];
    if (std::holds_alternative<std::nullptr_t>(p)) {
      rc = sqlite3_bind_null(raw, n);
    } else if (auto* v = std::get_if<int64_t>(&p)) {
      rc = sqlite3_bind_int64(raw, n, *v);
    } else if (auto* d = std::get_if<double>(&p)) {
      rc = sqlite3_bind_double(raw, n, *d);
    } else {
      const auto& s = std::get<std::string>(p);
      rc = sqlite3_bind_text64(raw, n, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
    if (rc != SQLITE_OK) Fail(db);
  }
  return stmt;
}

}  // namespace

int RowReader::Count() const { return sqlite3_column_count(stmt_); }
bool RowReader::IsNull(int i) const { return sqlite3_column_type(stmt_, i) == SQLITE_NULL; }
std::string RowReader::Text(int i) const {
  const auto* text = sqlite3_column_text(stmt_, i);
  if (!text) return "";
  return std::string(reinterpret_cast<const char*>(text), size_t(sqlite3_column_bytes(stmt_, i)));
}
int64_t RowReader::Int(int i) const { return sqlite3_column_int64(stmt_, i); }

// A connection taken from the pool, given back when the lease ends.
class Database::Lease {
 public:
  explicit Lease(Database& db) : db_(db), conn_(db.Acquire()) {}
  ~Lease() { db_.Release(std::move(conn_)); }
  sqlite3* get() const { return conn_.get(); }

 private:
  Database& db_;
  Conn conn_;
};

std::unique_ptr<Database> Database::Open(const std::string& path) {
  // Create the file owner-only before SQLite sees it; its -wal and -shm files
  // take the same mode.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
  std::unique_ptr<Database> db(new Database(path));
  db->idle_.push_back(db->OpenConnection());
  return db;
}

Database::~Database() {
  try {
    Close();
  } catch (...) {
  }
}

Database::Conn Database::OpenConnection() {
  sqlite3* raw = nullptr;
  int rc =
      sqlite3_open_v2(path_.c_str(), &raw,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  Conn conn(raw);
  if (rc != SQLITE_OK) {
    std::string message = raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
    throw Error(message);
  }
  sqlite3_busy_timeout(raw, kBusyTimeoutMs);
  sqlite3_extended_result_codes(raw, 1);
  // The results of these pragmas are not checked: an old file, a read-only
  // medium or another journal mode must not keep the store from opening.
  sqlite3_exec(raw, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
  sqlite3_exec(raw, "PRAGMA foreign_keys=ON", nullptr, nullptr, nullptr);
  // Fail now, not at the first statement, when the file is not a database.
  if (sqlite3_exec(raw, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr) !=
      SQLITE_OK) {
    Fail(raw);
  }
  return conn;
}

Database::Conn Database::Acquire() {
  {
    std::lock_guard lock(mu_);
    if (closed_) throw Error("sql: database is closed");
    if (!idle_.empty()) {
      Conn conn = std::move(idle_.back());
      idle_.pop_back();
      return conn;
    }
  }
  return OpenConnection();
}

void Database::Release(Conn conn) {
  std::lock_guard lock(mu_);
  if (!closed_ && idle_.size() < kMaxIdle) idle_.push_back(std::move(conn));
}

int64_t Database::Exec(std::string_view sql, const std::vector<SqlValue>& params) {
  Lease lease(*this);
  sqlite3* db = lease.get();
  if (params.empty()) {
    std::string text(sql);
    if (sqlite3_exec(db, text.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) Fail(db);
    return sqlite3_changes64(db);
  }
  Stmt stmt = Prepare(db, sql, params);
  int rc;
  while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
  }
  if (rc != SQLITE_DONE) Fail(db);
  return sqlite3_changes64(db);
}

void Database::Query(std::string_view sql, const std::vector<SqlValue>& params,
                     const std::function<void(const RowReader&)>& on_row) {
  Lease lease(*this);
  sqlite3* db = lease.get();
  Stmt stmt = Prepare(db, sql, params);
  RowReader reader(stmt.get());
  int rc;
  while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) on_row(reader);
  if (rc != SQLITE_DONE) Fail(db);
}

void Database::Close() {
  std::vector<Conn> conns;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    conns.swap(idle_);
  }
  for (auto& conn : conns) {
    sqlite3* raw = conn.release();
    if (sqlite3_close(raw) != SQLITE_OK) {
      std::string message = sqlite3_errmsg(raw);
      sqlite3_close_v2(raw);
      throw Error(message);
    }
  }
}

}  // namespace ostrel::store
