// The rental-shop schema (tests/fixtures/schema/postgres.sql) through the
// driver, against the server: a dump restored with psql into an empty
// database is the same database and dumps again to the same text; the
// catalogue answers are what pg_catalog and information_schema say; the
// CREATE texts of every table and view run on an empty database and give
// the same structure.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <regex>

#include "driver/postgres/driver.h"
#include "driver/postgres/testing.h"
#include "support/command.h"

namespace ostrel::driver::postgres {
namespace {

using ostrel::testing::Capture;
using testing::Column;
using testing::Scalar;

// Path of the fixture's SQL, from OSTREL_SCHEMA_FIXTURE at build time. SetUp loads it with psql -f
// into each test's new source database.
const std::string kFixture = OSTREL_SCHEMA_FIXTURE;

// Every table of the fixture, parents before their children.
const std::vector<std::string> kTables = {"inventory.item",
                                          "public.actor",
                                          "public.film",
                                          "public.film_actor",
                                          "public.film_audit",
                                          "public.payment",
                                          "public.payment_p2024_01",
                                          "public.payment_p2024_02",
                                          "public.rental",
                                          "public.rental_2024",
                                          "public.rental_other",
                                          "public.staff",
                                          "public.store"};
// Listed by name, not by what each needs. CreateTextsRunOnAnEmptyDatabase retries the texts until
// each one runs and checks that each begins with CREATE VIEW or CREATE MATERIALIZED VIEW.
const std::vector<std::string> kViews = {"inventory.a_stock", "inventory.stock_totals",
                                         "public.cheap_film_list", "public.film_list"};

// A schema's objects only: the system's and other sessions' aside.
const std::string kUser = "n.nspname <> 'information_schema' AND n.nspname NOT LIKE 'pg\\_%'";

// What the server holds, one list of text lines per kind of object, each
// line in a fixed order.
const std::vector<std::pair<std::string, std::string>> kCatalogue = {
    {"relations",
     "SELECT format('%s %s %s %s %s', c.oid::regclass, c.relkind, c.relpersistence, "
     "c.relispartition, array_to_string(c.reloptions, ',')) FROM pg_class c JOIN pg_namespace n "
     "ON n.oid = c.relnamespace WHERE " +
         kUser + " ORDER BY 1"},
    {"columns",
     "SELECT format('%s.%s %s notnull=%s default=%s identity=%s generated=%s local=%s inherited=%s "
     "collation=%s', a.attrelid::regclass, a.attname, format_type(a.atttypid, a.atttypmod), "
     "a.attnotnull, pg_get_expr(d.adbin, d.adrelid), a.attidentity, a.attgenerated, a.attislocal, "
     "a.attinhcount, a.attcollation) FROM pg_attribute a JOIN pg_class c ON c.oid = a.attrelid "
     "JOIN pg_namespace n ON n.oid = c.relnamespace LEFT JOIN pg_attrdef d ON d.adrelid = "
     "a.attrelid AND d.adnum = a.attnum WHERE " +
         kUser +
         " AND c.relkind IN ('r', 'p', 'v', 'm', 'c') AND a.attnum > 0 AND NOT a.attisdropped "
         "ORDER BY a.attrelid::regclass::text, a.attnum"},
    {"constraints",
     "SELECT format('%s %s %s %s local=%s inherited=%s valid=%s', coalesce(k.conrelid::regclass::"
     "text, k.contypid::regtype::text), k.conname, k.contype, pg_get_constraintdef(k.oid), "
     "k.conislocal, k.coninhcount, k.convalidated) FROM pg_constraint k JOIN pg_namespace n ON "
     "n.oid = k.connamespace WHERE " +
         kUser + " ORDER BY 1"},
    {"indexes",
     "SELECT pg_get_indexdef(x.indexrelid) FROM pg_index x JOIN pg_class c ON c.oid = x.indrelid "
     "JOIN pg_namespace n ON n.oid = c.relnamespace WHERE " +
         kUser + " ORDER BY 1"},
    {"inheritance",
     "SELECT format('%s %s %s', h.inhrelid::regclass, h.inhparent::regclass, h.inhseqno) FROM "
     "pg_inherits h ORDER BY 1"},
    {"views",
     "SELECT format('%s %s', c.oid::regclass, pg_get_viewdef(c.oid)) FROM pg_class c JOIN "
     "pg_namespace n ON n.oid = c.relnamespace WHERE c.relkind IN ('v', 'm') AND " +
         kUser + " ORDER BY 1"},
    {"routines",
     "SELECT format('%s %s %s', p.oid::regprocedure, p.prokind, CASE WHEN p.prokind <> 'a' THEN "
     "pg_get_functiondef(p.oid) END) FROM pg_proc p JOIN pg_namespace n ON n.oid = p.pronamespace "
     "WHERE " +
         kUser + " ORDER BY 1"},
    {"aggregates",
     "SELECT format('%s %s %s %s %s %s', a.aggfnoid::regprocedure, a.aggkind, a.aggtransfn, "
     "a.aggtranstype::regtype, a.aggfinalfn, a.agginitval) FROM pg_aggregate a JOIN pg_proc p ON "
     "p.oid = a.aggfnoid JOIN pg_namespace n ON n.oid = p.pronamespace WHERE " +
         kUser + " ORDER BY 1"},
    {"triggers",
     "SELECT format('%s %s', pg_get_triggerdef(t.oid), t.tgenabled) FROM pg_trigger t WHERE NOT "
     "t.tgisinternal ORDER BY 1"},
    {"rules",
     "SELECT pg_get_ruledef(r.oid) FROM pg_rewrite r JOIN pg_class c ON c.oid = r.ev_class JOIN "
     "pg_namespace n ON n.oid = c.relnamespace WHERE r.rulename <> '_RETURN' AND " +
         kUser + " ORDER BY 1"},
    {"sequences",
     "SELECT format('%s %s %s %s %s %s %s %s last=%s', s.seqrelid::regclass, s.seqtypid::regtype, "
     "s.seqstart, s.seqincrement, s.seqmin, s.seqmax, s.seqcache, s.seqcycle, "
     "pg_sequence_last_value(s.seqrelid)) FROM pg_sequence s ORDER BY 1"},
    {"sequence owners",
     "SELECT format('%s %s %s %s', d.objid::regclass, d.refobjid::regclass, d.refobjsubid, "
     "d.deptype) FROM pg_depend d JOIN pg_class s ON s.oid = d.objid AND s.relkind = 'S' WHERE "
     "d.classid = 'pg_class'::regclass AND d.refclassid = 'pg_class'::regclass ORDER BY 1"},
    {"types",
     "SELECT format('%s %s %s %s %s %s', t.oid::regtype, t.typtype, format_type(t.typbasetype, "
     "t.typtypmod), t.typnotnull, t.typdefault, (SELECT string_agg(e.enumlabel, ',' ORDER BY "
     "e.enumsortorder) FROM pg_enum e WHERE e.enumtypid = t.oid)) FROM pg_type t JOIN "
     "pg_namespace n ON n.oid = t.typnamespace WHERE t.typtype IN ('e', 'd', 'r') AND " +
         kUser + " ORDER BY 1"},
    {"comments",
     "SELECT format('%s: %s', pg_describe_object(d.classoid, d.objoid, d.objsubid), "
     "d.description) FROM pg_description d WHERE d.objoid >= 16384 ORDER BY 1"},
};

// Each test gets its own source database loaded from the fixture, so the tests that restore over
// source_ change no other test's data. The driver stays on postgres and is given the database on
// each call.
class PostgresSchemaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bool skip = false;
    server_ = testing::GetServer(skip);
    if (skip) GTEST_SKIP();
    if (!server_) return;
    // pg_dump and pg_restore take the password from here.
    setenv("PGPASSWORD", server_->password.c_str(), 1);
    // PGSSLMODE disable makes those command-line tools connect without TLS.
    setenv("PGSSLMODE", "disable", 1);
    admin_ = testing::Open(*server_, "postgres");
    source_ = NewDatabase();
    // The loader's output is captured and not checked here; a fixture that fails to load shows up
    // in the tests' comparisons.
    Capture(Psql(source_) + " -f " + kFixture + " 2>&1");
    d_.Connect(Context::Background(), testing::Config(*server_, "postgres"));
  }
  void TearDown() override {
    if (!server_) return;
    // Disconnect throws when SetUp stopped before Connect, for instance when NewDatabase failed.
    // The error is swallowed so the created databases are still dropped.
    try {
      d_.Disconnect();
    } catch (const std::exception&) {
    }
    for (const auto& db : created_) {
      testing::Run(admin_.get(), "DROP DATABASE IF EXISTS " + db + " WITH (FORCE)");
    }
  }

