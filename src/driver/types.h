// Names shared by every driver: driver types, features and the shared errors.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace ostrel::driver {

// A text naming a kind of driver ("mysql", "mariadb", …).
using DriverType = std::string;
// A text naming a capability a driver lists through Features ("sql", "views", …).
using Feature = std::string;

inline const DriverType kMySQL = "mysql";
inline const DriverType kMariaDB = "mariadb";
inline const DriverType kPostgreSQL = "postgresql";
inline const DriverType kSQLite = "sqlite";
inline const DriverType kRedis = "redis";
inline const DriverType kMongoDB = "mongodb";
inline const DriverType kMSSQL = "mssql";
inline const DriverType kOracle = "oracle";

// The eight types in the order the application registers their factories.
const std::vector<DriverType>& AllTypes();

// The feature list of a driver type, in its order; empty for an unknown type.
// "mysql" and "mariadb" share one list. Driver::Features derives a driver's
// own from it and the driver's capabilities.
const std::vector<Feature>& FeaturesOf(const DriverType& type);

// The server's usual port for a driver type, used wherever a saved port is 0:
// 3306, 5432, 6379, 27017, 1433, 1521; 0 for SQLite and an unknown type.
int DefaultPort(const DriverType& type);

// The shared errors, with their fixed texts.
inline constexpr std::string_view kNotConnectedText = "not connected to database";
inline constexpr std::string_view kNotSupportedText = "operation not supported by this driver";
Error ErrNotConnected();      // kNotConnectedText, kind kNotConnected
Error ErrNotSupported();      // kNotSupportedText, kind kNotSupported
Error ErrAlreadyConnected();  // "already connected"

}  // namespace ostrel::driver
