// The comparisons and their scripts on real servers: copies of the Chinook
// sample database on the test MariaDB and PostgreSQL servers and in SQLite
// files, the target altered the way people alter databases, then synced and
// compared again.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "driver/mysql/driver.h"
#include "driver/postgres/driver.h"
#include "driver/sqlite/driver.h"
#include "support/command.h"
#include "support/server_env.h"
#include "support/temp_env.h"
#include "sync/data.h"
#include "sync/runner.h"
#include "sync/structure.h"

namespace ostrel::sync {
namespace {

using testing::Capture;
using testing::Env;
using testing::HostPort;

std::string Unique(const std::string& prefix) {
  static std::atomic<int> n{0};
  return prefix + std::to_string(getpid()) + "_" + std::to_string(n++);
}

// A source and a target database that start as copies of Chinook.
class Sides {
 public:
  virtual ~Sides() = default;
  driver::Driver& source() { return *source_; }
  driver::Driver& target() { return *target_; }
  const std::string& source_db() const { return source_db_; }
  const std::string& target_db() const { return target_db_; }
  // Runs statements on the target or the source outside the program (the
  // server's own client).
  virtual void OnTarget(const std::string& sql) = 0;
  virtual void OnSource(const std::string& sql) = 0;

 protected:
  std::unique_ptr<driver::Driver> source_, target_;
  std::string source_db_, target_db_;
};

class MariaDBSides : public Sides {
 public:
  MariaDBSides() {
    auto [host, port] = HostPort(Env("OSTREL_TEST_MYSQL"));
    client_ = "MYSQL_PWD=" + Env("OSTREL_TEST_MYSQL_PASSWORD") + " %s --protocol=tcp -h " + host +
              " -P " + std::to_string(port) + " -u " + Env("OSTREL_TEST_MYSQL_USER");
    source_db_ = Unique("sync_src_");
    target_db_ = Unique("sync_dst_");
    for (const auto& db : {source_db_, target_db_}) {
      Capture(Client("mariadb") + " -e 'CREATE DATABASE " + db + "' 2>&1");
      Capture(Client("mariadb-dump") + " --routines --triggers Chinook | " + Client("mariadb") +
              " " + db + " 2>&1");
    }
    driver::ConnectionConfig c;
    c.type = "mariadb";
    std::tie(c.host, c.port) = HostPort(Env("OSTREL_TEST_MYSQL"));
    c.username = Env("OSTREL_TEST_MYSQL_USER");
    c.password = Env("OSTREL_TEST_MYSQL_PASSWORD");
    source_ = std::make_unique<driver::mysql::Driver>();
    target_ = std::make_unique<driver::mysql::Driver>();
    source_->Connect(Context::Background(), c);
    target_->Connect(Context::Background(), c);
  }
  ~MariaDBSides() override {
    source_.reset();
    target_.reset();
    Capture(Client("mariadb") + " -e 'DROP DATABASE IF EXISTS " + source_db_ +
            "; DROP DATABASE IF EXISTS " + target_db_ + "' 2>&1");
  }
  void OnTarget(const std::string& sql) override { On(target_db_, sql); }
  void OnSource(const std::string& sql) override { On(source_db_, sql); }
  void On(const std::string& db, const std::string& sql) {
    auto file = std::filesystem::temp_directory_path() / (Unique("sync_sql_") + ".sql");
    FILE* f = fopen(file.c_str(), "w");
    fputs(sql.c_str(), f);
    fclose(f);
    Capture(Client("mariadb") + " " + db + " < " + file.string() + " 2>&1");
    std::filesystem::remove(file);
  }

