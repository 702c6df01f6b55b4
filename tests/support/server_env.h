// Reading the addresses of the test servers that scripts/test-servers starts.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>

namespace ostrel::testing {

// The value of a variable that scripts/test-servers writes. A missing server
// fails the test (never a skip): the variable's absence is reported and ""
// returned.
inline std::string Env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) {
    ADD_FAILURE() << name << " is not set: start the servers with scripts/test-servers";
    return "";
  }
  return v;
}

// The value of a variable that may be left unset (a login's optional user,
// password or CA), or "" when it is not set.
inline std::string OptionalEnv(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Why a test of a server that no package provides (MongoDB, SQL Server,
// Oracle) skips: "" when its variable is set, else a text naming the
// variable. Such tests run wherever a developer points the variable at a
// server.
inline std::string MissingServer(const char* name) {
  const char* v = std::getenv(name);
  if (v && *v) return "";
  return std::string(name) + " is not set: no such server here (see README)";
}

// "host:port" split at the last ":"; port 0 when there is none.
inline std::pair<std::string, int> HostPort(const std::string& addr) {
  auto colon = addr.rfind(':');
  if (colon == std::string::npos) return {addr, 0};
  return {addr.substr(0, colon), std::atoi(addr.c_str() + colon + 1)};
}

// The mariadb command-line client logged in to the test MariaDB server, in
// utf8mb4: no option file read, the password in MYSQL_PWD rather than on the
// command line.
inline std::string MariadbClient() {
  auto [host, port] = HostPort(Env("OSTREL_TEST_MYSQL"));
  setenv("MYSQL_PWD", Env("OSTREL_TEST_MYSQL_PASSWORD").c_str(), 1);
  return "mariadb --no-defaults -h" + host + " -P" + std::to_string(port) + " -u" +
         Env("OSTREL_TEST_MYSQL_USER") + " --default-character-set=utf8mb4";
}

}  // namespace ostrel::testing
