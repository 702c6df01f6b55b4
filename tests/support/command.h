// Running a command-line program from a test: the servers' own clients
// (mariadb, psql, pg_dump, sqlite3…) serve as oracles and loaders.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace ostrel::testing {

// What a command writes to its standard output (add " 2>&1" to the command
// for its errors too); a command that cannot start or exits non-zero fails
// the calling test with the command and what it wrote.
inline std::string Capture(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) {
    ADD_FAILURE() << "cannot run " << command;
    return out;
  }
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int rc = pclose(p);
  EXPECT_EQ(rc, 0) << command << "\n" << out;
  return out;
}

// The lines of a text, without their line feeds; a last line without one
// counts, an empty text has none.
inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace ostrel::testing
