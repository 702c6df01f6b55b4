/*
 * Reads the MySQL server's greeting from a freshly dialed socket and checks that it is protocol 10
 * with the TLS capability bit set. It then sends the short SSL request a client sends before its
 * login, and hands the socket to VerifyServerCertificate, whose result it returns. Every read goes
 * through ReadFull, so each step either gets its full byte count or throws Error.
 */
#include "driver/mysql/tls_probe.h"

#include <sys/socket.h>

#include <cstdint>
#include <string>

#include "base/error.h"
#include "driver/tls_check.h"

namespace ostrel::driver::mysql {
namespace {

// Loops because recv may return fewer bytes than asked. A return of 0 (peer closed) or below 0
// (error) ends it with false, leaving buf partly filled.
bool ReadFull(int fd, unsigned char* buf, size_t n) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = ::recv(fd, buf + got, n - got, 0);
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

}  // namespace

std::string ProbeCertificate(const std::string& addr, int port, const std::string& expected_host,
                             const std::string& ca_file, const std::string& client_cert,
                             const std::string& client_key) {
  DialedSocket sock(addr, port);

  // The server's greeting: a packet header, then protocol 10 and the capabilities.
  unsigned char head[4];
  if (!ReadFull(sock.fd(), head, 4)) throw Error("the server closed the connection");
  // The first three header bytes are the payload length, little-endian: bytes 0x4a 0x00 0x00 give
  // 74. The fourth, the sequence number, is not used.
  size_t len = head[0] | (head[1] << 8) | (head[2] << 16);
  std::string body(len, '\0');
  if (!ReadFull(sock.fd(), reinterpret_cast<unsigned char*>(body.data()), len))
    throw Error("the server closed the connection");
  if (len < 1 || static_cast<unsigned char>(body[0]) != 10) {
    // An error packet (0xff) carries the server's message after code and state.
    if (len > 9 && static_cast<unsigned char>(body[0]) == 0xff) throw Error(body.substr(9));
    throw Error("unexpected server greeting");
  }
  // The version byte is followed by a NUL-ended server version text, and p lands on that NUL.
  size_t p = body.find('\0', 1);
  // The NUL, a 4-byte thread id, 8 scramble bytes, one filler byte and two capability bytes must
  // all lie inside the body. If the NUL is at 7, len must be at least 23.
  if (p == std::string::npos || p + 1 + 4 + 8 + 1 + 2 > len)
    throw Error("unexpected server greeting");
  p += 1 + 4 + 8 + 1;
  // Only the lower 16 capability bits are read, little-endian; the TLS flag lies among them.
  unsigned caps =
      static_cast<unsigned char>(body[p]) | (static_cast<unsigned char>(body[p + 1]) << 8);
  constexpr unsigned kClientSSL = 0x0800;
  if (!(caps & kClientSSL)) throw Error("the server does not offer TLS");

  // The SSL request: capabilities, max packet, character set, 23 zero bytes.
  unsigned char req[4 + 32] = {32, 0, 0, 1};
  // kClientSSL tells the server to switch to TLS on reading this packet. The value goes
  // little-endian into bytes 4 to 7, and the header {32,0,0,1} gives a 32-byte payload with
  // sequence 1.
  uint32_t mine = 0x0001 | 0x0004 | 0x0200 | kClientSSL | 0x8000;
  for (int i = 0; i < 4; ++i) req[4 + i] = static_cast<unsigned char>(mine >> (8 * i));
  req[8 + 3] = 1;  // 16 MiB
  req[12] = 45;    // utf8mb4
  // A short send counts as failure. MSG_NOSIGNAL makes a closed peer yield -1 here instead of
  // raising SIGPIPE.
  if (::send(sock.fd(), req, sizeof req, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof req))
    throw Error("cannot send the TLS request");

  // No more MySQL bytes are exchanged here: the next bytes on the socket belong to the TLS
  // handshake.
  return VerifyServerCertificate(sock.fd(), expected_host, ca_file, client_cert, client_key);
}

}  // namespace ostrel::driver::mysql
