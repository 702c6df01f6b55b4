// TempEnv — a throwaway home for one test: a temporary folder set as
// $HOME, $XDG_CONFIG_HOME and $XDG_DATA_HOME, restored and removed afterwards.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace ostrel::testing {

class TempEnv {
 public:
  TempEnv();
  ~TempEnv();
  TempEnv(const TempEnv&) = delete;
  TempEnv& operator=(const TempEnv&) = delete;

  const std::string& root() const { return root_; }
  std::string config_dir() const { return root_ + "/config"; }
  std::string data_dir() const { return root_ + "/data"; }
  std::string store_path() const { return config_dir() + "/Ostrel/ostrel.db"; }

  // Sets (or, with nullopt, unsets) a variable for the rest of the test.
  void Set(const std::string& name, const std::optional<std::string>& value);

 private:
  std::string root_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The whole content of a file, or "" when it cannot be read.
std::string ReadFileBytes(const std::string& path);
bool FileExists(const std::string& path);
// Permission bits of a file or folder, or -1 when it does not exist.
int FileMode(const std::string& path);
void WriteFileBytes(const std::string& path, const std::string& bytes);
// Creates a folder and its parents (mode 0755).
void MakeDirs(const std::string& path);

}  // namespace ostrel::testing
