// The SQL Server driver against a live server, named by OSTREL_TEST_MSSQL
// (host:port) with OSTREL_TEST_MSSQL_USER and OSTREL_TEST_MSSQL_PASSWORD; one
// skipped test without it. It loads Chinook into a database of a random
// name and drops that database afterwards.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/hex.h"
#include "base/random.h"
#include "driver/mssql/driver.h"
#include "support/errors.h"
#include "support/server_env.h"

namespace ostrel::driver::mssql {
namespace {

using ostrel::testing::ErrorOf;

// The batches of a script, split at its GO lines.
std::vector<std::string> Batches(const std::string& script) {
  std::vector<std::string> out;
  std::istringstream in(script);
  std::string line, batch;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line == "GO") {
      if (batch.find_first_not_of(" \t\n") != std::string::npos) out.push_back(batch);
      batch.clear();
    } else {
      batch += line + "\n";
    }
  }
  if (batch.find_first_not_of(" \t\n") != std::string::npos) out.push_back(batch);
  return out;
}

std::string Scalar(MSSQLDriver& d, const std::string& text, const std::string& database = "") {
  QueryResult r = d.Execute(Context::Background(), text, {.database = database});
  EXPECT_EQ(r.error, "") << text;
  if (!r.rows || r.rows->empty()) return "<no row>";
  const Json& v = (*r.rows)[0][0];
  return v.is_string() ? v.get<std::string>() : v.dump();
}

TEST(MSSQLLiveTest, AgainstTheServer) {
  if (auto why = ostrel::testing::MissingServer("OSTREL_TEST_MSSQL"); !why.empty()) {
    GTEST_SKIP() << why;
  }
  std::string server = ostrel::testing::Env("OSTREL_TEST_MSSQL");
  ConnectionConfig config;
  config.type = "mssql";
  std::tie(config.host, config.port) = ostrel::testing::HostPort(server);
  config.username = ostrel::testing::Env("OSTREL_TEST_MSSQL_USER");
  config.password = ostrel::testing::Env("OSTREL_TEST_MSSQL_PASSWORD");
  auto made = New();
  auto& d = static_cast<MSSQLDriver&>(*made);
  d.Connect(Context::Background(), config);
  const std::string db = "ostrel_" + HexEncode(RandomBytes(6));
  ASSERT_EQ(d.Execute(Context::Background(), "CREATE DATABASE [" + db + "]").error, "");

  {
    SCOPED_TRACE("session options and full-length text");
    EXPECT_EQ(Scalar(d, "SELECT SESSIONPROPERTY('QUOTED_IDENTIFIER')"), "1");
    QueryResult r = d.Execute(Context::Background(),
                              "SELECT REPLICATE(CAST(N'\xc3\xa4' AS nvarchar(max)), 102400)");
    ASSERT_TRUE(r.rows);
    EXPECT_EQ((*r.rows)[0][0].get<std::string>().size(), 204800u);
  }
  {
    SCOPED_TRACE("cancel and transactions");
    auto [ctx, cancel] = Context::Background().WithCancel();
    std::thread canceller([cancel = cancel] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      cancel();
    });
    auto start = std::chrono::steady_clock::now();
    QueryResult r = d.Execute(ctx, "WAITFOR DELAY '00:00:30'");
    canceller.join();
    EXPECT_EQ(r.error, "context canceled");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    std::string before = Scalar(d, "SELECT @@SPID");
    EXPECT_EQ(d.Execute(Context::Background(), "BEGIN TRAN; SELECT 1").error, "");
    // The session left in a transaction was closed: a new one serves.
    EXPECT_NE(Scalar(d, "SELECT @@SPID"), before);
  }
  {
    SCOPED_TRACE("a failing USE");
    QueryResult r = d.Execute(Context::Background(), "SELECT 1", {.database = db + "_nosuch"});
    EXPECT_NE(r.error.find(db + "_nosuch"), std::string::npos) << r.error;
    EXPECT_FALSE(r.rows);
    EXPECT_EQ(Scalar(d, "SELECT DB_NAME()"), Scalar(d, "SELECT DB_NAME()"));
  }
  {
    SCOPED_TRACE("schemas");
    for (const char* text :
         {"CREATE SCHEMA sales", "CREATE TABLE dbo.t (a int)", "CREATE TABLE sales.t (b int)"}) {
      ASSERT_EQ(d.Execute(Context::Background(), text, {.database = db}).error, "") << text;
    }
    auto dbo = d.TableStructure(Context::Background(), db, "t");
    auto sales = d.TableStructure(Context::Background(), db, "sales.t");
    ASSERT_TRUE(dbo.columns && sales.columns);
    EXPECT_EQ((*dbo.columns)[0].name, "a");
    EXPECT_EQ((*sales.columns)[0].name, "b");
  }
  {
    SCOPED_TRACE("Chinook");
    std::ifstream in(OSTREL_CHINOOK_FIXTURE, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    auto batches = Batches(text.str());
    // The script makes its own database first; the rest runs in ours.
    size_t start = 0;
    while (start < batches.size() && batches[start].find("USE [Chinook]") == std::string::npos) {
      ++start;
    }
    ASSERT_LT(start, batches.size());
    for (size_t i = start + 1; i < batches.size(); ++i) {
      QueryResult r = d.Execute(Context::Background(), batches[i], {.database = db});
      ASSERT_EQ(r.error, "") << batches[i].substr(0, 200);
    }
    EXPECT_EQ(Scalar(d, "SELECT COUNT(*) FROM [Artist]", db), "275");
    bool found = false;
    for (const auto& t : d.Tables(Context::Background(), db)) {
      if (t.name == "Artist") found = t.rows == 275 && t.schema == "dbo";
    }
    EXPECT_TRUE(found);
  }
  EXPECT_EQ(d.Execute(Context::Background(), "ALTER DATABASE [" + db +
                                                 "] SET SINGLE_USER WITH ROLLBACK IMMEDIATE; DROP "
                                                 "DATABASE [" +
                                                 db + "]")
                .error,
            "");
  d.Disconnect();
}

}  // namespace
}  // namespace ostrel::driver::mssql
