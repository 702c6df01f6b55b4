// The PostgreSQL server the tests run against, from the variables that
// scripts/test-servers writes: OSTREL_TEST_POSTGRES=host:port plus
// _USER, _PASSWORD, _CA (the test CA file) and _SOCKET. A missing server
// fails the test; OSTREL_TEST_POSTGRES=skip skips it.
#pragma once

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "driver/records.h"

namespace ostrel::driver::postgres::testing {

struct Server {
  std::string host;
  int port = 0;
  std::string user;
  std::string password;
  std::string ca;
  std::string client_cert;  // for the role certuser, which logs in by certificate
  std::string client_key;
  std::string log;  // the server's log file (DDL statements are logged)
};

// The server, or nullopt after recording a failure (or a skip) in the test.
std::optional<Server> GetServer(bool& skip);

// A connection configuration for the server and database.
ConnectionConfig Config(const Server& s, const std::string& database);

// Plain libpq access for setting up and checking, outside the driver.
struct ConnDeleter {
  void operator()(PGconn* c) const { PQfinish(c); }
};
using Conn = std::unique_ptr<PGconn, ConnDeleter>;
Conn Open(const Server& s, const std::string& database);
// Runs sql (simple protocol); throws std::runtime_error with the server's message.
void Run(PGconn* conn, const std::string& sql);
// The first column of the first row, or "<null>".
std::string Scalar(PGconn* conn, const std::string& sql);
// Every row of the first column.
std::vector<std::string> Column(PGconn* conn, const std::string& sql);
// The rows that "FROM from x" reads (a table, "ONLY" a table…), as
// "count:md5" of their texts in order: equal for equal rows.
std::string RowsDigest(PGconn* conn, const std::string& from);
// The psql command on the database: no psqlrc, quiet, stopping at the
// first error, the password and plain TCP in its environment.
std::string Psql(const Server& s, const std::string& database);
// Runs a script with Psql from a temporary file; a failure fails the test
// with what psql wrote.
void RunScript(const Server& s, const std::string& text, const std::string& database);
// A database name not used before in this run.
std::string UniqueName(const std::string& prefix);

}  // namespace ostrel::driver::postgres::testing

// Gets the server into `server`, or ends the test (failure or skip).
#define OSTREL_PG_SERVER(server)                                                       \
  bool ostrel_pg_skip_ = false;                                                        \
  auto server##_opt = ::ostrel::driver::postgres::testing::GetServer(ostrel_pg_skip_); \
  if (ostrel_pg_skip_) GTEST_SKIP() << "OSTREL_TEST_POSTGRES=skip";                    \
  if (!server##_opt) return;                                                           \
  const auto& server = *server##_opt
