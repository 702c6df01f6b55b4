#include "driver/tls_check.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <memory>

#include "base/error.h"
#include "base/hex.h"

namespace ostrel::driver {
namespace {

std::string OpenSslError() {
  unsigned long e = ERR_get_error();
  if (!e) return "TLS handshake failed";
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  return buf;
}

}  // namespace

DialedSocket::DialedSocket(const std::string& addr, int port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (getaddrinfo(addr.c_str(), std::to_string(port).c_str(), &hints, &res) != 0 || !res)
    throw Error("cannot resolve " + addr);
  for (addrinfo* a = res; a; a = a->ai_next) {
    int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    timeval tv{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
      fd_ = fd;
      break;
    }
    ::close(fd);
  }
  freeaddrinfo(res);
  if (fd_ < 0) throw Error("cannot connect to " + addr + ":" + std::to_string(port));
}

DialedSocket::~DialedSocket() {
  if (fd_ >= 0) ::close(fd_);
}

std::string VerifyServerCertificate(int fd, const std::string& expected_host,
                                    const std::string& ca_file, const std::string& client_cert,
                                    const std::string& client_key) {
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_client_method()),
                                                        SSL_CTX_free);
  if (!ctx) throw Error(OpenSslError());
  SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
  if (!ca_file.empty()) {
    if (SSL_CTX_load_verify_locations(ctx.get(), ca_file.c_str(), nullptr) != 1)
      throw Error("cannot read the CA certificate " + ca_file + ": " + OpenSslError());
  } else {
    SSL_CTX_set_default_verify_paths(ctx.get());
  }
  if (!client_cert.empty() &&
      SSL_CTX_use_certificate_chain_file(ctx.get(), client_cert.c_str()) != 1)
    throw Error("cannot read the client certificate: " + OpenSslError());
  if (!client_key.empty() &&
      SSL_CTX_use_PrivateKey_file(ctx.get(), client_key.c_str(), SSL_FILETYPE_PEM) != 1)
    throw Error("cannot read the client key: " + OpenSslError());
  std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(ctx.get()), SSL_free);
  if (!ssl) throw Error(OpenSslError());
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl.get());
  in6_addr ip{};
  bool is_ip = inet_pton(AF_INET, expected_host.c_str(), &ip) == 1 ||
               inet_pton(AF_INET6, expected_host.c_str(), &ip) == 1;
  if (is_ip) {
    X509_VERIFY_PARAM_set1_ip_asc(param, expected_host.c_str());
  } else {
    X509_VERIFY_PARAM_set1_host(param, expected_host.c_str(), 0);
    SSL_set_tlsext_host_name(ssl.get(), expected_host.c_str());
  }
  SSL_set_fd(ssl.get(), fd);
  if (SSL_connect(ssl.get()) != 1) {
    long v = SSL_get_verify_result(ssl.get());
    if (v != X509_V_OK)
      throw Error(std::string("TLS certificate verification failed: ") +
                  X509_verify_cert_error_string(v));
    throw Error(OpenSslError());
  }
  X509* cert = SSL_get0_peer_certificate(ssl.get());
  if (!cert) throw Error("the server sent no certificate");
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int md_len = 0;
  if (X509_digest(cert, EVP_sha1(), md, &md_len) != 1) throw Error(OpenSslError());
  std::string fp = HexEncode(md, md_len, /*upper=*/true);
  SSL_shutdown(ssl.get());
  return fp;
}

}  // namespace ostrel::driver
