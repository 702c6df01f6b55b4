// The shop schema (tests/fixtures/schema/oracle.sql) and Chinook through the
// Oracle driver, against an Oracle server where a developer has one (see
// live_test.h; without it the suite skips, naming the variable): each is
// dumped, the dump restored through the driver into a new schema (the
// administrator's session switched to it by ExecOptions.database), and the
// copy compared with its source: the same tables, columns, indexes, foreign
// keys, views, routines and rows; identity columns that go on past the
// copied keys; and the source untouched by all of it.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "driver/oracle/driver.h"
#include "driver/oracle/internal.h"
#include "driver/oracle/live_test.h"
#include "support/server_env.h"

namespace ostrel::driver::oracle {
namespace {

std::string ReadFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Chinook's script without its own user and connect lines.
std::string ChinookScript() {
  std::istringstream text(ReadFile(OSTREL_CHINOOK_ORACLE));
  std::string script, line;
  while (std::getline(text, line)) {
    if (line.starts_with("GRANT ") || line.starts_with("CONNECT ") ||
        line.starts_with("CREATE USER") || line.starts_with("DROP USER")) {
      continue;
    }
    script += line + "\n";
  }
  return script;
}

class OracleSchema : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = ostrel::testing::MissingServer(live::kVariable); !why.empty()) {
      GTEST_SKIP() << why;
    }
    users_ = std::make_unique<live::Users>();
  }
  void TearDown() override { users_.reset(); }

  // A schema holding the script, loaded as its own user.
  std::string Loaded(const std::string& script) {
    const std::string schema = users_->Make();
    auto d = users_->As(schema);
    EXPECT_EQ(d->Execute(Context::Background(), script).error, "");
    d->Disconnect();
    return schema;
  }

  // Every table's rows as the driver reads them, in the order of their
  // first two columns (no table of the fixtures starts with a LOB).
  std::map<std::string, std::string> Rows(const std::string& schema) {
    driver::Driver& d = users_->admin();
    std::map<std::string, std::string> out;
    for (const auto& t : d.Tables(Context::Background(), schema)) {
      auto s = d.TableStructure(Context::Background(), schema, t.name);
      const std::string order = s.columns->size() > 1 ? "1, 2" : "1";
      QueryResult r = d.Execute(
          Context::Background(),
          "SELECT * FROM " + d.SqlDialect()->QualifiedTable(schema, t.name) + " ORDER BY " + order);
      EXPECT_EQ(r.error, "") << t.name;
      out[t.name] = Json(r.rows ? *r.rows : std::vector<driver::Row>{}).dump();
    }
    return out;
  }

  // The catalogue of the schema as the driver reads it: tables with their
  // columns, indexes (the key's own aside: its name is the dump's),
  // foreign keys and triggers; views; routines.
  std::string Catalogue(const std::string& schema) {
    driver::Driver& d = users_->admin();
    const Context& ctx = Context::Background();
    Json out = Json::object();
    for (const auto& t : d.Tables(ctx, schema)) {
      auto s = d.TableStructure(ctx, schema, t.name);
      // An identity's default names its own sequence, which differs.
      for (auto& c : *s.columns) {
        if (c.auto_increment) c.default_value.clear();
      }
      std::vector<Index> indexes;
      for (const auto& i : *s.indexes) {
        if (!i.primary_key) indexes.push_back(i);
      }
      out["tables"][t.name] = {{"columns", *s.columns},
                               {"indexes", indexes},
                               {"foreignKeys", *s.foreign_keys},
                               {"triggers", s.triggers}};
    }
    for (const auto& v : d.Views(ctx, schema)) out["views"].push_back(v.name);
    for (const auto& f : d.Functions(ctx, schema)) out["routines"].push_back(f.name + " " + f.type);
    return out.dump(2);
  }

  std::string Dump(const std::string& schema) {
    DumpOptions o;
    o.include_data = o.include_structure = o.add_drop_table = true;
    return users_->admin().DumpDatabase(Context::Background(), schema, o)->ReadAll();
  }

  // The dump restored into a new schema through the administrator's
  // session switched to it; the first refusal, if any.
  std::string Restored(const std::string& dump, std::string& error) {
    const std::string copy = users_->Make();
    // A fresh schema holds none of the tables the dump drops first.
    std::string text;
    std::istringstream lines(dump);
    for (std::string line; std::getline(lines, line);) {
      if (!line.starts_with("DROP TABLE ")) text += line + "\n";
    }
    error = users_->admin().Execute(Context::Background(), text, {.database = copy}).error;
    return copy;
  }

  std::unique_ptr<live::Users> users_;
};

