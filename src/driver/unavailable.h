// UnavailableDriver — the stand-in for a driver this build does not carry.
//
// Type and Features answer as the real driver's would; Connect and the table
// text builders fail with "driver not available in this build: <type>"; what
// every driver has (Stream, Ping, Disconnect) fails with ErrNotConnected, as
// on any driver that never connected, and every capability keeps the
// contract's default (ErrNotSupported). Stateless, so safe for concurrent use.
#pragma once

#include "driver/driver.h"

namespace ostrel::driver {

class UnavailableDriver : public Driver {
 public:
  explicit UnavailableDriver(DriverType type) : type_(std::move(type)) {}

  DriverType Type() override { return type_; }
  std::vector<Feature> Features() override;
  void Connect(const Context&, const ConnectionConfig&) override;
  void Disconnect() override;
  void Ping(const Context&) override;
  ResultSummary Stream(const Context&, const std::string&, const ExecOptions&,
                       ResultSink&) override;
  std::string CreateTableSQL(const std::string&, const TableDefinition&) override;
  std::string AlterTableSQL(const std::string&, const driver::TableStructure&,
                            const TableDefinition&) override;
  std::string DropTableSQL(const std::string&, const std::string&) override;

 private:
  [[noreturn]] void Unavailable() const;
  DriverType type_;
};

}  // namespace ostrel::driver
