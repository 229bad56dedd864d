#pragma once

// A test fixture standing between the driver and a "person's" Chromium: a
// loopback TCP proxy that holds each new connection (the websocket upgrade
// included) until the test lets it through, as a browser's own consent
// prompt would, then relays bytes both ways. `let_through` is the person
// pressing Allow for one more connection, `cancel_waiting` pressing Cancel;
// `drop_all` kills every relayed connection. Every wait is bounded; the
// destructor closes everything and joins its threads.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <thread>

namespace zor::driver::core::browser::testing {

class ConsentGateProxy {
 public:
  explicit ConsentGateProxy(std::uint16_t upstream_port) : upstream_port_(upstream_port) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 16) != 0) {
      return;
    }
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  ConsentGateProxy(const ConsentGateProxy&) = delete;
  ConsentGateProxy& operator=(const ConsentGateProxy&) = delete;
  ~ConsentGateProxy() {
    stopping_.store(true);
    {
      std::lock_guard lock(mutex_);
      changed_.notify_all();
    }
    if (acceptor_.joinable()) acceptor_.join();
    for (auto& relay : relays_) {
      if (relay.joinable()) relay.join();
    }
    if (listener_ >= 0) ::close(listener_);
  }

  std::uint16_t port() const { return port_; }
  // Lets one more held connection through.
  void let_through() {
    std::lock_guard lock(mutex_);
    ++allowed_;
    changed_.notify_all();
  }
  // Refuses every connection held now.
  void cancel_waiting() {
    std::lock_guard lock(mutex_);
    cancelled_ = waiting_;
    changed_.notify_all();
  }
  // Ends every relayed connection.
  void drop_all() {
    std::lock_guard lock(mutex_);
    ++generation_;
  }
  int accepted() const {
    std::lock_guard lock(mutex_);
    return accepted_;
  }
  // Bytes relayed from the driver's side to the browser so far: a command
  // the driver refuses to send leaves it unchanged.
  std::size_t forwarded_to_browser() const { return forwarded_.load(); }

 private:
  void accept_loop() {
    while (!stopping_.load()) {
      pollfd readable{listener_, POLLIN, 0};
      if (::poll(&readable, 1, 50) <= 0) continue;
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      std::lock_guard lock(mutex_);
      const int number = ++accepted_;
      relays_.emplace_back([this, client, number] { relay(client, number); });
    }
  }

  void relay(int client, int number) {
    bool through = false;
    int generation = 0;
    {
      std::unique_lock lock(mutex_);
      ++waiting_;
      through = changed_.wait_for(lock, std::chrono::seconds(10), [&] {
        return stopping_.load() || allowed_ >= number || cancelled_ > 0;
      }) && allowed_ >= number && !stopping_.load();
      if (!through && cancelled_ > 0) --cancelled_;
      --waiting_;
      generation = generation_;
    }
    const int upstream = through ? connect_upstream() : -1;
    if (upstream >= 0) {
      pump(client, upstream, generation);
      ::close(upstream);
    }
    ::close(client);
  }

  int connect_upstream() const {
    const int upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(upstream_port_);
    if (upstream < 0 || ::connect(upstream, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      if (upstream >= 0) ::close(upstream);
      return -1;
    }
    return upstream;
  }

  // Relays until either side ends, the proxy stops or `drop_all` is called.
  void pump(int client, int upstream, int generation) {
    char buffer[64 * 1024];
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (stopping_.load() || generation_ != generation) return;
      }
      pollfd fds[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
      if (::poll(fds, 2, 50) < 0) return;
      for (int i = 0; i < 2; ++i) {
        if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
        const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
        if (got <= 0) return;
        const int to = i == 0 ? upstream : client;
        if (i == 0) forwarded_ += static_cast<std::size_t>(got);
        for (ssize_t sent = 0; sent < got;) {
          const ssize_t wrote = ::write(to, buffer + sent, static_cast<std::size_t>(got - sent));
          if (wrote <= 0) return;
          sent += wrote;
        }
      }
    }
  }

  const std::uint16_t upstream_port_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  int accepted_ = 0;
  int allowed_ = 0;
  int waiting_ = 0;
  int cancelled_ = 0;
  int generation_ = 0;
  std::thread acceptor_;
  std::atomic<std::size_t> forwarded_{0};
  std::list<std::thread> relays_;
};

}  // namespace zor::driver::core::browser::testing
