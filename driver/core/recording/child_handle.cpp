#include "driver/core/recording/child_handle.h"

namespace zor::driver::core::recording {

namespace {
// EACCES: the host's access-denied answer of a refused termination.
constexpr std::uint32_t kAccessDenied = 13;
}  // namespace

PlainChildProcessHandle::~PlainChildProcessHandle() {
  for (auto handle : {std::optional(child_.process), std::optional(child_.thread), child_.standard_input,
                      child_.standard_output, child_.standard_error, child_.extra_input}) {
    if (handle && *handle) (void)children_.close(*handle);
  }
}

std::uint32_t PlainChildProcessHandle::id() const {
  auto pid = children_.process_id(child_.process);
  return pid ? *pid : 0;
}

std::expected<std::optional<std::uint32_t>, platform::ChildError> PlainChildProcessHandle::try_wait() {
  auto waited = children_.wait(child_.process, std::chrono::milliseconds(0));
  if (!waited) return std::unexpected(waited.error());
  if (*waited == platform::ChildWait::timed_out) return std::optional<std::uint32_t>{};
  auto code = children_.exit_code(child_.process);
  if (!code) return std::unexpected(code.error());
  return std::optional<std::uint32_t>{*code};
}

std::expected<void, platform::ChildError> PlainChildProcessHandle::kill() {
  auto terminated = children_.terminate(child_.process, 1);
  if (terminated) return {};
  if (terminated.error().code == kAccessDenied) {
    // Refused because the process has ended already: its exit code reads.
    if (auto ended = try_wait(); ended && ended->has_value()) return {};
  }
  return std::unexpected(terminated.error());
}

std::expected<std::uint32_t, platform::ChildError> PlainChildProcessHandle::wait() {
  if (child_.standard_input) {
    (void)children_.close(*child_.standard_input);
    child_.standard_input.reset();
  }
  auto waited = children_.wait(child_.process, std::nullopt);
  if (!waited) return std::unexpected(waited.error());
  auto code = children_.exit_code(child_.process);
  if (!code) return std::unexpected(code.error());
  return *code;
}

std::expected<void, platform::ChildError> PlainChildProcessHandle::run_as_user(const std::function<void()>& action) {
  action();
  return {};
}

}  // namespace zor::driver::core::recording
