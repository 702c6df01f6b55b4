// mssql::Link — one SQL Server session as the driver sees it: the one seam
// every text the driver sends passes, with its bound values.
//
// The driver builds every statement and reads every value through a Link.
// The ODBC link (OdbcLinks, session.cpp) sends them to the server through
// unixODBC and FreeTDS; a test's link reads the texts and their values and feeds back
// results in the form the ODBC link reads them from its fetch buffers, so
// that what the driver makes of them (cells, catalogue records, errors) is
// tested without a server.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/json.h"
#include "driver/connect_failure.h"

namespace ostrel::driver::mssql {

// One column of a result set as the server describes it.
struct WireColumn {
  std::string name;
  std::string type;  // the server's type name, lower case: "nvarchar", "money", "datetime2"
};

// One fetched value, in the C form the ODBC link reads its column's type in:
// integers and bit as a number, floats as a double, binary types as bytes,
// everything else as the driver's UTF-8 text (decimals, money, date-times,
// uniqueidentifier as FreeTDS writes them). Valid during the Row call only.
struct WireValue {
  enum class Kind : uint8_t { kNull, kInt, kReal, kText, kBytes };
  Kind kind = Kind::kNull;
  int64_t integer = 0;
  double real = 0;
  std::string_view text;  // also the bytes of kBytes
};

// Where a Link hands the results of one text, in the order they come.
class ResultReader {
 public:
  virtual ~ResultReader() = default;
  // A result set begins with these columns. false: its rows are not wanted
  // (skipped unread, the text's later results still read).
  virtual bool Columns(const std::vector<WireColumn>& columns) = 0;
  // Asked before each row of the current result set is fetched. false:
  // fetch nothing more; the rest of the text's results are dropped.
  virtual bool More() = 0;
  // Asked once a row is fetched. false: its values are not read.
  virtual bool Wanted() = 0;
  // The values of a row that Wanted asked for, one per column.
  virtual void Row(std::span<const WireValue> values) = 0;
  // A statement of the text that returned no result set changed rows rows
  // (-1 when the server does not say).
  virtual void Affected(int64_t rows) = 0;
};

class Link {
 public:
  virtual ~Link() = default;
  // Runs text (one batch, any number of statements) with its "?" markers
  // bound in order to args (strings as Unicode text, integers, floats,
  // booleans as bit, null, and binary Json values as bytes, or as a binary
  // NULL with subtype kBinaryNull), under ctx:
  // cancelling ctx cancels the statement on the server. Hands each result
  // to reader as it is fetched. Throws Error with the server's text when a
  // statement is refused (after the results before it were handed over), or
  // Error(ctx.Err()) when ctx ended first.
  virtual void Run(const Context& ctx, const std::string& text, const std::vector<Json>& args,
                   ResultReader& reader) = 0;
  // Whether a failure left the session unusable (its connection lost, a
  // statement cancelled mid-way): it is then closed rather than reused.
  virtual bool Broken() const = 0;
};

// The subtype of an empty binary Json value that binds a binary NULL: a
// NULL written to a binary column, which SQL Server refuses to convert from
// a text NULL.
inline constexpr uint64_t kBinaryNull = 0xb0;

// Opens a new session with an ODBC connection string; login_timeout_seconds
// bounds the connect. Throws Error with the driver's text when it cannot.
using LinkFactory = std::function<std::unique_ptr<Link>(
    const Context& ctx, const std::string& connection_string, int login_timeout_seconds)>;

// The Link to a real server: one ODBC connection of unixODBC, through the
// FreeTDS driver that the connection string names by its library path (no
// odbc.ini is read). Each Link's statement is cancelled with SQLCancel when
// its Context ends; values are read with SQLGetData in pieces, so that text
// and binary values of any length arrive whole.
LinkFactory OdbcLinks();

// What FreeTDS's text of a failed connect tells of the network, which it
// does not put in words of its own: "Adaptive Server is unavailable or does
// not exist" is a TCP connect that failed (kUnreachable: it says not why),
// "Adaptive Server connection failed" a server that closed the connection
// before the login was done, "Timeout expired" a login past its time-out.
// None for any other text (a refused login, a name that does not resolve).
std::optional<Unreached> UnreachedIn(std::string_view text);

}  // namespace ostrel::driver::mssql
