// Rows in bulk: COPY … FROM STDIN in text form, through libpq's copy
// protocol, on a pinned session.
#include <libpq-fe.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "base/error.h"
#include "base/number.h"
#include "driver/postgres/driver.h"
#include "driver/postgres/internal.h"

namespace ostrel::driver::postgres {
namespace {

// The type ids of the integer columns, into which a literal with a fraction
// goes rounded.
constexpr Oid kInt8 = 20, kInt2 = 21, kInt4 = 23;

// The digits of a double's shortest text without an exponent, as the server
// reads that text as a numeric literal and writes the numeric back
// ("1e+06" → "1000000", "5e-05" → "0.00005").
std::string PlainDecimal(double v) {
  std::string text = ShortestFloat(v);
  size_t e = text.find('e');
  if (e == std::string::npos) return text;
  int exponent = std::atoi(text.c_str() + e + 1);
  std::string mantissa = text.substr(0, e);
  std::string sign;
  if (!mantissa.empty() && mantissa[0] == '-') {
    sign = "-";
    mantissa.erase(0, 1);
  }
  size_t point = mantissa.find('.');
  std::string digits = mantissa;
  int before = static_cast<int>(mantissa.size());  // digits before the point
  if (point != std::string::npos) {
    digits.erase(point, 1);
    before = static_cast<int>(point);
  }
  before += exponent;
  std::string out;
  if (before <= 0) {
    out = "0." + std::string(static_cast<size_t>(-before), '0') + digits;
  } else if (before >= static_cast<int>(digits.size())) {
    out = digits + std::string(static_cast<size_t>(before) - digits.size(), '0');
  } else {
    out = digits.substr(0, static_cast<size_t>(before)) + "." +
          digits.substr(static_cast<size_t>(before));
  }
  return sign + out;
}

// Appends text escaped for COPY's text form.
void AppendEscaped(std::string& out, std::string_view text) {
  // Most texts have nothing to escape: runs between the bytes that need it
  // are appended whole.
  size_t from = 0;
  for (size_t at = text.find_first_of("\\\t\n\r"); at != std::string_view::npos;
       at = text.find_first_of("\\\t\n\r", from)) {
    out.append(text, from, at - from);
    switch (text[at]) {
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      default:
        out += "\\r";
    }
    from = at + 1;
  }
  out.append(text, from);
}

// One value as the text COPY reads into a column of type, giving what the
// literal of the value would store: a numeric literal's digits, TRUE's
// "true", a text as it is.
void AppendValue(std::string& out, const Json& v, Oid type) {
  if (v.is_null()) {
    out += "\\N";
  } else if (v.is_boolean()) {
    out += v.get<bool>() ? "true" : "false";
  } else if (v.is_number_integer()) {
    out += v.dump();
  } else if (v.is_number_float()) {
    double d = v.get<double>();
    const bool integer_column = type == kInt2 || type == kInt4 || type == kInt8;
    // The numeric literal's assignment to an integer rounds half away from
    // zero; out of range it fails either way.
    if (integer_column && std::isfinite(d) && std::fabs(std::round(d)) < 9.2e18) {
      out += std::to_string(static_cast<int64_t>(std::round(d)));
    } else {
      out += PlainDecimal(d);
    }
  } else {
    AppendEscaped(out, v.is_string() ? std::string_view(v.get_ref<const std::string&>())
                                     : std::string_view(v.dump()));
  }
}

// The row (from 0) that COPY's context names: "COPY t, line 45…".
std::optional<size_t> ContextRow(const PGresult* result) {
  const char* context = PQresultErrorField(result, PG_DIAG_CONTEXT);
  if (!context) return std::nullopt;
  const char* line = std::strstr(context, ", line ");
  if (!line) return std::nullopt;
  long n = std::strtol(line + 7, nullptr, 10);
  if (n <= 0) return std::nullopt;
  return static_cast<size_t>(n - 1);
}

// The error's text, with its detail and COPY's context line when the server
// gave them; the context's line (the row's place in this COPY's data, row
// from 0) counted from first_row instead, as the caller counts its rows.
std::string CopyError(const PGresult* result, PGconn* conn, std::optional<size_t> row,
                      int64_t first_row) {
  std::string text = ResultError(result, conn);
  if (const char* detail = result ? PQresultErrorField(result, PG_DIAG_MESSAGE_DETAIL) : nullptr)
    text += std::string(" DETAIL: ") + detail;
  if (const char* context = result ? PQresultErrorField(result, PG_DIAG_CONTEXT) : nullptr) {
    std::string line = context;
    size_t at = line.find(", line ");
    if (row && at != std::string::npos) {
      size_t digits = at + 7;
      size_t end = line.find_first_not_of("0123456789", digits);
      line.replace(digits, (end == std::string::npos ? line.size() : end) - digits,
                   std::to_string(first_row + static_cast<int64_t>(*row)));
    }
    text += " CONTEXT: " + line;
  }
  return text;
}

class CopyLoad : public BulkLoad {
 public:
  CopyLoad(Lease& lease, std::string copy, std::vector<Oid> types)
      : lease_(lease), copy_(std::move(copy)), types_(std::move(types)) {}

