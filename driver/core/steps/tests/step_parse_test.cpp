#include "driver/core/steps/step_parse.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/core/steps/tests/batch_tools.h"

namespace zor::driver::core::steps {
namespace {

using testing::batch_tool_registry;

const std::string kBatchable =
    "click, double_click, right_click, set_value, type_text, press_key, hotkey, scroll, drag, move_cursor";

class StepParse : public ::testing::Test {
 protected:
  std::expected<ParsedStep, BatchParseError> parse(const char* step, bool window_known = true,
                                                   std::optional<std::string> session = std::nullopt) {
    return parse_step(*registry, 3, Json::parse(step), session, window_known);
  }
  // The refusal's message, or "accepted".
  std::string refusal(const char* step, bool window_known = true, std::optional<std::string> session = std::nullopt) {
    auto parsed = parse(step, window_known, std::move(session));
    if (parsed) return "accepted";
    EXPECT_EQ(parsed.error().step, 3u) << step;
    return parsed.error().message;
  }
  // The action's tool and arguments.
  std::pair<std::string, Json> action(const char* step) {
    auto parsed = parse(step);
    EXPECT_TRUE(parsed.has_value()) << step << ": " << (parsed ? "" : parsed.error().message);
    if (!parsed || !parsed->action) return {"none", nullptr};
    return {parsed->action->tool, parsed->action->arguments};
  }

