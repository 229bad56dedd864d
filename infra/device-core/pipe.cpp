#include "infra/device-core/pipe.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>

namespace zor::infra::device_core {

namespace asio = boost::asio;
using device_agent::server::AgentStream;

namespace detail {

struct Pending {
  AgentStream::IoHandler handler;
  asio::any_io_executor executor;  // tracked: keeps its context running
  std::uint64_t id = 0;
};

struct PendingRead : Pending {
  asio::mutable_buffer target;
};

struct PendingWrite : Pending {
  AgentStream::WriteBuffers buffers;
};

// The bytes side `s` writes and side `1 - s` reads.
struct Direction {
  std::deque<std::uint8_t> bytes;
  bool writer_done = false;
  bool reader_dropped = false;
  std::optional<PendingRead> read;
  std::optional<PendingWrite> write;
};

struct Completion {
  AgentStream::IoHandler handler;
  asio::any_io_executor executor;
  boost::system::error_code error;
  std::size_t bytes;
};

struct PipeShared {
  explicit PipeShared(std::size_t capacity_in) : capacity(capacity_in) {}

  std::mutex mutex;
  std::array<Direction, 2> directions;
  std::array<bool, 2> closed{false, false};
  std::size_t capacity;
  std::uint64_t next_id = 1;

  static void finish(std::vector<Completion>& done, Pending& pending, boost::system::error_code error,
                     std::size_t bytes) {
    asio::get_associated_cancellation_slot(pending.handler).clear();
    done.push_back({std::move(pending.handler), std::move(pending.executor), error, bytes});
  }

  // Moves what can move in one direction; called with the lock held.
  void pump(Direction& d, std::vector<Completion>& done) {
    bool moved = true;
    while (moved) {
      moved = false;
      if (d.write) {
        if (d.reader_dropped) {
          finish(done, *d.write, asio::error::broken_pipe, 0);
          d.write.reset();
          moved = true;
        } else if (d.bytes.size() < capacity) {
          std::size_t room = capacity - d.bytes.size();
          std::size_t copied = 0;
          for (const asio::const_buffer& piece : d.write->buffers) {
            const std::size_t take = std::min(room, piece.size());
            const auto* from = static_cast<const std::uint8_t*>(piece.data());
            d.bytes.insert(d.bytes.end(), from, from + take);
            copied += take;
            room -= take;
            if (take < piece.size()) break;
          }
          finish(done, *d.write, {}, copied);
          d.write.reset();
          moved = true;
        }
      }
      if (d.read) {
        if (!d.bytes.empty()) {
          const std::size_t take = std::min(d.read->target.size(), d.bytes.size());
          std::copy_n(d.bytes.begin(), take, static_cast<std::uint8_t*>(d.read->target.data()));
          d.bytes.erase(d.bytes.begin(), d.bytes.begin() + static_cast<std::ptrdiff_t>(take));
          finish(done, *d.read, {}, take);
          d.read.reset();
          moved = true;
        } else if (d.writer_done) {
          finish(done, *d.read, asio::error::eof, 0);
          d.read.reset();
          moved = true;
        }
      }
    }
  }

  static void deliver(std::vector<Completion>& done) {
    for (Completion& c : done) {
      // The handler runs on its own associated executor (a strand, a
      // coroutine's), reached from the end's. It is called from a plain
      // function object: wrapping the type-erased handler itself would make
      // Asio allocate through its allocator, which recurses in this Boost.
      auto own = asio::get_associated_executor(c.handler, c.executor);
      asio::post(c.executor, [handler = std::move(c.handler), own = std::move(own), error = c.error,
                              bytes = c.bytes]() mutable {
        asio::dispatch(own, [handler = std::move(handler), error, bytes]() mutable { std::move(handler)(error, bytes); });
      });
    }
  }

