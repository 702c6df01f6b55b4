/*
 * Runs SQL text on ODBC connections and hands each result to a ResultReader. OdbcLinks returns a
 * factory that allocates a connection handle from the one shared environment, sets the login
 * time-out, connects without prompting and wraps the handle in an OdbcLink. Each Run allocates its
 * own statement, binds the arguments into a Parameters that outlives the execution, arranges for
 * SQLCancel when the Context is cancelled, and then walks every result set: describe the columns,
 * fetch rows while the reader asks, and read values with SQLGetData. The link counts as broken
 * once a failure happens after the Context ended or carries an SQLSTATE of class 08.
 */
#include "driver/mssql/session.h"

#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>

#include "base/error.h"
#include "base/text.h"

namespace ostrel::driver::mssql {
namespace {

// The process's one ODBC environment (ODBC 3), made on first use; unixODBC
// lets every thread use it.
SQLHENV Environment() {
  // A function-local static is initialised once, even with concurrent callers; a failed allocation
  // is kept as the null handle, so every later call throws.
  static SQLHENV env = [] {
    SQLHENV e = SQL_NULL_HENV;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &e))) {
      return static_cast<SQLHENV>(SQL_NULL_HENV);
    }
    // The version attribute has to be set before any connection handle is allocated from this
    // environment; its return code is not checked.
    SQLSetEnvAttr(e, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    return e;
  }();
  if (env == SQL_NULL_HENV) throw Error("cannot make an ODBC environment");
  return env;
}

// The diagnostic records of handle, joined by "; " (repeats left out).
std::string Diagnostics(SQLSMALLINT kind, SQLHANDLE handle) {
  std::string out;
  // Records are numbered from 1, and the loop ends at the first call that does not succeed, which
  // is SQL_NO_DATA once past the last record.
  for (SQLSMALLINT i = 1;; ++i) {
    SQLCHAR state[6] = {0};
    SQLINTEGER native = 0;
    SQLCHAR text[2048] = {0};
    SQLSMALLINT len = 0;
    SQLRETURN rc = SQLGetDiagRec(kind, handle, i, state, &native, text, sizeof(text), &len);
    if (!SQL_SUCCEEDED(rc)) break;
    // len is the message's full length even when it was cut to fit, so it is clamped: len 3000
    // yields 2047 bytes, without the NUL.
    std::string message(
        reinterpret_cast<char*>(text),
        std::min<size_t>(static_cast<size_t>(std::max<SQLSMALLINT>(len, 0)), sizeof(text) - 1));
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) {
      message.pop_back();
    }
    // The repeat check is by substring, so a message already contained in earlier text is also
    // dropped.
    if (message.empty() || out.find(message) != std::string::npos) continue;
    if (!out.empty()) out += "; ";
    out += message;
  }
  // Falls back to a fixed text so that the thrown Error never carries an empty message.
  return out.empty() ? "SQL Server driver error" : out;
}

// The C type a column of the given ODBC SQL type is fetched in.
SQLSMALLINT FetchType(SQLSMALLINT sql_type) {
  // Every integer type, bit included, is read as a signed 64-bit integer and every float type as a
  // double; anything else, decimal, date and GUID included, arrives as character text.
  switch (sql_type) {
    case SQL_BIT:
    case SQL_TINYINT:
    case SQL_SMALLINT:
    case SQL_INTEGER:
    case SQL_BIGINT:
      return SQL_C_SBIGINT;
    case SQL_REAL:
    case SQL_FLOAT:
    case SQL_DOUBLE:
      return SQL_C_DOUBLE;
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY:
      return SQL_C_BINARY;
    default:
      return SQL_C_CHAR;
  }
}

class Statement {
 public:
  // When allocation fails the constructor throws with the connection's diagnostics, so the
  // destructor never runs on a null handle.
  explicit Statement(SQLHDBC dbc) {
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &h))) {
      throw Error(Diagnostics(SQL_HANDLE_DBC, dbc));
    }
  }
  ~Statement() { SQLFreeHandle(SQL_HANDLE_STMT, h); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  SQLHSTMT h = SQL_NULL_HSTMT;
};

