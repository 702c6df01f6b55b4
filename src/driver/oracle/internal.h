// What the Oracle driver decides without a server: the connect string, the
// statements a text is sent as, the CREATE TABLE text and the passwords of
// new schemas (values and date-times in values.h). Internal to the driver; every function
// is pure. Names are upper-cased with Upper (base/text.h), ASCII only, as
// Oracle stores unquoted names.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "driver/cell.h"
#include "driver/oracle/session.h"
#include "driver/oracle/values.h"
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

// The statements a text is sent as, under the terminator rule (plsql.h);
// the text itself when it holds no statement.
std::vector<std::string> Statements(const std::string& text);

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

}  // namespace ostrel::driver::oracle
