// Sessions of a test's own on the test MariaDB server (OSTREL_TEST_MYSQL),
// outside the driver, and a metadata lock one of them holds: what holds a
// catalogue call of the driver on the server for the cancellation tests.
#pragma once

#include <gtest/gtest.h>
#include <mysql.h>

#include <string>
#include <thread>

#include "support/eventually.h"
#include "support/server_env.h"

namespace ostrel::testing {

// One plain client session over TCP, as the test server's account.
class MariadbSession {
 public:
  MariadbSession() : m_(mysql_init(nullptr)) {
    auto [host, port] = HostPort(Env("OSTREL_TEST_MYSQL"));
    unsigned int protocol = MYSQL_PROTOCOL_TCP;
    mysql_optionsv(m_, MYSQL_OPT_PROTOCOL, &protocol);
    if (!mysql_real_connect(m_, host.c_str(), Env("OSTREL_TEST_MYSQL_USER").c_str(),
                            Env("OSTREL_TEST_MYSQL_PASSWORD").c_str(), nullptr,
                            static_cast<unsigned int>(port), nullptr, 0)) {
      ADD_FAILURE() << "connect to the test server: " << mysql_error(m_);
    }
  }
  ~MariadbSession() { mysql_close(m_); }
  MariadbSession(const MariadbSession&) = delete;
  MariadbSession& operator=(const MariadbSession&) = delete;

  MYSQL* get() const { return m_; }
  unsigned long id() const { return mysql_thread_id(m_); }
  // Runs sql; the first value of its first row, "" when it has none. A
  // failure fails the test.
  std::string Scalar(const std::string& sql) {
    if (mysql_real_query(m_, sql.data(), sql.size()) != 0) {
      ADD_FAILURE() << sql << ": " << mysql_error(m_);
      return "";
    }
    MYSQL_RES* res = mysql_store_result(m_);
    if (!res) return "";
    MYSQL_ROW row = mysql_fetch_row(res);
    std::string out = row && row[0] ? row[0] : "";
    mysql_free_result(res);
    return out;
  }
  // How many sessions other than this one are in the state, running a
  // statement that holds `text`.
  std::string CountInState(const std::string& state, const std::string& text) {
    return Scalar(
        "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID <> CONNECTION_ID() AND "
        "STATE = '" +
        state + "' AND LOCATE(" + Hex(text) + ", INFO) > 0");
  }

 private:
  static std::string Hex(const std::string& text) {
    static const char* digits = "0123456789ABCDEF";
    std::string out = "X'";
    for (unsigned char c : text) {
      out += digits[c >> 4];
      out += digits[c & 15];
    }
    return out + "'";
  }
  MYSQL* m_;
};

// An exclusive metadata lock on the table `held` of a database, held by a
// session of its own for up to ten minutes: CREATE TABLE … AS SELECT
// SLEEP(600) keeps the table it makes locked until the statement ends, so a
// read of the database's tables from information_schema (the catalogue's
// table list) waits for it ("Waiting for table metadata lock"). Release, or
// the destructor, kills that session: the table is then not made.
class MetadataLockHold {
 public:
  MetadataLockHold(MariadbSession& admin, const std::string& database) : admin_(admin) {
    std::string sql = "CREATE TABLE `" + database + "`.held ENGINE=InnoDB AS SELECT SLEEP(600)";
    worker_ = std::thread([this, sql] { mysql_real_query(holder_.get(), sql.data(), sql.size()); });
    EXPECT_TRUE(Eventually([&] {
      return admin_.Scalar("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = " +
                           std::to_string(holder_.id()) + " AND STATE = 'User sleep'") == "1";
    })) << "the holding session never started its statement";
  }
  ~MetadataLockHold() { Release(); }
  MetadataLockHold(const MetadataLockHold&) = delete;
  MetadataLockHold& operator=(const MetadataLockHold&) = delete;

  void Release() {
    if (!worker_.joinable()) return;
    admin_.Scalar("KILL " + std::to_string(holder_.id()));
    worker_.join();
  }

 private:
  MariadbSession& admin_;
  MariadbSession holder_;
  std::thread worker_;
};

}  // namespace ostrel::testing
