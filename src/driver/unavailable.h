// UnavailableDriver — the stand-in for a driver this build does not carry.
//
// Type and Features answer as the real driver's would; Connect and every text
// builder fail with "driver not available in this build: <type>", and the
// operations that need a client fail with ErrNotConnected, as on any driver
// that never connected. Stateless, so safe for concurrent use.
#pragma once

#include "driver/driver.h"

namespace ostrel::driver {

class UnavailableDriver : public Driver {
 public:
  explicit UnavailableDriver(DriverType type) : type_(std::move(type)) {}

  std::string AlterTableSQL(const std::string&, const driver::TableStructure&,
                            const TableDefinition&) override;
  void ChangePassword(const std::string&, const std::string&, const std::string&) override;
  void Connect(const ConnectionConfig&) override;
  void CreateDatabase(const std::string&) override;
  std::string CreateTableSQL(const std::string&, const TableDefinition&) override;
  void CreateUser(const std::string&, const std::string&, const std::string&) override;
  void CreateView(const std::string&, const std::string&, const std::string&) override;
  std::vector<Database> Databases() override;
  void DeleteRow(const std::string&, const std::string&, const ValueMap&) override;
  void Disconnect() override;
  void DropDatabase(const std::string&) override;
  void DropRoutine(const std::string&, const std::string&, const std::string&) override;
  std::string DropTableSQL(const std::string&, const std::string&) override;
  void DropUser(const std::string&, const std::string&) override;
  void DropView(const std::string&, const std::string&) override;
  std::unique_ptr<TextReader> DumpDatabase(const std::string&, const DumpOptions&) override;
  QueryResult Execute(const Context&, const std::string&) override;
  std::vector<Feature> Features() override;
  void FlushPrivileges() override;
  std::vector<StoredProcedure> Functions(const std::string&) override;
  void GrantPrivileges(const std::string&, const std::string&, const std::string&,
                       const std::vector<std::string>&) override;
  void InsertRow(const std::string&, const std::string&, const ValueMap&) override;
  void KillProcess(int64_t) override;
  std::vector<User> ListUsers() override;
  void Ping() override;
  std::vector<Process> Processes() override;
  void RenameDatabase(const std::string&, const std::string&) override;
  void ResetAutoIncrement(const std::string&, const std::string&, int64_t) override;
  driver::ServerInfo ServerInfo() override;
  std::string ShowCreateTable(const std::string&, const std::string&) override;
  driver::TableStructure TableStructure(const std::string&, const std::string&) override;
  std::vector<Table> Tables(const std::string&) override;
  DriverType Type() override { return type_; }
  void UpdateRow(const std::string&, const std::string&, const ValueMap&, const ValueMap&) override;
  std::vector<View> Views(const std::string&) override;

 private:
  [[noreturn]] void Unavailable() const;
  DriverType type_;
};

}  // namespace ostrel::driver
