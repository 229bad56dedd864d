#include "driver/core/steps/batch_request.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/core/steps/tests/batch_tools.h"

namespace zor::driver::core::steps {
namespace {

using testing::batch_tool_registry;
using testing::calls_seen;

class BatchRequest : public ::testing::Test {
 protected:
  std::expected<ParsedBatch, BatchParseError> parse(const std::string& request) {
    return parse_run_steps_request(registry, Json::parse(request));
  }
  // "step N: message" (1-based), "message" without a step, or "accepted".
  std::string refusal(const std::string& request) {
    auto parsed = parse(request);
    if (parsed) return "accepted";
    return (parsed.error().step ? "step " + std::to_string(*parsed.error().step + 1) + ": " : std::string()) +
           parsed.error().message;
  }
  Json observed(const std::string& request) {
    auto parsed = parse(request);
    EXPECT_TRUE(parsed.has_value()) << request << ": " << (parsed ? "" : parsed.error().message);
    if (!parsed || !parsed->observe) return nullptr;
    return *parsed->observe;
  }

  std::shared_ptr<tool::ToolRegistry> registry = batch_tool_registry();
};

std::string steps_of(int count) {
  std::string out = "[";
  for (int i = 0; i < count; ++i) out += std::string(i > 0 ? "," : "") + R"({"click":{"x":1}})";
  return out + "]";
}

std::string numbers_of(int count) {
  std::string out = "[";
  for (int i = 0; i < count; ++i) out += std::string(i > 0 ? "," : "") + "5";
  return out + "]";
}

TEST_F(BatchRequest, RequestArguments) {
  struct Case {
    std::string request;
    std::string outcome;
  };
  const std::string click = R"("steps":[{"click":{"x":1}}],"pid":4)";
  const std::vector<Case> cases = {
      {"[]", "arguments must be a JSON object"},
      {R"({"steps":)" + steps_of(65) + ",\"pid\":4}", "`steps` must hold 1 to 64 items, got 65"},
      {R"({"steps":)" + steps_of(64) + ",\"pid\":4}", "accepted"},
      {R"({"steps":[]})", "`steps` must hold 1 to 64 items, got 0"},
      {R"({"steps":{"click":{}}})", "`steps` must be a non-empty array"},
      {R"({"pid":4})", "`steps` must be a non-empty array"},
      {R"({"steps":"[]"})", "`steps` must be a non-empty array"},
      // The step count is checked before any step is looked at.
      {R"({"steps":)" + numbers_of(65) + "}", "`steps` must hold 1 to 64 items, got 65"},
      {R"({"steps":)" + numbers_of(64) + "}", "step 1: must be an object: {tool, args} or {<tool>: args}"},
      {"{" + click + R"(,"delay_ms":2000})", "accepted"},
      {"{" + click + R"(,"delay_ms":null})", "accepted"},
      {"{" + click + R"(,"delay_ms":2001})", "`delay_ms` must be an integer 0 to 2000"},
      {"{" + click + R"(,"delay_ms":-1})", "`delay_ms` must be an integer 0 to 2000"},
      {"{" + click + R"(,"delay_ms":1.5})", "`delay_ms` must be an integer 0 to 2000"},
      {"{" + click + R"(,"delay_ms":"5"})", "`delay_ms` must be an integer 0 to 2000"},
      {"{" + click + R"(,"app":""})", "`app` must be a non-empty string"},
      {"{" + click + R"(,"delivery_mode":"Foreground"})", R"(`delivery_mode` must be "background" or "foreground")"},
      {"{" + click + R"(,"delivery_mode":null})", "accepted"},
      {"{" + click + R"(,"foreground_fallback":1})", "`foreground_fallback` must be true or false"},
      {"{" + click + R"(,"observe":5})", "`observe` must be true or an object of get_window_state arguments"},
      {"{" + click + R"(,"observe":false})", "accepted"},
      {R"({"steps":[{"press_key":{"key":"a"}}],"observe":{}})",
       "observe: `pid` and `window_id` are required (no step names a window to inherit from)"},
      {"{" + click + R"(,"observe":{"max_elements":0}})",
       "observe: invalid arguments at /max_elements: must be at least 1, found 0"},
      {"{" + click + R"(,"observe":{"_x":1}})", "observe: `_x` is reserved and cannot be set"},
      // A trailing read replaces an invalid `observe`.
      {R"({"steps":[{"click":{"x":1}},{"get_window_state":{}}],"pid":4,"observe":5})", "accepted"},
      {R"({"steps":[{"get_window_state":{}}],"pid":4})",
       "step 1: `get_window_state` reads state and a batch only acts. Put get_window_state arguments in `observe` "
       "(one read after the last step; a get_window_state as the last step is taken as `observe`), or use a "
       "wait_for/expect check, or split the batch where you need to look. Batchable tools: click, double_click, "
       "right_click, set_value, type_text, press_key, hotkey, scroll, drag, move_cursor"},
      // A read with a check is no read: the step parser refuses it.
      {R"({"steps":[{"click":{"x":1}},{"get_window_state":{},"wait_for":{"name":"a"}},{"click":{"x":1}}],"pid":4})",
       "step 2: `get_window_state` reads state and a batch only acts. Put get_window_state arguments in `observe` "
       "(one read after the last step; a get_window_state as the last step is taken as `observe`), or use a "
       "wait_for/expect check, or split the batch where you need to look. Batchable tools: click, double_click, "
       "right_click, set_value, type_text, press_key, hotkey, scroll, drag, move_cursor"},
      {R"({"steps":[{"click":{"role":"button","name":"OK"}}]})",
       "step 1: names an element but no window: add `app` (or pid and window_id) to this step or an earlier one"},
      {R"({"steps":[{"click":{"app":"Notes","x":1}},{"click":{"role":"button","name":"OK"}}]})", "accepted"},
      {R"({"steps":[{"press_key":{"key":"a"}},{"wait_for":{"name":"OK"}}]})",
       "step 2: names an element but no window: add `app` (or pid and window_id) to this step or an earlier one"},
      {R"({"steps":[{"wait_for":{"name":"OK","app":"Notes"}},{"click":{"role":"button","name":"OK"}}]})", "accepted"},
      {R"({"steps":[{"click":{"x":1}}],"pid":4,"zoom":1})", "accepted"},
  };
  for (const Case& c : cases) EXPECT_EQ(refusal(c.request), c.outcome) << c.request;

  auto negative = parse(R"({"steps":[{"click":{"x":1,"pid":3}}],"pid":-5})");
  ASSERT_TRUE(negative.has_value()) << negative.error().message;
  EXPECT_EQ(negative->default_pid, std::nullopt);
  auto defaults = parse(R"({"steps":[{"click":{"x":1}}],"pid":4,"window_id":9,"app":" Notes ","delay_ms":20,
                            "foreground_fallback":true,"_public_session_label":"s1"})");
  ASSERT_TRUE(defaults.has_value()) << defaults.error().message;
  EXPECT_EQ(defaults->default_pid, 4);
  EXPECT_EQ(defaults->default_window_id, 9u);
  EXPECT_EQ(defaults->default_app, "Notes");
  EXPECT_EQ(defaults->delay, std::chrono::milliseconds(20));
  EXPECT_TRUE(defaults->foreground_fallback);
  EXPECT_EQ(defaults->session, "s1");
  EXPECT_EQ(defaults->steps.at(0).action->arguments, Json::parse(R"({"x":1,"session":"s1"})"));
  EXPECT_EQ(defaults->registry, registry);
}

TEST_F(BatchRequest, TrailingReadsAndTheObservation) {
  struct Case {
    std::string request;
    const char* observe;  // null: none
  };
  const std::vector<Case> cases = {
      {R"({"steps":[{"click":{"x":1}},{"get_window_state":{"query":"a"}}],"pid":4})",
       R"({"query":"a","include_screenshot":false,"max_elements":250,"since":"latest"})"},
      {R"({"steps":[{"click":{"x":1,"app":"Notes"}},{"zoom":{"region":[1,2,3,4]}},{"get_window_state":{"max_elements":9}}]})",
       R"({"max_elements":9,"include_screenshot":true,"since":"latest"})"},
      {R"({"steps":[{"click":{"x":1}},{"get_window_state":{"query":"mid"}},{"click":{"x":2}}],"pid":4})",
       R"({"query":"mid","include_screenshot":false,"max_elements":250,"since":"latest"})"},
      {R"({"steps":[{"click":{"x":1}},{"get_window_state":{"query":"a"}},{"screenshot":{"scale":2}}],"pid":4})",
       R"({"include_screenshot":true,"max_elements":250,"since":"latest"})"},
      {R"({"steps":[{"click":{"x":1}}],"pid":4,"observe":{"since":null}})",
       R"({"include_screenshot":false,"max_elements":250})"},
      {R"({"steps":[{"click":{"x":1}}],"pid":4,"observe":{"full_output":true}})",
       R"({"full_output":true,"include_screenshot":false,"max_elements":250})"},
      {R"({"steps":[{"click":{"x":1}}],"pid":4,"observe":true})",
       R"({"include_screenshot":false,"max_elements":250,"since":"latest"})"},
      {R"({"steps":[{"click":{"x":1}},{"get_window_state":{"query":"a","max_elements":5}}],"pid":4,
           "observe":{"max_elements":7,"window_id":"12"}})",
       R"({"query":"a","max_elements":7,"window_id":12,"include_screenshot":false,"since":"latest"})"},
      {R"({"steps":[{"click":{"x":1}},{"tool":"get_window_state","max_elements":50}],"pid":4})",
       R"({"include_screenshot":false,"max_elements":250,"since":"latest"})"},
      {R"({"steps":[{"click":{"x":1}}],"pid":4,"_public_session_label":"s","observe":{}})",
       R"({"session":"s","include_screenshot":false,"max_elements":250,"since":"latest"})"},
      {R"({"steps":[{"click":{"x":1}}],"pid":4})", nullptr},
      // A read in the middle with no window known is no observation.
      {R"({"steps":[{"press_key":{"key":"a"}},{"get_window_state":{}},{"press_key":{"key":"b"}}]})", nullptr},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(observed(c.request), c.observe ? Json::parse(c.observe) : Json(nullptr)) << c.request;
  }

  auto zoomed = parse(R"({"steps":[{"click":{"x":1,"app":"Notes"}},{"zoom":{"region":[1]}},{"get_window_state":{}},
                                   {"zoom":{"region":[2]}}],"_public_session_label":"s"})");
  ASSERT_TRUE(zoomed.has_value()) << zoomed.error().message;
  ASSERT_EQ(zoomed->steps.size(), 1u);
  ASSERT_EQ(zoomed->zooms.size(), 2u);
  EXPECT_EQ(zoomed->zooms[0].arguments, Json::parse(R"({"region":[1],"session":"s"})"));
  EXPECT_EQ(zoomed->zooms[1].arguments, Json::parse(R"({"region":[2],"session":"s"})"));
  EXPECT_EQ(refusal(R"({"steps":[{"click":{"x":1,"app":"N"}},{"zoom":{"_a":1}}]})"),
            "zoom: `_a` is reserved and cannot be set");

  auto middle = parse(R"({"steps":[{"click":{"x":1}},{"list_windows":{}},{"click":{"x":2}}],"pid":4})");
  ASSERT_TRUE(middle.has_value()) << middle.error().message;
  ASSERT_EQ(middle->steps.size(), 3u);
  EXPECT_EQ(middle->steps[1].skipped_read, "list_windows");
  EXPECT_FALSE(middle->steps[1].action.has_value());
  EXPECT_FALSE(middle->observe.has_value());
}

