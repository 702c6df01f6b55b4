// The Redis driver: the sixteen numbered databases of a server as
// databases, the keys of a database as tables, command text run one command
// per line with the replies shown as key-value rows the way a command-line
// client shows them.
//
// One connection carries every command, one operation at a time: an
// operation that names a database selects it and sends its commands without
// another operation's in between, so nothing runs in a database other than
// the one asked for. Commands are built as argument vectors; no key, field or
// value is ever spliced into command text.
//
// Key names travel to the page and back in their page form (NameForPage):
// every operation that takes a key, and every word of RunCommand, is read
// back with NameFromPage, so that a key whose name is not UTF-8 is reached
// by its own bytes and never by another key's name. GetKeyValue gives hash
// fields, list items and members in that form too, as the key viewer's
// commands address them by it; values stay texts.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "driver/driver.h"
#include "driver/redis/session.h"

namespace ostrel::driver::redis {

// The limits of the driver's operations and of its client (session.h).
// The defaults are the product's; tests make them small.
struct Limits {
  // Ping, Databases, TableStructure, InsertRow, UpdateRow, DeleteRow,
  // GetKeyValue, ServerInfo and Processes, each as a whole.
  std::chrono::milliseconds operation{5000};
  std::chrono::milliseconds reply{3000};  // one reply, whole
  size_t reply_budget = ClientOptions{}.reply_budget;
};

class Turn;

class Driver : public driver::Driver,
               public ProcessAdmin,
               public JSONExporter,
               public KeyValueStore {
 public:
  explicit Driver(Limits limits = {});
  ~Driver() override;

  DriverType Type() override { return kRedis; }
  void Connect(const Context& ctx, const ConnectionConfig& config) override;
  void Disconnect() override;
  void Ping(const Context& ctx) override;
  ResultSummary Stream(const Context& ctx, const std::string& text, const ExecOptions& options,
                       ResultSink& sink) override;
  // Redis commands are not SQL: no dialect.
  const Dialect* SqlDialect() override { return nullptr; }

  std::vector<Database> Databases(const Context& ctx) override;
  std::vector<Table> Tables(const Context& ctx, const std::string& database) override;
  driver::TableStructure TableStructure(const Context& ctx, const std::string& database,
                                        const std::string& key) override;
  std::vector<View> Views(const Context& ctx, const std::string& database) override;
  std::vector<StoredProcedure> Functions(const Context& ctx, const std::string& database) override;
  driver::ServerInfo ServerInfo(const Context& ctx) override;
  std::vector<Process> Processes(const Context& ctx) override;
  // Clients are listed only.
  void KillProcess(const Context&, int64_t) override { throw ErrNotSupported(); }
  std::string DropTableSQL(const std::string& database, const std::string& key) override;
  void InsertRow(const Context& ctx, const std::string& database, const std::string& key,
                 const ValueMap& row) override;
  void UpdateRow(const Context& ctx, const std::string& database, const std::string& key,
                 const ValueMap& keys, const ValueMap& values) override;
  void DeleteRow(const Context& ctx, const std::string& database, const std::string& key,
                 const ValueMap& row) override;

  void ExportJSON(const Context& ctx, const std::string& database, const std::string& collection,
                  const std::function<void(const Json&)>& record) override;
  int64_t ImportJSON(const Context& ctx, const std::string& database, const std::string& collection,
                     const std::function<bool(Json&)>& next) override;

  KeyValue GetKeyValue(const Context& ctx, const std::string& database,
                       const std::string& key) override;
  QueryResult RunCommand(const Context& ctx, const std::string& database,
                         const std::vector<std::string>& words) override;
  std::string CommandLine(const std::vector<std::string>& words) override;

 private:
  friend class Turn;  // one operation's hold on the connection (internal.h)
  const Limits limits_;
  std::timed_mutex mutex_;  // guards client_ and the connection's current database
  std::unique_ptr<Client> client_;
};

std::shared_ptr<driver::Driver> New();

// ---- the pieces, for tests

// A command line split into words: blanks and tabs separate, single or
// double quotes group; never an empty word. Inside double quotes \n, \r, \t
// and \xHH (two hexadecimal digits) are a line feed, a carriage return, a
// tab and that byte; any other backslash takes the next byte as it is (\"
// and \\ included), inside single quotes too; a backslash that ends the
// line stays.
std::vector<std::string> ParseCommand(std::string_view line);
// A reply in the general form: texts as they are, numbers in decimal (a
// double in its shortest form), "true"/"false", "<nil>", "[a b]",
// "map[k:v]" sorted by key.
std::string GeneralForm(const Reply& reply);
// The rows of a reply under its label, as Execute shows them.
std::vector<std::pair<std::string, std::string>> ReplyRows(const std::string& label,
                                                           const Reply& reply);
// Whole seconds as "1h2m5s", "1m0s", "59s".
std::string DurationText(int64_t seconds);
// A TTL reply as text: "no expiry" for -1, the duration for a positive one,
// else "".
std::string TtlText(int64_t ttl);
// A text as one double-quoted word ParseCommand reads back as the same
// bytes, on one line: a backslash before " and \, control bytes as \n, \r,
// \t or \xHH, and in a text that is not UTF-8 every byte above 127 as \xHH.
std::string QuotedWord(std::string_view s);
// A key name, hash field, member or item as the page holds it: the bytes as
// they are when they are UTF-8 and do not begin with a double quote, else
// their QuotedWord (which does begin with one).
std::string NameForPage(std::string_view bytes);
// The bytes of a name in its page form: a text that begins with a double
// quote must be exactly one quoted word (the escapes of QuotedWord) and
// gives its bytes; any other text is the name itself. Throws Error "invalid
// name: …" for a quoted word that is not whole.
std::string NameFromPage(std::string_view text);
// "dbN" or "N" as N; none for "" or anything else.
std::optional<int> DatabaseIndex(std::string_view name);

}  // namespace ostrel::driver::redis
