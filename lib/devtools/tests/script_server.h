#pragma once

// Test peers of the DevTools connection: a scripted DevTools server (one
// websocket connection on a loopback address, answering each command with
// the frames a table gives) and a bare listener that counts connections and
// never answers. Both run on their own threads with blocking sockets.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include "common/json.h"

namespace zor::devtools::testing {

// Ends a blocking accept: connects to the listener once and hangs up.
inline void wake_accept(const boost::asio::ip::tcp::endpoint& endpoint) {
  boost::asio::io_context context;
  boost::asio::ip::tcp::socket socket(context);
  boost::system::error_code ignored;
  socket.connect(endpoint, ignored);
  socket.close(ignored);
}

// One frame the server sends.
struct Frame {
  enum class Kind : std::uint8_t { text, binary, close } kind = Kind::text;
  std::string data;

  static Frame text(std::string data) { return {Kind::text, std::move(data)}; }
  static Frame json(const Json& value) { return {Kind::text, compact(value)}; }
  static Frame binary(std::string data) { return {Kind::binary, std::move(data)}; }
  static Frame close() { return {Kind::close, {}}; }
};

// The frames answering one command (as parsed JSON; null when it was not).
using Script = std::function<std::vector<Frame>(const Json& command)>;

// A reply {"id": <command's id>, "result": result}.
inline Frame reply(const Json& command, Json result = Json::object()) {
  Json out = Json::object();
  out["id"] = command["id"];
  out["result"] = std::move(result);
  return Frame::json(out);
}

class ScriptServer {
 public:
  explicit ScriptServer(Script script, const std::string& address = "127.0.0.1")
      : acceptor_(context_, {boost::asio::ip::make_address(address), 0}), script_(std::move(script)) {
    port_ = acceptor_.local_endpoint().port();
    thread_ = std::thread([this] { serve(); });
  }
  ~ScriptServer() {
    boost::system::error_code ignored;
    wake_accept(acceptor_.local_endpoint(ignored));
    {
      std::lock_guard lock(mutex_);
      if (socket_) {
        // Ends the server's blocking read; the server thread closes it.
        socket_->shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
      }
    }
    thread_.join();
    acceptor_.close(ignored);
  }

  std::uint16_t port() const { return port_; }
  std::string endpoint(const std::string& host = "127.0.0.1") const {
    return "ws://" + host + ":" + std::to_string(port_) + "/devtools/browser/test";
  }
  std::vector<Json> commands() const {
    std::lock_guard lock(mutex_);
    return commands_;
  }
  // The commands once at least `count` have come in: a client that sends
  // without waiting for the reply returns before the server has read it.
  // Ends the process after 10 s of real time without them.
  std::vector<Json> await_commands(std::size_t count) const {
    std::unique_lock lock(mutex_);
    if (!received_.wait_for(lock, std::chrono::seconds(10), [&] { return commands_.size() >= count; })) {
      std::fprintf(stderr, "the scripted server got %zu commands, not %zu, in 10 s\n", commands_.size(), count);
      std::abort();
    }
    return commands_;
  }
  std::string request_target() const {
    std::lock_guard lock(mutex_);
    return target_;
  }
  bool has_user_agent() const { return user_agent_; }

 private:
  void serve() {
    namespace beast = boost::beast;
    namespace websocket = beast::websocket;
    try {
      boost::asio::ip::tcp::socket accepted(context_);
      acceptor_.accept(accepted);
      // Replies go out at once, as a browser's do: with Nagle's algorithm a
      // second small reply waited for the client's delayed acknowledgement
      // (up to 40 ms of real time, far more on a moving manual clock).
      boost::system::error_code ignored;
      accepted.set_option(boost::asio::ip::tcp::no_delay(true), ignored);
      websocket::stream<boost::asio::ip::tcp::socket> ws(std::move(accepted));
      {
        std::lock_guard lock(mutex_);
        socket_ = &ws.next_layer();
      }
      struct Forget {
        ScriptServer* server;
        ~Forget() {
          std::lock_guard lock(server->mutex_);
          server->socket_ = nullptr;
        }
      } forget{this};
      beast::flat_buffer head;
      beast::http::request<beast::http::string_body> request;
      beast::http::read(ws.next_layer(), head, request);
      {
        std::lock_guard lock(mutex_);
        target_ = std::string(request.target());
      }
      user_agent_ = request.count(beast::http::field::user_agent) != 0;
      ws.accept(request);
      for (;;) {
        beast::flat_buffer buffer;
        ws.read(buffer);
        auto parsed = parse_json(beast::buffers_to_string(buffer.data()));
        const Json command = parsed ? *parsed : Json(nullptr);
        {
          std::lock_guard lock(mutex_);
          commands_.push_back(command);
        }
        received_.notify_all();
        for (const Frame& frame : script_(command)) {
          if (frame.kind == Frame::Kind::close) {
            ws.close(websocket::close_code::normal);
            return;
          }
          ws.binary(frame.kind == Frame::Kind::binary);
          ws.write(boost::asio::buffer(frame.data));
        }
      }
    } catch (const std::exception&) {
      // The client went away or the server is shutting down.
    }
  }

  boost::asio::io_context context_;
  boost::asio::ip::tcp::acceptor acceptor_;
  Script script_;
  std::uint16_t port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  mutable std::condition_variable received_;
  boost::asio::ip::tcp::socket* socket_ = nullptr;
  std::vector<Json> commands_;
  std::string target_;
  std::atomic<bool> user_agent_{false};
};

// Accepts connections, counts them and never answers; reports whether the
// first accepted socket was closed by its peer.
class SilentListener {
 public:
  explicit SilentListener(const std::string& address = "127.0.0.1")
      : acceptor_(context_, {boost::asio::ip::make_address(address), 0}) {
    port_ = acceptor_.local_endpoint().port();
    thread_ = std::thread([this] {
      try {
        boost::asio::ip::tcp::socket accepted(context_);
        acceptor_.accept(accepted);
        if (closing_) {
          return;
        }
        ++accepted_;
        char byte[4096];
        boost::system::error_code ec;
        // The handshake request arrives, then nothing until the client closes.
        while (!ec) {
          accepted.read_some(boost::asio::buffer(byte), ec);
        }
        peer_closed_ = true;
      } catch (const std::exception&) {
      }
    });
  }
  ~SilentListener() {
    closing_ = true;
    boost::system::error_code ignored;
    if (accepted_ == 0) {
      wake_accept(acceptor_.local_endpoint(ignored));
    }
    if (thread_.joinable()) {
      thread_.join();
    }
    acceptor_.close(ignored);
  }
  std::uint16_t port() const { return port_; }
  int accepted() const { return accepted_; }
  bool peer_closed() const { return peer_closed_; }
  // Waits until the accepted connection has been closed by the client.
  void join() { thread_.join(); }

 private:
  boost::asio::io_context context_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::atomic<int> accepted_{0};
  std::atomic<bool> peer_closed_{false};
  std::atomic<bool> closing_{false};
};

}  // namespace zor::devtools::testing
