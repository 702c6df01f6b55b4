// RespPeer — the hostile RESP server (resp_peer.py) started for one test: on
// a free loopback port, answering from a JSON array of rules (the script's
// opening comment describes them). A test target that uses it defines
// OSTREL_RESP_PEER as the script's path. A peer that does not start fails
// the test.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace ostrel::testing {

class RespPeer {
 public:
  explicit RespPeer(const std::string& rules) {
    char tmpl[] = "/tmp/ostrel-resp-XXXXXX";
    dir_ = mkdtemp(tmpl) ? tmpl : "";
    const std::string rules_path = dir_ + "/rules.json";
    std::ofstream(rules_path) << rules;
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
      execl("/usr/bin/python3", "python3", OSTREL_RESP_PEER, rules_path.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    FILE* f = fdopen(out[0], "r");
    char line[64] = {0};
    if (f && fgets(line, sizeof line, f)) port_ = std::atoi(line);
    if (f) fclose(f);
    if (port_ <= 0) ADD_FAILURE() << "the RESP peer did not start";
  }
  ~RespPeer() {
    if (stdin_ >= 0) close(stdin_);
    if (pid_ > 0) {
      int status = 0;
      // It stops when its stdin closes; a stuck one is ended.
      for (int i = 0; i < 40 && waitpid(pid_, &status, WNOHANG) == 0; ++i) usleep(50000);
      if (waitpid(pid_, &status, WNOHANG) == 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
      }
    }
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  RespPeer(const RespPeer&) = delete;
  RespPeer& operator=(const RespPeer&) = delete;

  int port() const { return port_; }

 private:
  std::string dir_;
  pid_t pid_ = -1;
  int stdin_ = -1;
  int port_ = 0;
};

}  // namespace ostrel::testing
