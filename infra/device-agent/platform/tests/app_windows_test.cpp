#include "infra/device-agent/platform/app_windows.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "common/clock.h"
#include "platform/sim/desktop.h"

namespace zor::infra::device_agent::platform {
namespace {

namespace sim = zor::platform::sim;
using zor::platform::InputRecord;
using zor::platform::KeyboardInput;

// A desktop of the windows the listing rule must tell apart, topmost
// first. Notepad (100) has a version resource; "nameless" (200) has none,
// so its name is its file's stem; process 300 cannot be opened, so it has no
// name; the frame host (400) frames the calculator (500).
constexpr const char* kListingFixture = R"({
  "desktop": {"foreground": "dialog"},
  "processes": [
    {"pid": 100, "image": "C:\\Apps\\notepad.exe", "threads": [101],
     "version": {"file_description": {"040904b0": "Notepad"}}},
    {"pid": 200, "image": "C:\\Apps\\nameless.exe"},
    {"pid": 300, "image": "C:\\Apps\\secret.exe", "deny_access": ["query_limited_information"]},
    {"pid": 400, "image": "C:\\Windows\\System32\\ApplicationFrameHost.exe"},
    {"pid": 500, "image": "C:\\Program Files\\WindowsApps\\Calculator.exe",
     "version": {"file_description": {"040904b0": "Calculator"}}}
  ],
  "windows": [
    {"id": "dialog", "class": "#32770", "title": "Save As", "pid": 100, "owner": "main", "rect": [50, 60, 450, 360]},
    {"id": "main", "class": "Notepad", "title": "notes - Notepad", "pid": 100,
     "rect": [0, 0, 800, 600], "frame": [7, 0, 793, 593]},
    {"id": "tool", "class": "Palette", "title": "Tools", "pid": 100, "ex_style": ["tool_window"], "rect": [0, 0, 50, 50]},
    {"id": "cloaked", "class": "Notepad", "title": "Elsewhere", "pid": 100, "cloaked": true, "rect": [0, 0, 50, 50]},
    {"id": "cloak_unknown", "class": "Notepad", "title": "Cloak unknown", "pid": 100, "rect": [0, 0, 60, 40]},
    {"id": "owned_untitled", "class": "Popup", "pid": 100, "owner": "main", "rect": [0, 0, 50, 50]},
    {"id": "owned_app_window", "class": "Popup", "title": "Find", "pid": 100, "owner": "main",
     "ex_style": ["app_window"], "rect": [0, 0, 70, 30]},
    {"id": "owned_titled", "class": "Popup", "title": "Not a dialog", "pid": 100, "owner": "main", "rect": [0, 0, 50, 50]},
    {"id": "untitled_named", "class": "Plain", "pid": 200, "rect": [10, 10, 110, 60], "minimized": true},
    {"id": "untitled_anonymous", "class": "Plain", "pid": 300, "rect": [10, 10, 110, 60]},
    {"id": "titled_anonymous", "class": "Plain", "title": "Vault", "pid": 300, "rect": [10, 10, 110, 60]},
    {"id": "zero", "class": "Notepad", "title": "Zero", "pid": 100, "rect": [10, 10, 10, 60]},
    {"id": "tray", "class": "Shell_TrayWnd", "title": "Taskbar", "pid": 100, "rect": [0, 1040, 1920, 1080]},
    {"id": "tray2", "class": "Shell_SecondaryTrayWnd", "title": "Taskbar", "pid": 100, "rect": [0, 0, 10, 10]},
    {"id": "progman", "class": "Progman", "title": "Program Manager", "pid": 100, "rect": [0, 0, 1920, 1080]},
    {"id": "workerw", "class": "WorkerW", "title": "Desk", "pid": 100, "rect": [0, 0, 1920, 1080]},
    {"id": "no_frame", "class": "Notepad", "title": "No frame", "pid": 100, "rect": [100, 100, 300, 200],
     "frame_error": "0x80070006"},
    {"id": "hidden", "class": "Notepad", "title": "Hidden", "pid": 100, "visible": false, "rect": [0, 0, 50, 50]},
    {"id": "afh", "class": "ApplicationFrameWindow", "title": "Calculator", "pid": 400, "rect": [200, 200, 520, 700],
     "children": [{"class": "ApplicationFrameTitleBarWindow", "rect": [200, 200, 520, 230]},
                  {"class": "Windows.UI.Core.CoreWindow", "pid": 500, "rect": [200, 230, 520, 700]}]}
  ],
  "faults": [{"call": "cloaked", "window": "cloak_unknown", "fail": "0x80263001"}]
})";

