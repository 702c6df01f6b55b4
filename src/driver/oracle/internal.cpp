/*
 * Builds, without a server, the texts the Oracle driver needs: a host:port/service connect string
 * checked so that no value can add descriptor syntax, the statements a script is split into, the
 * virtual-column test on catalogue text, and random or quoted passwords for new schema users. The
 * functions keep no state and share only the two ASCII character tests above them.
 */
#include "driver/oracle/internal.h"

#include "base/error.h"
#include "base/random.h"
#include "base/text.h"
#include "driver/dialect.h"
#include "driver/oracle/driver.h"
#include "driver/types.h"
#include "sqlscript/plsql.h"

namespace ostrel::driver::oracle {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsAlnum(char c) { return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

std::string ConnectString(const ConnectionConfig& config) {
  std::string host = config.host.empty() ? "localhost" : config.host;
  for (char c : host) {
    const auto u = static_cast<unsigned char>(c);
    // Bytes up to 0x20 cover the blank and control bytes, and 0x7f is DEL; for example "h x" and
    // "h(x)" both throw.
    if (u <= 0x20 || u == 0x7f || c == '(' || c == ')' || c == '=' || c == '/' || c == '@' ||
        c == '?' || c == ',') {
      throw Error("invalid Oracle host: " + host);
    }
  }
  // An IPv6 address goes in brackets, unless it came in them.
  if (host.find(':') != std::string::npos && host.front() != '[') host = "[" + host + "]";
  std::string service;
  if (config.options) {
    auto it = config.options->find("service_name");
    if (it != config.options->end()) service = it->second;
  }
  // An empty or absent service_name option falls back to the database; when both are empty, the
  // string ends at the port.
  if (service.empty()) service = config.database;
  for (char c : service) {
    if (!IsAlnum(c) && c != '.' && c != '_' && c != '-' && c != '$' && c != '#') {
      throw Error("invalid Oracle service name: " + service);
    }
  }
  const int port = config.port == 0 ? DefaultPort(kOracle) : config.port;
  std::string out = host + ":" + std::to_string(port);
  if (!service.empty()) out += "/" + service;
  return out;
}

std::vector<std::string> Statements(const std::string& text) {
  auto out = sqlscript::OracleStatements(text, Sql().LexRules());
  // When the splitter finds no statement, the whole text goes as one, so callers always get at
  // least one entry.
  if (out.empty()) out.push_back(text);
  return out;
}

bool IsVirtualColumn(const TableColumn& c) {
  // The prefix is exactly 20 characters, so "generated always as (a+b) virtual" matches in any
  // case, while the bare prefix with nothing after it does not.
  return Upper(c.extra.substr(0, 20)) == "GENERATED ALWAYS AS " && c.extra.size() > 20;
}

std::string NewSchemaPassword() {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  constexpr size_t kLength = 24;
  // A whole new password is drawn whenever one of the three classes is missing, so the result
  // always holds an upper-case letter, a lower-case letter and a digit.
  for (;;) {
    std::string out;
    while (out.size() < kLength) {
      // 248 is the largest multiple of 62 that a byte holds: no letter is
      // likelier than another.
      for (unsigned char b : RandomBytes(2 * kLength)) {
        // Bytes of 248 and above are dropped, so a batch of 48 bytes may fill fewer than 24
        // places; the enclosing while then draws another batch.
        if (b < 248 && out.size() < kLength) out.push_back(kAlphabet[b % kAlphabet.size()]);
      }
    }
    bool upper = false, lower = false, digit = false;
    for (char c : out) {
      upper = upper || (c >= 'A' && c <= 'Z');
      lower = lower || (c >= 'a' && c <= 'z');
      digit = digit || IsDigit(c);
    }
    if (upper && lower && digit) return out;
  }
}

std::string QuotedPassword(std::string_view password) {
  // A double quote would end the quoted identifier early.
  if (password.find('"') != std::string_view::npos) throw Error(kOracleQuoteInName);
  if (password.find('\0') != std::string_view::npos) {
    throw Error("invalid password: it contains a NUL character");
  }
  return '"' + std::string(password) + '"';
}

}  // namespace ostrel::driver::oracle
