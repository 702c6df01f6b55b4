#include "driver/alter.h"

#include <gtest/gtest.h>

#include "support/dialects.h"

namespace ostrel::driver {
namespace {

TableColumn Col(std::string name, std::string type, bool nullable = true, std::string def = "",
                bool pk = false, bool ai = false, std::string comment = "") {
  TableColumn c;
  c.name = std::move(name);
  c.type = std::move(type);
  c.nullable = nullable;
  c.default_value = std::move(def);
  c.primary_key = pk;
  c.auto_increment = ai;
  c.comment = std::move(comment);
  return c;
}

Index Idx(std::string name, std::vector<std::string> cols, bool unique = false) {
  Index i;
  i.name = std::move(name);
  i.columns = std::move(cols);
  i.unique = unique;
  return i;
}

ForeignKey Fk(std::string name, std::string col, std::string table, std::string ref,
              std::string on_update = "", std::string on_delete = "") {
  return ForeignKey{std::move(name), std::move(col),       std::move(table),
                    std::move(ref),  std::move(on_update), std::move(on_delete)};
}

TableStructure Current(std::vector<TableColumn> cols, std::vector<Index> idx = {},
                       std::vector<ForeignKey> fks = {}) {
  TableStructure s;
  s.columns = std::move(cols);
  s.indexes = std::move(idx);
  s.foreign_keys = std::move(fks);
  return s;
}

TableDefinition Desired(std::string name, std::vector<TableColumn> cols,
                        std::vector<std::string> key = {}, std::vector<Index> idx = {},
                        std::vector<ForeignKey> fks = {}) {
  TableDefinition d;
  d.name = std::move(name);
  d.columns = std::move(cols);
  d.primary_key = std::move(key);
  d.indexes = std::move(idx);
  d.foreign_keys = std::move(fks);
  return d;
}

struct Case {
  const char* label;
  DriverType type;
  std::string database;
  TableStructure current;
  TableDefinition desired;
  std::string want;
};

TEST(GenerateAlterSQL, GoldenTable) {
  auto abc = std::vector<TableColumn>{Col("a", "int"), Col("b", "int"), Col("c", "int")};
  auto acb = std::vector<TableColumn>{Col("a", "int"), Col("c", "int"), Col("b", "int")};
  std::vector<Case> cases = {
      {"unchanged, whatever extra, index type, triggers, engine say", kMySQL, "d",
       [] {
         auto s = Current({Col("id", "int", false, "", true)},
                          {Idx("PRIMARY", {"id"}, true), Idx("i", {"id"})},
                          {Fk("f", "id", "p", "id", "CASCADE")});
         (*s.columns)[0].extra = "auto_increment";
         (*s.indexes)[1].type = "BTREE";
         s.triggers.push_back(Trigger{"t", "x", "INSERT", "BEFORE", "..."});
         return s;
       }(),
       [] {
         auto d = Desired("t", {Col("id", "int", false, "", true)}, {"id"}, {Idx("i", {"id"})},
                          {Fk("f", "id", "p", "id", "CASCADE")});
         d.engine = "MyISAM";
         d.charset = "latin1";
         d.comment = std::string("x");  // not = "x": GCC 12 warns falsely (-Wrestrict) on it at -O3
         return d;
       }(),
       "-- No changes detected"},
      {"mysql move a,b,c to a,c,b", kMySQL, "d", Current(abc), Desired("t", acb),
       "ALTER TABLE `d`.`t` MODIFY COLUMN `c` int AFTER `a`;\n"
       "ALTER TABLE `d`.`t` MODIFY COLUMN `b` int AFTER `c`;"},
      {"mysql a,b to a,x,b marks nothing moved", kMySQL, "d",
       Current({Col("a", "int"), Col("b", "int")}),
       Desired("t", {Col("a", "int"), Col("x", "text"), Col("b", "int")}),
       "ALTER TABLE `d`.`t` ADD COLUMN `x` text AFTER `a`;"},
      {"mysql changed first column FIRST, new last column AFTER", kMySQL, "d",
       Current({Col("a", "int"), Col("b", "int")}),
       Desired("t",
               {Col("a", "bigint", false), Col("b", "int"), Col("z", "varchar(5)", true, "'x'")}),
       "ALTER TABLE `d`.`t` MODIFY COLUMN `a` bigint NOT NULL FIRST;\n"
       "ALTER TABLE `d`.`t` ADD COLUMN `z` varchar(5) DEFAULT 'x' AFTER `b`;"},
      {"mysql column def order and comment escaping", kMySQL, "d", Current({Col("a", "int")}),
       Desired("t", {Col("a", "int", false, "0", false, true, "it's a\\b")}),
       "ALTER TABLE `d`.`t` MODIFY COLUMN `a` int NOT NULL AUTO_INCREMENT DEFAULT 0 COMMENT 'it''s "
       "a\\\\b' FIRST;"},
      {"mysql backquote in names", kMySQL, "my`db", Current({Col("a`b", "int")}),
       Desired("t`1", {}), "ALTER TABLE `my``db`.`t``1` DROP COLUMN `a``b`;"},
      {"postgresql comment or auto-increment only", kPostgreSQL, "d", Current({Col("a", "int")}),
       Desired("t", {Col("a", "int", true, "", false, true, "note")}), "-- No changes detected"},
      {"postgresql type, null, default together", kPostgreSQL, "d",
       Current({Col("a", "int", true, "1")}), Desired("t", {Col("a", "bigint", false, "")}),
       "ALTER TABLE \"t\" ALTER COLUMN \"a\" TYPE bigint;\n"
       "ALTER TABLE \"t\" ALTER COLUMN \"a\" SET NOT NULL;\n"
       "ALTER TABLE \"t\" ALTER COLUMN \"a\" DROP DEFAULT;"},
      {"postgresql set default, drop not null", kPostgreSQL, "d", Current({Col("a", "int", false)}),
       Desired("t", {Col("a", "int", true, "now()")}),
       "ALTER TABLE \"t\" ALTER COLUMN \"a\" DROP NOT NULL;\n"
       "ALTER TABLE \"t\" ALTER COLUMN \"a\" SET DEFAULT now();"},
      {"postgresql key change names t_pkey", kPostgreSQL, "d",
       Current({Col("a", "int", false, "", true), Col("b", "int")}),
       Desired("t", {Col("a", "int", false), Col("b", "int")}, {"b"}),
       "ALTER TABLE \"t\" DROP CONSTRAINT IF EXISTS \"t_pkey\";\n"
       "ALTER TABLE \"t\" ADD PRIMARY KEY (\"b\");"},
      {"key columns in another order are a change", kSQLite, "",
       Current({Col("a", "int", false, "", true), Col("b", "int", false, "", true)}),
       Desired("t", {Col("a", "int", false), Col("b", "int", false)}, {"b", "a"}),
       "ALTER TABLE \"t\" DROP PRIMARY KEY;\n"
       "ALTER TABLE \"t\" ADD PRIMARY KEY (\"b\", \"a\");"},
      {"PRIMARY never dropped, missing index created", kSQLite, "",
       Current({Col("a", "int")}, {Idx("PRIMARY", {"a"}, true)}),
       Desired("t", {Col("a", "int")}, {}, {Idx("ia", {"a"}, true)}),
       "CREATE UNIQUE INDEX \"ia\" ON \"t\" (\"a\");"},
      {"renamed column is dropped and added", kSQLite, "", Current({Col("a", "int")}),
       Desired("t", {Col("b", "int")}),
       "ALTER TABLE \"t\" DROP COLUMN \"a\";\n"
       "ALTER TABLE \"t\" ADD COLUMN \"b\" int;"},
      {"mssql prefix with bracket doubled", kMSSQL, "d", Current({Col("a", "int")}),
       Desired("t]x", {Col("a", "int", false)}),
       "ALTER TABLE [d].[dbo].[t]]x] ALTER COLUMN [a] int NOT NULL;"},
      {"mssql new column", kMSSQL, "d", Current({Col("a", "int")}),
       Desired("t", {Col("a", "int"), Col("c", "int", false)}),
       "ALTER TABLE [d].[dbo].[t] ADD [c] int NOT NULL;"},
      {"mssql type change", kMSSQL, "d", Current({Col("c", "int", false)}),
       Desired("t", {Col("c", "bigint", false)}),
       "ALTER TABLE [d].[dbo].[t] ALTER COLUMN [c] bigint NOT NULL;"},
      {"mssql new identity column", kMSSQL, "d", Current({Col("a", "int")}),
       Desired("t", {Col("a", "int"), Col("id", "int", false, "", false, true)}),
       "ALTER TABLE [d].[dbo].[t] ADD [id] int IDENTITY(1,1) NOT NULL;"},
      {"mssql default changed", kMSSQL, "d", Current({Col("c", "int", true, "((0))")}),
       Desired("t", {Col("c", "int", true, "((1))")}),
       "DECLARE @ostrel_default_af63de4c8601eff2 nvarchar(300) = (SELECT QUOTENAME(d.name) FROM "
       "sys.default_constraints d INNER JOIN sys.columns c ON c.object_id = d.parent_object_id "
       "AND c.column_id = d.parent_column_id WHERE d.parent_object_id = "
       "OBJECT_ID(N'[d].[dbo].[t]') AND c.name = N'c');\n"
       "IF @ostrel_default_af63de4c8601eff2 IS NOT NULL EXEC(N'ALTER TABLE [d].[dbo].[t] DROP "
       "CONSTRAINT ' + @ostrel_default_af63de4c8601eff2);\n"
       "ALTER TABLE [d].[dbo].[t] ADD DEFAULT ((1)) FOR [c];"},
      {"mssql column with a default dropped", kMSSQL, "d",
       Current({Col("a", "int"), Col("c", "int", true, "((0))")}), Desired("t", {Col("a", "int")}),
       "DECLARE @ostrel_default_af63de4c8601eff2 nvarchar(300) = (SELECT QUOTENAME(d.name) FROM "
       "sys.default_constraints d INNER JOIN sys.columns c ON c.object_id = d.parent_object_id "
       "AND c.column_id = d.parent_column_id WHERE d.parent_object_id = "
       "OBJECT_ID(N'[d].[dbo].[t]') AND c.name = N'c');\n"
       "IF @ostrel_default_af63de4c8601eff2 IS NOT NULL EXEC(N'ALTER TABLE [d].[dbo].[t] DROP "
       "CONSTRAINT ' + @ostrel_default_af63de4c8601eff2);\n"
       "ALTER TABLE [d].[dbo].[t] DROP COLUMN [c];"},
      {"mssql key changed", kMSSQL, "d",
       Current({Col("a", "int", false, "", true), Col("b", "int", false)},
               {Idx("PK_t", {"a"}, true)}),
       Desired("t", {Col("a", "int", false), Col("b", "int", false)}, {"a", "b"},
               {Idx("PK_t", {"a"}, true)}),
       "DECLARE @ostrel_key nvarchar(300) = (SELECT QUOTENAME(name) FROM sys.key_constraints "
       "WHERE type = 'PK' AND parent_object_id = OBJECT_ID(N'[d].[dbo].[t]'));\n"
       "IF @ostrel_key IS NOT NULL EXEC(N'ALTER TABLE [d].[dbo].[t] DROP CONSTRAINT ' + "
       "@ostrel_key);\n"
       "ALTER TABLE [d].[dbo].[t] ADD PRIMARY KEY ([a], [b]);"},
      {"mssql index", kMSSQL, "d", Current({Col("a", "int")}, {Idx("i", {"a"})}),
       Desired("t", {Col("a", "int")}, {}, {Idx("i", {"a"}, true)}),
       "DROP INDEX IF EXISTS [i] ON [d].[dbo].[t];\n"
       "CREATE UNIQUE INDEX [i] ON [d].[dbo].[t] ([a]);"},
      {"mssql foreign key", kMSSQL, "d", Current({Col("a", "int")}),
       Desired("t", {Col("a", "int")}, {}, {}, {Fk("f", "a", "p", "id", "NO_ACTION", "SET_NULL")}),
       "ALTER TABLE [d].[dbo].[t] ADD CONSTRAINT [f] FOREIGN KEY ([a]) REFERENCES [p] ([id]) "
       "ON UPDATE NO ACTION ON DELETE SET NULL;"},
      {"mssql no change", kMSSQL, "d",
       Current({Col("a", "int", false, "", true)}, {Idx("PK__t__3BD0198E", {"a"}, true)}),
       Desired("t", {Col("a", "int", false)}, {"a"}), "-- No changes detected"},
      {"sqlite new key column with auto-increment", kSQLite, "", Current({Col("a", "text")}),
       Desired("t", {Col("a", "text"), Col("id", "INTEGER", false, "", true, true)}),
       "ALTER TABLE \"t\" ADD COLUMN \"id\" INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL;"},
      {"empty desired drops everything (general order)", kSQLite, "",
       Current({Col("a", "int", false, "", true), Col("b", "int")},
               {Idx("PRIMARY", {"a"}, true), Idx("ib", {"b"})}, {Fk("fb", "b", "p", "id")}),
       Desired("t", {}),
       "ALTER TABLE \"t\" DROP COLUMN \"a\";\n"
       "ALTER TABLE \"t\" DROP COLUMN \"b\";\n"
       "ALTER TABLE \"t\" DROP PRIMARY KEY;\n"
       "DROP INDEX IF EXISTS \"ib\";\n"
       "ALTER TABLE \"t\" DROP CONSTRAINT IF EXISTS \"fb\";"},
      {"changed index: drop directly before create, removed first", kPostgreSQL, "",
       Current({Col("a", "int"), Col("b", "int")}, {Idx("i1", {"a"}), Idx("old", {"b"})}),
       Desired("t", {Col("a", "int"), Col("b", "int")}, {},
               {Idx("i1", {"a", "b"}), Idx("new", {"b"})}),
       "DROP INDEX IF EXISTS \"old\";\n"
       "DROP INDEX IF EXISTS \"i1\";\n"
       "CREATE INDEX \"i1\" ON \"t\" (\"a\", \"b\");\n"
       "CREATE INDEX \"new\" ON \"t\" (\"b\");"},
      // Oracle: ADD and MODIFY in parentheses, MODIFY with what changed
      // only, DEFAULT before NOT NULL, no IF EXISTS, no ON UPDATE.
      {"oracle changed foreign key", kOracle, "",
       Current({Col("a", "int")}, {}, {Fk("f", "a", "p", "id")}),
       Desired("t", {Col("a", "int")}, {}, {}, {Fk("f", "a", "p", "id", "CASCADE", "SET NULL")}),
       "ALTER TABLE \"t\" DROP CONSTRAINT \"f\";\n"
       "ALTER TABLE \"t\" ADD CONSTRAINT \"f\" FOREIGN KEY (\"a\") REFERENCES \"p\" (\"id\") ON "
       "DELETE SET NULL;"},
      {"oracle new column", kOracle, "", Current({Col("A", "NUMBER")}),
       Desired("T", {Col("A", "NUMBER"), Col("C", "NUMBER", false)}),
       "ALTER TABLE \"T\" ADD (\"C\" NUMBER NOT NULL);"},
      {"oracle new column of a table in a schema", kOracle, "", Current({Col("A", "NUMBER")}),
       Desired("HR.T", {Col("A", "NUMBER"), Col("C", "NUMBER", false)}),
       "ALTER TABLE \"HR\".\"T\" ADD (\"C\" NUMBER NOT NULL);"},
      {"oracle new column in the browsed schema", kOracle, "hr", Current({Col("A", "NUMBER")}),
       Desired("t", {Col("A", "NUMBER"), Col("c", "VARCHAR2(10)")}),
       "ALTER TABLE \"HR\".\"t\" ADD (\"c\" VARCHAR2(10));"},
      {"oracle default before NOT NULL", kOracle, "", Current({Col("A", "NUMBER")}),
       Desired("T", {Col("A", "NUMBER"), Col("C", "NUMBER", false, "0")}),
       "ALTER TABLE \"T\" ADD (\"C\" NUMBER DEFAULT 0 NOT NULL);"},
      {"oracle new identity column takes no default", kOracle, "", Current({Col("A", "NUMBER")}),
       Desired("T", {Col("A", "NUMBER"), Col("ID", "NUMBER", false, "1", false, true)}),
       "ALTER TABLE \"T\" ADD (\"ID\" NUMBER GENERATED BY DEFAULT AS IDENTITY NOT NULL);"},
      {"oracle nullability alone", kOracle, "", Current({Col("C", "NUMBER", false)}),
       Desired("T", {Col("C", "NUMBER")}), "ALTER TABLE \"T\" MODIFY (\"C\" NULL);"},
      {"oracle type and default, nullability kept", kOracle, "",
       Current({Col("C", "NUMBER", false, "1")}), Desired("T", {Col("C", "NUMBER(12)", false)}),
       "ALTER TABLE \"T\" MODIFY (\"C\" NUMBER(12) DEFAULT NULL);"},
      {"oracle identity dropped", kOracle, "",
       Current({Col("ID", "NUMBER", false, "", false, true)}),
       Desired("T", {Col("ID", "NUMBER", false)}),
       "ALTER TABLE \"T\" MODIFY (\"ID\" DROP IDENTITY);"},
      {"oracle comment alone", kOracle, "", Current({Col("C", "NUMBER")}),
       Desired("T", {Col("C", "NUMBER", true, "", false, false, "note")}), "-- No changes detected"},
      // Oracle drops a column's indexes, constraints and key with it: what
      // the script drops goes first.
      {"oracle dropped column with its index and foreign key", kOracle, "",
       Current({Col("A", "NUMBER"), Col("B", "NUMBER")}, {Idx("I", {"B"})},
               {Fk("F", "B", "P", "ID")}),
       Desired("T", {Col("A", "NUMBER")}),
       "ALTER TABLE \"T\" DROP CONSTRAINT \"F\";\n"
       "DROP INDEX \"I\";\n"
       "ALTER TABLE \"T\" DROP COLUMN \"B\";"},
      {"oracle dropped key column", kOracle, "",
       Current({Col("A", "NUMBER", false, "", true), Col("B", "NUMBER")}),
       Desired("T", {Col("B", "NUMBER")}, {"B"}),
       "ALTER TABLE \"T\" DROP PRIMARY KEY;\n"
       "ALTER TABLE \"T\" DROP COLUMN \"A\";\n"
       "ALTER TABLE \"T\" ADD PRIMARY KEY (\"B\");"},
      {"oracle indexes in the table's schema", kOracle, "hr",
       Current({Col("A", "NUMBER")}, {Idx("OLD", {"A"}), Idx("I", {"A"})}),
       Desired("T", {Col("A", "NUMBER")}, {}, {Idx("NEW", {"A"}, true), Idx("I", {"A"}, true)}),
       "DROP INDEX \"HR\".\"OLD\";\n"
       "DROP INDEX \"HR\".\"I\";\n"
       "CREATE UNIQUE INDEX \"HR\".\"NEW\" ON \"HR\".\"T\" (\"A\");\n"
       "CREATE UNIQUE INDEX \"HR\".\"I\" ON \"HR\".\"T\" (\"A\");"},
      {"oracle delete rules: CASCADE written, NO ACTION not, ON UPDATE never", kOracle, "",
       Current({Col("A", "NUMBER"), Col("B", "NUMBER")}),
       Desired("T", {Col("A", "NUMBER"), Col("B", "NUMBER")}, {}, {},
               {Fk("FA", "A", "P", "ID", "CASCADE", "CASCADE"),
                Fk("FB", "B", "P", "ID", "", "NO ACTION")}),
       "ALTER TABLE \"T\" ADD CONSTRAINT \"FA\" FOREIGN KEY (\"A\") REFERENCES \"P\" (\"ID\") ON "
       "DELETE CASCADE;\n"
       "ALTER TABLE \"T\" ADD CONSTRAINT \"FB\" FOREIGN KEY (\"B\") REFERENCES \"P\" (\"ID\");"},
      {"oracle key change", kOracle, "",
       Current({Col("A", "NUMBER", false, "", true), Col("B", "NUMBER", false)}),
       Desired("T", {Col("A", "NUMBER", false), Col("B", "NUMBER", false)}, {"A", "B"}),
       "ALTER TABLE \"T\" DROP PRIMARY KEY;\n"
       "ALTER TABLE \"T\" ADD PRIMARY KEY (\"A\", \"B\");"},
      // The key's own index, as the catalogue marks it, is left to the key
      // whatever its name, also when the design lists it no more.
      {"oracle key index left to the key", kOracle, "",
       [] {
         auto s = Current({Col("ID", "NUMBER", false, "", true)}, {Idx("SYS_C0012", {"ID"}, true)});
         (*s.indexes)[0].primary_key = true;
         return s;
       }(),
       Desired("T", {Col("ID", "NUMBER", false, "", true)}, {"ID"}), "-- No changes detected"},
      {"later duplicate name wins", kSQLite, "", Current({Col("a", "int"), Col("a", "text")}),
       Desired("t", {Col("a", "text")}), "-- No changes detected"},
      // The MySQL family drops foreign keys and indexes before the columns they need.
      {"mysql drop column with its foreign key and index", kMariaDB, "d",
       Current({Col("id", "int", false, "", true), Col("p", "int")},
               {Idx("PRIMARY", {"id"}, true), Idx("ip", {"p"})}, {Fk("fp", "p", "parent", "id")}),
       Desired("t", {Col("id", "int", false, "", true)}, {"id"}),
       "ALTER TABLE `d`.`t` DROP FOREIGN KEY `fp`;\n"
       "ALTER TABLE `d`.`t` DROP INDEX `ip`;\n"
       "ALTER TABLE `d`.`t` DROP COLUMN `p`;"},
      // The index MySQL made for a foreign key stays while the key does, also
      // when the design never listed it; it goes once the key goes.
      {"mysql kept foreign key keeps its own index", kMariaDB, "d",
       Current({Col("p", "int")}, {Idx("fp", {"p"}), Idx("other", {"p"})},
               {Fk("fp", "p", "parent", "id", "RESTRICT", "RESTRICT")}),
       Desired("t", {Col("p", "int"), Col("x", "int")}, {}, {},
               {Fk("fp", "p", "parent", "id", "RESTRICT", "RESTRICT")}),
       "ALTER TABLE `d`.`t` DROP INDEX `other`;\n"
       "ALTER TABLE `d`.`t` ADD COLUMN `x` int AFTER `p`;"},
      {"mysql changed foreign key keeps its own index", kMySQL, "d",
       Current({Col("p", "int")}, {Idx("fp", {"p"})}, {Fk("fp", "p", "parent", "id")}),
       Desired("t", {Col("p", "int")}, {}, {}, {Fk("fp", "p", "parent", "id", "CASCADE")}),
       "ALTER TABLE `d`.`t` DROP FOREIGN KEY `fp`;\n"
       "ALTER TABLE `d`.`t` ADD CONSTRAINT `fp` FOREIGN KEY (`p`) REFERENCES `parent` (`id`) ON "
       "UPDATE CASCADE;"},
      {"postgresql index named as a kept foreign key is dropped", kPostgreSQL, "",
       Current({Col("p", "int")}, {Idx("fp", {"p"})}, {Fk("fp", "p", "parent", "id")}),
       Desired("t", {Col("p", "int")}, {}, {}, {Fk("fp", "p", "parent", "id")}),
       "DROP INDEX IF EXISTS \"fp\";"},
      {"mysql changed index and foreign key drops come first", kMySQL, "d",
       Current({Col("a", "int"), Col("b", "int")}, {Idx("i", {"a", "b"})},
               {Fk("f", "b", "p", "id")}),
       Desired("t", {Col("a", "int")}, {}, {Idx("i", {"a"})}, {Fk("f", "a", "p", "id")}),
       "ALTER TABLE `d`.`t` DROP FOREIGN KEY `f`;\n"
       "ALTER TABLE `d`.`t` DROP INDEX `i`;\n"
       "ALTER TABLE `d`.`t` DROP COLUMN `b`;\n"
       "ALTER TABLE `d`.`t` ADD INDEX `i` (`a`);\n"
       "ALTER TABLE `d`.`t` ADD CONSTRAINT `f` FOREIGN KEY (`a`) REFERENCES `p` (`id`);"},
      {"mysql making a column the auto-increment key is one statement", kMySQL, "d",
       Current({Col("id", "int", false), Col("v", "text")}),
       Desired("t", {Col("id", "int", false, "", true, true), Col("v", "text")}, {"id"}),
       "ALTER TABLE `d`.`t` MODIFY COLUMN `id` int NOT NULL AUTO_INCREMENT FIRST, ADD PRIMARY KEY "
       "(`id`);"},
      {"mysql new auto-increment key replaces the old key", kMySQL, "d",
       Current({Col("code", "varchar(5)", false, "", true)}),
       Desired("t", {Col("id", "int", false, "", true, true), Col("code", "varchar(5)", false)},
               {"id"}),
       "ALTER TABLE `d`.`t` ADD COLUMN `id` int NOT NULL AUTO_INCREMENT FIRST, DROP PRIMARY KEY, "
       "ADD "
       "PRIMARY KEY (`id`);"},
      {"mysql key of an unchanged auto-increment column changes in one statement", kMySQL, "d",
       Current({Col("id", "int", false, "", true, true), Col("x", "int", false)}),
       Desired("t", {Col("id", "int", false, "", true, true), Col("x", "int", false, "", true)},
               {"id", "x"}),
       "ALTER TABLE `d`.`t` DROP PRIMARY KEY, ADD PRIMARY KEY (`id`, `x`);"},
      {"postgresql table in another schema: every statement addresses that schema", kPostgreSQL,
       "d", Current({Col("id", "int", false, "", true), Col("a", "int")}, {Idx("old", {"a"})}),
       Desired("sales.orders", {Col("id", "int", false), Col("a", "int"), Col("b", "text")}, {},
               {Idx("new", {"b"}, true)}),
       "ALTER TABLE \"sales\".\"orders\" ADD COLUMN \"b\" text;\n"
       "ALTER TABLE \"sales\".\"orders\" DROP CONSTRAINT IF EXISTS \"orders_pkey\";\n"
       "DROP INDEX IF EXISTS \"sales\".\"old\";\n"
       "CREATE UNIQUE INDEX \"new\" ON \"sales\".\"orders\" (\"b\");"},
      {"postgresql primary key index is left to the key", kPostgreSQL, "d",
       Current({Col("id", "int", false, "", true)},
               {Idx("t_pkey", {"id"}, true), Idx("x", {"id"})}),
       Desired("t", {Col("id", "int", false, "", true)}, {"id"}, {Idx("t_pkey", {"id"}, true)}),
       "DROP INDEX IF EXISTS \"x\";"},
      {"sqlite and the mysql family keep a dotted name whole", kSQLite, "",
       Current({Col("a", "int")}), Desired("a.b", {Col("a", "int"), Col("c", "int")}),
       "ALTER TABLE \"a.b\" ADD COLUMN \"c\" int;"},
      {"mssql table in another schema", kMSSQL, "d", Current({Col("a", "int")}),
       Desired("sales.t", {Col("a", "int"), Col("c", "int")}),
       "ALTER TABLE [d].[sales].[t] ADD [c] int NULL;"},
      {"mysql plain key change stays two statements", kMySQL, "d",
       Current({Col("a", "int", false, "", true), Col("b", "int", false)}),
       Desired("t", {Col("a", "int", false), Col("b", "int", false)}, {"a", "b"}),
       "ALTER TABLE `d`.`t` DROP PRIMARY KEY;\n"
       "ALTER TABLE `d`.`t` ADD PRIMARY KEY (`a`, `b`);"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(
        GenerateAlterSQL(*ostrel::testing::DialectOf(c.type), c.database, c.current, c.desired),
        c.want)
        << c.label;
  }
}

TEST(GenerateAlterSQL, AbsentListsAndEmptyTable) {
  EXPECT_EQ(GenerateAlterSQL(*ostrel::testing::DialectOf(kSQLite), "", TableStructure{},
                             TableDefinition{}),
            kNoChangesDetected);
}

}  // namespace
}  // namespace ostrel::driver
