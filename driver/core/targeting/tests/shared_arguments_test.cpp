#include "driver/core/targeting/shared_arguments.h"

#include <gtest/gtest.h>

#include "driver/core/session/call_session.h"

namespace zor::driver::core::targeting {
namespace {

using Batches = std::vector<TypingBatch>;

std::vector<TypingUnitClass> typing_classes(std::string_view pattern) {
  std::vector<TypingUnitClass> out;
  for (char c : pattern) {
    out.push_back(c == 'h' ? TypingUnitClass::high_surrogate
                           : c == 'k' ? TypingUnitClass::own_key_press : TypingUnitClass::ordinary);
  }
  return out;
}

TEST(SplitTypingBatches, BoundsPairsAndKeyPresses) {
  EXPECT_EQ(split_typing_batches(typing_classes(std::string(40, '.'))), (Batches{{0, 16}, {16, 32}, {32, 40}}));
  // A pair at units 15 and 16 moves to the next batch together.
  EXPECT_EQ(split_typing_batches(typing_classes(std::string(15, '.') + "h." + std::string(3, '.'))),
            (Batches{{0, 15}, {15, 20}}));
  EXPECT_EQ(split_typing_batches(typing_classes("..k.")), (Batches{{0, 2}, {2, 3}, {3, 4}}));
  // A high surrogate before a key press, or at the very end, stands alone.
  EXPECT_EQ(split_typing_batches(typing_classes(".hk")), (Batches{{0, 2}, {2, 3}}));
  EXPECT_EQ(split_typing_batches(typing_classes("kk")), (Batches{{0, 1}, {1, 2}}));
  EXPECT_EQ(split_typing_batches(typing_classes("")), Batches{});
}

TEST(TypingDelay, NonNegativeIntegersCappedElseZero) {
  const std::pair<const char*, std::uint64_t> cases[] = {
      {R"({"delay_ms":500})", 200}, {R"({"delay_ms":150})", 150},   {R"({"delay_ms":0})", 0},
      {R"({"delay_ms":-1})", 0},    {R"({"delay_ms":2.5})", 0},     {R"({"delay_ms":"50"})", 0},
      {R"({})", 0},                 {R"({"delay_ms":18446744073709551615})", 200}, {R"([])", 0},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(typing_delay_ms(Json::parse(text)), expected) << text;
}

TEST(RemoteDebuggingFlag, EitherSwitchInAnyAsciiCase) {
  EXPECT_TRUE(detect_remote_debugging_flag("app.exe --Remote-Debugging-Port=9222"));
  EXPECT_TRUE(detect_remote_debugging_flag("app.exe --REMOTE-DEBUGGING-PIPE"));
  EXPECT_FALSE(detect_remote_debugging_flag("app.exe --remote-debugging"));
  EXPECT_FALSE(detect_remote_debugging_flag("app.exe -remote-debugging-port=1"));
}

TEST(SessionCursorSuppressed, ReadsTheRecordedFlag) {
  EXPECT_FALSE(session_cursor_suppressed("targeting-cursor-test"));
  session::update_overlay_exclusion(session::OverlayExclusionMode::exclude,
                                    Json::parse(R"({"session":"targeting-cursor-test"})"));
  EXPECT_TRUE(session_cursor_suppressed("targeting-cursor-test"));
  session::forget_overlay_exclusion("targeting-cursor-test");
  EXPECT_FALSE(session_cursor_suppressed("targeting-cursor-test"));
}

TEST(SharedArgumentSchemas, ByteExactMemberOrder) {
  EXPECT_EQ(compact(mouse_button_property_schema()),
            R"({"type":"string","enum":["left","right","middle"],"description":"Mouse button. Default \"left\"."})");
  EXPECT_EQ(compact(modifiers_property_schema()),
            R"({"type":"array","items":{"type":"string"},)"
            R"("description":"Modifier keys held during the action: cmd, shift, option/alt, ctrl."})");
  EXPECT_EQ(compact(element_token_property_schema()),
            R"({"type":"string","pattern":"^s[0-9a-f]{8}:[0-9]+$","description":"Element handle `<snapshot_id>:<row>` )"
            R"(from get_window_state: row `[11]` of snapshot s0000002a is \"s0000002a:11\"."})");
  const Json delivery = delivery_mode_property_schema();
  EXPECT_EQ(compact(delivery).substr(0, 56), R"({"type":"string","enum":["background","foreground"],"des)");
  const std::string description = delivery["description"];
  EXPECT_TRUE(description.starts_with("Input delivery mode. 'background' (default) never swaps foreground"));
  EXPECT_NE(description.find("not a hint to weigh \xE2\x80\x94 it is the mandatory first attempt."), std::string::npos);
  EXPECT_TRUE(description.ends_with("Matches the macOS delivery_mode surface."));
}

}  // namespace
}  // namespace zor::driver::core::targeting
