#include "driver/platform-windows/tools/set_value/set_value_tool.h"

#include <algorithm>
#include <limits>
#include <utility>
#include <variant>

#include "driver/contract/inputs/click.h"
#include "driver/core/snapshot/snapshot_store.h"
#include "driver/core/targeting/shared_arguments.h"
#include "driver/core/tool/action_record.h"
#include "driver/core/tool/blocking_step.h"
#include "driver/core/tool/input_schema.h"
#include "driver/platform-windows/overlay/senders.h"
#include "driver/platform-windows/tools/pointer_steps.h"
#include "driver/platform-windows/window_style/noactivate_style.h"
#include "driver/platform-windows/state/tool_materials.h"

namespace zor::driver::platform_windows::tools::set_value {
namespace {

using contract::ToolResult;
using contract::outputs::ActionDeliveryMode;
using contract::outputs::ActionEffect;
using contract::outputs::ActionRecord;
using contract::outputs::ActionRecordEvidence;
using contract::outputs::ActionRecordEvidenceKind;
using contract::outputs::ActionTransport;
using platform::WindowId;

constexpr std::string_view kTool = "set_value";
constexpr std::string_view kNoTargetText = "set_value requires an admitted element target.";
constexpr std::string_view kMsaaText = "set_value requires a UIA element; MSAA value writes are unsupported.";
constexpr std::string_view kCancelledText = "Task error: task was cancelled";
constexpr std::string_view kJobTimeoutText = "Task error: deadline has elapsed";

constexpr std::string_view kDescription =
    "Set a value on a UIA element via the ValuePattern interface.\n\nTwo semantic modes (matching the other desktop "
    "build's split):\n- **Standard input** (text fields, sliders, combo box edit): writes the value directly through "
    "UIA `IUIAutomationValuePattern::SetValue`. This is the canonical Windows write path, equivalent to the other "
    "desktop build's accessibility value write.\n- **ComboBox**: on a native Win32 combo box (WinForms, MFC, "
    "dialogs) selects the option whose text matches `value` and sends the app the notifications a user's choice "
    "sends (CBN_SELENDOK, CBN_SELCHANGE), without focusing the window; an editable combo gets the text typed into "
    "its edit field. A drop-down list without that option is refused with the list of options. Other combo boxes "
    "get a UIA value write, which the app may not treat as a selection.\n\nFor free-form text entry that the target "
    "accepts via keystrokes only, prefer `type_text` \u2014 UIA ValuePattern writes are ignored by some web inputs "
    "(same caveat as the other desktop build's accessibility value write into web page inputs).";

Json typed_property(std::string_view type, std::string_view description) {
  Json property = Json::object();
  property["type"] = type;
  property["description"] = description;
  return property;
}

core::tool::ToolDefinition build_set_value_definition() {
  Json properties = Json::object();
  properties["session"] = core::tool::session_label_property_schema();
  properties["pid"] =
      typed_property("integer", "Target process ID. Optional with element_token (the token carries the pid).");
  properties["window_id"] =
      typed_property("integer", "HWND of the window. Omit when element_token is supplied (the token carries it).");
  properties["element_token"] = core::targeting::element_token_property_schema();
  properties["value"] = typed_property("string", "New value. UIA will coerce to the element's native type.");
  properties["delivery_mode"] = core::targeting::delivery_mode_property_schema();
  Json schema = Json::object();
  schema["type"] = "object";
  schema["required"] = Json::array({"value"});
  schema["properties"] = std::move(properties);
  schema["additionalProperties"] = false;
  core::tool::ToolDefinition definition;
  definition.name = std::string(kTool);
  definition.description = std::string(kDescription);
  definition.input_schema = std::move(schema);
  definition.annotations = {
      .read_only_hint = false, .destructive_hint = true, .idempotent_hint = true, .open_world_hint = true};
  return definition;
}

ToolResult set_value_error(std::string text) { return contract::tool_error_result_from_string(std::move(text)); }

// `pid` as a JSON integer that fits a signed 64-bit value.
std::optional<std::int64_t> set_value_pid(const Json& arguments) {
  const Json* pid = find_member(arguments, "pid");
  if (pid == nullptr || !pid->is_number_integer()) return std::nullopt;
  if (pid->is_number_unsigned()) {
    const auto value = pid->get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(value);
  }
  return pid->get<std::int64_t>();
}

bool set_value_foreground(const Json& arguments) {
  const Json* mode = find_member(arguments, "delivery_mode");
  return mode != nullptr && mode->is_string() && mode->get_ref<const std::string&>() == "foreground";
}

// The option texts as a bracketed list, each quoted with backslash escapes.
std::string set_value_options_text(const std::vector<std::string>& options) {
  std::string text = "[";
  for (std::size_t i = 0; i < options.size(); ++i) {
    if (i > 0) text += ", ";
    text += Json(options[i]).dump(-1, ' ', false, Json::error_handler_t::replace);
  }
  return text + "]";
}

std::string set_value_selection_text(const std::optional<std::int64_t>& selection) {
  return selection ? "Some(" + std::to_string(*selection) + ")" : std::string("None");
}

ToolResult set_value_combo_result(const win32::ComboWriteReport& report, bool typed, std::uint64_t row,
                                  const std::string& value, bool foreground) {
  const std::string kind = report.editable ? "editable combo box" : "drop-down combo box";
  const std::string route = !report.editable ? "CB_SETCURSEL, then CBN_SELENDOK and CBN_SELCHANGE to the app"
                            : typed           ? "typed into its edit field (the app gets CBN_EDITCHANGE)"
                                    : "typed into its edit field, then CB_SETCURSEL with CBN_SELENDOK and CBN_SELCHANGE to the app";
  const std::string read_back = report.read_back.value_or(std::string());
  const bool verified = typed ? report.read_back && *report.read_back == value
                              : report.selection && *report.selection == report.found_index;
  const std::string at = "[" + std::to_string(row) + "]";
  std::string text;
  if (report.already) {
    text = "\u2705 The " + kind + " " + at + " already reads '" + read_back + "'; nothing was sent.";
  } else if (verified) {
    text = "\u2705 Set the " + kind + " " + at + " to '" + read_back + "' (" + route + "); read back '" + read_back +
           "'.";
  } else {
    text = "Sent '" + value + "' to the " + kind + " " + at + " (" + route + "), but it reads back '" + read_back +
           "' (selected index " + set_value_selection_text(report.selection) + "). Check with get_window_state.";
  }
  ActionRecord record;
  record.effect = verified ? ActionEffect::confirmed : ActionEffect::unverifiable;
  record.transport = ActionTransport::windows_post_message;
  record.requested_delivery = foreground ? ActionDeliveryMode::foreground : ActionDeliveryMode::background;
  record.actual_delivery = ActionDeliveryMode::background;
  if (verified) {
    record.evidence.push_back(ActionRecordEvidence{
        ActionRecordEvidenceKind::value_readback,
        "combo box reads back '" + read_back + "' (index " + set_value_selection_text(report.selection) + ")"});
  }
  if (const auto violation = core::tool::action_record_contract_violation(record)) {
    return set_value_error("set_value: invalid action record: " +
                           std::string(core::tool::action_record_violation_name(*violation)));
  }
  ToolResult result = contract::tool_result_text(std::move(text));
  result.action_record = std::move(record);
  return result;
}

// The style the call added, removed again on every exit until the write
// takes it over.
class SetValueStyleHold {
 public:
  SetValueStyleHold(platform::Platform& platform, window_style::NoActivateStyle style)
      : platform_(platform), style_(style) {}
  SetValueStyleHold(const SetValueStyleHold&) = delete;
  SetValueStyleHold& operator=(const SetValueStyleHold&) = delete;
  ~SetValueStyleHold() {
    if (style_.applied) window_style::clear_noactivate_style(platform_, style_.root, true);
  }
  // The write owns the clean-up from now on.
  window_style::NoActivateStyle hand_over() { return std::exchange(style_, window_style::NoActivateStyle{}); }

