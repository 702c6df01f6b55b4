// The SQL Server driver's fast paths through the recording link: a group of
// statements as one batch, whose results tell how far it got, and the
// structures of many tables in one catalogue query per kind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/mssql/driver.h"
#include "driver/mssql/testing.h"
#include "support/errors.h"

namespace ostrel::driver::mssql {
namespace {

using namespace seam;
using ostrel::testing::ErrorOf;

const std::string kIns = "INSERT INTO grp (id) VALUES ";

// A marker result of a group's batch: the row count of a statement (or the
// start of the batch).
FedResult Marker(int64_t rows) { return {{{kGroupMarker, "bigint"}}, {{I(rows)}}, -1}; }

// The results a batch gives when the statements before number failed ran,
// with their row counts.
Reply RanUntil(const std::vector<int64_t>& rows, const std::string& error = "") {
  Reply r;
  r.results.push_back(Marker(0));
  for (int64_t n : rows) {
    r.results.push_back({{}, {}, n});  // the statement's own count, not read
    r.results.push_back(Marker(n));
  }
  r.error = error;
  return r;
}

TEST(MSSQLRunGroupTest, TheBatchChecksEachStatementAndCountsItsRows) {
  EXPECT_EQ(GroupText(std::vector<std::string>{kIns + "(1), (2)", kIns + "(3) -- three",
                                               " " + kIns + "(4); \n", ";"}),
            "DECLARE @ostrel_error int, @ostrel_rows bigint;\n"
            "SELECT 0 AS ostrel_group_done;\n" +
                kIns +
                "(1), (2)\n"
                ";SELECT @ostrel_error = @@ERROR, @ostrel_rows = ROWCOUNT_BIG();\n"
                "IF @ostrel_error <> 0 RETURN;\n"
                "SELECT @ostrel_rows AS ostrel_group_done;\n" +
                kIns +
                "(3) -- three\n"
                ";SELECT @ostrel_error = @@ERROR, @ostrel_rows = ROWCOUNT_BIG();\n"
                "IF @ostrel_error <> 0 RETURN;\n"
                "SELECT @ostrel_rows AS ostrel_group_done;\n" +
                kIns +
                "(4)\n"
                ";SELECT @ostrel_error = @@ERROR, @ostrel_rows = ROWCOUNT_BIG();\n"
                "IF @ostrel_error <> 0 RETURN;\n"
                "SELECT @ostrel_rows AS ostrel_group_done;\n"
                "SELECT 0 AS ostrel_group_done;\n");
}

// One round trip for the whole group (after the USE of its database; the
// session goes back to its own after), and
// the results say how far it got: all, up to a refused statement, or (a
// batch that did not compile ran nothing) statement by statement.
TEST(MSSQLRunGroupTest, OneBatchTellsHowFarItGot) {
  const std::vector<std::string> three = {kIns + "(1), (2)", kIns + "(3)", kIns + "(4)"};
  const std::string batch = GroupText(three);
  const std::string refused = "Violation of PRIMARY KEY constraint 'PK_grp'.";
  struct Case {
    std::string what;
    Reply reply;
    GroupResult want;
  };
  const Case cases[] = {
      {"all run", RanUntil({2, 1, 1}), {3, 4, ""}},
      {"the third is refused", RanUntil({2, 1}, refused), {2, 3, refused}},
      {"the first is refused",
       RanUntil({}, "Invalid object name 'grp'."),
       {0, 0, "Invalid object name 'grp'."}},
      // Rows a statement returns are not markers.
      {"a statement's own rows",
       {{Marker(0), {{{"id", "int"}}, {{I(7)}}, -1}, Marker(1), Marker(1), Marker(1)}, ""},
       {3, 3, ""}},
  };
  for (const Case& c : cases) {
    Connected conn;
    conn.wire->replies[batch] = c.reply;
    GroupResult r = conn.driver->RunGroup(Context::Background(), three, {.database = "shop"});
    EXPECT_EQ(r, c.want) << c.what;
    std::vector<std::string> texts;
    for (const auto& s : conn.wire->Calls()) texts.push_back(s.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"USE [shop]", batch, "USE [master]"})) << c.what;
  }

  // A batch the server refuses whole: the statements one by one, the
  // second of which is refused.
  Connected conn;
  conn.wire->replies[batch] = {{}, "Incorrect syntax near 'VALUEZ'."};
  conn.wire->replies[three[0]] = {{{{}, {}, 2}}, ""};
  conn.wire->replies[three[1]] = {{}, "Incorrect syntax near 'VALUEZ'."};
  GroupResult r = conn.driver->RunGroup(Context::Background(), three, {});
  EXPECT_EQ(r, (GroupResult{1, 2, "Incorrect syntax near 'VALUEZ'."}));
  std::vector<std::string> texts;
  for (const auto& s : conn.wire->Calls()) texts.push_back(s.text);
  EXPECT_EQ(texts, (std::vector<std::string>{batch, three[0], three[1]}));
}

