#include "app/companion.h"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <unistd.h>

#include <cctype>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "base/build_info.h"
#include "base/hex.h"

namespace ostrel::app {

void to_json(Json& j, const OstrellSSHConnection& c) {
  j = Json{{"id", c.id},     {"name", c.name}, {"host", c.host},
           {"port", c.port}, {"user", c.user}, {"keyFile", c.keyFile}};
}

namespace companion {

std::string Token(const std::string& key, const std::string& config_dir) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(config_dir.data()), config_dir.size(), digest,
       &length);
  return HexEncode(digest, length);
}

int Port() {
  if (const char* text = std::getenv("OSTREL_COMPANION_PORT"); text != nullptr && *text != '\0') {
    char* end = nullptr;
    long n = std::strtol(text, &end, 10);
    if (*end == '\0' && n > 0 && n <= 65535) return static_cast<int>(n);
  }
  return build::CompanionPort();
}

std::vector<OstrellSSHConnection> Decode(const std::string& body) {
  std::vector<OstrellSSHConnection> hosts;
  try {
    Json j = Json::parse(body);
    if (!j.is_array()) return {};
    for (const auto& item : j) {
      if (!item.is_object()) return {};
      OstrellSSHConnection c;
      json_field::Read(item, "id", c.id);
      json_field::Read(item, "name", c.name);
      json_field::Read(item, "host", c.host);
      json_field::Read(item, "port", c.port);
      json_field::Read(item, "user", c.user);
      json_field::Read(item, "keyFile", c.keyFile);
      hosts.push_back(std::move(c));
    }
  } catch (const std::exception&) {
    return {};
  }
  return hosts;
}

std::vector<unsigned> ListenerUids(const std::string& table, int port, bool v6) {
  // Addresses as the kernel prints them: each 32-bit word in host byte
  // order, hence 0100007F for 127.0.0.1 on a little-endian machine.
  const std::string loopback = v6 ? "0000000000000000FFFF00000100007F" : "0100007F";
  const std::string any(v6 ? 32 : 8, '0');
  std::vector<unsigned> uids;
  std::istringstream in(table);
  std::string line;
  std::getline(in, line);  // the heading
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid)) {
      continue;
    }
    if (state != "0A") continue;  // TCP_LISTEN
    size_t colon = local.find(':');
    if (colon == std::string::npos) continue;
    std::string address = local.substr(0, colon);
    for (char& c : address) c = char(std::toupper(static_cast<unsigned char>(c)));
    if (address != loopback && address != any) continue;
    unsigned long local_port = std::strtoul(local.c_str() + colon + 1, nullptr, 16);
    if (local_port != unsigned(port)) continue;
    char* end = nullptr;
    unsigned long owner = std::strtoul(uid.c_str(), &end, 10);
    if (end == uid.c_str() || *end != '\0') continue;
    uids.push_back(unsigned(owner));
  }
  return uids;
}

bool ListenerOwnedBy(int port, unsigned uid) {
  std::vector<unsigned> owners;
  for (bool v6 : {false, true}) {
    std::ifstream file(v6 ? "/proc/net/tcp6" : "/proc/net/tcp");
    if (!file) continue;
    std::ostringstream text;
    text << file.rdbuf();
    for (unsigned owner : ListenerUids(text.str(), port, v6)) owners.push_back(owner);
  }
  if (owners.empty()) return false;
  for (unsigned owner : owners) {
    if (owner != uid) return false;
  }
  return true;
}

std::vector<OstrellSSHConnection> FetchHosts(int port, const std::string& token,
                                             std::chrono::milliseconds limit) {
  if (!ListenerOwnedBy(port, unsigned(::getuid()))) return {};
  // The request runs on its own thread; at the deadline the client is
  // stopped, which shuts its socket and ends whatever read is blocked.
  struct Shared {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;  // guarded by mu
    bool ok = false;    // guarded by mu
    std::string body;   // guarded by mu
  };
  auto shared = std::make_shared<Shared>();
  auto client = std::make_shared<httplib::Client>("127.0.0.1", port);
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
  auto micros = std::chrono::duration_cast<std::chrono::microseconds>(limit).count() % 1000000;
  client->set_connection_timeout(seconds, micros);
  client->set_read_timeout(seconds, micros);
  client->set_write_timeout(seconds, micros);
  client->set_keep_alive(false);
  const auto deadline = std::chrono::steady_clock::now() + limit;

  std::thread worker([client, shared, token, deadline] {
    httplib::Headers headers{{"Authorization", "Bearer " + token}};
    std::string body;
    bool too_big = false;
    auto res = client->Get(
        "/v1/hosts", headers, [](const httplib::Response&) { return true; },
        [&](const char* data, size_t length) {
          if (body.size() + length > kMaxBody || std::chrono::steady_clock::now() > deadline) {
            too_big = true;
            return false;
          }
          body.append(data, length);
          return true;
        });
    std::lock_guard lock(shared->mu);
    shared->ok = res && !too_big;
    shared->body = std::move(body);
    shared->done = true;
    shared->cv.notify_all();
  });
  {
    std::unique_lock lock(shared->mu);
    if (!shared->cv.wait_until(lock, deadline, [&] { return shared->done; })) {
      lock.unlock();
      client->stop();
    }
  }
  worker.join();
  std::lock_guard lock(shared->mu);
  if (!shared->ok) return {};
  return Decode(shared->body);
}

}  // namespace companion
}  // namespace ostrel::app