TEST_F(BatchRequest, BatchDeliveryModeOnlyWhereTheToolTakesIt) {
  auto parsed = parse(R"({"steps":[{"click":{"x":1}},{"click":{"x":1,"delivery_mode":"background"}},
                                   {"press_key":{"key":"a"}}],"pid":4,"delivery_mode":"foreground"})");
  ASSERT_TRUE(parsed.has_value()) << parsed.error().message;
  EXPECT_EQ(parsed->steps[0].action->arguments["delivery_mode"], "foreground");
  EXPECT_EQ(parsed->steps[1].action->arguments["delivery_mode"], "background");
  EXPECT_FALSE(parsed->steps[2].action->arguments.contains("delivery_mode"));
}

TEST_F(BatchRequest, ATokenFromAKnownWindowNamesIt) {
  registry->set_element_token_window_resolver([](const Json& arguments) -> std::optional<std::pair<std::int64_t, std::uint64_t>> {
    if (arguments.value("element_token", "") == "s00000003:1") return std::pair<std::int64_t, std::uint64_t>{7, 70};
    return std::nullopt;
  });
  EXPECT_EQ(refusal(R"({"steps":[{"press_key":{"key":"a","element_token":"s00000003:1"}},{"click":{"name":"OK"}}]})"),
            "accepted");
  EXPECT_EQ(refusal(R"({"steps":[{"press_key":{"key":"a","element_token":"s00000009:1"}},{"click":{"name":"OK"}}]})"),
            "step 2: names an element but no window: add `app` (or pid and window_id) to this step or an earlier one");
}

