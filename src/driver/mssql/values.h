// How SQL Server's values and names are written: the login's connection
// string, the column type text of the catalogue and the cells of a result.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "driver/cell.h"
#include "driver/mssql/session.h"
#include "driver/records.h"

namespace ostrel::driver::mssql {

// The ODBC connection string for config, with FreeTDS's ODBC driver loaded
// from odbc_driver: the server host ("localhost" when empty) and port (1433
// when 0; a saved "instance" option with port 0 asks the SQL Server Browser
// for the instance's port instead), the login, the first database of a
// comma-separated list, TDS 7.4, UTF-8 on the client side, full-length text
// and an encrypted login. A value holding ";" or beginning with "{" is
// braced; one that would also need a "}" inside braces, or holds a NUL, is
// refused with Error before anything is loaded.
std::string ConnectionString(const ConnectionConfig& config, const std::string& odbc_driver);

// The column type text from the catalogue's type name, max_length (bytes),
// precision and scale (absent: NULL): "decimal(18,4)", "nvarchar(50)" (from
// max_length 100), "varbinary(MAX)", "datetime2(3)" (datetime2, datetimeoffset
// and time with fewer than 7 digits of a second), the name alone for every
// other type.
std::string TypeText(const std::string& name, std::optional<int64_t> max_length,
                     std::optional<int64_t> precision, std::optional<int64_t> scale);

// The cell of one fetched value of a column of the server's type (lower
// case): integers as numbers, bit as a boolean, binary types as bytes,
// decimal, numeric and money as their exact text, datetime, datetime2 and
// smalldatetime in RFC 3339 UTC (date as its midnight), datetimeoffset with
// its offset, time as
// "hh:mm:ss[.fffffff]", uniqueidentifier in upper case. Text cells refer to
// value's text or to scratch, which the caller keeps for the Row call.
Cell CellOf(const std::string& type, const WireValue& value, std::string& scratch);

// A cell of a catalogue query's answer read as text (null: empty, numbers
// and booleans as JSON writes them), as an integer (bit: 1 or 0; a number's
// text; anything else 0) and as a truth (an integer other than 0).
std::string Text(const Json& v);
int64_t Integer(const Json& v);
bool Truth(const Json& v);

// text as an N'…' literal, every single quote doubled.
std::string NText(std::string_view text);

}  // namespace ostrel::driver::mssql