  // A cancelled operation of `side` (a read when `reading`) ends aborted.
  void cancel(int side, bool reading, std::uint64_t id) {
    std::vector<Completion> done;
    {
      std::lock_guard lock(mutex);
      if (reading) {
        auto& read = directions[1 - side].read;
        if (read && read->id == id) {
          finish(done, *read, asio::error::operation_aborted, 0);
          read.reset();
        }
      } else {
        auto& write = directions[side].write;
        if (write && write->id == id) {
          finish(done, *write, asio::error::operation_aborted, 0);
          write.reset();
        }
      }
    }
    deliver(done);
  }
};

}  // namespace detail

namespace {

// The end's executor, counted as work while an operation waits; the handler
// still runs on its own associated executor.
asio::any_io_executor tracked(const AgentStream::IoHandler&, const asio::any_io_executor& executor) {
  return asio::prefer(executor, asio::execution::outstanding_work.tracked);
}

void complete_now(AgentStream::IoHandler handler, const asio::any_io_executor& fallback,
                  boost::system::error_code error, std::size_t bytes) {
  std::vector<detail::Completion> done;
  auto executor = tracked(handler, fallback);
  done.push_back({std::move(handler), std::move(executor), error, bytes});
  detail::PipeShared::deliver(done);
}

}  // namespace

std::pair<PipeEndPtr, PipeEndPtr> make_pipe(asio::any_io_executor first_executor,
                                            asio::any_io_executor second_executor, std::size_t buffer_bytes) {
  auto shared = std::make_shared<detail::PipeShared>(buffer_bytes);
  return {std::make_unique<PipeEnd>(shared, 0, std::move(first_executor)),
          std::make_unique<PipeEnd>(shared, 1, std::move(second_executor))};
}

PipeEnd::PipeEnd(std::shared_ptr<detail::PipeShared> shared, int side, asio::any_io_executor executor)
    : shared_(std::move(shared)), side_(side), executor_(std::move(executor)) {}

PipeEnd::~PipeEnd() { close(); }

void PipeEnd::start_read(asio::mutable_buffer buffer, IoHandler handler) {
  if (buffer.size() == 0) return complete_now(std::move(handler), executor_, {}, 0);
  std::vector<detail::Completion> done;
  {
    std::lock_guard lock(shared_->mutex);
    detail::Direction& incoming = shared_->directions[1 - side_];
    if (shared_->closed[side_]) {
      done.push_back({std::move(handler), tracked(handler, executor_), asio::error::bad_descriptor, 0});
    } else if (incoming.read) {
      done.push_back({std::move(handler), tracked(handler, executor_), asio::error::in_progress, 0});
    } else {
      const std::uint64_t id = shared_->next_id++;
      auto slot = asio::get_associated_cancellation_slot(handler);
      auto executor = tracked(handler, executor_);
      // Built in place: this Boost's move assignment of a type-erased
      // handler wraps it in itself.
      incoming.read.emplace(detail::PendingRead{{std::move(handler), std::move(executor), id}, buffer});
      if (slot.is_connected()) {
        std::weak_ptr<detail::PipeShared> weak = shared_;
        const int side = side_;
        slot.assign([weak, side, id](asio::cancellation_type) {
          if (auto shared = weak.lock()) shared->cancel(side, true, id);
        });
      }
      shared_->pump(incoming, done);
    }
  }
  detail::PipeShared::deliver(done);
}

void PipeEnd::start_write(const WriteBuffers& buffers, IoHandler handler) {
  if (buffers.count == 0) return complete_now(std::move(handler), executor_, {}, 0);
  std::vector<detail::Completion> done;
  {
    std::lock_guard lock(shared_->mutex);
    detail::Direction& outgoing = shared_->directions[side_];
    if (shared_->closed[side_]) {
      done.push_back({std::move(handler), tracked(handler, executor_), asio::error::bad_descriptor, 0});
    } else if (outgoing.writer_done) {
      done.push_back({std::move(handler), tracked(handler, executor_), asio::error::shut_down, 0});
    } else if (outgoing.write) {
      done.push_back({std::move(handler), tracked(handler, executor_), asio::error::in_progress, 0});
    } else {
      const std::uint64_t id = shared_->next_id++;
      auto slot = asio::get_associated_cancellation_slot(handler);
      auto executor = tracked(handler, executor_);
      outgoing.write.emplace(detail::PendingWrite{{std::move(handler), std::move(executor), id}, buffers});
      if (slot.is_connected()) {
        std::weak_ptr<detail::PipeShared> weak = shared_;
        const int side = side_;
        slot.assign([weak, side, id](asio::cancellation_type) {
          if (auto shared = weak.lock()) shared->cancel(side, false, id);
        });
      }
      shared_->pump(outgoing, done);
    }
  }
  detail::PipeShared::deliver(done);
}

void PipeEnd::shutdown_send() {
  std::vector<detail::Completion> done;
  {
    std::lock_guard lock(shared_->mutex);
    detail::Direction& outgoing = shared_->directions[side_];
    outgoing.writer_done = true;
    shared_->pump(outgoing, done);
  }
  detail::PipeShared::deliver(done);
}

void PipeEnd::close() {
  if (!shared_) return;
  std::vector<detail::Completion> done;
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->closed[side_]) return;
    shared_->closed[side_] = true;
    detail::Direction& outgoing = shared_->directions[side_];
    detail::Direction& incoming = shared_->directions[1 - side_];
    if (outgoing.write) {
      detail::PipeShared::finish(done, *outgoing.write, asio::error::operation_aborted, 0);
      outgoing.write.reset();
    }
    if (incoming.read) {
      detail::PipeShared::finish(done, *incoming.read, asio::error::operation_aborted, 0);
      incoming.read.reset();
    }
    outgoing.writer_done = true;
    incoming.reader_dropped = true;
    incoming.bytes.clear();
    shared_->pump(outgoing, done);
    shared_->pump(incoming, done);
  }
  detail::PipeShared::deliver(done);
}

}  // namespace zor::infra::device_core
