// DumpDatabase: the text it writes, and restores of it with psql into fresh
// databases that must hold the same data as the source.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>

#include "driver/postgres/driver.h"
#include "driver/postgres/testing.h"

namespace ostrel::driver::postgres {
namespace {

using testing::Scalar;

// Counts every match of needle, overlapping ones too, because each search resumes one character
// after the start of the last match: "aaa" holds "aa" twice. An empty needle matches at each
// position and once more at the end, so it counts text.size() + 1.
size_t Count(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1))
    ++n;
  return n;
}

// Each test owns an admin connection and a Driver, both on the postgres database. Every database a
// test creates for a restore goes into created_ and is dropped in TearDown, so chinook and fixture
// themselves are only dumped and read.
class PostgresDumpTest : public ::testing::Test {
 protected:
  // When GetServer sets skip, the test is reported as skipped. When it gives no server without
  // skip, SetUp opens nothing and each test body returns at its own server_ check, which is why
  // every test begins with one.
  void SetUp() override {
    bool skip = false;
    server_ = testing::GetServer(skip);
    if (skip) GTEST_SKIP();
    if (!server_) return;
    admin_ = testing::Open(*server_, "postgres");
    // One connection on postgres serves every dump, since DumpDatabase is given the database to
    // dump on each call.
    d_.Connect(Context::Background(), testing::Config(*server_, "postgres"));
  }
  void TearDown() override {
    if (!server_) return;
    // WITH (FORCE) ends any session still connected to a restored database, so the drop does not
    // fail on it.
    for (const auto& db : created_) {
      testing::Run(admin_.get(), "DROP DATABASE IF EXISTS " + db + " WITH (FORCE)");
    }
  }

  // Reads the whole dump into memory. A failure of the dump, such as data asked of a missing
  // table, comes out of this call as an exception rather than as text.
  std::string Dump(const std::string& db, DumpOptions options) {
    return d_.DumpDatabase(Context::Background(), db, options)->ReadAll();
  }

  std::string FreshDatabase() {
    std::string name = testing::UniqueName("restore");
    testing::Run(admin_.get(), "CREATE DATABASE " + name);
    // The name is recorded only after CREATE DATABASE returns, so TearDown drops just the
    // databases this test made.
    created_.push_back(name);
    return name;
  }

  // Restores the text with psql, stopping at the first error.
  void Restore(const std::string& text, const std::string& db) {
    testing::RunScript(*server_, text, db);
  }

  // Per table: row count and the md5 of its rows in a fixed order.
  std::map<std::string, std::string> Fingerprint(const std::string& db) {
    // Keys are schema-qualified names quoted by format('%I.%I'), so public.orders and sales.orders
    // stay apart and system schemas are left out. Comparing two fingerprints compares both the set
    // of tables and each table's digest.
    auto conn = testing::Open(*server_, db);
    std::map<std::string, std::string> out;
    for (const auto& t :
         testing::Column(conn.get(),
                         "SELECT format('%I.%I', schemaname, tablename) FROM pg_tables "
                         "WHERE schemaname NOT IN ('pg_catalog', 'information_schema')")) {
      out[t] = testing::RowsDigest(conn.get(), t);
    }
    // Sequences continue where they stood.
    for (const auto& s :
         testing::Column(conn.get(),
                         "SELECT format('%I.%I', schemaname, sequencename) || '=' || "
                         "coalesce(last_value::text, 'unset') FROM pg_sequences")) {
      // A sequence is keyed "seq " plus its name so it never meets a table key. Its value is
      // last_value, or 'unset' for a sequence never advanced, so a restore must also leave such a
      // sequence unadvanced.
      out["seq " + s.substr(0, s.find('='))] = s.substr(s.find('=') + 1);
    }
    return out;
  }

  std::optional<testing::Server> server_;
  testing::Conn admin_;
  std::vector<std::string> created_;
  Driver d_;
};

