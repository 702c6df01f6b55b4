// MongoStandIn — the MongoDB wire-protocol stand-in (mongo_stand_in.py, on
// python3-mockupdb) started for one test: on a free loopback port, answering
// from a script of rules, and recording every command document it receives.
// A test target that uses it defines OSTREL_MONGO_STAND_IN as the script's
// path. A stand-in that does not start fails the test.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/json.h"

namespace ostrel::testing {

class MongoStandIn {
 public:
  // rules: the JSON array of rules the script's opening comment describes;
  // the stand-in listens on address at port (0: a free one).
  explicit MongoStandIn(const std::string& rules = "[]", const std::string& address = "127.0.0.1",
                        int port = 0) {
    char tmpl[] = "/tmp/ostrel-mongo-XXXXXX";
    dir_ = mkdtemp(tmpl) ? tmpl : "";
    std::ofstream(dir_ + "/rules.json") << rules;
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) {
      ADD_FAILURE() << "pipe";
      return;
    }
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      close(in[1]);
      close(out[0]);
      std::string rules_path = dir_ + "/rules.json", log_path = dir_ + "/commands.log";
      std::string listen_port = std::to_string(port);
      execl("/usr/bin/python3", "python3", OSTREL_MONGO_STAND_IN, rules_path.c_str(),
            log_path.c_str(), address.c_str(), listen_port.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    FILE* f = fdopen(out[0], "r");
    char line[64] = {0};
    if (!f || !fgets(line, sizeof line, f)) {
      ADD_FAILURE() << "the MongoDB stand-in did not start";
    } else {
      port_ = std::atoi(line);
    }
    if (f) fclose(f);
    if (port_ <= 0) ADD_FAILURE() << "the MongoDB stand-in gave no port";
  }
  ~MongoStandIn() {
    if (stdin_ >= 0) close(stdin_);
    if (pid_ > 0) {
      int status = 0;
      // It stops when its stdin closes; a stuck one is ended.
      for (int i = 0; i < 100 && waitpid(pid_, &status, WNOHANG) == 0; ++i) usleep(50000);
      if (waitpid(pid_, &status, WNOHANG) == 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
      }
    }
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  MongoStandIn(const MongoStandIn&) = delete;
  MongoStandIn& operator=(const MongoStandIn&) = delete;

  int port() const { return port_; }

  // The command documents received so far (relaxed Extended JSON), in
  // order; only those named name (their first key, any case) when given.
  std::vector<Json> Commands(const std::string& name = "") const {
    std::vector<Json> out;
    std::ifstream in(dir_ + "/commands.log");
    std::string line;
    while (std::getline(in, line)) {
      Json doc = Json::parse(line, nullptr, false);
      if (!doc.is_object() || doc.empty()) continue;
      std::string first = doc.begin().key();
      auto lower = [](std::string s) {
        for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
      };
      if (name.empty() || lower(first) == lower(name)) out.push_back(std::move(doc));
    }
    return out;
  }

 private:
  std::string dir_;
  pid_t pid_ = -1;
  int stdin_ = -1;
  int port_ = 0;
};

}  // namespace ostrel::testing
