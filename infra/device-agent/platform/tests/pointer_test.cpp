// Clicks, the wheel, single button and wheel events and keysyms over the
// simulated desktop: the records sent, their pauses on the clock, refusals.
#include "infra/device-agent/platform/windows/pointer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "common/clock.h"
#include "infra/device-agent/platform/windows/input.h"
#include "infra/device-agent/platform/windows_platform.h"
#include "platform/sim/desktop.h"

namespace zor::infra::device_agent::platform {
// Named rather than anonymous: the tests are built as one unit.
namespace pointer_test {

namespace sim = zor::platform::sim;
namespace seam = zor::platform;
using namespace std::chrono_literals;

std::unique_ptr<sim::SimDesktop> load(Clock& clock) {
  // On a screen 65536 pixels wide a pixel's absolute coordinate is the
  // pixel itself.
  auto loaded = sim::SimDesktop::from_text(R"({"self": {"layout": "en-US"}, "desktop": {"screen": [65536, 65536]},
    "processes": [{"pid": 100, "image": "C:\\Apps\\notepad.exe"}],
    "windows": [{"id": "main", "class": "Notepad", "title": "notes", "pid": 100, "rect": [0, 0, 800, 600],
                 "foreground": true}]})",
                                           clock);
  EXPECT_TRUE(loaded) << loaded.error();
  return loaded ? std::move(*loaded) : nullptr;
}

// Mouse records as "M flags dx,dy" with " w data" for wheel data; key
// records as "A2 d", "2E ue" (extended up), Unicode units as "U61 d".
std::string describe(const std::vector<seam::InputRecord>& log) {
  std::string out;
  for (const auto& record : log) {
    if (!out.empty()) out += ", ";
    char text[64];
    if (record.type == seam::InputType::mouse) {
      const auto& m = record.mouse;
      if (m.mouse_data != 0) {
        std::snprintf(text, sizeof text, "M%X %d,%d w%d", m.flags, m.dx, m.dy, static_cast<std::int32_t>(m.mouse_data));
      } else {
        std::snprintf(text, sizeof text, "M%X %d,%d", m.flags, m.dx, m.dy);
      }
    } else {
      const auto& k = record.keyboard;
      const char* dir = (k.flags & seam::keyboard_flags::key_up) != 0 ? "u" : "d";
      const char* ext = (k.flags & seam::keyboard_flags::extended_key) != 0 ? "e" : "";
      if ((k.flags & seam::keyboard_flags::unicode) != 0) {
        std::snprintf(text, sizeof text, "U%X %s", k.scan, dir);
      } else {
        std::snprintf(text, sizeof text, "%02X %s%s", k.vk, dir, ext);
      }
    }
    out += text;
  }
  return out;
}

void expect_tagged(sim::SimDesktop& desktop) {
  for (const auto& record : desktop.input_log()) {
    const std::uint64_t extra =
        record.type == seam::InputType::mouse ? record.mouse.extra_info : record.keyboard.extra_info;
    EXPECT_EQ(extra, kInjectedInputTag);
    if (record.type == seam::InputType::keyboard && (record.keyboard.flags & seam::keyboard_flags::unicode) == 0) {
      EXPECT_EQ(record.keyboard.scan,
                desktop.input().map_virtual_key(record.keyboard.vk, seam::map_virtual_key_type::vk_to_vsc));
    }
  }
}

TEST(AgentPointerTest, ClickTable) {
  struct Row {
    std::uint8_t button;
    std::optional<std::uint32_t> count;
    std::optional<std::uint32_t> interval;
    const char* sent;
    std::vector<std::chrono::nanoseconds> pauses;
  };
  const Row rows[] = {
      {1, std::nullopt, std::nullopt, "M8001 40,30, M2 0,0, M4 0,0", {}},
      {1, 0, std::nullopt, "M8001 40,30, M2 0,0, M4 0,0", {}},
      {0, 2, std::nullopt, "M8001 40,30, M2 0,0, M4 0,0, M2 0,0, M4 0,0", {12ms}},
      {7, 3, 250, "M8001 40,30, M2 0,0, M4 0,0, M2 0,0, M4 0,0, M2 0,0, M4 0,0", {250ms, 250ms}},
      {2, 1, std::nullopt, "M8001 40,30, M20 0,0, M40 0,0", {}},
      {3, 2, 0, "M8001 40,30, M8 0,0, M10 0,0, M8 0,0, M10 0,0", {0ms}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.sent);
    ManualClock clock;
    auto desktop = load(clock);
    ASSERT_NE(desktop, nullptr);
    WindowsPlatform platform(*desktop);
    ASSERT_TRUE(platform.click_at(40, 30, row.button, row.count, row.interval));
    EXPECT_EQ(describe(desktop->input_log()), row.sent);
    EXPECT_EQ(desktop->sleep_log(), row.pauses);
    expect_tagged(*desktop);
  }
}

