#include "driver/platform-windows/input/window_delivery.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "platform/sim/desktop.h"

namespace zor::driver::platform_windows::input {
namespace {

using platform::Message;
using platform::WindowId;
using platform::sim::Call;
using platform::sim::FaultAction;
using platform::sim::FaultRule;
using platform::sim::FaultTarget;
using platform::sim::SimDesktop;
namespace wm = platform::window_message;

// A main window whose editor control runs on threads of its own (a panel
// on thread 300 holding an edit box on thread 400), a second application
// with a focused child, and an elevated window.
constexpr const char* kBackgroundDesktop = R"({
  "desktop": {"foreground": "other"},
  "processes": [
    {"pid": 100, "image": "C:\\Apps\\Host.exe", "threads": [200, 300, 400]},
    {"pid": 110, "image": "C:\\Apps\\other.exe", "threads": [210]},
    {"pid": 120, "image": "C:\\Apps\\admin.exe", "threads": [220], "integrity": "high"}
  ],
  "windows": [
    {"id": "target", "hwnd": "0xA10", "class": "Host", "title": "Host", "pid": 100, "thread": 200, "focus": "edit",
     "children": [
       {"id": "panel", "hwnd": "0xA20", "class": "Panel", "thread": 300,
        "children": [{"id": "edit", "hwnd": "0xA30", "class": "Edit", "thread": 400}]}
     ]},
    {"id": "plain", "hwnd": "0xA40", "class": "Plain", "title": "Plain", "pid": 100, "thread": 200},
    {"id": "other", "hwnd": "0xB10", "class": "Other", "title": "Other", "pid": 110, "thread": 210, "focus": "ochild",
     "children": [{"id": "ochild", "hwnd": "0xB20", "class": "Edit"}]},
    {"id": "admin", "hwnd": "0xD10", "class": "Admin", "title": "Admin", "pid": 120, "thread": 220}
  ]
})";

struct PostedMessage {
  std::uint32_t message;
  std::uint64_t wparam;
  std::int64_t lparam;
  friend bool operator==(const PostedMessage&, const PostedMessage&) = default;
};

void PrintTo(const PostedMessage& p, std::ostream* os) {
  *os << std::hex << "{0x" << p.message << ", 0x" << p.wparam << ", 0x" << p.lparam << "}";
}

class WindowDeliveryTest : public ::testing::Test {
 public:
  void load(const Json& patch = Json::object()) {
    Json fixture = Json::parse(kBackgroundDesktop);
    for (const auto& [key, value] : patch.items()) fixture[key] = value;
    auto loaded = SimDesktop::from_json(fixture, clock_);
    ASSERT_TRUE(loaded) << loaded.error();
    desktop_ = std::move(*loaded);
  }
  WindowId id(const char* name) const { return desktop_->window(name); }
  // What the window read, queue flushes left out.
  std::vector<PostedMessage> posted(const char* name) const {
    std::vector<PostedMessage> out;
    for (const Message& m : desktop_->received(id(name))) {
      if (m.message != wm::null) out.push_back({m.message, m.wparam, m.lparam});
    }
    return out;
  }
  std::size_t flushes(const char* name) const {
    std::size_t n = 0;
    for (const Message& m : desktop_->received(id(name))) n += m.message == wm::null ? 1 : 0;
    return n;
  }
  std::chrono::milliseconds elapsed(Clock::Steady start) const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock_.now() - start);
  }

  ManualClock clock_;
  std::unique_ptr<SimDesktop> desktop_;
};

TEST_F(WindowDeliveryTest, FindsTheDeepestFocusedDescendantOnAnyThread) {
  load();
  EXPECT_EQ(resolve_keyboard_target_window(*desktop_, id("target")), id("edit"));
  // No focused descendant, a focus outside the target, a null or dead window.
  EXPECT_EQ(resolve_keyboard_target_window(*desktop_, id("plain")), std::nullopt);
  EXPECT_EQ(resolve_keyboard_target_window(*desktop_, id("panel")), id("edit"));
  EXPECT_EQ(resolve_keyboard_target_window(*desktop_, id("edit")), std::nullopt);
  EXPECT_EQ(resolve_keyboard_target_window(*desktop_, WindowId{}), std::nullopt);
  ASSERT_TRUE(desktop_->destroy_window(id("plain")));
  EXPECT_EQ(resolve_keyboard_target_window(*desktop_, id("plain")), std::nullopt);
  // The foreground application's own thread holds the focus of its child.
  EXPECT_EQ(resolve_keyboard_target_window(*desktop_, id("other")), id("ochild"));
}

