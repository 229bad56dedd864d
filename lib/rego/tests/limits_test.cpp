// Bounds of an evaluation and sharing of a compiled policy between threads.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "lib/rego/evaluator.h"
#include "lib/rego/tests/test_util.h"

namespace zor::rego {
namespace {

using testing::matches;
using testing::outcome;

std::string big_array_input(int n) {
  std::string s = R"({"xs":[)";
  for (int i = 0; i < n; ++i) {
    if (i) s += ",";
    s += std::to_string(i);
  }
  return s + "]}";
}

TEST(RegoLimits, LoopOverLargeInputHitsTheStepBudget) {
  // 20,000 squared pairs: far beyond the budget; the evaluation stops with
  // an error as soon as the budget is spent.
  const char* policy =
      "package t\nimport rego.v1\n"
      "p if { some x in input.xs; some y in input.xs; x + y == -1 }";
  const std::string got = outcome({policy}, big_array_input(20000), "data.t.p");
  EXPECT_TRUE(matches(got, "error: ~evaluation exceeded the budget of 1000000 steps")) << got;
}

TEST(RegoLimits, BudgetCoversBuiltinWork) {
  // Few literals, but each call reads a large string.
  EvalLimits small;
  small.max_steps = 10000;
  const char* policy =
      "package t\nimport rego.v1\n"
      "p if { some i in numbers.range(1, 1000); contains(input.s, \"needle\") }";
  const std::string input = R"({"s":")" + std::string(100000, 'a') + "\"}";
  EXPECT_TRUE(matches(outcome({policy}, input, "data.t.p", small), "error: ~exceeded the budget of 10000 steps"));
}

TEST(RegoLimits, ComparingLargeValuesIsCharged) {
  // Each comparison of two equal megabyte strings reads them whole: a loop
  // of them runs out of budget after a few dozen instead of running for
  // minutes.
  const std::string big(1 << 20, 'a');
  const std::string input = R"({"a":")" + big + R"(","b":")" + big + R"(","o":{")" + big + R"(":1}})";
  const char* compare_loop =
      "package t\nimport rego.v1\np if { some i in numbers.range(1, 50000); input.a == input.b; i < 0 }";
  EXPECT_TRUE(matches(outcome({compare_loop}, input, "data.t.p"), "error: ~exceeded the budget"));
  const char* lookup_loop =
      "package t\nimport rego.v1\np if { some i in numbers.range(1, 50000); input.o[input.a]; i < 0 }";
  EXPECT_TRUE(matches(outcome({lookup_loop}, input, "data.t.p"), "error: ~exceeded the budget"));
  const char* set_loop =
      "package t\nimport rego.v1\np if { some i in numbers.range(1, 50000); count({input.a, input.b}) == 0 }";
  EXPECT_TRUE(matches(outcome({set_loop}, input, "data.t.p"), "error: ~exceeded the budget"));
}

TEST(RegoLimits, SubstringSearchIsLinear) {
  // A needle that almost matches everywhere: a plain search would compare
  // the whole needle at each of the million positions.
  const std::string hay(1 << 20, 'a');
  const std::string needle = std::string(1 << 16, 'a') + "b";
  const std::string input = R"({"h":")" + hay + R"(","n":")" + needle + R"("})";
  const char* policy =
      "package t\nimport rego.v1\np := [indexof(input.h, input.n), contains(input.h, input.n), "
      "count(split(input.h, input.n)), strings.count(input.h, input.n), replace(input.h, input.n, \"\") == input.h]";
  EXPECT_EQ(outcome({policy}, input, "data.t.p"),
            "Array([Number(-1), Bool(false), Number(1), Number(0), Bool(true)])");
}

TEST(RegoLimits, WithinTheBudgetTheAnswerIsExact) {
  const char* policy = "package t\nimport rego.v1\np := count([x | some x in input.xs; x % 2 == 0])";
  EXPECT_EQ(outcome({policy}, big_array_input(10000), "data.t.p"), "Number(5000)");
}

TEST(RegoLimits, DepthIsBounded) {
  // A chain of rules, each calling the next: deeper than the bound.
  std::string policy = "package t\nimport rego.v1\np := r0\n";
  for (int i = 0; i < 200; ++i) {
    policy += "r" + std::to_string(i) + " := r" + std::to_string(i + 1) + " + 1\n";
  }
  policy += "r200 := 0\n";
  EXPECT_EQ(outcome({policy}, "", "data.t.p"), "Number(200)");
  EvalLimits shallow;
  shallow.max_depth = 100;
  EXPECT_TRUE(matches(outcome({policy}, "", "data.t.p", shallow), "error: ~nested deeper than 100 levels"));
}

TEST(RegoLimits, ConstantRulesKeepTheBoundsOfAnEvaluation) {
  // A rule that is a constant is read from the compiled policy, not
  // evaluated; it is still checked against the evaluation's limits, which
  // may be set after compiling.
  std::string items;
  for (int i = 0; i < 20; ++i) items += (i ? ", " : "") + std::to_string(i);
  const std::string policy = "package t\nimport rego.v1\nbig := [" + items + "]\nn := count(big)\nv := big\n";
  EXPECT_EQ(outcome({policy}, "", "data.t.n"), "Number(20)");
  EvalLimits small;
  small.max_collection_size = 10;
  EXPECT_TRUE(matches(outcome({policy}, "", "data.t.n", small), "error: ~a collection of 20 elements exceeds the limit of 10"));
  EvalLimits shallow;
  shallow.max_depth = 1;
  EXPECT_TRUE(matches(outcome({policy}, "", "data.t.n", shallow), "error: ~nested deeper than 1 levels"));
  // Its value outlives the evaluator that answered it.
  Value kept;
  {
    Evaluator e;
    ASSERT_TRUE(e.add_policy("t.rego", policy));
    auto v = e.eval_rule("data.t.v");
    ASSERT_TRUE(v) << v.error();
    kept = *v;
  }
  EXPECT_EQ(kept.size(), 20u);
  EXPECT_EQ(debug_notation(kept.elements()[19]), "Number(19)");
}

TEST(RegoLimits, ChainsOfNegationsAreBounded) {
  // r0 if not r1, r1 if not r2, ...: each negation nests its rule.
  std::string policy = "package t\nimport rego.v1\n";
  for (int i = 0; i < 60; ++i) policy += "r" + std::to_string(i) + " if not r" + std::to_string(i + 1) + "\n";
  policy += "r60 := false\n";
  EXPECT_EQ(outcome({policy}, "", "data.t.r0"), "Undefined");
  EXPECT_EQ(outcome({policy}, "", "data.t.r1"), "Bool(true)");
  EvalLimits shallow;
  shallow.max_depth = 100;
  EXPECT_TRUE(matches(outcome({policy}, "", "data.t.r0", shallow), "error: ~nested deeper than 100 levels"));
  EvalLimits few;
  few.max_steps = 100;
  EXPECT_TRUE(matches(outcome({policy}, "", "data.t.r0", few), "error: ~exceeded the budget of 100 steps"));
}

TEST(RegoLimits, LongBodiesTakeNoDepth) {
  // Literals that hold in one way at most run in a loop, not nested.
  std::string policy = "package t\nimport rego.v1\np if {\n";
  for (int i = 0; i < 5000; ++i) policy += "  input.x == 1\n";
  policy += "}\n";
  EXPECT_EQ(outcome({policy}, R"({"x":1})", "data.t.p"), "Bool(true)");
  // Literals that iterate nest, and are bounded.
  std::string iterating = "package t\nimport rego.v1\np if {\n";
  for (int i = 0; i < 1000; ++i) iterating += "  some x" + std::to_string(i) + " in input.xs\n";
  iterating += "}\n";
  EXPECT_TRUE(matches(outcome({iterating}, R"({"xs":[1]})", "data.t.p"), "error: ~nested deeper than 256 levels"));
}

TEST(RegoLimits, BodyLengthIsBoundedAtLoad) {
  // Ordering a body takes up to quadratic time in its length; a written
  // chain of 10,000 unifications in reverse order still loads quickly.
  std::string chain = "package t\nimport rego.v1\np := x0 if {\n";
  for (int i = 0; i < 9999; ++i) chain += "  x" + std::to_string(i) + " = x" + std::to_string(i + 1) + "\n";
  chain += "  x9999 = 7\n}\n";
  EXPECT_EQ(outcome({chain}, "", "data.t.p"), "Number(7)");
  std::string longer = "package t\nimport rego.v1\np if {\n";
  for (int i = 0; i < 10001; ++i) longer += "  true\n";
  longer += "}\n";
  EXPECT_TRUE(matches(outcome({longer}, "", "data.t.p"), "compile: ~a body has more than 10000 literals"));
}

TEST(RegoLimits, ResultSizeIsBounded) {
  EXPECT_TRUE(matches(outcome({"package t\np := numbers.range(1, 200000)"}, "", "data.t.p"),
                      "error: ~numbers.range: the result of"));
  EvalLimits small;
  small.max_collection_size = 100;
  small.max_string_bytes = 1000;
  EXPECT_TRUE(matches(outcome({"package t\nimport rego.v1\np := [x | some x in numbers.range(1, 99)]"}, "", "data.t.p",
                              small),
                      "Array(..."));
  EXPECT_TRUE(matches(outcome({"package t\nimport rego.v1\np := {x | some x in input.xs}"}, big_array_input(150),
                              "data.t.p", small),
                      "error: ~exceeds the limit of 100"));
  EXPECT_TRUE(matches(outcome({"package t\nimport rego.v1\np contains x if some x in input.xs"},
                              big_array_input(150), "data.t.p", small),
                      "error: ~exceeds the limit of 100"));
  EXPECT_TRUE(matches(outcome({"package t\nimport rego.v1\np := concat(\"\", [input.s, input.s])"},
                              R"({"s":")" + std::string(600, 'a') + "\"}", "data.t.p", small),
                      "error: ~concat: the result of 1200 bytes exceeds the limit of 1000 bytes"));
  EXPECT_TRUE(matches(outcome({"package t\nimport rego.v1\np := sprintf(\"%s%s\", [input.s, input.s])"},
                              R"({"s":")" + std::string(600, 'a') + "\"}", "data.t.p", small),
                      "error: ~sprintf: the result"));
}

