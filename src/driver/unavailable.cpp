#include "driver/unavailable.h"

namespace ostrel::driver {

void UnavailableDriver::Unavailable() const {
  throw Error("driver not available in this build: " + type_);
}

std::vector<Feature> UnavailableDriver::Features() { return FeaturesOf(type_); }
void UnavailableDriver::Connect(const Context&, const ConnectionConfig&) { Unavailable(); }
void UnavailableDriver::Disconnect() { throw ErrNotConnected(); }
void UnavailableDriver::Ping(const Context&) { throw ErrNotConnected(); }
ResultSummary UnavailableDriver::Stream(const Context&, const std::string&, const ExecOptions&,
                                        ResultSink&) {
  throw ErrNotConnected();
}
std::string UnavailableDriver::CreateTableSQL(const std::string&, const TableDefinition&) {
  Unavailable();
}
std::string UnavailableDriver::AlterTableSQL(const std::string&, const driver::TableStructure&,
                                             const TableDefinition&) {
  Unavailable();
}
std::string UnavailableDriver::DropTableSQL(const std::string&, const std::string&) {
  Unavailable();
}

}  // namespace ostrel::driver