// The bound values of one Run, kept alive until the statement is done.
struct Parameters {
  // Bind sizes each vector to one slot per argument before binding, and must not resize them
  // afterwards, because SQLBindParameter keeps the addresses of these slots.
  std::vector<std::string> texts;
  std::vector<int64_t> integers;
  std::vector<double> reals;
  std::vector<unsigned char> bits;
  std::vector<SQLLEN> indicators;
};

void Bind(SQLHSTMT stmt, const std::vector<Json>& args, Parameters& p) {
  size_t n = args.size();
  p.texts.resize(n);
  p.integers.resize(n);
  p.reals.resize(n);
  p.bits.resize(n);
  p.indicators.resize(n);
  for (size_t i = 0; i < n; ++i) {
    const Json& v = args[i];
    auto number = static_cast<SQLUSMALLINT>(i + 1);
    SQLSMALLINT c_type = SQL_C_CHAR, sql_type = SQL_WVARCHAR;
    SQLULEN size = 1;
    SQLPOINTER data = nullptr;
    SQLLEN length = 0;
    // A JSON null is bound as a varchar NULL: its indicator is SQL_NULL_DATA and no data buffer is
    // given.
    if (v.is_null()) {
      p.indicators[i] = SQL_NULL_DATA;
      sql_type = SQL_VARCHAR;
    } else if (v.is_boolean()) {
      p.bits[i] = v.get<bool>() ? 1 : 0;
      c_type = SQL_C_BIT;
      sql_type = SQL_BIT;
      data = &p.bits[i];
    } else if (v.is_number_integer() &&
               (v.is_number_unsigned() ? v.get<uint64_t>() <= INT64_MAX : true)) {
      p.integers[i] = v.get<int64_t>();
      c_type = SQL_C_SBIGINT;
      sql_type = SQL_BIGINT;
      // 19 is the digit count of a bigint; the 15 below is the precision given for a double.
      size = 19;
      data = &p.integers[i];
    } else if (v.is_number_float()) {
      p.reals[i] = v.get<double>();
      c_type = SQL_C_DOUBLE;
      sql_type = SQL_DOUBLE;
      size = 15;
      data = &p.reals[i];
    } else if (v.is_binary() && v.get_binary().has_subtype() &&
               v.get_binary().subtype() == kBinaryNull) {
      p.indicators[i] = SQL_NULL_DATA;
      c_type = SQL_C_BINARY;
      sql_type = SQL_VARBINARY;
    } else if (v.is_binary()) {
      const auto& bytes = v.get_binary();
      p.texts[i].assign(bytes.begin(), bytes.end());
      c_type = SQL_C_BINARY;
      length = static_cast<SQLLEN>(p.texts[i].size());
      // Lengths are in bytes, so the 8000 and 4000 limits compare bytes; a text of 3000 three-byte
      // UTF-8 characters is 9000 bytes and goes as SQL_WLONGVARCHAR.
      sql_type = length > 8000 ? SQL_LONGVARBINARY : SQL_VARBINARY;
      size = std::max<SQLULEN>(1, static_cast<SQLULEN>(length));
      data = p.texts[i].data();
      p.indicators[i] = length;
    } else {
      // Text (and what is not: an unsigned beyond bigint, a JSON tree) as
      // Unicode text; the driver turns the UTF-8 into the server's UTF-16.
      p.texts[i] = v.is_string() ? v.get<std::string>() : v.dump();
      length = static_cast<SQLLEN>(p.texts[i].size());
      sql_type = length > 4000 ? SQL_WLONGVARCHAR : SQL_WVARCHAR;
      size = std::max<SQLULEN>(1, static_cast<SQLULEN>(length));
      data = p.texts[i].data();
      p.indicators[i] = length;
    }
    // For the fixed-size types length stays 0 and the indicator stays 0.
    SQLRETURN rc = SQLBindParameter(stmt, number, SQL_PARAM_INPUT, c_type, sql_type, size, 0, data,
                                    length, &p.indicators[i]);
    if (!SQL_SUCCEEDED(rc)) throw Error(Diagnostics(SQL_HANDLE_STMT, stmt));
  }
}

