#include "driver/unavailable.h"

namespace ostrel::driver {

void UnavailableDriver::Unavailable() const {
  throw Error("driver not available in this build: " + type_);
}

std::string UnavailableDriver::AlterTableSQL(const std::string&, const driver::TableStructure&,
                                             const TableDefinition&) {
  Unavailable();
}
void UnavailableDriver::ChangePassword(const std::string&, const std::string&, const std::string&) {
  throw ErrNotConnected();
}
void UnavailableDriver::Connect(const ConnectionConfig&) { Unavailable(); }
void UnavailableDriver::CreateDatabase(const std::string&) { throw ErrNotConnected(); }
std::string UnavailableDriver::CreateTableSQL(const std::string&, const TableDefinition&) {
  Unavailable();
}
void UnavailableDriver::CreateUser(const std::string&, const std::string&, const std::string&) {
  throw ErrNotConnected();
}
void UnavailableDriver::CreateView(const std::string&, const std::string&, const std::string&) {
  throw ErrNotConnected();
}
std::vector<Database> UnavailableDriver::Databases() { throw ErrNotConnected(); }
void UnavailableDriver::DeleteRow(const std::string&, const std::string&, const ValueMap&) {
  throw ErrNotConnected();
}
void UnavailableDriver::Disconnect() { throw ErrNotConnected(); }
void UnavailableDriver::DropDatabase(const std::string&) { throw ErrNotConnected(); }
void UnavailableDriver::DropRoutine(const std::string&, const std::string&, const std::string&) {
  throw ErrNotConnected();
}
std::string UnavailableDriver::DropTableSQL(const std::string&, const std::string&) {
  Unavailable();
}
void UnavailableDriver::DropUser(const std::string&, const std::string&) {
  throw ErrNotConnected();
}
void UnavailableDriver::DropView(const std::string&, const std::string&) {
  throw ErrNotConnected();
}
std::unique_ptr<TextReader> UnavailableDriver::DumpDatabase(const std::string&,
                                                            const DumpOptions&) {
  throw ErrNotConnected();
}
QueryResult UnavailableDriver::Execute(const Context&, const std::string&) {
  throw ErrNotConnected();
}
std::vector<Feature> UnavailableDriver::Features() { return FeaturesOf(type_); }
void UnavailableDriver::FlushPrivileges() { throw ErrNotConnected(); }
std::vector<StoredProcedure> UnavailableDriver::Functions(const std::string&) {
  throw ErrNotConnected();
}
void UnavailableDriver::GrantPrivileges(const std::string&, const std::string&, const std::string&,
                                        const std::vector<std::string>&) {
  throw ErrNotConnected();
}
void UnavailableDriver::InsertRow(const std::string&, const std::string&, const ValueMap&) {
  throw ErrNotConnected();
}
void UnavailableDriver::KillProcess(int64_t) { throw ErrNotConnected(); }
std::vector<User> UnavailableDriver::ListUsers() { throw ErrNotConnected(); }
void UnavailableDriver::Ping() { throw ErrNotConnected(); }
std::vector<Process> UnavailableDriver::Processes() { throw ErrNotConnected(); }
void UnavailableDriver::RenameDatabase(const std::string&, const std::string&) {
  throw ErrNotConnected();
}
void UnavailableDriver::ResetAutoIncrement(const std::string&, const std::string&, int64_t) {
  throw ErrNotConnected();
}
ServerInfo UnavailableDriver::ServerInfo() { throw ErrNotConnected(); }
std::string UnavailableDriver::ShowCreateTable(const std::string&, const std::string&) {
  throw ErrNotConnected();
}
TableStructure UnavailableDriver::TableStructure(const std::string&, const std::string&) {
  throw ErrNotConnected();
}
std::vector<Table> UnavailableDriver::Tables(const std::string&) { throw ErrNotConnected(); }
void UnavailableDriver::UpdateRow(const std::string&, const std::string&, const ValueMap&,
                                  const ValueMap&) {
  throw ErrNotConnected();
}
std::vector<View> UnavailableDriver::Views(const std::string&) { throw ErrNotConnected(); }

}  // namespace ostrel::driver