 private:
  platform::Platform& platform_;
  window_style::NoActivateStyle style_;
};

}  // namespace

const core::tool::ToolDefinition& set_value_definition() {
  static const core::tool::ToolDefinition definition = build_set_value_definition();
  return definition;
}

ToolResult set_value_result(const win32::ValueWriteOutcome& outcome, std::uint64_t row, const std::string& value,
                            bool foreground) {
  if (const auto* typed = std::get_if<win32::TypedIntoEdit>(&outcome)) {
    return set_value_combo_result(typed->report, true, row, value, foreground);
  }
  if (const auto* selected = std::get_if<win32::OptionSelected>(&outcome)) {
    return set_value_combo_result(selected->report, false, row, value, foreground);
  }
  if (const auto* missing = std::get_if<win32::OptionNotFound>(&outcome)) {
    // Only a drop-down list refuses a value it has no option for.
    ToolResult result = set_value_error("set_value: the drop-down combo box [" + std::to_string(row) +
                                        "] has no option '" + value + "'; nothing was changed. Options: " +
                                        set_value_options_text(missing->options) + ".");
    Json structured = Json::object();
    structured["code"] = "option_not_found";
    structured["effect"] = "none";
    structured["options"] = missing->options;
    return contract::tool_result_set_structured(std::move(result), std::move(structured));
  }
  if (const auto* written = std::get_if<win32::PatternWrite>(&outcome)) {
    return contract::tool_result_text("\u2705 Set AXValue on [" + std::to_string(row) + "] (UIA " + written->route +
                                      ").");
  }
  if (std::holds_alternative<win32::ComboPatternWrite>(outcome)) {
    ToolResult result = contract::tool_result_text(
        "Set the UIA value of combo box [" + std::to_string(row) + "] to '" + value +
        "'. This combo box is not a native Win32 one, and a UIA value write may change the shown text without the "
        "app treating it as a selection. Check with get_window_state; if the app did not react, click the combo box "
        "and then the option.");
    Json structured = Json::object();
    structured["path"] = "ax";
    structured["verified"] = false;
    structured["effect"] = "unverifiable";
    return contract::tool_result_set_structured(std::move(result), std::move(structured));
  }
  return set_value_error(std::get<win32::ValueWriteFailure>(outcome).text);
}

ToolResult set_value_tool_run(const SetValueEnv& env, const core::tool::CallContext& context, const Json& arguments) {
  platform::Platform& platform = *env.platform;

  // 1 to 3. The session label, the process and the value.
  const std::string label = contract::inputs::session_label_from_arguments(arguments).value_or(std::string());
  const std::optional<std::int64_t> pid = arguments.is_object() ? set_value_pid(arguments) : std::nullopt;
  if (!pid) return set_value_error("Missing required integer field pid.");
  const Json* value_member = find_member(arguments, "value");
  if (value_member == nullptr || !value_member->is_string()) {
    return set_value_error("Missing required string field value.");
  }
  const std::string value = value_member->get<std::string>();
  const auto pid32 = static_cast<std::uint32_t>(static_cast<std::uint64_t>(*pid) & 0xFFFFFFFFu);

  // 4. The token.
  std::optional<core::snapshot::ElementTarget> target;
  if (const core::snapshot::SnapshotStore* store = env.state ? env.state->snapshot_store.get() : nullptr) {
    auto resolved = store->resolve_snapshot_element_target(static_cast<std::int32_t>(pid32), arguments);
    if (auto* refused = std::get_if<ToolResult>(&resolved)) return std::move(*refused);
    if (auto* element = std::get_if<core::snapshot::ElementTarget>(&resolved)) target = std::move(*element);
  }

  // 5 to 7. A disabled element, no element, an MSAA element.
  if (auto refused = refuse_if_element_disabled(platform, context, kTool, pid32, target ? &target->row : nullptr)) {
    return std::move(*refused);
  }
  if (!target || target->row.empty()) return set_value_error(std::string(kNoTargetText));
  const core::snapshot::SnapshotRowPayload& row = *target->row.get();
  const auto* element = std::get_if<platform::ElementRef>(&row.element);
  if (element == nullptr) return set_value_error(std::string(kMsaaText));
  const WindowId window{target->window_id};

  // 8. A background write keeps the window from activating.
  const bool foreground = set_value_foreground(arguments);
  SetValueStyleHold style(platform, foreground ? window_style::NoActivateStyle{}
                                               : window_style::apply_noactivate_style(platform, window));

  // 9 to 11. The overlay's window, the cursor's move, the cursor placed.
  if (env.steps.note_action_window) {
    env.steps.note_action_window(platform, label, window);
  } else {
    overlay_note_action_window(platform, label, window);
  }
  std::optional<overlay::OverlayBounds> bounds;
  double x = 0;
  double y = 0;
  if (row.bounds) {
    const auto& b = *row.bounds;
    if (b.left < b.right && b.top < b.bottom) {
      bounds = overlay::OverlayBounds{double(b.left), double(b.top), double(std::int64_t{b.right} - b.left),
                                      double(std::int64_t{b.bottom} - b.top)};
    }
    x = b.center_x;
    y = b.center_y;
  }
  if (env.steps.animate_cursor) {
    env.steps.animate_cursor(context, label, x, y, bounds);
  } else {
    animate_agent_cursor_to_target(label, x, y, bounds);
  }
  if (context.stop.stop_requested()) return set_value_error(std::string(kCancelledText));
  if (!label.empty()) {
    overlay::OverlayCommand place = overlay::overlay_command::ActAt{overlay::OverlayPoint{x, y}};
    if (env.steps.post_command) {
      env.steps.post_command(label, std::move(place));
    } else {
      overlay::overlay_post_command(label, std::move(place));
    }
  }

  // 12. The write, which owns the element and the style from here on.
  const window_style::NoActivateStyle handed = style.hand_over();
  auto request = std::make_shared<win32::ValueWriteRequest>(platform, value, *element, target->row_number, window,
                                                            handed.root, handed.applied);
  std::function<win32::ValueWriteOutcome(win32::ValueWriteRequest)> write =
      env.steps.write ? env.steps.write : std::function<win32::ValueWriteOutcome(win32::ValueWriteRequest)>(
                                              win32::write_value_to_element);
  const Clock::Steady job_deadline = platform.clock().now() + kSetValueJobWait;
  const bool own_deadline = !context.deadline || job_deadline < *context.deadline;
  auto finished = core::tool::run_blocking_step<win32::ValueWriteOutcome>(
      platform.clock(), context.stop, own_deadline ? std::optional<Clock::Steady>(job_deadline) : context.deadline,
      [request = std::move(request), write = std::move(write)]() { return write(std::move(*request)); });
  if (!finished) {
    if (finished.error().kind == core::tool::BlockingStepFailure::Kind::abandoned && own_deadline &&
        !context.stop.stop_requested()) {
      return set_value_error(std::string(kJobTimeoutText));
    }
    return set_value_error(std::move(finished.error().text));
  }

  // 13. The answer.
  return set_value_result(*finished, target->row_number, value, foreground);
}

std::unique_ptr<core::tool::Tool> make_set_value_tool(const state::ToolMaterials& materials) {
  SetValueEnv env;
  env.platform = materials.platform;
  env.state = materials.state;
  return std::make_unique<SetValueTool>(std::move(env));
}

}  // namespace zor::driver::platform_windows::tools::set_value
