#include "driver/platform-windows/input/background_input.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <optional>
#include <string>

#include "platform/sim/desktop.h"

namespace zor::driver::platform_windows::input {
namespace {

using platform::WindowId;
using platform::sim::Call;
using platform::sim::FaultAction;
using platform::sim::FaultTarget;
using platform::sim::SimDesktop;

// One window per toolkit; the browser host keeps its Chromium widget two
// levels down; the WPF window in front is the foreground window. A Tk
// window hosting a CEF browser is judged as a browser host: that check
// comes first.
constexpr const char* kToolkitDesktop = R"({
  "processes": [{"pid": 100, "image": "C:\\Apps\\app.exe"}],
  "windows": [
    {"id": "wpf-front", "class": "HwndWrapper[App;;1]", "title": "W", "pid": 100, "foreground": true,
     "children": [{"id": "wpf-front-child", "class": "HwndWrapper[App;;2]"}]},
    {"id": "chrome", "class": "Chrome_WidgetWin_1", "title": "C", "pid": 100},
    {"id": "cef", "class": "CefBrowserWindow", "title": "C", "pid": 100},
    {"id": "host", "class": "HostFrame", "title": "H", "pid": 100,
     "children": [{"id": "pane", "class": "Pane", "children": [{"id": "web", "class": "Chrome_WidgetWin_0"}]}]},
    {"id": "wpf-back", "class": "HwndWrapper[Other;;3]", "title": "W", "pid": 100},
    {"id": "tk", "class": "TkTopLevel", "title": "T", "pid": 100},
    {"id": "tk-dotted", "class": "TkTopLevel.x", "title": "T", "pid": 100},
    {"id": "tk-like", "class": "TkTopLevelX", "title": "T", "pid": 100},
    {"id": "tk-host", "class": "TkTopLevel", "title": "T", "pid": 100,
     "children": [{"id": "tk-web", "class": "CefBrowserWindow"}]},
    {"id": "gdk-window", "class": "gdkWindowToplevel", "title": "G", "pid": 100},
    {"id": "gdk-surface", "class": "gdkSurfaceToplevel", "title": "G", "pid": 100},
    {"id": "sal", "class": "SALFRAME", "title": "S", "pid": 100},
    {"id": "notepad", "class": "Notepad", "title": "N", "pid": 100}
  ]
})";

class BackgroundInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto loaded = SimDesktop::from_text(kToolkitDesktop);
    ASSERT_TRUE(loaded) << loaded.error();
    desktop_ = std::move(*loaded);
  }
  WindowId window(const char* name) const { return name == nullptr ? WindowId{} : desktop_->window(name); }

  std::unique_ptr<SimDesktop> desktop_;
};

// "D" where a kind is dropped, in the order mouse_click, mouse_move,
// mouse_scroll, keystroke, key_combo, text_input.
TEST_F(BackgroundInputTest, EachToolkitDropsItsKinds) {
  struct Row {
    const char* window;  // nullptr: the null window
    const char* dropped;
  };
  const Row rows[] = {
      {"chrome", "DDDDDD"},      {"cef", "DDDDDD"},        {"host", ".DD.D."},        {"pane", ".DD.D."},
      {"wpf-front", "DD...."},   {"wpf-front-child", "DD...."}, {"wpf-back", "DD.DD."}, {"tk", "D..DDD"},
      {"tk-dotted", "D..DDD"},   {"tk-like", "......"},    {"tk-host", ".DD.D."},    {"gdk-window", "D....."},  {"gdk-surface", "D....."},
      {"sal", "...DD."},         {"notepad", "......"},    {nullptr, "......"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.window == nullptr ? "null window" : row.window);
    std::string dropped;
    for (std::size_t kind = 0; kind < kBackgroundEventKindCount; ++kind) {
      dropped += background_input_dropped_by_toolkit(*desktop_, window(row.window),
                                                     static_cast<BackgroundEventKind>(kind))
                     ? 'D'
                     : '.';
    }
    EXPECT_EQ(dropped, row.dropped);
  }
}

