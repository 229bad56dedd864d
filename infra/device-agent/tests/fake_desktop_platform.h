#pragma once

// A desktop for the agent's tests: a list of windows it answers (or a
// failure), and a log of the windows it was asked to bring forward.

#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "infra/device-agent/platform/desktop_platform.h"

namespace zor::infra::device_agent::testing_support {

class FakeDesktopPlatform final : public platform::DesktopPlatform {
 public:
  void set_windows(std::vector<platform::WindowRecord> windows) {
    std::lock_guard lock(mutex_);
    windows_ = std::move(windows);
  }
  void fail_listing(std::optional<shared::AgentError> error) {
    std::lock_guard lock(mutex_);
    list_error_ = std::move(error);
  }
  void fail_focus(std::optional<shared::AgentError> error) {
    std::lock_guard lock(mutex_);
    focus_error_ = std::move(error);
  }
  std::vector<std::string> focused_ids() const {
    std::lock_guard lock(mutex_);
    return focused_;
  }
  std::size_t list_calls() const {
    std::lock_guard lock(mutex_);
    return list_calls_;
  }

  std::expected<std::vector<platform::WindowRecord>, shared::AgentError> list_windows() override {
    std::lock_guard lock(mutex_);
    ++list_calls_;
    if (list_error_) {
      return std::unexpected(*list_error_);
    }
    return windows_;
  }

  std::expected<void, shared::AgentError> focus_app_window(const platform::WindowRecord& window) override {
    std::lock_guard lock(mutex_);
    focused_.push_back(window.id);
    if (focus_error_) {
      return std::unexpected(*focus_error_);
    }
    return {};
  }

 private:
  mutable std::mutex mutex_;
  std::vector<platform::WindowRecord> windows_;
  std::optional<shared::AgentError> list_error_;
  std::optional<shared::AgentError> focus_error_;
  std::vector<std::string> focused_;
  std::size_t list_calls_ = 0;
};

}  // namespace zor::infra::device_agent::testing_support
