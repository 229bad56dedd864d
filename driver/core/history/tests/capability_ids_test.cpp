#include "driver/core/history/capability_ids.h"

#include <gtest/gtest.h>

#include <thread>

namespace zor::driver::core::history {
namespace {

using Ids = std::vector<std::string>;

TEST(ToolCapabilityIds, BuiltInRows) {
  struct Case {
    std::string tool;
    Ids ids;
  };
  const Case cases[] = {
      {"agent_display", {"display.virtual"}},
      {"check_permissions",
       {"system.permissions.tcc", "system.permissions.tcc.accessibility", "system.permissions.tcc.screen_recording"}},
      {"double_click",
       {"input.pointer.click", "input.pointer.click.left", "input.pointer.click.double",
        "accessibility.element_tokens"}},
      {"get_window_state",
       {"accessibility.window_state", "accessibility.tree", "accessibility.tree.structured",
        "accessibility.tree.bounded", "accessibility.element_tokens", "screen.capture", "screen.capture.window"}},
      {"mouse_button_up", {"input.pointer.button"}},
      {"parallel_mouse_drag", {"input.pointer.drag"}},
      {"right_click", {"input.pointer.click", "input.pointer.click.right", "accessibility.element_tokens"}},
      {"type_text_chars", {"input.keyboard.type", "accessibility.element_tokens"}},
      {"zoom", {"screen.capture", "screen.capture.window", "screen.capture.region"}},
      // Not in the table: no identifiers, and no alias or case folding.
      {"click", {}},
      {"scroll", {}},
      {"type_text", {}},
      {"run_actions", {}},
      {"Zoom", {}},
      {"zoom ", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tool_capability_ids(c.tool), c.ids) << c.tool;
  }
}

TEST(ToolCapabilityIds, RegisteredListsComeFirst) {
  // Names no other test uses: the registered table is process-wide.
  EXPECT_EQ(tool_capability_ids("probe"), Ids{"driver.probe"});
  register_tool_capability_ids("probe", {"custom.probe", "custom.probe.deep"});
  EXPECT_EQ(tool_capability_ids("probe"), (Ids{"custom.probe", "custom.probe.deep"}));
  // The built-in row itself is untouched.
  ASSERT_EQ(builtin_tool_capability_ids("probe").size(), 1u);
  EXPECT_EQ(builtin_tool_capability_ids("probe")[0], "driver.probe");

  // An empty registered list hides the built-in row.
  register_tool_capability_ids("get_guide", {});
  EXPECT_EQ(tool_capability_ids("get_guide"), Ids{});

  // Registering again replaces; unknown tools may be registered too.
  register_tool_capability_ids("capability_test_tool", {"a.b"});
  register_tool_capability_ids("capability_test_tool", {"c.d"});
  EXPECT_EQ(tool_capability_ids("capability_test_tool"), Ids{"c.d"});
}

TEST(ToolCapabilityIds, ConcurrentLookupsAndRegistrations) {
  std::jthread writer([] {
    for (int i = 0; i < 200; ++i) {
      register_tool_capability_ids("capability_race_tool", {"race." + std::to_string(i)});
    }
  });
  for (int i = 0; i < 200; ++i) {
    const Ids ids = tool_capability_ids("capability_race_tool");
    ASSERT_LE(ids.size(), 1u);
    if (!ids.empty()) {
      EXPECT_TRUE(ids[0].starts_with("race."));
    }
    EXPECT_EQ(tool_capability_ids("kill_app"), Ids{"app.kill"});
  }
}

}  // namespace
}  // namespace zor::driver::core::history
