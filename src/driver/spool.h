// DumpSpool — a dump written to an unlinked temporary file as it is made, so
// that a dump of any size costs disk, not memory, and the file goes away
// with its reader (or with the process). Not safe to use from several threads.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "driver/driver.h"

namespace ostrel::driver {

class DumpSpool {
 public:
  // Opens the file in the temporary folder (paths::TempDir). Throws
  // Error("create temporary file for the dump: reason").
  DumpSpool();
  ~DumpSpool();
  DumpSpool(const DumpSpool&) = delete;
  DumpSpool& operator=(const DumpSpool&) = delete;

  // Appends text; throws Error("write dump: reason") (a full disk, say).
  void Write(std::string_view text);
  DumpSpool& operator<<(std::string_view text) {
    Write(text);
    return *this;
  }
  // The whole text, read from the start; the spool is empty afterwards.
  // The reader owns the file and throws Error("read dump: reason").
  std::unique_ptr<TextReader> Finish();

 private:
  void Flush();
  int fd_ = -1;
  std::string buf_;
};

// A file with no name in the temporary folder, open for reading and
// writing: O_TMPFILE where the file system has it, else a named file removed
// at once. -1 (errno set) when it cannot be made.
int OpenUnlinked();

// The dump header's "Generated:" time: now, local, RFC 3339 to the second
// with the zone's offset ("Z" when it is zero).
std::string DumpGeneratedAt();
// A name made safe for a "-- " comment line: line breaks become blanks.
std::string CommentLine(std::string name);

}  // namespace ostrel::driver
