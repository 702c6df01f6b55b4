// The row import through the bound operations: previews of workbooks and
// JSON files, and ImportDataToTable into SQLite files and the real MariaDB
// and PostgreSQL test servers (scripts/test-servers).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <sstream>

#include "app/app.h"
#include "app/bindings.h"
#include "driver/mysql/driver.h"
#include "driver/postgres/driver.h"
#include "driver/postgres/testing.h"
#include "driver/sqlite/driver.h"
#include "support/errors.h"
#include "support/query.h"
#include "support/server_env.h"
#include "support/temp_env.h"

namespace ostrel::app {
namespace {

using ostrel::testing::ErrorOf;
using ostrel::testing::TempEnv;

std::string WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

// n records {"a": i, "b": "v<i>"} for i from 1, record dup (1-based) with
// a = 1 again.
std::string Records(int n, int dup = 0) {
  std::string out = "[";
  for (int i = 1; i <= n; ++i) {
    int a = i == dup ? 1 : i;
    out += (i > 1 ? "," : "") + std::string("{\"a\":") + std::to_string(a) + ",\"b\":\"v" +
           std::to_string(i) + "\"}";
  }
  return out + "]";
}

// n records {"id": i, "name": "n"} for i from 1, record dup (1-based) with
// id = dup_id.
std::string Numbered(int n, int dup, int dup_id) {
  std::string out = "[";
  for (int i = 1; i <= n; ++i) {
    out += (i > 1 ? "," : "") + std::string("{\"id\":") + std::to_string(i == dup ? dup_id : i) +
           ",\"name\":\"n\"}";
  }
  return out + "]";
}

std::string Text(const Json& v) {
  if (v.is_null()) return "NULL";
  return v.is_string() ? v.get<std::string>() : v.dump();
}

// A driver whose server's bulk form is left unused: the import writes
// INSERT texts, as it does for the servers without one.
template <class D>
class LiteralOnly : public D {
 public:
  std::unique_ptr<driver::BulkLoad> BeginBulk(const Context&, driver::Session&, const std::string&,
                                              const driver::TableName&,
                                              const std::vector<std::string>&) override {
    return nullptr;
  }
};

// An App with one saved, connected connection.
class ImportApp {
 public:
  // literal_only: the import writes INSERT texts whatever the server.
  explicit ImportApp(const Json& connection, bool literal_only = false) {
    app_ = App::NewApp({"v1.0.0", "stable"});
    // The real drivers, kept here too so that a test can reach their
    // sessions.
    auto keep = [this](std::shared_ptr<driver::Driver> d) {
      driver_ = d;
      return d;
    };
    app_->registry().Register("mariadb", [=]() -> std::shared_ptr<driver::Driver> {
      if (literal_only) return keep(std::make_shared<LiteralOnly<driver::mysql::Driver>>());
      return keep(driver::mysql::New());
    });
    app_->registry().Register("postgresql", [=]() -> std::shared_ptr<driver::Driver> {
      if (literal_only) return keep(std::make_shared<LiteralOnly<driver::postgres::Driver>>());
      return keep(driver::postgres::New());
    });
    app_->registry().Register("sqlite", [=]() -> std::shared_ptr<driver::Driver> {
      if (literal_only) return keep(std::make_shared<LiteralOnly<driver::sqlite::Driver>>());
      return keep(driver::sqlite::New());
    });
    app_->Startup(nullptr);
    id_ = Call("SaveConnection", {connection}).get<std::string>();
    Call("Connect", {id_});
  }
  ~ImportApp() { app_->Shutdown(); }

  Json Call(const std::string& name, Json args) { return Invoke(*app_, name, args); }
  // ImportDataToTable as the page calls it.
  void Import(const std::string& database, const std::string& table, const std::string& path,
              const Json& mapping, bool truncate_first) {
    Call("ImportDataToTable", {id_, database, table, path, "", mapping, truncate_first});
  }
  // The one value of a query, as text.
  std::string Value(const std::string& sql, const std::string& database = "") {
    driver::QueryResult r = ostrel::testing::ExecuteQuery(*app_, id_, database, sql, -1);
    EXPECT_EQ(r.error, "") << sql;
    if (!r.rows || r.rows->size() != 1 || r.rows->front().empty()) return "<no value>";
    return Text(r.rows->front()[0]);
  }
  // Every row of a query, its cells as text joined by "|", each row ended
  // by end.
  std::string Lines(const std::string& sql, const std::string& database, char end) {
    driver::QueryResult r = ostrel::testing::ExecuteQuery(*app_, id_, database, sql, -1);
    EXPECT_EQ(r.error, "") << sql;
    std::string out;
    if (!r.rows) return out;
    for (const auto& row : *r.rows) {
      for (size_t i = 0; i < row.size(); ++i) out += (i ? "|" : "") + Text(row[i]);
      out += end;
    }
    return out;
  }
  // Whether the driver offers its bulk form for table's columns.
  bool HasBulkForm(const std::string& database, const std::string& table,
                   const std::vector<std::string>& columns) {
    auto* writer = driver_->Capability<driver::BulkWriter>();
    if (!writer) return false;
    auto [ctx, cancel] = Context::Background().WithTimeout(std::chrono::seconds(20));
    auto session = driver_->Capability<driver::SessionPinner>()->Pin(ctx, database);
    bool has = writer->BeginBulk(ctx, *session, database, {"", table}, columns) != nullptr;
    cancel();
    return has;
  }
  void Run(const std::string& sql, const std::string& database = "") {
    driver::QueryResult r = ostrel::testing::ExecuteQuery(*app_, id_, database, sql, -1);
    EXPECT_EQ(r.error, "") << sql;
  }
  const std::string& id() const { return id_; }
  driver::Driver* driver() const { return driver_.get(); }

