#pragma once

// What any thread sends the agent-cursor overlay thread: `OverlayMessage`,
// the element of the overlay channel, and `OverlayCommand`, the per-session
// command it carries. Positions are virtual-screen pixels, headings radians.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/json.h"
#include "driver/cursor/motion_settings.h"

namespace zor::driver::platform_windows::overlay {

// The most messages the channel holds; a sender drops what does not fit.
inline constexpr std::size_t kOverlayQueueCapacity = 4096;

struct OverlayPoint {
  double x = 0;
  double y = 0;
  bool operator==(const OverlayPoint&) const = default;
};

struct OverlayBounds {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const OverlayBounds&) const = default;
};

// `CursorAction` codes of the contract.
namespace cursor_action {
inline constexpr std::uint8_t idle = 0, observe = 1, click = 2, drag = 3, scroll = 4, text = 5, key = 6,
                              navigate = 7, app = 8, transfer = 9, record = 10, system = 11;
}

// The 15 commands, in their order.
namespace overlay_command {
struct Glide {
  std::optional<OverlayBounds> target_bounds;
  OverlayPoint target;
  double final_heading = 0;
};
struct Place {
  bool has_heading = false;
  double heading = 0;
  OverlayPoint point;
};
struct ActAt {
  OverlayPoint point;
};
struct Press {
  bool pressed = false;
};
struct SetEnabled {
  bool enabled = false;
};
struct SetMotion {
  cursor::CursorMotionSettings motion;
};
struct SetMotionJson {
  Json value;
};
struct SetActionWindow {
  std::uint64_t window = 0;
};
struct ClearActionWindow {};
struct BeginAction {
  std::uint8_t visual_state = 0;
  std::uint8_t visual_variant = 255;  // 255: none
  std::uint8_t action = cursor_action::idle;
};
struct EndAction {
  std::uint8_t action = cursor_action::idle;
};
struct SetTheme {
  std::string theme_id;
  std::uint8_t reduced_motion = 0;
};
struct SetBadgeLabel {
  std::string text;
};
struct ShowBadge {
  bool show = false;
};
struct ShowKeys {
  std::vector<std::string> keys;
};
}  // namespace overlay_command

using OverlayCommand =
    std::variant<overlay_command::Glide, overlay_command::Place, overlay_command::ActAt, overlay_command::Press,
                 overlay_command::SetEnabled, overlay_command::SetMotion, overlay_command::SetMotionJson,
                 overlay_command::SetActionWindow, overlay_command::ClearActionWindow, overlay_command::BeginAction,
                 overlay_command::EndAction, overlay_command::SetTheme, overlay_command::SetBadgeLabel,
                 overlay_command::ShowBadge, overlay_command::ShowKeys>;

// The channel's element.
namespace overlay_message {
// Apply `command` to the label's cursor (created on first use).
struct Command {
  std::string label;
  OverlayCommand command;
};
// The label's session ended: drop its cursor and create none until revived.
struct RemoveSessionCursor {
  std::string label;
};
// The label's session started again: its cursor may be created anew.
struct ReviveSessionLabel {
  std::string label;
};
}  // namespace overlay_message

using OverlayMessage =
    std::variant<overlay_message::Command, overlay_message::RemoveSessionCursor, overlay_message::ReviveSessionLabel>;

}  // namespace zor::driver::platform_windows::overlay
