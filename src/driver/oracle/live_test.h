// What the Oracle tests against a real server share: the login to the server
// the developer names (OSTREL_TEST_ORACLE=host:port/service, with
// OSTREL_TEST_ORACLE_USER and OSTREL_TEST_ORACLE_PASSWORD of a user that may
// create and drop users), and users of random names made for one test and
// dropped after it, each its own schema.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "driver/oracle/driver.h"
#include "support/server_env.h"

namespace ostrel::driver::oracle::live {

inline constexpr const char* kVariable = "OSTREL_TEST_ORACLE";

inline std::string RandomName(const char* prefix) {
  std::random_device rd;
  std::string out = prefix;
  for (int i = 0; i < 8; ++i) out += static_cast<char>('A' + rd() % 26);
  return out;
}

inline ConnectionConfig LoginConfig(const std::string& user, const std::string& password) {
  std::string addr = std::getenv(kVariable);  // host:port/service
  ConnectionConfig c;
  c.type = kOracle;
  size_t slash = addr.find('/');
  std::string host_port = addr.substr(0, slash);
  c.database = slash == std::string::npos ? "" : addr.substr(slash + 1);
  size_t colon = host_port.rfind(':');
  c.host = host_port.substr(0, colon);
  c.port = colon == std::string::npos ? 0 : std::atoi(host_port.c_str() + colon + 1);
  c.username = user;
  c.password = password;
  return c;
}

// The administrator's login and the users a test makes with it.
class Users {
 public:
  Users() {
    admin_ = New();
    admin_->Connect(Context::Background(),
                    LoginConfig(ostrel::testing::Env("OSTREL_TEST_ORACLE_USER"),
                                ostrel::testing::Env("OSTREL_TEST_ORACLE_PASSWORD")));
  }
  ~Users() {
    for (const auto& u : made_)
      admin_->Execute(Context::Background(), "DROP USER " + u + " CASCADE");
    admin_->Disconnect();
  }
  Users(const Users&) = delete;
  Users& operator=(const Users&) = delete;

  // A new user (its schema) that may make tables, views, routines,
  // sequences and triggers and fill them; its name in upper case.
  std::string Make() {
    const std::string user = RandomName("OSTREL_");
    for (const std::string& sql :
         {"CREATE USER " + user + " IDENTIFIED BY \"" + Password(user) + "\"",
          "GRANT CREATE SESSION, CREATE TABLE, CREATE VIEW, CREATE PROCEDURE, "
          "CREATE SEQUENCE, CREATE TRIGGER TO " +
              user,
          "ALTER USER " + user + " QUOTA UNLIMITED ON USERS"}) {
      EXPECT_EQ(admin_->Execute(Context::Background(), sql).error, "") << sql;
    }
    made_.push_back(user);
    return user;
  }
  static std::string Password(const std::string& user) { return "Pw1" + user.substr(7); }
  // A driver logged in as user.
  std::shared_ptr<driver::Driver> As(const std::string& user) {
    auto d = New();
    d->Connect(Context::Background(), LoginConfig(user, Password(user)));
    return d;
  }
  driver::Driver& admin() { return *admin_; }

 private:
  std::shared_ptr<driver::Driver> admin_;
  std::vector<std::string> made_;
};

}  // namespace ostrel::driver::oracle::live
