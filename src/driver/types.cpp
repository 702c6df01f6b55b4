#include "driver/types.h"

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

int DefaultPort(const DriverType& type) {
  if (type == kMySQL || type == kMariaDB) return 3306;
  if (type == kPostgreSQL) return 5432;
  if (type == kRedis) return 6379;
  if (type == kMongoDB) return 27017;
  if (type == kMSSQL) return 1433;
  if (type == kOracle) return 1521;
  return 0;
}

Error ErrNotConnected() { return Error("not connected to database", ErrorKind::kNotConnected); }
Error ErrNotSupported() {
  return Error("operation not supported by this driver", ErrorKind::kNotSupported);
}
Error ErrAlreadyConnected() { return Error("already connected", ErrorKind::kAlreadyConnected); }

}  // namespace ostrel::driver
