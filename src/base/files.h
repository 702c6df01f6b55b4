// Files that are written whole or not at all.
//
// A saved file never shows half written: the bytes go to a temporary file in
// the target's folder, whose mode is set on the open file (so the umask does
// not matter), which is flushed to disk and then renamed over the target. A
// failure at any step removes the temporary file and leaves an existing
// target as it was. Neither class is safe to use from several threads at once.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace ostrel::files {

// A file being written in place of path (created or replaced on Commit).
class AtomicFile {
 public:
  // Creates the temporary file in path's folder. Throws Error
  // ("open PATH: reason") when it cannot be created there.
  AtomicFile(std::string path, mode_t mode);
  // Removes the temporary file unless Commit succeeded.
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // Appends bytes; throws Error("write PATH: reason").
  void Write(std::string_view bytes);
  // Flushes, closes and renames the file over path; throws Error
  // ("write PATH: reason" or "rename PATH: reason"). The target then holds
  // exactly the written bytes with the given mode.
  void Commit();

  int fd() const { return fd_; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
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
  // Puts the file at path with mode: renamed there when both are on one file
  // system, else copied into an AtomicFile beside path; the temporary file is
  // gone afterwards either way. Throws the AtomicFile's errors.
  void MoveTo(const std::string& path, mode_t mode);

  const std::string& path() const { return temp_; }

 private:
  std::string temp_;
  int fd_ = -1;
};

}  // namespace ostrel::files
