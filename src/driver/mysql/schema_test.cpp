// The MySQL driver on a MariaDB schema that holds every kind of object
// (tests/fixtures/schema/mariadb.sql), against the server's own answers: a
// dump restored with the mariadb client is the same database and dumps the
// same again; the catalogue says what information_schema and SHOW CREATE
// say; the CREATE text of every table and view runs on an empty database and
// gives the same structure.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/text.h"
#include "driver/dialect.h"
#include "driver/mysql/driver.h"
#include "support/command.h"
#include "support/server_env.h"

namespace ostrel::driver::mysql {
namespace {

namespace fs = std::filesystem;
using ostrel::testing::Capture;
using ostrel::testing::Env;
using ostrel::testing::HostPort;
using ostrel::testing::Lines;
using ostrel::testing::MariadbClient;
using Rows = std::vector<std::vector<std::string>>;

// Checks the MySQL driver against a MariaDB server by loading a SQL fixture into a database named
// for this process, then comparing what the driver reports and writes with what the command-line
// client reads from information_schema and SHOW CREATE. RunScript and ClientRows drive the client
// through a temporary file and parse its batch output. Catalogue renders a database's catalogue as
// named text sections, and ExpectSameCatalogue and ExpectSameRows use it to compare two databases.
// The suite shares one driver connection in db_ and three databases: kSource is loaded once per
// suite, kCopy and kEmpty are recreated by CreateEmpty before each use, and TearDownTestSuite
// drops all three.
const std::string kFixture = OSTREL_SCHEMA_FIXTURE;

// Databases of this process alone, so that test processes never meet.
std::string Name(const std::string& base) {
  // Prefixes the process id, so with pid 4321 the base "shop" gives "ostrel4321_shop"; the first
  // test looks for exactly this name right after the dump's "-- Database: " label.
  return "ostrel" + std::to_string(::getpid()) + "_" + base;
}
// Fixed during static initialisation, so every test in the process uses the same three names.
const std::string kSource = Name("shop");
const std::string kCopy = Name("shop_copy");
const std::string kEmpty = Name("shop_empty");

// Runs an SQL text with the client, in the database when one is named;
// returns what it printed. A failing text fails the test.
std::string RunScript(const std::string& database, const std::string& sql,
                      const std::string& flags = "") {
  // The SQL goes into a per-process file that the client reads as stdin; the file is removed once
  // the client has finished.
  auto path = fs::temp_directory_path() / ("ostrel-schema-" + std::to_string(::getpid()) + ".sql");
  // The temporary stream is flushed and closed at the end of this statement, so the file is
  // complete before the client starts.
  std::ofstream(path, std::ios::binary) << sql;
  // Flags come before the database name, and an empty name leaves the client without a default
  // database; 2>&1 puts the client's error messages into the returned text.
  std::string out =
      Capture(MariadbClient() + " " + flags + " " + database + " < " + path.string() + " 2>&1");
  fs::remove(path);
  return out;
}

// The rows of one query as the client prints them in batch mode (NULL as
// "NULL"), its escapes read back.
Rows ClientRows(const std::string& sql, const std::string& database = "") {
  // Each printed line becomes one row. The cell list starts with one empty cell, so a line with no
  // tab gives a single cell, and an empty line gives one empty cell.
  Rows rows;
  for (const auto& line : Lines(RunScript(database, sql, "--batch --skip-column-names"))) {
    std::vector<std::string> cells(1);
    for (size_t i = 0; i < line.size(); ++i) {
      if (line[i] == '\t') {
        cells.emplace_back();
      } else if (line[i] == '\\' && i + 1 < line.size()) {
        // Reverses the batch-mode escapes: "\n", "\t" and "\0" become the control characters, and
        // any other escaped character stands for itself, so "\\" gives one backslash. For example,
        // "a\tb\\nc" gives {"a", "b<newline>c"}. A lone backslash at the end of a line is kept as
        // it is.
        char c = line[++i];
        cells.back() += c == 'n' ? '\n' : c == 't' ? '\t' : c == '0' ? '\0' : c;
      } else {
        cells.back() += line[i];
      }
    }
    rows.push_back(std::move(cells));
  }
  return rows;
}

// Each search starts after the text just inserted, so a replacement that contains `from` cannot
// loop; for example, "`x`.`x`" with "`x`"→"`DB`" becomes "`DB`.`DB`".
void Replace(std::string& text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// Calls Read with the same string and a 65536 limit until it returns false, then returns what the
// string holds.
std::string ReadAll(TextReader& r) {
  std::string out;
  while (r.Read(out, 65536)) {
  }
  return out;
}

// Dropping first clears anything an earlier test left behind. The fixed utf8mb4 character set and
// collation give every compared database the same defaults, and the catalogue compares both
// TABLE_COLLATION and DATABASE_COLLATION.
void CreateEmpty(const std::string& database) {
  RunScript("", "DROP DATABASE IF EXISTS `" + database + "`; CREATE DATABASE `" + database +
                    "` CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci;");
}

// All tests share one static connection, opened once for the suite and not per test.
class MariaDBSchema : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    CreateEmpty(kSource);
    // Loads the fixture straight through the client; its output is discarded, so a broken fixture
    // shows up in the later comparisons rather than here.
    Capture(MariadbClient() + " " + kSource + " < " + kFixture + " 2>&1");
    db_ = New();
    ConnectionConfig c;
    c.type = "mariadb";
    // The server address comes from OSTREL_TEST_MYSQL as host and port, and the account comes from
    // the two other variables; Connect's outcome is not checked here.
    std::tie(c.host, c.port) = HostPort(Env("OSTREL_TEST_MYSQL"));
    c.username = Env("OSTREL_TEST_MYSQL_USER");
    c.password = Env("OSTREL_TEST_MYSQL_PASSWORD");
    db_->Connect(Context::Background(), c);
  }
  static void TearDownTestSuite() {
    // Drops the three databases through the client before the driver disconnects.
    RunScript("", "DROP DATABASE IF EXISTS `" + kSource + "`; DROP DATABASE IF EXISTS `" + kCopy +
                      "`; DROP DATABASE IF EXISTS `" + kEmpty + "`;");
    db_->Disconnect();
    db_.reset();
  }
  // Runs SQL through the driver. An error is a non-fatal failure that names the SQL, and the
  // result is still returned so the caller can inspect it.
  static QueryResult Run(const std::string& sql, const std::string& database = "") {
    auto r = db_->Execute(Context::Background(), sql, {.database = database});
    EXPECT_EQ(r.error, "") << sql;
    return r;
  }
  static inline std::shared_ptr<driver::Driver> db_;
};

// Takes only rows of type BASE TABLE, so views and sequences (which TABLES lists as SEQUENCE) are
// left out; the names come back sorted.
std::vector<std::string> BaseTables(const std::string& db) {
  std::vector<std::string> out;
  for (auto& r : ClientRows("SELECT TABLE_NAME FROM information_schema.TABLES WHERE TABLE_SCHEMA "
                            "= '" +
                            db + "' AND TABLE_TYPE = 'BASE TABLE' ORDER BY 1"))
    out.push_back(r[0]);
  return out;
}

// What information_schema holds of a database, section by section, with the
// database's own name written DB. objects: also its routines and triggers;
// positions: also where its sequences and AUTO_INCREMENT counters stand.
std::vector<std::pair<std::string, std::string>> Catalogue(const std::string& db, bool objects,
                                                           bool positions) {
  // Each section is one query whose rows are joined with tabs and newlines, and the ORDER BY
  // clauses make the text the same whenever the contents are the same. Setting positions to false
  // leaves out AUTO_INCREMENT and the sequence counters, which differ when rows were not restored.
  const std::string in = " WHERE TABLE_SCHEMA = '" + db + "'";
  // In the key-columns query, REFERENCED_TABLE_SCHEMA is written as 'DB' when it is the database
  // itself, so two databases that reference only themselves compare equal.
  std::vector<std::pair<std::string, std::string>> queries = {
      {"tables",
       std::string("SELECT TABLE_NAME, TABLE_TYPE, ENGINE, ROW_FORMAT, TABLE_COLLATION, ") +
           (positions ? "AUTO_INCREMENT, " : "") +
           "CREATE_OPTIONS, TABLE_COMMENT FROM information_schema.TABLES" + in + " ORDER BY 1"},
      {"columns",
       "SELECT TABLE_NAME, COLUMN_NAME, ORDINAL_POSITION, COLUMN_DEFAULT, IS_NULLABLE, "
       "COLUMN_TYPE, CHARACTER_SET_NAME, COLLATION_NAME, COLUMN_KEY, EXTRA, COLUMN_COMMENT, "
       "IS_GENERATED, GENERATION_EXPRESSION FROM information_schema.COLUMNS" +
           in + " ORDER BY 1, 3"},
      {"constraints",
       "SELECT TABLE_NAME, CONSTRAINT_NAME, CONSTRAINT_TYPE FROM "
       "information_schema.TABLE_CONSTRAINTS" +
           in + " ORDER BY 1, 2, 3"},
      {"checks",
       "SELECT TABLE_NAME, CONSTRAINT_NAME, LEVEL, CHECK_CLAUSE FROM "
       "information_schema.CHECK_CONSTRAINTS WHERE CONSTRAINT_SCHEMA = '" +
           db + "' ORDER BY 1, 2"},
      {"foreign keys",
       "SELECT TABLE_NAME, CONSTRAINT_NAME, REFERENCED_TABLE_NAME, UNIQUE_CONSTRAINT_NAME, "
       "MATCH_OPTION, UPDATE_RULE, DELETE_RULE FROM information_schema.REFERENTIAL_CONSTRAINTS "
       "WHERE CONSTRAINT_SCHEMA = '" +
           db + "' ORDER BY 1, 2"},
      {"key columns",
       "SELECT TABLE_NAME, CONSTRAINT_NAME, COLUMN_NAME, ORDINAL_POSITION, "
       "POSITION_IN_UNIQUE_CONSTRAINT, IF(REFERENCED_TABLE_SCHEMA = '" +
           db +
           "', 'DB', REFERENCED_TABLE_SCHEMA), REFERENCED_TABLE_NAME, REFERENCED_COLUMN_NAME "
           "FROM information_schema.KEY_COLUMN_USAGE" +
           in + " ORDER BY 1, 2, 4"},
      {"indexes",
       "SELECT TABLE_NAME, INDEX_NAME, SEQ_IN_INDEX, COLUMN_NAME, NON_UNIQUE, COLLATION, "
       "SUB_PART, NULLABLE, INDEX_TYPE, INDEX_COMMENT, IGNORED FROM information_schema.STATISTICS" +
           in + " ORDER BY 1, 2, 3"},
      {"views",
       "SELECT TABLE_NAME, VIEW_DEFINITION, CHECK_OPTION, IS_UPDATABLE, DEFINER, SECURITY_TYPE, "
       "CHARACTER_SET_CLIENT, COLLATION_CONNECTION, ALGORITHM FROM information_schema.VIEWS" +
           in + " ORDER BY 1"},
  };
  // Routines, parameters and triggers are left out when objects is false, for callers that create
  // only tables and views.
  if (objects) {
    queries.push_back(
        {"routines",
         "SELECT ROUTINE_NAME, ROUTINE_TYPE, DTD_IDENTIFIER, ROUTINE_BODY, ROUTINE_DEFINITION, "
         "IS_DETERMINISTIC, SQL_DATA_ACCESS, SECURITY_TYPE, SQL_MODE, ROUTINE_COMMENT, DEFINER, "
         "CHARACTER_SET_CLIENT, COLLATION_CONNECTION, DATABASE_COLLATION FROM "
         "information_schema.ROUTINES WHERE ROUTINE_SCHEMA = '" +
             db + "' ORDER BY 1, 2"});
    queries.push_back({"parameters",
                       "SELECT SPECIFIC_NAME, ROUTINE_TYPE, ORDINAL_POSITION, PARAMETER_MODE, "
                       "PARAMETER_NAME, DTD_IDENTIFIER FROM information_schema.PARAMETERS WHERE "
                       "SPECIFIC_SCHEMA = '" +
                           db + "' ORDER BY 1, 2, 3"});
    queries.push_back(
        {"triggers",
         "SELECT EVENT_OBJECT_TABLE, TRIGGER_NAME, EVENT_MANIPULATION, ACTION_TIMING, "
         "ACTION_ORDER, ACTION_STATEMENT, SQL_MODE, DEFINER, CHARACTER_SET_CLIENT, "
         "COLLATION_CONNECTION, DATABASE_COLLATION FROM information_schema.TRIGGERS WHERE "
         "TRIGGER_SCHEMA = '" +
             db + "' ORDER BY 1, 2"});
  }
  // Sequences are found when the function is called, and each one adds its own section that reads
  // the sequence table directly; a different set of sequences therefore changes the number of
  // sections.
  for (auto& r : ClientRows("SELECT TABLE_NAME FROM information_schema.TABLES" + in +
                            " AND TABLE_TYPE = 'SEQUENCE' ORDER BY 1"))
    queries.push_back({"sequence " + r[0],
                       std::string("SELECT minimum_value, maximum_value, start_value, increment, "
                                   "cache_size, cycle_option") +
                           (positions ? ", next_not_cached_value, cycle_count" : "") + " FROM `" +
                           db + "`.`" + r[0] + "`"});
  std::vector<std::pair<std::string, std::string>> out;
  for (auto& [name, sql] : queries) {
    std::string text;
    for (auto& row : ClientRows(sql)) {
      for (auto& cell : row) text += cell + "\t";
      text += "\n";
    }
    // Replaces the quoted database name in definitions, so "`ostrel4321_shop`.`film`" becomes
    // "`DB`.`film`" and the texts of two databases can be compared.
    Replace(text, "`" + db + "`", "`DB`");
    out.emplace_back(name, text);
  }
  return out;
}

void ExpectSameCatalogue(const std::string& want, const std::string& got, bool objects,
                         bool positions) {
  auto a = Catalogue(want, objects, positions);
  auto b = Catalogue(got, objects, positions);
  // A different section count (a sequence more or less) stops the comparison, because the sections
  // would no longer line up by index.
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    // Every section of the reference database must be non-empty, so a section cannot match simply
    // because both sides are empty.
    EXPECT_NE(a[i].second, "") << a[i].first << ": the fixture holds some";
    EXPECT_EQ(b[i].second, a[i].second) << a[i].first;
  }
}

