#include "base/files.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/error.h"
#include "base/paths.h"

namespace ostrel::files {
namespace {

std::string Reason(const std::string& what, const std::string& path, int err) {
  return what + " " + path + ": " + std::strerror(err);
}

std::string Folder(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Creates a new file from a mkstemp pattern; returns its descriptor and puts
// the name into pattern, or -1 with errno set.
int MakeTemp(std::string& pattern) {
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd >= 0) pattern.assign(name.data());
  return fd;
}

// Writes all of bytes; returns 0 or the errno of the failure.
int WriteAll(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    done += size_t(n);
  }
  return 0;
}

// A rename is lasting only once its folder is on disk; a failure here does
// not undo the rename, so it is not reported.
void SyncFolder(const std::string& path) {
  int dir = ::open(Folder(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  ::fsync(dir);
  ::close(dir);
}

// Where a save of a path goes, and what the file there had.
struct Target {
  std::string path;  // the file replaced: the path, or the file its link leads to
  bool exists = false;
  struct stat st {};
};

// The file the link path leads to, followed by the system (its rules for
// links in shared folders apply), with its status.
std::string LinkTarget(const std::string& path, struct stat& st) {
  int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) throw Error("open " + path + ": the link leads to a missing file");
    throw Error(Reason("open", path, errno));
  }
  std::string resolved;
  int err = 0;
  if (::fstat(fd, &st) != 0) {
    err = errno;
  } else {
    char buf[PATH_MAX];
    const std::string own = "/proc/self/fd/" + std::to_string(fd);
    ssize_t n = ::readlink(own.c_str(), buf, sizeof buf);
    if (n > 0 && size_t(n) < sizeof buf) {
      resolved.assign(buf, size_t(n));
    } else if (char* real = ::realpath(path.c_str(), nullptr)) {
      resolved = real;
      std::free(real);
    } else {
      err = errno;
    }
  }
  ::close(fd);
  if (resolved.empty()) throw Error(Reason("open", path, err));
  return resolved;
}

// Decides where a save of path goes, refusing what must not be replaced.
// A path whose status cannot be read counts as a new file: creating the
// temporary file beside it reports why it cannot be.
Target Resolve(const std::string& path) {
  Target t;
  t.path = path;
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return t;
  if (S_ISLNK(st.st_mode)) t.path = LinkTarget(path, st);
  if (S_ISDIR(st.st_mode)) return t;  // the rename refuses it
  if (!S_ISREG(st.st_mode)) throw Error("open " + path + ": not a regular file");
  // Renaming over a file needs only its folder to be writable: the file's
  // own permission is checked here. Without any write bit nobody may write
  // it, the administrator included, whom the system's check always lets.
  if ((st.st_mode & 0222) == 0) throw Error("open " + path + ": the file is read-only");
  if (::faccessat(AT_FDCWD, t.path.c_str(), W_OK, AT_EACCESS) != 0) {
    throw Error(Reason("open", path, errno));
  }
  t.exists = true;
  t.st = st;
  return t;
}

// Gives the new file fd the protection it ends with: for a file replacing
// another, that one's owner and group where the user may give them (else no
// group bits, as the group would be another) and no bit the old file lacked.
// Returns 0 or the errno of setting the mode.
int Protect(int fd, const Target& target, mode_t mode) {
  if (target.exists) {
    mode &= target.st.st_mode & 0777;
    if (::fchown(fd, target.st.st_uid, target.st.st_gid) != 0 &&
        ::fchown(fd, static_cast<uid_t>(-1), target.st.st_gid) != 0) {
      mode &= ~mode_t{S_IRWXG};
    }
  }
  return ::fchmod(fd, mode) == 0 ? 0 : errno;
}

}  // namespace

AtomicFile::AtomicFile(std::string path, mode_t mode) : path_(std::move(path)), mode_(mode) {
  const Target target = Resolve(path_);
  target_ = target.path;
  temp_ = Folder(target_) + "/.ostrel-save-XXXXXX";
  fd_ = MakeTemp(temp_);
  if (fd_ < 0) throw Error(Reason("open", path_, errno));
  if (int err = Protect(fd_, target, mode_)) {
    ::close(fd_);
    fd_ = -1;
    ::unlink(temp_.c_str());
    throw Error(Reason("open", path_, err));
  }
}

AtomicFile::~AtomicFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!temp_.empty()) ::unlink(temp_.c_str());
}

void AtomicFile::Write(std::string_view bytes) {
  if (int err = WriteAll(fd_, bytes)) throw Error(Reason("write", path_, err));
}

void AtomicFile::Commit() {
  if (::fsync(fd_) != 0) throw Error(Reason("write", path_, errno));
  int rc = ::close(fd_);
  fd_ = -1;
  if (rc != 0) throw Error(Reason("write", path_, errno));
  if (::rename(temp_.c_str(), target_.c_str()) != 0) throw Error(Reason("rename", path_, errno));
  temp_.clear();
  SyncFolder(target_);
}

void WriteFile(const std::string& path, std::string_view content, mode_t mode) {
  AtomicFile file(path, mode);
  file.Write(content);
  file.Commit();
}

std::string ReadFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw Error(Reason("open", path, errno));
  std::string out;
  char buf[1 << 16];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      throw Error(Reason("read", path, err));
    }
    if (n == 0) break;
    out.append(buf, size_t(n));
  }
  ::close(fd);
  return out;
}

TempFile::TempFile() {
  temp_ = paths::TempDir() + "/ostrel-XXXXXX";
  fd_ = MakeTemp(temp_);
  if (fd_ < 0) throw Error(std::string("create temporary file: ") + std::strerror(errno));
}

TempFile::~TempFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!temp_.empty()) ::unlink(temp_.c_str());
}

void TempFile::Write(std::string_view bytes) {
  if (int err = WriteAll(fd_, bytes)) {
    throw Error(std::string("write temporary file: ") + std::strerror(err));
  }
}

void TempFile::MoveTo(const std::string& path, mode_t mode) {
  // Same file system: the file itself becomes the target.
  const Target target = Resolve(path);
  if (Protect(fd_, target, mode) == 0 && ::fsync(fd_) == 0 &&
      ::rename(temp_.c_str(), target.path.c_str()) == 0) {
    temp_.clear();
    SyncFolder(target.path);
    return;
  }
  // Elsewhere (or the rename was refused): a copy beside the target, so that
  // the target is still replaced whole.
  AtomicFile out(path, mode);
  if (::lseek(fd_, 0, SEEK_SET) < 0) throw Error(Reason("read", temp_, errno));
  std::string buf(1 << 18, '\0');
  while (true) {
    ssize_t n = ::read(fd_, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw Error(Reason("read", temp_, errno));
    if (n == 0) break;
    out.Write(std::string_view(buf.data(), size_t(n)));
  }
  out.Commit();
}

}  // namespace ostrel::files
