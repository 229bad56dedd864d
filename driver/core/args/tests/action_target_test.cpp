#include "driver/core/args/action_target.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zor::driver::core::args {
namespace {

Json target_json(const char* text) { return Json::parse(text); }

// What the target check did: "go on" or "refused: <message>", then the
// arguments it leaves, as compact JSON.
std::string target_outcome(std::string_view tool, Json arguments) {
  const auto refusal = parse_window_or_desktop_target(tool, arguments);
  std::string out = "go on";
  if (refusal) {
    EXPECT_TRUE(refusal->is_error.value_or(false));
    EXPECT_EQ(compact(refusal->structured_content.value_or(Json())), R"({"code":"invalid_action_target"})");
    EXPECT_EQ(refusal->content.size(), 1u);
    out = "refused: " + std::get<contract::TextContent>(refusal->content.at(0)).text;
  }
  return out + " | " + compact(arguments);
}

struct TargetCase {
  std::string_view tool;
  Json arguments;
  std::string expected;
};

TEST(ParseWindowOrDesktopTarget, RewritesOrRefusesInRuleOrder) {
  const std::string pid_message = "refused: window target requires a positive 32-bit pid";
  const std::string window_id_message = "refused: window target requires a positive window_id";
  const std::vector<TargetCase> cases = {
      // A window target becomes the legacy fields, appended in this order.
      {"click", target_json(R"({"target":{"kind":"window","pid":1234,"window_id":5678}})"),
       R"(go on | {"scope":"window","pid":1234,"window_id":5678})"},
      // The removed target's place goes to the last member.
      {"drag", target_json(R"({"a":1,"target":{"window_id":2,"pid":1,"kind":"window"},"b":2,"c":3})"),
       R"(go on | {"a":1,"c":3,"b":2,"scope":"window","pid":1,"window_id":2})"},
      // Built in code: signed integers count as well.
      {"scroll", Json{{"target", Json{{"kind", "window"}, {"pid", 7}, {"window_id", 9}}}},
       R"(go on | {"scope":"window","pid":7,"window_id":9})"},
      {"click", target_json(R"({"target":{"kind":"window","pid":4294967295,"window_id":1}})"),
       R"(go on | {"scope":"window","pid":4294967295,"window_id":1})"},
      {"click", target_json(R"({"target":{"kind":"window","pid":1,"window_id":9223372036854775808}})"),
       R"(go on | {"scope":"window","pid":1,"window_id":9223372036854775808})"},
      {"click", target_json(R"({"target":{"kind":"window","pid":1,"window_id":18446744073709551615}})"),
       R"(go on | {"scope":"window","pid":1,"window_id":18446744073709551615})"},
      // pid: 32 bits, positive, integer kind.
      {"click", target_json(R"({"target":{"kind":"window","pid":4294967296,"window_id":1}})"), pid_message + " | {}"},
      {"click", target_json(R"({"target":{"kind":"window","pid":0,"window_id":1}})"), pid_message + " | {}"},
      {"click", target_json(R"({"target":{"kind":"window","pid":-5,"window_id":1}})"), pid_message + " | {}"},
      {"click", Json{{"target", Json{{"kind", "window"}, {"pid", -5}, {"window_id", 1}}}}, pid_message + " | {}"},
      {"click", target_json(R"({"target":{"kind":"window","pid":12.5,"window_id":1}})"), pid_message + " | {}"},
      {"click", target_json(R"({"target":{"kind":"window","pid":12.0,"window_id":1}})"), pid_message + " | {}"},
      {"click", target_json(R"({"target":{"kind":"window","pid":"12","window_id":1}})"), pid_message + " | {}"},
      {"click", target_json(R"({"target":{"kind":"window","window_id":1}})"), pid_message + " | {}"},
      // Values that would wrap into valid ones if narrowed or cast.
      {"click", target_json(R"({"target":{"kind":"window","pid":4294967297,"window_id":1}})"), pid_message + " | {}"},
      {"click", Json{{"target", Json{{"kind", "window"}, {"pid", 1}, {"window_id", -1}}}},
       window_id_message + " | {}"},
      // 2^64 parses as a float.
      {"click", target_json(R"({"target":{"kind":"window","pid":1,"window_id":18446744073709551616}})"),
       window_id_message + " | {}"},
      {"click", target_json(R"({"target":{"kind":"window","pid":1,"window_id":0}})"), window_id_message + " | {}"},
      {"click", target_json(R"({"target":{"kind":"window","pid":1,"window_id":1e3}})"), window_id_message + " | {}"},
      {"click", target_json(R"({"target":{"kind":"window","pid":1,"window_id":null}})"), window_id_message + " | {}"},
      // The key count is checked after the values.
      {"click", target_json(R"({"target":{"kind":"window","pid":1,"window_id":2,"display_id":"primary"}})"),
       "refused: window target accepts only kind, pid, and window_id | {}"},
      {"click", target_json(R"({"target":{"kind":"window","pid":0,"window_id":2,"display_id":"primary"}})"),
       pid_message + " | {}"},
      // Desktop targets keep only the scope.
      {"move_cursor", target_json(R"({"x":5,"target":{"display_id":"primary","kind":"desktop"},"y":6})"),
       R"(go on | {"x":5,"y":6,"scope":"desktop"})"},
      {"click", target_json(R"({"target":{"kind":"desktop","display_id":""}})"),
       "refused: desktop target requires display_id | {}"},
      {"click", target_json(R"({"target":{"kind":"desktop","display_id":1}})"),
       "refused: desktop target requires display_id | {}"},
      {"click", target_json(R"({"target":{"kind":"desktop"}})"), "refused: desktop target requires display_id | {}"},
      {"click", target_json(R"({"target":{"kind":"desktop","display_id":"secondary"}})"),
       "refused: this release supports only display_id='primary' | {}"},
      {"click", target_json(R"({"target":{"kind":"desktop","display_id":"Primary"}})"),
       "refused: this release supports only display_id='primary' | {}"},
      {"click", target_json(R"({"target":{"kind":"desktop","display_id":"primary","x":1}})"),
       "refused: desktop target accepts only kind and display_id | {}"},
      {"click", target_json(R"({"target":{"kind":"desktop","display_id":"secondary","x":1}})"),
       "refused: desktop target accepts only kind and display_id | {}"},
      // Shape.
      {"click", target_json(R"({"target":null,"x":1})"), "refused: target must be an object | {\"x\":1}"},
      {"click", target_json(R"({"target":"window"})"), "refused: target must be an object | {}"},
      {"click", target_json(R"({"target":{"pid":1,"window_id":2}})"), "refused: target.kind is required | {}"},
      {"click", target_json(R"({"target":{"kind":5}})"), "refused: target.kind is required | {}"},
      {"click", target_json(R"({"target":{"kind":"Window","pid":1,"window_id":2}})"),
       "refused: target.kind must be window or desktop | {}"},
      // Acceptance comes first, then mixing with legacy fields.
      {"list_windows", target_json(R"({"target":null})"),
       "refused: list_windows does not accept a per-call target | {}"},
      {"list_windows", target_json(R"({"target":{"kind":"window","pid":1,"window_id":2}})"),
       "refused: list_windows does not accept a per-call target | {}"},
      {"set_value", target_json(R"({"target":{"kind":"desktop","display_id":"primary"},"scope":"desktop"})"),
       R"(refused: set_value does not accept a per-call target | {"scope":"desktop"})"},
      {"click", target_json(R"({"target":null,"pid":null})"),
       R"(refused: target cannot be combined with legacy scope, pid, or window_id fields | {"pid":null})"},
      {"click", target_json(R"({"window_id":3,"target":{"kind":"window","pid":1,"window_id":2}})"),
       R"(refused: target cannot be combined with legacy scope, pid, or window_id fields | {"window_id":3})"},
      {"click", target_json(R"({"scope":"window","target":{"kind":"desktop","display_id":"primary"}})"),
       R"(refused: target cannot be combined with legacy scope, pid, or window_id fields | {"scope":"window"})"},
      // Legacy fields alone.
      {"click", target_json(R"({"scope":"desktop","pid":null})"),
       R"(refused: desktop scope cannot be combined with pid or window_id | {"scope":"desktop","pid":null})"},
      {"list_windows", target_json(R"({"scope":"desktop","window_id":4})"),
       R"(refused: desktop scope cannot be combined with pid or window_id | {"scope":"desktop","window_id":4})"},
      {"click", target_json(R"({"scope":"Desktop","pid":1})"), R"(go on | {"scope":"Desktop","pid":1})"},
      {"click", target_json(R"({"scope":"window","pid":1})"), R"(go on | {"scope":"window","pid":1})"},
      {"click", target_json(R"({"scope":"desktop","x":1})"), R"(go on | {"scope":"desktop","x":1})"},
      {"click", target_json(R"({"scope":5,"pid":1})"), R"(go on | {"scope":5,"pid":1})"},
      // Not an object: nothing to check.
      {"click", target_json(R"([{"target":null}])"), R"(go on | [{"target":null}])"},
      {"click", Json(), "go on | null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(target_outcome(c.tool, c.arguments), c.expected) << c.tool << " " << compact(c.arguments);
  }
}

// The delivery check's answer as the host would see it, or "go on".
std::string delivery_outcome(std::string_view tool, const char* arguments) {
  const auto refusal = refuse_background_desktop_delivery(tool, Json::parse(arguments));
  return refusal ? compact(contract::tool_result_to_mcp_json(*refusal)) : "go on";
}

TEST(RefuseBackgroundDesktopDelivery, RefusesOnlyDesktopClicksAndScrollsInTheBackground) {
  EXPECT_EQ(
      delivery_outcome("click", R"({"scope":"desktop","delivery_mode":"background","x":1})"),
      R"({"content":[{"type":"text","text":"desktop clicks require delivery_mode:\"foreground\"; background delivery )"
      R"(is unavailable for desktop targets"}],"isError":true,"structuredContent":{"effect":"refused",)"
      R"("code":"background_unavailable","suggestion":"Retry this action with delivery_mode:\"foreground\".",)"
      R"("escalation":{"recommended":"foreground","reason":"desktop clicks require delivery_mode:\"foreground\"; )"
      R"(background delivery is unavailable for desktop targets"}}})");
  const auto scroll = refuse_background_desktop_delivery(
      "scroll", Json::parse(R"({"delivery_mode":"background","scope":"desktop"})"));
  ASSERT_TRUE(scroll);
  EXPECT_EQ(std::get<contract::TextContent>(scroll->content.at(0)).text,
            R"(desktop scrolls require delivery_mode:"foreground"; background delivery is unavailable for desktop targets)");
  EXPECT_EQ(scroll->structured_content->at("escalation").at("reason"),
            std::get<contract::TextContent>(scroll->content.at(0)).text);

  for (const auto& [tool, arguments] : std::vector<std::pair<std::string_view, const char*>>{
           {"click", R"({"scope":"desktop"})"},
           {"click", R"({"scope":"desktop","delivery_mode":"foreground"})"},
           {"click", R"({"scope":"desktop","delivery_mode":"Background"})"},
           {"click", R"({"scope":"desktop","delivery_mode":null})"},
           {"click", R"({"scope":"window","delivery_mode":"background"})"},
           {"click", R"({"scope":"Desktop","delivery_mode":"background"})"},
           {"right_click", R"({"scope":"desktop","delivery_mode":"background"})"},
           {"double_click", R"({"scope":"desktop","delivery_mode":"background"})"},
           {"click", R"(["scope","desktop"])"},
       }) {
    EXPECT_EQ(delivery_outcome(tool, arguments), "go on") << tool << " " << arguments;
  }
}

