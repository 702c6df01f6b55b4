// connection::Route — how a saved connection reaches its server: directly, or
// through an SSH tunnel that the connection manager opens for any driver that
// connects over TCP, so that no driver carries tunnel code of its own.
//
// Through a tunnel the driver connects to the tunnel's loopback address, and
// the TLS name it must verify stays the host the user saved (tls_server_name),
// never 127.0.0.1. The tunnel lives as long as the Route that holds it; the
// manager keeps it beside the active driver and closes it after the driver.
#pragma once

#include <memory>

#include "driver/records.h"
#include "ssh/tunnel.h"

namespace ostrel::connection {

struct Route {
  driver::ConnectionConfig config;      // what the driver connects with
  std::unique_ptr<ssh::Tunnel> tunnel;  // null for a direct connection
};

// The route for saved. Without SSH (or for SQLite, which opens a file) the
// config is saved as it is. With SSH the tunnel is opened to saved's host and
// port as the SSH server sees them (port 22 when sshPort is 0), and the config
// names the tunnel's address, keeps the saved host as tls_server_name and
// carries no SSH fields. Throws Error("failed to create SSH tunnel: …") with
// the tunnel's text (its login, host-key and listener failures).
Route OpenRoute(const driver::ConnectionConfig& saved);

}  // namespace ostrel::connection