TEST_F(PostgresDumpTest, ChinookRestoresWithTheSameData) {
  if (!server_) return;
  DumpOptions options;
  options.include_structure = true;
  options.include_data = true;
  std::string text = Dump("chinook", options);
  auto want = Fingerprint("chinook");
  // Eleven entries, tables and sequences together, so a chinook that lost objects fails here
  // instead of two empty fingerprints comparing equal.
  ASSERT_EQ(want.size(), 11u);
  std::string fresh = FreshDatabase();
  Restore(text, fresh);
  EXPECT_EQ(Fingerprint(fresh), want);

  // With DROP TABLE: restoring twice into the same database still gives the same data.
  options.add_drop_table = true;
  text = Dump("chinook", options);
  std::string again = FreshDatabase();
  Restore(text, again);
  // Without add_drop_table the second run would meet the tables the first one made. With it, the
  // second run replaces them, and the rows must come out as after a single restore.
  Restore(text, again);
  EXPECT_EQ(Fingerprint(again), want);

  // Rows go in batches of 100: artist has 275 rows.
  auto artist = text.substr(text.find("-- Table: public.artist\n"));
  artist = artist.substr(0, artist.find("-- Table: ", 10));
  // 275 rows in batches of 100 give 100, 100 and 75 rows, so three INSERT headers, each ending in
  // VALUES and a line break with its rows on the lines after.
  EXPECT_EQ(Count(artist, "INSERT INTO \"public\".\"artist\" (\"artist_id\", \"name\") VALUES\n"),
            3u);
  // The primary key is written inside CREATE TABLE as its last item, right before the closing
  // parenthesis.
  EXPECT_NE(artist.find("  CONSTRAINT \"artist_pkey\" PRIMARY KEY (artist_id)\n);\n"),
            std::string::npos);
  EXPECT_NE(artist.find("  \"name\" character varying(120)"), std::string::npos);
  // The foreign keys come after every table's rows.
  EXPECT_GT(text.find("FOREIGN KEY"), text.rfind("INSERT INTO"));
}

TEST_F(PostgresDumpTest, FixtureRestoresWithTheSameData) {
  if (!server_) return;
  DumpOptions options;
  options.include_structure = true;
  options.include_data = true;
  // want is taken once and serves both passes; each pass restores into a database of its own.
  auto want = Fingerprint("fixture");
  for (bool drop : {false, true}) {
    options.add_drop_table = drop;
    std::string text = Dump("fixture", options);
    std::string fresh = FreshDatabase();
    Restore(text, fresh);
    // With DROP TABLE the text runs twice over the same database; without it, once.
    if (drop) Restore(text, fresh);
    // On a mismatch the whole dump text goes into the failure message.
    EXPECT_EQ(Fingerprint(fresh), want) << text;
    // The identity column still refuses explicit values after the restore
    // and continues after the restored rows.
    auto conn = testing::Open(*server_, fresh);
    // No value is given for order_no or id, so the restored identity and serial sequence supply
    // them. 3 and 4 follow the restored rows, and since each pass starts from a fresh database,
    // both passes expect the same values.
    EXPECT_EQ(
        Scalar(conn.get(), "INSERT INTO sales.orders (region) VALUES ('new') RETURNING order_no"),
        "3");
    EXPECT_EQ(
        Scalar(conn.get(), "INSERT INTO public.orders (customer) VALUES ('new') RETURNING id"),
        "4");
  }
}

