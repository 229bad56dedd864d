// Window pictures for the agent over the simulated desktop: one window
// drawn by itself or cut from the screen, displays composed on black from
// the held windows, and bringing a process's window forward.

#include "infra/device-agent/platform/windows/window_capture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/clock.h"
#include "infra/device-agent/platform/app_windows.h"
#include "infra/device-agent/platform/windows/screen_capture.h"
#include "platform/sim/desktop.h"

namespace zor::infra::device_agent::platform {
namespace {

namespace sim = zor::platform::sim;
using zor::platform::Rect;
using zor::platform::sim::Call;
using zor::platform::sim::FaultAction;
using zor::platform::sim::FaultRule;
using zor::platform::sim::FaultTarget;
using zor::platform::sim::SimDesktop;

// A 64 × 48 primary monitor with a 32-pixel monitor on its left. The
// windows are listed from the top of the z-order down; "notes" draws its
// fill with a one-pixel frame of the complement along its rectangle, and
// its visible frame lies one pixel inside on three sides.
std::string capture_fixture(const std::string& windows, const std::string& desktop_extra = "") {
  return R"({
    "desktop": {"rect": [0, 0, 64, 48])" + desktop_extra + R"(},
    "monitors": [{"rect": [0, 0, 64, 48], "primary": true}, {"rect": [-32, 0, 0, 48]}],
    "processes": [{"pid": 100, "image": "C:\\Apps\\notepad.exe", "threads": [101]},
                  {"pid": 200, "image": "C:\\Apps\\paint.exe", "threads": [201]},
                  {"pid": 7400, "image": "C:\\zor\\zor.exe", "threads": [7401]}],
    "windows": [)" + windows + "]}";
}

constexpr const char* kCaptureNotes =
    R"({"id": "notes", "class": "Notepad", "title": "Notes", "pid": 100, "thread": 101, "rect": [10, 10, 40, 30],
        "frame": [11, 10, 39, 29], "content": {"fill": "#3366CC", "marker": true}})";
constexpr const char* kCaptureCover =
    R"({"id": "cover", "class": "Paint", "title": "Cover", "pid": 200, "thread": 201, "rect": [30, 20, 50, 40],
        "content": {"fill": "#00FF00"}})";

std::unique_ptr<SimDesktop> capture_load(const std::string& text, Clock& clock = system_clock()) {
  auto desktop = SimDesktop::from_text(text, clock);
  EXPECT_TRUE(desktop.has_value()) << (desktop ? "" : desktop.error());
  return desktop ? std::move(*desktop) : nullptr;
}

std::vector<std::uint8_t> capture_painted(const SimDesktop& desktop, Rect area) {
  std::vector<std::uint8_t> out;
  for (const auto pixel : desktop.screen_pixels(area, sim::ComposeOptions{.layered = true})) {
    out.push_back(static_cast<std::uint8_t>(pixel >> 16));
    out.push_back(static_cast<std::uint8_t>(pixel >> 8));
    out.push_back(static_cast<std::uint8_t>(pixel));
  }
  return out;
}

std::uint32_t capture_pixel(const ScreenPicture& picture, std::uint32_t x, std::uint32_t y) {
  const std::size_t at = (std::size_t{y} * picture.width + x) * 3;
  return std::uint32_t{picture.rgb[at]} << 16 | std::uint32_t{picture.rgb[at + 1]} << 8 | picture.rgb[at + 2];
}

WindowRecord capture_record(SimDesktop& desktop, const std::string& id, std::string app, std::string title, Rect r) {
  return WindowRecord{window_id_text(desktop.window(id)), std::move(app), std::move(title), 100, r.left, r.top,
                      r.right - r.left, r.bottom - r.top, false, false};
}

void expect_capture_gdi_returned(const SimDesktop& desktop, const std::string& label) {
  const auto counts = desktop.gdi_counts();
  EXPECT_EQ(counts, sim::GdiCounts{}) << label;
}