  // Only the connection part of a psql command; callers append -f or -c and the redirections.
  std::string Psql(const std::string& db) const { return testing::Psql(*server_, db); }

  std::string NewDatabase() {
    std::string name = testing::UniqueName("schema");
    testing::Run(admin_.get(), "CREATE DATABASE " + name);
    created_.push_back(name);
    return name;
  }

  void Restore(const std::string& text, const std::string& db) {
    testing::RunScript(*server_, text, db);
  }

  // Options with neither part asked for mean both; asking for one part keeps it alone.
  std::string Dump(const std::string& db, DumpOptions options = {}) {
    if (!options.include_data && !options.include_structure) {
      options.include_data = options.include_structure = true;
    }
    return d_.DumpDatabase(Context::Background(), db, options)->ReadAll();
  }

  // Runs every kCatalogue query on a new connection. Two results compare kind by kind, each as an
  // ordered list of lines.
  std::map<std::string, std::vector<std::string>> Catalogue(const std::string& db) {
    auto conn = testing::Open(*server_, db);
    std::map<std::string, std::vector<std::string>> out;
    for (const auto& [kind, sql] : kCatalogue) out[kind] = Column(conn.get(), sql);
    return out;
  }

  // Per table: its own rows (not those of the tables that inherit from it),
  // counted, and the md5 of their text in order.
  std::map<std::string, std::string> Rows(const std::string& db) {
    // relkind r, p and m take ordinary tables, partitioned tables and materialized views, and ONLY
    // keeps a parent from counting its children's rows. Keys are regclass text, which leaves out a
    // schema on the search path: public.payment is keyed "payment", while inventory.item keeps its
    // schema.
    auto conn = testing::Open(*server_, db);
    std::map<std::string, std::string> out;
    for (const auto& t : Column(conn.get(),
                                "SELECT c.oid::regclass FROM pg_class c JOIN "
                                "pg_namespace n ON n.oid = c.relnamespace WHERE "
                                "c.relkind IN ('r', 'p', 'm') AND " +
                                    kUser)) {
      out[t] = testing::RowsDigest(conn.get(), "ONLY " + t);
    }
    return out;
  }

  // A dump's text without its lines that name the database and the time.
  static std::string Comparable(const std::string& dump) {
    // Removes the two header lines that differ between dumps, the database's name and the time, so
    // a dump of another database made later can compare equal.
    static const std::regex header("-- (Database|Generated): [^\n]*\n");
    return std::regex_replace(dump, header, "");
  }