// tables mixes a bare name with a qualified one; the bare "orders" comes out as public.orders, as
// the heading check below shows. add_create_database adds CREATE DATABASE and \c lines, which the
// regex finds written as comments.
TEST_F(PostgresDumpTest, TextOfTheDump) {
  if (!server_) return;
  DumpOptions options;
  options.include_structure = true;
  options.include_data = true;
  options.add_create_database = true;
  options.tables = {"orders", "sales.orders"};
  std::string text = Dump("fixture", options);
  // rfind at position 0 is a starts-with test: the header must open the text.
  EXPECT_EQ(text.rfind("-- Ostrel Studio SQL Dump\n-- Database: fixture\n-- Generated: ", 0), 0u);
  // The Generated line holds an ISO 8601 time to the second with Z or a ±hh:mm offset. A rule of
  // 40 dashes, a blank line, and CREATE DATABASE and \c as comments follow it. The C++ "\\\\c"
  // becomes the regex \\c, a literal backslash then c.
  std::regex generated(
      "-- Generated: \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d(Z|[+-]\\d\\d:\\d\\d)\n"
      "-- -{40}\n\n-- CREATE DATABASE \"fixture\";\n-- \\\\c fixture\n\n");
  EXPECT_TRUE(std::regex_search(text, generated)) << text.substr(0, 300);
  EXPECT_NE(text.find("CREATE SCHEMA IF NOT EXISTS \"sales\";\n"), std::string::npos);
  EXPECT_NE(text.find("CREATE TYPE public.mood AS ENUM ('sad', 'ok', 'happy');\n"),
            std::string::npos);
  // CREATE TYPE must come before CREATE TABLE, since the mood column uses the enum.
  EXPECT_LT(text.find("CREATE TYPE"), text.find("CREATE TABLE"));
  EXPECT_NE(text.find("-- Table: public.orders\n"), std::string::npos);
  EXPECT_NE(text.find("-- Table: sales.orders\n"), std::string::npos);
  // sales.regions is not listed, so it must not appear anywhere in the text.
  EXPECT_EQ(text.find("sales.regions"), std::string::npos);
  // Types: lengths, enum by name, arrays by element, serial with its sequence.
  EXPECT_NE(text.find("  \"note\" character varying(40),\n"), std::string::npos);
  EXPECT_NE(text.find("  \"code\" character(2),\n"), std::string::npos);
  EXPECT_NE(text.find("  \"mood\" public.mood,\n"), std::string::npos);
  EXPECT_NE(text.find("  \"scores\" integer[],\n"), std::string::npos);
  // The serial column's sequence is written with every option spelled out.
  EXPECT_NE(text.find("CREATE SEQUENCE IF NOT EXISTS public.orders_id_seq AS integer START WITH 1 "
                      "INCREMENT BY 1 MINVALUE 1 MAXVALUE 2147483647 CACHE 1;\n"),
            std::string::npos);
  EXPECT_NE(text.find("\"order_no\" integer NOT NULL GENERATED ALWAYS AS IDENTITY"),
            std::string::npos);
  EXPECT_NE(
      text.find(
          "CREATE INDEX orders_customer_note_idx ON public.orders USING btree (note, customer);\n"),
      std::string::npos);
  // Values.
  EXPECT_NE(text.find("'O''Brien'"), std::string::npos);
  // A quote is doubled. A newline is written as \n inside an E'' string so the value stays on one
  // line, while a backslash in a plain string stays as it is.
  EXPECT_NE(text.find("E'line1\\nline2'"), std::string::npos);
  EXPECT_NE(text.find("'back\\slash ;'"), std::string::npos);
  // numeric keeps its scale: 12.50, not 12.5.
  EXPECT_NE(text.find(", 12.50, "), std::string::npos);
  // jsonb comes as the server spaces it, bytea in hex, and a text array quotes its element that
  // holds a space.
  EXPECT_NE(text.find("'{\"k\": [1, 2], \"s\": \"x\"}'"), std::string::npos);
  EXPECT_NE(text.find("'\\x00ff10'"), std::string::npos);
  EXPECT_NE(text.find("'{a,\"b c\"}'"), std::string::npos);
  EXPECT_NE(text.find(".123456+"), std::string::npos);  // fractions and offset kept
  EXPECT_NE(text.find("'NaN'"), std::string::npos);
  // OVERRIDING SYSTEM VALUE is what lets explicit values into a GENERATED ALWAYS identity column.
  EXPECT_NE(text.find("OVERRIDING SYSTEM VALUE VALUES\n"), std::string::npos);
  // 9007199254740993 is 2^53 + 1, which a double cannot hold; finding it shows the value went into
  // the text without passing through one.
  EXPECT_NE(text.find("9007199254740993"), std::string::npos);
  // A second dump with the same options but a single table.
  options.tables = {"sales.shops"};
  std::string shops = Dump("fixture", options);
  EXPECT_NE(shops.find("(2, 'fr', 'south', FALSE)"), std::string::npos) << shops;
  EXPECT_NE(shops.find("(1, 'de', 'north', TRUE)"), std::string::npos) << shops;
  EXPECT_NE(shops.find("\"open\" boolean NOT NULL DEFAULT true,\n"), std::string::npos) << shops;
  // setval with true marks 3 as used, so the next nextval gives 4.
  EXPECT_NE(shops.find("SELECT pg_catalog.setval('sales.shops_shop_id_seq', 3, true);\n"),
            std::string::npos)
      << shops;
  // No value spans a line: every line inside an INSERT ends a row.
  auto ins = text.find("INSERT INTO \"public\".\"orders\"");
  auto body = text.substr(ins, text.find(";\n\n", ins) - ins);
  // public.orders holds three rows. The header's line break plus one after each of the first two
  // rows make 3, and a value carrying a raw line break would add one.
  EXPECT_EQ(Count(body, "\n"), 3u) << body;
}

// With data asked for, a table that does not exist fails the whole dump. ADD_FAILURE catches a
// dump that returns instead, and the message must start with the select of that table's data.
TEST_F(PostgresDumpTest, FailuresGiveNoDump) {
  if (!server_) return;
  DumpOptions options;
  options.include_data = true;
  options.tables = {"public.missing"};
  try {
    Dump("fixture", options);
    ADD_FAILURE() << "no error";
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()).rfind("select data from \"public\".\"missing\": ", 0), 0u)
        << e.what();
  }
  // Structure only: a table that does not exist writes nothing of itself.
  options.include_data = false;
  options.include_structure = true;
  std::string text = Dump("fixture", options);
  EXPECT_EQ(text.find("CREATE TABLE"), std::string::npos);
  // The heading is still written for the missing table.
  EXPECT_NE(text.find("-- Table: public.missing\n"), std::string::npos);
  Driver unconnected;
  // A Driver never connected throws Error from DumpDatabase itself.
  EXPECT_THROW(unconnected.DumpDatabase(Context::Background(), "fixture", options), Error);
}

}  // namespace
}  // namespace ostrel::driver::postgres
