// The companion SSH-host manager's host list, fetched from its loopback
// service so that the connection form can fill its SSH fields.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "base/json.h"

namespace ostrel::app {

// One saved SSH host as the companion sends it. No password travels.
struct OstrellSSHConnection {
  std::string id;
  std::string name;
  std::string host;
  int port = 0;
  std::string user;
  std::string keyFile;
};
void to_json(Json& j, const OstrellSSHConnection& c);

namespace companion {

// The bearer token: lower-case hex of HMAC-SHA256(key, config_dir).
std::string Token(const std::string& key, const std::string& config_dir);

// The port to ask: OSTREL_COMPANION_PORT from the environment when it holds
// a valid port (tests run their own stand-in), else the build's setting.
int Port();

// The reply body decoded as a list of hosts; empty when it is not a JSON
// array of host objects.
std::vector<OstrellSSHConnection> Decode(const std::string& body);

// The owners (uids) of the sockets listening on TCP `port` where a connection
// to 127.0.0.1 may land, read from the text of /proc/net/tcp (v6 false) or
// /proc/net/tcp6 (v6 true): 127.0.0.1 or 0.0.0.0, ::ffff:127.0.0.1 or ::.
std::vector<unsigned> ListenerUids(const std::string& table, int port, bool v6);

// True when something listens on the loopback port and every such socket
// belongs to uid (the kernel's tables, IPv4 and IPv6).
bool ListenerOwnedBy(int port, unsigned uid);

// GET http://127.0.0.1:<port>/v1/hosts with the token, only when the socket
// listening on the port belongs to this process's user: another local user
// who took the port while the companion is not running gets no token. The whole exchange is
// bounded by `limit` and the body by 1 MiB; every failure gives an empty
// list. The token is never logged.
std::vector<OstrellSSHConnection> FetchHosts(
    int port, const std::string& token, std::chrono::milliseconds limit = std::chrono::seconds(2));

inline constexpr size_t kMaxBody = 1 << 20;

}  // namespace companion
}  // namespace ostrel::app
