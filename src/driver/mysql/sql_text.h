// The SQL texts of the MySQL driver that need no server: the statement
// builders, size and default formatting, statement classification
// and the client-side binding of "?" arguments.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "driver/dialect.h"
#include "driver/records.h"

namespace ostrel::driver::mysql {

// The MySQL dialect, in which every statement of the driver is spelled.
const Dialect& Sql();
// `name` with every backquote doubled (the dialect's identifier rule).
inline std::string QuoteIdent(const std::string& name) { return Sql().QuoteIdent(name); }
// "0 B", "1.5 KB", "1.0 MB", …
std::string FormatBytes(int64_t n);
// A column default as the server reports it, as an SQL expression.
std::string QuoteDefaultIfNeeded(const std::string& s);

std::string CreateTableSQL(const std::string& database, const TableDefinition& def);

// A CREATE TABLE text as SHOW CREATE TABLE writes it, split so that tables
// that refer to each other can be made in any order: the text without its
// FOREIGN KEY constraints (unchanged when it has none), and each of those
// constraints as the server wrote it ("CONSTRAINT `n` FOREIGN KEY (…)
// REFERENCES … ON DELETE …"), ready to follow "ALTER TABLE `t` ADD ".
struct TableText {
  std::string create;
  std::vector<std::string> foreign_keys;
};
TableText SplitForeignKeys(const std::string& create_table);
// The text with each sequence call on a sequence of the database —
// nextval(`database`.`s`), lastval(…), setval(…), as the server writes a
// column default — naming the sequence alone, so that it calls the sequence
// of whatever database it runs in. Literals and comments are left alone.
std::string LocalSequenceCalls(const std::string& text, const std::string& database);
// The sequences of the database that the text calls that way, each once, in
// the order of their first call.
std::vector<std::string> SequencesCalled(const std::string& text, const std::string& database);
// Whether the text names `database`.`name` outside its literals and comments
// (information_schema.VIEWS writes every table a view reads so).
bool NamesObject(const std::string& text, const std::string& database, const std::string& name);
// The names in an order in which each comes after the names it uses
// (uses(a, b): a needs b first): of the names ready, the first by name goes
// next; when none is ready (a cycle), the first name still waiting.
std::vector<std::string> DependencyOrder(
    std::vector<std::string> names,
    const std::function<bool(const std::string&, const std::string&)>& uses);
// A DELIMITER for writing the text as one statement: ";;", or the first of
// "$$", "//", "//1", "//2", … that the text does not hold.
std::string DelimiterFor(const std::string& text);
// Whether a version text names a MariaDB server.
bool IsMariaDBVersion(const std::string& version);
// The account query for a driver type.
std::string ListUsersQuery(const std::string& driver_type);
// One account from a row of ListUsersQuery(driver_type): name, host and, on
// MySQL, account_locked ("Y" = locked). nullopt for a row that does not fit.
std::optional<User> UserFromRow(const std::string& driver_type,
                                const std::vector<std::optional<std::string>>& row);
// The grants of every account the session may see, from information_schema:
// one row per privilege and scope, as grantee ('user'@'host'), privilege,
// grantable ("YES"/"NO"), schema, table and column (NULL where the scope is
// wider).
std::string PrivilegesQuery();
// Gives each user the privileges of the rows of PrivilegesQuery() whose
// grantee is that account, scope by scope: the global ones as the server
// names them ("SELECT", "CREATE USER"), then those on a database
// ("SELECT ON shop.*"), on a table ("UPDATE ON shop.orders") and on columns
// ("SELECT (id, name) ON shop.orders", by name), each scope followed by "GRANT OPTION"
// (with its " ON …") when it may be passed on. USAGE, which grants nothing,
// is left out. Rows that fit no user or no known scope are skipped.
void AddPrivileges(std::vector<User>& users,
                   const std::vector<std::vector<std::optional<std::string>>>& rows);
// A privilege keyword phrase: letters and underscores in words joined by single spaces.
bool ValidPrivilege(const std::string& p);

// Writes each "?" outside quotes, backquotes and comments as the literal of
// the matching argument: NULL, 1/0, a number, or a quoted text escaped by
// escape (which must follow the session's SQL mode). Throws Error when the
// counts differ.
std::string Interpolate(const std::string& sql, const std::vector<Json>& args,
                        const std::function<std::string(const std::string&)>& escape);

// "2024-03-01 10:20:30[.ffffff]" or "2024-03-01" → "2024-03-01T10:20:30[.ffffff]Z"
// (the fraction without trailing zeros, none when it is zero); anything else
// (zero dates) unchanged.
std::string Rfc3339FromServer(std::string_view text);
// The same, written into out (whose memory is reused).
void Rfc3339FromServer(std::string_view text, std::string& out);

// The value a row edit binds for a column of the given COLUMN_TYPE, from the
// form the page holds: for the binary types (BINARY, VARBINARY, the BLOBs,
// the geometries) a value in the hex form "\x…" as its bytes (a Json
// binary); for BIT a decimal text (a number past 2^53) as that unsigned
// number; for DATETIME and TIMESTAMP an RFC 3339 time as
// "YYYY-MM-DD HH:MM:SS[.ffffff]" in UTC, the session's time zone, and for DATE
// as "YYYY-MM-DD". Every other value is returned as it is.
Json EditValue(const std::string& column_type, const Json& value);

}  // namespace ostrel::driver::mysql