class OdbcLink final : public Link {
 public:
  explicit OdbcLink(SQLHDBC dbc) : dbc_(dbc) {}
  // The link owns its connection handle: it is disconnected, then freed.
  ~OdbcLink() override {
    SQLDisconnect(dbc_);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
  }
  OdbcLink(const OdbcLink&) = delete;
  OdbcLink& operator=(const OdbcLink&) = delete;

  bool Broken() const override { return broken_; }

  void Run(const Context& ctx, const std::string& text, const std::vector<Json>& args,
           ResultReader& reader) override {
    ctx.ThrowIfDone();
    // cancel is declared after stmt and params, so it is destroyed before them, and the statement
    // handle it captured is freed last.
    Statement stmt(dbc_);
    Parameters params;
    Bind(stmt.h, args, params);
    // SQLCancel is the one ODBC call meant for another thread: it sends the
    // server an attention and the running call returns.
    CancelRegistration cancel = ctx.OnCancel([h = stmt.h] { SQLCancel(h); });
    try {
      Read(ctx, stmt.h, text, reader);
    } catch (...) {
      // Any exception raised while the Context is done marks the link broken, whatever threw it.
      if (!ctx.Err().empty()) broken_ = true;
      throw;
    }
  }

 private:
  [[noreturn]] void Fail(const Context& ctx, SQLHSTMT stmt) {
    // When the Context has ended, its own error is reported instead of the driver's text for the
    // cancelled call.
    if (!ctx.Err().empty()) {
      broken_ = true;
      throw Error(ctx.Err());
    }
    std::string text = Diagnostics(SQL_HANDLE_STMT, stmt);
    // Lost connections are classed 08 (and FreeTDS reports a dead socket
    // as a write or read failure).
    SQLCHAR state[6] = {0};
    SQLINTEGER native = 0;
    SQLSMALLINT len = 0;
    // Only the SQLSTATE is wanted, so the message buffer is tiny; a cut message still fills state.
    SQLCHAR ignored[8];
    if (SQL_SUCCEEDED(SQLGetDiagRec(SQL_HANDLE_STMT, stmt, 1, state, &native, ignored,
                                    sizeof(ignored), &len)) &&
        state[0] == '0' && state[1] == '8') {
      broken_ = true;
    }
    throw Error(text);
  }