TEST_F(WindowDeliveryTest, BackgroundKeyReachesTheFocusedControlWithExactParameters) {
  load();
  const std::vector<std::string> mods{"ctrl", "hyper"};
  ASSERT_TRUE(deliver_background_key_combination(*desktop_, id("target"), "a", mods));
  const std::vector<PostedMessage> expected{{wm::key_down, 0x11, 0x001D0001},
                                     {wm::key_down, 0x41, 0x001E0001},
                                     {wm::key_up, 0x41, 0xC01E0001},
                                     {wm::key_up, 0x11, 0xC01D0001}};
  EXPECT_EQ(posted("edit"), expected);
  EXPECT_TRUE(posted("target").empty());
  EXPECT_EQ(desktop_->windows().foreground_window(), id("other"));
  EXPECT_TRUE(desktop_->input_log().empty());

  // Without a focused descendant the target itself gets the keys.
  ASSERT_TRUE(deliver_background_key_combination(*desktop_, id("plain"), "enter", {}));
  EXPECT_EQ(posted("plain"), (std::vector<PostedMessage>{{wm::key_down, 0x0D, 0x001C0001}, {wm::key_up, 0x0D, 0xC01C0001}}));
}

TEST_F(WindowDeliveryTest, MessagePairAndExtendedBitFollowTheNamesAsWritten) {
  struct Row {
    std::vector<std::string> mods;
    const char* key;
    std::vector<PostedMessage> expected;
  };
  const Row rows[] = {
      {{"Alt"}, "a", {{wm::key_down, 0x12, 0x00380001}, {wm::key_down, 0x41, 0x001E0001},
                      {wm::key_up, 0x41, 0xC01E0001}, {wm::key_up, 0x12, 0xC0380001}}},
      {{"ALT"}, "a", {{wm::key_down, 0x12, 0x00380001}, {wm::key_down, 0x41, 0x001E0001},
                      {wm::key_up, 0x41, 0xC01E0001}, {wm::key_up, 0x12, 0xC0380001}}},
      {{"alt"}, "a", {{wm::sys_key_down, 0x12, 0x00380001}, {wm::sys_key_down, 0x41, 0x001E0001},
                      {wm::sys_key_up, 0x41, 0xC01E0001}, {wm::sys_key_up, 0x12, 0xC0380001}}},
      {{"menu"}, "a", {{wm::sys_key_down, 0x12, 0x00380001}, {wm::sys_key_down, 0x41, 0x001E0001},
                       {wm::sys_key_up, 0x41, 0xC01E0001}, {wm::sys_key_up, 0x12, 0xC0380001}}},
      // Only the main key carries the extended bit, never a modifier, not
      // even the Windows key; modifiers go up in reverse order.
      {{"win", "shift"}, "delete", {{wm::key_down, 0x5B, 0x005B0001}, {wm::key_down, 0x10, 0x002A0001},
                                    {wm::key_down, 0x2E, 0x01530001}, {wm::key_up, 0x2E, 0xC1530001},
                                    {wm::key_up, 0x10, 0xC02A0001}, {wm::key_up, 0x5B, 0xC05B0001}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.mods.front() + "+" + row.key);
    load();
    const auto start = clock_.now();
    ASSERT_TRUE(post_message_key_events(*desktop_, id("plain"), row.key, row.mods));
    EXPECT_EQ(posted("plain"), row.expected);
    EXPECT_EQ(elapsed(start), std::chrono::milliseconds(4));
  }
}

TEST_F(WindowDeliveryTest, ACharacterTheLayoutCannotPressAloneIsOneCharMessage) {
  load();
  ASSERT_TRUE(post_message_key_events(*desktop_, id("plain"), "!", {}));
  EXPECT_EQ(posted("plain"), (std::vector<PostedMessage>{{wm::character, u'!', 1}}));
  const auto empty = post_message_key_events(*desktop_, id("plain"), "", {});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().text(), "Empty key name");
  EXPECT_EQ(posted("plain").size(), 1u);
}

TEST_F(WindowDeliveryTest, AFailedPostStopsWithTheSystemTextAndKeepsEarlierPosts) {
  load();
  desktop_->faults().add(FaultRule{Call::post_message, std::nullopt, 2, FaultAction::fail(1816)});
  const std::vector<std::string> mods{"ctrl"};
  const auto result = post_message_key_events(*desktop_, id("plain"), "a", mods);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "Not enough quota is available to process this command.");
  // The Ctrl down stays posted without its up.
  EXPECT_EQ(posted("plain"), (std::vector<PostedMessage>{{wm::key_down, 0x11, 0x001D0001}}));

  const auto dead = post_key_press(*desktop_, WindowId{0xDEAD}, 0x0D);
  ASSERT_FALSE(dead);
  EXPECT_EQ(dead.error().text(), "Invalid window handle.");
}

TEST_F(WindowDeliveryTest, BackgroundTextPostsCharactersAndRealTabPresses) {
  load();
  const auto start = clock_.now();
  ASSERT_TRUE(deliver_background_chars(*desktop_, id("plain"), "ab\tc", 0));
  const std::vector<PostedMessage> expected{{wm::character, u'a', 1},
                                     {wm::character, u'b', 1},
                                     {wm::key_down, 0x09, 0x000F0001},
                                     {wm::key_up, 0x09, 0xC00F0001},
                                     {wm::character, u'c', 1}};
  EXPECT_EQ(posted("plain"), expected);
  // Chunks "ab", Tab, "c": a flush and 2 ms per unit after each character
  // chunk, a flush and 4 ms after the Tab (plus its own 4 ms), a last flush.
  EXPECT_EQ(flushes("plain"), 2u * 4u);
  EXPECT_EQ(elapsed(start), std::chrono::milliseconds(4 + 4 + 2 * 2 + 2));
}

