#pragma once

// Debian's Chromium, started headless for a test: a private profile in a
// temporary folder, remote debugging on a port it chooses, and no name
// resolving off this machine. The endpoint comes from its port file. The
// process is ours: its identity (process id and start time) is recorded as
// it starts, and it is signalled, by its process group, only while that
// identity still holds.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "lib/devtools/port_file.h"

extern char** environ;

namespace zor::infra::page::testing {

class Chromium {
 public:
  static constexpr const char* kBinary = "/usr/bin/chromium";

  // Whether Debian's Chromium is there (tests skip without it).
  static bool installed() { return access(kBinary, X_OK) == 0; }

  // Nothing when Chromium is not installed or announces no endpoint in 30 s.
  // `resolver_rules` are its host resolver rules (no name resolves by
  // default).
  // `user_data_dir`, when given, is the (existing) profile folder to use
  // instead of a temporary one; it is removed with the browser all the same.
  static std::optional<Chromium> start(const std::string& resolver_rules = "MAP * ~NOTFOUND",
                                       const std::optional<std::filesystem::path>& user_data_dir = std::nullopt) {
    const char* binary = kBinary;
    if (!installed()) {
      return std::nullopt;
    }
    // A private profile under a temporary data root of its own.
    std::error_code no_temp;
    const std::filesystem::path root = std::filesystem::temp_directory_path(no_temp);
    std::string pattern = (no_temp ? std::filesystem::path("/tmp") : root) / "zor-page-chromium-XXXXXX";
    if (user_data_dir) {
      pattern = user_data_dir->string();
    } else if (mkdtemp(pattern.data()) == nullptr) {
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
                                     "--host-resolver-rules=" + resolver_rules,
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
    // Chromium keeps its process singleton's socket in a folder of its own
    // under TMPDIR, removed only when it shuts down: killed, it leaves one
    // behind for every start. Inside the profile folder it goes with that;
    // a profile folder whose path leaves the socket's path (107 bytes at
    // most) no room gets a folder of its own in /tmp instead, removed with
    // the browser.
    std::filesystem::path temporary = browser.folder_ / "tmp";
    if (temporary.string().size() > 56) {
      std::string short_folder = "/tmp/zor-chromium-XXXXXX";
      if (mkdtemp(short_folder.data()) == nullptr) {
        return std::nullopt;
      }
      temporary = short_folder;
      browser.temporary_ = temporary;
    }
    std::error_code no_folder;
    std::filesystem::create_directory(temporary, no_folder);
    if (no_folder) {
      return std::nullopt;
    }
    std::vector<std::string> variables = {"TMPDIR=" + temporary.string()};
    for (char** variable = environ; *variable != nullptr; ++variable) {
      if (std::string_view(*variable).starts_with("TMPDIR=")) continue;
      variables.emplace_back(*variable);
    }
    std::vector<char*> envp;
    for (std::string& variable : variables) {
      envp.push_back(variable.data());
    }
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Its own process group, so the whole browser (renderers, GPU) ends with it.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    const int spawned = posix_spawn(&browser.pid_, binary, &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) {
      browser.pid_ = -1;
      return std::nullopt;
    }
    // Recorded before anything could signal it. The child is never reaped
    // before it is signalled, so its id cannot pass to another process in
    // between; the start time is checked all the same.
    browser.start_time_ = start_time_of(browser.pid_);
    if (!browser.start_time_) {
      return std::nullopt;
    }
    // Chromium writes its port file once it listens: wait for changes in
    // its folder (the watch is set before the first look, so none is missed).
    const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (watch < 0 ||
        inotify_add_watch(watch, browser.folder_.c_str(), IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE) < 0) {
      if (watch >= 0) close(watch);
      return std::nullopt;
    }
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
      if (auto endpoint = devtools::read_devtools_endpoint(browser.folder_)) {
        browser.endpoint_ = *endpoint;
        close(watch);
        return browser;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(give_up - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        break;
      }
      pollfd changed{watch, POLLIN, 0};
      if (poll(&changed, 1, static_cast<int>(left.count())) > 0) {
        char events[4096];
        while (read(watch, events, sizeof events) > 0) {
        }
      }
    }
    close(watch);
    return std::nullopt;
  }

  Chromium(Chromium&& other) noexcept
      : pid_(std::exchange(other.pid_, -1)),
        start_time_(other.start_time_),
        folder_(std::move(other.folder_)),
        temporary_(std::move(other.temporary_)),
        endpoint_(std::move(other.endpoint_)) {
    other.folder_.clear();
    other.temporary_.clear();
  }
  Chromium& operator=(Chromium&&) = delete;
  ~Chromium() {
    kill_now();
    for (const auto& folder : {folder_, temporary_}) {
      if (folder.empty()) continue;
      std::error_code ignored;
      std::filesystem::remove_all(folder, ignored);
    }
  }

  const std::string& endpoint() const { return endpoint_; }
  // The browser's main process (the one we started).
  pid_t pid() const { return pid_; }
  // Its profile folder.
  const std::filesystem::path& folder() const { return folder_; }

  // Kills the browser (its process group, by the id we started, while that
  // id is still the process we started) and reaps it.
  void kill_now() {
    if (pid_ > 0) {
      int status = 0;
      if (start_time_ && start_time_of(pid_) == start_time_) {
        ::kill(-pid_, SIGKILL);
        waitpid(pid_, &status, 0);
      } else {
        // Not the process we started (or unknown): no signal, no wait.
        waitpid(pid_, &status, WNOHANG);
      }
      pid_ = -1;
    }
  }

 private:
  Chromium() = default;

  // The process's start time in clock ticks since boot (field 22 of its
  // /proc stat line, read past the parenthesised command name).
  static std::optional<unsigned long long> start_time_of(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) {
      return std::nullopt;
    }
    const auto name_end = line.rfind(')');
    if (name_end == std::string::npos) {
      return std::nullopt;
    }
    std::istringstream fields(line.substr(name_end + 1));
    std::string field;
    // Fields 3 to 21, then the start time.
    for (int i = 3; i <= 21; ++i) {
      if (!(fields >> field)) {
        return std::nullopt;
      }
    }
    unsigned long long ticks = 0;
    if (!(fields >> ticks)) {
      return std::nullopt;
    }
    return ticks;
  }

  pid_t pid_ = -1;
  std::optional<unsigned long long> start_time_;
  std::filesystem::path folder_;
  // Its TMPDIR when the profile folder's path is too long to hold it.
  std::filesystem::path temporary_;
  std::string endpoint_;
};

}  // namespace zor::infra::page::testing
