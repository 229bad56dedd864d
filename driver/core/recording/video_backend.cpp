#include "driver/core/recording/video_backend.h"

#include <mutex>

namespace zor::driver::core::recording {

namespace {

std::mutex& backend_mutex() {
  static std::mutex m;
  return m;
}

std::shared_ptr<VideoBackend>& backend_slot() {
  static std::shared_ptr<VideoBackend> slot;
  return slot;
}

}  // namespace

bool register_video_backend(std::shared_ptr<VideoBackend> backend) {
  if (!backend) return false;
  std::lock_guard lock(backend_mutex());
  if (backend_slot()) return false;
  backend_slot() = std::move(backend);
  return true;
}

std::shared_ptr<VideoBackend> registered_video_backend() {
  std::lock_guard lock(backend_mutex());
  return backend_slot();
}

}  // namespace zor::driver::core::recording
