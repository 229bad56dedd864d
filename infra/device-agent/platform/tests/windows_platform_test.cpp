#include "infra/device-agent/platform/windows_platform.h"
#include "infra/device-agent/shared/turns.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "infra/device-agent/platform/app_windows.h"
#include "platform/sim/desktop.h"

namespace zor::infra::device_agent::platform {
namespace {

namespace sim = zor::platform::sim;

std::unique_ptr<sim::SimDesktop> load_platform_desktop(const std::string& desktop_section) {
  auto loaded = sim::SimDesktop::from_text(R"({"desktop": )" + desktop_section + R"(,
    "processes": [{"pid": 100, "image": "C:\\Apps\\notepad.exe", "version": {"file_description": {"040904b0": "Notepad"}}}],
    "windows": [{"id": "main", "class": "Notepad", "title": "notes", "pid": 100, "rect": [0, 0, 800, 600],
                 "foreground": true},
                {"id": "find", "class": "#32770", "title": "Find", "pid": 100, "owner": "main", "rect": [0, 0, 80, 60]}]})");
  EXPECT_TRUE(loaded) << loaded.error();
  return loaded ? std::move(*loaded) : nullptr;
}

TEST(WindowsPlatformTest, ScreenSizeIsThePrimaryScreensOrNoScreen) {
  struct Row {
    const char* desktop;
    std::expected<ScreenSize, shared::AgentError> expected;
  };
  const auto no_screen = std::unexpected(shared::AgentError::py("OSError", "no screen"));
  const Row rows[] = {
      {"{}", ScreenSize{1920, 1080}},
      {R"({"rect": [0, 0, 1280, 720]})", ScreenSize{1280, 720}},
      {R"({"screen": [2560, 1440]})", ScreenSize{2560, 1440}},
      {R"({"screen": [0, 0]})", no_screen},
      {R"({"screen": [0, 1080]})", no_screen},
      {R"({"screen": [1920, 0]})", no_screen},
  };
  for (const Row& row : rows) {
    auto desktop = load_platform_desktop(row.desktop);
    ASSERT_NE(desktop, nullptr);
    WindowsPlatform platform(*desktop);
    EXPECT_EQ(platform.screen_size(), row.expected) << row.desktop;
  }
}

TEST(WindowsPlatformTest, FixedAnswersAndDefaults) {
  auto desktop = load_platform_desktop("{}");
  ASSERT_NE(desktop, nullptr);
  WindowsPlatform platform(*desktop);
  DesktopPlatform& agent_desktop = platform;
  const auto refusal = std::unexpected(shared::AgentError::bad_request(
      "not on this computer: the desktop's theme is for Vorn's cloud computer, not a Windows PC"));
  shared::TurnQueue turns;
  const shared::TurnAccess access{turns, system_clock(), {}};
  for (const DesktopTheme& theme :
       {DesktopTheme{}, DesktopTheme{"#000000", "#ffffff", "#000000", "#f5f5f5", "#ffffff", true,
                                     ThemeFont{"Inter", "https://fonts.example/css?family=Inter"}}}) {
    EXPECT_EQ(agent_desktop.desktop_theme_unsupported(theme, "C:/Users/me", access), refusal);
  }
  EXPECT_TRUE(turns.waiting.empty() && turns.held.empty() && turns.next_ticket == 0);
  EXPECT_TRUE(desktop->input_log().empty());
  EXPECT_EQ(desktop->windows().foreground_window(), desktop->window("main"));
  EXPECT_EQ(not_on_this_computer("/ready").message(),
            "not on this computer: /ready is for Vorn's cloud computer, not a Windows PC");
  EXPECT_TRUE(agent_desktop.child_environment().empty());
  EXPECT_EQ(agent_desktop.select_all_keys(), "ctrl+a");
  EXPECT_FALSE(agent_desktop.reserved_query());
  agent_desktop.reserved_action();
  agent_desktop.reserved_action_again();
  EXPECT_EQ(&agent_desktop.accessibility(), &agent_desktop.accessibility());
}

TEST(WindowsPlatformTest, WindowOperationsGoThroughTheSeam) {
  auto desktop = load_platform_desktop(R"({"foreground_lock": "refuse"})");
  ASSERT_NE(desktop, nullptr);
  WindowsPlatform platform(*desktop);
  const std::string main = window_id_text(desktop->window("main"));
  const std::string find = window_id_text(desktop->window("find"));
  const auto windows = platform.list_windows();
  ASSERT_TRUE(windows);
  ASSERT_EQ(windows->size(), 2u);
  EXPECT_EQ((*windows)[0], (WindowRecord{main, "Notepad", "notes", 100, 0, 0, 800, 600, true, false}));
  EXPECT_EQ(platform.window_owner_map(*windows), (WindowOwnerMap{{find, main}}));
  // The dialog cannot come forward, but its owner is in front.
  EXPECT_TRUE(platform.focus_app_window((*windows)[1]).has_value() == false);
  EXPECT_TRUE(platform.focus_app_window((*windows)[0]));
  EXPECT_TRUE(platform.focus_window_by_id(find));
  EXPECT_EQ(platform.focus_window_by_id("nope"), std::unexpected(shared::AgentError::bad_request("no window nope")));
}

}  // namespace
}  // namespace zor::infra::device_agent::platform

namespace zor::infra::device_agent::platform {
namespace {

TEST(WindowsPlatformTest, TheFocusIsNotWatchedOnWindows) {
  auto desktop = load_platform_desktop("{}");
  ASSERT_NE(desktop, nullptr);
  WindowsPlatform platform(*desktop);
  int reports = 0;
  const auto watched = platform.watch_focus([&](std::optional<std::string>) {
    ++reports;
    return true;
  });
  EXPECT_TRUE(watched.has_value()) << "success at once";
  EXPECT_EQ(reports, 0);
}

}  // namespace
}  // namespace zor::infra::device_agent::platform