  std::optional<testing::Server> server_;
  testing::Conn admin_;
  std::string source_;
  std::vector<std::string> created_;
  Driver d_;
};

// Records the source's catalogue and rows, restores a full dump into an empty database, and checks
// both again before using the restored database.
TEST_F(PostgresSchemaTest, DumpRestoresTheSameDatabase) {
  if (!server_) return;
  auto catalogue = Catalogue(source_);
  auto rows = Rows(source_);
  // Thirteen tables and one materialized view give fourteen.
  ASSERT_EQ(rows.size(), kTables.size() + 1);  // and the materialized view
  // Each child's rows are its own: the parent holds none.
  EXPECT_EQ(rows["payment"].substr(0, 2), "0:");
  EXPECT_EQ(rows["payment_p2024_01"].substr(0, 2), "2:");

  std::string dump = Dump(source_);
  std::string restored = NewDatabase();
  Restore(dump, restored);
  auto after = Catalogue(restored);
  // Compared kind by kind so a failure names the object kind; after[kind] gives an empty list for
  // a kind the restored database lacks.
  for (const auto& [kind, lines] : catalogue) EXPECT_EQ(after[kind], lines) << kind;
  EXPECT_EQ(Rows(restored), rows);
  // A second dump, of the restored database, is the same text.
  EXPECT_EQ(Comparable(Dump(restored)), Comparable(dump));

  // The restored database goes on as the source would: sequences where
  // they stood, rules that route rows, triggers that fire.
  auto conn = testing::Open(*server_, restored);
  // actor's sequence is restored at 200 by setval (TextOfTheWholeDump expects that line), so the
  // next id is 201.
  EXPECT_EQ(Scalar(conn.get(),
                   "INSERT INTO actor (first_name, last_name) VALUES ('Bob', 'Fawcett') "
                   "RETURNING actor_id"),
            "201");
  // The identity steps by 10 (START WITH 10 INCREMENT BY 10 in the dumped column), so 40 follows a
  // last restored value of 30.
  EXPECT_EQ(Scalar(conn.get(),
                   "INSERT INTO inventory.item (film_id, price) VALUES (100, 1) RETURNING item_id"),
            "40");
  // The insert names the parent payment and gives no payment_id; the row must end up in the
  // February child.
  testing::Run(conn.get(),
               "INSERT INTO payment (staff_id, amount, payment_date) VALUES (1, 1.5, "
               "'2024-02-20 10:00+00')");
  // 4 shows payment_id carried on after the restored rows, and an empty ONLY payment shows the row
  // was sent on rather than kept in the parent.
  EXPECT_EQ(Scalar(conn.get(), "SELECT payment_id FROM ONLY payment_p2024_02 WHERE amount = 1.5"),
            "4");
  EXPECT_EQ(Scalar(conn.get(), "SELECT count(*) FROM ONLY payment"), "0");
  // fulltext is filled by the restored database on insert; its tsvector text lists each word with
  // its position.
  EXPECT_EQ(Scalar(conn.get(),
                   "INSERT INTO film (title, rental_rate) VALUES ('Zorro Ark', 1) RETURNING "
                   "fulltext"),
            "'ark':2 'zorro':1");
  // The film_logged trigger, AFTER INSERT on film, recorded the new film's id, 115, the value the
  // film sequence gives next.
  EXPECT_EQ(Scalar(conn.get(), "SELECT max(film_id) FROM film_audit"), "115");
  // ticket_seq is restored by setval(…, 0, false), which leaves 0 unused, so nextval returns 0
  // itself.
  EXPECT_EQ(Scalar(conn.get(), "SELECT nextval('ticket_seq')"), "0");
  // The year domain allows 1901 to 2155, so 1800 is refused with year_check in psql's message.
  // 2>&1 brings the message into the capture, and || true keeps the shell's status zero.
  EXPECT_NE(Capture(Psql(restored) + " -c \"INSERT INTO film (title, release_year) VALUES "
                                     "('Too Early', 1800)\" 2>&1 || true")
                .find("year_check"),
            std::string::npos);
}

// Restores a DROP TABLE dump over the very database it came from, then twice into an empty one;
// the empty one compares only its columns besides its rows.
TEST_F(PostgresSchemaTest, DumpRunsAgainOverItsOwnDatabase) {
  if (!server_) return;
  auto catalogue = Catalogue(source_);
  auto rows = Rows(source_);
  DumpOptions options;
  options.include_data = options.include_structure = true;
  options.add_drop_table = true;
  std::string dump = Dump(source_, options);
  // The text runs over a database that already holds every object it creates.
  Restore(dump, source_);
  auto after = Catalogue(source_);
  for (const auto& [kind, lines] : catalogue) EXPECT_EQ(after[kind], lines) << kind;
  EXPECT_EQ(Rows(source_), rows);
  // And into an empty database, twice.
  std::string restored = NewDatabase();
  Restore(dump, restored);
  Restore(dump, restored);
  EXPECT_EQ(Rows(restored), rows);
  EXPECT_EQ(Catalogue(restored)["columns"], catalogue["columns"]);
}

