// Rows in bulk on MariaDB: one prepared INSERT whose parameters are bound as
// arrays (the client's array binding), many rows an execute.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "base/error.h"
#include "base/number.h"
#include "driver/mysql/driver.h"
#include "driver/mysql/internal.h"

namespace ostrel::driver::mysql {
namespace {

// Rows, and bytes of text, sent by one execute at most (the server reads an
// execute as one packet, which max_allowed_packet bounds).
constexpr size_t kExecuteRows = 10000;
constexpr size_t kExecuteBytes = size_t{4} << 20;

// How a value is bound so that the server reads it as it reads the value's
// literal: TRUE as 1, digits as an integer (a whole double too, whose
// literal is plain digits), a double written with an exponent as a double,
// one with a point as a decimal, texts as texts.
enum class Kind { kNone, kInt, kUInt, kDouble, kDecimal, kText };

Kind KindOf(const Json& v, std::string* decimal) {
  if (v.is_null()) return Kind::kNone;
  if (v.is_boolean()) return Kind::kInt;
  if (v.is_number_unsigned()) {
    return v.get<uint64_t>() > uint64_t(std::numeric_limits<int64_t>::max()) ? Kind::kUInt
                                                                             : Kind::kInt;
  }
  if (v.is_number_integer()) return Kind::kInt;
  if (v.is_number_float()) {
    const double d = v.get<double>();
    if (ShortestFloatIsDigits(d)) return Kind::kInt;
    if (!std::isfinite(d) || ShortestFloatHasExponent(d)) return Kind::kDouble;
    if (decimal) *decimal = ShortestFloat(d);
    return Kind::kDecimal;
  }
  return Kind::kText;
}

// A column's values for one execute, in the arrays the client reads.
struct ColumnArray {
  Kind kind = Kind::kNone;
  std::vector<char> indicators;
  std::vector<long long> numbers;
  std::vector<double> reals;
  std::vector<const char*> texts;
  std::vector<unsigned long> lengths;
  std::vector<std::string> decimals;
};

class ArrayLoad : public BulkLoad {
 public:
  ArrayLoad(SessionPool::Lease& lease, MYSQL_STMT* stmt, size_t columns)
      : lease_(lease), stmt_(stmt), columns_(columns) {}
  ~ArrayLoad() override { mysql_stmt_close(stmt_); }

  BulkResult Write(const Context& ctx, std::span<const std::vector<Json>> rows, int64_t) override {
    MySession& session = *lease_;
    session.ctx = ctx;
    ctx.ThrowIfDone();
    unsigned int status = 0;
    mariadb_get_infov(session.m, MARIADB_CONNECTION_SERVER_STATUS, &status);
    // Inside the caller's transaction a savepoint; outside one, a
    // transaction of the call's own: a failure takes back this call's rows.
    const bool inside = (status & SERVER_STATUS_IN_TRANS) != 0;
    ExecOn(session, inside ? "SAVEPOINT ostrel_bulk" : "START TRANSACTION");
    std::string error;
    for (size_t from = 0; from < rows.size() && error.empty();) {
      size_t to = Run(rows, from, kinds_);
      error = Execute(session, rows.subspan(from, to - from), kinds_);
      from = to;
    }
    if (!error.empty()) {
      Undo(session, inside);
      if (ctx.Done()) throw Error(ctx.Err());
      return {error, std::nullopt};
    }
    ExecOn(session, inside ? "RELEASE SAVEPOINT ostrel_bulk" : "COMMIT");
    return {};
  }

 private:
  void Undo(MySession& session, bool inside) {
    try {
      ExecOn(session, inside ? "ROLLBACK TO SAVEPOINT ostrel_bulk" : "ROLLBACK");
    } catch (const std::exception&) {
      lease_.MarkBroken();
    }
  }

  // The end of the run of rows from from on that one execute can carry, and
  // each column's kind in it: each column's values of one kind (NULL goes
  // with any; integers go with decimals, as decimals of their digits), within
  // the execute's bounds.
  size_t Run(std::span<const std::vector<Json>> rows, size_t from, std::vector<Kind>& kinds) const {
    kinds.assign(columns_, Kind::kNone);
    std::vector<Kind> row_kinds(columns_);
    size_t bytes = 0;
    size_t to = from;
    for (; to < rows.size() && to - from < kExecuteRows && bytes < kExecuteBytes; ++to) {
      const auto& row = rows[to];
      bool fits = true;
      for (size_t c = 0; c < columns_; ++c) {
        Kind k = c < row.size() ? KindOf(row[c], nullptr) : Kind::kNone;
        if (k == Kind::kText) bytes += row[c].get_ref<const std::string&>().size();
        bytes += 8;
        Kind merged = Merge(kinds[c], k);
        if (merged == Kind::kNone && k != Kind::kNone) fits = false;
        row_kinds[c] = merged;
      }
      if (!fits) break;  // never the first row: every kind goes with kNone
      kinds = row_kinds;
    }
    return std::max(to, from + 1);
  }

  // The kind one execute binds a column as for values of kinds a and b;
  // kNone when they cannot share one.
  static Kind Merge(Kind a, Kind b) {
    if (a == Kind::kNone) return b;
    if (b == Kind::kNone || a == b) return a;
    auto integer = [](Kind k) { return k == Kind::kInt || k == Kind::kUInt; };
    if ((integer(a) && b == Kind::kDecimal) || (a == Kind::kDecimal && integer(b))) {
      return Kind::kDecimal;
    }
    return Kind::kNone;
  }

