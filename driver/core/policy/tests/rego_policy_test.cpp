// The Rego permission policy: loading, the load-time check of
// data.zor.policy.allow, and the decision texts.

#include "driver/core/policy/rego_policy.h"
#include "lib/rego/tests/test_util.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <vector>

namespace zor::driver::core::policy {
namespace {

namespace fs = std::filesystem;

class RegoPolicyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("zor-rego-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path write(const std::string& name, const std::string& text) {
    fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }

  std::expected<RegoPolicy, RegoPolicyError> load(const std::vector<fs::path>& paths) {
    return compile_rego_policy(paths);
  }

  RegoPolicy loaded(const std::string& text) {
    auto p = load({write("policy.rego", text)});
    EXPECT_TRUE(p) << (p ? "" : p.error().message + " / " + p.error().cause);
    return std::move(p).value();
  }

  fs::path dir_;
};

using Kind = RegoDecision::Kind;

TEST_F(RegoPolicyTest, AllowOnlyClick) {
  RegoPolicy p = loaded("package zor.policy\nimport rego.v1\nallow if input.tool == \"click\"");
  EXPECT_EQ(evaluate_rego_policy(p, "click", Json::object()), (RegoDecision{Kind::allow, ""}));
  EXPECT_EQ(evaluate_rego_policy(p, "scroll", Json::object()),
            (RegoDecision{Kind::deny, "tool 'scroll' is not allowed by the Rego policy"}));
}

TEST_F(RegoPolicyTest, FalseAndUndefinedDenyAlike) {
  RegoPolicy p = loaded(
      "package zor.policy\nimport rego.v1\ndefault allow := false\nallow if input.arguments.ok == true");
  EXPECT_EQ(evaluate_rego_policy(p, "click", Json{{"ok", true}}).kind, Kind::allow);
  EXPECT_EQ(evaluate_rego_policy(p, "click", Json{{"ok", false}}),
            (RegoDecision{Kind::deny, "tool 'click' is not allowed by the Rego policy"}));
}

TEST_F(RegoPolicyTest, InputDocument) {
  RegoPolicy p = loaded(R"(package zor.policy
import rego.v1
allow if {
  input.server == "zor-driver"
  input.tool == "type_text"
  input.arguments.text == "hi"
  object.keys(input) == {"server", "tool", "arguments"}
})");
  EXPECT_EQ(evaluate_rego_policy(p, "type_text", Json{{"text", "hi"}}).kind, Kind::allow);
  EXPECT_EQ(evaluate_rego_policy(p, "type_text", Json{{"text", "no"}}).kind, Kind::deny);
}

TEST_F(RegoPolicyTest, EmptyArgumentsOnly) {
  // The tool list asks with an empty object; a call with arguments is refused.
  RegoPolicy p = loaded("package zor.policy\nimport rego.v1\nallow if count(input.arguments) == 0");
  EXPECT_EQ(evaluate_rego_policy(p, "click", Json::object()).kind, Kind::allow);
  EXPECT_EQ(evaluate_rego_policy(p, "click", Json{{"x", 1}}).kind, Kind::deny);
}

TEST_F(RegoPolicyTest, NonBooleanAllowFailsToLoad) {
  auto p = load({write("p.rego", "package zor.policy\nallow := 1")});
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().message, "data.zor.policy.allow must evaluate to a boolean, got Number(1)");
}

TEST_F(RegoPolicyTest, DebugNotationOfEveryKind) {
  auto p = load({write("p.rego",
                       "package zor.policy\nallow := {\"a\": [1.5, \"x\\\"y\", null, true, {1}, {}], \"b\": set()}")});
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().message,
            "data.zor.policy.allow must evaluate to a boolean, got Object({String(\"a\"): Array([Number(1.5), "
            "String(\"x\\\"y\"), Null, Bool(true), Set({Number(1)}), Object({})]), String(\"b\"): Set({})})");
}