TEST(MSSQLRunGroupTest, NothingIsSentForNoStatementsACancelOrARefusedUse) {
  Connected c;
  EXPECT_EQ(c.driver->RunGroup(Context::Background(), {}, {.database = "shop"}), GroupResult{});
  auto [ctx, cancel] = Context::Background().WithCancel();
  cancel();
  EXPECT_EQ(c.driver->RunGroup(ctx, std::vector<std::string>{kIns + "(1)"}, {}),
            (GroupResult{0, 0, ctx.Err()}));
  c.wire->replies["USE [gone]"] = {{}, "Database 'gone' does not exist."};
  EXPECT_EQ(c.driver->RunGroup(Context::Background(), std::vector<std::string>{kIns + "(1)"},
                               {.database = "gone"}),
            (GroupResult{0, 0, "Database 'gone' does not exist."}));
  std::vector<std::string> texts;
  for (const auto& s : c.wire->Calls()) texts.push_back(s.text);
  EXPECT_EQ(texts, std::vector<std::string>{"USE [gone]"});

  Driver unconnected(FakeLinks(std::make_shared<Wire>()));
  EXPECT_EQ(ErrorOf([&] {
              unconnected.RunGroup(Context::Background(), std::vector<std::string>{"x"}, {});
            }),
            "not connected to database");
}

// A pinned session sends the group on its own session, inside whatever
// transaction it holds.
TEST(MSSQLRunGroupTest, APinnedSessionSendsTheBatchOnItsSession) {
  Connected c;
  const std::vector<std::string> two = {kIns + "(1)", kIns + "(2)"};
  c.wire->replies[GroupText(two)] = RanUntil({1}, "refused");
  auto session = c.driver->Pin(Context::Background(), "shop");
  ASSERT_EQ(session->Execute(Context::Background(), "BEGIN TRANSACTION").error, "");
  EXPECT_EQ(session->RunGroup(Context::Background(), two, {}), (GroupResult{1, 1, "refused"}));
  auto calls = c.wire->Calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[2].text, GroupText(two));
  EXPECT_EQ(calls[2].link, calls[0].link);  // the session that ran USE and BEGIN
}

// ---- TableStructures

// The rows of one kind of catalogue query, per table (by its place in the
// request): what TableStructures is fed with its place in front, and what
// each table's own TableStructure is fed.
struct KindRows {
  std::vector<WireColumn> columns;
  std::vector<std::pair<int, std::vector<Fed>>> rows;

  FedResult Bulk() const {
    FedResult r;
    r.columns = columns;
    r.columns.insert(r.columns.begin(), WireColumn{"n", "int"});
    for (const auto& [n, row] : rows) {
      std::vector<Fed> with = row;
      with.insert(with.begin(), I(n));
      r.rows.push_back(with);
    }
    return r;
  }
  FedResult Of(int n) const {
    FedResult r;
    r.columns = columns;
    for (const auto& [m, row] : rows) {
      if (m == n) r.rows.push_back(row);
    }
    return r;
  }
};

// The catalogue of tables "a" (0) and "sales.b" (1) of database d; table 3
// ("ghost") has no rows at all.
std::vector<KindRows> Catalogue() {
  std::vector<WireColumn> column_fields(9, WireColumn{"", "int"});
  column_fields[0].type = column_fields[1].type = column_fields[4].type = "nvarchar";
  column_fields[2].type = column_fields[3].type = column_fields[8].type = "bit";
  KindRows columns{column_fields, {}};
  columns.rows = {
      {0, {T("id"), T("int"), I(0), I(1), Null(), I(4), I(10), I(0), I(0)}},
      {0, {T("name"), T("nvarchar"), I(1), I(0), T("(N'x')"), I(100), I(0), I(0), I(0)}},
      {1, {T("k"), T("decimal"), I(0), I(0), Null(), I(9), I(18), I(4), I(0)}},
      {1, {T("a_id"), T("int"), I(1), I(0), Null(), I(4), I(10), I(0), I(0)}},
      {1, {T("twice"), T("int"), I(1), I(0), Null(), I(4), I(10), I(0), I(1)}},
  };
  KindRows key{{{"", "sysname"}}, {{0, {T("id")}}, {1, {T("k")}}, {1, {T("a_id")}}}};
  KindRows indexes{{{"", "sysname"}, {"", "sysname"}, {"", "bit"}, {"", "bit"}, {"", "nvarchar"}},
                   {{0, {T("PK_a"), T("id"), I(1), I(1), Null()}},
                    {1, {T("PK_b"), T("k"), I(1), I(1), Null()}},
                    {1, {T("PK_b"), T("a_id"), I(1), I(1), Null()}},
                    {1, {T("ix_b"), T("a_id"), I(0), I(0), T("([a_id]>(0))")}}}};
  KindRows keys{std::vector<WireColumn>(6, WireColumn{"", "nvarchar"}),
                {{1, {T("fk_b_a"), T("a_id"), T("a"), T("id"), T("NO_ACTION"), T("CASCADE")}}}};
  KindRows triggers{{{"", "sysname"}}, {{0, {T("a_audit")}}, {1, {T("b_audit")}}}};
  return {columns, key, indexes, keys, triggers};
}

