// What a script may ask of the driver: the common checks, the operation
// classes, sleep on a manual clock, and the shaping of a driver call's
// tool result.
#include <gtest/gtest.h>

#include "driver/core/script/driver_call.h"
#include "driver/core/script/host_operations.h"

namespace zor::driver::core::script {
namespace {

using namespace std::chrono_literals;

constexpr const char* kAllowed =
    "allowed: click, double_click, right_click, set_value, type_text, press_key, hotkey, scroll, drag, move_cursor, "
    "launch_app, list_apps, list_windows, get_window_state, verify_state, zoom";

TEST(ScriptRequestChecks, Table) {
  struct Case {
    const char* name;
    std::optional<std::string> label;
    std::string op;
    Json arguments;
    std::optional<HostOperationError> refusal;
    Json after;  // the arguments once checked
  };
  const Case cases[] = {
      {"default without a label", std::nullopt, "click", {{"session", "default"}, {"x", 1}}, std::nullopt, {{"x", 1}}},
      {"default with another label", "work", "click", {{"session", "default"}},
       HostOperationError{"a script runs in its run_script call's session; drop `session`", "invalid_args"}, {}},
      {"its own label", "work", "click", {{"session", "work"}}, std::nullopt, Json::object()},
      {"a number session is dropped", std::nullopt, "click", {{"session", 5}}, std::nullopt, Json::object()},
      {"two underscore keys", std::nullopt, "click", {{"a", 1}, {"_session_id", "x"}, {"_b", 2}},
       HostOperationError{"`_session_id` is reserved and cannot be set", "invalid_args"}, {}},
      {"an empty key", std::nullopt, "click", {{"", 1}}, std::nullopt, {{"", 1}}},
      {"not an object", std::nullopt, "click", Json::array(),
       HostOperationError{"arguments must be an object", "invalid_args"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptCallContext context;
    context.public_session_label = c.label;
    Json arguments = c.arguments;
    auto refusal = check_script_request(context, c.op, arguments);
    EXPECT_EQ(refusal, c.refusal);
    if (!c.refusal) {
      EXPECT_EQ(arguments.dump(), c.after.dump());
    }
  }
  for (const char* op : {"run_steps", "run_script", "get_config", "clipboard_read"}) {
    ScriptCallContext context;
    Json arguments = Json::object();
    auto refusal = check_script_request(context, op, arguments);
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->code, "not_allowed");
    EXPECT_EQ(refusal->message, "`" + std::string(op) + "` is not available to scripts; " + kAllowed);
  }
}

TEST(ScriptSleep, BadLengthsReturnAtOnceAndTheWallTimeWins) {
  ManualClock clock;
  ScriptCallContext context;
  context.clock = &clock;
  context.deadline = clock.now() + 1000ms;
  tool::CallContext operation;
  for (Json arguments : {Json{{"ms", -5}}, Json{{"ms", 1.5}}, Json::object(), Json{{"ms", "10"}}}) {
    EXPECT_EQ(script_sleep(context, operation, arguments), HostReply(Json(nullptr))) << arguments.dump();
  }
  auto start = clock.now();
  HostReply slept;
  {
    std::jthread sleeper([&] { slept = script_sleep(context, operation, Json{{"ms", 400}}); });
    clock.await_waiters(1);
    clock.advance(400ms);
  }
  EXPECT_EQ(slept, HostReply(Json(nullptr)));
  HostReply past;
  {
    std::jthread sleeper([&] { past = script_sleep(context, operation, Json{{"ms", 5000}}); });
    clock.await_waiters(1);
    clock.advance(600ms);  // the wall time, not the sleep's own end
  }
  EXPECT_EQ(past, HostReply(HostOperationError{"the script's wall-time limit was reached during sleep", "timeout"}));
  EXPECT_EQ(clock.now() - start, 1000ms);
}

contract::ToolResult texts(std::vector<std::string> lines, std::optional<Json> structured = std::nullopt,
                           bool error = false) {
  contract::ToolResult result;
  for (auto& line : lines) result.content.push_back(contract::TextContent{std::move(line), std::nullopt});
  result.structured_content = std::move(structured);
  if (error) result.is_error = true;
  return result;
}

// `unit` `times` times over.
std::string repeated(std::string_view unit, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += unit;
  return out;
}

TEST(ScriptToolResult, Table) {
  struct Case {
    const char* name;
    contract::ToolResult result;
    HostReply reply;
  };
  const std::string long_line(600, 'l');
  const Case cases[] = {
      {"object and text", texts({"done"}, Json{{"a", 1}}), Json{{"a", 1}, {"text", "done"}}},
      {"text kept", texts({"tool text"}, Json{{"text", "own"}}), Json{{"text", "own"}}},
      {"array", texts({}, Json::array({1, 2})), Json{{"result", {1, 2}}}},
      {"nothing", texts({}), Json::object()},
      {"empty middle", texts({"a", "", "c"}), Json{{"text", "a\n\nc"}}},
      {"empty first", texts({"", "b"}), Json{{"text", "b"}}},
      {"first line of a failure", texts({"first\r\nsecond"}, std::nullopt, true),
       HostOperationError{"first", "tool_error"}},
      {"no text", texts({}, std::nullopt, true), HostOperationError{"failed", "tool_error"}},
      {"a long line", texts({long_line}, std::nullopt, true),
       HostOperationError{std::string(500, 'l') + "\xE2\x80\xA6", "tool_error"}},
      // At the bound and one past it, in characters (two bytes each).
      {"a line of 500 characters", texts({repeated("\xC3\xA9", 500)}, std::nullopt, true),
       HostOperationError{repeated("\xC3\xA9", 500), "tool_error"}},
      {"a line of 501 characters", texts({repeated("\xC3\xA9", 501)}, std::nullopt, true),
       HostOperationError{repeated("\xC3\xA9", 500) + "\xE2\x80\xA6", "tool_error"}},
      {"code and hint", texts({"no window"}, Json{{"code", "window_not_found"}, {"hint", "list windows"}}, true),
       HostOperationError{"no window Hint: list windows", "window_not_found"}},
      {"a refusal's nested code", texts({"refused"}, Json{{"refusal", {{"code", "x"}}}}, true),
       HostOperationError{"refused", "tool_error"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptCallContext context;
    EXPECT_EQ(shape_script_tool_result(context, c.result), c.reply);
  }
  // Long success text: 12,000 characters and "…"; exactly 12,000 whole.
  ScriptCallContext context;
  auto value = shape_script_tool_result(context, texts({std::string(12001, 't')}));
  EXPECT_EQ(std::get<Json>(value)["text"], std::string(12000, 't') + "\xE2\x80\xA6");
  auto whole = shape_script_tool_result(context, texts({std::string(12000, 't')}));
  EXPECT_EQ(std::get<Json>(whole)["text"], std::string(12000, 't'));
}

TEST(ScriptToolResult, TheLastTwoImagesAreKept) {
  ScriptCallContext context;
  for (int i = 0; i < 5; ++i) {
    contract::ToolResult result;
    result.content.push_back(contract::new_png_image_content("image" + std::to_string(i)));
    shape_script_tool_result(context, result);
  }
  ASSERT_EQ(context.images.size(), 2u);
  EXPECT_EQ(std::get<contract::ImageContent>(context.images[0]).data, "image3");
  EXPECT_EQ(std::get<contract::ImageContent>(context.images[1]).data, "image4");
}

}  // namespace
}  // namespace zor::driver::core::script
