#include "store/store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>
#include <thread>
#include <tuple>

#include "support/errors.h"
#include "support/temp_env.h"

namespace ostrel::store {
namespace {

using testing::ErrorOf;
using testing::FileExists;
using testing::FileMode;
using testing::TempEnv;

std::vector<std::string> Column(Database& db, const std::string& sql) {
  std::vector<std::string> out;
  db.Query(sql, {}, [&](const RowReader& r) { out.push_back(r.Text(0)); });
  return out;
}

void AddConnection(Store& s, const std::string& id) {
  s.DB().Exec("INSERT INTO connections (id, name, driver_type) VALUES (?, ?, 'sqlite')", {id, id});
}

void ExpectFailure(const std::string& prefix, const std::function<void()>& fn) {
  try {
    fn();
    ADD_FAILURE() << "no error, wanted " << prefix;
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()).rfind(prefix, 0), 0u) << e.what();
  }
}

TEST(Store, FreshSchemaIsExactlyAsDesigned) {
  TempEnv env;
  auto s = Store::New();
  EXPECT_EQ(FileMode(env.config_dir() + "/Ostrel"), 0700);
  EXPECT_EQ(FileMode(env.store_path()), 0600);
  auto& db = s->DB();
  EXPECT_EQ(Column(db, "PRAGMA journal_mode"), std::vector<std::string>{"wal"});
  EXPECT_EQ(Column(db, "PRAGMA foreign_keys"), std::vector<std::string>{"1"});
  EXPECT_EQ(
      Column(db,
             "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE "
             "'sqlite_%' ORDER BY name"),
      (std::vector<std::string>{"connections", "query_history", "saved_queries", "settings"}));
  EXPECT_EQ(Column(db,
                   "SELECT name FROM sqlite_master WHERE type='index' AND name NOT LIKE "
                   "'sqlite_%' ORDER BY name"),
            (std::vector<std::string>{"idx_query_history_conn", "idx_query_history_date"}));

  std::vector<std::string> columns;
  db.Query(
      "SELECT name, type, \"notnull\", COALESCE(dflt_value, ''), pk FROM "
      "pragma_table_info('connections')",
      {}, [&](const RowReader& r) {
        columns.push_back(r.Text(0) + " " + r.Text(1) + (r.Int(2) ? " NOT NULL" : "") +
                          (r.Text(3).empty() ? "" : " DEFAULT " + r.Text(3)) +
                          (r.Int(4) ? " PK" : ""));
      });
  EXPECT_EQ(columns, (std::vector<std::string>{"id TEXT PK",
                                               "name TEXT NOT NULL",
                                               "driver_type TEXT NOT NULL",
                                               "host TEXT",
                                               "port INTEGER",
                                               "username TEXT",
                                               "password TEXT",
                                               "database_name TEXT",
                                               "file_path TEXT",
                                               "use_ssl INTEGER DEFAULT 0",
                                               "ca_cert TEXT",
                                               "client_cert TEXT",
                                               "client_key TEXT",
                                               "use_ssh INTEGER DEFAULT 0",
                                               "ssh_host TEXT",
                                               "ssh_port INTEGER",
                                               "ssh_user TEXT",
                                               "ssh_password TEXT",
                                               "ssh_key_file TEXT",
                                               "color TEXT",
                                               "group_name TEXT",
                                               "favorite INTEGER DEFAULT 0",
                                               "options TEXT",
                                               "created_at DATETIME DEFAULT CURRENT_TIMESTAMP",
                                               "updated_at DATETIME DEFAULT CURRENT_TIMESTAMP",
                                               "sort_order INTEGER DEFAULT 0"}));
  EXPECT_EQ(Column(db,
                   "SELECT \"table\" || '.' || \"from\" || '->' || \"to\" || ' ' || on_delete "
                   "FROM pragma_foreign_key_list('query_history')"),
            std::vector<std::string>{"connections.connection_id->id CASCADE"});
  EXPECT_EQ(Column(db, "SELECT sql FROM sqlite_master WHERE name='settings'"),
            std::vector<std::string>{"CREATE TABLE settings (\n    key TEXT PRIMARY KEY,\n"
                                     "    value TEXT NOT NULL\n)"});
}

