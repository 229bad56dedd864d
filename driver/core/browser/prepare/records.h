#pragma once

// The records that pass between the browser_prepare call, the preparation
// flow and the platform: the profile and strategy arguments, the request the
// call hands to the flow, the flow's outcome with its action and side
// effects, the isolated browser's launch command, and the handle of a
// launched browser.

#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "driver/contract/inputs/fields.h"
#include "driver/core/browser/launch.h"
#include "driver/core/browser/platform_adapter.h"
#include "driver/core/recording/child_handle.h"

namespace zor::driver::core::browser {

// The `profile` argument: a fresh throw-away driver-owned profile, or the
// named one.
struct ProfileRequest {
  ProfileMode mode = ProfileMode::isolated_new;
  std::optional<std::string> name;
  bool operator==(const ProfileRequest&) const = default;
};

// The `strategy` argument, tagged by its "kind"; its one variant attaches to
// the person's running profile at pid/window_id.
struct StrategyRequest {
  enum class Kind : std::uint8_t { existing_profile };
  Kind kind = Kind::existing_profile;
  bool operator==(const StrategyRequest&) const = default;
};

// What the browser_prepare call hands to the preparation flow; the flow
// reads it and never changes it.
struct PrepareRequest {
  std::optional<std::int64_t> pid;
  std::optional<std::uint64_t> window_id;
  std::string session;                             // the call's explicit session label
  std::optional<std::string> transport_session_id; // "_transport_session_id", unchanged
  std::optional<ProfileRequest> profile;
  std::optional<StrategyRequest> strategy;
  bool allow_launch = false;
  contract::inputs::InputDeliveryMode delivery_mode = contract::inputs::InputDeliveryMode::background;

  bool existing_profile_strategy() const {
    return strategy && strategy->kind == StrategyRequest::Kind::existing_profile;
  }
  // The keys a launched browser is owned under: the session label, then the
  // transport session when there is one and it differs from the label.
  std::vector<std::string> session_keys() const;
  // The ProfileMarker a profile of this request carries.
  std::optional<ProfileMarker> profile_marker() const;
};

enum class PrepareAction : std::uint8_t {
  already_prepared,
  enabled_endpoint,
  relaunched_browser,
  launched_isolated_browser,
  attached_existing_profile,
  no_op,
};
inline constexpr std::array<std::string_view, 6> kPrepareActionNames = {
    "already_prepared",          "enabled_endpoint",          "relaunched_browser",
    "launched_isolated_browser", "attached_existing_profile", "no_op",
};
std::string_view prepare_action_name(PrepareAction action);

// What a preparation changed or showed; written in this order under these
// keys.
struct PrepareSideEffects {
  bool launched_browser = false;
  bool restarted_browser = false;
  bool created_profile = false;
  bool reused_driver_profile = false;
  bool copied_profile_data = false;
  bool changed_preferences = false;
  bool displayed_consent_prompt = false;
  bool opened_setup_page = false;
  bool closed_setup_page = false;
  bool enabled_remote_debugging = false;
  bool used_bounded_pixel_fallback = false;
  bool focused_setup_address_field = false;
  bool foregrounded_window = false;
  bool injected_global_input = false;
  bool restored_frontmost_app = false;
  bool operator==(const PrepareSideEffects&) const = default;
};
// {"launched_browser": ..., ..., "restored_frontmost_app": ...}, the fifteen
// keys in order.
Json prepare_side_effects_json(const PrepareSideEffects& effects);

inline constexpr std::array<std::string_view, 4> kEndpointOwnershipMethodNames = {
    "listening_socket_pid", "devtools_active_ports_file", "spawned_by_driver", "platform_attested"};
std::string_view endpoint_ownership_method_name(EndpointOwnershipMethod method);

struct ExistingProfileAttachment {
  std::string browser;
  std::string next_action;
  bool capabilities_invalidated = false;
  bool operator==(const ExistingProfileAttachment&) const = default;
};

// The success record of a preparation; a refusal is a BrowserRefusal.
struct PrepareSuccess {
  std::optional<std::int64_t> prepared_pid;
  std::optional<EndpointOwnershipProof> endpoint_ownership;
  std::string message;
  std::optional<ExistingProfileAttachment> attachment;
  PrepareSideEffects side_effects;
  PrepareAction action = PrepareAction::no_op;
  bool operator==(const PrepareSuccess&) const = default;
};
using PrepareOutcome = std::expected<PrepareSuccess, BrowserRefusal>;

// What the platform's owned-endpoint preparation is given: the request's
// fields without the engine state.
struct OwnedEndpointRequest {
  std::optional<std::int64_t> pid;
  std::optional<std::uint64_t> window_id;
  std::string session;
  std::optional<std::string> transport_session_id;
  std::optional<ProfileRequest> profile;
  bool allow_launch = false;
  contract::inputs::InputDeliveryMode delivery_mode = contract::inputs::InputDeliveryMode::background;
};
OwnedEndpointRequest owned_endpoint_request(const PrepareRequest& request);

// The command of an isolated launch, handed unchanged to the platform.
struct IsolatedLaunchCommand {
  std::string executable;
  std::vector<std::string> arguments;
  // Standard input and output always go to the null device; standard error
  // too unless it is inherited from the driver.
  bool inherit_standard_error = false;
  // Never set by the driver; the platform refuses a command that sets them.
  std::optional<std::vector<std::pair<std::string, std::string>>> environment;
  std::optional<std::string> working_directory;
  bool operator==(const IsolatedLaunchCommand&) const = default;
};

// The handle of a launched browser over the process handle the platform
// started it with. `on_end` runs once, when the end of the process is first
// seen (a status, a wait, or the handle's drop finding it ended, or, when
// `ends_with_handle`, the drop itself: the process handle's drop ends the
// browser). Dropping the handle closes what the process handle holds.
class LaunchedBrowserProcess final : public OwnedBrowserProcess {
 public:
  explicit LaunchedBrowserProcess(std::unique_ptr<recording::BrowserProcessHandle> handle,
                                  std::function<void()> on_end = {}, bool ends_with_handle = false);
  ~LaunchedBrowserProcess() override;
  LaunchedBrowserProcess(const LaunchedBrowserProcess&) = delete;
  LaunchedBrowserProcess& operator=(const LaunchedBrowserProcess&) = delete;

  std::int64_t process_id() const override;
  // Running (none), or the exit code; a failure is the system's text.
  std::expected<std::optional<std::uint32_t>, std::string> try_status();
  // Ends the process (exit code 1).
  std::expected<void, std::string> terminate();
  // Waits for the end and answers the exit code.
  std::expected<std::uint32_t, std::string> wait_exit();
  // Runs `action` acting as the browser's user.
  std::expected<void, std::string> with_browser_token(const std::function<void()>& action);

  // The launch record's view.
  std::expected<void, std::string> kill() override;
  std::expected<void, std::string> wait(std::stop_token stop = {}) override;
  void remove_profile(const std::filesystem::path& folder, const ProfileMarker& expected,
                      const RemovalStep& remove) override;

 private:
  void ended();

  std::unique_ptr<recording::BrowserProcessHandle> handle_;
  std::function<void()> on_end_;
  bool ends_with_handle_ = false;
  std::once_flag end_once_;
};

}  // namespace zor::driver::core::browser
