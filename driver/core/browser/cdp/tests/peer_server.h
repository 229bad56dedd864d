#pragma once

// A DevTools peer the test drives by hand: it accepts one websocket
// connection on a loopback address, keeps the handshake's header names and
// every text message it receives, and sends what the test tells it to
// (texts, binary messages, pings, pongs, a close) whenever the test says,
// not only in answer to a command. An optional answer function replies to
// each received message. Runs on its own thread; every wait is bounded.
// Compiled once (peer_server.cpp, target zor_browser_cdp_test_peer): its
// Asio and Beast templates are most of a test program's compile otherwise.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zor::driver::core::browser::testing {

class PeerServer {
 public:
  // Texts to send in answer to one received text (none by default).
  using Answer = std::function<std::vector<std::string>(const std::string& received)>;

  // `reads` false: after the handshake the peer reads nothing more (a
  // browser that stopped reading its socket).
  explicit PeerServer(const std::string& address = "127.0.0.1", Answer answer = {}, bool reads = true);
  ~PeerServer();
  PeerServer(const PeerServer&) = delete;
  PeerServer& operator=(const PeerServer&) = delete;

  std::uint16_t port() const;
  std::string url(const std::string& host = "127.0.0.1") const;

  void send_text(std::string text);
  void send_binary(std::string data);
  void send_ping();
  void send_pong();
  void send_close();
  // Ends the TCP connection without a close message.
  void drop();

  // The received texts once there are at least `count`; ends the process
  // after 10 s without them.
  std::vector<std::string> await_messages(std::size_t count) const;
  // Waits (10 s at most) until everything queued has been written.
  void await_sent() const;
  // Waits (10 s at most) until the client has gone.
  void await_client_gone() const;
  // The handshake request's header names, in order.
  std::vector<std::string> header_names() const;
  int accepted() const;

 private:
  class Server;
  std::unique_ptr<Server> server_;
};

}  // namespace zor::driver::core::browser::testing
