// Files that are written whole or not at all.
//
// A saved file never shows half written: the bytes go to a temporary file in
// the target's folder, whose mode is set on the open file (so the umask does
// not matter), which is flushed to disk and then renamed over the target. A
// failure at any step removes the temporary file and leaves an existing
// target as it was. Neither class is safe to use from several threads at once.
//
// Saving over a file that exists keeps its protection:
// - its mode is never widened: the new file gets the permission bits both
//   the old file and the mode asked for allow (a 0600 file saved as 0644
//   stays 0600; a 0644 one saved as 0600 becomes 0600), and its owner and
//   group where the user may give them (else, without the group, no group
//   bits);
// - a symbolic link is followed, by the system's own rules for following
//   links, to the file it leads to, which is replaced beside it; the link
//   stays;
// - a file the user may not write is refused ("open PATH: the file is
//   read-only", or the system's reason such as "Permission denied"); so is a
//   link that leads nowhere ("open PATH: the link leads to a missing file")
//   and anything but a regular file ("open PATH: not a regular file", a FIFO
//   or a device, say), which stay as they were. A folder is refused by the
//   rename ("rename PATH: Is a directory").
// For the administrator, whom the system lets write any file, "may not write"
// means a file without any write permission bit.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace ostrel::files {

// A file being written in place of path (created or replaced on Commit).
class AtomicFile {
 public:
  // Creates the temporary file beside the file path names (a link's target
  // when path is a link). Throws Error("open PATH: reason") when path may not
  // be replaced (see above) or the file cannot be created there.
  AtomicFile(std::string path, mode_t mode);
  // Removes the temporary file unless Commit succeeded.
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // Appends bytes; throws Error("write PATH: reason").
  void Write(std::string_view bytes);
  // Flushes, closes and renames the file over path; throws Error
  // ("write PATH: reason" or "rename PATH: reason"). The target then holds
  // exactly the written bytes with the mode described above.
  void Commit();

  int fd() const { return fd_; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;    // as given, for messages
  std::string target_;  // the file replaced: path_, or the file its link leads to
  std::string temp_;
  mode_t mode_;
  int fd_ = -1;
};

// Creates or replaces path with content and mode, as AtomicFile does.
void WriteFile(const std::string& path, std::string_view content, mode_t mode);

// The whole content of a regular file. Throws Error("open PATH: reason") or
// Error("read PATH: reason") (a folder reads as "is a directory").
std::string ReadFile(const std::string& path);

// A named temporary file in the temporary folder (paths::TempDir), mode 0600,
// for content whose destination is chosen only after it is complete. Removed
// with the object unless moved into place.
class TempFile {
 public:
  // Throws Error("create temporary file: reason").
  TempFile();
  ~TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  // Appends bytes; throws Error("write temporary file: reason").
  void Write(std::string_view bytes);
  // Puts the file at path (a link's target when path is a link) with mode
  // as AtomicFile does: renamed there when both are on one file system, else
  // copied into an AtomicFile beside it; the temporary file is gone
  // afterwards either way. Throws the AtomicFile's errors.
  void MoveTo(const std::string& path, mode_t mode);

  const std::string& path() const { return temp_; }

 private:
  std::string temp_;
  int fd_ = -1;
};

}  // namespace ostrel::files
