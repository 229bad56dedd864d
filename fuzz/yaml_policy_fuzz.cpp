// Feeds arbitrary text to the YAML reader and the YAML permission policy: the
// text is a policy, optionally followed by a NUL byte and the JSON arguments
// of a call. Every document must read (or fail) cleanly as JSON; a policy
// that compiles must decide every tool it names, and its decisions must keep
// the precedence of deny over allow. The text is also read with a nesting
// limit of 3, so that the refusal of flow collections nested too deep from
// the head of the text runs often: what that limit accepts must read as at
// the full limit, and what it refuses must be refused at the full limit too
// or nest deeper than 3 levels. The part after the NUL byte is also
// taken as a constraint pattern: when RE2 accepts it as written and the
// Unicode class rewrite does not refuse it, the rewrite must compile too.
// Any crash, sanitizer report, escaping exception or broken invariant is a
// failure.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <re2/re2.h>

#include "common/json.h"
#include "driver/core/policy/yaml_policy.h"
#include "lib/text/regex_classes.h"
#include "lib/yaml/reader.h"

namespace {

namespace policy = zor::driver::core::policy;
namespace yaml = zor::yaml;

// Nesting of collections below and including `id`, aliases followed (as
// deep as the document's nesting limit).
std::size_t depth_of(const yaml::Document& document, yaml::NodeId id,
                     std::unordered_map<yaml::NodeId, std::size_t>& memo) {
  if (document.is_scalar(id)) {
    return 0;
  }
  if (const auto known = memo.find(id); known != memo.end()) {
    return known->second;
  }
  std::size_t deepest = 0;
  for (const yaml::NodeId child : document.children(id)) {
    deepest = std::max(deepest, depth_of(document, child, memo));
  }
  memo.emplace(id, deepest + 1);
  return deepest + 1;
}

// Each document as compact JSON, or the reading's refusal.
std::string documents_text(const yaml::Stream& stream) {
  std::string out;
  for (const yaml::Document& document : stream.documents) {
    const yaml::Cursor root(document);
    auto json = yaml::read_json(root);
    out += json ? zor::compact(*json) : "refused: " + json.error().message;
    out += '\n';
  }
  return out;
}

void check_shallow_reading(std::string_view text) {
  yaml::Limits shallow;
  shallow.max_depth = 3;
  auto narrow = yaml::parse_stream(text, shallow);
  auto wide = yaml::parse_stream(text);
  if (narrow) {
    if (!wide || documents_text(*narrow) != documents_text(*wide)) {
      __builtin_trap();
    }
    return;
  }
  if (wide) {
    std::size_t deepest = 0;
    for (const yaml::Document& document : wide->documents) {
      std::unordered_map<yaml::NodeId, std::size_t> memo;
      deepest = std::max(deepest, depth_of(document, document.root(), memo));
    }
    if (deepest <= 3) {
      __builtin_trap();
    }
  }
}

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
      if (auto unicode = zor::text::unicode_regex_classes(pattern)) {
        const re2::RE2 rewritten(*unicode, options);
        if (!rewritten.ok() && rewritten.error_code() != re2::RE2::ErrorPatternTooLarge) {
          __builtin_trap();
        }
      }
    }
  }

  check_shallow_reading(text);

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
