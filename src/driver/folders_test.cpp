// Every driver folder has the one shape: driver.h declaring <kind>::Driver
// and <kind>::New(), and one file per concern the driver has — driver.cpp,
// session.cpp (the client library's seam), catalog.cpp, admin.cpp, dump.cpp,
// values.cpp, dialect.cpp (a SQL server's dialect, <kind>::Sql()), testing.h
// (helpers for the tests that run against its server) — besides the few
// extras a folder names here and its tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace ostrel::driver {
namespace {

namespace fs = std::filesystem;

struct Folder {
  const char* kind;
  std::vector<std::string> files;   // one per concern the driver has
  std::vector<std::string> extras;  // what else the folder may hold
};

void PrintTo(const Folder& folder, std::ostream* out) { *out << folder.kind; }

const std::vector<std::string> kSqlServer = {
    "driver.h",  "driver.cpp", "session.cpp", "catalog.cpp",
    "admin.cpp", "dump.cpp",   "values.cpp",  "dialect.cpp",
};

// A store whose commands are not SQL has no dialect.
const std::vector<std::string> kStore = {
    "driver.h", "driver.cpp", "session.cpp", "catalog.cpp", "admin.cpp", "dump.cpp", "values.cpp",
};

std::vector<std::string> WithTesting(std::vector<std::string> files) {
  files.push_back("testing.h");
  return files;
}

const Folder kFolders[] = {
    {"sqlite", kSqlServer, {"internal.h", "bulk.cpp"}},
    {"mysql", kSqlServer, {"internal.h", "bulk.cpp"}},
    {"postgres",
     WithTesting(kSqlServer),
     {"internal.h", "session.h", "values.h", "definitions.h", "definitions.cpp", "testing.cpp",
      "bulk.cpp"}},
    {"mssql", WithTesting(kSqlServer), {"session.h", "values.h"}},
    {"oracle",
     WithTesting(kSqlServer),
     {"internal.h", "internal.cpp", "session.h", "values.h", "oci.h", "oci.cpp"}},
    // Documents and keys: no SQL dialect.
    {"mongodb", kStore, {"session.h", "values.h", "query.cpp", "tls_probe.cpp"}},
    {"redis", kStore, {"internal.h", "session.h"}},
};

fs::path DriverDir() { return fs::path(OSTREL_SOURCE_DIR) / "src" / "driver"; }

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool IsTest(const std::string& name) {
  return name.ends_with("_test.cpp") || name.ends_with("_test.h");
}

// What the folder lacks or holds beyond its shape, one line each.
std::vector<std::string> Problems(const Folder& folder) {
  std::vector<std::string> problems;
  const fs::path dir = DriverDir() / folder.kind;
  for (const std::string& file : folder.files) {
    if (!fs::is_regular_file(dir / file)) problems.push_back("no " + file);
  }
  const std::string header = ReadAll(dir / "driver.h");
  const std::string space = std::string("namespace ostrel::driver::") + folder.kind + " {";
  if (header.find(space) == std::string::npos) problems.push_back("driver.h: no " + space);
  if (header.find("\nclass Driver ") == std::string::npos) {
    problems.push_back("driver.h: no class Driver");
  }
  if (header.find("> New();") == std::string::npos) problems.push_back("driver.h: no New()");
  const bool has_dialect = fs::is_regular_file(dir / "dialect.cpp");
  const bool declares_sql = header.find("const Dialect& Sql();") != std::string::npos;
  if (has_dialect != declares_sql) {
    problems.push_back("dialect.cpp and driver.h's Sql() go together");
  }
  std::set<std::string> allowed(folder.files.begin(), folder.files.end());
  allowed.insert(folder.extras.begin(), folder.extras.end());
  allowed.insert("CMakeLists.txt");
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_directory()) {
      if (name != "testdata") problems.push_back("folder " + name + "/");
    } else if (!allowed.contains(name) && !IsTest(name)) {
      problems.push_back("unlisted " + name);
    }
  }
  return problems;
}

std::string Lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += "  " + line + "\n";
  return out;
}

class DriverFolder : public ::testing::TestWithParam<Folder> {};

TEST_P(DriverFolder, HasTheOneShape) {
  const Folder& folder = GetParam();
  const std::vector<std::string> problems = Problems(folder);
  EXPECT_TRUE(problems.empty()) << folder.kind << ":\n" << Lines(problems);
}

INSTANTIATE_TEST_SUITE_P(Drivers, DriverFolder, ::testing::ValuesIn(kFolders),
                         [](const auto& info) { return std::string(info.param.kind); });

// A new driver's folder gets its row above.
TEST(DriverFolders, EveryFolderHasItsRow) {
  std::vector<std::string> listed, found;
  for (const Folder& folder : kFolders) listed.push_back(folder.kind);
  for (const auto& entry : fs::directory_iterator(DriverDir())) {
    if (entry.is_directory()) found.push_back(entry.path().filename().string());
  }
  std::sort(listed.begin(), listed.end());
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, listed);
}

}  // namespace
}  // namespace ostrel::driver