 private:
  std::unique_ptr<App> app_;
  std::shared_ptr<driver::Driver> driver_;
  std::string id_;
};

// Values of every kind a file holds, each imported alone: the value's JSON
// text in a record, "" for an empty cell (the record lacks the key).
const char* const kStoredValues[] = {
    "5",
    "-7",
    "9007199254740993",
    "1000000",
    "1234567.5",
    "2.5",
    "5e-05",
    "true",
    "false",
    R"("it's")",
    R"("a\\b")",
    R"("tab\there\nline\\n")",
    R"("42")",
    R"("2.5")",
    R"("2024-03-01")",
    R"("2024-03-01 10:20:30")",
    R"("{\"k\": 1}")",
    R"({"x":1,"a":[1,"b"]})",
    R"([1,"b"])",
    "null",
    "",
};

// Imports each of kStoredValues alone, record k as {"id": k, "v": value},
// into table (id, v) of database through app: for each k the stored value
// as read (rows of id and the value) lists it, or "refused".
std::map<size_t, std::string> StoreEach(ImportApp& app, const std::string& database,
                                        const std::string& table, const std::string& dir,
                                        const std::string& read) {
  std::map<size_t, std::string> out;
  for (size_t k = 0; k < std::size(kStoredValues); ++k) {
    std::string v = kStoredValues[k];
    std::string path = WriteFile(dir + "/value.json", "[{\"id\":" + std::to_string(k) +
                                                          (v.empty() ? "" : ",\"v\":" + v) + "}]");
    std::string err = ErrorOf([&] {
      app.Import(database, table, path, {{"id", "id"}, {"v", "v"}}, false);
    });
    out[k] = err == "<no error>" ? "<not read>" : "refused";
  }
  std::istringstream lines(app.Lines(read, database, '\x1e'));
  for (std::string line; std::getline(lines, line, '\x1e');) {
    size_t bar = line.find('|');
    out[std::stoul(line.substr(0, bar))] = line.substr(bar + 1);
  }
  return out;
}

// The case table of stored values: for each column type, every value kind
// the INSERT texts store is stored the same by the bulk form, and a value
// they refuse is refused by it too, but for the values (by their index in
// kStoredValues) that extra names for the type. make(app, type, table)
// creates a table (id, v) with v of the type; read(table) lists its rows.
void CompareForms(
    ImportApp& bulk, ImportApp& literal, const std::string& database, const std::string& dir,
    const std::vector<std::string>& types,
    const std::function<void(ImportApp&, const std::string&, const std::string&)>& make,
    const std::function<std::string(const std::string&)>& read,
    const std::map<std::string, std::string>& extra = {}) {
  for (size_t t = 0; t < types.size(); ++t) {
    const std::string b = "bulk_" + std::to_string(t), l = "literal_" + std::to_string(t);
    make(bulk, types[t], b);
    make(literal, types[t], l);
    if (t == 0) {
      EXPECT_TRUE(bulk.HasBulkForm(database, b, {"id", "v"}));
    }
    auto by_bulk = StoreEach(bulk, database, b, dir, read(b));
    auto by_literal = StoreEach(literal, database, l, dir, read(l));
    std::string stored_only_in_bulk;
    for (const auto& [k, stored] : by_literal) {
      if (stored == "refused" && by_bulk[k] != "refused") {
        stored_only_in_bulk += " " + std::to_string(k);
        continue;
      }
      EXPECT_EQ(by_bulk[k], stored) << types[t] << " " << kStoredValues[k];
    }
    auto it = extra.find(types[t]);
    EXPECT_EQ(stored_only_in_bulk, it == extra.end() ? "" : it->second) << types[t];
  }
}

class SQLiteImport : public ::testing::Test {
 protected:
  void SetUp() override {
    app_ = std::make_unique<ImportApp>(
        Json{{"name", "file"}, {"type", "sqlite"}, {"filePath", env_.root() + "/t.db"}});
    app_->Run("CREATE TABLE t (a INTEGER UNIQUE, b TEXT)");
  }
  std::string Rows() { return app_->Value("SELECT count(*) || ':' || total(a) FROM t"); }
  std::string Path(const std::string& name) { return env_.root() + "/" + name; }

