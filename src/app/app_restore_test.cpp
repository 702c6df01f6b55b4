// Restores through the SQL-file import, run as its dialog runs a file
// (ParseSQLFile, then the statements run by RunSQLFileStatements from the
// first on, following each USE, then EndSQLImport), against the real MariaDB and
// PostgreSQL servers of scripts/test-servers and SQLite files. Each file is
// a dump made in the test of a fixture (a server's schema fixture, Chinook):
// this program's own (ExportDatabase), and mariadb-dump's and
// pg_dump --inserts'. Loaded into an empty database, it must give what the
// server's own client makes of the same file: the same structure (as the
// server's dump tool writes it) and the same rows (CHECKSUM TABLE on
// MariaDB, the md5 of the ordered rows on PostgreSQL, sqlite3's .dump).
// Oracle, where a developer has a server (OSTREL_TEST_ORACLE), loads this
// program's dump of its schema fixture into a new schema with the rows of
// the source.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/bindings.h"
#include "driver/oracle/live_test.h"
#include "driver/postgres/testing.h"
#include "support/command.h"
#include "support/dialog_shell.h"
#include "support/query.h"
#include "support/server_env.h"
#include "support/sql_file_run.h"
#include "support/temp_env.h"

namespace ostrel::app {
namespace {

namespace fs = std::filesystem;
namespace pg = driver::postgres::testing;
using ostrel::testing::Capture;
using ostrel::testing::DialogShell;
using ostrel::testing::Env;
using ostrel::testing::HostPort;
using ostrel::testing::Lines;
using ostrel::testing::MariadbClient;
using ostrel::testing::TempEnv;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// An App whose file dialogs answer with a set path, with one connection.
class Importer {
 public:
  explicit Importer(const driver::ConnectionConfig& config) {
    app_ = App::NewApp({"v1.0.0", "stable"});
    app_->Startup(&shell_);
    id_ = app_->SaveConnection(config);
    app_->Connect(id_);
  }
  ~Importer() { app_->Shutdown(); }

  Json Call(const std::string& name, Json args) { return Invoke(*app_, name, args); }

  // This program's dump of database (rows, structure, DROP TABLE first), as
  // the export writes it to the file the user picks.
  void Export(const std::string& database, const std::string& path) {
    shell_.answer = path;
    Call("ExportDatabase",
         {id_,
          database,
          {{"includeData", true}, {"includeStructure", true}, {"addDropTable", true}}});
  }

  // The file split for the connection and spooled in the back end, as the
  // dialog gets it: {runId, count, statements (the first previews)}.
  Json Parse(const std::string& path) {
    shell_.answer = path;
    return Call("ParseSQLFile", {id_});
  }

  // The whole file into database as the dialog runs it; the failures.
  std::vector<std::string> Import(const std::string& database, const std::string& path) {
    Json parsed = Parse(path);
    EXPECT_GT(parsed["count"].get<size_t>(), 0u) << path;
    return ostrel::testing::RunParsedSQLFile(*app_, id_, database, parsed).failures;
  }

  // The whole file into database through ImportSQL; its error, "" for none.
  std::string ImportWhole(const std::string& database, const std::string& path) {
    shell_.answer = path;
    try {
      Call("ImportSQL", {id_, database});
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }

  driver::QueryResult Query(const std::string& database, const std::string& sql) {
    return ostrel::testing::ExecuteQuery(*app_, id_, database, sql, -1);
  }
  const std::string& id() const { return id_; }

 private:
  DialogShell shell_;
  std::unique_ptr<App> app_;
  std::string id_;
};

std::string Joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// ---- MariaDB

std::string Q(const std::string& name) { return "`" + name + "`"; }

std::string MyName(const std::string& suffix) {
  return "ostrel" + std::to_string(::getpid()) + "_restore_" + suffix;
}

std::string MariadbDump() {
  std::string client = MariadbClient();
  return "mariadb-dump" + client.substr(std::string("mariadb").size());
}

class MariaDBRestore : public ::testing::Test {
 protected:
  void SetUp() override {
    driver::ConnectionConfig c;
    c.name = "maria";
    c.type = "mariadb";
    std::tie(c.host, c.port) = HostPort(Env("OSTREL_TEST_MYSQL"));
    c.username = Env("OSTREL_TEST_MYSQL_USER");
    c.password = Env("OSTREL_TEST_MYSQL_PASSWORD");
    importer_ = std::make_unique<Importer>(c);
  }
  void TearDown() override {
    std::string drop;
    for (const auto& db : made_) drop += "DROP DATABASE IF EXISTS " + Q(db) + ";";
    if (!drop.empty()) Client("", drop);
    importer_.reset();
  }

