// Catalogue reads against the fixture database (two schemas with a table
// "orders" each) and Chinook.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "driver/postgres/driver.h"
#include "driver/postgres/testing.h"

namespace ostrel::driver::postgres {
namespace {

// Each test gets a server from testing::GetServer and a Driver connected to its "postgres"
// database. When GetServer sets skip the test is skipped. When it yields no server without skip,
// SetUp returns before connecting, and every test body then returns early on its own server_
// check.
class PostgresCatalogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bool skip = false;
    server_ = testing::GetServer(skip);
    if (skip) GTEST_SKIP();
    if (!server_) return;
    d_.Connect(Context::Background(), testing::Config(*server_, "postgres"));
  }
  std::optional<testing::Server> server_;
  Driver d_;
};

// Collects column names in the order the driver lists them, so a whole column list can be compared
// against one expected vector.
std::vector<std::string> ColumnNames(const driver::TableStructure& s) {
  std::vector<std::string> out;
  for (auto& c : *s.columns) out.push_back(c.name);
  return out;
}

// Databases must list chinook and fixture and leave out template1. Tables of fixture must give
// exactly these schema-qualified names in exactly this order.
TEST_F(PostgresCatalogTest, DatabasesAndTables) {
  if (!server_) return;
  auto dbs = d_.Databases(Context::Background());
  std::vector<std::string> names;
  for (auto& db : dbs) names.push_back(db.name);
  EXPECT_NE(std::find(names.begin(), names.end(), "chinook"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "fixture"), names.end());
  EXPECT_EQ(std::find(names.begin(), names.end(), "template1"), names.end());

  auto tables = d_.Tables(Context::Background(), "fixture");
  std::vector<std::string> qualified;
  for (auto& t : tables) qualified.push_back(t.schema + "." + t.name);
  std::vector<std::string> want = {"public.orders", "sales.orders", "sales.regions", "sales.shops"};
  EXPECT_EQ(qualified, want);
  // Row figures from the statistics (the fixture is analysed at load).
  EXPECT_EQ(tables[0].rows, 3);
  EXPECT_EQ(tables[1].rows, 2);
  // size is a formatted string; only its unit is checked, since the exact byte count can vary.
  EXPECT_NE(tables[0].size.find("KB"), std::string::npos);

  auto chinook = d_.Tables(Context::Background(), "chinook");
  auto track =
      std::find_if(chinook.begin(), chinook.end(), [](auto& t) { return t.name == "track"; });
  ASSERT_NE(track, chinook.end());
  EXPECT_EQ(track->schema, "public");
  // Statistics reach the figure within a few seconds of the load.
  for (int i = 0; i < 30 && track->rows != 3503; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Reassigning chinook replaces the vector track pointed into, so track is searched again at
    // once. The loop polls at most 30 times at 200 ms, about six seconds in all.
    chinook = d_.Tables(Context::Background(), "chinook");
    track = std::find_if(chinook.begin(), chinook.end(), [](auto& t) { return t.name == "track"; });
  }
  EXPECT_EQ(track->rows, 3503);
}

