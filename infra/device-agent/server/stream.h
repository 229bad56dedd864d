#pragma once

// The stream end a device-agent stream job serves: a readable and writable
// byte stream behind one interface, whatever carries it (a TCP socket in the
// tests and the loopback harness, the device link's in-memory pipe). It meets
// Asio's AsyncReadStream and AsyncWriteStream requirements, so Asio's and
// Beast's composed operations work on it; completion handlers keep their
// associated executor, allocator and cancellation slot across the erasure.
//
// This header brings in Asio: include it only where streams are made or
// served, never from a widely included header.

#include <array>
#include <cstddef>
#include <memory>
#include <utility>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/system/error_code.hpp>

namespace zor::infra::device_agent::server {

class AgentStream {
 public:
  using executor_type = boost::asio::any_io_executor;
  using IoSignature = void(boost::system::error_code, std::size_t);
  using IoHandler = boost::asio::any_completion_handler<IoSignature>;

  // Up to this many buffers of a gather write go out in one write; the rest
  // follow in the next (a write may be partial anyway).
  static constexpr std::size_t kMaxWriteBuffers = 16;
  struct WriteBuffers {
    using value_type = boost::asio::const_buffer;
    using const_iterator = const boost::asio::const_buffer*;
    std::array<boost::asio::const_buffer, kMaxWriteBuffers> items{};
    std::size_t count = 0;
    const_iterator begin() const { return items.data(); }
    const_iterator end() const { return items.data() + count; }
  };

  AgentStream() = default;
  AgentStream(const AgentStream&) = delete;
  AgentStream& operator=(const AgentStream&) = delete;
  virtual ~AgentStream() = default;

  virtual executor_type get_executor() = 0;

  template <class MutableBufferSequence, class Token>
  auto async_read_some(const MutableBufferSequence& buffers, Token&& token) {
    boost::asio::mutable_buffer first;
    for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers);
         ++it) {
      boost::asio::mutable_buffer buffer(*it);
      if (buffer.size() != 0) {
        first = buffer;
        break;
      }
    }
    return boost::asio::async_initiate<Token, IoSignature>(
        [](auto handler, AgentStream* self, boost::asio::mutable_buffer target) {
          self->start_read(target, IoHandler(std::move(handler)));
        },
        token, this, first);
  }

  template <class ConstBufferSequence, class Token>
  auto async_write_some(const ConstBufferSequence& buffers, Token&& token) {
    WriteBuffers gathered;
    for (auto it = boost::asio::buffer_sequence_begin(buffers);
         it != boost::asio::buffer_sequence_end(buffers) && gathered.count < kMaxWriteBuffers; ++it) {
      boost::asio::const_buffer buffer(*it);
      if (buffer.size() != 0) {
        gathered.items[gathered.count++] = buffer;
      }
    }
    return boost::asio::async_initiate<Token, IoSignature>(
        [](auto handler, AgentStream* self, const WriteBuffers& pieces) {
          self->start_write(pieces, IoHandler(std::move(handler)));
        },
        token, this, gathered);
  }

  // Ends this side's sending: the other end reads end-of-stream once it has
  // read what was written. Errors are ignored.
  virtual void shutdown_send() = 0;
  // Closes the stream in both directions; operations in progress end with
  // an error.
  virtual void close() = 0;

 protected:
  virtual void start_read(boost::asio::mutable_buffer buffer, IoHandler handler) = 0;
  virtual void start_write(const WriteBuffers& buffers, IoHandler handler) = 0;
};

// An AgentStream over any Asio socket-like stream that has async_read_some,
// async_write_some, shutdown and close (a TCP socket, a local socket).
template <class Socket>
class SocketAgentStream final : public AgentStream {
 public:
  explicit SocketAgentStream(Socket socket) : socket_(std::move(socket)) {}

  executor_type get_executor() override { return socket_.get_executor(); }

  void shutdown_send() override {
    boost::system::error_code ignored;
    socket_.shutdown(Socket::shutdown_send, ignored);
  }
  void close() override {
    boost::system::error_code ignored;
    socket_.close(ignored);
  }

 protected:
  void start_read(boost::asio::mutable_buffer buffer, IoHandler handler) override {
    socket_.async_read_some(buffer, std::move(handler));
  }
  void start_write(const WriteBuffers& buffers, IoHandler handler) override {
    socket_.async_write_some(buffers, std::move(handler));
  }

 private:
  Socket socket_;
};

template <class Socket>
std::unique_ptr<AgentStream> make_socket_agent_stream(Socket socket) {
  return std::make_unique<SocketAgentStream<Socket>>(std::move(socket));
}

}  // namespace zor::infra::device_agent::server
