// query::Executor — runs queries with a row limit, database selection, a
// single cancel slot and history.
//
// Safe for concurrent use: the cancel slot is guarded by a mutex; the query
// itself runs outside it.
#pragma once

#include <functional>
#include <mutex>

#include "connection/manager.h"
#include "store/store.h"

namespace ostrel::query {

class Executor {
 public:
  Executor(connection::Manager& manager, store::Store& store) : manager_(manager), store_(store) {}
  Executor(const Executor&) = delete;
  Executor& operator=(const Executor&) = delete;

 private:
  connection::Manager& manager_;
  store::Store& store_;
  std::mutex mu_;
  std::function<void()> cancel_;  // the running query's cancel function, or empty
};

}  // namespace ostrel::query
