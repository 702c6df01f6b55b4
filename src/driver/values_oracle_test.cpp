// Values reach the page unchanged: every cell of every table of each
// server's schema fixture, as the page receives it, against what the server's
// own client (mariadb, psql, sqlite3) shows for it; and the row edits of
// values each driver writes in a form of its own. The values fixture itself,
// cell by cell for every driver, is a row of the conformance suite
// (conformance_test.cpp).
#include "support/values_oracle.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "base/context.h"
#include "base/time.h"
#include "driver/cell.h"
#include "driver/mysql/driver.h"
#include "driver/oracle/driver.h"
#include "driver/postgres/driver.h"
#include "driver/sqlite/driver.h"
#include "support/command.h"
#include "support/server_env.h"
#include "support/temp_env.h"

namespace ostrel::driver {
namespace {

using ostrel::testing::As;
using ostrel::testing::Capture;
using ostrel::testing::Env;
using ostrel::testing::ExpectSameAsClient;
using ostrel::testing::HostPort;
using ostrel::testing::Lines;
using ostrel::testing::PageRows;
using ostrel::testing::PsqlArray;
using ostrel::testing::QuoteRows;
using ostrel::testing::TabRows;
using ostrel::testing::TempEnv;
using Table = ostrel::testing::Table;

const std::string kFixtures = OSTREL_VALUES_FIXTURES;

// ---- MariaDB

// The mariadb client of the test server, in UTC.
std::string MariaClient() {
  return ostrel::testing::MariadbClient() + " --init-command=\"SET time_zone='+00:00'\"";
}

// A driver connected to the same server.
std::shared_ptr<Driver> MariaDriver() {
  auto d = mysql::New();
  ConnectionConfig c;
  c.type = "mariadb";
  std::tie(c.host, c.port) = HostPort(Env("OSTREL_TEST_MYSQL"));
  c.username = Env("OSTREL_TEST_MYSQL_USER");
  c.password = Env("OSTREL_TEST_MYSQL_PASSWORD");
  d->Connect(Context::Background(), c);
  return d;
}

// The date-times a row edit writes are the instants the page shows, in UTC.
TEST(ValuesAgainstTheClient, MariaDBEditsWriteInstantsInUTC) {
  const std::string client = MariaClient();
  Capture(client +
          " -e 'DROP DATABASE IF EXISTS ostrel_values; CREATE DATABASE ostrel_values CHARACTER "
          "SET utf8mb4'");
  Capture(client + " ostrel_values < " + kFixtures + "/mariadb.sql");

  auto d = MariaDriver();
  const std::string select = "SELECT * FROM ostrel_values.cells ORDER BY id";
  d->UpdateRow(Context::Background(), "ostrel_values", "cells", {{"id", 1}},
               {{"at", "2024-03-01T12:20:30.25+02:00"}, {"dt", "2006-02-15T05:05:04Z"}});
  auto row = PageRows(*d, select)[0];
  EXPECT_EQ(row[3], "2024-03-01T10:20:30.25Z");
  EXPECT_EQ(row[4], "2006-02-15T05:05:04Z");
  Capture(client + " -e 'DROP DATABASE ostrel_values'");
  d->Disconnect();
}

// Every table of the schema fixture (tests/fixtures/schema/mariadb.sql), each
// column compared by its type: enum, set, JSON and UUID as text, geometry,
// blobs as bytes, BIT as its number, exact decimals, fractional date-times.
As MariaKind(const std::string& data_type) {
  static const std::vector<std::string> binary = {
      "binary",       "varbinary",         "tinyblob",   "blob",
      "mediumblob",   "longblob",          "geometry",   "point",
      "linestring",   "polygon",           "multipoint", "multilinestring",
      "multipolygon", "geometrycollection"};
  if (data_type == "bit") return As::kBits;
  static const std::vector<std::string> exact = {"tinyint", "smallint", "mediumint", "int",
                                                 "bigint",  "decimal",  "year"};
  if (std::find(binary.begin(), binary.end(), data_type) != binary.end()) return As::kBinary;
  if (std::find(exact.begin(), exact.end(), data_type) != exact.end()) return As::kDecimal;
  if (data_type == "float" || data_type == "double") return As::kReal;
  if (data_type == "date" || data_type == "datetime" || data_type == "timestamp") return As::kTime;
  return As::kText;
}

// The client's batch escapes (\n, \t, \\) read back, for cells with line breaks.
Table Unescaped(Table rows) {
  for (auto& row : rows) {
    for (auto& cell : row) {
      std::string out;
      for (size_t i = 0; i < cell.size(); ++i) {
        if (cell[i] == '\\' && i + 1 < cell.size()) {
          char c = cell[++i];
          out += c == 'n' ? '\n' : c == 't' ? '\t' : c == '0' ? '\0' : c;
        } else {
          out += cell[i];
        }
      }
      cell = std::move(out);
    }
  }
  return rows;
}

TEST(ValuesAgainstTheClient, MariaDBSchema) {
  const std::string client = MariaClient();
  const std::string db = "ostrel_values_schema";
  Capture(client + " -e 'DROP DATABASE IF EXISTS " + db + "; CREATE DATABASE " + db +
          " CHARACTER SET utf8mb4'");
  Capture(client + " " + db + " < " + kFixtures + "/../schema/mariadb.sql");

  auto d = MariaDriver();
  auto tables = TabRows(Capture(client +
                                " --batch --skip-column-names -e \"SELECT TABLE_NAME FROM "
                                "information_schema.TABLES WHERE TABLE_SCHEMA = '" +
                                db + "' AND TABLE_TYPE = 'BASE TABLE' ORDER BY 1\""));
  ASSERT_EQ(tables.size(), 4u);
  for (const auto& t : tables) {
    SCOPED_TRACE(t[0]);
    std::vector<std::pair<std::string, As>> columns;
    for (const auto& col :
         TabRows(Capture(client +
                         " --batch --skip-column-names -e \"SELECT COLUMN_NAME, DATA_TYPE FROM "
                         "information_schema.COLUMNS WHERE TABLE_SCHEMA = '" +
                         db + "' AND TABLE_NAME = '" + t[0] + "' ORDER BY ORDINAL_POSITION\"")))
      columns.emplace_back(col[0], MariaKind(col[1]));
    const std::string select = "SELECT * FROM " + db + "." + t[0] + " ORDER BY 1";
    Table shown = Unescaped(TabRows(
        Capture(client + " --batch --skip-column-names --binary-as-hex -e \"" + select + "\"")));
    ASSERT_FALSE(shown.empty());
    ExpectSameAsClient(PageRows(*d, select), shown, columns);
  }
  Capture(client + " -e 'DROP DATABASE " + db + "'");
  d->Disconnect();
}

// ---- PostgreSQL

// psql on the test server (in UTC), and the configuration of a connection to
// a database there, made afresh from a fixture file.
struct PostgresFixture {
  std::string client;  // psql without its database
  ConnectionConfig config;
};

PostgresFixture LoadPostgres(const std::string& db, const std::string& file) {
  setenv("TZ", "UTC", 1);
  setenv("PGTZ", "UTC", 1);
  auto [host, port] = HostPort(Env("OSTREL_TEST_POSTGRES"));
  std::string user = Env("OSTREL_TEST_POSTGRES_USER");
  setenv("PGPASSWORD", Env("OSTREL_TEST_POSTGRES_PASSWORD").c_str(), 1);
  PostgresFixture f;
  f.client =
      "psql -X -q -v ON_ERROR_STOP=1 -h " + host + " -p " + std::to_string(port) + " -U " + user;
  Capture(f.client + " -d postgres -c 'DROP DATABASE IF EXISTS " + db + "' -c 'CREATE DATABASE " +
          db + "'");
  Capture(f.client + " -d " + db + " -f " + file);
  f.config.type = "postgresql";
  f.config.host = host;
  f.config.port = port;
  f.config.username = user;
  f.config.password = Env("OSTREL_TEST_POSTGRES_PASSWORD");
  f.config.database = db;
  return f;
}

// A bytea value that is text with a backslash is written as its bytes.
TEST(ValuesAgainstTheClient, PostgreSQLByteaTextWithABackslash) {
  auto [client, c] = LoadPostgres("ostrel_values", kFixtures + "/postgres.sql");
  auto d = postgres::New();
  d->Connect(Context::Background(), c);
  const std::string select = "SELECT * FROM public.cells ORDER BY id";
  d->UpdateRow(Context::Background(), "ostrel_values", "public.cells", {{"id", 2}},
               {{"png", "C:\\123"}});
  EXPECT_EQ(PageRows(*d, select)[1][1], "C:\\123");
  d->Disconnect();
  Capture(client + " -d postgres -c 'DROP DATABASE ostrel_values'");
}

// Every table of the rental-shop schema, cell by cell: each column compared
// by its result type's name (booleans and arrays in psql's own text).
TEST(ValuesAgainstTheClient, PostgreSQLSchemaTables) {
  const std::string db = "ostrel_schema_values";
  auto [client, c] = LoadPostgres(db, kFixtures + "/../schema/postgres.sql");
  auto d = postgres::New();
  d->Connect(Context::Background(), c);
  auto tables = Lines(Capture(client + " -d " + db +
                              " -A -t -c \"SELECT format('%I.%I', schemaname, tablename) FROM "
                              "pg_tables WHERE schemaname NOT IN ('pg_catalog', "
                              "'information_schema') ORDER BY 1\""));
  EXPECT_EQ(tables.size(), 13u);
  size_t cells = 0;
  for (const auto& table : tables) {
    SCOPED_TRACE(table);
    const std::string select = "SELECT * FROM ONLY " + table + " ORDER BY 1, 2";
    auto described = d->Execute(Context::Background(), select + " LIMIT 0");
    ASSERT_EQ(described.error, "");
    std::vector<std::pair<std::string, As>> columns;
    for (const auto& col : *described.columns) {
      const std::string& t = col.type;
      As as = As::kText;
      if (t == "bytea") as = As::kBinary;
      if (t == "int2" || t == "int4" || t == "int8" || t == "numeric") as = As::kDecimal;
      if (t == "float4" || t == "float8") as = As::kReal;
      if (t == "date" || t == "timestamp" || t == "timestamptz") as = As::kTime;
      columns.emplace_back(col.name + " " + t, as);
    }
    auto page = PageRows(*d, select);
    for (auto& row : page) {
      for (size_t i = 0; i < row.size(); ++i) {
        if (row[i].is_boolean()) row[i] = row[i].get<bool>() ? "t" : "f";
        if (row[i].is_array()) row[i] = PsqlArray(row[i]);
        ++cells;
      }
    }
    Table shown = TabRows(Capture(
        client + " -d " + db + " -A -t -F \"$(printf '\\t')\" -P null=NULL -c '" + select + "'"));
    ExpectSameAsClient(page, shown, columns);
  }
  EXPECT_GT(cells, 100u);
  d->Disconnect();
  Capture(client + " -d postgres -c 'DROP DATABASE " + db + "'");
}

// ---- SQLite

// A new file loaded by sqlite3 from the fixture sql, opened by d.
void OpenSQLite(sqlite::Driver& d, const std::string& file, const std::string& sql) {
  Capture("sqlite3 -batch -bail " + file + " < " + sql);
  ConnectionConfig c;
  c.type = kSQLite;
  c.file_path = file;
  d.Connect(Context::Background(), c);
}

// How a cell of a column declared so compares: by SQLite's affinity rules,
// with the date types that the driver sends as times.
As SQLiteKind(std::string type) {
  for (char& c : type) c = char(std::toupper(static_cast<unsigned char>(c)));
  if (type == "DATE" || type == "DATETIME" || type == "TIMESTAMP") return As::kTime;
  if (type.find("INT") != std::string::npos) return As::kDecimal;
  if (type.find("CHAR") != std::string::npos || type.find("CLOB") != std::string::npos ||
      type.find("TEXT") != std::string::npos) {
    return As::kText;
  }
  if (type.empty() || type.find("BLOB") != std::string::npos) return As::kBinary;
  if (type.find("REAL") != std::string::npos || type.find("FLOA") != std::string::npos ||
      type.find("DOUB") != std::string::npos) {
    return As::kReal;
  }
  return As::kDecimal;
}

// Every table of the schema fixture (generated columns, a PNG, a table
// without rowid among them), cell by cell against sqlite3.
TEST(ValuesAgainstTheClient, SQLiteSchemaTables) {
  TempEnv dir;
  std::string file = dir.root() + "/schema.sqlite";
  sqlite::Driver d;
  OpenSQLite(d, file, kFixtures + "/../schema/sqlite.sql");
  const auto tables = d.Tables(Context::Background(), "");
  ASSERT_FALSE(tables.empty());
  for (const auto& t : tables) {
    SCOPED_TRACE(t.name);
    std::vector<std::pair<std::string, As>> columns;
    const auto structure = d.TableStructure(Context::Background(), "", t.name);
    for (const auto& col : *structure.columns) {
      columns.emplace_back(col.name, SQLiteKind(col.type));
    }
    const std::string select =
        "SELECT * FROM " + sqlite::Sql().QuoteIdent(t.name) + " ORDER BY 1, 2";
    std::ofstream(dir.root() + "/select.sql") << select << ";\n";
    Table shown = QuoteRows(Capture("sqlite3 -batch -noheader -cmd '.mode quote' " + file + " < " +
                                    dir.root() + "/select.sql"));
    ASSERT_EQ(shown.size(), size_t(t.rows));
    ExpectSameAsClient(PageRows(d, select), shown, columns);
  }
  d.Disconnect();
}

// ---- Oracle, where a developer has a server (OSTREL_TEST_ORACLE)

// The values fixture loaded into a user of its own; each cell as the page
// gets it, against sqlplus where it is installed (its CSV markup, dates in
// the driver's formats), else against the texts the driver is to deliver.
TEST(ValuesAgainstTheClient, OracleCells) {
  if (auto why = ostrel::testing::MissingServer("OSTREL_TEST_ORACLE"); !why.empty()) {
    GTEST_SKIP() << why;
  }
  const std::string addr = Env("OSTREL_TEST_ORACLE");  // host:port/service
  ConnectionConfig c;
  c.type = kOracle;
  const size_t slash = addr.find('/');
  std::tie(c.host, c.port) = HostPort(addr.substr(0, slash));
  c.database = addr.substr(slash + 1);
  c.username = Env("OSTREL_TEST_ORACLE_USER");
  c.password = Env("OSTREL_TEST_ORACLE_PASSWORD");
  auto d = oracle::New();
  d->Connect(Context::Background(), c);
  const std::string user = "OSTREL_VALUES_" + std::to_string(::getpid());
  const std::string password = "Pw" + std::to_string(::getpid()) + "x";
  for (const std::string& sql :
       {"CREATE USER " + user + " IDENTIFIED BY \"" + password + "\" QUOTA UNLIMITED ON USERS",
        "GRANT CREATE SESSION, CREATE TABLE TO " + user}) {
    ASSERT_EQ(d->Execute(Context::Background(), sql).error, "") << sql;
  }
  std::ifstream in(kFixtures + "/oracle.sql");
  const std::string fixture((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(d->Execute(Context::Background(), fixture, {.database = user}).error, "");
  const std::string select = "SELECT * FROM cells ORDER BY id";
  auto page = PageRows(*d, select, {.database = user});
  const std::vector<std::pair<std::string, As>> columns = {
      {"id", As::kDecimal},  {"png", As::kBinary}, {"amount", As::kDecimal}, {"at", As::kTime},
      {"ts", As::kTime},     {"day", As::kTime},   {"name", As::kText},      {"ratio", As::kReal},
      {"big", As::kDecimal}, {"note", As::kText}};
  if (std::system("command -v sqlplus >/dev/null 2>&1") == 0) {
    // The password travels on sqlplus's standard input, never its command line.
    const std::string script =
        "CONNECT " + user + "/\"" + password + "\"@//" + addr +
        "\nSET MARKUP CSV ON QUOTE OFF\nSET HEADING OFF FEEDBACK OFF PAGESIZE 0 LONG 100000\n"
        "ALTER SESSION SET NLS_DATE_FORMAT = 'YYYY-MM-DD HH24:MI:SS' "
        "NLS_TIMESTAMP_FORMAT = 'YYYY-MM-DD HH24:MI:SS.FF' "
        "NLS_TIMESTAMP_TZ_FORMAT = 'YYYY-MM-DD HH24:MI:SS.FF TZH:TZM' TIME_ZONE = '+00:00';\n" +
        select + ";\nEXIT\n";
    TempEnv env;
    const std::string file = env.data_dir() + "/cells.sql";
    std::filesystem::create_directories(env.data_dir());
    std::ofstream(file) << script;
    std::string shown = Capture("sqlplus -S -L /nolog < " + file);
    Table rows;
    for (const auto& line : Lines(shown)) {
      if (line.empty()) continue;
      std::vector<std::string> cells;
      size_t from = 0;
      for (size_t at; (at = line.find(',', from)) != std::string::npos; from = at + 1) {
        cells.push_back(line.substr(from, at - from));
      }
      cells.push_back(line.substr(from));
      rows.push_back(cells);
    }
    ExpectSameAsClient(page, rows, columns);
  } else {
    ASSERT_EQ(page.size(), 6u);
    EXPECT_EQ(page[0][2], "12345678901234.123456");
    EXPECT_EQ(page[0][3], "2024-03-01T10:20:30.123456+02:00");
    EXPECT_EQ(page[0][5], "2006-02-15T00:00:00Z");
    EXPECT_EQ(page[0][8], "12345678901234567890123456789012345678");
    EXPECT_EQ(page[1][2], "0.5");
    EXPECT_EQ(page[3][7], "Infinity");
    EXPECT_EQ(page[4][7], "-Infinity");
    EXPECT_EQ(page[5][7], "NaN");
  }
  d->Execute(Context::Background(), "DROP USER " + user + " CASCADE");
  d->Disconnect();
}

}  // namespace
}  // namespace ostrel::driver
