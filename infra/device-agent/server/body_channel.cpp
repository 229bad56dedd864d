#include "infra/device-agent/server/body_channel.h"

#include <condition_variable>
#include <algorithm>
#include <deque>
#include <mutex>

namespace zor::infra::device_agent::server {

struct BodyChannelState {
  explicit BodyChannelState(std::size_t capacity) : capacity(capacity) {}

  const std::size_t capacity;
  std::mutex mutex;
  std::condition_variable space;
  std::deque<std::string> chunks;
  std::size_t queued_bytes = 0;
  std::size_t most_chunks = 0;
  bool sender_closed = false;
  bool receiver_gone = false;
  std::function<void()> wake;
};

std::pair<BodySender, BodyReceiver> make_body_channel(std::size_t capacity_bytes) {
  auto state = std::make_shared<BodyChannelState>(capacity_bytes);
  return {BodySender(state), BodyReceiver(state)};
}

BodySender& BodySender::operator=(BodySender&& other) noexcept {
  if (this != &other) {
    close();
    state_ = std::move(other.state_);
  }
  return *this;
}

BodySender::~BodySender() { close(); }

bool BodySender::send(std::string chunk) {
  if (!state_) {
    return false;
  }
  std::unique_lock lock(state_->mutex);
  if (state_->sender_closed) {
    return false;
  }
  if (chunk.empty()) {
    return !state_->receiver_gone;
  }
  state_->space.wait(lock, [&] {
    return state_->receiver_gone || state_->queued_bytes == 0 ||
           state_->queued_bytes + chunk.size() <= state_->capacity;
  });
  if (state_->receiver_gone) {
    return false;
  }
  state_->queued_bytes += chunk.size();
  state_->chunks.push_back(std::move(chunk));
  state_->most_chunks = std::max(state_->most_chunks, state_->chunks.size());
  if (state_->wake) {
    state_->wake();
  }
  return true;
}

void BodySender::close() {
  if (!state_) {
    return;
  }
  std::lock_guard lock(state_->mutex);
  if (!state_->sender_closed) {
    state_->sender_closed = true;
    if (state_->wake) {
      state_->wake();
    }
  }
}

BodyReceiver& BodyReceiver::operator=(BodyReceiver&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
  }
  return *this;
}

BodyReceiver::~BodyReceiver() { release(); }

void BodyReceiver::release() {
  if (!state_) {
    return;
  }
  std::function<void()> wake;
  std::deque<std::string> chunks;
  {
    std::lock_guard lock(state_->mutex);
    state_->receiver_gone = true;
    wake = std::move(state_->wake);
    state_->wake = nullptr;
    chunks.swap(state_->chunks);
    state_->queued_bytes = 0;
  }
  state_->space.notify_all();
  state_.reset();
}

BodyReceiver::Poll BodyReceiver::poll(std::string& out) {
  if (!state_) {
    return Poll::ended;
  }
  {
    std::lock_guard lock(state_->mutex);
    if (state_->chunks.empty()) {
      return state_->sender_closed ? Poll::ended : Poll::pending;
    }
    out = std::move(state_->chunks.front());
    state_->chunks.pop_front();
    state_->queued_bytes -= out.size();
  }
  state_->space.notify_all();
  return Poll::chunk;
}

void BodyReceiver::on_ready(std::function<void()> wake) {
  if (!state_) {
    return;
  }
  std::lock_guard lock(state_->mutex);
  state_->wake = std::move(wake);
}

std::size_t BodyReceiver::most_chunks_queued() const {
  if (!state_) {
    return 0;
  }
  std::lock_guard lock(state_->mutex);
  return state_->most_chunks;
}

}  // namespace zor::infra::device_agent::server
