#include "driver/core/steps/step_parsing.h"

#include <array>

#include <fmt/format.h>

#include "driver/contract/jsonschema/validator.h"
#include "lib/unicode/unicode.h"
#include "driver/core/tool/input_schema.h"

namespace zor::driver::core::steps {
namespace {

constexpr std::string_view kReservedKeys[] = {"tool", "args", "wait_for", "expect", "timeout_ms"};

struct ShiftedName {
  std::string_view name;
  std::string_view text;
};

constexpr std::array<ShiftedName, 32> kShiftedNames = {{
    {"asterisk", "*"},    {"star", "*"},         {"plus", "+"},        {"at", "@"},
    {"hash", "#"},        {"numbersign", "#"},   {"pound", "#"},       {"dollar", "$"},
    {"percent", "%"},     {"caret", "^"},        {"ampersand", "&"},   {"exclamation", "!"},
    {"exclam", "!"},      {"question", "?"},     {"questionmark", "?"}, {"underscore", "_"},
    {"tilde", "~"},       {"colon", ":"},        {"pipe", "|"},        {"bar", "|"},
    {"less", "<"},        {"lessthan", "<"},     {"greater", ">"},     {"greaterthan", ">"},
    {"parenleft", "("},   {"leftparen", "("},    {"parenright", ")"},  {"rightparen", ")"},
    {"braceleft", "{"},   {"braceright", "}"},   {"quotedbl", "\""},   {"doublequote", "\""},
}};

constexpr std::string_view kShiftedCharacters = "*+@#$%^&!?_~:|<>(){}\"";

// `text` without its leading Unicode white space.
std::string_view trim_start(std::string_view text) {
  const std::string_view trimmed = unicode::trim_unicode_space(text);
  if (trimmed.empty()) return {};
  return text.substr(static_cast<std::size_t>(trimmed.data() - text.data()));
}

}  // namespace

bool is_reserved_step_key(std::string_view key) {
  for (const std::string_view reserved : kReservedKeys) {
    if (key == reserved) return true;
  }
  return false;
}

std::optional<StepEntryIterator> next_step_tool_key(StepEntryIterator& at, const Json& step) {
  while (at != step.cend()) {
    const StepEntryIterator entry = at++;
    if (!is_reserved_step_key(entry.key())) return entry;
  }
  return std::nullopt;
}

std::optional<StepEntryIterator> next_step_argument_field(StepEntryIterator& at, const Json& step) {
  const bool has_tool = step.contains("tool");
  while (at != step.cend()) {
    const StepEntryIterator entry = at++;
    if (is_reserved_step_key(entry.key())) continue;
    if (entry->is_null()) continue;
    if (has_tool && entry->is_object() && entry->empty()) continue;
    return entry;
  }
  return std::nullopt;
}

std::expected<std::vector<locate::ElementQuery>, std::string> parse_expect_list(std::span<const Json> checks) {
  std::vector<locate::ElementQuery> out;
  out.reserve(checks.size());
  for (std::size_t i = 0; i < checks.size(); ++i) {
    auto parsed = locate::parse_element_query(checks[i], locate::kExpectTimeoutMs);
    if (!parsed) return std::unexpected(fmt::format("expect {}: {}", i + 1, parsed.error()));
    out.push_back(std::move(*parsed));
  }
  return out;
}

std::string expect_error(std::string_view message) { return fmt::format("expect: {}", message); }

std::string named_step_error(std::string_view name, std::string_view message) {
  return fmt::format("{}: {}", name, message);
}

std::optional<std::string> shifted_key_text(std::string_view key) {
  const std::string_view trimmed = unicode::trim_unicode_space(key);
  std::string normalized;
  normalized.reserve(trimmed.size());
  for (char c : trimmed) {
    if (c == ' ' || c == '-' || c == '_') continue;
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    normalized.push_back(c);
  }
  for (const ShiftedName& row : kShiftedNames) {
    if (row.name == normalized) return std::string(row.text);
  }
  if (trimmed.size() == 1 && kShiftedCharacters.find(trimmed[0]) != std::string_view::npos) {
    return std::string(trimmed);
  }
  return std::nullopt;
}

bool tool_accepts_argument(const tool::ToolRegistry& registry, std::string_view tool, std::string_view key) {
  const tool::Tool* found = registry.lookup(tool);
  if (found == nullptr) return false;
  const Json& schema = found->definition().input_schema;
  if (!schema.is_object()) return false;
  const auto properties = schema.find("properties");
  return properties != schema.end() && properties->is_object() && properties->contains(key);
}

std::optional<std::string> validate_tool_arguments(const tool::ToolRegistry& registry, std::string_view tool,
                                                   const Json& arguments) {
  const tool::Tool* found = registry.lookup(tool);
  if (found == nullptr) return fmt::format("tool `{}` is not available on this platform", tool);
  const tool::ToolDefinition& definition = found->definition();
  const Json schema = tool::augment_tool_input_schema(definition.name, definition.input_schema);
  // Compiled for this call only: a tool's schema is never cached here.
  auto compiled = contract::jsonschema::CompiledSchema::compile(schema);
  if (!compiled) return fmt::format("input schema is unusable: {}", compiled.error());
  auto checked = compiled->validate(arguments);
  if (checked) return std::nullopt;
  const auto& violation = checked.error();
  if (violation.instance_location.empty()) return fmt::format("invalid arguments: {}", violation.message);
  return fmt::format("invalid arguments at {}: {}", violation.instance_location, violation.message);
}

std::optional<std::pair<std::string, std::string>> parse_tree_line(std::string_view line) {
  line = trim_start(line);
  if (!line.starts_with("- ")) return std::nullopt;
  std::string_view rest = line.substr(2);
  if (rest.starts_with('[')) {
    const std::size_t close = rest.find("] ", 1);
    if (close != std::string_view::npos) rest = rest.substr(close + 2);
  }
  const std::size_t space = rest.find(' ');
  const std::string_view role = rest.substr(0, space);
  std::string_view after = space == std::string_view::npos ? std::string_view{} : rest.substr(space + 1);
  after = trim_start(after);
  std::string label;
  if (after.starts_with('"')) {
    const std::size_t end = after.find('"', 1);
    if (end != std::string_view::npos) label = std::string(after.substr(1, end - 1));
  }
  return std::pair<std::string, std::string>{std::string(role), std::move(label)};
}

}  // namespace zor::driver::core::steps
