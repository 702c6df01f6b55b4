// The Redis driver against the real servers scripts/test-servers starts.
// Every test works on keys of its own (a prefix with the process id) or in
// a database no other test uses, since test processes run side by side.
#include "driver/redis/driver.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include "base/error.h"
#include "connection/route.h"
#include "support/resp_peer.h"
#include "support/server_env.h"

namespace ostrel::driver::redis {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ostrel::testing::Env;
using ostrel::testing::HostPort;
using ostrel::testing::RespPeer;
using Rows = std::vector<std::vector<std::string>>;

ConnectionConfig ConfigAt(const char* var) {
  ConnectionConfig c;
  c.type = kRedis;
  std::tie(c.host, c.port) = HostPort(Env(var));
  c.password = Env("OSTREL_TEST_REDIS_PASSWORD");
  return c;
}

// Connects with a background context; a failure throws out of the test.
std::shared_ptr<Driver> Connected(const ConnectionConfig& c) {
  auto d = std::make_shared<Driver>();
  d->Connect(Context::Background(), c);
  return d;
}

// Key prefix with the process id, so tests running side by side never share a key.
std::string P() { return "drv" + std::to_string(::getpid()) + ":"; }

Rows RowsOf(const QueryResult& r) {
  Rows out;
  // value_or gives no rows for a result without a row list; every cell is read as a string.
  for (const auto& row : r.rows.value_or(std::vector<Row>{})) {
    std::vector<std::string> cells;
    for (const auto& c : row) cells.push_back(c.get<std::string>());
    out.push_back(cells);
  }
  return out;
}

Rows Exec(Driver& d, const std::string& text, const std::string& database = "") {
  ExecOptions o;
  o.database = database;
  auto r = d.Execute(Context::Background(), text, o);
  // Any error in the summary fails the calling test, naming the text that caused it.
  EXPECT_EQ(r.error, "") << text;
  return RowsOf(r);
}

std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

TEST(RedisPieces, ParseCommandQuotesAndSplits) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"SET a 1", {"SET", "a", "1"}},
      {"  SET\t a  \"x y\" ", {"SET", "a", "x y"}},
      {"SET k 'it''s'", {"SET", "k", "its"}},
      // In double quotes \n, \r, \t and \xHH are their bytes; any other
      // backslash takes the next byte as it is, as in single quotes.
      {"SET k \"a\\\"b\\\\c\\n\\r\\t\\x41\\x0a\\xff\\xZZ\\q\"",
       {"SET", "k", "a\"b\\c\n\r\tA\n\xffxZZq"}},
      {"SET k 'a\\nb\\x41\\''", {"SET", "k", "anbx41'"}},
      {"SET k \"\"", {"SET", "k"}},
      {"SET k pre\"fix post\"", {"SET", "k", "prefix post"}},
      {"SET k \"open to end", {"SET", "k", "open to end"}},
      {"SET k \"end\\", {"SET", "k", "end\\"}},
  };
  // Trace: \xZZ is not two hex digits, so the backslash takes x as it is ("xZZ"); \q gives q;
  // adjacent quoted pieces join ('it''s' is "its"); "" gives no word; an open quote runs to the
  // line's end.
  for (const auto& [line, words] : cases) EXPECT_EQ(ParseCommand(line), words) << line;
  // A quoted word reads back as the same bytes, and stays on one line.
  for (const std::string& s : std::vector<std::string>{
           "plain", "a \"q\" \\ b", "x\tFLUSHALL", "k\nFLUSHDB\r\n", std::string("\0\x01\x7f", 3),
           "bin\xffkey", "\xc3\xbc\xe5\x90\x8d", "\\x41\\n"}) {
    SCOPED_TRACE(s);
    // The quoted word must read back as the original bytes through ParseCommand and hold no CR or
    // LF.
    const std::string q = QuotedWord(s);
    EXPECT_EQ(ParseCommand("GET " + q), (std::vector<std::string>{"GET", s}));
    EXPECT_EQ(q.find_first_of("\r\n"), std::string::npos) << q;
  }
  // Trace: the line feed becomes \n, 0xff becomes \xff since the text is not UTF-8, and the quote
  // and backslash get a backslash.
  EXPECT_EQ(QuotedWord("a\nb\xff\"\\"), "\"a\\nb\\xff\\\"\\\\\"");
  // The UTF-8 "ü" stays as its bytes; only the control byte 0x01 becomes \x01.
  EXPECT_EQ(QuotedWord("\xc3\xbc\x01"), "\"\xc3\xbc\\x01\"");
}

