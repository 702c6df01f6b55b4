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

// A driver with only the required operations, of a given type, and with
// the capabilities a test mixes in.
template <class... Capabilities>
class Bare : public Driver, public Capabilities... {
 public:
  explicit Bare(DriverType type) : type_(std::move(type)) {}
  DriverType Type() override { return type_; }
  void Connect(const Context&, const ConnectionConfig&) override {}
  void Disconnect() override {}
  void Ping(const Context&) override {}
  ResultSummary Stream(const Context&, const std::string&, const ExecOptions&,
                       ResultSink&) override {
    return {};
  }

 private:
  DriverType type_;
};

class Accounts : public AccountAdmin {
 public:
  std::vector<User> ListUsers(const Context&) override { return {}; }
  void CreateUser(const Context&, const std::string&, const std::string&,
                  const std::string&) override {}
  void DropUser(const Context&, const std::string&, const std::string&) override {}
  void ChangePassword(const Context&, const std::string&, const std::string&,
                      const std::string&) override {}
  void GrantPrivileges(const Context&, const std::string&, const std::string&, const std::string&,
                       const std::vector<std::string>&) override {}
  void FlushPrivileges(const Context&) override {}
};

// Features follow the capabilities, not the type's list alone: a feature
// that rests on a capability the driver lacks is left out, and the feature
// of a capability the list leaves out is added; plain facts stay in order.
TEST(Features, FollowTheDriversCapabilities) {
  EXPECT_EQ(Bare<>(kMySQL).Features(),
            (std::vector<Feature>{"transactions", "stored_procedures", "functions", "triggers",
                                  "foreign_keys", "explain", "server_variables", "replication",
                                  "flush"}));
  EXPECT_EQ(Bare<Accounts>(kRedis).Features(),
            (std::vector<Feature>{"pubsub", "streams", "flush", "users"}));
  EXPECT_TRUE(Bare<>("db2").Features().empty());
}

// One way to ask: Capability gives the family or null, Require the family
// or the refusal the caller names, as not-supported.
TEST(Capability, FindsTheFamilyOrRefusesWithTheCallersText) {
  Bare<Accounts> with(kMySQL);
  Bare<> without(kMySQL);
  Driver& a = with;
  Driver& b = without;
  EXPECT_EQ(a.Capability<AccountAdmin>(), static_cast<AccountAdmin*>(&with));
  EXPECT_EQ(&a.Require<AccountAdmin>("x"), static_cast<AccountAdmin*>(&with));
  EXPECT_EQ(a.Capability<ProcessAdmin>(), nullptr);
  EXPECT_EQ(b.Capability<AccountAdmin>(), nullptr);
  for (const std::string text : {"operation not supported by this driver", "not supported"}) {
    try {
      b.Require<AccountAdmin>(text);
      ADD_FAILURE() << text;
    } catch (const Error& e) {
      EXPECT_EQ(e.what(), text);
      EXPECT_TRUE(e.Is(ErrorKind::kNotSupported));
    }
  }
  try {
    b.Require<ObjectAdmin>();
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "operation not supported by this driver");
  }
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