TEST_F(BatchRequest, TheRejectionRunsNothing) {
  const auto rejected = parse(R"({"steps":[{"click":{"x":1}},{"type_text":{"text":"a"}},{"click":{"x":"no"}}],"pid":4})");
  ASSERT_FALSE(rejected.has_value());
  EXPECT_EQ(calls_seen(*registry), 0);
  const contract::ToolResult result = invalid_batch_result(rejected.error());
  EXPECT_TRUE(result.is_error.value_or(false));
  ASSERT_EQ(result.content.size(), 1u);
  EXPECT_EQ(std::get<contract::TextContent>(result.content[0]).text,
            "run_steps rejected before running anything: step 3 of the batch: click: invalid arguments at /x: must be "
            "of type number, found string");
  EXPECT_EQ(compact(*result.structured_content),
            R"({"ok":false,"code":"invalid_batch","executed":0,"failed_step":2,"detail":"click: invalid arguments at /x: must be of type number, found string"})");
  const contract::ToolResult request_level = invalid_batch_result(BatchParseError{std::nullopt, "`steps` must be a non-empty array"});
  EXPECT_EQ(std::get<contract::TextContent>(request_level.content[0]).text,
            "run_steps rejected before running anything: `steps` must be a non-empty array");
  EXPECT_EQ((*request_level.structured_content)["failed_step"], nullptr);
}

