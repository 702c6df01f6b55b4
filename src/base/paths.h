// Where the program keeps its files on Linux.
#pragma once

#include <string>

namespace ostrel::paths {

// $XDG_CONFIG_HOME when set and absolute, else $HOME/.config.
// Throws Error("neither $XDG_CONFIG_HOME nor $HOME are defined") when neither serves.
std::string ConfigDir();

// $XDG_DATA_HOME when set and absolute, else $HOME/.local/share; throws like ConfigDir.
std::string DataDir();

// The folder for temporary files: $TMPDIR when set and absolute, else /tmp.
std::string TempDir();

// Creates dir and its missing parents; the last component gets `mode`.
// Throws Error with the system's reason ("mkdir /x/y: not a directory").
void MakeDirs(const std::string& dir, unsigned mode);

// Clears the permission bits of path that `mode` lacks (0644 with 0600 gives
// 0600), when path exists and has any of them; never widens. Throws
// Error("chmod <path>: …") when the change fails.
void TightenMode(const std::string& path, unsigned mode);

}  // namespace ostrel::paths
