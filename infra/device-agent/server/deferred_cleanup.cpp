#include "infra/device-agent/server/deferred_cleanup.h"

#include <boost/asio/io_context.hpp>
#include <utility>

#include "infra/device-agent/server/blocking_pool.h"

namespace zor::infra::device_agent::server {

DeferredCleanup::DeferredCleanup(DeferredCleanup&& other) noexcept
    : action_(std::exchange(other.action_, nullptr)), io_(other.io_), pool_(other.pool_) {}

DeferredCleanup& DeferredCleanup::operator=(DeferredCleanup&& other) noexcept {
  if (this != &other) {
    release();
    action_ = std::exchange(other.action_, nullptr);
    io_ = other.io_;
    pool_ = other.pool_;
  }
  return *this;
}

void DeferredCleanup::release() {
  auto action = std::exchange(action_, nullptr);
  if (!action) return;
  if (io_ != nullptr && pool_ != nullptr && io_->get_executor().running_in_this_thread()) {
    pool_->submit(std::move(action));
    return;
  }
  action();
}

}  // namespace zor::infra::device_agent::server