TEST_F(PostgresSchemaTest, TextOfTheWholeDump) {
  if (!server_) return;
  std::string dump = Dump(source_);
  // at records a failure naming the missing text and returns npos. npos is the largest size_t, so
  // an EXPECT_LT with it on the left fails too.
  auto at = [&](const std::string& text) {
    auto pos = dump.find(text);
    EXPECT_NE(pos, std::string::npos) << text;
    return pos;
  };
  // What the dump cannot carry is named at its top, after the header.
  EXPECT_EQ(dump.find("-- Not carried by this dump:\n-- owners and privileges"),
            dump.find("\n\n") + 2);
  // Sequences no column owns, with their options, before the tables.
  auto film_seq = at(
      "CREATE SEQUENCE IF NOT EXISTS public.film_film_id_seq AS bigint START WITH 100 INCREMENT BY "
      "5 MINVALUE 1 MAXVALUE 9223372036854775807 CACHE 1;\n");
  // Options unusual for a sequence are kept as well: MINVALUE 0, a MAXVALUE of 999 and CYCLE.
  at("CREATE SEQUENCE IF NOT EXISTS public.ticket_seq AS bigint START WITH 0 INCREMENT BY 1 "
     "MINVALUE 0 MAXVALUE 999 CACHE 1 CYCLE;\n");
  auto domain =
      at("CREATE DOMAIN public.year AS integer\n  CONSTRAINT \"year_check\" CHECK "
         "(((VALUE >= 1901) AND (VALUE <= 2155)));\n");
  at("CREATE TYPE inventory.condition AS ENUM ('new', 'used', 'worn''out');\n");
  auto film = at("CREATE TABLE \"public\".\"film\" (\n");
  // The sequence and the domain come before the film table that uses them.
  EXPECT_LT(film_seq, film);
  EXPECT_LT(domain, film);
  // An extension is made, not written out; a function that a check calls
  // comes before the tables.
  EXPECT_LT(at("CREATE EXTENSION IF NOT EXISTS \"citext\" WITH SCHEMA \"public\";\n"), domain);
  EXPECT_EQ(dump.find("citextin"), std::string::npos);
  at("  \"email\" public.citext,\n");
  // The function a check calls is created before the table holding that check.
  EXPECT_LT(at("CREATE OR REPLACE FUNCTION public.is_name(text)"), film);
  at("  \"rental_rate\" numeric(4,2) NOT NULL DEFAULT 4.99,\n");
  at("  \"release_year\" public.year,\n");
  at("  \"rating\" public.mpaa_rating DEFAULT 'G'::public.mpaa_rating,\n");
  at("  CONSTRAINT \"film_rental_rate_check\" CHECK ((rental_rate >= (0)::numeric))\n");
  // A generated column keeps its expression as the server writes it back.
  at("  \"total\" numeric GENERATED ALWAYS AS ((price * (qty)::numeric)) STORED,\n");
  // An identity column names its sequence and every option inside its clause.
  at("  \"item_id\" integer NOT NULL GENERATED ALWAYS AS IDENTITY (SEQUENCE NAME "
     "inventory.item_item_id_seq START WITH 10 INCREMENT BY 10 MINVALUE 1 MAXVALUE 2147483647 "
     "CACHE 1),\n");
  // An inheritance child ends with INHERITS, while a partition is written as PARTITION OF with its
  // bounds.
  at(")\nINHERITS (\"public\".\"payment\");\n");
  at("CREATE TABLE \"public\".\"rental_2024\" PARTITION OF \"public\".\"rental\"\nFOR VALUES FROM "
     "('2024-01-01') TO ('2025-01-01');\n");
  // ALTER SEQUENCE … OWNED BY ties a serial column's sequence to its column.
  at("ALTER SEQUENCE public.store_store_id_seq OWNED BY \"public\".\"store\".\"store_id\";\n");
  at("COMMENT ON COLUMN \"public\".\"actor\".\"last_name\" IS 'family name';\n");
  // A PNG's bytes, exact numerics, fractions of seconds.
  at("'\\x89504e470d0a1a0a0000000d4948445200000001");
  at("1.123456789012345678901234");
  at("'2024-01-25 15:16:50.000001+00'");
  // The parent's rows are read alone: none, so no INSERT.
  EXPECT_EQ(dump.find("INSERT INTO \"public\".\"payment\" "), std::string::npos);
  auto last_insert = dump.rfind("INSERT INTO \"");
  auto position = at("SELECT pg_catalog.setval('public.actor_actor_id_seq', 200, true);\n");
  // false leaves 0 unused, so the restored sequence gives 0 next, as the source's would.
  at("SELECT pg_catalog.setval('public.ticket_seq', 0, false);\n");
  auto fk =
      at("ALTER TABLE \"public\".\"store\" ADD CONSTRAINT \"store_manager_fk\" FOREIGN KEY "
         "(manager_staff_id) REFERENCES public.staff(staff_id) ON UPDATE CASCADE ON DELETE "
         "RESTRICT;\n");
  // setval comes after the last INSERT and before the foreign keys.
  EXPECT_LT(last_insert, position);
  EXPECT_LT(position, fk);
  // Views in the order they need each other and the routines they call.
  auto concat = at("CREATE OR REPLACE FUNCTION public._group_concat(text, text)");
  auto aggregate =
      at("CREATE OR REPLACE AGGREGATE public.group_concat(text) (\n    SFUNC = "
         "public._group_concat,\n    STYPE = text\n);\n");
  // An aggregate with a final function and an initial state also writes FINALFUNC and INITCOND.
  at("CREATE OR REPLACE AGGREGATE public.rate_avg(numeric) (\n    SFUNC = public._rate_step,\n    "
     "STYPE = numeric[],\n    FINALFUNC = public._rate_final,\n    INITCOND = '{0,0}'\n);\n");
  auto film_list = at("CREATE VIEW \"public\".\"film_list\" AS\n");
  auto cheap = at("CREATE VIEW \"public\".\"cheap_film_list\" AS\n");
  auto stock = at("CREATE VIEW \"inventory\".\"a_stock\" AS\n");
  EXPECT_LT(fk, concat);
  EXPECT_LT(concat, aggregate);
  EXPECT_LT(aggregate, film_list);
  EXPECT_LT(film_list, cheap);
  EXPECT_LT(cheap, stock);
  // A materialized view with its rows and index, after the data.
  EXPECT_LT(fk, at("CREATE MATERIALIZED VIEW \"inventory\".\"stock_totals\" AS\n"));
  at("\nWITH DATA;\nCREATE UNIQUE INDEX stock_totals_film ON inventory.stock_totals USING btree "
     "(film_id);\n");
  at("COMMENT ON VIEW \"public\".\"film_list\" IS 'films with their actors';\n");
  // Rules and triggers last, a trigger switched off as it was.
  at("ALTER TABLE \"public\".\"actor\" DISABLE TRIGGER \"last_updated\";\n");
  auto rule = at("CREATE RULE payment_insert_p2024_01 AS\n");
  auto trigger =
      at("CREATE TRIGGER film_logged AFTER INSERT ON public.film FOR EACH ROW EXECUTE "
         "FUNCTION public.log_film();\n");
  // Rules come after the last view, and triggers after the rules.
  EXPECT_LT(stock, rule);
  EXPECT_LT(rule, trigger);
}