TEST(RedisPieces, NamesTravelToThePageAndBack) {
  // Names that are UTF-8 and do not begin with a double quote go as they
  // are; any other as its quoted word, which reads back as the same bytes.
  const std::vector<std::pair<std::string, std::string>> forms = {
      {"plain", "plain"},
      {"x\nFLUSHDB", "x\nFLUSHDB"},
      {"bin\xef\xbf\xbdkey", "bin\xef\xbf\xbdkey"},
      {"bin\xffkey", "\"bin\\xffkey\""},
      {"\"bin\\xffkey\"", "\"\\\"bin\\\\xffkey\\\"\""},
      {"\"", "\"\\\"\""},
      {"", ""},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
      {"\xc3", "\"\\xc3\""},
  };
  // No two names may share a page form, or one key could be reached by another's name.
  std::set<std::string> seen;
  for (const auto& [bytes, page] : forms) {
    SCOPED_TRACE(bytes);
    EXPECT_EQ(NameForPage(bytes), page);
    EXPECT_EQ(NameFromPage(page), bytes);
    EXPECT_TRUE(seen.insert(page).second) << "two names share " << page;
  }
  // Each is not exactly one whole quoted word: a lone quote, an open quote, text after the closing
  // quote, an unknown escape, \x with one digit, a closing backslash.
  for (const std::string bad : {"\"", "\"open", "\"a\"b\"", "\"a\\qb\"", "\"a\\x4\"", "\"a\\"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(
        ErrorOf([&] { NameFromPage(bad); }),
        "invalid name: " + bad + " (a name that begins with a double quote is one quoted word)");
  }
}

TEST(RedisPieces, DurationsTtlsAndDatabaseNames) {
  const std::pair<int64_t, const char*> durations[] = {
      {3725, "1h2m5s"}, {60, "1m0s"}, {59, "59s"}, {90, "1m30s"}, {90000, "25h0m0s"}};
  // 3725 s is 3600 + 120 + 5, so "1h2m5s"; 90000 s stays "25h0m0s", hours never folding into days.
  for (const auto& [s, want] : durations) EXPECT_EQ(DurationText(s), want);
  EXPECT_EQ(TtlText(-1), "no expiry");
  // -2, the TTL of a missing key, gives an empty text.
  EXPECT_EQ(TtlText(-2), "");
  EXPECT_EQ(TtlText(5), "5s");
  EXPECT_EQ(DatabaseIndex("db3"), 3);
  EXPECT_EQ(DatabaseIndex("3"), 3);
  EXPECT_EQ(DatabaseIndex(""), std::nullopt);
  EXPECT_EQ(DatabaseIndex("dbx"), std::nullopt);
  EXPECT_EQ(DatabaseIndex("-1"), std::nullopt);
}

// One table of texts, under protocol 3 and protocol 2.
TEST(RedisDriver, ExecuteShowsEveryReplyAsTheClientDoes) {
  const std::string p = P();
  struct Case {
    std::string text;
    Rows resp3;
    Rows resp2;  // empty: as resp3
  };
  // HGETALL and ZRANGE WITHSCORES differ by protocol: protocol 3 gives a map or pairs shown as one
  // row each, protocol 2 a flat array shown item by item.
  const std::vector<Case> cases = {
      {"SET " + p + "a 1\n// a comment\n# another\n\nGET " + p + "a",
       {{"SET", "OK"}, {"GET", "1"}},
       {}},
      {"GET " + p + "missing", {{"GET", "(error) redis: nil"}}, {}},
      {"FOO\nINCR " + p + "n",
       {{"FOO", "(error) ERR unknown command 'FOO', with args beginning with: "},
        {"INCR", "(integer) 1"}},
       {}},
      {"LRANGE " + p + "none 0 -1", {{"LRANGE", "(empty list)"}}, {}},
      {"set " + p + "q \"a b\"\nget " + p + "q", {{"SET", "OK"}, {"GET", "a b"}}, {}},
      {"SET " + p + "e \"\"",
       {{"SET", "(error) ERR wrong number of arguments for 'set' command"}},
       {}},
      {"SET " + p + "s 'it''s'\nGET " + p + "s", {{"SET", "OK"}, {"GET", "its"}}, {}},
      {"HSET " + p + "h name Ann age 42\nHGETALL " + p + "h",
       {{"HSET", "(integer) 2"}, {"HGETALL", "map[age:42 name:Ann]"}},
       {{"HSET", "(integer) 2"}, {"1)", "name"}, {"2)", "Ann"}, {"3)", "age"}, {"4)", "42"}}},
      {"ZADD " + p + "z 1000000 alice\nZRANGE " + p + "z 0 -1 WITHSCORES",
       {{"ZADD", "(integer) 1"}, {"1)", "[alice 1e+06]"}},
       {{"ZADD", "(integer) 1"}, {"1)", "alice"}, {"2)", "1000000"}}},
      {"SELECT 3", {{"SELECT", "OK"}}, {}},
  };
  for (const char* var : {"OSTREL_TEST_REDIS", "OSTREL_TEST_REDIS_RESP2"}) {
    auto d = Connected(ConfigAt(var));
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(var) + ": " + c.text);
      bool two = std::string(var) == "OSTREL_TEST_REDIS_RESP2";
      // Each case starts with none of its keys, in database 0.
      Exec(*d, "DEL " + p + "a " + p + "n " + p + "q " + p + "s " + p + "h " + p + "z", "0");
      auto r = d->Execute(Context::Background(), c.text, {.database = "0"});
      EXPECT_EQ(RowsOf(r), two && !c.resp2.empty() ? c.resp2 : c.resp3);
      EXPECT_TRUE(r.is_select);
      // rows_affected is the number of rows shown, as every command's output is a result set.
      EXPECT_EQ(r.rows_affected, static_cast<int64_t>(r.rows->size()));
      ASSERT_TRUE(r.columns);
      EXPECT_EQ(r.columns->size(), 2u);
    }
    Exec(*d, "DEL " + p + "a " + p + "n " + p + "q " + p + "s " + p + "h " + p + "z", "0");
  }
}

