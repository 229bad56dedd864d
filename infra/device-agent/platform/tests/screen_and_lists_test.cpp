// The agent's answers about the computer itself: the secure-desktop test,
// the fixed answers, the whole screen's picture, the application in front,
// and the window and display lists.

#include <gtest/gtest.h>

#include <set>

#include <memory>
#include <string>
#include <vector>

#include "infra/device-agent/platform/app_windows.h"
#include "infra/device-agent/platform/listed_windows.h"
#include "infra/device-agent/platform/windows/screen_capture.h"
#include "infra/device-agent/platform/windows_platform.h"
#include "platform/sim/desktop.h"

namespace zor::infra::device_agent::platform {
namespace {

namespace sim = zor::platform::sim;
using sim::Call;
using sim::FaultAction;
using sim::FaultRule;

std::unique_ptr<sim::SimDesktop> host_desktop(const std::string& text) {
  auto loaded = sim::SimDesktop::from_text(text);
  EXPECT_TRUE(loaded) << loaded.error();
  return loaded ? std::move(*loaded) : nullptr;
}

const auto kLocked = std::unexpected(shared::AgentError::locked(std::string(kSecureDesktopText)));

TEST(HostAnswersTest, SecureDesktopRefusal) {
  EXPECT_EQ(kSecureDesktopText.size(), 252u);
  struct Row {
    std::string self;
    std::optional<Call> failing;
    bool usable;
  };
  const std::string long_name(64, 'D');
  const Row rows[] = {
      {"{}", std::nullopt, true},
      {R"({"input_desktop": "DEFAULT"})", std::nullopt, true},
      {R"({"input_desktop": "default"})", std::nullopt, true},
      {R"({"input_desktop": "Default\u0000junk"})", std::nullopt, true},
      {"{}", Call::close_desktop, true},  // a failed close is ignored
      {R"({"input_desktop": "Winlogon"})", std::nullopt, false},
      {R"({"input_desktop": "Defaults"})", std::nullopt, false},
      {R"({"input_desktop": "Defaul"})", std::nullopt, false},
      {R"({"input_desktop": ""})", std::nullopt, false},
      {R"({"input_desktop": ")" + long_name + R"("})", std::nullopt, false},
      {R"({"input_desktop": "default)" + std::string(60, ' ') + R"("})", std::nullopt, false},
      {R"({"input_desktop": {"error": 5}})", std::nullopt, false},
      {"{}", Call::open_input_desktop, false},
      {"{}", Call::user_object_name, false},
  };
  for (const Row& row : rows) {
    auto desktop = host_desktop(R"({"self": )" + row.self + "}");
    ASSERT_NE(desktop, nullptr);
    if (row.failing) desktop->faults().add(FaultRule{*row.failing, std::nullopt, std::nullopt, FaultAction::fail(5)});
    WindowsPlatform agent(*desktop);
    if (row.usable) {
      EXPECT_TRUE(agent.secure_desktop_refusal().has_value()) << row.self;
    } else {
      EXPECT_EQ(agent.secure_desktop_refusal(), kLocked) << row.self;
    }
  }
  // An open that answers no handle is the refusal too.
  auto desktop = host_desktop("{}");
  desktop->faults().add(FaultRule{Call::open_input_desktop, std::nullopt, std::nullopt, FaultAction::null_result()});
  WindowsPlatform agent(*desktop);
  EXPECT_EQ(agent.secure_desktop_refusal(), kLocked);
}

TEST(HostAnswersTest, FixedAnswers) {
  auto desktop = host_desktop("{}");
  WindowsPlatform agent(*desktop);
  EXPECT_EQ(agent.health_status().dump(), R"({"ok":true,"system":"windows"})");
  EXPECT_EQ(agent.ready_unsupported(),
            std::unexpected(shared::AgentError::bad_request(
                "not on this computer: /ready is for Vorn's cloud computer, not a Windows PC")));
  EXPECT_EQ(agent.restore_unsupported(1700000000000, "seed"),
            std::unexpected(shared::AgentError::bad_request(
                "not on this computer: /restored is for Vorn's cloud computer, not a Windows PC")));
}

// A 1920 × 1080 screen with three overlapping windows, topmost first, and a
// monitor left of the primary.
constexpr const char* kCaptureFixture = R"({
  "desktop": {"background": "#204060"},
  "monitors": [{"rect": [0, 0, 1920, 1080], "primary": true}, {"rect": [-1280, 0, 0, 1024]}],
  "windows": [
    {"id": "top", "class": "A", "title": "top", "pid": 10, "rect": [100, 100, 500, 400], "content": {"fill": "#FF0000"}},
    {"id": "middle", "class": "B", "title": "middle", "pid": 10, "rect": [300, 300, 900, 700],
     "content": {"fill": "#00FF00"}},
    {"id": "bottom", "class": "C", "title": "bottom", "pid": 10, "rect": [-200, 0, 1000, 800],
     "content": {"fill": "#0000FF"}}
  ]})";