TEST_F(RegoPolicyTest, NonBooleanAtEvaluationIsAnError) {
  // Undefined for the validation input, a number for a call.
  RegoPolicy p = loaded("package zor.policy\nimport rego.v1\nallow := input.arguments.n if input.arguments.n");
  EXPECT_EQ(evaluate_rego_policy(p, "click", Json{{"n", 1}}),
            (RegoDecision{Kind::error, "data.zor.policy.allow must evaluate to a boolean, got Number(1)"}));
  EXPECT_EQ(evaluate_rego_policy(p, "click", Json{{"n", "yes"}}),
            (RegoDecision{Kind::error, "data.zor.policy.allow must evaluate to a boolean, got String(\"yes\")"}));
  EXPECT_EQ(evaluate_rego_policy(p, "click", Json{{"n", true}}).kind, Kind::allow);
}

TEST_F(RegoPolicyTest, EvaluationErrorIsAnError) {
  RegoPolicy p = loaded("package zor.policy\nimport rego.v1\nallow if 10 / input.arguments.d > 1");
  EXPECT_EQ(evaluate_rego_policy(p, "click", Json{{"d", 2}}).kind, Kind::allow);
  const RegoDecision d = evaluate_rego_policy(p, "click", Json{{"d", 0}});
  EXPECT_EQ(d.kind, Kind::error);
  EXPECT_EQ(d.message, "policy.rego:3: div: divide by zero");
  // The failure changes nothing for later calls.
  EXPECT_EQ(evaluate_rego_policy(p, "click", Json{{"d", 2}}).kind, Kind::allow);
}

TEST_F(RegoPolicyTest, StepBudgetRefusesTheCall) {
  RegoPolicy p = loaded(R"(package zor.policy
import rego.v1
allow if {
  some a in input.arguments.items
  some b in input.arguments.items
  a == b + 1000000
})");
  Json items = Json::array();
  for (int i = 0; i < 5000; ++i) items.push_back(i);
  const RegoDecision d = evaluate_rego_policy(p, "click", Json{{"items", items}}, rego::testing::untimed());
  EXPECT_EQ(d.kind, Kind::error);
  EXPECT_NE(d.message.find("exceeded the budget"), std::string::npos) << d.message;
}

TEST_F(RegoPolicyTest, SyntaxErrorNamesTheFile) {
  const fs::path a = write("a.rego", "package zor.policy\nimport rego.v1\nallow if true");
  const fs::path b = write("b.rego", "package zor.policy\nallow if {");
  const fs::path missing = dir_ / "c.rego";  // never read: loading stops at b
  auto p = load({a, b, missing});
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().message, "failed to load Rego policy " + b.string());
  EXPECT_NE(p.error().cause.find("b.rego:2:"), std::string::npos) << p.error().cause;
}

TEST_F(RegoPolicyTest, UnreadableFileNamesTheFile) {
  const fs::path missing = dir_ / "gone.rego";
  auto p = load({missing});
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().message, "failed to load Rego policy " + missing.string());
}

TEST_F(RegoPolicyTest, CompileErrorNamesTheModuleItIsIn) {
  const fs::path a = write("a.rego", "package zor.policy\nimport rego.v1\nallow if helper");
  const fs::path b = write("b.rego", "package zor.policy\nimport rego.v1\nhelper if x > 1");
  auto p = load({a, b});
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().message, "failed to load Rego policy " + b.string());
  EXPECT_NE(p.error().cause.find("var x is unsafe"), std::string::npos) << p.error().cause;
}

TEST_F(RegoPolicyTest, FilesOfOnePackageMerge) {
  const fs::path a = write("a.rego", "package zor.policy\nimport rego.v1\nallow if input.tool in safe");
  const fs::path b = write("b.rego", "package zor.policy\nimport rego.v1\nsafe := {\"click\", \"scroll\"}");
  auto p = load({a, b});
  ASSERT_TRUE(p);
  EXPECT_EQ(evaluate_rego_policy(*p, "scroll", Json::object()).kind, Kind::allow);
  EXPECT_EQ(evaluate_rego_policy(*p, "kill_app", Json::object()).kind, Kind::deny);
}