std::unique_ptr<sim::SimDesktop> load_app_desktop(const std::string& text) {
  auto loaded = sim::SimDesktop::from_text(text);
  EXPECT_TRUE(loaded) << loaded.error();
  return loaded ? std::move(*loaded) : nullptr;
}

class AppWindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    desktop_ = load_app_desktop(kListingFixture);
    ASSERT_NE(desktop_, nullptr);
  }
  std::string id_of(const char* name) const { return window_id_text(desktop_->window(name)); }
  WindowRecord listed(const char* name, std::string app, std::string title, std::uint32_t pid,
                      std::array<std::int64_t, 4> box, bool active, bool hidden) const {
    return WindowRecord{id_of(name), std::move(app), std::move(title), pid, box[0], box[1], box[2], box[3],
                        active, hidden};
  }

  std::unique_ptr<sim::SimDesktop> desktop_;
  audio::DisplayNameCache names_;
};

TEST_F(AppWindowsTest, ListsApplicationWindowsAsTheTaskbarWould) {
  const std::vector<WindowRecord> expected{
      // The foreground window, and its root owner.
      listed("dialog", "Notepad", "Save As", 100, {50, 60, 400, 300}, true, false),
      listed("main", "Notepad", "notes - Notepad", 100, {7, 0, 786, 593}, true, false),
      // A compositor that cannot say whether it hides the window shows it.
      listed("cloak_unknown", "Notepad", "Cloak unknown", 100, {0, 0, 60, 40}, false, false),
      // Owned, but an application window of its own.
      listed("owned_app_window", "Notepad", "Find", 100, {0, 0, 70, 30}, false, false),
      // Untitled, named after its executable; minimised windows keep their place.
      listed("untitled_named", "nameless", "", 200, {-32000, -32000, 160, 28}, false, true),
      // Titled without a display name.
      listed("titled_anonymous", "", "Vault", 300, {10, 10, 100, 50}, false, false),
      // No compositor frame: the window rectangle.
      listed("no_frame", "Notepad", "No frame", 100, {100, 100, 200, 100}, false, false),
      // The frame host reports the framed application.
      listed("afh", "Calculator", "Calculator", 500, {200, 200, 320, 500}, false, false),
  };
  EXPECT_EQ(list_windows(*desktop_, names_), expected);
}

TEST_F(AppWindowsTest, BoundsFallBackToTheRectangleThenZeros) {
  const WindowId main = desktop_->window("main");
  EXPECT_EQ(window_bounds(*desktop_, main), (Rect{7, 0, 793, 593}));
  desktop_->faults().add({sim::Call::frame_bounds, sim::FaultTarget::window(main), std::nullopt,
                          sim::FaultAction::fail_hresult(static_cast<std::int32_t>(0x80263001u))});
  EXPECT_EQ(window_bounds(*desktop_, main), (Rect{0, 0, 800, 600}));
  desktop_->faults().add({sim::Call::window_rect, sim::FaultTarget::window(main), std::nullopt,
                          sim::FaultAction::fail(1400)});
  EXPECT_EQ(window_bounds(*desktop_, main), Rect{});
  EXPECT_FALSE(is_app_window(*desktop_, names_, main));
}

