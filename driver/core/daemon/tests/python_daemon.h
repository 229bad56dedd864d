#pragma once

// The stand-in daemon of `fake_daemon.py` run as a child process for one
// test: a real socket served by Python 3 from a script of answers, and the
// events it prints (connections, request lines, bytes sent) collected so a
// test can wait for them instead of sleeping.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/json.h"

extern char** environ;

namespace zor::driver::core::daemon::testing_daemon {

// Where the script is: under the working folder (the checkout, as CTest
// runs the tests) or above the test executable (the build tree sits in the
// checkout).
inline std::string fake_daemon_script() {
  const std::filesystem::path relative = "driver/core/daemon/tests/fake_daemon.py";
  std::error_code ignored;
  if (std::filesystem::exists(relative, ignored)) {
    return std::filesystem::absolute(relative, ignored).string();
  }
  std::filesystem::path folder = std::filesystem::read_symlink("/proc/self/exe", ignored).parent_path();
  for (; !folder.empty() && folder != folder.root_path(); folder = folder.parent_path()) {
    if (std::filesystem::exists(folder / relative, ignored)) {
      return (folder / relative).string();
    }
  }
  return relative.string();
}

class PythonDaemon {
 public:
  // Serves `socket_path` with `script` (see fake_daemon.py: the steps per
  // method), written to `socket_path` + ".script.json"; returns once the
  // socket listens.
  PythonDaemon(const std::string& socket_path, const Json& script) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe";
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const std::string python = "/usr/bin/python3";
    const std::string path = fake_daemon_script();
    // The script goes in a file beside the socket: an argument is bounded.
    const std::string script_path = socket_path + ".script.json";
    {
      std::ofstream file(script_path, std::ios::binary | std::ios::trunc);
      file << script.dump();
    }
    std::vector<char*> argv{const_cast<char*>(python.c_str()), const_cast<char*>(path.c_str()),
                            const_cast<char*>(socket_path.c_str()), const_cast<char*>(script_path.c_str()), nullptr};
    if (::posix_spawn(&pid_, python.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    reader_ = std::thread([this, fd = out[0]] { read_events(fd); });
    if (pid_ < 0) {
      ADD_FAILURE() << "cannot start python3 " << path;
      return;
    }
    wait_for([](const Json& event) { return event.value("event", "") == "listening"; }, 1);
  }

  ~PythonDaemon() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    reader_.join();
  }
  PythonDaemon(const PythonDaemon&) = delete;
  PythonDaemon& operator=(const PythonDaemon&) = delete;

  // Waits (at most 5 s) until `count` events satisfy `match`.
  bool wait_for(const std::function<bool(const Json&)>& match, std::size_t count) {
    std::unique_lock lock(mutex_);
    const bool seen = changed_.wait_for(lock, std::chrono::seconds(5), [&] { return matching(match) >= count; });
    if (!seen) {
      ADD_FAILURE() << "the fake daemon did not report " << count << " matching events; it reported " << log_text();
    }
    return seen;
  }
  bool wait_for_requests(std::size_t count) {
    return wait_for([](const Json& e) { return e.value("event", "") == "request"; }, count);
  }
  bool wait_for_closed(std::size_t count) {
    return wait_for([](const Json& e) { return e.value("event", "") == "closed"; }, count);
  }
  bool wait_for_sent(std::size_t count) {
    return wait_for([](const Json& e) { return e.value("event", "") == "sent"; }, count);
  }

  std::vector<Json> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // The request lines received so far, in order, without their line feeds.
  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> lines;
    for (const Json& event : events_) {
      if (event.value("event", "") == "request") lines.push_back(event.value("line", ""));
    }
    return lines;
  }
  // The connection each request arrived on, in order.
  std::vector<int> request_connections() const {
    std::lock_guard lock(mutex_);
    std::vector<int> connections;
    for (const Json& event : events_) {
      if (event.value("event", "") == "request") connections.push_back(event.value("conn", 0));
    }
    return connections;
  }
  std::size_t accepted() const {
    std::lock_guard lock(mutex_);
    std::size_t count = 0;
    for (const Json& event : events_) count += event.value("event", "") == "accepted" ? 1 : 0;
    return count;
  }
  std::uint64_t bytes_sent() const {
    std::lock_guard lock(mutex_);
    std::uint64_t total = 0;
    for (const Json& event : events_) {
      if (event.value("event", "") == "sent") total += event.value("bytes", std::uint64_t{0});
    }
    return total;
  }

 private:
  std::size_t matching(const std::function<bool(const Json&)>& match) const {
    std::size_t count = 0;
    for (const Json& event : events_) count += match(event) ? 1 : 0;
    return count;
  }
  std::string log_text() const {
    std::string text;
    for (const Json& event : events_) text += event.dump() + " ";
    return text;
  }
  void read_events(int fd) {
    std::string buffered;
    char chunk[4096];
    for (;;) {
      const ssize_t got = ::read(fd, chunk, sizeof chunk);
      if (got <= 0) break;
      buffered.append(chunk, static_cast<std::size_t>(got));
      for (std::size_t end; (end = buffered.find('\n')) != std::string::npos;) {
        Json event = Json::parse(buffered.substr(0, end), nullptr, false);
        buffered.erase(0, end + 1);
        {
          std::lock_guard lock(mutex_);
          events_.push_back(std::move(event));
        }
        changed_.notify_all();
      }
    }
    ::close(fd);
  }

  pid_t pid_ = -1;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Json> events_;
  std::thread reader_;
};

}  // namespace zor::driver::core::daemon::testing_daemon