 private:
  std::string Client(const std::string& program) const {
    std::string out = client_;
    out.replace(out.find("%s"), 2, program);
    return out;
  }
  std::string client_;
};

class PostgresSides : public Sides {
 public:
  PostgresSides() {
    auto [host, port] = HostPort(Env("OSTREL_TEST_POSTGRES"));
    client_ = "PGPASSWORD=" + Env("OSTREL_TEST_POSTGRES_PASSWORD") + " PGSSLMODE=disable %s -h " +
              host + " -p " + std::to_string(port) + " -U " + Env("OSTREL_TEST_POSTGRES_USER");
    source_db_ = Unique("sync_src_");
    target_db_ = Unique("sync_dst_");
    for (const auto& db : {source_db_, target_db_}) {
      Capture(Client("psql") + " -X -q -d postgres -c 'CREATE DATABASE " + db + "' 2>&1");
      Capture(Client("pg_dump") + " chinook | " + Client("psql") + " -X -q -v ON_ERROR_STOP=1 -d " +
              db + " > /dev/null");
    }
    driver::ConnectionConfig c;
    c.type = "postgresql";
    std::tie(c.host, c.port) = HostPort(Env("OSTREL_TEST_POSTGRES"));
    c.username = Env("OSTREL_TEST_POSTGRES_USER");
    c.password = Env("OSTREL_TEST_POSTGRES_PASSWORD");
    c.database = source_db_;
    source_ = std::make_unique<driver::postgres::Driver>();
    source_->Connect(Context::Background(), c);
    c.database = target_db_;
    target_ = std::make_unique<driver::postgres::Driver>();
    target_->Connect(Context::Background(), c);
  }
  ~PostgresSides() override {
    source_.reset();
    target_.reset();
    for (const auto& db : {source_db_, target_db_}) {
      Capture(Client("psql") + " -X -q -d postgres -c 'DROP DATABASE IF EXISTS " + db +
              " WITH (FORCE)' 2>&1");
    }
  }
  void OnTarget(const std::string& sql) override { On(target_db_, sql); }
  void OnSource(const std::string& sql) override { On(source_db_, sql); }
  void On(const std::string& db, const std::string& sql) {
    auto file = std::filesystem::temp_directory_path() / (Unique("sync_sql_") + ".sql");
    FILE* f = fopen(file.c_str(), "w");
    fputs(sql.c_str(), f);
    fclose(f);
    Capture(Client("psql") + " -X -q -v ON_ERROR_STOP=1 -d " + db + " -f " + file.string() +
            " 2>&1");
    std::filesystem::remove(file);
  }

 private:
  std::string Client(const std::string& program) const {
    std::string out = client_;
    out.replace(out.find("%s"), 2, program);
    return out;
  }
  std::string client_;
};

class SQLiteSides : public Sides {
 public:
  SQLiteSides() {
    for (auto [d, name] : {std::pair{&source_, "src.sqlite"}, std::pair{&target_, "dst.sqlite"}}) {
      std::string path = env_.root() + "/" + name;
      std::filesystem::copy_file(OSTREL_CHINOOK_SQLITE, path);
      driver::ConnectionConfig c;
      c.type = driver::kSQLite;
      c.name = name;
      c.file_path = path;
      *d = std::make_unique<driver::sqlite::Driver>();
      (*d)->Connect(Context::Background(), c);
    }
  }
  void OnTarget(const std::string& sql) override { On(env_.root() + "/dst.sqlite", sql); }
  void OnSource(const std::string& sql) override { On(env_.root() + "/src.sqlite", sql); }
  void On(const std::string& path, const std::string& sql) {
    auto file = env_.root() + "/alter.sql";
    FILE* f = fopen(file.c_str(), "w");
    fputs(sql.c_str(), f);
    fclose(f);
    Capture("sqlite3 -bail " + path + " < " + file + " 2>&1");
  }

 private:
  testing::TempEnv env_;
};

std::unique_ptr<Sides> Make(const std::string& kind) {
  if (kind == "mariadb") return std::make_unique<MariaDBSides>();
  if (kind == "postgresql") return std::make_unique<PostgresSides>();
  return std::make_unique<SQLiteSides>();
}

class SyncLive : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override { sides_ = Make(GetParam()); }
  void TearDown() override { sides_.reset(); }

