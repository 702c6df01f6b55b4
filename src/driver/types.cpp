#include "driver/types.h"

#include <algorithm>
#include <string_view>

#include "driver/driver.h"

namespace ostrel::driver {

const std::vector<DriverType>& AllTypes() {
  static const std::vector<DriverType> types = {kMySQL, kMariaDB, kPostgreSQL, kSQLite,
                                                kRedis, kMongoDB, kMSSQL,      kOracle};
  return types;
}

const std::vector<Feature>& FeaturesOf(const DriverType& type) {
  static const std::vector<Feature> mysql = {
      "sql",      "transactions", "stored_procedures", "functions",
      "triggers", "views",        "foreign_keys",      "users",
      "explain",  "process_list", "server_variables",  "replication",
      "flush"};
  static const std::vector<Feature> postgres = {"sql",
                                                "transactions",
                                                "functions",
                                                "triggers",
                                                "views",
                                                "foreign_keys",
                                                "users",
                                                "explain",
                                                "schemas",
                                                "process_list",
                                                "server_variables",
                                                "flush"};
  static const std::vector<Feature> mssql_oracle = {
      "sql",   "transactions", "stored_procedures", "functions",    "views",   "foreign_keys",
      "users", "explain",      "schemas",           "process_list", "triggers"};
  static const std::vector<Feature> sqlite = {"sql",          "transactions", "triggers", "views",
                                              "foreign_keys", "explain",      "pragma"};
  static const std::vector<Feature> mongodb = {"documents", "collections"};
  static const std::vector<Feature> redis = {"key_value", "pubsub", "streams", "flush"};
  static const std::vector<Feature> none;
  if (type == kMySQL || type == kMariaDB) return mysql;
  if (type == kPostgreSQL) return postgres;
  if (type == kMSSQL || type == kOracle) return mssql_oracle;
  if (type == kSQLite) return sqlite;
  if (type == kMongoDB) return mongodb;
  if (type == kRedis) return redis;
  return none;
}

namespace {

// A feature that rests on what the driver can do rather than on its type
// alone. exact: every driver that can lists the feature; otherwise the
// feature is a narrower fact of some of them (Redis and MongoDB list their
// sessions, but only the SQL servers have the process list).
struct Basis {
  std::string_view feature;
  bool (*can)(Driver&);
  bool exact;
};

template <class T>
bool Has(Driver& d) {
  return d.Capability<T>() != nullptr;
}

constexpr Basis kBases[] = {
    {"sql", [](Driver& d) { return d.SqlDialect() != nullptr; }, true},
    {"users", Has<AccountAdmin>, true},
    {"collections", Has<CollectionCreator>, true},
    {"key_value", Has<KeyValueStore>, true},
    {"process_list", Has<ProcessAdmin>, false},
    {"views", Has<ObjectAdmin>, false},
};

}  // namespace

std::vector<Feature> Driver::Features() {
  const std::vector<Feature>& listed = FeaturesOf(Type());
  std::vector<Feature> out;
  out.reserve(listed.size());
  for (const Feature& f : listed) {
    auto basis = std::find_if(std::begin(kBases), std::end(kBases),
                              [&](const Basis& b) { return b.feature == f; });
    if (basis == std::end(kBases) || basis->can(*this)) out.push_back(f);
  }
  for (const Basis& b : kBases)
    if (b.exact && b.can(*this) && std::find(out.begin(), out.end(), b.feature) == out.end())
      out.emplace_back(b.feature);
  return out;
}

int DefaultPort(const DriverType& type) {
  if (type == kMySQL || type == kMariaDB) return 3306;
  if (type == kPostgreSQL) return 5432;
  if (type == kRedis) return 6379;
  if (type == kMongoDB) return 27017;
  if (type == kMSSQL) return 1433;
  if (type == kOracle) return 1521;
  return 0;
}

Error ErrNotConnected() { return Error(std::string(kNotConnectedText), ErrorKind::kNotConnected); }
Error ErrNotSupported() { return Error(std::string(kNotSupportedText), ErrorKind::kNotSupported); }
Error ErrAlreadyConnected() { return Error("already connected", ErrorKind::kAlreadyConnected); }

}  // namespace ostrel::driver