TEST_F(BackgroundInputTest, ClassNamesAndTheWebHostWalk) {
  EXPECT_EQ(window_class_name(*desktop_, window("sal")), "SALFRAME");
  EXPECT_EQ(window_class_name(*desktop_, WindowId{}), "<unknown>");
  EXPECT_EQ(window_class_name(*desktop_, WindowId{0xDEAD}), "<unknown>");
  // The read takes 256 units: 255 and the terminator.
  const auto long_class = desktop_->create_window(Json{{"class", std::string(300, 'x')}, {"pid", 100}});
  ASSERT_TRUE(long_class) << long_class.error();
  EXPECT_EQ(window_class_name(*desktop_, *long_class), std::string(255, 'x'));
  EXPECT_TRUE(find_web_host_child_window(*desktop_, window("host")));
  EXPECT_FALSE(find_web_host_child_window(*desktop_, window("chrome")));
  EXPECT_FALSE(find_web_host_child_window(*desktop_, WindowId{}));
  // A child whose class cannot be read is passed over.
  desktop_->faults().add(
      {Call::class_name, FaultTarget::window(window("web")), std::nullopt, FaultAction::fail(5)});
  EXPECT_FALSE(find_web_host_child_window(*desktop_, window("host")));
  EXPECT_FALSE(background_input_dropped_by_toolkit(*desktop_, window("host"), BackgroundEventKind::key_combo));
}

TEST_F(BackgroundInputTest, TheRefusalNamesClassAndKind) {
  const contract::ToolResult refused =
      background_input_dropped_refusal(*desktop_, window("wpf-back"), BackgroundEventKind::keystroke);
  ASSERT_TRUE(refused.is_error.has_value());
  EXPECT_TRUE(*refused.is_error);
  ASSERT_EQ(refused.content.size(), 1u);
  EXPECT_EQ(std::get<contract::TextContent>(refused.content[0]).text,
            "Background delivery is not available for target window class 'HwndWrapper[Other;;3]' on this event kind "
            "(keystroke). Retry this action with delivery_mode:\"foreground\"; Zor Driver will activate the target for "
            "the action and restore the previous foreground afterward.");
  ASSERT_TRUE(refused.structured_content.has_value());
  EXPECT_EQ(refused.structured_content->dump(),
            R"({"target_class":"HwndWrapper[Other;;3]","event_kind":"keystroke","effect":"refused",)"
            R"("code":"background_unavailable","suggestion":"Retry this action with delivery_mode:\"foreground\".",)"
            R"("escalation":{"recommended":"foreground","reason":"background input is dropped by this surface; )"
            R"(retry this action with delivery_mode:\"foreground\"."}})");
}

TEST(ForegroundRetryRecommendation, KeepsAnEffectAndReplacesCodeAndSuggestion) {
  struct Row {
    const char* name;
    std::optional<Json> detail;
    const char* structured;
  };
  const char* tail =
      R"("suggestion":"Retry this action with delivery_mode:\"foreground\".",)"
      R"("escalation":{"recommended":"foreground","reason":"why"}})";
  const Row rows[] = {
      {"no detail", std::nullopt, R"({"effect":"refused","code":"c",)"},
      {"not an object", Json::array({1}), R"({"effect":"refused","code":"c",)"},
      {"earlier values", Json::parse(R"({"note":1,"code":"old","effect":"partial","suggestion":"old"})"),
       R"({"note":1,"code":"c","effect":"partial",)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const contract::ToolResult result = foreground_retry_recommendation("m", "c", "why", row.detail);
    EXPECT_TRUE(result.is_error.value_or(false));
    ASSERT_EQ(result.content.size(), 1u);
    EXPECT_EQ(std::get<contract::TextContent>(result.content[0]).text, "m");
    ASSERT_TRUE(result.structured_content.has_value());
    std::string dumped = result.structured_content->dump();
    EXPECT_EQ(dumped, std::string(row.structured) + tail);
  }
}

}  // namespace
}  // namespace zor::driver::platform_windows::input