  std::string Client(const std::string& database, const std::string& sql,
                     const std::string& flags = "") {
    std::string path = env_.root() + "/client.sql";
    WriteFile(path, sql);
    return Capture(MariadbClient() + " " + flags + " " + database + " < " + path + " 2>&1");
  }
  std::string Empty(const std::string& suffix) {
    std::string db = MyName(suffix);
    made_.push_back(db);
    Client("", "DROP DATABASE IF EXISTS " + Q(db) + "; CREATE DATABASE " + Q(db) +
                   " CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci;");
    return db;
  }
  // The structure as mariadb-dump writes it (no rows, no comments), the
  // database's own name written DB.
  std::string Structure(const std::string& db) {
    std::string out = Capture(
        MariadbDump() + " --no-data --routines --triggers --skip-comments --skip-dump-date " + db);
    ReplaceAll(out, Q(db) + ".", "`DB`.");
    return out;
  }
  std::vector<std::string> Tables(const std::string& db) {
    return Lines(Client("",
                        "SELECT TABLE_NAME FROM information_schema.TABLES WHERE TABLE_SCHEMA = '" +
                            db + "' AND TABLE_TYPE = 'BASE TABLE' ORDER BY 1",
                        "--batch --skip-column-names"));
  }
  // Per table: its row count and CHECKSUM TABLE.
  std::string Rows(const std::string& db) {
    std::string sql;
    for (const auto& t : Tables(db))
      sql += "SELECT '" + t + "', COUNT(*) FROM " + Q(db) + "." + Q(t) + "; CHECKSUM TABLE " +
             Q(db) + "." + Q(t) + ";";
    std::string out = Client("", sql, "--batch --skip-column-names");
    ReplaceAll(out, db + ".", "DB.");
    return out;
  }

  // The file loaded by the client and through the import, each into an
  // empty database: the same structure and rows.
  // With whole, through ImportSQL instead of the dialog's calls.
  void ExpectSameRestore(const std::string& file, const std::string& label, bool whole = false) {
    SCOPED_TRACE(label);
    std::string by_client = Empty("client");
    Capture(MariadbClient() + " " + by_client + " < " + file + " 2>&1");
    std::string by_import = Empty("import");
    if (whole) {
      EXPECT_EQ(importer_->ImportWhole(by_import, file), "");
    } else {
      auto failures = importer_->Import(by_import, file);
      EXPECT_TRUE(failures.empty()) << Joined(failures);
    }
    EXPECT_EQ(Structure(by_import), Structure(by_client));
    std::string rows = Rows(by_client);
    EXPECT_NE(rows.find('\t'), std::string::npos);
    EXPECT_EQ(Rows(by_import), rows);
    Client("", "DROP DATABASE " + Q(by_client) + "; DROP DATABASE " + Q(by_import) + ";");
  }