TEST(MSSQLTableStructuresTest, OneQueryPerKindGivesEachTableItsOwnRead) {
  Connected c;
  const std::vector<std::string> tables = {"a", "sales.b", std::string("bad\0name", 8), "ghost"};
  auto kinds = Catalogue();
  // The bulk queries, told apart by what they select.
  const char* bulk_keys[] = {"SELECT r.n, c.name, tp.name", "SELECT r.n, c.name FROM",
                             "SELECT r.n, i.name", "SELECT r.n, fk.name", "SELECT r.n, t.name"};
  for (size_t k = 0; k < kinds.size(); ++k)
    c.wire->starting[bulk_keys[k]] = {{kinds[k].Bulk()}, ""};
  size_t before = c.wire->Calls().size();
  auto reads = c.driver->TableStructures(Context::Background(), "d", tables);
  auto calls = c.wire->Calls();
  ASSERT_EQ(calls.size() - before, 5u);
  EXPECT_EQ(calls[before].text,
            "SELECT r.n, c.name, tp.name, c.is_nullable, c.is_identity, "
            "OBJECT_DEFINITION(c.default_object_id), c.max_length, c.precision, c.scale, "
            "c.is_computed FROM (VALUES (0, OBJECT_ID(N'[d].[dbo].[a]')), (1, "
            "OBJECT_ID(N'[d].[sales].[b]')), (3, OBJECT_ID(N'[d].[dbo].[ghost]'))) AS r(n, id) "
            "INNER JOIN [d].sys.columns c ON c.object_id = r.id INNER JOIN [d].sys.types tp ON "
            "c.user_type_id = tp.user_type_id ORDER BY r.n, c.column_id");
  ASSERT_EQ(reads.size(), tables.size());
  for (size_t i = 0; i < tables.size(); ++i) EXPECT_EQ(reads[i].table, tables[i]);
  EXPECT_EQ(reads[2].error, ErrorOf([] { CheckName(std::string("bad\0name", 8)); }));

  // Each equals what the table's own read makes of the same rows.
  for (int n : {0, 1, 3}) {
    SCOPED_TRACE(tables[n]);
    EXPECT_EQ(reads[n].error, "");
    Connected single;
    size_t first = single.wire->Calls().size();
    single.driver->TableStructure(Context::Background(), "d", tables[n]);
    auto texts = single.wire->Calls();
    ASSERT_EQ(texts.size() - first, 5u);
    for (size_t k = 0; k < kinds.size(); ++k) {
      single.wire->replies[texts[first + k].text] = {{kinds[k].Of(n)}, ""};
    }
    EXPECT_EQ(reads[n].structure,
              single.driver->TableStructure(Context::Background(), "d", tables[n]));
  }
  const auto& b = reads[1].structure;
  ASSERT_TRUE(b.columns);
  EXPECT_EQ((*b.columns)[0].type, "decimal(18,4)");
  EXPECT_TRUE((*b.columns)[1].primary_key);
  EXPECT_TRUE((*b.columns)[2].generated);
  EXPECT_EQ(b.indexes->size(), 2u);
  // A filtered index's predicate; none for the key's.
  EXPECT_NE(calls[before + 2].text.find(", i.filter_definition FROM "), std::string::npos)
      << calls[before + 2].text;
  EXPECT_EQ(b.indexes->at(0).where, "");
  EXPECT_EQ(b.indexes->at(1).name, "ix_b");
  EXPECT_EQ(b.indexes->at(1).where, "([a_id]>(0))");
  EXPECT_EQ(b.foreign_keys->at(0).on_delete, "CASCADE");
  EXPECT_EQ(b.triggers.at(0).name, "b_audit");
  EXPECT_EQ(reads[3].structure.columns, std::vector<TableColumn>{});
}

TEST(MSSQLTableStructuresTest, ManyTablesTakeOneRoundPerFiveHundredAndFailuresAreThrown) {
  Connected c;
  std::vector<std::string> many;
  for (size_t i = 0; i <= kStructuresAtOnce; ++i) many.push_back("t" + std::to_string(i));
  size_t before = c.wire->Calls().size();
  auto reads = c.driver->TableStructures(Context::Background(), "d", many);
  EXPECT_EQ(reads.size(), many.size());
  EXPECT_EQ(c.wire->Calls().size() - before, 10u);
  EXPECT_EQ(c.driver->TableStructures(Context::Background(), "d", {}).size(), 0u);

  c.wire->starting["SELECT r.n, i.name"] = {{}, "The server is tired."};
  EXPECT_EQ(ErrorOf([&] { c.driver->TableStructures(Context::Background(), "d", {"a"}); }),
            "The server is tired.");
  auto [ctx, cancel] = Context::Background().WithCancel();
  cancel();
  EXPECT_EQ(ErrorOf([&] { c.driver->TableStructures(ctx, "d", {"a"}); }), ctx.Err());
  Driver unconnected(FakeLinks(std::make_shared<Wire>()));
  EXPECT_EQ(ErrorOf([&] { unconnected.TableStructures(Context::Background(), "d", {"a"}); }),
            "not connected to database");
}

}  // namespace
}  // namespace ostrel::driver::mssql
