// The Link seam of the SQL Server driver for tests: a fake server that
// records every text each session sends, with its bound values, and answers
// with fed results in the forms the ODBC link reads them, and a driver
// connected through it.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/error.h"
#include "driver/mssql/driver.h"

namespace ostrel::driver::mssql::seam {

using K = WireValue::Kind;

// One fed value.
struct Fed {
  K kind = K::kNull;
  int64_t integer = 0;
  double real = 0;
  std::string text;
};
inline Fed T(std::string s) { return {K::kText, 0, 0, std::move(s)}; }
inline Fed I(int64_t v) { return {K::kInt, v, 0, ""}; }
inline Fed Null() { return {}; }

struct FedResult {
  std::vector<WireColumn> columns;  // none: a statement without a result set
  std::vector<std::vector<Fed>> rows;
  int64_t affected = -1;
};

// What the fake server answers to one text: results, then (when set) a
// refusal after them.
struct Reply {
  std::vector<FedResult> results;
  std::string error;
};

struct Sent {
  int link;
  std::string text;
  std::vector<Json> args;
};

// The texts every link of one driver received, and the answers it gives.
struct Wire {
  std::mutex mu;
  std::vector<Sent> sent;
  std::map<std::string, Reply> replies;   // by exact text
  std::map<std::string, Reply> starting;  // by a piece of the text; others: no result
  int links = 0;
  int fetched = 0;  // rows fetched of the scripted replies
  std::string connection_string;
  std::string connect_error;
  int trancount = 0;  // what @@TRANCOUNT answers

  std::vector<std::string> Texts() {
    std::lock_guard lock(mu);
    std::vector<std::string> out;
    for (const auto& s : sent) out.push_back(s.text);
    return out;
  }
  // The texts sent, without the session set-up and checks.
  std::vector<Sent> Calls() {
    std::lock_guard lock(mu);
    std::vector<Sent> out;
    for (const auto& s : sent) {
      if (s.text.rfind("SET ANSI_NULLS", 0) == 0 || s.text == "SELECT @@TRANCOUNT, DB_NAME()" ||
          s.text == "SELECT 1") {
        continue;
      }
      out.push_back(s);
    }
    return out;
  }
};

class FakeLink final : public Link {
 public:
  FakeLink(std::shared_ptr<Wire> wire, int id) : wire_(std::move(wire)), id_(id) {}
  bool Broken() const override { return false; }
  void Run(const Context& ctx, const std::string& text, const std::vector<Json>& args,
           ResultReader& reader) override {
    ctx.ThrowIfDone();
    Reply reply;
    bool scripted = false;
    {
      std::lock_guard lock(wire_->mu);
      wire_->sent.push_back({id_, text, args});
      if (text.rfind("SET ANSI_NULLS", 0) == 0) {
        reply.results.push_back({{{"", "nvarchar"}}, {{T("master")}}});
      } else if (text == "SELECT @@TRANCOUNT, DB_NAME()") {
        reply.results.push_back({{{"", "int"}, {"", "nvarchar"}}, {{I(wire_->trancount), T(db_)}}});
      } else if (auto it = wire_->replies.find(text); it != wire_->replies.end()) {
        reply = it->second;
        scripted = true;
      } else {
        for (const auto& [start, r] : wire_->starting) {
          if (text.find(start) != std::string::npos) reply = r;
        }
      }
    }
    if (text.rfind("USE [", 0) == 0 && reply.error.empty()) {
      db_ = text.substr(5, text.size() - 6);
    }
    for (const auto& result : reply.results) {
      if (result.columns.empty()) {
        reader.Affected(result.affected);
        continue;
      }
      if (!reader.Columns(result.columns)) continue;
      for (const auto& row : result.rows) {
        if (!reader.More()) return;
        {
          std::lock_guard lock(wire_->mu);
          if (scripted) ++wire_->fetched;
        }
        if (!reader.Wanted()) continue;
        std::vector<WireValue> values;
        for (const auto& f : row) {
          values.push_back({f.kind, f.integer, f.real, f.text});
        }
        reader.Row(values);
      }
    }
    if (!reply.error.empty()) throw Error(reply.error);
  }

 private:
  std::shared_ptr<Wire> wire_;
  int id_;
  std::string db_ = "master";
};

inline LinkFactory FakeLinks(std::shared_ptr<Wire> wire) {
  return
      [wire](const Context&, const std::string& connection_string, int) -> std::unique_ptr<Link> {
        std::lock_guard lock(wire->mu);
        wire->connection_string = connection_string;
        if (!wire->connect_error.empty()) throw Error(wire->connect_error);
        return std::make_unique<FakeLink>(wire, ++wire->links);
      };
}

inline ConnectionConfig Config() {
  ConnectionConfig c;
  c.type = "mssql";
  c.host = "db.example";
  c.port = 1433;
  c.username = "sa";
  c.password = "secret";
  return c;
}

struct Connected {
  std::shared_ptr<Wire> wire = std::make_shared<Wire>();
  std::shared_ptr<Driver> driver = std::make_shared<Driver>(FakeLinks(wire));
  Connected() { driver->Connect(Context::Background(), Config()); }
};

}  // namespace ostrel::driver::mssql::seam