TEST(Store, SecondStartChangesNothing) {
  TempEnv env;
  std::string schema;
  {
    auto s = Store::New();
    s->SetSetting("theme", "light");
    for (const auto& row : Column(s->DB(), "SELECT sql FROM sqlite_master ORDER BY name")) {
      schema += row + "\n";
    }
    s->Close();
  }
  auto s = Store::New();
  std::string again;
  for (const auto& row : Column(s->DB(), "SELECT sql FROM sqlite_master ORDER BY name")) {
    again += row + "\n";
  }
  EXPECT_EQ(again, schema);
  EXPECT_EQ(s->GetSetting("theme"), "light");
}

TEST(Store, LegacyFileIsUpgraded) {
  TempEnv env;
  testing::MakeDirs(env.config_dir() + "/Ostrel");
  {
    auto db = Database::Open(env.store_path());
    db->Exec(
        "CREATE TABLE connections (id TEXT PRIMARY KEY, name TEXT NOT NULL, driver_type TEXT NOT "
        "NULL, host TEXT, port INTEGER, username TEXT, database_name TEXT, file_path TEXT, "
        "use_ssl INTEGER DEFAULT 0, ca_cert TEXT, client_cert TEXT, client_key TEXT, use_ssh "
        "INTEGER DEFAULT 0, ssh_host TEXT, ssh_port INTEGER, ssh_user TEXT, ssh_key_file TEXT, "
        "color TEXT, group_name TEXT, favorite INTEGER DEFAULT 0, options TEXT, created_at "
        "DATETIME DEFAULT CURRENT_TIMESTAMP, updated_at DATETIME DEFAULT CURRENT_TIMESTAMP);"
        "INSERT INTO connections (id, name, driver_type, host) VALUES ('old', 'Old', 'mysql', "
        "'h');");
    db->Close();
  }
  auto s = Store::New();
  auto columns = Column(s->DB(), "SELECT name FROM pragma_table_info('connections')");
  EXPECT_EQ(std::set<std::string>(columns.begin(), columns.end()).count("password"), 1u);
  EXPECT_EQ(columns.back(), "sort_order");
  EXPECT_EQ(columns.size(), 26u);
  std::vector<std::string> row;
  s->DB().Query(
      "SELECT COALESCE(password, ''), COALESCE(ssh_password, ''), sort_order, host FROM "
      "connections",
      {}, [&](const RowReader& r) {
        row = {r.Text(0), r.Text(1), std::to_string(r.Int(2)), r.Text(3)};
      });
  EXPECT_EQ(row, (std::vector<std::string>{"", "", "0", "h"}));
}

TEST(Store, HistoryNewestFirstWithinOneSecondAndLimited) {
  TempEnv env;
  auto s = Store::New();
  AddConnection(*s, "c");
  AddConnection(*s, "other");
  for (int i = 0; i < 150; ++i) {
    s->AddQueryHistory({0, "c", "SELECT " + std::to_string(i), i, 1, i % 2 ? "boom" : "", {}});
  }
  s->AddQueryHistory({0, "other", "SELECT 'x'", 0, 0, "", {}});
  auto got = s->GetQueryHistory("c", 100);
  ASSERT_TRUE(got.has_value());
  ASSERT_EQ(got->size(), 100u);
  EXPECT_EQ(got->front().query, "SELECT 149");
  EXPECT_EQ(got->back().query, "SELECT 50");
  EXPECT_EQ(got->front().error, "boom");
  EXPECT_EQ(got->front().duration, 149);
  EXPECT_EQ(got->back().error, "");
  EXPECT_FALSE(got->front().executed_at.IsZero());
  for (size_t i = 1; i < got->size(); ++i) EXPECT_GT((*got)[i - 1].id, (*got)[i].id);
  EXPECT_FALSE(s->GetQueryHistory("nobody", 100).has_value());
}

TEST(Store, SearchKeepsLikeWildcardsAndIgnoresAsciiCase) {
  TempEnv env;
  auto s = Store::New();
  AddConnection(*s, "c");
  for (const char* q : {"select * from user_a", "SELECT * FROM userXa", "select 100%", "drop t"}) {
    s->AddQueryHistory({0, "c", q, 0, 0, "", {}});
  }
  auto texts = [&](const std::string& needle) {
    std::vector<std::string> out;
    if (auto got = s->SearchQueryHistory("c", needle, 10)) {
      for (const auto& e : *got) out.push_back(e.query);
    }
    return out;
  };
  EXPECT_EQ(texts("user_a"),
            (std::vector<std::string>{"SELECT * FROM userXa", "select * from user_a"}));
  EXPECT_EQ(texts("FROM USER"),
            (std::vector<std::string>{"SELECT * FROM userXa", "select * from user_a"}));
  EXPECT_EQ(texts("100%").size(), 1u);
  EXPECT_EQ(texts("%").size(), 4u);
  EXPECT_TRUE(texts("nothing").empty());
  EXPECT_EQ(s->SearchQueryHistory("c", "", 2)->size(), 2u);
}

