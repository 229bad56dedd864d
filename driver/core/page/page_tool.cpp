#include "driver/core/page/page_tool.h"

#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zor::driver::core::page {
namespace {

constexpr std::string_view kPageDescription =
    "Read-only legacy browser compatibility tool: read a page's text or query its DOM. Prefer get_browser_state "
    "and the typed browser_* tools for exact targeting, endpoint ownership, and consent; use this tool to read "
    "Safari and Firefox pages, which the typed tools do not cover. It cannot run JavaScript, click, or type: those "
    "page actions were removed, so act with the browser_* tools. Supports Chrome, Brave, Edge, Safari (via "
    "AppleScript on macOS), Electron apps (via CDP), Chromium/Firefox on Windows (via UIA), and "
    "WKWebView/Tauri/AT-SPI fallbacks.\n"
    "\n"
    "Actions:\n"
    "- get_text: Extract visible text from the page. On macOS, structuredContent.source identifies javascript, "
    "cdp, or ax_fallback; a successful AX fallback preserves the triggering error and truncation state in "
    "structuredContent.\n"
    "- query_dom: Find elements matching a CSS selector, with the same macOS fallback metadata contract as "
    "get_text. The macOS AX fallback applies only `*` (or a blank selector) and bare tag selectors and refuses any "
    "other selector instead of returning every element.";

// The actions that used to act on a page.
constexpr std::array<std::string_view, 5> kRemovedPageActions{"insert_text", "click_element", "type_keystrokes",
                                                              "execute_javascript", "enable_javascript_apple_events"};

// The member `key`, or null when it is missing or `arguments` is no object.
const Json& page_member(const Json& arguments, std::string_view key) {
  static const Json absent;
  const Json* member = find_member(arguments, key);
  return member != nullptr ? *member : absent;
}

Json page_input_schema() {
  Json properties = Json::object();
  properties["pid"] = Json{{"type", "integer"}, {"description", "Target process ID."}};
  properties["window_id"] = Json{{"type", "integer"}, {"description", "Target window ID from list_windows."}};
  properties["action"] =
      Json{{"type", "string"}, {"enum", Json::array({"get_text", "query_dom"})}, {"description", "Action to perform."}};
  properties["css_selector"] = Json{{"type", "string"},
                                    {"description",
                                     "CSS selector for query_dom (e.g. 'a', 'button', 'input', 'h1'-'h6', 'p', 'img', "
                                     "'select', '*')."}};
  properties["attributes"] = Json{{"type", "array"},
                                  {"items", Json{{"type", "string"}}},
                                  {"description", "Element attributes to include in query_dom results."}};
  Json schema = Json::object();
  schema["type"] = "object";
  schema["required"] = Json::array({"action"});
  schema["properties"] = std::move(properties);
  schema["additionalProperties"] = false;
  return schema;
}

// "pid": an integer (a float, which is also what nlohmann makes of integers
// beyond 64 bits, is no integer), within the signed 64-bit range, then
// within the signed 32-bit range.
struct PagePid {
  std::optional<std::int32_t> pid;
  std::optional<std::string> refusal;
};

PagePid read_page_pid(const Json& arguments) {
  constexpr std::string_view kMissing = "Missing required parameter: pid";
  const Json& value = page_member(arguments, "pid");
  std::int64_t pid = 0;
  if (value.is_number_unsigned()) {
    const auto raw = value.get<std::uint64_t>();
    if (raw > std::uint64_t(std::numeric_limits<std::int64_t>::max())) return {std::nullopt, std::string(kMissing)};
    pid = std::int64_t(raw);
  } else if (value.is_number_integer()) {
    pid = value.get<std::int64_t>();
  } else {
    return {std::nullopt, std::string(kMissing)};
  }
  if (pid < std::numeric_limits<std::int32_t>::min() || pid > std::numeric_limits<std::int32_t>::max()) {
    return {std::nullopt, "Invalid parameter: pid " + std::to_string(pid) + " out of i32 range"};
  }
  return {std::int32_t(pid), std::nullopt};
}

std::optional<std::uint64_t> read_page_window_id(const Json& arguments) {
  const Json& value = page_member(arguments, "window_id");
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return std::uint64_t(value.get<std::int64_t>());
  return std::nullopt;
}

tool::ToolResult page_backend_answer(std::expected<tool::ToolResult, std::string> answer, std::string_view prefix) {
  if (answer) return std::move(*answer);
  return contract::tool_error_result_from_string(std::string(prefix) + answer.error());
}

}  // namespace

const tool::ToolDefinition& page_tool_definition() {
  static const tool::ToolDefinition definition{
      "page", std::string(kPageDescription), page_input_schema(),
      tool::ToolAnnotations{
          .read_only_hint = true, .destructive_hint = false, .idempotent_hint = true, .open_world_hint = true}};
  return definition;
}

tool::ToolResult page_tool_run(PageBackend& backend, const tool::CallContext& context, const Json& arguments) {
  const Json& action_value = page_member(arguments, "action");
  if (!action_value.is_string()) {
    return contract::tool_error_result_from_str("Missing required parameter: action");
  }
  const auto& action = action_value.get_ref<const std::string&>();

  const PagePid pid = read_page_pid(arguments);
  if (pid.refusal) return contract::tool_error_result_from_str(*pid.refusal);
  const auto window_id = read_page_window_id(arguments);
  if (!window_id) return contract::tool_error_result_from_str("Missing required parameter: window_id");

  if (action == "get_text") {
    return page_backend_answer(backend.get_text(context, *pid.pid, *window_id), "Page text extraction failed: ");
  }
  if (action == "query_dom") {
    const Json& selector_value = page_member(arguments, "css_selector");
    const std::string selector = selector_value.is_string() ? selector_value.get<std::string>() : std::string("*");
    std::vector<std::string> attributes;
    if (const Json& listed = page_member(arguments, "attributes"); listed.is_array()) {
      for (const Json& item : listed) {
        if (item.is_string()) attributes.push_back(item.get<std::string>());
      }
    }
    return page_backend_answer(backend.query_dom(context, *pid.pid, *window_id, selector, attributes),
                               "DOM query failed: ");
  }
  for (std::string_view removed : kRemovedPageActions) {
    if (action == removed) {
      // The name is one of the five above, so quoting needs no escapes.
      return contract::tool_error_result_from_string(
          "page action \"" + action +
          "\" was removed; `page` only reads (get_text, query_dom). Use get_browser_state and the typed browser_* "
          "tools to act on a page.");
    }
  }
  return contract::tool_error_result_from_string("Unknown action: " + action);
}

PageTool::PageTool(std::shared_ptr<PageBackend> backend) : backend_(std::move(backend)) {}

const tool::ToolDefinition& PageTool::definition() const { return page_tool_definition(); }

tool::ToolResult PageTool::call(const tool::CallContext& context, Json arguments) const {
  return page_tool_run(*backend_, context, arguments);
}

}  // namespace zor::driver::core::page
