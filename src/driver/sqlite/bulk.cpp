// Rows in bulk: one prepared INSERT, its parameters bound by each value's
// kind, run once per row inside one transaction per call.
#include <sqlite3.h>

#include <cstdint>
#include <limits>

#include "base/error.h"
#include "base/number.h"
#include "driver/sqlite/driver.h"
#include "driver/sqlite/internal.h"

namespace ostrel::driver::sqlite {

class Driver::Bulk : public BulkLoad {
 public:
  Bulk(Driver& d, const Context& ctx, std::string sql) : d_(d) {
    Turn turn(d_, ctx, true);
    stmt_.emplace(turn.Db(), sql);
  }

  BulkResult Write(const Context& ctx, std::span<const std::vector<Json>> rows, int64_t) override {
    Turn turn(d_, ctx, true);
    sqlite3* db = turn.Db();
    // Outside a transaction the call is one; inside the caller's, a
    // savepoint, so that a failure takes back this call's rows only.
    const bool own = sqlite3_get_autocommit(db) != 0;
    std::string error;
    ExecOrNote(db, own ? "BEGIN" : "SAVEPOINT ostrel_bulk", error);
    if (!error.empty()) return {error, std::nullopt};
    sqlite3_stmt* st = stmt_->get();
    // No binding outlives the rows it points into.
    struct Cleared {
      sqlite3_stmt* st;
      ~Cleared() { sqlite3_clear_bindings(st); }
    } cleared{st};
    const size_t params = static_cast<size_t>(sqlite3_bind_parameter_count(st));
    for (size_t r = 0; r < rows.size(); ++r) {
      sqlite3_reset(st);
      int rc = SQLITE_OK;
      for (size_t i = 0; i < params && rc == SQLITE_OK; ++i) {
        rc = i < rows[r].size() ? Bind(st, static_cast<int>(i + 1), rows[r][i])
                                : sqlite3_bind_null(st, static_cast<int>(i + 1));
      }
      if (rc == SQLITE_OK) rc = sqlite3_step(st);
      if (rc != SQLITE_DONE) {
        error = sqlite3_errmsg(db);
        sqlite3_reset(st);
        Undo(db, own);
        if (ctx.Done()) throw Error(ctx.Err());
        return {error, r};
      }
    }
    sqlite3_reset(st);
    ExecOrNote(db, own ? "COMMIT" : "RELEASE ostrel_bulk", error);
    if (!error.empty()) {
      Undo(db, own);
      if (ctx.Done()) throw Error(ctx.Err());
      return {error, std::nullopt};
    }
    return {};
  }

 private:
  static void Undo(sqlite3* db, bool own) {
    if (own) {
      if (!sqlite3_get_autocommit(db)) ExecIgnoring(db, "ROLLBACK");
    } else {
      ExecIgnoring(db, "ROLLBACK TO ostrel_bulk");
      ExecIgnoring(db, "RELEASE ostrel_bulk");
    }
  }

  // The value as its literal would be read: TRUE and FALSE are 1 and 0,
  // an integer beyond the signed range a real, as SQLite reads such digits,
  // a double an integer when its literal has neither point nor exponent.
  static int Bind(sqlite3_stmt* st, int i, const Json& v) {
    if (v.is_null()) return sqlite3_bind_null(st, i);
    if (v.is_boolean()) return sqlite3_bind_int64(st, i, v.get<bool>() ? 1 : 0);
    if (v.is_number_unsigned()) {
      auto u = v.get<uint64_t>();
      if (u > uint64_t(std::numeric_limits<int64_t>::max())) {
        return sqlite3_bind_double(st, i, static_cast<double>(u));
      }
      return sqlite3_bind_int64(st, i, static_cast<int64_t>(u));
    }
    if (v.is_number_integer()) return sqlite3_bind_int64(st, i, v.get<int64_t>());
    if (v.is_number_float()) {
      // The literal of a whole double in plain digits ("5") is an integer.
      double d = v.get<double>();
      if (ShortestFloatIsDigits(d)) return sqlite3_bind_int64(st, i, static_cast<int64_t>(d));
      return sqlite3_bind_double(st, i, d);
    }
    // The row's text outlives the step that reads it; the bindings are
    // cleared before the call returns.
    if (v.is_string()) {
      const std::string& text = v.get_ref<const std::string&>();
      return sqlite3_bind_text(st, i, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
    }
    const std::string text = v.dump();
    return sqlite3_bind_text(st, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  }

  Driver& d_;
  std::optional<Stmt> stmt_;
};

std::unique_ptr<BulkLoad> Driver::BeginBulk(const Context& ctx, Session& session,
                                            const std::string& database, const TableName& table,
                                            const std::vector<std::string>& columns) {
  if (!Pinned(session)) throw ErrNotSupported();
  return std::make_unique<Bulk>(*this, ctx, SqlDialect()->PreparedInsert(database, table, columns));
}

}  // namespace ostrel::driver::sqlite