struct Rgb {
  std::uint8_t r, g, b;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

Rgb rgb_at(const ScreenPicture& picture, std::uint32_t x, std::uint32_t y) {
  const std::size_t at = (std::size_t{y} * picture.width + x) * 3;
  return {picture.rgb.at(at), picture.rgb.at(at + 1), picture.rgb.at(at + 2)};
}

TEST(HostScreenTest, CaptureScreenShowsTheTopmostWindowAtEachPixel) {
  auto desktop = host_desktop(kCaptureFixture);
  ASSERT_NE(desktop, nullptr);
  WindowsPlatform agent(*desktop);
  const auto picture = agent.capture_screen();
  ASSERT_TRUE(picture.has_value()) << picture.error().message();
  ASSERT_EQ(picture->width, 1920u);
  ASSERT_EQ(picture->height, 1080u);
  ASSERT_EQ(picture->rgb.size(), 1920u * 1080u * 3u);
  struct Probe {
    std::uint32_t x, y;
    Rgb expected;
  };
  for (const Probe& p : {Probe{150, 150, {255, 0, 0}}, Probe{350, 350, {255, 0, 0}}, Probe{450, 450, {0, 255, 0}},
                         Probe{850, 650, {0, 255, 0}}, Probe{950, 750, {0, 0, 255}}, Probe{0, 0, {0, 0, 255}},
                         Probe{1500, 500, {0x20, 0x40, 0x60}}, Probe{950, 1000, {0x20, 0x40, 0x60}}}) {
    EXPECT_EQ(rgb_at(*picture, p.x, p.y), p.expected) << p.x << ", " << p.y;
  }
  EXPECT_EQ(desktop->gdi_counts(), sim::GdiCounts{});
}

TEST(HostScreenTest, RectangleCaptureTakesVirtualScreenCoordinates) {
  auto desktop = host_desktop(kCaptureFixture);
  ASSERT_NE(desktop, nullptr);
  // Left of the primary: the bottom window's left part, then the other
  // monitor's background, and black below that shorter monitor.
  const auto picture = agent_capture_screen_gdi(*desktop, -300, 1000, 200, 40);
  ASSERT_TRUE(picture.has_value()) << picture.error().message();
  EXPECT_EQ(rgb_at(*picture, 0, 0), (Rgb{0x20, 0x40, 0x60}));     // (-300, 1000)
  EXPECT_EQ(rgb_at(*picture, 0, 30), (Rgb{0, 0, 0}));             // (-300, 1030): below the monitor
  EXPECT_EQ(desktop->gdi_counts(), sim::GdiCounts{});
  const auto bottom_part = agent_capture_screen_gdi(*desktop, -250, 10, 100, 10);
  ASSERT_TRUE(bottom_part.has_value());
  EXPECT_EQ(rgb_at(*bottom_part, 10, 5), (Rgb{0x20, 0x40, 0x60}));  // (-240, 15)
  EXPECT_EQ(rgb_at(*bottom_part, 60, 5), (Rgb{0, 0, 255}));         // (-190, 15)
  // Sizes no screen has are refused without reading (or allocating) them.
  for (const auto& [w, h] : {std::pair{20000, 20000}, std::pair{INT32_MAX, INT32_MAX}}) {
    EXPECT_EQ(agent_capture_screen_gdi(*desktop, 0, 0, w, h),
              std::unexpected(shared::AgentError::py("OSError", "the screen's pixels did not come back")));
    EXPECT_EQ(desktop->gdi_counts(), sim::GdiCounts{});
  }
  for (const auto& [w, h] : {std::pair{0, 10}, std::pair{10, -1}, std::pair{-5, -5}}) {
    EXPECT_EQ(agent_capture_screen_gdi(*desktop, 0, 0, w, h),
              std::unexpected(shared::AgentError::py("OSError", "no screen")));
  }
}

// 8192 × 8192 pixels is 256 MiB read back: taken whole. One pixel more
// (5 × 13421773) is refused before anything is read back (the simulated
// system's own bitmap bound gives the same text, so the reads are counted).
TEST(HostScreenTest, CaptureOfExactly256MiBIsTakenAndOnePixelMoreIsRefused) {
  auto desktop = host_desktop(kCaptureFixture);
  ASSERT_NE(desktop, nullptr);
  const auto reads = desktop->faults().add(
      FaultRule{Call::get_di_bits, std::nullopt, std::nullopt, FaultAction::delay(std::chrono::nanoseconds{0})});
  {
    const auto picture = agent_capture_screen_gdi(*desktop, 0, 0, 8192, 8192);
    ASSERT_TRUE(picture.has_value()) << picture.error().message();
    EXPECT_EQ(picture->width, 8192u);
    EXPECT_EQ(picture->height, 8192u);
    ASSERT_EQ(picture->rgb.size(), 201326592u);
    EXPECT_EQ(rgb_at(*picture, 150, 150), (Rgb{255, 0, 0}));
    EXPECT_EQ(rgb_at(*picture, 8191, 8191), (Rgb{0, 0, 0}));  // off every monitor
  }
  EXPECT_EQ(desktop->gdi_counts(), sim::GdiCounts{});
  EXPECT_EQ(desktop->faults().hits(reads), 1u);
  EXPECT_EQ(agent_capture_screen_gdi(*desktop, 0, 0, 5, 13421773),
            std::unexpected(shared::AgentError::py("OSError", "the screen's pixels did not come back")));
  EXPECT_EQ(desktop->gdi_counts(), sim::GdiCounts{});
  EXPECT_EQ(desktop->faults().hits(reads), 1u);
}

TEST(HostScreenTest, CaptureFailures) {
  const auto no_screen = std::unexpected(shared::AgentError::py("OSError", "no screen"));
  const auto no_picture = std::unexpected(shared::AgentError::py("OSError", "the screen gave no picture"));
  const auto no_pixels = std::unexpected(shared::AgentError::py("OSError", "the screen's pixels did not come back"));
  {
    auto desktop = host_desktop(R"({"desktop": {"screen": [0, 0]}})");
    WindowsPlatform agent(*desktop);
    EXPECT_EQ(agent.capture_screen(), no_screen);
  }
  {
    auto desktop = host_desktop(R"({"desktop": {"screen": [1920, 0]}})");
    WindowsPlatform agent(*desktop);
    EXPECT_EQ(agent.capture_screen(), no_screen);
  }
  for (const FaultAction action : {FaultAction::null_result(), FaultAction::fail(5)}) {
    auto desktop = host_desktop(kCaptureFixture);
    desktop->faults().add(FaultRule{Call::get_dc, std::nullopt, std::nullopt, action});
    WindowsPlatform agent(*desktop);
    EXPECT_EQ(agent.capture_screen(), no_picture);
    EXPECT_EQ(desktop->gdi_counts(), sim::GdiCounts{});
  }
  {
    auto desktop = host_desktop(kCaptureFixture);
    desktop->set_dib_line_limit(1079);
    WindowsPlatform agent(*desktop);
    EXPECT_EQ(agent.capture_screen(), no_pixels);
    EXPECT_EQ(desktop->gdi_counts(), sim::GdiCounts{});
  }
}

// A fault at each GDI call of the capture in turn: every object made is
// given back (but the one whose release itself failed), and the capture
// fails rather than answer a picture it did not take.
TEST(HostScreenTest, EveryGdiFaultGivesEverythingBack) {
  const auto no_pixels = std::unexpected(shared::AgentError::py("OSError", "the screen's pixels did not come back"));
  struct Row {
    Call call;
    std::string error;  // empty: the capture succeeds
    sim::GdiCounts left;
  };
  const Row rows[] = {
      {Call::get_dc, "the screen gave no picture", {}},
      {Call::create_compatible_dc, "BitBlt: The handle is invalid.", {}},
      {Call::create_compatible_bitmap, "the screen's pixels did not come back", {}},
      {Call::select_object, "the screen's pixels did not come back", {}},
      {Call::bit_blt, "BitBlt: Access is denied.", {}},
      {Call::get_di_bits, "the screen's pixels did not come back", {}},
      {Call::delete_object, "", {}},  // tried again once the DC is gone
      {Call::delete_dc, "", {1, 0}},
      {Call::release_dc, "", {1, 0}},
  };
  for (const Row& row : rows) {
    auto desktop = host_desktop(kCaptureFixture);
    desktop->faults().add(FaultRule{row.call, std::nullopt, 1, FaultAction::fail(5)});
    const auto picture = agent_capture_screen_gdi(*desktop, 0, 0, 64, 48);
    if (row.error.empty()) {
      EXPECT_TRUE(picture.has_value()) << sim::call_name(row.call);
    } else {
      EXPECT_EQ(picture, std::unexpected(shared::AgentError::py("OSError", row.error))) << sim::call_name(row.call);
    }
    EXPECT_EQ(desktop->gdi_counts(), row.left) << sim::call_name(row.call);
  }
  // The second selection (putting the previous bitmap back) failing leaves
  // the bitmap in its DC, so it cannot be read: no picture, nothing kept.
  auto desktop = host_desktop(kCaptureFixture);
  desktop->faults().add(FaultRule{Call::select_object, std::nullopt, 2, FaultAction::fail(5)});
  EXPECT_EQ(agent_capture_screen_gdi(*desktop, 0, 0, 64, 48), no_pixels);
  EXPECT_EQ(desktop->gdi_counts(), sim::GdiCounts{});
}

TEST(HostScreenTest, RowsBecomeRgb) {
  // White, red whatever its fourth byte, and a stride with padding.
  const std::vector<std::byte> rows{std::byte{255}, std::byte{255}, std::byte{255}, std::byte{0},
                                    std::byte{0},   std::byte{0},   std::byte{255}, std::byte{77},
                                    std::byte{9},   std::byte{9},   // padding
                                    std::byte{1},   std::byte{2},   std::byte{3},   std::byte{4},
                                    std::byte{5},   std::byte{6},   std::byte{7},   std::byte{8}};
  const auto rgb = bgra_rows_to_rgb(rows, 2, 2, 10);
  EXPECT_EQ(rgb, (std::vector<std::uint8_t>{255, 255, 255, 255, 0, 0, 3, 2, 1, 7, 6, 5}));
  // A source too short for its last row leaves that row zero.
  const auto cut = bgra_rows_to_rgb(std::span(rows).first(12), 2, 2, 10);
  EXPECT_EQ(cut, (std::vector<std::uint8_t>{255, 255, 255, 255, 0, 0, 0, 0, 0, 0, 0, 0}));
}

// Windows for the listing rule and the summary, topmost first.
constexpr const char* kListedFixture = R"({
  "desktop": {"foreground": "dialog"},
  "processes": [
    {"pid": 100, "image": "C:\\Apps\\notepad.exe", "version": {"file_description": {"040904b0": "Notepad"}}},
    {"pid": 300, "image": "C:\\Apps\\secret.exe", "deny_access": ["query_limited_information"]},
    {"pid": 400, "image": "C:\\Windows\\System32\\ApplicationFrameHost.exe"},
    {"pid": 500, "image": "C:\\Program Files\\WindowsApps\\Calculator.exe",
     "version": {"file_description": {"040904b0": "Calculator"}}}
  ],
  "windows": [
    {"id": "dialog", "class": "#32770", "title": "Save As", "pid": 100, "owner": "main", "rect": [50, 60, 450, 360]},
    {"id": "untitled", "class": "Notepad", "pid": 100, "rect": [0, 0, 50, 50]},
    {"id": "main", "class": "Notepad", "title": "notes", "pid": 100, "rect": [0, 0, 800, 600], "frame": [7, 0, 793, 593]},
    {"id": "owned_app", "class": "Popup", "title": "Find", "pid": 100, "owner": "main", "ex_style": ["app_window"],
     "rect": [10, 20, 80, 50]},
    {"id": "tool", "class": "Palette", "title": "Tools", "pid": 100, "ex_style": ["tool_window", "app_window"],
     "rect": [0, 0, 50, 50]},
    {"id": "cloaked", "class": "Notepad", "title": "Elsewhere", "pid": 100, "cloaked": true, "rect": [0, 0, 50, 50]},
    {"id": "hidden", "class": "Notepad", "title": "Hidden", "pid": 100, "visible": false, "rect": [0, 0, 50, 50]},
    {"id": "progman", "class": "Progman", "title": "Program Manager", "pid": 100, "rect": [0, 0, 1920, 1080]},
    {"id": "workerw", "class": "WorkerW", "title": "Desk", "pid": 100, "rect": [0, 0, 1920, 1080]},
    {"id": "tray", "class": "Shell_TrayWnd", "title": "Taskbar", "pid": 100, "rect": [0, 1040, 1920, 1080]},
    {"id": "anonymous", "class": "Plain", "title": "Vault", "pid": 300, "rect": [-5, -6, 95, 94]},
    {"id": "negative", "hwnd": -65520, "class": "Plain", "title": "Low", "pid": 300, "rect": [0, 0, 10, 10]},
    {"id": "afh", "class": "ApplicationFrameWindow", "title": "Calculator", "pid": 400, "rect": [200, 200, 520, 700],
     "children": [{"class": "Windows.UI.Core.CoreWindow", "pid": 500, "rect": [200, 230, 520, 700]}]},
    {"id": "afh_untitled", "class": "ApplicationFrameWindow", "pid": 400, "rect": [0, 0, 10, 10],
     "children": [{"class": "Windows.UI.Core.CoreWindow", "pid": 500, "rect": [0, 0, 10, 10]}]}
  ],
  "faults": [{"call": "cloaked", "window": "main", "fail": "0x80263001"}]
})";