  std::vector<TableDataSummary> DataSummary() {
    return DataComparer(sides_->source(), sides_->target(), sides_->source_db(),
                        sides_->target_db(), Options())
        .CompareSummary(Context::Background());
  }
  static DataSyncOptions Options() {
    auto o = DefaultDataOptions();
    o.delete_extra = true;
    return o;
  }
  std::string DataScript(const std::string& table) {
    return DataComparer(sides_->source(), sides_->target(), sides_->source_db(),
                        sides_->target_db(), Options())
        .GenerateDataSyncScript(Context::Background(), table)
        ->ReadAll();
  }
  SyncResult RunOnTarget(const std::string& script) {
    return Syncer(sides_->target(), sides_->target().SqlDialect()->LexRules(), sides_->target_db())
        .ExecuteScript(Context::Background(), script);
  }
  // Every table whose rows differ, as "name insert/update/delete" or its
  // error.
  std::vector<std::string> Differing(const std::vector<TableDataSummary>& summary) {
    std::vector<std::string> out;
    for (const auto& s : summary) {
      if (!s.compare_error.empty()) {
        out.push_back(s.table_name + ": " + s.compare_error);
      } else if (s.to_insert || s.to_update || s.to_delete) {
        out.push_back(s.table_name + " " + std::to_string(s.to_insert) + "/" +
                      std::to_string(s.to_update) + "/" + std::to_string(s.to_delete));
      }
    }
    return out;
  }
  // The data scripts of every differing table, run on the target.
  void SyncData() {
    for (const auto& s : DataSummary()) {
      if (!s.to_insert && !s.to_update && !s.to_delete) continue;
      std::string script = DataScript(s.table_name);
      auto run = RunOnTarget(script);
      EXPECT_TRUE(run.success) << s.table_name << ": " << DumpJson(Json(run));
    }
  }
  // A name of Chinook as the server's copy spells it: PostgreSQL's is in
  // snake case (album, album_id), the others' in camel case (Album,
  // AlbumId).
  std::string Name(const std::string& camel) const {
    if (GetParam() != "postgresql") return camel;
    std::string out;
    for (size_t i = 0; i < camel.size(); ++i) {
      char c = camel[i];
      if (std::isupper(static_cast<unsigned char>(c))) {
        if (i > 0) out += '_';
        out += char(std::tolower(static_cast<unsigned char>(c)));
      } else {
        out += c;
      }
    }
    return out;
  }
  // The name quoted for the server's own client.
  std::string Quoted(const std::string& camel) const {
    std::string q = GetParam() == "mariadb" ? "`" : "\"";
    return q + Name(camel) + q;
  }

