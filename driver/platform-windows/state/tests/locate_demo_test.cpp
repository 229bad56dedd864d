// Batch-step location and checks through the program's own window tools on
// the demo desktop: the nested reads are the real get_window_state, so the
// rows a locator matches are the ones that tool publishes for the demo
// Notepad.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "driver/core/pipeline/tests/entry_fixture.h"
#include "driver/core/steps/locate/checks.h"
#include "driver/core/steps/locate/locate.h"
#include "driver/core/snapshot/snapshot_store.h"
#include "driver/platform-windows/state/driver_state.h"
#include "driver/platform-windows/state/registration_table.h"
#include "platform/sim/desktop.h"

namespace zor::driver::platform_windows::state {
namespace {

using namespace std::chrono_literals;
namespace locate = core::steps::locate;

class DemoLocate : public ::testing::Test, public core::pipeline::entry_testing::EntryFixture {
 protected:
  void SetUp() override {
    auto loaded = platform::sim::SimDesktop::from_text(platform::sim::demo_fixture_text(), clock);
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    desktop = std::move(*loaded);
    driver.platform = desktop.get();
    driver.processes = &desktop->processes();
    driver.clock = &clock;
    // Only the real tools: the fixture's stub read gives way.
    registry = std::make_shared<core::tool::ToolRegistry>();
    driver.tools = registry;
    ToolMaterials materials;
    materials.platform = desktop.get();
    materials.registry = registry.get();
    auto state = std::make_shared<WindowsDriverState>();
    state->snapshot_store = std::make_shared<core::snapshot::SnapshotStore>("locate-demo-test");
    materials.state = state;
    for (const char* name : {"list_windows", "list_apps", "get_window_state"}) {
      auto made = windows_tool_factories().at(name)(materials);
      ASSERT_NE(made, nullptr) << name;
      registry->register_shared(std::shared_ptr<core::tool::Tool>(std::move(made)));
    }
    calling.authority = authority;
    calling.authority_bound = true;
    calling.runtime_namespace = core::authz::runtime_id_hex(*authority);
    batch.deadline = clock.now() + 60s;
  }

  locate::LocateCallContext call() { return locate::LocateCallContext{&driver, &calling, std::nullopt}; }

  std::expected<locate::LocatedElement, locate::LocateError> find(const char* arguments, const char* for_tool) {
    Json parsed = Json::parse(arguments);
    auto query = locate::parse_locator_query(parsed);
    EXPECT_TRUE(query.has_value()) << arguments;
    if (!query) return std::unexpected(locate::LocateError{"test", query.error(), std::nullopt});
    return locate::match_locator(
        locate::LocateRequest{call(), batch, std::move(query->target), std::move(query->locator), for_tool, 0ms});
  }

  std::expected<locate::CheckOutcome, locate::LocateError> check(const char* query) {
    auto parsed = locate::parse_element_query(Json::parse(query), 0);
    EXPECT_TRUE(parsed.has_value()) << query;
    return locate::locate_element(call(), batch, parsed.value_or(locate::ElementQuery{}), locate::SearchTarget{});
  }

  core::tool::CallContext calling;
  locate::BatchContext batch;
};

TEST_F(DemoLocate, ARoleAndLabelReachTheNotepadRowWithItsToken) {
  auto close = find(R"({"app":"notepad","role":"button","name":"close"})", "click");
  ASSERT_TRUE(close.has_value()) << close.error().message;
  EXPECT_EQ(close->window.pid, 5208);
  EXPECT_EQ(close->window.title, "notes.txt - Notepad");
  EXPECT_EQ(close->element.value("label", ""), "Close");
  ASSERT_TRUE(close->element.contains("element_token")) << close->element.dump();
  EXPECT_TRUE(close->element["element_token"].is_string());

  // The editor is found by a word of its label for typing.
  auto editor = find(R"({"app":"notepad","name":"editor"})", "type_text");
  ASSERT_TRUE(editor.has_value()) << editor.error().message;
  EXPECT_EQ(editor->element.value("label", ""), "Text Editor");

  // Three caption buttons: a word they do not share names none, and the
  // nearest-elements note lists the window's buttons.
  auto missing = find(R"({"app":"notepad","role":"button","name":"Restore"})", "click");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code, "not_found");
  EXPECT_TRUE(missing.error().message.starts_with(
      R"(no button "Restore" in notepad.exe window )")) << missing.error().message;
  EXPECT_NE(missing.error().message.find("; nearest: "), std::string::npos) << missing.error().message;
}

TEST_F(DemoLocate, ChecksAreJudgedOnTheRealRead) {
  auto holds = check(R"({"app":"notepad","name":"Text Editor","value_contains":"milk"})");
  ASSERT_TRUE(holds.has_value()) << holds.error().message;
  ASSERT_TRUE(holds->window.has_value());
  EXPECT_EQ(holds->window->pid, 5208);

  auto fails = check(R"({"app":"notepad","name":"Text Editor","value_contains":"eggs"})");
  ASSERT_FALSE(fails.has_value());
  EXPECT_EQ(fails.error().code, "unexpected_state");
  EXPECT_TRUE(fails.error().message.ends_with("(checked for 0 ms)")) << fails.error().message;

  auto gone = check(R"({"app":"notepad","role":"button","name":"Close","gone":true})");
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().code, "still_present");
}

}  // namespace
}  // namespace zor::driver::platform_windows::state
