// The driver's catalogue, CREATE texts and dump on a small schema that holds
// views, triggers of every kind, indexes, generated columns, a PNG, a
// foreign-key cycle and AUTOINCREMENT (tests/fixtures/schema/sqlite.sql),
// each answer compared with what sqlite3 itself reads from the file.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/json.h"
#include "base/text.h"
#include "driver/sqlite/driver.h"
#include "support/command.h"
#include "support/temp_env.h"

namespace ostrel::driver::sqlite {
namespace {

using ostrel::testing::Capture;
using ostrel::testing::Lines;
using ostrel::testing::TempEnv;

const std::string kFixture = OSTREL_SCHEMA_FIXTURE;

// The quoted forms that the queries below need.
std::string Name(const std::string& name) { return Sql().QuoteIdent(name); }
std::string Text(const std::string& text) { return Sql().Literal(text); }

class SchemaTest : public ::testing::Test {
 protected:
  // A new file in the test's folder, loaded with sqlite3 from a file of SQL.
  std::string Load(const std::string& name, const std::string& sql_file) {
    std::string file = dir_.root() + "/" + name;
    EXPECT_EQ(Capture("sqlite3 -bail " + file + " < " + sql_file + " 2>&1"), "");
    return file;
  }
  std::string Write(const std::string& name, const std::string& text) {
    std::string path = dir_.root() + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  // The rows of a query as sqlite3 gives them (its JSON mode): one object per row.
  Json Cli(const std::string& file, const std::string& sql) {
    std::string out = Capture("sqlite3 -bail -cmd '.mode json' " + file + " < " +
                              Write("query.sql", sql + ";\n"));
    return out.empty() ? Json::array() : ParseJson(out);
  }
  std::vector<std::string> Names(const std::string& file, const std::string& sql) {
    std::vector<std::string> out;
    for (const auto& row : Cli(file, sql)) out.push_back(row.at("name").get<std::string>());
    return out;
  }
  Driver& Open(const std::string& file) {
    ConnectionConfig c;
    c.type = kSQLite;
    c.name = "schema";
    c.file_path = file;
    driver_.Connect(Context::Background(), c);
    return driver_;
  }

  // What the file holds of its structure, as sqlite3 reads it: every object's
  // stored text, each table's and view's columns, each table's indexes (with
  // their columns) and foreign keys, and the AUTOINCREMENT positions.
  Json Catalogue(const std::string& file, const std::string& types =
                                              "'table','index','view',"
                                              "'trigger'") {
    Json out;
    out["objects"] =
        Cli(file, "SELECT type, name, tbl_name, sql FROM sqlite_master WHERE type IN (" + types +
                      ") ORDER BY type, name");
    for (const auto& t : Names(file,
                               "SELECT name FROM sqlite_master WHERE type IN ('table', "
                               "'view') ORDER BY name")) {
      out["columns"][t] = Cli(file, "SELECT * FROM pragma_table_xinfo(" + Text(t) + ")");
      out["indexes"][t] = Cli(file,
                              "SELECT l.*, (SELECT json_group_array(json_array(i.seqno, i.cid, "
                              "i.name, i.\"desc\", i.coll, i.key)) FROM pragma_index_xinfo(l.name) "
                              "i) AS columns FROM pragma_index_list(" +
                                  Text(t) + ") l ORDER BY l.name");
      out["foreign_keys"][t] = Cli(file, "SELECT * FROM pragma_foreign_key_list(" + Text(t) + ")");
    }
    out["sequences"] = Cli(file, "SELECT name, seq FROM sqlite_sequence ORDER BY name");
    return out;
  }
  // Every value of every table, as quote() writes it (generated columns
  // included), the rows in order of all their values.
  Json Rows(const std::string& file) {
    Json out;
    for (const auto& t : Names(file,
                               "SELECT name FROM sqlite_master WHERE type = 'table' AND "
                               "name NOT LIKE 'sqlite_%' ORDER BY name")) {
      std::string values, order;
      for (const auto& c : Names(file, "SELECT name FROM pragma_table_xinfo(" + Text(t) + ")")) {
        const std::string comma = values.empty() ? "" : ", ";
        values += comma + "quote(" + Name(c) + ") AS " + Name(c);
        order += comma + "quote(" + Name(c) + ")";
      }
      out[t] = Cli(file, "SELECT " + values + " FROM " + Name(t) + " ORDER BY " + order);
    }
    return out;
  }

  TempEnv dir_;
  Driver driver_;
};

// How each fixture trigger reads: its timing and event as the CREATE text
// says them (SQLite's default timing is BEFORE); a head with a comment
// between its words is not read.
const std::map<std::string, std::pair<std::string, std::string>> kTriggerHeads = {
    {"order_audit", {"AFTER", "INSERT"}},
    {"order_paid", {"AFTER", "UPDATE"}},
    {"customer_guard", {"BEFORE", "DELETE"}},
    {"picture_check", {"BEFORE", "INSERT"}},
    {"open orders insert", {"INSTEAD OF", "INSERT"}},
    {"tag check", {"BEFORE", "UPDATE"}},
    {"picture gone", {"AFTER", "DELETE"}},
    {"tag \"noted\" AFTER", {"", ""}},
};

// The fixture's generated columns (table, column) and their clauses.
const std::map<std::pair<std::string, std::string>, std::string> kGenerated = {
    {{"order", "total"}, "GENERATED ALWAYS AS (price * qty) STORED"},
    {{"order", "label"}, "GENERATED ALWAYS AS ('#' || id || ' x' || qty) VIRTUAL"},
};

// The fixture's declared collations other than BINARY (table, column).
const std::map<std::pair<std::string, std::string>, std::string> kCollations = {
    {{"customer", "name"}, "NOCASE"},
};

std::string Str(const Json& v) {
  return v.is_null() ? "" : v.is_string() ? v.get<std::string>() : v.dump();
}

TEST_F(SchemaTest, CatalogueEqualsWhatTheFileHolds) {
  std::string file = Load("fixture.sqlite", kFixture);
  Driver& d = Open(file);

  std::vector<std::string> tables;
  for (const auto& t : d.Tables(Context::Background(), "")) {
    tables.push_back(t.name);
    EXPECT_EQ(std::to_string(t.rows),
              Str(Cli(file, "SELECT count(*) AS n FROM " + Name(t.name))[0]["n"]))
        << t.name;
  }
  EXPECT_EQ(tables, Names(file,
                          "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT "
                          "LIKE 'sqlite_%' ORDER BY name"));
  ASSERT_EQ(tables.size(), 5u);

  size_t generated = 0, triggers = 0;
  for (const auto& t : tables) {
    SCOPED_TRACE(t);
    auto s = d.TableStructure(Context::Background(), "", t);
    // Columns: table_xinfo without a virtual table's hidden columns.
    std::vector<TableColumn> want;
    for (const auto& c :
         Cli(file, "SELECT * FROM pragma_table_xinfo(" + Text(t) + ") WHERE hidden <> 1")) {
      TableColumn col;
      col.name = c["name"];
      col.type = c["type"];
      col.nullable = c["notnull"] == 0;
      col.default_value = Str(c["dflt_value"]);
      col.primary_key = c["pk"] != 0;
      col.auto_increment = col.primary_key && Upper(col.type) == "INTEGER";
      if (auto it = kCollations.find({t, col.name}); it != kCollations.end()) {
        col.collation = it->second;
      }
      if (c["hidden"] != 0) {
        auto it = kGenerated.find({t, col.name});
        ASSERT_NE(it, kGenerated.end()) << col.name;
        col.extra = it->second;
        col.generated = true;  // hidden 2 or 3: computed, never written
        ++generated;
      }
      want.push_back(col);
    }
    // The one INTEGER key of a table that does not declare AUTOINCREMENT is
    // its rowid.
    const bool declares = Str(Cli(file,
                                  "SELECT instr(upper(sql), 'AUTOINCREMENT') > 0 AS a FROM "
                                  "sqlite_master WHERE name = " +
                                      Text(t))[0]["a"]) == "1";
    if (std::count_if(want.begin(), want.end(), [](const auto& c) { return c.primary_key; }) == 1) {
      for (auto& c : want) {
        if (c.auto_increment && c.extra.empty() && !declares) c.extra = kRowidKey;
      }
    }
    ASSERT_TRUE(s.columns);
    EXPECT_EQ(*s.columns, want);

    std::vector<Index> want_indexes;
    for (const auto& i :
         Cli(file, "SELECT name, \"unique\", partial FROM pragma_index_list(" + Text(t) + ")")) {
      Index idx;
      idx.name = i["name"];
      idx.unique = i["unique"] == 1;
      // A partial index's predicate: its stored SQL after " WHERE " (no
      // name or string of the fixture's indexes holds the word).
      if (i["partial"] == 1) {
        idx.where = Str(Cli(file,
                            "SELECT substr(sql, instr(upper(sql), ' WHERE ') + 7) AS w FROM "
                            "sqlite_master WHERE name = " +
                                Text(idx.name))[0]["w"]);
      }
      std::vector<std::string> cols = Names(file, "SELECT name FROM pragma_index_info(" +
                                                      Text(idx.name) + ") WHERE name IS NOT NULL");
      if (!cols.empty()) idx.columns = cols;
      // Each key column's direction, listed once one is descending.
      std::vector<std::string> desc =
          Names(file, "SELECT CAST(\"desc\" AS TEXT) AS name FROM pragma_index_xinfo(" +
                          Text(idx.name) + ") WHERE key = 1 AND name IS NOT NULL ORDER BY seqno");
      if (std::find(desc.begin(), desc.end(), "1") != desc.end()) {
        for (const auto& d : desc) idx.descending.push_back(d == "1");
      }
      want_indexes.push_back(idx);
    }
    EXPECT_EQ(s.indexes.value_or(std::vector<Index>{}), want_indexes);

    std::vector<ForeignKey> want_fks;
    for (const auto& f : Cli(file, "SELECT * FROM pragma_foreign_key_list(" + Text(t) + ")")) {
      want_fks.push_back({"fk_" + Str(f["id"]), f["from"], f["table"], Str(f["to"]), f["on_update"],
                          f["on_delete"]});
    }
    EXPECT_EQ(s.foreign_keys.value_or(std::vector<ForeignKey>{}), want_fks);

    std::vector<Trigger> want_triggers;
    for (const auto& r : Cli(file,
                             "SELECT name, sql FROM sqlite_master WHERE type = 'trigger' AND "
                             "tbl_name = " +
                                 Text(t) + " COLLATE NOCASE ORDER BY name")) {
      auto head = kTriggerHeads.at(r["name"]);
      want_triggers.push_back({r["name"], t, head.second, head.first, r["sql"]});
    }
    EXPECT_EQ(s.triggers, want_triggers);
    triggers += s.triggers.size();
  }
  EXPECT_EQ(generated, kGenerated.size());
  EXPECT_EQ(triggers, kTriggerHeads.size() - 1);  // one is on a view

  std::vector<View> want_views;
  for (const auto& v :
       Cli(file, "SELECT name, sql FROM sqlite_master WHERE type = 'view' ORDER BY name")) {
    want_views.push_back({v["name"], "", v["sql"]});
  }
  EXPECT_EQ(d.Views(Context::Background(), ""), want_views);
  EXPECT_EQ(want_views.size(), 3u);

  // The trigger list's statement, read by column name as the application reads it.
  auto list = d.Execute(Context::Background(), Sql().TriggersSQL(""));
  ASSERT_EQ(list.error, "");
  ASSERT_TRUE(list.columns && list.rows);
  std::map<std::string, size_t> at;
  for (size_t i = 0; i < list.columns->size(); ++i) at[(*list.columns)[i].name] = i;
  auto all = Cli(file,
                 "SELECT name, tbl_name, sql FROM sqlite_master WHERE type = 'trigger' "
                 "ORDER BY name");
  ASSERT_EQ(list.rows->size(), all.size());
  ASSERT_EQ(all.size(), kTriggerHeads.size());
  for (size_t i = 0; i < all.size(); ++i) {
    const Row& row = (*list.rows)[i];
    auto head = kTriggerHeads.at(all[i]["name"]);
    EXPECT_EQ(row.at(at.at("trigger_name")), all[i]["name"]);
    EXPECT_EQ(row.at(at.at("event_object_table")), all[i]["tbl_name"]);
    EXPECT_EQ(row.at(at.at("action_timing")), head.first) << all[i]["name"];
    EXPECT_EQ(row.at(at.at("event_manipulation")), head.second) << all[i]["name"];
    EXPECT_EQ(row.at(at.at("action_statement")), all[i]["sql"]);
  }

  // Result columns carry each column's declared type, upper-cased, for
  // tables and views alike.
  for (const auto& t : Names(file,
                             "SELECT name FROM sqlite_master WHERE type IN ('table', 'view') "
                             "AND name NOT LIKE 'sqlite_%' ORDER BY name")) {
    auto r = d.Execute(Context::Background(), "SELECT * FROM " + Name(t));
    ASSERT_EQ(r.error, "") << t;
    ASSERT_TRUE(r.columns) << t;
    std::vector<std::pair<std::string, std::string>> got, want;
    for (const auto& c : *r.columns) got.emplace_back(c.name, c.type);
    for (const auto& c : Cli(file, "SELECT name, type FROM pragma_table_xinfo(" + Text(t) +
                                       ") WHERE hidden <> 1")) {
      want.emplace_back(c["name"], Upper(c["type"].get<std::string>()));
    }
    EXPECT_EQ(got, want) << t;
  }
}

// Trigger heads and generated columns written in the forms SQLite accepts:
// names quoted every way, keywords in any case across lines, parentheses
// inside strings and in the column's type.
// One read of many tables gives each table what its own read gives.
TEST_F(SchemaTest, BatchedStructuresEqualTheReadsOfEachTable) {
  Driver& d = Open(Load("fixture.sqlite", kFixture));
  std::vector<std::string> tables;
  for (const auto& t : d.Tables(Context::Background(), "")) tables.push_back(t.name);
  ASSERT_GT(tables.size(), 1u);
  auto reads = d.TableStructures(Context::Background(), "", tables);
  ASSERT_EQ(reads.size(), tables.size());
  for (size_t i = 0; i < tables.size(); ++i) {
    SCOPED_TRACE(tables[i]);
    EXPECT_EQ(reads[i].table, tables[i]);
    EXPECT_EQ(reads[i].error, "");
    EXPECT_EQ(reads[i].structure, d.TableStructure(Context::Background(), "", tables[i]));
  }
}

TEST_F(SchemaTest, HeadsAndClausesReadFromTheStoredTexts) {
  struct TriggerCase {
    std::string create, name, timing, event;
  };
  const std::vector<TriggerCase> triggers = {
      {"create trigger if not exists main.plain after update of a, b on t begin select 1; end",
       "plain", "AFTER", "UPDATE"},
      {"CREATE TRIGGER \"say \"\"after\"\"\" before insert on t begin select 1; end",
       "say \"after\"", "BEFORE", "INSERT"},
      {"CREATE TRIGGER 'single''s'\ninstead\n\tof delete on v begin select 1; end", "single's",
       "INSTEAD OF", "DELETE"},
      {"CREATE TRIGGER `back``tick` DELETE ON t BEGIN SELECT 1; END", "back`tick", "BEFORE",
       "DELETE"},
      {"CREATE TRIGGER [AFTER] AFTER INSERT ON t BEGIN SELECT 1; END", "AFTER", "AFTER", "INSERT"},
      {"CREATE TRIGGER insert_ INSERT ON t BEGIN SELECT 1; END", "insert_", "BEFORE", "INSERT"},
      {"CREATE TRIGGER x-- a comment\nAFTER INSERT ON t BEGIN SELECT 1; END", "x", "", ""},
      {"CREATE TRIGGER y INSTEAD INSERT ON v BEGIN SELECT 1; END", "y", "", ""},
  };
  std::string file = dir_.root() + "/heads.sqlite";
  Driver& d = Open(file);
  auto run = [&](const std::string& sql) {
    auto r = d.Execute(Context::Background(), sql);
    EXPECT_EQ(r.error, "") << sql;
  };
  run("CREATE TABLE t (a, b); CREATE VIEW v AS SELECT a FROM t");
  for (const auto& c : triggers) {
    auto r = d.Execute(Context::Background(), c.create);
    if (!r.error.empty()) {
      // SQLite refuses the head: nothing to read.
      EXPECT_EQ(c.timing, "") << c.create << ": " << r.error;
      continue;
    }
    std::vector<Trigger> found;
    for (const auto& table : {"t", "v"}) {
      auto s = d.TableStructure(Context::Background(), "", table);
      found.insert(found.end(), s.triggers.begin(), s.triggers.end());
    }
    auto it = std::find_if(found.begin(), found.end(), [&](auto& t) { return t.name == c.name; });
    ASSERT_NE(it, found.end()) << c.create;
    EXPECT_EQ(it->timing, c.timing) << c.create;
    EXPECT_EQ(it->event, c.event) << c.create;
    run("DROP TRIGGER " + Name(c.name));
  }

  struct ColumnCase {
    std::string definition, column, extra;
  };
  const std::vector<ColumnCase> columns = {
      {"g GENERATED ALWAYS AS (a + (b * 2)) VIRTUAL", "g",
       "GENERATED ALWAYS AS (a + (b * 2)) VIRTUAL"},
      {"\"we\"\"ird\" TEXT as (a || ',' || ')') stored", "we\"ird",
       "GENERATED ALWAYS AS (a || ',' || ')') STORED"},
      {"[sq] VARCHAR(10) AS (upper(a)) NOT NULL", "sq", "GENERATED ALWAYS AS (upper(a)) VIRTUAL"},
      {"Mixed INT GENERATED ALWAYS AS (CAST(a AS INT) /* ) */ - 1)", "Mixed",
       "GENERATED ALWAYS AS (CAST(a AS INT) /* ) */ - 1) VIRTUAL"},
  };
  for (const auto& c : columns) {
    run("CREATE TABLE g (a TEXT CHECK (CAST(a AS TEXT) <> '(' ), b INT DEFAULT (1), " +
        c.definition + ", CONSTRAINT k UNIQUE (a))");
    auto s = d.TableStructure(Context::Background(), "", "g");
    ASSERT_TRUE(s.columns);
    ASSERT_EQ(s.columns->size(), 3u) << c.definition;
    EXPECT_EQ((*s.columns)[2].name, c.column);
    EXPECT_EQ((*s.columns)[2].extra, c.extra) << c.definition;
    EXPECT_EQ((*s.columns)[0].extra, "");
    run("DROP TABLE g");
  }
}

TEST_F(SchemaTest, DumpRestoresTheSameFile) {
  std::string file = Load("fixture.sqlite", kFixture);
  Driver& d = Open(file);
  DumpOptions all;
  all.include_data = all.include_structure = all.add_drop_table = true;
  std::string dump = d.DumpDatabase(Context::Background(), "", all)->ReadAll();
  std::string restored = Load("restored.sqlite", Write("dump.sql", dump));

  Json want = Catalogue(file), want_rows = Rows(file);
  EXPECT_EQ(Catalogue(restored), want);
  // The audit triggers did not fire on the dump's own rows.
  EXPECT_EQ(Rows(restored), want_rows);
  ASSERT_EQ(want["objects"].size(), 22u);
  EXPECT_EQ(want["sequences"],
            ParseJson(R"([{"name":"audit log","seq":5},{"name":"customer","seq":3},)"
                      R"({"name":"order","seq":4}])"));

  // A second dump, of the restored file, is the same but for its time.
  auto without_time = [](const std::string& text) {
    std::string out;
    for (const auto& line : Lines(text)) {
      if (!line.starts_with("-- Generated: ")) out += line + "\n";
    }
    return out;
  };
  Driver again;
  ConnectionConfig c;
  c.type = kSQLite;
  c.file_path = restored;
  again.Connect(Context::Background(), c);
  EXPECT_EQ(without_time(again.DumpDatabase(Context::Background(), "", all)->ReadAll()),
            without_time(dump));
  again.Disconnect();

  // Loaded again over the file it came from, it leaves the same file.
  Load("fixture.sqlite", Write("dump.sql", dump));
  EXPECT_EQ(Catalogue(file), want);
  EXPECT_EQ(Rows(file), want_rows);
}

TEST_F(SchemaTest, DumpOfSomeTablesCarriesWhatBelongsToThem) {
  std::string file = Load("fixture.sqlite", kFixture);
  Driver& d = Open(file);
  DumpOptions some;
  some.tables = {"order", "audit log"};
  some.include_data = some.include_structure = true;
  std::string restored = Load(
      "some.sqlite", Write("some.sql", d.DumpDatabase(Context::Background(), "", some)->ReadAll()));
  // Their tables, indexes and triggers; no view and nothing of the other tables.
  const std::string theirs =
      " WHERE tbl_name IN ('order', 'audit log', 'sqlite_sequence') ORDER BY type, name";
  EXPECT_EQ(
      Cli(restored, "SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY type, name"),
      Cli(file, "SELECT type, name, tbl_name, sql FROM sqlite_master" + theirs));
  EXPECT_EQ(Names(restored, "SELECT name FROM sqlite_master WHERE type = 'trigger' ORDER BY name"),
            (std::vector<std::string>{"order_audit", "order_paid"}));
  EXPECT_EQ(Cli(restored, "SELECT * FROM sqlite_sequence ORDER BY name"),
            Cli(file,
                "SELECT * FROM sqlite_sequence WHERE name IN ('order', 'audit log') ORDER "
                "BY name"));
  Json rows = Rows(file);
  Json got = Rows(restored);
  EXPECT_EQ(got.size(), 2u);
  EXPECT_EQ(got["order"], rows["order"]);
  EXPECT_EQ(got["audit log"], rows["audit log"]);

  // Structure alone has no rows nor positions; rows alone no definitions.
  struct Case {
    bool structure, data;
    std::vector<std::string> present, absent;
  };
  const std::vector<Case> cases = {
      {true,
       false,
       {"CREATE TABLE", "CREATE INDEX", "CREATE VIEW", "CREATE TRIGGER"},
       {"INSERT INTO \"customer\" (", "sqlite_sequence"}},
      {false, true, {"INSERT INTO \"order\"", "INSERT INTO sqlite_sequence"}, {"CREATE ", "DROP "}},
  };
  for (const auto& c : cases) {
    DumpOptions o;
    o.include_structure = c.structure;
    o.include_data = c.data;
    std::string text = d.DumpDatabase(Context::Background(), "", o)->ReadAll();
    for (const auto& p : c.present) EXPECT_NE(text.find(p), std::string::npos) << p;
    for (const auto& a : c.absent) EXPECT_EQ(text.find(a), std::string::npos) << a;
  }
}

TEST_F(SchemaTest, CreateTextsRunOnAnEmptyFile) {
  std::string file = Load("fixture.sqlite", kFixture);
  Driver& d = Open(file);
  std::string tables, views;
  for (const auto& t : d.Tables(Context::Background(), ""))
    tables += d.ShowCreateTable(Context::Background(), "", t.name) + "\n";
  for (const auto& v : d.Views(Context::Background(), "")) {
    std::string text = d.ShowCreateTable(Context::Background(), "", v.name);
    EXPECT_EQ(text, v.definition + ";");
    views += text + "\n";
  }
  // The tables' texts first, then the views'; the triggers are not part of them.
  std::string made = Load("made.sqlite", Write("create.sql", tables + views));
  Json want = Catalogue(file, "'table','index','view'");
  want["sequences"] = Json::array();  // no rows were made
  EXPECT_EQ(Catalogue(made, "'table','index','view'"), want);
}

}  // namespace
}  // namespace ostrel::driver::sqlite