// A bare name and a "public." name must give equal structures, while "sales.orders" must give that
// schema's own, different columns.
TEST_F(PostgresCatalogTest, StructureKeepsSchemasApart) {
  if (!server_) return;
  auto pub = d_.TableStructure(Context::Background(), "fixture", "orders");
  auto pub2 = d_.TableStructure(Context::Background(), "fixture", "public.orders");
  EXPECT_EQ(pub, pub2);
  auto sales = d_.TableStructure(Context::Background(), "fixture", "sales.orders");
  EXPECT_EQ(ColumnNames(sales), (std::vector<std::string>{"order_no", "region", "total"}));
  EXPECT_EQ(ColumnNames(pub)[0], "id");
  // public.orders has 12 columns, with id first.
  EXPECT_EQ(pub.columns->size(), 12u);

  // id is the key and counts as auto-increment through its nextval default, as a serial column
  // would.
  auto& id = (*pub.columns)[0];
  EXPECT_TRUE(id.primary_key);
  EXPECT_TRUE(id.auto_increment);
  EXPECT_NE(id.default_value.find("nextval"), std::string::npos);
  auto& customer = (*pub.columns)[1];
  EXPECT_FALSE(customer.nullable);
  EXPECT_FALSE(customer.primary_key);
  EXPECT_EQ(customer.comment, "who ordered");
  // Types with their modifiers, user types and arrays by their own names.
  EXPECT_EQ((*pub.columns)[2].type, "character varying(40)");
  EXPECT_EQ((*pub.columns)[4].type, "numeric(10,2)");
  EXPECT_EQ((*pub.columns)[5].type, "mood");
  EXPECT_EQ((*pub.columns)[6].type, "text[]");
  EXPECT_TRUE((*sales.columns)[0].primary_key);
  EXPECT_FALSE((*sales.columns)[1].primary_key);
  // The default comes back as the server prints it, with its cast.
  EXPECT_EQ((*sales.columns)[1].default_value, "'north'::text");
  // An identity GENERATED ALWAYS refuses written values: it is marked as a
  // column the server computes; one BY DEFAULT and a serial take values.
  EXPECT_TRUE((*sales.columns)[0].auto_increment);
  EXPECT_TRUE((*sales.columns)[0].generated);
  EXPECT_FALSE((*sales.columns)[1].generated);
  EXPECT_FALSE(id.generated);
  // regions lists id last. It is auto_increment without being generated, so it takes written
  // values like public.orders' id.
  auto regions = d_.TableStructure(Context::Background(), "fixture", "sales.regions");
  ASSERT_EQ(ColumnNames(regions), (std::vector<std::string>{"country", "region", "id"}));
  EXPECT_TRUE((*regions.columns)[2].auto_increment);
  EXPECT_FALSE((*regions.columns)[2].generated);

  // Indexes: the key's own index, and a two-column index in key order.
  ASSERT_EQ(pub.indexes->size(), 2u);
  // Returns a copy of the index with the given name.
  auto find_index = [](const driver::TableStructure& s, const std::string& name) {
    return *std::find_if(s.indexes->begin(), s.indexes->end(),
                         [&](auto& i) { return i.name == name; });
  };
  auto key = find_index(pub, "orders_pkey");
  EXPECT_TRUE(key.unique);
  EXPECT_EQ(key.type, "btree");
  // The index's columns come in the index's own order, note before customer, not in table order.
  EXPECT_EQ(*find_index(pub, "orders_customer_note_idx").columns,
            (std::vector<std::string>{"note", "customer"}));
  // sales.orders has its own orders_pkey, over its own column only.
  ASSERT_EQ(sales.indexes->size(), 1u);
  EXPECT_EQ(*(*sales.indexes)[0].columns, std::vector<std::string>{"order_no"});

  // Triggers of sales.orders only.
  EXPECT_TRUE(pub.triggers.empty());
  ASSERT_EQ(sales.triggers.size(), 2u);  // INSERT and UPDATE
  EXPECT_EQ(sales.triggers[0].name, "orders_touch");
  EXPECT_EQ(sales.triggers[0].table, "orders");
  EXPECT_EQ(sales.triggers[0].timing, "BEFORE");

  // A schema that does not exist gives empty lists rather than an error.
  auto missing = d_.TableStructure(Context::Background(), "fixture", "nope.orders");
  EXPECT_TRUE(missing.columns->empty());
  EXPECT_TRUE(missing.indexes->empty());
}

// A two-column foreign key comes back as one entry per column pair, paired by position: country
// with country, region with region. Both entries name the referenced table regions.
TEST_F(PostgresCatalogTest, CompositeForeignKeyPairsByPosition) {
  if (!server_) return;
  auto shops = d_.TableStructure(Context::Background(), "fixture", "sales.shops");
  ASSERT_EQ(shops.foreign_keys->size(), 2u);
  auto& a = (*shops.foreign_keys)[0];
  auto& b = (*shops.foreign_keys)[1];
  EXPECT_EQ(a.name, "shops_region_fk");
  EXPECT_EQ(a.column, "country");
  EXPECT_EQ(a.referenced_column, "country");
  EXPECT_EQ(b.column, "region");
  EXPECT_EQ(b.referenced_column, "region");
  EXPECT_EQ(a.referenced_table, "regions");
  // Chinook's track table has three foreign-key entries.
  auto chinook_track = d_.TableStructure(Context::Background(), "chinook", "track");
  EXPECT_EQ(chinook_track.foreign_keys->size(), 3u);
}

