#pragma once

// The action record: how an action call was really delivered and what proved
// its effect. One type for the whole driver. Action tools set it on their
// result (or the pipeline derives it from the structured content); the
// history and the recorder read it; the public `ActionResult` is projected
// from it. It never leaves the driver as such: the wire form of a tool result
// does not carry it.
//
// The vocabularies are data: each enumeration's JSON names are listed in
// `EnumNames` in declaration order, and the order is also the numeric code the
// projection reads. The transport table pairs every delivery mechanism with
// its mechanism class, the `ActionRoute` a client is shown.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "driver/contract/outputs/action_result.h"

namespace zor::driver::contract::outputs {

// The delivery mechanisms, grouped by platform. Keep in the order of
// `kActionTransports`.
enum class ActionTransport : std::uint8_t {
  agent_cursor_overlay,
  macos_ax_action,
  macos_ax_value,
  macos_ax_window_frame,
  macos_cg_event_pid,
  macos_cg_event_hid,
  macos_apple_event,
  windows_uia_invoke,
  windows_uia_toggle,
  windows_uia_selection,
  windows_uia_expand_collapse,
  windows_uia_value,
  windows_uia_range_value,
  windows_uia_scroll,
  windows_msaa_action,
  windows_post_message,
  windows_targeted_injection,
  windows_send_input,
  windows_set_cursor_pos,
  windows_shell_execute,
  windows_set_window_pos,
  linux_at_spi_action,
  linux_at_spi_value,
  linux_pty,
  linux_x_send_event,
  linux_x_test,
  linux_x11_mpx_uinput,
  linux_libei,
  linux_wayland_virtual_pointer,
  linux_zor_compositor_inject,
  linux_hyprland_isolated_input,
  linux_hyprland_foreground_input,
  linux_x11_configure_window,
  browser_cdp_input_mouse,
  browser_cdp_input_key,
  browser_cdp_runtime_function,
};

struct ActionTransportInfo {
  std::string_view name;
  ActionRoute route;  // the mechanism class
};

inline constexpr std::array<ActionTransportInfo, 36> kActionTransports{{
    {"agent_cursor_overlay", ActionRoute::synthetic_events},
    {"macos_ax_action", ActionRoute::accessibility},
    {"macos_ax_value", ActionRoute::accessibility},
    {"macos_ax_window_frame", ActionRoute::accessibility},
    {"macos_cg_event_pid", ActionRoute::synthetic_events},
    {"macos_cg_event_hid", ActionRoute::global_input},
    {"macos_apple_event", ActionRoute::system_api},
    {"windows_uia_invoke", ActionRoute::accessibility},
    {"windows_uia_toggle", ActionRoute::accessibility},
    {"windows_uia_selection", ActionRoute::accessibility},
    {"windows_uia_expand_collapse", ActionRoute::accessibility},
    {"windows_uia_value", ActionRoute::accessibility},
    {"windows_uia_range_value", ActionRoute::accessibility},
    {"windows_uia_scroll", ActionRoute::accessibility},
    {"windows_msaa_action", ActionRoute::accessibility},
    {"windows_post_message", ActionRoute::synthetic_events},
    {"windows_targeted_injection", ActionRoute::global_input},
    {"windows_send_input", ActionRoute::global_input},
    {"windows_set_cursor_pos", ActionRoute::global_input},
    {"windows_shell_execute", ActionRoute::global_input},
    {"windows_set_window_pos", ActionRoute::system_api},
    {"linux_at_spi_action", ActionRoute::accessibility},
    {"linux_at_spi_value", ActionRoute::accessibility},
    {"linux_pty", ActionRoute::synthetic_events},
    {"linux_x_send_event", ActionRoute::synthetic_events},
    {"linux_x_test", ActionRoute::global_input},
    {"linux_x11_mpx_uinput", ActionRoute::global_input},
    {"linux_libei", ActionRoute::global_input},
    {"linux_wayland_virtual_pointer", ActionRoute::global_input},
    {"linux_zor_compositor_inject", ActionRoute::global_input},
    {"linux_hyprland_isolated_input", ActionRoute::synthetic_events},
    {"linux_hyprland_foreground_input", ActionRoute::global_input},
    {"linux_x11_configure_window", ActionRoute::system_api},
    {"browser_cdp_input_mouse", ActionRoute::trusted_input},
    {"browser_cdp_input_key", ActionRoute::trusted_input},
    {"browser_cdp_runtime_function", ActionRoute::dom},
}};
static_assert(static_cast<std::size_t>(ActionTransport::browser_cdp_runtime_function) + 1 == kActionTransports.size());

// The route a transport is shown as: a fixed function of the transport.
constexpr ActionRoute action_transport_route(ActionTransport transport) {
  return kActionTransports[static_cast<std::size_t>(transport)].route;
}

// What proves an effect. The first four are the kinds that can confirm one.
enum class ActionRecordEvidenceKind : std::uint8_t {
  accessibility_readback,
  browser_readback,
  value_readback,
  window_change,
  native_api_result,
  screenshot_comparison,
  event_receipt,
  operator_observation,
};

// The next step the tool recommends.
enum class ActionRecordEscalationKind : std::uint8_t {
  activate_target,
  retry_with_pixel_target,
  retry_with_page_action,
  refresh_page_state,
  request_permission,
  elevate_access,
  expand_capture_scope,
  prepare_session,
  retry_with_foreground_delivery,
};

struct ActionAttempt {
  ActionTransport transport{};
  ActionDeliveryMode delivery{};
  std::optional<std::string> detail;
};

struct ActionFallback {
  ActionTransport from{};
  ActionTransport to{};
  std::string reason;
};

struct ActionRecordEvidence {
  ActionRecordEvidenceKind kind{};
  std::string detail;  // may be empty
};

struct ActionRecordEscalation {
  ActionRecordEscalationKind kind{};
  std::optional<std::string> detail;  // the tool's reason
};

struct ActionRefusal {
  std::string code;
  std::optional<std::string> hint;
};

struct ActionRecord {
  ActionEffect effect{};
  // The delivery path; its route is `action_transport_route(transport)`.
  ActionTransport transport{};
  // Background, foreground or not applicable; never unknown.
  ActionDeliveryMode requested_delivery{};
  // None for a refusal: nothing was delivered.
  std::optional<ActionDeliveryMode> actual_delivery;
  std::optional<std::uint32_t> delivered_count;
  std::vector<ActionAttempt> attempts;
  std::vector<ActionFallback> fallbacks;
  // At most one item per kind.
  std::vector<ActionRecordEvidence> evidence;
  std::optional<ActionRecordEscalation> escalation;
  std::optional<std::string> detail;
  std::optional<ActionRefusal> refusal;
  // End-of-edit verdict of value-setting actions.
  std::optional<ActionCommit> commit;
};

}  // namespace zor::driver::contract::outputs

namespace zor::driver::contract {

template <>
struct EnumNames<outputs::ActionTransport> {
  static constexpr auto values = [] {
    std::array<std::string_view, outputs::kActionTransports.size()> names{};
    for (std::size_t i = 0; i < names.size(); ++i) {
      names[i] = outputs::kActionTransports[i].name;
    }
    return names;
  }();
};
template <>
struct EnumNames<outputs::ActionRecordEvidenceKind> {
  static constexpr std::array<std::string_view, 8> values{
      "accessibility_readback", "browser_readback",      "value_readback", "window_change",
      "native_api_result",      "screenshot_comparison", "event_receipt",  "operator_observation"};
};
template <>
struct EnumNames<outputs::ActionRecordEscalationKind> {
  static constexpr std::array<std::string_view, 9> values{
      "activate_target",      "retry_with_pixel_target", "retry_with_page_action",
      "refresh_page_state",   "request_permission",      "elevate_access",
      "expand_capture_scope", "prepare_session",         "retry_with_foreground_delivery"};
};

}  // namespace zor::driver::contract
