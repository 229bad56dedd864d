#include "driver/core/script/run_script_tool.h"

#include "common/utf8.h"
#include "driver/contract/tool_result.h"
#include "driver/core/pipeline/driver_context.h"
#include "driver/core/script/host_operations.h"

namespace zor::driver::core::script {

namespace {

constexpr const char* kNotAvailableText = "run_script is not available: registry not initialised yet.";

constexpr const char* kDescription = R"DESC(Run a JavaScript program that drives apps through Zor Driver, in ONE call: loops, conditions, reads and checks between actions, and only the result comes back. Use it when the flow needs logic (a loop over rows, a branch on what the app shows, a retry); use run_steps for a fixed list of steps.

The script is the body of an async function: use `await`, and `return` a JSON value. It runs in a sandbox with no filesystem, network, process, timers or environment; the only API is `zor`:
- `await zor.getApp("TextEdit" | "com.apple.TextEdit" | {pid, windowId})` → app (follows the app's frontmost window unless a windowId is given)
- `await zor.launch(nameOrBundleId)` → app; `zor.listApps()`, `zor.listWindows({pid?})`, `zor.sleep(ms)`, `zor.computer.target`
- app.getState(opts?) → get_window_state result (`tree_markdown` or `tree_diff`, `snapshot_id`; pass get_window_state options such as {since:"latest"})
- app.query({role?, name?, text?}) → matching elements across the app's windows {element_token, role, label, value, enabled, selected, frame}, then matching static-text rows {role, label, value, text, display_only} (read text such as a status line from their `value`)
- app.waitFor({role?, name?, text?, gone?, value?, timeout_ms?}) and app.verify(predicate | predicates) (verify_state)
- app.click(t), doubleClick(t), rightClick(t), typeText(text, t?), pressKey("return" | "cmd+s", t?), hotkey(["cmd","s"]), scroll(t, direction, amount?), setValue(t, value), drag([x,y], [x,y]), zoom([x1,y1,x2,y2])
where a target `t` is {role, name, nth?} (found fresh, waits up to 3 s), an element_token string, a row number from this app's last getState(), or [x, y] window pixels.
- `zor.call(tool, args)` for any other allowed tool: click, double_click, right_click, set_value, type_text, press_key, hotkey, scroll, drag, launch_app, list_apps, list_windows, get_window_state, verify_state, zoom.
A failed driver call throws a ZorError (catch it to recover). Every call goes through the same session, permission and approval checks as a direct call.

Limits: `timeout_ms` wall time (default 30000, max 120000), `max_calls` driver calls (default 100, max 500), 32 MiB heap. Returns the return value, console output, and a per-call log; an error names the script line, the call and the reason.

Example:
const app = await zor.getApp("Calculator");
for (const key of ["7", "multiply", "6", "equals"]) await app.click({role: "button", name: key});
const [display] = await app.query({role: "statictext"});
return display.value;)DESC";

// Unicode white space, as the trim of `script` sees it.
bool is_unicode_space(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Whether the text holds anything but Unicode white space (valid UTF-8
// from the JSON reader).
bool has_non_space(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Step step = decode_utf8_step(text, i);
    if (!is_unicode_space(step.code_point)) return true;
    i += step.length;
  }
  return false;
}

tool::ToolResult rejected(const std::string& message) {
  Json content = Json::object();
  content["ok"] = false;
  content["code"] = "invalid_script";
  content["detail"] = message;
  auto result = contract::tool_error_result_from_string("run_script rejected: " + message);
  return contract::tool_result_set_structured(std::move(result), std::move(content));
}

// A non-negative JSON integer within [low, high] (no fractions, no text).
std::optional<std::uint64_t> integer_in(const Json& value, std::uint64_t low, std::uint64_t high) {
  if (!value.is_number_integer()) return std::nullopt;
  if (value.is_number_unsigned()) {
    auto v = value.get<std::uint64_t>();
    if (v < low || v > high) return std::nullopt;
    return v;
  }
  auto v = value.get<std::int64_t>();
  if (v < 0 || static_cast<std::uint64_t>(v) < low || static_cast<std::uint64_t>(v) > high) return std::nullopt;
  return static_cast<std::uint64_t>(v);
}

}  // namespace

const tool::ToolDefinition& run_script_definition() {
  static const tool::ToolDefinition* definition = [] {
    auto* built = new tool::ToolDefinition;
    built->name = "run_script";
    built->description = kDescription;
    Json schema = Json::object();
    schema["type"] = "object";
    schema["required"] = Json::array({"script"});
    Json properties = Json::object();
    Json script = Json::object();
    script["type"] = "string";
    script["minLength"] = 1;
    script["maxLength"] = 65536;
    script["description"] = "JavaScript: the body of an async function. `return` the result.";
    properties["script"] = std::move(script);
    Json timeout = Json::object();
    timeout["type"] = "integer";
    timeout["minimum"] = 100;
    timeout["maximum"] = 120000;
    timeout["description"] = "Wall-time limit. Default 30000.";
    properties["timeout_ms"] = std::move(timeout);
    Json calls = Json::object();
    calls["type"] = "integer";
    calls["minimum"] = 1;
    calls["maximum"] = 500;
    calls["description"] = "Most driver calls the script may make. Default 100.";
    properties["max_calls"] = std::move(calls);
    schema["properties"] = std::move(properties);
    schema["additionalProperties"] = false;
    built->input_schema = std::move(schema);
    built->annotations.read_only_hint = false;
    built->annotations.destructive_hint = true;
    built->annotations.idempotent_hint = false;
    built->annotations.open_world_hint = true;
    return built;
  }();
  return *definition;
}

tool::ToolResult run_script_entry(const tool::RegistrySlot& slot, const tool::CallContext& context,
                                  const Json& arguments, const ExecutionSettings& settings) {
  auto registry = slot.get();
  if (!registry) return contract::tool_error_result_from_str(kNotAvailableText);
  if (!arguments.is_object()) return rejected("arguments must be a JSON object");
  for (const auto& [name, value] : arguments.items()) {
    if (name.starts_with("_")) continue;
    if (name != "script" && name != "session" && name != "max_calls" && name != "timeout_ms") {
      return rejected("unknown field `" + name + "`");
    }
  }
  auto script = arguments.find("script");
  if (script == arguments.end() || !script->is_string() || !has_non_space(script->get_ref<const std::string&>())) {
    return rejected("`script` must be a non-empty string");
  }
  const std::string& text = script->get_ref<const std::string&>();
  if (text.size() > 65536) return rejected("`script` is longer than 65536 bytes");
  ScriptRunRequest request;
  request.script = text;
  if (auto timeout = arguments.find("timeout_ms"); timeout != arguments.end() && !timeout->is_null()) {
    auto ms = integer_in(*timeout, 100, 120000);
    if (!ms) return rejected("`timeout_ms` must be an integer 100 to 120000");
    request.wall_time = std::chrono::milliseconds(*ms);
  }
  if (auto calls = arguments.find("max_calls"); calls != arguments.end() && !calls->is_null()) {
    auto n = integer_in(*calls, 1, 500);
    if (!n) return rejected("`max_calls` must be an integer 1 to 500");
    request.max_calls = static_cast<std::uint32_t>(*n);
  }
  if (auto label = arguments.find("_public_session_label"); label != arguments.end() && label->is_string()) {
    request.public_session_label = label->get<std::string>();
  }
  request.registry = std::move(registry);
  auto result = run_script_execution(request, context, settings);
  // A stopped call has no result; the pipeline drops what it gets.
  if (!result) return contract::tool_error_result_from_str("run_script was stopped");
  return std::move(*result);
}

tool::ToolResult RunScriptTool::call(const tool::CallContext& context, Json arguments) const {
  if (settings_.bridge) return run_script_entry(*slot_, context, arguments, settings_);
  // The driver's own bridge runs the script's calls under the driver
  // context the registry's owner put in the cell; without it the tool is
  // not available, as with an empty cell.
  auto driver = slot_->driver();
  if (!driver) return contract::tool_error_result_from_str(kNotAvailableText);
  ExecutionSettings settings = settings_;
  settings.bridge = [driver](ScriptCallContext& script, const tool::CallContext& operation, std::string_view op,
                             const Json& args) { return script_driver_bridge(script, operation, *driver, op, args); };
  return run_script_entry(*slot_, context, arguments, settings);
}

}  // namespace zor::driver::core::script