// CHECKSUM TABLE of every table, through the driver; both databases hold rows.
void ExpectSameRows(driver::Driver& d, const std::string& want, const std::string& got,
                    const std::vector<std::string>& tables) {
  for (const auto& t : tables) {
    // CHECKSUM TABLE returns one row of table name and checksum, and column 1 is the checksum.
    // Without exactly one row, a string is returned, so the number check fails with a readable
    // value.
    auto sum = [&](const std::string& db) {
      auto r = d.Execute(Context::Background(), "CHECKSUM TABLE `" + db + "`.`" + t + "`");
      EXPECT_EQ(r.error, "");
      EXPECT_TRUE(r.is_select);
      if (!r.rows || r.rows->size() != 1) return Json("(no checksum)");
      return (*r.rows)[0][1];
    };
    Json a = sum(want);
    // A NULL checksum (for example, for a missing table) is not a number, so this check confirms
    // the reference table really exists.
    EXPECT_TRUE(a.is_number()) << t << ": " << a.dump();
    EXPECT_EQ(sum(got), a) << t;
  }
}

// The dump without the lines that name the database and the time.
std::string WithoutNames(const std::string& dump) {
  // The time and the database name differ between any two dumps, so only these two header lines
  // are dropped before the dumps are compared.
  std::string out;
  for (const auto& line : Lines(dump))
    if (!line.starts_with("-- Generated: ") && !line.starts_with("-- Database: "))
      out += line + "\n";
  return out;
}

