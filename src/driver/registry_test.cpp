#include "driver/registry.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/fake_driver.h"

namespace ostrel::driver {
namespace {

TEST(Registry, UnknownTypeFails) {
  Registry r;
  r.Register(kSQLite, [] { return std::make_shared<testing::FakeDriver>(kSQLite); });
  try {
    r.Create("db2");
    FAIL() << "created a db2 driver";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "unsupported driver type: db2");
  }
  EXPECT_TRUE(Registry().Available().empty());
}

TEST(Registry, SecondRegistrationReplacesTheFirstAndEachCreateIsNew) {
  Registry r;
  r.Register(kRedis, [] { return std::make_shared<testing::FakeDriver>(kMySQL); });
  r.Register(kRedis, [] { return std::make_shared<testing::FakeDriver>(kRedis); });
  auto a = r.Create(kRedis);
  auto b = r.Create(kRedis);
  EXPECT_EQ(a->Type(), kRedis);
  EXPECT_NE(a.get(), b.get());
  EXPECT_EQ(r.Available(), std::vector<DriverType>{kRedis});
}

TEST(Registry, HoldsEachTypesDialectWithItsFactory) {
  // Two dialects of the standard's forms stand in for two servers'.
  struct Standard : Dialect {
    std::string Literal(std::string_view text) const override {
      return "'" + std::string(text) + "'";
    }
  };
  const Standard a, b;
  Registry r;
  r.Register(
      kSQLite, [] { return std::make_shared<testing::FakeDriver>(kSQLite); }, &a);
  r.Register(kRedis, [] { return std::make_shared<testing::FakeDriver>(kRedis); });
  EXPECT_EQ(r.DialectOf(kSQLite), &a);
  EXPECT_EQ(r.DialectOf(kRedis), nullptr);  // its commands are not SQL
  EXPECT_EQ(r.DialectOf("db2"), nullptr);   // not registered
  // A later registration replaces both.
  r.Register(
      kSQLite, [] { return std::make_shared<testing::FakeDriver>(kMySQL); }, &b);
  EXPECT_EQ(r.DialectOf(kSQLite), &b);
  EXPECT_EQ(r.Create(kSQLite)->Type(), kMySQL);
  r.Register(kSQLite, [] { return std::make_shared<testing::FakeDriver>(kSQLite); });
  EXPECT_EQ(r.DialectOf(kSQLite), nullptr);
}

TEST(Features, ListsPerDriverInOrder) {
  EXPECT_EQ(FeaturesOf(kMariaDB), FeaturesOf(kMySQL));
  EXPECT_EQ(FeaturesOf(kMySQL).back(), "flush");
  EXPECT_EQ(FeaturesOf(kMSSQL).back(), "triggers");
  EXPECT_EQ(FeaturesOf(kSQLite), (std::vector<Feature>{"sql", "transactions", "triggers", "views",
                                                       "foreign_keys", "explain", "pragma"}));
  EXPECT_EQ(FeaturesOf(kRedis), (std::vector<Feature>{"key_value", "pubsub", "streams", "flush"}));
  EXPECT_EQ(FeaturesOf(kMongoDB), (std::vector<Feature>{"documents", "collections"}));
  EXPECT_TRUE(FeaturesOf("db2").empty());
}

TEST(DefaultPort, GivesEachTypesUsualPort) {
  const std::pair<DriverType, int> cases[] = {{kMySQL, 3306}, {kMariaDB, 3306}, {kPostgreSQL, 5432},
                                              {kSQLite, 0},   {kRedis, 6379},   {kMongoDB, 27017},
                                              {kMSSQL, 1433}, {kOracle, 1521},  {"db2", 0}};
  for (const auto& [type, port] : cases) EXPECT_EQ(DefaultPort(type), port) << type;
  EXPECT_EQ(AllTypes().size(), 8u);
}

}  // namespace
}  // namespace ostrel::driver
