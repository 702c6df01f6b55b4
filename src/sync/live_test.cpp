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
#include <iterator>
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

// text without each of names, its lines with blanks collapsed and, when
// asked, without the tables' AUTO_INCREMENT=N.
std::string Normalised(std::string text, const std::vector<std::string>& names,
                       bool auto_increment) {
  for (const auto& name : names) {
    for (size_t at; (at = text.find(name)) != std::string::npos;) text.erase(at, name.size());
  }
  std::string out;
  for (auto line : testing::Lines(text)) {
    if (auto_increment) {
      if (size_t at = line.find(" AUTO_INCREMENT="); at != std::string::npos) {
        size_t end = line.find(' ', at + 1);
        line.erase(at, end == std::string::npos ? std::string::npos : end - at);
      }
    }
    std::string collapsed;
    bool blank = false;
    for (char c : line) {
      if (c == ' ' || c == '\t') {
        blank = true;
        continue;
      }
      if (blank && !collapsed.empty()) collapsed += ' ';
      blank = false;
      collapsed += c;
    }
    out += collapsed + "\n";
  }
  return out;
}

// The lines of a that b lacks ("- ") and of b that a lacks ("+ "), as
// multisets; "" when the two texts hold the same lines.
std::string LinesApart(const std::string& a, const std::string& b) {
  auto x = testing::Lines(a), y = testing::Lines(b);
  std::sort(x.begin(), x.end());
  std::sort(y.begin(), y.end());
  std::vector<std::string> only_a, only_b;
  std::set_difference(x.begin(), x.end(), y.begin(), y.end(), std::back_inserter(only_a));
  std::set_difference(y.begin(), y.end(), x.begin(), x.end(), std::back_inserter(only_b));
  std::string out;
  for (const auto& l : only_a) out += "- " + l + "\n";
  for (const auto& l : only_b) out += "+ " + l + "\n";
  if (out.empty() && a != b) out = "the same lines in another order\n";
  return out;
}