TEST_F(WindowDeliveryTest, PausedTextWaitsPerCharacterAndFlushesEveryThirtyTwo) {
  load();
  const auto start = clock_.now();
  ASSERT_TRUE(deliver_background_chars(*desktop_, id("plain"), std::string(40, 'x') + "\n", 50));
  EXPECT_EQ(posted("plain").size(), 42u);
  // 40 characters at 54 ms, the Enter at 4 + 74 ms; one flush after 32
  // characters, one after the Enter, one at the end.
  EXPECT_EQ(elapsed(start), std::chrono::milliseconds(40 * 54 + 4 + 74));
  EXPECT_EQ(flushes("plain"), 2u * 3u);
}

TEST_F(WindowDeliveryTest, UnpausedTextGoesOutInBurstsOfSixteenWithPairsKeptWhole) {
  load();
  // 15 letters, then a character outside the basic plane (two units): the
  // pair does not fit the first burst and starts the second.
  std::string text(15, 'x');
  text += "\xF0\x9F\x98\x80";
  text += std::string(20, 'y');
  const auto start = clock_.now();
  ASSERT_TRUE(deliver_background_chars(*desktop_, id("plain"), text, 0));
  const auto got = posted("plain");
  ASSERT_EQ(got.size(), 37u);
  EXPECT_EQ(got[15].wparam, 0xD83Du);
  EXPECT_EQ(got[16].wparam, 0xDE00u);
  // Bursts of 15, 16, 6 units: a flush and 2 ms per unit each, a last flush.
  EXPECT_EQ(flushes("plain"), 2u * 4u);
  EXPECT_EQ(elapsed(start), std::chrono::milliseconds(2 * 37));
}

TEST_F(WindowDeliveryTest, FlushesCostTheirTimeoutOnAHungTargetAndNeverFail) {
  load({{"threads", {{{"thread", 200}, {"pump", "hung"}}}}});
  const auto start = clock_.now();
  ASSERT_TRUE(deliver_background_chars(*desktop_, id("plain"), "ab", 0));
  // One burst: two flushes of two 250 ms sends, 2 ms per unit.
  EXPECT_EQ(elapsed(start), std::chrono::milliseconds(4 * 250 + 2 * 2));
}

TEST_F(WindowDeliveryTest, TheIntegrityCheckComesFirst) {
  load();
  const auto refused = deliver_background_key_combination(*desktop_, id("admin"), "a", {});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().text().starts_with("UIPI: target hwnd 0xd10"));
  EXPECT_TRUE(posted("admin").empty());
}

TEST_F(WindowDeliveryTest, KeyTaskChoosesTheDelivery) {
  load();
  KeyCombination task{id("plain"), "a", {}, KeyDelivery::foreground, std::nullopt};
  const auto typed = deliver_key_combination(*desktop_, task);
  ASSERT_TRUE(typed) << typed.error().text();
  EXPECT_FALSE(desktop_->input_log().empty());
  EXPECT_EQ(desktop_->windows().foreground_window(), id("other"));

  // The background task neither raises nor types through the input stream.
  load();
  task.delivery = KeyDelivery::background;
  task.target = id("target");
  ASSERT_TRUE(deliver_key_combination(*desktop_, task));
  EXPECT_EQ(posted("edit").size(), 2u);
  EXPECT_TRUE(desktop_->input_log().empty());
  EXPECT_EQ(desktop_->windows().foreground_window(), id("other"));
  task.target = WindowId{};
  task.delivery = KeyDelivery::foreground;
  const auto null_target = deliver_key_combination(*desktop_, task);
  ASSERT_FALSE(null_target);
  EXPECT_EQ(null_target.error().text(), "invalid target hwnd");
}

TEST_F(WindowDeliveryTest, ModifierRecordsGoDownInOrderAndUpInReverse) {
  load();
  const std::vector<std::string> mods{"shift", "nope", "Ctrl"};
  const ModifierInputs built = build_modifier_inputs(desktop_->input(), mods);
  namespace kf = platform::keyboard_flags;
  EXPECT_EQ(built.downs, (std::vector<platform::InputRecord>{platform::InputRecord::key({0, 0x2A, kf::scan_code, 0, 0}),
                                                             platform::InputRecord::key({0, 0x1D, kf::scan_code, 0, 0})}));
  EXPECT_EQ(built.ups,
            (std::vector<platform::InputRecord>{platform::InputRecord::key({0, 0x1D, kf::scan_code | kf::key_up, 0, 0}),
                                                platform::InputRecord::key({0, 0x2A, kf::scan_code | kf::key_up, 0, 0})}));
}

}  // namespace
}  // namespace zor::driver::platform_windows::input
