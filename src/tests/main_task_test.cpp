// The main task: the environment it reads, and what the rest of the
// program sees of the agent it publishes.
#include "src/app/main_task.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <thread>

#include <boost/asio/io_context.hpp>

#include "infra/device-agent/shared/agent_state.h"
#include "platform/sim/desktop.h"
#include "src/update/update_slot.h"

namespace zor::app {
namespace {

namespace fs = std::filesystem;
namespace pf = ::zor::platform;
namespace shared = infra::device_agent::shared;
using namespace std::chrono_literals;

EnvironmentReader table(std::map<std::string, std::string> values) {
  return [values = std::move(values)](const char* name) -> std::optional<std::string> {
    const auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
}

TEST(MainTaskEnvironment, UnattendedOnlyForExactlyOne) {
  EXPECT_TRUE(main_task_unattended(table({{"VORN_UNATTENDED", "1"}})));
  for (const char* value : {"true", "yes", "01", " 1", "1 ", "", "2"}) {
    EXPECT_FALSE(main_task_unattended(table({{"VORN_UNATTENDED", value}}))) << '"' << value << '"';
  }
  EXPECT_FALSE(main_task_unattended(table({})));
}

TEST(MainTaskEnvironment, TheHomeFolder) {
  struct Case {
    std::map<std::string, std::string> values;
    std::string home;
  };
  const Case cases[] = {
      {{{"USERPROFILE", "C:\\Users\\ana"}, {"HOME", "/home/ana"}}, "C:/Users/ana"},
      {{{"USERPROFILE", "\\\\?\\C:\\Users\\ana"}}, "C:/Users/ana"},
      {{{"HOME", "/home/ana"}}, "/home/ana"},
      {{}, "C:/Users/Public"},
  };
  for (const Case& c : cases) EXPECT_EQ(main_task_home(table(c.values)), c.home);
  // Values that are not UTF-8 count as unset.
  ::setenv("ZOR_TEST_BAD_UTF8", "C:\\Users\\\xff", 1);
  ::setenv("ZOR_TEST_GOOD_UTF8", "C:\\Users\\zoë", 1);
  EXPECT_EQ(process_environment_utf8("ZOR_TEST_BAD_UTF8"), std::nullopt);
  EXPECT_EQ(process_environment_utf8("ZOR_TEST_GOOD_UTF8"), std::optional<std::string>("C:\\Users\\zoë"));
  ::unsetenv("ZOR_TEST_BAD_UTF8");
  ::unsetenv("ZOR_TEST_GOOD_UTF8");
  const auto neither = [](const char* name) -> std::optional<std::string> {
    return process_environment_utf8(std::string(name) == "USERPROFILE" ? "ZOR_TEST_BAD_UTF8" : "ZOR_TEST_UNSET_HOME");
  };
  EXPECT_EQ(main_task_home(neither), "C:/Users/Public");
}

// The agent appears on the state only with its paused flag, its limits and
// its update hook set; no computer id starts no tunnel.
TEST(MainTaskPublication, TheAgentIsWholeWhenItAppears) {
  auto made = pf::sim::SimDesktop::from_json(Json::parse(pf::sim::demo_fixture_text()));
  ASSERT_TRUE(made) << made.error();
  std::unique_ptr<pf::sim::SimDesktop> desktop = std::move(*made);
  boost::asio::io_context io;
  shell::Shell::Options options;
  options.platform = desktop.get();
  options.runtime = io.get_executor();
  options.context = app_context();
  options.record_lifecycle = true;
  shell::Shell shell(std::move(options));
  const fs::path data = fs::temp_directory_path() / ("zor-main-task-" + std::to_string(::getpid()));
  fs::remove_all(data);
  fs::create_directories(data / "agent-home");
  AppSettings settings = default_settings((data / "agent-home").string());
  settings.paused = true;
  settings.terminal = true;
  auto app = make_app(data / "settings.json", settings, "0.1.0", io.get_executor());
  {
    std::lock_guard lock(app->updates_mutex);
    app->updates = std::make_shared<update::UpdateSlot>();
  }
  MainTask task(MainTaskOptions{.data_folder = data.string(),
                                .agent_home = (data / "agent-home").string(),
                                .environment = table({}),
                                .warm_driver = false});
  std::atomic<bool> seen{false};
  std::atomic<bool> whole{false};
  std::atomic<bool> stop{false};
  std::thread observer([&] {
    // Looks once more after the task returned: a loaded machine may not
    // have run this thread before then.
    for (bool last = false; !last;) {
      last = stop.load();
      if (auto agent = app_agent(*app)) {
        const shared::OwnerLimits limits = shared::owner_limits_snapshot(*agent);
        std::shared_lock hook(agent->updater_mutex);
        whole = agent->paused.load() && limits.folders.has_value() && limits.terminal && agent->updater != nullptr;
        seen = true;
        return;
      }
    }
  });
  task.run(shell, app);
  stop = true;
  observer.join();
  EXPECT_TRUE(seen.load());
  EXPECT_TRUE(whole.load());
  EXPECT_TRUE(shell.exit_requests().empty());
  {
    std::lock_guard lock(app->tunnels_mutex);
    EXPECT_TRUE(app->tunnels.empty());
  }
  auto agent = app_agent(*app);
  ASSERT_TRUE(agent);
  EXPECT_EQ(shared::agent_use_state(*agent), shared::UseState::person);
  EXPECT_TRUE(task.stop());
  fs::remove_all(data);
}

}  // namespace
}  // namespace zor::app
