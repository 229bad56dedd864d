#include "driver/core/browser/prepare/records.h"

#include <chrono>
#include <thread>

namespace zor::driver::core::browser {
namespace {

std::string child_error_text(const platform::ChildError& error) { return error.message; }

}  // namespace

std::vector<std::string> PrepareRequest::session_keys() const {
  std::vector<std::string> keys{session};
  if (transport_session_id && *transport_session_id != session) keys.push_back(*transport_session_id);
  return keys;
}

std::optional<ProfileMarker> PrepareRequest::profile_marker() const {
  if (!profile) return std::nullopt;
  ProfileMarker marker;
  marker.mode = profile->mode;
  marker.name = profile->name;
  return marker;
}

std::string_view prepare_action_name(PrepareAction action) {
  return kPrepareActionNames.at(static_cast<std::size_t>(action));
}

std::string_view endpoint_ownership_method_name(EndpointOwnershipMethod method) {
  return kEndpointOwnershipMethodNames.at(static_cast<std::size_t>(method));
}

Json prepare_side_effects_json(const PrepareSideEffects& e) {
  Json out = Json::object();
  out["launched_browser"] = e.launched_browser;
  out["restarted_browser"] = e.restarted_browser;
  out["created_profile"] = e.created_profile;
  out["reused_driver_profile"] = e.reused_driver_profile;
  out["copied_profile_data"] = e.copied_profile_data;
  out["changed_preferences"] = e.changed_preferences;
  out["displayed_consent_prompt"] = e.displayed_consent_prompt;
  out["opened_setup_page"] = e.opened_setup_page;
  out["closed_setup_page"] = e.closed_setup_page;
  out["enabled_remote_debugging"] = e.enabled_remote_debugging;
  out["used_bounded_pixel_fallback"] = e.used_bounded_pixel_fallback;
  out["focused_setup_address_field"] = e.focused_setup_address_field;
  out["foregrounded_window"] = e.foregrounded_window;
  out["injected_global_input"] = e.injected_global_input;
  out["restored_frontmost_app"] = e.restored_frontmost_app;
  return out;
}

OwnedEndpointRequest owned_endpoint_request(const PrepareRequest& request) {
  return OwnedEndpointRequest{request.pid,     request.window_id,    request.session,
                              request.transport_session_id,         request.profile,
                              request.allow_launch, request.delivery_mode};
}

LaunchedBrowserProcess::LaunchedBrowserProcess(std::unique_ptr<recording::BrowserProcessHandle> handle,
                                               std::function<void()> on_end, bool ends_with_handle)
    : handle_(std::move(handle)), on_end_(std::move(on_end)), ends_with_handle_(ends_with_handle) {}

LaunchedBrowserProcess::~LaunchedBrowserProcess() {
  // The process handle's drop may end the browser itself (a kill-on-close
  // job); an ended browser leaves the desktop either way.
  std::optional<bool> ended_before;
  if (handle_) {
    if (auto status = handle_->try_wait()) ended_before = status->has_value();
  }
  handle_.reset();
  if (ended_before.value_or(false) || ends_with_handle_) ended();
}

void LaunchedBrowserProcess::ended() {
  std::call_once(end_once_, [this] {
    if (on_end_) on_end_();
  });
}

std::int64_t LaunchedBrowserProcess::process_id() const { return handle_ ? handle_->id() : 0; }

std::expected<std::optional<std::uint32_t>, std::string> LaunchedBrowserProcess::try_status() {
  auto status = handle_->try_wait();
  if (!status) return std::unexpected(child_error_text(status.error()));
  if (*status) ended();
  return *status;
}

std::expected<void, std::string> LaunchedBrowserProcess::terminate() {
  auto done = handle_->kill();
  if (!done) return std::unexpected(child_error_text(done.error()));
  return {};
}

std::expected<std::uint32_t, std::string> LaunchedBrowserProcess::wait_exit() {
  auto code = handle_->wait();
  if (!code) return std::unexpected(child_error_text(code.error()));
  ended();
  return *code;
}

std::expected<void, std::string> LaunchedBrowserProcess::with_browser_token(const std::function<void()>& action) {
  auto done = handle_->run_as_user(action);
  if (!done) return std::unexpected(child_error_text(done.error()));
  return {};
}

std::expected<void, std::string> LaunchedBrowserProcess::kill() { return terminate(); }

std::expected<void, std::string> LaunchedBrowserProcess::wait(std::stop_token stop) {
  if (!stop.stop_possible()) {
    auto code = wait_exit();
    if (!code) return std::unexpected(code.error());
    return {};
  }
  // A wait that can be asked to stop looks at the process in short slices.
  while (!stop.stop_requested()) {
    auto status = try_status();
    if (!status) return std::unexpected(status.error());
    if (*status) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::unexpected(std::string("the wait was stopped"));
}

void LaunchedBrowserProcess::remove_profile(const std::filesystem::path& folder, const ProfileMarker& expected,
                                            const RemovalStep& remove) {
  (void)with_browser_token([&] { remove(folder, expected); });
}

}  // namespace zor::driver::core::browser
