#pragma once

// Debian's Chromium, started headless for a test: a private profile in a
// temporary folder, remote debugging on a port it chooses, and no name
// resolving off this machine. The endpoint comes from its port file. The
// process is ours: it is killed by its id when the fixture ends.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "infra/page/port_file.h"

extern char** environ;

namespace zor::infra::page::testing {

class Chromium {
 public:
  // Nothing when Chromium is not installed or announces no endpoint in 30 s.
  static std::optional<Chromium> start() {
    const char* binary = "/usr/bin/chromium";
    if (access(binary, X_OK) != 0) {
      return std::nullopt;
    }
    char pattern[] = "/tmp/zor-page-chromium-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
      return std::nullopt;
    }
    Chromium browser;
    browser.folder_ = pattern;
    std::vector<std::string> args = {binary,
                                     "--headless=new",
                                     "--remote-debugging-port=0",
                                     "--user-data-dir=" + browser.folder_.string(),
                                     "--no-first-run",
                                     "--no-default-browser-check",
                                     "--disable-background-networking",
                                     "--host-resolver-rules=MAP * ~NOTFOUND",
                                     // A page's script opens chains of
                                     // windows in the opener tests.
                                     "--disable-popup-blocking"};
    if (geteuid() == 0) {
      args.emplace_back("--no-sandbox");
    }
    args.emplace_back("about:blank");
    std::vector<char*> argv;
    for (std::string& arg : args) {
      argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Its own process group, so the whole browser (renderers, GPU) ends with it.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    const int spawned = posix_spawn(&browser.pid_, binary, &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) {
      browser.pid_ = -1;
      return std::nullopt;
    }
    // Chromium writes its port file once it listens; nothing to wait on but
    // the file itself.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < give_up) {
      if (auto endpoint = read_devtools_endpoint(browser.folder_)) {
        browser.endpoint_ = *endpoint;
        return browser;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
  }

  Chromium(Chromium&& other) noexcept
      : pid_(std::exchange(other.pid_, -1)), folder_(std::move(other.folder_)), endpoint_(std::move(other.endpoint_)) {
    other.folder_.clear();
  }
  Chromium& operator=(Chromium&&) = delete;
  ~Chromium() {
    kill_now();
    if (!folder_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(folder_, ignored);
    }
  }

  const std::string& endpoint() const { return endpoint_; }

  // Kills the browser (its process group, by the id we started) and reaps it.
  void kill_now() {
    if (pid_ > 0) {
      ::kill(-pid_, SIGKILL);
      int status = 0;
      waitpid(pid_, &status, 0);
      pid_ = -1;
    }
  }

 private:
  Chromium() = default;
  pid_t pid_ = -1;
  std::filesystem::path folder_;
  std::string endpoint_;
};

}  // namespace zor::infra::page::testing
