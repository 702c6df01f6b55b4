// What the Oracle driver decides without a server: the connect string, how
// a fetched value becomes a cell, how a column's type reads, the statements
// a text is sent as. Internal to the driver; every function is pure.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "driver/cell.h"
#include "driver/oracle/client.h"
#include "driver/records.h"

namespace ostrel::driver::oracle {

// "host:port/service" for the configuration: host "localhost" when empty
// (an IPv6 address in brackets), port 1521 when 0, the service the option
// "service_name" when set, else the database. Throws Error("invalid Oracle
// host: <host>") for a host holding "(", ")", "=", "/", "@", "?", ",", a
// blank or a control byte, and Error("invalid Oracle service name: <name>")
// for a service beyond letters, digits and "._-$#": no value may turn the
// string into a descriptor or add to it.
std::string ConnectString(const ConnectionConfig& config);

// The server's NUMBER text with a zero before a bare decimal point: ".5" →
// "0.5", "-.5" → "-0.5"; anything else unchanged.
std::string NumberText(std::string_view text);
// A date-time in the session's fixed formats as RFC 3339: a DATE or
// TIMESTAMP in UTC ("2024-03-01T10:20:30Z", fraction kept), a TIMESTAMP WITH
// TIME ZONE with its offset ("2024-03-01T10:20:30.123456+02:00"). A text
// of another shape is returned unchanged.
std::string DateTimeText(ValueKind kind, std::string_view text);
// The cell of one fetched value of column; scratch holds any text made for
// it (valid as long as scratch is not changed).
Cell CellOf(ValueKind kind, const RawValue& value, std::string& scratch);

// A result column from the client's description: its type's name and the
// kind its values come as. code is the internal type code, form the
// character set form (2: national), precision and scale a number's.
ColumnInfo DescribeColumn(std::string name, int code, int form, int precision, int scale);

// The type text of a catalogue column (all_tab_columns): NUMBER(p,s),
// NUMBER(p) for scale 0 or none; VARCHAR2 and CHAR with their byte length,
// or "(n CHAR)" with their length in characters under character semantics
// (char_used "C"); NVARCHAR2 and NCHAR with their length in characters;
// any other type as named. Lengths and numbers are the catalogue's text,
// "" for NULL.
std::string TypeText(const std::string& data_type, const std::string& data_length,
                     const std::string& precision, const std::string& scale,
                     const std::string& char_length, const std::string& char_used);

// The statements a text is sent as, under the terminator rule (plsql.h);
// the text itself when it holds no statement.
std::vector<std::string> Statements(const std::string& text);

// Whether a statement takes the row path by its first word (SELECT, WITH,
// EXPLAIN, any case), which sets isSelect.
bool IsRowStatement(std::string_view statement);

// name with ASCII letters in upper case, as Oracle stores unquoted names.
std::string Upper(std::string name);

}  // namespace ostrel::driver::oracle
