// A stand-in web service on 127.0.0.1 (cpp-httplib) for the tests of the
// HTTP client and of what talks to the maker's service and the AI services:
// it records every request (method, path, headers, body bytes, and the parts
// of a multipart body in order) and answers as the test scripted it — a
// status with a body, a stall, a redirect, or a large body. The TLS variant
// serves https with a certificate of a throw-away test CA that no store
// trusts. Users link OpenSSL's crypto library.
#pragma once

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ostrel::testing {

class HttpStandIn {
 public:
  // One part of a multipart/form-data body.
  struct Part {
    std::string name;
    std::string filename;
    std::string content_type;
    std::string data;
    bool operator==(const Part&) const = default;
  };
  struct Request {
    std::string method;
    std::string path;
    httplib::Headers headers;
    std::string body;         // empty for a multipart body
    std::vector<Part> parts;  // in body order; empty unless multipart
    std::string Header(const std::string& name) const {
      auto it = headers.find(name);
      return it == headers.end() ? "" : it->second;
    }
  };

  enum class Scheme { kHttp, kUntrustedTls };

  explicit HttpStandIn(Scheme scheme = Scheme::kHttp) : scheme_(scheme) {
    if (scheme == Scheme::kHttp) {
      server_ = std::make_unique<httplib::Server>();
    } else {
      MakeCertificate();
      server_ = std::make_unique<httplib::SSLServer>(cert_.get(), key_.get());
    }
    // A multipart body is read part by part, in order.
    auto handle = [this](const httplib::Request& req, httplib::Response& res,
                         const httplib::ContentReader* reader) {
      std::string body = req.body;
      std::vector<Part> parts;
      if (reader && req.is_multipart_form_data()) {
        (*reader)(
            [&](const httplib::MultipartFormData& head) {
              parts.push_back({head.name, head.filename, head.content_type, ""});
              return true;
            },
            [&](const char* data, size_t n) {
              parts.back().data.append(data, n);
              return true;
            });
      } else if (reader) {
        (*reader)([&](const char* data, size_t n) {
          body.append(data, n);
          return true;
        });
      }
      {
        std::lock_guard lock(mu_);
        requests_.push_back({req.method, req.path, req.headers, body, std::move(parts)});
      }
      if (stall_ms > 0) {
        for (int waited = 0; waited < stall_ms && !stopping_; waited += 10) {
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
      }
      std::lock_guard lock(mu_);
      res.status = status_;
      if (!location_.empty()) res.set_header("Location", location_);
      res.set_content(body_, content_type_);
    };
    server_->Post(".*",
                  [handle](const httplib::Request& req, httplib::Response& res,
                           const httplib::ContentReader& reader) { handle(req, res, &reader); });
    server_->Get(".*", [handle](const httplib::Request& req, httplib::Response& res) {
      handle(req, res, nullptr);
    });
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~HttpStandIn() {
    stopping_ = true;
    server_->stop();
    thread_.join();
  }
  HttpStandIn(const HttpStandIn&) = delete;
  HttpStandIn& operator=(const HttpStandIn&) = delete;

  // The next replies: status, body and content type; a Location header when set.
  void Reply(int status, std::string body, std::string content_type = "application/json",
             std::string location = "") {
    std::lock_guard lock(mu_);
    status_ = status;
    body_ = std::move(body);
    content_type_ = std::move(content_type);
    location_ = std::move(location);
  }

  std::string Url() const {
    return std::string(scheme_ == Scheme::kHttp ? "http" : "https") +
           "://127.0.0.1:" + std::to_string(port_);
  }
  int port() const { return port_; }
  std::vector<Request> Requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }

  // Milliseconds each request waits before it is answered (ends early when the
  // stand-in stops).
  std::atomic<int> stall_ms{0};

 private:
  // A CA and a certificate for 127.0.0.1 signed by it, both made anew.
  void MakeCertificate() {
    auto make_key = [] { return EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"); };
    key_.reset(make_key());
    ca_key_.reset(make_key());
    auto make_cert = [](const char* cn, EVP_PKEY* subject_key, X509* issuer, EVP_PKEY* issuer_key) {
      X509* cert = X509_new();
      X509_set_version(cert, 2);
      ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
      X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
      X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
      X509_set_pubkey(cert, subject_key);
      X509_NAME* name = X509_get_subject_name(cert);
      X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                 reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
      X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name);
      X509_sign(cert, issuer_key, EVP_sha256());
      return cert;
    };
    ca_cert_.reset(make_cert("ostrel test CA", ca_key_.get(), nullptr, ca_key_.get()));
    cert_.reset(make_cert("127.0.0.1", key_.get(), ca_cert_.get(), ca_key_.get()));
  }

  struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
  };
  struct CertFree {
    void operator()(X509* c) const { X509_free(c); }
  };
  Scheme scheme_;
  std::unique_ptr<EVP_PKEY, KeyFree> key_, ca_key_;
  std::unique_ptr<X509, CertFree> cert_, ca_cert_;
  mutable std::mutex mu_;
  std::vector<Request> requests_;
  int status_ = 200;
  std::string body_ = "{}";
  std::string content_type_ = "application/json";
  std::string location_;
  std::atomic<bool> stopping_{false};
  std::unique_ptr<httplib::Server> server_;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace ostrel::testing
