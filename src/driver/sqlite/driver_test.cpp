/*
 * Tests the SQLite driver end to end against real database files, each test working in its own
 * temporary folder that is removed afterwards. A test connects a Driver to a file there, calls it,
 * and checks the answers against what the file really holds, read through RawDb, a separate raw
 * sqlite3 connection. Shared fixture files are copied before use, so the Chinook source itself is
 * never written. For dumps, Fingerprint reduces every table to a row count and a hash of typed
 * values. A dump is then reloaded twice, once by the sqlite3 command-line client and once
 * statement by statement as the import splits it, and both copies must match the source. The tests
 * cover the catalogue, statement execution and its change counts, cancellation, row edits, table
 * scripts, dumps and concurrent calls on one connection.
 */
#include "driver/sqlite/driver.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "base/text.h"
#include "driver/alter.h"
#include "driver/result_writer.h"
#include "driver/sqlite/internal.h"
#include "sqlscript/splitter.h"
#include "support/command.h"
#include "support/errors.h"

namespace ostrel::driver::sqlite {
namespace {

namespace fs = std::filesystem;

// A temporary folder for one test, removed afterwards.
class TempDir {
 public:
  // mkdtemp rewrites the trailing XXXXXX of its argument in place and creates the folder, which is
  // why the template is a writable char array and not a string literal.
  TempDir() {
    char tmpl[] = "/tmp/ostrel-sqlite-XXXXXX";
    // path_ keeps the name mkdtemp produced; every File() path is built from it, and the
    // destructor removes it.
    path_ = mkdtemp(tmpl);
  }
  // Runs when the test fixture is destroyed, after the test body, so files the test left open
  // through RawDb temporaries are already closed.
  ~TempDir() {
    std::error_code ec;
    // The error_code overload reports failures in ec instead of throwing, so a leftover file
    // cannot raise an exception out of a destructor.
    fs::remove_all(path_, ec);
  }
  // Only joins the folder and the name with a slash; no file is created, so Connect on such a path
  // is what makes a new database.
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The OSTREL_TEST_CHINOOK environment variable, when set, takes precedence over the build-time
// path OSTREL_CHINOOK_SQLITE, so a run can point the tests at another copy of the fixture.
std::string ChinookSource() {
  if (const char* env = std::getenv("OSTREL_TEST_CHINOOK")) return env;
  return OSTREL_CHINOOK_SQLITE;
}

// A copy of Chinook in dir, so that no test touches the fixture itself.
std::string CopyChinook(const TempDir& dir) {
  std::string src = ChinookSource();
  // A missing source only records a failure here; the copy below then throws a filesystem error,
  // which ends the test.
  if (!fs::exists(src)) ADD_FAILURE() << "Chinook fixture missing: " << src;
  std::string dst = dir.File("chinook.sqlite");
  // overwrite_existing lets the same folder receive a copy twice without copy_file failing on the
  // existing target.
  fs::copy_file(src, dst, fs::copy_options::overwrite_existing);
  return dst;
}

// The name is what Databases reports; ExecuteClassifiesAndReports shows that with an empty name
// the file path is reported instead.
ConnectionConfig FileConfig(const std::string& path, const std::string& name = "chinook") {
  ConnectionConfig c;
  c.id = "c1";
  c.name = name;
  c.type = kSQLite;
  c.file_path = path;
  return c;
}

// Direct access to a file, independent of the driver, to set up and check data.
class RawDb {
 public:
  // Opening a path that does not exist creates an empty database file, which several tests rely on
  // to set up tables before the driver connects.
  explicit RawDb(const std::string& path) {
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) ADD_FAILURE() << sqlite3_errmsg(db_);
    // The five-second busy timeout lets raw reads and writes wait while the driver's own
    // connection holds a lock, instead of failing at once with SQLITE_BUSY.
    sqlite3_busy_timeout(db_, 5000);
  }
  // Many instances are temporaries, as in RawDb(path).Exec(...), so each such line opens and
  // closes its own connection and sees only committed data.
  ~RawDb() { sqlite3_close(db_); }
  // sqlite3_exec runs each statement of sql in turn and stops at the first one that fails, so a
  // setup text either runs whole or records the failing statement with SQLite's message.
  void Exec(const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << (err ? err : "");
    }
    // err is allocated by SQLite and must be released with sqlite3_free, which accepts the null
    // left when no error occurred.
    sqlite3_free(err);
  }
  // Every row of the query, each value as quote() writes it, joined.
  std::vector<std::string> Rows(const std::string& sql) {
    std::vector<std::string> out;
    sqlite3_stmt* st = nullptr;
    // The length -1 makes SQLite read the SQL up to its terminating NUL; on a prepare failure the
    // test records it and gets an empty row list.
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
      return out;
    }
    // Stepping stops at SQLITE_DONE or at any error code alike, so rows read before an error are
    // returned.
    while (sqlite3_step(st) == SQLITE_ROW) {
      std::string row;
      // Columns are joined with '|', so two columns 1 and 'a' give "1|a"; the count is read from
      // the statement on each pass.
      for (int i = 0; i < sqlite3_column_count(st); ++i) {
        if (i) row += "|";
        const auto* p = sqlite3_column_text(st, i);
        // The byte count, read after sqlite3_column_text as SQLite requires, keeps text with NUL
        // bytes whole; a NULL value gives a null pointer and an empty field, so NULL and '' look
        // the same here.
        row +=
            p ? std::string(reinterpret_cast<const char*>(p), size_t(sqlite3_column_bytes(st, i)))
              : "";
      }
      out.push_back(row);
    }
    sqlite3_finalize(st);
    return out;
  }
  // The first row or an empty string when there is none; with a one-column query this is its
  // scalar, for example "2" from a count(*).
  std::string One(const std::string& sql) {
    auto r = Rows(sql);
    return r.empty() ? "" : r[0];
  }
  // Gives LoadBySplitting the handle so it can run each statement and report SQLite's error for
  // that statement.
  sqlite3* get() { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

// Doubles each embedded double quote and wraps the name: q"t becomes "q""t", which SQLite reads
// back as the name q"t.
std::string Quoted(const std::string& name) {
  std::string out = "\"";
  for (char c : name) {
    out += c;
    if (c == '"') out += '"';
  }
  return out + "\"";
}

// Per table: the row count and a checksum over every value with its type.
std::map<std::string, std::pair<std::string, size_t>> Fingerprint(const std::string& path) {
  RawDb db(path);
  std::map<std::string, std::pair<std::string, size_t>> out;
  // Names beginning sqlite_ are SQLite's internal tables; the backslash ESCAPE makes the
  // underscore literal, since an unescaped _ matches any character and would also drop user tables
  // such as sqlite1.
  for (const auto& t : db.Rows("SELECT name FROM sqlite_master WHERE type='table' AND name NOT "
                               "LIKE 'sqlite\\_%' ESCAPE '\\' ORDER BY name")) {
    std::string cols;
    for (const auto& c : db.Rows("SELECT name FROM pragma_table_xinfo(" + [&] {
           std::string lit = "'";
           for (char ch : t) lit += ch == '\'' ? std::string("''") : std::string(1, ch);
           return lit + "'";
         }() + ")")) {
      if (!cols.empty()) cols += " || ',' || ";
      // Each column contributes typeof(col) || ':' || quote(col), so the integer 1 gives integer:1
      // while the text '1' gives text:'1', and a change of storage type changes the hash.
      cols += "typeof(" + Quoted(c) + ") || ':' || quote(" + Quoted(c) + ")";
    }
    auto rows = db.Rows("SELECT " + cols + " FROM " + Quoted(t));
    // Sorting makes the hash independent of row order, which a reloaded table need not keep.
    std::sort(rows.begin(), rows.end());
    std::string all;
    for (const auto& r : rows) all += r + "\n";
    // The map holds the row count as text and the hash of all sorted rows, so two files compare
    // equal only when they have the same tables with the same typed values.
    out[t] = {std::to_string(rows.size()), std::hash<std::string>{}(all)};
  }
  return out;
}

// The statements as the SQL-file import sends them.
std::vector<std::string> SplitLikeImport(const std::string& content) {
  std::vector<std::string> out;
  // Sql().LexRules() gives the splitter the driver's own lexical rules, so the statement
  // boundaries here are those the SQL-file import produces.
  for (auto& s : sqlscript::Split(content, {Sql().LexRules()})) out.push_back(s.sql);
  return out;
}

// Each test gets a fresh TempDir as a member, created before the test body and removed with the
// fixture after it.
class SqliteDriverTest : public ::testing::Test {
 protected:
  TempDir dir_;
};

// --- catalogue on Chinook -------------------------------------------------------

TEST_F(SqliteDriverTest, ChinookTablesInOrderWithCounts) {
  // A private copy, since the Disconnect at the end and the driver's connection may write to the
  // file.
  std::string path = CopyChinook(dir_);
  Driver d;
  d.Connect(Context::Background(), FileConfig(path));
  // The database argument here is the word "ignored", and the expected list is still the file's
  // own tables.
  auto tables = d.Tables(Context::Background(), "ignored");
  std::vector<std::string> names;
  for (const auto& t : tables) names.push_back(t.name);
  // The names come back in sorted order, with no internal sqlite_ tables among them.
  EXPECT_EQ(names, (std::vector<std::string>{"Album", "Artist", "Customer", "Employee", "Genre",
                                             "Invoice", "InvoiceLine", "MediaType", "Playlist",
                                             "PlaylistTrack", "Track"}));
  RawDb raw(path);
  for (const auto& t : tables) {
    // Every count is compared with a direct COUNT(*) on the same file, so the reported counts must
    // be exact, not estimates.
    EXPECT_EQ(std::to_string(t.rows), raw.One("SELECT COUNT(*) FROM " + Quoted(t.name))) << t.name;
    // SQLite has no schemas, table sizes or engines, so those fields stay empty for every table.
    EXPECT_TRUE(t.schema.empty() && t.size.empty() && t.engine.empty());
  }
  // Index 10 is Track in the sorted list above.
  EXPECT_EQ(tables[10].rows, 3503);
  auto dbs = d.Databases(Context::Background());
  ASSERT_EQ(dbs.size(), 1u);
  // Databases lists exactly one entry, named after the connection rather than the file.
  EXPECT_EQ(dbs[0].name, "chinook");
  d.Disconnect();
}

TEST_F(SqliteDriverTest, PlaylistTrackStructure) {
  Driver d;
  d.Connect(Context::Background(), FileConfig(CopyChinook(dir_)));
  // The schema argument is empty; the table name alone selects the structure.
  auto s = d.TableStructure(Context::Background(), "", "PlaylistTrack");
  ASSERT_TRUE(s.columns);
  ASSERT_EQ(s.columns->size(), 2u);
  for (const auto& c : *s.columns) {
    EXPECT_EQ(c.type, "INTEGER");
    EXPECT_FALSE(c.nullable);
    EXPECT_TRUE(c.primary_key);
    EXPECT_TRUE(c.auto_increment);  // a key column of type exactly INTEGER
  }
  // Columns keep the order of the table's declaration.
  EXPECT_EQ((*s.columns)[0].name, "PlaylistId");
  EXPECT_EQ((*s.columns)[1].name, "TrackId");

  ASSERT_TRUE(s.indexes);
  // The order is the one the driver reports, the autoindex SQLite makes for the composite PRIMARY
  // KEY last; it is unique and lists both key columns in key order, and no index has a predicate.
  std::vector<Index> want_idx = {
      {"IFK_PlaylistTrackTrackId", std::vector<std::string>{"TrackId"}, false, ""},
      {"IFK_PlaylistTrackPlaylistId", std::vector<std::string>{"PlaylistId"}, false, ""},
      {"sqlite_autoindex_PlaylistTrack_1", std::vector<std::string>{"PlaylistId", "TrackId"}, true,
       ""},
  };
  EXPECT_EQ(*s.indexes, want_idx);

  ASSERT_TRUE(s.foreign_keys);
  // Foreign keys are named fk_ and a number, and NO ACTION is reported for both update and delete
  // when the schema declares no action.
  std::vector<ForeignKey> want_fk = {
      {"fk_0", "TrackId", "Track", "TrackId", "NO ACTION", "NO ACTION"},
      {"fk_1", "PlaylistId", "Playlist", "PlaylistId", "NO ACTION", "NO ACTION"},
  };
  EXPECT_EQ(*s.foreign_keys, want_fk);
  EXPECT_TRUE(s.triggers.empty());

  // A table that does not exist: the record with every list empty.
  auto none = d.TableStructure(Context::Background(), "", "NoSuchTable");
  // A missing table is no error: the answer equals a default-constructed record.
  EXPECT_EQ(none, driver::TableStructure{});
  // The three optional lists are written as null rather than as empty arrays, and the other fields
  // do not appear at all.
  EXPECT_EQ(DumpJson(Json(none)), R"({"columns":null,"indexes":null,"foreignKeys":null})");
}

TEST_F(SqliteDriverTest, DatetimeTextArrivesAsRfc3339AndQuotesSurvive) {
  Driver d;
  d.Connect(Context::Background(), FileConfig(CopyChinook(dir_)));
  auto r = d.Execute(Context::Background(),
                     "SELECT InvoiceDate, BillingCity FROM Invoice WHERE InvoiceId = 1");
  ASSERT_TRUE(r.error.empty()) << r.error;
  ASSERT_TRUE(r.columns);
  // Column types are the declared types of the source columns, with their lengths as written.
  EXPECT_EQ((*r.columns)[0], (Column{"InvoiceDate", "DATETIME"}));
  EXPECT_EQ((*r.columns)[1], (Column{"BillingCity", "NVARCHAR(40)"}));
  ASSERT_TRUE(r.rows);
  // The DATETIME text of the first invoice comes back in RFC 3339 form with a T separator and a Z
  // zone.
  EXPECT_EQ((*r.rows)[0][0], Json("2021-01-01T00:00:00Z"));
  // The doubled single quote in the pattern is an escaped apostrophe; the returned name keeps the
  // apostrophe as a single character.
  auto q = d.Execute(Context::Background(), "SELECT Name FROM Artist WHERE Name LIKE 'Guns N''%'");
  ASSERT_TRUE(q.rows);
  EXPECT_EQ((*q.rows)[0][0], Json("Guns N' Roses"));
}

TEST_F(SqliteDriverTest, DateColumnsConvertOnlyWhatReadsAsATime) {
  Driver d;
  // The file does not exist yet and is created empty at Connect.
  d.Connect(Context::Background(), FileConfig(dir_.File("dates.sqlite")));
  auto run = [&](const std::string& sql) {
    auto r = d.Execute(Context::Background(), sql);
    EXPECT_TRUE(r.error.empty()) << sql << ": " << r.error;
    return r;
  };
  // Declared types in mixed case and with a precision: a, b and c are temporal by name, while d is
  // TEXT and its value is never converted.
  run("CREATE TABLE t (a date, b TimeStamp, c DATETIME(6), d TEXT)");
  run("INSERT INTO t VALUES ('2024-02-29', '2024-02-29T10:11+02:00', '2024-02-29 10:11:12', "
      "'2024-02-29')");
  run("INSERT INTO t VALUES ('not a date', '2024-02-29 10:11:12.5Z', 5, NULL)");
  auto r = run("SELECT * FROM t");
  ASSERT_TRUE(r.rows);
  // Row one: the date gains midnight and Z; the +02:00 time is shifted to UTC, 10:11 becoming
  // 08:11; the DATETIME(6) value stays as stored; the TEXT column is left alone.
  EXPECT_EQ((*r.rows)[0], (Row{"2024-02-29T00:00:00Z", "2024-02-29T08:11:00Z",
                               "2024-02-29 10:11:12", "2024-02-29"}));
  // Row two: text that does not read as a time stays as it is, the value with a fraction and Z
  // only gains the T separator, and the integer 5 and NULL pass through.
  EXPECT_EQ((*r.rows)[1], (Row{"not a date", "2024-02-29T10:11:12.5Z", 5, nullptr}));
}

// --- statements ---------------------------------------------------------------

TEST_F(SqliteDriverTest, ExecuteClassifiesAndReports) {
  Driver d;
  // An empty connection name makes Databases report the file path, which the last check of this
  // test confirms.
  d.Connect(Context::Background(), FileConfig(dir_.File("new.sqlite"), ""));
  auto ctx = Context::Background();

  // Even a statement that fails to prepare reports a positive duration, and it reports no column
  // list.
  auto syntax = d.Execute(ctx, "SELEC 1");
  EXPECT_NE(syntax.error.find("syntax error"), std::string::npos) << syntax.error;
  EXPECT_GT(syntax.duration, 0);
  EXPECT_FALSE(syntax.columns);

  auto create = d.Execute(ctx, "CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT)");
  EXPECT_TRUE(create.error.empty());
  // DDL is no select and changes no rows.
  EXPECT_FALSE(create.is_select);
  EXPECT_EQ(create.rows_affected, 0);

  auto insert = d.Execute(ctx, "INSERT INTO t (v) VALUES ('a'), ('b'), ('c')");
  // A multi-row INSERT counts each row it adds: three here.
  EXPECT_EQ(insert.rows_affected, 3);
  // The changes of the statements just run: a CREATE after an UPDATE counts 0 for itself.
  auto update_create = d.Execute(ctx, "UPDATE t SET v = 'x' WHERE id < 3; CREATE TABLE u (a)");
  EXPECT_EQ(update_create.rows_affected, 2);
  // On its own, a CREATE reports zero, so the count is not carried over from the previous call.
  auto only_create = d.Execute(ctx, "CREATE TABLE w (a)");
  EXPECT_EQ(only_create.rows_affected, 0);

  auto with = d.Execute(ctx, "WITH x AS (SELECT v FROM t) SELECT count(*) AS n FROM x");
  EXPECT_TRUE(with.is_select);
  ASSERT_TRUE(with.rows);
  EXPECT_EQ((*with.rows)[0][0], Json(3));
  // An expression column has no declared type, so its type is empty.
  EXPECT_EQ((*with.columns)[0], (Column{"n", ""}));

  auto pragma = d.Execute(ctx, "   \n pragma table_info(t)");
  EXPECT_TRUE(pragma.is_select);
  ASSERT_TRUE(pragma.rows);
  EXPECT_EQ(pragma.rows->size(), 2u);

  auto empty = d.Execute(ctx, "SELECT * FROM w");
  EXPECT_TRUE(empty.is_select);
  EXPECT_TRUE(empty.columns);
  // A select with no rows keeps its columns but leaves rows unset, which the JSON writes as null
  // instead of an empty array.
  EXPECT_FALSE(empty.rows);
  EXPECT_EQ(DumpJson(Json(empty)).find("\"rows\":null") != std::string::npos, true);

  // Several statements on the row path: the rows of the last that returned any;
  // a failing statement stops the text and keeps what ran before it.
  auto multi = d.Execute(
      ctx, "SELECT 1 AS a; SELECT 2 AS b; INSERT INTO t (v) VALUES ('z'); SELECT * FROM w");
  ASSERT_TRUE(multi.rows);
  // SELECT 2 is the last statement that returned rows; neither the INSERT nor the empty SELECT on
  // w after it replaces those rows.
  EXPECT_EQ((*multi.rows)[0][0], Json(2));
  auto stop = d.Execute(
      ctx, "INSERT INTO w VALUES (1); INSERT INTO nope VALUES (1); INSERT INTO w VALUES (2)");
  // The failure names the missing table, and the statement after it never runs.
  EXPECT_NE(stop.error.find("no such table: nope"), std::string::npos);
  // The INSERT of 1 before the failure stayed in the file, and the INSERT of 2 after it did not
  // run.
  EXPECT_EQ(RawDb(dir_.File("new.sqlite")).One("SELECT group_concat(a) FROM w"), "1");

  // Text after a NUL byte is not SQL to SQLite; the call still ends.
  auto nul = d.Execute(ctx, std::string("SELECT 7\0SELECT 8", 17));
  // The explicit length 17 keeps the NUL and the text after it inside the string; SQLite stops
  // reading at the NUL, so only SELECT 7 runs and gives no error.
  EXPECT_TRUE(nul.error.empty()) << nul.error;
  EXPECT_EQ((*nul.rows)[0][0], Json(7));
  // A text made only of a NUL byte holds no statement and ends without error.
  EXPECT_TRUE(d.Execute(ctx, std::string("\0", 1)).error.empty());

  // Blobs arrive as text of their bytes; reals as numbers.
  auto values = d.Execute(ctx, "SELECT x'414243', 1.5, NULL");
  // The blob x'414243' comes back as the text of its bytes, the real 1.5 as a number and NULL as
  // null.
  EXPECT_EQ((*values.rows)[0], (Row{"ABC", 1.5, nullptr}));

  EXPECT_EQ(d.Databases(Context::Background())[0].name, dir_.File("new.sqlite"));
}

TEST_F(SqliteDriverTest, StepFailureIsReportedNotSwallowed) {
  Driver d;
  d.Connect(Context::Background(), FileConfig(dir_.File("f.sqlite")));
  // abs of the smallest 64-bit integer overflows; SQLite raises this while stepping to the second
  // row, after the first row has been read.
  auto r =
      d.Execute(Context::Background(), "SELECT 1 UNION ALL SELECT abs(-9223372036854775807 - 1)");
  EXPECT_NE(r.error.find("integer overflow"), std::string::npos) << r.error;
  // The row read before the failure is kept beside the error instead of being dropped.
  ASSERT_TRUE(r.rows);
  EXPECT_EQ(r.rows->size(), 1u);
}

// A double-quoted name that is no column is an error, never a string: a
// misspelled key column changes no row, and an index or a check on a
// misspelled column is refused.
TEST_F(SqliteDriverTest, MisspelledColumnsAreErrorsNotStrings) {
  std::string path = dir_.File("dqs.sqlite");
  // The rows are written through a raw connection before the driver connects, so the driver opens
  // a file that already holds data.
  RawDb(path).Exec(
      "CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT); "
      "INSERT INTO t VALUES (1, 'a'), (2, 'b')");
  Driver d;
  d.Connect(Context::Background(), FileConfig(path));
  // Turns a thrown Error into its message, and no throw into a fixed marker, so a call that
  // wrongly succeeds shows up in the comparison.
  auto error_of = [](const std::function<void()>& op) {
    try {
      op();
    } catch (const Error& e) {
      return std::string(e.what());
    }
    return std::string("(no error)");
  };
  struct Case {
    std::string name;
    std::function<void()> op;
    std::string error;
  } cases[] = {
      {"update",
       [&] {
         // The key's value equals the key's name, so if "nosuch" were read as the string 'nosuch'
         // the condition would be true for every row; the call must fail instead.
         d.UpdateRow(Context::Background(), "", "t", {{"nosuch", "nosuch"}}, {{"v", "x"}});
       },
       "no such column: nosuch"},
      {"delete",
       [&] {
         d.DeleteRow(Context::Background(), "", "t", {{"nosuch", "nosuch"}});
       },
       "no such column: nosuch"},
      {"update with a good key too",
       [&] {
         d.UpdateRow(Context::Background(), "", "t", {{"id", 1}, {"nosuch", "nosuch"}},
                     {{"v", "x"}});
       },
       "no such column: nosuch"},
      {"set a misspelled column",
       [&] {
         d.UpdateRow(Context::Background(), "", "t", {{"id", 1}}, {{"nosuch", "x"}});
       },
       "no such column: nosuch"},
  };
  // Each call must fail with exactly SQLite's message, and the rows below must still be 1a and 2b,
  // so no edit took effect.
  for (auto& c : cases) EXPECT_EQ(error_of(c.op), c.error) << c.name;
  RawDb raw(path);
  EXPECT_EQ(raw.Rows("SELECT id || v FROM t ORDER BY id"), (std::vector<std::string>{"1a", "2b"}));

  auto ctx = Context::Background();
  struct Text {
    std::string sql;
    std::string error;
  } texts[] = {
      {"CREATE INDEX t_nosuch ON t (\"nosuch\")", "no such column: nosuch"},
      {"CREATE TABLE c (a INT CHECK (\"nosuch\" <> ''))", "no such column: nosuch"},
      {"DELETE FROM t WHERE \"nosuch\" = 'nosuch'", "no such column: nosuch"},
      {"SELECT \"nosuch\" FROM t", "no such column: nosuch"},
  };
  // Through Execute too, each text fails instead of treating the quoted name as a string.
  for (auto& t : texts) EXPECT_EQ(d.Execute(ctx, t.sql).error, t.error) << t.sql;
  // Neither the index t_nosuch nor the table c was created.
  EXPECT_EQ(raw.One("SELECT count(*) FROM sqlite_master WHERE name IN ('t_nosuch', 'c')"), "0");
  // The DELETE on a misspelled column removed nothing.
  EXPECT_EQ(raw.One("SELECT count(*) FROM t"), "2");
  // Double-quoted names that are columns still work, and single-quoted
  // strings are strings.
  auto good = d.Execute(ctx, "SELECT \"v\" FROM t WHERE \"id\" = 2 AND 'nosuch' = 'nosuch'");
  // The WHERE is true only because "id" is read as the column and 'nosuch' = 'nosuch' as two
  // strings.
  ASSERT_TRUE(good.rows) << good.error;
  EXPECT_EQ((*good.rows)[0][0], "b");
}

// A WITH text is a query only when its WITH list leads to a SELECT; one that
// leads to a change reports its rows affected, and is no select.
TEST_F(SqliteDriverTest, WithLeadingToAChangeReportsItsCount) {
  Driver d;
  d.Connect(Context::Background(), FileConfig(dir_.File("with.sqlite")));
  auto ctx = Context::Background();
  // Both statements run in one call; an empty error means t starts with the three rows 1, 2 and 3.
  ASSERT_EQ(d.Execute(ctx,
                      "CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT); "
                      "INSERT INTO t VALUES (1, 'a'), (2, 'b'), (3, 'c')")
                .error,
            "");
  // Each case gives the text, whether it counts as a select, the changes it reports and the number
  // of rows it returns.
  struct Case {
    std::string sql;
    bool is_select;
    int64_t rows_affected;
    size_t rows;
  } cases[] = {
      {"WITH gone AS (SELECT id FROM t WHERE id < 3) DELETE FROM t WHERE id IN (SELECT id FROM "
       "gone)",
       false, 2, 0},
      {"WITH n(x) AS (VALUES (10), (11)) INSERT INTO t (id, v) SELECT x, 'n' FROM n", false, 2, 0},
      {"with recursive s(i) as (select 10 union all select i + 1 from s where i < 11) "
       "update t set v = 'u' where id in s",
       false, 2, 0},
      {"WITH x AS (SELECT v FROM t) SELECT v FROM x ORDER BY v", true, 0, 3},
      {"WITH \"a b\" AS MATERIALIZED (SELECT 1 AS y) SELECT y FROM \"a b\"", true, 0, 1},
  };
  // The cases share t and run in order: the DELETE removes 1 and 2, the INSERT adds 10 and 11, the
  // UPDATE touches those two, so the first query sees three rows.
  for (auto& c : cases) {
    auto r = d.Execute(ctx, c.sql);
    EXPECT_EQ(r.error, "") << c.sql;
    EXPECT_EQ(r.is_select, c.is_select) << c.sql;
    EXPECT_EQ(r.rows_affected, c.rows_affected) << c.sql;
    // A change leaves rows unset, which counts as zero rows here.
    EXPECT_EQ(r.rows ? r.rows->size() : 0, c.rows) << c.sql;
  }
}

// A text of several statements that fails part-way reports the changes of
// the statements that ran before the failure (they stay), with the error.
TEST_F(SqliteDriverTest, FailingTextReportsTheChangesThatStayed) {
  std::string path = dir_.File("part.sqlite");
  Driver d;
  d.Connect(Context::Background(), FileConfig(path));
  auto ctx = Context::Background();
  ASSERT_EQ(d.Execute(ctx, "CREATE TABLE t (a INT)").error, "");
  struct Case {
    std::string sql;
    int64_t rows_affected;
    std::string count;  // rows of t afterwards
  } cases[] = {
      {"INSERT INTO t VALUES (1), (2); INSERT INTO nope VALUES (1); INSERT INTO t VALUES (3)", 2,
       "2"},
      {"UPDATE t SET a = a + 1; DELETE FROM t WHERE a = 3; DELETE FROM nope", 3, "1"},
      {"DELETE FROM nope; DELETE FROM t", 0, "1"},
      {"CREATE TABLE u (b); INSERT INTO t VALUES (4); SELEC 1", 1, "2"},
  };
  // The cases share t and build on each other: 1 and 2 go in before the failure; both are
  // incremented and 3 deleted, three changes leaving one row; the first DELETE fails so DELETE
  // FROM t never runs; the CREATE and INSERT before the syntax error stay, giving two rows.
  for (auto& c : cases) {
    auto r = d.Execute(ctx, c.sql);
    EXPECT_NE(r.error, "") << c.sql;
    // None of these texts ends with a query that returned rows, so none is reported as a select.
    EXPECT_FALSE(r.is_select) << c.sql;
    EXPECT_EQ(r.rows_affected, c.rows_affected) << c.sql;
    // A new raw connection each time reads the committed state, showing that statements before a
    // failure were not rolled back.
    EXPECT_EQ(RawDb(path).One("SELECT count(*) FROM t"), c.count) << c.sql;
    // The answer keeps its shape: the count beside the error.
    std::string json = ResultJson(r);
    // The trailing comma pins the count as a separate field in the JSON, written with the error
    // and not replaced by it.
    EXPECT_NE(json.find("\"rowsAffected\":" + std::to_string(c.rows_affected) + ","),
              std::string::npos)
        << json;
    EXPECT_NE(json.find("\"error\":"), std::string::npos) << json;
  }
}

// An atomic text runs as one transaction: when a statement fails nothing of
// the text stays; when all succeed everything does.
TEST_F(SqliteDriverTest, AtomicTextChangesNothingWhenItFails) {
  std::string path = dir_.File("atomic.sqlite");
  Driver d;
  d.Connect(Context::Background(), FileConfig(path));
  auto ctx = Context::Background();
  // other is created in a plain call, so it is committed before the atomic text tries to drop it.
  ASSERT_EQ(d.Execute(ctx, "CREATE TABLE other (a INT); INSERT INTO other VALUES (1)").error, "");
  ExecOptions atomic;
  atomic.atomic = true;
  // The DROP of other and the INSERT run before the failing index, so the rollback has to undo a
  // table creation, a drop and a row.
  auto bad = d.Execute(ctx,
                       "CREATE TABLE made (a INT); DROP TABLE other; INSERT INTO made VALUES (1); "
                       "CREATE INDEX made_x ON made (\"nosuch\")",
                       atomic);
  EXPECT_EQ(bad.error, "no such column: nosuch");
  // Nothing stayed, so the count is zero even though an INSERT ran before the failure.
  EXPECT_EQ(bad.rows_affected, 0);
  RawDb raw(path);
  // Only other remains in the catalogue: made and its index are gone and the dropped table is
  // back.
  EXPECT_EQ(raw.One("SELECT group_concat(name) FROM sqlite_master"), "other");
  EXPECT_EQ(raw.One("SELECT count(*) FROM other"), "1");
  // The connection is out of the transaction: a later text commits as usual.
  ASSERT_EQ(d.Execute(ctx, "INSERT INTO other VALUES (2)").error, "");
  // The plain INSERT was committed and is visible to the raw connection.
  EXPECT_EQ(raw.One("SELECT count(*) FROM other"), "2");

  // When every statement succeeds, the atomic text commits and counts the two inserted rows.
  auto good = d.Execute(ctx, "CREATE TABLE made (a INT); INSERT INTO made VALUES (1), (2)", atomic);
  EXPECT_EQ(good.error, "");
  EXPECT_EQ(good.rows_affected, 2);
  EXPECT_EQ(raw.One("SELECT count(*) FROM made"), "2");

  // Inside a transaction of the user's own, the text is a nested one.
  ASSERT_EQ(d.Execute(ctx, "BEGIN; INSERT INTO other VALUES (3)").error, "");
  // The failure rolls back only the nested part: 4 disappears, while 3, inserted under the user's
  // own BEGIN, remains and is committed with it.
  EXPECT_NE(
      d.Execute(ctx, "INSERT INTO other VALUES (4); INSERT INTO nope VALUES (1)", atomic).error,
      "");
  ASSERT_EQ(d.Execute(ctx, "COMMIT").error, "");
  EXPECT_EQ(raw.Rows("SELECT a FROM other ORDER BY a"), (std::vector<std::string>{"1", "2", "3"}));
}

TEST_F(SqliteDriverTest, RowLimitStopsReadingAndIsNoCut) {
  Driver d;
  d.Connect(Context::Background(), FileConfig(dir_.File("limit.sqlite")));
  // Without end: only a driver that stops stepping returns at all.
  const std::string endless =
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT i FROM n";
  // Designated initialisers fill ExecOptions; row_limit makes the driver stop stepping after seven
  // rows, and since no rows were discarded the result is not marked truncated.
  auto limited = d.Execute(Context::Background(), endless, {.database = "", .row_limit = 7});
  ASSERT_EQ(limited.error, "");
  ASSERT_TRUE(limited.rows);
  EXPECT_EQ(limited.rows->size(), 7u);
  EXPECT_EQ(limited.rows->back()[0], Json(7));
  EXPECT_TRUE(limited.is_select);
  EXPECT_FALSE(limited.truncated);
  // With a cap below the limit, three rows are kept, truncated is set, and truncated_at reports 7,
  // the number of rows read before the limit stopped reading.
  auto both =
      d.Execute(Context::Background(), endless, {.database = "", .row_cap = 3, .row_limit = 7});
  EXPECT_EQ(both.rows->size(), 3u);
  EXPECT_TRUE(both.truncated);
  EXPECT_EQ(both.truncated_at, 7);
  // The limit is per statement: the last statement's rows are the result.
  auto two = d.Execute(Context::Background(), "SELECT 1 UNION ALL SELECT 2; " + endless,
                       {.database = "", .row_limit = 4});
  // The first statement's two rows are replaced by the endless statement's four.
  EXPECT_EQ(two.rows->size(), 4u);
}

// A call that waits, and one that runs, end with the context's error once it
// is cancelled or its deadline passes: one waiting for the file while
// another call holds it, one waiting for another connection's write lock
// (no longer than its context, though the busy time-out is five seconds),
// and a dump interrupted in the middle (sqlite3_interrupt). The driver then
// serves the next call, and a dump's reader stops at its context's end.
TEST_F(SqliteDriverTest, HeldCallsEndWithTheContextsError) {
  std::string path = dir_.File("held.sqlite");
  Driver d;
  d.Connect(Context::Background(), FileConfig(path));
  // Three hundred thousand rows make a data dump long enough to be cancelled while it is still
  // writing rows.
  d.Execute(Context::Background(),
            "CREATE TABLE big (n INTEGER); WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 "
            "FROM c LIMIT 300000) INSERT INTO big SELECT x FROM c");
  using Clock = std::chrono::steady_clock;
  // Returns a context that a detached thread cancels after wait; the thread keeps its own copies
  // of cancel and wait, so it uses nothing from this lambda's frame.
  auto cancelled_after = [](std::chrono::milliseconds wait) {
    auto [ctx, cancel] = Context::Background().WithCancel();
    std::thread([cancel = cancel, wait] {
      std::this_thread::sleep_for(wait);
      cancel();
    }).detach();
    return ctx;
  };
  {
    // The file held by a statement that streams rows until it is cancelled.
    struct Rows : ResultSink {
      // Atomic because the runner thread sets it while the test thread polls it.
      std::atomic<bool> seen{false};
      void Columns(const std::vector<Column>&) override {}
      void Row(std::span<const Cell>) override { seen = true; }
    } rows;
    auto [busy, stop] = Context::Background().WithCancel();
    // The recursive query never ends, so the stream holds the driver's connection until stop
    // cancels its context.
    std::thread runner([&, busy = busy] {
      d.Stream(busy,
               "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT i FROM n",
               {}, rows);
    });
    while (!rows.seen) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Timing starts only after the first row arrived, so the stream is sure to hold the connection
    // during both calls.
    auto start = Clock::now();
    // Tables waits behind the stream and must give up when its context is cancelled, with the
    // context's own message.
    EXPECT_EQ(ostrel::testing::ErrorOf(
                  [&] { d.Tables(cancelled_after(std::chrono::milliseconds(200)), ""); }),
              "context canceled");
    // A deadline ends a waiting call with a message distinct from cancellation.
    auto [soon, unused] = Context::Background().WithTimeout(std::chrono::milliseconds(200));
    EXPECT_EQ(ostrel::testing::ErrorOf([&, soon = soon] { d.Views(soon, ""); }),
              "context deadline exceeded");
    // Both waits together stay well under three seconds, so each ended near its 200 ms and did not
    // wait for the stream to finish.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
    // Cancelling the stream's context ends it, which lets the runner thread be joined.
    stop();
    runner.join();
  }
  {
    // Another connection's write lock.
    RawDb other(path);
    // BEGIN IMMEDIATE takes the write lock on the file at once, so the driver's insert has to wait
    // for it.
    other.Exec("BEGIN IMMEDIATE");
    auto start = Clock::now();
    EXPECT_EQ(ostrel::testing::ErrorOf([&] {
                d.InsertRow(cancelled_after(std::chrono::milliseconds(200)), "", "big", {{"n", 0}});
              }),
              "context canceled");
    // Three seconds is under the five-second busy timeout, so the insert ended at its context's
    // cancellation, not at the timeout.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
    // Releasing the lock lets the checks below read and dump the table.
    other.Exec("ROLLBACK");
  }
  {
    // A dump cut short in the middle of the rows.
    DumpOptions data;
    data.include_data = true;
    EXPECT_EQ(ostrel::testing::ErrorOf([&] {
                // Fifty milliseconds cancels the dump while it is writing the table's rows.
                d.DumpDatabase(cancelled_after(std::chrono::milliseconds(50)), "", data);
              }),
              "context canceled");
  }
  // After the three cancelled calls the driver still serves calls, and all rows of big are
  // present, so the cancelled insert left nothing.
  EXPECT_EQ(d.Tables(Context::Background(), "").at(0).rows, 300000);
  DumpOptions structure;
  structure.include_structure = true;
  auto [ctx, cancel] = Context::Background().WithCancel();
  // DumpDatabase hands back a reader; the context is cancelled before the first Read, so that Read
  // must fail with the context's error.
  auto reader = d.DumpDatabase(ctx, "", structure);
  cancel();
  std::string text;
  // 1 << 16 is 65536, the most bytes asked for in this Read.
  EXPECT_EQ(ostrel::testing::ErrorOf([&] { reader->Read(text, 1 << 16); }), "context canceled");
}

// --- catalogue edge cases -------------------------------------------------------

TEST_F(SqliteDriverTest, CatalogueEdgeCases) {
  std::string path = dir_.File("edge.sqlite");
  {
    RawDb raw(path);
    // The schema mixes names that look like SQLite's own, a quoted name holding a quote, three
    // spellings of an integer key, a composite key, two foreign keys, an expression index, a
    // partial index whose string and comment hold WHERE, a trigger and a view.
    raw.Exec(
        "CREATE TABLE sqlite1 (a); CREATE TABLE \"q\"\"t\" (a);"
        "CREATE TABLE a1 (id integer primary key, x INT); CREATE TABLE a2 (id INT PRIMARY KEY);"
        "CREATE TABLE a3 (id INTEGER(8) PRIMARY KEY);"
        "CREATE TABLE p (a, b, PRIMARY KEY (a, b));"
        "CREATE TABLE c (x, y, z, FOREIGN KEY (z) REFERENCES a1,"
        " FOREIGN KEY (x, y) REFERENCES p (a, b) ON DELETE CASCADE);"
        "CREATE INDEX cx ON c (x, lower(y));"
        "CREATE UNIQUE INDEX cp ON c (z) WHERE z > 'where' /* WHERE */ AND \"x\" IS NOT NULL;"
        "CREATE TRIGGER tr AFTER INSERT ON c BEGIN SELECT 1; END;"
        "CREATE VIEW v1 AS SELECT * FROM a1;");
  }
  Driver d;
  d.Connect(Context::Background(), FileConfig(path));
  std::vector<std::string> names;
  for (const auto& t : d.Tables(Context::Background(), "")) names.push_back(t.name);
  // sqlite1 is not in the driver's table list, the view v1 is no table, and the quoted name comes
  // back unquoted as q"t.
  EXPECT_EQ(names, (std::vector<std::string>{"a1", "a2", "a3", "c", "p", "q\"t"}));

  // Only a sole key column typed INTEGER, in any case, counts as auto-increment: lower-case
  // integer qualifies, while INT and INTEGER(8) do not.
  EXPECT_TRUE(d.TableStructure(Context::Background(), "", "a1").columns->at(0).auto_increment);
  EXPECT_FALSE(d.TableStructure(Context::Background(), "", "a1").columns->at(1).auto_increment);
  EXPECT_FALSE(d.TableStructure(Context::Background(), "", "a2").columns->at(0).auto_increment);
  EXPECT_FALSE(d.TableStructure(Context::Background(), "", "a3").columns->at(0).auto_increment);
  // a1's key is its rowid, without AUTOINCREMENT: a table made again from
  // its structure takes none either.
  TableDefinition again;
  again.name = "a1";
  again.columns = d.TableStructure(Context::Background(), "", "a1").columns;
  // kRowidKey in extra marks a rowid key without AUTOINCREMENT; CreateTableSQL writes it back as
  // INTEGER PRIMARY KEY and no more.
  EXPECT_EQ(again.columns->at(0).extra, kRowidKey);
  EXPECT_EQ(d.CreateTableSQL("", again),
            "CREATE TABLE \"a1\" (\n  \"id\" INTEGER PRIMARY KEY,\n  \"x\" INT\n);\n");

  auto c = d.TableStructure(Context::Background(), "", "c");
  ASSERT_TRUE(c.foreign_keys);
  // The key over two columns gives two entries named fk_0; the key that names
  // no parent column is left out.
  std::vector<ForeignKey> want = {{"fk_0", "x", "p", "a", "NO ACTION", "CASCADE"},
                                  {"fk_0", "y", "p", "b", "NO ACTION", "CASCADE"}};
  std::vector<ForeignKey> got = *c.foreign_keys;
  // Sorted by column so that the comparison does not depend on the order in which the two entries
  // are reported.
  std::sort(got.begin(), got.end(), [](auto& l, auto& r) { return l.column < r.column; });
  EXPECT_EQ(got, want);
  ASSERT_TRUE(c.indexes);
  ASSERT_EQ(c.indexes->size(), 2u);
  auto cx =
      std::find_if(c.indexes->begin(), c.indexes->end(), [](auto& i) { return i.name == "cx"; });
  auto cp =
      std::find_if(c.indexes->begin(), c.indexes->end(), [](auto& i) { return i.name == "cp"; });
  ASSERT_TRUE(cx != c.indexes->end() && cp != c.indexes->end());
  EXPECT_EQ(cx->columns, (std::vector<std::string>{"x"}));  // the expression is skipped
  EXPECT_EQ(cx->where, "");
  // A partial index's predicate, as written after its WHERE.
  EXPECT_EQ(cp->where, "z > 'where' /* WHERE */ AND \"x\" IS NOT NULL");
  // The partial index was declared UNIQUE; cx was not.
  EXPECT_TRUE(cp->unique);
  ASSERT_EQ(c.triggers.size(), 1u);
  EXPECT_EQ(c.triggers[0].name, "tr");
  EXPECT_EQ(c.triggers[0].table, "c");
  // The trigger's statement is the stored CREATE text without a closing semicolon, and its table
  // is c.
  EXPECT_EQ(c.triggers[0].statement, "CREATE TRIGGER tr AFTER INSERT ON c BEGIN SELECT 1; END");

  auto views = d.Views(Context::Background(), "");
  ASSERT_EQ(views.size(), 1u);
  // The view's definition is likewise its stored CREATE text without a semicolon.
  EXPECT_EQ(views[0].definition, "CREATE VIEW v1 AS SELECT * FROM a1");
  auto info = d.ServerInfo(Context::Background());
  // The version joins "SQLite " with the linked library's own version string, so it follows
  // whichever library the test is built with.
  EXPECT_EQ(info.version, std::string("SQLite ") + sqlite3_libversion());
  EXPECT_EQ(DumpJson(Json(info)), "{\"version\":\"" + info.version + "\",\"type\":\"sqlite\"}");
  EXPECT_EQ(d.Features(), (std::vector<Feature>{"sql", "transactions", "triggers", "views",
                                                "foreign_keys", "explain", "pragma"}));
  auto pragmas = d.Pragmas(Context::Background());
  EXPECT_EQ(pragmas["journal_mode"], "wal");
  EXPECT_EQ(pragmas["foreign_keys"], "1");
  EXPECT_EQ(pragmas.size(), 8u);
  // Vacuum only has to complete without throwing on this file.
  d.Vacuum(Context::Background());
}

// The predicate is the text after the WHERE outside every parenthesis;
// the word in a string, a quoted name, a comment or an expression is not it.
TEST(SqlitePartialIndexPredicate, TheWhereOfTheStatementItself) {
  struct Case {
    const char* sql;
    const char* want;
  } cases[] = {
      {"CREATE INDEX i ON t (a)", ""},
      {"CREATE INDEX i ON t (a) WHERE a > 0", "a > 0"},
      {"create unique index i on t(a) where\n  a > 0\n  and b < 1", "a > 0\n  and b < 1"},
      {"CREATE INDEX \"where\" ON \"where\" (\"WHERE\") WHERE \"where\" = 'WHERE'",
       "\"where\" = 'WHERE'"},
      {"CREATE INDEX [where] ON `where` ([where]) WHERE [where] IS NOT NULL",
       "[where] IS NOT NULL"},
      {"CREATE INDEX i ON t (a) /* WHERE b */ WHERE a -- WHERE c\n > 'x WHERE y'",
       "a -- WHERE c\n > 'x WHERE y'"},
      {"CREATE INDEX i ON t ((SELECT 1 WHERE 1)) WHERE a = ')'", "a = ')'"},
      {"CREATE INDEX i ON t (a) WHERE a = 'it''s WHERE' ;", "a = 'it''s WHERE'"},
      {"CREATE INDEX i ON t (a) WHERE", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    // The cases cover WHERE in each quoting style, in comments, inside parentheses and in strings
    // with doubled quotes; a trailing space and semicolon are dropped, and a bare WHERE at the end
    // gives an empty predicate.
    EXPECT_EQ(PartialIndexPredicate(c.sql), c.want);
  }
}

// Each column's declared collation as SQLite reads it from the CREATE TABLE
// text (quoted, in any case, among constraints and text that only looks
// like one); BINARY, the default, and none read as none. A table made from
// the structure declares them again.
TEST_F(SqliteDriverTest, DeclaredCollations) {
  std::string path = dir_.File("coll.sqlite");
  {
    RawDb raw(path);
    // Collations appear among other clauses, quoted and in mixed case, and as decoys inside a
    // default string, a line comment, a block comment and a generated expression, none of which
    // count.
    raw.Exec(
        "CREATE TABLE t (a TEXT COLLATE nocase, b TEXT NOT NULL COLLATE \"RTRIM\" DEFAULT 'x',"
        " c TEXT COLLATE BINARY, d TEXT DEFAULT 'COLLATE NOCASE', -- e COLLATE NOCASE\n"
        " e /* COLLATE RTRIM */ TEXT, f INTEGER PRIMARY KEY COLLATE NoCase,"
        " g TEXT GENERATED ALWAYS AS (a || 'COLLATE') VIRTUAL);");
  }
  Driver d;
  d.Connect(Context::Background(), FileConfig(path));
  auto s = d.TableStructure(Context::Background(), "", "t");
  ASSERT_TRUE(s.columns);
  std::vector<std::string> got;
  for (const auto& c : *s.columns) got.push_back(c.name + ":" + c.collation);
  // Names keep the case written, quotes are removed, and an explicit BINARY reads as none.
  EXPECT_EQ(got,
            (std::vector<std::string>{"a:nocase", "b:RTRIM", "c:", "d:", "e:", "f:NoCase", "g:"}));
  TableDefinition again;
  again.name = "u";
  again.columns = s.columns;
  again.columns->pop_back();  // the generated column's clause aside
  const std::string create = d.CreateTableSQL("", again);
  // CreateTableSQL writes the collation as a quoted identifier, in the case it was read.
  EXPECT_NE(create.find("\"a\" TEXT COLLATE \"nocase\",\n"), std::string::npos) << create;
  auto r = d.Execute(Context::Background(), create);
  ASSERT_EQ(r.error, "");
  auto u = d.TableStructure(Context::Background(), "", "u");
  ASSERT_TRUE(u.columns);
  got.clear();
  for (const auto& c : *u.columns) got.push_back(c.name + ":" + c.collation);
  // Reading the new table gives the same collations, so writing and reading them agree.
  EXPECT_EQ(got, (std::vector<std::string>{"a:nocase", "b:RTRIM", "c:", "d:", "e:", "f:NoCase"}));
}

TEST_F(SqliteDriverTest, RefusalsAndNotConnected) {
  // Runs every operation SQLite cannot offer; it is called before and after Connect with the same
  // expectations, so these refusals do not depend on having a file.
  auto refusals = [](Driver& d) {
    std::vector<std::pair<std::string, std::function<void()>>> ops = {
        {"CreateDatabase", [&] { d.CreateDatabase(Context::Background(), "x"); }},
        {"DropDatabase", [&] { d.DropDatabase(Context::Background(), "x"); }},
        {"RenameDatabase", [&] { d.RenameDatabase(Context::Background(), "x", "y"); }},
        {"Functions", [&] { d.Functions(Context::Background(), ""); }},
        {"Processes", [&] { d.Require<ProcessAdmin>().Processes(Context::Background()); }},
        {"KillProcess", [&] { d.Require<ProcessAdmin>().KillProcess(Context::Background(), 1); }},
        {"ListUsers", [&] { d.Require<AccountAdmin>().ListUsers(Context::Background()); }},
        {"CreateUser",
         [&] { d.Require<AccountAdmin>().CreateUser(Context::Background(), "u", "p", "h"); }},
        {"DropUser", [&] { d.Require<AccountAdmin>().DropUser(Context::Background(), "u", "h"); }},
        {"ChangePassword",
         [&] { d.Require<AccountAdmin>().ChangePassword(Context::Background(), "u", "h", "p"); }},
        {"GrantPrivileges",
         [&] {
           d.Require<AccountAdmin>().GrantPrivileges(Context::Background(), "u", "h", "d", {"ALL"});
         }},
        {"FlushPrivileges",
         [&] { d.Require<AccountAdmin>().FlushPrivileges(Context::Background()); }},
    };
    // Each must throw with the not-supported kind and its standard message; one that returns
    // records a failure.
    for (auto& [name, op] : ops) {
      try {
        op();
        ADD_FAILURE() << name << " did not fail";
      } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "operation not supported by this driver") << name;
        EXPECT_TRUE(e.Is(ErrorKind::kNotSupported)) << name;
      }
    }
    // DropRoutine fails with a different message and not with the kNotSupported kind, so it is
    // checked on its own.
    try {
      d.DropRoutine(Context::Background(), "", "r", "PROCEDURE");
      ADD_FAILURE();
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), "not supported");
      EXPECT_FALSE(e.Is(ErrorKind::kNotSupported));
    }
  };
  Driver d;
  refusals(d);
  // Before Connect, every operation that needs the file throws kNotConnected, Disconnect included.
  std::vector<std::pair<std::string, std::function<void()>>> needs_file = {
      {"Disconnect", [&] { d.Disconnect(); }},
      {"Ping", [&] { d.Ping(Context::Background()); }},
      {"Execute", [&] { d.Execute(Context::Background(), "SELECT 1"); }},
      {"Databases", [&] { d.Databases(Context::Background()); }},
      {"Tables", [&] { d.Tables(Context::Background(), ""); }},
      {"TableStructure", [&] { d.TableStructure(Context::Background(), "", "t"); }},
      {"Views", [&] { d.Views(Context::Background(), ""); }},
      {"ServerInfo", [&] { d.ServerInfo(Context::Background()); }},
      {"ShowCreateTable", [&] { d.ShowCreateTable(Context::Background(), "", "t"); }},
      {"CreateView", [&] { d.CreateView(Context::Background(), "", "v", "SELECT 1"); }},
      {"DropView", [&] { d.DropView(Context::Background(), "", "v"); }},
      {"InsertRow",
       [&] {
         d.InsertRow(Context::Background(), "", "t", {{"a", 1}});
       }},
      {"UpdateRow",
       [&] {
         d.UpdateRow(Context::Background(), "", "t", {{"a", 1}}, {{"b", 2}});
       }},
      {"DeleteRow",
       [&] {
         d.DeleteRow(Context::Background(), "", "t", {{"a", 1}});
       }},
      {"ResetAutoIncrement", [&] { d.ResetAutoIncrement(Context::Background(), "", "t", 1); }},
      {"DumpDatabase", [&] { d.DumpDatabase(Context::Background(), "", {}); }},
      {"Pragmas", [&] { d.Pragmas(Context::Background()); }},
      {"Vacuum", [&] { d.Vacuum(Context::Background()); }},
  };
  for (auto& [name, op] : needs_file) {
    try {
      op();
      ADD_FAILURE() << name << " did not fail";
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), "not connected to database") << name;
      EXPECT_TRUE(e.Is(ErrorKind::kNotConnected)) << name;
    }
  }
  // The text builders need no file.
  EXPECT_EQ(d.DropTableSQL("", "a\"b"), "DROP TABLE \"a\"\"b\";");
  // Type needs no file either.
  EXPECT_EQ(d.Type(), "sqlite");

  // After Connect the refusals must be exactly the same, while Ping now works.
  d.Connect(Context::Background(), FileConfig(dir_.File("r.sqlite")));
  refusals(d);
  d.Ping(Context::Background());
  d.Disconnect();
  // After Disconnect the driver is back to not connected.
  EXPECT_THROW(d.Ping(Context::Background()), Error);
  // A disconnected driver connects again.
  d.Connect(Context::Background(), FileConfig(dir_.File("r.sqlite")));
  // Connecting again after Disconnect works, and Ping succeeds once more.
  d.Ping(Context::Background());
}

