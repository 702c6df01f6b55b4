#include "imports/sql_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "support/errors.h"
#include "support/temp_env.h"

namespace ostrel::imports {
namespace {

using ostrel::testing::ErrorOf;

TEST(SqlFileTest, Previews) {
  const std::string words120 = std::string(59, 'a') + " " + std::string(60, 'b');
  struct Case {
    std::string sql, preview;
  } cases[] = {
      {"SELECT\n  1,\t2", "SELECT 1, 2"},
      {words120, words120},
      {std::string(100, 'x') + "\n\n" + std::string(100, 'y'),
       std::string(100, 'x') + " " + std::string(19, 'y') + "\xE2\x80\xA6"},
      // Counted in code points, not bytes.
      {std::string(60, 'a') + std::string(30, 'b') + std::string("\xC3\xA9") + std::string(40, 'c'),
       std::string(60, 'a') + std::string(30, 'b') + "\xC3\xA9" + std::string(29, 'c') +
           "\xE2\x80\xA6"},
      // Bytes that are not UTF-8 (Latin-1, raw binary, a cut sequence) each
      // shown as U+FFFD, one code point each.
      {"SELECT 'caf\xE9', '\x80\xFF', 'end\xC3",
       "SELECT 'caf\xEF\xBF\xBD', '\xEF\xBF\xBD\xEF\xBF\xBD', 'end\xEF\xBF\xBD"},
      {std::string(119, 'a') + "\xE9\xE9", std::string(119, 'a') + "\xEF\xBF\xBD\xE2\x80\xA6"},
  };
  for (const auto& c : cases) EXPECT_EQ(Preview(c.sql), c.preview) << c.sql;
}

class SqlFileReadTest : public ::testing::Test {
 protected:
  std::string File(const std::string& bytes) {
    std::string path = env.root() + "/f.sql";
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  std::vector<std::string> Read(const std::string& bytes) {
    std::vector<std::string> out;
    ReadSQLFile(File(bytes), sqlscript::Rules{}, [&](SQLStatement&& s) { out.push_back(s.sql); });
    return out;
  }
  ostrel::testing::TempEnv env;
};

TEST_F(SqlFileReadTest, ByteOrderMarkAndEncoding) {
  EXPECT_EQ(Read("\xEF\xBB\xBFSELECT 1;"), std::vector<std::string>{"SELECT 1"});
  // Bytes that are not UTF-8 are taken as they are.
  EXPECT_EQ(Read("SELECT 1;\n-- \xC3\xA9t\xE9\nSELECT 'caf\xE9';"),
            (std::vector<std::string>{"SELECT 1", "SELECT 'caf\xE9'"}));
  // A sequence cut at a piece's end is whole once the next piece comes.
  std::string long_line(1 << 18, 'x');
  long_line[(1 << 18) - 1] = '\xC3';
  EXPECT_EQ(Read("SELECT '" + long_line.substr(8) + "\xA9';").size(), 1u);
  EXPECT_EQ(Read("SELECT 'end\xC3"), std::vector<std::string>{"SELECT 'end\xC3"});
  EXPECT_EQ(ErrorOf([&] { ReadWholeSQLFile(File("")); }), "file is empty");
  EXPECT_EQ(ReadWholeSQLFile(File("\xEF\xBB\xBFSELECT 1")), "SELECT 1");
  EXPECT_EQ(ErrorOf([&] { ReadWholeSQLFile(env.root() + "/none.sql"); }).rfind("read file: ", 0),
            0u);
}

}  // namespace
}  // namespace ostrel::imports