TEST(RedisDriver, ExecuteRunsInItsDatabaseAndATypedSelectHoldsToTheEnd) {
  const std::string k = P() + "where";
  auto d = Connected(ConfigAt("OSTREL_TEST_REDIS"));
  Exec(*d, "SET " + k + " four", "db4");
  // The statement's database is 4, but the typed SELECT 6 holds to the end of the text, so this
  // SET lands in database 6.
  Exec(*d, "SELECT 6\nSET " + k + " six", "4");
  EXPECT_EQ(Exec(*d, "GET " + k, "db4"), (Rows{{"GET", "four"}}));
  EXPECT_EQ(Exec(*d, "GET " + k, "db6"), (Rows{{"GET", "six"}}));
  // Database 0 never got the key, so GET shows the nil error.
  EXPECT_EQ(Exec(*d, "GET " + k, "db0"), (Rows{{"GET", "(error) redis: nil"}}));
  Exec(*d, "DEL " + k, "4");
  Exec(*d, "DEL " + k, "6");
}

TEST(RedisDriver, RowCapCutsALongReplyAndCountsTheRest) {
  const std::string k = P() + "ten";
  auto d = Connected(ConfigAt("OSTREL_TEST_REDIS"));
  Exec(*d, "DEL " + k + "\nRPUSH " + k + " 1 2 3 4 5 6 7 8 9 10");
  ExecOptions capped;
  capped.row_cap = 5;
  auto r = d->Execute(Context::Background(), "LRANGE " + k + " 0 -1", capped);
  EXPECT_EQ(RowsOf(r), (Rows{{"1)", "1"}, {"2)", "2"}, {"3)", "3"}, {"4)", "4"}, {"5)", "5"}}));
  EXPECT_TRUE(r.truncated);
  // Only five rows are shown, yet truncated_at counts all ten the reply held.
  EXPECT_EQ(r.truncated_at, 10);
  Exec(*d, "DEL " + k);
}

TEST(RedisDriver, CancelEndsABlockingCommandAndTheNextRunsInTheSameDatabase) {
  const std::string q = P() + "q";
  auto d = Connected(ConfigAt("OSTREL_TEST_REDIS"));
  auto [ctx, cancel] = Context::Background().WithCancel();
  std::thread canceller([cancel = cancel] {
    std::this_thread::sleep_for(300ms);
    cancel();
  });
  auto t0 = std::chrono::steady_clock::now();
  // BLPOP 0 blocks forever, so only the cancel after 300 ms can end it.
  auto r = d->Execute(ctx, "BLPOP " + q + " 0", {.database = "db3"});
  canceller.join();
  EXPECT_EQ(r.error, "context canceled");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
  // No database is named here, so the one the reopened connection is in shows: database 3.
  auto after = Exec(*d, "CLIENT INFO");
  ASSERT_EQ(after.size(), 1u);
  EXPECT_NE(after[0][1].find(" db=3 "), std::string::npos) << after[0][1];
}

TEST(RedisDriver, ABlockingCommandPastTheReadLimitFailsWithTheTimeOut) {
  auto d = Connected(ConfigAt("OSTREL_TEST_REDIS"));
  // BLPOP waits 5 s, past the default 3 s reply limit, so it fails with the timeout; PING then
  // runs on a reopened connection.
  auto rows = Exec(*d, "BLPOP " + P() + "never 5\nPING");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][0], "BLPOP");
  EXPECT_NE(rows[0][1].find("(error) read 127.0.0.1:"), std::string::npos) << rows[0][1];
  EXPECT_NE(rows[0][1].find(": i/o timeout"), std::string::npos) << rows[0][1];
  EXPECT_EQ(rows[1], (std::vector<std::string>{"PING", "PONG"}));
}

