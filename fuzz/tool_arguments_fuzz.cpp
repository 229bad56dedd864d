// Feeds arbitrary tool arguments through argument normalisation and the
// schema check. The first line names the tool; the rest is JSON: the
// arguments, or the pair [arguments, input schema]. Without a schema the
// tool's published one is used, or a strict schema that declares nothing.
// Besides crashes, sanitizer reports and escaping exceptions, these are
// failures:
//  - normalising arguments a second time changes them (compared as compact
//    text, member order included) or refuses them. One form is known not to
//    settle in one pass and is left out: a zoom that names a size twice (`w`
//    and `width`, or `h` and `height`) keeps both, and when origin and
//    `width` then become corners the leftover `w` is read as the width on
//    the next pass;
//  - a tool without rules, or arguments that are not an object, are changed;
//  - a tool other than scroll and set_config refuses;
//  - the schema check speaks about arguments that are not an object, or
//    with any other opening than "argument " or "arguments ".
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "driver/contract/facts/tool_facts.h"
#include "driver/core/args/normalize.h"
#include "driver/core/args/schema_check.h"
#include "driver/core/tool/tool.h"

namespace {

namespace args = zor::driver::core::args;
namespace tool = zor::driver::core::tool;
using zor::Json;

namespace contract = zor::driver::contract;

contract::ArgumentForm argument_form(std::string_view name) {
  return contract::tool_fact(name, &contract::ToolFacts::argument_form, contract::ArgumentForm::plain);
}

bool has_rules(std::string_view name) { return argument_form(name) != contract::ArgumentForm::plain; }

bool names_a_size_twice(std::string_view name, const Json& arguments) {
  return argument_form(name) == contract::ArgumentForm::region && arguments.is_object() &&
         ((arguments.contains("w") && arguments.contains("width")) ||
          (arguments.contains("h") && arguments.contains("height")));
}

Json schema_for(std::string_view name) {
  if (auto entry = tool::process_contract_catalog().find_entry(name); entry && entry->input_schema != nullptr) {
    return *entry->input_schema;
  }
  return Json::parse(R"({"type":"object","additionalProperties":false,"properties":{}})");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  const std::size_t line_end = all.find('\n');
  if (line_end == std::string_view::npos) {
    return 0;
  }
  const std::string name(all.substr(0, line_end));
  auto parsed = zor::parse_json(all.substr(line_end + 1), {.max_bytes = 1u << 16, .max_depth = 32});
  if (!parsed) {
    return 0;
  }
  Json arguments;
  Json schema;
  if (parsed->is_array() && parsed->size() == 2) {
    arguments = (*parsed)[0];
    schema = (*parsed)[1];
  } else {
    arguments = std::move(*parsed);
    schema = schema_for(name);
  }

  const std::string before = zor::compact(arguments);
  Json once = arguments;
  const auto first = args::normalize_tool_arguments(name, once);
  if (!first && name != "scroll" && name != "set_config") {
    __builtin_trap();
  }
  if ((!has_rules(name) || !arguments.is_object()) && (!first || zor::compact(once) != before)) {
    __builtin_trap();
  }
  if (first && !names_a_size_twice(name, arguments)) {
    const std::string normalized = zor::compact(once);
    Json twice = once;
    if (!args::normalize_tool_arguments(name, twice) || zor::compact(twice) != normalized) {
      __builtin_trap();
    }
  }

  const tool::ToolDefinition definition{name, "", std::move(schema), {}};
  const Json& checked = first ? once : arguments;
  if (const auto finding = args::check_arguments_against_schema(definition, checked)) {
    if (!checked.is_object() || !(finding->starts_with("argument ") || finding->starts_with("arguments "))) {
      __builtin_trap();
    }
  }
  return 0;
}
