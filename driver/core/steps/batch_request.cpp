#include "driver/core/steps/batch_request.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "driver/contract/facts/tool_facts.h"
#include "driver/core/args/normalize.h"
#include "driver/core/steps/locate/locate.h"
#include "driver/core/steps/step_parsing.h"
#include "driver/core/tool/input_schema.h"

namespace zor::driver::core::steps {
namespace {

// What the batch does with a read naming `name` (the tool's record).
contract::BatchRead batch_read_of(std::string_view name) {
  return contract::tool_fact(name, &contract::ToolFacts::batch_read, contract::BatchRead::none);
}

constexpr std::string_view kUnnamedWindowMessage =
    "names an element but no window: add `app` (or pid and window_id) to this step or an earlier one";

BatchParseError request_error(std::string message) { return BatchParseError{std::nullopt, std::move(message)}; }

std::optional<std::string> read_tool_name(std::string_view name) {
  if (batch_read_of(name) != contract::BatchRead::none) {
    return std::string(name);
  }
  std::string lower(name);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (lower.find("screenshot") != std::string::npos) return std::string("screenshot");
  return std::nullopt;
}

// A request member that is a non-negative integer.
std::optional<std::uint64_t> non_negative(const Json& arguments, std::string_view key) {
  const auto found = arguments.find(key);
  if (found == arguments.end() || !found->is_number_integer()) return std::nullopt;
  if (!found->is_number_unsigned() && found->get<std::int64_t>() < 0) return std::nullopt;
  return found->get<std::uint64_t>();
}

}  // namespace

std::optional<ReadStep> classify_read_step(const Json& step) {
  if (!step.is_object() || step.contains("wait_for") || step.contains("expect")) return std::nullopt;
  std::string_view name;
  const Json* arguments = nullptr;
  if (const auto tool = step.find("tool"); tool != step.end() && tool->is_string()) {
    name = tool->get_ref<const std::string&>();
    if (const auto args = step.find("args"); args != step.end()) arguments = &*args;
  } else if (step.size() == 1) {
    name = step.begin().key();
    arguments = &*step.begin();
  } else {
    return std::nullopt;
  }
  auto canonical = read_tool_name(name);
  if (!canonical) return std::nullopt;
  ReadStep read;
  read.tool = std::move(*canonical);
  if (arguments != nullptr && arguments->is_object()) read.arguments = *arguments;
  return read;
}

BatchParseError prefix_tool_error(std::string_view tool, std::string_view error) {
  return request_error(fmt::format("{}: {}", tool, error));
}

std::expected<Json, std::string> normalize_observe_arguments(const Json& observe, const tool::ToolRegistry& registry,
                                                             bool window_known,
                                                             const std::optional<std::string>& session) {
  Json arguments;
  if (observe.is_boolean() && observe.get<bool>()) {
    arguments = Json::object();
  } else if (observe.is_object()) {
    arguments = observe;
  } else {
    return std::unexpected(std::string("`observe` must be true or an object of get_window_state arguments"));
  }
  if (const tool::ToolDefinition* definition = tool_definition_by_name(registry, "get_window_state")) {
    tool::coerce_string_arguments_to_schema_types(definition->input_schema, arguments);
  }
  if (auto reconciled = apply_batch_session(arguments, session); !reconciled) {
    return std::unexpected("observe: " + reconciled.error());
  }
  if (!window_known && (!arguments.contains("pid") || !arguments.contains("window_id"))) {
    return std::unexpected(
        std::string("observe: `pid` and `window_id` are required (no step names a window to inherit from)"));
  }
  if (!arguments.contains("include_screenshot")) arguments["include_screenshot"] = false;
  if (!arguments.contains("max_elements")) arguments["max_elements"] = 250;
  if (const auto since = arguments.find("since"); since != arguments.end()) {
    if (since->is_null()) arguments.erase(since);
  } else {
    const auto full = arguments.find("full_output");
    if (full == arguments.end() || !full->is_boolean() || !full->get<bool>()) arguments["since"] = "latest";
  }
  Json checked = arguments;
  if (!checked.contains("pid")) checked["pid"] = 1;
  if (!checked.contains("window_id")) checked["window_id"] = 1;
  if (auto refused = validate_tool_arguments(registry, "get_window_state", checked)) {
    return std::unexpected("observe: " + *refused);
  }
  return arguments;
}

std::expected<ParsedBatch, BatchParseError> parse_run_steps_request(std::shared_ptr<const tool::ToolRegistry> registry,
                                                                    const Json& arguments) {
  if (!arguments.is_object()) return std::unexpected(request_error("arguments must be a JSON object"));
  const auto steps_entry = arguments.find("steps");
  if (steps_entry == arguments.end() || !steps_entry->is_array()) {
    return std::unexpected(request_error("`steps` must be a non-empty array"));
  }
  const Json::array_t& steps = steps_entry->get_ref<const Json::array_t&>();
  if (steps.empty() || steps.size() > kMaxBatchSteps) {
    return std::unexpected(
        request_error(fmt::format("`steps` must hold 1 to {} items, got {}", kMaxBatchSteps, steps.size())));
  }

  ParsedBatch batch;
  batch.registry = registry;
  if (const auto delay = arguments.find("delay_ms"); delay != arguments.end() && !delay->is_null()) {
    const auto value = non_negative(arguments, "delay_ms");
    if (!value || *value > kMaxBatchDelayMs) {
      return std::unexpected(request_error(fmt::format("`delay_ms` must be an integer 0 to {}", kMaxBatchDelayMs)));
    }
    batch.delay = std::chrono::milliseconds(*value);
  }
  if (const auto label = arguments.find("_public_session_label"); label != arguments.end() && label->is_string()) {
    batch.session = label->get<std::string>();
  }

  Json target_arguments = Json::object();
  for (const char* key : {"pid", "window_id", "app", "window"}) {
    if (const auto found = arguments.find(key); found != arguments.end()) target_arguments[key] = *found;
  }
  auto defaults = locate::parse_locator_query(target_arguments);
  if (!defaults) return std::unexpected(request_error(std::move(defaults.error())));
  if (const auto pid = non_negative(arguments, "pid");
      pid && *pid <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    batch.default_pid = static_cast<std::int64_t>(*pid);
  }
  batch.default_window_id = non_negative(arguments, "window_id");
  batch.default_app = defaults->target.app;
  batch.default_window = defaults->target.window;

  std::optional<std::string> delivery_mode;
  if (const auto mode = arguments.find("delivery_mode"); mode != arguments.end() && !mode->is_null()) {
    if (!mode->is_string() || (*mode != "background" && *mode != "foreground")) {
      return std::unexpected(request_error(R"(`delivery_mode` must be "background" or "foreground")"));
    }
    delivery_mode = mode->get<std::string>();
  }
  if (const auto fallback = arguments.find("foreground_fallback");
      fallback != arguments.end() && !fallback->is_null()) {
    if (!fallback->is_boolean()) return std::unexpected(request_error("`foreground_fallback` must be true or false"));
    batch.foreground_fallback = fallback->get<bool>();
  }
  std::optional<Json> observe;
  if (const auto given = arguments.find("observe");
      given != arguments.end() && !given->is_null() && !(given->is_boolean() && !given->get<bool>())) {
    observe = *given;
  }

  // Trailing reads: the observation, the zooms after it, the rest dropped.
  std::vector<std::optional<ReadStep>> reads;
  reads.reserve(steps.size());
  for (const Json& step : steps) reads.push_back(classify_read_step(step));
  std::size_t count = steps.size();
  std::optional<Json> trailing;
  std::vector<ZoomCall> zooms;
  const auto action_before = [&](std::size_t end) {
    return std::any_of(reads.begin(), reads.begin() + static_cast<std::ptrdiff_t>(end),
                       [](const auto& read) { return !read.has_value(); });
  };
  while (count >= 2 && reads[count - 1] && action_before(count - 1)) {
    ReadStep& read = *reads[count - 1];
    const contract::BatchRead kind = batch_read_of(read.tool);
    if (kind == contract::BatchRead::observe) {
      if (!trailing) trailing = std::move(read.arguments);
    } else if (read.tool == "screenshot") {
      if (!trailing) trailing = Json{{"include_screenshot", true}};
    } else if (kind == contract::BatchRead::after_observe) {
      zooms.insert(zooms.begin(), ZoomCall{read.tool, std::move(read.arguments)});
    }
    --count;
  }

  // The steps.
  const bool has_action = action_before(count);
  bool window_known = batch.default_pid || batch.default_window_id || batch.default_app || batch.default_window;
  std::optional<Json> middle_read;
  const tool::ToolRegistry& tools = *registry;
  for (std::size_t index = 0; index < count; ++index) {
    if (reads[index] && has_action) {
      ParsedStep skipped;
      skipped.skipped_read = reads[index]->tool;
      if (batch_read_of(reads[index]->tool) == contract::BatchRead::observe) middle_read = reads[index]->arguments;
      batch.steps.push_back(std::move(skipped));
      continue;
    }
    auto parsed = parse_step(tools, index, steps[index], batch.session, window_known);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    ParsedStep& step = *parsed;
    if (step.action && delivery_mode && !step.action->arguments.contains("delivery_mode")) {
      const tool::ToolDefinition* definition = tool_definition_by_name(tools, step.action->tool);
      if (definition != nullptr && definition->input_schema.is_object()) {
        const auto properties = definition->input_schema.find("properties");
        if (properties != definition->input_schema.end() && properties->is_object() &&
            properties->contains("delivery_mode")) {
          step.action->arguments["delivery_mode"] = *delivery_mode;
        }
      }
    }
    bool names = false;
    bool needs = false;
    if (step.action) {
      const StepAction& action = *step.action;
      names = names_a_window(action.target) || tools.element_token_window(action.arguments).has_value();
      const bool names_element = action.locator.role || action.locator.name || action.locator.text;
      needs = names_element && !names_a_window(action.target);
    }
    if (step.wait_for) {
      names = names || names_a_window(step.wait_for->target);
      needs = needs || !names_a_window(step.wait_for->target);
    }
    for (const locate::ElementQuery& check : step.expect) {
      names = names || names_a_window(check.target);
      needs = needs || !names_a_window(check.target);
    }
    if (needs && !names && !window_known) return std::unexpected(BatchParseError{index, std::string(kUnnamedWindowMessage)});
    window_known = window_known || names;
    batch.steps.push_back(std::move(step));
  }

  // The observation.
  std::optional<Json> observation = observe;
  if (trailing) {
    if (!observe || !observe->is_object()) {
      observation = std::move(trailing);
    } else {
      Json merged = std::move(*trailing);
      for (auto entry = observe->begin(); entry != observe->end(); ++entry) merged[entry.key()] = entry.value();
      observation = std::move(merged);
    }
  } else if (!observe && window_known && middle_read) {
    observation = std::move(middle_read);
  }
  if (!zooms.empty() && window_known) {
    if (!observation || !observation->is_object()) observation = Json::object();
    (*observation)["include_screenshot"] = true;
  }
  if (observation) {
    accept_string_window_id_values(*observation);
    auto normalized = normalize_observe_arguments(*observation, tools, window_known, batch.session);
    if (!normalized) return std::unexpected(request_error(std::move(normalized.error())));
    batch.observe = std::move(*normalized);
  }

  for (ZoomCall& zoom : zooms) {
    if (const tool::ToolDefinition* definition = tool_definition_by_name(tools, zoom.tool)) {
      tool::coerce_string_arguments_to_schema_types(definition->input_schema, zoom.arguments);
    }
    if (auto reconciled = apply_batch_session(zoom.arguments, batch.session); !reconciled) {
      return std::unexpected(prefix_tool_error(zoom.tool, reconciled.error()));
    }
    if (auto normalized = args::normalize_tool_arguments(zoom.tool, zoom.arguments); !normalized) {
      return std::unexpected(prefix_tool_error(zoom.tool, normalized.error()));
    }
  }
  batch.zooms = std::move(zooms);
  return batch;
}

contract::ToolResult invalid_batch_result(const BatchParseError& error) {
  const std::string prefix = error.step ? fmt::format("step {} of the batch: ", *error.step + 1) : std::string();
  contract::ToolResult result = contract::tool_error_result_from_string(
      fmt::format("run_steps rejected before running anything: {}{}", prefix, error.message));
  Json structured = Json::object();
  structured["ok"] = false;
  structured["code"] = "invalid_batch";
  structured["executed"] = 0;
  structured["failed_step"] = error.step ? Json(*error.step) : Json(nullptr);
  structured["detail"] = error.message;
  result.structured_content = std::move(structured);
  return result;
}

}  // namespace zor::driver::core::steps