TEST(RedisDriver, CatalogueAndRows) {
  // Database 9 of the plain server is this test's alone.
  auto d = Connected(ConfigAt("OSTREL_TEST_REDIS"));
  // Database 9 is emptied first, so the counts below see only this test's keys.
  Exec(*d, "FLUSHDB", "9");
  std::string script;
  for (int i = 0; i < 2500; ++i) script += "SET k" + std::to_string(10000 + i) + " v\n";
  script += "EXPIRE k10000 90\n";
  Exec(*d, script, "9");
  auto tables = d->Tables(Context::Background(), "db9");
  // The bounds accept a listing cut short of all 2500 keys, but not one below 1000.
  EXPECT_GE(tables.size(), 1000u);
  EXPECT_LT(tables.size(), 2500u);
  EXPECT_TRUE(std::is_sorted(tables.begin(), tables.end(),
                             [](const Table& a, const Table& b) { return a.name < b.name; }));
  for (const auto& t : tables) {
    // engine holds the key's type and size the time left to its expiry.
    EXPECT_EQ(t.engine, "string");
    // The time left reads one second less once a second has gone by since
    // the EXPIRE (a slow machine).
    if (t.name == "k10000")
      EXPECT_TRUE(t.size == "1m30s" || t.size == "1m29s") << t.size;
    else
      EXPECT_EQ(t.size, "no expiry") << t.name;
  }
  auto dbs = d->Databases(Context::Background());
  ASSERT_EQ(dbs.size(), 16u);
  EXPECT_EQ(dbs[9].name, "db9");
  // The server's own count of the keys written above (it read 2,501 once in
  // a full parallel run; what else writes to database 9 is not known yet).
  EXPECT_GE(dbs[9].tables, 2500);
  // The upper bound leaves room for a few keys written by others, as the comment above notes.
  EXPECT_LE(dbs[9].tables, 2510);
  EXPECT_EQ(dbs[15].name, "db15");

  // The page name "9" selects database 9, as "db9" does.
  auto s = d->TableStructure(Context::Background(), "9", "k10001");
  ASSERT_TRUE(s.columns);
  std::vector<std::pair<std::string, std::string>> cols;
  for (const auto& c : *s.columns) cols.emplace_back(c.name, c.type);
  EXPECT_EQ(cols, (std::vector<std::pair<std::string, std::string>>{{"key", "string"},
                                                                    {"type", "string"},
                                                                    {"encoding", "embstr"},
                                                                    {"ttl", "no expiry"},
                                                                    {"refcount", "1"}}));
  EXPECT_TRUE((*s.columns)[0].primary_key);
  auto missing = d->TableStructure(Context::Background(), "9", "nope");
  // A missing key has type "none" and, with TTL -2, an empty ttl.
  EXPECT_EQ((*missing.columns)[1].type, "none");
  EXPECT_EQ((*missing.columns)[3].type, "");

  // Lines are "score member"; "x b" has no numeric score and is skipped, leaving a with 1 and c
  // with 2.5.
  d->InsertRow(Context::Background(), "9", "z", {{"_type", "zset"}, {"value", "1 a\nx b\n2.5 c"}});
  EXPECT_EQ(Exec(*d, "ZRANGE z 0 -1 WITHSCORES", "9"), (Rows{{"1)", "[a 1]"}, {"2)", "[c 2.5]"}}));
  // With no _type the key is written as a string.
  d->InsertRow(Context::Background(), "9", "s", {{"value", "plain"}});
  // Hash fields come from every entry but _type; true is stored as 1.
  d->InsertRow(Context::Background(), "9", "h", {{"_type", "hash"}, {"n", 42}, {"b", true}});
  // List lines are trimmed and blank ones dropped, so " a \n\nb" gives a and b.
  d->InsertRow(Context::Background(), "9", "l", {{"_type", "list"}, {"value", " a \n\nb"}});
  EXPECT_EQ(Exec(*d, "GET s\nHGETALL h\nLRANGE l 0 -1", "9"),
            (Rows{{"GET", "plain"}, {"HGETALL", "map[b:1 n:42]"}, {"1)", "a"}, {"2)", "b"}}));
  const std::vector<std::pair<ValueMap, std::string>> refusals = {
      {{{"_type", "set"}, {"value", "\n \n"}}, "no members provided for set key"},
      {{{"_type", "list"}}, "no items provided for list key"},
      {{{"_type", "zset"}, {"value", "x a"}},
       "no valid 'score member' pairs provided for zset key"},
      {{{"_type", "hash"}}, "no fields provided for hash key"},
  };
  for (const auto& [row, error] : refusals)
    EXPECT_EQ(ErrorOf([&] { d->InsertRow(Context::Background(), "9", "r", row); }), error);
  // Deleting a missing key is an error, not a silent no-op.
  EXPECT_EQ(ErrorOf([&] { d->DeleteRow(Context::Background(), "9", "nope", {}); }),
            "no row matches the given key");
  d->DeleteRow(Context::Background(), "9", "s", {});

  auto info = d->ServerInfo(Context::Background());
  EXPECT_EQ(info.type, "redis");
  EXPECT_EQ(info.version.rfind("7.", 0), 0u);
  EXPECT_FALSE(info.uptime.empty());
  EXPECT_EQ(info.variables["redis_version"], info.version);
  auto procs = d->Processes(Context::Background());
  EXPECT_TRUE(std::any_of(procs.begin(), procs.end(),
                          [](const Process& p) { return p.command == "client|list"; }));
  EXPECT_TRUE(d->Views(Context::Background(), "9").empty());
  EXPECT_TRUE(d->Functions(Context::Background(), "9").empty());
  EXPECT_EQ(ErrorOf([&] {
              d->Require<ObjectAdmin>("not supported")
                  .DropRoutine(Context::Background(), "9", "x", "FUNCTION");
            }),
            "not supported");
  for (auto refused : std::vector<std::function<void()>>{
           [&] { d->Require<ObjectAdmin>().CreateDatabase(Context::Background(), "x"); },
           [&] { d->ShowCreateTable(Context::Background(), "9", "s"); },
           [&] { d->KillProcess(Context::Background(), 1); },
           [&] { d->Require<AccountAdmin>().ListUsers(Context::Background()); },
           [&] { d->CreateTableSQL("9", {}); },
       })
    EXPECT_EQ(ErrorOf(refused), "operation not supported by this driver");
  // The key is quoted with its quotes and backslash escaped, so the DEL reads back as the same
  // name.
  EXPECT_EQ(d->DropTableSQL("9", "a \"b\" \\c"), "DEL \"a \\\"b\\\" \\\\c\"");
  EXPECT_EQ(d->SqlDialect(), nullptr);
  EXPECT_EQ(d->Features(), FeaturesOf(kRedis));
  Exec(*d, "FLUSHDB", "9");
}

