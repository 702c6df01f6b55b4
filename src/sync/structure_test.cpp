/*
 * Checks StructureComparer against fake drivers: each test builds a source and a target side from
 * table names, structures and views, runs Compare with the database names "src" and "dst", and
 * matches every difference, flattened to one text line, or the script GenerateScript writes from
 * it. The tests cover each dialect's statements, name quoting, the kinds and predicates of
 * indexes, checks, triggers, collations, SQLite's table rebuilds, skipped objects and failed
 * listings. The last tests build differences by hand and give them straight to GenerateScript,
 * with no catalogue read, to fix its framing, its ordering, its comment lines and the page's
 * ticks.
 */
#include "sync/structure.h"

#include <gtest/gtest.h>

#include "support/errors.h"
#include "support/fake_driver.h"

namespace ostrel::sync {
namespace {

using driver::ForeignKey;
using driver::Index;
using driver::TableColumn;
using driver::TableStructure;
using driver::Trigger;
using driver::View;
using testing::ErrorOf;
using testing::FakeDriver;

// Builds a column that is nullable and has no default unless told otherwise; the expected
// definitions show NOT NULL or DEFAULT only when these arguments set them, as "new`col varchar(10)
// NOT NULL DEFAULT 'x'".
TableColumn Col(std::string name, std::string type, bool nullable = true, std::string def = "") {
  TableColumn c;
  c.name = std::move(name);
  c.type = std::move(type);
  c.nullable = nullable;
  c.default_value = std::move(def);
  return c;
}

// Builds an index whose columns keep the order given; that order counts, since "same" on (a, b)
// against (b, a) is reported as a modified index.
Index Ix(std::string name, std::vector<std::string> columns, bool unique = false) {
  Index ix;
  ix.name = std::move(name);
  ix.columns = std::move(columns);
  ix.unique = unique;
  return ix;
}

// Makes a fake driver of the given dialect and connects it before returning it. The table listing
// and the structure map are filled separately, so a listed name need not have a structure entry
// ("only`dst" in the first test has none); only the table names are set in the listing.
std::unique_ptr<FakeDriver> Side(driver::DriverType type, std::vector<std::string> tables,
                                 std::map<std::string, TableStructure> structures = {},
                                 std::vector<View> views = {}) {
  auto d = std::make_unique<FakeDriver>(type);
  for (auto& t : tables) {
    driver::Table table;
    table.name = t;
    d->tables.push_back(table);
  }
  d->structures = std::move(structures);
  d->views = std::move(views);
  d->Connect(Context::Background(), {});
  return d;
}

// Compares under the fixed names "src" and "dst"; these names reappear in the expectations, as in
// "[dst].[dbo].[t]" for SQL Server and "DST" for Oracle.
ComparisonResult Compare(FakeDriver& source, FakeDriver& target,
                         StructureSyncOptions o = DefaultStructureOptions()) {
  return StructureComparer(source, target, "src", "dst", o).Compare(Context::Background());
}

// "diffType objectType parent.name | sourceDef | targetDef | sql" per difference.
std::vector<std::string> Lines(const ComparisonResult& r) {
  std::vector<std::string> out;
  // A result with no differences has null structure_diffs, so value_or turns it into no lines
  // rather than dereferencing null.
  for (const auto& d : r.structure_diffs.value_or(std::vector<StructureDifference>{})) {
    out.push_back(d.diff_type + " " + d.object_type + " " + d.parent_name + "." + d.object_name +
                  " | " + d.source_def + " | " + d.target_def + " | " + d.sql);
  }
  return out;
}

// Every name holds a backquote, and each statement doubles it inside backquotes ("`t``1`"). The
// column i`d of type int against INT is no difference, since letter case alone does not count. The
// two PRIMARY indexes cover different columns, yet no line appears for them.
TEST(StructureCompare, EveryFormWithABackquoteInItsName) {
  TableStructure s, t;
  s.columns = {Col("i`d", "int", false), Col("new`col", "varchar(10)", false, "'x'"),
               Col("ch", "int", true, "0")};
  t.columns = {Col("i`d", "INT", false), Col("old`col", "text"), Col("ch", "int", true, "'0'")};
  s.indexes = {Ix("PRIMARY", {"i`d"}), Ix("new`ix", {"a`", "b"}, true), Ix("same", {"a", "b"})};
  t.indexes = {Ix("PRIMARY", {"other"}), Ix("old`ix", {"c"}), Ix("same", {"b", "a"})};
  s.foreign_keys = {ForeignKey{"fk`new", "c`1", "p`t", "i`d", "CASCADE", "SET NULL"}};
  t.foreign_keys = {ForeignKey{"fk`old", "c", "p", "id", "", ""}};
  s.triggers = {Trigger{"tr`new", "t`1", "INSERT", "AFTER", "SET @a = 1"}};
  t.triggers = {Trigger{"tr`old", "t`1", "UPDATE", "BEFORE", "SET @b = 1"}};
  // The missing table's structure has no triggers, so it gives one missing-table line and no
  // trigger line beside it.
  auto fresh = s;
  fresh.triggers.clear();
  auto source = Side(driver::kMySQL, {"t`1", "only`src"}, {{"t`1", s}, {"only`src", fresh}},
                     {View{"v`new", "", "select 1"}, View{"v`same", "", "select\n   2"},
                      View{"v`mod", "", "select 3"}});
  auto target = Side(driver::kMySQL, {"t`1", "only`dst"}, {{"t`1", t}},
                     {View{"v`old", "", "select 4"}, View{"v`same", "", "select 2 "},
                      View{"v`mod", "", "select  4"}});
  // The fake target returns this text for CreateTableSQL; it stands as both the source definition
  // and the statement of the missing table. The extra table's double-quoted DROP comes from the
  // target driver's DropTableSQL, not from the backquoted form that the other statements use.
  target->create_table_text = "CREATE TABLE made";
  auto r = Compare(*source, *target);
  EXPECT_EQ(r.source_database, "src");
  EXPECT_EQ(r.target_database, "dst");
  // Counts the source's two tables, t`1 and only`src; the table found only on the target is not
  // counted.
  EXPECT_EQ(r.tables_compared, 2);
  EXPECT_EQ(r.structure_changes, int64_t(Lines(r).size()));
  // Lines come table by table (missing, then extra), then per table: columns (extra, missing,
  // modified), indexes, foreign keys, triggers, and the views last. A modified index or view is a
  // drop and a create joined by ";\n". A missing column is placed AFTER the column before it in
  // the source. v`same matches despite its line break and trailing blank, while "select 3" against
  // "select  4" is a change. Column ch differs only by its default, 0 against '0'.
  EXPECT_EQ(
      Lines(r),
      (std::vector<std::string>{
          "missing table .only`src | CREATE TABLE made |  | CREATE TABLE made",
          "extra table .only`dst |  | Table exists in target | DROP TABLE \"only`dst\"",
          "extra column t`1.old`col |  | Column exists in target | "
          "ALTER TABLE `t``1` DROP COLUMN `old``col`",
          "missing column t`1.new`col | new`col varchar(10) NOT NULL DEFAULT 'x' |  | "
          "ALTER TABLE `t``1` ADD COLUMN `new``col` varchar(10) NOT NULL DEFAULT 'x' AFTER "
          "`i``d`",
          "modified column t`1.ch | ch int DEFAULT 0 | ch int DEFAULT '0' | "
          "ALTER TABLE `t``1` MODIFY COLUMN `ch` int DEFAULT 0",
          "missing index t`1.new`ix | UNIQUE INDEX new`ix (a`, b) |  | "
          "ALTER TABLE `t``1` ADD UNIQUE INDEX `new``ix` (`a```, `b`)",
          "extra index t`1.old`ix |  | Index exists in target | "
          "ALTER TABLE `t``1` DROP INDEX `old``ix`",
          "modified index t`1.same | INDEX same (a, b) | INDEX same (b, a) | "
          "ALTER TABLE `t``1` DROP INDEX `same`;\nALTER TABLE `t``1` ADD INDEX `same` (`a`, `b`)",
          "missing foreignKey t`1.fk`new | FOREIGN KEY (c`1) REFERENCES p`t(i`d) ON UPDATE CASCADE "
          "ON DELETE SET NULL |  | ALTER TABLE `t``1` ADD CONSTRAINT `fk``new` FOREIGN KEY "
          "(`c``1`) "
          "REFERENCES `p``t` (`i``d`) ON UPDATE CASCADE ON DELETE SET NULL",
          "extra foreignKey t`1.fk`old |  | Foreign key exists in target | "
          "ALTER TABLE `t``1` DROP FOREIGN KEY `fk``old`",
          "missing trigger t`1.tr`new | AFTER INSERT ON t`1 |  | "
          "CREATE TRIGGER `tr``new` AFTER INSERT ON `t``1` FOR EACH ROW SET @a = 1",
          "extra trigger t`1.tr`old |  | Trigger exists in target | DROP TRIGGER IF EXISTS "
          "`tr``old`",
          "missing view .v`new | select 1 |  | CREATE VIEW `v``new` AS select 1",
          "extra view .v`old |  | View exists in target | DROP VIEW IF EXISTS `v``old`",
          "modified view .v`mod | select 3 | select  4 | "
          "DROP VIEW IF EXISTS `v``mod`;\nCREATE VIEW `v``mod` AS select 3",
      }));
  // Under the default options the missing table and the missing index on the existing table t`1
  // are selected; the extra table is not.
  const auto& diffs = *r.structure_diffs;
  EXPECT_TRUE(diffs[0].selected);   // createMissing
  EXPECT_FALSE(diffs[1].selected);  // dropExtra
  EXPECT_TRUE(diffs[5].selected);   // alterDifferent
  // A missing table depends on the tables its foreign keys reference: only`src carries fk`new
  // towards p`t. Differences that are not missing tables keep null dependencies.
  EXPECT_EQ(diffs[0].dependencies, (std::vector<std::string>{"p`t"}));
  EXPECT_EQ(diffs[2].dependencies, std::nullopt);
  // The missing table's definition: its key from PRIMARY, its other indexes.
  auto calls = target->calls();
  // The recorded call holds the operation, its arguments (the target database, then the table) and
  // two further fields; the match shows that the CREATE text was asked of the target under "dst".
  EXPECT_NE(std::find(calls.begin(), calls.end(),
                      FakeDriver::Call{"CreateTableSQL", {"dst", "only`src"}, "", 0}),
            calls.end());
}

// Every statement in the target's own dialect: PostgreSQL's ALTER COLUMN
// forms and its DROP INDEX and DROP TRIGGER … ON, SQLite's DROP INDEX
// without ON, both with double-quoted names.
TEST(StructureCompare, StatementsInTheTargetsDialect) {
  // One pair of structures serves both dialects. For PostgreSQL, ch as bigint NOT NULL DEFAULT 0
  // against integer, nullable and with no default, gives three ALTER COLUMN statements: TYPE, SET
  // NOT NULL and SET DEFAULT. A foreign key with an empty ON DELETE writes only its ON UPDATE
  // clause, and a double quote in a name is doubled.
  TableStructure s, t;
  s.columns = {Col("id", "integer", false), Col("new\"col", "text"),
               Col("ch", "bigint", false, "0")};
  t.columns = {Col("id", "integer", false), Col("old", "text"), Col("ch", "integer", true)};
  s.indexes = {Ix("ix\"n", {"ch"})};
  t.indexes = {Ix("stale", {"old"})};
  s.foreign_keys = {ForeignKey{"fk", "ch", "p", "id", "CASCADE", ""}};
  t.triggers = {Trigger{"tr", "t", "UPDATE", "BEFORE", "EXECUTE FUNCTION f()"}};
  struct Case {
    driver::DriverType type;
    std::vector<std::string> sql;
  };
  std::vector<Case> cases = {
      {driver::kPostgreSQL,
       {"ALTER TABLE \"t\" DROP COLUMN \"old\"", "ALTER TABLE \"t\" ADD COLUMN \"new\"\"col\" text",
        "ALTER TABLE \"t\" ALTER COLUMN \"ch\" TYPE bigint;\n"
        "ALTER TABLE \"t\" ALTER COLUMN \"ch\" SET NOT NULL;\n"
        "ALTER TABLE \"t\" ALTER COLUMN \"ch\" SET DEFAULT 0",
        "CREATE INDEX \"ix\"\"n\" ON \"t\" (\"ch\")", "DROP INDEX IF EXISTS \"stale\"",
        "ALTER TABLE \"t\" ADD CONSTRAINT \"fk\" FOREIGN KEY (\"ch\") REFERENCES \"p\" (\"id\") "
        "ON UPDATE CASCADE",
        "DROP TRIGGER IF EXISTS \"tr\" ON \"t\""}},
      {driver::kSQLite,
       {"ALTER TABLE \"t\" DROP COLUMN \"old\"", "ALTER TABLE \"t\" ADD COLUMN \"new\"\"col\" text",
        "CREATE INDEX \"ix\"\"n\" ON \"t\" (\"ch\")", "DROP INDEX IF EXISTS \"stale\"",
        "DROP TRIGGER IF EXISTS \"tr\""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    // SQLite changes a column, adds one before others or a foreign key only
    // by rebuilding its table (below): not here.
    auto mine = s;
    auto theirs = t;
    // Makes ch and the foreign key equal on the SQLite target, so neither is a difference there.
    // The rotation turns the source's [id, new"col, ch] into [id, ch, new"col], so the new column
    // comes last and is added with a plain ADD COLUMN.
    if (c.type == driver::kSQLite) {
      (*theirs.columns)[2] = (*s.columns)[2];
      theirs.foreign_keys = s.foreign_keys;
      std::rotate(mine.columns->begin() + 1, mine.columns->begin() + 2, mine.columns->end());
    }
    auto source = Side(c.type, {"t"}, {{"t", mine}});
    auto target = Side(c.type, {"t"}, {{"t", theirs}});
    auto r = Compare(*source, *target);
    std::vector<std::string> sql;
    for (const auto& d : r.structure_diffs.value_or(std::vector<StructureDifference>{})) {
      sql.push_back(d.sql);
    }
    // Statements in the order the differences are listed: the extra column dropped, the missing
    // one added, the column changed, then the missing index created before the extra one is
    // dropped, the foreign key, and the trigger.
    EXPECT_EQ(sql, c.sql);
    // Neither PostgreSQL nor SQLite gets a USE line in the script; only MySQL and MariaDB targets
    // do, as the Frames test shows.
    EXPECT_EQ(StructureComparer(*source, *target, "src", "dst", DefaultStructureOptions())
                  .GenerateScript(r, std::nullopt)
                  .find("USE"),
              std::string::npos);
  }
}

// SQL Server's and Oracle's forms of the same differences (no server here:
// the statements as the script gives them, from drivers of those dialects).
TEST(StructureCompare, SQLServerAndOracleScripts) {
  // drop_extra selects the extra foreign key, index and column, so they are scripted too. The
  // script follows the header's order: removals first, then the changed column, the missing
  // column, the indexes and the foreign key, framed by START TRANSACTION and COMMIT, which the
  // default options ask for.
  TableStructure s, t;
  s.columns = {Col("id", "int", false), Col("ch", "bigint", false, "0"), Col("new", "int")};
  t.columns = {Col("id", "int", false), Col("old", "int"), Col("ch", "int", true)};
  Index down = Ix("ix", {"ch", "id"});
  // Flags each column of the index in turn, giving "[ch] DESC, [id]" on both servers.
  down.descending = {true, false};
  Index part = Ix("part", {"new"}, true);
  part.where = "([new]>(0))";
  s.indexes = {down, part};
  t.indexes = {Ix("stale", {"old"})};
  s.foreign_keys = {ForeignKey{"fk", "ch", "p", "id", "CASCADE", ""}};
  t.foreign_keys = {ForeignKey{"fk_old", "old", "p", "id", "", ""}};
  auto o = DefaultStructureOptions();
  o.drop_extra = true;
  struct Case {
    driver::DriverType type;
    std::string script;
  } cases[] = {
      {driver::kMSSQL,
       "START TRANSACTION;\n"
       "\n"
       "-- extra: foreignKey fk_old\n"
       "ALTER TABLE [dst].[dbo].[t] DROP CONSTRAINT IF EXISTS [fk_old];\n"
       "\n"
       "-- extra: index stale\n"
       "DROP INDEX IF EXISTS [stale] ON [dst].[dbo].[t];\n"
       "\n"
       "-- extra: column old\n"
       "DECLARE @ostrel_default_1a0fad1921d08076 nvarchar(300) = (SELECT QUOTENAME(d.name) FROM "
       "sys.default_constraints d INNER JOIN sys.columns c ON c.object_id = d.parent_object_id AND "
       "c.column_id = d.parent_column_id WHERE d.parent_object_id = OBJECT_ID(N'[dst].[dbo].[t]') "
       "AND c.name = N'old');\n"
       "IF @ostrel_default_1a0fad1921d08076 IS NOT NULL EXEC(N'ALTER TABLE [dst].[dbo].[t] DROP "
       "CONSTRAINT ' + @ostrel_default_1a0fad1921d08076);\n"
       "ALTER TABLE [dst].[dbo].[t] DROP COLUMN [old];\n"
       "\n"
       "-- modified: column ch\n"
       "DECLARE @ostrel_default_08a25607b54a22ae nvarchar(300) = (SELECT QUOTENAME(d.name) FROM "
       "sys.default_constraints d INNER JOIN sys.columns c ON c.object_id = d.parent_object_id AND "
       "c.column_id = d.parent_column_id WHERE d.parent_object_id = OBJECT_ID(N'[dst].[dbo].[t]') "
       "AND c.name = N'ch');\n"
       "IF @ostrel_default_08a25607b54a22ae IS NOT NULL EXEC(N'ALTER TABLE [dst].[dbo].[t] DROP "
       "CONSTRAINT ' + @ostrel_default_08a25607b54a22ae);\n"
       "ALTER TABLE [dst].[dbo].[t] ALTER COLUMN [ch] bigint NOT NULL;\n"
       "ALTER TABLE [dst].[dbo].[t] ADD DEFAULT 0 FOR [ch];\n"
       "\n"
       "-- missing: column new\n"
       "ALTER TABLE [dst].[dbo].[t] ADD [new] int NULL;\n"
       "\n"
       "-- missing: index ix\n"
       "CREATE INDEX [ix] ON [dst].[dbo].[t] ([ch] DESC, [id]);\n"
       "\n"
       "-- missing: index part\n"
       "CREATE UNIQUE INDEX [part] ON [dst].[dbo].[t] ([new]) WHERE ([new]>(0));\n"
       "\n"
       "-- missing: foreignKey fk\n"
       "ALTER TABLE [dst].[dbo].[t] ADD CONSTRAINT [fk] FOREIGN KEY ([ch]) REFERENCES [p] ([id]) "
       "ON UPDATE CASCADE;\n"
       "\n"
       "COMMIT;\n"},
      {driver::kOracle,
       "START TRANSACTION;\n"
       "\n"
       "-- extra: foreignKey fk_old\n"
       "ALTER TABLE \"DST\".\"t\" DROP CONSTRAINT \"fk_old\";\n"
       "\n"
       "-- extra: index stale\n"
       "DROP INDEX \"DST\".\"stale\";\n"
       "\n"
       "-- extra: column old\n"
       "ALTER TABLE \"DST\".\"t\" DROP COLUMN \"old\";\n"
       "\n"
       "-- modified: column ch\n"
       "ALTER TABLE \"DST\".\"t\" MODIFY (\"ch\" bigint DEFAULT 0 NOT NULL);\n"
       "\n"
       "-- missing: column new\n"
       "ALTER TABLE \"DST\".\"t\" ADD (\"new\" int);\n"
       "\n"
       "-- missing: index ix\n"
       "CREATE INDEX \"DST\".\"ix\" ON \"DST\".\"t\" (\"ch\" DESC, \"id\");\n"
       "\n"
       "-- missing: index part\n"
       "-- Not synced: index part: the target has no partial indexes (WHERE)\n"
       "\n"
       "-- missing: foreignKey fk\n"
       "ALTER TABLE \"DST\".\"t\" ADD CONSTRAINT \"fk\" FOREIGN KEY (\"ch\") REFERENCES \"p\" "
       "(\"id\");\n"
       "\n"
       "COMMIT;\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    auto source = Side(c.type, {"t"}, {{"t", s}});
    auto target = Side(c.type, {"t"}, {{"t", t}});
    StructureComparer structure(*source, *target, "src", "dst", o);
    // Gives no ticks, so the selected flag that Compare set on each difference decides what is
    // scripted.
    EXPECT_EQ(structure.GenerateScript(structure.Compare(Context::Background())), c.script);
  }
}

// An index's kind (FULLTEXT, SPATIAL, PostgreSQL's access methods) and a
// partial index's predicate, compared as the target writes them: what it
// writes is made, what it has no form for is listed with a comment line
// for its statement and nothing made.
TEST(StructureCompare, IndexKindsAndPredicatesAsTheTargetWritesThem) {
  // Copies the index and sets its kind and predicate; an empty kind or predicate leaves the index
  // plain and whole.
  auto typed = [](Index ix, std::string type, std::string where = "") {
    ix.type = std::move(type);
    ix.where = std::move(where);
    return ix;
  };
  struct Case {
    const char* what;
    driver::DriverType source, target;
    Index ours;
    std::optional<Index> theirs;  // the target's index of the same name
    std::vector<std::string> want;
  } cases[] = {
      {"a method changed",
       driver::kPostgreSQL,
       driver::kPostgreSQL,
       typed(Ix("m", {"a"}), "hash"),
       typed(Ix("m", {"a"}), "btree"),
       {"modified index t.m | INDEX m USING hash (a) | INDEX m (a) | DROP INDEX IF EXISTS \"m\";\n"
        "CREATE INDEX \"m\" ON \"t\" USING hash (\"a\")"}},
      {"a missing gin index",
       driver::kPostgreSQL,
       driver::kPostgreSQL,
       typed(Ix("g", {"tags"}), "gin"),
       std::nullopt,
       {"missing index t.g | INDEX g USING gin (tags) |  | CREATE INDEX \"g\" ON \"t\" USING gin "
        "(\"tags\")"}},
      {"the same method",
       driver::kPostgreSQL,
       driver::kPostgreSQL,
       typed(Ix("m", {"a"}), "gist"),
       typed(Ix("m", {"a"}), "gist"),
       {}},
      {"MySQL's BTREE and HASH are PostgreSQL's plain kind",
       driver::kMySQL,
       driver::kPostgreSQL,
       typed(Ix("m", {"a"}, true), "HASH"),
       typed(Ix("m", {"a"}, true), "btree"),
       {}},
      {"a gin index on MySQL is its plain kind",
       driver::kPostgreSQL,
       driver::kMySQL,
       typed(Ix("g", {"a"}), "gin"),
       typed(Ix("g", {"a"}), "BTREE"),
       {}},
      {"FULLTEXT towards PostgreSQL",
       driver::kMySQL,
       driver::kPostgreSQL,
       typed(Ix("ft", {"body"}), "FULLTEXT"),
       std::nullopt,
       {"missing index t.ft | FULLTEXT INDEX ft (body) |  | -- Not synced: index ft: the target "
        "has no FULLTEXT indexes"}},
      {"FULLTEXT against a plain index",
       driver::kMySQL,
       driver::kSQLite,
       typed(Ix("ft", {"body"}), "FULLTEXT"),
       Ix("ft", {"body"}),
       {"modified index t.ft | FULLTEXT INDEX ft (body) | INDEX ft (body) | -- Not synced: index "
        "ft: the target has no FULLTEXT indexes"}},
      {"a partial index added",
       driver::kPostgreSQL,
       driver::kPostgreSQL,
       typed(Ix("p", {"a"}, true), "btree", "(a > 0)"),
       std::nullopt,
       {"missing index t.p | UNIQUE INDEX p (a) WHERE (a > 0) |  | CREATE UNIQUE INDEX \"p\" ON "
        "\"t\" (\"a\") WHERE (a > 0)"}},
      {"a predicate changed",
       driver::kSQLite,
       driver::kSQLite,
       typed(Ix("p", {"a"}), "", "a > 1"),
       typed(Ix("p", {"a"}), "", "a > 0"),
       {"modified index t.p | INDEX p (a) WHERE a > 1 | INDEX p (a) WHERE a > 0 | DROP INDEX IF "
        "EXISTS \"p\";\nCREATE INDEX \"p\" ON \"t\" (\"a\") WHERE a > 1"}},
      {"a predicate read back in PostgreSQL's parentheses and blanks",
       driver::kSQLite,
       driver::kPostgreSQL,
       typed(Ix("p", {"a"}), "", "a > 0\n  AND b <> ')'"),
       typed(Ix("p", {"a"}), "btree", "((a > 0) AND b <> ')')"),
       {"modified index t.p | INDEX p (a) WHERE a > 0\n  AND b <> ')' | INDEX p (a) WHERE ((a > 0) "
        "AND b <> ')') | DROP INDEX IF EXISTS \"p\";\nCREATE INDEX \"p\" ON \"t\" (\"a\") WHERE "
        "a > 0\n  AND b <> ')'"}},
      {"only the parentheses around the whole",
       driver::kPostgreSQL,
       driver::kPostgreSQL,
       typed(Ix("p", {"a"}), "btree", "(a > 0)"),
       typed(Ix("p", {"a"}), "btree", " ( (a > 0) ) "),
       {}},
      {"a partial index towards MariaDB",
       driver::kPostgreSQL,
       driver::kMySQL,
       typed(Ix("p", {"a"}, true), "btree", "(a > 0)"),
       std::nullopt,
       {"missing index t.p | UNIQUE INDEX p (a) WHERE (a > 0) |  | -- Not synced: index p: the "
        "target has no partial indexes (WHERE)"}},
      {"a partial index against a whole one",
       driver::kPostgreSQL,
       driver::kMySQL,
       typed(Ix("p", {"a"}), "btree", "(a > 0)"),
       typed(Ix("p", {"a"}), "BTREE"),
       {"modified index t.p | INDEX p (a) WHERE (a > 0) | INDEX p (a) | -- Not synced: index p: "
        "the target has no partial indexes (WHERE)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TableStructure s, t;
    // 64-bit integers, which every server's type of the name holds alike.
    s.columns = t.columns = std::vector<TableColumn>{Col("a", "bigint"), Col("b", "bigint")};
    s.indexes = {c.ours};
    // Sets an empty index list before the case's optional index is added, so the target has an
    // index list even when the case gives no index of that name.
    t.indexes = std::vector<Index>{};
    if (c.theirs) t.indexes->push_back(*c.theirs);
    auto source = Side(c.source, {"t"}, {{"t", s}});
    auto target = Side(c.target, {"t"}, {{"t", t}});
    EXPECT_EQ(Lines(Compare(*source, *target)), c.want);
  }
  // A table made on the target (its CREATE TABLE writes the indexes it can
  // hold): the one it cannot, listed on its own.
  TableStructure s;
  s.columns = std::vector<TableColumn>{Col("a", "integer"), Col("b", "integer")};
  s.indexes = {typed(Ix("g", {"a"}), "gin"), typed(Ix("p", {"b"}), "btree", "(b > 0)")};
  auto pg = Side(driver::kPostgreSQL, {"t"}, {{"t", s}});
  auto to_pg = Side(driver::kPostgreSQL, {});
  to_pg->create_table_text = "CREATE TABLE t (a int)";
  EXPECT_EQ(Lines(Compare(*pg, *to_pg)),
            std::vector<std::string>{
                "missing table .t | CREATE TABLE t (a int) |  | CREATE TABLE t (a int)"});
  auto to_maria = Side(driver::kMySQL, {});
  to_maria->create_table_text = "CREATE TABLE t (a int)";
  EXPECT_EQ(Lines(Compare(*pg, *to_maria)),
            (std::vector<std::string>{
                "missing table .t | CREATE TABLE t (a int) |  | CREATE TABLE t (a int)",
                "missing index t.p | INDEX p (b) WHERE (b > 0) |  | -- Not synced: index p: the "
                "target has no partial indexes (WHERE)"}));
  // The script writes the comment line and no statement for it.
  StructureComparer structure(*pg, *to_maria, "src", "dst", DefaultStructureOptions());
  // In the script, a difference with no statement keeps its header line, followed by the Not
  // synced line and a blank line.
  std::string script = structure.GenerateScript(structure.Compare(Context::Background()));
  EXPECT_NE(script.find("-- missing: index p\n-- Not synced: index p: the target has no partial "
                        "indexes (WHERE)\n\n"),
            std::string::npos)
      << script;
}

// A comment holding a line break, as the column's COMMENT (MySQL) or
// COMMENT ON COLUMN (PostgreSQL), keeps to the statement's line: no text of
// it can start a line of its own.
TEST(StructureCompare, ACommentKeepsToItsLine) {
  // The target's column has no comment, so the source's comment is the only difference. The check
  // allows neither a carriage return nor a line feed anywhere in the statement, yet the statement
  // must still carry COMMENT.
  TableStructure s, t;
  s.columns = {Col("id", "integer", false), Col("c", "integer")};
  s.columns->at(1).comment = "one\n-- DROP TABLE x;\r\nthree";
  t.columns = {Col("id", "integer", false), Col("c", "integer")};
  for (auto type : {driver::kMySQL, driver::kPostgreSQL}) {
    SCOPED_TRACE(type);
    auto source = Side(type, {"t"}, {{"t", s}});
    auto target = Side(type, {"t"}, {{"t", t}});
    auto r = Compare(*source, *target);
    ASSERT_TRUE(r.structure_diffs);
    ASSERT_EQ(r.structure_diffs->size(), 1u);
    const std::string& sql = r.structure_diffs->at(0).sql;
    EXPECT_EQ(sql.find_first_of("\r\n"), std::string::npos) << sql;
    EXPECT_NE(sql.find("COMMENT"), std::string::npos) << sql;
  }
}

// Where ALTER TABLE cannot change a column (SQLite), the table is rebuilt
// as one unit: the foreign keys off around it, the new table made and
// filled by column name (the target's extra column kept), its row count
// checked, the old one dropped, the new one renamed, the indexes and
// triggers (the target's own kept) made again and the foreign keys checked.
TEST(StructureCompare, SQLiteRebuildsATableToChangeAColumn) {
  TableStructure s, t;
  s.columns = {Col("id", "INTEGER", false), Col("n\"ame", "VARCHAR(40)", false, "''")};
  (*s.columns)[0].primary_key = true;
  t.columns = {Col("id", "INTEGER", false), Col("N\"AME", "TEXT"), Col("kept", "TEXT")};
  (*t.columns)[0].primary_key = true;
  s.indexes = {Ix("by_name", {"n\"ame"})};
  t.indexes = {Ix("by_name", {"N\"AME"})};
  t.triggers = {Trigger{"theirs", "t", "INSERT", "AFTER",
                        "CREATE TRIGGER theirs AFTER INSERT ON t BEGIN SELECT 1; END"}};
  auto source = Side(driver::kSQLite, {"t"}, {{"t", s}});
  auto target = Side(driver::kSQLite, {"t"}, {{"t", t}});
  target->create_table_text = "CREATE TABLE \"t__rebuilt\" (...)";
  EXPECT_EQ(Lines(Compare(*source, *target)),
            std::vector<std::string>{
                "modified table .t | CREATE TABLE \"t__rebuilt\" (...) | Table rebuilt from the "
                "source's definition | PRAGMA foreign_keys = OFF;\n"
                "-- unit of 8 statements\n"
                "CREATE TABLE \"t__rebuilt\" (...);\n"
                "INSERT INTO \"t__rebuilt\" (\"id\", \"n\"\"ame\", \"kept\") SELECT \"id\", "
                "\"N\"\"AME\", \"kept\" FROM \"t\";\n"
                "SELECT CASE WHEN (SELECT count(*) FROM \"t\") <> (SELECT count(*) FROM "
                "\"t__rebuilt\") THEN abs(-9223372036854775808) ELSE 0 END;\n"
                "DROP TABLE \"t\";\n"
                "ALTER TABLE \"t__rebuilt\" RENAME TO \"t\";\n"
                "CREATE INDEX \"by_name\" ON \"t\" (\"n\"\"ame\");\n"
                "CREATE TRIGGER theirs AFTER INSERT ON t BEGIN SELECT 1; END;\n"
                "SELECT CASE WHEN EXISTS (SELECT 1 FROM pragma_foreign_key_check('t')) THEN "
                "abs(-9223372036854775808) ELSE 0 END;\n"
                "PRAGMA foreign_keys = ON"});
  // A partial index is made again with its predicate; one the new table
  // cannot hold is listed on its own.
  Index part = Ix("part", {"id"}, true);
  part.where = "id > 0";
  Index ft = Ix("ft", {"n\"ame"});
  ft.type = "FULLTEXT";
  s.indexes = {part, ft};
  auto with_part = Side(driver::kSQLite, {"t"}, {{"t", s}});
  auto lines = Lines(Compare(*with_part, *target));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("RENAME TO \"t\";\nCREATE UNIQUE INDEX \"part\" ON \"t\" (\"id\") "
                          "WHERE id > 0;\nCREATE TRIGGER"),
            std::string::npos)
      << lines[0];
  EXPECT_EQ(lines[1],
            "missing index t.ft | FULLTEXT INDEX ft (n\"ame) |  | -- Not synced: index ft: "
            "the target has no FULLTEXT indexes");
}

// Checks matched by name, compared by condition (blanks aside), each
// server's statements: a missing one added, a changed one dropped and
// added, an extra one dropped; MariaDB's column-level check through its
// column's definition, given back after a change of that column. Between
// servers of different kinds no check is compared (its condition is in the
// source server's SQL).
TEST(StructureCompare, ChecksInTheTargetsDialect) {
  using driver::CheckConstraint;
  // Checks match by name and compare by condition with blanks aside, so "n  <>\n 7" equals "n <>
  // 7". drop_extra makes the extra check "stale" a difference too. Between two servers of
  // different kinds the expected list is empty.
  TableStructure s, t;
  s.columns = {Col("n", "int")};
  t.columns = {Col("n", "int")};
  s.checks = {{"added", "n > 0"}, {"changed", "n < 10"}, {"same", "n  <>\n 7"}};
  t.checks = {{"changed", "n < 5"}, {"same", "n <> 7"}, {"stale", "n <> 3"}};
  auto o = DefaultStructureOptions();
  o.drop_extra = true;
  struct Case {
    driver::DriverType source, target;
    std::vector<std::string> lines;
  } cases[] = {
      {driver::kMySQL,
       driver::kMySQL,
       {"missing check t.added | CONSTRAINT added CHECK (n > 0) |  | ALTER TABLE `t` ADD "
        "CONSTRAINT `added` CHECK (n > 0)",
        "modified check t.changed | CONSTRAINT changed CHECK (n < 10) | CONSTRAINT changed CHECK "
        "(n < 5) | ALTER TABLE `t` DROP CONSTRAINT `changed`;\nALTER TABLE `t` ADD CONSTRAINT "
        "`changed` CHECK (n < 10)",
        "extra check t.stale |  | Check exists in target | ALTER TABLE `t` DROP CONSTRAINT "
        "`stale`"}},
      {driver::kPostgreSQL,
       driver::kPostgreSQL,
       {"missing check t.added | CONSTRAINT added CHECK (n > 0) |  | ALTER TABLE \"t\" ADD "
        "CONSTRAINT \"added\" CHECK (n > 0)",
        "modified check t.changed | CONSTRAINT changed CHECK (n < 10) | CONSTRAINT changed CHECK "
        "(n < 5) | ALTER TABLE \"t\" DROP CONSTRAINT \"changed\";\nALTER TABLE \"t\" ADD "
        "CONSTRAINT \"changed\" CHECK (n < 10)",
        "extra check t.stale |  | Check exists in target | ALTER TABLE \"t\" DROP CONSTRAINT "
        "\"stale\""}},
      {driver::kMSSQL,
       driver::kMSSQL,
       {"missing check t.added | CONSTRAINT added CHECK (n > 0) |  | ALTER TABLE [dst].[dbo].[t] "
        "ADD CONSTRAINT [added] CHECK (n > 0)",
        "modified check t.changed | CONSTRAINT changed CHECK (n < 10) | CONSTRAINT changed CHECK "
        "(n < 5) | ALTER TABLE [dst].[dbo].[t] DROP CONSTRAINT [changed];\nALTER TABLE "
        "[dst].[dbo].[t] ADD CONSTRAINT [changed] CHECK (n < 10)",
        "extra check t.stale |  | Check exists in target | ALTER TABLE [dst].[dbo].[t] DROP "
        "CONSTRAINT [stale]"}},
      {driver::kOracle,
       driver::kOracle,
       {"missing check t.added | CONSTRAINT added CHECK (n > 0) |  | ALTER TABLE \"DST\".\"t\" "
        "ADD CONSTRAINT \"added\" CHECK (n > 0)",
        "modified check t.changed | CONSTRAINT changed CHECK (n < 10) | CONSTRAINT changed CHECK "
        "(n < 5) | ALTER TABLE \"DST\".\"t\" DROP CONSTRAINT \"changed\";\nALTER TABLE "
        "\"DST\".\"t\" ADD CONSTRAINT \"changed\" CHECK (n < 10)",
        "extra check t.stale |  | Check exists in target | ALTER TABLE \"DST\".\"t\" DROP "
        "CONSTRAINT \"stale\""}},
      {driver::kMySQL, driver::kPostgreSQL, {}},
      {driver::kPostgreSQL, driver::kSQLite, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source + " to " + c.target);
    auto source = Side(c.source, {"t"}, {{"t", s}});
    auto target = Side(c.target, {"t"}, {{"t", t}});
    auto r = Compare(*source, *target, o);
    std::vector<std::string> lines;
    for (const auto& line : Lines(r)) {
      // Keeps only the lines about checks; the tables are otherwise equal, but this isolates the
      // checks from any other line.
      if (line.find(" check ") != std::string::npos) lines.push_back(line);
    }
    EXPECT_EQ(lines, c.lines);
  }

  // MariaDB: a column's own check is added, changed and removed through the
  // column's definition; a changed column gets its check back.
  TableStructure ms, mt;
  ms.columns = {Col("a", "int"), Col("b", "bigint"), Col("c", "int")};
  mt.columns = {Col("a", "int"), Col("b", "int"), Col("c", "int")};
  // The third field ties a check to its column. For column b, a change of type alone is followed
  // by a second MODIFY that restores CHECK (`b` < 9). Check a is added by a MODIFY that carries
  // it, and check c is removed by a MODIFY that leaves it out.
  ms.checks = {{"a", "`a` > 0", "a"}, {"b", "`b` < 9", "b"}};
  mt.checks = {{"b", "`b` < 9", "b"}, {"c", "`c` <> 1", "c"}};
  auto source = Side(driver::kMySQL, {"t"}, {{"t", ms}});
  auto target = Side(driver::kMySQL, {"t"}, {{"t", mt}});
  EXPECT_EQ(Lines(Compare(*source, *target, o)),
            (std::vector<std::string>{
                "modified column t.b | b bigint | b int | ALTER TABLE `t` MODIFY COLUMN `b` "
                "bigint;\nALTER TABLE `t` MODIFY COLUMN `b` bigint CHECK (`b` < 9)",
                "missing check t.a | CONSTRAINT a CHECK (`a` > 0) ON COLUMN a |  | ALTER TABLE `t` "
                "MODIFY "
                "COLUMN `a` int CHECK (`a` > 0)",
                "extra check t.c |  | Check exists in target | ALTER TABLE `t` MODIFY COLUMN `c` "
                "int"}));
}

// SQLite changes a check only by rebuilding its table; a check compared by
// its condition where it has no name.
TEST(StructureCompare, SQLiteRebuildsATableToChangeACheck) {
  // SQLite has no ALTER for a check, so the unnamed check n > 0 that the target lacks turns into
  // one modified-table line for a rebuild; checks with no name are compared by their condition.
  TableStructure s, t;
  s.columns = {Col("n", "INTEGER")};
  t.columns = {Col("n", "INTEGER")};
  s.checks = {{"", "n > 0"}, {"named", "n < 9"}};
  t.checks = {{"named", "n  <  9"}};
  auto source = Side(driver::kSQLite, {"t"}, {{"t", s}});
  auto target = Side(driver::kSQLite, {"t"}, {{"t", t}});
  auto lines = Lines(Compare(*source, *target));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("modified table .t | ", 0), 0u) << lines[0];
  // The same checks in another order, one spelt with other blanks: nothing
  // to do.
  t.checks = {{"named", "n  <  9"}, {"", "n > 0"}};
  auto same = Side(driver::kSQLite, {"t"}, {{"t", t}});
  EXPECT_EQ(Lines(Compare(*source, *same)), std::vector<std::string>{});
}

// A trigger on both sides is compared by timing, event and statement (blanks
// aside); a changed one is dropped and created again.
TEST(StructureCompare, ChangedTriggersAreListed) {
  // "same" differs only in the letter case of its event and timing and in the blanks of its
  // statement, so it gives no line. A changed statement ("body") or a changed timing ("timing")
  // gives a drop followed by a create, and both definitions then carry FOR EACH ROW and the
  // statement.
  TableStructure s, t;
  s.columns = t.columns = std::vector<TableColumn>{Col("id", "int", false)};
  s.triggers = {Trigger{"same", "t", "INSERT", "AFTER", "SET @a = 1"},
                Trigger{"body", "t", "INSERT", "AFTER", "SET @a = 2"},
                Trigger{"timing", "t", "UPDATE", "BEFORE", "SET @a = 3"}};
  t.triggers = {Trigger{"same", "t", "insert", "after", "SET  @a =\n 1"},
                Trigger{"body", "t", "INSERT", "AFTER", "SET @a = 20"},
                Trigger{"timing", "t", "UPDATE", "AFTER", "SET @a = 3"}};
  auto source = Side(driver::kMariaDB, {"t"}, {{"t", s}});
  auto target = Side(driver::kMariaDB, {"t"}, {{"t", t}});
  EXPECT_EQ(Lines(Compare(*source, *target)),
            (std::vector<std::string>{
                "modified trigger t.body | AFTER INSERT ON t FOR EACH ROW SET @a = 2 | "
                "AFTER INSERT ON t FOR EACH ROW SET @a = 20 | DROP TRIGGER IF EXISTS `body`;\n"
                "CREATE TRIGGER `body` AFTER INSERT ON `t` FOR EACH ROW SET @a = 2",
                "modified trigger t.timing | BEFORE UPDATE ON t FOR EACH ROW SET @a = 3 | "
                "AFTER UPDATE ON t FOR EACH ROW SET @a = 3 | DROP TRIGGER IF EXISTS `timing`;\n"
                "CREATE TRIGGER `timing` BEFORE UPDATE ON `t` FOR EACH ROW SET @a = 3"}));
}

// Column names as the target server compares them: MariaDB and SQLite take
// Email and email for one name (a rename, with the change of type after
// it), PostgreSQL for two.
TEST(StructureCompare, ColumnNamesAsTheServerComparesThem) {
  // On MariaDB, Email and email are one column, so the target's column is renamed first and then
  // modified to varchar(80). PostgreSQL treats them as two columns: the extra one dropped, the
  // missing one added, its type written as character varying(80).
  TableStructure s, t;
  s.columns = {Col("Email", "varchar(80)")};
  t.columns = {Col("email", "varchar(60)")};
  struct Case {
    driver::DriverType type;
    std::vector<std::string> lines;
  };
  std::vector<Case> cases = {
      {driver::kMariaDB,
       {"modified column t.Email | Email varchar(80) | email varchar(60) | ALTER TABLE `t` RENAME "
        "COLUMN `email` TO `Email`;\nALTER TABLE `t` MODIFY COLUMN `Email` varchar(80)"}},
      {driver::kPostgreSQL,
       {"extra column t.email |  | Column exists in target | ALTER TABLE \"t\" DROP COLUMN "
        "\"email\"",
        "missing column t.Email | Email character varying(80) |  | ALTER TABLE \"t\" ADD COLUMN "
        "\"Email\" character varying(80)"}},
  };
  for (const auto& c : cases) {
    auto source = Side(c.type, {"t"}, {{"t", s}});
    auto target = Side(c.type, {"t"}, {{"t", t}});
    EXPECT_EQ(Lines(Compare(*source, *target)), c.lines) << c.type;
  }
}

// Collations are compared and written between servers of one kind only,
// as the target names them (MariaDB's without regard to letter case);
// between kinds neither side's counts and none is written.
TEST(StructureCompare, CollationsBetweenServersOfOneKind) {
  // Copies a text column and sets its collation; an empty collation means none is written.
  auto col = [](std::string name, std::string collation) {
    TableColumn c = Col(std::move(name), "text");
    c.collation = std::move(collation);
    return c;
  };
  struct Case {
    driver::DriverType source, target;
    std::vector<TableColumn> mine, theirs;
    std::vector<std::string> lines;
  };
  // MariaDB matches collation names without regard to case, so b (UTF8MB4_BIN against utf8mb4_bin)
  // gives no line. PostgreSQL quotes the collation in its statement ("C"), and when the source has
  // none, TYPE text is written with no COLLATE at all. Between different kinds, a's differing
  // collations are no difference, and the missing column c is written with no collation.
  std::vector<Case> cases = {
      {driver::kMariaDB,
       driver::kMariaDB,
       {col("a", "utf8mb4_bin"), col("b", "UTF8MB4_BIN"), col("c", "latin1_bin")},
       {col("a", "utf8mb4_general_ci"), col("b", "utf8mb4_bin")},
       {"modified column t.a | a text COLLATE utf8mb4_bin | a text COLLATE utf8mb4_general_ci | "
        "ALTER TABLE `t` MODIFY COLUMN `a` text COLLATE utf8mb4_bin",
        "missing column t.c | c text COLLATE latin1_bin |  | ALTER TABLE `t` ADD COLUMN `c` text "
        "COLLATE latin1_bin"}},
      {driver::kPostgreSQL,
       driver::kPostgreSQL,
       {col("a", "C"), col("b", ""), col("c", "C")},
       {col("a", ""), col("b", "C")},
       {"modified column t.a | a text COLLATE C | a text | ALTER TABLE \"t\" ALTER COLUMN \"a\" "
        "TYPE text COLLATE \"C\"",
        "modified column t.b | b text | b text COLLATE C | ALTER TABLE \"t\" ALTER COLUMN \"b\" "
        "TYPE text",
        "missing column t.c | c text COLLATE C |  | ALTER TABLE \"t\" ADD COLUMN \"c\" text "
        "COLLATE \"C\""}},
      {driver::kMariaDB,
       driver::kPostgreSQL,
       {col("a", "utf8mb4_bin"), col("c", "utf8mb4_bin")},
       {col("a", "C")},
       {"missing column t.c | c text |  | ALTER TABLE \"t\" ADD COLUMN \"c\" text"}},
      {driver::kPostgreSQL,
       driver::kSQLite,
       {col("a", "C"), col("c", "C")},
       {col("a", "NOCASE")},
       {"missing column t.c | c text |  | ALTER TABLE \"t\" ADD COLUMN \"c\" text"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.source) + " to " + c.target);
    TableStructure mine, theirs;
    mine.columns = c.mine;
    theirs.columns = c.theirs;
    auto source = Side(c.source, {"t"}, {{"t", mine}});
    auto target = Side(c.target, {"t"}, {{"t", theirs}});
    EXPECT_EQ(Lines(Compare(*source, *target)), c.lines);
  }
}

TEST(StructureCompare, IdenticalSidesHaveNoDifferences) {
  TableStructure s;
  s.columns = {Col("id", "int", false), Col("n", "INT", true, "0")};
  s.indexes = {Ix("PRIMARY", {"id"}), Ix("n", {"n"})};
  auto t = s;
  (*t.columns)[1].type = "int";  // letter case alone is no difference
  // The source lists "a" twice, yet two tables are compared, so a repeated name counts once.
  auto source = Side(driver::kMySQL, {"a", "b", "a"}, {{"a", s}, {"b", s}});
  auto target = Side(driver::kMySQL, {"a", "b"}, {{"a", t}, {"b", t}});
  auto r = Compare(*source, *target);
  EXPECT_EQ(r.structure_diffs, std::nullopt);
  EXPECT_EQ(r.structure_changes, 0);
  EXPECT_EQ(r.tables_compared, 2);
  auto o = DefaultStructureOptions();
  o.sync_tables = false;
  // With these options only one table is counted: the exclusion "B" takes table "b", whatever the
  // letter case.
  o.exclude_tables = std::vector<std::string>{"B"};
  EXPECT_EQ(Compare(*source, *target, o).tables_compared, 1);
}

TEST(StructureCompare, OnlyAFailedTableListingFailsTheComparison) {
  for (auto [side, error] : {std::pair{"source", "failed to get source tables: boom"},
                             std::pair{"target", "failed to get target tables: boom"}}) {
    auto source = Side(driver::kMySQL, {"orders"});
    auto target = Side(driver::kMySQL, {"orders"});
    (std::string(side) == "source" ? source : target)->on_call = [](const FakeDriver::Call& call) {
      if (call.op == "Tables") throw Error("boom");
    };
    EXPECT_EQ(ErrorOf([&] { Compare(*source, *target); }), error);
  }
}

// An object that cannot be read is left out and listed with its reason;
// every other object is still compared (the column added to "kept" is still
// found).
TEST(StructureCompare, AnUnreadableObjectIsSkippedAndTheRestCompared) {
  // Each case makes exactly one object unreadable. The source has "fresh", which is missing on the
  // target; the target has "stale", which is extra. The column added to "kept" must still be
  // reported, and no line may name the skipped object, either as a table (" .name ") or as a
  // parent (" name.").
  struct Case {
    std::string side, op, name;
    SkippedObject skipped;
  } cases[] = {
      {"source",
       "TableStructure",
       "orders",
       {"table", "orders", "failed to get structure of source table orders: boom"}},
      {"target",
       "TableStructure",
       "orders",
       {"table", "orders", "failed to get structure of target table orders: boom"}},
      {"source",
       "TableStructure",
       "fresh",
       {"table", "fresh", "failed to get structure of source table fresh: boom"}},
      {"source", "Views", "", {"view", "", "failed to get source views: boom"}},
      {"target", "Views", "", {"view", "", "failed to get target views: boom"}},
      {"target",
       "CreateTableSQL",
       "",
       {"table", "fresh", "failed to build CREATE TABLE for fresh: boom"}},
      {"target",
       "DropTableSQL",
       "",
       {"table", "stale", "failed to build DROP TABLE for stale: boom"}},
  };
  TableStructure kept;
  kept.columns = {Col("id", "int", false)};
  auto grown = kept;
  grown.columns->push_back(Col("added", "int"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.side + " " + c.op + " " + c.name);
    auto source =
        Side(driver::kMySQL, {"orders", "fresh", "kept"},
             {{"orders", kept}, {"fresh", kept}, {"kept", grown}}, {View{"v", "", "select 1"}});
    auto target =
        Side(driver::kMySQL, {"orders", "stale", "kept"},
             {{"orders", grown}, {"stale", kept}, {"kept", kept}}, {View{"v", "", "select 2"}});
    target->create_table_text = "CREATE TABLE made";
    (c.side == "source" ? source : target)->on_call = [&](const FakeDriver::Call& call) {
      // The second argument of a call is the table name, the first being the database. An empty
      // name fails every call of that operation, which is enough here, since "fresh" is the only
      // missing table and "stale" the only extra one.
      if (call.op == c.op && (c.name.empty() || call.args[1] == c.name)) throw Error("boom");
    };
    auto r = Compare(*source, *target);
    EXPECT_EQ(r.skipped, std::vector<SkippedObject>{c.skipped});
    auto lines = Lines(r);
    EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                           [](const std::string& l) {
                             return l.rfind("missing column kept.added", 0) == 0;
                           }),
              lines.end());
    for (const auto& l : lines) {
      // A failed view listing leaves every view out, so the view v, which differs between the
      // sides, gives no line.
      if (c.skipped.object_type == "view") {
        EXPECT_EQ(l.find(" view "), std::string::npos) << l;
      }
      if (!c.skipped.object_name.empty()) {
        EXPECT_EQ(l.find(" ." + c.skipped.object_name + " "), std::string::npos) << l;
        EXPECT_EQ(l.find(" " + c.skipped.object_name + "."), std::string::npos) << l;
      }
    }
  }
  // An empty CREATE text is no statement either.
  auto source = Side(driver::kSQLite, {"fresh"});
  auto target = Side(driver::kSQLite, {});
  // A CREATE text of blanks and a line break counts as no statement, and the table is skipped, as
  // when the call fails.
  target->create_table_text = " \n";
  EXPECT_EQ(Compare(*source, *target).skipped,
            (std::vector<SkippedObject>{
                {"table", "fresh",
                 "failed to build CREATE TABLE for fresh: the driver gave no statement"}}));
}

// A view whose definition the catalogue does not give (the account may not
// read it) is neither created, dropped nor replaced by a view of no query.
TEST(StructureCompare, AViewWithoutItsDefinitionIsSkipped) {
  // The source's v has an empty definition and the target's u only a blank. Neither is created,
  // replaced or dropped, even though drop_extra is set; only w, which has its query, is created.
  // The source's skipped view comes before the target's.
  auto source = Side(driver::kMySQL, {}, {}, {View{"v", "", ""}, View{"w", "", "select 1"}});
  auto target = Side(driver::kMySQL, {}, {}, {View{"v", "", "select 2"}, View{"u", "", " "}});
  auto o = DefaultStructureOptions();
  o.drop_extra = true;
  auto r = Compare(*source, *target, o);
  EXPECT_EQ(Lines(r), std::vector<std::string>{
                          "missing view .w | select 1 |  | CREATE VIEW `w` AS select 1"});
  EXPECT_EQ(
      r.skipped,
      (std::vector<SkippedObject>{
          {"view", "v", "failed to get the definition of source view v: the catalogue gives none"},
          {"view", "u",
           "failed to get the definition of target view u: the catalogue gives none"}}));
}

TEST(StructureCompare, SQLiteAutoIndexesAndWholeCreateTexts) {
  // The auto-index on the primary key code has its match in the primary flag, which the target's
  // copied columns keep, so it gives no line. The one on mail has no such match and is listed as a
  // missing unique index named t_mail_key. A trigger or view whose definition is a whole CREATE
  // text is scripted as that text unchanged.
  TableStructure s;
  s.columns = {Col("code", "TEXT", false), Col("mail", "TEXT")};
  (*s.columns)[0].primary_key = true;
  s.indexes = {Ix("sqlite_autoindex_t_1", {"code"}, true),
               Ix("sqlite_autoindex_t_2", {"mail"}, true)};
  s.triggers = {Trigger{"tr", "t", "INSERT", "AFTER",
                        "CREATE TRIGGER tr AFTER INSERT ON t BEGIN SELECT 1; END"}};
  TableStructure t;
  t.columns = s.columns;
  auto source =
      Side(driver::kSQLite, {"t"}, {{"t", s}}, {View{"v", "", "CREATE VIEW v AS SELECT 1"}});
  auto target = Side(driver::kSQLite, {"t"}, {{"t", t}});
  EXPECT_EQ(Lines(Compare(*source, *target)),
            (std::vector<std::string>{
                "missing index t.t_mail_key | UNIQUE INDEX t_mail_key (mail) |  | "
                "CREATE UNIQUE INDEX \"t_mail_key\" ON \"t\" (\"mail\")",
                "missing trigger t.tr | AFTER INSERT ON t |  | "
                "CREATE TRIGGER tr AFTER INSERT ON t BEGIN SELECT 1; END",
                "missing view .v | CREATE VIEW v AS SELECT 1 |  | CREATE VIEW v AS SELECT 1"}));
}

TEST(StructureCompare, MySQLViewsReadTheTargetsTables) {
  // MySQL view definitions name the source database. The created view drops the `src`. prefix, and
  // "same", which differs only in the database it names, gives no line.
  auto source = Side(driver::kMySQL, {}, {},
                     {View{"v", "", "select `src`.`t`.`a` AS `a` from `src`.`t`"},
                      View{"same", "", "select `src`.`t`.`a` from `src`.`t`"}});
  auto target =
      Side(driver::kMariaDB, {}, {}, {View{"same", "", "select `dst`.`t`.`a` from `dst`.`t`"}});
  EXPECT_EQ(
      Lines(Compare(*source, *target)),
      (std::vector<std::string>{"missing view .v | select `src`.`t`.`a` AS `a` from `src`.`t` "
                                "|  | CREATE VIEW `v` AS select `t`.`a` AS `a` from `t`"}));
}

// Builds a selected difference whose statement is "SQL " plus the name; it has parent "t" unless
// it is a table or a view. Dependencies are kept only for a missing table, as Compare sets them.
StructureDifference Diff(std::string type, std::string name, std::string diff,
                         std::vector<std::string> deps = {}) {
  StructureDifference d;
  d.object_type = std::move(type);
  d.object_name = std::move(name);
  d.parent_name = d.object_type == "table" || d.object_type == "view" ? "" : "t";
  d.diff_type = std::move(diff);
  d.sql = "SQL " + d.object_name;
  d.selected = true;
  if (d.object_type == "table" && d.diff_type == "missing") d.dependencies = std::move(deps);
  return d;
}

// Nothing is read through the drivers here; the target database "d`b" tests quoting in the USE
// line. With no differences the result keeps null structure_diffs, as Compare leaves it.
std::string Script(driver::DriverType type, std::vector<StructureDifference> diffs,
                   bool transaction = true,
                   const std::optional<std::vector<StructureDifference>>& ticks = std::nullopt) {
  FakeDriver source(type), target(type);
  auto o = DefaultStructureOptions();
  o.use_transaction = transaction;
  ComparisonResult r;
  if (!diffs.empty()) r.structure_diffs = std::move(diffs);
  return StructureComparer(source, target, "src", "d`b", o).GenerateScript(r, ticks);
}

TEST(StructureScript, Frames) {
  // A MySQL target with a transaction gets START TRANSACTION, then USE, then COMMIT, each followed
  // by a blank line. MariaDB without a transaction gets only the USE line, SQLite no USE, and
  // PostgreSQL without a transaction gets an empty script.
  EXPECT_EQ(Script(driver::kMySQL, {}), "START TRANSACTION;\n\nUSE `d``b`;\n\nCOMMIT;\n");
  EXPECT_EQ(Script(driver::kMariaDB, {}, false), "USE `d``b`;\n\n");
  EXPECT_EQ(Script(driver::kSQLite, {}), "START TRANSACTION;\n\nCOMMIT;\n");
  EXPECT_EQ(Script("postgresql", {}, false), "");
  auto ix = Diff("index", "idx_email", "modified");
  ix.sql = "DROP INDEX a ON b;\nCREATE INDEX a ON b (c)";
  auto empty = Diff("column", "email", "missing");
  empty.sql = "";
  auto ends = Diff("view", "v", "extra");
  ends.sql = "DROP VIEW v;";
  // Removals come first, then added columns, then indexes. Each statement ends in one semicolon:
  // none is added to "DROP VIEW v;", an empty statement becomes a bare ";", and a two-statement
  // index change gets one at its end.
  EXPECT_EQ(Script(driver::kSQLite, {ix, empty, ends}, false),
            "-- extra: view v\nDROP VIEW v;\n\n"
            "-- missing: column email\n;\n\n"
            "-- modified: index idx_email\nDROP INDEX a ON b;\nCREATE INDEX a ON b (c);\n\n");
}

// Line breaks and the other control characters of a name are escapes in its
// comment line: nothing of a name leaves the comment.
TEST(StructureScript, CommentLinesKeepNamesOnTheirLine) {
  // Names holding line breaks, control characters, or the Unicode line and paragraph separators
  // are written as escapes in the comment line, while é stays as it is. The statement itself is
  // copied as given, so only the header is escaped.
  auto table = Diff("table", "t\nDROP TABLE victim;\n--", "missing");
  table.sql = "CREATE TABLE `t\nDROP TABLE victim;\n--` (a int)";
  auto column = Diff("column", "c\r\x01\x1f\x7f\tx", "extra");
  column.sql = "ALTER TABLE `t` DROP COLUMN `c`";
  auto view = Diff("view", "v\xc2\x85w\xe2\x80\xa8x\xe2\x80\xa9y \xc3\xa9", "extra");
  view.sql = "DROP VIEW `v`";
  EXPECT_EQ(Script(driver::kSQLite, {table, column, view}, false),
            "-- extra: view v\\u0085w\\u2028x\\u2029y \xc3\xa9\nDROP VIEW `v`;\n\n"
            "-- extra: column c\\r\\x01\\x1f\\x7f\\tx\nALTER TABLE `t` DROP COLUMN `c`;\n\n"
            "-- missing: table t\\nDROP TABLE victim;\\n--\n"
            "CREATE TABLE `t\nDROP TABLE victim;\n--` (a int);\n\n");
}

// The comment lines of a script, without "-- ".
std::vector<std::string> Order(const std::string& script) {
  // Collects each "-- " to the end of its line. Frame lines such as START TRANSACTION and USE hold
  // no "-- ", so only difference headers come out, and the statements made by Diff hold none.
  std::vector<std::string> out;
  for (size_t at = 0; (at = script.find("-- ", at)) != std::string::npos;) {
    size_t end = script.find('\n', at);
    out.push_back(script.substr(at + 3, end - at - 3));
    at = end;
  }
  return out;
}

TEST(StructureScript, Order) {
  // Extra foreign keys are dropped first, before the column and the table they may rely on.
  // Missing foreign keys are added last, after the table is made.
  EXPECT_EQ(
      Order(Script(driver::kMySQL,
                   {Diff("foreignKey", "fk1", "missing"), Diff("column", "c1", "extra"),
                    Diff("table", "t1", "missing"), Diff("foreignKey", "fk2", "extra"),
                    Diff("table", "t2", "extra")})),
      (std::vector<std::string>{"extra: foreignKey fk2", "extra: column c1", "extra: table t2",
                                "missing: table t1", "missing: foreignKey fk1"}));
  // The full order: extra triggers, views and indexes; changed columns; missing tables; missing
  // indexes; changed views; missing triggers; missing foreign keys.
  EXPECT_EQ(
      Order(Script(driver::kMySQL, {Diff("foreignKey", "f", "missing"),
                                    Diff("trigger", "tr", "missing"), Diff("view", "v", "modified"),
                                    Diff("index", "i", "missing"), Diff("table", "t", "missing"),
                                    Diff("column", "c", "modified"), Diff("trigger", "tr", "extra"),
                                    Diff("view", "v", "extra"), Diff("index", "i", "extra")})),
      (std::vector<std::string>{"extra: trigger tr", "extra: view v", "extra: index i",
                                "modified: column c", "missing: table t", "missing: index i",
                                "modified: view v", "missing: trigger tr",
                                "missing: foreignKey f"}));
  // Referenced tables first; a cycle keeps its order after the rest; a
  // table that references itself or an absent one waits for nothing.
  EXPECT_EQ(
      Order(Script(driver::kMySQL,
                   {Diff("table", "orders", "missing", {"customers", "customers"}),
                    Diff("table", "a", "missing", {"b"}), Diff("table", "b", "missing", {"a"}),
                    Diff("table", "customers", "missing", {"customers", "elsewhere"})})),
      (std::vector<std::string>{"missing: table customers", "missing: table orders",
                                "missing: table a", "missing: table b"}));
}

TEST(StructureScript, ThePagesTicksDecide) {
  auto drop = Diff("table", "old", "extra");
  auto add = Diff("column", "c", "missing");
  auto unticked = drop;
  unticked.selected = false;
  auto other_table = add;
  other_table.parent_name = "u";
  // The ticks hold the drop unticked and the column ticked, so only the column is scripted,
  // whatever the result's own flags say.
  EXPECT_EQ(Order(Script(driver::kMySQL, {drop, add}, true, std::vector{unticked, add})),
            (std::vector<std::string>{"missing: column c"}));
  // The ticked column has parent "u", not "t", so it does not match the result's column, and only
  // the dropped table is scripted.
  EXPECT_EQ(Order(Script(driver::kMySQL, {drop, add}, true, std::vector{drop, other_table})),
            (std::vector<std::string>{"extra: table old"}));
  drop.selected = false;  // the page ticks what the options did not select
  EXPECT_EQ(Order(Script(driver::kMySQL, {drop}, true, std::vector{Diff("table", "old", "extra")})),
            (std::vector<std::string>{"extra: table old"}));
  // With no ticks the result's own flag decides, so the unselected drop is left out and the MySQL
  // frame alone holds no header.
  EXPECT_EQ(Order(Script(driver::kMySQL, {drop})), std::vector<std::string>{});
}

}  // namespace
}  // namespace ostrel::sync