TEST(HostListsTest, ListedWindowsFollowTheirOwnRule) {
  auto desktop = host_desktop(kListedFixture);
  ASSERT_NE(desktop, nullptr);
  WindowsPlatform agent(*desktop);
  const auto listed = agent.enum_listed_windows();
  std::vector<std::string> names;
  for (const ListedWindow& window : listed) {
    for (const char* name : {"dialog", "untitled", "main", "owned_app", "tool", "cloaked", "hidden", "progman",
                             "workerw", "tray", "anonymous", "negative", "afh", "afh_untitled"}) {
      if (desktop->window(name) == window.handle) names.push_back(name);
    }
  }
  // A titled owned window without the app-window style is not listed
  // (unlike the application-window rule's dialogs); a failed cloak query
  // shows the window; the taskbar is listed here.
  EXPECT_EQ(names, (std::vector<std::string>{"main", "owned_app", "tray", "anonymous", "negative", "afh"}));
  ASSERT_GE(listed.size(), 2u);
  EXPECT_EQ(listed[0], (ListedWindow{"notes", "Notepad", desktop->window("main"), {7, 0, 793, 593}}));
  EXPECT_EQ(listed.back().app, "Calculator");
}

TEST(HostListsTest, WindowsSummary) {
  auto desktop = host_desktop(kListedFixture);
  ASSERT_NE(desktop, nullptr);
  WindowsPlatform agent(*desktop);
  const auto id = [&](const char* name) { return window_id_text(desktop->window(name)); };
  // The foreground dialog is not listed; its root owner is active.
  const Json expected = Json::parse(R"({"windows": [
      {"id": ")" + id("main") + R"(", "title": "Notepad - notes", "x": 7, "y": 0, "width": 786, "height": 593, "active": true},
      {"id": ")" + id("owned_app") + R"(", "title": "Notepad - Find", "x": 10, "y": 20, "width": 70, "height": 30, "active": false},
      {"id": ")" + id("tray") + R"(", "title": "Notepad - Taskbar", "x": 0, "y": 1040, "width": 1920, "height": 40, "active": false},
      {"id": ")" + id("anonymous") + R"(", "title": "Vault", "x": -5, "y": -6, "width": 100, "height": 100, "active": false},
      {"id": "-65520", "title": "Low", "x": 0, "y": 0, "width": 10, "height": 10, "active": false},
      {"id": ")" + id("afh") + R"(", "title": "Calculator - Calculator", "x": 200, "y": 200, "width": 320, "height": 500, "active": false}
  ]})");
  EXPECT_EQ(agent.windows_summary().dump(), expected.dump());
  // The window in front is active, and so is its root owner; with nothing
  // in front nothing is. (Taking the front also raises a window, so the
  // list's order moves: the active ones are named by title.)
  const auto actives = [&] {
    const Json summary = agent.windows_summary();
    std::set<std::string> out;
    for (const Json& entry : summary["windows"]) {
      if (entry["active"].get<bool>()) out.insert(entry["title"].get<std::string>());
    }
    EXPECT_EQ(summary["windows"].size(), 6u);
    return out;
  };
  ASSERT_TRUE(desktop->set_foreground(desktop->window("owned_app")));
  EXPECT_EQ(actives(), (std::set<std::string>{"Notepad - notes", "Notepad - Find"}));
  ASSERT_TRUE(desktop->set_foreground(desktop->window("tray")));
  EXPECT_EQ(actives(), (std::set<std::string>{"Notepad - Taskbar"}));
  ASSERT_TRUE(desktop->set_foreground({}));
  EXPECT_EQ(actives(), std::set<std::string>{});
}