TEST_F(AppWindowsTest, AGoneWindowReadsAsEmptyAndIsLeftOut) {
  const WindowId main = desktop_->window("main");
  ASSERT_TRUE(desktop_->destroy_window(main));  // its owned dialog goes with it
  EXPECT_EQ(window_title(*desktop_, main), "");
  EXPECT_EQ(window_bounds(*desktop_, main), Rect{});
  EXPECT_EQ(window_process_id(*desktop_, main), 0u);
  EXPECT_FALSE(is_app_window(*desktop_, names_, main));
  for (const auto& record : list_windows(*desktop_, names_)) {
    EXPECT_NE(record.name, "notes - Notepad");
    EXPECT_NE(record.name, "Save As");
  }
}

TEST_F(AppWindowsTest, ParsesWindowIds) {
  const WindowId main = desktop_->window("main");
  const std::string digits = window_id_text(main);
  EXPECT_EQ(parse_window_id(*desktop_, " " + digits + " "), main);
  EXPECT_EQ(parse_window_id(*desktop_, "\u3000+" + digits + "\t\n"), main);
  for (const std::string text : {"0", "-0", "+0", "abc", "", "+", "-", " ", "12a", "1 2", "99999999999999999999",
                                 "-9223372036854775809", "0x10"}) {
    EXPECT_EQ(parse_window_id(*desktop_, text), std::nullopt) << text;
  }
  // A number that names no live window.
  EXPECT_EQ(parse_window_id(*desktop_, "123"), std::nullopt);
  for (const std::string text : {"0", "-0", "abc", "", " 7 "}) {
    const auto refused = focus_window_by_id(*desktop_, text);
    ASSERT_FALSE(refused) << text;
    EXPECT_EQ(refused.error(), shared::AgentError::bad_request("no window " + text));
  }
}

TEST_F(AppWindowsTest, OwnerMapNamesListedRootOwnersOnly) {
  auto records = list_windows(*desktop_, names_);
  const WindowOwnerMap owners = window_owner_map(*desktop_, records);
  // The dialog and the owned application window belong to the main window;
  // the main window has no entry.
  EXPECT_EQ(owners, (WindowOwnerMap{{id_of("dialog"), id_of("main")}, {id_of("owned_app_window"), id_of("main")}}));
  // An owner that is not listed gives no entry.
  std::erase_if(records, [&](const WindowRecord& r) { return r.id == id_of("main"); });
  EXPECT_TRUE(window_owner_map(*desktop_, records).empty());
}

// Bringing a window forward under each of the desktop's foreground policies.
// Notepad's main window (thread 101) is in front; the target is the
// calculator's frame, minimised.
std::string front_fixture(const std::string& lock, const std::string& extra = "") {
  return R"({
    "desktop": {"foreground": "main", "foreground_lock": ")" + lock + R"(")" + extra + R"(},
    "processes": [
      {"pid": 100, "image": "C:\\Apps\\notepad.exe", "threads": [101]},
      {"pid": 600, "image": "C:\\Apps\\paint.exe", "threads": [601]}],
    "windows": [
      {"id": "main", "class": "Notepad", "title": "notes", "pid": 100, "thread": 101, "rect": [0, 0, 800, 600]},
      {"id": "paint", "class": "Paint", "title": "drawing", "pid": 600, "thread": 601, "rect": [0, 0, 640, 480],
       "minimized": true},
      {"id": "palette", "class": "#32770", "title": "Colours", "pid": 600, "thread": 601, "owner": "paint",
       "rect": [0, 0, 100, 100]}]})";
}

std::vector<InputRecord> alt_tap() {
  constexpr std::uint64_t tag = 0x7E4D0001u;
  return {InputRecord::key(KeyboardInput{0xA4, 0x38, 0, 0, tag}),
          InputRecord::key(KeyboardInput{0xA4, 0x38, zor::platform::keyboard_flags::key_up, 0, tag})};
}

