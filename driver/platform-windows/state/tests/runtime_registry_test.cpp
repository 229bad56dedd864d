#include "driver/platform-windows/state/runtime_registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace zor::driver::platform_windows::state {
namespace {

using core::session::SessionRegistry;

// A tool that notes its end in a shared log.
class DropLoggingTool final : public core::tool::Tool {
 public:
  DropLoggingTool(std::string name, std::vector<std::string>& log) : log_(log) { definition_.name = std::move(name); }
  ~DropLoggingTool() override { log_.push_back("tool " + definition_.name); }
  const core::tool::ToolDefinition& definition() const override { return definition_; }
  core::tool::ToolResult call(const core::tool::CallContext&, Json) const override {
    return contract::tool_result_text("ok");
  }

 private:
  core::tool::ToolDefinition definition_;
  std::vector<std::string>& log_;
};

struct RegistryIdsNow {
  std::vector<std::uint64_t> cleanup, start, cursor, recording;
  bool operator==(const RegistryIdsNow&) const = default;
};

RegistryIdsNow ids_now(const SessionRegistry& sessions) {
  return {sessions.cleanup_hook_ids(), sessions.session_start_hook_ids(), sessions.cursor_visibility_provider_ids(),
          sessions.recording_activity_provider_ids()};
}

// Registers one entry in each of the four registries and lists it.
ProcessRegistryIds register_one_of_each(SessionRegistry& sessions) {
  ProcessRegistryIds ids;
  ids.session_end_hooks.push_back(
      sessions.register_cleanup_hook("session_state", [](std::string_view) -> std::expected<void, std::string> {
        return {};
      }));
  ids.session_start_hooks.push_back(sessions.register_session_start_hook([](std::string_view) {}));
  ids.cursor_status_providers.push_back(sessions.register_cursor_visibility_provider(
      [](std::string_view) { return core::session::CursorSessionStatus{}; }));
  ids.recording_providers.push_back(
      sessions.register_recording_activity_provider([](std::string_view) { return false; }));
  return ids;
}

TEST(RuntimeToolRegistryDrop, RemovesItsOwnEntriesThenRunsTeardownHooksOnceInOrder) {
  ManualClock clock;
  SessionRegistry sessions(clock);
  std::vector<std::string> log;

  auto other = register_one_of_each(sessions);  // another runtime's entries
  auto registry = std::make_unique<RuntimeToolRegistry>(sessions);
  registry->ids = register_one_of_each(sessions);
  registry->ids.session_end_hooks.push_back(
      sessions.register_cleanup_hook("browser_state", [](std::string_view) -> std::expected<void, std::string> {
        return {};
      }));
  registry->tools->register_tool(std::make_unique<DropLoggingTool>("list_apps", log));
  registry->tools->register_tool(std::make_unique<DropLoggingTool>("click", log));

  const RegistryIdsNow others_only{other.session_end_hooks, other.session_start_hooks, other.cursor_status_providers,
                                   other.recording_providers};
  for (const char* name : {"first", "second", "third"}) {
    registry->teardown_hooks.emplace_back([&, name = std::string(name)] {
      // Every registry is already released and holds only the other's ids.
      EXPECT_EQ(core::session::RegistryMutex::held_by_this_thread(), 0);
      EXPECT_EQ(ids_now(sessions), others_only);
      log.push_back("hook " + name);
    });
  }
  registry->teardown_hooks[1].reset();  // an emptied slot is skipped

  registry.reset();
  // The tools go in the map's order, all before the hooks.
  ASSERT_EQ(log.size(), 4u);
  std::sort(log.begin(), log.begin() + 2);
  EXPECT_EQ(log, (std::vector<std::string>{"tool click", "tool list_apps", "hook first", "hook third"}));
  EXPECT_EQ(ids_now(sessions), others_only);
}

TEST(RuntimeToolRegistryDrop, HooksAlreadyRunAreNotRunAgain) {
  ManualClock clock;
  SessionRegistry sessions(clock);
  int runs = 0;
  auto registry = std::make_unique<RuntimeToolRegistry>(sessions);
  registry->teardown_hooks.emplace_back([&] { ++runs; });
  registry->run_teardown_hooks();
  registry->run_teardown_hooks();
  registry.reset();
  EXPECT_EQ(runs, 1);
}

TEST(RuntimeToolRegistryDrop, ToolsSharedWithAnotherToolLiveUntilTheLastHolderGoes) {
  ManualClock clock;
  SessionRegistry sessions(clock);
  std::vector<std::string> log;
  auto registry = std::make_unique<RuntimeToolRegistry>(sessions);
  registry->tools->register_shared(std::make_shared<DropLoggingTool>("list_windows", log));
  auto held = registry->tools->shared("list_windows");
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(held.get(), registry->tools->lookup("list_windows"));
  registry.reset();
  EXPECT_TRUE(log.empty());
  held.reset();
  EXPECT_EQ(log, std::vector<std::string>{"tool list_windows"});
}

}  // namespace
}  // namespace zor::driver::platform_windows::state
