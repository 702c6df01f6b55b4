// A TLS handshake of our own, to check the name on a server's certificate
// where libmongoc can check only the address it connects to.
#include "driver/mongodb/session.h"
#include "driver/tls_check.h"

namespace ostrel::driver::mongodb {

void ProbeTls(const std::string& addr, int port, const std::string& expected_host,
              const std::string& ca_file, const std::string& client_cert,
              const std::string& client_key) {
  DialedSocket sock(addr, port);
  VerifyServerCertificate(sock.fd(), expected_host, ca_file, client_cert, client_key);
}

}  // namespace ostrel::driver::mongodb
