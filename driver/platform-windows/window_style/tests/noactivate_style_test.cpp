#include "driver/platform-windows/window_style/noactivate_style.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <thread>

#include "common/clock.h"
#include "platform/sim/desktop.h"

namespace zor::driver::platform_windows::window_style {
namespace {

using platform::WindowId;
using platform::sim::Call;
using platform::sim::FaultAction;
using platform::sim::SimDesktop;
namespace xs = platform::window_ex_style;

// A plain window with a child, one that already has the style, and one on
// another virtual desktop.
constexpr const char* kNoActivateDesktop = R"({
  "processes": [{"pid": 100, "image": "C:\\Apps\\App.exe", "threads": [200]}],
  "windows": [
    {"id": "plain", "class": "Plain", "pid": 100, "ex_style": ["tool_window"],
     "children": [{"id": "child", "class": "Child"}]},
    {"id": "marked", "class": "Marked", "pid": 100, "ex_style": ["no_activate"]},
    {"id": "away", "class": "Away", "pid": 100, "virtual_desktop": "other"}
  ]
})";

TEST(NoActivateStyle, SetsTheRootsStyleOnlyWhereItIsSafeAndClearsIt) {
  struct Row {
    const char* name;
    const char* window;
    const char* root;
    std::optional<Call> failing;  // a call that fails
    bool applied;
    std::int64_t style_after;
  };
  const Row rows[] = {
      {"a child works on its root", "child", "plain", std::nullopt, true, xs::tool_window | xs::no_activate},
      {"already set", "marked", "marked", std::nullopt, false, xs::no_activate},
      {"another virtual desktop", "away", "away", std::nullopt, false, 0},
      {"no manager", "away", "away", Call::create_virtual_desktop_manager, true, xs::no_activate},
      {"the manager cannot say", "away", "away", Call::is_window_on_current_virtual_desktop, true, xs::no_activate},
      {"the style cannot be read", "plain", "plain", Call::window_long, false, xs::tool_window},
      {"the style cannot be written", "plain", "plain", Call::set_window_long, false, xs::tool_window},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ManualClock clock;
    auto loaded = SimDesktop::from_text(kNoActivateDesktop, clock);
    ASSERT_TRUE(loaded) << loaded.error();
    SimDesktop& desktop = **loaded;
    if (row.failing) {
      desktop.faults().add({*row.failing, std::nullopt, 1, FaultAction::fail_hresult(platform::hresult::fail)});
    }
    // A thread of its own: the call joins it to the multithreaded apartment.
    std::thread([&] {
      const NoActivateStyle result = apply_noactivate_style(desktop, desktop.window(row.window));
      EXPECT_EQ(result.root, desktop.window(row.root));
      EXPECT_EQ(result.applied, row.applied);
      EXPECT_EQ(*desktop.windows().window_long(desktop.window(row.root), platform::WindowLong::ex_style),
                row.style_after);
      // Clearing with the flag undoes only what this call set: a style the
      // application had set stays.
      clear_noactivate_style(desktop, result.root, result.applied);
      EXPECT_EQ(*desktop.windows().window_long(desktop.window(row.root), platform::WindowLong::ex_style),
                result.applied ? row.style_after & ~std::int64_t{xs::no_activate} : row.style_after);
    }).join();
  }
}

}  // namespace
}  // namespace zor::driver::platform_windows::window_style
