#include "driver/core/browser/platform_adapter.h"

#include "driver/core/browser/prepare/records.h"

namespace zor::driver::core::browser {

std::expected<std::string, BrowserRefusal> BrowserPlatformAdapter::resolve_trusted_browser_executable() {
  return std::unexpected(new_browser_error(BrowserRefusalKind::route_unavailable,
                                           "no vendor-signed protected Chromium executable is available for "
                                           "isolated launch"));
}

std::optional<std::string> BrowserPlatformAdapter::read_managed_extension_policy(std::string_view executable) {
  (void)executable;
  return std::nullopt;
}

std::expected<std::unique_ptr<LaunchedBrowserProcess>, BrowserRefusal>
BrowserPlatformAdapter::launch_isolated_browser_process(const IsolatedLaunchCommand& command,
                                                        std::string_view profile_dir) {
  (void)command;
  (void)profile_dir;
  return std::unexpected(new_browser_error(BrowserRefusalKind::route_unavailable,
                                           "could not launch an isolated browser process: this platform starts "
                                           "no browser"));
}

bool BrowserPlatformAdapter::security_prompt_is_open() { return false; }

std::optional<std::string> BrowserPlatformAdapter::frontmost_application_name() { return std::nullopt; }

std::unique_ptr<ActivationGuard> BrowserPlatformAdapter::take_space_activation_guard(std::int64_t pid,
                                                                                   std::uint64_t window) {
  (void)pid;
  (void)window;
  return nullptr;
}

std::unique_ptr<ActivationGuard> BrowserPlatformAdapter::take_activation_guard(std::int64_t pid) {
  (void)pid;
  return nullptr;
}

std::optional<std::int64_t> BrowserPlatformAdapter::frontmost_application_pid() { return std::nullopt; }

bool BrowserPlatformAdapter::restore_frontmost_application(std::int64_t previous_pid, std::int64_t browser_pid) {
  (void)previous_pid;
  (void)browser_pid;
  return false;
}

std::expected<std::optional<EndpointOwnershipProof>, BrowserRefusal>
BrowserPlatformAdapter::prove_spawned_browser_endpoint(std::int64_t launcher_pid, std::string_view url,
                                                       std::stop_token stop) {
  (void)launcher_pid;
  (void)stop;
  if (!url.starts_with("ws://127.0.0.1:") && !url.starts_with("ws://[::1]:")) {
    return std::unexpected(new_browser_error(BrowserRefusalKind::endpoint_owner_mismatch,
                                             "the driver-spawned browser endpoint is not loopback-only"));
  }
  return std::optional<EndpointOwnershipProof>{};
}

std::expected<std::optional<EndpointOwnershipProof>, BrowserRefusal>
BrowserPlatformAdapter::discover_exact_pid_endpoint(std::int64_t pid, std::stop_token stop) {
  (void)pid;
  (void)stop;
  return std::optional<EndpointOwnershipProof>{};
}

std::expected<PrepareSuccess, BrowserRefusal> BrowserPlatformAdapter::prepare_owned_endpoint(
    const OwnedEndpointRequest& request, std::stop_token stop) {
  if (!request.pid) {
    return std::unexpected(
        new_browser_error(BrowserRefusalKind::route_unavailable, "pid-free isolated launch is handled by shared core"));
  }
  auto found = discover_exact_pid_endpoint(*request.pid, stop);
  if (!found) return std::unexpected(std::move(found.error()));
  if (!*found) {
    return std::unexpected(new_browser_error(BrowserRefusalKind::requires_setup,
                                             "No owned endpoint is available. Acting setup is handled by shared "
                                             "core only for a verified driver-owned isolated profile."));
  }
  PrepareSuccess success;
  success.prepared_pid = *request.pid;
  success.endpoint_ownership = std::move(**found);
  success.message = "An owned loopback DevTools endpoint is already available.";
  success.action = PrepareAction::already_prepared;
  return success;
}

}  // namespace zor::driver::core::browser
