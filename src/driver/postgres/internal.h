// State and helpers shared by the PostgreSQL driver's source files.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "driver/postgres/driver.h"
#include "driver/postgres/session.h"

namespace ostrel::driver::postgres {

struct Driver::Pools {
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

// The number at the end of a command tag ("UPDATE 3" → 3, "INSERT 0 5" → 5).
int64_t TagCount(const std::string& tag);

// A session from the pool, waited for (and connected) under ctx, its
// statements then run under ctx.
inline Lease Borrow(const std::shared_ptr<SessionPool>& pool, const Context& ctx) {
  Lease lease = pool->Acquire(ctx);
  lease->Use(ctx);
  return lease;
}

}  // namespace ostrel::driver::postgres