// The list names payment_p2024_02 before payment and leaves out the rental partitions and staff.
TEST_F(PostgresSchemaTest, DumpOfSomeTablesRestoresThem) {
  if (!server_) return;
  DumpOptions options;
  options.include_data = options.include_structure = true;
  options.tables = {"public.film",
                    "public.actor",
                    "public.film_actor",
                    "public.film_audit",
                    "public.payment_p2024_02",
                    "public.payment",
                    "public.payment_p2024_01",
                    "public.rental"};
  std::string dump = Dump(source_, options);
  // Their types, sequences and the functions of their triggers, nothing else.
  EXPECT_NE(dump.find("CREATE TYPE public.mpaa_rating"), std::string::npos);
  EXPECT_EQ(dump.find("inventory.condition"), std::string::npos);
  EXPECT_EQ(dump.find("CREATE VIEW"), std::string::npos);
  EXPECT_EQ(dump.find("group_concat"), std::string::npos);
  EXPECT_EQ(dump.find("CREATE TABLE \"public\".\"staff\""), std::string::npos);
  // The parent comes before its child, though named after it.
  EXPECT_LT(dump.find("CREATE TABLE \"public\".\"payment\" "),
            dump.find("CREATE TABLE \"public\".\"payment_p2024_02\""));
  // Restored beside the tables they refer to.
  std::string restored = NewDatabase();
  // The dumped keys refer to staff, which the dump does not create, so staff is made first with
  // ids 1 and 2.
  Restore(
      "CREATE TABLE staff (staff_id integer PRIMARY KEY);"
      "INSERT INTO staff VALUES (1), (2);",
      restored);
  Restore(dump, restored);
  auto rows = Rows(source_);
  auto copied = Rows(restored);
  // A partitioned table comes with its partitions, which hold its rows.
  for (const auto& t : {"film", "actor", "film_actor", "film_audit", "payment", "payment_p2024_01",
                        "payment_p2024_02", "rental", "rental_2024", "rental_other"}) {
    EXPECT_EQ(copied[t], rows[t]) << t;
  }
  // The ten tables checked plus staff.
  EXPECT_EQ(copied.size(), 11u);  // and staff, made beside them
  auto conn = testing::Open(*server_, restored);
  // The film sequence carries on from the source, so the next id is 115.
  EXPECT_EQ(Scalar(conn.get(), "INSERT INTO film (title) VALUES ('Zorro Ark') RETURNING film_id"),
            "115");
  // Three triggers of the dumped tables are restored, together with the functions they call.
  EXPECT_EQ(Scalar(conn.get(), "SELECT count(*) FROM pg_trigger WHERE NOT tgisinternal"), "3");
}

TEST_F(PostgresSchemaTest, DumpOfSomeTablesRunsAgainOverItsOwnDatabase) {
  if (!server_) return;
  auto catalogue = Catalogue(source_);
  auto rows = Rows(source_);
  DumpOptions options;
  options.include_data = options.include_structure = options.add_drop_table = true;
  // It replaces those tables and leaves the others as they are.
  options.tables = {"public.payment", "public.payment_p2024_01", "public.payment_p2024_02",
                    "public.rental", "public.film_audit"};
  // The dump drops and makes again only the five listed tables; rows and catalogue must come out
  // as before.
  Restore(Dump(source_, options), source_);
  EXPECT_EQ(Rows(source_), rows);
  auto again = Catalogue(source_);
  for (const auto& [kind, lines] : catalogue) EXPECT_EQ(again[kind], lines) << kind;
  // A view that depends on a table it holds, or a child table it does not
  // hold, stops it before it has dropped anything: no CASCADE, one
  // transaction.
  for (const auto& tables : std::vector<std::vector<std::string>>{
           {"public.store", "public.film_actor"}, {"public.film_audit", "public.payment"}}) {
    options.tables = tables;
    // Written to a file so psql -f runs it and prints the server's error, which 2>&1 catches; the
    // file is removed afterwards.
    std::string file = ::testing::TempDir() + testing::UniqueName("dump") + ".sql";
    std::ofstream(file, std::ios::binary) << Dump(source_, options);
    EXPECT_NE(
        Capture(Psql(source_) + " -f " + file + " 2>&1 || true").find("other objects depend on it"),
        std::string::npos);
    std::remove(file.c_str());
    EXPECT_EQ(Rows(source_), rows);
    auto after = Catalogue(source_);
    for (const auto& [kind, lines] : catalogue) EXPECT_EQ(after[kind], lines) << kind;
  }
}

