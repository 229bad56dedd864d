// A batch step's search windows resolved through the program's own listing
// tools on the demo desktop: the nested calls pass the pipeline's typed
// reading of the real list_windows and list_apps results.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/core/pipeline/tests/entry_fixture.h"
#include "driver/core/steps/locate/windows.h"
#include "driver/platform-windows/state/registration_table.h"
#include "platform/sim/desktop.h"

namespace zor::driver::platform_windows::state {
namespace {

namespace locate = core::steps::locate;

class DemoSearchWindows : public ::testing::Test, public core::pipeline::entry_testing::EntryFixture {
 protected:
  void SetUp() override {
    auto loaded = platform::sim::SimDesktop::from_text(platform::sim::demo_fixture_text(), clock);
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    desktop = std::move(*loaded);
    driver.platform = desktop.get();
    driver.processes = &desktop->processes();
    ToolMaterials materials;
    materials.platform = desktop.get();
    materials.registry = registry.get();
    for (const char* name : {"list_windows", "list_apps"}) {
      auto made = windows_tool_factories().at(name)(materials);
      ASSERT_NE(made, nullptr) << name;
      registry->register_shared(std::shared_ptr<core::tool::Tool>(std::move(made)));
    }
    calling.authority = authority;
    calling.authority_bound = true;
    calling.runtime_namespace = authz::runtime_id_hex(*authority);
  }

  std::expected<std::vector<locate::SearchWindow>, locate::LocateError> resolve(const char* target) {
    auto parsed = locate::parse_search_target(Json::parse(target));
    EXPECT_TRUE(parsed.has_value()) << target;
    return locate::resolve_search_windows(locate::LocateCallContext{&driver, &calling, std::nullopt},
                                          parsed.value_or(locate::SearchTarget{}));
  }

  core::tool::CallContext calling;
};

TEST_F(DemoSearchWindows, NamesTitlesAndPackagesReachTheDemoWindows) {
  auto notepad = resolve(R"({"app":" NOTEPAD "})");
  ASSERT_TRUE(notepad.has_value()) << notepad.error().message;
  ASSERT_EQ(notepad->size(), 1u);
  EXPECT_EQ((*notepad)[0].pid, 5208);
  EXPECT_EQ((*notepad)[0].app_name, "notepad.exe");
  EXPECT_EQ((*notepad)[0].title, "notes.txt - Notepad");

  auto by_title = resolve(R"({"window":"NOTES.TXT"})");
  ASSERT_TRUE(by_title.has_value()) << by_title.error().message;
  EXPECT_EQ((*by_title)[0].window_id, (*notepad)[0].window_id);

  auto missing = resolve(R"({"app":"no such app"})");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code, "app_not_found");
  EXPECT_TRUE(missing.error().message.starts_with(R"(no window of app "no such app" (apps with windows: )"))
      << missing.error().message;

  auto untitled = resolve(R"({"pid":5208,"window":"Inbox"})");
  ASSERT_FALSE(untitled.has_value());
  EXPECT_EQ(untitled.error().message,
            R"(no window titled like "Inbox" for window "Inbox", pid 5208 (titles: "notes.txt - Notepad"))");
}

}  // namespace
}  // namespace zor::driver::platform_windows::state