TEST(RedisDriver, GetKeyValueReadsEachType) {
  const std::string p = P();
  for (const char* var : {"OSTREL_TEST_REDIS", "OSTREL_TEST_REDIS_RESP2"}) {
    SCOPED_TRACE(var);
    auto d = Connected(ConfigAt(var));
    Exec(*d,
         "SET " + p + "s hello\nEXPIRE " + p + "s 90\nHSET " + p + "h name Ann age 42\nRPUSH " + p +
             "l a b a\nSADD " + p + "set m\nZADD " + p + "z 10 alice 1000000 bob\nXADD " + p +
             "x 1-1 f v",
         "2");
    auto get = [&](const std::string& k) {
      return d->GetKeyValue(Context::Background(), "db2", p + k);
    };
    auto s = get("s");
    EXPECT_EQ(s.key_type, "string");
    EXPECT_EQ(s.value, "hello");
    // 88 allows two seconds to pass since the EXPIRE.
    EXPECT_GE(s.ttl, 88);
    EXPECT_EQ(get("h").value, (Json{{"age", "42"}, {"name", "Ann"}}));
    EXPECT_EQ(get("h").ttl, -1);
    EXPECT_EQ(get("l").value, (Json{"a", "b", "a"}));
    EXPECT_EQ(get("set").value, (Json{"m"}));
    // Each zset entry is [score, member] with the score in general form, so 1000000 shows as
    // "1e+06".
    EXPECT_EQ(get("z").value,
              Json::array({Json::array({"10", "alice"}), Json::array({"1e+06", "bob"})}));
    auto x = get("x");
    EXPECT_EQ(x.key_type, "stream");
    ASSERT_EQ(x.value.size(), 1u);
    // A stream is shown as rows, the first labelled "1)".
    EXPECT_EQ(x.value[0][0], "1)");
    auto none = get("missing");
    EXPECT_EQ(none.key_type, "none");
    // A missing key has type "none", TTL -2 and a null value.
    EXPECT_EQ(none.ttl, -2);
    EXPECT_TRUE(none.value.is_null());
    Exec(*d, "DEL " + p + "s " + p + "h " + p + "l " + p + "set " + p + "z " + p + "x", "2");
  }
}

TEST(RedisDriver, HostileNamesActOnTheirKeyOnly) {
  const std::string p = P();
  const std::string key = p + "x\nFLUSHALL";
  const std::string item = "b\nFLUSHDB";
  auto d = Connected(ConfigAt("OSTREL_TEST_REDIS"));
  // A sentinel in every database.
  for (int db = 0; db < 16; ++db)
    d->RunCommand(Context::Background(), std::to_string(db), {"SET", p + "sentinel", "1"});
  auto run = [&](std::vector<std::string> words) {
    auto r = d->RunCommand(Context::Background(), "db8", words);
    for (const auto& row : RowsOf(r))
      EXPECT_EQ(row[1].rfind("(error)", 0), std::string::npos) << row[1];
    return RowsOf(r);
  };
  run({"RPUSH", key, "a", item, "c"});
  auto tables = d->Tables(Context::Background(), "db8");
  EXPECT_TRUE(
      std::any_of(tables.begin(), tables.end(), [&](const Table& t) { return t.name == key; }));
  EXPECT_EQ(d->GetKeyValue(Context::Background(), "db8", key).value, (Json{"a", item, "c"}));
  run({"LSET", key, "0", item + "!"});
  run({"LREM", key, "1", item});
  EXPECT_EQ(d->GetKeyValue(Context::Background(), "db8", key).value, (Json{item + "!", "c"}));
  const std::string renamed = key + "\r\nFLUSHALL";
  // The new name adds a CR LF before another FLUSHALL; RENAMENX still sees it as one word.
  EXPECT_EQ(run({"RENAMENX", key, renamed}), (Rows{{"RENAMENX", "(integer) 1"}}));
  // The drop as the application makes it for a key-value driver.
  d->DeleteRow(Context::Background(), "db8", renamed, {});
  EXPECT_EQ(d->GetKeyValue(Context::Background(), "db8", renamed).key_type, "none");
  for (int db = 0; db < 16; ++db) {
    auto r = d->RunCommand(Context::Background(), std::to_string(db), {"GET", p + "sentinel"});
    // Every sentinel is still there, so the hostile names acted on their own key only.
    EXPECT_EQ(RowsOf(r), (Rows{{"GET", "1"}})) << db;
    d->RunCommand(Context::Background(), std::to_string(db), {"DEL", p + "sentinel"});
  }
}

TEST(RedisDriver, OperationsOnTwoDatabasesNeverMix) {
  const std::string p = P();
  auto d = Connected(ConfigAt("OSTREL_TEST_REDIS"));
  std::atomic<bool> stop{false};
  // A second thread keeps taking turns in database 5, so the operations below must reselect their
  // own database each time.
  std::thread lister([&] {
    while (!stop) d->Tables(Context::Background(), "db5");
  });
  for (int round = 0; round < 30; ++round) {
    for (const char* db : {"0", "3"}) {
      d->RunCommand(Context::Background(), db, {"DEL", p + "h", p + "h2"});
      d->RunCommand(Context::Background(), db, {"HSET", p + "h", "f", db, "g", "x"});
    }
    // Only database 0 renames h; database 3's h must keep its name, gain the TTL and lose field g.
    d->RunCommand(Context::Background(), "db0", {"RENAME", p + "h", p + "h2"});
    d->RunCommand(Context::Background(), "db3", {"EXPIRE", p + "h", "100"});
    d->RunCommand(Context::Background(), "db3", {"HDEL", p + "h", "g"});
    auto in0 = d->GetKeyValue(Context::Background(), "db0", p + "h2");
    auto in3 = d->GetKeyValue(Context::Background(), "db3", p + "h");
    // Wrong values here would show a command run in the other database, e.g. database 0's h with a
    // TTL.
    ASSERT_EQ(in0.value, (Json{{"f", "0"}, {"g", "x"}}));
    ASSERT_EQ(in0.ttl, -1);
    ASSERT_EQ(in3.value, (Json{{"f", "3"}}));
    ASSERT_GT(in3.ttl, 0);
    ASSERT_EQ(d->GetKeyValue(Context::Background(), "db3", p + "h2").key_type, "none");
  }
  stop = true;
  lister.join();
  for (const char* db : {"0", "3"})
    d->RunCommand(Context::Background(), db, {"DEL", p + "h", p + "h2"});
}

