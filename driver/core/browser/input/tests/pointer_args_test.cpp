#include "driver/core/browser/input/pointer_args.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zor::driver::core::browser {
namespace {

using contract::inputs::InputDeliveryMode;

TEST(PointerArgumentsTest, TheFirstBrokenRuleGivesTheMessage) {
  struct Case {
    const char* arguments;
    const char* message;
  };
  const std::vector<Case> cases = {
      {R"({"action":"Hover","x":1,"y":2})",
       R"(action must be hover, right_click, double_click, scroll, or drag, got "Hover")"},
      {R"({"action":5,"x":1,"y":2})", "missing required string field: action"},
      {R"({"x":1,"y":2})", "missing required string field: action"},
      {R"(["hover"])", "missing required string field: action"},
      {R"("hover")", "missing required string field: action"},
      {R"({"action":"say \"hi\"\n"})",
       R"(action must be hover, right_click, double_click, scroll, or drag, got "say \"hi\"\n")"},
      {R"({"action":"hover","input_route":"DOM_EVENT","ref":"p1:1"})",
       R"(input_route must be "trusted" or "dom_event", got "DOM_EVENT")"},
      {R"({"action":"hover","delivery_mode":"fore","ref":"p1:1"})",
       R"(delivery_mode must be "background" or "foreground", got "fore")"},
      {R"({"action":"hover","ref":"p1:1","x":1,"y":2})", "pass either ref or x/y, not both"},
      {R"({"action":"hover","x":"3","y":2})", "pass both x and y, or neither"},
      {R"({"action":"hover","x":"inf","y":2})", "x and y must be finite numbers"},
      {R"({"action":"hover"})", "browser_pointer needs a ref or x/y coordinates"},
      {R"({"action":"hover","ref":null})", "browser_pointer needs a ref or x/y coordinates"},
      {R"({"action":"hover","x":1,"y":2,"input_route":"dom_event"})", "input_route=dom_event requires a ref"},
      // The destination is read before the route is checked against the origin.
      {R"({"action":"hover","x":1,"y":2,"input_route":"dom_event","to_x":5})", "pass both to_x and to_y, or neither"},
      {R"({"action":"drag","ref":"p1:1","to_x":5,"to_y":"-inf"})", "to_x and to_y must be finite numbers"},
      {R"({"action":"drag","ref":"p1:1","destination_ref":"p1:2","to_x":5,"to_y":6})",
       "pass either destination_ref or to_x/to_y, not both"},
      {R"({"action":"drag","ref":"p1:1"})", "action=drag requires destination_ref or to_x/to_y"},
      {R"({"action":"hover","ref":"p1:1","to_x":5,"to_y":6})",
       "destination_ref and to_x/to_y are valid only for action=drag"},
      {R"({"action":"scroll","x":1,"y":2})", "action=scroll requires a non-zero delta_x or delta_y"},
      {R"({"action":"scroll","x":1,"y":2,"delta_x":0,"delta_y":-0.0})",
       "action=scroll requires a non-zero delta_x or delta_y"},
      {R"({"action":"scroll","x":1,"y":2,"delta_y":"40"})", "action=scroll requires a non-zero delta_x or delta_y"},
      {R"({"action":"scroll","x":1,"y":2,"delta_y":"nan"})", "delta_x and delta_y must be finite numbers"},
      {R"({"action":"hover","ref":"p1:1","delta_y":null})", "delta_x and delta_y are valid only for action=scroll"},
      {R"({"action":"drag","ref":"p1:1","to_x":1,"to_y":1,"delta_x":0})",
       "delta_x and delta_y are valid only for action=scroll"},
  };
  // The wire cannot carry a non-finite number; arguments built in the
  // driver can: the texts "inf", "-inf" and "nan" above stand for them.
  const auto with_non_finite = [](Json value) {
    for (auto& [key, member] : value.items()) {
      if (member == "inf") member = std::numeric_limits<double>::infinity();
      if (member == "-inf") member = -std::numeric_limits<double>::infinity();
      if (member == "nan") member = std::numeric_limits<double>::quiet_NaN();
    }
    return value;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    const auto parsed = parse_browser_pointer_args(with_non_finite(Json::parse(c.arguments)));
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error(), c.message);
  }
}

