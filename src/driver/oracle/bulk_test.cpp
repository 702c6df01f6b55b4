// The Oracle driver's fast paths through the fake session: a group of
// statements as one anonymous block that tells how far it got through its
// output, and the structures of many tables in one catalogue query per kind.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "driver/oracle/driver.h"
#include "driver/oracle/testing.h"

namespace ostrel::driver::oracle {
namespace {

using namespace seam;
using Rows = std::vector<std::vector<std::optional<std::string>>>;

// The shared prefix lets the cases below pick statements apart by their values only.
const std::string kIns = "INSERT INTO grp (id) VALUES ";
// Used as the server's refusal text; the group result must carry it back unchanged.
const std::string kUnique = "ORA-00001: unique constraint (SCOTT.SYS_C0011) violated";

// Each statement goes in an EXECUTE IMMEDIATE that adds its row count to r and bumps n. Bind :1
// gets "n r", plus SQLERRM when a statement fails.
TEST(OracleGroupBlock, RunsEachStatementAndHandsBackHowFarItGot) {
  // The quote already doubled in 'it''s' is doubled again inside the literal, giving four.
  EXPECT_EQ(GroupBlock(std::vector<std::string>{kIns + "(1), (2)", "UPDATE t SET a = 'it''s'"}),
            "DECLARE\n"
            "  n PLS_INTEGER := 0;\n"
            "  r NUMBER := 0;\n"
            "BEGIN\n"
            "  EXECUTE IMMEDIATE 'INSERT INTO grp (id) VALUES (1), (2)';\n"
            "  r := r + SQL%ROWCOUNT;\n"
            "  n := n + 1;\n"
            "  EXECUTE IMMEDIATE 'UPDATE t SET a = ''it''''s''';\n"
            "  r := r + SQL%ROWCOUNT;\n"
            "  n := n + 1;\n"
            "  :1 := n || ' ' || r;\n"
            "EXCEPTION\n"
            "  WHEN OTHERS THEN\n"
            "    :1 := n || ' ' || r || ' ' || SQLERRM;\n"
            "END;");
  // A text past what one literal holds goes as a CLOB of pieces, none cut
  // inside a character.
  std::string long_text = kIns + "('";
  while (long_text.size() < 40000) long_text += "\xc3\xa4'' ";
  // The repeated two-byte character and doubled quotes push the text past 40000 bytes, more than
  // two 16000-byte pieces hold.
  long_text += "')";
  const std::string block = GroupBlock(std::vector<std::string>{long_text});
  const size_t start = block.find("EXECUTE IMMEDIATE TO_CLOB('");
  ASSERT_NE(start, std::string::npos);
  std::string joined;
  size_t pieces = 0;
  // Each pass reads one quoted literal, turning '' pairs back into one quote, until a lone quote
  // closes it.
  for (size_t at = block.find('\'', start); at < block.size() && block[at] == '\'';) {
    std::string piece;
    size_t i = at + 1;
    for (; i < block.size(); ++i) {
      if (block[i] == '\'' && i + 1 < block.size() && block[i + 1] == '\'') {
        piece += '\'';
        ++i;
      } else if (block[i] == '\'') {
        break;
      } else {
        piece += block[i];
      }
    }
    // The limit holds for the piece as undoubled.
    EXPECT_LE(piece.size(), 16000u);
    // No piece starts with a UTF-8 continuation byte (10xxxxxx), so no cut falls inside a
    // multi-byte character.
    EXPECT_NE(static_cast<unsigned char>(piece[0]) & 0xC0, 0x80u);
    joined += piece;
    ++pieces;
    at = block.find('\'', i + 1);
    // The walk goes on only while a "||" join follows the closing quote; anything else ends the
    // CLOB.
    if (block.compare(i + 1, 5, ") || ") != 0 && block.compare(i + 1, 4, " || ") != 0) break;
  }
  EXPECT_EQ(pieces, 3u);
  // The pieces, joined and undoubled, give back exactly the original text.
  EXPECT_EQ(joined, long_text);
}

// One round trip for the whole group, whose output tells how far it got;
// a block refused whole ran nothing and is told statement by statement.
TEST_F(Seam, RunGroupSendsOneBlock) {
  // The second and third statements carry a trailing comment and ';', which the block must not
  // hold (compare the expected block below).
  const std::vector<std::string> three = {kIns + "(1), (2)", kIns + "(3) -- three", kIns + "(4);"};
  struct Case {
    std::string what;
    std::vector<std::string> outputs;
    GroupResult want;
  };
  // "2 3 msg" is parsed into the result's counts and message, and only the first line of a
  // multi-line message is kept. An output that does not start with two numbers gives the fixed
  // message.
  const Case cases[] = {
      {"all run", {"3 4"}, {3, 4, ""}},
      {"the third is refused", {"2 3 " + kUnique}, {2, 3, kUnique}},
      {"the first is refused, with the lines of a stack",
       {"0 0 ORA-00942: table or view does not exist\nORA-06512: at line 5"},
       {0, 0, "ORA-00942: table or view does not exist"}},
      {"an output of another shape", {"many"}, {0, 0, "the group's block gave no result"}},
  };
  for (const Case& c : cases) {
    // Answers are cleared each pass so only this case's Output applies.
    script_->answers.clear();
    Output("EXECUTE IMMEDIATE", c.outputs);
    const size_t before = script_->sent.size();
    EXPECT_EQ(driver_->RunGroup(Context::Background(), three, {.database = "scott"}), c.want)
        << c.what;
    auto sent = SentFrom(before);
    ASSERT_EQ(sent.size(), 1u) << c.what;
    EXPECT_EQ(sent[0],
              GroupBlock(std::vector<std::string>{kIns + "(1), (2)", kIns + "(3)", kIns + "(4)"}));
    EXPECT_EQ(script_->binds.back(), (std::vector<Json>{Json::binary({}, kOutputText)}));
  }

  script_->answers.clear();
  // Refusing the block itself makes RunGroup send the statements one by one. The refusal of the
  // second ends the run, so the third is never sent.
  Refuse("DECLARE", "ORA-06550: line 5, column 3: PLS-00103");
  Refuse("(3)", "ORA-00001: unique constraint");
  const size_t before = script_->sent.size();
  EXPECT_EQ(driver_->RunGroup(Context::Background(), three, {}),
            (GroupResult{1, 1, "ORA-00001: unique constraint"}));
  auto sent = SentFrom(before);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].rfind("DECLARE", 0), 0u);
  EXPECT_EQ(sent[1], kIns + "(1), (2)");
  EXPECT_EQ(sent[2], kIns + "(3)");
}