TEST(RegoLimits, ValueDepthIsBounded) {
  Evaluator e;
  ASSERT_TRUE(e.add_policy("t.rego", "package t\nimport rego.v1\np := [[[[[input]]]]]"));
  EvalLimits limits;
  limits.max_value_depth = 8;
  e.set_limits(limits);
  ASSERT_TRUE(e.set_input_json("[[1]]"));
  EXPECT_TRUE(e.eval_rule("data.t.p"));
  ASSERT_TRUE(e.set_input_json("[[[[1]]]]"));
  auto v = e.eval_rule("data.t.p");
  ASSERT_FALSE(v);
  EXPECT_NE(v.error().find("nests deeper than 8 levels"), std::string::npos) << v.error();
  EXPECT_FALSE(e.set_input_json("[[[[[[[[[[1]]]]]]]]]]"));
}

TEST(RegoLimits, OneCompiledPolicyFromManyThreads) {
  Evaluator compiled;
  // Regular expressions held in a set are compiled once and shared by the
  // threads; the glob is compiled with the program.
  ASSERT_TRUE(compiled.add_policy("t.rego", R"(package t
import rego.v1
default allow := false
allowed := {"click", "scroll"}
secret := {`(?i)pass(word)?`, `^rm\s`}
allow if {
  allowed[input.tool]
  every a in input.args { a < input.limit }
  not some_secret
  glob.match("note*", [], input.name)
}
some_secret if {
  some p in secret
  regex.match(p, input.name)
}
total := sum([a | some a in input.args])
)"));
  ASSERT_TRUE(compiled.compile());
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 400; ++i) {
        Evaluator e = compiled;
        const int limit = (i + t) % 7;
        const std::string tool = (i % 3 == 0) ? "type" : "click";
        const std::string name = (i % 4 == 0) ? "notes-password" : "notes";
        Json input = {{"tool", tool}, {"args", Json::array({1, 2, 3, i % 5})}, {"limit", limit}, {"name", name}};
        if (!e.set_input(input)) {
          ++wrong;
          continue;
        }
        auto allow = e.eval_rule("data.t.allow");
        auto total = e.eval_rule("data.t.total");
        const bool expect_allow = tool == "click" && std::max(3, i % 5) < limit && i % 4 != 0;
        if (!allow || !allow->is_boolean() || allow->as_bool() != expect_allow) ++wrong;
        if (!total || total->as_int64() != 6 + i % 5) ++wrong;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace zor::rego