TEST_F(SqliteDriverTest, ConnectFailures) {
  Driver d;
  // A regular file where a folder should be: the file cannot be created.
  std::ofstream(dir_.File("plain")) << "x";
  // The path runs through a regular file, so creating the database fails with the operating
  // system's ENOTDIR reason.
  try {
    d.Connect(Context::Background(), FileConfig(dir_.File("plain") + "/db.sqlite"));
    ADD_FAILURE();
  } catch (const Error& e) {
    // The message joins SQLite's error, the path and the operating system's reason.
    EXPECT_EQ(std::string(e.what()),
              "failed to open sqlite database: unable to open database file: " +
                  dir_.File("plain") + "/db.sqlite: Not a directory");
  }
  // A failed Connect leaves the driver unconnected.
  EXPECT_THROW(d.Ping(Context::Background()), Error);
  // A missing file is created empty.
  d.Connect(Context::Background(), FileConfig(dir_.File("fresh.sqlite"), ""));
  // Connect created the missing file, and it has no tables.
  EXPECT_TRUE(fs::exists(dir_.File("fresh.sqlite")));
  EXPECT_TRUE(d.Tables(Context::Background(), "").empty());
  d.Disconnect();

  // A file that is no whole database is refused at Connect and left as it
  // was: a text file, and a database cut short (at its first bytes, inside
  // its first page, at half its pages).
  auto read_all = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  {
    Driver made;
    made.Connect(Context::Background(), FileConfig(dir_.File("whole.sqlite"), ""));
    // journal_mode DELETE keeps all content in the main file, so the bytes read after Disconnect
    // are the whole database; 400 rows of 500-character text make it span many pages.
    for (const char* sql :
         {"PRAGMA journal_mode=DELETE", "CREATE TABLE t (a TEXT)",
          "INSERT INTO t WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
          "WHERE i < 400) SELECT printf('%0500d', i) FROM n"}) {
      EXPECT_EQ(made.Execute(Context::Background(), sql).error, "") << sql;
    }
    made.Disconnect();
  }
  std::string whole = read_all(dir_.File("whole.sqlite"));
  // More than 8192 bytes means more than two pages at SQLite's default page size of 4096, so
  // cutting at half leaves whole pages missing.
  ASSERT_GT(whole.size(), 8192u);
  struct Case {
    std::string file, content, error;
  } cases[] = {
      {"notes.txt", "not a database, only some text\n", "file is not a database"},
      {"cut-head.sqlite", whole.substr(0, 50), "database disk image is malformed"},
      {"cut-page.sqlite", whole.substr(0, 2000), "database disk image is malformed"},
      {"cut-half.sqlite", whole.substr(0, whole.size() / 2), "database disk image is malformed"},
  };
  for (const auto& c : cases) {
    // Each case writes its own content as the file before Connect opens it.
    std::ofstream(dir_.File(c.file), std::ios::binary) << c.content;
    Driver bad;
    try {
      bad.Connect(Context::Background(), FileConfig(dir_.File(c.file), ""));
      ADD_FAILURE() << c.file << " was accepted";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()),
                "failed to open sqlite database: " + c.error + ": " + dir_.File(c.file))
          << c.file;
    }
    EXPECT_THROW(bad.Ping(Context::Background()), Error) << c.file;
    // A refused file keeps its exact bytes and gets no -wal file beside it, so Connect does not
    // write to a file it refuses.
    EXPECT_EQ(read_all(dir_.File(c.file)), c.content) << c.file;
    EXPECT_FALSE(fs::exists(dir_.File(c.file) + "-wal")) << c.file;
  }
}

