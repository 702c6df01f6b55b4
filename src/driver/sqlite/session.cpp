// The SQLite library's seam: the turn on the file that one operation holds,
// the prepared statements it runs, and the pinned session.
#include "driver/sqlite/driver.h"
#include "driver/sqlite/internal.h"

namespace ostrel::driver::sqlite {

// ---- the turn

Turn::Turn(Driver& d, const Context& ctx, bool held) : d_(d), ctx_(ctx), held_(held) {
  if (held) return;
  auto wake = ctx.OnCancel([&d] {
    { std::lock_guard lock(d.mu_); }
    d.turn_cv_.notify_all();
  });
  std::unique_lock lock(d.mu_);
  d.turn_cv_.wait(lock, [&] { return !d.busy_ || ctx.Done(); });
  if (d.busy_) {
    lock.unlock();
    throw Error(ctx.Err());
  }
  d.busy_ = true;
}

Turn::~Turn() {
  Disarm();
  if (held_) return;
  {
    std::lock_guard lock(d_.mu_);
    d_.busy_ = false;
  }
  d_.turn_cv_.notify_one();
}

sqlite3* Turn::Db() {
  sqlite3* db = d_.Handle();
  if (armed_) return db;
  armed_ = true;
  uint64_t token;
  {
    std::lock_guard ilock(d_.interrupt_mu_);
    token = ++d_.next_token_;
    d_.running_ = token;
    d_.interrupt_requested_ = false;
  }
  registration_ = ctx_.OnCancel([&d = d_, db, token] {
    std::lock_guard ilock(d.interrupt_mu_);
    if (d.running_ != token) return;
    d.interrupt_requested_ = true;
    sqlite3_interrupt(db);
  });
  return db;
}

void Turn::Disarm() {
  if (!armed_) return;
  armed_ = false;
  registration_.Reset();
  std::lock_guard ilock(d_.interrupt_mu_);
  d_.running_ = 0;
  d_.interrupt_requested_ = false;
}

// ---- the pinned session

class Driver::PinnedSession : public Session {
 public:
  // Takes the turn for the session's life (Turn's wait and error).
  PinnedSession(Driver& d, const Context& ctx) : d_(d), turn_(d, ctx) { d_.Handle(); }
  ~PinnedSession() override {
    // A transaction the caller left open ends here, not on the next
    // operation's statements.
    if (d_.db_ && !sqlite3_get_autocommit(d_.db_)) {
      sqlite3_exec(d_.db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
  }
  ResultSummary Stream(const Context& ctx, const std::string& statement, const ExecOptions& options,
                       ResultSink& sink) override {
    return d_.StreamTurn(ctx, statement, options, sink, true);
  }
  void Discard() override {}
  const Driver* driver() const { return &d_; }

 private:
  Driver& d_;
  Turn turn_;
};

bool Driver::Pinned(Session& session) const {
  auto* pinned = dynamic_cast<PinnedSession*>(&session);
  return pinned && pinned->driver() == this;
}

std::unique_ptr<Session> Driver::Pin(const Context& ctx, const std::string&) {
  return std::make_unique<PinnedSession>(*this, ctx);
}

// ---- statements

Stmt::Stmt(sqlite3* db, const std::string& sql) : db_(db) {
  if (sqlite3_prepare_v2(db, sql.c_str(), int(sql.size()), &stmt_, nullptr) != SQLITE_OK) {
    std::string msg = sqlite3_errmsg(db);
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
    throw Error(msg);
  }
  if (!stmt_) throw Error("empty statement");
}

void Stmt::Bind(const std::vector<Json>& values) {
  for (size_t i = 0; i < values.size(); ++i) BindOne(int(i + 1), values[i]);
}

void Stmt::BindText(int i, const std::string& text) {
  Check(sqlite3_bind_text(stmt_, i, text.data(), int(text.size()), SQLITE_TRANSIENT));
}

void Stmt::BindInt(int i, int64_t v) { Check(sqlite3_bind_int64(stmt_, i, v)); }

bool Stmt::Step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  throw Error(sqlite3_errmsg(db_));
}

void Stmt::Run() {
  while (Step()) {
  }
}

std::string Stmt::Text(int col) const {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
  if (!p) return "";
  return std::string(p, size_t(sqlite3_column_bytes(stmt_, col)));
}

void Stmt::Check(int rc) {
  if (rc != SQLITE_OK) throw Error(sqlite3_errmsg(db_));
}

void Stmt::BindOne(int i, const Json& v) {
  if (v.is_null()) {
    Check(sqlite3_bind_null(stmt_, i));
  } else if (v.is_boolean()) {
    Check(sqlite3_bind_int64(stmt_, i, v.get<bool>() ? 1 : 0));
  } else if (v.is_number_unsigned()) {
    auto u = v.get<uint64_t>();
    if (u > uint64_t(INT64_MAX)) {
      BindText(i, std::to_string(u));
    } else {
      Check(sqlite3_bind_int64(stmt_, i, int64_t(u)));
    }
  } else if (v.is_number_integer()) {
    Check(sqlite3_bind_int64(stmt_, i, v.get<int64_t>()));
  } else if (v.is_number_float()) {
    Check(sqlite3_bind_double(stmt_, i, v.get<double>()));
  } else if (v.is_string()) {
    BindText(i, v.get_ref<const std::string&>());
  } else if (v.is_binary()) {
    const auto& bytes = v.get_binary();
    Check(sqlite3_bind_blob64(stmt_, i, bytes.data(), bytes.size(), SQLITE_TRANSIENT));
  } else {
    BindText(i, DumpJson(v));
  }
}

void ExecIgnoring(sqlite3* db, const char* sql) {
  sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
}

void ExecOrNote(sqlite3* db, const char* sql, std::string& error) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK && error.empty()) {
    error = err ? err : sqlite3_errmsg(db);
  }
  sqlite3_free(err);
}

void Rethrow(const Context& ctx) {
  if (ctx.Done()) throw Error(ctx.Err());
  throw;
}

}  // namespace ostrel::driver::sqlite
