#pragma once

// A clean-up action put off to the moment its holder lets it go, run where
// it cannot hold up the network: released on one of the agent's I/O threads
// (a thread running the I/O context) it goes to the blocking pool and is not
// waited for; released anywhere else it runs at once, before the release
// returns. It runs at most once.

#include <functional>

namespace boost::asio {
class io_context;
}

namespace zor::infra::device_agent::server {

class BlockingPool;

class DeferredCleanup {
 public:
  DeferredCleanup() = default;
  // `io` and `pool` must outlive the release.
  DeferredCleanup(std::function<void()> action, boost::asio::io_context& io, BlockingPool& pool)
      : action_(std::move(action)), io_(&io), pool_(&pool) {}
  DeferredCleanup(DeferredCleanup&& other) noexcept;
  DeferredCleanup& operator=(DeferredCleanup&& other) noexcept;
  DeferredCleanup(const DeferredCleanup&) = delete;
  DeferredCleanup& operator=(const DeferredCleanup&) = delete;
  ~DeferredCleanup() { release(); }

  // Takes the action out and runs or hands it on; nothing when it holds none.
  void release();
  bool holds_action() const { return static_cast<bool>(action_); }
  // Drops the action unrun.
  void disarm() { action_ = nullptr; }

 private:
  std::function<void()> action_;
  boost::asio::io_context* io_ = nullptr;
  BlockingPool* pool_ = nullptr;
};

}  // namespace zor::infra::device_agent::server