  void Read(const Context& ctx, SQLHSTMT stmt, const std::string& text, ResultReader& reader) {
    SQLRETURN rc =
        SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.c_str())), SQL_NTS);
    std::vector<WireColumn> columns;
    std::vector<SQLSMALLINT> fetch_types;
    std::vector<std::string> buffers;
    std::vector<WireValue> values;
    for (;;) {
      // rc is reassigned by SQLMoreResults at the loop's end, so an error in a later batch result
      // is caught here too; SQL_SUCCESS_WITH_INFO passes as success.
      if (rc == SQL_ERROR || rc == SQL_INVALID_HANDLE) Fail(ctx, stmt);
      if (rc == SQL_NO_DATA) {
        // A searched UPDATE or DELETE that matched no row.
        reader.Affected(0);
      } else {
        SQLSMALLINT count = 0;
        if (!SQL_SUCCEEDED(SQLNumResultCols(stmt, &count))) Fail(ctx, stmt);
        // No columns means a statement without a result set; its row count is passed on, -1 when
        // the driver reports none.
        if (count > 0) {
          Describe(ctx, stmt, count, columns, fetch_types);
          // When the reader declines the columns, the set's rows are never fetched; SQLMoreResults
          // skips past them.
          if (reader.Columns(columns)) {
            buffers.resize(static_cast<size_t>(count));
            values.resize(static_cast<size_t>(count));
            // The reader stopped: closing the cursor discards any remaining results, and the
            // Context is not checked again.
            if (!Rows(ctx, stmt, fetch_types, buffers, values, reader)) {
              SQLFreeStmt(stmt, SQL_CLOSE);
              return;
            }
          }
        } else {
          SQLLEN n = -1;
          SQLRowCount(stmt, &n);
          reader.Affected(n);
        }
      }
      rc = SQLMoreResults(stmt);
      if (rc == SQL_NO_DATA) break;
    }
    // A Context cancelled while the last results were read still throws after all of them were
    // handed over.
    ctx.ThrowIfDone();
  }

  void Describe(const Context& ctx, SQLHSTMT stmt, SQLSMALLINT count,
                std::vector<WireColumn>& columns, std::vector<SQLSMALLINT>& fetch_types) {
    // columns and fetch_types are rebuilt for each result set, while buffers and values are reused
    // across sets.
    columns.assign(static_cast<size_t>(count), {});
    fetch_types.assign(static_cast<size_t>(count), SQL_C_CHAR);
    for (SQLSMALLINT i = 0; i < count; ++i) {
      SQLCHAR name[512] = {0};
      SQLSMALLINT name_len = 0, sql_type = 0, digits = 0, nullable = 0;
      SQLULEN size = 0;
      if (!SQL_SUCCEEDED(SQLDescribeCol(stmt, static_cast<SQLUSMALLINT>(i + 1), name, sizeof(name),
                                        &name_len, &sql_type, &size, &digits, &nullable))) {
        Fail(ctx, stmt);
      }
      auto& c = columns[static_cast<size_t>(i)];
      c.name.assign(reinterpret_cast<char*>(name),
                    std::min<size_t>(static_cast<size_t>(std::max<SQLSMALLINT>(name_len, 0)),
                                     sizeof(name) - 1));
      SQLCHAR type[128] = {0};
      SQLSMALLINT type_len = 0;
      SQLColAttribute(stmt, static_cast<SQLUSMALLINT>(i + 1), SQL_DESC_TYPE_NAME, type,
                      sizeof(type), &type_len, nullptr);
      // The buffer starts zeroed, so a failed SQLColAttribute leaves an empty type name.
      std::string t(reinterpret_cast<char*>(type));
      // "int identity" names the column's property, not its type.
      if (auto space = t.find(' '); space != std::string::npos) t.resize(space);
      c.type = Lower(t);
      fetch_types[static_cast<size_t>(i)] = FetchType(sql_type);
    }
  }

  // Reads the rows of the current result set as reader asks; false when it
  // said stop.
  bool Rows(const Context& ctx, SQLHSTMT stmt, const std::vector<SQLSMALLINT>& fetch_types,
            std::vector<std::string>& buffers, std::vector<WireValue>& values,
            ResultReader& reader) {
    for (;;) {
      // The reader is asked before each fetch, so it can stop at a row limit without another row
      // being fetched.
      if (!reader.More()) return false;
      SQLRETURN rc = SQLFetch(stmt);
      if (rc == SQL_NO_DATA) return true;
      if (!SQL_SUCCEEDED(rc)) Fail(ctx, stmt);
      // An unwanted row is fetched but its values are not read, skipping it.
      if (!reader.Wanted()) continue;
      for (size_t i = 0; i < fetch_types.size(); ++i) {
        Value(ctx, stmt, static_cast<SQLUSMALLINT>(i + 1), fetch_types[i], buffers[i], values[i]);
      }
      reader.Row(values);
    }
  }

  void Value(const Context& ctx, SQLHSTMT stmt, SQLUSMALLINT column, SQLSMALLINT c_type,
             std::string& buffer, WireValue& out) {
    SQLLEN ind = 0;
    out = WireValue{};
    // Fixed-size values are read whole in one call; the buffer length is ignored for them.
    if (c_type == SQL_C_SBIGINT || c_type == SQL_C_DOUBLE) {
      int64_t i = 0;
      double d = 0;
      SQLPOINTER target = c_type == SQL_C_SBIGINT ? static_cast<SQLPOINTER>(&i) : &d;
      SQLRETURN rc = SQLGetData(stmt, column, c_type, target, 0, &ind);
      if (!SQL_SUCCEEDED(rc)) Fail(ctx, stmt);
      if (ind == SQL_NULL_DATA) return;
      out.kind = c_type == SQL_C_SBIGINT ? WireValue::Kind::kInt : WireValue::Kind::kReal;
      out.integer = i;
      out.real = d;
      return;
    }
    // Text and bytes in pieces: each call hands the next piece, with the
    // text's terminating NUL after it.
    bool text = c_type == SQL_C_CHAR;
    buffer.clear();
    constexpr size_t kPiece = 64 * 1024;
    // Each piece takes 64 KiB of stack per call.
    char piece[kPiece];
    for (;;) {
      SQLRETURN rc = SQLGetData(stmt, column, c_type, piece, kPiece, &ind);
      if (rc == SQL_NO_DATA) break;
      if (!SQL_SUCCEEDED(rc)) Fail(ctx, stmt);
      if (ind == SQL_NULL_DATA) return;
      // A text piece loses one byte to the NUL. ind is what remained before the call: for 150000
      // bytes the calls give 65535 (ind 150000), 65535 (ind 84465), then 18930 with SQL_SUCCESS,
      // 150000 in all.
      size_t room = text ? kPiece - 1 : kPiece;
      size_t got = (ind == SQL_NO_TOTAL || static_cast<size_t>(ind) > room)
                       ? room
                       : static_cast<size_t>(ind);
      buffer.append(piece, got);
      // SQL_SUCCESS_WITH_INFO means the value was cut and more remains; SQL_SUCCESS marks the last
      // piece.
      if (rc == SQL_SUCCESS) break;
    }
    out.kind = text ? WireValue::Kind::kText : WireValue::Kind::kBytes;
    out.text = buffer;
  }

  SQLHDBC dbc_;
  bool broken_ = false;
};

}  // namespace