TEST(WindowCaptureTest, QuotedTitles) {
  EXPECT_EQ(quoted_text("Notes"), "\"Notes\"");
  EXPECT_EQ(quoted_text("say \"hi\" \\ now"), R"("say \"hi\" \\ now")");
  EXPECT_EQ(quoted_text(std::string("a\tb\r\nc\0d\x01\x1f\x7f", 11)), R"("a\tb\r\nc\0d\u{1}\u{1f}\u{7f}")");
  EXPECT_EQ(quoted_text("caf\xC3\xA9 'x'"), "\"caf\xC3\xA9 'x'\"");
}

TEST(WindowCaptureTest, AWindowThatIsGoneIsNotFound) {
  auto desktop = capture_load(capture_fixture(kCaptureNotes));
  ASSERT_NE(desktop, nullptr);
  const std::string live = window_id_text(desktop->window("notes"));
  ASSERT_TRUE(desktop->destroy_window(desktop->window("notes")));
  struct Row {
    std::string id;
    std::string title;
    std::string message;
  };
  const Row rows[] = {
      {"0", "Notes", R"(Notepad's window "Notes" has closed)"},
      {"x", "Notes", R"(Notepad's window "Notes" has closed)"},
      {"", "Notes", R"(Notepad's window "Notes" has closed)"},
      {"99999999999999999999", "Notes", R"(Notepad's window "Notes" has closed)"},
      {live, "Notes", R"(Notepad's window "Notes" has closed)"},
      {"0", R"(say "hi")", R"(Notepad's window "say \"hi\"" has closed)"},
  };
  for (const Row& row : rows) {
    const WindowRecord record{row.id, "Notepad", row.title, 100, 10, 10, 30, 20, false, false};
    EXPECT_EQ(capture_window(*desktop, record), std::unexpected(shared::AgentError::not_found(row.message)))
        << row.id;
  }
}

TEST(WindowCaptureTest, TheWindowDrawsItselfCutToItsFrame) {
  // Drawn alone and uncovered, the window's own picture is what the screen
  // shows in its frame bounds.
  auto alone = capture_load(capture_fixture(kCaptureNotes));
  ASSERT_NE(alone, nullptr);
  const Rect frame{11, 10, 39, 29};
  const auto expected = capture_painted(*alone, frame);
  // Covered: PrintWindow still shows the window's own content.
  auto desktop = capture_load(capture_fixture(std::string(kCaptureCover) + "," + kCaptureNotes));
  ASSERT_NE(desktop, nullptr);
  const auto picture = capture_window(*desktop, capture_record(*desktop, "notes", "Notepad", "Notes", Rect{10, 10, 40, 30}));
  ASSERT_TRUE(picture.has_value()) << shared::agent_error_text(picture.error());
  EXPECT_EQ(picture->width, 28u);
  EXPECT_EQ(picture->height, 19u);
  EXPECT_EQ(picture->rgb, expected);
  EXPECT_EQ(capture_pixel(*picture, 27, 18), 0x3366CCu) << "no green from the cover";
  expect_capture_gdi_returned(*desktop, "print");
}

