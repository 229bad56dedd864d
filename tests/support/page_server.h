#pragma once

// The test pages (tests/pages) served by Python's http.server on 127.0.0.1
// at a port it picks; Chromium reaches them as pages.zor.test,
// other.zor.test (a second origin) and elsewhere.test (a second site)
// through its host resolver rules. The server is our own child, signalled
// by the id we started it with.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

extern char** environ;

namespace zor::infra::page::testing {

// Chromium's resolver rules for the test pages: the two names to this
// machine, every other name to nowhere. other.zor.test is the same site as
// pages.zor.test; elsewhere.test is another site, whose frames Chromium puts
// in a process of their own.
inline constexpr const char* kPagesResolverRules =
    "MAP pages.zor.test 127.0.0.1, MAP other.zor.test 127.0.0.1, MAP elsewhere.test 127.0.0.1, MAP * ~NOTFOUND";

class PageServer {
 public:
  static bool installed() { return access("/usr/bin/python3", X_OK) == 0; }

  // Nothing when Python is missing or the server names no port in 30 s.
  static std::optional<PageServer> start() {
    if (!installed()) {
      return std::nullopt;
    }
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
      return std::nullopt;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    char python[] = "/usr/bin/python3";
    char script[] = "tests/pages/serve.py";
    char* argv[] = {python, script, nullptr};
    PageServer server;
    const int spawned = posix_spawn(&server.pid_, python, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawned != 0) {
      server.pid_ = -1;
      close(out[0]);
      return std::nullopt;
    }
    std::string line;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (line.find('\n') == std::string::npos) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(give_up - std::chrono::steady_clock::now()).count();
      pollfd readable{out[0], POLLIN, 0};
      if (left <= 0 || poll(&readable, 1, static_cast<int>(left)) <= 0) {
        break;
      }
      char chunk[64];
      const ssize_t got = read(out[0], chunk, sizeof chunk);
      if (got <= 0) {
        break;
      }
      line.append(chunk, static_cast<std::size_t>(got));
    }
    close(out[0]);
    const unsigned long port = std::strtoul(line.c_str(), nullptr, 10);
    if (port == 0 || port > 65535) {
      return std::nullopt;
    }
    server.port_ = static_cast<std::uint16_t>(port);
    return server;
  }

  PageServer(PageServer&& other) noexcept : pid_(std::exchange(other.pid_, -1)), port_(other.port_) {}
  PageServer& operator=(PageServer&&) = delete;
  ~PageServer() {
    if (pid_ > 0) {
      int status = 0;
      ::kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
  }

  std::uint16_t port() const { return port_; }
  // http://<host>:<port><path>
  std::string address(const std::string& path, const std::string& host = "pages.zor.test") const {
    return "http://" + host + ":" + std::to_string(port_) + path;
  }

 private:
  PageServer() = default;
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace zor::infra::page::testing