TEST_F(RegoPolicyTest, ValidationErrors) {
  // A policy for another package defines no allow rule.
  auto other = load({write("o.rego", "package other\nallow := true")});
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().message, "failed to validate data.zor.policy.allow");
  // allow fails to evaluate for the validation input.
  auto failing = load({write("f.rego", "package zor.policy\nimport rego.v1\nallow if 1 / count(input.arguments) > 0")});
  ASSERT_FALSE(failing);
  EXPECT_EQ(failing.error().message, "failed to validate data.zor.policy.allow");
  // Undefined for the empty tool name is fine.
  EXPECT_TRUE(load({write("u.rego", "package zor.policy\nimport rego.v1\nallow if input.tool == \"click\"")}));
}

TEST_F(RegoPolicyTest, ArgumentsTooDeepAreAnError) {
  RegoPolicy p = loaded("package zor.policy\nimport rego.v1\nallow := true");
  Json deep = 1;
  for (int i = 0; i < 400; ++i) deep = Json::array({deep});
  const RegoDecision d = evaluate_rego_policy(p, "click", Json{{"a", deep}});
  EXPECT_EQ(d.kind, Kind::error);
  EXPECT_NE(d.message.find("nests deeper than"), std::string::npos) << d.message;
}

// The decision converts only the part of the arguments its rules can reach;
// whatever way a policy reads them, it decides as the whole document does
// (evaluated here through the evaluator, which converts everything).
TEST_F(RegoPolicyTest, ThePartOfTheArgumentsReadDecidesAsTheWholeDocument) {
  const std::vector<std::string> policies = {
      // a path of constant segments
      "allow if input.arguments.target.app == \"notepad.exe\"",
      // two paths under one member, and one the other road never reads
      "allow if { input.arguments.target.app == \"notepad.exe\"; input.arguments.target.pid == 4242 }\n"
      "other if input.arguments.text == \"hi\"",
      // the arguments bound to a variable, then read through it
      "allow if { x := input.arguments; x.target.app == \"notepad.exe\" }",
      // a computed segment
      "allow if { some k; input.arguments[k].app == \"notepad.exe\" }",
      // the arguments counted and their keys listed
      "allow if { count(input.arguments) == 2; object.keys(input.arguments) == {\"target\", \"text\"} }",
      // the whole input passed to a built-in
      "allow if object.get(input, [\"arguments\", \"target\", \"app\"], \"\") == \"notepad.exe\"",
      "allow if json.marshal(input.arguments.target) == `{\"app\":\"notepad.exe\",\"kind\":\"window\",\"pid\":4242}`",
      // through a function, a rule, a negation and a comprehension
      "allow if app_is(input.arguments.target, \"notepad.exe\")\napp_is(t, name) if t.app == name",
      "allow if { not windowed; input.arguments.text == \"hi\" }\nwindowed if input.arguments.target.kind == \"window\"",
      "allow if [t | some t in input.arguments.texts; startswith(t, \"h\")] == [\"hi\"]",
      "allow if every t in input.arguments.texts { t == \"hi\" }",
      // more members kept than a small object holds, read from a document in another order
      "allow if { input.arguments.k0 == 0; input.arguments.k1 == 1; input.arguments.k2 == 2; "
      "input.arguments.k3 == 3; input.arguments.k4 == 4; input.arguments.k5 == 5; input.arguments.k6 == 6; "
      "input.arguments.k7 == 7; input.arguments.k8 == 8; input.arguments.k9 == 9; input.tool == \"click\" }",
  };
  const std::vector<Json> arguments = {
      Json{{"target", {{"app", "notepad.exe"}, {"kind", "window"}, {"pid", 4242}}}, {"text", "hi"}},
      Json{{"target", {{"app", "notepad.exe"}, {"pid", 4242}}}, {"text", "hi"}},
      Json{{"target", {{"app", "other.exe"}}}, {"texts", {"hi", "ho"}}},
      Json{{"target", "notepad.exe"}, {"texts", {"hi"}}},
      Json{{"target", Json::array({{{"app", "notepad.exe"}}})}},
      Json{{"text", "hi"}, {"texts", Json::object()}},
      Json::object(),
      Json{{"k9", 9}, {"k8", 8}, {"k7", 7}, {"k6", 6}, {"k5", 5}, {"zz", {1.5}}, {"k4", 4}, {"k3", 3}, {"k2", 2},
           {"k1", 1}, {"k0", 0}},
      Json{{"k9", 9}, {"k8", 8}, {"k7", 7}, {"k6", 6}, {"k4", 4}, {"k3", 3}, {"k2", 2}, {"k1", 1}, {"k0", 0}},
  };
  for (std::size_t i = 0; i < policies.size(); ++i) {
    RegoPolicy p = loaded("package zor.policy\nimport rego.v1\n" + policies[i]);
    for (const Json& args : arguments) {
      rego::Evaluator whole = p.state();
      ASSERT_TRUE(whole.set_input(Json{{"server", "zor-driver"}, {"tool", "click"}, {"arguments", args}}));
      auto value = whole.eval_rule(kRegoDecisionRule);
      ASSERT_TRUE(value) << value.error();
      const Kind expected = value->is_boolean() && value->as_bool() ? Kind::allow : Kind::deny;
      EXPECT_EQ(evaluate_rego_policy(p, "click", args).kind, expected) << policies[i] << "\n" << args.dump();
    }
  }
}

