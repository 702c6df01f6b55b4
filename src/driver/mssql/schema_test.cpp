// The shop schema (tests/fixtures/schema/mssql.sql) against a live SQL Server
// named by OSTREL_TEST_MSSQL (with OSTREL_TEST_MSSQL_USER and
// OSTREL_TEST_MSSQL_PASSWORD); skipped without one. This program's dump of
// it (ExportDatabase, as the export saves it) is restored into new
// databases three ways: through the SQL-file import as its dialog runs a
// file (ParseSQLFile, the statements run by RunSQLFileStatements in the
// back end, EndSQLImport), batch by batch at its GO lines on one session of the
// driver (as sqlcmd sends it), and with bsqldb where FreeTDS's client is
// installed. Each restored database has the source's catalogue and rows,
// and dumps again to the same text; the source is untouched. Chinook's dump
// restores to the same rows too.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "app/app.h"
#include "app/bindings.h"
#include "base/hex.h"
#include "base/random.h"
#include "driver/mssql/driver.h"
#include "driver/mssql/values.h"
#include "support/dialog_shell.h"
#include "support/server_env.h"
#include "support/sql_file_run.h"
#include "support/temp_env.h"

namespace ostrel::driver::mssql {
namespace {

namespace fs = std::filesystem;
using ostrel::testing::DialogShell;
using ostrel::testing::Env;
using ostrel::testing::HostPort;
using ostrel::testing::TempEnv;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The batches of a script, split at its GO lines as sqlcmd splits them.
std::vector<std::string> Batches(const std::string& script) {
  std::vector<std::string> out;
  std::istringstream in(script);
  std::string line, batch;
  while (std::getline(in, line)) {
    std::string bare = line;
    if (!bare.empty() && bare.back() == '\r') bare.pop_back();
    if (bare == "GO") {
      if (batch.find_first_not_of(" \t\r\n") != std::string::npos) out.push_back(batch);
      batch.clear();
    } else {
      batch += line + "\n";
    }
  }
  if (batch.find_first_not_of(" \t\r\n") != std::string::npos) out.push_back(batch);
  return out;
}

// The dump without the lines that name the database and the time.
std::string Comparable(std::string text) {
  for (const char* head : {"-- Database: ", "-- Generated: "}) {
    size_t at = text.find(head);
    if (at != std::string::npos) text.erase(at, text.find('\n', at) - at + 1);
  }
  return text;
}

// What the server holds, one list of text lines per kind of object, each in
// a fixed order; run in the database compared.
const std::vector<std::pair<std::string, std::string>> kCatalogue = {
    {"schemas", "SELECT name FROM sys.schemas WHERE schema_id > 4 AND schema_id < 16384"},
    {"types",
     "SELECT CONCAT(SCHEMA_NAME(schema_id), '.', name, ' ', TYPE_NAME(system_type_id), ' ', "
     "max_length, ' ', precision, ' ', scale, ' null=', is_nullable) FROM sys.types WHERE "
     "is_user_defined = 1"},
    {"sequences",
     "SELECT CONCAT(SCHEMA_NAME(schema_id), '.', name, ' ', TYPE_NAME(user_type_id), ' ', "
     "CAST(start_value AS nvarchar(50)), ' ', CAST(increment AS nvarchar(50)), ' ', "
     "CAST(minimum_value AS nvarchar(50)), ' ', CAST(maximum_value AS nvarchar(50)), ' cycle=', "
     "is_cycling, ' cached=', is_cached, ' ', cache_size, ' next=', CASE WHEN last_used_value IS "
     "NULL THEN CAST(current_value AS nvarchar(50)) ELSE CAST(CAST(last_used_value AS "
     "decimal(38,0)) + CAST(increment AS decimal(38,0)) AS nvarchar(50)) END) FROM "
     "sys.sequences"},
    {"tables",
     "SELECT CONCAT(SCHEMA_NAME(schema_id), '.', name) FROM sys.tables WHERE is_ms_shipped = 0"},
    {"columns",
     "SELECT CONCAT(OBJECT_SCHEMA_NAME(c.object_id), '.', OBJECT_NAME(c.object_id), ' #', "
     "c.column_id, ' ', c.name, ' ', TYPE_NAME(c.user_type_id), ' ', c.max_length, ' ', "
     "c.precision, ' ', c.scale, ' null=', c.is_nullable, ' identity=', c.is_identity, ' ', "
     "c.collation_name, ' default=', OBJECT_NAME(c.default_object_id), ' ', "
     "OBJECT_DEFINITION(c.default_object_id), ' computed=', cc.definition, ' ', "
     "cc.is_persisted) FROM sys.columns c INNER JOIN sys.objects o ON o.object_id = c.object_id "
     "LEFT JOIN sys.computed_columns cc ON cc.object_id = c.object_id AND cc.column_id = "
     "c.column_id WHERE o.is_ms_shipped = 0 AND o.type IN ('U', 'V', 'TF', 'IF')"},
    {"identities",
     "SELECT CONCAT(OBJECT_SCHEMA_NAME(object_id), '.', OBJECT_NAME(object_id), ' ', "
     "CAST(seed_value AS nvarchar(40)), ' ', CAST(increment_value AS nvarchar(40)), ' last=', "
     "CAST(last_value AS nvarchar(40))) FROM sys.identity_columns WHERE "
     "OBJECTPROPERTY(object_id, 'IsMsShipped') = 0"},
    {"indexes",
     "SELECT CONCAT(OBJECT_SCHEMA_NAME(i.object_id), '.', OBJECT_NAME(i.object_id), ' ', i.name, "
     "' ', i.type_desc, ' unique=', i.is_unique, ' key=', i.is_primary_key, ' constraint=', "
     "i.is_unique_constraint, ' filter=', i.filter_definition, ' (', (SELECT "
     "STRING_AGG(CONCAT(c.name, CASE WHEN ic.is_descending_key = 1 THEN ' DESC' END, CASE WHEN "
     "ic.is_included_column = 1 THEN ' INCLUDED' END), ', ') WITHIN GROUP (ORDER BY "
     "ic.is_included_column, ic.key_ordinal, ic.index_column_id) FROM sys.index_columns ic "
     "INNER JOIN sys.columns c ON c.object_id = ic.object_id AND c.column_id = ic.column_id "
     "WHERE ic.object_id = i.object_id AND ic.index_id = i.index_id), ')') FROM sys.indexes i "
     "WHERE OBJECTPROPERTY(i.object_id, 'IsMsShipped') = 0 AND i.type > 0"},
    {"checks",
     "SELECT CONCAT(OBJECT_SCHEMA_NAME(parent_object_id), '.', OBJECT_NAME(parent_object_id), ' ', "
     "name, ' ', definition, ' untrusted=', is_not_trusted, ' disabled=', is_disabled) FROM "
     "sys.check_constraints"},
    {"foreign keys",
     "SELECT CONCAT(OBJECT_SCHEMA_NAME(fk.parent_object_id), '.', "
     "OBJECT_NAME(fk.parent_object_id), ' ', fk.name, ' ', COL_NAME(fkc.parent_object_id, "
     "fkc.parent_column_id), ' -> ', OBJECT_SCHEMA_NAME(fk.referenced_object_id), '.', "
     "OBJECT_NAME(fk.referenced_object_id), '.', COL_NAME(fkc.referenced_object_id, "
     "fkc.referenced_column_id), ' delete=', fk.delete_referential_action_desc, ' update=', "
     "fk.update_referential_action_desc, ' untrusted=', fk.is_not_trusted, ' disabled=', "
     "fk.is_disabled) FROM sys.foreign_keys fk INNER JOIN sys.foreign_key_columns fkc ON "
     "fkc.constraint_object_id = fk.object_id"},
    {"modules",
     "SELECT CONCAT(OBJECT_SCHEMA_NAME(m.object_id), '.', OBJECT_NAME(m.object_id), ' ', o.type, "
     "' ansi_nulls=', m.uses_ansi_nulls, ' quoted_identifier=', m.uses_quoted_identifier, ' "
     "schemabound=', m.is_schema_bound, ' ', m.definition) FROM sys.sql_modules m INNER JOIN "
     "sys.objects o ON o.object_id = m.object_id WHERE o.is_ms_shipped = 0 AND o.type IN ('V', "
     "'P', 'FN', 'IF', 'TF', 'TR')"},
    {"triggers",
     "SELECT CONCAT(OBJECT_SCHEMA_NAME(object_id), '.', name, ' on ', "
     "OBJECT_SCHEMA_NAME(parent_id), '.', OBJECT_NAME(parent_id), ' disabled=', is_disabled, ' "
     "instead_of=', is_instead_of_trigger) FROM sys.triggers WHERE parent_class = 1"},
};

class MSSQLSchemaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = ostrel::testing::MissingServer("OSTREL_TEST_MSSQL"); !why.empty()) {
      GTEST_SKIP() << why;
    }
    config_.name = "mssql";
    config_.type = "mssql";
    std::tie(config_.host, config_.port) = HostPort(Env("OSTREL_TEST_MSSQL"));
    config_.username = Env("OSTREL_TEST_MSSQL_USER");
    config_.password = Env("OSTREL_TEST_MSSQL_PASSWORD");
    driver_ = std::static_pointer_cast<Driver>(New());
    driver_->Connect(Context::Background(), config_);
    app_ = app::App::NewApp({"v1.0.0", "stable"});
    app_->Startup(&shell_);
    id_ = app_->SaveConnection(config_);
    app_->Connect(id_);
  }
  void TearDown() override {
    if (app_) app_->Shutdown();
    if (!driver_) return;
    for (const auto& db : made_) {
      driver_->Execute(Context::Background(),
                       "IF DB_ID(" + NText(db) + ") IS NOT NULL BEGIN ALTER DATABASE " +
                           Sql().QuoteIdent(db) +
                           " SET SINGLE_USER WITH ROLLBACK IMMEDIATE; DROP DATABASE " +
                           Sql().QuoteIdent(db) + " END");
    }
    driver_->Disconnect();
  }

  std::string NewDatabase(const std::string& what) {
    std::string db = "ostrel_" + what + "_" + HexEncode(RandomBytes(4));
    made_.push_back(db);
    QueryResult r =
        driver_->Execute(Context::Background(), "CREATE DATABASE " + Sql().QuoteIdent(db));
    EXPECT_EQ(r.error, "") << db;
    return db;
  }
  // Runs a script batch by batch on one session in database; the failures.
  std::vector<std::string> RunBatches(const std::string& database, const std::string& script) {
    std::vector<std::string> failures;
    auto session = driver_->Pin(Context::Background(), database);
    for (const auto& b : Batches(script)) {
      QueryResult r = session->Execute(Context::Background(), b);
      if (!r.error.empty()) failures.push_back(r.error + "\n" + b.substr(0, 300));
    }
    return failures;
  }
  // The text lines of one catalogue query in database, sorted.
  std::vector<std::string> Lines(const std::string& database, const std::string& sql) {
    QueryResult r = driver_->Execute(Context::Background(), sql, {.database = database});
    EXPECT_EQ(r.error, "") << sql;
    std::vector<std::string> out;
    for (const auto& row : r.rows ? *r.rows : std::vector<std::vector<Json>>{}) {
      out.push_back(row.at(0).is_string() ? row.at(0).get<std::string>() : row.at(0).dump());
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  // Every table's rows as the page gets them, in key order, with the row
  // count and CHECKSUM_AGG(BINARY_CHECKSUM(*)) the server computes.
  std::map<std::string, std::string> Rows(const std::string& database) {
    std::map<std::string, std::string> out;
    for (const auto& t : driver_->Tables(Context::Background(), database)) {
      std::string named = Sql().QuoteIdent(t.schema) + "." + Sql().QuoteIdent(t.name);
      QueryResult sums = driver_->Execute(
          Context::Background(), "SELECT COUNT(*), CHECKSUM_AGG(BINARY_CHECKSUM(*)) FROM " + named,
          {.database = database});
      QueryResult rows = driver_->Execute(
          Context::Background(), "SELECT * FROM " + named + " ORDER BY 1", {.database = database});
      EXPECT_EQ(sums.error + rows.error, "") << named;
      out[t.schema + "." + t.name] =
          Json(sums.rows ? *sums.rows : std::vector<std::vector<Json>>{}).dump() + " " +
          Json(rows.rows ? *rows.rows : std::vector<std::vector<Json>>{}).dump();
    }
    return out;
  }
  void ExpectSame(const std::string& source, const std::string& copy) {
    for (const auto& [kind, sql] : kCatalogue) {
      EXPECT_EQ(Lines(copy, sql), Lines(source, sql)) << kind;
    }
    auto rows = Rows(source);
    EXPECT_FALSE(rows.empty());
    EXPECT_EQ(Rows(copy), rows);
  }

  // This program's dump of database, as the export saves it.
  std::string Export(const std::string& database) {
    std::string path = env_.root() + "/" + database + ".sql";
    shell_.answer = path;
    app::Invoke(*app_, "ExportDatabase",
                {id_,
                 database,
                 {{"includeData", true}, {"includeStructure", true}, {"addDropTable", true}}});
    return path;
  }
  // The file into database as the SQL-file import's dialog runs it; the
  // failures.
  std::vector<std::string> Import(const std::string& database, const std::string& path) {
    shell_.answer = path;
    Json parsed = app::Invoke(*app_, "ParseSQLFile", {id_});
    EXPECT_GT(parsed["count"].get<size_t>(), 0u);
    return ostrel::testing::RunParsedSQLFile(*app_, id_, database, parsed).failures;
  }
  std::string Dump(const std::string& database) {
    DumpOptions o;
    o.include_data = o.include_structure = o.add_drop_table = true;
    return driver_->DumpDatabase(Context::Background(), database, o)->ReadAll();
  }

  // The dump of source restored each way into a new database, each the
  // same database as source; and dumped again, the same text.
  void ExpectRestores(const std::string& source) {
    std::string file = Export(source);
    std::string text = ReadFile(file);
    {
      SCOPED_TRACE("through the SQL-file import");
      std::string copy = NewDatabase("import");
      auto failures = Import(copy, file);
      EXPECT_TRUE(failures.empty()) << failures.front();
      ExpectSame(source, copy);
      EXPECT_EQ(Comparable(Dump(copy)), Comparable(text));
      // Loaded again over itself: the DROP statements make room.
      failures = Import(copy, file);
      EXPECT_TRUE(failures.empty()) << failures.front();
      ExpectSame(source, copy);
    }
    {
      SCOPED_TRACE("batch by batch on one session, as sqlcmd sends it");
      std::string copy = NewDatabase("batches");
      auto failures = RunBatches(copy, text);
      EXPECT_TRUE(failures.empty()) << failures.front();
      ExpectSame(source, copy);
    }
    if (std::system("command -v bsqldb >/dev/null 2>&1") == 0) {
      SCOPED_TRACE("with bsqldb");
      std::string copy = NewDatabase("bsqldb");
      // The password through a file of its own, so that no failure shows it;
      // a UTF-8 locale, from which FreeTDS takes the client's character set.
      setenv("TDSPORT", std::to_string(config_.port).c_str(), 1);
      std::string secret = env_.root() + "/password", log = env_.root() + "/bsqldb.log";
      std::ofstream(secret) << config_.password;
      int rc = std::system(("LC_ALL=C.UTF-8 bsqldb -q -S " + config_.host + " -U " +
                            config_.username + " -P \"$(cat " + secret + ")\" -D " + copy + " -i " +
                            file + " >" + log + " 2>&1")
                               .c_str());
      EXPECT_EQ(rc, 0) << ReadFile(log);
      ExpectSame(source, copy);
    }
  }

  TempEnv env_;
  DialogShell shell_;
  ConnectionConfig config_;
  std::shared_ptr<Driver> driver_;
  std::unique_ptr<app::App> app_;
  std::string id_;
  std::vector<std::string> made_;
};

TEST_F(MSSQLSchemaTest, DumpRestoresTheSchemaWhole) {
  std::string source = NewDatabase("shop");
  auto failures = RunBatches(source, ReadFile(OSTREL_SCHEMA_FIXTURE));
  ASSERT_TRUE(failures.empty()) << failures.front();
  std::map<std::string, std::vector<std::string>> before;
  for (const auto& [kind, sql] : kCatalogue) before[kind] = Lines(source, sql);
  auto rows = Rows(source);

  ExpectRestores(source);

  // The source is as it was.
  for (const auto& [kind, sql] : kCatalogue) EXPECT_EQ(Lines(source, sql), before[kind]) << kind;
  EXPECT_EQ(Rows(source), rows);
  // What the fixture set up is there to compare: the store's identity above
  // its rows, a sequence that has handed out values, a disabled trigger.
  auto identities = Lines(source, kCatalogue[5].second);
  EXPECT_NE(std::find(identities.begin(), identities.end(), "dbo.store 10 5 last=95"),
            identities.end());
  auto sequences = Lines(source, kCatalogue[2].second);
  ASSERT_EQ(sequences.size(), 1u);
  EXPECT_NE(sequences[0].find(" next=1040"), std::string::npos) << sequences[0];
}

// One read of many tables gives each table what its own read gives; a name
// no table has is that name's alone. A group of inserts is one batch that
// stops at the refused one.
TEST_F(MSSQLSchemaTest, FastPathsEqualTheirOneByOneForms) {
  std::string source = NewDatabase("bulk");
  auto failures = RunBatches(source, ReadFile(OSTREL_SCHEMA_FIXTURE));
  ASSERT_TRUE(failures.empty()) << failures.front();
  std::vector<std::string> tables;
  for (const auto& t : driver_->Tables(Context::Background(), source)) {
    tables.push_back(t.schema == "dbo" ? t.name : t.schema + "." + t.name);
  }
  ASSERT_FALSE(tables.empty());
  tables.push_back("no_such_table");
  auto reads = driver_->TableStructures(Context::Background(), source, tables);
  ASSERT_EQ(reads.size(), tables.size());
  for (size_t i = 0; i < tables.size(); ++i) {
    SCOPED_TRACE(tables[i]);
    EXPECT_EQ(reads[i].error, "");
    EXPECT_EQ(reads[i].structure,
              driver_->TableStructure(Context::Background(), source, tables[i]));
  }

  ASSERT_EQ(driver_
                ->Execute(Context::Background(), "CREATE TABLE grp (id INT PRIMARY KEY)",
                          {.database = source})
                .error,
            "");
  const std::string ins = "INSERT INTO grp (id) VALUES ";
  GroupResult r = driver_->RunGroup(
      Context::Background(),
      std::vector<std::string>{ins + "(1), (2)", ins + "(3) -- three", ins + "(1)", ins + "(4)"},
      {.database = source});
  EXPECT_EQ(r.done, 2u);
  EXPECT_EQ(r.rows_affected, 3);
  EXPECT_NE(r.error.find("PRIMARY KEY"), std::string::npos) << r.error;
  EXPECT_EQ(Lines(source, "SELECT CAST(id AS nvarchar) FROM grp"),
            (std::vector<std::string>{"1", "2", "3"}));
  // A group that does not parse ran nothing, and is told statement by
  // statement.
  r = driver_->RunGroup(Context::Background(),
                        std::vector<std::string>{ins + "(5)", "INSERT INTO grp VALUEZ (6)"},
                        {.database = source});
  EXPECT_EQ(r.done, 1u);
  EXPECT_NE(r.error, "");
  EXPECT_EQ(Lines(source, "SELECT CAST(id AS nvarchar) FROM grp"),
            (std::vector<std::string>{"1", "2", "3", "5"}));
}

TEST_F(MSSQLSchemaTest, ChinookRestoresWithTheSameRows) {
  std::string chinook = NewDatabase("chinook");
  auto batches = Batches(ReadFile(OSTREL_CHINOOK_FIXTURE));
  // The script makes its own database first; the rest runs in ours.
  size_t start = 0;
  while (start < batches.size() && batches[start].find("USE [Chinook]") == std::string::npos) {
    ++start;
  }
  ASSERT_LT(start, batches.size());
  std::string script;
  for (size_t i = start + 1; i < batches.size(); ++i) script += batches[i] + "GO\n";
  auto failures = RunBatches(chinook, script);
  ASSERT_TRUE(failures.empty()) << failures.front();
  ExpectRestores(chinook);
}

}  // namespace
}  // namespace ostrel::driver::mssql