TEST(AppWindowsFront, EachPolicyIsMetByItsStep) {
  struct Row {
    const char* lock;
    const char* extra;
    bool in_front;
    bool tapped;  // the Alt tap went out
  };
  const Row rows[] = {
      {"allow", "", true, false},
      {"rules", "", true, false},  // refused until the attach step
      {"until_input", "", true, true},
      {"refuse", "", false, true},
      // A refused tap is dropped without a word.
      {"until_input", R"(, "send_input_limit": 0)", false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.lock) + row.extra);
    auto desktop = load_app_desktop(front_fixture(row.lock, row.extra));
    ASSERT_NE(desktop, nullptr);
    const WindowId paint = desktop->window("paint");
    const auto sends = desktop->faults().add(
        {sim::Call::send_input, std::nullopt, std::nullopt, sim::FaultAction::delay({})});
    EXPECT_EQ(bring_window_to_front(*desktop, paint), row.in_front);
    // The tap is one batch, and only when the earlier steps failed.
    const bool earlier_step = std::string(row.lock) == "allow" || std::string(row.lock) == "rules";
    EXPECT_EQ(desktop->faults().hits(sends), earlier_step ? 0u : 1u);
    // Restored before anything else, whatever came after.
    EXPECT_FALSE(desktop->windows().is_minimized(paint));
    EXPECT_EQ(desktop->windows().foreground_window() == paint, row.in_front);
    EXPECT_EQ(desktop->input_log(), row.tapped ? alt_tap() : std::vector<InputRecord>{});
    EXPECT_TRUE(desktop->attached_threads().empty());
  }
}

TEST(AppWindowsFront, TheAttachStepDetachesTheWindowsThreadFirst) {
  auto desktop = load_app_desktop(front_fixture("rules"));
  ASSERT_NE(desktop, nullptr);
  const WindowId paint = desktop->window("paint");
  const auto attaches = desktop->faults().add(
      {sim::Call::attach_thread_input, std::nullopt, std::nullopt, sim::FaultAction::delay({})});
  ASSERT_TRUE(bring_window_to_front(*desktop, paint));
  // Two attaches (the foreground's thread, the window's thread), two detaches.
  EXPECT_EQ(desktop->faults().hits(attaches), 4u);
  EXPECT_TRUE(desktop->attached_threads().empty());
  // The window's thread is detached first: when that detach is refused,
  // the pair left attached is the window's, and the foreground's is still
  // undone.
  auto second = load_app_desktop(front_fixture("rules"));
  ASSERT_NE(second, nullptr);
  second->faults().add({sim::Call::attach_thread_input, std::nullopt, 3, sim::FaultAction::fail(87)});
  EXPECT_TRUE(bring_window_to_front(*second, second->window("paint")));
  const auto left = second->attached_threads();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].second, 601u);
}

TEST(AppWindowsFront, FocusingAListedWindow) {
  auto desktop = load_app_desktop(front_fixture("refuse"));
  ASSERT_NE(desktop, nullptr);
  const WindowId paint = desktop->window("paint");
  WindowRecord record{window_id_text(paint), "Paint", "drawing", 600, 0, 0, 640, 480, false, true};
  EXPECT_EQ(focus_app_window(*desktop, record),
            std::unexpected(shared::AgentError::needs_front(
                "Windows wouldn't bring Paint's window drawing to the front; the person may be using another window")));
  // The person put the window's own dialog in front: that counts.
  ASSERT_TRUE(desktop->set_foreground(desktop->window("palette")));
  EXPECT_EQ(focus_app_window(*desktop, record), (std::expected<void, shared::AgentError>{}));
  // Already in front.
  ASSERT_TRUE(desktop->set_foreground(paint));
  EXPECT_EQ(focus_app_window(*desktop, record), (std::expected<void, shared::AgentError>{}));
  ASSERT_TRUE(desktop->destroy_window(paint));
  EXPECT_EQ(focus_app_window(*desktop, record),
            std::unexpected(shared::AgentError::not_found("Paint's window drawing has closed")));
  // focus by id ignores whether the window came forward.
  auto refusing = load_app_desktop(front_fixture("refuse"));
  ASSERT_NE(refusing, nullptr);
  EXPECT_TRUE(focus_window_by_id(*refusing, " " + window_id_text(refusing->window("paint")) + " "));
}

}  // namespace
}  // namespace zor::infra::device_agent::platform
