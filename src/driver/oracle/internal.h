// What the Oracle driver decides without a server: the connect string, how
// a fetched value becomes a cell and how a column's type reads (values.cpp),
// the statements a text is sent as. Internal to the driver; every function
// is pure. Names are upper-cased with Upper (base/text.h), ASCII only, as
// Oracle stores unquoted names.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "driver/cell.h"
#include "driver/oracle/session.h"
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

// ---- the write side

// A CREATE TABLE text of def's columns and primary key under the quoted
// table name: each column's name as given, its type, then its virtual
// clause (extra), identity (the words given) or DEFAULT, then NOT NULL for a
// column that is not nullable; the key as CONSTRAINT "PK_<KEY_NAME>"
// (upper-cased). Indexes, foreign keys and the rest of def are not used.
std::string CreateTableText(const std::string& table, const std::string& key_name,
                            const TableDefinition& def, const char* identity);
// Whether the column is virtual: extra holds its "GENERATED ALWAYS AS (…)
// VIRTUAL" clause, as the catalogue reports it.
bool IsVirtualColumn(const TableColumn& column);

// A password for a new schema's user: 24 characters of [A-Za-z0-9] with at
// least one of each class, from OpenSSL's random generator.
std::string NewSchemaPassword();
// password as a quoted identifier, as IDENTIFIED BY takes it. Throws
// Error(kOracleQuoteInName) for a password holding a double quote, and
// "invalid password: it contains a NUL character" for one holding NUL.
std::string QuotedPassword(std::string_view password);

// The parts of an RFC 3339 date-time ("2024-03-01T10:20:30.5+02:00").
struct DateTimeParts {
  std::string date_time;  // "2024-03-01 10:20:30", a blank for the "T"
  std::string fraction;   // ".5", or "" without one
  std::string zone;       // "Z", "+02:00", or "" without one
};
// Reads text as RFC 3339 into out; false for a text of another shape.
bool ReadDateTime(const std::string& text, DateTimeParts& out);

enum class DateTimeForm { kDate, kTimestamp, kTimestampTz };
// A date-time in the RFC 3339 form the driver delivers, in the form the
// session's fixed settings read: a DATE as "YYYY-MM-DD HH24:MI:SS" (from a
// UTC or zone-less text), a TIMESTAMP as "YYYY-MM-DD HH24:MI:SS.FF" (the
// same), a TIMESTAMP WITH TIME ZONE with " TZH:TZM" ("Z" as +00:00); a
// fraction ".0" where none is given. A text of any other shape is returned
// unchanged, for the server to read or refuse.
std::string SessionDateTime(DateTimeForm form, const std::string& text);

}  // namespace ostrel::driver::oracle