TEST(WindowCaptureTest, PrintWindowCropsAndRefusals) {
  auto desktop = capture_load(capture_fixture(std::string(kCaptureNotes) +
                                      R"(, {"id": "flat", "class": "Flat", "title": "Flat", "pid": 100,
                                            "rect": [5, 5, 5, 30]},
                                          {"id": "gpu", "class": "Gpu", "title": "Gpu", "pid": 100,
                                            "rect": [0, 0, 8, 8], "content": {"fill": "#FF0000", "render": "gpu_only"}})"));
  ASSERT_NE(desktop, nullptr);
  const auto notes = desktop->window("notes");
  struct Crop {
    Rect crop;
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t top_left;  // the picture's first pixel
  };
  const Crop crops[] = {
      {Rect{11, 10, 39, 29}, 28, 19, 0xCC9933},   // the frame: the marker's top row
      {Rect{12, 12, 20, 16}, 8, 4, 0x3366CC},     // inside
      {Rect{0, 0, 100, 100}, 30, 20, 0xCC9933},   // larger than the window: clamped
      {Rect{50, 12, 60, 16}, 30, 20, 0xCC9933},   // right of the window: the whole window
      {Rect{12, 40, 20, 45}, 30, 20, 0xCC9933},   // below it: the whole window
      {Rect{20, 12, 20, 16}, 30, 20, 0xCC9933},   // empty across: the whole window
      {Rect{30, 12, 20, 16}, 30, 20, 0xCC9933},   // reversed: empty, the whole window
  };
  for (const Crop& row : crops) {
    const auto picture = print_window_capture(*desktop, notes, row.crop);
    ASSERT_TRUE(picture.has_value()) << row.crop.left;
    EXPECT_EQ(picture->width, row.width) << row.crop.left;
    EXPECT_EQ(picture->height, row.height) << row.crop.left;
    EXPECT_EQ(picture->rgb.size(), std::size_t{row.width} * row.height * 3);
    EXPECT_EQ(capture_pixel(*picture, 0, 0), row.top_left) << row.crop.left << "," << row.crop.top;
  }
  const auto os = [](std::string text) { return std::unexpected(shared::AgentError::py("OSError", std::move(text))); };
  EXPECT_EQ(print_window_capture(*desktop, desktop->window("flat"), Rect{}), os("the window has no size"));
  EXPECT_EQ(print_window_capture(*desktop, desktop->window("gpu"), Rect{}), os("the window drew as black"));
  desktop->faults().add(FaultRule{Call::print_window, FaultTarget::window(notes), 1, FaultAction::fail(5)});
  EXPECT_EQ(print_window_capture(*desktop, notes, Rect{}), os("Windows wouldn't draw the window"));
  desktop->faults().add(FaultRule{Call::get_di_bits, std::nullopt, 1, FaultAction::null_result()});
  EXPECT_EQ(print_window_capture(*desktop, notes, Rect{}), os("Windows wouldn't draw the window"));
  desktop->faults().add(FaultRule{Call::get_dc, std::nullopt, 1, FaultAction::null_result()});
  EXPECT_EQ(print_window_capture(*desktop, notes, Rect{}), os("the screen gave no picture"));
  desktop->faults().add(FaultRule{Call::window_rect, FaultTarget::window(notes), 1, FaultAction::fail(1400)});
  const auto no_rect = print_window_capture(*desktop, notes, Rect{});
  ASSERT_FALSE(no_rect.has_value());
  EXPECT_EQ(shared::agent_error_text(no_rect.error()).substr(0, 24), "OSError: GetWindowRect: ");
  expect_capture_gdi_returned(*desktop, "refusals");
}

TEST(WindowCaptureTest, AWindowThatWillNotDrawIsCutFromTheScreen) {
  const std::string gpu_notes =
      R"({"id": "notes", "class": "Notepad", "title": "Notes", "pid": 100, "rect": [10, 10, 40, 30],
          "content": {"fill": "#3366CC", "render": "gpu_only"}})";
  struct Row {
    const char* label;
    std::string windows;
    std::optional<Call> failing;
  };
  const Row rows[] = {
      {"draws black", std::string(kCaptureCover) + "," + gpu_notes, std::nullopt},
      {"PrintWindow fails", std::string(kCaptureCover) + "," + kCaptureNotes, Call::print_window},
      {"GetWindowRect fails", std::string(kCaptureCover) + "," + kCaptureNotes, Call::window_rect},
  };
  for (const Row& row : rows) {
    auto desktop = capture_load(capture_fixture(row.windows));
    ASSERT_NE(desktop, nullptr) << row.label;
    if (row.failing) {
      desktop->faults().add(
          FaultRule{*row.failing, FaultTarget::window(desktop->window("notes")), std::nullopt, FaultAction::fail(5)});
    }
    const Rect listed{10, 10, 40, 30};
    const auto picture = capture_window(*desktop, capture_record(*desktop, "notes", "Notepad", "Notes", listed));
    ASSERT_TRUE(picture.has_value()) << row.label;
    EXPECT_EQ(picture->width, 30u) << row.label;
    EXPECT_EQ(picture->height, 20u) << row.label;
    EXPECT_EQ(picture->rgb, capture_painted(*desktop, listed)) << row.label;
    // What covers the window shows.
    EXPECT_EQ(capture_pixel(*picture, 25, 15), 0x00FF00u) << row.label;
    expect_capture_gdi_returned(*desktop, row.label);
  }
}

