// State and helpers shared by the PostgreSQL driver's source files.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "driver/postgres/session.h"
#include "driver/records.h"

namespace ostrel::driver::postgres {

// The pools of one connection: the main one and one per other database.
struct Pools {
  mutable std::shared_mutex mu;
  std::shared_ptr<SessionPool> main;  // guarded by mu
  ConnectionConfig config;            // guarded by mu
  // The configured database actually used (first of a list); guarded by mu.
  std::string database;
  std::map<std::string, std::shared_ptr<SessionPool>> by_database;  // guarded by mu

  // The server's names of result column types outside the fixed table,
  // per database (as a call names it), each looked up once.
  std::mutex names_mu;
  std::map<std::string, std::map<Oid, std::string>> type_names;  // guarded by names_mu

  // The main pool; ErrNotConnected when absent.
  std::shared_ptr<SessionPool> Main() const;
  // The pool for a database: the main pool for "" or the configured one,
  // else that database's pool, opened on first need.
  std::shared_ptr<SessionPool> For(const std::string& database);
  // Closes and forgets the pool of one database (not the main pool).
  void CloseFor(const std::string& database);
  ConnSettings Settings(const std::string& database) const;
};

// The items with sep between them.
inline std::string Join(const std::vector<std::string>& items, const char* sep) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += sep;
    out += items[i];
  }
  return out;
}

// "%d B" below 1024, else one decimal and a unit letter K…E ("1.5 KB").
std::string FormatBytes(int64_t n);

// A session from the pool, waited for (and connected) under ctx, its
// statements then run under ctx.
inline Lease Borrow(const std::shared_ptr<SessionPool>& pool, const Context& ctx) {
  Lease lease = pool->Acquire(ctx);
  lease->Use(ctx);
  return lease;
}

// Schema and table of "schema.table", resolved on lease's database by
// driver::ResolveTable (a name with more than one "." against pg_class), a
// bare name in default_schema: the pair the catalogue queries look a table
// up by. Throws "ambiguous table name: …" and the refusal of a NUL.
std::pair<std::string, std::string> CatalogTable(Lease& lease, const std::string& table,
                                                 const std::string& default_schema = "public");

// The session a pinned session of this driver holds; ErrNotSupported for
// any other session.
Lease& PinnedLease(driver::Session& session);

}  // namespace ostrel::driver::postgres