// --- table scripts --------------------------------------------------------------

TableColumn Col(std::string name, std::string type, bool nullable = true, std::string def = "",
                bool pk = false, bool ai = false) {
  // nullable defaults to true and the key and auto-increment flags to false, so Col("a", "TEXT")
  // is a plain nullable column.
  TableColumn c;
  c.name = std::move(name);
  c.type = std::move(type);
  c.nullable = nullable;
  c.default_value = std::move(def);
  c.primary_key = pk;
  c.auto_increment = ai;
  return c;
}

TEST_F(SqliteDriverTest, CreateTableSQLTexts) {
  Driver d;
  TableDefinition def;
  def.name = "my \"table\"";
  // flag asks for auto-increment without being a key column.
  def.columns = std::vector<TableColumn>{
      Col("id", "INTEGER", false, "", true, true), Col("na\"me", "TEXT", false),
      Col("price", "REAL", true, "0.5"), Col("flag", "INT", true, "", false, true)};
  def.foreign_keys = {ForeignKey{"f1", "id", "other \"t\"", "oid", "CASCADE", ""},
                      ForeignKey{"f2", "price", "p", "x", "", "SET NULL"}};
  def.indexes = {Index{"ix \"n\"", std::vector<std::string>{"na\"me", "price"}, true, "BTREE"},
                 Index{"ip", std::vector<std::string>{"price"}, false, ""}};
  // A predicate on the second index makes it a partial index.
  def.indexes[1].where = "price > 0";
  def.comment = "ignored";
  def.engine = "ignored";
  // Names and referenced tables are quoted with inner quotes doubled; AUTOINCREMENT appears only
  // on the key id, not on flag; each foreign key writes only the actions given; the BTREE method
  // is left out; the partial index keeps its WHERE; the database name, comment and engine are
  // dropped.
  EXPECT_EQ(
      d.CreateTableSQL("db", def),
      "CREATE TABLE \"my \"\"table\"\"\" (\n"
      "  \"id\" INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL,\n"
      "  \"na\"\"me\" TEXT NOT NULL,\n"
      "  \"price\" REAL DEFAULT 0.5,\n"
      "  \"flag\" INT,\n"
      "  FOREIGN KEY (\"id\") REFERENCES \"other \"\"t\"\"\" (\"oid\") ON UPDATE CASCADE,\n"
      "  FOREIGN KEY (\"price\") REFERENCES \"p\" (\"x\") ON DELETE SET NULL\n"
      ");\n"
      "CREATE UNIQUE INDEX \"ix \"\"n\"\"\" ON \"my \"\"table\"\"\" (\"na\"\"me\", \"price\");\n"
      "CREATE INDEX \"ip\" ON \"my \"\"table\"\"\" (\"price\") WHERE price > 0;\n");

  TableDefinition simple;
  simple.name = "t";
  simple.columns = std::vector<TableColumn>{Col("a", "TEXT", false, "", true, true)};
  // AUTOINCREMENT is written for a TEXT key too; this text is only compared, not run.
  EXPECT_EQ(d.CreateTableSQL("", simple),
            "CREATE TABLE \"t\" (\n  \"a\" TEXT PRIMARY KEY AUTOINCREMENT NOT NULL\n);\n");

  // Several key columns: one table-level PRIMARY KEY line, and SQLite accepts it.
  TableDefinition composite;
  // With two key columns no column carries PRIMARY KEY; a table-level line lists both instead.
  composite.name = "pt";
  composite.columns =
      std::vector<TableColumn>{Col("p", "INTEGER", false, "", true),
                               Col("t", "INTEGER", false, "", true), Col("note", "TEXT")};
  std::string text = d.CreateTableSQL("", composite);
  EXPECT_EQ(text,
            "CREATE TABLE \"pt\" (\n"
            "  \"p\" INTEGER NOT NULL,\n"
            "  \"t\" INTEGER NOT NULL,\n"
            "  \"note\" TEXT,\n"
            "  PRIMARY KEY (\"p\", \"t\")\n"
            ");\n");
  // The composite text is run for real to show SQLite accepts it.
  d.Connect(Context::Background(), FileConfig(dir_.File("ct.sqlite")));
  auto r = d.Execute(Context::Background(), text);
  EXPECT_TRUE(r.error.empty()) << r.error;
  auto s = d.TableStructure(Context::Background(), "", "pt");
  // Reading the new table back marks both key columns, and only them, as primary key.
  EXPECT_TRUE(s.columns->at(0).primary_key && s.columns->at(1).primary_key);
  EXPECT_FALSE(s.columns->at(2).primary_key);

  // The referenced tables are created first in the same text, so def's script, with its foreign
  // keys and indexes, runs after them without error.
  auto full = d.Execute(Context::Background(),
                        "CREATE TABLE \"other \"\"t\"\"\" (oid INTEGER PRIMARY KEY); CREATE TABLE "
                        "p (x PRIMARY KEY);" +
                            d.CreateTableSQL("", def));
  EXPECT_TRUE(full.error.empty()) << full.error;
  // ShowCreateTable returns the stored CREATE text with a semicolon appended.
  EXPECT_EQ(
      d.ShowCreateTable(Context::Background(), "", "pt"),
      RawDb(dir_.File("ct.sqlite")).One("SELECT sql FROM sqlite_master WHERE name='pt'") + ";");
  try {
    d.ShowCreateTable(Context::Background(), "", "nope");
    ADD_FAILURE();
  } catch (const Error& e) {
    // A missing table is an error that wraps SQLite's message with the operation's name.
    EXPECT_EQ(std::string(e.what()), "show create table: no such table: nope");
  }
}

