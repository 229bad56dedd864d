#include "driver/platform-windows/tools/pointer_steps.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <variant>

#include "driver/core/tool/blocking_step.h"
#include "driver/platform-windows/overlay/senders.h"

namespace zor::driver::platform_windows::tools {
namespace {

enum class PointerStepEnabled : std::uint8_t { enabled, disabled, unknown };

// An element that has not answered by then lets the action go on.
constexpr std::chrono::seconds kEnabledQueryBound{4};

}  // namespace

contract::ToolResult element_disabled_refusal(std::string_view action, std::uint32_t pid) {
  contract::ToolResult result = contract::tool_error_result_from_string(
      "refusing " + std::string(action) +
      ": the target reports IsEnabled=false, so the app would ignore it. Nothing was sent. Snapshot again and act "
      "once the element reports enabled");
  Json structured = Json::object();
  structured["code"] = "element_disabled";
  structured["effect"] = "refused";
  structured["pid"] = pid;
  structured["action"] = action;
  return contract::tool_result_set_structured(std::move(result), std::move(structured));
}

std::optional<contract::ToolResult> refuse_if_element_disabled(platform::Platform& platform,
                                                               const core::tool::CallContext& context,
                                                               std::string_view action, std::uint32_t pid,
                                                               const core::snapshot::SnapshotRow* row) {
  if (row == nullptr || row->empty()) return std::nullopt;
  // The step holds its own share of the row's element.
  Clock::Steady deadline = platform.clock().now() + kEnabledQueryBound;
  if (context.deadline) deadline = std::min(deadline, *context.deadline);
  auto read = core::tool::run_blocking_step<PointerStepEnabled>(
      platform.clock(), context.stop, deadline, [row = *row]() mutable {
        PointerStepEnabled answer = PointerStepEnabled::unknown;
        if (const auto* payload = row.get()) {
          if (const auto* element = std::get_if<platform::ElementRef>(&payload->element); element && *element) {
            if (auto value = (*element)->current_property(platform::uia_property::is_enabled)) {
              if (const auto flag = value->as_bool()) {
                answer = *flag ? PointerStepEnabled::enabled : PointerStepEnabled::disabled;
              }
            }
          }
        }
        row = core::snapshot::SnapshotRow{};
        return answer;
      });
  if (read && *read == PointerStepEnabled::disabled) return element_disabled_refusal(action, pid);
  return std::nullopt;
}

void overlay_note_action_window(platform::Platform& platform, const std::string& label, platform::WindowId window) {
  if (label.empty()) return;
  platform::WindowId root = platform.windows().ancestor(window, platform::Ancestor::root);
  if (!root) root = window;
  overlay::overlay_post_command(label, overlay::overlay_command::SetActionWindow{root.value});
}

void animate_agent_cursor_to_target(overlay::OverlayHost& host, const std::string& label, double x, double y,
                                    std::optional<overlay::OverlayBounds> bounds, std::stop_token stop) {
  if (label.empty()) return;
  if (!overlay::agent_cursor_enabled_for_session(host, label)) return;
  const overlay::OverlayPoint point{x, y};
  const bool shown = host.with_state([&](std::optional<overlay::OverlayState>& state) {
    if (!state) return false;
    const overlay::OverlayCursor* cursor = state->cursors.get(label);
    return cursor != nullptr && cursor->shown;
  });
  if (!shown) {
    host.post_command(label, overlay::overlay_command::ActAt{point});
    return;
  }
  const double duration_ms = overlay::agent_cursor_config_for_session(host, label).glide_duration_ms;
  if (duration_ms > 0) {
    host.post_command(label, overlay::overlay_command::Glide{bounds, point, kActionGlideHeading});
    // Whole milliseconds, saturating.
    const double whole = std::floor(duration_ms);
    const auto ms = whole >= static_cast<double>(std::numeric_limits<std::int64_t>::max() / 1000000)
                        ? std::chrono::milliseconds(std::numeric_limits<std::int64_t>::max() / 1000000)
                        : std::chrono::milliseconds(static_cast<std::int64_t>(whole));
    host.clock().sleep_for(ms);
    return;
  }
  host.request(label, bounds, point, std::move(stop));
}

void animate_agent_cursor_to_target(const std::string& label, double x, double y,
                                    std::optional<overlay::OverlayBounds> bounds) {
  animate_agent_cursor_to_target(overlay::overlay_host(), label, x, y, bounds);
}

}  // namespace zor::driver::platform_windows::tools
