#pragma once

// The Windows side of the browser engine: the browser platform operations
// over the platform seam. Windows come from the desktop's window table;
// process identities, socket ownership and process trees come from the
// host's procfs (browsers run on this host), and an endpoint's own answer
// to GET /json/version confirms it. Notices of coming input are kept per
// session label and shown by the agent-cursor overlay.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "common/json.h"
#include "driver/core/browser/platform_adapter.h"
#include "driver/core/browser/prepare/records.h"
#include "driver/cursor/registry.h"
#include "driver/platform-windows/browser/procfs.h"

namespace zor::platform {
class Platform;
}

namespace zor::driver::platform_windows::state {

class BrowserPlatformState final : public core::browser::BrowserPlatformAdapter {
 public:
  // `platform` (may be null: every window operation then fails) outlives
  // the state.
  BrowserPlatformState(std::shared_ptr<cursor::CursorRegistry> cursors, platform::Platform* platform,
                       std::filesystem::path proc_root = "/proc");

  const std::shared_ptr<cursor::CursorRegistry>& cursor_registry() const { return cursors_; }
  // The session labels with a kept notice.
  std::size_t entry_count() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
  }
  // The label's kept notice: {"binding", "window", "visible"}.
  std::optional<Json> kept_notice(std::string_view label) const;

  // The remote-debugging setting of a browser window that this state keeps
  // for it, as the approved setup left it (none when nothing set one);
  // tests set it to stand for a browser's setting. A browser without one
  // keeps its setting itself (the person's own Chromium on the demo
  // desktop): no setup changes it.
  void set_remote_debugging(std::int64_t pid, std::uint64_t window, bool on);
  std::optional<bool> remote_debugging(std::int64_t pid, std::uint64_t window) const;

  // What the desktop decides, the machine's and user's browser policies
  // that install extensions and whether a password prompt is open: the
  // simulated desktop's settings (platform/sim/settings.h), none and never
  // on any other platform. Tests may set either in place of the desktop's.
  void set_managed_extension_policy(std::optional<std::string> policy);
  void set_security_prompt_open(bool open);
  // Tests only: the program isolated launches run instead of the trusted
  // Chromium (a wrapper that forks it). No call reaches this.
  void set_launch_executable_for_tests(std::optional<std::string> executable);

  void browser_input_notification(core::browser::BrowserInputNotice notice) override;
  std::expected<core::browser::BrowserProcessClass, core::browser::BrowserRefusal> classify_browser_process(
      std::int64_t pid, std::stop_token stop) override;
  std::expected<core::browser::NativeWindowProof, core::browser::BrowserRefusal> inspect_native_window(
      std::int64_t pid, std::uint64_t window, std::stop_token stop) override;
  std::expected<core::browser::NativeWindowProof, core::browser::BrowserRefusal> native_window_ownership_proof(
      std::uint64_t window, std::stop_token stop) override;
  std::expected<std::vector<core::browser::NativeWindowProof>, core::browser::BrowserRefusal> list_process_windows(
      std::int64_t pid, std::stop_token stop) override;
  std::expected<bool, core::browser::BrowserRefusal> check_browser_windows(std::int64_t pid, std::uint64_t window,
                                                                          std::stop_token stop) override;
  std::expected<std::optional<core::browser::EndpointOwnershipProof>, core::browser::BrowserRefusal>
  discover_approved_devtools_endpoint(std::int64_t pid, std::stop_token stop) override;
  std::expected<std::optional<core::browser::EndpointOwnershipProof>, core::browser::BrowserRefusal>
  validate_loopback_devtools_endpoint(std::int64_t pid, std::string_view url, std::stop_token stop) override;
  std::expected<void, core::browser::BrowserRefusal> cleanup_existing_profile_setup(std::int64_t pid,
                                                                                    std::uint64_t window,
                                                                                    std::uint8_t product) override;
  std::expected<std::optional<core::browser::ProcessIdentity>, core::browser::BrowserRefusal> read_process_identity(
      std::int64_t pid, std::stop_token stop) override;
  void end_process_tree(const core::browser::ProcessIdentity& identity) override;