TEST(HostListsTest, SummaryTitleForms) {
  // A title that reads empty after the rule passed the window: the
  // application's name alone.
  auto desktop = host_desktop(R"({
    "processes": [{"pid": 100, "image": "C:\\Apps\\notepad.exe",
                   "version": {"file_description": {"040904b0": "Notepad"}}}],
    "windows": [{"id": "w", "class": "Notepad", "title": "x", "pid": 100, "rect": [0, 0, 10, 10]}],
    "faults": [{"call": "text", "window": "w", "null": true}]})");
  ASSERT_NE(desktop, nullptr);
  WindowsPlatform agent(*desktop);
  EXPECT_EQ(agent.windows_summary()["windows"][0]["title"], "Notepad");
}

TEST(HostForegroundTest, ForegroundAppPid) {
  struct Row {
    const char* foreground;  // null: none
    std::optional<std::uint32_t> pid;
  };
  const Row rows[] = {
      {"dialog", 100},          // the root owner's process
      {"main", 100},
      {"afh", 500},             // the framed process
      {"tool", std::nullopt},   // its root owner is itself, not an application window
      {nullptr, std::nullopt},
  };
  for (const Row& row : rows) {
    auto desktop = host_desktop(kListedFixture);
    ASSERT_NE(desktop, nullptr);
    ASSERT_TRUE(desktop->set_foreground(row.foreground ? desktop->window(row.foreground) : zor::platform::WindowId{}));
    WindowsPlatform agent(*desktop);
    EXPECT_EQ(agent.foreground_app_pid(), row.pid) << (row.foreground ? row.foreground : "none");
  }
}

