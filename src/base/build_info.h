// Values fixed when the program is built (CMake cache variables), read at run time.
#pragma once

#include <string>

namespace ostrel::build {

// The build's version; "dev" when the build left it empty.
std::string Version();
// The release channel, e.g. "beta".
std::string Channel();
// The maker's web service base address, and its development twin.
std::string ServiceUrl();
std::string ServiceDevUrl();
std::string DocsUrl();
std::string DownloadUrl();
int CompanionPort();
// The companion SSH-host manager's shared key. Never shown to the page.
std::string CompanionKey();

}  // namespace ostrel::build
