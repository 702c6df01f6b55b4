// Checking a server's TLS certificate with a handshake of our own, for the
// drivers whose client library can check only the address it connects to
// (a tunnel's, when the connection goes through SSH).
#pragma once

#include <string>

namespace ostrel::driver {

// A TCP connection to addr:port with 10-second send and receive limits,
// closed when it goes. Throws Error when the name does not resolve or no
// address answers.
class DialedSocket {
 public:
  DialedSocket(const std::string& addr, int port);
  ~DialedSocket();
  DialedSocket(const DialedSocket&) = delete;
  DialedSocket& operator=(const DialedSocket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

// Runs a TLS client handshake on fd (TLS 1.2 or later), verifies the
// server's certificate (ca_file when given, else the system store) for
// expected_host (an IP address or a DNS name), presenting the client
// certificate and key when given. Returns the certificate's SHA-1
// fingerprint in upper-case hex. Throws Error with OpenSSL's reason.
std::string VerifyServerCertificate(int fd, const std::string& expected_host,
                                    const std::string& ca_file, const std::string& client_cert,
                                    const std::string& client_key);

}  // namespace ostrel::driver