TEST(WindowCaptureTest, FallbackCutsAreClampedToThePrimaryScreen) {
  const std::string gpu_left =
      R"({"id": "left", "class": "Left", "title": "Left", "pid": 100, "rect": [-20, 5, 10, 25],
          "content": {"fill": "#3366CC", "render": "gpu_only"}})";
  auto desktop = capture_load(capture_fixture(gpu_left));
  ASSERT_NE(desktop, nullptr);
  struct Row {
    Rect listed;
    std::uint32_t width;
    std::uint32_t height;
  };
  const Row rows[] = {
      {Rect{70, 5, 90, 25}, 0, 20},    // wholly right of the primary screen
      {Rect{-20, 5, 10, 25}, 10, 20},  // partly left of it
      {Rect{50, 40, 80, 60}, 14, 8},   // over its corner
      {Rect{10, 10, 5, 30}, 0, 20},    // a negative width
  };
  for (const Row& row : rows) {
    const auto picture = capture_window(*desktop, capture_record(*desktop, "left", "Notepad", "Left", row.listed));
    ASSERT_TRUE(picture.has_value());
    EXPECT_EQ(picture->width, row.width) << row.listed.left;
    EXPECT_EQ(picture->height, row.height) << row.listed.left;
    EXPECT_EQ(picture->rgb.size(), std::size_t{row.width} * row.height * 3);
  }
  // Without a screen there is nothing to cut from.
  auto screenless = capture_load(capture_fixture(gpu_left, R"(, "screen": [0, 0])"));
  ASSERT_NE(screenless, nullptr);
  EXPECT_EQ(capture_window(*screenless, capture_record(*screenless, "left", "Notepad", "Left", Rect{-20, 5, 10, 25})),
            std::unexpected(shared::AgentError::py("OSError", "no screen")));
}

TEST(WindowCaptureTest, AMinimisedWindowIsRestoredBelowTheFrontWithoutActivation) {
  ManualClock clock;
  auto desktop = capture_load(capture_fixture(R"({"id": "front", "class": "Paint", "title": "Front", "pid": 200,
                                           "thread": 201, "rect": [0, 0, 64, 48], "content": {"fill": "#00FF00"}},
                                         {"id": "middle", "class": "Paint", "title": "Middle", "pid": 200,
                                           "thread": 201, "rect": [0, 0, 20, 20]},
                                         {"id": "notes", "class": "Notepad", "title": "Notes", "pid": 100,
                                           "thread": 101, "rect": [10, 10, 40, 30], "minimized": true,
                                           "content": {"fill": "#3366CC"}})",
                                      R"(, "foreground": "front")"),
                      clock);
  ASSERT_NE(desktop, nullptr);
  const auto notes = desktop->window("notes");
  const auto front = desktop->window("front");
  const auto before = clock.now();
  const auto picture = capture_window(*desktop, capture_record(*desktop, "notes", "Notepad", "Notes", Rect{10, 10, 40, 30}));
  ASSERT_TRUE(picture.has_value()) << shared::agent_error_text(picture.error());
  EXPECT_GE(clock.now() - before, std::chrono::milliseconds(300));
  EXPECT_EQ(picture->width, 30u);
  EXPECT_EQ(capture_pixel(*picture, 15, 10), 0x3366CCu);
  // Restored, still restored, directly below the front window, which kept
  // the foreground.
  EXPECT_FALSE(desktop->windows().is_minimized(notes));
  EXPECT_TRUE(desktop->windows().is_visible(notes));
  EXPECT_EQ(desktop->windows().foreground_window(), front);
  EXPECT_EQ(desktop->windows().z_order_sibling(front, zor::platform::ZOrderStep::next), notes);
  // Not minimised: no wait, nothing moves.
  const auto again = clock.now();
  ASSERT_TRUE(capture_window(*desktop, capture_record(*desktop, "notes", "Notepad", "Notes", Rect{10, 10, 40, 30})));
  EXPECT_EQ(clock.now(), again);
}