// For each table, the driver's TableStructure is compared with the same facts read from
// information_schema and pg_catalog over a direct connection.
TEST_F(PostgresSchemaTest, CatalogueAnswersWhatTheServerHolds) {
  if (!server_) return;
  auto conn = testing::Open(*server_, source_);
  // rows_of sorts the server's lines so they compare with the driver's lists sorted the same way.
  auto rows_of = [&](const std::string& sql) {
    auto lines = Column(conn.get(), sql);
    std::sort(lines.begin(), lines.end());
    return lines;
  };
  for (const auto& table : kTables) {
    SCOPED_TRACE(table);
    auto dot = table.find('.');
    // For "public.film" with prefix "k." it gives k.table_schema = 'public' AND k.table_name =
    // 'film'; the name splits at its first dot.
    auto where = [&](const std::string& of) {
      return of + "table_schema = '" + table.substr(0, dot) + "' AND " + of + "table_name = '" +
             table.substr(dot + 1) + "'";
    };
    auto s = d_.TableStructure(Context::Background(), source_, table);
    // Columns: types as format_type writes them, the rest as
    // information_schema says.
    std::vector<std::string> columns;
    // One line per column: format_type's type, YES or NO for nullable, the default or nothing, the
    // generated or identity clause from extra, and auto for an identity column or a nextval
    // default.
    for (const auto& c : *s.columns) {
      columns.push_back(c.name + " " + c.type + " " + (c.nullable ? "YES" : "NO") + " [" +
                        c.default_value + "] [" + c.extra + "] " +
                        (c.auto_increment ? "auto" : "-"));
    }
    // Compared in ordinal_position order, so the driver must list columns in that order.
    EXPECT_EQ(columns,
              Column(conn.get(),
                     "SELECT format('%s %s %s [%s] [%s] %s', c.column_name, "
                     "format_type(a.atttypid, a.atttypmod), c.is_nullable, "
                     "coalesce(c.column_default, ''), CASE WHEN c.is_generated = 'ALWAYS' THEN "
                     "'GENERATED ALWAYS AS (' || c.generation_expression || ') STORED' "
                     "WHEN c.is_identity = 'YES' THEN 'GENERATED ' || c.identity_generation || "
                     "' AS IDENTITY' ELSE '' END, "
                     "CASE WHEN c.is_identity = 'YES' OR c.column_default LIKE 'nextval%' THEN "
                     "'auto' ELSE '-' END) FROM information_schema.columns c JOIN pg_attribute a "
                     "ON a.attrelid = format('%I.%I', c.table_schema, c.table_name)::regclass AND "
                     "a.attname = c.column_name WHERE " +
                         where("c.") + " ORDER BY c.ordinal_position"));
    // Foreign keys with their rules as the server words them.
    std::vector<std::string> keys;
    for (const auto& k : *s.foreign_keys) {
      keys.push_back(k.name + " " + k.column + " " + k.referenced_table + " " +
                     k.referenced_column + " " + k.on_update + " " + k.on_delete);
    }
    // Sorted on both sides, so the order of the driver's list is not compared.
    std::sort(keys.begin(), keys.end());
    // (information_schema pairs a key's columns by the constraint's name
    // alone, which partitions share with their parent: DISTINCT.)
    EXPECT_EQ(keys, rows_of("SELECT DISTINCT format('%s %s %s %s %s %s', r.constraint_name, "
                            "k.column_name, "
                            "u.table_name, u.column_name, r.update_rule, r.delete_rule) FROM "
                            "information_schema.referential_constraints r JOIN "
                            "information_schema.key_column_usage k USING (constraint_schema, "
                            "constraint_name) JOIN information_schema.constraint_column_usage u "
                            "USING (constraint_schema, constraint_name) WHERE " +
                            where("k.")));
    // Indexes, the key's own among them.
    std::vector<std::string> indexes;
    // The primary key's index counts among them, as pg_index lists it.
    for (const auto& i : *s.indexes) indexes.push_back(i.name + (i.unique ? " unique" : ""));
    std::sort(indexes.begin(), indexes.end());
    EXPECT_EQ(indexes,
              rows_of("SELECT i.relname || CASE WHEN x.indisunique THEN ' unique' ELSE '' END FROM "
                      "pg_index x JOIN pg_class i ON i.oid = x.indexrelid WHERE x.indrelid = '" +
                      table + "'::regclass"));
    // Triggers with their statements.
    std::vector<std::string> triggers;
    for (const auto& t : s.triggers) {
      triggers.push_back(t.name + " " + t.event + " " + t.timing + " " + t.statement);
    }
    std::sort(triggers.begin(), triggers.end());
    EXPECT_EQ(triggers, rows_of("SELECT format('%s %s %s %s', trigger_name, event_manipulation, "
                                "action_timing, action_statement) FROM information_schema.triggers "
                                "WHERE event_object_schema = '" +
                                table.substr(0, dot) + "' AND event_object_table = '" +
                                table.substr(dot + 1) + "'"));
    // Result columns by the server's names of their types (a domain's
    // values come as its base type).
    auto r = d_.Execute(Context::Background(), "SELECT * FROM ONLY " + table + " LIMIT 0",
                        {.database = source_});
    ASSERT_EQ(r.error, "");
    std::vector<std::string> types;
    for (const auto& c : *r.columns) types.push_back(c.name + " " + c.type);
    EXPECT_EQ(types,
              Column(conn.get(),
                     "SELECT a.attname || ' ' || coalesce(b.typname, t.typname) FROM "
                     "pg_attribute a JOIN pg_type t ON t.oid = a.atttypid LEFT JOIN pg_type b "
                     "ON b.oid = t.typbasetype AND t.typtype = 'd' WHERE a.attrelid = '" +
                         table +
                         "'::regclass AND a.attnum > 0 AND NOT a.attisdropped ORDER "
                         "BY a.attnum"));
  }
  // The trigger list's statements.
  auto listed =
      d_.Execute(Context::Background(), d_.SqlDialect()->TriggersSQL(""), {.database = source_});
  ASSERT_EQ(listed.error, "");
  std::vector<std::string> statements;
  size_t name = 0, statement = 0;
  for (size_t i = 0; i < listed.columns->size(); ++i) {
    if ((*listed.columns)[i].name == "trigger_name") name = i;
    if ((*listed.columns)[i].name == "action_statement") statement = i;
  }
  for (const auto& row : *listed.rows) {
    statements.push_back(row[name].template get<std::string>() + " " +
                         row[statement].template get<std::string>());
  }
  std::sort(statements.begin(), statements.end());
  // information_schema.triggers has a row per event of a trigger, so DISTINCT folds a trigger on
  // several events into one line.
  EXPECT_EQ(statements, rows_of("SELECT DISTINCT trigger_name || ' ' || action_statement FROM "
                                "information_schema.triggers"));

  // Views and their definitions.
  std::vector<std::string> views;
  // Compared in the order given, so the driver must list views in the order of the SQL's ORDER BY
  // 1.
  for (const auto& v : d_.Views(Context::Background(), source_))
    views.push_back(v.schema + "." + v.name + " " + v.definition);
  EXPECT_EQ(views, Column(conn.get(),
                          "SELECT table_schema || '.' || table_name || ' ' || "
                          "view_definition FROM information_schema.views WHERE "
                          "table_schema NOT IN ('pg_catalog', 'information_schema') "
                          "ORDER BY 1"));
  // Routines, aggregates among them, one per name (an extension's too),
  // each with its whole CREATE text: pg_get_functiondef's, an aggregate's
  // in CREATE AGGREGATE's words (that those run and make the same
  // aggregates is CreateTextsRunOnAnEmptyDatabase's to show).
  std::vector<std::string> routines;
  // An aggregate's definition is left out of the line; instead it must start with CREATE OR
  // REPLACE AGGREGATE, the qualified name and an opening parenthesis.
  for (const auto& f : d_.Functions(Context::Background(), source_)) {
    routines.push_back(f.schema + "." + f.name + " " + f.type + " " +
                       (f.type == "AGGREGATE" ? "" : f.definition));
    if (f.type == "AGGREGATE") {
      EXPECT_EQ(
          f.definition.rfind("CREATE OR REPLACE AGGREGATE " + f.schema + "." + f.name + "(", 0), 0u)
          << f.definition;
    }
  }
  // DISTINCT ON keeps the first row for each schema and name, ordered by kind word and then oid,
  // so among overloads the driver must give that same one.
  EXPECT_EQ(routines,
            Column(conn.get(),
                   "SELECT DISTINCT ON (n.nspname, p.proname) format('%s.%s %s %s', n.nspname, "
                   "p.proname, k.word, CASE WHEN p.prokind <> 'a' THEN pg_get_functiondef(p.oid) "
                   "ELSE '' END) FROM pg_proc p JOIN pg_namespace n ON n.oid = p.pronamespace, "
                   "LATERAL (SELECT CASE p.prokind WHEN 'a' THEN 'AGGREGATE' WHEN 'p' THEN "
                   "'PROCEDURE' ELSE 'FUNCTION' END AS word) k WHERE " +
                       kUser + " ORDER BY n.nspname, p.proname, k.word, p.oid"));
  // rate_avg is present as an aggregate; its line ends in a space, since its definition is left
  // out.
  EXPECT_NE(std::find(routines.begin(), routines.end(), "public.rate_avg AGGREGATE "),
            routines.end());
}