// The texts are tested in this order and the first match decides.
std::optional<Unreached> UnreachedIn(std::string_view text) {
  if (text.find("Adaptive Server is unavailable or does not exist") != std::string_view::npos) {
    return Unreached::kUnreachable;
  }
  if (text.find("Adaptive Server connection failed") != std::string_view::npos) {
    return Unreached::kClosed;
  }
  if (text.find("Timeout expired") != std::string_view::npos) return Unreached::kTimedOut;
  return std::nullopt;
}

LinkFactory OdbcLinks() {
  return [](const Context& ctx, const std::string& connection_string,
            int login_timeout_seconds) -> std::unique_ptr<Link> {
    ctx.ThrowIfDone();
    SQLHDBC dbc = SQL_NULL_HDBC;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, Environment(), &dbc))) {
      throw Error("cannot make an ODBC connection handle");
    }
    // ODBC passes this integer in the pointer argument; it must be set before SQLDriverConnect to
    // apply to the login.
    SQLSetConnectAttr(dbc, SQL_ATTR_LOGIN_TIMEOUT,
                      reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(login_timeout_seconds)),
                      0);
    SQLRETURN rc = SQLDriverConnect(
        dbc, nullptr, reinterpret_cast<SQLCHAR*>(const_cast<char*>(connection_string.c_str())),
        SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
    if (!SQL_SUCCEEDED(rc)) {
      // The diagnostics are read before the handle is freed, because freeing it discards them.
      std::string text = Diagnostics(SQL_HANDLE_DBC, dbc);
      SQLFreeHandle(SQL_HANDLE_DBC, dbc);
      throw Error(text);
    }
    // From here the OdbcLink owns dbc and frees it in its destructor.
    return std::make_unique<OdbcLink>(dbc);
  };
}

}  // namespace ostrel::driver::mssql
