#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/sim/desktop.h"

namespace zor::platform::sim {
namespace {

std::unique_ptr<SimDesktop> load_activation_desktop(const std::string& desktop_section = "{}") {
  auto loaded = SimDesktop::from_text(R"({"desktop": )" + desktop_section + R"(,
    "processes": [{"pid": 10, "image": "C:\\a.exe"}],
    "windows": [{"id": "top", "class": "A", "title": "Top", "pid": 10, "rect": [0, 0, 10, 10]},
                {"id": "low", "class": "A", "title": "Low", "pid": 10, "rect": [0, 0, 10, 10], "minimized": true,
                 "cloaked": 2, "children": [{"id": "child", "class": "C"}]}]})");
  EXPECT_TRUE(loaded) << loaded.error();
  return loaded ? std::move(*loaded) : nullptr;
}

std::vector<WindowId> z_order(SimDesktop& desktop) {
  std::vector<WindowId> order;
  (void)desktop.windows().enum_top_level([&](WindowId w) {
    order.push_back(w);
    return true;
  });
  return order;
}

TEST(SimWindowActivation, BringToTopShowAndTheCloak) {
  auto desktop = load_activation_desktop();
  ASSERT_NE(desktop, nullptr);
  auto& windows = desktop->windows();
  const WindowId top = desktop->window("top");
  const WindowId low = desktop->window("low");
  // A child raises its top-level window.
  ASSERT_TRUE(windows.bring_window_to_top(desktop->window("child")));
  EXPECT_EQ(z_order(*desktop), (std::vector<WindowId>{low, top}));
  EXPECT_EQ(windows.bring_window_to_top(WindowId{0x999}).error().code, os_error::invalid_window_handle);

  EXPECT_TRUE(windows.show_window(low, show_window_command::restore));
  EXPECT_FALSE(windows.is_minimized(low));
  EXPECT_TRUE(windows.show_window(low, show_window_command::hide));
  EXPECT_FALSE(windows.is_visible(low));
  EXPECT_FALSE(windows.show_window(low, show_window_command::minimize));
  EXPECT_TRUE(windows.is_minimized(low));
  EXPECT_TRUE(windows.is_visible(low));
  EXPECT_FALSE(windows.show_window(WindowId{0x999}, show_window_command::restore));

  EXPECT_EQ(windows.cloaked(low), 2u);
  EXPECT_EQ(windows.cloaked(top), 0u);
  EXPECT_EQ(windows.cloaked(WindowId{0x999}).error(), HResult{hresult::invalid_handle});

  EXPECT_TRUE(windows.lock_set_foreground_window(lock_set_foreground::unlock));
  EXPECT_EQ(windows.lock_set_foreground_window(7).error().code, os_error::invalid_parameter);
  EXPECT_TRUE(windows.allow_set_foreground_window(kAllowAnyProcess));
  EXPECT_TRUE(windows.allow_set_foreground_window(10));
  EXPECT_EQ(windows.allow_set_foreground_window(11).error().code, os_error::invalid_parameter);
}

TEST(SimWindowActivation, ScreenMetricsAndTheUntilInputPolicy) {
  auto plain = load_activation_desktop();
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->windows().system_metric(system_metric::cx_screen), 1920);
  EXPECT_EQ(plain->windows().system_metric(system_metric::cy_screen), 1080);
  EXPECT_EQ(plain->windows().system_metric(4242), 0);
  auto screenless = load_activation_desktop(R"({"screen": [0, 0]})");
  ASSERT_NE(screenless, nullptr);
  EXPECT_EQ(screenless->windows().system_metric(system_metric::cx_screen), 0);

  // Sharing the foreground's input state does not help; input does.
  auto desktop = load_activation_desktop(R"({"foreground": "top", "foreground_lock": "until_input"})");
  ASSERT_NE(desktop, nullptr);
  const WindowId low = desktop->window("low");
  const auto front = desktop->windows().thread_process(desktop->window("top"));
  ASSERT_TRUE(front);
  const ThreadId self = desktop->threads().current_thread_id();
  ASSERT_TRUE(desktop->messages().attach_thread_input(self, front->thread, true));
  EXPECT_FALSE(desktop->windows().set_foreground_window(low));
  ASSERT_TRUE(desktop->messages().attach_thread_input(self, front->thread, false));
  const InputRecord shift = InputRecord::key({0x10, 0, 0, 0, 0});
  EXPECT_EQ(desktop->input().send_input(std::span(&shift, 1), kInputRecordSize), 1u);
  EXPECT_TRUE(desktop->windows().set_foreground_window(low));
}

TEST(SimWindowActivation, FixtureFieldsRefuseWhatTheyCannotRead) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"desktop": {"screen": [1920]}})", "desktop.screen: expected [width, height]"},
      {R"({"desktop": {"screen": [-1, 10]}})", "desktop.screen[0]: integer -1 out of range 0..2147483647"},
      {R"({"desktop": {"send_input_limit": -1}})", "desktop.send_input_limit: integer -1 out of range 0..2147483647"},
      {R"({"processes": [{"pid": 1, "image": "C:\\a.exe", "version": {"translations": ["0409"]}}]})",
       "processes[0].version.translations[0]: expected eight hexadecimal digits (language, code page)"},
      {R"({"processes": [{"pid": 1, "image": "C:\\a.exe", "version": {"file_description": {"040904b0": 1}}}]})",
       "processes[0].version.file_description.040904b0: expected a string, found an integer"},
      {R"({"processes": [{"pid": 1, "image": "C:\\a.exe", "version": {"comments": {}}}]})",
       "processes[0].version: unknown field `comments`, expected one of `translations`, `file_description`"},
  };
  for (const auto& [text, error] : cases) {
    const auto loaded = SimDesktop::from_text(text);
    ASSERT_FALSE(loaded) << text;
    EXPECT_EQ(loaded.error(), error) << text;
  }
}

}  // namespace
}  // namespace zor::platform::sim