// One read of many tables gives each table what its own read gives; a name
// no table has is that name's failure alone.
TEST_F(PostgresSchemaTest, BatchedStructuresEqualTheReadsOfEachTable) {
  if (!server_) return;
  std::vector<std::string> tables(kTables.begin(), kTables.end());
  // The appended name must give an entry too, in the same place, equal to what TableStructure
  // gives for it alone.
  tables.push_back("no_such_table");
  auto reads = d_.TableStructures(Context::Background(), source_, tables);
  ASSERT_EQ(reads.size(), tables.size());
  // i + 1 < size stops before the appended name, which is checked after the loop.
  for (size_t i = 0; i + 1 < tables.size(); ++i) {
    SCOPED_TRACE(tables[i]);
    EXPECT_EQ(reads[i].table, tables[i]);
    EXPECT_EQ(reads[i].error, "");
    // An empty column list would mean the read found nothing.
    EXPECT_FALSE(reads[i].structure.columns->empty());
    EXPECT_EQ(reads[i].structure, d_.TableStructure(Context::Background(), source_, tables[i]));
  }
  EXPECT_EQ(reads.back().table, "no_such_table");
  EXPECT_EQ(reads.back().structure,
            d_.TableStructure(Context::Background(), source_, tables.back()));
}

TEST_F(PostgresSchemaTest, CreateTextsRunOnAnEmptyDatabase) {
  if (!server_) return;
  std::string fresh = NewDatabase();
  // What the tables and views need that is neither: the schema, the
  // extension, types and domains (by pg_dump's own list of them), the
  // routines a check and the views call (by the driver's definitions).
  std::string archive = ::testing::TempDir() + testing::UniqueName("archive");
  std::string connect =
      " -h " + server_->host + " -p " + std::to_string(server_->port) + " -U " + server_->user;
  // -Fc -s makes a schema-only archive in the custom format. pg_restore -l lists its entries, grep
  // keeps the SCHEMA, EXTENSION, TYPE and DOMAIN lines, and pg_restore -L restores only those.
  Capture("pg_dump -Fc -s" + connect + " -f " + archive + " " + source_);
  Capture("pg_restore -l " + archive + " | grep -E ' (SCHEMA|EXTENSION|TYPE|DOMAIN) ' > " +
          archive + ".list");
  Capture("pg_restore -L " + archive + ".list" + connect + " -d " + fresh + " " + archive +
          " 2>&1");
  std::remove(archive.c_str());
  std::remove((archive + ".list").c_str());
  auto conn = testing::Open(*server_, fresh);
  // Functions an extension owns (deptype 'e') already come with the extension, so their
  // definitions are left out, matched by name.
  auto members = Column(conn.get(),
                        "SELECT p.proname FROM pg_proc p JOIN pg_depend d ON d.classid = "
                        "'pg_proc'::regclass AND d.objid = p.oid AND d.deptype = 'e'");
  std::string routines;
  for (const auto& f : d_.Functions(Context::Background(), source_)) {
    if (std::find(members.begin(), members.end(), f.name) == members.end()) {
      routines += f.definition + ";\n";
    }
  }
  // With check_function_bodies off, functions that refer to tables can be created before those
  // tables exist.
  testing::Run(conn.get(), "SET check_function_bodies = false;\n" + routines);

  // Every table's and view's CREATE part first (those that need another
  // one again once it is there), the ALTER TABLE … ADD CONSTRAINT
  // statements after them all.
  std::vector<std::string> pending, alters;
  for (const auto& name : kTables) {
    std::string text = d_.ShowCreateTable(Context::Background(), source_, name);
    std::string create;
    size_t start = 0;
    // Splits at ";\n", each statement keeping its terminator. ALTER TABLE … ADD CONSTRAINT waits
    // for every table, since a key may refer to one made later; the other statements stay with
    // their CREATE.
    for (size_t end; (end = text.find(";\n", start)) != std::string::npos; start = end + 2) {
      std::string statement = text.substr(start, end + 2 - start);
      bool later = statement.rfind("ALTER TABLE ", 0) == 0 &&
                   statement.find(" ADD CONSTRAINT ") != std::string::npos;
      (later ? alters.push_back(statement) : void(create += statement));
    }
    // start must reach the end: the text ends in ";\n" with nothing after its last statement.
    EXPECT_EQ(start, text.size()) << text;
    pending.push_back(create);
  }
  for (const auto& name : kViews) {
    std::string text = d_.ShowCreateTable(Context::Background(), source_, name);
    EXPECT_TRUE(text.rfind("CREATE VIEW ", 0) == 0 ||
                text.rfind("CREATE MATERIALIZED VIEW ", 0) == 0)
        << text;
    pending.push_back(text);
  }
  // Passes repeat while each one runs at least one text. A text that fails, such as a view listed
  // before one it reads, stays for the next pass; a pass with no success ends the loop, and what
  // is left is reported.
  for (bool progress = true; progress && !pending.empty();) {
    progress = false;
    for (auto it = pending.begin(); it != pending.end();) {
      try {
        testing::Run(conn.get(), *it);
        it = pending.erase(it);
        progress = true;
      } catch (const std::exception&) {
        ++it;
      }
    }
  }
  for (const auto& text : pending) ADD_FAILURE() << "does not run: " << text;
  // Once every table exists, each key must run.
  for (const auto& text : alters) EXPECT_NO_THROW(testing::Run(conn.get(), text)) << text;

  // A second driver on fresh, so its reads come from the new database.
  Driver d;
  d.Connect(Context::Background(), testing::Config(*server_, fresh));
  for (const auto& name : kTables) {
    auto want = d_.TableStructure(Context::Background(), source_, name);
    for (auto& c : *want.columns) c.comment.clear();  // comments are not part of the text
    want.triggers.clear();                            // nor are the triggers
    // Compared as JSON text after want lost its column comments and triggers, which the CREATE
    // texts do not carry.
    EXPECT_EQ(Json(d.TableStructure(Context::Background(), fresh, name)).dump(), Json(want).dump())
        << name;
  }
  auto source = Catalogue(source_);
  auto made = Catalogue(fresh);
  for (const auto& kind : {"columns", "constraints", "indexes", "inheritance", "views", "sequences",
                           "sequence owners"}) {
    // Cuts each line at " last=", so sequence lines compare without positions, which depend on
    // rows this test never copies; lines without it stay whole.
    auto without_positions = [](std::vector<std::string> lines) {
      for (auto& l : lines) l = l.substr(0, l.find(" last="));
      return lines;
    };
    auto want = without_positions(source[kind]);
    // A sequence that no table uses is no table's.
    std::erase_if(want, [](const std::string& line) { return line.rfind("ticket_seq ", 0) == 0; });
    EXPECT_EQ(without_positions(made[kind]), want) << kind;
  }
  // Disconnected before TearDown drops fresh.
  d.Disconnect();
}

}  // namespace
}  // namespace ostrel::driver::postgres