TEST_F(SqliteDriverTest, TwoStatementAlterApplies) {
  std::string path = dir_.File("alter.sqlite");
  RawDb(path).Exec(
      "CREATE TABLE t (id INTEGER PRIMARY KEY, old TEXT); INSERT INTO t VALUES (1, 'x');");
  Driver d;
  d.Connect(Context::Background(), FileConfig(path));
  // The current structure is read from the file and serves as the starting point for the desired
  // one.
  auto current = d.TableStructure(Context::Background(), "", "t");
  TableDefinition desired;
  desired.name = "t";
  desired.columns =
      std::vector<TableColumn>{current.columns->at(0), Col("fresh", "TEXT", true, "'n'")};
  desired.primary_key = {"id"};
  desired.indexes = {Index{"i_fresh", std::vector<std::string>{"fresh"}, false, ""}};
  // The desired table drops old and adds fresh with a default, giving a DROP COLUMN, an ADD COLUMN
  // and the new index in that order; the database name main does not appear in the script.
  std::string script = d.AlterTableSQL("main", current, desired);
  EXPECT_EQ(script,
            "ALTER TABLE \"t\" DROP COLUMN \"old\";\n"
            "ALTER TABLE \"t\" ADD COLUMN \"fresh\" TEXT DEFAULT 'n';\n"
            "CREATE INDEX \"i_fresh\" ON \"t\" (\"fresh\");");
  auto r = d.Execute(Context::Background(), script);
  EXPECT_TRUE(r.error.empty()) << r.error;
  auto after = d.TableStructure(Context::Background(), "", "t");
  // Diffing the altered table against itself yields kNoChangesDetected, so the read structure and
  // the alter logic agree.
  TableDefinition same = desired;
  same.columns = after.columns;
  EXPECT_EQ(d.AlterTableSQL("", after, same), kNoChangesDetected);
  // The existing row received the new column's default 'n'.
  EXPECT_EQ(RawDb(path).One("SELECT id || fresh FROM t"), "1n");
}

