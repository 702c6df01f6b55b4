/*
 * Reads the test server's address and credentials from the environment and gives tests plain libpq
 * and psql access to that server, for setting up and checking data apart from the driver.
 * GetServer yields the Server that Config, Open, Psql and RunScript take. Open's connection then
 * feeds Run, Column, Scalar and RowsDigest, where Scalar and RowsDigest both go through Column.
 */
#include "driver/postgres/testing.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "support/command.h"

namespace ostrel::driver::postgres::testing {

// The "skip" value is checked before the empty test, so it never records a failure. Both cases
// return nullopt, and only the flag tells them apart.
std::optional<Server> GetServer(bool& skip) {
  const char* addr = std::getenv("OSTREL_TEST_POSTGRES");
  if (addr && std::string(addr) == "skip") {
    skip = true;
    return std::nullopt;
  }
  if (!addr || !*addr) {
    ADD_FAILURE() << "OSTREL_TEST_POSTGRES is not set: start the servers with scripts/test-servers "
                     "start DIR and load DIR/env (or set it to \"skip\")";
    return std::nullopt;
  }
  Server s;
  std::string a = addr;
  // The last colon splits the address: "db:6000" gives host "db" and port 6000. With no colon,
  // substr(0, npos) keeps the whole text as the host and the port is 5432.
  auto colon = a.rfind(':');
  s.host = a.substr(0, colon);
  s.port = colon == std::string::npos ? 5432 : std::atoi(a.c_str() + colon + 1);
  auto env = [](const char* name) {
    const char* v = std::getenv(name);
    return std::string(v ? v : "");
  };
  s.user = env("OSTREL_TEST_POSTGRES_USER");
  s.password = env("OSTREL_TEST_POSTGRES_PASSWORD");
  s.ca = env("OSTREL_TEST_POSTGRES_CA");
  s.client_cert = env("OSTREL_TEST_POSTGRES_CLIENT_CERT");
  s.client_key = env("OSTREL_TEST_POSTGRES_CLIENT_KEY");
  s.log = env("OSTREL_TEST_POSTGRES_LOG");
  if (s.user.empty()) {
    ADD_FAILURE() << "OSTREL_TEST_POSTGRES_USER is not set";
    return std::nullopt;
  }
  return s;
}

ConnectionConfig Config(const Server& s, const std::string& database) {
  ConnectionConfig c;
  c.type = "postgresql";
  c.host = s.host;
  c.port = s.port;
  c.username = s.user;
  c.password = s.password;
  c.database = database;
  return c;
}

Conn Open(const Server& s, const std::string& database) {
  std::string port = std::to_string(s.port);
  // Plain TCP without TLS, as Psql also uses; the null entries end both lists.
  const char* keys[] = {"host", "port", "user", "password", "dbname", "sslmode", nullptr};
  const char* values[] = {s.host.c_str(),   port.c_str(), s.user.c_str(), s.password.c_str(),
                          database.c_str(), "disable",    nullptr};
  Conn conn(PQconnectdbParams(keys, values, 0));
  // On failure conn still owns the PGconn, so it is finished as the exception unwinds.
  if (PQstatus(conn.get()) != CONNECTION_OK) {
    throw std::runtime_error(std::string("test connection failed: ") + PQerrorMessage(conn.get()));
  }
  return conn;
}

void Run(PGconn* conn, const std::string& sql) {
  PGresult* r = PQexec(conn, sql.c_str());
  auto status = PQresultStatus(r);
  // The message is copied before PQclear frees the result it comes from.
  std::string err = PQresultErrorMessage(r);
  PQclear(r);
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && status != PGRES_EMPTY_QUERY) {
    throw std::runtime_error(sql + ": " + err);
  }
}

std::vector<std::string> Column(PGconn* conn, const std::string& sql) {
  PGresult* r = PQexec(conn, sql.c_str());
  if (PQresultStatus(r) != PGRES_TUPLES_OK) {
    std::string err = PQresultErrorMessage(r);
    PQclear(r);
    throw std::runtime_error(sql + ": " + err);
  }
  std::vector<std::string> out;
  for (int i = 0; i < PQntuples(r); ++i) {
    out.push_back(PQgetisnull(r, i, 0) ? "<null>" : PQgetvalue(r, i, 0));
  }
  PQclear(r);
  return out;
}

std::string Scalar(PGconn* conn, const std::string& sql) {
  auto col = Column(conn, sql);
  return col.empty() ? "<none>" : col[0];
}

std::string RowsDigest(PGconn* conn, const std::string& from) {
  return Scalar(conn,
                "SELECT count(*) || ':' || md5(coalesce(string_agg(x::text, E'\\n' ORDER BY "
                "x::text), '')) FROM " +
                    from + " x");
}

std::string Psql(const Server& s, const std::string& database) {
  return "PGPASSWORD='" + s.password + "' PGSSLMODE=disable psql -X -q -v ON_ERROR_STOP=1 -h " +
         s.host + " -p " + std::to_string(s.port) + " -U " + s.user + " -d " + database;
}

void RunScript(const Server& s, const std::string& text, const std::string& database) {
  std::string file = ::testing::TempDir() + UniqueName("script") + ".sql";
  {
    std::ofstream out(file, std::ios::binary);
    out << text;
  }
  ostrel::testing::Capture(Psql(s, database) + " -f " + file + " 2>&1");
  std::remove(file.c_str());
}

std::string UniqueName(const std::string& prefix) {
  static std::atomic<int> counter{0};
  // The process id keeps names apart between concurrent test processes, and the atomic counter
  // between calls and threads within one. The first call gives prefix_PID_1.
  return prefix + "_" + std::to_string(getpid()) + "_" + std::to_string(++counter);
}

}  // namespace ostrel::driver::postgres::testing
