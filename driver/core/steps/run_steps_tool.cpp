#include "driver/core/steps/run_steps_tool.h"

#include <string_view>

#include "driver/contract/tool_result.h"
#include "driver/core/steps/batch_run.h"
#include "driver/core/steps/batch_request.h"
#include "driver/core/steps/step_parse.h"

namespace zor::driver::core::steps {
namespace {

constexpr std::string_view kDescription =
    "The default way to act: run one or more action tools in ONE call, in order, stop at the first "
    "failure, and (with `observe`) get what changed in the same response. Use it whenever you know the "
    "next action(s) and would otherwise re-read the window after them: fill three fields, click, and see "
    "the result in one call instead of five. Even a single step plus `observe:{}` replaces an action call "
    "followed by a get_window_state call. Each step is `{tool, args}` where `tool` is one of click, "
    "double_click, right_click, set_value, type_text, press_key, hotkey, scroll, drag, move_cursor and "
    "`args` are exactly that tool's arguments. `pid` and `window_id` (or `app`/`window`) on run_steps "
    "itself are the default window of every step that names none. Reads (get_window_state, zoom) do not "
    "run between steps: one there is skipped; a get_window_state last is the `observe`, a zoom last runs "
    "after it. Steps pass the same checks as direct calls. Element tokens and element_index values come "
    "from a get_window_state read before the batch; a step that changes the UI can invalidate later "
    "element targets, so put element-targeted actions before the actions that reshuffle the window, or "
    "target later steps by role/name. A token that went stale is retried once on the element with the "
    "same role and label, if exactly one matches."
    "\n\n"
    "Returns per-step status (`ok` or the error message) and, when `observe` is given, ONE bounded "
    "get_window_state read after the last executed step (after a failure caused by a dialog holding "
    "focus, that dialog is read, even without `observe`). A step refused because its app ignores "
    "background input says how to re-send it; `foreground_fallback:true` retries such steps in the "
    R"(foreground once (the window is activated). That read is a `since:"latest"` diff by default: only the )"
    "rows that changed since your last read of the window, plus a new snapshot_id. Without `observe` "
    "nothing is read. `delay_ms` pauses between steps (max 2000). At most 64 steps; `delivery_mode` on "
    "run_steps is the default for its steps."
    "\n\n"
    "TARGET BY NAME (no earlier read needed, so one batch can cross screens): a step can be written "
    R"(`{"click": {...args}}` as well as `{tool, args}`, and its args may name the target instead of )"
    "carrying a token: `role` (button, textfield, link, checkbox, menuitem, ...; AX/UIA/AT-SPI names also "
    "work), `name` (the element's label; exact match wins over substring, case-insensitive), `nth` "
    "(0-based, when several match), and `app` (app name or bundle id) and/or `window` (title substring) "
    "instead of pid/window_id. The batch reads the window fresh, waits up to 3 s (step `timeout_ms`, max "
    "10000) for the element to appear, and acts on it; with only `app` it uses that app's frontmost "
    "window, so a dialog that opened on top is found. Later steps inherit the window, so name `app` once. "
    "The first lookup in a window also reads it once for `observe`, so the end diff shows what the batch "
    "changed even in a window you never read. Several matches fail with the candidates listed; add `nth` "
    "or a fuller name."
    "\n\n"
    "WAITS AND CHECKS: a step may add `wait_for` (checked before its action) and `expect` (one check or "
    "up to 4, checked after it); a step may also be only a check. A check is {role?, name?, text?, gone?, "
    "value?, value_contains?, enabled?, selected?, app?, window?, timeout_ms?}: `text` matches any row of "
    "the tree, static text included; `gone:true` waits for it to disappear. Checks poll until they hold "
    "or time out (wait_for 5 s, expect 2 s, max 10 s), and a check that does not hold fails the step with "
    "what was found instead. The report says which step failed, in which phase (wait_for, find, action, "
    "expect) and why. Whole batch: at most 60 s."
    "\n\n"
    "Example (fill a form, submit, confirm the dialog, check the result):"
    "\n"
    R"({"steps":[{"set_value":{"app":"Safari","role":"textfield","name":"Email","value":"ada@example.com"}},{"click":{"role":"button","name":"Submit"},"expect":[{"role":"button","name":"Confirm"}]},{"click":{"role":"button","name":"Confirm"},"expect":[{"name":"Confirm","gone":true},{"text":"Thanks"}]}],"observe":{}})";

constexpr std::string_view kStepsText =
    "Ordered actions. Execution stops at the first failing step. Each step is {tool, args}, {tool, "
    "<argument fields beside tool>} or {<tool>: args}, plus optional wait_for / expect / timeout_ms; a "
    "step may also be only a wait_for or expect check.";
constexpr std::string_view kDelayMsText =
    "Pause between steps in milliseconds (not after the last). Default 0.";
constexpr std::string_view kPidText =
    "Default pid for steps that name no window (a step's own pid/window_id/app/window wins).";
constexpr std::string_view kWindowIdText =
    "Default window_id for steps that name no window, with `pid`.";
constexpr std::string_view kAppText =
    "Default app (name or bundle id) for steps that name no window.";
constexpr std::string_view kWindowText =
    "Default window title substring for steps that name no window.";
constexpr std::string_view kDeliveryModeText =
    "Default delivery_mode for steps whose tool takes one and that set none.";
constexpr std::string_view kForegroundFallbackText =
    "When a step is refused because its target ignores background input (Electron, LibreOffice and other "
    R"(toolkits), retry it once with delivery_mode:"foreground": the window is activated and the pointer )"
    "may move. Default false.";
constexpr std::string_view kObserveText =
    "Optional end-of-batch observation: arguments for ONE get_window_state call. `pid` and `window_id` "
    R"(default to those of the last step that names both. Defaults to since="latest" (only what changed )"
    "since your last read of that window with the same query/max_elements/max_depth; a full read when "
    "there is none), include_screenshot=false and max_elements=250; pass include_screenshot=true to see "
    "the window, or since=null for a full read. Omit to read nothing. {} observes the last window.";
constexpr std::string_view kStepToolText =
    "Action tool to run.";
constexpr std::string_view kStepArgsText =
    "Arguments for that tool, as in a direct call, optionally with role/name/nth/app/window to name the "
    "target instead of pid/window_id/element_token.";
constexpr std::string_view kStepWaitForText =
    "Check that must hold before the action: {role?, name?, text?, gone?, app?, window?, timeout_ms?}. "
    "Default timeout 5000 ms.";
constexpr std::string_view kStepExpectText =
    "Up to 4 checks that must hold after the action: {role?, name?, text?, gone?, value?, "
    "value_contains?, enabled?, selected?, app?, window?, timeout_ms?}. Default timeout 2000 ms.";
constexpr std::string_view kStepTimeoutMsText =
    "How long a named target may take to appear. Default 3000.";

constexpr std::string_view kNoRegistry = "run_steps is not available: registry not initialised yet.";
constexpr std::string_view kStopped = "run_steps was stopped before it finished; later steps did not run";

Json described(Json schema, std::string_view text) {
  schema["description"] = text;
  return schema;
}

Json step_schema() {
  Json tools = Json::array();
  for (const std::string_view name : batchable_tools()) tools.push_back(name);
  Json tool = Json::object();
  tool["type"] = "string";
  tool["enum"] = std::move(tools);
  tool["description"] = kStepToolText;

  Json expect = Json::object();
  expect["type"] = "array";
  expect["maxItems"] = kMaxExpectChecks;
  expect["items"] = Json{{"type", "object"}};
  expect["description"] = kStepExpectText;

  Json timeout = Json::object();
  timeout["type"] = "integer";
  timeout["minimum"] = 0;
  timeout["maximum"] = kMaxStepTimeoutMs;
  timeout["description"] = kStepTimeoutMsText;

  Json properties = Json::object();
  properties["tool"] = std::move(tool);
  properties["args"] = described(Json{{"type", "object"}}, kStepArgsText);
  properties["wait_for"] = described(Json{{"type", "object"}}, kStepWaitForText);
  properties["expect"] = std::move(expect);
  properties["timeout_ms"] = std::move(timeout);

  Json step = Json::object();
  step["type"] = "object";
  step["properties"] = std::move(properties);
  step["additionalProperties"] = true;
  return step;
}

Json input_schema() {
  Json steps = Json::object();
  steps["type"] = "array";
  steps["minItems"] = 1;
  steps["maxItems"] = kMaxBatchSteps;
  steps["description"] = kStepsText;
  steps["items"] = step_schema();

  Json delay = Json::object();
  delay["type"] = "integer";
  delay["minimum"] = 0;
  delay["maximum"] = kMaxBatchDelayMs;
  delay["description"] = kDelayMsText;

  Json mode = Json::object();
  mode["type"] = "string";
  mode["enum"] = Json::array({"background", "foreground"});
  mode["description"] = kDeliveryModeText;

  Json properties = Json::object();
  properties["steps"] = std::move(steps);
  properties["delay_ms"] = std::move(delay);
  properties["pid"] = described(Json{{"type", "integer"}}, kPidText);
  properties["window_id"] = described(Json{{"type", "integer"}}, kWindowIdText);
  properties["app"] = described(Json{{"type", "string"}}, kAppText);
  properties["window"] = described(Json{{"type", "string"}}, kWindowText);
  properties["delivery_mode"] = std::move(mode);
  properties["foreground_fallback"] = described(Json{{"type", "boolean"}}, kForegroundFallbackText);
  properties["observe"] = described(Json{{"type", "object"}}, kObserveText);

  Json schema = Json::object();
  schema["type"] = "object";
  schema["required"] = Json::array({"steps"});
  schema["properties"] = std::move(properties);
  schema["additionalProperties"] = false;
  return schema;
}

}  // namespace

tool::ToolDefinition build_run_steps_definition() {
  tool::ToolDefinition definition;
  definition.name = "run_steps";
  definition.description = std::string(kDescription);
  definition.input_schema = input_schema();
  definition.annotations = tool::ToolAnnotations{false, true, false, true};
  return definition;
}

const tool::ToolDefinition& run_steps_definition() {
  static const tool::LazyToolDefinition definition;
  return definition.get(build_run_steps_definition);
}

tool::ToolResult RunStepsTool::call(const tool::CallContext& context, Json arguments) const {
  const std::shared_ptr<const tool::ToolRegistry> registry = registry_ ? registry_->get() : nullptr;
  if (!registry) return contract::tool_error_result_from_str(kNoRegistry);
  auto batch = parse_run_steps_request(registry, arguments);
  if (!batch) return invalid_batch_result(batch.error());
  const std::shared_ptr<const pipeline::DriverContext> driver = registry_->driver();
  if (!driver) return contract::tool_error_result_from_str(kNoRegistry);
  auto result = run_batch_steps(context, *driver, std::move(*batch));
  if (!result) return contract::tool_error_result_from_str(kStopped);
  return std::move(*result);
}

}  // namespace zor::driver::core::steps