  // One execute of rows (a run); the server's text when it fails.
  std::string Execute(MySession& session, std::span<const std::vector<Json>> rows,
                      const std::vector<Kind>& kinds) {
    const size_t n = rows.size();
    std::vector<ColumnArray> columns(columns_);
    for (size_t c = 0; c < columns_; ++c) {
      ColumnArray& a = columns[c];
      a.indicators.assign(n, STMT_INDICATOR_NONE);
      a.kind = kinds[c];
      switch (a.kind) {
        case Kind::kInt:
        case Kind::kUInt:
          a.numbers.assign(n, 0);
          break;
        case Kind::kDouble:
          a.reals.assign(n, 0);
          break;
        case Kind::kNone:
        case Kind::kDecimal:
        case Kind::kText:
          a.texts.assign(n, "");
          a.lengths.assign(n, 0);
          if (a.kind == Kind::kDecimal) a.decimals.resize(n);
          break;
      }
      for (size_t r = 0; r < n; ++r) {
        const Json& v = c < rows[r].size() ? rows[r][c] : kNull;
        if (v.is_null()) {
          a.indicators[r] = STMT_INDICATOR_NULL;
          continue;
        }
        switch (a.kind) {
          case Kind::kInt:
            a.numbers[r] = v.is_boolean()           ? (v.get<bool>() ? 1 : 0)
                           : v.is_number_float()    ? static_cast<long long>(v.get<double>())
                           : v.is_number_unsigned() ? static_cast<long long>(v.get<uint64_t>())
                                                    : v.get<int64_t>();
            break;
          case Kind::kUInt:
            a.numbers[r] = static_cast<long long>(v.get<uint64_t>());
            break;
          case Kind::kDouble:
            a.reals[r] = v.get<double>();
            break;
          case Kind::kDecimal:
            if (KindOf(v, &a.decimals[r]) != Kind::kDecimal) a.decimals[r] = DigitsOf(v);
            a.texts[r] = a.decimals[r].data();
            a.lengths[r] = a.decimals[r].size();
            break;
          default: {
            const std::string& text = v.get_ref<const std::string&>();
            a.texts[r] = text.data();
            a.lengths[r] = text.size();
          }
        }
      }
    }
    std::vector<MYSQL_BIND> binds(columns_);
    for (size_t c = 0; c < columns_; ++c) {
      ColumnArray& a = columns[c];
      MYSQL_BIND& b = binds[c];
      b = MYSQL_BIND{};
      b.u.indicator = a.indicators.data();
      switch (a.kind) {
        case Kind::kInt:
        case Kind::kUInt:
          b.buffer_type = MYSQL_TYPE_LONGLONG;
          b.buffer = a.numbers.data();
          b.is_unsigned = a.kind == Kind::kUInt;
          break;
        case Kind::kDouble:
          b.buffer_type = MYSQL_TYPE_DOUBLE;
          b.buffer = a.reals.data();
          break;
        default:
          b.buffer_type = a.kind == Kind::kDecimal ? MYSQL_TYPE_NEWDECIMAL : MYSQL_TYPE_STRING;
          b.buffer = a.texts.data();
          b.length = a.lengths.data();
      }
    }
    unsigned int size = static_cast<unsigned int>(n);
    StatementGuard guard(session);
    if (mysql_stmt_attr_set(stmt_, STMT_ATTR_ARRAY_SIZE, &size) != 0 ||
        mysql_stmt_bind_param(stmt_, binds.data()) != 0 || mysql_stmt_execute(stmt_) != 0) {
      std::string error = mysql_stmt_error(stmt_);
      if (ConnectionLost(mysql_stmt_errno(stmt_))) lease_.MarkBroken();
      return error.empty() ? "the rows could not be sent" : error;
    }
    return "";
  }

  // The digits of an integer value (a boolean as 1 or 0, a whole double as
  // its literal's digits), bound as a decimal beside decimals.
  static std::string DigitsOf(const Json& v) {
    if (v.is_boolean()) return v.get<bool>() ? "1" : "0";
    if (v.is_number_float()) return ShortestFloat(v.get<double>());
    if (v.is_number_unsigned()) return std::to_string(v.get<uint64_t>());
    return std::to_string(v.get<int64_t>());
  }

  static inline const Json kNull;

  SessionPool::Lease& lease_;
  MYSQL_STMT* stmt_;
  size_t columns_;
  std::vector<Kind> kinds_;
};

}  // namespace

std::unique_ptr<BulkLoad> Driver::BeginBulk(const Context& ctx, Session& session,
                                            const std::string& database, const TableName& table,
                                            const std::vector<std::string>& columns) {
  SessionPool::Lease& lease = PinnedLease(session);
  MySession& s = *lease;
  s.ctx = ctx;
  ctx.ThrowIfDone();
  // Array binding is MariaDB's: a MySQL server gets INSERT texts.
  const char* version = mysql_get_server_info(s.m);
  if (!version || !IsMariaDBVersion(version)) return nullptr;
  const std::string sql = SqlDialect()->PreparedInsert(database, table, columns);
  MYSQL_STMT* stmt = mysql_stmt_init(s.m);
  if (!stmt) throw Error(mysql_error(s.m));
  if (mysql_stmt_prepare(stmt, sql.data(), sql.size()) != 0) {
    std::string error = mysql_stmt_error(stmt);
    mysql_stmt_close(stmt);
    throw Error(error);
  }
  return std::make_unique<ArrayLoad>(lease, stmt, columns.size());
}

}  // namespace ostrel::driver::mysql