TEST_F(PostgresCatalogTest, ViewsRoutinesServerSessionsRoles) {
  if (!server_) return;
  // fixture holds one view, in sales, whose definition keeps its filter text.
  auto views = d_.Views(Context::Background(), "fixture");
  ASSERT_EQ(views.size(), 1u);
  EXPECT_EQ(views[0].schema, "sales");
  EXPECT_EQ(views[0].name, "big_orders");
  EXPECT_NE(views[0].definition.find("total > 100"), std::string::npos);

  auto routines = d_.Functions(Context::Background(), "fixture");
  ASSERT_EQ(routines.size(), 1u);
  EXPECT_EQ(routines[0].name, "touch_total");
  EXPECT_EQ(routines[0].schema, "sales");
  EXPECT_EQ(routines[0].type, "FUNCTION");
  // rfind with position 0 is a prefix test: the definition must start with the full CREATE OR
  // REPLACE header. On failure, the whole text is printed.
  EXPECT_EQ(routines[0].definition.rfind("CREATE OR REPLACE FUNCTION sales.touch_total()", 0), 0u)
      << routines[0].definition;
  EXPECT_NE(routines[0].definition.find("coalesce(NEW.total, 0)"), std::string::npos);

  auto info = d_.ServerInfo(Context::Background());
  EXPECT_EQ(info.type, "postgresql");
  EXPECT_EQ(info.version.rfind("PostgreSQL 15", 0), 0u) << info.version;
  EXPECT_FALSE(info.uptime.empty());
  // A second connection, to chinook. It is used to read the server setting directly and to be
  // found in the process list below.
  auto other = testing::Open(*server_, "chinook");
  // The connection limit, as the server's setting holds it (200 on the test server).
  EXPECT_EQ(info.variables,
            (std::map<std::string, std::string>{
                {"max_connections", testing::Scalar(other.get(), "SHOW max_connections")}}));
  EXPECT_EQ(info.variables["max_connections"], "200");

  std::string pid = testing::Scalar(other.get(), "SELECT pg_backend_pid()");
  // The last statement of that session, which Processes must report as info while the session sits
  // idle.
  testing::Run(other.get(), "SELECT 42");
  auto procs = d_.Processes(Context::Background());
  auto it = std::find_if(procs.begin(), procs.end(),
                         [&](auto& p) { return std::to_string(p.id) == pid; });
  ASSERT_NE(it, procs.end());
  EXPECT_EQ(it->host, "127.0.0.1");
  EXPECT_EQ(it->database, "chinook");
  EXPECT_EQ(it->state, "idle");
  EXPECT_EQ(it->info, "SELECT 42");
  EXPECT_EQ(it->command, "");

  // pgadmin must not be listed. fx_group is locked with no privileges, fx_admin's privileges come
  // in exactly this order, and postgres lists SUPERUSER first.
  auto users = d_.ListUsers(Context::Background());
  auto user = [&](const std::string& name) -> const User* {
    for (auto& u : users) {
      if (u.name == name) return &u;
    }
    return nullptr;
  };
  EXPECT_EQ(user("pgadmin"), nullptr);
  ASSERT_NE(user("fx_group"), nullptr);
  EXPECT_TRUE(user("fx_group")->locked);
  EXPECT_TRUE(user("fx_group")->privileges.empty());
  ASSERT_NE(user("fx_admin"), nullptr);
  EXPECT_EQ(user("fx_admin")->privileges,
            (std::vector<std::string>{"CREATEROLE", "CREATEDB", "LOGIN"}));
  EXPECT_FALSE(user("fx_admin")->locked);
  ASSERT_NE(user("postgres"), nullptr);
  EXPECT_EQ(user("postgres")->privileges.front(), "SUPERUSER");
}

}  // namespace
}  // namespace ostrel::driver::postgres
