// The hand-driven DevTools peer of peer_server.h: one websocket connection
// served on its own thread.

#include "driver/core/browser/cdp/tests/peer_server.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

namespace zor::driver::core::browser::testing {

class PeerServer::Server {
 public:
  Server(const std::string& address, Answer answer, bool reads)
      : acceptor_(context_, {boost::asio::ip::make_address(address), 0}), answer_(std::move(answer)), reads_(reads) {
    port_ = acceptor_.local_endpoint().port();
    accept();
    thread_ = std::thread([this] { context_.run(); });
  }
  ~Server() {
    boost::asio::post(context_, [this] {
      boost::system::error_code ignored;
      acceptor_.close(ignored);
      if (ws_) {
        boost::beast::get_lowest_layer(*ws_).socket().close(ignored);
      }
    });
    thread_.join();
  }

  std::uint16_t port() const { return port_; }
  std::string url(const std::string& host) const {
    return "ws://" + host + ":" + std::to_string(port_) + "/devtools/browser/test";
  }

  void send_text(std::string text) { queue(Out{Out::text, std::move(text)}); }
  void send_binary(std::string data) { queue(Out{Out::binary, std::move(data)}); }
  void send_ping() { queue(Out{Out::ping, {}}); }
  void send_pong() { queue(Out{Out::pong, {}}); }
  void send_close() { queue(Out{Out::close, {}}); }
  // Ends the TCP connection without a close message.
  void drop() {
    boost::asio::post(context_, [this] {
      boost::system::error_code ignored;
      if (ws_) {
        boost::beast::get_lowest_layer(*ws_).socket().close(ignored);
      }
    });
  }