TEST(ComposedDisplayTest, WithoutAPaintListTheDisplayAsShown) {
  auto desktop = capture_load(capture_fixture(std::string(kCaptureCover) + "," + kCaptureNotes +
                                      R"(, {"id": "left", "class": "Left", "title": "Left", "pid": 200,
                                            "rect": [-30, 4, -2, 40], "content": {"fill": "#884422"}})"));
  ASSERT_NE(desktop, nullptr);
  for (const DisplayRecord& display : {DisplayRecord{0, 0, 64, 48, 1}, DisplayRecord{-32, 0, 32, 48, 2}}) {
    const auto picture = capture_display_windows(*desktop, display, std::nullopt);
    ASSERT_TRUE(picture.has_value());
    EXPECT_EQ(picture->width, static_cast<std::uint32_t>(display.width));
    const Rect area{static_cast<std::int32_t>(display.x), static_cast<std::int32_t>(display.y),
                    static_cast<std::int32_t>(display.x + display.width),
                    static_cast<std::int32_t>(display.y + display.height)};
    EXPECT_EQ(picture->rgb, capture_painted(*desktop, area)) << display.number;
  }
  EXPECT_EQ(capture_display_windows(*desktop, DisplayRecord{0, 0, 0, 48, 1}, std::nullopt),
            std::unexpected(shared::AgentError::py("OSError", "no screen")));
}

TEST(ComposedDisplayTest, OnlyHeldWindowsOnBlackInZOrder) {
  // From the top: this program's own window, a dialog owned by "notes",
  // the cover (over notes' lower right), notes, a window that will not
  // draw, a minimised, a hidden and a cloaked one.
  auto desktop = capture_load(capture_fixture(
      R"({"id": "own", "class": "Zor", "title": "Zor", "pid": 7400, "thread": 7401, "rect": [0, 40, 10, 48],
          "content": {"fill": "#FFFF00"}},
        {"id": "dialog", "class": "#32770", "title": "Save", "pid": 100, "thread": 101, "owner": "notes",
          "rect": [12, 12, 18, 18], "content": {"fill": "#FF00FF"}},
        )" + std::string(kCaptureCover) + "," + kCaptureNotes + R"(,
        {"id": "gpu", "class": "Gpu", "title": "Gpu", "pid": 200, "rect": [50, 0, 64, 10],
          "content": {"fill": "#FF0000", "render": "gpu_only"}},
        {"id": "small", "class": "Min", "title": "Min", "pid": 200, "rect": [0, 0, 8, 8], "minimized": true,
          "content": {"fill": "#FF0000"}},
        {"id": "hidden", "class": "Hid", "title": "Hid", "pid": 200, "rect": [0, 0, 8, 8], "visible": false,
          "content": {"fill": "#FF0000"}},
        {"id": "cloaked", "class": "Clo", "title": "Clo", "pid": 200, "rect": [0, 0, 8, 8], "cloaked": true,
          "content": {"fill": "#FF0000"}})"));
  ASSERT_NE(desktop, nullptr);
  const DisplayRecord primary{0, 0, 64, 48, 1};
  const auto id = [&](const char* name) { return window_id_text(desktop->window(name)); };

  // Nothing held: only this program's own window.
  auto own_only = capture_display_windows(*desktop, primary, std::vector<std::string>{});
  ASSERT_TRUE(own_only.has_value());
  EXPECT_EQ(own_only->width, 64u);
  EXPECT_EQ(own_only->height, 48u);
  EXPECT_EQ(capture_pixel(*own_only, 5, 44), 0xFFFF00u);
  EXPECT_EQ(capture_pixel(*own_only, 20, 20), 0u);
  EXPECT_EQ(capture_pixel(*own_only, 2, 2), 0u);

  const std::vector<std::string> held{id("notes"), id("cover"), id("gpu"), id("small"), id("hidden"), id("cloaked"),
                                      "not a window"};
  auto composed = capture_display_windows(*desktop, primary, held);
  ASSERT_TRUE(composed.has_value());
  EXPECT_EQ(capture_pixel(*composed, 20, 20), 0x3366CCu) << "notes";
  EXPECT_EQ(capture_pixel(*composed, 15, 15), 0xFF00FFu) << "its dialog, not listed, over it";
  EXPECT_EQ(capture_pixel(*composed, 35, 25), 0x00FF00u) << "the cover over notes";
  EXPECT_EQ(capture_pixel(*composed, 45, 35), 0x00FF00u) << "the cover";
  EXPECT_EQ(capture_pixel(*composed, 55, 5), 0u) << "a window that will not draw leaves black";
  EXPECT_EQ(capture_pixel(*composed, 2, 2), 0u) << "minimised, hidden and cloaked windows are not capture_painted";
  EXPECT_EQ(capture_pixel(*composed, 60, 45), 0u) << "no desktop background";
  EXPECT_EQ(capture_pixel(*composed, 5, 44), 0xFFFF00u) << "own window";

  // On the left display, offsets are relative to its origin and windows
  // are clipped to it.
  auto left = capture_display_windows(*desktop, DisplayRecord{-32, 0, 32, 48, 2}, held);
  ASSERT_TRUE(left.has_value());
  for (std::uint32_t y = 0; y < 48; ++y) {
    for (std::uint32_t x = 0; x < 32; ++x) ASSERT_EQ(capture_pixel(*left, x, y), 0u) << x << "," << y;
  }
  // A display moved so that notes straddles its left and top edges.
  auto shifted = capture_display_windows(*desktop, DisplayRecord{15, 15, 10, 10, 3}, held);
  ASSERT_TRUE(shifted.has_value());
  EXPECT_EQ(capture_pixel(*shifted, 0, 0), 0xFF00FFu);
  EXPECT_EQ(capture_pixel(*shifted, 9, 9), 0x3366CCu);

  // A display without width: a canvas one pixel wide.
  auto thin = capture_display_windows(*desktop, DisplayRecord{0, 0, 0, 48, 1}, held);
  ASSERT_TRUE(thin.has_value());
  EXPECT_EQ(thin->width, 1u);
  EXPECT_EQ(thin->height, 48u);
  auto dot = capture_display_windows(*desktop, DisplayRecord{0, 0, -5, 0, 1}, held);
  ASSERT_TRUE(dot.has_value());
  EXPECT_EQ(dot->width, 1u);
  EXPECT_EQ(dot->height, 1u);
  EXPECT_EQ(dot->rgb.size(), 3u);
  expect_capture_gdi_returned(*desktop, "composed");
}

