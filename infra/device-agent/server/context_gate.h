#pragma once

// The way other threads (the blocking pool's workers, watchers, device
// threads) reach into an I/O context: through its gate. The context's
// destruction closes the gate before any of its handlers or services go; a
// thread passing through holds the close back until it is out, and past the
// close nothing goes in.

#include <memory>
#include <mutex>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/execution_context.hpp>

namespace zor::infra::device_agent::server {

class ContextGate {
 public:
  // The gate of the context `executor` runs on (made on first use).
  static std::shared_ptr<ContextGate> of(const boost::asio::any_io_executor& executor);

  // Runs `reach` (which posts into the context, or lets go of what belongs
  // to it) while the context lives, and says whether it ran.
  template <class Reach>
  bool pass(Reach&& reach) {
    std::lock_guard lock(mutex_);
    if (!open_) return false;
    std::forward<Reach>(reach)();
    return true;
  }

  // Called as the context goes.
  void close() {
    std::lock_guard lock(mutex_);
    open_ = false;
  }

 private:
  std::mutex mutex_;
  bool open_ = true;
};

}  // namespace zor::infra::device_agent::server
