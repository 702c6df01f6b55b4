// ostrel::ssh::Tunnel — forwards loopback connections through an SSH server.
//
// NewTunnel logs in to the SSH server (host key checked against the user's
// known-hosts file, no trust on first use; no client configuration file and
// no agent are read), listens on 127.0.0.1 at a port the system picks, and
// forwards every connection accepted there over the session to a remote host
// and port as seen from the SSH server. One I/O thread serves the listener,
// every local connection and every channel, so the libssh session is used by
// one thread only. Close stops it promptly and is idempotent.
#pragma once

#include <memory>
#include <string>

namespace ostrel::ssh {

class Tunnel {
 public:
  // Arguments in this order; the caller supplies the port default (22).
  // Throws Error: "no SSH authentication method provided (key file or password
  // required)", "failed to connect to SSH server: …", "failed to create local
  // listener: …".
  static std::unique_ptr<Tunnel> NewTunnel(const std::string& ssh_host, int ssh_port,
                                           const std::string& user, const std::string& password,
                                           const std::string& key_file,
                                           const std::string& remote_host, int remote_port);
  ~Tunnel();
  Tunnel(const Tunnel&) = delete;
  Tunnel& operator=(const Tunnel&) = delete;

  // "127.0.0.1:" and the listener's port.
  std::string LocalAddr() const;
  // Stops accepting, closes every forwarded connection, waits for the I/O
  // thread and closes the SSH session. A second call does nothing.
  void Close();

  struct Impl;

 private:
  explicit Tunnel(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The known-hosts file the tunnel checks: .ssh/known_hosts in the home
// directory ($HOME, else the account's home).
std::string KnownHostsPath();

}  // namespace ostrel::ssh