  std::unique_ptr<Sides> sides_;
};

// The structure differences as "diff type parent.name", selected or not.
std::vector<std::string> Listed(const ComparisonResult& r) {
  std::vector<std::string> out;
  for (const auto& d : r.structure_diffs.value_or(std::vector<StructureDifference>{})) {
    out.push_back(d.diff_type + " " + d.object_type + " " + d.parent_name + "." + d.object_name);
  }
  return out;
}

// Chinook altered the way people alter databases: a column added on the
// target and one dropped there, indexes added on either side and one
// changed, rows inserted, deleted and updated. The structure script and the
// data scripts run on the target; the next comparisons are empty.
TEST_P(SyncLive, AlteredChinookSyncsToNoDifference) {
  auto q = [&](const std::string& camel) { return Quoted(camel); };
  sides_->OnSource("CREATE INDEX src_ix ON " + q("Artist") + " (" + q("Name") + ");" +
                   "CREATE INDEX chg_ix ON " + q("Customer") + " (" + q("City") + ");" +
                   "INSERT INTO " + q("Genre") + " VALUES (1001, 'source only');" + "INSERT INTO " +
                   q("Genre") + " VALUES (1002, 'on both');");
  sides_->OnTarget("ALTER TABLE " + q("Artist") + " ADD COLUMN " + q("Note") + " VARCHAR(20);" +
                   "ALTER TABLE " + q("Track") + " DROP COLUMN " + q("Composer") + ";" +
                   "CREATE INDEX extra_ix ON " + q("Album") + " (" + q("Title") + ");" +
                   "CREATE INDEX chg_ix ON " + q("Customer") + " (" + q("Country") + ");" +
                   "INSERT INTO " + q("Genre") + " VALUES (1000, 'target only');" + "UPDATE " +
                   q("Genre") + " SET " + q("Name") + " = 'renamed' WHERE " + q("GenreId") +
                   " = 1;");
  auto o = DefaultStructureOptions();
  o.drop_extra = true;
  StructureComparer structure(sides_->source(), sides_->target(), sides_->source_db(),
                              sides_->target_db(), o);
  auto r = structure.Compare(Context::Background());
  std::vector<std::string> want = {
      "missing column " + Name("Track") + "." + Name("Composer"),
      "extra column " + Name("Artist") + "." + Name("Note"),
      "missing index " + Name("Artist") + ".src_ix",
      "extra index " + Name("Album") + ".extra_ix",
      "modified index " + Name("Customer") + ".chg_ix",
  };
  auto listed = Listed(r);
  std::sort(listed.begin(), listed.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(listed, want);
  std::string script = structure.GenerateScript(r, std::nullopt);
  auto run = RunOnTarget(script);
  EXPECT_TRUE(run.success) << script << "\n" << DumpJson(Json(run));
  EXPECT_EQ(Listed(structure.Compare(Context::Background())), std::vector<std::string>{});

  // The added column came back empty: every track with a composer is a row
  // to update.
  int64_t composed = 0;
  for (const auto& t : DataSummary()) {
    if (t.table_name == Name("Genre")) {
      EXPECT_EQ(Differing({t}), std::vector<std::string>{Name("Genre") + " 2/1/1"});
    }
    if (t.table_name == Name("Track")) {
      EXPECT_EQ(t.to_insert + t.to_delete, 0);
      composed = t.to_update;
    }
  }
  EXPECT_GT(composed, 1000);
  SyncData();
  EXPECT_EQ(Differing(DataSummary()), std::vector<std::string>{});
}

// A trigger whose event changed on the target is listed as modified, and the
// script makes it the source's again.
TEST_P(SyncLive, ChangedTriggerIsListedAndSynced) {
  auto trigger = [&](const std::string& event) {
    const std::string genre = Quoted("Genre"), name = Quoted("Name"), id = Quoted("GenreId");
    if (GetParam() == "mariadb") {
      return "CREATE TRIGGER tr BEFORE " + event + " ON " + genre + " FOR EACH ROW SET NEW." +
             name + " = TRIM(NEW." + name + ");";
    }
    if (GetParam() == "postgresql") {
      return "CREATE FUNCTION trim_name() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN NEW.name "
             ":= trim(NEW.name); RETURN NEW; END$$;"
             "CREATE TRIGGER tr BEFORE " +
             event + " ON " + genre + " FOR EACH ROW EXECUTE FUNCTION trim_name();";
    }
    return "CREATE TRIGGER tr AFTER " + event + " ON " + genre + " BEGIN UPDATE " + genre +
           " SET " + name + " = trim(" + name + ") WHERE " + id + " = NEW." + id + "; END;";
  };
  sides_->OnSource(trigger("INSERT"));
  sides_->OnTarget(trigger("UPDATE"));
  StructureComparer structure(sides_->source(), sides_->target(), sides_->source_db(),
                              sides_->target_db(), DefaultStructureOptions());
  auto r = structure.Compare(Context::Background());
  EXPECT_EQ(Listed(r), std::vector<std::string>{"modified trigger " + Name("Genre") + ".tr"});
  std::string script = structure.GenerateScript(r, std::nullopt);
  auto run = RunOnTarget(script);
  EXPECT_TRUE(run.success) << script << "\n" << DumpJson(Json(run));
  EXPECT_EQ(Listed(structure.Compare(Context::Background())), std::vector<std::string>{});
}

// A column whose name differs in letter case alone, on a server that takes
// such names for one (MariaDB, SQLite), is renamed, never dropped and added:
// its values stay.
TEST_P(SyncLive, CaseOnlyRenameKeepsTheValues) {
  if (GetParam() == "postgresql") GTEST_SKIP() << "PostgreSQL's quoted names differ by case";
  sides_->OnTarget("ALTER TABLE " + Quoted("Customer") + " RENAME COLUMN " + Quoted("Email") +
                   " TO email;");
  auto o = DefaultStructureOptions();
  o.drop_extra = true;
  StructureComparer structure(sides_->source(), sides_->target(), sides_->source_db(),
                              sides_->target_db(), o);
  auto r = structure.Compare(Context::Background());
  EXPECT_EQ(Listed(r), std::vector<std::string>{"modified column Customer.Email"});
  EXPECT_EQ(Differing(DataSummary()), std::vector<std::string>{});
  std::string script = structure.GenerateScript(r, std::nullopt);
  auto run = RunOnTarget(script);
  EXPECT_TRUE(run.success) << script << "\n" << DumpJson(Json(run));
  EXPECT_EQ(Listed(structure.Compare(Context::Background())), std::vector<std::string>{});
  EXPECT_EQ(Differing(DataSummary()), std::vector<std::string>{});
}

TEST_P(SyncLive, ChangedRowsAreCountedAndUpdated) {
  sides_->OnTarget("UPDATE " + Quoted("Album") + " SET " + Quoted("Title") + " = 'changed' WHERE " +
                   Quoted("AlbumId") + " IN (3, 40, 200);");
  auto summary = DataSummary();
  EXPECT_EQ(Differing(summary), std::vector<std::string>{Name("Album") + " 0/3/0"});
  std::string script = DataScript(Name("Album"));
  size_t updates = 0;
  for (size_t at = 0; (at = script.find("UPDATE ", at)) != std::string::npos; ++at) ++updates;
  EXPECT_EQ(updates, 3u) << script;
  auto run = RunOnTarget(script);
  EXPECT_TRUE(run.success) << DumpJson(Json(run));
  EXPECT_EQ(run.rows_affected, 3);
  EXPECT_EQ(Differing(DataSummary()), std::vector<std::string>{});
}

// Keys compared as the target's collation compares them (MariaDB
// utf8mb4_general_ci: letter case and trailing spaces aside). A pair the
// target takes for one key is a row to update, its key written as the
// source's; two source keys the target takes for one are a conflict that is
// reported and left alone: nothing inserted that would fail, nothing deleted.
TEST_P(SyncLive, KeysMatchedUnderTheTargetCollation) {
  if (GetParam() != "mariadb") GTEST_SKIP() << "keys compared by their bytes";
  const std::string table = "CREATE TABLE ck (k VARCHAR(10) NOT NULL PRIMARY KEY, v INT) ";
  auto rows = [&] {
    auto r = sides_->target().Execute(
        Context::Background(), "SELECT HEX(k), v FROM " + sides_->target_db() + ".ck ORDER BY v");
    EXPECT_EQ(r.error, "");
    return DumpJson(Json(*r.rows));
  };
  auto summary = [&] {
    for (const auto& s : DataSummary()) {
      if (s.table_name == "ck") return s;
    }
    ADD_FAILURE() << "no summary of ck";
    return TableDataSummary{};
  };
  // The pair: abc/ABC and pad/"pad ".
  sides_->OnSource(table + "COLLATE utf8mb4_bin; INSERT INTO ck VALUES ('abc', 1), ('pad', 2);");
  sides_->OnTarget(table +
                   "COLLATE utf8mb4_general_ci; INSERT INTO ck VALUES ('ABC', 1), ('pad ', 2);");
  EXPECT_EQ(Differing({summary()}), std::vector<std::string>{"ck 0/2/0"});
  std::string script = DataScript("ck");
  EXPECT_EQ(script.find("DELETE"), std::string::npos) << script;
  auto run = RunOnTarget(script);
  EXPECT_TRUE(run.success) << script << DumpJson(Json(run));
  EXPECT_EQ(rows(), R"([["616263",1],["706164",2]])");
  EXPECT_EQ(Differing({summary()}), std::vector<std::string>{});

  // The conflict: abc and ABC are one key on the target, which holds Abc.
  sides_->OnSource("INSERT INTO ck VALUES ('ABC', 3), ('x', 4);");
  sides_->OnTarget("UPDATE ck SET k = 'Abc', v = 9 WHERE v = 1;");
  auto s = summary();
  EXPECT_EQ(s.conflicts, 1);
  EXPECT_EQ(Differing({s}), std::vector<std::string>{"ck 1/0/0"});
  script = DataScript("ck");
  EXPECT_NE(script.find("-- Not synced: the target takes these source keys for one: "
                        "`k` = 'ABC'; `k` = 'abc'\n"),
            std::string::npos)
      << script;
  EXPECT_EQ(script.find("DELETE"), std::string::npos) << script;
  run = RunOnTarget(script);
  EXPECT_TRUE(run.success) << script << DumpJson(Json(run));
  EXPECT_EQ(rows(), R"([["706164",2],["78",4],["416263",9]])");
}

// Values arrive as the source holds them, and the comparison afterwards
// tells them apart from what a lossy copy would have left: on SQLite text
// bytes that are not UTF-8, text holding NUL and real infinities; on
// PostgreSQL double precision infinities and NaN; on MariaDB text holding
// NUL.
TEST_P(SyncLive, ValuesArriveUnchanged) {
  std::string create, source, target, read, want;
  int64_t update = 0, insert = 0;
  if (GetParam() == "sqlite") {
    create = "CREATE TABLE vals (id INTEGER PRIMARY KEY, t TEXT, r REAL);";
    source =
        "INSERT INTO vals VALUES (1, CAST(X'66FF6F' AS TEXT), 9e999), "
        "(2, 'a' || char(0) || 'b', -9e999), (3, 'plain', 1.5);";
    // What a copy that changed the values left: the replacement character,
    // the text '+Inf', the text cut at its NUL.
    target =
        "INSERT INTO vals VALUES (1, CAST(X'66EFBFBD6F' AS TEXT), '+Inf'), "
        "(2, 'a', '-Inf');";
    read = "SELECT id, hex(t), typeof(t), typeof(r), quote(r) FROM vals ORDER BY id";
    want = R"([[1,"66FF6F","text","real","Inf"],[2,"610062","text","real","-Inf"],)"
           R"([3,"706C61696E","text","real","1.5"]])";
    update = 2;
    insert = 1;
  } else if (GetParam() == "postgresql") {
    create = "CREATE TABLE vals (id int PRIMARY KEY, r double precision);";
    source = "INSERT INTO vals VALUES (1, 'Infinity'), (2, '-Infinity'), (3, 'NaN'), (4, 1.5);";
    target = "INSERT INTO vals VALUES (1, 1e308), (2, '-Infinity'), (3, 0);";
    read = "SELECT id, r::text FROM vals ORDER BY id";
    want = R"([[1,"Infinity"],[2,"-Infinity"],[3,"NaN"],[4,"1.5"]])";
    update = 2;
    insert = 1;
  } else {
    create = "CREATE TABLE vals (id INT PRIMARY KEY, t VARCHAR(10)) CHARACTER SET utf8mb4;";
    source = "INSERT INTO vals VALUES (1, CONCAT('a', CHAR(0), 'b')), (2, 'x');";
    target = "INSERT INTO vals VALUES (1, 'a');";
    read = "SELECT id, HEX(t) FROM vals ORDER BY id";
    want = R"([[1,"610062"],[2,"78"]])";
    update = 1;
    insert = 1;
  }
  sides_->OnSource(create + source);
  sides_->OnTarget(create + target);
  auto rows = [&](driver::Driver& d) {
    driver::ExecOptions o;
    o.database = &d == &sides_->source() ? sides_->source_db() : sides_->target_db();
    auto r = d.Execute(Context::Background(), read, o);
    EXPECT_EQ(r.error, "");
    return r.rows ? DumpJson(Json(*r.rows)) : "null";
  };
  ASSERT_EQ(rows(sides_->source()), want);
  std::vector<std::string> differing;
  for (const auto& s : DataSummary()) {
    if (s.table_name == "vals") differing = Differing({s});
  }
  EXPECT_EQ(differing, std::vector<std::string>{"vals " + std::to_string(insert) + "/" +
                                                std::to_string(update) + "/0"});
  std::string script = DataScript("vals");
  auto run = RunOnTarget(script);
  EXPECT_TRUE(run.success) << script << DumpJson(Json(run));
  EXPECT_EQ(rows(sides_->target()), want) << script;
  EXPECT_EQ(Differing(DataSummary()), std::vector<std::string>{});
}

// A table made by the structure script keeps how its keys are given out:
// SQLite's INTEGER PRIMARY KEY (the rowid) gains no AUTOINCREMENT, and one
// declared with AUTOINCREMENT keeps it.
TEST_P(SyncLive, MadeTablesKeepTheirKeyForm) {
  if (GetParam() != "sqlite") GTEST_SKIP() << "SQLite's rowid";
  sides_->OnSource(
      "CREATE TABLE rk (id INTEGER PRIMARY KEY, v TEXT);"
      "CREATE TABLE ak (id INTEGER PRIMARY KEY AUTOINCREMENT, v TEXT);");
  StructureComparer structure(sides_->source(), sides_->target(), sides_->source_db(),
                              sides_->target_db(), DefaultStructureOptions());
  auto r = structure.Compare(Context::Background());
  std::string script = structure.GenerateScript(r, std::nullopt);
  auto run = RunOnTarget(script);
  EXPECT_TRUE(run.success) << script << DumpJson(Json(run));
  auto made = sides_->target().Execute(
      Context::Background(),
      "SELECT name, instr(upper(sql), 'AUTOINCREMENT') > 0 FROM sqlite_master WHERE name IN "
      "('rk', 'ak') ORDER BY name");
  EXPECT_EQ(DumpJson(Json(*made.rows)), R"([["ak",1],["rk",0]])") << script;
  EXPECT_EQ(Listed(structure.Compare(Context::Background())), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Servers, SyncLive, ::testing::Values("mariadb", "postgresql", "sqlite"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace ostrel::sync
