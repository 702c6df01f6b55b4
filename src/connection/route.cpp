#include "connection/route.h"

#include <cstdlib>

#include "base/error.h"

namespace ostrel::connection {

Route OpenRoute(const driver::ConnectionConfig& saved) {
  Route route;
  route.config = saved;
  if (!saved.use_ssh || saved.type == driver::kSQLite) return route;
  try {
    route.tunnel =
        ssh::Tunnel::NewTunnel(saved.ssh_host, saved.ssh_port == 0 ? 22 : saved.ssh_port,
                               saved.ssh_user, saved.ssh_password, saved.ssh_key_file, saved.host,
                               saved.port == 0 ? driver::DefaultPort(saved.type) : saved.port);
  } catch (const std::exception& e) {
    throw Wrap("failed to create SSH tunnel", e);
  }
  // LocalAddr is "127.0.0.1:<port>".
  std::string local = route.tunnel->LocalAddr();
  size_t colon = local.rfind(':');
  driver::ConnectionConfig& c = route.config;
  c.host = local.substr(0, colon);
  c.port = std::atoi(local.c_str() + colon + 1);
  c.tls_server_name = saved.host;
  c.use_ssh = false;
  c.ssh_host.clear();
  c.ssh_port = 0;
  c.ssh_user.clear();
  c.ssh_password.clear();
  c.ssh_key_file.clear();
  return route;
}

}  // namespace ostrel::connection