TEST(AgentPointerTest, ARefusedClickStopsTheClicksAndMoveErrorsComeBackAsTheyAre) {
  ManualClock clock;
  auto desktop = load(clock);
  ASSERT_NE(desktop, nullptr);
  // The move, then the first click went out; the second is refused.
  desktop->faults().add({sim::Call::send_input, std::nullopt, 3u, sim::FaultAction::fail(5)});
  const auto refused = click_at(*desktop, 1, 1, 1, 4, std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), input_refused());
  EXPECT_EQ(refused.error().message().size(), 117u);
  EXPECT_EQ(describe(desktop->input_log()), "M8001 1,1, M2 0,0, M4 0,0");

  auto blank_loaded = sim::SimDesktop::from_text(R"({"desktop": {"screen": [0, 0]}})", clock);
  ASSERT_TRUE(blank_loaded);
  auto& blank = **blank_loaded;
  const auto no_screen = shared::AgentError::py("OSError", "no screen");
  EXPECT_EQ(click_at(blank, 1, 1, 1, 1, std::nullopt), std::unexpected(no_screen));
  EXPECT_EQ(scroll_at(blank, 1, 1, 0, 100), std::unexpected(no_screen));
  EXPECT_EQ(pointer_button(blank, 1, 1, 1, true), std::unexpected(no_screen));
  EXPECT_TRUE(blank.input_log().empty());
}

TEST(AgentPointerTest, ScrollTable) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const std::string w = "M800 0,0 w";    // vertical wheel
  const std::string h = "M1000 0,0 w";   // horizontal wheel
  struct Row {
    double dx;
    double dy;
    std::string sent;  // after the move
    std::size_t pauses;
  };
  std::string long_run;
  for (int i = 0; i < 25; ++i) long_run += ", " + w + "-120";
  const Row rows[] = {
      {0, 100, ", " + w + "-120, " + w + "-120, " + w + "-60", 3},
      {0, -100, ", " + w + "120, " + w + "120, " + w + "60", 3},
      {0, 0.001, ", " + w + "-1", 1},
      {0, 5000, long_run, 25},
      {0, 40, ", " + w + "-120", 1},
      {30, -40, ", " + w + "120, " + h + "90", 2},
      {100, 0, ", " + h + "120, " + h + "120, " + h + "60", 3},
      {-40, 0, ", " + h + "-120", 1},
      {kNaN, kInf, "", 0},
      {-kInf, 0, "", 0},
      {0, 0, "", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.sent);
    ManualClock clock;
    auto desktop = load(clock);
    ASSERT_NE(desktop, nullptr);
    WindowsPlatform platform(*desktop);
    ASSERT_TRUE(platform.scroll_at(7, 9, row.dx, row.dy));
    EXPECT_EQ(describe(desktop->input_log()), "M8001 7,9" + row.sent);
    EXPECT_EQ(desktop->sleep_log(), std::vector<std::chrono::nanoseconds>(row.pauses, 30ms));
    expect_tagged(*desktop);
  }
}

TEST(AgentPointerTest, NotchesAndButtons) {
  ManualClock clock;
  auto desktop = load(clock);
  ASSERT_NE(desktop, nullptr);
  WindowsPlatform platform(*desktop);
  for (std::uint8_t code = 0; code < 5; ++code) ASSERT_TRUE(platform.wheel_notch(999, 999, code));
  // At the current position: no move; code 4 sends nothing.
  EXPECT_EQ(describe(desktop->input_log()), "M800 0,0 w120, M800 0,0 w-120, M1000 0,0 w-120, M1000 0,0 w120");
  ASSERT_TRUE(platform.pointer_button(5, 6, 3, true));
  ASSERT_TRUE(platform.pointer_button(5, 6, 3, false));
  ASSERT_TRUE(platform.pointer_button(8, 6, 2, true));
  ASSERT_TRUE(platform.pointer_button(8, 6, 9, false));
  const auto log = desktop->input_log();
  EXPECT_EQ(describe({log.begin() + 4, log.end()}),
            "M8001 5,6, M8 0,0, M8001 5,6, M10 0,0, M8001 8,6, M20 0,0, M8001 8,6, M4 0,0");
  expect_tagged(*desktop);
  desktop->set_input_locked(true);
  EXPECT_EQ(platform.wheel_notch(0, 0, 1), std::unexpected(input_refused()));
}