// --- rows -----------------------------------------------------------------------

TEST_F(SqliteDriverTest, RowEdits) {
  std::string path = dir_.File("rows.sqlite");
  RawDb(path).Exec(
      "CREATE TABLE \"we\"\"ird\" (id INTEGER PRIMARY KEY, \"na me\" TEXT, n REAL, b INT)");
  Driver d;
  d.Connect(Context::Background(), FileConfig(path));
  const std::string t = "we\"ird";
  // The values cover several JSON kinds: a string with an apostrophe, a double, a boolean and
  // null.
  d.InsertRow(Context::Background(), "", t,
              {{"id", 1}, {"na me", "O'Hara"}, {"n", 1.5}, {"b", true}});
  d.InsertRow(Context::Background(), "", t,
              {{"id", 2}, {"na me", nullptr}, {"n", 2}, {"b", false}});
  RawDb raw(path);
  // true is stored as 1 and false as 0, and the integer 2 in a REAL column reads back as 2.0.
  EXPECT_EQ(raw.Rows("SELECT id, quote(\"na me\"), n, b FROM \"we\"\"ird\" ORDER BY id"),
            (std::vector<std::string>{"1|'O''Hara'|1.5|1", "2|NULL|2.0|0"}));
  // Only the listed columns change; the key map picks the row by id.
  d.UpdateRow(Context::Background(), "", t, {{"id", 1}}, {{"na me", "new"}, {"n", 3}});
  EXPECT_EQ(raw.One("SELECT \"na me\" || n FROM \"we\"\"ird\" WHERE id = 1"), "new3.0");
  // The same value again still matches its row.
  d.UpdateRow(Context::Background(), "", t, {{"id", 1}}, {{"na me", "new"}});
  // Turns a thrown Error into its message, and no throw into a marker that fails the comparison.
  auto fails_with = [](const std::function<void()>& op) {
    try {
      op();
    } catch (const Error& e) {
      return std::string(e.what());
    }
    return std::string("(no error)");
  };
  // A key that matches no row is reported as an error instead of a silent success.
  EXPECT_EQ(fails_with([&] {
              d.UpdateRow(Context::Background(), "", t, {{"id", 9}}, {{"n", 1}});
            }),
            "no row matches the given key");
  // A null key value does not match the row whose column is NULL, so the delete finds nothing.
  EXPECT_EQ(fails_with([&] {
              d.DeleteRow(Context::Background(), "", t, {{"na me", nullptr}});
            }),
            "no row matches the given key");
  // An empty value map produces text SQLite rejects as a syntax error.
  EXPECT_NE(fails_with([&] { d.InsertRow(Context::Background(), "", t, {}); }).find("syntax error"),
            std::string::npos);
  // An empty key map leaves a statement ending in WHERE, which SQLite rejects.
  EXPECT_EQ(fails_with([&] {
              // The UPDATE has values but no key columns, so its text ends at WHERE.
              d.UpdateRow(Context::Background(), "", t, {}, {{"n", 0}});
            }),
            "incomplete input");
  EXPECT_EQ(fails_with([&] { d.DeleteRow(Context::Background(), "", t, {}); }), "incomplete input");
  // None of the failed calls removed or added a row.
  EXPECT_EQ(raw.One("SELECT count(*) FROM \"we\"\"ird\""), "2");
  d.DeleteRow(Context::Background(), "", t, {{"id", 2}});
  EXPECT_EQ(raw.One("SELECT group_concat(id) FROM \"we\"\"ird\""), "1");

  // View names are quoted, so one holding a quote works; dropping it twice fails the second time
  // with no such view.
  d.CreateView(Context::Background(), "", "v\"1", "SELECT id FROM \"we\"\"ird\"");
  EXPECT_EQ(d.Views(Context::Background(), "").at(0).name, "v\"1");
  d.DropView(Context::Background(), "", "v\"1");
  EXPECT_TRUE(d.Views(Context::Background(), "").empty());
  EXPECT_NE(fails_with([&] { d.DropView(Context::Background(), "", "v\"1"); }).find("no such view"),
            std::string::npos);
}

