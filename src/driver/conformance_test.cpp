// The driver conformance suite: the promises of the driver contract
// (driver.h), each one row of this file, run for every driver against its
// real server — a SQLite file the test makes, the MariaDB, PostgreSQL and
// Redis servers that scripts/test-servers starts; for MongoDB, which no
// package provides, a live server where OSTREL_TEST_MONGODB names one, else
// the wire-protocol stand-in keeping documents in memory (a test double).
//
// A driver joins by one line in Targets() below: its factory, and a Server
// saying how to reach its server and the few facts in which servers differ
// (how its own client runs a script and shows rows, how to sleep in SQL, what
// holds a catalogue call, what its connect error says). Each row makes a
// fresh database of its own (on Redis, keys of a prefix of its own), so that
// rows run in parallel processes. A server without SQL runs the rows that
// need none: connecting, the refused connect, the row cap, cancel and names;
// a document store (MongoDB) also the row edits and the dump, on
// collections.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <memory>
#include <regex>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/files.h"
#include "base/json.h"
#include "base/text.h"
#include "driver/mongodb/driver.h"
#include "driver/mssql/driver.h"
#include "driver/mssql/testing.h"
#include "driver/mysql/driver.h"
#include "driver/oracle/driver.h"
#include "driver/oracle/testing.h"
#include "driver/postgres/driver.h"
#include "driver/redis/driver.h"
#include "driver/sql_driver.h"
#include "driver/sqlite/driver.h"
#include "support/closing_listener.h"
#include "support/command.h"
#include "support/errors.h"
#include "support/holds.h"
#include "support/mongo_stand_in.h"
#include "support/round_trips.h"
#include "support/server_env.h"
#include "support/silent_listener.h"
#include "support/values_oracle.h"

namespace ostrel::driver {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ostrel::testing::As;
using ostrel::testing::Capture;
using ostrel::testing::Env;
using ostrel::testing::ErrorOf;
using ostrel::testing::Hold;
using ostrel::testing::HostPort;
using ostrel::testing::Login;
using ClientRows = ostrel::testing::Table;
using Clock = std::chrono::steady_clock;
// A JSON object whose members compare in any order (documents as read back).
using SortedJson = nlohmann::json;

const std::string kValuesFixtures = OSTREL_VALUES_FIXTURES;

// ---- what differs between servers

// One database of a test's own.
struct Scratch {
  std::string database;     // as the driver's calls name it ("" for a SQLite file)
  ConnectionConfig config;  // connects a driver to it
  std::string path;         // the file, for SQLite
  std::string prefix;       // what the names of the test's objects begin with (Redis)
};

// The catalogue calls a hold can keep waiting (see HeldCall below).
enum class Call {
  kTables,
  kTableStructure,
  kShowCreateTable,
  kViews,
  kDumpDatabase,
  kInsertRow,
  kCreateView,
};

// The facts in which servers differ, beside how to reach them.
struct Facts {
  // Whether the server speaks SQL; the rows that need it skip a server
  // without (Redis, MongoDB), by this fact.
  bool sql = true;
  // Whether the server keeps documents in collections (MongoDB): the rows
  // on rows and names run on collections and their documents.
  bool documents = false;
  // A statement of one row, and that row.
  std::string probe = "SELECT 1 AS one";
  std::vector<Row> probe_rows = {{1}};
  // The connect error for a port nobody listens on, for one whose listener
  // closes every connection at once, and for one whose listener never
  // answers (regular expressions over the whole text; {port} stands for the
  // port; an empty one: the row does not apply), and the connect time-out
  // the driver sets.
  std::string refused_error;
  std::string closed_error;
  std::string silent_error;
  std::chrono::seconds connect_timeout{10};
  // The values fixture (tests/fixtures/values) and how each of its columns
  // compares with what the client shows.
  std::string values_fixture;
  std::vector<std::pair<std::string, As>> values_columns;
  // Whether the server's text values can hold a NUL byte.
  bool text_holds_nul = true;
  // A statement that runs for 600 seconds, and the summary's error when the
  // driver interrupted it (beside the context's own).
  std::string sleep_600;
  std::string interrupted;
  // Whether that report may come inside a longer text of the server's (the
  // causes MongoDB names around it).
  bool interrupted_in_text = false;
  // Whether the server lists its sessions (Processes), so that a test can
  // wait until a statement runs.
  bool lists_sessions = false;
  // The catalogue calls that HoldTable keeps waiting.
  std::set<Call> held_calls;
  // Whether the driver creates and drops databases.
  bool makes_databases = false;
  // A date-time type with fractional seconds, and how a text is written as
  // a literal of it ({} stands for the text).
  std::string time_type = "DATETIME";
  std::string time_literal = "'{}'";
  // A table "computed" of columns id (the key), a, and twice and thrice,
  // which the server computes as a * 2 and a * 3.
  std::string computed_table;
  // The driver's fast paths: RunGroup sends a whole group in one round
  // trip; TableStructures reads many tables in as many trips as one.
  bool group_in_one_trip = false;
  bool bulk_structures = false;
  // Statements on a table "copied (a INT, b TEXT)" that speak the server's
  // copy protocol with the client: one that reads rows from it, and one that
  // writes them to it (PostgreSQL's COPY … FROM STDIN and TO STDOUT); ""
  // where the server has none.
  std::string copy_in;
  std::string copy_out;
};

class Server {
 public:
  virtual ~Server() = default;
  const Facts& facts() const { return facts_; }
  // A new, empty database no other test process uses; Drop removes it.
  virtual Scratch Fresh() = 0;
  virtual void Drop(const Scratch& s) = 0;
  // Runs an SQL file with the server's own client in s; a failure fails the
  // test with what the client wrote.
  virtual void RunFile(const Scratch& s, const std::string& file) = 0;
  // The rows of a query as the server's own client shows them.
  virtual ClientRows Show(const Scratch& s, const std::string& select) = 0;
  // A configuration whose connect fails at once: the closed loopback port
  // (for SQLite, a file that cannot be made).
  virtual ConnectionConfig Refused(int closed_port) = 0;
  // A second session of the server's client library that keeps the
  // catalogue calls on table (in s) waiting until it is released.
  virtual std::unique_ptr<Hold> HoldTable(const Scratch& s, const std::string& table) = 0;
  // A statement whose rows are the numbers 1 to 25 in order, its data made
  // ready in s by d; and the row that carries number i.
  virtual std::string Count25(Driver&, const Scratch&) {
    return "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 25) "
           "SELECT i FROM n";
  }
  virtual Row CountRow(int64_t i) { return {i}; }
  // A statement that makes an object called name in s.
  virtual std::string Make(const Scratch&, const std::string& name) {
    return "CREATE TABLE " + name + " (a INT)";
  }
  // Why the server's own client cannot run here; "" when it can.
  virtual std::string WhyNoClient() { return ""; }