  TempEnv env_;
  std::unique_ptr<ImportApp> app_;
};

TEST_F(SQLiteImport, BatchesOfAHundredAndTheFirstFailingOne) {
  const Json mapping = {{"a", "a"}, {"b", "b"}};
  app_->Import("main", "t", WriteFile(Path("ok.json"), Records(250)), mapping, false);
  EXPECT_EQ(Rows(), "250:31375.0");
  EXPECT_EQ(app_->Value("SELECT b FROM t WHERE a = 250"), "v250");
  // A duplicate key stops the import at its batch; earlier batches stay,
  // later ones never run (batches go 64 to a round trip: row 6950's is the
  // sixth of the second).
  struct Case {
    int records, dup;
    const char* error;
    const char* rows;
  };
  const Case cases[] = {
      {250, 150, "insert batch starting at row 101: UNIQUE constraint failed: t.a", "100:5050.0"},
      {250, 250, "insert batch starting at row 201: UNIQUE constraint failed: t.a", "200:20100.0"},
      {250, 50, "insert batch starting at row 1: UNIQUE constraint failed: t.a", "0:0.0"},
      {7000, 6950, "insert batch starting at row 6901: UNIQUE constraint failed: t.a",
       "6900:23808450.0"},
  };
  for (const Case& c : cases) {
    app_->Run("DELETE FROM t");
    std::string path = WriteFile(Path("dup.json"), Records(c.records, c.dup));
    EXPECT_EQ(ErrorOf([&] { app_->Import("main", "t", path, mapping, false); }), c.error);
    EXPECT_EQ(Rows(), c.rows) << c.dup;
  }
}

TEST_F(SQLiteImport, BulkFormStoresWhatTheInsertTextsStore) {
  ImportApp literal(
      Json{{"name", "lit"}, {"type", "sqlite"}, {"filePath", env_.root() + "/literal.db"}}, true);
  CompareForms(
      *app_, literal, "main", env_.root(),
      {"INTEGER", "BIGINT", "DECIMAL(20,6)", "DOUBLE", "VARCHAR(200)", "TEXT", "BOOLEAN", "DATE",
       "DATETIME", "JSON", ""},
      [](ImportApp& app, const std::string& type, const std::string& table) {
        app.Run("CREATE TABLE " + table + " (id INTEGER, v " + type + ")");
      },
      [](const std::string& table) {
        return "SELECT id, typeof(v), quote(v) FROM " + table + " ORDER BY id";
      });
}

// A duplicate key deep in a file fails at its batch of a hundred, whichever
// call of the bulk form held it: the batches before stay, nothing after.
TEST_F(SQLiteImport, AFailureDeepInTheFileNamesItsBatch) {
  std::string dup = WriteFile(Path("dup.json"), Records(10000, 7345));
  EXPECT_EQ(ErrorOf([&] {
              app_->Import("main", "t", dup, {{"a", "a"}, {"b", "b"}}, false);
            }),
            "insert batch starting at row 7301: UNIQUE constraint failed: t.a");
  EXPECT_EQ(Rows(), "7300:26648650.0");
  app_->Run("DELETE FROM t WHERE a > 3");
  EXPECT_EQ(ErrorOf([&] {
              app_->Import("main", "t", dup, {{"a", "a"}, {"b", "b"}}, true);
            }),
            "insert batch starting at row 7301: UNIQUE constraint failed: t.a");
  EXPECT_EQ(Rows(), "3:6.0");
}

// The file is read once, its rows checked as they are sent: a fault after
// the first calls' rows fails the import; with truncateFirst the table
// keeps its old rows, without it the calls before the fault stay written.
TEST_F(SQLiteImport, AFaultLateInTheFileFailsTheImportOnItsOnePass) {
  app_->Run("INSERT INTO t VALUES (-1, 'old')");
  std::string text = Records(25000);
  text.back() = ',';
  std::string bad = WriteFile(Path("late.json"), text + "{\"a\":}]");
  const std::string error =
      "parse file: invalid JSON format: expected array of objects or single object";
  EXPECT_EQ(ErrorOf([&] {
              app_->Import("main", "t", bad, {{"a", "a"}, {"b", "b"}}, true);
            }),
            error);
  EXPECT_EQ(Rows(), "1:-1.0");
  EXPECT_EQ(ErrorOf([&] {
              app_->Import("main", "t", bad, {{"a", "a"}, {"b", "b"}}, false);
            }),
            error);
  EXPECT_EQ(Rows(), "20001:200009999.0");
}

TEST_F(SQLiteImport, TruncateFirstKeepsTheOldRowsWhenTheImportFails) {
  app_->Run("INSERT INTO t VALUES (7, 'seven'), (8, 'eight'), (9, NULL)");
  const std::string before = Rows();
  const std::string checksum = "SELECT group_concat(a || '=' || ifnull(b, '-'), ',') FROM t";
  const std::string old_rows = app_->Value(checksum);
  std::string dup = WriteFile(Path("dup.json"), Records(250, 150));
  EXPECT_EQ(ErrorOf([&] {
              app_->Import("main", "t", dup, {{"a", "a"}, {"b", "b"}}, true);
            }),
            "insert batch starting at row 101: UNIQUE constraint failed: t.a");
  EXPECT_EQ(Rows(), before);
  EXPECT_EQ(app_->Value(checksum), old_rows);
  // An empty mapping is refused before the delete.
  std::string ok = WriteFile(Path("ok.json"), Records(250));
  EXPECT_EQ(ErrorOf([&] {
              app_->Import("main", "t", ok, {{"a", ""}}, true);
            }),
            "no columns mapped for import");
  EXPECT_EQ(app_->Value(checksum), old_rows);
  // The file's rows replace the old ones; the connection serves other calls
  // afterwards (the pinned file was handed back).
  app_->Import("main", "t", ok, {{"b", "b"}, {"a", "a"}}, true);
  EXPECT_EQ(Rows(), "250:31375.0");
}

TEST_F(SQLiteImport, FilesThatCannotBeImported) {
  const Json mapping = {{"a", "a"}};
  struct Case {
    std::string path;
    const char* error;
  };
  const Case cases[] = {
      {WriteFile(Path("a.csv"), "a\n1\n"), "unsupported file type"},
      {WriteFile(Path("empty.json"), "[]"), "no data to import"},
      {WriteFile(Path("bad.json"), "[{\"a\":1},"),
       "parse file: invalid JSON format: expected array of objects or single object"},
      {WriteFile(Path("old.xls"), std::string("\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1", 8) + "xx"),
       "parse file: open excel file: the file is a legacy (.xls) or encrypted workbook, which "
       "cannot be read: save it as an unencrypted .xlsx workbook"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ErrorOf([&] { app_->Import("main", "t", c.path, mapping, false); }), c.error)
        << c.path;
  }
  EXPECT_EQ(
      ErrorOf([&] {
        app_->Call("ImportDataToTable", {"nope", "main", "t", Path("a.json"), "", mapping, false});
      }),
      "not connected");
  EXPECT_EQ(Rows(), "0:0.0");
}

TEST_F(SQLiteImport, PreviewPicksTheReaderByTheEnding) {
  WriteFile(Path("many.JSON"), Records(250));
  Json p = app_->Call("PreviewImportFile", {Path("many.JSON"), "ignored"});
  EXPECT_EQ(p["totalRows"], 250);
  EXPECT_EQ(p["rows"].size(), 100u);
  EXPECT_EQ(p["rows"][0], Json::parse(R"([1, "v1"])"));
  EXPECT_EQ(p["columns"][0], Json::parse(R"({"name":"a","type":"number","nullable":false})"));
  EXPECT_FALSE(p.contains("sheets"));
  EXPECT_EQ(ErrorOf([&] {
              app_->Call("PreviewImportFile", {Path("a.csv"), ""});
            }),
            "unsupported file type: must be .xlsx, .xls, or .json");
  EXPECT_EQ(ErrorOf([&] { app_->Call("PreviewImportFile", {"", ""}); }), "no file path provided");
  // A workbook: its sheets, the sheet read, exact sheet names.
  std::string book = Path("book.xlsx");
  std::string script =
      "import openpyxl\nwb = openpyxl.Workbook()\nws = wb.active\n"
      "ws.title = 'Data'\nws.append(['ID', 'Email'])\nws.append([1, 'a@x'])\n"
      "wb.create_sheet('Other').append(['k'])\nwb.save('" +
      book + "')\n";
  WriteFile(Path("make.py"), script);
  ASSERT_EQ(std::system(("/usr/bin/python3 " + Path("make.py")).c_str()), 0);
  p = app_->Call("PreviewImportFile", {book, ""});
  EXPECT_EQ(p["sheets"], Json::parse(R"(["Data","Other"])"));
  EXPECT_EQ(p["activeSheet"], "Data");
  EXPECT_EQ(p["rows"], Json::parse(R"([[1,"a@x"]])"));
  EXPECT_EQ(app_->Call("PreviewImportFile", {book, "Other"})["totalRows"], 0);
  EXPECT_EQ(ErrorOf([&] {
              app_->Call("PreviewImportFile", {book, "data"});
            }),
            "sheet 'data' not found");
  // And imported.
  app_->Call("ImportDataToTable",
             {app_->id(), "main", "t", book, "Data", {{"ID", "a"}, {"Email", "b"}}, false});
  EXPECT_EQ(app_->Value("SELECT a || ' ' || b FROM t"), "1 a@x");
}

// --- the servers -------------------------------------------------------------

// One JSON record of awkward values, and what each column reads back as.
constexpr const char* kAwkward =
    R"([{"quote":"it's","slash":"a\\b","million":1000000,"nested":{"x":1,"a":2},)"
    R"("break":"one\ntwo","flag":true,"none":null}])";

std::string Name(const std::string& suffix) {
  return "ostrel" + std::to_string(::getpid()) + "_imp_" + suffix;
}

class MariaDBImport : public ::testing::Test {
 protected:
  void SetUp() override {
    auto [host, port] = ostrel::testing::HostPort(ostrel::testing::Env("OSTREL_TEST_MYSQL"));
    connection_ = {{"name", "maria"},
                   {"type", "mariadb"},
                   {"host", host},
                   {"port", port},
                   {"username", ostrel::testing::Env("OSTREL_TEST_MYSQL_USER")},
                   {"password", ostrel::testing::Env("OSTREL_TEST_MYSQL_PASSWORD")}};
    app_ = std::make_unique<ImportApp>(connection_);
    for (const auto& db : {a_, b_}) {
      app_->Run("DROP DATABASE IF EXISTS `" + db + "`");
      app_->Run("CREATE DATABASE `" + db + "`");
      app_->Run("CREATE TABLE `" + db + "`.users (id INT PRIMARY KEY, name TEXT) ENGINE=InnoDB");
      app_->Run("INSERT INTO `" + db + "`.users VALUES (1, 'old')");
    }
  }
  void TearDown() override {
    for (const auto& db : {a_, b_}) app_->Run("DROP DATABASE IF EXISTS `" + db + "`");
  }
  std::string Path(const std::string& name) { return env_.root() + "/" + name; }
  std::string Users(const std::string& db) {
    return app_->Value(
        "SELECT concat(count(*), ':', ifnull(group_concat(id, '=', name ORDER BY "
        "id), '')) FROM `" +
        db + "`.users");
  }