  // The launch side: Debian's root-owned Chromium only, started headless as
  // the driver's own child (its own process group, killed when the driver
  // ends or the handle's job closes), with a temporary folder of its own
  // (platform/host/browser_temp.h: removed when it has ended; the folders
  // of browsers killed before are swept at each launch) and, on the
  // simulated desktop, registered under its real pid with one window at
  // the command's bounds, which leave the desktop as soon as the process
  // ends (a watch on it).
  std::expected<std::string, core::browser::BrowserRefusal> resolve_trusted_browser_executable() override;
  std::optional<std::string> read_managed_extension_policy(std::string_view executable) override;
  std::expected<std::unique_ptr<core::browser::LaunchedBrowserProcess>, core::browser::BrowserRefusal>
  launch_isolated_browser_process(const core::browser::IsolatedLaunchCommand& command,
                                  std::string_view profile_dir) override;
  bool security_prompt_is_open() override;
  std::expected<std::optional<core::browser::EndpointOwnershipProof>, core::browser::BrowserRefusal>
  prove_spawned_browser_endpoint(std::int64_t launcher_pid, std::string_view url, std::stop_token stop) override;
  std::expected<std::optional<core::browser::EndpointOwnershipProof>, core::browser::BrowserRefusal>
  discover_exact_pid_endpoint(std::int64_t pid, std::stop_token stop) override;
  // The simulated reconnect consent prompt over a browser window: how the
  // person answers it (none set: no prompt appears, and nothing is ever
  // taken as allowed). `pending` keeps it open until `answer_reconnect_prompt`
  // or the asking call's stop; `action_fails` shows it but its Allow cannot
  // be pressed.
  enum class ReconnectPromptAnswer : std::uint8_t { allow, decline, no_prompt, pending, action_fails };
  void set_reconnect_prompt_answer(std::int64_t pid, std::uint64_t window, ReconnectPromptAnswer answer);
  // The person presses Allow (true) or Cancel on an open prompt.
  void answer_reconnect_prompt(std::int64_t pid, std::uint64_t window, bool allow);
  // Prompts shown so far and prompts closed unanswered.
  std::size_t reconnect_prompts_shown() const;
  std::size_t reconnect_prompts_closed() const;
  // Sets the shared flag once Allow is pressed (the prompt acted on); a
  // prompt cancelled, closed or left open leaves it clear.
  std::expected<void, core::browser::BrowserRefusal> prompt_existing_profile_reconnect(
      std::shared_ptr<std::atomic<bool>> shown, std::int64_t pid, std::uint64_t window, std::uint8_t attempt,
      std::stop_token stop) override;
  std::expected<void, core::browser::BrowserRefusal> close_existing_profile_reconnect_prompt(
      std::int64_t pid, std::uint64_t window) override;

  // The attachment to the person's browser (attach_ops.cpp). A pid whose
  // windows all have the remote-debugging setting off keeps its endpoint
  // hidden from discovery until a setup turns it on.
  std::expected<core::browser::BrowserProcessInfo, core::browser::BrowserRefusal> identify_browser_process(
      std::int64_t pid, std::stop_token stop) override;
  std::expected<core::browser::BrowserSetupFlags, core::browser::BrowserRefusal> run_approved_browser_setup(
      const core::browser::BrowserSetupTarget& target, std::optional<core::browser::EndpointOwnershipProof>& endpoint,
      std::stop_token stop) override;
  std::expected<bool, core::browser::BrowserRefusal> commit_browser_setup_cleanup(
      const core::browser::BrowserSetupTarget& target) override;
  core::browser::BrowserRefusal rollback_browser_setup(const core::browser::BrowserSetupTarget& target,
                                                       core::browser::BrowserRefusal refusal) override;
  std::expected<bool, core::browser::BrowserRefusal> close_abandoned_consent_prompt(std::int64_t pid,
                                                                                    std::uint64_t window) override;
  // Whether a committed setup closed its page in that window.
  bool setup_page_closed(std::int64_t pid, std::uint64_t window) const;

 private:
  struct ReconnectPrompts;
  static std::shared_ptr<ReconnectPrompts> new_reconnect_prompts();
  std::shared_ptr<ReconnectPrompts> reconnect_prompts_ = new_reconnect_prompts();
  std::expected<core::browser::NativeWindowProof, core::browser::BrowserRefusal> window_proof(std::uint64_t window);

  std::shared_ptr<cursor::CursorRegistry> cursors_;
  platform::Platform* platform_;
  browser::ProcFs procfs_;
  mutable std::mutex mutex_;
  std::map<std::string, Json, std::less<>> entries_;
  std::map<std::pair<std::int64_t, std::uint64_t>, bool> remote_debugging_;
  std::set<std::pair<std::int64_t, std::uint64_t>> setup_pages_closed_;
  bool endpoint_hidden(std::int64_t pid) const;
  std::optional<std::optional<std::string>> managed_extension_policy_;
  std::optional<bool> security_prompt_open_;
  std::optional<std::string> launch_executable_for_tests_;
};

// The Windows browser-platform state over `cursors` and `platform`, with no
// notice kept.
std::shared_ptr<BrowserPlatformState> windows_browser_platform_new(std::shared_ptr<cursor::CursorRegistry> cursors,
                                                                   platform::Platform* platform = nullptr);

}  // namespace zor::driver::platform_windows::state

namespace zor::driver::platform_windows::browser {

// GET /json/version of the DevTools endpoint on the loopback port (IPv6
// when `ipv6`): its "webSocketDebuggerUrl", or none. The answer is bounded
// (64 KiB) and so is the wait (`limit`, and `stop`).
std::optional<std::string> devtools_version_websocket_url(std::uint16_t port, bool ipv6, std::stop_token stop,
                                                          std::chrono::milliseconds limit = std::chrono::seconds(2));

}  // namespace zor::driver::platform_windows::browser
