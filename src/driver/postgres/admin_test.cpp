// Table scripts, objects, row edits and administration against the test server.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "driver/postgres/driver.h"
#include "driver/postgres/testing.h"
#include "driver/types.h"
#include "support/errors.h"

namespace ostrel::driver::postgres {
namespace {

using testing::Scalar;

using ostrel::testing::ErrorOf;

TEST(PostgresScriptsTest, CreateTableSQL) {
  Driver d;
  TableDefinition def;
  def.name = "items";
  // In each TableColumn, the third field is nullable, the fourth the default, the sixth the
  // auto-increment flag and the last a generation or identity clause, as the expected text shows;
  // so id becomes SERIAL NOT NULL.
  def.columns = std::vector<TableColumn>{
      {"id", "int", false, "", true, true, "", ""},
      {"name", "text", false, "'x'", false, false, "", ""},
      {"note", "varchar(20)", true, "", false, false, "", ""},
  };
  def.primary_key = {"id"};
  // Index fields are name, columns, unique and method; gin keeps USING in the output while btree
  // leaves it out, and part's where is appended after its columns.
  Index tags{"items_tags", std::vector<std::string>{"note"}, false, "gin"};
  Index part{"items_part", std::vector<std::string>{"name"}, true, "btree"};
  part.where = "(note IS NOT NULL)";
  def.indexes = {Index{"items_name", std::vector<std::string>{"name", "note"}, true, "btree"}, tags,
                 part};
  EXPECT_EQ(d.CreateTableSQL("", def),
            "CREATE TABLE \"items\" (\n"
            "  \"id\" SERIAL NOT NULL,\n"
            "  \"name\" text NOT NULL DEFAULT 'x',\n"
            "  \"note\" varchar(20),\n"
            "  PRIMARY KEY (\"id\")\n"
            ");\n"
            "CREATE UNIQUE INDEX \"items_name\" ON \"items\" (\"name\", \"note\");\n"
            "CREATE INDEX \"items_tags\" ON \"items\" USING gin (\"note\");\n"
            "CREATE UNIQUE INDEX \"items_part\" ON \"items\" (\"name\") WHERE (note IS NOT "
            "NULL);\n");
  // Without a primary key, the comma after note is owed to the foreign key; its empty on-update
  // gives only ON DELETE, and sales.other is quoted part by part.
  def.primary_key.clear();
  def.foreign_keys = {ForeignKey{"fk", "name", "sales.other", "n", "", "CASCADE"}};
  def.indexes.clear();
  EXPECT_EQ(d.CreateTableSQL("", def),
            "CREATE TABLE \"items\" (\n"
            "  \"id\" SERIAL NOT NULL,\n"
            "  \"name\" text NOT NULL DEFAULT 'x',\n"
            "  \"note\" varchar(20),\n"
            "  CONSTRAINT \"fk\" FOREIGN KEY (\"name\") REFERENCES \"sales\".\"other\" (\"n\") ON "
            "DELETE CASCADE\n"
            ");\n");
}

// A column the catalogue read as an identity or a generated column keeps
// its clause; any other auto-increment column is the serial of its width.
TEST(PostgresScriptsTest, CreateTableSQLKeepsWhatTheServerFills) {
  Driver d;
  TableDefinition def;
  def.name = "made";
  TableColumn big{"big", "bigint", false, "", false, true, "", ""};
  TableColumn small{"small", "smallint", false, "", false, true, "", ""};
  // id keeps integer and its identity clause instead of becoming SERIAL, while twice, which is not
  // auto-increment, keeps its generation clause and gets no NOT NULL.
  TableColumn id{"id", "integer", false, "", true, true, "", "GENERATED ALWAYS AS IDENTITY"};
  TableColumn twice{"twice", "integer", true, "",
                    false,   false,     "",   "GENERATED ALWAYS AS ((n * 2)) STORED"};
  // A clause reading auto_increment is not kept, so this auto-increment column becomes SERIAL like
  // one with no clause.
  TableColumn other{"other", "int", false, "", false, true, "", "auto_increment"};
  def.columns = std::vector<TableColumn>{big, small, id, twice, other};
  EXPECT_EQ(d.CreateTableSQL("", def),
            "CREATE TABLE \"made\" (\n"
            "  \"big\" BIGSERIAL NOT NULL,\n"
            "  \"small\" SMALLSERIAL NOT NULL,\n"
            "  \"id\" integer NOT NULL GENERATED ALWAYS AS IDENTITY,\n"
            "  \"twice\" integer GENERATED ALWAYS AS ((n * 2)) STORED,\n"
            "  \"other\" SERIAL NOT NULL\n"
            ");\n");
}

class PostgresAdminTest : public ::testing::Test {
 protected:
  // Each test gets a fresh database under a unique name, a direct connection work_ to it, and d_
  // connected to the postgres database; with no server configured, every test returns at once.
  void SetUp() override {
    bool skip = false;
    server_ = testing::GetServer(skip);
    if (skip) GTEST_SKIP();
    if (!server_) return;
    admin_ = testing::Open(*server_, "postgres");
    db_ = testing::UniqueName("adm");
    testing::Run(admin_.get(), "CREATE DATABASE " + db_);
    work_ = testing::Open(*server_, db_);
    d_.Connect(Context::Background(), testing::Config(*server_, "postgres"));
  }
  void TearDown() override {
    if (!server_) return;
    // The work connection is closed and driver errors are swallowed so that the drop still runs;
    // WITH (FORCE) ends any sessions left on the database.
    work_.reset();
    try {
      d_.Disconnect();
    } catch (const std::exception&) {
    }
    testing::Run(admin_.get(), "DROP DATABASE IF EXISTS " + db_ + " WITH (FORCE)");
  }
  std::optional<testing::Server> server_;
  testing::Conn admin_, work_;
  std::string db_;
  Driver d_;
};

TEST_F(PostgresAdminTest, AlterTableScriptRunsOnTheTablesOwnSchema) {
  if (!server_) return;
  // Two tables named orders, one in public and one in sales with an extra index, check that the
  // script targets the sales one.
  testing::Run(work_.get(),
               "CREATE SCHEMA sales; CREATE TABLE public.orders (id int PRIMARY KEY, a int);"
               "CREATE TABLE sales.orders (id int PRIMARY KEY, a int);"
               "CREATE INDEX orders_a ON sales.orders (a);");
  Driver d;
  d.Connect(Context::Background(), testing::Config(*server_, db_));
  auto current = d.TableStructure(Context::Background(), db_, "sales.orders");
  TableDefinition desired;
  desired.name = "sales.orders";
  desired.columns = current.columns;
  desired.columns->push_back({"note", "varchar(20)", true, "'n/a'", false, false, "", ""});
  desired.primary_key = {"id"};
  // The desired indexes add orders_note and leave out orders_a, so the script must create the
  // first and drop the second.
  desired.indexes = {Index{"orders_note", std::vector<std::string>{"note"}, true, ""}};
  std::string script = d.AlterTableSQL(db_, current, desired);
  auto result = d.Execute(Context::Background(), script, {.database = db_});
  EXPECT_EQ(result.error, "") << script;
  auto after = d.TableStructure(Context::Background(), db_, "sales.orders");
  ASSERT_EQ(after.columns->size(), 3u);
  EXPECT_EQ(after.columns->back().name, "note");
  std::vector<std::string> index_names;
  for (const auto& i : *after.indexes) index_names.push_back(i.name);
  EXPECT_EQ(std::count(index_names.begin(), index_names.end(), "orders_note"), 1) << script;
  EXPECT_EQ(std::count(index_names.begin(), index_names.end(), "orders_a"), 0) << script;
  // public.orders is untouched.
  EXPECT_EQ(d.TableStructure(Context::Background(), db_, "orders").columns->size(), 2u);
  // A definition made from what the server reports, its key's index
  // included, asks for nothing.
  TableDefinition same;
  same.name = "sales.orders";
  same.columns = after.columns;
  same.primary_key = {"id"};
  same.indexes = *after.indexes;
  EXPECT_EQ(d.AlterTableSQL(db_, after, same), "-- No changes detected");
  d.Disconnect();
}

TEST_F(PostgresAdminTest, ShowCreateTableRunsAsWritten) {
  if (!server_) return;
  Driver fx;
  // Reads tables from a database named fixture that the test server is expected to hold.
  fx.Connect(Context::Background(), testing::Config(*server_, "fixture"));
  std::string regions = fx.ShowCreateTable(Context::Background(), "fixture", "sales.regions");
  std::string shops = fx.ShowCreateTable(Context::Background(), "fixture", "sales.shops");
  std::string orders = fx.ShowCreateTable(Context::Background(), "fixture", "sales.orders");
  // rfind with position 0 checks that the text starts with the given prefix.
  EXPECT_EQ(regions.rfind("CREATE TABLE \"sales\".\"regions\" (\n", 0), 0u) << regions;
  EXPECT_NE(regions.find("\"country\" character(2) NOT NULL"), std::string::npos) << regions;
  EXPECT_NE(regions.find("CONSTRAINT \"regions_pkey\" PRIMARY KEY (country, region)"),
            std::string::npos)
      << regions;
  // The primary key's index appears only as its constraint, never as a separate CREATE UNIQUE
  // INDEX.
  EXPECT_EQ(regions.find("CREATE UNIQUE INDEX"), std::string::npos) << regions;
  EXPECT_NE(orders.find("GENERATED ALWAYS AS IDENTITY"), std::string::npos) << orders;
  EXPECT_NE(shops.find("FOREIGN KEY (country, region) REFERENCES sales.regions(country, region)"),
            std::string::npos)
      << shops;
  std::string pub = fx.ShowCreateTable(Context::Background(), "fixture", "orders");
  // Parameterized types keep their parameters, and the multi-column index keeps its column order,
  // note then customer.
  EXPECT_NE(pub.find("\"note\" character varying(40)"), std::string::npos) << pub;
  EXPECT_NE(pub.find("\"amount\" numeric(10,2)"), std::string::npos) << pub;
  EXPECT_NE(
      pub.find(
          "\nCREATE INDEX orders_customer_note_idx ON public.orders USING btree (note, customer);"),
      std::string::npos)
      << pub;
  // The texts run on a fresh database and give the same structure.
  testing::Run(work_.get(),
               "CREATE SCHEMA sales; CREATE TYPE public.mood AS ENUM ('sad', 'ok', 'happy');");
  // Runs in this order so that regions exists before shops' foreign key refers to it.
  for (const auto& ddl : {regions, shops, orders, pub}) {
    EXPECT_NO_THROW(testing::Run(work_.get(), ddl)) << ddl;
  }
  // Structures are compared as JSON text, so any difference in columns, keys or indexes fails the
  // test.
  EXPECT_EQ(Json(d_.TableStructure(Context::Background(), db_, "sales.shops")).dump(),
            Json(fx.TableStructure(Context::Background(), "fixture", "sales.shops")).dump());
  EXPECT_EQ(Json(d_.TableStructure(Context::Background(), db_, "sales.regions")).dump(),
            Json(fx.TableStructure(Context::Background(), "fixture", "sales.regions")).dump());
  // Comments are not part of the CREATE TABLE text.
  auto source_orders = fx.TableStructure(Context::Background(), "fixture", "orders");
  for (auto& c : *source_orders.columns) c.comment.clear();
  EXPECT_EQ(Json(d_.TableStructure(Context::Background(), db_, "orders")).dump(),
            Json(source_orders).dump());
  // A serial column: its sequence first, with its options, then owned by it.
  EXPECT_EQ(shops.rfind("CREATE SEQUENCE IF NOT EXISTS sales.shops_shop_id_seq AS integer START "
                        "WITH 1 INCREMENT BY 1 MINVALUE 1 MAXVALUE 2147483647 CACHE 1;\n",
                        0),
            0u)
      << shops;
  EXPECT_NE(shops.find("\"shop_id\" integer NOT NULL DEFAULT "
                       "nextval('sales.shops_shop_id_seq'::regclass),"),
            std::string::npos)
      << shops;
  EXPECT_NE(shops.find("ALTER SEQUENCE sales.shops_shop_id_seq OWNED BY "
                       "\"sales\".\"shops\".\"shop_id\";\n"),
            std::string::npos)
      << shops;
}

TEST_F(PostgresAdminTest, RowEditsStayInTheirSchema) {
  if (!server_) return;
  testing::Run(work_.get(),
               "CREATE SCHEMA sales;"
               "CREATE TABLE public.items (id int PRIMARY KEY, name text, doc jsonb);"
               "CREATE TABLE sales.items (id int PRIMARY KEY, name text);"
               "INSERT INTO public.items VALUES (1, 'pub', NULL);"
               "INSERT INTO sales.items VALUES (1, 'sales');");
  // The apostrophe in O'Brien and the JSON value for doc must arrive unchanged, and the sales
  // insert must leave public.items alone.
  d_.InsertRow(Context::Background(), db_, "sales.items", {{"id", 2}, {"name", "O'Brien"}});
  d_.InsertRow(Context::Background(), db_, "items",
               {{"id", 2}, {"name", nullptr}, {"doc", Json::parse(R"({"a":1})")}});
  EXPECT_EQ(Scalar(work_.get(), "SELECT name FROM sales.items WHERE id = 2"), "O'Brien");
  EXPECT_EQ(Scalar(work_.get(), "SELECT doc->>'a' FROM public.items WHERE id = 2"), "1");

  // Updating id 1 in sales leaves public's id 1 as pub.
  d_.UpdateRow(Context::Background(), db_, "sales.items", {{"id", 1}}, {{"name", "changed"}});
  EXPECT_EQ(Scalar(work_.get(), "SELECT name FROM sales.items WHERE id = 1"), "changed");
  EXPECT_EQ(Scalar(work_.get(), "SELECT name FROM public.items WHERE id = 1"), "pub");
  // One new value and two key values: $1 in SET, $2 and $3 in WHERE.
  d_.UpdateRow(Context::Background(), db_, "sales.items", {{"id", 1}, {"name", "changed"}},
               {{"name", "twice"}});
  EXPECT_EQ(Scalar(work_.get(), "SELECT name FROM sales.items WHERE id = 1"), "twice");
  d_.UpdateRow(Context::Background(), db_, "sales.items", {{"id", 1}}, {{"name", "changed"}});
  // Writing the same value again still matches the row.
  EXPECT_NO_THROW(
      d_.UpdateRow(Context::Background(), db_, "sales.items", {{"id", 1}}, {{"name", "changed"}}));
  EXPECT_EQ(
      ErrorOf([&] {
        // An update whose key matches no row is an error, not a silent no-op.
        d_.UpdateRow(Context::Background(), db_, "sales.items", {{"id", 99}}, {{"name", "x"}});
      }),
      "no row matches the given key");
  EXPECT_EQ(ErrorOf([&] {
              // A NULL key value matches no row either.
              d_.UpdateRow(Context::Background(), db_, "items", {{"id", nullptr}}, {{"name", "x"}});
            }),
            "no row matches the given key");
  EXPECT_NE(ErrorOf([&] {
              // An empty key is refused, and the count below shows that no row was changed.
              d_.UpdateRow(Context::Background(), db_, "items", {}, {{"name", "x"}});
            }),
            "<no error>");
  EXPECT_EQ(Scalar(work_.get(), "SELECT count(*) FROM public.items WHERE name = 'x'"), "0");

  d_.DeleteRow(Context::Background(), db_, "items", {{"id", 1}});
  EXPECT_EQ(Scalar(work_.get(), "SELECT count(*) FROM public.items"), "1");
  EXPECT_EQ(Scalar(work_.get(), "SELECT count(*) FROM sales.items"), "2");
  EXPECT_EQ(
      ErrorOf([&] {
        // Id 1 exists in sales but with another name, so the whole key must match for the delete
        // to succeed.
        d_.DeleteRow(Context::Background(), db_, "sales.items", {{"id", 1}, {"name", "nope"}});
      }),
      "no row matches the given key");
  EXPECT_NE(ErrorOf([&] {
              // public.items already got id 2 above, so this insert fails with the server's
              // duplicate key message.
              d_.InsertRow(Context::Background(), db_, "items", {{"id", 2}});
            }).find("duplicate key"),
            std::string::npos);
}

TEST_F(PostgresAdminTest, ResetAutoIncrementOnTheRightTable) {
  if (!server_) return;
  testing::Run(work_.get(),
               "CREATE SCHEMA sales;"
               "CREATE TABLE public.t (id serial PRIMARY KEY, v text);"
               "CREATE TABLE sales.t (id int GENERATED BY DEFAULT AS IDENTITY, v text);"
               "CREATE TABLE public.plain (v text);");
  // public.t has a serial column and sales.t an identity one; after the resets, the next inserted
  // ids are exactly 100 and 500.
  d_.ResetAutoIncrement(Context::Background(), db_, "t", 100);
  d_.ResetAutoIncrement(Context::Background(), db_, "sales.t", 500);
  testing::Run(work_.get(),
               "INSERT INTO public.t (v) VALUES ('a'); INSERT INTO sales.t (v) VALUES ('b');");
  EXPECT_EQ(Scalar(work_.get(), "SELECT id FROM public.t"), "100");
  EXPECT_EQ(Scalar(work_.get(), "SELECT id FROM sales.t"), "500");
  EXPECT_EQ(ErrorOf([&] { d_.ResetAutoIncrement(Context::Background(), db_, "plain", 5); }),
            "no serial/auto-increment column found");
  // A table that does not exist gives the same message as one without such a column.
  EXPECT_EQ(ErrorOf([&] { d_.ResetAutoIncrement(Context::Background(), db_, "sales.plain", 5); }),
            "no serial/auto-increment column found");
}

TEST_F(PostgresAdminTest, ViewsRoutinesDatabases) {
  if (!server_) return;
  testing::Run(work_.get(),
               "CREATE SCHEMA sales; CREATE TABLE sales.t (a int);"
               "CREATE FUNCTION f(int) RETURNS int LANGUAGE sql AS 'SELECT $1';"
               "CREATE FUNCTION f(text) RETURNS text LANGUAGE sql AS 'SELECT $1';"
               "CREATE PROCEDURE sales.p() LANGUAGE sql AS 'SELECT 1';"
               "CREATE AGGREGATE sales.total(int) (SFUNC = int4pl, STYPE = int);");
  d_.CreateView(Context::Background(), db_, "sales.v", "SELECT a FROM sales.t");
  EXPECT_EQ(Scalar(work_.get(),
                   "SELECT count(*) FROM pg_views WHERE schemaname = 'sales' AND viewname = 'v'"),
            "1");
  d_.DropView(Context::Background(), db_, "sales.v");
  EXPECT_EQ(Scalar(work_.get(), "SELECT count(*) FROM pg_views WHERE viewname = 'v'"), "0");
  EXPECT_NE(ErrorOf([&] {
              // The two functions named f differ only by argument type, so dropping by name alone
              // fails as not unique.
              d_.DropRoutine(Context::Background(), db_, "f", "function");
            }).find("not unique"),
            std::string::npos);
  d_.DropRoutine(Context::Background(), db_, "sales.p", "procedure");
  EXPECT_EQ(Scalar(work_.get(), "SELECT count(*) FROM pg_proc WHERE proname = 'p'"), "0");
  // An aggregate, as the routine list names it, by its name alone.
  auto routines = d_.Functions(Context::Background(), db_);
  auto total = std::find_if(routines.begin(), routines.end(),
                            [](const auto& r) { return r.name == "total"; });
  ASSERT_NE(total, routines.end());
  EXPECT_EQ(total->type, "AGGREGATE");
  // Passes the type the routine list reports, AGGREGATE, which the driver drops by name alone.
  d_.DropRoutine(Context::Background(), db_, "sales.total", total->type);
  EXPECT_EQ(Scalar(work_.get(), "SELECT count(*) FROM pg_proc WHERE proname = 'total'"), "0");

  // A name with capitals and a space checks that the driver quotes it.
  std::string created = testing::UniqueName("Mixed Case");
  d_.CreateDatabase(Context::Background(), created);
  // Open a per-database pool on it, then drop: the driver closes its own sessions first.
  auto r = d_.Execute(Context::Background(), "SELECT 1", {.database = created});
  ASSERT_EQ(r.error, "");
  std::string renamed = created + "_2";
  // The Execute above left a session open on the database, so the rename succeeds only because the
  // driver closes that session first.
  d_.RenameDatabase(Context::Background(), created, renamed);
  r = d_.Execute(Context::Background(), "SELECT current_database()", {.database = renamed});
  ASSERT_EQ(r.error, "");
  EXPECT_EQ((*r.rows)[0][0], renamed);
  d_.DropDatabase(Context::Background(), renamed);
  EXPECT_EQ(
      Scalar(admin_.get(), "SELECT count(*) FROM pg_database WHERE datname = '" + renamed + "'"),
      "0");
}

TEST_F(PostgresAdminTest, RolesAndPrivileges) {
  if (!server_) return;
  std::string role = testing::UniqueName("role");
  // The apostrophe tests the escaping of the verifier's literal, and the log checks below look for
  // the password in both its raw and doubled-quote forms.
  std::string password = "it's a secret";
  d_.CreateUser(Context::Background(), role, password, "%");
  // The server holds a SCRAM verifier; the clear password never reached it.
  EXPECT_EQ(Scalar(admin_.get(),
                   "SELECT left(rolpassword, 14) FROM pg_authid WHERE rolname = '" + role + "'"),
            "SCRAM-SHA-256$");
  auto login = [&](const std::string& pw) {
    // Copies the server settings with the role's name and password and opens a direct connection,
    // which throws when the login fails.
    auto s = *server_;
    s.user = role;
    s.password = pw;
    return testing::Open(s, db_);
  };
  EXPECT_NO_THROW(login(password));
  EXPECT_THROW(login("wrong"), std::runtime_error);
  d_.ChangePassword(Context::Background(), role, "", "new'pw");
  EXPECT_NO_THROW(login("new'pw"));
  EXPECT_THROW(login(password), std::runtime_error);
  // The server logs DDL statements: ours carry verifiers, never the passwords.
  if (!server_->log.empty()) {
    std::ifstream in(server_->log);
    std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(log.find("ALTER ROLE \"" + role + "\" WITH PASSWORD 'SCRAM-SHA-256$"),
              std::string::npos);
    EXPECT_EQ(log.find("it''s a secret"), std::string::npos);
    EXPECT_EQ(log.find("it's a secret"), std::string::npos);
    EXPECT_EQ(log.find("new''pw"), std::string::npos);
  } else {
    ADD_FAILURE() << "OSTREL_TEST_POSTGRES_LOG is not set";
  }

  testing::Run(work_.get(), "CREATE TABLE public.g (a int)");
  // CONNECT is a database privilege, so it is refused when no database is given.
  EXPECT_EQ(ErrorOf([&] { d_.GrantPrivileges(Context::Background(), role, "", "", {"CONNECT"}); }),
            "database privileges need a database: CONNECT");
  EXPECT_EQ(ErrorOf([&] {
              d_.GrantPrivileges(Context::Background(), role, "", db_, {"SELECT; DROP TABLE g"});
            }),
            "invalid privilege \"SELECT; DROP TABLE g\": expected a privilege keyword");
  // PUBLIC normally holds CONNECT on every database, so it is revoked here to make the role's own
  // grant observable.
  testing::Run(admin_.get(), "REVOKE CONNECT ON DATABASE " + db_ + " FROM PUBLIC");
  // Lowercase select is classified as a table privilege and granted on public's tables, while
  // CONNECT goes to the database.
  d_.GrantPrivileges(Context::Background(), role, "", db_, {"select", "CONNECT"});
  EXPECT_EQ(Scalar(admin_.get(),
                   "SELECT has_database_privilege('" + role + "', '" + db_ + "', 'CONNECT')"),
            "t");
  EXPECT_EQ(Scalar(work_.get(), "SELECT has_table_privilege('" + role + "', 'public.g', 'SELECT')"),
            "t");
  EXPECT_EQ(Scalar(work_.get(), "SELECT has_table_privilege('" + role + "', 'public.g', 'INSERT')"),
            "f");

  // Kill a session of the role; a session id that does not exist is refused.
  auto victim = login("new'pw");
  std::string pid = Scalar(victim.get(), "SELECT pg_backend_pid()");
  // Terminating the role's own session makes the next statement on that session fail.
  d_.KillProcess(Context::Background(), std::stoll(pid));
  EXPECT_THROW(testing::Run(victim.get(), "SELECT 1"), std::runtime_error);
  // 999999 is taken to be no live process id on the test server.
  EXPECT_EQ(ErrorOf([&] { d_.KillProcess(Context::Background(), 999999); }),
            "failed to terminate session 999999: no such session");
  victim.reset();

  testing::Run(work_.get(), "DROP TABLE public.g");
  // The server refuses to drop a role that still holds privileges, so the table and its grants are
  // removed and the database grants revoked first.
  testing::Run(admin_.get(), "REVOKE ALL ON DATABASE " + db_ + " FROM \"" + role + "\"");
  d_.DropUser(Context::Background(), role, "");
  EXPECT_EQ(Scalar(admin_.get(), "SELECT count(*) FROM pg_roles WHERE rolname = '" + role + "'"),
            "0");
}

}  // namespace
}  // namespace ostrel::driver::postgres