  TempEnv env_;
  std::unique_ptr<Importer> importer_;
  std::vector<std::string> made_;
};

TEST_F(MariaDBRestore, DumpsRestoreAsWithTheClient) {
  // The schema fixture, with an AUTO_INCREMENT id 0 beside it.
  std::string shop = Empty("shop");
  Capture(MariadbClient() + " " + shop + " < " OSTREL_MARIADB_SCHEMA " 2>&1");
  Client(shop,
         "SET SESSION sql_mode = 'NO_AUTO_VALUE_ON_ZERO'; CREATE TABLE zero_id (id INT "
         "AUTO_INCREMENT PRIMARY KEY, v VARCHAR(10)); INSERT INTO zero_id VALUES (0, 'zero'), "
         "(1, 'one'), (2, 'back\\\\slash');");
  // Chinook, in a database of this test's own.
  std::string chinook = Empty("chinook");
  std::string text = ReadFile(OSTREL_CHINOOK_MYSQL);
  ReplaceAll(text, "`Chinook`", Q(chinook));
  WriteFile(env_.root() + "/chinook.sql", text);
  Capture(MariadbClient() + " < " + env_.root() + "/chinook.sql 2>&1");

  for (const auto& db : {shop, chinook}) {
    std::string ours = env_.root() + "/ours.sql";
    importer_->Export(db, ours);
    ExpectSameRestore(ours, db + ", this program's dump");
    std::string theirs = env_.root() + "/mariadb-dump.sql";
    // Binary values in hex, so that the file is UTF-8 text; no LOCK TABLES,
    // under which the client cannot fill a default from a sequence.
    Capture(MariadbDump() + " --routines --triggers --hex-blob --skip-add-locks " + db + " > " +
            theirs);
    ExpectSameRestore(theirs, db + ", mariadb-dump");
  }
  // ImportSQL runs this program's dump, routines and triggers among it.
  {
    std::string ours = env_.root() + "/whole.sql";
    importer_->Export(shop, ours);
    const std::string text = ReadFile(ours);
    EXPECT_NE(text.find("TRIGGER film_ai"), std::string::npos);
    EXPECT_NE(text.find(" PROCEDURE `restock`"), std::string::npos);
    ExpectSameRestore(ours, "this program's dump through ImportSQL", true);
  }

  // The id 0 stays 0 through this program's dump.
  std::string ours = env_.root() + "/zero.sql";
  importer_->Export(shop, ours);
  std::string copy = Empty("zero");
  EXPECT_TRUE(importer_->Import(copy, ours).empty());
  EXPECT_EQ(Client(copy, "SELECT id, v FROM zero_id ORDER BY id", "--batch --skip-column-names"),
            "0\tzero\n1\tone\n2\tback\\\\slash\n");
}

// A file that is not UTF-8 runs as its bytes: mariadb-dump without
// --hex-blob writes a binary column's bytes as they are (quotes and
// backslashes escaped), and a Latin-1 script says so with SET NAMES.
TEST_F(MariaDBRestore, BytesThatAreNotUTF8RunAsTheyAre) {
  std::string src = Empty("bytes");
  std::string all;
  for (int b = 0; b < 256; ++b) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X", b);
    all += hex;
  }
  Client(src,
         "CREATE TABLE bin (id INT PRIMARY KEY, b VARBINARY(300), l BLOB, t VARCHAR(10));"
         "INSERT INTO bin VALUES (1, UNHEX('" +
             all +
             "'), UNHEX('00FF5C27E9'), 'caf\xC3\xA9'),"
             "(2, UNHEX('C3'), NULL, NULL);");
  std::string raw = env_.root() + "/raw.sql";
  Capture(MariadbDump() + " --skip-add-locks " + src + " > " + raw);
  ASSERT_FALSE(ValidUtf8(ReadFile(raw)));
  ExpectSameRestore(raw, "mariadb-dump without --hex-blob");
  // The bytes themselves.
  std::string copy = Empty("copy");
  EXPECT_TRUE(importer_->Import(copy, raw).empty());
  const std::string digest = "SELECT id, HEX(b), HEX(l), HEX(t) FROM bin ORDER BY id";
  EXPECT_EQ(Client(copy, digest, "--batch --skip-column-names"),
            Client(src, digest, "--batch --skip-column-names"));
  EXPECT_NE(Client(copy, digest, "--batch --skip-column-names").find(all), std::string::npos);