// An array nested `depth` levels deep, built in place (no recursion).
Json nested_arrays(std::size_t depth) {
  Json root = Json::array();
  Json* at = &root;
  for (std::size_t i = 1; i < depth; ++i) {
    at->push_back(Json::array());
    at = &at->back();
  }
  return root;
}

TEST_F(BatchRequest, HostileSizesStayBounded) {
  // 64 steps, each with 10,000 nested arrays in its arguments.
  Json request = Json::object();
  request["pid"] = 4;
  request["steps"] = Json::array();
  for (int i = 0; i < 64; ++i) {
    Json step = Json::object();
    step["click"] = Json::object();
    step["click"]["x"] = 1;
    step["click"]["deep"] = nested_arrays(10000);
    request["steps"].push_back(std::move(step));
  }
  auto parsed = parse_run_steps_request(registry, request);
  ASSERT_FALSE(parsed.has_value());
  EXPECT_EQ(parsed.error(), (BatchParseError{0, "nests deeper than 128 levels"}));
  // At the bound a step is parsed: the step, its arguments and 126 arrays.
  request["steps"] = Json::array();
  Json step = Json::object();
  step["click"] = Json::object();
  step["click"]["x"] = 1;
  step["click"]["deep"] = nested_arrays(126);
  request["steps"].push_back(step);
  EXPECT_FALSE(parse_run_steps_request(registry, request).has_value()) << "the click schema has no `deep`";
  EXPECT_EQ(parse_run_steps_request(registry, request).error().message,
            "click: invalid arguments: property \"deep\" is not allowed")
      << "refused by the schema, not by the depth bound";

  // A 16 MiB `steps` text, and a step carrying 16 MiB of text.
  const std::string big(16u << 20, 'a');
  request["steps"] = big;
  EXPECT_EQ(parse_run_steps_request(registry, request).error().message, "`steps` must be a non-empty array");
  request["steps"] = Json::array({Json{{"type_text", Json{{"text", big}}}}});
  auto text = parse_run_steps_request(registry, request);
  ASSERT_TRUE(text.has_value()) << text.error().message;
  EXPECT_EQ(text->steps[0].action->arguments["text"].get_ref<const std::string&>().size(), big.size());
}

TEST(ReadSteps, Classification) {
  struct Case {
    const char* step;
    std::optional<ReadStep> read;
  };
  const std::vector<Case> cases = {
      {R"({"get_window_state":{"pid":1}})", ReadStep{"get_window_state", Json::parse(R"({"pid":1})")}},
      {R"({"tool":"zoom","args":{"x":1},"y":2})", ReadStep{"zoom", Json::parse(R"({"x":1})")}},
      {R"({"tool":"list_windows","args":5})", ReadStep{"list_windows", Json::object()}},
      {R"({"Take_Screenshot":null})", ReadStep{"screenshot", Json::object()}},
      {R"({"Get_Window_State":{}})", std::nullopt},
      {R"({"get_window_state":{},"expect":{"name":"a"}})", std::nullopt},
      {R"({"get_window_state":{},"other":{}})", std::nullopt},
      {R"({"tool":5})", std::nullopt},
      {R"({"click":{}})", std::nullopt},
      {"[]", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(classify_read_step(Json::parse(c.step)), c.read) << c.step;
}

}  // namespace
}  // namespace zor::driver::core::steps