// A dump with the column lines of each CREATE TABLE in name order, each
// without its separating comma.
std::string SortedColumns(const std::string& dump) {
  std::string out;
  std::vector<std::string> columns;
  bool in_table = false;
  for (auto line : testing::Lines(dump)) {
    if (!in_table) {
      out += line + "\n";
      in_table = line.rfind("CREATE TABLE ", 0) == 0 && line.back() == '(';
      continue;
    }
    if (line.rfind(")", 0) == 0) {
      std::sort(columns.begin(), columns.end());
      for (const auto& c : columns) out += c + "\n";
      columns.clear();
      out += line + "\n";
      in_table = false;
      continue;
    }
    if (!line.empty() && line.back() == ',') line.pop_back();
    columns.push_back(line);
  }
  return out;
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
  // The server's own description of one side's structure, normalised so
  // that two databases of the same structure give the same text (see each
  // server's).
  virtual std::string Described(bool target) = 0;

 protected:
  // The server's client command line: client_ with program in place of its "%s".
  std::string Client(const std::string& program) const {
    std::string out = client_;
    out.replace(out.find("%s"), 2, program);
    return out;
  }
  std::unique_ptr<driver::Driver> source_, target_;
  std::string source_db_, target_db_;
  std::string client_;  // for the servers with a client: "… %s …"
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
  // mariadb-dump's structure, routines and triggers without the database's
  // name and the tables' AUTO_INCREMENT=N, and without the character set of
  // the session each view, routine and trigger was created on (the client that
  // made the source's, the program's own session on the target), which is
  // no part of its definition.
  std::string Described(bool target) override {
    const std::string& db = target ? target_db_ : source_db_;
    std::string dump = Capture(
        Client("mariadb-dump") +
        " --no-data --routines --triggers --skip-dump-date --skip-comments " + db + " 2>&1");
    std::string out;
    for (const auto& line : testing::Lines(dump)) {
      bool session = false;
      for (const char* set : {"SET character_set_client ", "SET character_set_results ",
                              "SET collation_connection "}) {
        session =
            session || ((line.rfind("/*!50003 ", 0) == 0 || line.rfind("/*!50001 ", 0) == 0) &&
                        line.find(set) != std::string::npos);
      }
      if (!session) out += line + "\n";
    }
    return Normalised(out, {"`" + db + "`.", "`" + db + "`", db}, true);
  }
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
  // pg_dump's schema without the schema's name, pg_dump's \restrict keys
  // and the columns' order (which PostgreSQL cannot change).
  std::string Described(bool target) override {
    std::string dump = Capture(Client("pg_dump") + " --schema-only --no-owner --no-privileges " +
                               (target ? target_db_ : source_db_) + " 2>&1");
    std::string out;
    for (const auto& line : testing::Lines(dump)) {
      if (line.rfind("\\restrict", 0) == 0 || line.rfind("\\unrestrict", 0) == 0) continue;
      out += line + "\n";
    }
    return SortedColumns(Normalised(out, {"public."}, false));
  }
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
  // Per table its PRAGMA table_xinfo, index_list, index_xinfo and
  // foreign_key_list, a partial index's predicate (its stored SQL from its
  // WHERE on, which these give nothing of), and the SQL of views and
  // triggers with blanks collapsed; then each table's checks, which no catalogue of SQLite's
  // holds: as the driver reads them from the stored CREATE TABLE text (its
  // reading has tests of its own), blanks collapsed.
  std::string Described(bool target) override { return Catalogued(target) + Checks(target); }
  std::string Checks(bool target) {
    driver::Driver& d = target ? *target_ : *source_;
    std::string out;
    for (const auto& t : d.Tables(Context::Background(), "")) {
      for (const auto& ck : d.TableStructure(Context::Background(), "", t.name).checks) {
        std::string expression;
        bool blank = false;
        for (char c : ck.expression) {
          if (std::isspace(static_cast<unsigned char>(c))) {
            blank = true;
            continue;
          }
          if (blank && !expression.empty()) expression += ' ';
          blank = false;
          expression += c;
        }
        out += "check " + t.name + " " + ck.name + " " + expression + "\n";
      }
    }
    return out;
  }
  std::string Catalogued(bool target) {
    const std::string path = env_.root() + (target ? "/dst.sqlite" : "/src.sqlite");
    const std::string tables = "(SELECT name FROM sqlite_master WHERE type = 'table')";
    std::string sql =
        "SELECT 'column', t.name, c.* FROM " + tables +
        " t, pragma_table_xinfo(t.name) c ORDER BY 2, c.cid;"
        "SELECT 'index', t.name, i.name, i.\"unique\", i.origin, i.partial FROM " +
        tables +
        " t, pragma_index_list(t.name) i ORDER BY 2, 3;"
        "SELECT 'index column', t.name, i.name, x.* FROM " +
        tables +
        " t, pragma_index_list(t.name) i, pragma_index_xinfo(i.name) x ORDER BY 2, 3, x.seqno;"
        "SELECT 'foreign key', t.name, f.* FROM " +
        tables +
        " t, pragma_foreign_key_list(t.name) f ORDER BY 2, f.id, f.seq;"
        "SELECT 'index where', tbl_name, name, substr(sql, instr(upper(sql), ' WHERE ')) FROM "
        "sqlite_master WHERE type = 'index' AND name IN (SELECT i.name FROM " +
        tables +
        " t, pragma_index_list(t.name) i WHERE i.partial) ORDER BY 2, 3;"
        "SELECT type, name, sql FROM sqlite_master WHERE type IN ('view', 'trigger') ORDER BY 1, "
        "2;";
    auto file = env_.root() + "/describe.sql";
    FILE* f = fopen(file.c_str(), "w");
    fputs(sql.c_str(), f);
    fclose(f);
    return Normalised(Capture("sqlite3 -bail " + path + " < " + file + " 2>&1"), {}, false);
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
    return Syncer(sides_->target(), *sides_->target().SqlDialect(), sides_->target_db())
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
  // SQLite adds a column only at the end: the table is rebuilt to keep the
  // column in its place.
  std::vector<std::string> want = {
      GetParam() == "sqlite" ? std::string("modified table .Track")
                             : "missing column " + Name("Track") + "." + Name("Composer"),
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
  auto again = structure.Compare(Context::Background());
  EXPECT_EQ(Listed(again), std::vector<std::string>{}) << DumpJson(Json(again));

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
  auto again = structure.Compare(Context::Background());
  EXPECT_EQ(Listed(again), std::vector<std::string>{}) << DumpJson(Json(again));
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
  if (GetParam() == "sqlite") GTEST_SKIP() << "SQLite's NOCASE and RTRIM keys: sync_test's";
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

// One attribute differing per case, the cases one after another on the
// same pair of databases (each starts where the last left them equal): run
// on both sides first, then on the source alone. The comparison lists
// want, the script runs on the target, the next comparison is empty and the
// servers' own descriptions of both sides are equal.
struct AttributeCase {
  std::string what;
  std::string both;    // run on both sides first
  std::string source;  // then on the source alone
  std::vector<std::string> want;
};

std::vector<AttributeCase> AttributeCases(const std::string& server) {
  if (server == "mariadb") {
    return {
        {"a column's length",
         "",
         "ALTER TABLE `Genre` MODIFY `Name` VARCHAR(150);",
         {"modified column Genre.Name"}},
        {"an added column's unsigned type, NOT NULL and default",
         "",
         "ALTER TABLE `Album` ADD COLUMN `Plays` INT UNSIGNED NOT NULL DEFAULT 0;",
         {"missing column Album.Plays"}},
        {"a column's nullability",
         "",
         "ALTER TABLE `Genre` MODIFY `Name` VARCHAR(150) NOT NULL;",
         {"modified column Genre.Name"}},
        {"a column's default",
         "",
         "ALTER TABLE `Track` ALTER COLUMN `Bytes` SET DEFAULT 0;",
         {"modified column Track.Bytes"}},
        {"a foreign key's action",
         "",
         "ALTER TABLE `Album` DROP FOREIGN KEY `FK_AlbumArtistId`; ALTER TABLE `Album` ADD "
         "CONSTRAINT `FK_AlbumArtistId` FOREIGN KEY (`ArtistId`) REFERENCES `Artist` (`ArtistId`) "
         "ON DELETE "
         "CASCADE;",
         {"modified foreignKey Album.FK_AlbumArtistId"}},
        {"a view's body",
         "CREATE VIEW `v` AS SELECT 1 AS `a`;",
         "CREATE OR REPLACE VIEW `v` AS SELECT 2 AS `a`;",
         {"modified view .v"}},
        {"a generated column",
         "",
         "ALTER TABLE `InvoiceLine` ADD COLUMN `Total` DECIMAL(12,2) AS (`UnitPrice` * "
         "`Quantity`) VIRTUAL;",
         {"missing column InvoiceLine.Total"}},
        {"a column's auto-increment",
         "CREATE TABLE `Counter` (`Id` INT NOT NULL PRIMARY KEY, `N` INT);",
         "ALTER TABLE `Counter` MODIFY `Id` INT NOT NULL AUTO_INCREMENT;",
         {"modified column Counter.Id"}},
        {"an added column's ON UPDATE, comment and place",
         "",
         "ALTER TABLE `Invoice` ADD COLUMN `Changed` TIMESTAMP NULL DEFAULT NULL ON UPDATE "
         "CURRENT_TIMESTAMP COMMENT 'when it changed' AFTER `InvoiceDate`;",
         {"missing column Invoice.Changed"}},
        {"a column's comment",
         "ALTER TABLE `Artist` ADD COLUMN `Note` VARCHAR(20);",
         "ALTER TABLE `Artist` MODIFY `Note` VARCHAR(20) COMMENT 'a note';",
         {"modified column Artist.Note"}},
        {"a column's place",
         "",
         "ALTER TABLE `Artist` MODIFY `Note` VARCHAR(20) COMMENT 'a note' FIRST;",
         {"modified column Artist.Note"}},
        {"a FULLTEXT index",
         "",
         "CREATE FULLTEXT INDEX `ft` ON `Album` (`Title`);",
         {"missing index Album.ft"}},
        {"a descending index",
         "",
         "CREATE INDEX `down` ON `Album` (`Title` DESC, `AlbumId`);",
         {"missing index Album.down"}},
        {"an index's prefix length",
         "CREATE INDEX `pre` ON `Album` (`Title`);",
         "DROP INDEX `pre` ON `Album`; CREATE INDEX `pre` ON `Album` (`Title`(10));",
         {"modified index Album.pre"}},
        {"a SPATIAL index",
         "CREATE TABLE `Place` (`Id` INT PRIMARY KEY, `At` POINT NOT NULL);",
         "CREATE SPATIAL INDEX `sp` ON `Place` (`At`);",
         {"missing index Place.sp"}},
        {"a routine's body",
         "CREATE PROCEDURE `p`() SELECT 1;",
         "DROP PROCEDURE `p`; CREATE PROCEDURE `p`() SELECT 2;",
         {"modified routine .p"}},
        {"a missing function",
         "",
         "CREATE FUNCTION `twice`(x INT) RETURNS INT DETERMINISTIC RETURN x * 2;",
         {"missing routine .twice"}},
        {"a table-level check added",
         "",
         "ALTER TABLE `Invoice` ADD CONSTRAINT `positive_total` CHECK (`Total` >= 0);",
         {"missing check Invoice.positive_total"}},
        {"a table-level check changed",
         "ALTER TABLE `Track` ADD CONSTRAINT `ms` CHECK (`Milliseconds` > 0);",
         "ALTER TABLE `Track` DROP CONSTRAINT `ms`; ALTER TABLE `Track` ADD CONSTRAINT `ms` "
         "CHECK (`Milliseconds` >= 0 AND `Name` <> 'x;y');",
         {"modified check Track.ms"}},
        {"a table-level check dropped",
         "",
         "ALTER TABLE `Invoice` DROP CONSTRAINT `positive_total`;",
         {"extra check Invoice.positive_total"}},
        {"a column-level check added",
         "CREATE TABLE `Gauge` (`Id` INT PRIMARY KEY, `Level` INT);",
         "ALTER TABLE `Gauge` MODIFY `Level` INT CHECK (`Level` BETWEEN 0 AND 9);",
         {"missing check Gauge.Level"}},
        {"a column that carries a check changed",
         "",
         "ALTER TABLE `Gauge` MODIFY `Level` BIGINT CHECK (`Level` BETWEEN 0 AND 9);",
         {"modified column Gauge.Level"}},
        {"a missing table with checks",
         "",
         "CREATE TABLE `Meter` (`Id` INT PRIMARY KEY, `Low` INT CHECK (`Low` >= 0), `High` INT, "
         "CONSTRAINT `span` CHECK (`Low` <= `High`), CHECK (`High` < 100));",
         {"missing table .Meter"}},
        {"a column's collation",
         "ALTER TABLE `Artist` ADD COLUMN `Code` VARCHAR(20) CHARACTER SET utf8mb4 COLLATE "
         "utf8mb4_general_ci;",
         "ALTER TABLE `Artist` MODIFY `Code` VARCHAR(20) CHARACTER SET utf8mb4 COLLATE "
         "utf8mb4_bin;",
         {"modified column Artist.Code"}},
        {"a column's character set",
         "",
         "ALTER TABLE `Artist` MODIFY `Code` VARCHAR(20) CHARACTER SET latin1 COLLATE latin1_bin;",
         {"modified column Artist.Code"}},
        {"an added column's collation",
         "",
         "ALTER TABLE `Album` ADD COLUMN `Key` VARCHAR(10) CHARACTER SET utf8mb4 COLLATE "
         "utf8mb4_bin;",
         {"missing column Album.Key"}},
        {"a table's default collation",
         "",
         "ALTER TABLE `Genre` DEFAULT CHARACTER SET utf8mb4 COLLATE utf8mb4_bin;",
         {"modified table .Genre"}},
        {"a missing table's column collations",
         "",
         "CREATE TABLE `Tag` (`Id` INT PRIMARY KEY, `Name` VARCHAR(20) CHARACTER SET utf8mb4 "
         "COLLATE utf8mb4_bin, `Code` VARCHAR(5));",
         {"missing table .Tag"}},
    };
  }
  if (server == "postgresql") {
    return {
        {"a column's length",
         "",
         "ALTER TABLE artist ALTER COLUMN name TYPE varchar(200);",
         {"modified column artist.name"}},
        {"a column's nullability",
         "",
         "ALTER TABLE artist ALTER COLUMN name SET NOT NULL;",
         {"modified column artist.name"}},
        {"a column's default",
         "",
         "ALTER TABLE track ALTER COLUMN bytes SET DEFAULT 0;",
         {"modified column track.bytes"}},
        {"a foreign key's action",
         "",
         "ALTER TABLE album DROP CONSTRAINT album_artist_id_fkey, ADD CONSTRAINT "
         "album_artist_id_fkey FOREIGN KEY (artist_id) REFERENCES artist (artist_id) ON DELETE "
         "CASCADE;",
         {"modified foreignKey album.album_artist_id_fkey"}},
        {"a view's body",
         "CREATE VIEW v AS SELECT 1 AS a;",
         "CREATE OR REPLACE VIEW v AS SELECT 2 AS a;",
         {"modified view .v"}},
        {"a generated column",
         "",
         "ALTER TABLE invoice_line ADD COLUMN total numeric GENERATED ALWAYS AS (unit_price * "
         "quantity) STORED;",
         {"missing column invoice_line.total"}},
        {"an identity column",
         "CREATE TABLE counter (id int NOT NULL PRIMARY KEY, n int);",
         "ALTER TABLE counter ALTER COLUMN id ADD GENERATED BY DEFAULT AS IDENTITY;",
         {"modified column counter.id"}},
        {"an identity's kind",
         "",
         "ALTER TABLE counter ALTER COLUMN id SET GENERATED ALWAYS;",
         {"modified column counter.id"}},
        {"a generated column's expression",
         "",
         "ALTER TABLE invoice_line DROP COLUMN total; ALTER TABLE invoice_line ADD COLUMN total "
         "numeric GENERATED ALWAYS AS (unit_price * quantity * 2) STORED;",
         {"modified column invoice_line.total"}},
        {"a generated column made plain",
         "",
         "ALTER TABLE invoice_line ALTER COLUMN total DROP EXPRESSION;",
         {"modified column invoice_line.total"}},
        {"an identity dropped",
         "",
         "ALTER TABLE counter ALTER COLUMN id DROP IDENTITY;",
         {"modified column counter.id"}},
        {"a table with an identity and a generated column",
         "",
         "CREATE TABLE made (id int GENERATED ALWAYS AS IDENTITY PRIMARY KEY, n int, twice int "
         "GENERATED ALWAYS AS (n * 2) STORED);",
         {"missing table .made"}},
        {"a table with a descending index",
         "",
         "CREATE TABLE down_made (id int PRIMARY KEY, t text); CREATE INDEX down_made_t ON "
         "down_made (t DESC, id);",
         {"missing table .down_made"}},
        {"a column's comment",
         "",
         "COMMENT ON COLUMN artist.name IS 'the name';",
         {"modified column artist.name"}},
        {"a descending index",
         "",
         "CREATE INDEX down ON album (title DESC, album_id);",
         {"missing index album.down"}},
        {"an index's access method",
         "CREATE INDEX meth ON album (title);",
         "DROP INDEX meth; CREATE INDEX meth ON album USING hash (title);",
         {"modified index album.meth"}},
        {"a gin index",
         "ALTER TABLE album ADD COLUMN tags text[];",
         "CREATE INDEX tags_gin ON album USING gin (tags);",
         {"missing index album.tags_gin"}},
        {"a partial index",
         "",
         "CREATE UNIQUE INDEX part ON album (title, artist_id) WHERE artist_id > 100 AND title "
         "<> 'a WHERE b';",
         {"missing index album.part"}},
        {"a partial index's predicate",
         "",
         "DROP INDEX part; CREATE UNIQUE INDEX part ON album (title, artist_id) WHERE "
         "artist_id > 200 OR tags IS NOT NULL;",
         {"modified index album.part"}},
        {"a function's body",
         "CREATE FUNCTION f() RETURNS int LANGUAGE sql AS 'SELECT 1';",
         "CREATE OR REPLACE FUNCTION f() RETURNS int LANGUAGE sql AS 'SELECT 2';",
         {"modified routine .f"}},
        {"a missing function",
         "",
         "CREATE FUNCTION twice(x int) RETURNS int LANGUAGE sql AS 'SELECT x * 2';",
         {"missing routine .twice"}},
        {"a check added",
         "",
         "ALTER TABLE invoice ADD CONSTRAINT positive_total CHECK (total >= 0);",
         {"missing check invoice.positive_total"}},
        {"a check changed",
         "ALTER TABLE track ADD CONSTRAINT ms CHECK (milliseconds > 0);",
         "ALTER TABLE track DROP CONSTRAINT ms; ALTER TABLE track ADD CONSTRAINT ms "
         "CHECK (milliseconds >= 0 AND name <> 'x;y' AND milliseconds IN (1, 2) IS NOT TRUE);",
         {"modified check track.ms"}},
        {"a check dropped",
         "",
         "ALTER TABLE invoice DROP CONSTRAINT positive_total;",
         {"extra check invoice.positive_total"}},
        {"a missing table with checks",
         "",
         "CREATE TABLE meter (id int PRIMARY KEY, low int CHECK (low >= 0), high int, "
         "CONSTRAINT span CHECK (low <= high));",
         {"missing table .meter"}},
        {"a column's collation",
         "",
         "ALTER TABLE artist ALTER COLUMN name TYPE varchar(120) COLLATE \"C\";",
         {"modified column artist.name"}},
        {"a column's collation back to the default",
         "",
         "ALTER TABLE artist ALTER COLUMN name TYPE varchar(120) COLLATE \"default\";",
         {"modified column artist.name"}},
        {"an added column's collation",
         "",
         "ALTER TABLE album ADD COLUMN code text COLLATE \"C\";",
         {"missing column album.code"}},
    };
  }
  const std::string note =
      "CREATE TABLE \"Note\" (\"Id\" INTEGER PRIMARY KEY, \"Body\" TEXT, \"Extra\" TEXT);"
      "INSERT INTO \"Note\" VALUES (1, 'a', 'x'), (2, 'b', NULL);"
      "CREATE INDEX \"note_body\" ON \"Note\" (\"Body\");"
      "CREATE TRIGGER \"note_trim\" AFTER INSERT ON \"Note\" BEGIN UPDATE \"Note\" SET "
      "\"Body\" = trim(\"Body\") WHERE \"Id\" = NEW.\"Id\"; END;";
  auto remade = [](const std::string& columns) {
    return "DROP TABLE \"Note\"; CREATE TABLE \"Note\" (" + columns +
           ");"
           "INSERT INTO \"Note\" (\"Id\", \"Body\", \"Extra\") VALUES (1, 'a', 'x'), (2, 'b', "
           "NULL);"
           "CREATE INDEX \"note_body\" ON \"Note\" (\"Body\");"
           "CREATE TRIGGER \"note_trim\" AFTER INSERT ON \"Note\" BEGIN UPDATE \"Note\" SET "
           "\"Body\" = trim(\"Body\") WHERE \"Id\" = NEW.\"Id\"; END;";
  };
  return {
      {"a view's body",
       "CREATE VIEW v AS SELECT 1 AS a;",
       "DROP VIEW v; CREATE VIEW v AS SELECT 2 AS a;",
       {"modified view .v"}},
      {"a table with a descending index",
       "",
       "CREATE TABLE down_made (id INTEGER PRIMARY KEY, t TEXT); CREATE INDEX down_made_t ON "
       "down_made (t DESC, id);",
       {"missing table .down_made"}},
      {"a descending index",
       "",
       "CREATE INDEX down ON \"Album\" (\"Title\" DESC, \"AlbumId\");",
       {"missing index Album.down"}},
      {"a partial index",
       "",
       "CREATE UNIQUE INDEX part ON \"Album\" (\"Title\", \"ArtistId\") WHERE \"ArtistId\" > "
       "100 AND \"Title\" <> 'a WHERE b';",
       {"missing index Album.part"}},
      {"a partial index's predicate",
       "",
       "DROP INDEX part; CREATE UNIQUE INDEX part ON \"Album\" (\"Title\", \"ArtistId\") WHERE "
       "\"ArtistId\" > 200 OR \"Title\" = 'x WHERE y';",
       {"modified index Album.part"}},
      {"a column's type, nullability and default (the table rebuilt)",
       note,
       remade("\"Id\" INTEGER PRIMARY KEY, \"Body\" VARCHAR(40) NOT NULL DEFAULT '', "
              "\"Extra\" TEXT"),
       {"modified table .Note"}},
      {"a column's place (the table rebuilt)",
       "",
       remade("\"Id\" INTEGER PRIMARY KEY, \"Extra\" TEXT, \"Body\" VARCHAR(40) NOT NULL "
              "DEFAULT ''"),
       {"modified table .Note"}},
      {"checks added (the table rebuilt)",
       "CREATE TABLE \"Gauge\" (\"Id\" INTEGER PRIMARY KEY, \"Level\" INTEGER);"
       "INSERT INTO \"Gauge\" VALUES (1, 5);",
       "DROP TABLE \"Gauge\"; CREATE TABLE \"Gauge\" (\"Id\" INTEGER PRIMARY KEY, \"Level\" "
       "INTEGER CHECK (\"Level\" BETWEEN 0 AND 9) /* a ( */, CONSTRAINT \"odd\" CHECK (\"Id\" % 2 "
       "= 1 -- odd keys )\n));"
       "INSERT INTO \"Gauge\" VALUES (1, 5);",
       {"modified table .Gauge"}},
      {"a missing table with checks",
       "",
       "CREATE TABLE \"Meter\" (\"Id\" INTEGER PRIMARY KEY, \"Low\" INTEGER CHECK (\"Low\" >= "
       "0), CONSTRAINT \"span\" CHECK (\"Low\" < 100));",
       {"missing table .Meter"}},
      // The indexed column's collation shows in its index's index_xinfo.
      {"a column's collation (the table rebuilt)",
       "",
       remade("\"Id\" INTEGER PRIMARY KEY, \"Extra\" TEXT, \"Body\" VARCHAR(40) NOT NULL "
              "DEFAULT '' COLLATE NOCASE"),
       {"modified table .Note"}},
      {"an added column's collation",
       "",
       "ALTER TABLE \"Note\" ADD COLUMN \"Code\" TEXT COLLATE RTRIM; CREATE INDEX \"note_code\" "
       "ON \"Note\" (\"Code\");",
       {"missing column Note.Code", "missing index Note.note_code"}},
  };
}

TEST_P(SyncLive, EachAttributeIsComparedAndSyncedUntilTheDescriptionsAgree) {
  auto cases = AttributeCases(GetParam());
  if (cases.empty()) GTEST_SKIP() << "no attribute cases for this server yet";
  auto o = DefaultStructureOptions();
  o.drop_extra = true;
  StructureComparer structure(sides_->source(), sides_->target(), sides_->source_db(),
                              sides_->target_db(), o);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.both.empty()) {
      sides_->OnSource(c.both);
      sides_->OnTarget(c.both);
    }
    sides_->OnSource(c.source);
    EXPECT_NE(LinesApart(sides_->Described(false), sides_->Described(true)), "");
    auto r = structure.Compare(Context::Background());
    EXPECT_EQ(Listed(r), c.want);
    std::string script = structure.GenerateScript(r, std::nullopt);
    auto run = RunOnTarget(script);
    EXPECT_TRUE(run.success) << script << "\n" << DumpJson(Json(run));
    EXPECT_EQ(Listed(structure.Compare(Context::Background())), std::vector<std::string>{})
        << script;
    EXPECT_EQ(LinesApart(sides_->Described(false), sides_->Described(true)), "") << script;
    EXPECT_EQ(Differing(DataSummary()), std::vector<std::string>{});
  }
}

// A rebuild whose copy fails (a row the new definition refuses) is rolled
// back as one unit: one error, and the table keeps its definition and its
// rows.
TEST_P(SyncLive, ARebuildThatFailsMidwayLeavesTheTableAndItsRows) {
  if (!sides_->target().SqlDialect()->RebuildsTables()) {
    GTEST_SKIP() << "the server changes a column in place";
  }
  const std::string make = "CREATE TABLE \"Note\" (\"Id\" INTEGER PRIMARY KEY, \"Body\" TEXT);";
  sides_->OnSource(make +
                   "DROP TABLE \"Note\"; CREATE TABLE \"Note\" (\"Id\" INTEGER PRIMARY KEY, "
                   "\"Body\" TEXT NOT NULL);");
  sides_->OnTarget(make + "INSERT INTO \"Note\" VALUES (1, 'a'), (2, NULL), (3, 'c');");
  const std::string before = sides_->Described(true);
  StructureComparer structure(sides_->source(), sides_->target(), sides_->source_db(),
                              sides_->target_db(), DefaultStructureOptions());
  auto r = structure.Compare(Context::Background());
  EXPECT_EQ(Listed(r), std::vector<std::string>{"modified table .Note"});
  std::string script = structure.GenerateScript(r, std::nullopt);
  auto run = RunOnTarget(script);
  EXPECT_FALSE(run.success);
  ASSERT_TRUE(run.errors) << script;
  EXPECT_EQ(run.errors->size(), 1u) << DumpJson(Json(run));
  EXPECT_NE((*run.errors)[0].find("NOT NULL"), std::string::npos) << (*run.errors)[0];
  EXPECT_EQ(LinesApart(before, sides_->Described(true)), "");
  int64_t rows = -1;
  for (const auto& t : DataSummary()) {
    if (t.table_name == "Note") rows = t.target_rows;
  }
  EXPECT_EQ(rows, 3);
  // The foreign keys are on again for the session.
  auto fk = sides_->target().Execute(Context::Background(), "PRAGMA foreign_keys");
  ASSERT_TRUE(fk.rows);
  ASSERT_EQ(fk.rows->size(), 1u);
  EXPECT_EQ(DumpJson((*fk.rows)[0][0]), "1");
}

// MariaDB's Chinook, with a table of MariaDB's defaults (current_timestamp(),
// curdate(), a text, a negative number) and a bigint auto-increment, copied
// to an empty PostgreSQL database: every table is created in PostgreSQL's
// types and defaults, the script runs without an error and the next
// comparison finds no difference in tables or columns.
TEST(SyncLiveAcross, MariaDBChinookToPostgreSQL) {
  MariaDBSides maria;
  PostgresSides pg;
  pg.OnTarget("DROP SCHEMA public CASCADE; CREATE SCHEMA public;");
  // MariaDB's defaults in MariaDB's words, and its auto-increment.
  maria.OnSource(
      "CREATE TABLE `stamps` (`id` bigint AUTO_INCREMENT PRIMARY KEY, `at` datetime DEFAULT "
      "current_timestamp(), `at6` datetime(6) DEFAULT current_timestamp(6), `day` date DEFAULT "
      "curdate(), `label` varchar(10) DEFAULT 'it''s', `n` int DEFAULT -1, `flag` tinyint(1) "
      "DEFAULT 1, `price` decimal(10,2) DEFAULT 0.5);");
  auto o = DefaultStructureOptions();
  o.drop_extra = true;
  StructureComparer structure(maria.source(), pg.target(), maria.source_db(), pg.target_db(), o);
  auto r = structure.Compare(Context::Background());
  EXPECT_EQ(r.skipped, std::nullopt);
  size_t tables = 0;
  for (const auto& d : r.structure_diffs.value_or(std::vector<StructureDifference>{})) {
    tables += d.object_type == "table" && d.diff_type == "missing";
  }
  EXPECT_EQ(tables, 12u);
  std::string script = structure.GenerateScript(r, std::nullopt);
  auto run = Syncer(pg.target(), pg.target().SqlDialect()->LexRules(), pg.target_db())
                 .ExecuteScript(Context::Background(), script);
  EXPECT_TRUE(run.success) << script << "\n" << DumpJson(Json(run));
  auto again = structure.Compare(Context::Background());
  EXPECT_EQ(Listed(again), std::vector<std::string>{}) << DumpJson(Json(again));
}

// Keys between servers of different kinds, PostgreSQL (keys by their
// bytes) to MariaDB utf8mb4_general_ci: the keys the merge finds on one
// side only are looked up on the target, so that a pair the target takes
// for one key is an update and two source keys of one target key a
// conflict, as between two MariaDB databases; nothing is deleted that an
// INSERT failing as a duplicate would have needed.
TEST(SyncLiveAcross, PostgreSQLKeysMatchedUnderMariaDBCollation) {
  PostgresSides pg;
  MariaDBSides maria;
  pg.OnSource(
      "CREATE TABLE ck (k varchar(10) NOT NULL PRIMARY KEY, v int);"
      "INSERT INTO ck VALUES ('abc', 1), ('pad', 2);");
  maria.OnTarget(
      "CREATE TABLE ck (k VARCHAR(10) NOT NULL PRIMARY KEY, v INT) COLLATE "
      "utf8mb4_general_ci; INSERT INTO ck VALUES ('ABC', 1), ('pad ', 2);");
  auto o = DefaultDataOptions();
  o.delete_extra = true;
  o.include_tables = {"ck"};
  DataComparer data(pg.source(), maria.target(), pg.source_db(), maria.target_db(), o);
  auto summary = [&] {
    auto all = data.CompareSummary(Context::Background());
    EXPECT_EQ(all.size(), 1u);
    return all.empty() ? TableDataSummary{} : all[0];
  };
  auto counts = [](const TableDataSummary& s) {
    return s.compare_error.empty()
               ? std::to_string(s.to_insert) + "/" + std::to_string(s.to_update) + "/" +
                     std::to_string(s.to_delete)
               : s.compare_error;
  };
  auto run = [&] {
    std::string script = data.GenerateDataSyncScript(Context::Background(), "ck")->ReadAll();
    EXPECT_EQ(script.find("DELETE"), std::string::npos) << script;
    auto r = Syncer(maria.target(), *maria.target().SqlDialect(), maria.target_db())
                 .ExecuteScript(Context::Background(), script);
    EXPECT_TRUE(r.success) << script << DumpJson(Json(r));
    return script;
  };
  auto rows = [&] {
    auto r = maria.target().Execute(
        Context::Background(), "SELECT HEX(k), v FROM " + maria.target_db() + ".ck ORDER BY v");
    EXPECT_EQ(r.error, "");
    return r.rows ? DumpJson(Json(*r.rows)) : "null";
  };
  EXPECT_EQ(counts(summary()), "0/2/0");
  run();
  EXPECT_EQ(rows(), R"([["616263",1],["706164",2]])");
  EXPECT_EQ(counts(summary()), "0/0/0");

  // abc and ABC are one key on the target, which holds Abc.
  pg.OnSource("INSERT INTO ck VALUES ('ABC', 3), ('x', 4);");
  maria.OnTarget("UPDATE ck SET k = 'Abc', v = 9 WHERE v = 1;");
  auto s = summary();
  EXPECT_EQ(s.conflicts, 1);
  EXPECT_EQ(counts(s), "1/0/0");
  std::string script = run();
  EXPECT_NE(script.find("-- Not synced: the target takes these source keys for one: "
                        "`k` = 'ABC'; `k` = 'abc'\n"),
            std::string::npos)
      << script;
  EXPECT_EQ(rows(), R"([["706164",2],["78",4],["416263",9]])");

  // Two new keys that are one on the target, which has neither (the
  // conflict above stays).
  pg.OnSource("INSERT INTO ck VALUES ('new', 5), ('NEW ', 6);");
  s = summary();
  EXPECT_EQ(s.conflicts, 2);
  EXPECT_EQ(counts(s), "0/0/0");
  script = run();
  EXPECT_NE(script.find("-- Not synced: the target takes these source keys for one: "
                        "`k` = 'NEW '; `k` = 'new'\n"),
            std::string::npos)
      << script;
  EXPECT_EQ(rows(), R"([["706164",2],["78",4],["416263",9]])");
}

// A whole copy from one server's database into an empty one of another
// kind: every table missing and made in the target's types and defaults, the
// structure script and then each table's data script run without an error,
// and the next comparisons of structure and data are empty, every table
// holding the source's rows.
void CopyAcross(driver::Driver& source, const std::string& source_db, driver::Driver& target,
                const std::string& target_db, size_t tables) {
  auto o = DefaultStructureOptions();
  o.drop_extra = true;
  StructureComparer structure(source, target, source_db, target_db, o);
  auto r = structure.Compare(Context::Background());
  EXPECT_EQ(r.skipped, std::nullopt) << DumpJson(Json(r));
  size_t missing = 0;
  for (const auto& d : r.structure_diffs.value_or(std::vector<StructureDifference>{})) {
    missing += d.object_type == "table" && d.diff_type == "missing";
  }
  EXPECT_EQ(missing, tables);
  std::string script = structure.GenerateScript(r, std::nullopt);
  auto run =
      Syncer(target, *target.SqlDialect(), target_db).ExecuteScript(Context::Background(), script);
  ASSERT_TRUE(run.success) << script << "\n" << DumpJson(Json(run));
  auto again = structure.Compare(Context::Background());
  EXPECT_EQ(Listed(again), std::vector<std::string>{}) << DumpJson(Json(again));

  auto data = DefaultDataOptions();
  data.delete_extra = true;
  DataComparer rows(source, target, source_db, target_db, data);
  for (const auto& s : rows.CompareSummary(Context::Background())) {
    EXPECT_EQ(s.compare_error, "") << s.table_name;
    if (!s.to_insert && !s.to_update && !s.to_delete) continue;
    // The tables' rows go in one by one, the foreign keys checked by the
    // last comparison.
    std::string sql = target.SqlDialect()->ForeignKeyChecksSQL(false) + ";\n" +
                      rows.GenerateDataSyncScript(Context::Background(), s.table_name)->ReadAll();
    auto done =
        Syncer(target, *target.SqlDialect(), target_db).ExecuteScript(Context::Background(), sql);
    EXPECT_TRUE(done.success) << s.table_name << ": " << DumpJson(Json(done));
  }
  size_t compared = 0;
  for (const auto& s : rows.CompareSummary(Context::Background())) {
    ++compared;
    EXPECT_EQ(s.compare_error, "") << s.table_name;
    EXPECT_EQ(s.to_insert + s.to_update + s.to_delete, 0)
        << s.table_name << " " << s.to_insert << "/" << s.to_update << "/" << s.to_delete << "\n"
        << (s.to_insert + s.to_update + s.to_delete
                ? rows.GenerateDataSyncScript(Context::Background(), s.table_name)->ReadAll()
                : "");
    EXPECT_EQ(s.source_rows, s.target_rows) << s.table_name;
    EXPECT_GT(s.source_rows, 0) << s.table_name;
  }
  EXPECT_EQ(compared, tables);
  // The structure still agrees once the rows are in.
  EXPECT_EQ(Listed(structure.Compare(Context::Background())), std::vector<std::string>{});
}

// An empty MariaDB database whose text holds every character (the test
// server's own default is latin1).
void EmptyUtf8Target(MariaDBSides& maria) {
  maria.OnTarget("DROP DATABASE `" + maria.target_db() + "`; CREATE DATABASE `" +
                 maria.target_db() + "` CHARACTER SET utf8mb4;");
}

// PostgreSQL's Chinook, with a table of PostgreSQL's other common types and
// defaults (serial, text, boolean, numeric, timestamps, uuid, jsonb,
// bytea), copied into an empty MariaDB database.
TEST(SyncLiveAcross, PostgreSQLChinookToMariaDB) {
  PostgresSides pg;
  MariaDBSides maria;
  EmptyUtf8Target(maria);
  pg.OnSource(
      "CREATE TABLE kinds (id serial PRIMARY KEY, label text NOT NULL DEFAULT 'it''s', "
      "flag boolean NOT NULL DEFAULT true, price numeric(10,2) DEFAULT 0.5, ratio double "
      "precision, small smallint DEFAULT -1, big bigint, at timestamp DEFAULT now(), "
      "at3 timestamp(3) DEFAULT CURRENT_TIMESTAMP(3), day date DEFAULT CURRENT_DATE, uid uuid, "
      "doc jsonb, raw bytea, code char(3) DEFAULT 'ab', note varchar(20) DEFAULT 'x', "
      "named varchar(40) UNIQUE);"
      "INSERT INTO kinds (label, flag, price, ratio, small, big, at, at3, day, uid, doc, raw, "
      "code, note, named) VALUES ('a\\b ' || chr(233) || chr(8364), false, 12.34, 1.5, 7, "
      "9007199254740993, '2020-01-02 03:04:05.123456', '2020-01-02 03:04:05.123', '2020-01-02', "
      "'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11', '{\"k\": [1, 2]}', '\\x00ff41', 'xyz', "
      "'hello', 'one');"
      "INSERT INTO kinds (named) VALUES ('two');");
  CopyAcross(pg.source(), pg.source_db(), maria.target(), maria.target_db(), 12);
}

// SQLite's Chinook copied into an empty MariaDB database: its INTEGER keys
// as bigint, NVARCHAR(n) as varchar(n), NUMERIC(10,2) as decimal(10,2).
TEST(SyncLiveAcross, SQLiteChinookToMariaDB) {
  SQLiteSides lite;
  MariaDBSides maria;
  EmptyUtf8Target(maria);
  CopyAcross(lite.source(), lite.source_db(), maria.target(), maria.target_db(), 11);
}

// A table the program cannot read (SQLite: a virtual table of a module this
// SQLite lacks, as one made by an extension not loaded) is listed as
// skipped with its reason, and the rest is still compared.
TEST_P(SyncLive, AnUnreadableTableIsSkippedAndTheRestCompared) {
  if (GetParam() != "sqlite") {
    GTEST_SKIP() << "the server's catalogue reads every table of the database at once";
  }
  const std::string broken =
      "PRAGMA writable_schema = ON; INSERT INTO sqlite_master VALUES ('table', 'broken', "
      "'broken', 0, 'CREATE VIRTUAL TABLE broken USING nosuchmodule(x)');";
  sides_->OnSource(broken);
  sides_->OnTarget(broken + "ALTER TABLE \"Artist\" ADD COLUMN \"Note\" TEXT;");
  auto o = DefaultStructureOptions();
  o.drop_extra = true;
  StructureComparer structure(sides_->source(), sides_->target(), sides_->source_db(),
                              sides_->target_db(), o);
  auto r = structure.Compare(Context::Background());
  EXPECT_EQ(Listed(r), std::vector<std::string>{"extra column Artist.Note"});
  ASSERT_TRUE(r.skipped);
  ASSERT_EQ(r.skipped->size(), 1u);
  EXPECT_EQ((*r.skipped)[0].object_type, "table");
  EXPECT_EQ((*r.skipped)[0].object_name, "broken");
  EXPECT_NE((*r.skipped)[0].error.find(" table broken: "), std::string::npos)
      << (*r.skipped)[0].error;
  EXPECT_NE((*r.skipped)[0].error.find("nosuchmodule"), std::string::npos) << (*r.skipped)[0].error;
}

INSTANTIATE_TEST_SUITE_P(Servers, SyncLive, ::testing::Values("mariadb", "postgresql", "sqlite"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace ostrel::sync
