#pragma once

// A service of the tests' own on 127.0.0.1, on a thread of its own: POST
// /api/devices/connect answers from a script (no proof check: the Node
// service checks proofs), and websocket upgrades on any path become
// sessions that record every frame they read and take commands from the
// test (send a text or binary message, close, stop reading, drop).

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace zor::infra::device_core::testing_support {

struct HubFrame {
  enum class Kind { text, binary, ping, close };
  Kind kind;
  std::string data;  // a close: its reason's code in decimal, "" for none
};

struct HubSession {
  std::string target;
  std::string authorization;
  std::vector<HubFrame> frames;
  bool ended = false;  // the connection is gone
};

class FakeHub {
 public:
  FakeHub();
  ~FakeHub();

  std::uint16_t port() const { return port_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

  void script_connect(unsigned status, std::string body);
  std::size_t connect_requests() const;

  // Waits (30 s at most, real time: a guard) until `ready` holds over the
  // sessions; false when it never did.
  bool wait(const std::function<bool(const std::vector<HubSession>&)>& ready,
            std::chrono::milliseconds guard = std::chrono::seconds(30)) const;
  std::vector<HubSession> sessions() const;

  void send_text(std::size_t session, std::string text);
  void send_binary(std::size_t session, std::string bytes);
  void close(std::size_t session);  // a close frame without payload
  // Sessions accepted from now on never read (so they answer no ping).
  void accept_silent(bool silent);
  // Ends the connection without a close frame (the peer reads its end).
  void drop(std::size_t session);
  // Drops every session and refuses new ones.
  void end_all();

  struct Live;  // one websocket session, on the hub's thread

 private:
  void accept();
  void note(const std::function<void()>& change);

  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<HubSession> sessions_;
  std::vector<std::shared_ptr<Live>> live_;
  std::deque<std::pair<unsigned, std::string>> answers_;
  std::size_t connect_requests_ = 0;
  bool silent_ = false;
  std::thread thread_;
};

}  // namespace zor::infra::device_core::testing_support
