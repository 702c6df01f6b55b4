#include "driver/spool.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "base/error.h"
#include "base/paths.h"
#include "base/time.h"

namespace ostrel::driver {
namespace {

constexpr size_t kBuffer = 1 << 18;

std::string Reason(int err) { return std::strerror(err); }

}  // namespace

int OpenUnlinked() {
  const std::string dir = paths::TempDir();
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  std::string pattern = dir + "/ostrel-dump-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd >= 0) ::unlink(name.data());
  return fd;
}

namespace {

class SpoolReader : public TextReader {
 public:
  explicit SpoolReader(int fd) : fd_(fd) {}
  ~SpoolReader() override { ::close(fd_); }
  bool Read(std::string& out, size_t max) override {
    if (max == 0) max = 1;
    size_t old = out.size();
    out.resize(old + std::min(max, kBuffer));
    ssize_t n;
    do {
      n = ::read(fd_, out.data() + old, out.size() - old);
    } while (n < 0 && errno == EINTR);
    int err = errno;
    out.resize(old + (n > 0 ? size_t(n) : 0));
    if (n < 0) throw Error("read dump: " + Reason(err));
    return n > 0;
  }

 private:
  int fd_;
};

}  // namespace

DumpSpool::DumpSpool() : fd_(OpenUnlinked()) {
  if (fd_ < 0) throw Error("create temporary file for the dump: " + Reason(errno));
  buf_.reserve(kBuffer);
}

DumpSpool::~DumpSpool() {
  if (fd_ >= 0) ::close(fd_);
}

void DumpSpool::Write(std::string_view text) {
  if (buf_.size() + text.size() > kBuffer) Flush();
  if (text.size() >= kBuffer) {
    buf_.assign(text);
    Flush();
  } else {
    buf_.append(text);
  }
}

void DumpSpool::Flush() {
  size_t done = 0;
  while (done < buf_.size()) {
    ssize_t n = ::write(fd_, buf_.data() + done, buf_.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw Error("write dump: " + Reason(errno));
    done += size_t(n);
  }
  buf_.clear();
}

std::unique_ptr<TextReader> DumpSpool::Finish() {
  Flush();
  if (::lseek(fd_, 0, SEEK_SET) < 0) throw Error("read dump: " + Reason(errno));
  auto reader = std::make_unique<SpoolReader>(fd_);
  fd_ = -1;
  return reader;
}

std::string DumpGeneratedAt() { return Time::FromUnix(Time::Now().seconds).FormatLocal(); }

std::string CommentLine(std::string name) {
  std::replace(name.begin(), name.end(), '\n', ' ');
  std::replace(name.begin(), name.end(), '\r', ' ');
  return name;
}

}  // namespace ostrel::driver