TEST(PointerArgumentsTest, AcceptedCallsAndTheirRecords) {
  const auto foreground = parse_browser_pointer_args(Json::parse(R"({"action":"hover","ref":"p2:7",
      "delivery_mode":"FOREGROUND"})"));
  ASSERT_TRUE(foreground) << foreground.error();
  EXPECT_EQ(foreground->delivery_mode, InputDeliveryMode::foreground);
  EXPECT_EQ(foreground->input_route, BrowserInputRoute::trusted);
  EXPECT_EQ(foreground->origin, PointerTarget{PageRefTarget{"p2:7"}});

  // A numeric ref is no ref: the point stands.
  const auto numeric_ref = parse_browser_pointer_args(Json::parse(R"({"action":"right_click","ref":3,"x":4,"y":5})"));
  ASSERT_TRUE(numeric_ref) << numeric_ref.error();
  EXPECT_EQ(numeric_ref->origin, PointerTarget{(ViewportPoint{4, 5})});

  const auto scroll = parse_browser_pointer_args(Json::parse(R"({"action":"scroll","x":10.5,"y":-2,"delta_y":120})"));
  ASSERT_TRUE(scroll) << scroll.error();
  EXPECT_EQ(scroll->delta_x, 0.0);
  EXPECT_EQ(scroll->delta_y, 120.0);

  const auto drag = parse_browser_pointer_args(
      Json::parse(R"({"action":"drag","ref":"","destination_ref":"p1:2","input_route":"dom_event"})"));
  ASSERT_TRUE(drag) << drag.error();
  EXPECT_EQ(drag->origin, PointerTarget{PageRefTarget{""}});
  EXPECT_EQ(drag->destination, std::optional<PointerTarget>(PageRefTarget{"p1:2"}));
  EXPECT_EQ(drag->input_route, BrowserInputRoute::dom_event);

  const auto huge = parse_browser_pointer_args(
      Json::parse(R"({"action":"double_click","x":18446744073709551615,"y":-9223372036854775808})"));
  ASSERT_TRUE(huge) << huge.error();
  EXPECT_EQ(huge->origin, PointerTarget{(ViewportPoint{18446744073709551615.0, -9223372036854775808.0})});
}

TEST(PointerArgumentsTest, NumbersOfEveryFormAsFloats) {
  const Json arguments = Json::parse(R"({"u":18446744073709551615,"i":-3,"f":1.5,"s":"2","n":null})");
  EXPECT_EQ(json_arg_f64(arguments, "u"), 18446744073709551615.0);
  EXPECT_EQ(json_arg_f64(arguments, "i"), -3.0);
  EXPECT_EQ(json_arg_f64(arguments, "f"), 1.5);
  EXPECT_EQ(json_arg_f64(arguments, "s"), std::nullopt);
  EXPECT_EQ(json_arg_f64(arguments, "n"), std::nullopt);
  EXPECT_EQ(json_arg_f64(arguments, "missing"), std::nullopt);
  EXPECT_EQ(json_arg_f64(Json::array({1}), "0"), std::nullopt);
  // The click tool's keys are put into the messages.
  EXPECT_EQ(parse_ref_or_point(Json::parse(R"({"px":1})"), "element", "px", "py"),
            RefOrPoint{std::string("pass both px and py, or neither")});
  EXPECT_EQ(parse_ref_or_point(Json::array(), "ref", "x", "y"), RefOrPoint{RefOrPointNothing{}});
}

}  // namespace
}  // namespace zor::driver::core::browser
