// Policies and arguments a hostile reviewer writes: to make the evaluator
// allow what it should deny (names that rebind earlier uses), or to make one
// evaluation take unbounded time or memory (regular expressions from the
// input, values that double, work no step pays for). Each table row is one
// shape of the fault; all of them end in a refusal or an error, quickly.

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <stop_token>
#include <string>
#include <vector>

#include "lib/rego/builtins.h"
#include "lib/rego/evaluator.h"
#include "driver/core/policy/rego_policy.h"
#include "lib/rego/tests/test_util.h"

namespace zor::driver::core::policy {
namespace {

using rego::testing::matches;
using rego::testing::outcome;
using rego::testing::SteppingClock;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

struct HostileCase {
  const char* name;
  std::vector<std::string> modules;
  std::string input;
  std::string expected;  // as rego::testing::matches reads it
};

void run_table(const std::vector<HostileCase>& cases, std::string_view rule, const rego::EvalLimits& limits = {}) {
  for (const auto& c : cases) {
    std::vector<std::string_view> modules(c.modules.begin(), c.modules.end());
    const std::string got = outcome(modules, c.input, rule, limits);
    EXPECT_TRUE(matches(got, c.expected)) << c.name << "\n  expected: " << c.expected << "\n  got:      "
                                          << got.substr(0, 300);
  }
}

// ---- 1. names that rebind an earlier use ---------------------------------------

constexpr const char* kHead = "package t\nimport rego.v1\nallowed := {\"list_windows\"}\n";

std::string with_head(const std::string& rules) { return kHead + rules; }

TEST(RegoHostile, DeclaringARuleNameAfterUsingItIsRefused) {
  // Each body reads the rule `allowed` (or an import), then declares a local
  // of the same name; were the later declaration to rebind the earlier use,
  // `allow` would hold for every tool.
  const std::vector<HostileCase> cases = {
      {"the reported policy: in, then :=",
       {with_head("allow if {\n  input.tool in allowed\n  allowed := {input.tool}\n}\n")},
       R"({"tool":"delete_everything"})", "compile: ~var allowed referenced above"},
      {"reference with a key, then :=",
       {with_head("allow if {\n  allowed[input.tool]\n  allowed := {input.tool}\n}\n")},
       R"({"tool":"x"})", "compile: ~var allowed referenced above"},
      {"then some x",
       {with_head("allow if {\n  allowed[input.tool]\n  some allowed\n  allowed = {input.tool}\n}\n")},
       R"({"tool":"x"})", "compile: ~var allowed referenced above"},
      {"then some x in",
       {with_head("allow if {\n  input.tool in allowed\n  some allowed in [{input.tool}]\n}\n")},
       R"({"tool":"x"})", "compile: ~var allowed referenced above"},
      {"then some k, x in",
       {with_head("allow if {\n  input.tool in allowed\n  some _, allowed in [{input.tool}]\n}\n")},
       R"({"tool":"x"})", "compile: ~var allowed referenced above"},
      {"the right side of the same :=",
       {with_head("allow if {\n  allowed := allowed | {input.tool}\n  input.tool in allowed\n}\n")},
       R"({"tool":"x"})", "compile: ~var allowed referenced above"},
      {"under not",
       {with_head("allow if {\n  not count(allowed) == 0\n  allowed := {input.tool}\n  input.tool in allowed\n}\n")},
       R"({"tool":"x"})", "compile: ~var allowed referenced above"},
      {"as a key of a reference",
       {with_head("allow if {\n  input.flags[allowed]\n  allowed := \"x\"\n}\n")}, R"({"flags":{"x":true}})",
       "compile: ~var allowed referenced above"},
      {"array pattern",
       {with_head("allow if {\n  input.tool in allowed\n  [allowed, _] := [{input.tool}, 1]\n}\n")},
       R"({"tool":"x"})", "compile: ~var allowed referenced above"},
      {"object pattern",
       {with_head("allow if {\n  input.tool in allowed\n  {\"a\": allowed} := {\"a\": {input.tool}}\n}\n")},
       R"({"tool":"x"})", "compile: ~var allowed referenced above"},
      {"in a comprehension of an earlier literal",
       {with_head("allow if {\n  count([x | some x in allowed]) > 0\n  allowed := {input.tool}\n  input.tool in "
                  "allowed\n}\n")},
       R"({"tool":"x"})", "compile: ~var allowed referenced above"},
      {"two comprehensions deep",
       {with_head("allow if {\n  count([y | y := 1; count([z | some z in allowed]) > 0]) > 0\n  allowed := "
                  "{input.tool}\n  input.tool in allowed\n}\n")},
       R"({"tool":"x"})", "compile: ~var allowed referenced above"},
      {"inside a comprehension, before its own declaration",
       {with_head("allow if {\n  xs := [a | a := 1; input.tool in allowed; allowed := {input.tool}]\n  count(xs) > "
                  "0\n}\n")},
       R"({"tool":"x"})", "compile: ~var allowed referenced above"},
      {"as the domain of every",
       {with_head("allow if {\n  every t in allowed { t != \"\" }\n  allowed := {input.tool}\n  input.tool in "
                  "allowed\n}\n")},
       R"({"tool":"x"})", "compile: ~var allowed referenced above"},
      {"inside an every body",
       {with_head("allow if {\n  every t in [1] { input.tool in allowed }\n  allowed := {input.tool}\n}\n")},
       R"({"tool":"x"})", "compile: ~var allowed referenced above"},
      {"in a function body",
       {with_head("f(x) if {\n  x in allowed\n  allowed := {x}\n}\nallow if f(input.tool)\n")}, R"({"tool":"x"})",
       "compile: ~var allowed referenced above"},
      {"in an else branch",
       {with_head("allow := true if { false } else := true if {\n  input.tool in allowed\n  allowed := "
                  "{input.tool}\n}\n")},
       R"({"tool":"x"})", "compile: ~var allowed referenced above"},
      {"in a partial set rule",
       {with_head("allow contains t if {\n  some t in allowed\n  allowed := {input.tool}\n}\n")},
       R"({"tool":"x"})", "compile: ~var allowed referenced above"},
      {"an import alias",
       {"package t\nimport rego.v1\nimport input.arguments as args\nallow if {\n  args.ok == true\n  args := "
        "{\"ok\": true}\n}\n"},
       R"({"arguments":{"ok":false}})", "compile: ~var args referenced above"},
      {"an imported package",
       {"package t\nimport rego.v1\nimport data.lib\nallow if {\n  lib.allowed[input.tool]\n  lib := "
        "{\"allowed\": {input.tool: true}}\n}\n",
        "package lib\nimport rego.v1\nallowed := {\"list_windows\": true}\n"},
       R"({"tool":"x"})", "compile: ~var lib referenced above"},
      {"a rule of another file of the package",
       {"package t\nimport rego.v1\nallow if {\n  input.tool in allowed\n  allowed := {input.tool}\n}\n",
        "package t\nimport rego.v1\nallowed := {\"list_windows\"}\n"},
       R"({"tool":"x"})", "compile: ~var allowed referenced above"},
  };
  run_table(cases, "data.t.allow");
}

TEST(RegoHostile, DeclaringARuleNameBeforeAnyUseStaysAllowed) {
  // What the reference language accepts keeps loading, with its meaning.
  const std::vector<HostileCase> cases = {
      {"declared first, then used: the local",
       {with_head("allow if {\n  allowed := {input.tool}\n  input.tool in allowed\n}\n")}, R"({"tool":"x"})",
       "Bool(true)"},
      {"a comprehension's own variable after an outer use",
       {with_head("allow if {\n  input.tool in allowed\n  count([a | some a in [1]; allowed := a]) == 1\n}\n")},
       R"({"tool":"x"})", "Undefined"},
      {"the same, for a tool the rule lists",
       {with_head("allow if {\n  input.tool in allowed\n  count([a | some a in [1]; allowed := a]) == 1\n}\n")},
       R"({"tool":"list_windows"})", "Bool(true)"},
      {"every's variable named like the rule",
       {with_head("allow if {\n  every allowed in [1] { allowed == 1 }\n  input.tool in allowed\n}\n")},
       R"({"tool":"list_windows"})", "Bool(true)"},
      {"a parameter named like the rule",
       {with_head("f(allowed) if \"x\" in allowed\nallow if {\n  f({\"x\"})\n  input.tool in allowed\n}\n")},
       R"({"tool":"x"})", "Undefined"},
      {"the head reads the body's local",
       {with_head("allow := allowed if {\n  allowed := count(input.tools)\n}\n")}, R"({"tools":[1,2]})",
       "Number(2)"},
      {"another rule's body declares the name",
       {with_head("a if {\n  allowed := 1\n  allowed == 1\n}\nallow if {\n  a\n  input.tool in allowed\n}\n")},
       R"({"tool":"x"})", "Undefined"},
  };
  run_table(cases, "data.t.allow");
}

TEST(RegoHostile, TheReportedPolicyDoesNotLoad) {
  const auto dir = std::filesystem::temp_directory_path() / "zor-rego-hostile-shadow";
  std::filesystem::create_directories(dir);
  const auto path = dir / "policy.rego";
  std::ofstream(path) << "package zor.policy\nimport rego.v1\nallowed := {\"list_windows\"}\n"
                         "allow if {\n  input.tool in allowed\n  allowed := {input.tool}\n}\n";
  auto compiled = compile_rego_policy(std::vector<std::filesystem::path>{path});
  std::filesystem::remove_all(dir);
  ASSERT_FALSE(compiled);
  EXPECT_EQ(compiled.error().message, "failed to load Rego policy " + path_text(path));
  EXPECT_NE(compiled.error().cause.find("policy.rego:6:3: var allowed referenced above"), std::string::npos)
      << compiled.error().cause;
}

// ---- 2. regular expressions from the input --------------------------------------

std::string patterns_input(const std::string& prefix, int n, const std::string& text) {
  std::string s = R"({"text":")" + text + R"(","patterns":[)";
  for (int i = 0; i < n; ++i) {
    if (i) s += ",";
    s += "\"" + prefix + std::to_string(i) + "\"";
  }
  return s + "]}";
}

std::string random_ab(std::size_t n) {
  std::mt19937 rng(7);
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s.push_back("ab"[rng() & 1]);
  return s;
}

TEST(RegoHostile, RegularExpressionsAreChargedByTheirProgram) {
  // Short patterns with large programs: before, each cost a couple of units
  // however long RE2 took to build it (\pL{10} is some 12,000 instructions).
  const char* match_each =
      "package t\nimport rego.v1\np if { some pat in input.patterns; regex.match(pat, input.text) }";
  const char* valid_each =
      "package t\nimport rego.v1\np := [pat | some pat in input.patterns; regex.is_valid(pat)]";
  const char* split_each =
      "package t\nimport rego.v1\np := [x | some pat in input.patterns; x := regex.split(pat, input.text)]";
  const char* glob_each = "package t\nimport rego.v1\np if { some g in input.patterns; glob.match(g, [], input.text) }";
  std::string long_glob;
  for (int i = 0; i < 200; ++i) long_glob += "{a,b,c,d}[a-z]*";
  const std::vector<HostileCase> cases = {
      {"regex.match over 300 patterns of \\pL{10}", {match_each}, patterns_input("\\\\pL{10}x", 300, "y"),
       "error: ~exceeded the budget of 1000000 steps"},
      {"regex.is_valid over them", {valid_each}, patterns_input("\\\\pL{10}x", 300, "y"),
       "error: ~exceeded the budget of 1000000 steps"},
      {"regex.split over them", {split_each}, patterns_input("\\\\pL{10}x", 300, "y"),
       "error: ~exceeded the budget of 1000000 steps"},
      {"Unicode classes repeated", {match_each}, patterns_input("[\\\\x{80}-\\\\x{10FFFF}]{300}", 300, "y"),
       "error: ~exceeded the budget of 1000000 steps"},
      {"patterns past RE2's cap, each refused only after compiling to it", {match_each},
       patterns_input("\\\\pL{1000}", 300, "y"), "error: ~exceeded the budget of 1000000 steps"},
      {"globs that expand to large programs", {glob_each}, patterns_input(long_glob, 300, "y"),
       "error: ~exceeded the budget of 1000000 steps"},
  };
  run_table(cases, "data.t.p", {});
  // One pattern whose program (358,000 instructions) the budget cannot pay
  // for: RE2 stops at what the budget left affords, in milliseconds, where
  // compiling it whole takes a quarter of a second.
  const std::vector<HostileCase> single = {
      {"one \\pL{300}", {match_each}, patterns_input("\\\\pL{300}", 1, "y"),
       "error: ~exceeded the budget of 1000000 steps"},
      {"regex.is_valid of it", {valid_each}, patterns_input("\\\\pL{300}", 1, "y"),
       "error: ~exceeded the budget of 1000000 steps"},
      {"within the budget it is valid", {valid_each}, patterns_input("\\\\pL{3}", 1, "y"),
       "Array([String(\"\\\\pL{3}0\")])"},
  };
  run_table(single, "data.t.p", {});
}

TEST(RegoHostile, MatchingIsChargedByTextTimesProgram) {
  // Patterns whose DFA gives up on this text: RE2's NFA takes time in
  // proportion to the text times the program, where before the charge was
  // the text alone.
  const std::string ab = random_ab(1 << 20);
  const std::string input = R"({"text":")" + ab + R"("})";
  const std::vector<HostileCase> cases = {
      {"a pattern of the policy on a megabyte",
       {"package t\nimport rego.v1\np := regex.match(`(a|b)*a(a|b){20}c`, input.text)"}, input,
       "error: ~exceeded the budget of 1000000 steps"},
      {"submatches of greedy groups",
       {"package t\nimport rego.v1\np := regex.find_all_string_submatch_n(`(.*)(.*)(.*)(.*)(.*)$`, input.text, 1)"},
       input, "error: ~exceeded the budget of 1000000 steps"},
      {"a glob of the policy",
       {"package t\nimport rego.v1\np := glob.match(\"*a?a?a?a?a?a?a?a?a?a?a?a?c\", [], input.text)"}, input,
       "error: ~exceeded the budget of 1000000 steps"},
  };
  run_table(cases, "data.t.p", {});
  // An ordinary pattern on ordinary text costs little.
  const char* secret = "package t\nimport rego.v1\np := regex.match(`(?i)password\\s*[:=]`, input.text)";
  EXPECT_EQ(outcome({secret}, R"({"text":"the password: hunter2"})", "data.t.p"), "Bool(true)");
  rego::EvalLimits small;
  small.max_steps = 10000;
  const std::string text_4k(4096, 'x');
  EXPECT_EQ(outcome({secret}, R"({"text":")" + text_4k + R"("})", "data.t.p", small), "Bool(false)");
}

TEST(RegoHostile, TheRegexCacheIsBoundedByBytes) {
  // The largest estimate of the patterns below.
  const std::size_t one = rego::RegexCache::estimate_bytes(re2::RE2("a+b99"));
  rego::RegexCache cache(3 * one);
  for (int i = 0; i < 50; ++i) {
    const std::string pattern = "a+b" + std::to_string(i);
    ASSERT_EQ(cache.find(pattern), nullptr);
    cache.insert(pattern, std::make_unique<re2::RE2>(pattern));
    EXPECT_LE(cache.bytes(), cache.max_bytes());
    EXPECT_LE(cache.size(), 3u);
  }
  // The most recently used stay; the others were released.
  EXPECT_NE(cache.find("a+b49"), nullptr);
  EXPECT_NE(cache.find("a+b47"), nullptr);
  EXPECT_EQ(cache.find("a+b0"), nullptr);
  // Using one keeps it: the least recently used goes first.
  ASSERT_NE(cache.find("a+b47"), nullptr);
  cache.insert("c", std::make_unique<re2::RE2>("c"));
  EXPECT_NE(cache.find("a+b47"), nullptr);
  EXPECT_EQ(cache.find("a+b48"), nullptr);
  // An entry that alone passes the bound is kept while it is in use.
  rego::RegexCache tiny(1);
  const re2::RE2* re = tiny.insert("x", std::make_unique<re2::RE2>("x"));
  EXPECT_EQ(tiny.find("x"), re);
  EXPECT_EQ(tiny.size(), 1u);
  tiny.insert("y", std::make_unique<re2::RE2>("y"));
  EXPECT_EQ(tiny.find("x"), nullptr);
  EXPECT_EQ(tiny.size(), 1u);
  // Each entry counts RE2's memory cap: a full evaluation cache holds a few.
  EXPECT_GT(one, 8u << 20);
}

TEST(RegoHostile, PatternsTheCacheReleasedArePaidForAgain) {
  // Two input patterns used in turn, 200 times. Kept, they are compiled
  // twice; with no room, every use compiles, and is charged.
  const char* policy =
      "package t\nimport rego.v1\n"
      "p := count([i | some i in numbers.range(1, 200); regex.match(input.patterns[i % 2], \"ab\")])";
  const std::string input = R"({"patterns":["a[a-z]{0,40}b","b[a-z]{0,40}a"]})";
  rego::EvalLimits limits;
  limits.max_steps = 60000;
  EXPECT_EQ(outcome({policy}, input, "data.t.p", limits), "Number(100)");
  limits.max_regex_cache_bytes = 0;
  EXPECT_TRUE(matches(outcome({policy}, input, "data.t.p", limits), "error: ~exceeded the budget of 60000 steps"));
}

TEST(RegoHostile, PatternsOfThePolicyAreNotChargedToTheFirstCall) {
  // A pattern the policy holds as data is compiled once for all
  // evaluations; whichever call comes first pays only for reading it, so
  // the same call gets the same answer every time.
  rego::Evaluator e;
  ASSERT_TRUE(e.add_policy("t.rego",
                           "package t\nimport rego.v1\npats := [`[a-z]{0,200}x`, `\\pL{20}`]\n"
                           "p if { some pat in pats; regex.match(pat, input.text) }"));
  ASSERT_TRUE(e.compile());
  rego::EvalLimits limits;
  limits.max_steps = 500;
  e.set_limits(limits);
  ASSERT_TRUE(e.set_input_json(R"({"text":""})"));
  for (int i = 0; i < 3; ++i) {
    rego::Evaluator copy = e;
    auto v = copy.eval_rule("data.t.p");
    ASSERT_TRUE(v) << v.error();
    EXPECT_TRUE(v->is_undefined());
  }
}

// ---- 3. values that double -------------------------------------------------------

// x0 := [1], x1 := [x0, x0], ... each level holds the one before twice.
std::string doubling(const std::string& build, int levels, const std::string& top = "p",
                     const std::string& package = "t") {
  std::string s = "package " + package + "\nimport rego.v1\nx0 := [1]\n";
  for (int i = 1; i <= levels; ++i) {
    std::string line = build;
    for (std::size_t at; (at = line.find("PREV")) != std::string::npos;) line.replace(at, 4, "x" + std::to_string(i - 1));
    s += "x" + std::to_string(i) + " := " + line + "\n";
  }
  return s + top + " := x" + std::to_string(levels) + "\n";
}

TEST(RegoHostile, ValuesThatDoubleRunOutOfBudget) {
  const std::string budget = "error: ~exceeded the budget of 1000000 steps";
  const std::vector<HostileCase> cases = {
      {"an array holding the last twice", {doubling("[PREV, PREV]", 40)}, "", budget},
      {"an object", {doubling("{\"a\": PREV, \"b\": PREV}", 40)}, "", budget},
      {"a set", {doubling("{PREV, [PREV]}", 40)}, "", budget},
      {"array.concat", {doubling("array.concat([PREV], [PREV])", 40)}, "", budget},
      {"object.union", {doubling("object.union({\"a\": PREV}, {\"b\": PREV})", 40)}, "", budget},
      {"a comprehension", {doubling("[y | some y in [PREV, PREV]]", 40)}, "", budget},
      {"an object comprehension", {doubling("{k: PREV | some k in [1, 2]}", 40)}, "", budget},
      {"a function", {doubling("s(PREV)", 40) + "s(x) := {[x, 1], [x, 2]}\n"}, "", budget},
      {"json.marshal at the top", {doubling("[PREV, PREV]", 40, "q") + "p := json.marshal(q)\n"}, "", budget},
      {"sprintf at the top", {doubling("[PREV, PREV]", 40, "q") + "p := sprintf(\"%v\", [q])\n"}, "", budget},
      {"strings by concat", {"package t\nimport rego.v1\np := count(s40)\ns0 := \"ab\"\n" + [] {
                               std::string s;
                               for (int i = 1; i <= 40; ++i) {
                                 s += "s" + std::to_string(i) + " := concat(\"\", [s" + std::to_string(i - 1) + ", s" +
                                      std::to_string(i - 1) + "])\n";
                               }
                               return s;
                             }()},
       "", "error: ~exceed"},
  };
  run_table(cases, "data.t.p", {});
}

TEST(RegoHostile, RenderingStopsAtItsBound) {
  // With the step budget out of the way, what bounds the work is the
  // writer: a value of 2^31 leaves is written no further than the limit.
  // The default limit once; the other writers at a smaller one, which
  // bounds them the same way at a sixteenth of the bytes (each 16 MiB
  // written took seconds under the sanitizers).
  rego::EvalLimits unlimited;
  unlimited.max_steps = ~std::uint64_t{0} >> 1;
  run_table({{"sprintf %v", {doubling("[PREV, PREV]", 30, "q") + "p := sprintf(\"%v\", [q])\n"}, "",
              "error: ~sprintf: the result of more than 16777216 bytes exceeds the limit of 16777216 bytes"}},
            "data.t.p", unlimited);
  rego::EvalLimits smaller = unlimited;
  smaller.max_string_bytes = 1u << 20;
  const std::vector<HostileCase> cases = {
      {"sprintf with extra arguments", {doubling("[PREV, PREV]", 30, "q") + "p := sprintf(\"\", [q])\n"}, "",
       "error: ~sprintf: the result of more than 1048576 bytes exceeds the limit of 1048576 bytes"},
      {"json.marshal", {doubling("[PREV, PREV]", 30, "q") + "p := json.marshal(q)\n"}, "",
       "error: ~json.marshal: the result of more than 1048576 bytes exceeds the limit of 1048576 bytes"},
      {"the value itself, shown cut", {doubling("[PREV, PREV]", 30)}, "", "Array([Array([Array(..."},
  };
  run_table(cases, "data.t.p", smaller);
  // The notation says where it was cut, at a character boundary.
  const rego::Value v = rego::Value::array({rego::Value::string(std::string(100, 'a') + "\xc3\xa9" + std::string(100, 'b'))});
  const std::string cut = rego::debug_notation(v, 110);
  EXPECT_EQ(cut, "Array([String(\"" + std::string(95, 'a') + "... (cut at 110 bytes)");
  EXPECT_EQ(rego::json_text(v, 103), "[\"" + std::string(100, 'a') + "... (cut at 103 bytes)");
  EXPECT_FALSE(json_text_within(v, 100));
  EXPECT_TRUE(json_text_within(v, 300));
  EXPECT_FALSE(rego::to_json(v, 2));
}

TEST(RegoHostile, ALargeAllowValueFailsToLoadQuickly) {
  const auto dir = std::filesystem::temp_directory_path() / "zor-rego-hostile-large";
  std::filesystem::create_directories(dir);
  const auto load = [&](const std::string& text) {
    const auto path = dir / "policy.rego";
    std::ofstream(path) << text;
    return compile_rego_policy(std::vector<std::filesystem::path>{path});
  };
  // The doubled value of the report: an evaluation error.
  auto doubled = load(doubling("[PREV, PREV]", 40, "allow", "zor.policy"));
  ASSERT_FALSE(doubled);
  EXPECT_EQ(doubled.error().message, "failed to validate data.zor.policy.allow");
  EXPECT_NE(doubled.error().cause.find("exceeded the budget of 1000000 steps"), std::string::npos);
  // A value within the budget but long to show: the message is cut.
  auto long_value = load("package zor.policy\nimport rego.v1\nallow := numbers.range(1, 50000)\n");
  ASSERT_FALSE(long_value);
  EXPECT_TRUE(long_value.error().message.starts_with(
      "data.zor.policy.allow must evaluate to a boolean, got Array([Number(1), Number(2), "));
  EXPECT_TRUE(long_value.error().message.ends_with("... (cut at 256 bytes)")) << long_value.error().message;
  EXPECT_LT(long_value.error().message.size(), 400u);
  std::filesystem::remove_all(dir);
}

// ---- 4. the wall clock and the stop token ----------------------------------------

// A loop that the step budget allows but that takes long: with the budget
// out of the way it stands for a built-in that forgot to charge its work.
constexpr const char* kLongLoop =
    "package t\nimport rego.v1\np if { some i in numbers.range(1, 100000); some j in numbers.range(1, 100000); "
    "i == j + 1000000 }";

TEST(RegoHostile, AnEvaluationEndsAtItsTimeLimit) {
  rego::EvalLimits limits;
  limits.max_steps = ~std::uint64_t{0} >> 1;
  limits.max_time = std::chrono::milliseconds(50);
  SteppingClock clock(std::chrono::microseconds(100));
  rego::EvalOptions options;
  options.clock = &clock;
  EXPECT_TRUE(matches(outcome({kLongLoop}, "", "data.t.p", limits, options),
                      "error: m0.rego:3: evaluation exceeded the time limit of 50 ms"));
  // The clock is read every 256 units; the time runs from the first read.
  EXPECT_GE(clock.reads(), 500);
  EXPECT_LE(clock.reads(), 503);
}

TEST(RegoHostile, TheTimeLimitHoldsOnTheRealClock) {
  rego::EvalLimits limits;
  limits.max_steps = ~std::uint64_t{0} >> 1;
  limits.max_time = std::chrono::milliseconds(20);
  rego::EvalOptions options;
  options.clock = &zor::system_clock();
  const auto start = Clock::now();
  EXPECT_TRUE(matches(outcome({kLongLoop}, "", "data.t.p", limits, options),
                      "error: ~exceeded the time limit of 20 ms"));
  EXPECT_GE(seconds_since(start), 0.02);
}

// A clock that asks the evaluation to stop when it has been read `after`
// times: a call cancelled while its policy runs.
class CancellingClock final : public zor::Clock {
 public:
  CancellingClock(std::stop_source& source, int after) : source_(source), after_(after) {}
  Steady now() const override {
    if (++reads_ == after_) source_.request_stop();
    return Steady(std::chrono::hours(1));
  }
  System wall_now() const override { return System(std::chrono::hours(1)); }