// Data, structure and DROP TABLE together make a dump that can also run over an existing copy.
DumpOptions Whole() {
  DumpOptions o;
  o.include_data = true;
  o.include_structure = true;
  o.add_drop_table = true;
  return o;
}

TEST_F(MariaDBSchema, DumpRestoresTheWholeDatabase) {
  std::string first = ReadAll(*db_->DumpDatabase(Context::Background(), kSource, Whole()));
  // What cannot be carried is named at the top.
  EXPECT_NE(first.find("\n-- What this dump does not carry:\n-- accounts and their privileges\n"),
            std::string::npos);
  // Everything in an order that restores: sequences and tables, rows,
  // positions, foreign keys, routines, views after the views they read,
  // triggers after the rows.
  const std::vector<std::string> order = {
      "CREATE SEQUENCE `ticket_seq`",
      "CREATE TABLE `film`",
      "INSERT INTO `film`",
      "CREATE TABLE `staff`",
      "INSERT INTO `store`",
      "DO SETVAL(`ticket_seq`, ",
      "ALTER TABLE `staff` ADD CONSTRAINT `fk_staff_store` FOREIGN KEY (`store_id`) REFERENCES "
      "`store` (`id`) ON DELETE CASCADE ON UPDATE CASCADE;\n",
      "ALTER TABLE `store` ADD CONSTRAINT `fk_store_manager` FOREIGN KEY (`manager_id`) "
      "REFERENCES `staff` (`id`) ON DELETE SET NULL;\n",
      "DELIMITER ;;\nCREATE DEFINER=`test`@`%` FUNCTION `film_value`",
      "DELIMITER $$\nCREATE DEFINER=`test`@`%` PROCEDURE `restock`",
      "'restocked;;' AS note FROM film WHERE id = p_id;\nEND\n$$\nDELIMITER ;\n",
      "VIEW `v_films` AS",
      "VIEW `v_cheap_films` AS",
      "TRIGGER film_ai AFTER INSERT ON film",
      "TRIGGER staff_bu BEFORE UPDATE ON staff",
      "SET FOREIGN_KEY_CHECKS = 1;\n",
  };
  // at moves to each match, so every piece must appear at or after the previous one. A missing
  // piece leaves at where it was, so the pieces after it are still checked.
  size_t at = 0;
  for (const auto& piece : order) {
    size_t found = first.find(piece, at);
    EXPECT_NE(found, std::string::npos) << piece << "\n" << first;
    if (found != std::string::npos) at = found;
  }
  // "-- Database: " is 13 characters, so this holds when the first appearance of the name is the
  // one directly after that label.
  EXPECT_EQ(first.find(Name("shop")), first.find("-- Database: ") + 13)
      << "the dump names its database only in its header";

  CreateEmpty(kCopy);
  // The dump is restored with the client, not the driver, so the text must run as plain client
  // input, including its DELIMITER lines.
  RunScript(kCopy, first);
  ExpectSameCatalogue(kSource, kCopy, true, true);
  ExpectSameRows(*db_, kSource, kCopy, BaseTables(kSource));
  // A second dump, of the restored database, is the first.
  EXPECT_EQ(WithoutNames(ReadAll(*db_->DumpDatabase(Context::Background(), kCopy, Whole()))),
            WithoutNames(first));

  // The dump runs again over the database it came from, which stays as it was.
  RunScript(kSource, first);
  ExpectSameCatalogue(kCopy, kSource, true, true);
  ExpectSameRows(*db_, kCopy, kSource, BaseTables(kSource));
}

