// Feeds arbitrary text to the YAML reader and the YAML permission policy: the
// text is a policy, optionally followed by a NUL byte and the JSON arguments
// of a call. Every document must read (or fail) cleanly as JSON; a policy
// that compiles must decide every tool it names, and its decisions must keep
// the precedence of deny over allow. The part after the NUL byte is also
// taken as a constraint pattern: when RE2 accepts it as written and the
// Unicode class rewrite does not refuse it, the rewrite must compile too.
// Any crash, sanitizer report, escaping exception or broken invariant is a
// failure.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <re2/re2.h>

#include "common/json.h"
#include "driver/core/policy/yaml_policy.h"
#include "driver/core/text/regex_classes.h"
#include "driver/core/yaml/reader.h"

namespace {

namespace policy = zor::driver::core::policy;
namespace yaml = zor::driver::core::yaml;

bool contains(const std::vector<std::string>& names, std::string_view name) {
  for (const auto& n : names) {
    if (n == name) {
      return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\0');
  const std::string_view text = input.substr(0, split);

  if (split != std::string_view::npos) {
    const std::string pattern(input.substr(split + 1));
    re2::RE2::Options options;
    options.set_log_errors(false);
    options.set_never_capture(true);
    const re2::RE2 as_written(pattern, options);
    if (as_written.ok()) {
      if (auto unicode = zor::driver::core::text::unicode_regex_classes(pattern)) {
        const re2::RE2 rewritten(*unicode, options);
        if (!rewritten.ok() && rewritten.error_code() != re2::RE2::ErrorPatternTooLarge) {
          __builtin_trap();
        }
      }
    }
  }

  if (auto first = yaml::parse_first_document(text); first && first->document) {
    const yaml::Cursor root(*first->document);
    (void)yaml::read_json(root);
    (void)yaml::read_json(root.with_form(yaml::Form::neutral));
  }

  auto compiled = policy::compile_yaml_policy(text);
  if (!compiled) {
    if (compiled.error().message.empty()) {
      __builtin_trap();
    }
    return 0;
  }
  zor::Json arguments = zor::Json::object();
  if (split != std::string_view::npos) {
    if (auto parsed = zor::parse_json(input.substr(split + 1))) {
      arguments = std::move(*parsed);
    }
  }

  std::vector<std::string> tools = compiled->allow_tools;
  for (const auto& rule : compiled->allow_rules) {
    tools.push_back(rule.tool);
  }
  tools.insert(tools.end(), compiled->deny_tools.begin(), compiled->deny_tools.end());
  tools.emplace_back("unnamed_tool");

  for (const auto& tool : tools) {
    const auto decision = policy::evaluate_yaml_policy(*compiled, tool, arguments);
    const bool listed = policy::yaml_policy_lists_tool(*compiled, tool);
    const bool denied = contains(compiled->deny_tools, tool);
    if (decision.kind == policy::PolicyDecision::Kind::error ||
        (decision.allowed() && (denied || !listed)) || (denied && listed) ||
        (!denied && contains(compiled->allow_tools, tool) && !decision.allowed()) ||
        (!decision.allowed() && decision.message.empty())) {
      __builtin_trap();
    }
  }
  return 0;
}