  TempEnv env_;
  Json connection_;
  std::string a_ = Name("a"), b_ = Name("b");
  std::unique_ptr<ImportApp> app_;
};

TEST_F(MariaDBImport, LiteralsAndNamesReadBack) {
  app_->Run("CREATE TABLE `" + a_ +
            "`.`we\"ird``t` (`a``b` TEXT, `we\"ird` TEXT, m DOUBLE, n TEXT, br TEXT, f BOOL, z "
            "TEXT)");
  std::string path = WriteFile(Path("awk.json"), kAwkward);
  app_->Import(a_, "we\"ird`t", path,
               {{"quote", "a`b"},
                {"slash", "we\"ird"},
                {"million", "m"},
                {"nested", "n"},
                {"break", "br"},
                {"flag", "f"},
                {"none", "z"}},
               false);
  EXPECT_EQ(app_->Value("SELECT concat_ws('|', `a``b`, `we\"ird`, m, n, br, f, ifnull(z, 'NULL')) "
                        "FROM `" +
                        a_ + "`.`we\"ird``t`"),
            "it's|a\\b|1000000|{\"x\":1,\"a\":2}|one\ntwo|1|NULL");
}

TEST_F(MariaDBImport, OnlyTheNamedDatabaseChangesAndAFailureKeepsItsRows) {
  std::string ok = WriteFile(Path("ok.json"), R"([{"id":2,"name":"x"},{"id":3,"name":"y"}])");
  app_->Import(a_, "users", ok, {{"id", "id"}, {"name", "name"}}, true);
  EXPECT_EQ(Users(a_), "2:2=x,3=y");
  EXPECT_EQ(Users(b_), "1:1=old");
  // 1,000 rows, ten batches sent in one round trip, whose fifth repeats a
  // key: with truncateFirst nothing changes; without it the four batches
  // before it stay and none after it runs.
  std::string dup = WriteFile(Path("dup.json"), Numbered(1000, 450, 2));
  std::string err = ErrorOf([&] {
    app_->Import(a_, "users", dup, {{"id", "id"}, {"name", "name"}}, true);
  });
  EXPECT_EQ(err.rfind("insert batch starting at row 401: Duplicate entry '2'", 0), 0u) << err;
  EXPECT_EQ(Users(a_), "2:2=x,3=y");
  app_->Run("DELETE FROM `" + a_ + "`.users");
  err = ErrorOf([&] { app_->Import(a_, "users", dup, {{"id", "id"}, {"name", "name"}}, false); });
  EXPECT_EQ(err.rfind("insert batch starting at row 401: Duplicate entry '2'", 0), 0u) << err;
  EXPECT_EQ(
      app_->Value("SELECT concat(count(*), ':', min(id), '-', max(id)) FROM `" + a_ + "`.users"),
      "400:1-400");
  EXPECT_EQ(Users(b_), "1:1=old");
}

TEST_F(MariaDBImport, BulkFormStoresWhatTheInsertTextsStore) {
  ImportApp literal(connection_, true);
  const std::string db = a_;
  CompareForms(
      *app_, literal, db, env_.root(),
      {"INT", "BIGINT", "DECIMAL(20,6)", "DOUBLE", "VARCHAR(200)", "TEXT", "BOOL", "DATE",
       "DATETIME", "JSON"},
      [&](ImportApp& app, const std::string& type, const std::string& table) {
        app.Run("CREATE TABLE `" + db + "`." + table + " (id INT, v " + type + ")");
      },
      [&](const std::string& table) {
        return "SELECT id, CAST(v AS CHAR) FROM `" + db + "`." + table + " ORDER BY id";
      });
}

// A column whose values change kind from row to row (decimals, whole
// numbers, booleans, NULL) is stored as the INSERT texts store it, and its
// rows still go in one execute: a whole number between decimals does not
// start a new one.
TEST_F(MariaDBImport, MixedNumbersShareOneExecute) {
  ImportApp literal(connection_, true);
  const char* const cycle[] = {"2.5", "3", "true", "null", "-7", "0.125", "40"};
  std::string records = "[";
  for (int i = 0; i < 600; ++i) {
    records += (i ? "," : "") + std::string("{\"id\":") + std::to_string(i) +
               ",\"v\":" + cycle[i % std::size(cycle)] + "}";
  }
  std::string path = WriteFile(Path("mixed.json"), records + "]");
  auto executes = [&] {
    return std::stol(
        app_->Value("SELECT variable_value FROM information_schema.global_status "
                    "WHERE variable_name = 'COM_STMT_EXECUTE'"));
  };
  for (const std::string type : {"DECIMAL(20,8)", "DOUBLE", "VARCHAR(40)"}) {
    for (const auto* t : {"bulk_mixed", "literal_mixed"}) {
      app_->Run("DROP TABLE IF EXISTS `" + a_ + "`." + t);
      app_->Run("CREATE TABLE `" + a_ + "`." + t + " (id INT, v " + type + ")");
    }
    // One execute; each change of kind was one of its own, about 340 for
    // the file. The count is the server's, so other tests running at the
    // same time add theirs: the least of three imports is taken.
    long least = 0;
    for (int round = 0; round < 3; ++round) {
      app_->Run("DELETE FROM `" + a_ + "`.bulk_mixed");
      long before = executes();
      app_->Import(a_, "bulk_mixed", path, {{"id", "id"}, {"v", "v"}}, false);
      long used = executes() - before;
      least = round == 0 ? used : std::min(least, used);
    }
    EXPECT_LT(least, 30) << type;
    literal.Import(a_, "literal_mixed", path, {{"id", "id"}, {"v", "v"}}, false);
    auto rows = [&](const char* t) {
      return app_->Lines(
          std::string("SELECT id, CAST(v AS CHAR) FROM `") + a_ + "`." + t + " ORDER BY id", a_,
          ';');
    };
    EXPECT_EQ(rows("bulk_mixed"), rows("literal_mixed")) << type;
  }
}

// A duplicate key deep in a file fails at its batch of a hundred inside the
// call of ten thousand rows: the batches before stay, nothing after; with
// truncateFirst the table keeps its rows.
TEST_F(MariaDBImport, AFailureDeepInTheFileNamesItsBatch) {
  std::string dup = WriteFile(Path("dup.json"), Numbered(10000, 7345, 7));
  const Json mapping = {{"id", "id"}, {"name", "name"}};
  std::string err = ErrorOf([&] { app_->Import(a_, "users", dup, mapping, true); });
  EXPECT_EQ(err.rfind("insert batch starting at row 7301: Duplicate entry '7'", 0), 0u) << err;
  EXPECT_EQ(Users(a_), "1:1=old");
  app_->Run("DELETE FROM `" + a_ + "`.users");
  err = ErrorOf([&] { app_->Import(a_, "users", dup, mapping, false); });
  EXPECT_EQ(err.rfind("insert batch starting at row 7301: Duplicate entry '7'", 0), 0u) << err;
  EXPECT_EQ(
      app_->Value("SELECT concat(count(*), ':', min(id), '-', max(id)) FROM `" + a_ + "`.users"),
      "7300:1-7300");
}

// Under NO_BACKSLASH_ESCAPES a backslash is a plain byte in a string
// literal: the import reads the mode on its own session and writes the
// backslash once, so it arrives as it is in the file, as it does without the
// mode (where it is doubled).
TEST_F(MariaDBImport, BackslashesArriveIntactUnderEitherSqlMode) {
  app_->Run("CREATE TABLE `" + a_ + "`.s (v TEXT)");
  const std::string path = WriteFile(Path("slash.json"), R"([{"v":"C:\\dir\\"},{"v":"a\\'b"}])");
  const std::string read = "SELECT group_concat(v ORDER BY v SEPARATOR '|') FROM `" + a_ + "`.s";
  app_->Import(a_, "s", path, {{"v", "v"}}, true);
  EXPECT_EQ(app_->Value(read), "a\\'b|C:\\dir\\");

  // Every session the pool may hand out gets the mode, and goes back to the
  // pool with it.
  auto* pinner = dynamic_cast<driver::SessionPinner*>(app_->driver());
  ASSERT_NE(pinner, nullptr);
  {
    auto [ctx, cancel] = Context::Background().WithTimeout(std::chrono::seconds(20));
    std::vector<std::unique_ptr<driver::Session>> sessions;
    for (int i = 0; i < 10; ++i) sessions.push_back(pinner->Pin(ctx, ""));
    for (auto& session : sessions) {
      auto r = session->Execute(ctx,
                                "SET SESSION sql_mode = CONCAT(@@SESSION.sql_mode, "
                                "',NO_BACKSLASH_ESCAPES')");
      ASSERT_EQ(r.error, "");
    }
    cancel();
  }
  EXPECT_NE(app_->Value("SELECT @@SESSION.sql_mode").find("NO_BACKSLASH_ESCAPES"),
            std::string::npos);
  app_->Import(a_, "s", path, {{"v", "v"}}, true);
  EXPECT_EQ(app_->Value(read), "a\\'b|C:\\dir\\");
}

namespace pg = driver::postgres::testing;

class PostgresImport : public ::testing::Test {
 protected:
  void SetUp() override {
    bool skip = false;
    server_ = pg::GetServer(skip);
    if (skip) GTEST_SKIP() << "OSTREL_TEST_POSTGRES=skip";
    if (!server_) return;
    db_ = pg::UniqueName("imp_pg");
    pg::Run(pg::Open(*server_, "postgres").get(), "CREATE DATABASE " + db_);
    check_ = pg::Open(*server_, db_);
    pg::Run(check_.get(),
            "CREATE SCHEMA audit; CREATE TABLE public.users (id int PRIMARY KEY, name text);"
            "CREATE TABLE audit.users (id int PRIMARY KEY, name text);"
            "INSERT INTO public.users VALUES (1, 'public'); INSERT INTO audit.users VALUES (1, "
            "'audit');");
    driver::ConnectionConfig cfg = pg::Config(*server_, "postgres");
    cfg.name = "pg";
    connection_ = Json(cfg);
    app_ = std::make_unique<ImportApp>(connection_);
  }
  void TearDown() override {
    app_.reset();
    check_.reset();
    if (server_ && !db_.empty()) {
      pg::Run(pg::Open(*server_, "postgres").get(),
              "DROP DATABASE IF EXISTS " + db_ + " WITH (FORCE)");
    }
  }
  std::string Path(const std::string& name) { return env_.root() + "/" + name; }

  TempEnv env_;
  std::optional<pg::Server> server_;
  std::string db_;
  pg::Conn check_;
  Json connection_;
  std::unique_ptr<ImportApp> app_;
};

TEST_F(PostgresImport, LiteralsAndNamesReadBack) {
  pg::Run(check_.get(), R"(CREATE TABLE "we""ird" ("a`b" text, "we""ird" text, m float8, n text,)"
                        R"( br text, f boolean, z text))");
  std::string path = WriteFile(Path("awk.json"), kAwkward);
  app_->Import(db_, "we\"ird", path,
               {{"quote", "a`b"},
                {"slash", "we\"ird"},
                {"million", "m"},
                {"nested", "n"},
                {"break", "br"},
                {"flag", "f"},
                {"none", "z"}},
               false);
  EXPECT_EQ(pg::Scalar(check_.get(), R"(SELECT concat_ws('|', "a`b", "we""ird", m, n, br, f,)"
                                     R"( coalesce(z, 'NULL')) FROM "we""ird")"),
            "it's|a\\b|1000000|{\"x\":1,\"a\":2}|one\ntwo|t|NULL");
}

// Nested values go as their JSON text, which json and jsonb columns take, by
// either form; integers beyond 2^53 arrive exact.
TEST_F(PostgresImport, NestedValuesIntoJsonColumnsAndExactIntegers) {
  ImportApp literal(connection_, true);
  pg::Run(check_.get(), "CREATE TABLE j (n int, doc json, docb jsonb, big bigint)");
  std::string path = WriteFile(
      Path("nested.json"),
      R"([{"n":1,"doc":{"x":1,"a":[1,"b\"q"]},"docb":[true,null,2.5],"big":9007199254740993}])");
  const Json mapping = {{"n", "n"}, {"doc", "doc"}, {"docb", "docb"}, {"big", "big"}};
  app_->Import(db_, "j", path, mapping, false);
  literal.Import(db_, "j", path, mapping, false);
  EXPECT_EQ(pg::Scalar(check_.get(),
                       "SELECT string_agg(doc::text || ' ' || docb::text || ' ' || big, ',') "
                       "FROM j"),
            R"({"x":1,"a":[1,"b\"q"]} [true, null, 2.5] 9007199254740993,)"
            R"({"x":1,"a":[1,"b\"q"]} [true, null, 2.5] 9007199254740993)");
}

TEST_F(PostgresImport, ASchemaQualifiedTableLeavesTheOtherSchemaAlone) {
  std::string ok = WriteFile(Path("ok.json"), R"([{"id":2,"name":"x"},{"id":3,"name":"y"}])");
  app_->Import(db_, "audit.users", ok, {{"id", "id"}, {"name", "name"}}, false);
  app_->Import(db_, "audit.users", ok, {{"id", "id"}, {"name", "name"}}, true);
  EXPECT_EQ(pg::RowsDigest(check_.get(), "public.users"),
            pg::RowsDigest(pg::Open(*server_, db_).get(), "public.users"));
  EXPECT_EQ(pg::Scalar(check_.get(),
                       "SELECT string_agg(id || '=' || name, ',' ORDER BY id) FROM "
                       "public.users"),
            "1=public");
  EXPECT_EQ(pg::Scalar(check_.get(),
                       "SELECT string_agg(id || '=' || name, ',' ORDER BY id) FROM "
                       "audit.users"),
            "2=x,3=y");
  std::string dup = WriteFile(Path("dup.json"), R"([{"id":5,"name":"x"},{"id":5,"name":"y"}])");
  std::string err = ErrorOf([&] { app_->Import(db_, "audit.users", dup, {{"id", "id"}}, false); });
  EXPECT_EQ(err.rfind("insert batch starting at row 1: ", 0), 0u) << err;
}

// 1,000 rows, ten batches sent in one round trip, whose fifth repeats a
// key. With truncateFirst the delete and the batches are one transaction on
// one session: the table keeps its rows. Without it the four batches before
// the failing one stay, each committed, and none after it runs.
TEST_F(PostgresImport, AFailingBatchInsideARoundTrip) {
  std::string dup = WriteFile(Path("dup.json"), Numbered(1000, 450, 7));
  const std::string rows = "SELECT count(*) || ':' || min(id) || '-' || max(id) FROM audit.users";
  std::string err = ErrorOf([&] {
    app_->Import(db_, "audit.users", dup, {{"id", "id"}, {"name", "name"}}, true);
  });
  EXPECT_EQ(err.rfind("insert batch starting at row 401: ERROR: duplicate key", 0), 0u) << err;
  EXPECT_EQ(pg::Scalar(check_.get(),
                       "SELECT string_agg(id || '=' || name, ',' ORDER BY id) FROM audit.users"),
            "1=audit");
  pg::Run(check_.get(), "DELETE FROM audit.users WHERE id = 1");
  err = ErrorOf([&] {
    app_->Import(db_, "audit.users", dup, {{"id", "id"}, {"name", "name"}}, false);
  });
  EXPECT_EQ(err.rfind("insert batch starting at row 401: ERROR: duplicate key", 0), 0u) << err;
  EXPECT_EQ(pg::Scalar(check_.get(), rows), "400:1-400");
  // The session went back clean: the next import runs.
  std::string ok = WriteFile(Path("ok.json"), R"([{"id":2,"name":"x"}])");
  app_->Import(db_, "audit.users", ok, {{"id", "id"}, {"name", "name"}}, true);
  EXPECT_EQ(pg::Scalar(check_.get(),
                       "SELECT string_agg(id || '=' || name, ',' ORDER BY id) FROM audit.users"),
            "2=x");
}

TEST_F(PostgresImport, BulkFormStoresWhatTheInsertTextsStore) {
  ImportApp literal(connection_, true);
  CompareForms(
      *app_, literal, db_, env_.root(),
      {"int", "bigint", "numeric(20,6)", "double precision", "varchar(200)", "text", "boolean",
       "date", "timestamp", "json", "jsonb"},
      [&](ImportApp&, const std::string& type, const std::string& table) {
        pg::Run(check_.get(), "CREATE TABLE " + table + " (id int, v " + type + ")");
      },
      [&](const std::string& table) { return "SELECT id, v::text FROM " + table + " ORDER BY id"; },
      // A number or boolean literal has no cast to json, which reads the
      // same digits and words from COPY's text as JSON values.
      {{"json", " 0 1 2 3 4 5 6 7 8"}, {"jsonb", " 0 1 2 3 4 5 6 7 8"}});
}

// A duplicate key deep in a file, in the second call of ten thousand rows,
// fails at its batch of a hundred; COPY's context names the row as the file
// counts it.
TEST_F(PostgresImport, AFailureDeepInTheFileNamesItsBatchAndRow) {
  std::string dup = WriteFile(Path("dup.json"), Numbered(20000, 17345, 7));
  const Json mapping = {{"id", "id"}, {"name", "name"}};
  const std::string rows = "SELECT count(*) || ':' || min(id) || '-' || max(id) FROM audit.users";
  std::string err = ErrorOf([&] { app_->Import(db_, "audit.users", dup, mapping, true); });
  EXPECT_EQ(err.rfind("insert batch starting at row 17301: ERROR: duplicate key", 0), 0u) << err;
  EXPECT_NE(err.find("line 17345"), std::string::npos) << err;
  EXPECT_EQ(pg::Scalar(check_.get(), rows), "1:1-1");
  pg::Run(check_.get(), "DELETE FROM audit.users");
  err = ErrorOf([&] { app_->Import(db_, "audit.users", dup, mapping, false); });
  EXPECT_EQ(err.rfind("insert batch starting at row 17301: ERROR: duplicate key", 0), 0u) << err;
  EXPECT_EQ(pg::Scalar(check_.get(), rows), "17300:1-17300");
}

}  // namespace
}  // namespace ostrel::app
