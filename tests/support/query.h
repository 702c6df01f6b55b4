// ExecuteQuery — App::ExecuteQuery collected into one QueryResult, for tests
// that look at a query's whole result.
#pragma once

#include <string>

#include "app/app.h"

namespace ostrel::testing {

inline driver::QueryResult ExecuteQuery(app::App& app, const std::string& id,
                                        const std::string& database, const std::string& text,
                                        int64_t limit) {
  driver::CollectingSink sink;
  driver::ResultSummary summary = app.ExecuteQuery(id, database, text, limit, sink);
  return std::move(sink).Result(summary);
}

}  // namespace ostrel::testing
