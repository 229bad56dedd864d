#pragma once

// A response body fed chunk by chunk by another thread: the sending end stays
// with the worker that produces the chunks, the receiving end travels in the
// response to the connection, which writes each chunk as it arrives. The
// channel holds a bounded number of bytes; a sender waits while it is full,
// so a fast producer cannot pile a file up in memory.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace zor::infra::device_agent::server {

struct BodyChannelState;
class BodyReceiver;

class BodySender {
 public:
  BodySender() = default;
  BodySender(BodySender&& other) noexcept = default;
  BodySender& operator=(BodySender&& other) noexcept;
  ~BodySender();

  // Queues one chunk, waiting while the bytes already queued would exceed
  // the channel's capacity (a chunk always fits an empty channel). Answers
  // false once the receiving end is gone: the connection ended and nothing
  // more will be read. An empty chunk is not queued. Waits: call it from a
  // worker thread, never from an I/O thread.
  bool send(std::string chunk);
  // Ends the body; the receiver sees the end after the queued chunks. The
  // destructor closes a channel still open.
  void close();

 private:
  friend std::pair<BodySender, BodyReceiver> make_body_channel(std::size_t capacity_bytes);
  explicit BodySender(std::shared_ptr<BodyChannelState> state) : state_(std::move(state)) {}
  std::shared_ptr<BodyChannelState> state_;
};

class BodyReceiver {
 public:
  enum class Poll { chunk, pending, ended };

  BodyReceiver() = default;
  BodyReceiver(BodyReceiver&& other) noexcept = default;
  BodyReceiver& operator=(BodyReceiver&& other) noexcept;
  // Marks the receiving end gone: waiting and later sends answer false.
  ~BodyReceiver();

  // The next chunk (moved into `out`), nothing yet, or the end of the body.
  Poll poll(std::string& out);
  // `wake` runs on the sender's thread, with the channel's lock held, after
  // each queued chunk and at the end; it must be quick and must not call
  // back into the channel.
  void on_ready(std::function<void()> wake);
  // The most chunks the channel held at once so far (its high-water mark).
  std::size_t most_chunks_queued() const;

 private:
  friend std::pair<BodySender, BodyReceiver> make_body_channel(std::size_t capacity_bytes);
  explicit BodyReceiver(std::shared_ptr<BodyChannelState> state) : state_(std::move(state)) {}
  void release();
  std::shared_ptr<BodyChannelState> state_;
};

std::pair<BodySender, BodyReceiver> make_body_channel(std::size_t capacity_bytes = 256 * 1024);

}  // namespace zor::infra::device_agent::server