TEST_F(SqliteDriverTest, ResetAutoIncrement) {
  std::string path = dir_.File("seq.sqlite");
  RawDb(path).Exec("CREATE TABLE plain (id INTEGER PRIMARY KEY)");
  Driver d;
  d.Connect(Context::Background(), FileConfig(path));
  // A table without AUTOINCREMENT leaves the file without sqlite_sequence, and the error wraps
  // SQLite's message.
  try {
    d.ResetAutoIncrement(Context::Background(), "", "plain", 5);
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()),
              "table may not have AUTOINCREMENT column: no such table: sqlite_sequence");
  }
  RawDb raw(path);
  raw.Exec(
      "CREATE TABLE a (id INTEGER PRIMARY KEY AUTOINCREMENT, v); INSERT INTO a (v) VALUES (1), "
      "(2);");
  // Setting 100 makes the next inserted id 100, so the stored sequence is the value minus one, 99.
  d.ResetAutoIncrement(Context::Background(), "", "a", 100);
  raw.Exec("INSERT INTO a (v) VALUES (3)");
  EXPECT_EQ(raw.One("SELECT max(id) FROM a"), "100");
  raw.Exec("CREATE TABLE b (id INTEGER PRIMARY KEY AUTOINCREMENT)");
  d.ResetAutoIncrement(Context::Background(), "", "b", 1);
  // For 1 the stored sequence is 0, and the first insert takes id 1.
  EXPECT_EQ(raw.One("SELECT seq FROM sqlite_sequence WHERE name = 'b'"), "0");
  raw.Exec("INSERT INTO b DEFAULT VALUES");
  EXPECT_EQ(raw.One("SELECT id FROM b"), "1");
}

