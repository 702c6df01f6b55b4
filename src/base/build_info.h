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
// The base addresses of the OpenAI and Anthropic APIs (the AI assistant).
std::string OpenAIUrl();
std::string AnthropicUrl();
// The maker's web site (where issue reports go), and its development twin.
std::string SiteUrl();
std::string SiteDevUrl();
std::string DocsUrl();
std::string DownloadUrl();
int CompanionPort();
// The companion SSH-host manager's shared key. Never shown to the page.
std::string CompanionKey();

// The value of the environment variable name when it is set and not empty,
// else fallback: how the started program lets tests point the maker's
// addresses (OSTREL_SERVICE_URL, OSTREL_SITE_URL and their twins) and the AI
// services' (OSTREL_OPENAI_URL, OSTREL_ANTHROPIC_URL) at a stand-in.
std::string FromEnvironment(const char* name, std::string fallback);

}  // namespace ostrel::build