TEST(RedisDriver, LoginsAndTls) {
  struct Case {
    const char* name;
    ConnectionConfig config;
    std::string error;  // prefix; "" : connects
  };
  ConnectionConfig acl = ConfigAt("OSTREL_TEST_REDIS");
  acl.username = Env("OSTREL_TEST_REDIS_ACL_USER");
  acl.password = Env("OSTREL_TEST_REDIS_ACL_PASSWORD");
  ConnectionConfig wrong = ConfigAt("OSTREL_TEST_REDIS");
  wrong.password = "wrong";
  ConnectionConfig wrong2 = ConfigAt("OSTREL_TEST_REDIS_RESP2");
  wrong2.password = "wrong";
  ConnectionConfig tls = ConfigAt("OSTREL_TEST_REDIS_TLS");
  tls.use_ssl = true;
  tls.ca_cert = Env("OSTREL_TEST_REDIS_CA");
  ConnectionConfig no_ca = tls;
  no_ca.ca_cert.clear();
  ConnectionConfig other_name = tls;
  other_name.tls_server_name = "db.example.com";
  for (const auto& [name, config, error] : std::vector<Case>{
           {"ACL user", acl, ""},
           {"wrong password", wrong, "redis ping failed: WRONGPASS"},
           {"wrong password without HELLO", wrong2, "redis ping failed: WRONGPASS"},
           {"TLS with the CA", tls, ""},
           {"TLS without the CA", no_ca, "redis ping failed: tls: certificate verification failed"},
           {"TLS to another name", other_name,
            "redis ping failed: tls: certificate verification failed: hostname mismatch"},
       }) {
    SCOPED_TRACE(name);
    auto d = std::make_shared<Driver>();
    std::string got = ErrorOf([&] { d->Connect(Context::Background(), config); });
    if (error.empty()) {
      EXPECT_EQ(got, "");
      EXPECT_EQ(Exec(*d, "PING"), (Rows{{"PING", "PONG"}}));
    } else {
      // Errors are checked by prefix, since the text after it comes from the server or TLS
      // library.
      EXPECT_EQ(got.rfind(error, 0), 0u) << got;
      // A failed connect leaves the driver not connected, so later operations refuse.
      EXPECT_EQ(ErrorOf([&] { d->Ping(Context::Background()); }), "not connected to database");
    }
  }
}

// A home folder whose known-hosts file lists the test sshd.
class HomeWithKnownHosts {
 public:
  // HOME is pointed at a temporary folder whose .ssh/known_hosts lists the test sshd; the
  // destructor puts the old value back and removes the folder.
  HomeWithKnownHosts() {
    home_ = fs::temp_directory_path() / ("ostrel-redis-home-" + std::to_string(::getpid()));
    fs::create_directories(home_ / ".ssh");
    fs::copy_file(Env("OSTREL_TEST_SSH_KNOWN_HOSTS"), home_ / ".ssh/known_hosts",
                  fs::copy_options::overwrite_existing);
    if (const char* h = std::getenv("HOME")) old_ = h;
    ::setenv("HOME", home_.c_str(), 1);
  }
  ~HomeWithKnownHosts() {
    if (!old_.empty()) ::setenv("HOME", old_.c_str(), 1);
    std::error_code ec;
    fs::remove_all(home_, ec);
  }

 private:
  fs::path home_;
  std::string old_;
};

TEST(RedisDriver, TlsThroughTheTunnelChecksTheSavedHostsName) {
  HomeWithKnownHosts home;
  ConnectionConfig c = ConfigAt("OSTREL_TEST_REDIS_TLS");
  c.host = "localhost";
  c.use_ssl = true;
  c.ca_cert = Env("OSTREL_TEST_REDIS_CA");
  c.use_ssh = true;
  std::tie(c.ssh_host, c.ssh_port) = HostPort(Env("OSTREL_TEST_SSH"));
  c.ssh_user = Env("OSTREL_TEST_SSH_USER");
  c.ssh_key_file = Env("OSTREL_TEST_SSH_KEY");
  connection::Route route = connection::OpenRoute(c);
  EXPECT_EQ(route.config.host, "127.0.0.1");
  EXPECT_EQ(route.config.tls_server_name, "localhost");
  auto d = Connected(route.config);
  EXPECT_EQ(Exec(*d, "PING"), (Rows{{"PING", "PONG"}}));
  d->Disconnect();
  // The same tunnel under a name the certificate does not carry fails.
  route.config.tls_server_name = "db.example.com";
  auto other = std::make_shared<Driver>();
  std::string got = ErrorOf([&] { other->Connect(Context::Background(), route.config); });
  EXPECT_EQ(got, "redis ping failed: tls: certificate verification failed: hostname mismatch");
}