 private:
  std::stop_source& source_;
  int after_;
  mutable int reads_ = 0;
};

TEST(RegoHostile, AStopRequestEndsTheEvaluation) {
  rego::EvalLimits limits;
  limits.max_steps = ~std::uint64_t{0} >> 1;
  std::stop_source source;
  CancellingClock clock(source, 10);
  rego::EvalOptions options;
  options.clock = &clock;
  options.stop = source.get_token();
  EXPECT_TRUE(matches(outcome({kLongLoop}, "", "data.t.p", limits, options), "error: ~evaluation was cancelled"));
  // Already stopped: the evaluation does not start.
  EXPECT_TRUE(matches(outcome({"package t\np := 1"}, "", "data.t.p", limits, options),
                      "error: ~evaluation was cancelled"));
}

TEST(RegoHostile, APolicyDecisionTakesTheCallsOptions) {
  const auto dir = std::filesystem::temp_directory_path() / "zor-rego-hostile-options";
  std::filesystem::create_directories(dir);
  const auto path = dir / "policy.rego";
  std::ofstream(path) << "package zor.policy\nimport rego.v1\ndefault allow := false\n"
                         "allow if { input.tool == \"loop\"; some i in numbers.range(1, 100000); "
                         "some j in numbers.range(1, 100000); i == j + 1000000 }\n";
  auto policy = compile_rego_policy(std::vector<std::filesystem::path>{path});
  std::filesystem::remove_all(dir);
  ASSERT_TRUE(policy) << policy.error().cause;
  SteppingClock clock(std::chrono::milliseconds(10));
  rego::EvalOptions options;
  options.clock = &clock;
  const RegoDecision d = evaluate_rego_policy(*policy, "loop", Json::object(), options);
  EXPECT_EQ(d.kind, RegoDecision::Kind::error);
  EXPECT_NE(d.message.find("exceeded the time limit of 1000 ms"), std::string::npos) << d.message;
  std::stop_source source;
  source.request_stop();
  options.clock = nullptr;
  options.stop = source.get_token();
  const RegoDecision stopped = evaluate_rego_policy(*policy, "list_windows", Json::object(), options);
  EXPECT_EQ(stopped.kind, RegoDecision::Kind::error);
  EXPECT_NE(stopped.message.find("evaluation was cancelled"), std::string::npos) << stopped.message;
  EXPECT_EQ(evaluate_rego_policy(*policy, "list_windows", Json::object()).kind, RegoDecision::Kind::deny);
}

// ---- every shape at once, on the process clock ---------------------------------------

TEST(RegoHostile, NoHostileEvaluationOutlastsItsBound) {
  // The shapes above, and loops over the largest values an evaluation may
  // build, with the default limits but a shorter time limit: each ends in
  // an error (the budget usually ends it first).
  rego::EvalLimits limits;
  limits.max_time = std::chrono::milliseconds(500);
  const std::string big_text = random_ab(1 << 20);
  const std::string big_input = R"({"text":")" + big_text + R"(","patterns":["(a|b)*a(a|b){20}c",")" +
                                std::string(4000, 'a') + R"("]})";
  const std::vector<std::string> policies = {
      kLongLoop,
      "package t\nimport rego.v1\np if { some pat in input.patterns; regex.match(pat, input.text) }",
      "package t\nimport rego.v1\np := [regex.find_n(`a|b`, input.text, -1)]",
      "package t\nimport rego.v1\np := regex.replace(input.text, `a`, \"aa\")",
      "package t\nimport rego.v1\np := count(split(input.text, \"a\"))",
      "package t\nimport rego.v1\np := [sprintf(\"%v%v\", [input.text, input.text]) | some i in numbers.range(1, "
      "100)]",
      "package t\nimport rego.v1\np := [json.marshal(input) | some i in numbers.range(1, 1000)]",
      "package t\nimport rego.v1\np := [input | some i in numbers.range(1, 100000)]",
      "package t\nimport rego.v1\np := {s | some i in numbers.range(1, 100000); s := concat(\"\", [input.text, "
      "format_int(i, 10)])}",
      "package t\nimport rego.v1\np := count([x | some i in numbers.range(1, 100000); x := trim_prefix(input.text, "
      "substring(input.text, 0, 1))])",
      "package t\nimport rego.v1\np := sort([x | some i in numbers.range(1, 100000); x := [input.text, i]])",
      "package t\nimport rego.v1\np := [x | some i in numbers.range(1, 1000); x := object.union(input, {\"i\": i})]",
      "package t\nimport rego.v1\np := [x | some i in numbers.range(1, 1000); x := upper(input.text)]",
      "package t\nimport rego.v1\np := [x | some i in numbers.range(1, 1000); x := strings.reverse(input.text)]",
      "package t\nimport rego.v1\np := [x | some i in numbers.range(1, 1000); x := base64.encode(input.text)]",
      doubling("[PREV, PREV]", 40),
  };
  // Generously: ten times the time limit, for slow machines and sanitizers.
  const auto generous = 10 * limits.max_time;
  for (const auto& policy : policies) {
    rego::EvalOptions options;
    options.clock = &zor::system_clock();
    const auto started = std::chrono::steady_clock::now();
    const std::string got = outcome({policy}, big_input, "data.t.p", limits, options);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_TRUE(got.starts_with("error: ")) << policy << "\n  got: " << got.substr(0, 200);
    EXPECT_LT(took, generous) << policy << "\n  took "
                              << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  }
}

}  // namespace
}  // namespace zor::driver::core::policy