TEST(Store, DeletingAConnectionCascadesItsHistoryOnEveryPooledConnection) {
  TempEnv env;
  auto s = Store::New();
  AddConnection(*s, "gone");
  AddConnection(*s, "kept");
  s->AddQueryHistory({0, "gone", "q1", 0, 0, "", {}});
  s->AddQueryHistory({0, "kept", "q2", 0, 0, "", {}});
  // Hold several pooled connections at once, so the delete runs on one that
  // was opened later than the first.
  std::vector<std::thread> threads;
  std::atomic<int> inside{0};
  for (int i = 0; i < 3; ++i) {
    threads.emplace_back([&] {
      s->DB().Query("SELECT 1", {}, [&](const RowReader&) {
        ++inside;
        while (inside < 3) std::this_thread::yield();
      });
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(Column(s->DB(), "PRAGMA foreign_keys"), std::vector<std::string>{"1"});
  }
  s->DB().Exec("DELETE FROM connections WHERE id = ?", {std::string("gone")});
  EXPECT_FALSE(s->GetQueryHistory("gone", 10).has_value());
  EXPECT_EQ(s->GetQueryHistory("kept", 10)->size(), 1u);
  // History needs its connection.
  EXPECT_THROW(s->AddQueryHistory({0, "missing", "q", 0, 0, "", {}}), Error);
}

TEST(Store, ConnectionsKeepEveryValueAsGivenAndAResaveKeepsOnlyTheCreationTime) {
  TempEnv env;
  auto s = Store::New();
  EXPECT_FALSE(s->ListConnections().has_value());
  driver::ConnectionConfig c;
  c.id = "c1";
  c.name = "prod'; DROP TABLE connections; --";
  c.type = "mysql";
  c.host = "db.local";
  c.port = 3306;
  c.username = "app";
  c.password = "enc:not opened by the store";
  c.database = "shop";
  c.file_path = "/data/a.db";
  c.use_ssl = true;
  c.ca_cert = "ca.pem";
  c.client_cert = "client.pem";
  c.client_key = "client.key";
  c.use_ssh = true;
  c.ssh_host = "bastion";
  c.ssh_port = 22;
  c.ssh_user = "ops";
  c.ssh_password = "ssh \"pass\"\n";
  c.ssh_key_file = "/home/ops/.ssh/id";
  c.color = "#f00";
  c.group = "work";
  c.favorite = true;
  c.sort_order = 3;
  c.options = std::map<std::string, std::string>{{"charset", "utf8mb4"}};
  s->SaveConnection(c);
  std::optional<driver::Connection> first = s->GetConnection("c1");
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(static_cast<driver::ConnectionConfig>(*first), c);
  EXPECT_FALSE(first->created_at.IsZero());
  EXPECT_EQ(first->updated_at, first->created_at);

  // Every value changes (emptied, zeroed, switched off) but the creation time.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  driver::ConnectionConfig next;
  next.id = "c1";
  next.name = "prod 2";
  next.type = "postgresql";
  next.options = std::map<std::string, std::string>{};
  s->SaveConnection(next);
  std::optional<driver::Connection> second = s->GetConnection("c1");
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(static_cast<driver::ConnectionConfig>(*second), next);
  EXPECT_EQ(second->created_at, first->created_at);
  EXPECT_GT(second->updated_at, first->updated_at);
  EXPECT_EQ(Column(s->DB(), "SELECT count(*) FROM connections"), std::vector<std::string>{"1"});
}

TEST(Store, ConnectionsListFavouritesFirstThenNamesByBytesAndDeleteTakesTheHistory) {
  TempEnv env;
  auto s = Store::New();
  for (auto [id, fav] : std::vector<std::pair<std::string, bool>>{
           {"beta", false}, {"Zeta", false}, {"alpha", true}, {"Alpha", false}}) {
    driver::ConnectionConfig c;
    c.id = id;
    c.name = id;
    c.type = "sqlite";
    c.favorite = fav;
    s->SaveConnection(c);
  }
  auto names = [&] {
    std::vector<std::string> out;
    for (const auto& c : s->ListConnections().value_or(std::vector<driver::Connection>{})) {
      out.push_back(c.name);
    }
    return out;
  };
  EXPECT_EQ(names(), (std::vector<std::string>{"alpha", "Alpha", "Zeta", "beta"}));
  s->AddQueryHistory({0, "beta", "q", 0, 0, "", {}});
  s->DeleteConnection("beta");
  s->DeleteConnection("never there");
  EXPECT_FALSE(s->GetConnection("beta").has_value());
  EXPECT_FALSE(s->GetQueryHistory("beta", 10).has_value());
  EXPECT_EQ(names(), (std::vector<std::string>{"alpha", "Alpha", "Zeta"}));
}

TEST(Store, ConnectionOptionsReadAsAnObjectOfTextsOrNotAtAll) {
  TempEnv env;
  auto s = Store::New();
  using Options = std::optional<std::map<std::string, std::string>>;
  struct Case {
    std::optional<std::string> stored;  // nullopt: NULL
    Options read;
  };
  const std::vector<Case> cases = {
      {"null", std::nullopt},
      {"{}", std::map<std::string, std::string>{}},
      {R"({"a":"b","c":""})", std::map<std::string, std::string>{{"a", "b"}, {"c", ""}}},
      {R"({"a":1})", std::nullopt},
      {R"(["a"])", std::nullopt},
      {R"("a")", std::nullopt},
      {"{not json", std::nullopt},
      {"", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  AddConnection(*s, "o");
  for (const Case& c : cases) {
    s->DB().Exec("UPDATE connections SET options = ? WHERE id = 'o'",
                 {c.stored ? SqlValue(*c.stored) : SqlValue(nullptr)});
    std::optional<driver::Connection> got = s->GetConnection("o");
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->options, c.read) << c.stored.value_or("NULL");
  }
  // What SaveConnection writes for none and for some.
  driver::ConnectionConfig none;
  none.id = "n";
  none.name = "n";
  none.type = "sqlite";
  s->SaveConnection(none);
  EXPECT_EQ(Column(s->DB(), "SELECT options FROM connections WHERE id = 'n'"),
            std::vector<std::string>{"null"});
}

TEST(Store, AConnectionWithAnUnreadableTimeIsAnError) {
  TempEnv env;
  auto s = Store::New();
  AddConnection(*s, "t");
  s->DB().Exec("UPDATE connections SET updated_at = 'yesterday'");
  EXPECT_EQ(ErrorOf([&] { s->GetConnection("t"); }), "invalid stored time: yesterday");
  EXPECT_EQ(ErrorOf([&] { s->ListConnections(); }), "invalid stored time: yesterday");
}

TEST(Store, SavedQueriesReplaceByIdAndSortNewestFirst) {
  TempEnv env;
  auto s = Store::New();
  EXPECT_FALSE(s->GetSavedQueries().has_value());
  s->SaveQuery({"a", "First", "SELECT 1", "", "", {}, {}});
  s->SaveQuery({"b", "Second", "SELECT 2", "db", "c", {}, {}});
  s->SaveQuery({"a", "First again", "SELECT 11", "", "", {}, {}});
  auto got = s->GetSavedQueries();
  ASSERT_TRUE(got.has_value());
  ASSERT_EQ(got->size(), 2u);
  EXPECT_EQ((*got)[0].id, "a");
  EXPECT_EQ((*got)[0].name, "First again");
  EXPECT_EQ((*got)[0].query, "SELECT 11");
  EXPECT_EQ((*got)[1].database, "db");
  EXPECT_EQ((*got)[1].connection_id, "c");
  EXPECT_FALSE((*got)[1].created_at.IsZero());
  s->DeleteSavedQuery("a");
  s->DeleteSavedQuery("never there");
  EXPECT_EQ(s->GetSavedQueries()->size(), 1u);
}

TEST(Store, Settings) {
  TempEnv env;
  auto s = Store::New();
  ExpectFailure("sql: no rows", [&] { s->GetSetting("theme"); });
  s->SetSetting("theme", "light");
  s->SetSetting("theme", "dark");
  EXPECT_EQ(s->GetSetting("theme"), "dark");
  s->SetSetting("empty", "");
  EXPECT_EQ(s->GetSetting("empty"), "");
}

TEST(Store, RecordsJson) {
  QueryHistoryEntry e{4, "c", "SELECT 1", 12, 3, "", Time::FromUnix(1700000000)};
  EXPECT_EQ(DumpJson(Json(e)),
            R"({"id":4,"connectionId":"c","query":"SELECT 1","duration":12,"rowCount":3,)"
            R"("executedAt":"2023-11-14T22:13:20Z"})");
  e.error = "x";
  EXPECT_EQ(Json(e)["error"], "x");
  SavedQuery q{"i", "n", "q", "", "", Time::FromUnix(0), Time::FromUnix(1)};
  EXPECT_EQ(DumpJson(Json(q)),
            R"({"id":"i","name":"n","query":"q","createdAt":"1970-01-01T00:00:00Z",)"
            R"("updatedAt":"1970-01-01T00:00:01Z"})");
  auto back = ParseJson(R"({"id":"i","name":"n","database":"d","extra":1})").get<SavedQuery>();
  EXPECT_EQ(back.database, "d");
  EXPECT_TRUE(back.created_at.IsZero());
  EXPECT_THROW(ParseJson(R"({"name":1})").get<SavedQuery>(), Error);
}

TEST(Store, OpenFailuresCarryTheirPrefix) {
  {
    TempEnv env;
    env.Set("XDG_CONFIG_HOME", std::nullopt);
    env.Set("HOME", std::nullopt);
    ExpectFailure("failed to get config dir: ", [] { Store::New(); });
  }
  {
    TempEnv env;
    testing::MakeDirs(env.config_dir());
    testing::WriteFileBytes(env.config_dir() + "/Ostrel", "a file where the folder goes");
    ExpectFailure("failed to create data dir: ", [] { Store::New(); });
  }
  {
    TempEnv env;
    testing::MakeDirs(env.config_dir() + "/Ostrel/ostrel.db");  // a folder where the file goes
    ExpectFailure("failed to open store database: ", [] { Store::New(); });
  }
  {
    TempEnv env;
    testing::MakeDirs(env.config_dir() + "/Ostrel");
    testing::WriteFileBytes(env.store_path(), std::string(4096, 'x'));  // not a database
    ExpectFailure("failed to open store database: ", [] { Store::New(); });
  }
  {
    TempEnv env;
    testing::MakeDirs(env.config_dir() + "/Ostrel");
    {
      auto db = Database::Open(env.store_path());
      db->Exec("CREATE VIEW connections AS SELECT 1 AS id");  // the schema script cannot run
      db->Close();
    }
    ExpectFailure("failed to migrate store: ", [] { Store::New(); });
  }
}

TEST(Store, AnUnopenableFileIsNamedInTheError) {
  TempEnv env;
  testing::MakeDirs(env.store_path());  // a folder where the file goes
  try {
    Store::New();
    FAIL() << "opened";
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()), "failed to open store database: " + env.store_path() +
                                         ": unable to open database file");
  }
}

TEST(Store, LooseModesOfTheFileAndFolderAreTightenedNeverWidened) {
  for (auto [file_mode, dir_mode, want_file, want_dir] :
       std::vector<std::tuple<int, int, int, int>>{
           {0644, 0777, 0600, 0700}, {0660, 0750, 0600, 0700}, {0600, 0700, 0600, 0700}}) {
    TempEnv env;
    Store::New()->Close();
    ::chmod(env.store_path().c_str(), file_mode);
    ::chmod((env.config_dir() + "/Ostrel").c_str(), dir_mode);
    Store::New()->Close();
    EXPECT_EQ(testing::FileMode(env.store_path()), want_file) << std::oct << file_mode;
    EXPECT_EQ(testing::FileMode(env.config_dir() + "/Ostrel"), want_dir) << std::oct << dir_mode;
  }
}

TEST(Store, CloseLeavesNoWriteAheadLog) {
  TempEnv env;
  auto s = Store::New();
  s->SetSetting("k", "v");
  EXPECT_TRUE(FileExists(env.store_path() + "-wal"));
  s->Close();
  EXPECT_FALSE(FileExists(env.store_path() + "-wal"));
  EXPECT_THROW(s->SetSetting("k", "v"), Error);
}

}  // namespace
}  // namespace ostrel::store