TEST(FocusProcessWindowTest, TheFirstWindowNotMinimisedElseTheFirst) {
  const std::string windows = R"(
      {"id": "main", "class": "Paint", "title": "front", "pid": 200, "thread": 201, "rect": [0, 0, 64, 48]},
      {"id": "first", "class": "Notepad", "title": "one", "pid": 100, "thread": 101, "rect": [0, 0, 30, 30],
        "minimized": true},
      {"id": "second", "class": "Notepad", "title": "two", "pid": 100, "thread": 101, "rect": [0, 0, 30, 30]},
      {"id": "tool", "class": "Notepad", "title": "tool", "pid": 100, "thread": 101, "rect": [0, 0, 30, 30],
        "ex_style": ["tool_window"]})";
  auto desktop = capture_load(capture_fixture(windows, R"(, "foreground": "main", "foreground_lock": "allow")"));
  ASSERT_NE(desktop, nullptr);
  audio::DisplayNameCache names;
  focus_process_window(*desktop, names, 100);
  EXPECT_EQ(desktop->windows().foreground_window(), desktop->window("second"));
  EXPECT_TRUE(desktop->windows().is_minimized(desktop->window("first")));

  // All minimised: the first of them in the stacking order comes forward,
  // restored; taking the front above raised "second" over "first".
  ASSERT_TRUE(desktop->set_minimized(desktop->window("second"), true));
  ASSERT_TRUE(desktop->set_foreground(desktop->window("main")));
  focus_process_window(*desktop, names, 100);
  EXPECT_EQ(desktop->windows().foreground_window(), desktop->window("second"));
  EXPECT_FALSE(desktop->windows().is_minimized(desktop->window("second")));
  EXPECT_TRUE(desktop->windows().is_minimized(desktop->window("first")));

  // A process without an application window: nothing changes.
  ASSERT_TRUE(desktop->set_foreground(desktop->window("main")));
  focus_process_window(*desktop, names, 4242);
  EXPECT_EQ(desktop->windows().foreground_window(), desktop->window("main"));
}

}  // namespace
}  // namespace zor::infra::device_agent::platform
