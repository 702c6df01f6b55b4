#include "base/files.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>

#include "base/error.h"
#include "support/temp_env.h"

namespace ostrel::files {
namespace {

namespace fs = std::filesystem;
using testing::FileMode;
using testing::ReadFileBytes;
using testing::TempEnv;
using testing::WriteFileBytes;

// Sets the umask for one test.
class Umask {
 public:
  explicit Umask(mode_t mask) : old_(::umask(mask)) {}
  ~Umask() { ::umask(old_); }

 private:
  mode_t old_;
};

size_t Entries(const std::string& dir) {
  return size_t(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

TEST(WriteFile, CreatesAndReplacesWithTheModeWhateverTheUmask) {
  TempEnv env;
  Umask mask(077);
  const std::string dir = env.root() + "/out";
  testing::MakeDirs(dir);
  const std::string path = dir + "/out.csv";
  struct Case {
    mode_t before;  // 0: no file yet
    mode_t mode;
    mode_t after;  // a new file gets the mode asked for; an old one's is never widened
  };
  for (const Case& c : std::vector<Case>{{0, 0644, 0644},
                                         {0600, 0644, 0600},
                                         {0644, 0600, 0600},
                                         {0, 0600, 0600},
                                         {0640, 0644, 0640},
                                         {0755, 0644, 0644},
                                         {0200, 0644, 0200}}) {
    fs::remove(path);
    if (c.before) {
      WriteFileBytes(path, "old text, longer than the new one");
      ::chmod(path.c_str(), c.before);
    }
    WriteFile(path, "new", c.mode);
    EXPECT_EQ(ReadFileBytes(path), "new");
    EXPECT_EQ(FileMode(path), int(c.after)) << std::oct << c.before << " -> " << c.mode;
  }
  EXPECT_EQ(Entries(dir), 1u);  // no temporary file left beside it
}

TEST(AtomicFile, AFailedWriteLeavesTheTargetAndNoTemporaryFile) {
  TempEnv env;
  const std::string dir = env.root() + "/out";
  testing::MakeDirs(dir);
  const std::string path = dir + "/dump.sql";
  WriteFileBytes(path, "the old dump");
  {
    AtomicFile file(path, 0644);
    file.Write("half of a new d");
    // Abandoned without Commit, as when the write fails midway.
  }
  EXPECT_EQ(ReadFileBytes(path), "the old dump");
  EXPECT_EQ(Entries(dir), 1u);

  // A folder where the file should be: the rename fails, nothing is left over.
  const std::string folder = dir + "/taken";
  testing::MakeDirs(folder + "/inside");
  AtomicFile file(folder, 0644);
  file.Write("x");
  try {
    file.Commit();
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("rename " + folder + ": ", 0), 0u) << e.what();
  }
  EXPECT_TRUE(fs::is_directory(folder));
}

TEST(AtomicFile, AMissingFolderIsAnOpenError) {
  TempEnv env;
  const std::string path = env.root() + "/no/such/folder/x.json";
  try {
    WriteFile(path, "x", 0600);
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), "open " + path + ": No such file or directory");
  }
}

TEST(TempFile, MovesIntoPlaceOnTheSameOrAnotherFileSystemOrVanishes) {
  TempEnv env;
  Umask mask(077);
  const std::string tmp = env.root() + "/tmp";
  testing::MakeDirs(tmp);
  env.Set("TMPDIR", tmp);
  // /dev/shm is another file system than the test's folder where it exists.
  std::vector<std::string> targets = {env.root() + "/same.sql"};
  std::string shm;
  if (fs::is_directory("/dev/shm")) {
    shm = "/dev/shm/ostrel-files-test-" + std::to_string(::getpid());
    testing::MakeDirs(shm);
    targets.push_back(shm + "/other.sql");
    WriteFileBytes(targets.back(), "old");
    ::chmod(targets.back().c_str(), 0600);
  }
  std::string big(3 << 18, 'x');  // more than one copy buffer
  for (const auto& target : targets) {
    {
      TempFile t;
      EXPECT_EQ(t.path().rfind(tmp + "/", 0), 0u);
      EXPECT_EQ(FileMode(t.path()), 0600);
      t.Write("-- dump\n");
      t.Write(big);
      t.MoveTo(target, 0644);
    }
    EXPECT_EQ(ReadFileBytes(target), "-- dump\n" + big) << target;
    // The old owner-only file stays owner-only.
    EXPECT_EQ(FileMode(target), target == targets[0] ? 0644 : 0600) << target;
    EXPECT_TRUE(fs::is_empty(tmp)) << target;
  }
  {
    TempFile t;
    t.Write("discarded");
  }
  EXPECT_TRUE(fs::is_empty(tmp));
  if (!shm.empty()) fs::remove_all(shm);
}

// The two ways a file is saved: written whole, or moved into place from a
// temporary file (a dump).
struct Writer {
  const char* name;
  std::function<void(const std::string& path, const std::string& bytes, mode_t mode)> save;
};

std::vector<Writer> Writers() {
  return {{"WriteFile",
           [](const std::string& p, const std::string& b, mode_t m) { WriteFile(p, b, m); }},
          {"TempFile::MoveTo", [](const std::string& p, const std::string& b, mode_t m) {
             TempFile t;
             t.Write(b);
             t.MoveTo(p, m);
           }}};
}

class SaveOver : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::MakeDirs(tmp);
    testing::MakeDirs(dir);
    env.Set("TMPDIR", tmp);
  }

  TempEnv env;
  const std::string tmp = env.root() + "/tmp";
  const std::string dir = env.root() + "/out";
};

