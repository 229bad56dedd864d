#include "driver/core/args/action_target.h"

#include <utility>

#include "driver/core/args/members.h"
#include "driver/core/args/readers.h"
#include "driver/core/tool/input_schema.h"

namespace zor::driver::core::args {
namespace {

constexpr std::uint64_t kMaxPid = 4294967295u;

bool is_text(const Json* value, std::string_view text) {
  return value != nullptr && value->is_string() && value->get_ref<const std::string&>() == text;
}

// A non-negative number of integer kind. Values built in code are signed,
// parsed ones unsigned; both count. Floats never do, whatever their value.
std::optional<std::uint64_t> json_integer(const Json* value) {
  if (value == nullptr) {
    return std::nullopt;
  }
  if (value->is_number_unsigned()) {
    return value->get<std::uint64_t>();
  }
  if (value->is_number_integer()) {
    const auto signed_value = value->get<std::int64_t>();
    if (signed_value >= 0) {
      return static_cast<std::uint64_t>(signed_value);
    }
  }
  return std::nullopt;
}

std::optional<contract::ToolResult> refuse(std::string_view message) { return invalid_action_target_result(message); }

std::optional<contract::ToolResult> check_desktop_target(const Json& target, Json& arguments) {
  const Json* display_id = find_member(target, "display_id");
  if (display_id == nullptr || !display_id->is_string() || display_id->get_ref<const std::string&>().empty()) {
    return refuse("desktop target requires display_id");
  }
  if (target.size() != 2) {
    return refuse("desktop target accepts only kind and display_id");
  }
  if (display_id->get_ref<const std::string&>() != "primary") {
    return refuse("this release supports only display_id='primary'");
  }
  arguments["scope"] = "desktop";
  return std::nullopt;
}

std::optional<contract::ToolResult> check_window_target(const Json& target, Json& arguments) {
  const auto pid = json_integer(find_member(target, "pid"));
  if (!pid || *pid == 0 || *pid > kMaxPid) {
    return refuse("window target requires a positive 32-bit pid");
  }
  const auto window_id = json_integer(find_member(target, "window_id"));
  if (!window_id || *window_id == 0) {
    return refuse("window target requires a positive window_id");
  }
  if (target.size() != 3) {
    return refuse("window target accepts only kind, pid, and window_id");
  }
  arguments["scope"] = "window";
  arguments["pid"] = *pid;
  arguments["window_id"] = *window_id;
  return std::nullopt;
}

std::optional<contract::ToolResult> check_target(std::string_view tool_name, const Json& target, Json& arguments) {
  if (!tool::accepts_action_target(tool_name)) {
    std::string message(tool_name);
    message += " does not accept a per-call target";
    return refuse(message);
  }
  if (arguments.contains("scope") || arguments.contains("pid") || arguments.contains("window_id")) {
    return refuse("target cannot be combined with legacy scope, pid, or window_id fields");
  }
  if (!target.is_object()) {
    return refuse("target must be an object");
  }
  const Json* kind = find_member(target, "kind");
  if (kind == nullptr || !kind->is_string()) {
    return refuse("target.kind is required");
  }
  const std::string& kind_text = kind->get_ref<const std::string&>();
  if (kind_text == "desktop") {
    return check_desktop_target(target, arguments);
  }
  if (kind_text == "window") {
    return check_window_target(target, arguments);
  }
  return refuse("target.kind must be window or desktop");
}

std::optional<std::string> non_empty_text(const Json& arguments, std::string_view key) {
  const Json* value = find_member(arguments, key);
  if (value == nullptr || !value->is_string() || value->get_ref<const std::string&>().empty()) {
    return std::nullopt;
  }
  return value->get<std::string>();
}

}  // namespace

std::optional<contract::ToolResult> parse_window_or_desktop_target(std::string_view tool_name, Json& arguments) {
  if (!arguments.is_object()) {
    return std::nullopt;
  }
  if (std::optional<Json> target = take_member(arguments, "target")) {
    return check_target(tool_name, *target, arguments);
  }
  if (is_text(find_member(arguments, "scope"), "desktop") &&
      (arguments.contains("pid") || arguments.contains("window_id"))) {
    return refuse("desktop scope cannot be combined with pid or window_id");
  }
  return std::nullopt;
}

std::optional<contract::ToolResult> refuse_background_desktop_delivery(std::string_view tool_name,
                                                                        const Json& arguments) {
  if ((tool_name != "click" && tool_name != "scroll") || !arguments.is_object()) {
    return std::nullopt;
  }
  if (!is_text(find_member(arguments, "scope"), "desktop") || !is_text(find_member(arguments, "delivery_mode"), "background")) {
    return std::nullopt;
  }
  const std::string_view message =
      tool_name == "click"
          ? R"(desktop clicks require delivery_mode:"foreground"; background delivery is unavailable for desktop targets)"
          : R"(desktop scrolls require delivery_mode:"foreground"; background delivery is unavailable for desktop targets)";
  Json details = Json::object();
  details["effect"] = "refused";
  return background_unavailable_result(message, message, details);
}

ActionTargetSummary parse_action_target(const Json& arguments) {
  ActionTargetSummary summary;
  if (!arguments.is_object()) {
    return summary;
  }
  const Json* target = find_member(arguments, "target");
  const bool target_is_object = target != nullptr && target->is_object();
  const Json* window_target = target_is_object && is_text(find_member(*target, "kind"), "window") ? target : nullptr;

  summary.pid = tool_arg_i64(arguments, "pid");
  if (!summary.pid && window_target != nullptr) {
    summary.pid = tool_arg_i64(*window_target, "pid");
  }
  summary.window_id = tool_arg_i64(arguments, "window_id");
  if (!summary.window_id && window_target != nullptr) {
    summary.window_id = tool_arg_i64(*window_target, "window_id");
  }
  summary.session = non_empty_text(arguments, "session");
  summary.target_id = non_empty_text(arguments, "target_id");
  summary.tab_id = non_empty_text(arguments, "tab_id");
  summary.desktop = (target_is_object && is_text(find_member(*target, "kind"), "desktop")) ||
                    is_text(find_member(arguments, "scope"), "desktop");
  return summary;
}

contract::ToolResult invalid_action_target_result(std::string_view message) {
  contract::ToolResult result = contract::tool_error_result_from_str(message);
  Json structured = Json::object();
  structured["code"] = "invalid_action_target";
  result.structured_content = std::move(structured);
  return result;
}

contract::ToolResult background_unavailable_result(std::string_view message, std::string_view reason,
                                                   const std::optional<Json>& details) {
  Json structured = details && details->is_object() ? *details : Json::object();
  if (!structured.contains("effect")) {
    structured["effect"] = "refused";
  }
  structured["code"] = "background_unavailable";
  structured["suggestion"] = R"(Retry this action with delivery_mode:"foreground".)";
  Json escalation = Json::object();
  escalation["recommended"] = "foreground";
  escalation["reason"] = reason;
  structured["escalation"] = std::move(escalation);
  contract::ToolResult result = contract::tool_error_result_from_str(message);
  result.structured_content = std::move(structured);
  return result;
}

}  // namespace zor::driver::core::args
