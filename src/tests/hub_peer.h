#pragma once

// The stand-in service (tests/peers/device_hub.mjs) run as a program for
// the account side's tests: its scripted answers in a config file, its port
// read from its first line, each account-side request it kept read as one
// JSON line. It ends when its standard input closes, which the destructor
// does before it waits for it.

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "common/json.h"
#include "tests/support/build_paths.h"

namespace zor::app::testing_support {

class HubPeer {
 public:
  explicit HubPeer(const Json& config) {
    ::signal(SIGPIPE, SIG_IGN);
    static int counter = 0;
    config_ = std::filesystem::temp_directory_path() /
              ("zor-hub-" + std::to_string(::getpid()) + "-" + std::to_string(++counter) + ".json");
    std::ofstream(config_) << config.dump();
    int in[2];
    int out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::close(in[0]), ::close(in[1]), ::close(out[0]), ::close(out[1]);
      const std::string script = std::string(zor::build_paths::peers_dir) + "/device_hub.mjs";
      const std::string file = config_.string();
      ::execlp("node", "node", script.c_str(), file.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
    if (auto line = read_line()) {
      port = std::atoi(line->c_str());
      // With a storage side: its port after a space.
      if (const auto space = line->find(' '); space != std::string::npos) storage_port = std::atoi(line->c_str() + space + 1);
    }
  }
  ~HubPeer() {
    if (stdin_ >= 0) ::close(stdin_);
    if (pid_ > 0) {
      int status = 0;
      // A 30 s guard, then the peer is ended.
      for (int i = 0; i < 3000; ++i) {
        if (::waitpid(pid_, &status, WNOHANG) == pid_) break;
        if (i == 2999) {
          ::kill(pid_, SIGKILL);
          ::waitpid(pid_, &status, 0);
        }
        ::usleep(10'000);
      }
    }
    if (stdout_ >= 0) ::close(stdout_);
    std::error_code ignored;
    std::filesystem::remove(config_, ignored);
  }
  HubPeer(const HubPeer&) = delete;
  HubPeer& operator=(const HubPeer&) = delete;

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port); }
  // With a `tls` config: the HTTPS address (the certificate names localhost
  // and 127.0.0.1).
  std::string secure_base() const { return "https://127.0.0.1:" + std::to_string(port); }

  // Answers every request the peer holds (a scripted "hold").
  void release() {
    static constexpr char kLine[] = "{\"release\": true}\n";
    if (stdin_ >= 0) (void)!::write(stdin_, kLine, sizeof kLine - 1);
  }

  // The next request the peer kept ({method, url, headers, body}); none
  // when none came within `wait` of real time.
  std::optional<Json> next_request(std::chrono::milliseconds wait = std::chrono::seconds(30)) {
    auto line = read_line(wait);
    if (!line) return std::nullopt;
    auto parsed = parse_json(*line);
    if (!parsed) return std::nullopt;
    return std::move(*parsed);
  }

  int port = 0;
  int storage_port = 0;

 private:
  std::optional<std::string> read_line(std::chrono::milliseconds wait = std::chrono::seconds(30)) {
    const auto until = std::chrono::steady_clock::now() + wait;
    for (;;) {
      if (const auto end = buffer_.find('\n'); end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0 || stdout_ < 0) return std::nullopt;
      pollfd ready{stdout_, POLLIN, 0};
      if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char chunk[4096];
      const auto got = ::read(stdout_, chunk, sizeof chunk);
      if (got <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(got));
    }
  }

  std::filesystem::path config_;
  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  std::string buffer_;
};

}  // namespace zor::app::testing_support
