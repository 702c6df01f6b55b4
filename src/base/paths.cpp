/*
 * Finds and prepares the program's folders on Linux: the XDG- or HOME-based config and data
 * folders, the temp folder, recursive folder creation, and narrowing of permissions. Failures
 * become an Error carrying the system's reason, lower-cased after a colon.
 */
#include "base/paths.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/error.h"

namespace ostrel::paths {
namespace {

std::string XdgDir(const char* variable, const char* home_suffix) {
  const char* xdg = std::getenv(variable);
  // A relative value is ignored, and HOME is used instead.
  if (xdg && xdg[0] == '/') return xdg;
  const char* home = std::getenv("HOME");
  if (home && home[0] != '\0') return std::string(home) + home_suffix;
  throw Error(std::string("neither $") + variable + " nor $HOME are defined");
}

// text with its first letter in lower case, as error texts read after a
// colon ("mkdir /x: permission denied").
std::string LowerFirstLetter(std::string text) {
  if (!text.empty()) text[0] = char(std::tolower((unsigned char)text[0]));
  return text;
}

}  // namespace

std::string TempDir() {
  const char* dir = std::getenv("TMPDIR");
  if (dir && dir[0] == '/') return dir;
  return "/tmp";
}

std::string ConfigDir() { return XdgDir("XDG_CONFIG_HOME", "/.config"); }
std::string DataDir() { return XdgDir("XDG_DATA_HOME", "/.local/share"); }

void MakeDirs(const std::string& dir, unsigned mode) {
  std::string path;
  size_t pos = 0;
  while (pos != std::string::npos) {
    // Searching from pos + 1 steps past the slash just found. So "/a/b/" yields "/a" first, then
    // "/a/b", which is marked last because the only slash left is the final one.
    size_t next = dir.find('/', pos + 1);
    path = dir.substr(0, next);
    pos = next;
    if (path.empty() || path == "/") continue;
    bool last = next == std::string::npos || next + 1 == dir.size();
    // Parents are made with 0755; only the last component gets mode.
    if (::mkdir(path.c_str(), last ? mode : 0755) != 0) {
      int err = errno;
      struct stat st;
      // An existing directory is accepted as it is, and its mode is not changed. An existing
      // non-directory is reported as "not a directory".
      if (err == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
      if (err == EEXIST) err = ENOTDIR;
      throw Error("mkdir " + path + ": " + LowerFirstLetter(std::strerror(err)));
    }
    if (last) ::chmod(path.c_str(), mode);  // not narrowed by the umask
    if (last) break;
  }
}

void TightenMode(const std::string& path, unsigned mode) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return;
  unsigned current = st.st_mode & 07777;
  // When there is nothing to clear, nothing is done. For example, current 0600 with mode 0644
  // gives 0, so bits are never added.
  if ((current & ~mode & 0777) == 0) return;
  // Bits above 0777 (setuid, setgid, sticky) are dropped together with the cleared ones.
  if (::chmod(path.c_str(), current & mode & 0777) != 0) {
    throw Error("chmod " + path + ": " + LowerFirstLetter(std::strerror(errno)));
  }
}

}  // namespace ostrel::paths
