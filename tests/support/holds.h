// Holds — a second session, opened with the server's own client library,
// that keeps a driver's catalogue calls waiting on its server, for tests of
// what a held call does (waits, is cancelled, is cut off at shutdown).
//
// Each hold takes the lock when it is made and keeps it until Release or its
// destruction; a hold that cannot take its lock fails the calling test and
// holds nothing. What each one provably holds:
//   PostgreSQL  an ACCESS EXCLUSIVE lock on the table, in an open transaction:
//               whatever opens the relation waits (pg_total_relation_size,
//               pg_get_expr, pg_get_indexdef, pg_get_viewdef of a view on it,
//               reading its rows).
//   MariaDB     an exclusive metadata lock on the table: a RENAME TABLE of the
//               table and of an anchor table sorting after it, which takes the
//               table's lock first and then waits for the anchor, read inside
//               an open transaction of the holding session. Whatever opens the
//               table waits (information_schema.TABLES and COLUMNS, SHOW
//               CREATE TABLE, reading its rows); LOCK TABLES … WRITE would not
//               do, as information_schema reads pass it. Release kills the
//               waiting RENAME, so that nothing is renamed.
//   SQLite      the write lock of the file, in an open write transaction of
//               another connection: every write waits in the driver's busy
//               handler until the busy time-out (CREATE VIEW, row edits).
//               Reads do not wait: the driver runs the file in WAL mode, where
//               readers never wait for a writer, and an exclusive lock cannot
//               be taken while the driver's connection is open.
// Not safe for use from several threads at once.
#pragma once

#include <memory>
#include <string>

namespace ostrel::testing {

class Hold {
 public:
  virtual ~Hold() = default;
  // Whether the lock is taken and not yet given up.
  virtual bool Holding() const = 0;
  // Gives the lock up; the held calls go on. Calling it again does nothing.
  virtual void Release() = 0;
};

// Where a server is and who logs in.
struct Login {
  std::string host;
  int port = 0;
  std::string user;
  std::string password;
};

// PostgreSQL: LOCK TABLE qualified_table IN ACCESS EXCLUSIVE MODE in database.
std::unique_ptr<Hold> HoldPostgresTable(const Login& login, const std::string& database,
                                        const std::string& qualified_table);
// MariaDB: the exclusive metadata lock on database.table (names unquoted);
// makes and in the end drops the anchor table "<table>~anchor".
std::unique_ptr<Hold> HoldMariaTable(const Login& login, const std::string& database,
                                     const std::string& table);
// SQLite: the write lock of the database file at path.
std::unique_ptr<Hold> HoldSQLiteFile(const std::string& path);

}  // namespace ostrel::testing