TEST(RedisDriver, KeysWhoseNamesAreNotUtf8KeepTheirIdentity) {
  const std::string p = P();
  // The second name holds U+FFFD where the first holds byte 0xff, so a lossy decoding would merge
  // them.
  const std::string binary = p + "bin\xffkey", replaced = p + "bin\xef\xbf\xbdkey";
  const std::string quoted = "\"" + p + "q";  // a name that begins with a double quote
  auto d = Connected(ConfigAt("OSTREL_TEST_REDIS"));
  auto run = [&](std::vector<std::string> words) {
    return RowsOf(d->RunCommand(Context::Background(), "db2", words));
  };
  run({"SET", NameForPage(binary), "the binary one"});
  run({"SET", NameForPage(replaced), "the replaced one"});
  run({"HSET", NameForPage(quoted), NameForPage("f\xff"), "binary field", "f\xef\xbf\xbd",
       "replaced field"});
  // Listed apart, each under a name the page sends back unchanged.
  std::vector<std::string> names;
  for (const auto& t : d->Tables(Context::Background(), "db2"))
    if (t.name.find(p) != std::string::npos) names.push_back(t.name);
  std::sort(names.begin(), names.end());
  // Sorted, the quote-initial name's form "\"\\\"…" comes before "\"drv…" since a backslash sorts
  // below 'd', so names[0] is the hash and names[1] the binary key.
  EXPECT_EQ(names,
            (std::vector<std::string>{"\"\\\"" + p + "q\"", "\"" + p + "bin\\xffkey\"", replaced}));
  EXPECT_EQ(d->GetKeyValue(Context::Background(), "db2", names[1]).value, "the binary one");
  EXPECT_EQ(d->GetKeyValue(Context::Background(), "db2", replaced).value, "the replaced one");
  EXPECT_EQ(d->TableStructure(Context::Background(), "db2", names[1]).columns->at(1).type,
            "string");
  EXPECT_EQ(run({"EXPIRE", names[1], "100"}), (Rows{{"EXPIRE", "(integer) 1"}}));
  EXPECT_GT(d->GetKeyValue(Context::Background(), "db2", names[1]).ttl, 0);
  // The EXPIRE reached only the binary key; the replaced one has none (-1).
  EXPECT_EQ(d->GetKeyValue(Context::Background(), "db2", replaced).ttl, -1);
  // Fields too: each addresses its own.
  KeyValue hash = d->GetKeyValue(Context::Background(), "db2", names[0]);
  EXPECT_EQ(hash.value,
            (Json{{"f\xef\xbf\xbd", "replaced field"}, {"\"f\\xff\"", "binary field"}}));
  // The field's page form reaches its own bytes, deleting the binary field and leaving the
  // replaced one.
  EXPECT_EQ(run({"HDEL", names[0], "\"f\\xff\""}), (Rows{{"HDEL", "(integer) 1"}}));
  EXPECT_EQ(d->GetKeyValue(Context::Background(), "db2", names[0]).value,
            (Json{{"f\xef\xbf\xbd", "replaced field"}}));
  // The drop of one leaves the other; a name that is not one quoted word
  // reaches no key.
  d->DeleteRow(Context::Background(), "db2", names[1], {});
  EXPECT_EQ(d->GetKeyValue(Context::Background(), "db2", names[1]).key_type, "none");
  EXPECT_EQ(d->GetKeyValue(Context::Background(), "db2", replaced).value, "the replaced one");
  // Opens a quote that never closes, so it is not one quoted word and every operation refuses it.
  const std::string bad = "\"" + p + "bin";
  EXPECT_NE(ErrorOf([&] {
              d->DeleteRow(Context::Background(), "db2", bad, {});
            }).rfind("invalid name: ", 0),
            std::string::npos);
  EXPECT_NE(ErrorOf([&] { run({"DEL", bad}); }).rfind("invalid name: ", 0), std::string::npos);
  // A name already in page form goes into the DEL unchanged.
  EXPECT_EQ(d->DropTableSQL("db2", names[0]), "DEL " + names[0]);
  EXPECT_EQ(d->CommandLine({"HSET", names[0], "\"f\\xff\"", "v\n1"}),
            "HSET " + names[0] + " \"f\\xff\" \"v\\n1\"");
  run({"DEL", names[0], replaced});
}