  std::shared_ptr<tool::ToolRegistry> registry = batch_tool_registry();
};

TEST_F(StepParse, TheThreeFormsAgree) {
  auto one = parse(R"({"click":{"role":"button","name":"Save"}})");
  auto two = parse(R"({"tool":"click","role":"button","name":"Save"})");
  auto three = parse(R"({"tool":"click","args":{"role":"button","name":"Save"}})");
  ASSERT_TRUE(one.has_value()) << one.error().message;
  ASSERT_TRUE(two.has_value()) << two.error().message;
  ASSERT_TRUE(three.has_value()) << three.error().message;
  EXPECT_EQ(*one, *two);
  EXPECT_EQ(*one, *three);
  ASSERT_TRUE(one->action.has_value());
  EXPECT_EQ(one->action->tool, "click");
  EXPECT_EQ(one->action->locator.role, "button");
  EXPECT_EQ(one->action->locator.name, "Save");
  // The locator keys left the arguments; the placeholders never entered.
  EXPECT_EQ(one->action->arguments, Json::object());
  EXPECT_EQ(one->action->timeout, std::chrono::milliseconds(3000));
  EXPECT_EQ(action(R"({"tool":"click","role":null,"x":1,"y":2})").second, Json::parse(R"({"x":1,"y":2})"));
}

TEST_F(StepParse, Refusals) {
  struct Case {
    const char* step;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"[]", "must be an object: {tool, args} or {<tool>: args}"},
      {R"({"tool":"click","args":{},"role":"button"})",
       "unknown field `role` beside `args`; put every argument inside `args` (or drop `args` and write them beside "
       "`tool`), plus optional wait_for/expect/timeout_ms"},
      {R"({"tool":"click","args":{"x":1,"y":1},"note":{}})", "accepted"},
      {R"({"tool":5})", "`tool` must be a string"},
      {R"({"tool":5,"x":1})", "`tool` must be a string"},
      {R"({"click":{},"args":null})", "`click` already carries the arguments; drop `args`"},
      {R"({"args":{}})", "`args` without `tool`"},
      {R"({"click":{},"type_text":{}})", "one action per step, got `click`, `type_text`"},
      {R"({"ENTER":null})", "empty step: give an action ({tool, args} or {<tool>: args}) or a wait_for/expect check"},
      {"{}", "empty step: give an action ({tool, args} or {<tool>: args}) or a wait_for/expect check"},
      {R"({"Press_Key":{}})", "`Press_Key` cannot run in a batch; allowed tools: " + kBatchable},
      {R"({"screenshot":{}})", "`screenshot` cannot run in a batch; allowed tools: " + kBatchable},
      {R"({"get_window_state":{}})",
       "`get_window_state` reads state and a batch only acts. Put get_window_state arguments in `observe` (one read "
       "after the last step; a get_window_state as the last step is taken as `observe`), or use a wait_for/expect "
       "check, or split the batch where you need to look. Batchable tools: " + kBatchable},
      {R"({"click":5})", "`args` must be an object"},
      {R"({"drag":{"role":"slider"}})", "drag takes coordinates; it cannot target an element by name"},
      {R"({"click":{"role":"button","element_token":"s00000002:4"}})",
       "click: target by role/name OR by `element_token`, not both"},
      {R"({"click":{"name":"OK","x":4}})", "click: target by role/name OR by `x`, not both"},
      {R"({"click":{"x":1},"timeout_ms":10000})", "accepted"},
      {R"({"click":{"x":1},"timeout_ms":10001})", "`timeout_ms` must be an integer 0 to 10000"},
      {R"({"click":{"x":1},"timeout_ms":-1})", "`timeout_ms` must be an integer 0 to 10000"},
      {R"({"click":{"x":1},"timeout_ms":1.5})", "`timeout_ms` must be an integer 0 to 10000"},
      {R"({"click":{"x":1},"timeout_ms":null})", "accepted"},
      {R"({"click":{"x":1},"expect":[]})", "`expect` must hold 1 to 4 checks"},
      {R"({"click":{"x":1},"expect":[{"name":"a"},{"name":"a"},{"name":"a"},{"name":"a"},{"name":"a"}]})",
       "`expect` must hold 1 to 4 checks"},
      {R"({"click":{"x":1},"expect":[{"name":"a"},{"name":"a"},{"name":"a"},{"name":"a"}]})", "accepted"},
      {R"({"click":{"x":1},"expect":{"name":""}})", "expect: `name` must be a non-empty string"},
      {R"({"click":{"x":1},"wait_for":{"name":""}})", "wait_for: `name` must be a non-empty string"},
      {R"({"click":{"x":1,"_session_id":"x"}})", "`_session_id` is reserved and cannot be set"},
      {R"({"click":{"x":1,"session":"a"}})",
       "session `a` differs from the batch's session; set `session` on run_steps itself"},
      {R"({"click":{"x":1,"session":"default"}})", "accepted"},
      {R"({"click":{"x":"wide"}})", "click: invalid arguments at /x: must be of type number, found string"},
      {R"({"click":{"nth":-1,"name":"a"}})", "click: `nth` must be a non-negative integer (0 is the first match)"},
  };
  for (const Case& c : cases) EXPECT_EQ(refusal(c.step), c.message) << c.step;
  EXPECT_EQ(refusal(R"({"click":{"x":1,"session":"a"}})", true, "b"),
            "session `a` differs from the batch's session `b`; a batch runs in one session");
  EXPECT_EQ(refusal(R"({"click":{"x":1,"session":"b"}})", true, "b"), "accepted");
}

TEST_F(StepParse, ShortcutsAndAliases) {
  struct Case {
    const char* step;
    const char* tool;
    const char* arguments;
  };
  const std::vector<Case> cases = {
      {R"({"enter":{}})", "press_key", R"({"key":"enter"})"},
      {R"({"ENTER":{}})", "press_key", R"({"key":"enter"})"},
      {R"({"Tab":{"key":"x"}})", "press_key", R"({"key":"x"})"},
      {R"({"hotkey":{"keys":["tab"]}})", "press_key", R"({"key":"tab"})"},
      {R"({"press_key":{"key":"asterisk"}})", "type_text", R"({"text":"*"})"},
      {R"({"press_key":{"key":"asterisk","modifiers":[]}})", "type_text", R"({"text":"*"})"},
      {R"({"key":{"key":"Question Mark"}})", "type_text", R"({"text":"?"})"},
      {R"({"hotkey":{"keys":"at"}})", "type_text", R"({"text":"@"})"},
      {R"({"triple_click":{"x":10,"y":20}})", "click", R"({"x":10,"y":20,"count":3})"},
      {R"({"Triple_Click":{"x":10,"y":20,"count":2}})", "click", R"({"x":10,"y":20,"count":2})"},
      {R"({"press":{"x":1}})", "click", R"({"x":1})"},
      {R"({"type":{"text":"hi"}})", "type_text", R"({"text":"hi"})"},
      {R"({"tool":"click","x":1,"pid":3,"window_id":"42"})", "click", R"({"x":1,"pid":3,"window_id":42})"},
      {R"({"tool":"click","x":1,"pid":3,"window_id":" +42 "})", "click", R"({"x":1,"pid":3,"window_id":42})"},
      {R"({"tool":"click","x":1,"pid":"7"})", "click", R"({"x":1,"pid":7})"},
  };
  for (const Case& c : cases) {
    const auto [tool, arguments] = action(c.step);
    EXPECT_EQ(tool, c.tool) << c.step;
    EXPECT_EQ(arguments, Json::parse(c.arguments)) << c.step;
  }
  EXPECT_EQ(action(R"({"hotkey":{"keys":"ctrl+c"}})").first, "hotkey");
  EXPECT_EQ(action(R"({"press_key":{"key":"asterisk","modifiers":["shift"]}})").first, "press_key");
  // A press naming an element is a click on it.
  auto press = parse(R"({"press":{"name":"OK"}})");
  ASSERT_TRUE(press.has_value()) << press.error().message;
  EXPECT_EQ(press->action->tool, "click");
  EXPECT_EQ(press->action->locator.name, "OK");
  // The session of the batch is written into the step.
  auto sessioned = parse(R"({"click":{"x":1}})", true, "b");
  ASSERT_TRUE(sessioned.has_value());
  EXPECT_EQ(sessioned->action->arguments, Json::parse(R"({"x":1,"session":"b"})"));
}

TEST_F(StepParse, ChecksAndTheSchemaPlaceholders) {
  auto check = parse(R"({"wait_for":{"name":"Saved"},"expect":{"text":"done","timeout_ms":10}})");
  ASSERT_TRUE(check.has_value()) << check.error().message;
  EXPECT_FALSE(check->action.has_value());
  ASSERT_TRUE(check->wait_for.has_value());
  EXPECT_EQ(check->wait_for->timeout, std::chrono::milliseconds(5000));
  ASSERT_EQ(check->expect.size(), 1u);
  EXPECT_EQ(check->expect[0].timeout, std::chrono::milliseconds(10));

  // The click schema requires `pid`: a named element or a known window puts
  // a placeholder in the checked copy, never in the step.
  auto named = parse(R"({"click":{"role":"button","name":"OK"}})", false);
  ASSERT_TRUE(named.has_value()) << named.error().message;
  EXPECT_EQ(named->action->arguments, Json::object());
  EXPECT_EQ(refusal(R"({"click":{"x":1}})", true), "accepted");
  EXPECT_EQ(refusal(R"({"click":{"x":1}})", false), "click: invalid arguments: missing required property \"pid\"")
      << "the validator's wording";
  EXPECT_EQ(refusal(R"({"click":{"x":1,"app":"Notes"}})", false), "accepted");
  EXPECT_EQ(refusal(R"({"type_text":{"name":"Body"}})", false),
            "type_text: invalid arguments: missing required property \"text\"");
}

TEST_F(StepParse, DeepArgumentsAreRefusedWithoutRecursion) {
  std::string deep = R"({"click":{"x":1,"deep":)";
  for (int i = 0; i < 10000; ++i) deep += '[';
  for (int i = 0; i < 10000; ++i) deep += ']';
  deep += "}}";
  JsonLimits limits;
  limits.max_depth = 20000;
  auto step = parse_json(deep, limits);
  ASSERT_TRUE(step.has_value()) << step.error();
  auto parsed = parse_step(*registry, 0, *step, std::nullopt, true);
  ASSERT_FALSE(parsed.has_value());
  EXPECT_EQ(parsed.error().message, "nests deeper than 128 levels");

  Json nested = Json::parse(R"({"a":[{"window_id":"5","b":{"main_window_id":"+6","window_id":7,"x_window_id":"-1"}}],
                                "window_ids":"8","window_id":"18446744073709551616"})");
  accept_string_window_id_values(nested);
  EXPECT_EQ(nested, Json::parse(R"({"a":[{"window_id":5,"b":{"main_window_id":6,"window_id":7,"x_window_id":"-1"}}],
                                    "window_ids":"8","window_id":"18446744073709551616"})"));
}

}  // namespace
}  // namespace zor::driver::core::steps