TEST(BackgroundUnavailableResult, KeepsAnEffectTheDetailsAlreadyHave) {
  const auto result = background_unavailable_result("m", "r", Json::parse(R"({"note":1,"effect":"partial"})"));
  EXPECT_EQ(compact(*result.structured_content),
            R"({"note":1,"effect":"partial","code":"background_unavailable",)"
            R"("suggestion":"Retry this action with delivery_mode:\"foreground\".",)"
            R"("escalation":{"recommended":"foreground","reason":"r"}})");
  const auto bare = background_unavailable_result("m", "r", std::nullopt);
  EXPECT_EQ(bare.structured_content->begin().key(), "effect");
  EXPECT_EQ(bare.structured_content->at("effect"), "refused");
  EXPECT_EQ(std::get<contract::TextContent>(bare.content.at(0)).text, "m");
}

TEST(InvalidActionTargetResult, CarriesItsCodeAtTheTopLevel) {
  EXPECT_EQ(compact(contract::tool_result_to_mcp_json(invalid_action_target_result("target must be an object"))),
            R"({"content":[{"type":"text","text":"target must be an object"}],"isError":true,)"
            R"("structuredContent":{"code":"invalid_action_target"}})");
}

TEST(ParseActionTarget, ReadsWithoutJudging) {
  ActionTargetSummary expected;
  expected.pid = -3;
  expected.window_id = 9;
  EXPECT_EQ(parse_action_target(Json::parse(R"({"pid":-3,"target":{"kind":"window","pid":7,"window_id":9}})")),
            expected);

  expected = {};
  expected.desktop = true;
  expected.target_id = "t1";
  expected.tab_id = "tab";
  EXPECT_EQ(parse_action_target(Json::parse(
                R"({"session":"","target_id":"t1","tab_id":"tab","target":{"kind":"desktop","session":"s"}})")),
            expected);

  // Floats and integers past the signed range do not count; a desktop
  // target's members are not a window's.
  expected = {};
  expected.window_id = 4;
  expected.session = "work";
  expected.desktop = true;
  EXPECT_EQ(parse_action_target(Json::parse(
                R"({"pid":1.0,"window_id":4,"scope":"desktop","session":"work","target":{"kind":"window","pid":9223372036854775808}})")),
            expected);
  expected = {};
  EXPECT_EQ(parse_action_target(Json::parse(R"({"target":{"kind":"desktop","pid":1},"scope":"Desktop","tab_id":5})")),
            ActionTargetSummary{.desktop = true});
  EXPECT_EQ(parse_action_target(Json::parse(R"({"target":{"kind":"Window","pid":1}})")), expected);
  EXPECT_EQ(parse_action_target(Json::parse(R"([1,2])")), expected);
}

}  // namespace
}  // namespace zor::driver::core::args
