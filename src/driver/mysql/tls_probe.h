// Checks a MySQL server's TLS certificate for a chosen host name.
#pragma once

#include <string>

namespace ostrel::driver::mysql {

// Connects to addr:port, starts TLS the way a MySQL client does, and verifies
// the server's certificate (ca_file when given, else the system store) for
// expected_host. Returns the certificate's SHA-1 fingerprint in hex, to pin
// the sessions that then connect to the same address. Throws Error.
std::string ProbeCertificate(const std::string& addr, int port, const std::string& expected_host,
                             const std::string& ca_file, const std::string& client_cert,
                             const std::string& client_key);

}  // namespace ostrel::driver::mysql