TEST_F(SaveOver, ALinkIsFollowedToTheFileItLeadsToWhichKeepsItsMode) {
  const std::string real_dir = env.root() + "/real";
  testing::MakeDirs(real_dir);
  const std::string real = real_dir + "/dump.sql";
  const std::string link = dir + "/link.sql", chain = dir + "/chain.sql";
  fs::create_symlink("../real/dump.sql", link);  // relative to the link's folder
  fs::create_symlink(link, chain);               // a link to the link
  int n = 0;
  for (const Writer& w : Writers()) {
    for (const std::string& via : {link, chain}) {
      SCOPED_TRACE(std::string(w.name) + " through " + via);
      WriteFileBytes(real, "the old, owner-only file");
      ::chmod(real.c_str(), 0600);
      const std::string bytes = "new " + std::to_string(++n);
      w.save(via, bytes, 0644);
      EXPECT_TRUE(fs::is_symlink(link));
      EXPECT_TRUE(fs::is_symlink(chain));
      EXPECT_EQ(fs::read_symlink(link), "../real/dump.sql");
      EXPECT_EQ(ReadFileBytes(real), bytes);
      EXPECT_EQ(FileMode(real), 0600);
      EXPECT_EQ(Entries(real_dir), 1u);  // replaced beside itself, nothing left over
      EXPECT_EQ(Entries(dir), 2u);
      EXPECT_TRUE(fs::is_empty(tmp));
    }
  }
}

TEST_F(SaveOver, WhatMayNotBeReplacedIsRefusedAndStaysAsItWas) {
  const std::string read_only = dir + "/read-only.csv", owner_read = dir + "/owner-read.csv";
  const std::string to_read_only = dir + "/to-read-only.csv", fifo = dir + "/fifo";
  const std::string socket_path = dir + "/socket", dangling = dir + "/dangling.sql";
  WriteFileBytes(read_only, "kept");
  ::chmod(read_only.c_str(), 0444);
  WriteFileBytes(owner_read, "kept");
  ::chmod(owner_read.c_str(), 0400);
  fs::create_symlink(read_only, to_read_only);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socket_path.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  fs::create_symlink(dir + "/missing.sql", dangling);
  const size_t entries = Entries(dir);

  struct Case {
    std::string path, error;
  };
  const Case cases[] = {
      {read_only, "the file is read-only"},    {owner_read, "the file is read-only"},
      {to_read_only, "the file is read-only"}, {fifo, "not a regular file"},
      {socket_path, "not a regular file"},     {dangling, "the link leads to a missing file"},
  };
  for (const Writer& w : Writers()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(w.name) + " over " + c.path);
      try {
        w.save(c.path, "new", 0644);
        ADD_FAILURE() << "no error";
      } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), "open " + c.path + ": " + c.error);
      }
      EXPECT_TRUE(fs::is_empty(tmp));
      EXPECT_EQ(Entries(dir), entries);
    }
  }
  EXPECT_EQ(ReadFileBytes(read_only), "kept");
  EXPECT_EQ(FileMode(read_only), 0444);
  EXPECT_EQ(ReadFileBytes(owner_read), "kept");
  EXPECT_EQ(FileMode(owner_read), 0400);
  EXPECT_TRUE(fs::is_symlink(to_read_only));
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_TRUE(fs::is_socket(socket_path));
  EXPECT_TRUE(fs::is_symlink(dangling));
  EXPECT_FALSE(fs::exists(dir + "/missing.sql"));
  ::close(sock);
}

TEST_F(SaveOver, TheOwnerAndGroupOfTheFileReplacedStay) {
  if (::geteuid() != 0) GTEST_SKIP() << "only the administrator gives files away";
  const std::string path = dir + "/shared.csv";
  for (const Writer& w : Writers()) {
    SCOPED_TRACE(w.name);
    WriteFileBytes(path, "old");
    ASSERT_EQ(::chown(path.c_str(), 4321, 4322), 0);
    ::chmod(path.c_str(), 0640);
    w.save(path, "new", 0644);
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 4321u);
    EXPECT_EQ(st.st_gid, 4322u);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(ReadFileBytes(path), "new");
  }
}

}  // namespace
}  // namespace ostrel::files
