#pragma once

// The platform operations the browser code needs: the one way the browser
// engine reaches the operating system. The platform side implements them
// (driver/platform-windows/browser/). Every operation is synchronous; one
// that can wait takes a stop token and gives up when it is asked to stop.
// Failures are browser refusals, which the tools pass on unchanged.
//
// The launch side (the trusted executable, the managed extension policy,
// the isolated launch, the security prompt, the foreground hooks and the
// endpoint proofs of a spawned browser) has default answers
// (platform_adapter.cpp): the hooks answer nothing, and what only a real
// platform can do refuses.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "driver/core/authz/process_fingerprint.h"
#include "driver/core/browser/refusal.h"

namespace zor::driver::core::browser {

// A browser process: pid, start time and executable as the platform reads
// them. Two identities are the same process only when all three are equal.
using ProcessIdentity = authz::ProcessFingerprint;

// Which browser input is coming.
enum class BrowserInputKind : std::uint8_t { click, type, hover, right_click, double_click, scroll, drag };

// Handed to the platform before trusted input reaches a bound tab.
struct BrowserInputNotice {
  std::optional<double> screen_x;  // both present or both absent
  std::optional<double> screen_y;
  std::string session_label;
  std::string binding_text;  // identifies the bound tab
  std::uint64_t window_number = 0;  // equal numbers: the same browser window
  std::uint8_t page_visible = 0;
  BrowserInputKind kind = BrowserInputKind::click;
};

// What the platform makes of a process.
struct BrowserProcessClass {
  // A browser the platform recognises.
  bool recognized_browser = false;
  // The approved embedded browser host (an application that embeds a web
  // view), not a browser of its own.
  bool approved_embedded_host = false;
};

// A native top-level window as the platform attributes it.
struct NativeWindowProof {
  std::uint64_t window_id = 0;
  std::string title;
  // The process that owns the window, and the browser process the proof
  // attributes it to.
  std::int64_t owner_pid = 0;
  std::int64_t attributed_pid = 0;
  double left = 0;
  double top = 0;
  double width = 0;
  double height = 0;
  bool bounds_known = false;
  bool operator==(const NativeWindowProof&) const = default;
};
using NativeWindowOwnershipProof = NativeWindowProof;

// How the owner of a DevTools listener was proven.
enum class EndpointOwnershipMethod : std::uint8_t {
  listening_socket_pid,
  devtools_active_ports_file,
  spawned_by_driver,
  platform_attested,
};

struct EndpointOwnershipProof {
  EndpointOwnershipMethod method = EndpointOwnershipMethod::listening_socket_pid;
  std::int64_t owner_pid = 0;
  std::optional<std::int64_t> listener_pid;
  std::optional<std::string> detail;
  // The DevTools websocket URL and its port; never reported to the agent.
  std::string websocket_url;
  std::uint16_t port = 0;
  bool operator==(const EndpointOwnershipProof&) const = default;
};

// The browser products the platform numbers: 0 to 3.
enum class BrowserProduct : std::uint8_t { chrome, edge, brave, chromium };
inline constexpr std::uint8_t kLastBrowserProduct = 3;

struct ProfileMarker;
struct IsolatedLaunchCommand;
class LaunchedBrowserProcess;
struct OwnedEndpointRequest;
struct PrepareSuccess;

// Held while the platform keeps a browser window in front for an
// attachment; `release` reports whether it brought a window forward.
class ActivationGuard {
 public:
  virtual ~ActivationGuard() = default;
  virtual bool release() = 0;
};

// The launched process of an isolated browser, kept in its launch record.
class OwnedBrowserProcess {
 public:
  virtual ~OwnedBrowserProcess() = default;
  virtual std::int64_t process_id() const = 0;
  // Ends the launched process (not its tree); a failure is the system's
  // text.
  virtual std::expected<void, std::string> kill() = 0;
  // Waits until the launched process has ended and is reaped, or `stop`.
  virtual std::expected<void, std::string> wait(std::stop_token stop = {}) = 0;
  // Removes the profile folder by calling `remove` with the folder and the
  // expected marker once the browser has let go of it; the step removes
  // nothing unless the marker still matches.
  using RemovalStep = std::function<void(const std::filesystem::path&, const ProfileMarker&)>;
  virtual void remove_profile(const std::filesystem::path& folder, const ProfileMarker& expected,
                              const RemovalStep& remove) = 0;
};

class BrowserPlatformAdapter {
 public:
  virtual ~BrowserPlatformAdapter() = default;

  // Why trusted input cannot stay in the background of the bound tab
  // (`binding_text`); none by default.
  virtual std::optional<std::string> trusted_input_background_limitation(std::string_view binding_text) const {
    (void)binding_text;
    return std::nullopt;
  }

  // Trusted input is about to reach the notice's tab.
  virtual void browser_input_notification(BrowserInputNotice notice) = 0;

  virtual std::expected<BrowserProcessClass, BrowserRefusal> classify_browser_process(std::int64_t pid,
                                                                                      std::stop_token stop) = 0;