// Database "sales" differs from the session's SCOTT schema, so the current schema is set before
// the block and put back after it.
TEST_F(Seam, RunGroupSwitchesSchemaAroundTheBlockAndFallsBackWhereABlockCannotRun) {
  Output("EXECUTE IMMEDIATE", {"1 1"});
  size_t before = script_->sent.size();
  EXPECT_EQ(driver_->RunGroup(Context::Background(), std::vector<std::string>{kIns + "(1)"},
                              {.database = "sales"}),
            (GroupResult{1, 1, ""}));
  auto sent = SentFrom(before);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0], "ALTER SESSION SET CURRENT_SCHEMA = \"SALES\"");
  EXPECT_EQ(sent[1].rfind("DECLARE", 0), 0u);
  EXPECT_EQ(sent[2], "ALTER SESSION SET CURRENT_SCHEMA = \"SCOTT\"");

  // A text the terminator rule reads as two statements runs as Stream
  // would run it.
  before = script_->sent.size();
  // The ';' inside the one text splits it in two, and both are sent plainly instead of in a block.
  EXPECT_EQ(driver_->RunGroup(Context::Background(),
                              std::vector<std::string>{kIns + "(1); " + kIns + "(2)"}, {}),
            (GroupResult{1, 2, ""}));
  EXPECT_EQ(SentFrom(before), (std::vector<std::string>{kIns + "(1)", kIns + "(2)"}));

  // So does a group that holds a query, whose rows are read and dropped.
  Answer("FROM grp FOR UPDATE", Texts({"ID"}), {{"1"}, {"2"}});
  before = script_->sent.size();
  EXPECT_EQ(driver_->RunGroup(
                Context::Background(),
                std::vector<std::string>{kIns + "(1)", "SELECT id FROM grp FOR UPDATE"}, {}),
            (GroupResult{2, 1, ""}));
  EXPECT_EQ(SentFrom(before),
            (std::vector<std::string>{kIns + "(1)", "SELECT id FROM grp FOR UPDATE"}));
}