TEST_F(MariaDBSchema, PartialDumps) {
  // Two tables with what belongs to them: the sequence their defaults call,
  // their triggers; no views, no routines.
  DumpOptions two = Whole();
  // Only these tables are dumped; the checks below show that their sequence and trigger come along
  // and the other tables' objects do not.
  two.tables = {"film", "film_log"};
  std::string text = ReadAll(*db_->DumpDatabase(Context::Background(), kSource, two));
  for (const char* piece :
       {"CREATE SEQUENCE `ticket_seq`", "DO SETVAL(`ticket_seq`, ", "TRIGGER film_ai",
        "-- views and routines (only a dump of the whole "
        "database holds them)\n"})
    EXPECT_NE(text.find(piece), std::string::npos) << piece;
  // "`staff`" must not appear at all, so neither film table's text may name staff.
  for (const char* piece : {"`staff`", "VIEW", "FUNCTION", "PROCEDURE", "staff_bu"})
    EXPECT_EQ(text.find(piece), std::string::npos) << piece;
  CreateEmpty(kEmpty);
  RunScript(kEmpty, text);
  ExpectSameRows(*db_, kSource, kEmpty, {"film", "film_log"});
  EXPECT_EQ(BaseTables(kEmpty), (std::vector<std::string>{"film", "film_log"}));
  EXPECT_EQ(ClientRows("SELECT TRIGGER_NAME FROM information_schema.TRIGGERS WHERE "
                       "TRIGGER_SCHEMA = '" +
                       kEmpty + "'"),
            (Rows{{"film_ai"}}));
  // The restored default calls the restored sequence.
  auto next = ClientRows(
      "INSERT INTO film (title) VALUES ('New'); SELECT ticket FROM film WHERE "
      "title = 'New'; SELECT next_not_cached_value FROM `" +
          kSource + "`.ticket_seq;",
      kEmpty);
  ASSERT_EQ(next.size(), 2u);
  EXPECT_EQ(next[0][0], next[1][0]);

  // Rows only: INSERTs and sequence positions, nothing made.
  DumpOptions rows;
  // Only include_data is set here, and the dump must contain no DDL, not even DROP statements.
  rows.include_data = true;
  std::string data = ReadAll(*db_->DumpDatabase(Context::Background(), kSource, rows));
  EXPECT_NE(data.find("INSERT INTO `staff`"), std::string::npos);
  EXPECT_NE(data.find("DO SETVAL(`ticket_seq`, "), std::string::npos);
  for (const char* piece : {"CREATE ", "ALTER TABLE", "DELIMITER", "DROP "})
    EXPECT_EQ(data.find(piece), std::string::npos) << piece;

  // Structure only: no rows, no positions; it restores into empty tables.
  DumpOptions structure;
  structure.include_structure = true;
  std::string bare = ReadAll(*db_->DumpDatabase(Context::Background(), kSource, structure));
  EXPECT_EQ(bare.find("INSERT INTO `"), std::string::npos);
  EXPECT_EQ(bare.find("SETVAL"), std::string::npos);
  // Recreated because kEmpty still holds the partial restore from above.
  CreateEmpty(kEmpty);
  RunScript(kEmpty, bare);
  // Positions are off because AUTO_INCREMENT and sequence counters stay at their start values when
  // no rows or SETVAL are restored.
  ExpectSameCatalogue(kSource, kEmpty, true, false);
  EXPECT_EQ(ClientRows("SELECT COUNT(*) FROM staff", kEmpty), (Rows{{"0"}}));
}