TEST(AgentPointerTest, KeysymLookupTable) {
  using Kind = KeysymKey::Kind;
  struct Row {
    std::uint32_t keysym;
    KeysymKey key;
  };
  const Row rows[] = {
      {0xFFE1, {Kind::modifier, 0xA0, false, 0}},  {0xFFE4, {Kind::modifier, 0xA3, true, 0}},
      {0xFF7E, {Kind::modifier, 0xA4, false, 0}},  {0xFE03, {Kind::modifier, 0xA5, true, 0}},
      {0xFFEB, {Kind::modifier, 0x5B, true, 0}},   {0xFFE8, {Kind::modifier, 0x5C, true, 0}},
      {0xFE20, {Kind::plain, 0x09, false, 0}},     {0xFF51, {Kind::plain, 0x25, true, 0}},
      {0xFF8D, {Kind::plain, 0x0D, true, 0}},      {0xFF0D, {Kind::plain, 0x0D, false, 0}},
      {0xFFB0, {Kind::plain, 0x60, false, 0}},     {0xFFB9, {Kind::plain, 0x69, false, 0}},
      {0xFFBE, {Kind::plain, 0x70, false, 0}},     {0xFFD5, {Kind::plain, 0x87, false, 0}},
      {0xFFAF, {Kind::plain, 0x6F, true, 0}},      {0xFFFF, {Kind::plain, 0x2E, true, 0}},
      {0x20, {Kind::character, 0, false, U' '}},   {0x7E, {Kind::character, 0, false, U'~'}},
      {0xE9, {Kind::character, 0, false, U'é'}},   {0x0100D7FF, {Kind::character, 0, false, 0xD7FF}},
      {0x0110FFFF, {Kind::character, 0, false, 0x10FFFF}},
      {0x7F, {}}, {0x9F, {}}, {0x100, {}}, {0xFE50, {}}, {0x0100D800, {}}, {0x0100DFFF, {}}, {0x010000FF, {}},
      {0x01110000, {}}, {0xFFD6, {}},
  };
  for (const Row& row : rows) EXPECT_EQ(keysym_key(row.keysym), row.key) << std::hex << row.keysym;
}

TEST(AgentPointerTest, KeysymEventTable) {
  struct Row {
    std::vector<std::pair<std::uint32_t, bool>> events;
    const char* sent;
    std::vector<std::uint16_t> held;  // afterwards
  };
  const Row rows[] = {
      // With Control_L held a letter is its key, not the character.
      {{{0xFFE3, true}, {0x61, true}, {0x61, false}}, "A2 d, 41 d, 41 u", {0xA2}},
      {{{0x61, true}, {0x61, false}}, "U61 d, U61 u", {}},
      // A capital is lowered first: Shift does not add to the key.
      {{{0xFFE3, true}, {0xFFE1, true}, {0x41, true}}, "A2 d, A0 d, 41 d", {0xA2, 0xA0}},
      // Shift alone does not make a character a key.
      {{{0xFFE1, true}, {0x61, true}}, "A0 d, U61 d", {0xA0}},
      // Releasing twice: removed once, two key-ups.
      {{{0xFFE1, true}, {0xFFE1, true}, {0xFFE1, false}, {0xFFE1, false}}, "A0 d, A0 d, A0 u, A0 u", {}},
      {{{0xFE50, true}, {0x0100D800, true}}, "", {}},
      {{{0xFFE4, true}, {0xFFEA, true}, {0xFF52, true}, {0xFFFF, false}, {0xFF8D, true}, {0xFFE3, true}},
       "A3 de, A5 de, 26 de, 2E ue, 0D de, A2 d", {0xA3, 0xA5, 0xA2}},
      {{{0xE9, true}, {0xE9, false}}, "UE9 d, UE9 u", {}},
      {{{0x0001F600 + 0x01000000, true}}, "UD83D d, UDE00 d", {}},
      // Alt_R with a character outside every layout: text after all.
      {{{0xFFEA, true}, {0x010020AC, true}}, "A5 de, U20AC d", {0xA5}},
      // Super and a digit: the key.
      {{{0xFFEB, true}, {0x31, true}}, "5B de, 31 d", {0x5B}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.sent);
    ManualClock clock;
    auto desktop = load(clock);
    ASSERT_NE(desktop, nullptr);
    WindowsPlatform platform(*desktop);
    for (const auto& [keysym, down] : row.events) ASSERT_TRUE(platform.keysym_event(keysym, down));
    EXPECT_EQ(describe(desktop->input_log()), row.sent);
    EXPECT_EQ(platform.held_modifiers(), row.held);
    expect_tagged(*desktop);
  }
  // A surrogate pair is one batch.
  ManualClock clock;
  auto desktop = load(clock);
  ASSERT_NE(desktop, nullptr);
  desktop->set_send_input_limit(1);
  WindowsPlatform platform(*desktop);
  EXPECT_EQ(platform.keysym_event(0x0101F600, true), std::unexpected(input_refused()));
}

}  // namespace pointer_test
}  // namespace zor::infra::device_agent::platform
