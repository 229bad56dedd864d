// The existing-profile attachment's operations over the simulated desktop:
// which browser a process is (read from its executable's file name), the
// remote-debugging setting of a browser window that the approved setup turns
// on and its rollback turns off (only a setting this state keeps: the
// person's own browser keeps its own), and the closing of a consent prompt
// left behind.

#include <filesystem>
#include <string>

#include "driver/platform-windows/browser/browser_platform_state.h"

namespace zor::driver::platform_windows::state {

using core::browser::BrowserEngineFamily;
using core::browser::BrowserProductKind;
using core::browser::BrowserRefusal;
using core::browser::BrowserRefusalKind;

std::expected<core::browser::BrowserProcessInfo, BrowserRefusal> BrowserPlatformState::identify_browser_process(
    std::int64_t pid, std::stop_token stop) {
  (void)stop;
  const auto identity = procfs_.identity(pid);
  if (!identity) {
    return std::unexpected(BrowserRefusal{"no process has pid " + std::to_string(pid), std::nullopt,
                                          BrowserRefusalKind::wrong_target_refused});
  }
  core::browser::BrowserProcessInfo info;
  const std::string name =
      identity->executable ? std::filesystem::path(*identity->executable).filename().string() : std::string();
  auto chromium = [&](BrowserProductKind product) {
    info.recognized = true;
    info.chromium_engine = true;
    info.engine_family = BrowserEngineFamily::chromium;
    info.product = product;
  };
  if (name == "chromium") {
    chromium(BrowserProductKind::chromium);
  } else if (name == "chrome") {
    chromium(BrowserProductKind::google_chrome);
  } else if (name == "msedge") {
    chromium(BrowserProductKind::microsoft_edge);
  } else if (name == "brave") {
    chromium(BrowserProductKind::brave);
  } else if (name.rfind("firefox", 0) == 0) {
    info.recognized = true;
    info.engine_family = BrowserEngineFamily::gecko;
    info.product = BrowserProductKind::firefox;
  }
  return info;
}

std::expected<core::browser::BrowserSetupFlags, BrowserRefusal> BrowserPlatformState::run_approved_browser_setup(
    const core::browser::BrowserSetupTarget& target, std::optional<core::browser::EndpointOwnershipProof>& endpoint,
    std::stop_token stop) {
  (void)endpoint;
  auto proof = inspect_native_window(target.pid, target.window_id, stop);
  if (!proof) return std::unexpected(std::move(proof.error()));
  if (proof->owner_pid != target.pid) {
    return std::unexpected(BrowserRefusal{"the approved browser window changed ownership before setup", std::nullopt,
                                          BrowserRefusalKind::wrong_target_refused});
  }
  // Only a setting this state keeps is changed: a browser that keeps its
  // own is left as the person set it, and the setup reports that nothing
  // changed.
  core::browser::BrowserSetupFlags flags;
  {
    std::lock_guard lock(mutex_);
    const auto found = remote_debugging_.find({target.pid, target.window_id});
    if (found == remote_debugging_.end()) return flags;
    found->second = true;
  }
  flags.opened_setup_page = true;
  flags.enabled_remote_debugging = true;
  return flags;
}

std::expected<bool, BrowserRefusal> BrowserPlatformState::commit_browser_setup_cleanup(
    const core::browser::BrowserSetupTarget& target) {
  std::lock_guard lock(mutex_);
  setup_pages_closed_.insert({target.pid, target.window_id});
  return true;
}

BrowserRefusal BrowserPlatformState::rollback_browser_setup(const core::browser::BrowserSetupTarget& target,
                                                            BrowserRefusal refusal) {
  std::lock_guard lock(mutex_);
  if (const auto found = remote_debugging_.find({target.pid, target.window_id}); found != remote_debugging_.end()) {
    found->second = false;
  }
  return refusal;
}

std::expected<bool, BrowserRefusal> BrowserPlatformState::close_abandoned_consent_prompt(std::int64_t pid,
                                                                                         std::uint64_t window) {
  const auto before = reconnect_prompts_closed();
  auto closed = close_existing_profile_reconnect_prompt(pid, window);
  if (!closed) return std::unexpected(std::move(closed.error()));
  return reconnect_prompts_closed() > before;
}

bool BrowserPlatformState::setup_page_closed(std::int64_t pid, std::uint64_t window) const {
  std::lock_guard lock(mutex_);
  return setup_pages_closed_.contains({pid, window});
}

bool BrowserPlatformState::endpoint_hidden(std::int64_t pid) const {
  std::lock_guard lock(mutex_);
  bool any = false;
  for (const auto& [key, on] : remote_debugging_) {
    if (key.first != pid) continue;
    if (on) return false;
    any = true;
  }
  return any;
}

}  // namespace zor::driver::platform_windows::state