// An empty list returns an empty result, and a cancelled context returns its error; neither sends
// anything. An unconnected driver throws.
TEST_F(Seam, RunGroupSendsNothingForNoStatementsOrACancel) {
  const size_t before = script_->sent.size();
  EXPECT_EQ(driver_->RunGroup(Context::Background(), {}, {}), GroupResult{});
  auto [ctx, cancel] = Context::Background().WithCancel();
  cancel();
  EXPECT_EQ(driver_->RunGroup(ctx, std::vector<std::string>{kIns + "(1)"}, {}),
            (GroupResult{0, 0, ctx.Err()}));
  EXPECT_EQ(SentFrom(before), std::vector<std::string>{});
  Driver unconnected(OciConnector());
  EXPECT_EQ(ErrorOf([&] {
              unconnected.RunGroup(Context::Background(), std::vector<std::string>{"x"}, {});
            }),
            "not connected to database");
}

// A pinned session takes the same single-block path: one round trip.
TEST_F(Seam, APinnedSessionRunsTheGroupAsOneBlock) {
  Output("EXECUTE IMMEDIATE", {"1 1 " + kUnique});
  auto session = driver_->Pin(Context::Background(), "");
  const size_t before = script_->sent.size();
  EXPECT_EQ(session->RunGroup(Context::Background(),
                              std::vector<std::string>{kIns + "(1)", kIns + "(1)"}, {}),
            (GroupResult{1, 1, kUnique}));
  EXPECT_EQ(SentFrom(before).size(), 1u);
}

// ---- TableStructures

// The catalogue's rows of each kind, each with its table's owner and name
// first, as the read of many tables selects them.
struct Kind {
  // Matched as a substring to tell which one-table query is asking.
  const char* single;  // what the one-table query holds
  // Matched as a prefix of the many-table query's text.
  const char* bulk;    // what the many-table query begins with
  // Columns per row, counting the owner and table name.
  size_t fields;
  Rows rows;
};

// Seven kinds of catalogue rows for SCOTT.A and SALES.B: columns, identity, key, generated
// columns, indexes, foreign keys, triggers.
std::vector<Kind> Catalogue() {
  using O = std::optional<std::string>;
  return {
      {"FROM all_tab_columns",
       "SELECT owner, table_name, column_name, data_type",
       11,
       {{"SCOTT", "A", "ID", "NUMBER", "N", O(), "22", "10", "0", "0", O()},
        {"SCOTT", "A", "NAME", "VARCHAR2", "Y", "'x' ", "40", O(), O(), "10", "C"},
        {"SCOTT", "A", "TWICE", "NUMBER", "Y", "\"ID\"*2", "22", O(), O(), "0", O()},
        {"SALES", "B", "K", "NUMBER", "N", O(), "22", "18", "4", "0", O()},
        {"SALES", "B", "A_ID", "NUMBER", "Y", O(), "22", "10", "0", "0", O()}}},
      {"FROM all_tab_identity_cols",
       "SELECT owner, table_name, column_name FROM all_tab_identity_cols",
       3,
       {{"SCOTT", "A", "ID"}}},
      {"FROM all_constraints cons",
       "SELECT cons.owner, cons.table_name, cols.column_name",
       3,
       {{"SCOTT", "A", "ID"}, {"SALES", "B", "K"}}},
      {"FROM all_tab_cols",
       "SELECT owner, table_name, column_name FROM all_tab_cols",
       3,
       {{"SCOTT", "A", "TWICE"}}},
      {"FROM all_indexes",
       "SELECT i.owner, i.table_name, i.index_name",
       6,
       {{"SCOTT", "A", "PK_A", "ID", "UNIQUE", "Y"},
        {"SALES", "B", "IX_B", "A_ID", "NONUNIQUE", "N"},
        {"SALES", "B", "IX_B", "K", "NONUNIQUE", "N"}}},
      {"FROM all_constraints fk",
       "SELECT fk.owner, fk.table_name, fk.constraint_name",
       7,
       {{"SALES", "B", "FK_B", "A_ID", "A", "ID", "CASCADE"}}},
      {"FROM all_triggers",
       "SELECT owner, table_name, trigger_name",
       5,
       {{"SCOTT", "A", "A_AUDIT", "INSERT", "BEFORE EACH ROW"}}},
  };
}

std::vector<ColumnInfo> TextColumns(size_t n) {
  // Every column is answered as text, the form the fake's string rows take.
  return std::vector<ColumnInfo>(n, ColumnInfo{"C", "VARCHAR2", ValueKind::kText});
}

