#include "driver/sdk/blocking_pool.h"

#include "driver/sdk/c_api/executor.h"
#include "driver/sdk/c_api/operation.h"

namespace zor::driver::sdk {

BlockingSpawner process_blocking_spawner() {
  return [](std::function<void()> task, std::function<void(std::string_view)> abandoned) -> bool {
    auto executor = c_api::process_abi_executor().get();
    if (!executor) throw std::runtime_error(executor.error().message);
    return (*executor)->spawn_blocking(std::move(task), std::move(abandoned));
  };
}

SdkError sdk_cancelled_error(std::string_view operation) {
  auto cancelled = abi_status_to_sdk_error(kAbiCancelled, std::string(c_api::kOperationCancelledText), operation);
  return std::move(cancelled.error());
}

std::string sdk_cancelled_text(std::string_view operation) {
  return std::string(operation) + ": " + std::string(c_api::kOperationCancelledText);
}

}  // namespace zor::driver::sdk