  // The window `window` of process `pid`: its owner, title and bounds.
  virtual std::expected<NativeWindowProof, BrowserRefusal> inspect_native_window(std::int64_t pid,
                                                                                 std::uint64_t window,
                                                                                 std::stop_token stop) = 0;
  // The process the platform attributes `window` to, with its title and
  // bounds.
  virtual std::expected<NativeWindowProof, BrowserRefusal> native_window_ownership_proof(std::uint64_t window,
                                                                                         std::stop_token stop) = 0;
  // The top-level windows of `pid` (visible or not), in z-order.
  virtual std::expected<std::vector<NativeWindowProof>, BrowserRefusal> list_process_windows(
      std::int64_t pid, std::stop_token stop) = 0;
  // True when `pid` has exactly one visible top-level window with a title
  // and it is `window`; a failure begins "could not enumerate Windows
  // browser windows: ".
  virtual std::expected<bool, BrowserRefusal> check_browser_windows(std::int64_t pid, std::uint64_t window,
                                                                    std::stop_token stop) = 0;

  // A loopback DevTools endpoint whose listener `pid` owns, confirmed by
  // the endpoint itself; none when it has none.
  virtual std::expected<std::optional<EndpointOwnershipProof>, BrowserRefusal> discover_approved_devtools_endpoint(
      std::int64_t pid, std::stop_token stop) = 0;
  // The proof for `url` while its listener still belongs to `pid` and the
  // endpoint still answers with `url`; none when it is no longer there.
  virtual std::expected<std::optional<EndpointOwnershipProof>, BrowserRefusal> validate_loopback_devtools_endpoint(
      std::int64_t pid, std::string_view url, std::stop_token stop) = 0;

  // Turns the remote-debugging setting of `product` off again in the
  // approved window. Blocking.
  virtual std::expected<void, BrowserRefusal> cleanup_existing_profile_setup(std::int64_t pid,
                                                                             std::uint64_t window,
                                                                             std::uint8_t product) = 0;

  // The process's identity now; none when no process has the pid.
  virtual std::expected<std::optional<ProcessIdentity>, BrowserRefusal> read_process_identity(
      std::int64_t pid, std::stop_token stop) = 0;

  // The launch side.

  // The path of the trusted Chromium-family executable an isolated browser
  // runs, or the refusal "no vendor-signed protected Chromium executable is
  // available for isolated launch".
  virtual std::expected<std::string, BrowserRefusal> resolve_trusted_browser_executable();
  // A text naming a managed browser policy that installs extensions for the
  // executable's browser; none by default.
  virtual std::optional<std::string> read_managed_extension_policy(std::string_view executable);
  // Starts `command` on `profile_dir`; a command that sets an environment or
  // a working folder is refused.
  virtual std::expected<std::unique_ptr<LaunchedBrowserProcess>, BrowserRefusal> launch_isolated_browser_process(
      const IsolatedLaunchCommand& command, std::string_view profile_dir);
  // Whether a password or keychain prompt is open; false by default.
  virtual bool security_prompt_is_open();
  // The foreground hooks; by default none, none, none, none and false.
  virtual std::optional<std::string> frontmost_application_name();
  virtual std::unique_ptr<ActivationGuard> take_space_activation_guard(std::int64_t pid, std::uint64_t window);
  virtual std::unique_ptr<ActivationGuard> take_activation_guard(std::int64_t pid);
  virtual std::optional<std::int64_t> frontmost_application_pid();
  virtual bool restore_frontmost_application(std::int64_t previous_pid, std::int64_t browser_pid);
  // The proof that `url` (read from the launched profile) is served by the
  // process tree the driver started as `launcher_pid`: none while it is
  // not; a URL that is not loopback is refused ("the driver-spawned browser
  // endpoint is not loopback-only").
  virtual std::expected<std::optional<EndpointOwnershipProof>, BrowserRefusal> prove_spawned_browser_endpoint(
      std::int64_t launcher_pid, std::string_view url, std::stop_token stop);
  // A DevTools listener owned by exactly `pid`, confirmed through
  // /json/version; none when it has none.
  virtual std::expected<std::optional<EndpointOwnershipProof>, BrowserRefusal> discover_exact_pid_endpoint(
      std::int64_t pid, std::stop_token stop);
  // An owned endpoint of the request's pid, as a finished preparation; the
  // refusal browser_requires_setup when there is none.
  virtual std::expected<PrepareSuccess, BrowserRefusal> prepare_owned_endpoint(const OwnedEndpointRequest& request,
                                                                               std::stop_token stop);

  // Asks the person, over the approved window of `pid`, to allow the driver
  // to reconnect to their browser (`attempt` from 1) and waits for the
  // answer: success once they allowed it, `consent_revoked` when they
  // declined. `shown` is raised once the prompt is up. This default cannot
  // ask anyone and refuses.
  virtual std::expected<void, BrowserRefusal> prompt_existing_profile_reconnect(
      std::shared_ptr<std::atomic<bool>> shown, std::int64_t pid, std::uint64_t window, std::uint8_t attempt,
      std::stop_token stop) {
    (void)shown, (void)pid, (void)window, (void)attempt, (void)stop;
    return std::unexpected(BrowserRefusal{"the platform cannot ask the person to approve a browser reconnect",
                                          std::nullopt, BrowserRefusalKind::consent_required});
  }
  // Closes a reconnect prompt of `pid`'s window that nobody answers any
  // more; nothing to close is no failure.
  virtual std::expected<void, BrowserRefusal> close_existing_profile_reconnect_prompt(std::int64_t pid,
                                                                                      std::uint64_t window) {
    (void)pid, (void)window;
    return {};
  }
  // Ends the process `pid` with everything it started (its process group
  // and the descendants found through the parent chain), provided it is
  // still the process `identity` names. Nothing is reported: the release
  // that asks goes on either way.
  virtual void end_process_tree(const ProcessIdentity& identity) = 0;
};

}  // namespace zor::driver::core::browser
