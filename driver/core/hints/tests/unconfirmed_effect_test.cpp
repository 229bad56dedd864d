#include "driver/core/hints/unconfirmed_effect.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zor::driver::core::hints {
namespace {

constexpr const char* kTextA =
    "The click was sent but nothing confirmed it. Read what changed before clicking again; a repeat can toggle or "
    "double-fire.";
constexpr const char* kTextB =
    "The click probably did nothing. Read the window, then aim again from the fresh screenshot or use the element's "
    "own action (element_token).";
constexpr const char* kTextC =
    "The drag was posted but no drop was confirmed. Read what changed before repeating. If nothing moved, start the "
    "press inside the item (pixels of the latest screenshot) or use a Move control or menu instead.";
constexpr const char* kTextD =
    "The scroll was sent but not confirmed. Check that the content moved before scrolling more.";
constexpr const char* kTextE =
    "The key was sent but its effect is not confirmed. Read what changed before sending it again.";
constexpr const char* kTextF =
    "The text was delivered but not read back. Read the field before typing again, or it may be duplicated.";
constexpr const char* kTextG =
    "The value was written but not read back. Read the element again to confirm it before relying on it.";
constexpr const char* kTextH =
    "The menu item was invoked but its effect is not confirmed. Read the window for a new dialog or change before "
    "invoking it again.";
constexpr const char* kTextI =
    "The action was sent but not confirmed. Read what changed, or check a postcondition with verify_state, before "
    "repeating it.";
constexpr const char* kTextJ =
    "The text was typed but not read back. Read the field with get_browser_state before typing again.";
constexpr const char* kTextK =
    "The page probably did not react. Read it again with get_browser_state and pick a fresh ref before retrying.";
constexpr const char* kTextL =
    "The action was sent but nothing confirmed it. Read the page again with get_browser_state and check the change "
    "before repeating.";

// "hint => next call" (or "none" without advice).
std::string unconfirmed(std::string_view tool, const char* arguments, UnconfirmedEffect effect) {
  const auto target = args::parse_action_target(Json::parse(arguments));
  const Json structured = Json::object();
  const auto hint = unconfirmed_effect_hint(recovery_hint_context(tool, target, structured), effect);
  if (!hint) {
    return "none";
  }
  return hint->hint + " => " + (hint->next_call ? compact(next_call_json(*hint->next_call)) : std::string("-"));
}

TEST(UnconfirmedEffectHint, TextsByToolAndEffect) {
  const char* window = R"({"pid":10,"window_id":20})";
  const std::string since = R"({"tool":"get_window_state","arguments":{"pid":10,"window_id":20,"since":"latest"}})";
  const std::string by_window = R"({"tool":"get_browser_state","arguments":{"pid":10,"window_id":20}})";
  struct Case {
    std::vector<std::string_view> tools;
    const char* unverifiable;
    const char* suspected_noop;
    std::string call;
  };
  const std::vector<Case> cases = {
      {{"click", "double_click", "right_click"}, kTextA, kTextB, since},
      {{"drag", "mouse_drag", "parallel_mouse_drag"}, kTextC, kTextC, since},
      {{"scroll"}, kTextD, kTextD, since},
      {{"hotkey", "press_key"}, kTextE, kTextE, since},
      {{"type_text"}, kTextF, kTextF, since},
      {{"set_value"}, kTextG, kTextG, since},
      {{"invoke_menu"}, kTextH, kTextH, since},
      {{"move_cursor", "set_window_frame", "mouse_button_down", "mouse_button_up"}, kTextI, kTextI, since},
      {{"browser_type"}, kTextJ, kTextK, by_window},
      {{"browser_click", "browser_select", "browser_pointer", "browser_set_input_files"}, kTextL, kTextK, by_window},
  };
  for (const auto& c : cases) {
    for (std::string_view tool : c.tools) {
      EXPECT_EQ(unconfirmed(tool, window, UnconfirmedEffect::unverifiable),
                c.unverifiable + std::string(" => ") + c.call)
          << tool;
      EXPECT_EQ(unconfirmed(tool, window, UnconfirmedEffect::suspected_noop),
                c.suspected_noop + std::string(" => ") + c.call)
          << tool;
    }
  }
  for (std::string_view tool : {"get_window_state", "list_windows", "type_text_chars", "Click", "", "run_steps"}) {
    EXPECT_EQ(unconfirmed(tool, window, UnconfirmedEffect::unverifiable), "none") << tool;
    EXPECT_EQ(unconfirmed(tool, window, UnconfirmedEffect::suspected_noop), "none") << tool;
  }
}

TEST(UnconfirmedEffectHint, NextCallNeedsItsIdentities) {
  EXPECT_EQ(unconfirmed("click", R"({"pid":10,"window_id":20})", UnconfirmedEffect::suspected_noop),
            std::string(kTextB) +
                R"( => {"tool":"get_window_state","arguments":{"pid":10,"window_id":20,"since":"latest"}})");
  EXPECT_EQ(unconfirmed("scroll", "{}", UnconfirmedEffect::unverifiable), std::string(kTextD) + " => -");
  EXPECT_EQ(unconfirmed("browser_type", R"({"target_id":"T","tab_id":"B","session":"s"})",
                        UnconfirmedEffect::unverifiable),
            std::string(kTextJ) +
                R"( => {"tool":"get_browser_state","arguments":{"target_id":"T","tab_id":"B","session":"s"}})");
}

// Through the attach step: the keys only, never the text.
TEST(UnconfirmedEffectHint, AttachedAsKeysWithoutTouchingTheText) {
  const auto target = args::parse_action_target(Json::parse(R"({"pid":10,"window_id":20,"session":"s"})"));
  contract::ToolResult result = contract::tool_result_text("Sent, effect not verified");
  result.structured_content = Json::parse(R"({"effect":"suspected_noop","route":"synthetic_events"})");
  attach_recovery_hint("click", target, result);
  EXPECT_EQ(compact(*result.structured_content),
            R"({"effect":"suspected_noop","route":"synthetic_events","hint":")" + std::string(kTextB) +
                R"(","next_call":{"tool":"get_window_state","arguments":{"pid":10,"window_id":20,"session":"s","since":"latest"}}})");
  EXPECT_EQ(std::get<contract::TextContent>(result.content.at(0)).text, "Sent, effect not verified");

  // The tool's own hint stays; the missing next call is still added.
  contract::ToolResult own = contract::tool_result_text("Sent");
  own.structured_content = Json::parse(R"({"effect":"unverifiable","route":"dom","hint":"Own."})");
  attach_recovery_hint("scroll", target, own);
  EXPECT_EQ(compact(*own.structured_content),
            R"({"effect":"unverifiable","route":"dom","hint":"Own.","next_call":{"tool":"get_window_state",)"
            R"("arguments":{"pid":10,"window_id":20,"session":"s","since":"latest"}}})");
  EXPECT_EQ(std::get<contract::TextContent>(own.content.at(0)).text, "Sent");

  // Any other tool is left alone.
  contract::ToolResult read = contract::tool_result_text("ok");
  read.structured_content = Json::parse(R"({"effect":"unverifiable"})");
  attach_recovery_hint("get_window_state", target, read);
  EXPECT_EQ(compact(*read.structured_content), R"({"effect":"unverifiable"})");
}

}  // namespace
}  // namespace zor::driver::core::hints
