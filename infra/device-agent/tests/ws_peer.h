#pragma once

// A websocket client for the agent's stream tests: Beast's client over a
// loopback TCP socket, on an I/O thread of its own. It logs what arrives, in
// order, as texts ("text:…", "binary:N", "ping", "pong", "close:CODE:REASON",
// "end"), and a test waits for log entries with a 30 s guard. Sends are
// handed to its thread and awaited.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

namespace zor::infra::device_agent::testing_support {

class WsPeer {
 public:
  using Decorate = std::function<void(boost::beast::websocket::request_type&)>;

  // Connects to 127.0.0.1:port and opens `target`; the handshake's
  // response is kept. Throws when the handshake fails.
  WsPeer(std::uint16_t port, const std::string& target, Decorate decorate = {})
      : socket_(io_), ws_(socket_) {
    socket_.connect({boost::asio::ip::address_v4::loopback(), port});
    if (decorate) {
      ws_.set_option(boost::beast::websocket::stream_base::decorator(std::move(decorate)));
    }
    ws_.handshake(response_, "127.0.0.1", target);
    ws_.control_callback([this](boost::beast::websocket::frame_type kind, boost::beast::string_view payload) {
      using boost::beast::websocket::frame_type;
      if (kind == frame_type::ping) {
        log("ping");
      } else if (kind == frame_type::pong) {
        log("pong");
      } else {
        log("close:" + std::to_string(ws_.reason().code) + ":" + std::string(ws_.reason().reason.data(), ws_.reason().reason.size()));
      }
      (void)payload;
    });
    thread_ = std::jthread([this] {
      read_next();
      io_.run();
    });
  }
  ~WsPeer() {
    boost::asio::post(io_, [this] {
      boost::system::error_code ignored;
      socket_.close(ignored);
      work_.reset();
    });
    thread_ = {};
  }

  const boost::beast::websocket::response_type& response() const { return response_; }

  // Sends one message (text unless `binary`) and waits for it to be written.
  boost::system::error_code send(std::string data, bool binary = false) {
    return run([this, data = std::move(data), binary](auto done) mutable {
      auto kept = std::make_shared<std::string>(std::move(data));
      ws_.binary(binary);
      ws_.async_write(boost::asio::buffer(*kept),
                      [kept, done](boost::system::error_code ec, std::size_t) { done(ec); });
    });
  }
  boost::system::error_code ping() {
    return run([this](auto done) { ws_.async_ping({}, [done](boost::system::error_code ec) { done(ec); }); });
  }
  boost::system::error_code close(std::uint16_t code = 1000) {
    return run([this, code](auto done) {
      ws_.async_close(boost::beast::websocket::close_reason(code),
                      [done](boost::system::error_code ec) { done(ec); });
    });
  }
  // Drops the connection at once, with no close message.
  void drop() {
    run([this](auto done) {
      boost::system::error_code ignored;
      socket_.close(ignored);
      done({});
    });
  }
  // Sends a ping and waits for its pong: what was sent before has been
  // read, and taken in, by the other side.
  bool barrier() {
    const std::size_t pongs = count("pong");
    if (ping()) {
      return false;
    }
    return wait_until([&](const std::vector<std::string>& entries) {
      std::size_t seen = 0;
      for (const auto& entry : entries) seen += entry == "pong";
      return seen > pongs;
    });
  }

  // Waits (30 s guard) until the log holds at least `n` entries; the log.
  std::vector<std::string> wait_entries(std::size_t n) {
    wait_until([n](const std::vector<std::string>& entries) { return entries.size() >= n; });
    return entries();
  }
  bool wait_for(const std::string& entry) {
    return wait_until([&](const std::vector<std::string>& entries) {
      for (const auto& e : entries) {
        if (e == entry) return true;
      }
      return false;
    });
  }
  bool wait_until(const std::function<bool(const std::vector<std::string>&)>& done) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return done(entries_); });
  }
  std::vector<std::string> entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
  }
  // The entries that are not pings or pongs.
  std::vector<std::string> messages() const {
    std::vector<std::string> kept;
    for (auto& entry : entries()) {
      if (entry != "ping" && entry != "pong") kept.push_back(entry);
    }
    return kept;
  }
  std::size_t count(const std::string& entry) const {
    std::size_t seen = 0;
    for (const auto& e : entries()) seen += e == entry;
    return seen;
  }

 private:
  void log(std::string entry) {
    {
      std::lock_guard lock(mutex_);
      entries_.push_back(std::move(entry));
    }
    changed_.notify_all();
  }
  void read_next() {
    ws_.async_read(buffer_, [this](boost::system::error_code ec, std::size_t) {
      if (ec) {
        log("end");
        return;
      }
      if (ws_.got_text()) {
        log("text:" + boost::beast::buffers_to_string(buffer_.data()));
      } else {
        log("binary:" + std::to_string(buffer_.size()));
        binaries_.push_back(boost::beast::buffers_to_string(buffer_.data()));
      }
      buffer_.consume(buffer_.size());
      read_next();
    });
  }
  template <class Start>
  boost::system::error_code run(Start start) {
    auto promise = std::make_shared<std::promise<boost::system::error_code>>();
    auto future = promise->get_future();
    boost::asio::post(io_, [start = std::move(start), promise]() mutable {
      start([promise](boost::system::error_code ec) { promise->set_value(ec); });
    });
    if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      return boost::asio::error::timed_out;
    }
    return future.get();
  }

 public:
  // The binary messages' bytes, in order (read on the peer's thread: look
  // only after a wait saw them logged).
  std::vector<std::string> binaries_;

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_{io_.get_executor()};
  boost::asio::ip::tcp::socket socket_;
  boost::beast::websocket::stream<boost::asio::ip::tcp::socket&> ws_;
  boost::beast::websocket::response_type response_;
  boost::beast::flat_buffer buffer_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> entries_;
  std::jthread thread_;
};

}  // namespace zor::infra::device_agent::testing_support
