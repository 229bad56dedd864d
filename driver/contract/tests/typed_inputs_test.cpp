// The typed inputs of the desktop tools and the one reader of their
// `target`.
#include <gtest/gtest.h>

#include "driver/contract/inputs/actions.h"
#include "driver/contract/inputs/desktop.h"
#include "driver/contract/inputs/fields.h"

namespace zor::driver::contract::inputs {
namespace {

TEST(ActionTargetReader, ReadsBothVariantsAndRefusesTheRest) {
  struct Case {
    const char* value;
    const char* want;  // "none", "window pid/window_id", "desktop id", or the error text
  };
  const Case cases[] = {
      {"null", "none"},
      {R"({"kind": "desktop", "display_id": "primary", "extra": 1})", "desktop primary"},
      {R"({"display_id": "primary", "kind": "desktop"})", "desktop primary"},
      {R"({"kind": "window", "pid": 7, "window_id": 18446744073709551615})", "window 7/18446744073709551615"},
      {R"(["window", 7, 9])", "window 7/9"},
      {R"(["desktop", "primary"])", "desktop primary"},
      {R"({"display_id": "primary"})", "missing field `kind`"},
      {R"({"kind": "screen"})", "unknown variant `screen`, expected `window` or `desktop`"},
      {R"({"kind": "window", "pid": 7})", "missing field `window_id`"},
      {R"({"kind": "window", "pid": -1, "window_id": 1})", "invalid value: integer `-1`, expected u32"},
      {R"({"kind": "window", "pid": 4294967296, "window_id": 1})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"kind": "window", "pid": 1.0, "window_id": 1})", "invalid type: floating point `1.0`, expected u32"},
      {R"({"kind": "desktop", "display_id": 1})", "invalid type: integer `1`, expected a string"},
      {R"({"kind": 1})", "invalid type: integer `1`, expected variant identifier"},
      {"true", "invalid type: boolean `true`, expected internally tagged enum ActionTarget"},
      {"3", "invalid type: integer `3`, expected internally tagged enum ActionTarget"},
      {R"("desktop")", R"(invalid type: string "desktop", expected internally tagged enum ActionTarget)"},
  };
  for (const Case& c : cases) {
    const auto read = deserialize_action_target(Json::parse(c.value));
    std::string got;
    if (!read) {
      got = read.error();
    } else if (!*read) {
      got = "none";
    } else if ((*read)->kind == ActionTarget::Kind::window) {
      got = "window " + std::to_string((*read)->window.pid) + "/" + std::to_string((*read)->window.window_id);
    } else {
      got = "desktop " + (*read)->desktop.display_id;
    }
    EXPECT_EQ(got, c.want) << c.value;
  }
}

TEST(TypedInputs, ObjectAndArrayForms) {
  const auto move = move_cursor_input_record().read(
      Json::parse(R"({"x": 12.34, "y": -3, "scope": "desktop", "target": null, "session": "s1"})"));
  ASSERT_TRUE(move) << move.error();
  EXPECT_EQ(move->x, 12.34);
  EXPECT_EQ(move->y, -3.0);
  EXPECT_EQ(move->scope, ActionScope::desktop);
  EXPECT_FALSE(move->target);
  EXPECT_EQ(move->session, "s1");
  const auto positional = move_cursor_input_record().read(Json::parse(R"([1, 2, {"kind": "desktop", "display_id": "primary"}, "window"])"));
  ASSERT_TRUE(positional) << positional.error();
  ASSERT_TRUE(positional->target);
  EXPECT_EQ(positional->target->kind, ActionTarget::Kind::desktop);
  EXPECT_EQ(positional->scope, ActionScope::window);
  EXPECT_EQ(move_cursor_input_record().read(Json::parse(R"({"x": 1, "y": 2, "scope": "screen"})")).error(),
            "unknown variant `screen`, expected `window` or `desktop`");
  EXPECT_EQ(move_cursor_input_record().read(Json::parse(R"({"x": 1, "y": 2, "target": true})")).error(),
            "invalid type: boolean `true`, expected internally tagged enum ActionTarget");

  const auto scroll = scroll_input_record().read(Json::parse(
      R"([5, 6, "down", null, "desktop", "s", "page", 3, "foreground"])"));
  ASSERT_TRUE(scroll) << scroll.error();
  EXPECT_EQ(scroll->direction, ScrollDirection::down);
  EXPECT_EQ(scroll->by, ScrollBy::page);
  EXPECT_EQ(scroll->amount, 3u);
  EXPECT_EQ(scroll->delivery_mode, InputDeliveryMode::foreground);
  EXPECT_EQ(scroll_input_record().read(Json::parse(R"({"x": 1, "y": 2})")).error(), "missing field `direction`");
  EXPECT_EQ(scroll_input_record().read(Json::parse(R"({"x": 1, "y": 2, "direction": "up", "dx": 1})")).error(),
            "unknown field `dx`, expected one of `x`, `y`, `direction`, `target`, `scope`, `session`, `by`, "
            "`amount`, `delivery_mode`");

  const auto desktop = get_desktop_state_input_record().read(Json::parse(R"(["C:\\out.png", 800])"));
  ASSERT_TRUE(desktop) << desktop.error();
  EXPECT_EQ(desktop->screenshot_out_file, "C:\\out.png");
  EXPECT_EQ(desktop->max_image_dimension, 800u);
  EXPECT_FALSE(desktop->session);
  EXPECT_EQ(get_screen_size_input_record().read(Json::parse(R"({"display": 1})")).error(),
            "unknown field `display`, expected `session`");
}

}  // namespace
}  // namespace zor::driver::contract::inputs
