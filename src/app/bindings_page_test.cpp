// The page has one wrapper per bound operation: every name of the back end's
// table is wrapped in frontend/src/lib/api.js, and the page wraps no name the
// table lacks.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "app/bindings.h"

namespace ostrel::app {
namespace {

TEST(Bindings, PageWrapsExactlyTheTablesOperations) {
  std::ifstream in(std::string(OSTREL_SOURCE_DIR) + "/frontend/src/lib/api.js");
  ASSERT_TRUE(in) << "cannot read frontend/src/lib/api.js";
  std::stringstream text;
  text << in.rdbuf();
  const std::string js = text.str();

  std::set<std::string> page;
  // A wrapper may span lines where the formatter breaks a long one.
  std::regex wrapper(
      R"(export const (\w+) =\s*\([^)]*\)\s*=>\s*call(?:WithText|Into)?\(\s*(?:\w+,\s*)?'(\w+)')");
  for (auto it = std::sregex_iterator(js.begin(), js.end(), wrapper); it != std::sregex_iterator();
       ++it) {
    EXPECT_EQ((*it)[1], (*it)[2]) << "wrapper " << (*it)[1] << " calls another name";
    page.insert((*it)[2]);
  }
  std::set<std::string> table;
  for (const auto& op : Operations()) table.insert(op.name);

  for (const auto& name : table) EXPECT_TRUE(page.count(name)) << "no page wrapper for " << name;
  for (const auto& name : page)
    EXPECT_TRUE(table.count(name)) << "page wraps unknown operation " << name;
  EXPECT_GE(table.size(), 91u);
}

TEST(Bindings, UnbuiltOperationRejectsWithItsName) {
  auto app = App::NewApp();
  // No handler yet for this one in this build, or a real one: either way the
  // name is known to the table.
  bool found = false;
  for (const auto& op : Operations()) {
    if (op.handler) continue;
    found = true;
    try {
      Invoke(*app, op.name, Json::array());
      ADD_FAILURE() << op.name << " did not reject";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), "operation not available in this build: " + op.name);
    }
    break;
  }
  if (!found) GTEST_SKIP() << "every operation has a handler";
}

}  // namespace
}  // namespace ostrel::app