  BulkResult Write(const Context& ctx, std::span<const std::vector<Json>> rows,
                   int64_t first_row) override {
    lease_->Use(ctx);
    PGconn* conn = lease_->conn();
    // Inside the caller's transaction a savepoint, so that a failure takes
    // back this call's rows only; outside one, COPY is its own transaction.
    const bool inside = PQtransactionStatus(conn) == PQTRANS_INTRANS;
    if (inside) Exec(lease_, "SAVEPOINT ostrel_bulk");
    BulkResult out = Copy(ctx, conn, rows, first_row);
    if (inside) {
      Exec(lease_, out.error.empty() ? "RELEASE SAVEPOINT ostrel_bulk"
                                     : "ROLLBACK TO SAVEPOINT ostrel_bulk; RELEASE SAVEPOINT "
                                       "ostrel_bulk");
    }
    return out;
  }

 private:
  BulkResult Copy(const Context& ctx, PGconn* conn, std::span<const std::vector<Json>> rows,
                  int64_t first_row) {
    ctx.ThrowIfDone();
    CancelHook hook(conn, ctx);
    ResultPtr start(PQexec(conn, copy_.c_str()));
    if (PQresultStatus(start.get()) != PGRES_COPY_IN) {
      if (ctx.Done()) throw Error(ctx.Err());
      if (PQstatus(conn) != CONNECTION_OK) lease_.MarkBroken();
      return {ResultError(start.get(), conn), std::nullopt};
    }
    std::string buffer;
    bool sent = true;
    for (const auto& row : rows) {
      for (size_t i = 0; i < row.size(); ++i) {
        if (i) buffer += '\t';
        AppendValue(buffer, row[i], i < types_.size() ? types_[i] : 0);
      }
      buffer += '\n';
      if (buffer.size() >= (size_t{1} << 18)) {
        sent = PQputCopyData(conn, buffer.data(), static_cast<int>(buffer.size())) == 1;
        buffer.clear();
        if (!sent) break;
      }
    }
    if (sent && !buffer.empty()) {
      sent = PQputCopyData(conn, buffer.data(), static_cast<int>(buffer.size())) == 1;
    }
    if (PQputCopyEnd(conn, sent ? nullptr : "the rows could not be sent") != 1) {
      lease_.MarkBroken();
      throw Error(ConnError(conn));
    }
    BulkResult out;
    while (PGresult* r = PQgetResult(conn)) {
      ResultPtr result(r);
      if (PQresultStatus(r) != PGRES_COMMAND_OK && out.error.empty()) {
        out.failed_row = ContextRow(r);
        out.error = CopyError(r, conn, out.failed_row, first_row);
      }
    }
    if (hook.Finish() || ctx.Done()) {
      if (ctx.Done()) {
        if (!out.error.empty() || PQtransactionStatus(conn) != PQTRANS_IDLE) lease_.MarkBroken();
        throw Error(ctx.Err());
      }
      lease_.MarkBroken();
    }
    if (PQstatus(conn) != CONNECTION_OK) {
      lease_.MarkBroken();
      if (out.error.empty()) out.error = ConnError(conn);
    }
    return out;
  }

  Lease& lease_;
  std::string copy_;
  std::vector<Oid> types_;
};

}  // namespace

std::unique_ptr<BulkLoad> Driver::BeginBulk(const Context& ctx, driver::Session& session,
                                            const std::string& database, const TableName& table,
                                            const std::vector<std::string>& columns) {
  Lease& lease = PinnedLease(session);
  lease->Use(ctx);
  const Dialect& d = *SqlDialect();
  std::string names;
  for (size_t i = 0; i < columns.size(); ++i) names += (i ? ", " : "") + d.QuoteIdent(columns[i]);
  const std::string target = d.QualifiedTable(database, table);
  // The columns' types, for the values whose literal the server would
  // convert (a fraction into an integer column).
  Rows shape = Query(lease, "SELECT " + names + " FROM " + target + " LIMIT 0");
  return std::make_unique<CopyLoad>(lease, "COPY " + target + " (" + names + ") FROM STDIN",
                                    std::move(shape.types));
}

}  // namespace ostrel::driver::postgres