  std::string latin1 = env_.root() + "/latin1.sql";
  WriteFile(latin1,
            "SET NAMES latin1;\nCREATE TABLE l (t VARCHAR(10) CHARACTER SET utf8mb4);\n"
            "INSERT INTO l VALUES ('caf\xE9'), ('na\xEFve');\n");
  std::string by_import = Empty("latin1");
  EXPECT_TRUE(importer_->Import(by_import, latin1).empty());
  EXPECT_EQ(Client(by_import, "SELECT HEX(t) FROM l", "--batch --skip-column-names"),
            "636166C3A9\n6E61C3AF7665\n");
}

// ---- PostgreSQL

class PostgresRestore : public ::testing::Test {
 protected:
  void SetUp() override {
    bool skip = false;
    server_ = pg::GetServer(skip);
    if (skip) GTEST_SKIP();
    if (!server_) return;
    setenv("PGPASSWORD", server_->password.c_str(), 1);
    setenv("PGSSLMODE", "disable", 1);
    admin_ = pg::Open(*server_, "postgres");
    driver::ConnectionConfig c = pg::Config(*server_, "postgres");
    c.name = "pg";
    importer_ = std::make_unique<Importer>(c);
  }
  void TearDown() override {
    importer_.reset();
    if (!server_) return;
    for (const auto& db : made_)
      pg::Run(admin_.get(), "DROP DATABASE IF EXISTS " + db + " WITH (FORCE)");
  }

  std::string Empty(const std::string& prefix) {
    std::string db = pg::UniqueName(prefix);
    pg::Run(admin_.get(), "CREATE DATABASE " + db);
    made_.push_back(db);
    return db;
  }
  std::string PgDump(const std::string& db, const std::string& flags) {
    return "pg_dump " + flags + " -h " + server_->host + " -p " + std::to_string(server_->port) +
           " -U " + server_->user + " " + db;
  }
  // The structure as pg_dump writes it, without its comments and its
  // per-run \restrict key.
  std::string Structure(const std::string& db) {
    std::string out;
    for (const auto& line : Lines(Capture(PgDump(db, "--schema-only --no-owner"))))
      if (!line.starts_with("--") && !line.starts_with("\\restrict") &&
          !line.starts_with("\\unrestrict"))
        out += line + "\n";
    return out;
  }
  // Per table (and materialized view): its own rows, counted, with the md5
  // of their texts in order.
  std::map<std::string, std::string> Rows(const std::string& db) {
    auto conn = pg::Open(*server_, db);
    std::map<std::string, std::string> out;
    for (const auto& t : pg::Column(conn.get(),
                                    "SELECT c.oid::regclass FROM pg_class c JOIN pg_namespace n "
                                    "ON n.oid = c.relnamespace WHERE c.relkind IN ('r', 'p', 'm') "
                                    "AND n.nspname NOT IN ('pg_catalog', 'information_schema') "
                                    "AND n.nspname NOT LIKE 'pg_toast%'"))
      out[t] = pg::RowsDigest(conn.get(), "ONLY " + t);
    return out;
  }

  void ExpectSameRestore(const std::string& file, const std::string& label) {
    SCOPED_TRACE(label);
    std::string by_client = Empty("client");
    Capture(pg::Psql(*server_, by_client) + " -f " + file + " 2>&1");
    std::string by_import = Empty("import");
    auto failures = importer_->Import(by_import, file);
    EXPECT_TRUE(failures.empty()) << Joined(failures);
    EXPECT_EQ(Structure(by_import), Structure(by_client));
    auto rows = Rows(by_client);
    EXPECT_FALSE(rows.empty());
    EXPECT_EQ(Rows(by_import), rows);
  }