// The column's definition clause as SHOW CREATE TABLE writes it, from
// "GENERATED" to the end of its line.
std::string GenerationClause(const std::string& create, const std::string& column) {
  for (const auto& line : Lines(create)) {
    if (!line.starts_with("  `" + column + "` ")) continue;
    size_t at = line.find("GENERATED ALWAYS AS");
    if (at == std::string::npos) return "";
    std::string clause = line.substr(at);
    if (clause.ends_with(",")) clause.pop_back();
    return clause;
  }
  return "";
}

TEST_F(MariaDBSchema, CatalogueAnswersWhatTheServerHolds) {
  const std::string of = "TABLE_SCHEMA = '" + kSource + "'";
  size_t foreign = 0, triggers = 0, generated = 0;
  for (const auto& table : BaseTables(kSource)) {
    SCOPED_TRACE(table);
    const std::string in = of + " AND TABLE_NAME = '" + table + "'";
    auto st = db_->TableStructure(Context::Background(), kSource, table);
    // Column 1 of SHOW CREATE TABLE is the CREATE text; GenerationClause reads it below.
    const std::string create =
        ClientRows("SHOW CREATE TABLE `" + kSource + "`.`" + table + "`")[0][1];
    EXPECT_EQ(
        st.collation,
        ClientRows("SELECT TABLE_COLLATION FROM information_schema.TABLES WHERE " + in)[0][0]);

    // COALESCE turns a NULL default or collation into '', which is what the driver's fields are
    // compared with, so NULL and an empty value cannot be told apart here.
    auto cols = ClientRows(
        "SELECT COLUMN_NAME, COLUMN_TYPE, IS_NULLABLE, COALESCE(COLUMN_DEFAULT, ''), COLUMN_KEY, "
        "EXTRA, COLUMN_COMMENT, IS_GENERATED, COALESCE(COLLATION_NAME, '') FROM "
        "information_schema.COLUMNS WHERE " +
        in + " ORDER BY ORDINAL_POSITION");
    ASSERT_EQ(st.columns->size(), cols.size());
    for (size_t i = 0; i < cols.size(); ++i) {
      const auto& c = (*st.columns)[i];
      const auto& w = cols[i];
      EXPECT_EQ(c.name, w[0]);
      EXPECT_EQ(c.type, w[1]) << w[0];
      EXPECT_EQ(c.nullable, w[2] == "YES") << w[0];
      EXPECT_EQ(c.default_value, w[3]) << w[0];
      EXPECT_EQ(c.primary_key, w[4] == "PRI") << w[0];
      EXPECT_EQ(c.auto_increment, w[5].find("auto_increment") != std::string::npos) << w[0];
      EXPECT_EQ(c.comment, w[6]) << w[0];
      EXPECT_EQ(c.collation, w[8]) << w[0];
      // For a generated column, the driver's extra is expected to hold the clause from SHOW
      // CREATE, not information_schema's EXTRA.
      if (w[7] == "ALWAYS") {
        ++generated;
        EXPECT_EQ(c.extra, GenerationClause(create, w[0])) << w[0];
        EXPECT_NE(c.extra, "") << w[0];
      } else {
        EXPECT_EQ(c.extra, w[5]) << w[0];
      }
    }

    // Indexes are keyed by name in a std::map, so the order of the driver's list does not matter.
    // The column lists keep their SEQ_IN_INDEX order.
    std::map<std::string, std::tuple<std::vector<std::string>, bool, std::string>> want_ix, got_ix;
    for (auto& r : ClientRows("SELECT INDEX_NAME, COLUMN_NAME, NON_UNIQUE, INDEX_TYPE FROM "
                              "information_schema.STATISTICS WHERE " +
                              in + " ORDER BY INDEX_NAME, SEQ_IN_INDEX")) {
      auto& ix = want_ix[r[0]];
      std::get<0>(ix).push_back(r[1]);
      // Each row of an index rewrites the flags; these are the same for every column of one index.
      std::get<1>(ix) = r[2] == "0";
      std::get<2>(ix) = r[3];
    }
    for (auto& ix : *st.indexes) got_ix[ix.name] = {*ix.columns, ix.unique, ix.type};
    EXPECT_EQ(got_ix, want_ix);

    // One row per key column, which must come in the order of the query below: constraint name,
    // then position within the key.
    Rows fks;
    for (auto& fk : *st.foreign_keys)
      fks.push_back({fk.name, fk.column, fk.referenced_table, fk.referenced_column, fk.on_update,
                     fk.on_delete});
    EXPECT_EQ(fks, ClientRows("SELECT k.CONSTRAINT_NAME, k.COLUMN_NAME, k.REFERENCED_TABLE_NAME, "
                              "k.REFERENCED_COLUMN_NAME, r.UPDATE_RULE, r.DELETE_RULE FROM "
                              "information_schema.KEY_COLUMN_USAGE k JOIN "
                              "information_schema.REFERENTIAL_CONSTRAINTS r ON "
                              "r.CONSTRAINT_SCHEMA = k.CONSTRAINT_SCHEMA AND r.CONSTRAINT_NAME = "
                              "k.CONSTRAINT_NAME WHERE k." +
                              of + " AND k.TABLE_NAME = '" + table +
                              "' AND k.REFERENCED_TABLE_NAME IS NOT NULL ORDER BY 1, "
                              "k.ORDINAL_POSITION"));
    foreign += fks.size();

    Rows trg;
    for (auto& t : st.triggers) {
      EXPECT_EQ(t.table, table);
      trg.push_back({t.name, t.event, t.timing, t.statement});
    }
    EXPECT_EQ(trg, ClientRows("SELECT TRIGGER_NAME, EVENT_MANIPULATION, ACTION_TIMING, "
                              "ACTION_STATEMENT FROM information_schema.TRIGGERS WHERE "
                              "EVENT_OBJECT_SCHEMA = '" +
                              kSource + "' AND EVENT_OBJECT_TABLE = '" + table +
                              "' ORDER BY TRIGGER_NAME"));
    triggers += trg.size();
  }
  // These totals tie the checks to the fixture, so the loops cannot pass by finding nothing: two
  // foreign keys, two triggers and two generated columns.
  EXPECT_EQ(foreign, 2u);
  EXPECT_EQ(triggers, 2u);
  EXPECT_EQ(generated, 2u);
  // The cycle's rules, as the fixture made them.
  auto store = db_->TableStructure(Context::Background(), kSource, "store");
  // The first test's dump writes this key with only ON DELETE SET NULL, while the catalogue
  // reports its update rule as RESTRICT.
  ASSERT_EQ(store.foreign_keys->size(), 1u);
  EXPECT_EQ((*store.foreign_keys)[0].on_update, "RESTRICT");
  EXPECT_EQ((*store.foreign_keys)[0].on_delete, "SET NULL");

  Rows views;
  for (auto& v : db_->Views(Context::Background(), kSource))
    views.push_back({v.name, v.definition});
  // The driver's view order is not being tested, so its list is sorted to match the ORDER BY 1 of
  // the reference query.
  std::sort(views.begin(), views.end());
  EXPECT_EQ(views, ClientRows("SELECT TABLE_NAME, VIEW_DEFINITION FROM information_schema.VIEWS "
                              "WHERE " +
                              of + " ORDER BY 1"));
  EXPECT_EQ(views.size(), 2u);

  // A routine's definition is its whole CREATE text.
  Rows routines, want;
  for (auto& p : db_->Functions(Context::Background(), kSource))
    routines.push_back({p.name, p.type, p.definition});
  std::sort(routines.begin(), routines.end());
  for (auto& r : ClientRows("SELECT ROUTINE_NAME, ROUTINE_TYPE FROM information_schema.ROUTINES "
                            "WHERE ROUTINE_SCHEMA = '" +
                            kSource + "' ORDER BY 1, 2"))
    want.push_back({r[0], r[1],
                    ClientRows("SHOW CREATE " + r[1] + " `" + kSource + "`.`" + r[0] + "`")[0][2]});
  EXPECT_EQ(routines, want);
  ASSERT_EQ(routines.size(), 2u);
  // After sorting by name, "film_value" comes before "restock", so index 0 is the function.
  EXPECT_TRUE(routines[0][2].starts_with("CREATE DEFINER=`test`@`%` FUNCTION `film_value`"));

  // The trigger list's statement, run as the trigger operation runs it.
  auto list = Run(db_->SqlDialect()->TriggersSQL(kSource), kSource);
  std::map<std::string, size_t> at;
  // Columns are looked up by their upper-cased names, so the case of the labels does not matter;
  // at.at throws if a column is missing.
  for (size_t i = 0; i < list.columns->size(); ++i) at[Upper((*list.columns)[i].name)] = i;
  Rows got;
  for (auto& row : *list.rows) {
    std::vector<std::string> cells;
    for (const char* c : {"TRIGGER_NAME", "EVENT_OBJECT_TABLE", "EVENT_MANIPULATION",
                          "ACTION_TIMING", "ACTION_STATEMENT"})
      cells.push_back(row[at.at(c)].get<std::string>());
    got.push_back(std::move(cells));
  }
  // Rows are compared in order, so the dialect's query must return them sorted by trigger name.
  EXPECT_EQ(got, ClientRows("SELECT TRIGGER_NAME, EVENT_OBJECT_TABLE, EVENT_MANIPULATION, "
                            "ACTION_TIMING, ACTION_STATEMENT FROM information_schema.TRIGGERS "
                            "WHERE TRIGGER_SCHEMA = '" +
                            kSource + "' ORDER BY TRIGGER_NAME"));

  // Result columns carry the server's type names: information_schema's
  // DATA_TYPE (UNSIGNED before an unsigned integer), JSON for a column the
  // server keeps as LONGTEXT checked by json_valid.
  const std::string ints = " tinyint smallint mediumint int bigint ";
  for (auto& r : ClientRows("SELECT TABLE_NAME FROM information_schema.TABLES WHERE " + of +
                            " AND TABLE_TYPE IN ('BASE TABLE', 'VIEW') ORDER BY 1")) {
    const std::string& table = r[0];
    auto result = Run("SELECT * FROM `" + kSource + "`.`" + table + "`");
    std::vector<std::string> types, expected;
    for (auto& c : *result.columns) types.push_back(c.type);
    for (auto& c : ClientRows(
             "SELECT c.DATA_TYPE, c.COLUMN_TYPE, EXISTS (SELECT 1 FROM "
             "information_schema.CHECK_CONSTRAINTS k WHERE k.CONSTRAINT_SCHEMA = c.TABLE_SCHEMA "
             "AND k.TABLE_NAME = c.TABLE_NAME AND k.CHECK_CLAUSE = CONCAT('json_valid(`', "
             "c.COLUMN_NAME, '`)')) FROM information_schema.COLUMNS c WHERE c." +
             of + " AND c.TABLE_NAME = '" + table + "' ORDER BY c.ORDINAL_POSITION")) {
      // For example, DATA_TYPE "int" with COLUMN_TYPE "int(10) unsigned" expects "UNSIGNED INT",
      // while "decimal(10,2) unsigned" is not in the list and expects "DECIMAL".
      bool unsig = ints.find(" " + c[0] + " ") != std::string::npos &&
                   c[1].find(" unsigned") != std::string::npos;
      // The EXISTS looks for a check constraint on the same TABLE_NAME whose clause is exactly
      // json_valid of this column; such a column expects "JSON".
      expected.push_back(c[2] == "1" ? "JSON" : (unsig ? "UNSIGNED " : "") + Upper(c[0]));
    }
    EXPECT_EQ(types, expected) << table;
  }
}

