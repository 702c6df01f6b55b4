// The Oracle driver against a real Oracle server, where a developer has one:
// OSTREL_TEST_ORACLE=host:port/service, with OSTREL_TEST_ORACLE_USER and
// OSTREL_TEST_ORACLE_PASSWORD of a user that may create and drop users, and
// Oracle's client library where the loader finds it (oci.h). No package
// provides either here, so without the variable the suite is not made and
// one skipped test names the variable.
// Each test works in a user of its own with a random name (its schema),
// dropped at its end; Chinook loads into one.
#include "driver/oracle/live_test.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/error.h"
#include "driver/oracle/driver.h"
#include "driver/oracle/internal.h"
#include "driver/sql_driver.h"
#include "support/errors.h"
#include "support/server_env.h"

namespace ostrel::driver::oracle {
namespace {

using namespace std::chrono_literals;
using live::kVariable;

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
    users_ = std::make_unique<live::Users>();
    user_ = users_->Make();
    admin_ = &users_->admin();
  }
  void TearDown() override { users_.reset(); }
  // A driver logged in as the test's user.
  std::shared_ptr<driver::Driver> AsUser() { return users_->As(user_); }
  QueryResult Run(driver::Driver& d, const std::string& sql, const ExecOptions& o = {}) {
    QueryResult r = d.Execute(Context::Background(), sql, o);
    EXPECT_EQ(r.error, "") << sql;
    return r;
  }

  std::unique_ptr<live::Users> users_;
  driver::Driver* admin_ = nullptr;
  std::string user_;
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

// DropRoutine drops in the schema it is given, not the login's: a second
// user with a package of the same name keeps it.
TEST_P(Live, DropRoutineDropsInTheGivenSchema) {
  const std::string other = users_->Make();
  Run(*admin_, "GRANT DROP ANY PROCEDURE TO " + other);
  const std::string package =
      "CREATE OR REPLACE PACKAGE calc AS\n  FUNCTION f RETURN NUMBER;\nEND;\n/\n";
  auto mine = AsUser();
  auto theirs = users_->As(other);
  Run(*mine, package);
  Run(*theirs, package);
  theirs->Require<ObjectAdmin>().DropRoutine(Context::Background(), user_, "CALC", "PACKAGE");
  EXPECT_TRUE(mine->Functions(Context::Background(), user_).empty());
  EXPECT_EQ(theirs->Functions(Context::Background(), other).size(), 1u);
  mine->Disconnect();
  theirs->Disconnect();
}

// A table the table builder makes in lower case, with lower-case columns:
// created, altered, edited row by row and dropped; an edit that matches no
// row says so.
TEST_P(Live, LowerCaseTableFromTheBuilder) {
  auto d = AsUser();
  const Context& ctx = Context::Background();
  TableDefinition def;
  def.name = "items";
  TableColumn id;
  id.name = "id";
  id.type = "NUMBER(10)";
  id.primary_key = id.auto_increment = true;
  TableColumn note;
  note.name = "Note";
  note.type = "VARCHAR2(20)";
  note.nullable = true;
  def.columns = std::vector<TableColumn>{id, note};
  def.primary_key = {"id"};
  Run(*d, d->CreateTableSQL(user_, def), {.database = user_});
  auto current = d->TableStructure(ctx, user_, "items");
  TableDefinition desired = def;
  TableColumn when;
  when.name = "when";
  when.type = "TIMESTAMP(6) WITH TIME ZONE";
  when.nullable = true;
  desired.columns->push_back(when);
  Run(*d, d->AlterTableSQL(user_, current, desired), {.database = user_});
  d->InsertRow(ctx, user_, "items", {{"Note", "one"}, {"when", "2024-03-01T10:20:30.5+02:00"}});
  QueryResult r = Run(*d, "SELECT \"id\", \"Note\", \"when\" FROM \"items\"");
  ASSERT_TRUE(r.rows);
  ASSERT_EQ(r.rows->size(), 1u);
  const Json key = (*r.rows)[0][0];
  EXPECT_EQ((*r.rows)[0][2], "2024-03-01T10:20:30.5+02:00");
  d->UpdateRow(ctx, user_, "items", {{"id", key}}, {{"Note", "two"}, {"when", (*r.rows)[0][2]}});
  EXPECT_EQ((*Run(*d, "SELECT \"Note\" FROM \"items\"").rows)[0][0], "two");
  EXPECT_EQ(ostrel::testing::ErrorOf([&] {
              d->UpdateRow(ctx, user_, "items", {{"id", 999}}, {{"Note", "x"}});
            }),
            kNoRowMatches);
  EXPECT_EQ(ostrel::testing::ErrorOf([&] {
              d->DeleteRow(ctx, user_, "items", {{"id", 999}});
            }),
            kNoRowMatches);
  d->DeleteRow(ctx, user_, "items", {{"id", key}});
  Run(*d, d->DropTableSQL(user_, "items"), {.database = user_});
  EXPECT_TRUE(d->Tables(ctx, user_).empty());
  d->Disconnect();
}

// Users and schemas the driver makes can be browsed, logged in as once
// granted and given a password, and dropped; a session can be ended.
TEST_P(Live, UsersSchemasAndSessions) {
  const Context& ctx = Context::Background();
  const std::string name = live::RandomName("ostrel_u_");
  admin_->Require<AccountAdmin>().CreateUser(ctx, name, "Pw1" + name, "%");
  const std::string stored = Upper(name);
  admin_->Require<AccountAdmin>().GrantPrivileges(ctx, stored, "", "", {"ignored"});
  auto d = New();
  d->Connect(ctx, live::LoginConfig(stored, "Pw1" + name));
  admin_->Require<AccountAdmin>().ChangePassword(ctx, stored, "", "Pw2" + name);
  auto again = New();
  again->Connect(ctx, live::LoginConfig(stored, "Pw2" + name));
  int64_t sid = 0;
  for (const auto& p : admin_->Require<ProcessAdmin>().Processes(ctx)) {
    if (p.user == stored) sid = p.id;
  }
  ASSERT_NE(sid, 0);
  EXPECT_EQ(
      ostrel::testing::ErrorOf([&] { admin_->Require<ProcessAdmin>().KillProcess(ctx, 999999); }),
      "no session has sid 999999");
  // Both sessions of the user end; the user can go then.
  for (const auto& p : admin_->Require<ProcessAdmin>().Processes(ctx)) {
    if (p.user == stored) admin_->Require<ProcessAdmin>().KillProcess(ctx, p.id);
  }
  EXPECT_NE(
      d->Execute(ctx, "SELECT 1 FROM dual").error + again->Execute(ctx, "SELECT 1 FROM dual").error,
      "");
  d.reset();
  again.reset();
  admin_->Require<AccountAdmin>().DropUser(ctx, stored, "");
  const std::string schema = live::RandomName("ostrel_s_");
  admin_->Require<ObjectAdmin>().CreateDatabase(ctx, schema);
  auto listed = [&] {
    for (const auto& db : admin_->Databases(ctx)) {
      if (db.name == Upper(schema)) return true;
    }
    return false;
  };
  EXPECT_TRUE(listed());
  admin_->Require<ObjectAdmin>().DropDatabase(ctx, Upper(schema));
  EXPECT_FALSE(listed());
}

INSTANTIATE_TEST_SUITE_P(Server, Live, ::testing::ValuesIn(Servers()));
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Live);

}  // namespace
}  // namespace ostrel::driver::oracle
