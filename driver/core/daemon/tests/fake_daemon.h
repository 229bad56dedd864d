#pragma once

// Test daemons for the pipe client and the exchange: a real socket served by
// a thread that runs a script, and a clock that counts its reads.

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/clock.h"

namespace zor::driver::core::daemon::testing_daemon {

// A guard against a hang, not a timing assertion: a wait this long has failed.
constexpr auto kGuard = std::chrono::seconds(5);

// The value of a future the test waits for, at most kGuard; a failure (and
// nothing) when it is not ready by then.
template <class T>
inline std::optional<T> take(std::future<T> future) {
  if (future.wait_for(kGuard) != std::future_status::ready) {
    ADD_FAILURE() << "waited " << kGuard.count() << " s in vain";
    return std::nullopt;
  }
  return future.get();
}

inline bool arrived(std::future<void> future) {
  if (future.wait_for(kGuard) != std::future_status::ready) {
    ADD_FAILURE() << "waited " << kGuard.count() << " s in vain";
    return false;
  }
  future.get();
  return true;
}

// The process's time, counting how often the code under test reads it: the
// connection reads the clock once per connection attempt and once per time
// slice of an exchange, so a test can order its daemon after the client's
// attempts or slices instead of sleeping.
class CountingClock final : public Clock {
 public:
  Steady now() const override {
    {
      std::lock_guard lock(mutex_);
      ++reads_;
    }
    changed_.notify_all();
    return std::chrono::steady_clock::now();
  }
  System wall_now() const override { return std::chrono::system_clock::now(); }
  std::size_t reads() const {
    std::lock_guard lock(mutex_);
    return reads_;
  }
  // Waits (at most kGuard) until the clock has been read `count` times.
  bool await_reads(std::size_t count) const {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, kGuard, [&] { return reads_ >= count; })) {
      ADD_FAILURE() << "the clock was read " << reads_ << " times, not " << count;
      return false;
    }
    return true;
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  mutable std::size_t reads_ = 0;
};

// ---- Fake daemons --------------------------------------------------------------

inline bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) {
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// Reads up to and including the next line feed (at most 5 s).
inline std::string read_line(int fd) {
  std::string line;
  char c = 0;
  pollfd ready{fd, POLLIN, 0};
  while (::poll(&ready, 1, 5000) == 1 && ::recv(fd, &c, 1, 0) == 1) {
    line.push_back(c);
    if (c == '\n') {
      break;
    }
  }
  return line;
}

// Reads until the client closes (at most 5 s of silence); the byte count.
inline std::size_t read_to_end(int fd) {
  std::size_t total = 0;
  std::vector<char> buffer(1 << 16);
  pollfd ready{fd, POLLIN, 0};
  while (::poll(&ready, 1, 5000) == 1) {
    ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (got <= 0) {
      break;
    }
    total += static_cast<std::size_t>(got);
  }
  return total;
}

// A daemon that serves one connection on a real socket with a script.
class FakeDaemon {
 public:
  using Script = std::function<void(int client)>;

  FakeDaemon(std::string path, Script script) : path_(std::move(path)) {
    thread_ = std::thread([this, script = std::move(script)] {
      int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
      if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 4) != 0) {
        ADD_FAILURE() << "fake daemon cannot listen on " << path_;
        ::close(listener);
        return;
      }
      listening_.set_value();
      pollfd ready{listener, POLLIN, 0};
      if (::poll(&ready, 1, 5000) == 1) {
        int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0) {
          script(client);
          ::close(client);
        }
      }
      ::close(listener);
    });
    if (listening_future_.wait_for(kGuard) != std::future_status::ready) {
      ADD_FAILURE() << "the fake daemon did not listen within " << kGuard.count() << " s";
    }
  }
  ~FakeDaemon() { thread_.join(); }

 private:
  std::string path_;
  std::promise<void> listening_;
  std::future<void> listening_future_ = listening_.get_future();
  std::thread thread_;
};

}  // namespace zor::driver::core::daemon::testing_daemon
