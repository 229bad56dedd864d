#include "driver/core/steps/step_parse.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "driver/contract/facts/tool_facts.h"
#include "driver/core/args/normalize.h"
#include "driver/core/steps/locate/locate.h"
#include "driver/core/steps/step_parsing.h"
#include "lib/unicode/unicode.h"
#include "driver/core/tool/input_schema.h"

namespace zor::driver::core::steps {
namespace {

constexpr std::string_view kKeyNameTools[] = {"up",   "down",   "left",   "right", "home",  "end",       "pageup",
                                              "pagedown", "tab", "esc", "escape", "return", "enter", "space",
                                              "backspace"};

constexpr std::string_view kReadMessage =
    "`{}` reads state and a batch only acts. Put get_window_state arguments in `observe` (one read after the last "
    "step; a get_window_state as the last step is taken as `observe`), or use a wait_for/expect check, or split the "
    "batch where you need to look. Batchable tools: {}";

constexpr std::string_view kElementPlaceholderToken = "s00000001:1";

template <std::size_t N>
bool listed(const std::string_view (&names)[N], std::string_view name) {
  return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

std::string batchable_list() {
  std::string out;
  for (const std::string_view name : batchable_tools()) {
    if (!out.empty()) out += ", ";
    out += name;
  }
  return out;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool has_key(const Json& object, std::string_view key) { return object.is_object() && object.contains(key); }

// The canonical tool for an alias as written, or the name itself.
std::string resolve_alias(const std::string& name, const Json& arguments) {
  if (name == "key" || name == "keypress") return "press_key";
  if (name == "press") {
    if (has_key(arguments, "key")) return "press_key";
    for (const char* key : {"element_token", "element_index", "role", "name", "label", "x"}) {
      if (has_key(arguments, key)) return "click";
    }
    return "press_key";
  }
  if (name == "type") return "type_text";
  if (name == "set") return "set_value";
  if (name == "hover" || name == "mouse_move") return "move_cursor";
  return name;
}

// The shortcuts that turn a key name, a triple click, a one-key hot key or
// a shifted symbol into the tool that does it.
std::string apply_key_shortcuts(std::string name, Json& arguments) {
  const std::string lower = ascii_lower(name);
  if (listed(kKeyNameTools, lower)) {
    if (!arguments.contains("key")) arguments["key"] = lower;
    name = "press_key";
  }
  if (lower == "triple_click") {
    if (!arguments.contains("count")) arguments["count"] = 3;
    name = "click";
  }
  if (name == "hotkey") {
    const auto keys = arguments.find("keys");
    if (keys != arguments.end()) {
      std::optional<std::string> single;
      if (keys->is_string() && keys->get_ref<const std::string&>().find('+') == std::string::npos) {
        single = keys->get<std::string>();
      } else if (keys->is_array() && keys->size() == 1 && (*keys)[0].is_string()) {
        single = (*keys)[0].get<std::string>();
      }
      if (single) {
        arguments.erase("keys");
        arguments["key"] = std::move(*single);
        name = "press_key";
      }
    }
  }
  if (name == "press_key") {
    const auto key = arguments.find("key");
    const auto modifiers = arguments.find("modifiers");
    const bool has_modifiers = modifiers != arguments.end() && modifiers->is_array() && !modifiers->empty();
    if (key != arguments.end() && key->is_string() && !has_modifiers) {
      if (auto text = shifted_key_text(key->get_ref<const std::string&>())) {
        arguments.erase("key");
        arguments.erase("modifiers");
        arguments["text"] = std::move(*text);
        name = "type_text";
      }
    }
  }
  return name;
}

std::optional<std::uint64_t> window_id_text(std::string_view text) {
  text = unicode::trim_unicode_space(text);
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

BatchParseError step_error(std::size_t index, std::string message) {
  return BatchParseError{index, std::move(message)};
}

}  // namespace

std::span<const std::string_view> batchable_tools() {
  static const std::vector<std::string_view> tools = [] {
    std::vector<std::pair<std::uint8_t, std::string_view>> placed;
    for (const contract::ToolFacts& facts : contract::all_tool_facts()) {
      if (facts.batch_step.value) placed.emplace_back(*facts.batch_step.value, facts.name);
    }
    std::ranges::sort(placed);
    std::vector<std::string_view> out;
    for (const auto& [place, name] : placed) out.push_back(name);
    return out;
  }();
  return tools;
}

bool names_a_window(const locate::SearchTarget& target) {
  return target.pid || target.window_id || target.app || target.window;
}

const tool::ToolDefinition* tool_definition_by_name(const tool::ToolRegistry& registry, std::string_view name) {
  const tool::Tool* found = registry.lookup(name);
  return found == nullptr ? nullptr : &found->definition();
}

void accept_string_window_id_values(Json& value) {
  std::vector<Json*> work{&value};
  while (!work.empty()) {
    Json* node = work.back();
    work.pop_back();
    if (node->is_object()) {
      for (auto member = node->begin(); member != node->end(); ++member) {
        const std::string& key = member.key();
        if (member->is_string() && (key == "window_id" || key.ends_with("_window_id"))) {
          if (const auto number = window_id_text(member->get_ref<const std::string&>())) *member = *number;
        } else if (member->is_structured()) {
          work.push_back(&*member);
        }
      }
    } else if (node->is_array()) {
      for (Json& item : *node) {
        if (item.is_structured()) work.push_back(&item);
      }
    }
  }
}

std::expected<void, std::string> apply_batch_session(Json& arguments, const std::optional<std::string>& session) {
  if (!arguments.is_object()) return {};
  for (auto member = arguments.begin(); member != arguments.end(); ++member) {
    if (member.key().starts_with('_')) return std::unexpected(fmt::format("`{}` is reserved and cannot be set", member.key()));
  }
  const auto given = arguments.find("session");
  if (given != arguments.end() && given->is_string() && !given->get_ref<const std::string&>().empty()) {
    const std::string& value = given->get_ref<const std::string&>();
    if (session) {
      if (value == *session) return {};
      return std::unexpected(fmt::format(
          "session `{}` differs from the batch's session `{}`; a batch runs in one session", value, *session));
    }
    if (value == "default") return {};
    return std::unexpected(fmt::format(
        "session `{}` differs from the batch's session; set `session` on run_steps itself", value));
  }
  if (session) arguments["session"] = *session;
  return {};
}

std::expected<ParsedStep, BatchParseError> parse_step(const tool::ToolRegistry& registry, std::size_t index,
                                                      const Json& step, const std::optional<std::string>& session,
                                                      bool window_known) {
  if (!step.is_object()) return std::unexpected(step_error(index, "must be an object: {tool, args} or {<tool>: args}"));
  if (json_depth(step) > kMaxStepDepth) {
    return std::unexpected(step_error(index, fmt::format("nests deeper than {} levels", kMaxStepDepth)));
  }

  // The step form.
  std::vector<StepEntryIterator> others;
  for (StepEntryIterator at = step.cbegin(); auto entry = next_step_argument_field(at, step);) others.push_back(*entry);
  const auto tool_entry = step.find("tool");
  const auto args_entry = step.find("args");
  const bool args_missing = args_entry == step.end() || args_entry->is_null();
  std::optional<std::string> tool_name;
  const Json* written_arguments = nullptr;
  Json beside_tool;
  if (tool_entry != step.end()) {
    if (!others.empty() && !args_missing) {
      return std::unexpected(step_error(
          index, fmt::format("unknown field `{}` beside `args`; put every argument inside `args` (or drop `args` and "
                             "write them beside `tool`), plus optional wait_for/expect/timeout_ms",
                             others.front().key())));
    }
    if (!tool_entry->is_string()) return std::unexpected(step_error(index, "`tool` must be a string"));
    tool_name = tool_entry->get<std::string>();
    if (others.empty()) {
      written_arguments = args_missing ? nullptr : &*args_entry;
    } else {
      beside_tool = Json::object();
      for (const StepEntryIterator& entry : others) beside_tool[entry.key()] = *entry;
      written_arguments = &beside_tool;
    }
  } else if (others.size() == 1) {
    if (args_entry != step.end()) {
      return std::unexpected(
          step_error(index, fmt::format("`{}` already carries the arguments; drop `args`", others.front().key())));
    }
    tool_name = others.front().key();
    written_arguments = &*others.front();
  } else if (others.empty()) {
    if (args_entry != step.end()) return std::unexpected(step_error(index, "`args` without `tool`"));
  } else {
    std::string keys;
    for (const StepEntryIterator& entry : others) {
      if (!keys.empty()) keys += ", ";
      keys += fmt::format("`{}`", entry.key());
    }
    return std::unexpected(step_error(index, fmt::format("one action per step, got {}", keys)));
  }

  // The step's own keys.
  std::chrono::milliseconds timeout{kStepTimeoutMs};
  if (const auto given = step.find("timeout_ms"); given != step.end() && !given->is_null()) {
    const bool fits = given->is_number_unsigned()   ? given->get<std::uint64_t>() <= kMaxStepTimeoutMs
                      : given->is_number_integer() ? given->get<std::int64_t>() >= 0 &&
                                                          given->get<std::int64_t>() <= static_cast<std::int64_t>(kMaxStepTimeoutMs)
                                                    : false;
    if (!fits) {
      return std::unexpected(step_error(index, fmt::format("`timeout_ms` must be an integer 0 to {}", kMaxStepTimeoutMs)));
    }
    timeout = std::chrono::milliseconds(given->get<std::int64_t>());
  }
  ParsedStep parsed;
  if (const auto given = step.find("wait_for"); given != step.end() && !given->is_null()) {
    auto query = locate::parse_element_query(*given, locate::kWaitForTimeoutMs);
    if (!query) return std::unexpected(step_error(index, "wait_for: " + query.error()));
    parsed.wait_for = std::move(*query);
  }
  if (const auto given = step.find("expect"); given != step.end() && !given->is_null()) {
    if (given->is_array()) {
      if (given->empty() || given->size() > kMaxExpectChecks) {
        return std::unexpected(step_error(index, fmt::format("`expect` must hold 1 to {} checks", kMaxExpectChecks)));
      }
      auto checks = parse_expect_list(given->get_ref<const Json::array_t&>());
      if (!checks) return std::unexpected(step_error(index, std::move(checks.error())));
      parsed.expect = std::move(*checks);
    } else {
      auto query = locate::parse_element_query(*given, locate::kExpectTimeoutMs);
      if (!query) return std::unexpected(step_error(index, expect_error(query.error())));
      parsed.expect.push_back(std::move(*query));
    }
  }
  if (!tool_name) {
    if (!parsed.wait_for && parsed.expect.empty()) {
      return std::unexpected(step_error(
          index, "empty step: give an action ({tool, args} or {<tool>: args}) or a wait_for/expect check"));
    }
    return parsed;
  }

  // The arguments and the tool they go to.
  Json arguments = Json::object();
  if (written_arguments != nullptr && !written_arguments->is_null()) {
    if (!written_arguments->is_object()) return std::unexpected(step_error(index, "`args` must be an object"));
    arguments = *written_arguments;
  }
  accept_string_window_id_values(arguments);
  std::string name = resolve_alias(*tool_name, arguments);
  name = apply_key_shortcuts(std::move(name), arguments);
  if (!contract::tool_fact(name, &contract::ToolFacts::batch_step, std::optional<std::uint8_t>{})) {
    if (contract::tool_fact(name, &contract::ToolFacts::batch_read, contract::BatchRead::none) !=
        contract::BatchRead::none) {
      return std::unexpected(step_error(index, fmt::format(fmt::runtime(kReadMessage), name, batchable_list())));
    }
    return std::unexpected(
        step_error(index, fmt::format("`{}` cannot run in a batch; allowed tools: {}", name, batchable_list())));
  }
  if (const tool::ToolDefinition* definition = tool_definition_by_name(registry, name)) {
    tool::coerce_string_arguments_to_schema_types(definition->input_schema, arguments);
  }
  if (auto reconciled = apply_batch_session(arguments, session); !reconciled) {
    return std::unexpected(step_error(index, std::move(reconciled.error())));
  }
  auto query = locate::parse_locator_query(arguments);
  if (!query) return std::unexpected(step_error(index, named_step_error(name, query.error())));
  if (auto normalized = args::normalize_tool_arguments(name, arguments); !normalized) {
    return std::unexpected(step_error(index, named_step_error(name, normalized.error())));
  }
  const locate::ElementLocator& locator = query->locator;
  const bool names_element = locator.role || locator.name || locator.text;
  if (names_element) {
    if (name == "drag") return std::unexpected(step_error(index, "drag takes coordinates; it cannot target an element by name"));
    for (const char* key : {"element_token", "element_index", "x", "y"}) {
      if (arguments.contains(key)) {
        return std::unexpected(
            step_error(index, fmt::format("{}: target by role/name OR by `{}`, not both", name, key)));
      }
    }
  }

  // The schema check, on a copy holding placeholders for what only the run
  // knows: the window of a named target or of an earlier step, and the
  // token of the element it finds.
  const locate::SearchTarget& target = query->target;
  const bool window_placeholder = target.app || target.window || names_element ||
                                  (window_known && !names_a_window(target) && tool_accepts_argument(registry, name, "pid"));
  Json checked = arguments;
  if (window_placeholder) {
    if (!checked.contains("pid")) checked["pid"] = 1;
    if (tool_accepts_argument(registry, name, "window_id") && !checked.contains("window_id")) checked["window_id"] = 1;
  }
  if (names_element) checked["element_token"] = kElementPlaceholderToken;
  if (auto refused = validate_tool_arguments(registry, name, checked)) {
    return std::unexpected(step_error(index, named_step_error(name, *refused)));
  }

  parsed.action = StepAction{target, locator, std::move(name), std::move(arguments), timeout};
  return parsed;
}

}  // namespace zor::driver::core::steps
