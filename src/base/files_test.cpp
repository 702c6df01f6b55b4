#include "base/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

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
  };
  for (const Case& c : std::vector<Case>{{0, 0644}, {0600, 0644}, {0644, 0600}, {0, 0600}}) {
    fs::remove(path);
    if (c.before) {
      WriteFileBytes(path, "old text, longer than the new one");
      ::chmod(path.c_str(), c.before);
    }
    WriteFile(path, "new", c.mode);
    EXPECT_EQ(ReadFileBytes(path), "new");
    EXPECT_EQ(FileMode(path), int(c.mode)) << std::oct << c.before << " -> " << c.mode;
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
    EXPECT_EQ(FileMode(target), 0644) << target;
    EXPECT_TRUE(fs::is_empty(tmp)) << target;
  }
  {
    TempFile t;
    t.Write("discarded");
  }
  EXPECT_TRUE(fs::is_empty(tmp));
  if (!shm.empty()) fs::remove_all(shm);
}

}  // namespace
}  // namespace ostrel::files