  // The received texts once there are at least `count`; ends the process
  // after 10 s without them.
  std::vector<std::string> await_messages(std::size_t count) const {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, std::chrono::seconds(10), [&] { return received_.size() >= count; })) {
      std::fprintf(stderr, "the peer got %zu messages, not %zu, in 10 s\n", received_.size(), count);
      std::abort();
    }
    return received_;
  }
  // Waits (10 s at most) until everything queued has been written.
  void await_sent() const {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, std::chrono::seconds(10), [&] { return queued_ == 0; })) {
      std::fprintf(stderr, "the peer could not send in 10 s\n");
      std::abort();
    }
  }
  // Waits (10 s at most) until the client has gone.
  void await_client_gone() const {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, std::chrono::seconds(10), [&] { return client_gone_; })) {
      std::fprintf(stderr, "the client did not go in 10 s\n");
      std::abort();
    }
  }
  // The handshake request's header names, in order.
  std::vector<std::string> header_names() const {
    std::lock_guard lock(mutex_);
    return headers_;
  }
  int accepted() const {
    std::lock_guard lock(mutex_);
    return accepted_;
  }

 private:
  struct Out {
    enum Kind { text, binary, ping, pong, close } kind;
    std::string data;
    bool counted = true;  // queued by the test (answers are not)
  };
  using Stream = boost::beast::websocket::stream<boost::beast::tcp_stream>;

  void accept() {
    acceptor_.async_accept([this](const boost::system::error_code& ec, boost::asio::ip::tcp::socket socket) {
      if (ec) {
        return;
      }
      {
        std::lock_guard lock(mutex_);
        ++accepted_;
      }
      socket.set_option(boost::asio::ip::tcp::no_delay(true));
      ws_ = std::make_unique<Stream>(std::move(socket));
      ws_->read_message_max(0);  // no limit: the peer may be sent anything
      boost::beast::http::async_read(
          boost::beast::get_lowest_layer(*ws_), head_, request_,
          [this](const boost::system::error_code& read_error, std::size_t) {
            if (read_error) {
              gone();
              return;
            }
            {
              std::lock_guard lock(mutex_);
              for (const auto& field : request_) {
                headers_.emplace_back(field.name_string());
              }
            }
            ws_->async_accept(request_, [this](const boost::system::error_code& accept_error) {
              if (accept_error) {
                gone();
                return;
              }
              open_ = true;
              if (reads_) {
                read();
              }
              write_next();
            });
          });
    });
  }

  void read() {
    ws_->async_read(buffer_, [this](const boost::system::error_code& ec, std::size_t) {
      if (ec) {
        gone();
        return;
      }
      std::string text = boost::beast::buffers_to_string(buffer_.data());
      buffer_.consume(buffer_.size());
      {
        std::lock_guard lock(mutex_);
        received_.push_back(text);
      }
      changed_.notify_all();
      if (answer_) {
        for (std::string& reply : answer_(text)) {
          push(Out{Out::text, std::move(reply), false});
        }
      }
      read();
    });
  }

  void queue(Out out) {
    {
      std::lock_guard lock(mutex_);
      ++queued_;
    }
    boost::asio::post(context_, [this, out = std::move(out)]() mutable { push(std::move(out)); });
  }
  // On the server's thread.
  void push(Out out) {
    outbox_.push_back(std::move(out));
    if (outbox_.size() == 1 && open_) {
      write_next();
    }
  }
  void write_next() {
    if (outbox_.empty() || !open_) {
      return;
    }
    Out& out = outbox_.front();
    auto done = [this](const boost::system::error_code&, std::size_t = 0) { sent(); };
    switch (out.kind) {
      case Out::text:
      case Out::binary:
        ws_->binary(out.kind == Out::binary);
        ws_->async_write(boost::asio::buffer(out.data), done);
        break;
      case Out::ping:
        ws_->async_ping({}, [done](const boost::system::error_code& ec) { done(ec); });
        break;
      case Out::pong:
        ws_->async_pong({}, [done](const boost::system::error_code& ec) { done(ec); });
        break;
      case Out::close:
        ws_->async_close(boost::beast::websocket::close_code::normal,
                         [done](const boost::system::error_code& ec) { done(ec); });
        break;
    }
  }
  void sent() {
    if (outbox_.empty()) {
      return;
    }
    const bool counted = outbox_.front().counted;
    outbox_.pop_front();
    {
      std::lock_guard lock(mutex_);
      if (counted && queued_ > 0) {
        --queued_;
      }
    }
    changed_.notify_all();
    write_next();
  }
  void gone() {
    open_ = false;
    {
      std::lock_guard lock(mutex_);
      client_gone_ = true;
      queued_ = 0;
    }
    outbox_.clear();
    changed_.notify_all();
  }

  boost::asio::io_context context_;
  boost::asio::ip::tcp::acceptor acceptor_;
  Answer answer_;
  bool reads_ = true;
  std::uint16_t port_ = 0;
  std::thread thread_;
  // The server thread's own.
  std::unique_ptr<Stream> ws_;
  boost::beast::flat_buffer head_;
  boost::beast::http::request<boost::beast::http::empty_body> request_;
  boost::beast::flat_buffer buffer_;
  std::deque<Out> outbox_;
  bool open_ = false;
  // Shared with the test's thread.
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> received_;
  std::vector<std::string> headers_;
  std::size_t queued_ = 0;
  int accepted_ = 0;
  bool client_gone_ = false;
};


PeerServer::PeerServer(const std::string& address, Answer answer, bool reads)
    : server_(std::make_unique<Server>(address, std::move(answer), reads)) {}
PeerServer::~PeerServer() = default;

std::uint16_t PeerServer::port() const { return server_->port(); }
std::string PeerServer::url(const std::string& host) const { return server_->url(host); }
void PeerServer::send_text(std::string text) { server_->send_text(std::move(text)); }
void PeerServer::send_binary(std::string data) { server_->send_binary(std::move(data)); }
void PeerServer::send_ping() { server_->send_ping(); }
void PeerServer::send_pong() { server_->send_pong(); }
void PeerServer::send_close() { server_->send_close(); }
void PeerServer::drop() { server_->drop(); }
std::vector<std::string> PeerServer::await_messages(std::size_t count) const { return server_->await_messages(count); }
void PeerServer::await_sent() const { server_->await_sent(); }
void PeerServer::await_client_gone() const { server_->await_client_gone(); }
std::vector<std::string> PeerServer::header_names() const { return server_->header_names(); }
int PeerServer::accepted() const { return server_->accepted(); }

}  // namespace zor::driver::core::browser::testing