TEST(HostListsTest, Displays) {
  struct Row {
    std::string monitors;
    std::vector<DisplayRecord> expected;
  };
  const Row rows[] = {
      {"", {DisplayRecord{0, 0, 1920, 1080, 1}}},
      {R"([{"rect": [-1280, 0, 0, 1024]}, {"rect": [0, 0, 1920, 1080], "primary": true}])",
       {DisplayRecord{0, 0, 1920, 1080, 1}, DisplayRecord{-1280, 0, 1280, 1024, 2}}},
      {R"([{"rect": [1920, 0, 3840, 1080]}, {"rect": [0, 0, 1920, 1080], "primary": true},
           {"rect": [-1280, 200, 0, 1224]}, {"rect": [-1280, -824, 0, 200]}])",
       {DisplayRecord{0, 0, 1920, 1080, 1}, DisplayRecord{-1280, -824, 1280, 1024, 2},
        DisplayRecord{-1280, 200, 1280, 1024, 3}, DisplayRecord{1920, 0, 1920, 1080, 4}}},
  };
  const auto same = [](const std::vector<DisplayRecord>& a, const std::vector<DisplayRecord>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (a[i].x != b[i].x || a[i].y != b[i].y || a[i].width != b[i].width || a[i].height != b[i].height ||
          a[i].number != b[i].number) {
        return false;
      }
    }
    return true;
  };
  for (const Row& row : rows) {
    auto desktop = host_desktop(row.monitors.empty() ? "{}" : R"({"monitors": )" + row.monitors + "}");
    ASSERT_NE(desktop, nullptr);
    WindowsPlatform agent(*desktop);
    EXPECT_TRUE(same(agent.list_displays(), row.expected)) << row.monitors;
  }
  // A monitor whose information cannot be read is left out; a failed
  // enumeration lists none.
  auto desktop = host_desktop(std::string(R"({"monitors": )") + rows[1].monitors + "}");
  desktop->faults().add(FaultRule{Call::get_monitor_info, std::nullopt, 1, FaultAction::fail(1461)});
  WindowsPlatform agent(*desktop);
  EXPECT_TRUE(same(agent.list_displays(), {DisplayRecord{0, 0, 1920, 1080, 1}}));
  desktop->faults().add(FaultRule{Call::enum_display_monitors, std::nullopt, std::nullopt, FaultAction::fail(5)});
  EXPECT_TRUE(agent.list_displays().empty());
}

}  // namespace
}  // namespace zor::infra::device_agent::platform
