#include "infra/device-agent/platform/windows/input.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/tests/pause_clock.h"
#include "infra/device-agent/platform/windows_platform.h"
#include "platform/sim/desktop.h"
#include "platform/sim/faults.h"

namespace zor::infra::device_agent::platform {
namespace {

namespace sim = zor::platform::sim;
namespace seam = zor::platform;
using shared::AgentError;
using namespace std::chrono_literals;

using zor::testing_support::PauseClock;

std::unique_ptr<sim::SimDesktop> load(Clock& clock, const std::string& desktop = "{}",
                                      const std::string& layout = "en-US") {
  auto loaded = sim::SimDesktop::from_text(R"({"self": {"layout": ")" + layout + R"("}, "desktop": )" + desktop + R"(,
    "processes": [{"pid": 100, "image": "C:\\Apps\\notepad.exe"}],
    "windows": [{"id": "main", "class": "Notepad", "title": "notes", "pid": 100, "rect": [0, 0, 800, 600],
                 "foreground": true}]})",
                                           clock);
  EXPECT_TRUE(loaded) << loaded.error();
  return loaded ? std::move(*loaded) : nullptr;
}

// The log as text: "A2 d" a key down, "2E ue" an extended key up, "U2B d" a
// Unicode unit; mouse records as "M flags dx,dy".
std::string describe(const std::vector<seam::InputRecord>& log) {
  std::string out;
  for (const auto& record : log) {
    if (!out.empty()) out += ", ";
    char text[48];
    if (record.type == seam::InputType::mouse) {
      std::snprintf(text, sizeof text, "M%X %d,%d", record.mouse.flags, record.mouse.dx, record.mouse.dy);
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

// Every record carries the agent's tag and time 0; key records their scan
// code, Unicode records their unit.
void expect_tagged(sim::SimDesktop& desktop) {
  for (const auto& record : desktop.input_log()) {
    if (record.type == seam::InputType::mouse) {
      EXPECT_EQ(record.mouse.extra_info, kInjectedInputTag);
      EXPECT_EQ(record.mouse.time, 0u);
      EXPECT_EQ(record.mouse.mouse_data, 0u);
    } else {
      EXPECT_EQ(record.keyboard.extra_info, kInjectedInputTag);
      EXPECT_EQ(record.keyboard.time, 0u);
      if ((record.keyboard.flags & seam::keyboard_flags::unicode) == 0) {
        EXPECT_EQ(record.keyboard.scan,
                  desktop.input().map_virtual_key(record.keyboard.vk, seam::map_virtual_key_type::vk_to_vsc));
      }
    }
  }
}

TEST(AgentInputTest, CombinationTable) {
  struct Row {
    const char* combo;
    const char* layout;
    const char* sent;  // the log, or the error's text
  };
  const std::string no_key = "no such key: ";
  const Row rows[] = {
      // "+" and its runs.
      {"+", "en-US", "U2B d, U2B u"},
      {"+++", "en-US", "U2B d, U2B u"},
      {"ctrl++", "en-US", "A2 d, A0 d, BB d, BB u, A0 u, A2 u"},
      {"ctrl+", "en-US", "!no such key: "},
      {"ctrl++a", "en-US", "!no such modifier: "},
      {"", "en-US", "!no such key: "},
      // Letters, digits, names in any case, symbol names as written.
      {"A", "en-US", "A0 d, 41 d, 41 u, A0 u"},
      {"shift+A", "en-US", "A0 d, 41 d, 41 u, A0 u"},
      {"a", "en-US", "41 d, 41 u"},
      {"1", "en-US", "31 d, 31 u"},
      {" ", "en-US", "20 d, 20 u"},
      {"Enter", "en-US", "0D d, 0D u"},
      {"ENTER", "en-US", "0D d, 0D u"},
      {"enter", "en-US", "0D d, 0D u"},
      {"bac\xE2\x84\xAAspace", "en-US", "08 d, 08 u"},  // a Kelvin sign lower-cases to "k"
      {"Plus", "en-US", "!no such key: Plus"},
      {"plus", "en-US", "U2B d, U2B u"},
      {"ctrl+plus", "en-US", "A2 d, A0 d, BB d, BB u, A0 u, A2 u"},
      // Modifiers: a modifier as the key, repeats, unknown names.
      {"ctrl+shift", "en-US", "A2 d, A0 d, A0 u, A2 u"},
      {"ctrl+control+a", "en-US", "A2 d, 41 d, 41 u, A2 u"},
      {"CTRL+Alt+del", "en-US", "A2 d, A4 d, 2E de, 2E ue, A4 u, A2 u"},
      {"win+r", "en-US", "5B de, 52 d, 52 u, 5B ue"},
      {"x+a", "en-US", "!no such modifier: x"},
      {"ctrl+x+a", "en-US", "!no such modifier: x"},
      // Function and keypad keys.
      {"f24", "en-US", "87 d, 87 u"},
      {"F5", "en-US", "74 d, 74 u"},
      {"f+1", "en-US", "!no such modifier: f"},
      {"f25", "en-US", "!no such key: f25"},
      {"f0", "en-US", "!no such key: f0"},
      {"f", "en-US", "46 d, 46 u"},
      {"kp_9", "en-US", "69 d, 69 u"},
      // The split at "+" comes first: "kp_" is a modifier part here.
      {"kp_+9", "en-US", "!no such modifier: kp_"},
      {"kp_10", "en-US", "!no such key: kp_10"},
      {"kp_99999999999999999999", "en-US", "!no such key: kp_99999999999999999999"},
      {"kp_enter", "en-US", "0D de, 0D ue"},
      // The extended set.
      {"up", "en-US", "26 de, 26 ue"},
      {"Left", "en-US", "25 de, 25 ue"},
      {"insert", "en-US", "2D de, 2D ue"},
      {"delete", "en-US", "2E de, 2E ue"},
      {"xf86audioplay", "en-US", "B3 de, B3 ue"},
      {"kp_divide", "en-US", "6F de, 6F ue"},
      // Characters with modifiers: the layout first, then the US table.
      {"ctrl+\xC3\xA9", "fr-CA", "A2 d, BF d, BF u, A2 u"},
      {"ctrl+\xC3\xA9", "en-US", "!no such key: \xC3\xA9"},
      {"ctrl+?", "en-US", "A2 d, A0 d, BF d, BF u, A0 u, A2 u"},
      {"ctrl+?", "fr-CA", "A2 d, A0 d, BF d, BF u, A0 u, A2 u"},
      {"ctrl+numbersign", "fr-CA", "A2 d, A0 d, 33 d, 33 u, A0 u, A2 u"},
      {"ctrl+\xF0\x9F\x98\x80", "en-US", "!no such key: \xF0\x9F\x98\x80"},
      {"ctrl+\xFF", "en-US", "!no such key: \xEF\xBF\xBD"},
      // A character alone is typed.
      {"\xC3\xA9", "en-US", "UE9 d, UE9 u"},
      {"ab", "en-US", "!no such key: ab"},
  };
  for (const Row& row : rows) {
    ManualClock clock;
    auto desktop = load(clock, "{}", row.layout);
    ASSERT_NE(desktop, nullptr);
    WindowsPlatform platform(*desktop);
    const auto sent = platform.key_combo_press(row.combo);
    const std::string expected = row.sent;
    if (expected.starts_with("!")) {
      EXPECT_EQ(sent, std::unexpected(AgentError::bad_request(expected.substr(1)))) << row.combo;
      EXPECT_TRUE(desktop->input_log().empty()) << row.combo;
    } else {
      EXPECT_TRUE(sent) << row.combo << ": " << sent.error().message();
      EXPECT_EQ(describe(desktop->input_log()), expected) << row.combo << " (" << row.layout << ")";
    }
    expect_tagged(*desktop);
  }
}

TEST(AgentInputTest, ChordRecordsAreExact) {
  ManualClock clock;
  auto desktop = load(clock);
  ASSERT_NE(desktop, nullptr);
  ASSERT_TRUE(key_combo_send(*desktop, "ctrl+alt+Delete", {}));
  using seam::InputRecord;
  using seam::KeyboardInput;
  constexpr std::uint32_t up = seam::keyboard_flags::key_up;
  constexpr std::uint32_t ext = seam::keyboard_flags::extended_key;
  const std::vector<InputRecord> expected{
      InputRecord::key(KeyboardInput{0xA2, 0x1D, 0, 0, 0x7E4D0001}),
      InputRecord::key(KeyboardInput{0xA4, 0x38, 0, 0, 0x7E4D0001}),
      InputRecord::key(KeyboardInput{0x2E, 0x53, ext, 0, 0x7E4D0001}),
      InputRecord::key(KeyboardInput{0x2E, 0x53, ext | up, 0, 0x7E4D0001}),
      InputRecord::key(KeyboardInput{0xA4, 0x38, up, 0, 0x7E4D0001}),
      InputRecord::key(KeyboardInput{0xA2, 0x1D, up, 0, 0x7E4D0001}),
  };
  EXPECT_EQ(desktop->input_log(), expected);
}

TEST(AgentInputTest, TheRefusalTextIsFixed) {
  const AgentError refused = input_refused();
  EXPECT_EQ(shared::agent_error_text(refused),
            "OSError: Windows refused the input: the window in front runs as administrator, or a secure screen "
            "(UAC, the lock screen) is up");
  EXPECT_EQ(refused.exception(), "OSError");
  EXPECT_EQ(refused.message().size(), 117u);
}

TEST(AgentInputTest, HeldModifiersAreReleasedFirstInOneBatch) {
  ManualClock clock;
  // The person holds Shift and right Alt.
  auto desktop = load(clock, R"({"held_keys": [160, 165]})");
  ASSERT_NE(desktop, nullptr);
  EXPECT_LT(desktop->input().async_key_state(0xA0), 0);
  // The chord's own batch is refused: the release went alone, whole.
  desktop->faults().add({sim::Call::send_input, std::nullopt, 2, sim::FaultAction::fail(5)});
  EXPECT_EQ(key_combo_send(*desktop, "ctrl+a", {}), std::unexpected(input_refused()));
  EXPECT_EQ(describe(desktop->input_log()), "A0 u, A5 ue");
  const auto log = desktop->input_log();
  EXPECT_EQ(log[1].keyboard.scan, 0x38);
  EXPECT_EQ(desktop->input().async_key_state(0xA0), 0);
  EXPECT_EQ(desktop->input().async_key_state(0xA5), 0);
  // Released: the next combination sends only its chord.
  desktop->faults().clear();
  ASSERT_TRUE(key_combo_send(*desktop, "ctrl+a", {}));
  EXPECT_EQ(describe(desktop->input_log()), "A0 u, A5 ue, A2 d, 41 d, 41 u, A2 u");
  expect_tagged(*desktop);

  // A combination that does not parse releases nothing.
  ASSERT_TRUE(desktop->hold_key(0xA0, true));
  const std::size_t before = desktop->input_log().size();
  EXPECT_FALSE(key_combo_send(*desktop, "hyper+a", {}));
  EXPECT_EQ(desktop->input_log().size(), before);
  EXPECT_LT(desktop->input().async_key_state(0xA0), 0);
}

TEST(AgentInputTest, ShortfallsStopTheCombination) {
  struct Row {
    const char* held;
    std::size_t limit;
    const char* sent;
  };
  const Row rows[] = {
      {R"({"held_keys": [160, 165]})", 1, "A0 u"},      // the release taken in part: nothing further
      {"{}", 3, "A2 d, 41 d, 41 u"},                    // the chord taken in part
      {R"({"input_locked": true})", 10, ""},            // a secure screen takes nothing
  };
  for (const Row& row : rows) {
    ManualClock clock;
    auto desktop = load(clock, row.held);
    ASSERT_NE(desktop, nullptr);
    desktop->set_send_input_limit(row.limit);
    EXPECT_EQ(key_combo_send(*desktop, "ctrl+a", {}), std::unexpected(input_refused())) << row.held;
    EXPECT_EQ(describe(desktop->input_log()), row.sent) << row.held;
  }
}

TEST(AgentInputTest, TypingSendsABatchACharacterAndStops) {
  PauseClock clock;
  auto desktop = load(clock);
  ASSERT_NE(desktop, nullptr);
  std::vector<std::size_t> logged_at_pause;
  clock.after_pause = [&](std::chrono::nanoseconds pause) {
    EXPECT_EQ(pause, 8ms);
    logged_at_pause.push_back(desktop->input_log().size());
  };
  const auto start = clock.now();
  ASSERT_TRUE(type_text(*desktop, "a\xF0\x9F\x98\x80" "b", {}));
  EXPECT_EQ(logged_at_pause, (std::vector<std::size_t>{2, 6, 8}));
  EXPECT_EQ(clock.now() - start, 24ms);
  EXPECT_EQ(describe(desktop->input_log()), "U61 d, U61 u, UD83D d, UD83D u, UDE00 d, UDE00 u, U62 d, U62 u");
  for (const auto& record : desktop->input_log()) {
    EXPECT_EQ(record.keyboard.vk, 0);
    EXPECT_EQ(record.keyboard.flags & ~seam::keyboard_flags::key_up, seam::keyboard_flags::unicode);
  }
  expect_tagged(*desktop);

  // The caller goes while the emoji's pause runs: "b" is not typed.
  auto stopped_desktop = load(clock);
  ASSERT_NE(stopped_desktop, nullptr);
  WindowsPlatform platform(*stopped_desktop);
  std::stop_source caller;
  int pauses = 0;
  clock.after_pause = [&](std::chrono::nanoseconds) {
    if (++pauses == 2) caller.request_stop();
  };
  EXPECT_EQ(platform.type_text("a\xF0\x9F\x98\x80" "b", caller.get_token()),
            std::unexpected(AgentError::py("Stopped", "the typing was stopped: its caller went")));
  EXPECT_EQ(describe(stopped_desktop->input_log()), "U61 d, U61 u, UD83D d, UD83D u, UDE00 d, UDE00 u");

  // A refused character ends the typing there.
  auto refused_desktop = load(clock);
  ASSERT_NE(refused_desktop, nullptr);
  refused_desktop->faults().add({sim::Call::send_input, std::nullopt, 2, sim::FaultAction::fail(5)});
  EXPECT_EQ(type_text(*refused_desktop, "abc", {}), std::unexpected(input_refused()));
  EXPECT_EQ(describe(refused_desktop->input_log()), "U61 d, U61 u");
}

// Counts the calls of one kind, letting them through.
std::uint32_t watch(sim::SimDesktop& desktop, sim::Call call) {
  return desktop.faults().add({call, std::nullopt, std::nullopt, sim::FaultAction::delay(0ns)});
}

TEST(AgentInputTest, PointerMoveTable) {
  struct Row {
    const char* screen;
    std::int64_t x, y;
    const char* sent;
    std::size_t corrections;  // SetCursorPos calls
  };
  const Row rows[] = {
      {"[1, 1]", 0, 0, "M8001 0,0", 0},
      {"[1, 600]", 700, 300, "M8001 0,32822", 1},
      {"[1920, 1080]", -5, -5, "M8001 0,0", 1},
      {"[1920, 1080]", 5000, 9000, "M8001 65535,65535", 1},
      {"[1920, 1080]", 100, 100, "M8001 3430,6098", 0},
      {"[1920, 1080]", 1919, 1079, "M8001 65518,65505", 0},
      {"[1920, 1080]", std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min(),
       "M8001 65535,0", 1},
  };
  for (const Row& row : rows) {
    ManualClock clock;
    auto desktop = load(clock, std::string(R"({"screen": )") + row.screen + "}");
    ASSERT_NE(desktop, nullptr);
    const auto set = watch(*desktop, sim::Call::set_cursor_pos);
    WindowsPlatform platform(*desktop);
    EXPECT_TRUE(platform.mouse_move_to(row.x, row.y)) << row.x;
    EXPECT_EQ(describe(desktop->input_log()), row.sent) << row.x;
    EXPECT_EQ(desktop->faults().hits(set), row.corrections) << row.x;
    expect_tagged(*desktop);

    // The screen stream's move is the same move.
    auto other = load(clock, std::string(R"({"screen": )") + row.screen + "}");
    ASSERT_NE(other, nullptr);
    WindowsPlatform other_platform(*other);
    EXPECT_TRUE(other_platform.pointer_move_to(row.x, row.y));
    EXPECT_EQ(other->input_log(), desktop->input_log());
  }
}

TEST(AgentInputTest, PointerMoveFailures) {
  ManualClock clock;
  // No screen: nothing is sent.
  auto blank = load(clock, R"({"screen": [0, 0]})");
  ASSERT_NE(blank, nullptr);
  EXPECT_EQ(mouse_move_to(*blank, 1, 1), std::unexpected(AgentError::py("OSError", "no screen")));
  EXPECT_TRUE(blank->input_log().empty());

  // The cursor cannot be read after the move: still a success, no correction.
  auto desktop = load(clock);
  ASSERT_NE(desktop, nullptr);
  desktop->faults().add({sim::Call::get_cursor_pos, std::nullopt, std::nullopt, sim::FaultAction::fail(5)});
  const auto set = watch(*desktop, sim::Call::set_cursor_pos);
  EXPECT_TRUE(mouse_move_to(*desktop, -5, 3));
  EXPECT_EQ(desktop->faults().hits(set), 0u);
  // ... and the pointer's position answers the system's text.
  WindowsPlatform platform(*desktop);
  EXPECT_EQ(platform.cursor_position(),
            std::unexpected(AgentError::py("OSError", "GetCursorPos: Access is denied.")));

  // A correction that fails is no error either; a refused move is.
  auto other = load(clock);
  ASSERT_NE(other, nullptr);
  other->faults().add({sim::Call::set_cursor_pos, std::nullopt, std::nullopt, sim::FaultAction::fail(5)});
  EXPECT_TRUE(mouse_move_to(*other, -5, 3));
  other->set_input_locked(true);
  EXPECT_EQ(mouse_move_to(*other, 5, 3), std::unexpected(input_refused()));
  other->set_input_locked(false);
  EXPECT_EQ(cursor_position(*other), (ScreenPoint{0, 3}));
}

TEST(AgentInputTest, DragMovesInTenthsAndAlwaysLetsGo) {
  // On a screen 65536 pixels wide a pixel's absolute coordinate is the
  // pixel itself, so the log shows the points.
  PauseClock clock;
  auto desktop = load(clock, R"({"screen": [65536, 65536]})");
  ASSERT_NE(desktop, nullptr);
  std::vector<std::size_t> logged_at_pause;
  clock.after_pause = [&](std::chrono::nanoseconds pause) {
    EXPECT_EQ(pause, 10ms);
    logged_at_pause.push_back(desktop->input_log().size());
  };
  WindowsPlatform platform(*desktop);
  ASSERT_TRUE(platform.drag_left_button(10, 10, 25, 5));
  // Halves go away from zero: 11.5 → 12, 14.5 → 15, 9.5 → 10, 8.5 → 9.
  EXPECT_EQ(describe(desktop->input_log()),
            "M8001 10,10, M2 0,0, M8001 12,10, M8001 13,9, M8001 15,9, M8001 16,8, M8001 18,8, M8001 19,7, "
            "M8001 21,7, M8001 22,6, M8001 24,6, M8001 25,5, M4 0,0");
  EXPECT_EQ(logged_at_pause, (std::vector<std::size_t>{3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
  expect_tagged(*desktop);

  struct Row {
    std::uint32_t refused_call;  // the SendInput refused: 1 the first move, 2 the button down, ...
    std::size_t logged;
    const char* last;
  };
  const Row rows[] = {
      {1, 0, ""},            // the first move: nothing else
      {2, 1, "M8001 0,0"},   // the button down: no release either
      {5, 5, "M4 0,0"},      // the third step: the button still goes up
      {13, 12, "M8001 50,50"},  // the button up itself
  };
  clock.after_pause = nullptr;
  for (const Row& row : rows) {
    auto failing = load(clock, R"({"screen": [65536, 65536]})");
    ASSERT_NE(failing, nullptr);
    failing->faults().add({sim::Call::send_input, std::nullopt, row.refused_call, sim::FaultAction::fail(5)});
    EXPECT_EQ(drag_left_button(*failing, 0, 0, 50, 50), std::unexpected(input_refused())) << row.refused_call;
    const auto log = failing->input_log();
    EXPECT_EQ(log.size(), row.logged) << row.refused_call;
    if (!log.empty()) EXPECT_EQ(describe({log.back()}), row.last) << row.refused_call;
  }
  // A failing step whose release is refused too answers the step's error.
  auto both = load(clock, R"({"screen": [65536, 65536]})");
  ASSERT_NE(both, nullptr);
  both->faults().add({sim::Call::send_input, std::nullopt, 5, sim::FaultAction::fail(5)});
  both->faults().add({sim::Call::send_input, std::nullopt, 6, sim::FaultAction::fail(5)});
  EXPECT_EQ(drag_left_button(*both, 0, 0, 50, 50), std::unexpected(input_refused()));
  EXPECT_EQ(describe(both->input_log()), "M8001 0,0, M2 0,0, M8001 5,5, M8001 10,10");
}

TEST(AgentInputTest, CombinationListsArePacedAndStopAtTheFirstError) {
  PauseClock clock;
  std::vector<std::chrono::nanoseconds> pauses;
  clock.after_pause = [&](std::chrono::nanoseconds pause) { pauses.push_back(pause); };
  auto desktop = load(clock);
  ASSERT_NE(desktop, nullptr);
  WindowsPlatform platform(*desktop);
  ASSERT_TRUE(platform.key_combos_press({"a", "ctrl+b", "Tab"}));
  EXPECT_EQ(describe(desktop->input_log()), "41 d, 41 u, A2 d, 42 d, 42 u, A2 u, 09 d, 09 u");
  EXPECT_EQ(pauses, (std::vector<std::chrono::nanoseconds>{40ms, 40ms}));

  pauses.clear();
  auto failing = load(clock);
  ASSERT_NE(failing, nullptr);
  WindowsPlatform failing_platform(*failing);
  EXPECT_EQ(failing_platform.key_combos_press({"a", "x+b", "c"}),
            std::unexpected(AgentError::bad_request("no such modifier: x")));
  EXPECT_EQ(describe(failing->input_log()), "41 d, 41 u");
  EXPECT_EQ(pauses, (std::vector<std::chrono::nanoseconds>{40ms}));

  pauses.clear();
  EXPECT_TRUE(failing_platform.key_combos_press({}));
  EXPECT_EQ(failing->input_log().size(), 2u);
  EXPECT_TRUE(pauses.empty());
}

TEST(AgentInputTest, HeldKeysFixtureIsChecked) {
  ManualClock clock;
  for (const char* bad : {R"({"held_keys": 160})", R"({"held_keys": [0]})", R"({"held_keys": [256]})",
                          R"({"held_keys": ["shift"]})"}) {
    auto loaded = sim::SimDesktop::from_text(std::string(R"({"desktop": )") + bad + "}", clock);
    EXPECT_FALSE(loaded) << bad;
  }
}

}  // namespace
}  // namespace zor::infra::device_agent::platform