  std::optional<pg::Server> server_;
  pg::Conn admin_;
  TempEnv env_;
  std::unique_ptr<Importer> importer_;
  std::vector<std::string> made_;
};

TEST_F(PostgresRestore, DumpsRestoreAsWithTheClient) {
  if (!server_) return;
  std::string shop = Empty("shop");
  Capture(pg::Psql(*server_, shop) + " -f " OSTREL_POSTGRES_SCHEMA " 2>&1");
  // Chinook from its line after "\c chinook;", in a database of this test's own.
  std::string chinook = Empty("chinook");
  std::string text = ReadFile(OSTREL_CHINOOK_POSTGRES);
  const std::string connect = "\\c chinook;\n";
  ASSERT_NE(text.find(connect), std::string::npos);
  WriteFile(env_.root() + "/chinook.sql", text.substr(text.find(connect) + connect.size()));
  Capture(pg::Psql(*server_, chinook) + " -f " + env_.root() + "/chinook.sql 2>&1");

  for (const auto& db : {shop, chinook}) {
    std::string ours = env_.root() + "/ours.sql";
    importer_->Export(db, ours);
    ExpectSameRestore(ours, db + ", this program's dump");
    std::string theirs = env_.root() + "/pg_dump.sql";
    Capture(PgDump(db, "--inserts --no-owner") + " > " + theirs);
    ExpectSameRestore(theirs, db + ", pg_dump --inserts");
    // pg_dump's own form: each table's rows in a COPY … FROM stdin.
    std::string copy = env_.root() + "/pg_dump_copy.sql";
    Capture(PgDump(db, "--no-owner") + " > " + copy);
    ASSERT_NE(ReadFile(copy).find("FROM stdin;\n"), std::string::npos);
    ExpectSameRestore(copy, db + ", pg_dump");
  }
}

// ---- SQLite

class SQLiteRestore : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) { return env_.root() + "/" + name; }
  static driver::ConnectionConfig File(const std::string& path) {
    driver::ConnectionConfig c;
    c.name = "file";
    c.type = "sqlite";
    c.file_path = path;
    return c;
  }
  // The whole file as sqlite3 writes it: structure and rows.
  static std::string Dump(const std::string& path) { return Capture("sqlite3 " + path + " .dump"); }

  TempEnv env_;
};

TEST_F(SQLiteRestore, DumpsRestoreAsWithTheClient) {
  const std::string shop = Path("shop.db");
  Capture("sqlite3 " + shop + " < " OSTREL_SQLITE_SCHEMA " 2>&1");
  const std::string chinook = Path("chinook.db");
  fs::copy_file(OSTREL_CHINOOK_SQLITE, chinook);
  int n = 0;
  for (const auto& source : {shop, chinook}) {
    SCOPED_TRACE(source);
    const std::string dump = Path("dump" + std::to_string(++n) + ".sql");
    Importer(File(source)).Export("main", dump);
    const std::string by_client = Path("client" + std::to_string(n) + ".db");
    Capture("sqlite3 " + by_client + " < " + dump + " 2>&1");
    const std::string by_import = Path("import" + std::to_string(n) + ".db");
    {
      Importer importer(File(by_import));
      auto failures = importer.Import("main", dump);
      EXPECT_TRUE(failures.empty()) << Joined(failures);
    }
    const std::string want = Dump(by_client);
    EXPECT_NE(want.find("INSERT INTO"), std::string::npos);
    EXPECT_EQ(Dump(by_import), want);
  }
}