// What a decision keeps of the arguments: the paths its rules read, and of
// a member read whole, all of it.
TEST_F(RegoPolicyTest, TheArgumentsKeptAreThePathsTheDecisionReads) {
  RegoPolicy p = loaded(R"(package zor.policy
import rego.v1
allow if { input.arguments.target.app == "a"; count(input.arguments.steps) < 3 }
unused if input.arguments.text == "hi"
)");
  const rego::DocumentPart& kept = p.arguments_read();
  EXPECT_FALSE(kept.whole);
  ASSERT_EQ(kept.members.size(), 2u);
  EXPECT_EQ(kept.members[0].key, "steps");
  EXPECT_TRUE(kept.members[0].whole);
  EXPECT_EQ(kept.members[1].key, "target");
  EXPECT_FALSE(kept.members[1].whole);
  ASSERT_EQ(kept.members[1].members.size(), 1u);
  EXPECT_EQ(kept.members[1].members[0].key, "app");
  EXPECT_TRUE(kept.members[1].members[0].whole);

  EXPECT_TRUE(loaded("package zor.policy\nimport rego.v1\nallow if { x := input; x.tool == \"click\" }")
                  .arguments_read()
                  .whole);
  // Nothing read: nothing of the arguments is converted, yet a document
  // nested too deep is still refused (ArgumentsTooDeepAreAnError).
  RegoPolicy tool_only = loaded("package zor.policy\nimport rego.v1\nallow if input.tool == \"click\"");
  EXPECT_FALSE(tool_only.arguments_read().whole);
  EXPECT_TRUE(tool_only.arguments_read().members.empty());
}

TEST(RegoPolicyPaths, InvalidUtf8IsReplaced) {
  EXPECT_EQ(path_text(fs::path("/tmp/a\xff" "b.rego")), "/tmp/a\xef\xbf\xbd" "b.rego");
  EXPECT_EQ(path_text(fs::path("/tmp/\xc3\xa9.rego")), "/tmp/\xc3\xa9.rego");
}

}  // namespace
}  // namespace zor::driver::core::policy