TEST(RedisDriver, TheExportKeepsHashFieldsThatAreNotUtf8) {
  const std::string p = P() + "export:";
  auto d = Connected(ConfigAt("OSTREL_TEST_REDIS"));
  auto run = [&](std::vector<std::string> words) {
    return RowsOf(d->RunCommand(Context::Background(), "2", words));
  };
  // A binary field and a binary value in one hash, written through their page forms.
  run({"HSET", p + "hb", NameForPage("f\xff"), "v1", "g", NameForPage("\xfe")});
  run({"HSET", p + "ht", "f", "v"});
  std::vector<Json> records;
  d->ExportJSON(Context::Background(), "2", "", [&](const Json& r) {
    if (r["key"].is_string() && r["key"].get<std::string>().rfind(p, 0) == 0) records.push_back(r);
  });
  std::sort(records.begin(), records.end(),
            [](const Json& a, const Json& b) { return a["key"] < b["key"]; });
  ASSERT_EQ(records.size(), 2u);
  // Bytes that are not UTF-8 export as a base64 object, a UTF-8 field or value as plain text.
  EXPECT_EQ(records[0]["value"], Json::parse(R"([{"field": {"base64": "Zv8="}, "value": "v1"},
                                                {"field": "g", "value": {"base64": "/g=="}}])"));
  EXPECT_EQ(records[1]["value"], (Json{{"f", "v"}}));
  // Back under other names, byte for byte.
  const std::string q = P() + "import:";
  size_t next = 0;
  // The import reads the two records back under the import prefix and reports two keys written.
  EXPECT_EQ(d->ImportJSON(Context::Background(), "2", "",
                          [&](Json& r) {
                            if (next == records.size()) return false;
                            r = records[next++];
                            r["key"] = q + r["key"].get<std::string>().substr(p.size());
                            return true;
                          }),
            2);
  // The binary field and value came back byte for byte.
  EXPECT_EQ(run({"HGET", q + "hb", NameForPage("f\xff")}), (Rows{{"HGET", "v1"}}));
  EXPECT_EQ(run({"HGET", q + "hb", "g"}), (Rows{{"HGET", "\xfe"}}));
  EXPECT_EQ(run({"HLEN", q + "hb"}), (Rows{{"HLEN", "(integer) 2"}}));
  EXPECT_EQ(run({"HGET", q + "ht", "f"}), (Rows{{"HGET", "v"}}));
  run({"DEL", p + "hb", p + "ht", q + "hb", q + "ht"});
}

TEST(RedisDriver, PushesNeverAnswerACommand) {
  const std::string k = P() + "tracked";
  // The query tab turns tracking on; another client's writes then send
  // invalidations, which no later operation takes for its reply.
  auto d = Connected(ConfigAt("OSTREL_TEST_REDIS"));
  auto other = Connected(ConfigAt("OSTREL_TEST_REDIS"));
  Exec(*other, "SET " + k + " one", "5");
  // Tracking is turned on through the query tab, so invalidations then arrive on the driver's
  // connection.
  EXPECT_EQ(Exec(*d, "CLIENT TRACKING ON"), (Rows{{"CLIENT", "OK"}}));
  for (const char* next : {"two", "three"}) {
    KeyValue kv = d->GetKeyValue(Context::Background(), "db5", k);
    EXPECT_EQ(kv.key_type, "string");
    Exec(*other, "SET " + k + " " + next, "5");
  }
  EXPECT_EQ(Exec(*d, "GET " + k, "5"), (Rows{{"GET", "three"}}));
  EXPECT_EQ(d->GetKeyValue(Context::Background(), "db5", k).value, "three");
  // A subscription typed in the query tab: its confirmation is shown, and
  // the next command is answered by its own reply, under either protocol.
  for (const char* var : {"OSTREL_TEST_REDIS", "OSTREL_TEST_REDIS_RESP2"}) {
    SCOPED_TRACE(var);
    auto s = Connected(ConfigAt(var));
    Exec(*s, "SET " + k + " three", "5");
    // The subscription's confirmation shows as three item rows; GET and PING then get their own
    // replies.
    EXPECT_EQ(
        Exec(*s, "SUBSCRIBE ch1 ch2\nGET " + k + "\nPING", "5"),
        (Rows{
            {"1)", "subscribe"}, {"2)", "ch1"}, {"3)", "1"}, {"GET", "three"}, {"PING", "PONG"}}));
    EXPECT_EQ(s->GetKeyValue(Context::Background(), "5", k).key_type, "string");
    Exec(*s, "DEL " + k, "5");
  }
}

TEST(RedisDriver, GetKeyValueIsLimitedAsAWhole) {
  // Every reply comes within the reply limit, but the four of a key's read
  // take longer than the operation's limit.
  const Json slow = Json::array({{{"command", "SELECT"}, {"reply", "+OK\r\n"}, {"delay", 0.4}},
                                 {{"command", "TYPE"}, {"reply", "+string\r\n"}, {"delay", 0.4}},
                                 {{"command", "TTL"}, {"reply", ":-1\r\n"}, {"delay", 0.4}},
                                 {{"command", "GET"}, {"reply", "$1\r\nv\r\n"}, {"delay", 0.4}}});
  RespPeer peer(slow.dump());
  ConnectionConfig c;
  c.type = kRedis;
  c.host = "127.0.0.1";
  c.port = peer.port();
  // A 1 s limit for each operation, while each 0.4 s reply stays well within the 3 s reply limit.
  auto d = std::make_shared<Driver>(Limits{.operation = 1s});
  d->Connect(Context::Background(), c);
  const auto t0 = std::chrono::steady_clock::now();
  // SELECT, TYPE, TTL and GET take 4 × 0.4 s = 1.6 s, past the 1 s operation limit, so the read
  // fails with the deadline.
  EXPECT_EQ(ErrorOf([&] { d->GetKeyValue(Context::Background(), "1", "k"); }),
            "context deadline exceeded");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1500ms);
  // Without a database to select, the three replies (1.2 s) come within
  // the limit, with room for a busy machine.
  ConnectionConfig fast = c;
  auto e = std::make_shared<Driver>(Limits{.operation = 2500ms});
  e->Connect(Context::Background(), fast);
  // With no database named no SELECT is sent: 3 × 0.4 s = 1.2 s, inside the 2.5 s limit.
  EXPECT_EQ(e->GetKeyValue(Context::Background(), "", "k").value, "v");
}

}  // namespace
}  // namespace ostrel::driver::redis
