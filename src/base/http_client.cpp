#include "base/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>

#include "base/error.h"
#include "base/text.h"

namespace ostrel::http {
namespace {

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct MultiDeleter {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CurlString {
  char* p = nullptr;
  ~CurlString() { curl_free(p); }
};

}  // namespace

UrlParts ParseUrl(const std::string& url) {
  GlobalInit();
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  if (!u) throw Error("out of memory");
  if (CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0); rc != CURLUE_OK) {
    throw Error(std::string("invalid address: ") + curl_url_strerror(rc));
  }
  UrlParts p;
  CurlString scheme, host;
  if (curl_url_get(u.get(), CURLUPART_SCHEME, &scheme.p, 0) == CURLUE_OK && scheme.p) {
    p.scheme = Lower(scheme.p);
  }
  if (curl_url_get(u.get(), CURLUPART_HOST, &host.p, 0) == CURLUE_OK && host.p) {
    p.host = Lower(host.p);
  }
  return p;
}

namespace {

struct Transfer {
  std::string body;
  size_t max_body = 0;
  bool too_big = false;
};

size_t OnData(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  if (t->body.size() + n > t->max_body) {
    t->too_big = true;
    return 0;  // ends the transfer with a write error
  }
  t->body.append(data, n);
  return n;
}

}  // namespace

bool IsLoopbackHost(const std::string& host_in) {
  std::string host = Lower(host_in);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  if (host == "localhost" || host == "::1") return true;
  // 127.0.0.0/8 in dotted form.
  if (host.rfind("127.", 0) != 0) return false;
  int parts = 0;
  size_t i = 0;
  while (i <= host.size()) {
    size_t dot = host.find('.', i);
    std::string part = host.substr(i, dot == std::string::npos ? std::string::npos : dot - i);
    if (part.empty() || part.size() > 3 ||
        !std::all_of(part.begin(), part.end(), [](unsigned char c) { return std::isdigit(c); }) ||
        std::stoi(part) > 255) {
      return false;
    }
    ++parts;
    if (dot == std::string::npos) break;
    i = dot + 1;
  }
  return parts == 4;
}

void CheckUrl(const std::string& url) {
  UrlParts p = ParseUrl(url);
  if (p.scheme != "http" && p.scheme != "https") {
    throw Error("unsupported address scheme: " + (p.scheme.empty() ? url : p.scheme));
  }
  if (p.host.empty()) throw Error("address has no host: " + url);
  if (p.scheme == "http" && !IsLoopbackHost(p.host)) {
    throw Error("plain http is allowed only to a loopback host: " + p.host);
  }
}

Response Post(const Context& ctx, const std::string& url, const Headers& headers,
              const std::string& body, const Limits& limits) {
  CheckUrl(url);
  const bool loopback = IsLoopbackHost(ParseUrl(url).host);
  ctx.ThrowIfDone();

  // The whole exchange ends at the earlier of the time limit and the
  // context's deadline.
  auto timeout = limits.timeout;
  if (auto deadline = ctx.Deadline()) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Context::Clock::now());
    timeout = std::max(std::chrono::milliseconds(1), std::min(timeout, left));
  }

  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  if (!easy || !multi) throw Error("out of memory");

  std::unique_ptr<curl_slist, SlistDeleter> list;
  auto add_header = [&](const std::string& line) {
    curl_slist* next = curl_slist_append(list.get(), line.c_str());
    if (!next) throw Error("out of memory");
    list.release();
    list.reset(next);
  };
  for (const auto& [name, value] : headers) add_header(name + ": " + value);
  add_header("Expect:");  // no "100-continue" round trip for larger bodies

  Transfer transfer;
  transfer.max_body = limits.max_body;
  char errbuf[CURL_ERROR_SIZE] = {0};
  CURL* e = easy.get();
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  if (loopback) curl_easy_setopt(e, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(e, CURLOPT_POST, 1L);
  curl_easy_setopt(e, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, list.get());
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, OnData);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);

  if (curl_multi_add_handle(multi.get(), e) != CURLM_OK) throw Error("out of memory");
  CURLcode result = CURLE_OK;
  bool finished = false;
  bool cancelled = false;
  {
    // Cancelling the context wakes the wait below at once. The registration
    // ends before the handles do.
    CURLM* m = multi.get();
    CancelRegistration wake = ctx.OnCancel([m] { curl_multi_wakeup(m); });
    int running = 1;
    while (running > 0) {
      if (curl_multi_perform(m, &running) != CURLM_OK) break;
      if (ctx.Done()) {
        cancelled = true;
        break;
      }
      if (running > 0 && curl_multi_poll(m, nullptr, 0, 1000, nullptr) != CURLM_OK) break;
    }
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(m, &queued)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == e) {
        result = msg->data.result;
        finished = true;
      }
    }
  }
  curl_multi_remove_handle(multi.get(), e);

  if (cancelled) throw Error(ctx.Err());
  if (transfer.too_big) {
    throw Error("reply larger than " + std::to_string(limits.max_body) + " bytes",
                ErrorKind::kTooLarge);
  }
  if (!finished) throw Error("transfer did not complete");
  if (result != CURLE_OK) {
    throw Error(errbuf[0] != '\0' ? std::string(errbuf) : curl_easy_strerror(result));
  }
  Response response;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &response.status);
  response.body = std::move(transfer.body);
  return response;
}

}  // namespace ostrel::http
