// The Oracle driver against a real Oracle server, where a developer has one:
// OSTREL_TEST_ORACLE=host:port/service, with OSTREL_TEST_ORACLE_USER and
// OSTREL_TEST_ORACLE_PASSWORD of a user that may create and drop users, and
// Oracle's client library where the loader finds it (oci.h). No package
// provides either here, so without the variable the suite is not made and
// one skipped test names the variable.
// Each test works in a user of its own with a random name (its schema),
// dropped at its end; Chinook loads into one.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "base/error.h"
#include "driver/oracle/driver.h"
#include "driver/oracle/internal.h"
#include "support/server_env.h"

namespace ostrel::driver::oracle {
namespace {

using namespace std::chrono_literals;

constexpr const char* kVariable = "OSTREL_TEST_ORACLE";

std::string RandomName(const char* prefix) {
  std::random_device rd;
  std::string out = prefix;
  for (int i = 0; i < 8; ++i) out += static_cast<char>('A' + rd() % 26);
  return out;
}

ConnectionConfig LoginConfig(const std::string& user, const std::string& password) {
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

TEST(OracleLive, NeedsItsServer) {
  if (auto why = ostrel::testing::MissingServer(kVariable); !why.empty()) GTEST_SKIP() << why;
}

// The suite's one parameter, the server's address, when it is set.
std::vector<std::string> Servers() {
  if (!ostrel::testing::MissingServer(kVariable).empty()) return {};
  return {std::getenv(kVariable)};
}

class Live : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    admin_ = New();
    admin_->Connect(Context::Background(),
                    LoginConfig(ostrel::testing::Env("OSTREL_TEST_ORACLE_USER"),
                                ostrel::testing::Env("OSTREL_TEST_ORACLE_PASSWORD")));
    user_ = RandomName("OSTREL_");
    password_ = RandomName("Pw1");
    for (const std::string& sql :
         {"CREATE USER " + user_ + " IDENTIFIED BY \"" + password_ + "\"",
          "GRANT CREATE SESSION, CREATE TABLE, CREATE VIEW, CREATE PROCEDURE, "
          "CREATE SEQUENCE, CREATE TRIGGER TO " +
              user_,
          "ALTER USER " + user_ + " QUOTA UNLIMITED ON USERS"}) {
      ASSERT_EQ(admin_->Execute(Context::Background(), sql).error, "") << sql;
    }
    made_ = true;
  }
  void TearDown() override {
    if (made_) admin_->Execute(Context::Background(), "DROP USER " + user_ + " CASCADE");
    if (admin_) admin_->Disconnect();
  }
  // A driver logged in as the test's user.
  std::shared_ptr<Driver> AsUser() {
    auto d = New();
    d->Connect(Context::Background(), LoginConfig(user_, password_));
    return d;
  }
  QueryResult Run(Driver& d, const std::string& sql, const ExecOptions& o = {}) {
    QueryResult r = d.Execute(Context::Background(), sql, o);
    EXPECT_EQ(r.error, "") << sql;
    return r;
  }

  std::shared_ptr<Driver> admin_;
  std::string user_, password_;
  bool made_ = false;
};

TEST_P(Live, InsertIsSeenByAnotherConnection) {
  auto a = AsUser();
  auto b = AsUser();
  Run(*a, "CREATE TABLE t (n NUMBER(38));");
  Run(*a, "INSERT INTO t VALUES (12345678901234567890123456789012345678)");
  QueryResult r = Run(*b, "SELECT n FROM t");
  ASSERT_TRUE(r.rows);
  ASSERT_EQ(r.rows->size(), 1u);
  EXPECT_EQ((*r.rows)[0][0], "12345678901234567890123456789012345678");
  a->Disconnect();
  b->Disconnect();
}

TEST_P(Live, LargeClobComesWhole) {
  auto d = AsUser();
  Run(*d, "CREATE TABLE c (v CLOB)");
  Run(*d,
      "DECLARE x CLOB; BEGIN x := RPAD('a', 32000, 'a'); x := x || x || x || RPAD('b', 4000, "
      "'b'); INSERT INTO c VALUES (x); END;");
  QueryResult r = Run(*d, "SELECT v FROM c");
  ASSERT_TRUE(r.rows);
  EXPECT_EQ((*r.rows)[0][0].get<std::string>().size(), 100000u);
  d->Disconnect();
}

TEST_P(Live, CancelBreaksTheCall) {
  auto d = AsUser();
  auto [ctx, cancel] = Context::Background().WithCancel();
  std::thread stop([cancel = cancel] {
    std::this_thread::sleep_for(500ms);
    cancel();
  });
  QueryResult r =
      d->Execute(ctx, "SELECT COUNT(*) FROM all_objects a, all_objects b, all_objects c");
  stop.join();
  EXPECT_NE(r.error.find("ORA-01013"), std::string::npos) << r.error;
  EXPECT_EQ(Run(*d, "SELECT 1 FROM dual").rows->size(), 1u);
  d->Disconnect();
}

TEST_P(Live, UnqualifiedNamesReadTheChosenSchema) {
  auto d = AsUser();
  Run(*d, "CREATE TABLE who (n VARCHAR2(10))");
  Run(*d, "INSERT INTO who VALUES ('mine')");
  // The admin login reads the test user's table by the database alone.
  QueryResult r = Run(*admin_, "SELECT n FROM who", {.database = Upper(user_)});
  ASSERT_TRUE(r.rows);
  EXPECT_EQ((*r.rows)[0][0], "mine");
  // And is back in its own schema afterwards.
  EXPECT_NE(admin_->Execute(Context::Background(), "SELECT n FROM who").error, "");
  d->Disconnect();
}

TEST_P(Live, ChinookLoadsAndBrowses) {
  auto d = AsUser();
  std::ifstream in(OSTREL_CHINOOK_ORACLE);
  std::stringstream text;
  text << in.rdbuf();
  // The fixture's own user and connect lines are the script's, not ours.
  std::string script;
  std::string line;
  while (std::getline(text, line)) {
    if (line.starts_with("GRANT ") || line.starts_with("CONNECT ") ||
        line.starts_with("CREATE USER") || line.starts_with("DROP USER")) {
      continue;
    }
    script += line + "\n";
  }
  EXPECT_EQ(d->Execute(Context::Background(), script).error, "");
  auto tables = d->Tables(Context::Background(), Upper(user_));
  EXPECT_EQ(tables.size(), 11u);
  QueryResult artists = Run(*d, "SELECT COUNT(*) FROM Artist");
  EXPECT_EQ((*artists.rows)[0][0], "275");
  d->Disconnect();
}

INSTANTIATE_TEST_SUITE_P(Server, Live, ::testing::ValuesIn(Servers()));
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Live);

}  // namespace
}  // namespace ostrel::driver::oracle
