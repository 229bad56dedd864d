// Programs started for the person on the simulated desktop: their windows
// on the clock, the show command, a launcher that exits after starting its
// child, and the "launch" fixture section's refusals.

#include <gtest/gtest.h>

#include <string>

#include "common/clock.h"
#include "platform/sim/desktop.h"
#include "platform/text.h"

namespace zor::platform::sim {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kDesktop = R"({
  "self": {"pid": 4242},
  "programs": [
    {"path": "C:\\Apps\\launcher.exe", "runs_ms": 300, "children": ["C:\\Apps\\app.exe"],
     "windows": [{"after_ms": 0, "window": {"class": "Splash", "title": "Loading"}}]},
    {"path": "C:\\Apps\\app.exe", "hangs": true,
     "windows": [{"after_ms": 1000, "window": {"class": "Main", "title": "Main"}},
                 {"after_ms": 500, "lasts_ms": 200, "honours_show": false,
                  "window": {"class": "Tip", "title": "Tip"}}]}
  ]})";

std::vector<std::pair<std::string, bool>> titles_of(SimDesktop& desktop) {
  std::vector<std::pair<std::string, bool>> titles;
  (void)desktop.windows().enum_top_level([&](WindowId window) {
    auto text = desktop.windows().text(window, 256);
    titles.emplace_back(text ? utf16_to_utf8(*text) : "", desktop.windows().is_minimized(window));
    return true;
  });
  return titles;
}

TEST(SimLaunches, LauncherChildWindowsOnTheClock) {
  ManualClock clock;
  auto desktop = SimDesktop::from_text(kDesktop, clock);
  ASSERT_TRUE(desktop) << desktop.error();
  CommandLineCreation creation;
  creation.application = u"C:\\Apps\\launcher.exe";
  creation.command_line = u"\"C:\\Apps\\launcher.exe\"";
  creation.startup_flags = startf_use_show_window;
  creation.show_window = 7;
  auto started = (*desktop)->processes().create_process_command_line(creation);
  ASSERT_TRUE(started);
  (void)(*desktop)->processes().close_handle(started->thread);
  (void)(*desktop)->processes().close_handle(started->process);
  using Titles = std::vector<std::pair<std::string, bool>>;
  EXPECT_EQ(titles_of(**desktop), (Titles{{"Loading", true}}));
  // The launcher has ended: its splash is gone; its child's tip ignores the
  // show command.
  clock.advance(500ms);
  EXPECT_EQ(titles_of(**desktop), (Titles{{"Tip", false}}));
  clock.advance(200ms);
  EXPECT_TRUE(titles_of(**desktop).empty());
  clock.advance(300ms);
  EXPECT_EQ(titles_of(**desktop), (Titles{{"Main", true}}));  // inherits SW_SHOWMINNOACTIVE
  auto snapshot = (*desktop)->processes().process_snapshot();
  ASSERT_TRUE(snapshot);
  ASSERT_EQ(snapshot->size(), 2u);  // the idle process and the child
  EXPECT_EQ(snapshot->back().exe_file, u"app.exe");
  EXPECT_EQ(snapshot->back().parent_pid, started->pid);
}

// The system's URL handler (what the application's "open in the browser"
// runs) hands an address to the program of its scheme; anything else it is
// given starts nothing more.
TEST(SimLaunches, TheUrlHandlerOpensTheSchemesProgram) {
  ManualClock clock;
  auto desktop = SimDesktop::from_text(R"({
    "programs": [
      {"path": "C:\\Windows\\System32\\rundll32.exe", "runs_ms": 50},
      {"path": "C:\\Apps\\browser.exe", "hangs": true,
       "windows": [{"after_ms": 0, "window": {"class": "Browser", "title": "New tab"}}]}
    ],
    "launch": {"schemes": {"https": "C:\\Apps\\browser.exe"}}})", clock);
  ASSERT_TRUE(desktop) << desktop.error();
  const auto open = [&](std::vector<std::u16string> arguments) {
    ProcessCreation creation;
    creation.application = u"C:\\Windows\\System32\\rundll32.exe";
    creation.arguments = std::move(arguments);
    auto started = (*desktop)->processes().create_process(creation);
    ASSERT_TRUE(started);
    (void)(*desktop)->processes().close_handle(started->thread);
    (void)(*desktop)->processes().close_handle(started->process);
  };
  using Titles = std::vector<std::pair<std::string, bool>>;
  const struct {
    std::vector<std::u16string> arguments;
    Titles titles;
  } cases[] = {
      {{u"url.dll,FileProtocolHandler", u"mailto:ana@example.com"}, {}},  // no program for the scheme
      {{u"url.dll,FileProtocolHandler", u"C:\\Users\\a.txt"}, {}},        // no URL
      {{u"shell32.dll,Control_RunDLL", u"https://example.com/"}, {}},      // not the URL handler
      {{u"url.dll,FileProtocolHandler", u"https://example.com/terms"}, {{"New tab", false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(utf16_to_utf8(c.arguments[0] + u" " + c.arguments[1]));
    open(c.arguments);
    EXPECT_EQ(titles_of(**desktop), c.titles);
  }
  const auto launches = (*desktop)->launch_log();
  ASSERT_FALSE(launches.empty());
  EXPECT_EQ(launches.back().file, u"https://example.com/terms");
}

TEST(SimLaunches, FixtureRefusals) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"launch": {"schemes": {"https": "C:\\Apps\\none.exe"}}})", "launch.schemes.https: names no listed program"},
      {R"({"programs": [{"path": "C:\\a.exe"}], "launch": {"extensions": {"txt": "C:\\a.exe"}}})",
       "launch.extensions.txt: expected an extension with its dot"},
      {R"({"programs": [{"path": "C:\\a.exe"}], "launch": {"schemes": {"HTTPS": "C:\\a.exe"}}})",
       "launch.schemes.HTTPS: expected lower case"},
      {R"({"programs": [{"path": "C:\\a.exe", "windows": [{"window": {"class": "A", "pid": 1}}]}]})",
       "programs[0].windows[0].window: `pid` is the program's"},
      {R"({"programs": [{"path": "C:\\a.exe", "windows": [{"after_ms": -1, "window": {}}]}]})",
       "programs[0].windows[0].after_ms"},
      {R"({"launch": {"elevated": 1}})", "launch.elevated"},
  };
  for (const auto& [text, expected] : cases) {
    auto desktop = SimDesktop::from_text(text);
    ASSERT_FALSE(desktop) << text;
    EXPECT_NE(desktop.error().find(expected), std::string::npos) << desktop.error();
  }
}

}  // namespace
}  // namespace zor::platform::sim
