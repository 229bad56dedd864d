#include "driver/platform-windows/tools/cursor_position/cursor_position_tools.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>

#include "driver/contract/inputs/actions.h"
#include "driver/contract/inputs/click.h"
#include "driver/contract/inputs/desktop.h"
#include "driver/core/tool/action_record.h"
#include "driver/core/tool/frame.h"
#include "driver/platform-windows/desktop_session/session_facts.h"
#include "driver/platform-windows/overlay/messages.h"
#include "driver/platform-windows/overlay/senders.h"
#include "driver/platform-windows/state/tool_materials.h"

namespace zor::driver::platform_windows::tools::cursor_position {
namespace {

using contract::ToolResult;
using contract::outputs::ActionDeliveryMode;
using contract::outputs::ActionEffect;
using contract::outputs::ActionRecord;
using contract::outputs::ActionTransport;

constexpr std::string_view kDefaultLabel = "default";

// The record both routes answer with: nothing proves where a cursor went.
ActionRecord move_cursor_record(ActionTransport transport, const Json& arguments) {
  ActionRecord record;
  record.effect = ActionEffect::unverifiable;
  record.transport = transport;
  record.requested_delivery = core::tool::requested_delivery_of_arguments(arguments);
  record.actual_delivery = ActionDeliveryMode::not_applicable;
  return record;
}

// A member that is a JSON number, as a double; 0.0 otherwise.
double lenient_number(const Json& arguments, std::string_view key) {
  const Json* value = find_member(arguments, key);
  return value != nullptr && value->is_number() ? value->get<double>() : 0.0;
}

ToolResult move_cursor_desktop_route(const MoveCursorEnv& env, const Json& arguments) {
  const Json declared = core::tool::keep_contract_members(kMoveCursorName, arguments);
  auto input = core::tool::read_typed_tool_input(kMoveCursorName, contract::inputs::move_cursor_input_record(), declared);
  if (!input) {
    return std::move(input.error());
  }
  platform::Platform& platform = *env.platform;
  if (auto moved = platform.input().set_cursor_pos(cursor_coordinate(input->x), cursor_coordinate(input->y));
      !moved) {
    return contract::tool_error_result_from_string(
        desktop_session::windows_error_text(platform.errors(), moved.error().code));
  }
  ToolResult result = contract::tool_result_text("Moved the OS pointer to (" + one_decimal_text(input->x) + ", " +
                                                 one_decimal_text(input->y) + ") (scope:desktop).");
  result.action_record = move_cursor_record(ActionTransport::windows_set_cursor_pos, arguments);
  return result;
}

ToolResult move_cursor_overlay_route(const MoveCursorEnv& env, const Json& arguments) {
  const double x = lenient_number(arguments, "x");
  const double y = lenient_number(arguments, "y");
  const std::string label = contract::inputs::session_label_from_arguments(arguments).value_or("");
  if (!label.empty() && env.state && env.state->cursor_registry) {
    env.state->cursor_registry->set_position(label, x, y);
  }
  // The cursor is no longer kept above the window of an earlier action.
  overlay::overlay_post_command(label, overlay::overlay_command::ClearActionWindow{});
  overlay::overlay_request(label, std::nullopt, overlay::OverlayPoint{x, y});
  ToolResult result =
      contract::tool_result_text("Agent cursor '" + (label.empty() ? std::string(kDefaultLabel) : label) +
                                 "' moved to (" + one_decimal_text(x) + ", " + one_decimal_text(y) + ").");
  result.action_record = move_cursor_record(ActionTransport::agent_cursor_overlay, arguments);
  return result;
}

}  // namespace

std::int32_t cursor_coordinate(double value) {
  if (std::isnan(value)) return 0;
  const double truncated = std::trunc(value);
  if (truncated <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
    return std::numeric_limits<std::int32_t>::min();
  }
  if (truncated >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
    return std::numeric_limits<std::int32_t>::max();
  }
  return static_cast<std::int32_t>(truncated);
}

std::string one_decimal_text(double value) {
  std::array<char, 400> buffer{};  // the largest double has 309 digits
  const auto written = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed, 1);
  return std::string(buffer.data(), written.ptr);
}

const core::tool::ToolDefinition& move_cursor_definition() {
  static const core::tool::ToolDefinition* definition = [] {
    Json scope = Json::object();
    scope["type"] = "string";
    scope["enum"] = Json::array({"window", "desktop"});
    scope["description"] = "desktop moves the real OS pointer; window moves only the agent overlay.";
    return new core::tool::ToolDefinition(core::tool::hand_built_definition({
        .name = kMoveCursorName,
        .description = "Move the agent cursor overlay to (x, y). Does NOT move the real mouse cursor.",
        .required = {"x", "y"},
        .properties = {{"scope", std::move(scope)},
                       {"x", core::tool::described_property(
                                 "number",
                                 "Destination X. Window scope: screen coordinates of the agent cursor overlay. "
                                 "Desktop scope: get_desktop_state screenshot pixels.")},
                       {"y", core::tool::described_property("number", "Destination Y, in the same space as x.")},
                       {"cursor_id", core::tool::described_property(
                                         "string", "Cursor instance to move. Default: 'default'.")}},
        .annotations = {.idempotent_hint = true},
    }));
  }();
  return *definition;
}

const core::tool::ToolDefinition& get_cursor_position_definition() {
  static const core::tool::ToolDefinition* definition =
      new core::tool::ToolDefinition(core::tool::hand_built_definition({
          .name = kGetCursorPositionName,
          .description = "Return the current mouse cursor position in screen points (origin top-left).",
          .annotations = {.read_only_hint = true, .idempotent_hint = true},
      }));
  return *definition;
}

ToolResult move_cursor_run(const MoveCursorEnv& env, const Json& arguments) {
  const Json* scope = find_member(arguments, "scope");
  if (scope != nullptr && scope->is_string() && scope->get_ref<const std::string&>() == "desktop") {
    return move_cursor_desktop_route(env, arguments);
  }
  return move_cursor_overlay_route(env, arguments);
}

ToolResult get_cursor_position_run(platform::Platform& platform, const Json& arguments) {
  auto input = core::tool::read_typed_tool_input(kGetCursorPositionName,
                                                 contract::inputs::get_cursor_position_input_record(), arguments);
  if (!input) {
    return std::move(input.error());
  }
  // A failed read is not looked at: the point stays (0, 0).
  const platform::Point point = platform.input().cursor_pos().value_or(platform::Point{});
  ToolResult result = contract::tool_result_text("\u2705 Cursor at (" + std::to_string(point.x) + ", " +
                                                 std::to_string(point.y) + ")");
  Json structured = Json::object();
  structured["x"] = point.x;
  structured["y"] = point.y;
  result.structured_content = std::move(structured);
  return result;
}

std::unique_ptr<core::tool::Tool> make_get_cursor_position_tool(const state::ToolMaterials& materials) {
  return std::make_unique<GetCursorPositionTool>(*materials.platform);
}

std::unique_ptr<core::tool::Tool> make_move_cursor_tool(const state::ToolMaterials& materials) {
  return std::make_unique<MoveCursorTool>(MoveCursorEnv{materials.platform, materials.state});
}

}  // namespace zor::driver::platform_windows::tools::cursor_position