 protected:
  Facts facts_;
};

// A name no other database of this run has.
std::string UniqueName() {
  static std::atomic<int> counter{0};
  return "ostrel_conf_" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
}

// A text as one single-quoted shell word.
std::string ShellWord(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

class SQLiteServer : public Server {
 public:
  SQLiteServer() {
    char tmpl[] = "/tmp/ostrel-conf-XXXXXX";
    dir_ = mkdtemp(tmpl);
    facts_.refused_error =
        "failed to open sqlite database: unable to open database file: "
        "/tmp/ostrel-conf-[A-Za-z0-9]+/plain/db\\.sqlite: Not a directory";
    facts_.values_fixture = kValuesFixtures + "/sqlite.sql";
    facts_.values_columns = {{"id", As::kDecimal}, {"png", As::kBinary}, {"amount", As::kText},
                             {"at", As::kTime},    {"name", As::kText},  {"ratio", As::kReal},
                             {"n", As::kDecimal}};
    // SQLite has no sleep: a recursive count without end.
    facts_.sleep_600 =
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT count(*) FROM n";
    facts_.interrupted = "interrupted";
    facts_.held_calls = {Call::kInsertRow, Call::kCreateView};
    facts_.computed_table =
        "CREATE TABLE computed (id INT PRIMARY KEY, a INT, twice INT GENERATED ALWAYS AS (a * 2) "
        "VIRTUAL, thrice INT GENERATED ALWAYS AS (a * 3) STORED)";
  }
  ~SQLiteServer() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  Scratch Fresh() override {
    Scratch s;
    s.path = dir_ + "/" + UniqueName() + ".sqlite";
    s.config.type = kSQLite;
    s.config.file_path = s.path;
    return s;
  }
  void Drop(const Scratch& s) override {
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(s.path + suffix);
  }
  void RunFile(const Scratch& s, const std::string& file) override {
    Capture("sqlite3 -batch -bail " + ShellWord(s.path) + " < " + ShellWord(file) + " 2>&1");
  }
  ClientRows Show(const Scratch& s, const std::string& select) override {
    return ostrel::testing::QuoteRows(Capture("sqlite3 -batch -noheader -cmd '.mode quote' " +
                                              ShellWord(s.path) + " " + ShellWord(select)));
  }
  ConnectionConfig Refused(int) override {
    // A regular file where the file's folder should be.
    std::ofstream(dir_ + "/plain") << "x";
    ConnectionConfig c;
    c.type = kSQLite;
    c.file_path = dir_ + "/plain/db.sqlite";
    return c;
  }
  std::unique_ptr<Hold> HoldTable(const Scratch& s, const std::string&) override {
    return ostrel::testing::HoldSQLiteFile(s.path);
  }

 private:
  std::string dir_;
};

class MariaServer : public Server {
 public:
  MariaServer() {
    std::tie(login_.host, login_.port) = HostPort(Env("OSTREL_TEST_MYSQL"));
    login_.user = Env("OSTREL_TEST_MYSQL_USER");
    login_.password = Env("OSTREL_TEST_MYSQL_PASSWORD");
    client_ = ostrel::testing::MariadbClient() + " --init-command=\"SET time_zone='+00:00'\"";
    // Connector/C names the host and an error number, not the port, or, of
    // a connection closed or unanswered, neither: the driver adds them.
    facts_.refused_error =
        "failed to ping: Can't connect to server on '127\\.0\\.0\\.1' \\(111\\): "
        "127\\.0\\.0\\.1:{port} refused the connection";
    facts_.closed_error =
        "failed to ping: Lost connection to server at 'handshake: reading initial communication "
        "packet', system error: [0-9]+: 127\\.0\\.0\\.1:{port} closed the connection";
    facts_.silent_error =
        "failed to ping: Lost connection to server at 'handshake: reading initial communication "
        "packet', system error: 110: 127\\.0\\.0\\.1:{port} did not answer within 10 seconds";
    facts_.values_fixture = kValuesFixtures + "/mariadb.sql";
    facts_.values_columns = {{"id", As::kDecimal}, {"png", As::kBinary},   {"amount", As::kDecimal},
                             {"at", As::kTime},    {"dt", As::kTime},      {"day", As::kTime},
                             {"bits", As::kBits},  {"shape", As::kBinary}, {"name", As::kText},
                             {"ratio", As::kReal}, {"big", As::kDecimal},  {"ubig", As::kDecimal}};
    facts_.sleep_600 = "SELECT SLEEP(600)";
    facts_.interrupted = "Query execution was interrupted";
    facts_.time_type = "DATETIME(6)";
    facts_.computed_table =
        "CREATE TABLE computed (id INT PRIMARY KEY, a INT, twice INT AS (a * 2) VIRTUAL, "
        "thrice INT AS (a * 3) STORED)";
    facts_.lists_sessions = true;
    facts_.held_calls = {Call::kTables,    Call::kTableStructure, Call::kShowCreateTable,
                         Call::kViews,     Call::kDumpDatabase,   Call::kInsertRow,
                         Call::kCreateView};
    facts_.group_in_one_trip = facts_.bulk_structures = true;
    facts_.makes_databases = true;
  }
  Scratch Fresh() override {
    Scratch s;
    s.database = UniqueName();
    Capture(client_ + " -e " +
            ShellWord("CREATE DATABASE " + s.database + " CHARACTER SET utf8mb4"));
    s.config.type = kMySQL;
    s.config.host = login_.host;
    s.config.port = login_.port;
    s.config.username = login_.user;
    s.config.password = login_.password;
    s.config.database = s.database;
    return s;
  }
  void Drop(const Scratch& s) override {
    Capture(client_ + " -e " + ShellWord("DROP DATABASE IF EXISTS " + s.database));
  }
  void RunFile(const Scratch& s, const std::string& file) override {
    Capture(client_ + " " + s.database + " < " + ShellWord(file) + " 2>&1");
  }
  ClientRows Show(const Scratch& s, const std::string& select) override {
    return ostrel::testing::TabRows(
        Capture(client_ + " " + s.database +
                " --batch --raw --skip-column-names --binary-as-hex -e " + ShellWord(select)));
  }
  ConnectionConfig Refused(int closed_port) override {
    ConnectionConfig c;
    c.type = kMySQL;
    c.host = "127.0.0.1";
    c.port = closed_port;
    c.username = login_.user;
    c.password = login_.password;
    return c;
  }
  std::unique_ptr<Hold> HoldTable(const Scratch& s, const std::string& table) override {
    return ostrel::testing::HoldMariaTable(login_, s.database, table);
  }

 private:
  Login login_;
  std::string client_;  // mariadb, in UTC
};

class PostgresServer : public Server {
 public:
  PostgresServer() {
    std::tie(login_.host, login_.port) = HostPort(Env("OSTREL_TEST_POSTGRES"));
    login_.user = Env("OSTREL_TEST_POSTGRES_USER");
    login_.password = Env("OSTREL_TEST_POSTGRES_PASSWORD");
    // The driver and psql both in UTC.
    setenv("TZ", "UTC", 1);
    setenv("PGTZ", "UTC", 1);
    setenv("PGPASSWORD", login_.password.c_str(), 1);
    setenv("PGSSLMODE", "disable", 1);
    psql_ = "psql -X -q -v ON_ERROR_STOP=1 -h " + login_.host + " -p " +
            std::to_string(login_.port) + " -U " + login_.user;
    facts_.refused_error =
        "failed to ping: connection to server at \"127\\.0\\.0\\.1\", port {port} failed: "
        "Connection refused\n(.|\n)*";
    // libpq names the address itself.
    facts_.closed_error =
        "failed to ping: connection to server at \"127\\.0\\.0\\.1\", port {port} failed: "
        "server closed the connection unexpectedly\n(.|\n)*";
    facts_.silent_error =
        "failed to ping: connection to server at \"127\\.0\\.0\\.1\", port {port} failed: "
        "timeout expired";
    facts_.values_fixture = kValuesFixtures + "/postgres.sql";
    facts_.values_columns = {{"id", As::kDecimal},  {"png", As::kBinary}, {"amount", As::kDecimal},
                             {"at", As::kTime},     {"ts", As::kTime},    {"day", As::kTime},
                             {"name", As::kText},   {"ratio", As::kReal}, {"big", As::kDecimal},
                             {"n", As::kDecimal},   {"tags", As::kArray}, {"nums", As::kArray},
                             {"codes", As::kArray}, {"grid", As::kArray}};
    facts_.text_holds_nul = false;
    facts_.sleep_600 = "SELECT pg_sleep(600)";
    facts_.copy_in = "COPY copied (a, b) FROM STDIN";
    facts_.copy_out = "COPY copied TO STDOUT";
    facts_.time_type = "timestamp(6)";
    facts_.computed_table =
        "CREATE TABLE computed (id INT PRIMARY KEY, a INT, twice INT GENERATED ALWAYS AS (a * 2) "
        "STORED, thrice INT GENERATED ALWAYS AS (a * 3) STORED)";
    facts_.interrupted = "ERROR: canceling statement due to user request (SQLSTATE 57014)";
    facts_.lists_sessions = true;
    facts_.held_calls = {Call::kTables,    Call::kTableStructure, Call::kShowCreateTable,
                         Call::kViews,     Call::kDumpDatabase,   Call::kInsertRow,
                         Call::kCreateView};
    facts_.group_in_one_trip = facts_.bulk_structures = true;
    facts_.makes_databases = true;
  }
  Scratch Fresh() override {
    Scratch s;
    s.database = UniqueName();
    Capture(psql_ + " -d postgres -c " + ShellWord("CREATE DATABASE " + s.database));
    s.config.type = kPostgreSQL;
    s.config.host = login_.host;
    s.config.port = login_.port;
    s.config.username = login_.user;
    s.config.password = login_.password;
    s.config.database = s.database;
    return s;
  }
  void Drop(const Scratch& s) override {
    Capture(psql_ + " -d postgres -c " +
            ShellWord("DROP DATABASE IF EXISTS " + s.database + " WITH (FORCE)"));
  }
  void RunFile(const Scratch& s, const std::string& file) override {
    Capture(psql_ + " -d " + s.database + " -f " + ShellWord(file) + " 2>&1");
  }
  ClientRows Show(const Scratch& s, const std::string& select) override {
    return ostrel::testing::TabRows(Capture(psql_ + " -d " + s.database +
                                            " -A -t -F \"$(printf '\\t')\" -P null=NULL -c " +
                                            ShellWord(select)));
  }
  ConnectionConfig Refused(int closed_port) override {
    ConnectionConfig c;
    c.type = kPostgreSQL;
    c.host = "127.0.0.1";
    c.port = closed_port;
    c.username = login_.user;
    c.password = login_.password;
    c.database = "postgres";
    return c;
  }
  std::unique_ptr<Hold> HoldTable(const Scratch& s, const std::string& table) override {
    return ostrel::testing::HoldPostgresTable(login_, s.database, "public." + table);
  }

 private:
  Login login_;
  std::string psql_;  // without its database
};

// Redis: its numbered databases cannot be made, so every row works in
// database 1 on keys of a prefix of its own, which Drop deletes.
class RedisServer : public Server {
 public:
  RedisServer() {
    std::tie(host_, port_) = HostPort(Env("OSTREL_TEST_REDIS"));
    password_ = Env("OSTREL_TEST_REDIS_PASSWORD");
    facts_.sql = false;
    facts_.probe = "ECHO 1";
    facts_.probe_rows = {{"ECHO", "1"}};
    facts_.refused_error =
        "redis ping failed: dial tcp 127\\.0\\.0\\.1:{port}: connect: Connection refused";
    // A hang-up says "EOF" or a reset; the driver adds where. A reply that
    // never comes ends at the client's reply time-out, its text naming where.
    facts_.closed_error =
        "redis ping failed: (EOF|read: Connection reset by peer): 127\\.0\\.0\\.1:{port} closed "
        "the "
        "connection";
    facts_.silent_error = "redis ping failed: read 127\\.0\\.0\\.1:{port}: i/o timeout";
    facts_.sleep_600 = "BLPOP ostrel_conf_never_pushed 600";
    facts_.interrupted = "context canceled";
  }
  Scratch Fresh() override {
    Scratch s;
    s.database = "1";
    s.prefix = UniqueName() + ":";
    s.config = Refused(port_);
    return s;
  }
  void Drop(const Scratch& s) override {
    Capture(
        Client() + "EVAL " +
        ShellWord("for _, k in ipairs(redis.call('KEYS', ARGV[1])) do redis.call('DEL', k) end") +
        " 0 " + ShellWord(s.prefix + "*"));
  }
  void RunFile(const Scratch&, const std::string&) override { ADD_FAILURE() << "no SQL"; }
  ClientRows Show(const Scratch&, const std::string&) override { return {}; }
  ConnectionConfig Refused(int port) override {
    ConnectionConfig c;
    c.type = kRedis;
    c.host = host_;
    c.port = port;
    c.password = password_;
    return c;
  }
  std::unique_ptr<Hold> HoldTable(const Scratch&, const std::string&) override { return nullptr; }
  std::string Count25(Driver& d, const Scratch& s) override {
    std::string push = "RPUSH " + s.prefix + "n";
    for (int i = 1; i <= 25; ++i) push += " " + std::to_string(i);
    EXPECT_EQ(d.Execute(Context::Background(), push, {.database = s.database}).error, "");
    return "LRANGE " + s.prefix + "n 0 -1";
  }
  Row CountRow(int64_t i) override { return {std::to_string(i) + ")", std::to_string(i)}; }
  std::string Make(const Scratch& s, const std::string& name) override {
    return "SET " + s.prefix + name + " 1";
  }

 private:
  std::string Client() const {
    return "redis-cli -h " + host_ + " -p " + std::to_string(port_) + " -a " +
           ShellWord(password_) + " --no-auth-warning -n 1 ";
  }
  std::string host_;
  int port_ = 0;
  std::string password_;
};

// MongoDB: the live server where OSTREL_TEST_MONGODB names one (with
// OSTREL_TEST_MONGODB_USER, _PASSWORD and _CA when needed), else the
// wire-protocol stand-in keeping documents in memory, one per row. Every row
// works in a database of its own; the MongoDB shell (mongosh, else mongo) is
// its own client, on the live server only.
class MongoServer : public Server {
 public:
  MongoServer() {
    if (ostrel::testing::MissingServer("OSTREL_TEST_MONGODB").empty()) {
      std::tie(login_.host, login_.port) =
          HostPort(ostrel::testing::OptionalEnv("OSTREL_TEST_MONGODB"));
      login_.user = ostrel::testing::OptionalEnv("OSTREL_TEST_MONGODB_USER");
      login_.password = ostrel::testing::OptionalEnv("OSTREL_TEST_MONGODB_PASSWORD");
      ca_ = ostrel::testing::OptionalEnv("OSTREL_TEST_MONGODB_CA");
      for (const char* shell : {"mongosh", "mongo"}) {
        if (std::system(("command -v " + std::string(shell) + " >/dev/null 2>&1").c_str()) == 0) {
          shell_ = shell;
          break;
        }
      }
    } else {
      // Documents kept from the writes; the one 600-second statement held
      // until a killOp names it.
      stand_in_ = std::make_unique<ostrel::testing::MongoStandIn>(
          R"([{"store": {}}, {"command": "aggregate", "collection": 1, "hold": 600}])");
      login_.host = "127.0.0.1";
      login_.port = stand_in_->port();
    }
    facts_.sql = false;
    facts_.documents = true;
    facts_.probe = "db.probe.countDocuments({})";
    facts_.probe_rows = {{0}};
    facts_.refused_error =
        "mongodb ping failed: No suitable servers found \\(`serverSelectionTryOnce` set\\): "
        "\\[connection refused calling hello on '127\\.0\\.0\\.1:{port}'\\]";
    // The C driver names the address itself.
    facts_.closed_error =
        "mongodb ping failed: No suitable servers found \\(`serverSelectionTryOnce` set\\): "
        "\\[connection closed calling hello on '127\\.0\\.0\\.1:{port}'\\]";
    facts_.silent_error =
        "mongodb ping failed: No suitable servers found \\(`serverSelectionTryOnce` set\\): "
        "\\[socket timeout calling hello on '127\\.0\\.0\\.1:{port}'\\]";
    // A server-side function that sleeps, on one document of its own: a
    // statement of 600 seconds on any server, test commands or not.
    facts_.sleep_600 =
        R"({"aggregate": 1, "pipeline": [{"$documents": [{"x": 1}]}, {"$match": {"$expr": )"
        R"({"$function": {"body": "function() { sleep(600000); return true; }", "args": [], )"
        R"("lang": "js"}}}}], "cursor": {}})";
    facts_.interrupted = "operation was interrupted";
    facts_.interrupted_in_text = true;
    admin_ = mongodb::New();
    admin_->Connect(Context::Background(), Config(""));
  }
  ~MongoServer() override {
    try {
      admin_->Disconnect();
    } catch (const std::exception&) {
    }
  }
  Scratch Fresh() override {
    Scratch s;
    s.database = UniqueName();
    s.config = Config(s.database);
    return s;
  }
  void Drop(const Scratch& s) override {
    admin_->Require<ObjectAdmin>().DropDatabase(Context::Background(), s.database);
  }
  // The shell connects from a script of its own, so that the password is on
  // no command line, then loads file into s's database.
  void RunFile(const Scratch& s, const std::string& file) override {
    ASSERT_FALSE(shell_.empty()) << WhyNoClient();
    std::string uri = mongodb::BuildMongoURI(Config(s.database));
    if (!ca_.empty()) uri += "&tlsCAFile=" + ca_;
    const std::string init = ::testing::TempDir() + UniqueName() + ".js";
    std::string script = "db = connect(";
    AppendJsonString(script, uri);
    script += ");\nload(";
    AppendJsonString(script, file);
    script += ");\n";
    files::WriteFile(init, script, 0600);
    Capture(shell_ + " --nodb --quiet --norc " + ShellWord(init) + " 2>&1");
    fs::remove(init);
  }
  ClientRows Show(const Scratch&, const std::string&) override { return {}; }
  std::string WhyNoClient() override {
    if (stand_in_) return "the stand-in is no server that the MongoDB shell restores into";
    if (shell_.empty()) return "no MongoDB shell (mongosh or mongo) is installed";
    return "";
  }
  ConnectionConfig Refused(int closed_port) override {
    ConnectionConfig c = Config("");
    c.host = "127.0.0.1";
    c.port = closed_port;
    return c;
  }
  std::unique_ptr<Hold> HoldTable(const Scratch&, const std::string&) override { return nullptr; }
  std::string Count25(Driver& d, const Scratch& s) override {
    std::string docs = "[";
    for (int i = 1; i <= 25; ++i)
      docs += std::string(i > 1 ? "," : "") + R"({"_id":)" + std::to_string(i) + "}";
    EXPECT_EQ(
        d.Execute(Context::Background(), "db.n.insertMany(" + docs + "])", {.database = s.database})
            .error,
        "");
    return R"(db.n.find({}).sort({"_id": 1}))";
  }
  Row CountRow(int64_t i) override { return {R"({"_id":)" + std::to_string(i) + "}"}; }
  std::string Make(const Scratch&, const std::string& name) override {
    return mongodb::Addressed(name) + ".insertOne({})";
  }

 private:
  ConnectionConfig Config(const std::string& database) const {
    ConnectionConfig c;
    c.type = kMongoDB;
    c.host = login_.host;
    c.port = login_.port;
    c.username = login_.user;
    c.password = login_.password;
    c.ca_cert = ca_;
    c.use_ssl = !ca_.empty();
    c.database = database;
    return c;
  }

  std::unique_ptr<ostrel::testing::MongoStandIn> stand_in_;  // without a live server
  Login login_;
  std::string ca_;
  std::string shell_;  // the MongoDB shell, "" when none is installed
  std::shared_ptr<Driver> admin_;
};

// SQL Server: only where OSTREL_TEST_MSSQL names one (none runs here); the
// server's own client is FreeTDS's bsqldb.
class MSSQLServer : public Server {
 public:
  MSSQLServer() {
    std::tie(login_.host, login_.port) = HostPort(Env("OSTREL_TEST_MSSQL"));
    login_.user = Env("OSTREL_TEST_MSSQL_USER");
    login_.password = Env("OSTREL_TEST_MSSQL_PASSWORD");
    setenv("TDSPORT", std::to_string(login_.port).c_str(), 1);
    client_ = "bsqldb -q -S " + ShellWord(login_.host) + " -U " + ShellWord(login_.user) + " -P " +
              ShellWord(login_.password);
    // FreeTDS says neither where nor, in words, what: the driver adds both.
    facts_.refused_error =
        "\\[FreeTDS\\]\\[SQL Server\\]Unable to connect: Adaptive Server is unavailable or does "
        "not exist(.|\n)*: 127\\.0\\.0\\.1:{port} refused the connection";
    facts_.closed_error =
        "(.|\n)*Adaptive Server connection failed(.|\n)*: 127\\.0\\.0\\.1:{port} closed the "
        "connection";
    facts_.silent_error =
        "(.|\n)*Timeout expired(.|\n)*: 127\\.0\\.0\\.1:{port} did not answer within 15 seconds";
    facts_.connect_timeout = std::chrono::seconds(mssql::kLoginTimeoutSeconds);
    facts_.values_fixture = kValuesFixtures + "/mssql.sql";
    facts_.values_columns = {{"id", As::kDecimal}, {"png", As::kBinary}, {"amount", As::kDecimal},
                             {"at", As::kTime},    {"name", As::kText},  {"ratio", As::kReal},
                             {"n", As::kDecimal}};
    facts_.text_holds_nul = false;
    facts_.sleep_600 = "WAITFOR DELAY '00:10:00'";
    facts_.time_type = "datetime2";
    facts_.computed_table =
        "CREATE TABLE computed (id INT PRIMARY KEY, a INT, twice AS (a * 2), "
        "thrice AS (a * 3) PERSISTED)";
    facts_.interrupted = "context canceled";
    facts_.lists_sessions = true;
    facts_.makes_databases = true;
    facts_.group_in_one_trip = facts_.bulk_structures = true;
  }
  Scratch Fresh() override {
    Scratch s;
    s.database = UniqueName();
    Capture("echo " + ShellWord("CREATE DATABASE [" + s.database + "]") + " | " + client_);
    s.config = Refused(login_.port);
    s.config.database = s.database;
    return s;
  }
  void Drop(const Scratch& s) override {
    Capture("echo " +
            ShellWord("ALTER DATABASE [" + s.database +
                      "] SET SINGLE_USER WITH ROLLBACK IMMEDIATE; DROP DATABASE [" + s.database +
                      "]") +
            " | " + client_);
  }
  void RunFile(const Scratch& s, const std::string& file) override {
    Capture(client_ + " -D " + ShellWord(s.database) + " -i " + ShellWord(file) + " 2>&1");
  }
  ClientRows Show(const Scratch& s, const std::string& select) override {
    return ostrel::testing::TabRows(
        Capture("echo " + ShellWord(select) + " | " + client_ + " -D " + ShellWord(s.database)));
  }
  ConnectionConfig Refused(int port) override {
    ConnectionConfig c;
    c.type = kMSSQL;
    c.host = login_.host;
    c.port = port;
    c.username = login_.user;
    c.password = login_.password;
    return c;
  }
  std::unique_ptr<Hold> HoldTable(const Scratch&, const std::string&) override { return nullptr; }
  std::string Count25(Driver&, const Scratch&) override {
    return "WITH n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 25) SELECT i FROM n";
  }

 private:
  Login login_;
  std::string client_;  // bsqldb, logged in
};

// Oracle, where a developer has a server (OSTREL_TEST_ORACLE=host:port/service
// with OSTREL_TEST_ORACLE_USER and _PASSWORD of a user that makes users):
// each row works in a user of its own, and sqlplus is its own client.
class OracleServer : public Server {
 public:
  OracleServer() {
    addr_ = Env("OSTREL_TEST_ORACLE");
    const size_t slash = addr_.find('/');
    std::tie(host_, port_) = HostPort(addr_.substr(0, slash));
    service_ = slash == std::string::npos ? "" : addr_.substr(slash + 1);
    admin_ = oracle::New();
    admin_->Connect(Context::Background(),
                    Config(Env("OSTREL_TEST_ORACLE_USER"), Env("OSTREL_TEST_ORACLE_PASSWORD")));
    facts_.probe = "SELECT 1 AS one FROM dual";
    facts_.probe_rows = {{"1"}};
    // Named by the client's own text or by the driver.
    facts_.refused_error = "ORA-12541: .*127\\.0\\.0\\.1.*{port}.*";
    facts_.text_holds_nul = false;
    facts_.sleep_600 = "BEGIN DBMS_SESSION.SLEEP(600); END;";
    facts_.time_type = "TIMESTAMP(6)";
    facts_.time_literal = "TIMESTAMP '{}'";
    facts_.computed_table =
        "CREATE TABLE \"computed\" (\"id\" NUMBER PRIMARY KEY, \"a\" NUMBER, \"twice\" NUMBER "
        "GENERATED ALWAYS AS (\"a\" * 2) VIRTUAL, \"thrice\" NUMBER AS (\"a\" * 3))";
    facts_.interrupted = "ORA-01013: user requested cancel of current operation";
    facts_.lists_sessions = true;
    facts_.group_in_one_trip = facts_.bulk_structures = true;
  }
  ~OracleServer() override { admin_->Disconnect(); }
  Scratch Fresh() override {
    Scratch s;
    s.database = UniqueName();
    std::transform(s.database.begin(), s.database.end(), s.database.begin(), ::toupper);
    for (const std::string& sql :
         {"CREATE USER " + s.database + " IDENTIFIED BY \"" + Password(s) +
              "\" QUOTA UNLIMITED ON USERS",
          "GRANT CREATE SESSION, CREATE TABLE, CREATE VIEW, CREATE PROCEDURE, CREATE TRIGGER TO " +
              s.database}) {
      EXPECT_EQ(admin_->Execute(Context::Background(), sql).error, "") << sql;
    }
    s.config = Config(s.database, Password(s));
    return s;
  }
  void Drop(const Scratch& s) override {
    admin_->Execute(Context::Background(), "DROP USER " + s.database + " CASCADE");
  }
  void RunFile(const Scratch& s, const std::string& file) override {
    Capture(Sqlplus(s, "WHENEVER SQLERROR EXIT FAILURE\n@" + file + "\n") + " 2>&1");
  }
  ClientRows Show(const Scratch& s, const std::string& select) override {
    return ostrel::testing::TabRows(Capture(
        Sqlplus(s, "SET HEADING OFF FEEDBACK OFF PAGESIZE 0 TAB OFF COLSEP '\t' NULL NULL\n" +
                       select + ";\n")));
  }
  ConnectionConfig Refused(int closed_port) override {
    ConnectionConfig c = Config("nobody", "nothing");
    c.host = "127.0.0.1";
    c.port = closed_port;
    return c;
  }
  std::unique_ptr<Hold> HoldTable(const Scratch&, const std::string&) override { return nullptr; }
  std::string Count25(Driver&, const Scratch&) override {
    return "SELECT level AS i FROM dual CONNECT BY level <= 25";
  }
  Row CountRow(int64_t i) override { return {std::to_string(i)}; }
  std::string Make(const Scratch&, const std::string& name) override {
    return "CREATE TABLE " + name + " (a NUMBER)";
  }

 private:
  static std::string Password(const Scratch& s) { return "Pw" + s.database.substr(13); }
  ConnectionConfig Config(const std::string& user, const std::string& password) const {
    ConnectionConfig c;
    c.type = kOracle;
    c.host = host_;
    c.port = port_;
    c.database = service_;
    c.username = user;
    c.password = password;
    return c;
  }
  // sqlplus logged in as the scratch user, reading script from a file, so
  // that the password is on no command line.
  std::string Sqlplus(const Scratch& s, const std::string& script) {
    const std::string file = "/tmp/" + UniqueName() + ".sql";
    std::ofstream(file) << "CONNECT " << s.database << "/\"" << Password(s) << "\"@//" << addr_
                        << "\n"
                        << script << "EXIT\n";
    return "sqlplus -S -L /nolog < " + file + "; rm -f " + file;
  }

  std::string addr_, host_, service_;
  int port_ = 0;
  std::shared_ptr<Driver> admin_;
};

// ---- the drivers

struct Target {
  std::string name;
  DriverFactory factory;
  std::function<std::unique_ptr<Server>()> server;
};

void PrintTo(const Target& target, std::ostream* os) { *os << target.name; }

std::vector<Target> Targets() {
  return {
      {"SQLite", [] { return std::make_shared<sqlite::Driver>(); },
       [] { return std::make_unique<SQLiteServer>(); }},
      {"MariaDB", mysql::New, [] { return std::make_unique<MariaServer>(); }},
      {"PostgreSQL", postgres::New, [] { return std::make_unique<PostgresServer>(); }},
      {"Redis", redis::New, [] { return std::make_unique<RedisServer>(); }},
      {"SQLServer", mssql::New, [] { return std::make_unique<MSSQLServer>(); }},
      // The live server where one is named, else the stand-in.
      {"MongoDB", mongodb::New, [] { return std::make_unique<MongoServer>(); }},
      // Only where a developer has a server: without it, its rows skip.
      {"Oracle", oracle::New,
       []() -> std::unique_ptr<Server> {
         if (!ostrel::testing::MissingServer("OSTREL_TEST_ORACLE").empty()) return nullptr;
         return std::make_unique<OracleServer>();
       }},
  };
}

// ---- helpers of the rows

// A loopback port that refuses connections while this object lives: bound,
// never listening, so that no other process takes it meanwhile.
class ClosedPort {
 public:
  ClosedPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
      ADD_FAILURE() << "cannot bind a loopback port";
    }
    port_ = ntohs(sa.sin_port);
  }
  ~ClosedPort() { ::close(fd_); }
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A name holding every character that quoting has to get right: the LIKE
// wildcard "_", both quotes, a backquote, a closing bracket, a semicolon, a
// line feed and letters outside ASCII.
const std::string kQuirk = "_'\"`];\n\xc3\xbc\xe5\x90\x8d";

std::vector<std::string> NamesOf(const std::vector<driver::Table>& tables) {
  std::vector<std::string> out;
  for (const auto& t : tables) out.push_back(t.name);
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> NamesOf(const std::vector<View>& views) {
  std::vector<std::string> out;
  for (const auto& v : views) out.push_back(v.name);
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> ColumnNames(const driver::TableStructure& s) {
  std::vector<std::string> out;
  if (s.columns) {
    for (const auto& c : *s.columns) out.push_back(c.name);
  }
  return out;
}

std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

TableColumn Col(const std::string& name, const std::string& type, bool key = false) {
  TableColumn c;
  c.name = name;
  c.type = type;
  c.nullable = !key;
  c.primary_key = key;
  c.auto_increment = key;
  return c;
}

// A catalogue call as the hold rows make it; it throws what the call throws.
struct HeldCall {
  Call call;
  std::string name;
  // Makes the call on table in database and checks its answer.
  std::function<void(Driver& d, const Context& ctx, const std::string& database,
                     const std::string& table)>
      run;
};

// The catalogue calls a hold keeps waiting, each made under ctx.
const std::vector<HeldCall>& HeldCalls() {
  static const std::vector<HeldCall> calls = {
      {Call::kTables, "Tables",
       [](Driver& d, const Context& ctx, const std::string& db, const std::string& table) {
         auto names = NamesOf(d.Tables(ctx, db));
         EXPECT_NE(std::find(names.begin(), names.end(), table), names.end());
       }},
      {Call::kTableStructure, "TableStructure",
       [](Driver& d, const Context& ctx, const std::string& db, const std::string& table) {
         EXPECT_EQ(ColumnNames(d.TableStructure(ctx, db, table)),
                   (std::vector<std::string>{"id", "note"}));
       }},
      {Call::kShowCreateTable, "ShowCreateTable",
       [](Driver& d, const Context& ctx, const std::string& db, const std::string& table) {
         EXPECT_NE(d.ShowCreateTable(ctx, db, table).find("note"), std::string::npos);
       }},
      {Call::kViews, "Views",
       [](Driver& d, const Context& ctx, const std::string& db, const std::string& table) {
         auto names = NamesOf(d.Views(ctx, db));
         EXPECT_NE(std::find(names.begin(), names.end(), table + "_view"), names.end());
       }},
      {Call::kDumpDatabase, "DumpDatabase",
       [](Driver& d, const Context& ctx, const std::string& db, const std::string& table) {
         DumpOptions o;
         o.include_structure = o.include_data = true;
         o.tables = {table};
         EXPECT_NE(d.DumpDatabase(ctx, db, o)->ReadAll().find("held row"), std::string::npos);
       }},
      {Call::kInsertRow, "InsertRow",
       [](Driver& d, const Context& ctx, const std::string& db, const std::string& table) {
         d.InsertRow(ctx, db, table, {{"id", 2}, {"note", "inserted"}});
       }},
      {Call::kCreateView, "CreateView",
       [](Driver& d, const Context& ctx, const std::string& db, const std::string& table) {
         d.Require<ObjectAdmin>().CreateView(
             ctx, db, table + "_view2",
             "SELECT * FROM " + d.SqlDialect()->QualifiedTable(db, table));
       }},
  };
  return calls;
}

class Conformance : public ::testing::TestWithParam<Target> {
 protected:
  void SetUp() override {
    // SQL Server runs only where a live server is named, as its own suite does.
    if (GetParam().name == "SQLServer") {
      if (auto why = ostrel::testing::MissingServer("OSTREL_TEST_MSSQL"); !why.empty()) {
        GTEST_SKIP() << why;
      }
    }
    server_ = GetParam().server();
    if (!server_) GTEST_SKIP() << ostrel::testing::MissingServer("OSTREL_TEST_ORACLE");
    scratch_ = Another();
    d_ = Connected(scratch_);
  }
  void TearDown() override {
    for (auto& d : drivers_) {
      try {
        d->Disconnect();
      } catch (const std::exception&) {
      }
    }
    drivers_.clear();
    d_.reset();
    for (const auto& s : scratches_) server_->Drop(s);
  }

  const Facts& facts() const { return server_->facts(); }
  // The rows that need SQL end here on a server without it.
#define NEEDS_SQL()                                            \
  do {                                                         \
    if (!facts().sql) GTEST_SKIP() << "the server has no SQL"; \
  } while (0)
  const Dialect& Sql() { return *d_->SqlDialect(); }
  // Statements in the test's own database.
  ExecOptions On() const { return {.database = scratch_.database}; }

  // A further database of the test's own, dropped at its end.
  Scratch Another() {
    scratches_.push_back(server_->Fresh());
    return scratches_.back();
  }
  // A new driver connected to s, disconnected at the test's end.
  std::shared_ptr<Driver> Connected(const Scratch& s) {
    auto d = GetParam().factory();
    d->Connect(Context::Background(), s.config);
    drivers_.push_back(d);
    return d;
  }

  // Runs sql in the test's database; a refusal fails the test.
  QueryResult Run(const std::string& sql) { return RunOn(*d_, sql, On()); }
  static QueryResult RunOn(Driver& d, const std::string& sql, const ExecOptions& on) {
    auto r = d.Execute(Context::Background(), sql, on);
    EXPECT_EQ(r.error, "") << sql;
    return r;
  }
  // Every row of a query, as collected.
  std::vector<Row> Rows(const std::string& sql) {
    auto r = Run(sql);
    return r.rows ? *r.rows : std::vector<Row>{};
  }

  // Runs SQL text with the server's own client in s.
  void ClientRun(const Scratch& s, const std::string& sql) {
    std::string file = ::testing::TempDir() + UniqueName() + ".sql";
    std::ofstream(file, std::ios::binary) << sql;
    server_->RunFile(s, file);
    fs::remove(file);
  }

  // The documents of a collection (document stores) by their "id", as JSON
  // objects (their members compared in any order) without "_id" unless
  // with_id.
  static std::vector<SortedJson> Documents(Driver& d, const std::string& database,
                                           const std::string& collection, bool with_id = false) {
    const std::string text = mongodb::Addressed(collection) + ".find({}" +
                             (with_id ? "" : R"(, {"_id": 0})") + R"().sort({"id": 1}))";
    auto r = RunOn(d, text, {.database = database});
    std::vector<SortedJson> out;
    for (const auto& row : r.rows.value_or(std::vector<Row>{}))
      out.push_back(SortedJson::parse(row.at(0).get<std::string>()));
    return out;
  }
  std::vector<SortedJson> Documents(const std::string& collection, bool with_id = false) {
    return Documents(*d_, scratch_.database, collection, with_id);
  }

  // A table made from its definition by the driver's own CREATE TABLE text.
  void MakeTable(const TableDefinition& def) { Run(d_->CreateTableSQL(scratch_.database, def)); }

  std::unique_ptr<Server> server_;
  Scratch scratch_;
  std::shared_ptr<Driver> d_;

 private:
  std::vector<Scratch> scratches_;
  std::vector<std::shared_ptr<Driver>> drivers_;
};

// ---- connecting

// Connect and Ping answer; a second Connect is refused and leaves the open
// client as it was; Disconnect ends it, after which calls say so.
TEST_P(Conformance, ConnectAndPing) {
  EXPECT_NO_THROW(d_->Ping(Context::Background()));
  ErrorKind kind{};
  EXPECT_EQ(ErrorOf([&] { d_->Connect(Context::Background(), scratch_.config); }, &kind),
            "already connected");
  EXPECT_EQ(kind, ErrorKind::kAlreadyConnected);
  EXPECT_NO_THROW(d_->Ping(Context::Background()));
  EXPECT_EQ(Rows(facts().probe), facts().probe_rows);

  auto d = GetParam().factory();
  EXPECT_EQ(ErrorOf([&] { d->Ping(Context::Background()); }, &kind), "not connected to database");
  EXPECT_EQ(kind, ErrorKind::kNotConnected);
  d->Connect(Context::Background(), scratch_.config);
  EXPECT_NO_THROW(d->Ping(Context::Background()));
  d->Disconnect();
  EXPECT_EQ(ErrorOf([&] { d->Ping(Context::Background()); }, &kind), "not connected to database");
  EXPECT_EQ(ErrorOf([&] { d->Execute(Context::Background(), facts().probe); }),
            "not connected to database");
  EXPECT_EQ(ErrorOf([&] { d->Disconnect(); }), "not connected to database");
}

// A connect to a loopback port nobody listens on fails at once with the
// driver's connect error, and leaves the driver unconnected: it connects to
// the right server next.
TEST_P(Conformance, RefusedConnectFailsWithTheConnectError) {
  ClosedPort closed;
  auto d = GetParam().factory();
  auto start = Clock::now();
  std::string err =
      ErrorOf([&] { d->Connect(Context::Background(), server_->Refused(closed.port())); });
  auto took = Clock::now() - start;
  std::string want = std::regex_replace(facts().refused_error, std::regex("\\{port\\}"),
                                        std::to_string(closed.port()));
  EXPECT_TRUE(std::regex_match(err, std::regex(want))) << err << "\nwanted: " << want;
  EXPECT_LT(took, facts().connect_timeout);
  EXPECT_EQ(ErrorOf([&] { d->Ping(Context::Background()); }), "not connected to database");
  d->Connect(Context::Background(), scratch_.config);
  EXPECT_NO_THROW(d->Ping(Context::Background()));
  d->Disconnect();
}

// A connect to a loopback port where something listens that is not the
// server fails with a text that says where and what happened: a listener
// that hangs up at once (closed by the peer), and one that never answers
// (within the driver's connect time-out). The driver stays unconnected.
TEST_P(Conformance, UnansweredConnectSaysWhereAndWhat) {
  ostrel::testing::ClosingListener closing;
  ostrel::testing::SilentListener silent;
  struct Case {
    const char* name;
    int port;
    std::string error;
  } cases[] = {
      {"closed by the peer", closing.port(), facts().closed_error},
      {"no answer", silent.port(), facts().silent_error},
  };
  for (const auto& c : cases) {
    if (c.error.empty()) continue;
    auto d = GetParam().factory();
    auto start = Clock::now();
    std::string err = ErrorOf([&] { d->Connect(Context::Background(), server_->Refused(c.port)); });
    auto took = Clock::now() - start;
    std::string want =
        std::regex_replace(c.error, std::regex("\\{port\\}"), std::to_string(c.port));
    EXPECT_TRUE(std::regex_match(err, std::regex(want)))
        << c.name << ": " << err << "\nwanted: " << want;
    EXPECT_LT(took, facts().connect_timeout + std::chrono::seconds(3)) << c.name;
    EXPECT_EQ(ErrorOf([&] { d->Ping(Context::Background()); }), "not connected to database");
  }
}

// ---- values

// Every cell of the values fixture as the page receives it, against what
// the server's own client shows: integers past 2^53, exact decimals, binary
// values that are not UTF-8, date-times with fractions, NULL, text with NUL
// where the server holds it; and a row edit that writes back what the page
// holds changes nothing else.
TEST_P(Conformance, StreamsEveryValueAsTheClientShowsIt) {
  NEEDS_SQL();
  server_->RunFile(scratch_, facts().values_fixture);
  const std::string select = "SELECT * FROM cells ORDER BY id";
  auto shown = server_->Show(scratch_, select);
  ASSERT_GE(shown.size(), 3u);
  ostrel::testing::ExpectSameAsClient(ostrel::testing::PageRows(*d_, select, On()), shown,
                                      facts().values_columns);
  ostrel::testing::ExpectEditsRoundTrip(*d_, scratch_.database, "cells", select,
                                        facts().values_columns, "name", On());
}

// The dialect's literals, written without a session, read back exactly
// under the server's default settings.
TEST_P(Conformance, DialectLiteralsReadBackExactly) {
  NEEDS_SQL();
  std::vector<std::string> texts = {"O'Brien",
                                    "a\\b",
                                    "\\'",
                                    "two\nlines\r",
                                    "two\nlines\r\\n",
                                    "a\\b\n\r\nc\n",
                                    "ctrl-z \x1a",
                                    "\xc3\xbcn\xc3\xaf \xe2\x82\xac",
                                    "'' OR 1=1 --",
                                    "'' OR 1=1 -- \"",
                                    ""};
  if (facts().text_holds_nul) texts.push_back(std::string("nul\0byte", 8));
  for (const auto& text : texts) {
    auto r = Run("SELECT " + Sql().Literal(text));
    ASSERT_TRUE(r.rows) << Sql().Literal(text);
    EXPECT_EQ((*r.rows)[0][0], Json(text)) << Sql().Literal(text);
  }
}

// ---- the row cap

// At most row_cap rows reach the sink; past the cap the summary says
// truncated with the full count; at or above the row count nothing is cut.
TEST_P(Conformance, RowCapCutsAndCountsTheRest) {
  const std::string sql = server_->Count25(*d_, scratch_);
  struct Case {
    int64_t cap;
    size_t rows;
    bool truncated;
    int64_t truncated_at;
  } cases[] = {
      {0, 25, false, 0},  {1, 1, true, 25},   {10, 10, true, 25},
      {25, 25, false, 0}, {26, 25, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("cap " + std::to_string(c.cap));
    ExecOptions options = On();
    options.row_cap = c.cap;
    auto r = d_->Execute(Context::Background(), sql, options);
    ASSERT_EQ(r.error, "");
    EXPECT_TRUE(r.is_select);
    ASSERT_TRUE(r.rows);
    ASSERT_EQ(r.rows->size(), c.rows);
    for (size_t i = 0; i < c.rows; ++i) EXPECT_EQ((*r.rows)[i], server_->CountRow(int64_t(i) + 1));
    EXPECT_EQ(r.truncated, c.truncated);
    EXPECT_EQ(r.truncated_at, c.truncated_at);
  }
}

// ---- cancel

// A cancel during a statement that would run for 600 seconds ends it within
// its first seconds, with the context's error or the driver's report of the
// interruption; the driver answers the calls after it, on every session.
TEST_P(Conformance, CancelEndsALongStatement) {
  auto [ctx, cancel] = Context::Background().WithCancel();
  std::thread canceller([&, cancel = cancel] {
    // Cancel once the server shows the statement running.
    for (int i = 0; facts().lists_sessions && i < 400; ++i) {
      bool running = false;
      for (const auto& p : d_->Require<ProcessAdmin>().Processes(Context::Background()))
        running |= p.info == facts().sleep_600;
      if (running) break;
      std::this_thread::sleep_for(25ms);
    }
    std::this_thread::sleep_for(300ms);
    cancel();
  });
  auto start = Clock::now();
  ResultSummary summary;
  std::string thrown;
  try {
    auto r = d_->Execute(ctx, facts().sleep_600, On());
    summary = SummaryOf(r);
  } catch (const std::exception& e) {
    thrown = e.what();
  }
  auto took = Clock::now() - start;
  canceller.join();
  EXPECT_LT(took, 10s);
  const std::string err = thrown.empty() ? summary.error : thrown;
  auto interrupted = [&](const std::string& e) {
    return e == ctx.Err() || e == facts().interrupted ||
           (facts().interrupted_in_text && e.find(facts().interrupted) != std::string::npos);
  };
  EXPECT_TRUE(interrupted(err)) << err;
  // A cancel after the statement ended does nothing to the next ones.
  cancel();
  for (int i = 0; i < 12; ++i) EXPECT_EQ(Rows(facts().probe), facts().probe_rows);
  // A context cancelled before the call runs nothing.
  auto done = d_->Execute(ctx, server_->Make(scratch_, "never"), On());
  EXPECT_TRUE(interrupted(done.error)) << done.error;
  auto names = NamesOf(d_->Tables(Context::Background(), scratch_.database));
  EXPECT_EQ(std::count(names.begin(), names.end(), scratch_.prefix + "never"), 0);
}

// A hold from a second session keeps each catalogue call that needs the
// held table waiting: none has returned after two seconds, and each returns
// its answer once the hold is released.
TEST_P(Conformance, HoldKeepsCatalogueCallsWaiting) {
  NEEDS_SQL();
  // The default makes PostgreSQL decompile an expression of the table (as
  // for an index on an expression), which opens it.
  Run("CREATE TABLE held (id INT PRIMARY KEY, note TEXT DEFAULT 'none')");
  Run("INSERT INTO held VALUES (1, 'held row')");
  Run("CREATE VIEW held_view AS SELECT * FROM held");
  auto hold = server_->HoldTable(scratch_, "held");
  if (!hold) GTEST_SKIP() << "no second session here holds a table";
  ASSERT_TRUE(hold->Holding());

  struct Running {
    std::string name;
    std::shared_ptr<std::atomic<bool>> done;
    std::future<std::string> error;
  };
  std::vector<Running> running;
  for (const auto& call : HeldCalls()) {
    if (!facts().held_calls.count(call.call)) continue;
    auto done = std::make_shared<std::atomic<bool>>(false);
    auto d = d_;
    std::string db = scratch_.database;
    running.push_back({call.name, done, std::async(std::launch::async, [d, db, done, &call] {
                         std::string err =
                             ErrorOf([&] { call.run(*d, Context::Background(), db, "held"); });
                         *done = true;
                         return err;
                       })});
  }
  std::this_thread::sleep_for(2s);
  for (auto& r : running) EXPECT_FALSE(*r.done) << r.name << " was not held";
  hold->Release();
  for (auto& r : running) {
    ASSERT_EQ(r.error.wait_for(60s), std::future_status::ready) << r.name;
    EXPECT_EQ(r.error.get(), "<no error>") << r.name;
  }
  // The hold left the table as it was, and the held edit reached it.
  std::vector<Row> want = {{1, "held row"}};
  if (facts().held_calls.count(Call::kInsertRow)) want.push_back({2, "inserted"});
  EXPECT_EQ(Rows("SELECT id, note FROM held ORDER BY id"), want);
}

// A cancel during a held catalogue call ends it with the context's error
// long before the hold would end, and the driver answers afterwards.
TEST_P(Conformance, CancelEndsAHeldCatalogueCall) {
  NEEDS_SQL();
  // The default makes PostgreSQL decompile an expression of the table (as
  // for an index on an expression), which opens it.
  Run("CREATE TABLE held (id INT PRIMARY KEY, note TEXT DEFAULT 'none')");
  Run("INSERT INTO held VALUES (1, 'held row')");
  Run("CREATE VIEW held_view AS SELECT * FROM held");
  for (const auto& call : HeldCalls()) {
    if (!facts().held_calls.count(call.call)) continue;
    SCOPED_TRACE(call.name);
    auto hold = server_->HoldTable(scratch_, "held");
    ASSERT_TRUE(hold->Holding());
    auto [ctx, cancel] = Context::Background().WithCancel();
    auto d = d_;
    std::string db = scratch_.database;
    auto start = Clock::now();
    auto error = std::async(std::launch::async, [d, db, ctx = ctx, &call] {
      return ErrorOf([&] { call.run(*d, ctx, db, "held"); });
    });
    std::this_thread::sleep_for(1s);
    cancel();
    bool ended = error.wait_for(10s) == std::future_status::ready;
    EXPECT_TRUE(ended) << "not cancelled";
    hold->Release();
    EXPECT_EQ(error.get(), "context canceled");
    EXPECT_LT(Clock::now() - start, 12s);
    EXPECT_EQ(Rows("SELECT 1 AS one"), (std::vector<Row>{{1}}));
  }
}

// A statement that waits on the client's copy protocol answers: without
// rows it fails at once with kNoCopyData (it never waits for rows no one
// sends, nor holds the session), with rows it stores them; one that writes
// rows to the client has them read and dropped; in a group it fails the
// group at that statement. The session serves the next statement.
TEST_P(Conformance, AStatementOnTheCopyProtocolAnswers) {
  if (facts().copy_in.empty()) GTEST_SKIP() << "the server has no copy protocol";
  Run("CREATE TABLE copied (a INT, b TEXT)");
  auto start = Clock::now();
  ResultSummary none = SummaryOf(d_->Execute(Context::Background(), facts().copy_in, On()));
  EXPECT_NE(none.error.find(kNoCopyData), std::string::npos) << none.error;
  EXPECT_LT(Clock::now() - start, 10s);
  EXPECT_EQ(Rows(facts().probe), facts().probe_rows);

  ExecOptions with = On();
  const std::string rows = "1\tone\n2\t\\N\n";
  with.copy_data = rows;
  ResultSummary copied = SummaryOf(d_->Execute(Context::Background(), facts().copy_in, with));
  EXPECT_EQ(copied.error, "");
  EXPECT_EQ(copied.rows_affected, 2);
  EXPECT_EQ(Rows("SELECT a, b FROM copied ORDER BY a"), (std::vector<Row>{{1, "one"}, {2, {}}}));
  // Empty rows: a table with none copied.
  with.copy_data = std::string_view();
  EXPECT_EQ(SummaryOf(d_->Execute(Context::Background(), facts().copy_in, with)).error, "");

  ResultSummary out = SummaryOf(d_->Execute(Context::Background(), facts().copy_out, On()));
  EXPECT_EQ(out.error, "");
  EXPECT_EQ(out.rows_affected, 2);

  const std::vector<std::string> group = {"INSERT INTO copied (a) VALUES (3)", facts().copy_in,
                                          "INSERT INTO copied (a) VALUES (4)"};
  GroupResult r = d_->RunGroup(Context::Background(), group, On());
  EXPECT_EQ(r.done, 1u);
  EXPECT_NE(r.error.find(kNoCopyData), std::string::npos) << r.error;
  EXPECT_EQ(Rows("SELECT count(*) FROM copied"), (std::vector<Row>{{3}}));
  EXPECT_EQ(Rows(facts().probe), facts().probe_rows);
}

// ---- groups of statements

// RunGroup runs its statements in order and stops at the first that fails:
// it says which one, what the ones before it did stays (each committed on
// its own) and nothing after it runs; inside a transaction they stay part
// of it. A cancel, before or during the group, ends it with the context's
// error at the statement it stopped.
TEST_P(Conformance, RunGroupStopsAtTheFirstFailure) {
  NEEDS_SQL();
  Run("CREATE TABLE grp (id INT PRIMARY KEY)");
  const std::string ins = "INSERT INTO grp (id) VALUES ";
  auto ids = [&] { return Rows("SELECT id FROM grp ORDER BY id"); };
  using Ids = std::vector<Row>;
  struct Case {
    std::string what;
    std::vector<std::string> statements;
    size_t done;
    int64_t rows_affected;
    bool fails;
    Ids ids;
  };
  const Case cases[] = {
      {"all run, one ending in a comment, one in a semicolon",
       {ins + "(1), (2)", ins + "(3) -- three", ins + "(4);"},
       3,
       4,
       false,
       {{1}, {2}, {3}, {4}}},
      {"the third fails",
       {ins + "(1), (2)", ins + "(3)", ins + "(1)", ins + "(4)"},
       2,
       3,
       true,
       {{1}, {2}, {3}}},
      {"the first fails", {"INSERT INTO nosuch (id) VALUES (1)", ins + "(5)"}, 0, 0, true, {}},
      {"none", {}, 0, 0, false, {}},
  };
  for (const Case& c : cases) {
    Run("DELETE FROM grp");
    GroupResult r = d_->RunGroup(Context::Background(), c.statements, On());
    EXPECT_EQ(r.done, c.done) << c.what;
    EXPECT_EQ(r.rows_affected, c.rows_affected) << c.what;
    // Each statement's rows, where the runner tells them apart.
    if (!r.rows_each.empty()) {
      EXPECT_EQ(r.rows_each.size(), r.done) << c.what;
      int64_t sum = 0;
      for (int64_t n : r.rows_each) sum += n;
      EXPECT_EQ(sum, r.rows_affected) << c.what;
    }
    EXPECT_EQ(!r.error.empty(), c.fails) << c.what << ": " << r.error;
    EXPECT_EQ(ids(), c.ids) << c.what;
  }

  // Inside a transaction on a pinned session: the statements before the
  // failure are part of it, and go with its rollback.
  const DriverType type = d_->Type();
  auto* pinner = dynamic_cast<SessionPinner*>(d_.get());
  if (pinner && (type == kSQLite || type == kPostgreSQL || type == kMySQL || type == kMariaDB)) {
    Run("DELETE FROM grp");
    {
      auto session = pinner->Pin(Context::Background(), scratch_.database);
      ASSERT_EQ(session->Execute(Context::Background(), "BEGIN", On()).error, "");
      GroupResult r = session->RunGroup(Context::Background(), cases[1].statements, On());
      EXPECT_EQ(r.done, 2u);
      EXPECT_NE(r.error, "");
      EXPECT_EQ(session->Execute(Context::Background(), "ROLLBACK", On()).error, "");
    }
    EXPECT_EQ(ids(), Ids{});
  }

  // A context cancelled before the group runs nothing.
  auto [ctx, cancel] = Context::Background().WithCancel();
  cancel();
  GroupResult before = d_->RunGroup(ctx, std::vector<std::string>{ins + "(9)"}, On());
  EXPECT_EQ(before, (GroupResult{0, 0, ctx.Err()}));
  EXPECT_EQ(ids(), Ids{});

  // A cancel during the group's second statement, which would run for 600
  // seconds: the first stays, the third never runs.
  auto [during, stop] = Context::Background().WithCancel();
  std::thread canceller([&, stop = stop] {
    for (int i = 0; facts().lists_sessions && i < 400; ++i) {
      bool running = false;
      for (const auto& p : d_->Require<ProcessAdmin>().Processes(Context::Background()))
        running |= p.info.find(facts().sleep_600) != std::string::npos;
      if (running) break;
      std::this_thread::sleep_for(25ms);
    }
    std::this_thread::sleep_for(300ms);
    stop();
  });
  auto start = Clock::now();
  GroupResult r = d_->RunGroup(
      during, std::vector<std::string>{ins + "(1)", facts().sleep_600, ins + "(2)"}, On());
  canceller.join();
  EXPECT_LT(Clock::now() - start, 10s);
  EXPECT_EQ(r, (GroupResult{1, 1, during.Err()}));
  EXPECT_EQ(ids(), (Ids{{1}}));
}

// ---- fast paths

// The round trips of RunGroup for one statement and for six, and of
// TableStructures for one table and for five.
struct FastPathTrips {
  int group_one = 0, group_six = 0;
  int structures_one = 0, structures_five = 0;
};

std::string Trips(int n) { return std::to_string(n) + (n == 1 ? " round trip" : " round trips"); }

// Prints the trips of the driver called name and checks them against its
// facts: a fast path makes no more round trips for the many than for the
// one; any other makes more (so the count tells each path apart).
void ReportFastPaths(const std::string& name, const FastPathTrips& t, const Facts& facts) {
  std::cout << "[ fast paths ] " << name << ": RunGroup of 6 statements in " << Trips(t.group_six)
            << " (of 1: " << t.group_one << "); TableStructures of 5 tables in "
            << Trips(t.structures_five) << " (of 1: " << t.structures_one << ")\n";
  if (facts.group_in_one_trip) {
    EXPECT_EQ(t.group_six, t.group_one) << name;
  } else {
    EXPECT_GT(t.group_six, t.group_one) << name;
  }
  if (facts.bulk_structures) {
    EXPECT_EQ(t.structures_five, t.structures_one) << name;
  } else {
    EXPECT_GT(t.structures_five, t.structures_one) << name;
  }
}

// The trips the second of two calls makes, counted by trips(): the first
// made whatever sessions the call needs.
int TripsOf(const std::function<int()>& trips, const std::function<void()>& call) {
  call();
  std::this_thread::sleep_for(50ms);
  const int before = trips();
  call();
  std::this_thread::sleep_for(50ms);
  return trips() - before;
}

// Each driver's fast paths, counted by a relay between it and its server
// and printed (ReportFastPaths): RunGroup of six statements against one,
// TableStructures of five tables against one. SQLite runs in process:
// nothing to count.
TEST_P(Conformance, FastPathsPrintTheirRoundTrips) {
  const std::string name = GetParam().name;
  if (d_->Type() == kSQLite) {
    std::cout << "[ fast paths ] " << name << ": in process, no round trips\n";
    return;
  }
  ConnectionConfig through = scratch_.config;
  ostrel::testing::RoundTripRelay relay(through.host, through.port);
  if (through.tls_server_name.empty()) through.tls_server_name = through.host;
  through.host = "127.0.0.1";
  through.port = relay.port();
  auto d = GetParam().factory();
  d->Connect(Context::Background(), through);
  auto trips = [&](const std::function<void()>& call) {
    return TripsOf([&] { return relay.trips(); }, call);
  };

  // Six statements that each change or make an object of the test's own.
  std::vector<std::string> six;
  if (facts().sql) {
    Run(server_->Make(scratch_, "grp"));
    for (int i = 1; i <= 6; ++i) {
      six.push_back("INSERT INTO grp (a) VALUES (" + std::to_string(i) + ")");
    }
  } else {
    for (int i = 1; i <= 6; ++i) six.push_back(server_->Make(scratch_, "grp" + std::to_string(i)));
  }
  auto group = [&](size_t n) {
    return trips([&] {
      GroupResult r = d->RunGroup(Context::Background(), std::span(six).first(n), On());
      EXPECT_EQ(r.done, n);
      EXPECT_EQ(r.error, "");
    });
  };
  FastPathTrips t;
  t.group_one = group(1);
  t.group_six = group(6);

  std::vector<std::string> five;
  for (int i = 1; i <= 5; ++i) Run(server_->Make(scratch_, "fast" + std::to_string(i)));
  for (const std::string& table : NamesOf(d_->Tables(Context::Background(), scratch_.database))) {
    if (Lower(table).starts_with(Lower(scratch_.prefix + "fast"))) five.push_back(table);
  }
  ASSERT_EQ(five.size(), 5u);
  auto structures = [&](size_t n) {
    return trips([&] {
      const std::vector<std::string> tables(five.begin(), five.begin() + static_cast<long>(n));
      for (const StructureRead& read :
           d->TableStructures(Context::Background(), scratch_.database, tables)) {
        EXPECT_EQ(read.error, "") << read.table;
      }
    });
  };
  t.structures_one = structures(1);
  t.structures_five = structures(5);
  d->Disconnect();
  ReportFastPaths(name, t, facts());
}

// Where no SQL Server or Oracle runs, their rows above skip: their fast
// paths are counted through the seams their own suites test with, where
// each call the seam takes is one round trip.
TEST(FastPathsThroughTheSeams, PrintTheirRoundTrips) {
  const std::vector<std::string> six = {
      "INSERT INTO grp (a) VALUES (1)", "UPDATE grp SET a = 2", "DELETE FROM grp WHERE a = 3",
      "INSERT INTO grp (a) VALUES (4)", "UPDATE grp SET a = 5", "DELETE FROM grp WHERE a = 6"};
  const std::vector<std::string> five = {"t1", "t2", "t3", "t4", "t5"};
  Facts fast;
  fast.group_in_one_trip = fast.bulk_structures = true;
  const Context& ctx = Context::Background();
  auto paths = [&](Driver& d, const std::function<int()>& trips,
                   const std::function<void(size_t)>& before_group) {
    FastPathTrips t;
    auto group = [&](size_t n) {
      return TripsOf(trips, [&] {
        before_group(n);
        EXPECT_EQ(d.RunGroup(ctx, std::span(six).first(n), {}), (GroupResult{n, 0, ""}));
      });
    };
    auto structures = [&](size_t n) {
      return TripsOf(trips, [&] {
        d.TableStructures(
            ctx, "", std::vector<std::string>(five.begin(), five.begin() + static_cast<long>(n)));
      });
    };
    t.group_one = group(1);
    t.group_six = group(6);
    t.structures_one = structures(1);
    t.structures_five = structures(5);
    return t;
  };

  mssql::seam::Connected sqlserver;
  ReportFastPaths(
      "SQLServer (its seam)",
      paths(
          *sqlserver.driver, [&] { return static_cast<int>(sqlserver.wire->Texts().size()); },
          [](size_t) {}),
      fast);

  auto script = std::make_shared<oracle::seam::Script>();
  oracle::Driver oracle(
      [script](const Context&,
               const oracle::ConnectParams&) -> std::unique_ptr<oracle::Connection> {
        return std::make_unique<oracle::seam::FakeConnection>(script);
      });
  oracle.Connect(ctx, oracle::seam::Config());
  ReportFastPaths(
      "Oracle (its seam)",
      paths(
          oracle, [&] { return static_cast<int>(script->sent.size()); },
          [&](size_t n) {
            // The block hands back how far it got, as the server's would.
            script->answers = {{"EXECUTE IMMEDIATE", {{}, {}, "", 1, {std::to_string(n) + " 0"}}}};
          }),
      fast);
  oracle.Disconnect();
}

// ---- row edits

// The edits of table "edits" (rows 1 and 2 by "id") that match no row, each
// failing with kNoRowMatches: a missing key, a null key, and keys on "name"
// built to match every row (match_all for the update, for the delete).
void ExpectNoRowMatches(Driver& d, const std::string& db, const Json& match_all_update,
                        const Json& match_all_delete) {
  const Context& ctx = Context::Background();
  struct Case {
    std::string what;
    std::function<void()> edit;
  } cases[] = {
      {"update of a missing key",
       [&] {
         d.UpdateRow(ctx, db, "edits", {{"id", 99}}, {{"n", 0}});
       }},
      {"update under a null key",
       [&] {
         d.UpdateRow(ctx, db, "edits", {{"name", nullptr}}, {{"n", 0}});
       }},
      {"update under a key built to match all",
       [&] {
         d.UpdateRow(ctx, db, "edits", {{"name", match_all_update}}, {{"n", 0}});
       }},
      {"delete under a key built to match all",
       [&] {
         d.DeleteRow(ctx, db, "edits", {{"name", match_all_delete}});
       }},
      {"delete of a missing key",
       [&] {
         d.DeleteRow(ctx, db, "edits", {{"id", 2}, {"n", 3}});
       }},
  };
  for (auto& c : cases) EXPECT_EQ(ErrorOf(c.edit), kNoRowMatches) << c.what;
}

// Row edits bind their values: text built to break out of a literal is
// stored as it is, a key built to match everything matches nothing, and an
// update or delete that matches no row fails with "no row matches the given
// key" (a row found whose values stay the same counts as matched).
TEST_P(Conformance, RowEditsAreBoundAndReportNoMatch) {
  if (facts().documents) {
    // Documents: a key's values are values too, so that a key built as an
    // operator that matches everything matches nothing.
    const std::string db = scratch_.database;
    std::string tricky = "O'Brien \\' OR 1=1 -- \"x\"\n\\";
    if (facts().text_holds_nul) tricky += std::string("\0end", 4);
    d_->InsertRow(Context::Background(), db, "edits",
                  {{"id", 1}, {"name", tricky}, {"n", nullptr}});
    d_->InsertRow(Context::Background(), db, "edits", {{"id", 2}, {"name", "two"}, {"n", 2}});
    EXPECT_EQ(Documents("edits").at(0), (SortedJson{{"id", 1}, {"name", tricky}, {"n", nullptr}}));

    d_->UpdateRow(Context::Background(), db, "edits", {{"id", 1}}, {{"name", "x"}, {"n", 7}});
    EXPECT_NO_THROW(
        d_->UpdateRow(Context::Background(), db, "edits", {{"id", 1}}, {{"name", "x"}}));
    ExpectNoRowMatches(*d_, db, {{"$exists", true}}, {{"$ne", ""}});
    EXPECT_EQ(Documents("edits"),
              (std::vector<SortedJson>{{{"id", 1}, {"name", "x"}, {"n", 7}},
                                       {{"id", 2}, {"name", "two"}, {"n", 2}}}));

    d_->DeleteRow(Context::Background(), db, "edits", {{"id", 2}, {"name", "two"}});
    EXPECT_EQ(ErrorOf([&] {
                d_->DeleteRow(Context::Background(), db, "edits", {{"id", 2}});
              }),
              kNoRowMatches);
    EXPECT_EQ(Documents("edits").size(), 1u);
    return;
  }
  NEEDS_SQL();
  Run("CREATE TABLE edits (id INT PRIMARY KEY, name TEXT, n INT)");
  std::string tricky = "O'Brien \\' OR 1=1 -- \"x\"\n\\";
  if (facts().text_holds_nul) tricky += std::string("\0end", 4);
  const std::string db = scratch_.database;
  d_->InsertRow(Context::Background(), db, "edits", {{"id", 1}, {"name", tricky}, {"n", nullptr}});
  d_->InsertRow(Context::Background(), db, "edits", {{"id", 2}, {"name", "two"}, {"n", 2}});
  EXPECT_EQ(Rows("SELECT name, n FROM edits WHERE id = 1"), (std::vector<Row>{{tricky, nullptr}}));

  d_->UpdateRow(Context::Background(), db, "edits", {{"id", 1}}, {{"name", "x"}, {"n", 7}});
  EXPECT_NO_THROW(d_->UpdateRow(Context::Background(), db, "edits", {{"id", 1}}, {{"name", "x"}}));
  const std::string everything = "' OR '1'='1";
  ExpectNoRowMatches(*d_, db, everything, everything);
  EXPECT_EQ(Rows("SELECT id, name, n FROM edits ORDER BY id"),
            (std::vector<Row>{{1, "x", 7}, {2, "two", 2}}));

  d_->DeleteRow(Context::Background(), db, "edits", {{"id", 2}, {"name", "two"}});
  EXPECT_EQ(ErrorOf([&] {
              d_->DeleteRow(Context::Background(), db, "edits", {{"id", 2}});
            }),
            kNoRowMatches);
  EXPECT_EQ(Rows("SELECT id FROM edits"), (std::vector<Row>{{1}}));
}

// A row keyed by a date-time is edited and deleted through the key as the
// page holds it (RFC 3339), whatever form the server stores it in; the
// stored form itself still matches.
TEST_P(Conformance, RowEditsFindADateTimeKey) {
  NEEDS_SQL();
  if (facts().documents) GTEST_SKIP() << "documents have no column types";
  // Names quoted, so that they keep their case on every server.
  const std::string table = Sql().QuoteIdent("stamps"), at = Sql().QuoteIdent("at"),
                    note = Sql().QuoteIdent("note");
  Run("CREATE TABLE " + table + " (" + at + " " + facts().time_type + " PRIMARY KEY, " + note +
      " VARCHAR(20))");
  auto literal = [&](const std::string& text) {
    return std::regex_replace(facts().time_literal, std::regex("\\{\\}"), text);
  };
  for (const auto& [time, text] :
       {std::pair{"2024-03-01 10:20:30", "whole"}, std::pair{"2024-03-01 10:20:30.5", "fraction"},
        std::pair{"2024-03-02 00:00:00", "midnight"}}) {
    Run("INSERT INTO " + table + " VALUES (" + literal(time) + ", " + Sql().Literal(text) + ")");
  }
  const std::string select = "SELECT " + at + ", " + note + " FROM " + table + " ORDER BY " + at;
  auto page = ostrel::testing::PageRows(*d_, select, On());
  ASSERT_EQ(page.size(), 3u);
  EXPECT_EQ(page[0][0], "2024-03-01T10:20:30Z");
  EXPECT_EQ(page[1][0], "2024-03-01T10:20:30.5Z");
  const std::string db = scratch_.database;
  const Context& ctx = Context::Background();
  d_->UpdateRow(ctx, db, "stamps", {{"at", page[0][0]}}, {{"note", "edited"}});
  d_->UpdateRow(ctx, db, "stamps", {{"at", page[1][0]}}, {{"note", "edited too"}});
  d_->DeleteRow(ctx, db, "stamps", {{"at", page[2][0]}});
  auto after = ostrel::testing::PageRows(*d_, select, On());
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[0], (std::vector<Json>{page[0][0], "edited"}));
  EXPECT_EQ(after[1], (std::vector<Json>{page[1][0], "edited too"}));
  // The form the server was given matches too; another instant matches none.
  d_->UpdateRow(ctx, db, "stamps", {{"at", "2024-03-01 10:20:30"}}, {{"note", "again"}});
  EXPECT_EQ(ErrorOf([&] {
              d_->DeleteRow(ctx, db, "stamps", {{"at", "2024-03-01T10:20:31Z"}});
            }),
            kNoRowMatches);
  EXPECT_EQ(ostrel::testing::PageRows(*d_, select, On())[0][1], "again");
}

// The text of a cell whatever its JSON (Oracle delivers numbers as text).
std::string TextOf(const Json& cell) {
  return cell.is_string() ? cell.get<std::string>() : cell.dump();
}

// Columns the server computes are marked in the catalogue; an insert leaves
// them out (so that a whole row, computed values and all, inserts), and an
// update of one is refused before it is sent, changing nothing.
TEST_P(Conformance, ComputedColumnsAreMarkedAndNeverWritten) {
  NEEDS_SQL();
  if (facts().documents) GTEST_SKIP() << "documents have no computed fields";
  Run(facts().computed_table);
  const std::string db = scratch_.database;
  const Context& ctx = Context::Background();
  auto structure = d_->TableStructure(ctx, db, "computed");
  ASSERT_TRUE(structure.columns);
  std::vector<std::pair<std::string, bool>> marks;
  for (const auto& c : *structure.columns) marks.emplace_back(c.name, c.generated);
  EXPECT_EQ(marks, (std::vector<std::pair<std::string, bool>>{
                       {"id", false}, {"a", false}, {"twice", true}, {"thrice", true}}));
  EXPECT_NE(DumpJson(Json(structure)).find(R"("name":"twice")"), std::string::npos);
  EXPECT_EQ(DumpJson(Json((*structure.columns)[1])).find("generated"), std::string::npos);

  d_->InsertRow(ctx, db, "computed", {{"id", 1}, {"a", 2}, {"twice", 99}, {"thrice", 99}});
  d_->UpdateRow(ctx, db, "computed", {{"id", 1}}, {{"a", 5}});
  const std::string q = Sql().QuoteIdent("twice") + ", " + Sql().QuoteIdent("thrice") + " FROM " +
                        Sql().QuoteIdent("computed");
  auto values = [&] {
    auto rows = Rows("SELECT " + q);
    return rows.size() == 1 ? TextOf(rows[0][0]) + " " + TextOf(rows[0][1]) : "(rows)";
  };
  EXPECT_EQ(values(), "10 15");
  EXPECT_EQ(ErrorOf([&] {
              d_->UpdateRow(ctx, db, "computed", {{"id", 1}}, {{"a", 1}, {"twice", 1}});
            }),
            GeneratedColumnError("twice"));
  EXPECT_EQ(values(), "10 15");
}

// ---- names

// A name holding quotes, a backquote, a bracket, a semicolon, a line feed,
// "_" and unicode goes through every catalogue and DDL operation the driver
// offers and acts on its own object only: the siblings whose names a
// mis-quoted, cut or LIKE-matched name would reach stay untouched.
TEST_P(Conformance, QuirkyNamesActOnTheirObjectOnly) {
  const std::string db = scratch_.database;
  const std::string quirky = "items" + kQuirk;
  const std::string like = "itemsX" + kQuirk.substr(1);  // "_" matches it in a LIKE
  const std::string prefix = "items";                    // a name cut at the first quote
  const std::string column = "note" + kQuirk;
  if (facts().documents) {
    // Collections: each name, addressed in every text the driver builds,
    // reaches its own collection alone.
    const std::vector<std::string> all = Sorted({quirky, like, prefix});
    for (const auto& name : all) {
      d_->InsertRow(Context::Background(), db, name, {{"id", 1}, {column, "one"}, {"note", "n1"}});
      d_->InsertRow(Context::Background(), db, name, {{"id", 2}, {column, "two"}, {"note", "n2"}});
    }
    EXPECT_EQ(NamesOf(d_->Tables(Context::Background(), db)), all);
    const std::vector<SortedJson> untouched = {{{"id", 1}, {column, "one"}, {"note", "n1"}},
                                               {{"id", 2}, {column, "two"}, {"note", "n2"}}};
    d_->UpdateRow(Context::Background(), db, quirky, {{"id", 1}}, {{column, "one'"}});
    d_->UpdateRow(Context::Background(), db, quirky, {{column, "two"}}, {{"note", "n2'"}});
    d_->DeleteRow(Context::Background(), db, quirky, {{"id", 1}});
    EXPECT_EQ(Documents(quirky),
              (std::vector<SortedJson>{{{"id", 2}, {column, "two"}, {"note", "n2'"}}}));
    for (const auto& sibling : {like, prefix}) EXPECT_EQ(Documents(sibling), untouched) << sibling;

    // The fields of the quirky collection alone.
    EXPECT_EQ(ColumnNames(d_->TableStructure(Context::Background(), db, quirky)),
              (std::vector<std::string>{"_id", "id", "note", column}));
    EXPECT_EQ(Rows(mongodb::Addressed(quirky) + ".countDocuments({})"), (std::vector<Row>{{1}}));

    // Its documents to JSON records and back into a sibling's copy.
    auto* json = dynamic_cast<JSONExporter*>(d_.get());
    ASSERT_NE(json, nullptr);
    std::vector<Json> records;
    json->ExportJSON(Context::Background(), db, like, [&](const Json& r) { records.push_back(r); });
    ASSERT_EQ(records.size(), 2u);
    size_t next = 0;
    const std::string copy = quirky + "copy";
    EXPECT_EQ(json->ImportJSON(Context::Background(), db, copy,
                               [&](Json& r) {
                                 if (next == records.size()) return false;
                                 r = records[next++];
                                 return true;
                               }),
              2);
    EXPECT_EQ(Documents(copy, true), Documents(like, true));

    // The drop text removes the quirky collection alone; the collection is
    // made again by name.
    Run(d_->DropTableSQL(db, quirky));
    Run(d_->DropTableSQL(db, copy));
    EXPECT_EQ(NamesOf(d_->Tables(Context::Background(), db)), Sorted({like, prefix}));
    for (const auto& sibling : {like, prefix}) EXPECT_EQ(Documents(sibling), untouched) << sibling;
    auto* creator = dynamic_cast<CollectionCreator*>(d_.get());
    ASSERT_NE(creator, nullptr);
    creator->CreateCollection(Context::Background(), db, quirky);
    EXPECT_EQ(NamesOf(d_->Tables(Context::Background(), db)), all);
    EXPECT_TRUE(Documents(quirky).empty());
    return;
  }
  if (!facts().sql) {
    // Keys: each name reaches its own key alone, in the listing and in the
    // row edits.
    const std::string p = scratch_.prefix;
    for (const auto& name : {quirky, like, prefix})
      d_->InsertRow(Context::Background(), db, p + name, {{"value", "v " + name}});
    auto ours = [&] {
      std::vector<std::string> out;
      for (const auto& n : NamesOf(d_->Tables(Context::Background(), db)))
        if (n.starts_with(p)) out.push_back(n.substr(p.size()));
      return out;
    };
    EXPECT_EQ(ours(), Sorted({quirky, like, prefix}));
    d_->UpdateRow(Context::Background(), db, p + quirky, {}, {{"value", "changed"}});
    d_->DeleteRow(Context::Background(), db, p + like, {});
    EXPECT_EQ(ours(), Sorted({quirky, prefix}));
    EXPECT_EQ(ErrorOf([&] { d_->DeleteRow(Context::Background(), db, p + like, {}); }),
              kNoRowMatches);
    EXPECT_EQ(Rows("GET " + p + "items"), (std::vector<Row>{{"GET", "v " + prefix}}));
    return;
  }
  TableDefinition def;
  def.columns = std::vector<TableColumn>{Col("id", "INTEGER", true), Col(column, "TEXT"),
                                         Col("note", "TEXT")};
  def.primary_key = {"id"};
  for (const auto& name : {quirky, like, prefix}) {
    def.name = name;
    MakeTable(def);
  }
  auto q = [&](const std::string& name) { return Sql().QualifiedTable(db, name); };
  auto rows_of = [&](const std::string& name) {
    return Rows("SELECT * FROM " + q(name) + " ORDER BY 1");
  };
  const std::vector<std::string> all = Sorted({quirky, like, prefix});
  EXPECT_EQ(NamesOf(d_->Tables(Context::Background(), db)), all);

  // Rows: one edit at a time on the quirky table, in the quirky column.
  for (const auto& name : {quirky, like, prefix}) {
    d_->InsertRow(Context::Background(), db, name, {{column, "one"}, {"note", "n1"}});
    d_->InsertRow(Context::Background(), db, name, {{column, "two"}, {"note", "n2"}});
  }
  const std::vector<Row> untouched = {{1, "one", "n1"}, {2, "two", "n2"}};
  d_->UpdateRow(Context::Background(), db, quirky, {{"id", 1}}, {{column, "one'"}});
  d_->UpdateRow(Context::Background(), db, quirky, {{column, "two"}}, {{"note", "n2'"}});
  d_->DeleteRow(Context::Background(), db, quirky, {{"id", 1}});
  EXPECT_EQ(rows_of(quirky), (std::vector<Row>{{2, "two", "n2'"}}));
  for (const auto& sibling : {like, prefix}) EXPECT_EQ(rows_of(sibling), untouched) << sibling;

  // Structure and CREATE text of the quirky table alone; the text runs in
  // another database and makes the same table.
  def.name = quirky;
  auto structure = d_->TableStructure(Context::Background(), db, quirky);
  EXPECT_EQ(ColumnNames(structure), (std::vector<std::string>{"id", column, "note"}));
  std::string create = d_->ShowCreateTable(Context::Background(), db, quirky);
  Scratch other = Another();
  auto od = Connected(other);
  RunOn(*od, create, {.database = other.database});
  EXPECT_EQ(NamesOf(od->Tables(Context::Background(), other.database)),
            std::vector<std::string>{quirky});
  EXPECT_EQ(ColumnNames(od->TableStructure(Context::Background(), other.database, quirky)),
            ColumnNames(structure));

  // The next id of the quirky table alone.
  d_->Require<ObjectAdmin>().ResetAutoIncrement(Context::Background(), db, quirky, 100);
  d_->InsertRow(Context::Background(), db, quirky, {{column, "hundred"}});
  d_->InsertRow(Context::Background(), db, prefix, {{column, "three"}});
  EXPECT_EQ(rows_of(quirky).back()[0], 100);
  EXPECT_EQ(rows_of(prefix).back()[0], 3);
  d_->DeleteRow(Context::Background(), db, prefix, {{"id", 3}});

  // Views over the quirky table and a sibling; dropping one keeps the other.
  const std::string view = "view" + kQuirk;
  const std::string sibling_view = "view";
  d_->Require<ObjectAdmin>().CreateView(Context::Background(), db, view,
                                        "SELECT * FROM " + q(quirky));
  d_->Require<ObjectAdmin>().CreateView(Context::Background(), db, sibling_view,
                                        "SELECT * FROM " + q(prefix));
  EXPECT_EQ(NamesOf(d_->Views(Context::Background(), db)), Sorted({view, sibling_view}));
  EXPECT_EQ(Rows("SELECT " + Sql().QuoteIdent(column) + " FROM " + q(view) + " ORDER BY 1"),
            (std::vector<Row>{{"hundred"}, {"two"}}));
  d_->Require<ObjectAdmin>().DropView(Context::Background(), db, view);
  EXPECT_EQ(NamesOf(d_->Views(Context::Background(), db)), std::vector<std::string>{sibling_view});
  d_->Require<ObjectAdmin>().DropView(Context::Background(), db, sibling_view);

  // An ALTER script of the quirky table adds a column to it alone.
  TableDefinition desired = def;
  desired.columns = structure.columns;
  desired.columns->push_back(Col("added" + kQuirk, "TEXT"));
  Run(d_->AlterTableSQL(db, structure, desired));
  EXPECT_EQ(ColumnNames(d_->TableStructure(Context::Background(), db, quirky)),
            (std::vector<std::string>{"id", column, "note", "added" + kQuirk}));
  for (const auto& sibling : {like, prefix}) {
    EXPECT_EQ(ColumnNames(d_->TableStructure(Context::Background(), db, sibling)),
              (std::vector<std::string>{"id", column, "note"}))
        << sibling;
  }

  // The removal texts the application runs: emptying, the cascading drop,
  // the plain drop.
  Run(Sql().DeleteAllRowsSQL(db, quirky));
  EXPECT_TRUE(rows_of(quirky).empty());
  for (const auto& sibling : {like, prefix}) EXPECT_EQ(rows_of(sibling), untouched) << sibling;
  std::string cascade = Sql().DropTableCascadeSQL(db, quirky);
  if (!cascade.empty()) {
    std::string off = Sql().ForeignKeyChecksSQL(false);
    std::unique_ptr<Session> session;
    if (auto* pinner = dynamic_cast<SessionPinner*>(d_.get())) {
      session = pinner->Pin(Context::Background(), "");
    }
    StatementRunner& on = session ? static_cast<StatementRunner&>(*session) : *d_;
    auto run = [&](const std::string& sql) {
      if (sql.empty()) return;
      auto r = on.Execute(Context::Background(), sql, On());
      EXPECT_EQ(r.error, "") << sql;
    };
    run(off);
    run(cascade);
    run(Sql().ForeignKeyChecksSQL(true));
    EXPECT_EQ(NamesOf(d_->Tables(Context::Background(), db)), Sorted({like, prefix}));
    MakeTable(def);
  }
  Run(d_->DropTableSQL(db, quirky));
  EXPECT_EQ(NamesOf(d_->Tables(Context::Background(), db)), Sorted({like, prefix}));
  for (const auto& sibling : {like, prefix}) EXPECT_EQ(rows_of(sibling), untouched) << sibling;

  // Databases, where the driver makes them.
  if (facts().makes_databases) {
    const std::string quirky_db = UniqueName() + kQuirk;
    const std::string prefix_db = quirky_db.substr(0, quirky_db.find('\''));
    d_->Require<ObjectAdmin>().CreateDatabase(Context::Background(), prefix_db);
    d_->Require<ObjectAdmin>().CreateDatabase(Context::Background(), quirky_db);
    auto names = [&] {
      std::set<std::string> out;
      for (const auto& d : d_->Databases(Context::Background())) {
        if (d.name.starts_with(prefix_db)) out.insert(d.name);
      }
      return out;
    };
    EXPECT_EQ(names(), (std::set<std::string>{prefix_db, quirky_db}));
    d_->Require<ObjectAdmin>().DropDatabase(Context::Background(), quirky_db);
    EXPECT_EQ(names(), std::set<std::string>{prefix_db});
    d_->Require<ObjectAdmin>().DropDatabase(Context::Background(), prefix_db);
    EXPECT_TRUE(names().empty());
  }
}

// ---- the dump

// The dump of a small database with such names, restored by the server's
// own client into an empty database, gives the same tables, views and rows.
TEST_P(Conformance, DumpRestoresWithTheServersClient) {
  const std::string db = scratch_.database;
  const std::string quirky = "items" + kQuirk;
  const std::string column = "note" + kQuirk;
  if (facts().documents) {
    // Collections of such names and texts, through the MongoDB shell.
    int id = 0;
    for (const std::string& text :
         {std::string("O'Brien"), std::string("two\nlines\r\n;"), std::string("\\' -- \"`]"),
          std::string("\xc3\xbc\xe5\x90\x8d"), std::string("a\0b", 3)}) {
      ++id;
      d_->InsertRow(Context::Background(), db, quirky, {{"id", id}, {column, text}});
      d_->InsertRow(Context::Background(), db, "items", {{"id", id}, {column, text + "!"}});
    }
    d_->InsertRow(Context::Background(), db, quirky, {{"id", ++id}, {column, nullptr}});
    DumpOptions options;
    options.include_structure = options.include_data = true;
    std::string dump = d_->DumpDatabase(Context::Background(), db, options)->ReadAll();
    EXPECT_NE(dump.find(mongodb::Addressed(quirky) + ".insertOne("), std::string::npos);
    if (auto why = server_->WhyNoClient(); !why.empty()) GTEST_SKIP() << why;
    Scratch restored = Another();
    ClientRun(restored, dump);
    auto rd = Connected(restored);
    EXPECT_EQ(NamesOf(rd->Tables(Context::Background(), restored.database)),
              Sorted({quirky, "items"}));
    for (const auto& name : {quirky, std::string("items")}) {
      auto want = Documents(name, true);
      EXPECT_EQ(want.size(), name == quirky ? 6u : 5u) << name;
      EXPECT_EQ(Documents(*rd, restored.database, name, true), want) << name;
    }
    return;
  }
  NEEDS_SQL();
  TableDefinition def;
  def.columns = std::vector<TableColumn>{Col("id", "INTEGER", true), Col(column, "TEXT")};
  def.primary_key = {"id"};
  for (const auto& name : {quirky, std::string("items")}) {
    def.name = name;
    MakeTable(def);
  }
  std::string nul = facts().text_holds_nul ? std::string("a\0b", 3) : "a b";
  for (const std::string& text :
       {std::string("O'Brien"), std::string("two\nlines\r\n;"), std::string("\\' -- \"`]"),
        std::string("\xc3\xbc\xe5\x90\x8d"), nul}) {
    d_->InsertRow(Context::Background(), db, quirky, {{column, text}});
    d_->InsertRow(Context::Background(), db, "items", {{column, text + "!"}});
  }
  d_->InsertRow(Context::Background(), db, quirky, {{column, nullptr}});
  d_->InsertRow(Context::Background(), db, "items", {{column, nullptr}});
  d_->Require<ObjectAdmin>().CreateView(Context::Background(), db, "view" + kQuirk,
                                        "SELECT * FROM " + Sql().QualifiedTable(db, quirky));

  DumpOptions options;
  options.include_structure = options.include_data = options.add_drop_table = true;
  std::string dump = d_->DumpDatabase(Context::Background(), db, options)->ReadAll();
  Scratch restored = Another();
  ClientRun(restored, dump);

  auto rd = Connected(restored);
  EXPECT_EQ(NamesOf(rd->Tables(Context::Background(), restored.database)),
            NamesOf(d_->Tables(Context::Background(), db)));
  EXPECT_EQ(NamesOf(rd->Views(Context::Background(), restored.database)),
            std::vector<std::string>{"view" + kQuirk});
  for (const auto& name : {quirky, std::string("items"), "view" + kQuirk}) {
    const std::string select = "SELECT * FROM " + Sql().QualifiedTable(db, name) + " ORDER BY 1";
    const std::string again =
        "SELECT * FROM " + Sql().QualifiedTable(restored.database, name) + " ORDER BY 1";
    auto want = Rows(select);
    EXPECT_EQ(want.size(), 6u) << name;
    auto got = RunOn(*rd, again, {.database = restored.database});
    EXPECT_EQ(got.rows.value_or(std::vector<Row>{}), want) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(Drivers, Conformance, ::testing::ValuesIn(Targets()),
                         [](const ::testing::TestParamInfo<Target>& info) {
                           return info.param.name;
                         });

}  // namespace
}  // namespace ostrel::driver