TEST_F(Seam, TableStructuresReadsEachKindOnceAndEqualsEachTablesOwnRead) {
  const auto kinds = Catalogue();
  for (const auto& k : kinds) Answer(k.bulk, TextColumns(k.fields), k.rows);
  // "A" takes the session's SCOTT schema and "sales.B" becomes SALES.B. The name with a NUL is
  // left out of the binds, and GHOST has no catalogue rows.
  const std::vector<std::string> tables = {"A", "sales.B", std::string("bad\0name", 8), "GHOST"};
  const size_t before = script_->sent.size();
  auto reads = driver_->TableStructures(Context::Background(), "", tables);
  auto sent = SentFrom(before);
  // One query per kind, whatever the number of tables, each filtering all valid tables with one IN
  // list of pairs.
  ASSERT_EQ(sent.size(), 7u);
  for (const auto& text : sent) {
    EXPECT_NE(text.find("table_name) IN ((:1, :2), (:3, :4), (:5, :6))"), std::string::npos)
        << text;
  }
  EXPECT_EQ(script_->binds.back(),
            (std::vector<Json>{"SCOTT", "A", "SALES", "B", "SCOTT", "GHOST"}));
  ASSERT_EQ(reads.size(), tables.size());
  for (size_t i = 0; i < tables.size(); ++i) EXPECT_EQ(reads[i].table, tables[i]);
  // Results keep the input order, and the bad name gets an error entry instead of failing the
  // call.
  EXPECT_NE(reads[2].error, "");

  // Each the same as its own read of the same rows.
  script_->answers.clear();
  // per_bind answers the one-table queries by filtering the same rows by owner and name and
  // dropping those two leading fields, so both reads see the same data.
  script_->per_bind = [&](const std::string& sql, const std::vector<Json>& binds, Rows& rows) {
    for (const auto& k : kinds) {
      if (sql.find(k.single) == std::string::npos) continue;
      for (const auto& row : k.rows) {
        if (binds.size() == 2 && Json(*row[0]) == binds[0] && Json(*row[1]) == binds[1]) {
          rows.emplace_back(row.begin() + 2, row.end());
        }
      }
      return true;
    }
    return false;
  };
  // Index 2 is skipped: it only carries an error.
  for (size_t i : {0, 1, 3}) {
    SCOPED_TRACE(tables[i]);
    EXPECT_EQ(reads[i].error, "");
    EXPECT_EQ(reads[i].structure, driver_->TableStructure(Context::Background(), "", tables[i]));
  }
  const auto& a = reads[0].structure;
  EXPECT_TRUE((*a.columns)[0].auto_increment);
  EXPECT_TRUE((*a.columns)[0].primary_key);
  // The char length 10 and the "C" mark make the type read as VARCHAR2(10 CHAR).
  EXPECT_EQ((*a.columns)[1].type, "VARCHAR2(10 CHAR)");
  EXPECT_TRUE((*a.columns)[2].generated);
  EXPECT_EQ(a.triggers.at(0).table, "A");
  const auto& b = reads[1].structure;
  // The two IX_B rows are gathered into one index in row order.
  EXPECT_EQ(b.indexes->at(0).columns, (std::vector<std::string>{"A_ID", "K"}));
  EXPECT_EQ(b.foreign_keys->at(0).on_delete, "CASCADE");
  // A table with no catalogue rows gets an empty column list, not an error.
  EXPECT_EQ(reads[3].structure.columns, std::vector<TableColumn>{});
}

TEST_F(Seam, TableStructuresThrowsARefusedColumnReadAndEmptiesARefusedLaterPart) {
  // A refused index query leaves the indexes empty and the call still succeeds.
  Refuse("SELECT i.owner", "ORA-00942: table or view does not exist");
  auto reads = driver_->TableStructures(Context::Background(), "", {"A"});
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].structure.indexes, std::vector<Index>{});
  // A refused column query makes the whole call throw with the server's message.
  Refuse("SELECT owner, table_name, column_name, data_type", "ORA-01031: insufficient privileges");
  EXPECT_EQ(ErrorOf([&] { driver_->TableStructures(Context::Background(), "", {"A"}); }),
            "ORA-01031: insufficient privileges");

  std::vector<std::string> many;
  // One table more than kStructuresAtOnce needs two batches, so 2 × 7 = 14 queries are sent.
  for (size_t i = 0; i <= kStructuresAtOnce; ++i) many.push_back("T" + std::to_string(i));
  script_->answers.clear();
  const size_t before = script_->sent.size();
  EXPECT_EQ(driver_->TableStructures(Context::Background(), "", many).size(), many.size());
  EXPECT_EQ(SentFrom(before).size(), 14u);
  Driver unconnected(OciConnector());
  EXPECT_EQ(ErrorOf([&] { unconnected.TableStructures(Context::Background(), "", {"A"}); }),
            "not connected to database");
}

}  // namespace
}  // namespace ostrel::driver::oracle