TEST_F(OracleSchema, DumpsRestoreIntoAnotherSchema) {
  for (const std::string& script : {ReadFile(OSTREL_SCHEMA_FIXTURE), ChinookScript()}) {
    const std::string source = Loaded(script);
    const auto rows = Rows(source);
    const std::string catalogue = Catalogue(source);
    ASSERT_FALSE(rows.empty());
    const std::string dump = Dump(source);
    std::string error;
    const std::string copy = Restored(dump, error);
    EXPECT_EQ(error, "");
    EXPECT_EQ(Rows(copy), rows) << source;
    EXPECT_EQ(Catalogue(copy), catalogue) << source;
    // The source is as it was.
    EXPECT_EQ(Rows(source), rows);
    EXPECT_EQ(Catalogue(source), catalogue);
  }
}

// Identity columns of the copy go on past the keys the rows brought.
TEST_F(OracleSchema, IdentitiesGoOnPastTheCopiedKeys) {
  const std::string source = Loaded(ReadFile(OSTREL_SCHEMA_FIXTURE));
  std::string error;
  const std::string copy = Restored(Dump(source), error);
  ASSERT_EQ(error, "");
  driver::Driver& d = users_->admin();
  const Context& ctx = Context::Background();
  auto number = [&](const std::string& schema, const std::string& sql) {
    QueryResult r = d.Execute(ctx, sql, {.database = schema});
    EXPECT_EQ(r.error, "") << sql;
    return r.rows && !r.rows->empty() ? std::stoll((*r.rows)[0][0].get<std::string>()) : -1;
  };
  auto most = [&](const std::string& table) {
    return number(copy, "SELECT MAX(id) FROM " + table);
  };
  // The trigger came last: no row of the copy's audit log is its own.
  const long long audits = number(source, "SELECT COUNT(*) FROM audit_log");
  EXPECT_EQ(number(copy, "SELECT COUNT(*) FROM audit_log"), audits);
  for (const auto& [table, insert] : std::vector<std::pair<std::string, std::string>>{
           {"customer", "INSERT INTO customer (name) VALUES (N'new')"},
           {"invoice",
            "INSERT INTO invoice (customer_id, issued) SELECT MIN(id), SYSDATE FROM "
            "customer"},
           {"audit_log", "INSERT INTO audit_log (what) VALUES ('new')"}}) {
    const long long before = most(table);
    EXPECT_EQ(d.Execute(ctx, insert, {.database = copy}).error, "") << table;
    EXPECT_GT(most(table), before) << table;
  }
  // The new invoice's trigger wrote one row, and the insert another.
  EXPECT_EQ(number(copy, "SELECT COUNT(*) FROM audit_log"), audits + 2);
}

// The fast paths read and run as their one-by-one forms: TableStructures
// as each table's TableStructure, RunGroup's block as Stream one statement
// after another, stopping at the first that fails.
TEST_F(OracleSchema, FastPathsEqualTheirOneByOneForms) {
  const std::string source = Loaded(ReadFile(OSTREL_SCHEMA_FIXTURE));
  driver::Driver& d = users_->admin();
  const Context& ctx = Context::Background();
  std::vector<std::string> tables;
  for (const auto& t : d.Tables(ctx, source)) tables.push_back(t.name);
  ASSERT_FALSE(tables.empty());
  tables.push_back("NO_SUCH_TABLE");
  auto reads = d.TableStructures(ctx, source, tables);
  ASSERT_EQ(reads.size(), tables.size());
  for (size_t i = 0; i < tables.size(); ++i) {
    SCOPED_TRACE(tables[i]);
    EXPECT_EQ(reads[i].error, "");
    EXPECT_EQ(reads[i].structure, d.TableStructure(ctx, source, tables[i]));
  }

  ASSERT_EQ(d.Execute(ctx, "CREATE TABLE grp (id NUMBER PRIMARY KEY)", {.database = source}).error,
            "");
  auto ids = [&] {
    QueryResult r = d.Execute(ctx, "SELECT id FROM grp ORDER BY id", {.database = source});
    EXPECT_EQ(r.error, "");
    return Json(r.rows ? *r.rows : std::vector<driver::Row>{}).dump();
  };
  const std::string ins = "INSERT INTO grp (id) ";
  GroupResult r = d.RunGroup(
      ctx,
      std::vector<std::string>{ins + "SELECT 1 FROM dual UNION ALL SELECT 2 FROM dual",
                               ins + "VALUES (3) -- three", ins + "VALUES (1)", ins + "VALUES (4)"},
      {.database = source});
  EXPECT_EQ(r.done, 2u);
  EXPECT_EQ(r.rows_affected, 3);
  EXPECT_EQ(r.error.rfind("ORA-00001", 0), 0u) << r.error;
  EXPECT_EQ(ids(), R"([["1"],["2"],["3"]])");
  // A statement the server cannot parse is the group's error, its
  // predecessors kept.
  r = d.RunGroup(ctx, std::vector<std::string>{ins + "VALUES (5)", ins + "VALUEZ (6)"},
                 {.database = source});
  EXPECT_EQ(r.done, 1u);
  EXPECT_NE(r.error, "");
  EXPECT_EQ(ids(), R"([["1"],["2"],["3"],["5"]])");
}

}  // namespace
}  // namespace ostrel::driver::oracle
