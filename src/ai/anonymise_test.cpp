// The placeholders of a request's names and of a comparison summary.
#include "ai/anonymise.h"

#include <gtest/gtest.h>

namespace ostrel::ai {
namespace {

// Draws 16, 10, 25, 17, … in turn: the letters q, k, z, r.
Random Fixed(std::vector<uint32_t> draws = {16, 10, 25, 17}) {
  // The counter sits behind a shared_ptr so copies of the returned function advance one shared
  // position. Draws repeat cyclically and are then taken modulo bound.
  auto next = std::make_shared<size_t>(0);
  return [draws, next](uint32_t bound) { return draws[(*next)++ % draws.size()] % bound; };
}

// "id" is in both tables, so the bare name ends up with the placeholder of orders, the later
// table.
const std::vector<SchemaTable> kShop = {
    {"users", {{"id", "int"}, {"email", "varchar(255)"}}},
    {"orders", {{"id", "int"}, {"user_id", "int"}}},
};

TEST(Anonymise, ShopMapsNamesToPlaceholdersAndBack) {
  auto m = ObfuscationMap::BuildObfuscation(kShop, "shop", Fixed());
  // The draws 16, 10, 25 and 17 added to 'a' give q, k, z and r.
  EXPECT_EQ(m.db_fake(), "db_qkzr");
  EXPECT_EQ(m.db_real(), "shop");
  EXPECT_EQ(m.table_map(),
            (std::map<std::string, std::string>{{"orders", "table_2"}, {"users", "table_1"}}));
  EXPECT_EQ(m.column_map(), (std::map<std::string, std::string>{{"email", "col_1_2"},
                                                                {"id", "col_2_1"},
                                                                {"orders.id", "col_2_1"},
                                                                {"orders.user_id", "col_2_2"},
                                                                {"user_id", "col_2_2"},
                                                                {"users.email", "col_1_2"},
                                                                {"users.id", "col_1_1"}}));
  EXPECT_EQ(
      m.ObfuscateSchema(kShop),
      (std::vector<SchemaTable>{{"table_1", {{"col_1_1", "int"}, {"col_1_2", "varchar(255)"}}},
                                {"table_2", {{"col_2_1", "int"}, {"col_2_2", "int"}}}}));
  // users, email and shop are each replaced where they stand; count, per and in match no key.
  EXPECT_EQ(m.ObfuscateText("count users per email in shop"),
            "count table_1 per col_1_2 in db_qkzr");
  EXPECT_EQ(m.DeobfuscateSQL("SELECT col_1_2 FROM table_1"), "SELECT email FROM users");
  // Plain substrings, as promised: "id" inside "valid" is replaced too; a
  // placeholder the map does not hold stays.
  EXPECT_EQ(m.ObfuscateText("valid"), "valcol_2_1");
  EXPECT_EQ(m.DeobfuscateSQL("SELECT * FROM table_99"), "SELECT * FROM table_99");
  EXPECT_EQ(m.ObfuscateText(""), "");
  EXPECT_EQ(m.DeobfuscateSQL(""), "");
}

TEST(Anonymise, DatabasePlaceholderLettersAreEachDrawnFromAToZ) {
  std::vector<uint32_t> bounds;
  // The first draw returns 0 and every later one 25, so the letters are a, z, z, z, and each call
  // is expected to ask for bound 26.
  Random record = [&](uint32_t bound) {
    bounds.push_back(bound);
    return static_cast<uint32_t>(bounds.size() == 1 ? 0 : 25);
  };
  auto m = ObfuscationMap::BuildObfuscation({}, "x", record);
  EXPECT_EQ(m.db_fake(), "db_azzz");
  EXPECT_EQ(bounds, (std::vector<uint32_t>{26, 26, 26, 26}));
  auto system = ObfuscationMap::BuildObfuscation({}, "x", SystemRandom());
  // Seven characters are "db_" plus the four drawn letters.
  ASSERT_EQ(system.db_fake().size(), 7u);
  for (char c : system.db_fake().substr(3)) EXPECT_TRUE(c >= 'a' && c <= 'z') << c;
}

TEST(Anonymise, TenthColumnIsRestoredWhole) {
  SchemaTable wide{"t", {}};
  for (int i = 1; i <= 10; ++i) wide.columns.push_back({"c" + std::string(1, 'a' + i - 1), "int"});
  auto m = ObfuscationMap::BuildObfuscation({wide}, "db", Fixed());
  // col_1_10 is eight characters and is tried before col_1_1 at seven, so it becomes cj instead of
  // ca followed by 0.
  EXPECT_EQ(m.DeobfuscateSQL("SELECT col_1_10, col_1_1 FROM table_1"), "SELECT cj, ca FROM t");
}

// Each placeholder is replaced once, the longest that matches at a position
// winning, and a name put in its place is never read as a placeholder:
// names that look like placeholders come back as themselves.
TEST(Anonymise, NamesThatLookLikePlaceholdersAreReplacedOnce) {
  // The real names mimic placeholders: table_2 becomes table_1, x table_2, col_1_2 col_1_1, the
  // column table_1 col_1_2, and id col_2_1. The database is named "table".
  const std::vector<SchemaTable> schema = {
      {"table_2", {{"col_1_2", "int"}, {"table_1", "int"}}},
      {"x", {{"id", "int"}}},
  };
  auto m = ObfuscationMap::BuildObfuscation(schema, "table", Fixed());
  struct Case {
    std::string reply, restored;
  };
  // In "table_12 col_1_10", every placeholder is seven characters. table_1 becomes table_2 with
  // the 2 kept, giving table_22, and col_1_1 becomes col_1_2 with the 0 kept, giving col_1_20.
  for (const auto& c : std::vector<Case>{
           {"DELETE FROM table_1;", "DELETE FROM table_2;"},
           {"DELETE FROM table_2;", "DELETE FROM x;"},
           {"SELECT col_1_1, col_1_2 FROM table_1, table_2",
            "SELECT col_1_2, table_1 FROM table_2, x"},
           {"db_qkzr.table_1.col_2_1", "table.table_2.id"},
           {"table_1table_2col_1_1", "table_2xcol_1_2"},
           {"table_12 col_1_10", "table_22 col_1_20"},
       }) {
    EXPECT_EQ(m.DeobfuscateSQL(c.reply), c.restored) << c.reply;
  }
  // Free text the same way: a real name that a placeholder of a longer name
  // holds ("table" in table_1) does not change that placeholder.
  EXPECT_EQ(m.ObfuscateText("count table_2 per col_1_2 in table"),
            "count table_1 per col_1_1 in db_qkzr");
  // Here x and id are replaced separately around the point. The seven-character column key table_1
  // beats the five-character database key table.
  EXPECT_EQ(m.ObfuscateText("x.id and table_1"), "table_2.col_2_1 and col_1_2");
}

TEST(DiffPlaceholders, NamesThatLookLikePlaceholdersAreRestoredOnce) {
  // The tables table_2 and x become table_1 and table_2, and the columns col_2 and y become col_1
  // and col_2. Each placeholder then names something else, which a second pass would confuse.
  std::vector<DiffEntry> entries = {{"table", "table_2", "", "missing"},
                                    {"table", "x", "", "extra"},
                                    {"column", "col_2", "x", "extra"},
                                    {"column", "y", "x", "missing"}};
  std::vector<TableCountSummary> counts;
  auto p = DiffPlaceholders::Anonymise(entries, counts);
  EXPECT_EQ(p.Restore("table_1 is missing, table_2 has col_1 and col_2"),
            "table_2 is missing, x has col_2 and y");
}

TEST(Anonymise, EmptyDatabaseNameReplacesNothingButTablesAndColumns) {
  auto m = ObfuscationMap::BuildObfuscation(kShop, "", Fixed());
  EXPECT_EQ(m.ObfuscateText("users of shop with email"), "table_1 of shop with col_1_2");
  // The database pair is skipped when text is replaced, but db_qkzr still maps back to the empty
  // name, leaving only the point.
  EXPECT_EQ(m.DeobfuscateSQL("db_qkzr.table_2"), ".orders");
}

TEST(Anonymise, ColumnWithAPointIsNotReplacedInText) {
  auto m = ObfuscationMap::BuildObfuscation({{"t", {{"a.b", "int"}}}}, "", Fixed());
  EXPECT_EQ(m.ObfuscateText("a.b from t"), "a.b from table_1");
  // The schema goes through the qualified key t.a.b, which the text replacement leaves out.
  EXPECT_EQ(m.ObfuscateSchema({{"t", {{"a.b", "int"}}}})[0].columns[0].name, "col_1_1");
}

TEST(DiffPlaceholders, NamesOfEveryKindBecomeNumberedPlaceholders) {
  std::vector<DiffEntry> entries = {
      {"table", "orders", "", "missing"},
      {"column", "total", "orders", "modified"},
      {"index", "idx_total", "orders", "extra"},
      {"foreignKey", "fk_cust", "orders", "missing"},
      {"trigger", "trg_audit", "items", "modified"},
      {"column", "total", "items", "extra"},
      {"view", "sales", "", "missing"},
  };
  // customers first appears here and becomes table_4. orders keeps the table_1 it got from the
  // entries.
  std::vector<TableCountSummary> counts = {{"customers", 1, 2, 3}, {"orders", 0, 0, 1}};
  auto p = DiffPlaceholders::Anonymise(entries, counts);
  EXPECT_EQ(entries, (std::vector<DiffEntry>{
                         {"table", "table_1", "", "missing"},
                         {"column", "col_1", "table_1", "modified"},
                         {"index", "index_1", "table_1", "extra"},
                         {"foreignKey", "fk_1", "table_1", "missing"},
                         {"trigger", "trigger_1", "table_2", "modified"},
                         {"column", "col_1", "table_2", "extra"},
                         {"view", "table_3", "", "missing"},
                     }));
  EXPECT_EQ(counts, (std::vector<TableCountSummary>{{"table_4", 1, 2, 3}, {"table_1", 0, 0, 1}}));
  // table_9 was never handed out, so it stays as written.
  EXPECT_EQ(p.Restore("table_1 gains col_1 and index_1; table_4 and fk_1, trigger_1, table_3; "
                      "table_9 stays"),
            "orders gains total and idx_total; customers and fk_cust, trg_audit, sales; "
            "table_9 stays");
}

TEST(DiffPlaceholders, TenPlaceholdersRestoreLongestFirst) {
  std::vector<DiffEntry> entries;
  // With ten tables both table_1 and table_10 exist, so the eight-character key must be tried
  // first.
  for (int i = 1; i <= 10; ++i) entries.push_back({"table", "t" + std::to_string(i), "", "extra"});
  std::vector<TableCountSummary> counts;
  auto p = DiffPlaceholders::Anonymise(entries, counts);
  EXPECT_EQ(entries[9].object_name, "table_10");
  EXPECT_EQ(p.Restore("table_10 and table_1"), "t10 and t1");
}

}  // namespace
}  // namespace ostrel::ai
