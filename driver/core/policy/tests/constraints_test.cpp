#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "driver/core/policy/constraints.h"
#include "driver/core/policy/yaml_policy.h"

namespace zor::driver::core::policy {
namespace {

constexpr std::string_view kRefusalPrefix = "tool 't' argument constraints were not satisfied: ";

// Compiles a policy whose one rule, for tool t, constrains the arguments as
// `constraints` (a YAML flow mapping) and decides a call of t with
// `arguments` (JSON). Answers "allow", the rule's failure text, or
// "compile: " and the compile failure's chain.
std::string decide(std::string_view constraints, std::string_view arguments) {
  const std::string text = "allow:\n  - tool: t\n    constraints: " + std::string(constraints) + "\n";
  auto policy = compile_yaml_policy(text);
  if (!policy) {
    return "compile: " + policy.error().chain();
  }
  const PolicyDecision decision = evaluate_yaml_policy(*policy, "t", Json::parse(arguments));
  if (decision.allowed()) {
    return "allow";
  }
  EXPECT_TRUE(decision.message.starts_with(kRefusalPrefix)) << decision.message;
  return decision.message.substr(kRefusalPrefix.size());
}

struct Case {
  const char* constraints;
  const char* arguments;
  const char* want;
};

void run(std::span<const Case> cases) {
  for (const auto& c : cases) {
    EXPECT_EQ(decide(c.constraints, c.arguments), c.want) << c.constraints << " with " << c.arguments;
  }
}

TEST(ArgumentConstraints, NumericBounds) {
  const Case cases[] = {
      {"{x: {min: 1}}", R"({"x": 0.5})", "argument 'x' must be >= 1"},
      {"{x: {min: 1}}", R"({"x": 1})", "allow"},
      {"{x: {min: 1}}", R"({"x": 1.0})", "allow"},
      {"{x: {min: 1}}", R"({"x": 7})", "allow"},
      {"{x: {max: 2.5}}", R"({"x": 3})", "argument 'x' must be <= 2.5"},
      {"{x: {max: 2.5}}", R"({"x": 2.5})", "allow"},
      {"{x: {min: -3, max: 0x10}}", R"({"x": -4})", "argument 'x' must be >= -3"},
      {"{x: {min: -3, max: 0x10}}", R"({"x": 17})", "argument 'x' must be <= 16"},
      {"{x: {min: 5, max: 5}}", R"({"x": 5})", "allow"},
      {"{x: {max: 1e21}}", R"({"x": 2e21})", "argument 'x' must be <= 1000000000000000000000"},
      {"{x: {max: 1e19}}", R"({"x": 18446744073709551615})", "argument 'x' must be <= 10000000000000000000"},
      {"{x: {min: 0.001}}", R"({"x": 0})", "argument 'x' must be >= 0.001"},
      {"{x: {min: 1}}", R"({"x": "5"})", "argument 'x' must be a number"},
      {"{x: {max: 1}}", R"({"x": true})", "argument 'x' must be a number"},
      {"{x: {min: 1}}", R"({"x": null})", "argument 'x' must be a number"},
      // A null bound is no bound (a NaN one is refused when the policy loads).
      {"{x: {min: ~, max: 1}}", R"({"x": -100})", "allow"},
      // Infinite bounds stand as written: `min: .inf` refuses every number,
      // `max: .inf` and `min: -.inf` only ask for one.
      {"{x: {max: .inf}}", R"({"x": 1e308})", "allow"},
      {"{x: {min: -.Inf}}", R"({"x": -1e308})", "allow"},
      {"{x: {max: .INF}}", R"({"x": "5"})", "argument 'x' must be a number"},
      {"{x: {min: .inf}}", R"({"x": 1e308})", "argument 'x' must be >= inf"},
      {"{x: {max: -.inf}}", R"({"x": -1e308})", "argument 'x' must be <= -inf"},
      {"{x: {min: .inf, max: .inf}}", R"({"x": 0})", "argument 'x' must be >= inf"},
  };
  run(cases);
}

TEST(ArgumentConstraints, StringLengthAndPattern) {
  const Case cases[] = {
      {"{x: {max_length: 3}}", R"({"x": "aa\u00e9"})", "allow"},  // 3 characters, 4 bytes
      {"{x: {max_length: 3}}", R"({"x": "\ud83d\ude00\ud83d\ude00\ud83d\ude00"})", "allow"},
      {"{x: {max_length: 3}}", R"({"x": "abcd"})", "argument 'x' must be at most 3 characters"},
      {"{x: {max_length: 0}}", R"({"x": ""})", "allow"},
      {"{x: {max_length: 0}}", R"({"x": " "})", "argument 'x' must be at most 0 characters"},
      {"{x: {max_length: 3}}", R"({"x": 5})", "argument 'x' must be a string"},
      {"{x: {pattern: b}}", R"({"x": 5})", "argument 'x' must be a string"},
      {"{x: {pattern: b}}", R"({"x": "abc"})", "allow"},
      {"{x: {pattern: '^b$'}}", R"({"x": "abc"})", "argument 'x' does not match the required pattern"},
      {"{x: {pattern: '^abc$'}}", R"({"x": "ABC"})", "argument 'x' does not match the required pattern"},
      {"{x: {pattern: '(?i)^abc$'}}", R"({"x": "ABC"})", "allow"},
      {"{x: {pattern: '^a$'}}", R"({"x": " a"})", "argument 'x' does not match the required pattern"},
      {"{x: {pattern: '^.$'}}", R"({"x": "\u00e9"})", "allow"},
      {"{x: {pattern: '^\\p{Greek}+$'}}", R"({"x": "\u03b1\u03b2"})", "allow"},
      {"{x: {pattern: '^[a-z]+$', max_length: 3}}", R"({"x": "abcd"})", "argument 'x' must be at most 3 characters"},
      {"{x: {pattern: '^[a-z]+$', max_length: 3}}", R"({"x": "ab1"})",
       "argument 'x' does not match the required pattern"},
      // A numeric bound and a string test together can never both hold.
      {"{x: {min: 1, max_length: 2}}", R"({"x": 5})", "argument 'x' must be a string"},
      {"{x: {min: 1, max_length: 2}}", R"({"x": "ab"})", "argument 'x' must be a number"},
  };
  run(cases);
}

// RE2's \s, \d, \w and their kin match ASCII only; constraint patterns use
// Unicode forms, so an argument cannot slip a Unicode space, digit or letter
// past a class that looks like it refuses it.
TEST(ArgumentConstraints, PatternClassesAreUnicodeAware) {
  const Case cases[] = {
      // Non-space: no Unicode white space of any kind gets through.
      {"{x: {pattern: '^\\S+$'}}", R"({"x": "calc.exe\u2003/c"})", "argument 'x' does not match the required pattern"},
      {"{x: {pattern: '^\\S+$'}}", R"({"x": "calc.exe\u00a0/c"})", "argument 'x' does not match the required pattern"},
      {"{x: {pattern: '^\\S+$'}}", R"({"x": "calc.exe\u3000/c"})", "argument 'x' does not match the required pattern"},
      {"{x: {pattern: '^\\S+$'}}", R"({"x": "a\u2028b"})", "argument 'x' does not match the required pattern"},
      {"{x: {pattern: '^\\S+$'}}", R"({"x": "a\u0085b"})", "argument 'x' does not match the required pattern"},
      {"{x: {pattern: '^\\S+$'}}", R"({"x": "a\u000bb"})", "argument 'x' does not match the required pattern"},
      {"{x: {pattern: '^\\S+$'}}", R"({"x": "calc.exe"})", "allow"},
      {"{x: {pattern: '^[^\\s]+$'}}", R"({"x": "a\u2009b"})", "argument 'x' does not match the required pattern"},
      {"{x: {pattern: '^[\\S]+$'}}", R"({"x": "a\u200ab"})", "argument 'x' does not match the required pattern"},
      {"{x: {pattern: '^[^\\s;&|]+$'}}", R"({"x": "a\u1680b"})", "argument 'x' does not match the required pattern"},
      {"{x: {pattern: '^[^\\s;&|]+$'}}", R"({"x": "a;b"})", "argument 'x' does not match the required pattern"},
      {"{x: {pattern: '^[^\\s;&|]+$'}}", R"({"x": "ab"})", "allow"},
      {"{x: {pattern: '^[[:^space:]]+$'}}", R"({"x": "a\u205fb"})", "argument 'x' does not match the required pattern"},
      {"{x: {pattern: '^[^[:space:]]+$'}}", R"({"x": "a\u202fb"})", "argument 'x' does not match the required pattern"},
      {"{x: {pattern: '\\s'}}", R"({"x": "a\u2003b"})", "allow"},
      // Non-digit and digit: digits of other scripts are digits.
      {"{x: {pattern: '^\\D+$'}}", R"({"x": "rm -rf \u0663"})", "argument 'x' does not match the required pattern"},
      {"{x: {pattern: '^[^\\d]+$'}}", R"({"x": "x\uff11"})", "argument 'x' does not match the required pattern"},
      {"{x: {pattern: '^\\d{1,3}$'}}", R"({"x": "\u0661\u0662"})", "allow"},
      // Word and non-word: letters and marks of every script are word characters.
      {"{x: {pattern: '^\\W*$'}}", R"({"x": "\u00e9"})", "argument 'x' does not match the required pattern"},
      {"{x: {pattern: '^\\w+$'}}", R"({"x": "caf\u00e9"})", "allow"},
      {"{x: {pattern: '^\\w+$'}}", R"({"x": "a\u2003b"})", "argument 'x' does not match the required pattern"},
      {"{x: {pattern: '^[\\w.-]+$'}}", R"({"x": "r\u00e9sum\u00e9.txt"})", "allow"},
      // An escaped backslash before s is a backslash and an s.
      {"{x: {pattern: '^\\\\s$'}}", R"({"x": "\\s"})", "allow"},
      {"{x: {pattern: '^\\\\s$'}}", R"({"x": " "})", "argument 'x' does not match the required pattern"},
      {"{x: {pattern: '^\\Q\\s\\E$'}}", R"({"x": "\\s"})", "allow"},
      // The same through items, at any depth.
      {"{x: {items: {pattern: '^\\S+$'}}}", R"({"x": ["ok", "no\u2003way"]})",
       "argument 'x[1]' does not match the required pattern"},
  };
  run(cases);
}

// What has no exact Unicode form in RE2 is refused when the policy loads.
TEST(ArgumentConstraints, PatternClassesWithoutAUnicodeFormAreRefused) {
  const std::pair<const char*, const char*> cases[] = {
      {"'\\bcalc\\b'", "\\b and \\B match at ASCII word characters only"},
      {"'^a\\B'", "\\b and \\B match at ASCII word characters only"},
      {"'[\\W]'", "\\W and [:^word:] inside a bracket class cannot be written"},
      {"'[^\\W_]'", "\\W and [:^word:] inside a bracket class cannot be written"},
      {"'[[:^word:]]'", "\\W and [:^word:] inside a bracket class cannot be written"},
      {"'^[[:alpha:]]+$'", "POSIX class [:alpha:] matches ASCII only"},
      {"'^[^[:punct:]]+$'", "POSIX class [:punct:] matches ASCII only"},
  };
  for (const auto& [pattern, cause] : cases) {
    const std::string text = "allow: [{tool: t, constraints: {x: {pattern: " + std::string(pattern) + "}}}]";
    auto policy = compile_yaml_policy(text);
    ASSERT_FALSE(policy) << pattern;
    EXPECT_EQ(policy.error().message, "invalid constraint for 't.x'") << pattern;
    ASSERT_EQ(policy.error().causes.size(), 2u) << pattern;
    EXPECT_EQ(policy.error().causes[0], "invalid regex pattern");
    EXPECT_TRUE(policy.error().causes[1].starts_with(cause)) << pattern << ": " << policy.error().causes[1];
  }
  // Escaped, they are literal text and load.
  EXPECT_EQ(decide("{x: {pattern: '^\\\\b$'}}", R"({"x": "\\b"})"), "allow");
  // A pattern's own syntax fault is RE2's to report, in its own words.
  EXPECT_EQ(decide("{x: {pattern: '(\\d'}}", "{}"),
            "compile: invalid constraint for 't.x': invalid regex pattern: missing ): (\\d");
}

TEST(ArgumentConstraints, AllowedValuesUseStrictJsonEquality) {
  const Case cases[] = {
      {"{x: {allowed: [1, 2]}}", R"({"x": 1})", "allow"},
      {"{x: {allowed: [1, 2]}}", R"({"x": 1.0})", "argument 'x' is not in the allowed values"},
      {"{x: {allowed: [1.0]}}", R"({"x": 1})", "argument 'x' is not in the allowed values"},
      {"{x: {allowed: [1.0]}}", R"({"x": 1.0})", "allow"},
      {"{x: {allowed: [-1]}}", R"({"x": -1})", "allow"},
      {"{x: {allowed: [0x10]}}", R"({"x": 16})", "allow"},
      {"{x: {allowed: [a]}}", R"({"x": "A"})", "argument 'x' is not in the allowed values"},
      {"{x: {allowed: ['5']}}", R"({"x": 5})", "argument 'x' is not in the allowed values"},
      {"{x: {allowed: [5]}}", R"({"x": "5"})", "argument 'x' is not in the allowed values"},
      {"{x: {allowed: [true]}}", R"({"x": "true"})", "argument 'x' is not in the allowed values"},
      {"{x: {allowed: ['true']}}", R"({"x": "true"})", "allow"},
      {"{x: {allowed: []}}", R"({"x": null})", "argument 'x' is not in the allowed values"},
      {"{x: {allowed: []}}", R"({"x": 1})", "argument 'x' is not in the allowed values"},
      {"{x: {allowed: [null]}}", R"({"x": null})", "allow"},
      {"{x: {allowed: [~]}}", R"({"x": null})", "allow"},
      {"{x: {allowed: [.inf]}}", R"({"x": null})", "allow"},
      {"{x: {allowed: [{a: 1, b: [1, 2]}]}}", R"({"x": {"b": [1, 2], "a": 1}})", "allow"},
      {"{x: {allowed: [{a: 1, b: [1, 2]}]}}", R"({"x": {"a": 1, "b": [1, 2.0]}})",
       "argument 'x' is not in the allowed values"},
      {"{x: {allowed: [{a: 1}]}}", R"({"x": {"a": 1, "b": 2}})", "argument 'x' is not in the allowed values"},
      {"{x: {allowed: [[1, 2]]}}", R"({"x": [2, 1]})", "argument 'x' is not in the allowed values"},
      // `allowed` looks at the whole value before `items` looks at its elements.
      {"{x: {allowed: [[1]], items: {max: 0}}}", R"({"x": [1]})", "argument 'x[0]' must be <= 0"},
      {"{x: {allowed: [[1]], items: {max: 0}}}", R"({"x": [2]})", "argument 'x' is not in the allowed values"},
  };
  run(cases);
}

TEST(ArgumentConstraints, ArrayItemsAndNestedNames) {
  const Case cases[] = {
      {"{x: {items: {max_length: 2}}}", R"({"x": ["ab", "abc"]})", "argument 'x[1]' must be at most 2 characters"},
      {"{x: {items: {max_length: 2}}}", R"({"x": []})", "allow"},
      {"{x: {items: {max_length: 2}}}", R"({"x": {"0": "a"}})", "argument 'x' must be an array"},
      {"{paths: {items: {items: {pattern: '^/tmp/'}}}}", R"({"paths": [["/tmp/a"], ["/tmp/b", "/etc/c"]]})",
       "argument 'paths[1][1]' does not match the required pattern"},
      {"{x: {items: {items: {max: 1}}}}", R"({"x": [[0], 5]})", "argument 'x[1]' must be an array"},
      {"{x: {items: {allowed: [a, b]}}}", R"({"x": ["a", "b", "a"]})", "allow"},
      {"{x: {items: {max: 1}, min: 0}}", R"({"x": [0]})", "argument 'x' must be a number"},
  };
  run(cases);
}

TEST(ArgumentConstraints, RuleArguments) {
  const Case cases[] = {
      {"{x: {max: 1}}", R"({})", "missing required argument 'x'"},
      {"{x: {max: 1, optional: true}}", R"({})", "allow"},
      {"{x: {max: 1, optional: true}}", R"({"x": null})", "argument 'x' must be a number"},
      {"{x: {max: 1, optional: false}}", R"({"y": 1})", "missing required argument 'x'"},
      {"{X: {max: 1}}", R"({"x": 1})", "missing required argument 'X'"},
      {"{x: {max: 1}}", R"([1])", "arguments must be a JSON object"},
      {"{}", R"("text")", "arguments must be a JSON object"},
      {"{}", R"({"anything": [1, 2]})", "allow"},
      // Names are checked in ascending byte order, whatever the document's order.
      {"{b: {max: 1}, a: {max: 1}}", R"({"a": 2, "b": 2})", "argument 'a' must be <= 1"},
      {"{a: {max: 1}, B: {max: 1}}", R"({"a": 2, "B": 2})", "argument 'B' must be <= 1"},
      {"{\"\\u00e9\": {max: 1}, z: {max: 1}}", R"({"z": 2, "\u00e9": 2})", "argument 'z' must be <= 1"},
      // The later of two constraints on one name is the one that holds.
      {"{x: {max: 1}, x: {max: 5}}", R"({"x": 3})", "allow"},
      // The caller strips "_"-prefixed arguments, so such a constraint sees
      // the argument as missing.
      {"{_session: {max_length: 10}}", R"({})", "missing required argument '_session'"},
      {"{'5': {max: 1}}", R"({"5": 2})", "argument '5' must be <= 1"},
  };
  run(cases);
}

TEST(ArgumentConstraints, CompileFailuresAndTheirChains) {
  const std::pair<const char*, const char*> cases[] = {
      {"{x: {optional: true}}", "invalid constraint for 't.x': constraint must define at least one check"},
      {"{x: {pattern: ~, min: ~}}", "invalid constraint for 't.x': constraint must define at least one check"},
      {"{x: {min: 6, max: 5}}", "invalid constraint for 't.x': min cannot be greater than max"},
      {"{x: {items: {optional: true, max: 1}}}",
       "invalid constraint for 't.x': invalid items constraint: array items cannot be optional"},
      {"{x: {items: {items: {min: 2, max: 1}}}}",
       "invalid constraint for 't.x': invalid items constraint: invalid items constraint: min cannot be greater "
       "than max"},
      {"{x: {items: {}}}", "invalid constraint for 't.x': invalid items constraint: constraint must define at "
                          "least one check"},
      // Constraints compile in ascending order of name; the first fault wins.
      {"{b: {min: 2, max: 1}, a: {}}", "invalid constraint for 't.a': constraint must define at least one check"},
      // A NaN bound would let every number through: each spelling the core
      // schema reads as NaN, plain or tagged, is refused.
      {"{x: {min: .nan}}", "invalid constraint for 't.x': min cannot be NaN"},
      {"{x: {min: .NaN}}", "invalid constraint for 't.x': min cannot be NaN"},
      {"{x: {min: .NAN}}", "invalid constraint for 't.x': min cannot be NaN"},
      {"{x: {max: .nan}}", "invalid constraint for 't.x': max cannot be NaN"},
      {"{x: {max: .NaN}}", "invalid constraint for 't.x': max cannot be NaN"},
      {"{x: {max: .NAN}}", "invalid constraint for 't.x': max cannot be NaN"},
      {"{x: {min: !!float .nan}}", "invalid constraint for 't.x': min cannot be NaN"},
      {"{x: {max: !<tag:yaml.org,2002:float> .NaN}}", "invalid constraint for 't.x': max cannot be NaN"},
      {"{x: {max: .nan, min: .nan}}", "invalid constraint for 't.x': min cannot be NaN"},
      {"{x: {min: 6, max: .NAN}}", "invalid constraint for 't.x': max cannot be NaN"},
      {"{x: {max: .nan, optional: true}}", "invalid constraint for 't.x': max cannot be NaN"},
      {"{x: {items: {min: .nan}}}", "invalid constraint for 't.x': invalid items constraint: min cannot be NaN"},
      {"{x: {min: .inf, max: -.inf}}", "invalid constraint for 't.x': min cannot be greater than max"},
  };
  for (const auto& [constraints, want] : cases) {
    EXPECT_EQ(decide(constraints, "{}"), std::string("compile: ") + want) << constraints;
  }
  // An empty `allowed` list is a check.
  EXPECT_EQ(decide("{x: {allowed: []}}", R"({"x": 1})"), "argument 'x' is not in the allowed values");
}

TEST(ArgumentConstraints, PatternsTheEngineRefuses) {
  // Unclosed group, backreference, look-ahead, look-behind, possessive.
  for (const char* pattern : {"'(abc'", "'(a)\\1'", "'a(?=b)'", "'(?<=a)b'", "'(?!a)b'", "'a++'"}) {
    const std::string text =
        "allow: [{tool: type_text, constraints: {text: {pattern: " + std::string(pattern) + "}}}]";
    auto policy = compile_yaml_policy(text);
    ASSERT_FALSE(policy) << pattern;
    EXPECT_EQ(policy.error().message, "invalid constraint for 'type_text.text'") << pattern;
    ASSERT_EQ(policy.error().causes.size(), 2u) << pattern;
    EXPECT_EQ(policy.error().causes[0], "invalid regex pattern");
    EXPECT_FALSE(policy.error().causes[1].empty());
  }
}

TEST(ArgumentConstraints, ValueKindsTheReaderRefuses) {
  // Inside `allow`, a constraint the reader refuses makes the whole value
  // fit neither alternative.
  for (const char* constraints :
       {"{x: {maximum: 1}}", "{x: {optional: ~, max: 1}}", "{x: {optional: 'true', max: 1}}",
        "{x: {max_length: -1}}", "{x: {max_length: 3.0}}", "{x: {min: '1'}}", "{x: {max: true}}",
        "{x: {pattern: 5}}", "{x: {allowed: a}}", "{x: {allowed: [{1: a}]}}", "{x: {items: 5}}",
        "{x: {items: [1]}}", "{x: {max: 1, max: 2}}", "{x: [1, 2]}", "{5: {max: 1}}", "~",
        "{x: {allowed: [340282366920938463463374607431768211455]}}", "{x: {allowed: [!thing a]}}",
        // Texts that are not NaN to the core schema are no numbers at all.
        "{x: {min: nan}}", "{x: {max: NaN}}", "{x: {min: .Nan}}", "{x: {max: -.nan}}", "{x: {min: +.NaN}}",
        "{x: {max: '.nan'}}", "{x: {min: !!float nan}}"}) {
    EXPECT_EQ(decide(constraints, "{}"), "compile: data did not match any variant of untagged enum RawAllow")
        << constraints;
  }
}

TEST(ArgumentConstraints, BoundTexts) {
  const std::pair<double, const char*> cases[] = {
      {5.0, "5"},           {2.5, "2.5"},         {1e21, "1000000000000000000000"},
      {-3.0, "-3"},         {0.1, "0.1"},         {-0.001, "-0.001"},
      {1e-7, "0.0000001"},  {0.0, "0"},           {1.0 / 3.0, "0.3333333333333333"},
      {9007199254740993.0, "9007199254740992"},
  };
  for (const auto& [bound, want] : cases) {
    EXPECT_EQ(bound_text(bound), want);
  }
}

TEST(ArgumentConstraints, CompiledDirectly) {
  RawConstraint raw;
  raw.max_length = 2;
  raw.items = std::make_unique<RawConstraint>();
  raw.items->min = 1;
  auto compiled = compile_constraint(raw);
  ASSERT_TRUE(compiled);
  EXPECT_EQ(check_argument_constraint(*compiled, "x", Json::parse("[1]")), "argument 'x' must be a string");

  RawConstraint items_only;
  items_only.items = std::make_unique<RawConstraint>();
  items_only.items->allowed = std::vector<Json>{Json(1u)};
  auto list = compile_constraint(items_only);
  ASSERT_TRUE(list);
  EXPECT_EQ(check_argument_constraint(*list, "v", Json::parse("[1, 1, 2]")),
            "argument 'v[2]' is not in the allowed values");
  EXPECT_EQ(check_argument_constraint(*list, "v", Json::parse("[1, 1]")), std::nullopt);

  RawConstraint nan_max;
  nan_max.max = std::numeric_limits<double>::quiet_NaN();
  auto refused = compile_constraint(nan_max);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "max cannot be NaN");
}

}  // namespace
}  // namespace zor::driver::core::policy