// A run stopped half-way through a dump (one transaction with foreign keys
// off) leaves the file usable: the transaction rolled back, foreign keys on,
// and another client can write to the file.
TEST_F(SQLiteRestore, ARunStoppedHalfWayLeavesTheFileUsable) {
  const std::string chinook = Path("chinook.db");
  fs::copy_file(OSTREL_CHINOOK_SQLITE, chinook);
  const std::string dump = Path("dump.sql");
  Importer(File(chinook)).Export("main", dump);
  const std::string target = Path("target.db");
  Importer importer(File(target));
  Json parsed = importer.Parse(dump);
  const size_t count = parsed["count"].get<size_t>();
  ASSERT_GT(count, 100u);
  EXPECT_EQ(parsed["statements"][0]["preview"], "PRAGMA foreign_keys = OFF");
  const std::string run = parsed["runId"].get<std::string>();
  // Calls until half the file has run (one call may run more).
  size_t next = 0;
  while (next < count / 2) {
    Json steps = importer.Call("RunSQLFileStatements", {importer.id(), run, "main", next});
    ASSERT_FALSE(steps.empty());
    for (const Json& step : steps) ASSERT_EQ(step["ok"], true) << DumpJson(step);
    next += steps.size();
  }
  ASSERT_LT(next, count);
  // Inside the run, the file's transaction is open.
  EXPECT_NE(importer.Query("main", "BEGIN").error, "");
  importer.Call("EndSQLImport", {run});

  driver::QueryResult fk = importer.Query("main", "PRAGMA foreign_keys");
  ASSERT_TRUE(fk.rows && fk.rows->size() == 1);
  EXPECT_EQ((*fk.rows)[0][0], 1);
  EXPECT_EQ(importer.Query("main", "SELECT count(*) FROM sqlite_master").rows->at(0)[0], 0)
      << "the half-run's tables went with its transaction";
  EXPECT_EQ(importer.Query("main", "BEGIN").error, "");
  EXPECT_EQ(importer.Query("main", "ROLLBACK").error, "");
  Capture("sqlite3 " + target + " 'CREATE TABLE other (x); INSERT INTO other VALUES (1);' 2>&1");
  EXPECT_EQ(Capture("sqlite3 " + target + " 'SELECT x FROM other'"), "1\n");
}

// ---- Oracle, where a developer has a server

class OracleRestore : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = ostrel::testing::MissingServer("OSTREL_TEST_ORACLE"); !why.empty()) {
      GTEST_SKIP() << why;
    }
    users_ = std::make_unique<driver::oracle::live::Users>();
    driver::ConnectionConfig c = driver::oracle::live::LoginConfig(
        Env("OSTREL_TEST_ORACLE_USER"), Env("OSTREL_TEST_ORACLE_PASSWORD"));
    c.name = "oracle";
    importer_ = std::make_unique<Importer>(c);
  }
  void TearDown() override {
    importer_.reset();
    users_.reset();
  }
  // Every table's rows through the application, ordered by their first
  // two columns.
  std::map<std::string, std::string> Rows(const std::string& schema) {
    std::map<std::string, std::string> out;
    for (const auto& t : users_->admin().Tables(Context::Background(), schema)) {
      driver::QueryResult r =
          importer_->Query(schema, "SELECT * FROM \"" + t.name + "\" ORDER BY 1, 2");
      EXPECT_EQ(r.error, "") << t.name;
      out[t.name] = Json(r.rows ? *r.rows : std::vector<driver::Row>{}).dump();
    }
    return out;
  }

  TempEnv env_;
  std::unique_ptr<driver::oracle::live::Users> users_;
  std::unique_ptr<Importer> importer_;
};

TEST_F(OracleRestore, ThisProgramsDumpLoadsIntoAnotherSchema) {
  const std::string source = users_->Make();
  auto owner = users_->As(source);
  ASSERT_EQ(owner->Execute(Context::Background(), ReadFile(OSTREL_ORACLE_SCHEMA)).error, "");
  owner->Disconnect();
  const std::string file = env_.root() + "/ours.sql";
  importer_->Export(source, file);
  const std::string copy = users_->Make();
  // The dump drops each table first, which a new schema refuses: the
  // dialog's Skip goes past those, and only those.
  for (const auto& failure : importer_->Import(copy, file)) {
    EXPECT_NE(failure.find("ORA-00942"), std::string::npos) << failure;
    EXPECT_NE(failure.find("\nDROP TABLE "), std::string::npos) << failure;
  }
  const auto rows = Rows(source);
  EXPECT_EQ(rows.size(), 4u);
  EXPECT_EQ(Rows(copy), rows);
}

}  // namespace
}  // namespace ostrel::app