// One read of many tables gives each table what its own read gives.
TEST_F(MariaDBSchema, BatchedStructuresEqualTheReadsOfEachTable) {
  auto tables = BaseTables(kSource);
  // At least two tables are needed, so the read really covers more than one table.
  ASSERT_GT(tables.size(), 1u);
  auto reads = db_->TableStructures(Context::Background(), kSource, tables);
  ASSERT_EQ(reads.size(), tables.size());
  for (size_t i = 0; i < tables.size(); ++i) {
    SCOPED_TRACE(tables[i]);
    EXPECT_EQ(reads[i].table, tables[i]);
    EXPECT_EQ(reads[i].error, "");
    // Results must come in the order the tables were requested, each with no error and equal to a
    // single-table read.
    EXPECT_EQ(reads[i].structure, db_->TableStructure(Context::Background(), kSource, tables[i]));
  }
}

TEST_F(MariaDBSchema, CreateTextsRunOnAnEmptyDatabase) {
  CreateEmpty(kEmpty);
  // Every table's CREATE part first (sequences it needs, each made once),
  // then the ALTERs that add the foreign keys.
  std::vector<std::string> alters;
  std::vector<std::string> made;
  for (const auto& table : BaseTables(kSource)) {
    std::string text = db_->ShowCreateTable(Context::Background(), kSource, table);
    std::string first;
    // Statements end with ";\n". end keeps the ';' and at skips the newline, so "CREATE SEQUENCE s
    // ...;\nCREATE TABLE t (...);\nALTER TABLE ..." splits into three statements, and a last piece
    // without ";\n" runs to the end of the text.
    for (size_t at = 0; at < text.size();) {
      size_t end = text.find(";\n", at);
      end = end == std::string::npos ? text.size() : end + 1;
      std::string statement = text.substr(at, end - at);
      at = end + 1;
      // The ALTERs wait until every table exists, because store and staff reference each other.
      if (statement.starts_with("ALTER TABLE ")) {
        alters.push_back(statement);
      } else if (std::find(made.begin(), made.end(), statement) == made.end()) {
        made.push_back(statement);
        first += statement + "\n";
      }
    }
    // A table's statements that are not ALTERs run together as one multi-statement text in kEmpty.
    EXPECT_EQ(Run(first, kEmpty).error, "") << first;
  }
  EXPECT_EQ(alters.size(), 2u);
  for (const auto& alter : alters) Run(alter, kEmpty);
  // Views as their texts run, each once the views it reads are there.
  std::vector<std::string> views;
  for (auto& r : ClientRows("SELECT TABLE_NAME FROM information_schema.VIEWS WHERE TABLE_SCHEMA "
                            "= '" +
                            kSource + "' ORDER BY 1"))
    views.push_back(db_->ShowCreateTable(Context::Background(), kSource, r[0]));
  // Failures go straight through Execute, so they do not fail the test. A view whose dependency is
  // not there yet waits for the next round; five rounds handle chains of views up to five deep.
  for (size_t round = 0; !views.empty() && round < 5; ++round) {
    std::vector<std::string> waiting;
    for (auto& v : views) {
      EXPECT_TRUE(v.starts_with("CREATE ALGORITHM=")) << v;
      if (db_->Execute(Context::Background(), v, {.database = kEmpty}).error != "")
        waiting.push_back(v);
    }
    views = std::move(waiting);
  }
  // gtest evaluates the message only on failure, when views still holds at least one text.
  EXPECT_TRUE(views.empty()) << views.front();
  // Routines and triggers were not created here, and no rows were loaded, so both objects and
  // positions are off.
  ExpectSameCatalogue(kSource, kEmpty, false, false);
}

}  // namespace
}  // namespace ostrel::driver::mysql
