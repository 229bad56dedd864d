#include <gtest/gtest.h>

#include <string>

#include "driver/core/policy/permission_policy.h"
#include "driver/core/policy/yaml_policy.h"

namespace zor::driver::core::policy {
namespace {

constexpr const char* kRawAllow = "data did not match any variant of untagged enum RawAllow";
constexpr const char* kRawDeny = "data did not match any variant of untagged enum RawDeny";
constexpr const char* kEmptyName = "YAML tool lists cannot contain an empty tool name";
constexpr const char* kEmptyRuleName = "YAML allow rule has an empty tool name";

std::string compile_outcome(std::string_view text) {
  auto policy = compile_yaml_policy(text);
  return policy ? std::string("ok") : policy.error().message;
}

TEST(YamlPolicyCompile, DocumentShapesAndMessages) {
  const std::pair<const char*, const char*> cases[] = {
      // Empty documents
      {"", "ok"},
      {"# nothing but a comment\n# and another\n", "ok"},
      {"---\n", "ok"},
      {"--- # empty\n...\n", "ok"},
      // Top-level record
      {"allow: []", "ok"},
      {"allow: {}", "ok"},
      {"allow: {tools: [], rules: []}", "ok"},
      {"deny: {}", "ok"},
      {"allow:", kRawAllow},
      {"allow: ~", kRawAllow},
      {"allow: click", kRawAllow},
      {"deny:", kRawDeny},
      {"deny: kill_app", kRawDeny},
      {"rules: []", "unknown field `rules`, expected `allow` or `deny`"},
      {"Allow: []", "unknown field `Allow`, expected `allow` or `deny`"},
      {"allow: []\nallow: []", "duplicate field `allow`"},
      {"deny: [a]\ndeny: nonsense", "duplicate field `deny`"},
      {"[click]", "invalid type: sequence, expected struct RawYamlPolicy"},
      {"click", "invalid type: string \"click\", expected struct RawYamlPolicy"},
      {"~", "invalid type: unit value, expected struct RawYamlPolicy"},
      {"''", "invalid type: string \"\", expected struct RawYamlPolicy"},
      {"allow: [click]\n---\ndeny: []\n", "deserializing from YAML containing more than one document is not supported"},
      // Names must be strings: plain numbers, booleans and nulls are not.
      {"allow: [5]", kRawAllow},
      {"allow: [true]", kRawAllow},
      {"allow: [null]", kRawAllow},
      {"allow: [~]", kRawAllow},
      {"allow: [0x10]", kRawAllow},
      {"allow: ['5', 'true', \"null\"]", "ok"},
      {"deny: [5]", kRawDeny},
      {"deny: ['5']", "ok"},
      {"allow: [{tool: 5}]", kRawAllow},
      {"allow: [{tool: '5'}]", "ok"},
      // Rules
      {"allow: [{constraints: {}}]", kRawAllow},
      {"allow: [{tool: x, extra: 1}]", kRawAllow},
      {"allow: [{tool: x, tool: y}]", kRawAllow},
      {"allow: [{tool: x, constraints: ~}]", kRawAllow},
      {"allow: [{tool: x, constraints: }]", kRawAllow},
      {"allow: [{tool: x, constraints: {}}]", "ok"},
      {"allow: {tools: [x], rules: [y]}", kRawAllow},
      {"allow: {tools: [x], other: []}", kRawAllow},
      {"allow: {tools: [x], tools: [y]}", kRawAllow},
      {"allow: {tools: ~}", kRawAllow},
      {"deny: {tools: [x], rules: []}", kRawDeny},
      {"deny: [[x], [y]]", kRawDeny},
      // Empty names
      {"allow: ['']", kEmptyName},
      {"allow: ['   ']", kEmptyName},
      {"deny: [\"\\t\\u00a0\\u3000\"]", kEmptyName},
      {"allow: {tools: [a, ' ']}", kEmptyName},
      {"allow: [' click ']", "ok"},
      {"allow: [{tool: ''}]", kEmptyRuleName},
      {"allow: [{tool: \"\\u2028\"}]", kEmptyRuleName},
      // Every tool list is checked before any rule, a rule's name before its
      // constraints, and the earlier of two faulty rules is reported.
      {"allow: [{tool: ' '}, ' ']", kEmptyName},
      {"allow: [{tool: ' '}]\ndeny: [' ']", kEmptyName},
      {"allow: [{tool: ' ', constraints: {x: {}}}]", kEmptyRuleName},
      {"allow: [{tool: a, constraints: {x: {}}}, {tool: ' '}]", "invalid constraint for 'a.x'"},
      {"allow: [{tool: a, constraints: {x: {min: 2, max: 1}}}, {tool: b, constraints: {y: {}}}]",
       "invalid constraint for 'a.x'"},
      // Syntax: the parser's own words; the position is the error's location.
      {"allow: [click\n", "flow sequence without a closing bracket"},
  };
  for (const auto& [text, want] : cases) {
    EXPECT_EQ(compile_outcome(text), want) << text;
  }
}

TEST(YamlPolicyCompile, FormsOfAllowAndDeny) {
  struct Case {
    const char* text;
    std::vector<std::string> allow_tools;
    std::vector<std::string> rule_tools;
    std::vector<std::string> deny_tools;
  };
  const Case cases[] = {
      {"allow: [click, {tool: type_text}, scroll, {tool: click}]\ndeny: [kill_app]",
       {"click", "scroll"},
       {"type_text", "click"},
       {"kill_app"}},
      {"allow: {tools: [click], rules: [{tool: type_text}]}\ndeny: {tools: [kill_app]}",
       {"click"},
       {"type_text"},
       {"kill_app"}},
      // Positional forms: a sequence whose first element is a sequence of
      // strings is the mapping form of `allow`.
      {"allow: [[click, scroll]]", {"click", "scroll"}, {}, {}},
      {"allow: [[a], [{tool: b}, [c, {x: {max: 1}}]]]", {"a"}, {"b", "c"}, {}},
      {"allow: [[]]", {}, {}, {}},
      {"allow: [[type_text, {text: {max_length: 5}}]]", {}, {"type_text"}, {}},
      {"allow: [click, [type_text]]", {"click"}, {"type_text"}, {}},
      {"deny: [[kill_app, scroll]]", {}, {}, {"kill_app", "scroll"}},
      // Names are kept as written: not trimmed, not deduplicated.
      {"allow: [a, ' a', a]\ndeny: [A]", {"a", " a", "a"}, {}, {"A"}},
      // Anchors and aliases work everywhere.
      {"allow: {tools: &t [click, scroll]}\ndeny: *t", {"click", "scroll"}, {}, {"click", "scroll"}},
  };
  for (const auto& c : cases) {
    auto policy = compile_yaml_policy(c.text);
    ASSERT_TRUE(policy) << c.text << ": " << policy.error().chain();
    EXPECT_EQ(policy->allow_tools, c.allow_tools) << c.text;
    std::vector<std::string> rule_tools;
    for (const auto& rule : policy->allow_rules) {
      rule_tools.push_back(rule.tool);
    }
    EXPECT_EQ(rule_tools, c.rule_tools) << c.text;
    EXPECT_EQ(policy->deny_tools, c.deny_tools) << c.text;
  }
  // More positional values than keys, or an empty positional rule, fit no form.
  EXPECT_EQ(compile_outcome("allow: [[a], [], []]"), kRawAllow);
  EXPECT_EQ(compile_outcome("allow: [click, []]"), kRawAllow);
  EXPECT_EQ(compile_outcome("allow: [[type_text, {}, {}]]"), kRawAllow);
  EXPECT_EQ(compile_outcome("deny: [[a], [b]]"), kRawDeny);
}

// A local tag (or a core tag of another kind) on a collection is refused as
// it is on a scalar: the policy does not load, so nothing it lists is
// allowed. Before, `allow: !foo [click]` loaded and allowed click.
TEST(YamlPolicyCompile, ForeignTagsOnCollectionsAreRefusedAsOnScalars) {
  constexpr const char* kRootEnum = "invalid type: enum, expected struct RawYamlPolicy";
  const std::pair<const char*, const char*> refused[] = {
      // Scalars, as before.
      {"allow: [!foo click]", kRawAllow},
      {"allow: [{tool: !foo click}]", kRawAllow},
      {"!foo click", kRootEnum},
      // Collections, at every level of the policy.
      {"allow: !foo [click]", kRawAllow},
      {"allow: !foo\n  - click\n", kRawAllow},
      {"allow: !foo {tools: [click]}", kRawAllow},
      {"allow: {tools: !foo [click]}", kRawAllow},
      {"allow: {tools: [click], rules: !foo []}", kRawAllow},
      {"allow: [!foo {tool: click}]", kRawAllow},
      {"allow: [!foo [click]]", kRawAllow},
      {"allow: [[!foo [click]]]", kRawAllow},
      {"allow: [{tool: t, constraints: !foo {x: {max: 1}}}]", kRawAllow},
      {"allow: [{tool: t, constraints: {x: !foo {max: 1}}}]", kRawAllow},
      {"allow: [{tool: t, constraints: {x: {allowed: !foo [1]}}}]", kRawAllow},
      {"allow: [{tool: t, constraints: {x: {allowed: [!foo [1]]}}}]", kRawAllow},
      {"allow: [{tool: t, constraints: {x: {allowed: [{a: !foo {b: 1}}]}}}]", kRawAllow},
      {"allow: [{tool: t, constraints: {x: {items: !foo {max: 1}}}}]", kRawAllow},
      {"deny: !foo [click]", kRawDeny},
      {"deny: !foo {tools: [click]}", kRawDeny},
      {"!foo {allow: [click]}", kRootEnum},
      {"--- !foo\nallow: [click]\n", kRootEnum},
      {"!foo allow: [click]", "invalid type: enum, expected field identifier"},
      // Spellings of a local tag: verbatim, and through a %TAG handle.
      {"allow: !<!foo> [click]", kRawAllow},
      {"%TAG !e! !local-\n---\nallow: !e!x [click]\n", kRawAllow},
      // Core tags of the other kind of node.
      {"allow: !!map [click]", kRawAllow},
      {"allow: !!seq {tools: [click]}", kRawAllow},
      {"allow: !!str [click]", kRawAllow},
      {"allow: !!null [click]", kRawAllow},
      {"allow: [!!seq click]", kRawAllow},
      {"!!seq {allow: [click]}", kRootEnum},
      // An anchor carries its tag to every alias.
      {"deny: &d !foo [x]\nallow: *d", kRawDeny},
  };
  for (const auto& [text, want] : refused) {
    EXPECT_EQ(compile_outcome(text), want) << text;
  }
  // Tags that fit the node still load: the core tag of its kind, the
  // non-specific "!", and global tags other than the core schema's.
  for (const char* text : {"allow: !!seq [click]", "allow: ! [click]", "allow: !!map {tools: [click]}",
                           "allow: !<tag:yaml.org,2002:seq> [click]", "allow: !<tag:example.com,2000:x> [click]",
                           "!!map {allow: [click]}"}) {
    auto policy = compile_yaml_policy(text);
    ASSERT_TRUE(policy) << text << ": " << policy.error().chain();
    EXPECT_TRUE(evaluate_yaml_policy(*policy, "click", Json::object()).allowed()) << text;
  }
}

TEST(YamlPolicyCompile, ReaderFaultsKeepTheirLocation) {
  auto policy = compile_yaml_policy("deny: []\nallow:\n  - click\n  - 5\n");
  ASSERT_FALSE(policy);
  EXPECT_EQ(policy.error().message, kRawAllow);
  EXPECT_EQ(policy.error().location, "allow at line 3 column 3");
  EXPECT_TRUE(policy.error().causes.empty());
}

std::string repeat(std::string_view unit, std::size_t times) {
  std::string out;
  out.reserve(unit.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += unit;
  return out;
}

// The YAML reader's limits as a policy meets them, at the limit and one past
// it; the refusal with its location. The counts are worked out by hand.
TEST(YamlPolicyCompile, ReaderLimitsAtTheirEdges) {
  const auto outcome = [](std::string_view text) {
    auto policy = compile_yaml_policy(text);
    if (policy) {
      return std::string("ok");
    }
    return policy.error().message + (policy.error().location.empty() ? "" : " " + policy.error().location);
  };
  const std::string long_tool = "'" + std::string(65536, 'x') + "'";
  // Levels 1 to 5: the root, `allow`, the rule, `constraints`, `x`; the
  // `allowed` list is level 6.
  const std::string flow_rule = "allow: [{tool: t, constraints: {x: {allowed: ";
  const std::string block_rule = "allow:\n- tool: t\n  constraints:\n    x:\n      allowed:\n      ";
  struct Case {
    const char* name;
    std::string text;
    const char* want;
  };
  const Case cases[] = {
      // "allow: [t]\n" and "#" take 12 bytes, the line break one.
      {"4 MiB", "allow: [t]\n#" + std::string(4194291, 'x') + "\n", "ok"},
      {"4 MiB and a byte", "allow: [t]\n#" + std::string(4194292, 'x') + "\n",
       "YAML text of 4194305 bytes exceeds the limit of 4194304 bytes"},
      {"128 levels in flow", flow_rule + repeat("[", 123) + repeat("]", 123) + "}}}]\n", "ok"},
      {"129 levels in flow", flow_rule + repeat("[", 124) + repeat("]", 124) + "}}}]\n",
       "recursion limit exceeded at line 1 column 169"},
      {"128 levels in block", block_rule + repeat("- ", 123) + "x\n", "ok"},
      {"129 levels in block", block_rule + repeat("- ", 124) + "x\n", "recursion limit exceeded at line 6 column 253"},
      // Four nodes written (the root, "deny", the list, x); each alias adds one.
      {"262,144 alias nodes", "deny: [&a x" + repeat(", *a", 262144) + "]\n", "ok"},
      {"262,145 alias nodes", "deny: [&a x" + repeat(", *a", 262145) + "]\n",
       "repetition limit exceeded at line 1 column 1"},
      // Each alias of the 64 KiB name adds 65,536 bytes of text: 256 of them
      // make 16 MiB.
      {"16 MiB of alias text", "deny: [&a " + long_tool + repeat(", *a", 256) + "]\n", "ok"},
      {"16 MiB and 64 KiB of alias text", "deny: [&a " + long_tool + repeat(", *a", 257) + "]\n",
       "repetition limit exceeded at line 1 column 7"},
      // Blank lines 2 to 101, then 2 to 102.
      {"100 blank lines", "allow: [t]\n" + repeat("\n", 100) + "deny: [u]\n", "ok"},
      {"101 blank lines", "allow: [t]\n" + repeat("\n", 101) + "deny: [u]\n",
       "more than 100 blank lines in a row at line 102 column 1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(c.text), c.want) << c.name;
  }
}

struct DecisionCase {
  const char* tool;
  const char* arguments;
  const char* want;  // "allow" or the deny message
};

void expect_decisions(std::string_view text, std::span<const DecisionCase> cases) {
  auto policy = compile_yaml_policy(text);
  ASSERT_TRUE(policy) << text << ": " << policy.error().chain();
  for (const auto& c : cases) {
    const PolicyDecision decision = evaluate_yaml_policy(*policy, c.tool, Json::parse(c.arguments));
    EXPECT_NE(decision.kind, PolicyDecision::Kind::error);
    EXPECT_EQ(decision.allowed() ? std::string("allow") : decision.message, c.want)
        << text << "\ntool " << c.tool << " with " << c.arguments;
  }
}

TEST(YamlPolicyDecision, EmptyAndDenyOnlyPoliciesRefuseEverything) {
  const DecisionCase empty[] = {
      {"click", "{}", "tool 'click' is not allowed by the YAML policy"},
      {"", "{}", "tool '' is not allowed by the YAML policy"},
  };
  expect_decisions("", empty);
  expect_decisions("# comments only\n", empty);
  expect_decisions("allow: []", empty);
  expect_decisions("allow: {}", empty);

  const DecisionCase deny_only[] = {
      {"kill_app", "{}", "tool 'kill_app' is explicitly denied"},
      {"click", "{}", "tool 'click' is not allowed by the YAML policy"},
  };
  expect_decisions("deny: [kill_app]", deny_only);
}

TEST(YamlPolicyDecision, DenyAllowListAndRulesInPrecedence) {
  const char* text =
      "allow:\n"
      "  - click\n"
      "  - tool: type_text\n"
      "    constraints:\n"
      "      text: {max_length: 5}\n"
      "  - tool: type_text\n"
      "    constraints:\n"
      "      text: {pattern: '^secret-[0-9]+$'}\n"
      "      mode: {allowed: [paste], optional: true}\n"
      "  - tool: scroll\n"
      "  - tool: click\n"
      "    constraints: {x: {max: 0}}\n"
      "  - kill_app\n"
      "  - tool: launch_app\n"
      "    constraints: {path: {pattern: x}}\n"
      "deny: [kill_app, launch_app]\n";
  const DecisionCase cases[] = {
      // Deny wins over the allow list and over rules.
      {"kill_app", "{}", "tool 'kill_app' is explicitly denied"},
      {"launch_app", R"({"path": "x"})", "tool 'launch_app' is explicitly denied"},
      // A bare entry allows any arguments even when rules exist.
      {"click", R"({"x": 100})", "allow"},
      {"click", "[]", "allow"},
      // Rules are alternatives, tried in order.
      {"type_text", R"({"text": "hi"})", "allow"},
      {"type_text", R"({"text": "secret-123456"})", "allow"},
      {"type_text", R"({"text": "secret-123456", "mode": "paste"})", "allow"},
      {"type_text", R"({"text": "too long text"})",
       "tool 'type_text' argument constraints were not satisfied: argument 'text' must be at most 5 characters; "
       "argument 'text' does not match the required pattern"},
      {"type_text", R"({"text": "secret-1", "mode": "type"})",
       "tool 'type_text' argument constraints were not satisfied: argument 'text' must be at most 5 characters; "
       "argument 'mode' is not in the allowed values"},
      {"type_text", "{}",
       "tool 'type_text' argument constraints were not satisfied: missing required argument 'text'; missing "
       "required argument 'text'"},
      // A rule without constraints needs only an object.
      {"scroll", R"({"anything": true})", "allow"},
      {"scroll", "[1]", "tool 'scroll' argument constraints were not satisfied: arguments must be a JSON object"},
      {"type_text", "null",
       "tool 'type_text' argument constraints were not satisfied: arguments must be a JSON object; arguments must "
       "be a JSON object"},
      // Names compare exactly and are never patterns.
      {"Click", "{}", "tool 'Click' is not allowed by the YAML policy"},
      {"click ", "{}", "tool 'click ' is not allowed by the YAML policy"},
      {"type_text_chars", R"({"text": "hi"})", "tool 'type_text_chars' is not allowed by the YAML policy"},
  };
  expect_decisions(text, cases);

  const DecisionCase literal[] = {
      {"*", "{}", "allow"},
      {"click", "{}", "tool 'click' is not allowed by the YAML policy"},
      {" padded", "{}", "allow"},
      {"padded", "{}", "tool 'padded' is not allowed by the YAML policy"},
      {"5", "{}", "allow"},
      {"true", "{}", "allow"},
  };
  expect_decisions("allow: ['*', ' padded', '5', 'true']", literal);
}

TEST(YamlPolicyDecision, MappingAndSequenceFormsDecideAlike) {
  const DecisionCase cases[] = {
      {"click", R"({"x": 1})", "allow"},
      {"type_text", R"({"text": "hello"})", "allow"},
      {"type_text", R"({"text": 5})",
       "tool 'type_text' argument constraints were not satisfied: argument 'text' must be a string"},
      {"kill_app", "{}", "tool 'kill_app' is explicitly denied"},
      {"scroll", "{}", "tool 'scroll' is not allowed by the YAML policy"},
  };
  expect_decisions(
      "allow:\n  - click\n  - tool: type_text\n    constraints:\n      text:\n        max_length: 200\n"
      "deny:\n  - kill_app\n",
      cases);
  expect_decisions(
      "allow:\n  tools: [click]\n  rules:\n    - tool: type_text\n      constraints: {text: {max_length: 200}}\n"
      "deny:\n  tools: [kill_app]\n",
      cases);
}

TEST(YamlPolicyListing, NamesOnly) {
  auto policy = compile_yaml_policy(
      "allow: [click, {tool: type_text, constraints: {text: {max_length: 1}}}, kill_app]\ndeny: [kill_app, "
      "scroll]");
  ASSERT_TRUE(policy);
  EXPECT_TRUE(yaml_policy_lists_tool(*policy, "click"));
  // Listed although a call without the required argument is refused.
  EXPECT_TRUE(yaml_policy_lists_tool(*policy, "type_text"));
  EXPECT_FALSE(evaluate_yaml_policy(*policy, "type_text", Json::object()).allowed());
  EXPECT_FALSE(yaml_policy_lists_tool(*policy, "kill_app"));
  EXPECT_FALSE(yaml_policy_lists_tool(*policy, "scroll"));
  EXPECT_FALSE(yaml_policy_lists_tool(*policy, "drag"));
  EXPECT_FALSE(yaml_policy_lists_tool(*policy, "Click"));
}

TEST(PermissionPolicy, YamlPolicyBehindTheCommonInterface) {
  auto policy = compile_yaml_permission_policy("allow: [click]\ndeny: [scroll]\n");
  ASSERT_TRUE(policy);
  const PermissionPolicy& p = **policy;
  EXPECT_EQ(p.format(), PolicyFormat::yaml);
  EXPECT_EQ(p.evaluate("click", Json::object()), PolicyDecision::allow());
  EXPECT_EQ(p.evaluate("scroll", Json::object()), PolicyDecision::deny("tool 'scroll' is explicitly denied"));
  EXPECT_TRUE(p.lists_tool("click"));
  EXPECT_FALSE(p.lists_tool("scroll"));

  auto broken = compile_yaml_permission_policy("allow: [{tool: t, constraints: {x: {pattern: '(?=a)'}}}]");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message, "invalid constraint for 't.x'");
}

}  // namespace
}  // namespace zor::driver::core::policy