// --- dump -----------------------------------------------------------------------

std::string Dump(Driver& d, const DumpOptions& o) {
  // ReadAll drains the reader into one string; an error from the dump surfaces as a thrown Error,
  // which DumpLayoutAndFailures relies on.
  return d.DumpDatabase(Context::Background(), "", o)->ReadAll();
}

DumpOptions AllOf() {
  DumpOptions o;
  // Structure, data and DROP statements together, so the dump can be loaded over an existing copy.
  o.include_data = o.include_structure = o.add_drop_table = true;
  return o;
}

// Loads a dump into a new file with the sqlite3 command-line client.
void LoadWithCli(const std::string& dump_path, const std::string& db_path) {
  // -bail stops the client at its first error, and 2>&1 brings the client's messages into the
  // capture, so an empty capture means every statement loaded.
  EXPECT_EQ(ostrel::testing::Capture("sqlite3 -bail '" + db_path + "' < '" + dump_path + "' 2>&1"),
            "");
}

// Loads a dump into a new file statement by statement, split as the SQL-file
// import splits it.
void LoadBySplitting(const std::string& dump, const std::string& db_path) {
  // The target file is created by opening it, and all statements run on this one connection.
  RawDb db(db_path);
  for (const auto& statement : SplitLikeImport(dump)) {
    char* err = nullptr;
    // Each split statement runs alone, so a statement cut in the wrong place fails here and is
    // shown by its first 300 characters.
    if (sqlite3_exec(db.get(), statement.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
      ADD_FAILURE() << "statement failed: " << (err ? err : "") << "\n" << statement.substr(0, 300);
    }
    sqlite3_free(err);
  }
}

TEST_F(SqliteDriverTest, ChinookDumpRoundTrips) {
  std::string path = CopyChinook(dir_);
  Driver d;
  d.Connect(Context::Background(), FileConfig(path));
  std::string dump = Dump(d, AllOf());
  // The dump is also written to a file, since the command-line client reads it from there.
  std::ofstream(dir_.File("dump.sql"), std::ios::binary) << dump;

  // The source's fingerprint is the reference for both loaded copies; Chinook has eleven tables.
  auto want = Fingerprint(path);
  ASSERT_EQ(want.size(), 11u);
  // A fresh file is loaded by the command-line client and must hold the same typed values as the
  // source.
  LoadWithCli(dir_.File("dump.sql"), dir_.File("cli.sqlite"));
  EXPECT_EQ(Fingerprint(dir_.File("cli.sqlite")), want);
  LoadBySplitting(dump, dir_.File("split.sqlite"));
  EXPECT_EQ(Fingerprint(dir_.File("split.sqlite")), want);
  // The indexes come along too.
  RawDb copy(dir_.File("split.sqlite"));
  // Only indexes with stored SQL are counted, those made by CREATE INDEX; autoindexes of keys have
  // NULL sql and are left out.
  EXPECT_EQ(copy.One("SELECT count(*) FROM sqlite_master WHERE type='index' AND sql IS NOT NULL"),
            "11");
  // Loading it again over the copy works, thanks to the DROP statements.
  LoadBySplitting(dump, dir_.File("split.sqlite"));
  EXPECT_EQ(Fingerprint(dir_.File("split.sqlite")), want);
}

TEST_F(SqliteDriverTest, EdgeValuesRoundTrip) {
  std::string path = dir_.File("edge.sqlite");
  {
    RawDb raw(path);
    // The values probe text with newlines, carriage returns, semicolons and comment markers, empty
    // and zero-filled blobs, reals at extreme exponents, a large integer, a NUL inside text and a
    // blob in an untyped column, plus a name holding a newline and an empty table.
    raw.Exec(
        "CREATE TABLE \"odd \"\"name\"\"\" (id INTEGER PRIMARY KEY, t TEXT, b BLOB, r REAL, u,"
        " g TEXT GENERATED ALWAYS AS (upper(t)) VIRTUAL, s INT GENERATED ALWAYS AS (id * 2) "
        "STORED);"
        "INSERT INTO \"odd \"\"name\"\"\" (id, t, b, r, u) VALUES"
        " (1, 'ends with;' || char(10) || 'next line', x'00FF0041', 1000000.0, 1.0),"
        " (2, 'cr' || char(13, 10) || '-- not a comment' || char(10) || ';', x'', 0.0001, 0.1),"
        " (3, 'O''Hara $$ open', NULL, 1e-05, 123456789012345678),"
        " (4, '', zeroblob(3), -2.5e300, 'a' || char(0) || 'b'),"
        " (5, char(10), 'text in blob col', 1e21, x'0a3b0a');"
        "CREATE TABLE \"line\nbreak\" (a TEXT);"
        "INSERT INTO \"line\nbreak\" VALUES ('x');"
        "CREATE TABLE empty (a INT, b TEXT);");
  }
  Driver d;
  d.Connect(Context::Background(), FileConfig(path));
  std::string dump = Dump(d, AllOf());
  // Comment lines keep a table name on one line; the empty table still ends its block.
  EXPECT_NE(dump.find("-- Table: line break\n"), std::string::npos);
  // The empty table's block still has its DROP and CREATE, and the blank lines after them, before
  // the next rule.
  EXPECT_NE(
      dump.find("-- Table: empty\n-- ----------------------------------------\n\n"
                "DROP TABLE IF EXISTS \"empty\";\n\nCREATE TABLE empty (a INT, b TEXT);\n\n\n\n"
                "-- ----"),
      std::string::npos)
      << dump;
  // Values as written.
  EXPECT_NE(
      dump.find("INSERT INTO \"odd \"\"name\"\"\" (\"id\", \"t\", \"b\", \"r\", \"u\") VALUES "
                "(1, 'ends with;'||char(10)||'next line', X'00FF0041', 1e+06, 1.0);\n"),
      std::string::npos)
      << dump;
  // Apostrophes are doubled, NULL is written bare, reals take a short form such as 1e-05, and the
  // large integer keeps every digit; the generated columns g and s are absent from the column list
  // of every INSERT.
  EXPECT_NE(dump.find("(3, 'O''Hara $$ open', NULL, 1e-05, 123456789012345678);"),
            std::string::npos);
  EXPECT_NE(
      dump.find(
          "VALUES (2, 'cr'||char(13,10)||'-- not a comment'||char(10)||';', X'', 0.0001, 0.1);"),
      std::string::npos);
  // A newline alone is written as char(10), and blobs as upper-case X'' literals.
  EXPECT_NE(dump.find("(5, char(10), 'text in blob col', 1e+21, X'0A3B0A');"), std::string::npos);

  std::ofstream(dir_.File("edge.sql"), std::ios::binary) << dump;
  auto want = Fingerprint(path);
  LoadWithCli(dir_.File("edge.sql"), dir_.File("cli.sqlite"));
  EXPECT_EQ(Fingerprint(dir_.File("cli.sqlite")), want);
  LoadBySplitting(dump, dir_.File("split.sqlite"));
  EXPECT_EQ(Fingerprint(dir_.File("split.sqlite")), want);
  // The copy computes the generated columns itself: upper of t, and twice the id, which is 6 for
  // id 3.
  EXPECT_EQ(
      RawDb(dir_.File("split.sqlite")).One("SELECT g || s FROM \"odd \"\"name\"\"\" WHERE id = 3"),
      "O'HARA $$ OPEN6");
}

// A dump carries every user table, those whose names begin with "sqlite" in
// any case among them; SQLite's own tables (sqlite_sequence, sqlite_stat1)
// stay out, the sequence carried by its own statements.
TEST_F(SqliteDriverTest, DumpKeepsUserTablesNamedLikeSQLitesOwn) {
  std::string path = dir_.File("named.sqlite");
  // ANALYZE creates sqlite_stat1, an internal table that must stay out of the dump.
  RawDb(path).Exec(
      "CREATE TABLE SQLiteUsers (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT);"
      "CREATE TABLE sqlite1 (a INT); CREATE TABLE \"SQLITEX\" (b TEXT); CREATE TABLE plain (c);"
      "CREATE INDEX users_name ON SQLiteUsers (name);"
      "INSERT INTO SQLiteUsers (name) VALUES ('ann'), ('bob'); INSERT INTO sqlite1 VALUES (7);"
      "INSERT INTO SQLITEX VALUES ('x'); INSERT INTO plain VALUES (1); ANALYZE;");
  Driver d;
  d.Connect(Context::Background(), FileConfig(path));
  std::string dump = Dump(d, AllOf());
  for (const char* table : {"SQLITEX", "SQLiteUsers", "plain", "sqlite1"}) {
    EXPECT_NE(dump.find(std::string("-- Table: ") + table + "\n"), std::string::npos) << table;
  }
  // Rows carry their explicit ids, so the AUTOINCREMENT key keeps its values in the copy.
  EXPECT_NE(dump.find("INSERT INTO \"SQLiteUsers\" (\"id\", \"name\") VALUES (2, 'bob');"),
            std::string::npos)
      << dump;
  // No internal sqlite_ table gets a block of its own.
  EXPECT_EQ(dump.find("-- Table: sqlite_"), std::string::npos) << dump;

  auto want = Fingerprint(path);
  ASSERT_EQ(want.size(), 4u);
  std::ofstream(dir_.File("named.sql"), std::ios::binary) << dump;
  LoadWithCli(dir_.File("named.sql"), dir_.File("cli.sqlite"));
  EXPECT_EQ(Fingerprint(dir_.File("cli.sqlite")), want);
  RawDb copy(dir_.File("cli.sqlite"));
  // The copy's sequence for SQLiteUsers equals the source's, 2 after its two inserts.
  EXPECT_EQ(copy.One("SELECT seq FROM sqlite_sequence WHERE name = 'SQLiteUsers'"), "2");
  // The statistics table was not recreated in the copy.
  EXPECT_EQ(copy.One("SELECT count(*) FROM sqlite_master WHERE name = 'sqlite_stat1'"), "0");
}

TEST_F(SqliteDriverTest, DumpLayoutAndFailures) {
  std::string path = dir_.File("layout.sqlite");
  RawDb(path).Exec(
      "CREATE TABLE b (x); CREATE TABLE a (id INTEGER PRIMARY KEY, v TEXT); CREATE INDEX av ON a "
      "(v);"
      "INSERT INTO a VALUES (1, NULL);");
  Driver d;
  d.Connect(Context::Background(), FileConfig(path));
  // Default options ask for neither structure nor data, so only the dump's frame and table
  // headings remain.
  std::string bare = Dump(d, DumpOptions{});
  // The header ends with a timestamp that is either UTC with Z or local with an offset.
  std::regex head(
      "-- Ostrel Studio SQL Dump\n-- SQLite Database\n-- Generated: "
      "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d(Z|[+-]\\d\\d:\\d\\d)\n");
  // match_continuous anchors the header at the very start of the dump.
  EXPECT_TRUE(std::regex_search(bare, head, std::regex_constants::match_continuous)) << bare;
  std::string rule = "-- ----------------------------------------\n";
  // From the first rule on, the text holds no timestamp and can be compared whole.
  std::string body = bare.substr(bare.find(rule));
  // What the dump cannot carry is named first.
  const std::string not_carried =
      "-- Not in this dump: the file's settings (PRAGMA page_size, encoding, auto_vacuum, "
      "journal_mode, user_version, application_id)\n"
      "-- Not in this dump: the query planner's statistics (sqlite_stat1 and the like: run "
      "ANALYZE after loading)\n\n";
  // Foreign keys are switched off around one transaction so tables can load in any order; each
  // table still gets its heading with nothing below it, in name order a then b although b was
  // created first.
  EXPECT_EQ(body, rule + "\n" + not_carried + "PRAGMA foreign_keys = OFF;\nBEGIN TRANSACTION;\n\n" +
                      rule + "-- Table: a\n" + rule + "\n" + rule + "-- Table: b\n" + rule +
                      "\nCOMMIT;\nPRAGMA foreign_keys = ON;\n");

  DumpOptions only_a;
  only_a.tables = {"a"};
  only_a.include_structure = only_a.include_data = true;
  std::string a = Dump(d, only_a);
  // With tables set, only a is dumped: its CREATE text as stored, its index, then its row, ending
  // the transaction after it.
  EXPECT_NE(
      a.find(rule + "-- Table: a\n" + rule +
             "\nCREATE TABLE a (id INTEGER PRIMARY KEY, v TEXT);\n\nCREATE INDEX av ON a (v);\n\n"
             "INSERT INTO \"a\" (\"id\", \"v\") VALUES (1, NULL);\n\nCOMMIT;\n"),
      std::string::npos)
      << a;

  auto fails_with = [&](DumpOptions o) {
    try {
      Dump(d, o);
    } catch (const Error& e) {
      return std::string(e.what());
    }
    return std::string("(no error)");
  };
  DumpOptions missing;
  missing.tables = {"nope"};
  missing.include_structure = true;
  // A missing table fails with a message naming the step: reading its CREATE text when structure
  // is asked, selecting its rows when only data is.
  EXPECT_EQ(fails_with(missing), "get create sql for nope: no such table: nope");
  missing.include_structure = false;
  missing.include_data = true;
  EXPECT_EQ(fails_with(missing), "select data from nope: no such table: nope");
}

// --- concurrency ----------------------------------------------------------------

TEST_F(SqliteDriverTest, ConcurrentCallsOnOneConnection) {
  std::string path = CopyChinook(dir_);
  Driver d;
  d.Connect(Context::Background(), FileConfig(path));
  d.Execute(Context::Background(), "CREATE TABLE log (n INTEGER)");
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  // Ten threads, twenty rounds each, share one Driver: thread 0 writes, threads 3, 6 and 9 list
  // tables, 1, 4 and 7 run a query, and 2, 5 and 8 read a structure and update a row.
  for (int i = 0; i < 10; ++i) {
    threads.emplace_back([&, i] {
      for (int round = 0; round < 20; ++round) {
        try {
          if (i == 0) {
            // The expected 26 counts the inserted row together with every Genre row the UPDATE
            // rewrites, so changes from other threads must not leak into the count.
            auto r = d.Execute(Context::Background(), "INSERT INTO log VALUES (" +
                                                          std::to_string(round) +
                                                          "); UPDATE Genre SET Name = Name");
            if (!r.error.empty() || r.rows_affected != 26) ++failures;
          } else if (i % 3 == 0) {
            // Index 10 is Track, whose count of 3503 must hold under concurrent writes.
            if (d.Tables(Context::Background(), "")[10].rows != 3503) ++failures;
          } else if (i % 3 == 1) {
            auto r = d.Execute(Context::Background(),
                               "SELECT " + std::to_string(i) + " AS k, count(*) FROM Track");
            // Each query returns its own thread's number k, so answers are not mixed between
            // threads.
            if (!r.error.empty() || (*r.rows)[0][0] != Json(i) || (*r.rows)[0][1] != Json(3503))
              ++failures;
          } else {
            auto s = d.TableStructure(Context::Background(), "", "PlaylistTrack");
            if (!s.foreign_keys || s.foreign_keys->size() != 2) ++failures;
            // Setting Name to the value it may already hold must still find the row, or the call
            // would throw.
            d.UpdateRow(Context::Background(), "", "Artist", {{"ArtistId", 1}},
                        {{"Name", "AC/DC"}});
          }
        } catch (const std::exception& e) {
          // An exception counts as a failure and shows its message instead of ending the thread.
          ADD_FAILURE() << e.what();
          ++failures;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  // All twenty inserts of thread 0 were committed.
  EXPECT_EQ(RawDb(path).One("SELECT count(*) FROM log"), "20");
}

// SQLite's catalogue keeps no checks: the structure reads them from the
// stored CREATE TABLE text, column-level and table-level, named and not,
// each condition as written (nested parentheses, strings, quoted names and
// comments kept); a table made from the structure has the same checks.
TEST_F(SqliteDriverTest, ChecksReadFromTheCreateText) {
  // Each case gives a label, the column and constraint text for t, and the checks expected, in the
  // order they are declared.
  struct Case {
    const char* what;
    std::string create;  // the columns and constraints of table t
    std::vector<CheckConstraint> want;
  } cases[] = {
      {"none", "a INT, b TEXT DEFAULT 'CHECK (x)'", {}},
      {"a column's, unnamed", "a INT CHECK (a > 0), b", {{"", "a > 0"}}},
      {"a column's, named, after other clauses",
       "a INT NOT NULL CONSTRAINT pos CHECK(a>0) DEFAULT 1",
       {{"pos", "a>0"}}},
      {"the table's, named with a quoted name",
       "a, b, CONSTRAINT \"lo\"\"hi\" CHECK (a < b)",
       {{"lo\"hi", "a < b"}}},
      {"nested parentheses and a string holding ) and ,",
       "a, CHECK ((a IN (1, 2)) OR (length(a) > 3 AND a <> ')),('))",
       {{"", "(a IN (1, 2)) OR (length(a) > 3 AND a <> ')),(')"}}},
      {"quoted names holding parentheses",
       "\"a)\" INT, [b(] INT, CHECK (\"a)\" < [b(])",
       {{"", "\"a)\" < [b(]"}}},
      {"a comment inside, with a parenthesis",
       "a, CHECK (a > 0 /* ) */ AND a < 9 -- )\n)",
       {{"", "a > 0 /* ) */ AND a < 9 -- )\n"}}},
      {"the word in a generated column's expression is none",
       "a, b AS (a + 1), CONSTRAINT c2 CHECK (b > a), CHECK (a <> 0)",
       {{"c2", "b > a"}, {"", "a <> 0"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own file, named by its index in cases, so the tables t and t2 never
    // clash.
    std::string path = dir_.File(std::string("ck") + std::to_string(&c - cases) + ".sqlite");
    RawDb(path).Exec("CREATE TABLE t (" + c.create + ")");
    Driver d;
    d.Connect(Context::Background(), FileConfig(path));
    auto s = d.TableStructure(Context::Background(), "", "t");
    // Each expected condition is the text between its CHECK's outer parentheses, exactly as
    // written.
    EXPECT_EQ(s.checks, c.want);
    // Made again from its structure, the table has the same checks.
    TableDefinition def;
    def.name = "t2";
    def.columns = s.columns;
    def.checks = s.checks;
    // The CREATE text built from the structure is run through the raw connection, then read back
    // through the driver.
    RawDb(path).Exec(d.CreateTableSQL("", def));
    auto again = d.TableStructure(Context::Background(), "", "t2").checks;
    ASSERT_EQ(again.size(), c.want.size());
    for (size_t i = 0; i < again.size(); ++i) {
      EXPECT_EQ(again[i].name, c.want[i].name);
      // Ends may differ in whitespace after the round trip, so expressions are compared trimmed; a
      // condition ending in a line comment still needs its newline when written again, or the
      // closing parenthesis would fall inside the comment.
      EXPECT_EQ(Trim(again[i].expression), Trim(c.want[i].expression));
    }
  }
}

}  // namespace
}  // namespace ostrel::driver::sqlite
