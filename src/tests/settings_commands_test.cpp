// The settings commands and registering this computer, on a running shell
// with a device agent's state (or none), a signed-in session and a
// recording stand-in of the service's stop report.
#include "src/commands/settings_commands.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "infra/device-agent/shared/agent_state.h"
#include "src/activity/aura.h"
#include "src/app/esc_stop.h"
#include "src/app/settings.h"
#include "src/app/status.h"
#include "src/session/session.h"
#include "src/tests/commands_fixture.h"

namespace zor::app::commands {
namespace {

namespace fs = std::filesystem;
namespace shared = infra::device_agent::shared;
using namespace std::chrono_literals;

// What the stand-in service heard; shared with the report tasks, which may
// still run while the fixture goes.
struct Heard {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<Json> hows;
};

// The accounts are the base's, managed from the start.
struct Settings : Commands {
  std::shared_ptr<Heard> heard = std::make_shared<Heard>();

  explicit Settings(bool signed_in = true) {
    {
      std::lock_guard lock(app->settings_mutex);
      app->settings.computer_id = "c-7";
    }
    if (signed_in) session->ring.tokens = {"tok"};
    auto reports = std::make_shared<StopReports>();
    reports->post = [heard = heard](std::string, std::string,
                                    Json input) -> boost::asio::awaitable<std::expected<void, std::string>> {
      {
        std::lock_guard lock(heard->mutex);
        heard->hows.push_back(input["how"]);
      }
      heard->cv.notify_all();
      co_return std::expected<void, std::string>{};
    };
    reports->log = [](std::string_view) {};
    shell->manage(reports);
  }
  // The stop reports once `count` came (a check that no more come waits a
  // short while for a late one).
  std::vector<Json> reports(std::size_t count, std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(heard->mutex);
    heard->cv.wait_for(lock, limit, [&] { return heard->hows.size() >= count; });
    return heard->hows;
  }
  std::shared_ptr<shared::AgentState> with_agent() {
    auto agent = std::make_shared<shared::AgentState>();
    std::lock_guard lock(app->agent_mutex);
    app->device_agent = agent;
    return agent;
  }
  Json file() {
    std::ifstream in(app->settings_path);
    std::stringstream text;
    text << in.rdbuf();
    return Json::parse(text.str());
  }
  std::size_t changed_events() {
    std::lock_guard lock(events_mutex);
    return static_cast<std::size_t>(std::count(page_events.begin(), page_events.end(),
                                               std::pair<std::string, std::string>{"tray", "changed"}));
  }
};

TEST(SettingsCommands, LimitChangesReachMemoryFileAnswerAndAgent) {
  struct Case {
    const char* label;
    const char* command;
    Json args;
    Json folders;  // expected in memory, file and answer
    Json apps;
    bool terminal;
  };
  const Json defaults = Json::array({"C:/Users/ana/Documents", "C:/Users/ana/Downloads"});
  const std::vector<Case> cases{
      {"no folder", "set_folders", Json{{"folders", Json::array()}}, Json::array(), nullptr, false},
      {"the same path twice, in order", "set_folders", Json{{"folders", Json::array({"D:/b", "C:/a", "D:/b"})}},
       Json::array({"D:/b", "C:/a", "D:/b"}), nullptr, false},
      {"apps null", "set_apps", Json{{"apps", nullptr}}, defaults, nullptr, false},
      {"apps absent", "set_apps", Json::object(), defaults, nullptr, false},
      {"apps named", "set_apps", Json{{"apps", Json::array({"Notepad", "Notepad"})}}, defaults,
       Json::array({"Notepad", "Notepad"}), false},
      {"terminal on", "set_terminal", Json{{"on", true}}, defaults, nullptr, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.label);
    Settings s;
    auto agent = s.with_agent();
    if (std::string_view(k.command) == "set_apps") {
      std::lock_guard lock(s.app->settings_mutex);
      s.app->settings.apps = std::vector<std::string>{"Calculator"};
    }
    const auto got = s.call(k.command, k.args);
    ASSERT_TRUE(got && got->ok) << (got ? compact(got->value) : "no answer");
    EXPECT_EQ(got->value["settings"]["folders"], k.folders);
    EXPECT_EQ(got->value["settings"]["apps"], k.apps);
    EXPECT_EQ(got->value["settings"]["terminal"], k.terminal);
    const Json file = s.file();
    EXPECT_EQ(file["folders"], k.folders);
    EXPECT_EQ(file["apps"], k.apps);
    EXPECT_EQ(file["terminal"], k.terminal);
    const shared::OwnerLimits limits = shared::owner_limits_snapshot(*agent);
    std::vector<std::string> folder_texts;
    ASSERT_TRUE(limits.folders.has_value());
    for (const auto& folder : *limits.folders) {
      folder_texts.push_back(folder.path);
      EXPECT_EQ(folder.flag, 0);
    }
    EXPECT_EQ(Json(folder_texts), k.folders);
    EXPECT_EQ(limits.terminal, k.terminal);
    EXPECT_EQ(limits.apps ? Json(*limits.apps) : Json(nullptr), k.apps);
  }
}

TEST(SettingsCommands, WithoutAnAgentTheChangeIsStoredOnly) {
  Settings s;
  const auto got = s.call("set_terminal", Json{{"on", true}});
  ASSERT_TRUE(got && got->ok);
  EXPECT_EQ(got->value["agent"]["running"], false);
  EXPECT_EQ(got->value["settings"]["terminal"], true);
  EXPECT_EQ(s.file()["terminal"], true);
  // Nothing else answers a list that is not texts.
  EXPECT_EQ(s.call("alerts_live", Json{{"live", Json::array({"a", "b"})}}), (Answer{true, nullptr}));
}

TEST(SettingsCommands, FoldersHoldingTheDriversDataAreRefused) {
  Settings s;
  const fs::path data = s.folder / "data";
  fs::create_directories(data / "agent-home");
  s.context.data_folder = data.string();
  s.context.agent_home = (data / "agent-home").string();
  for (const fs::path& folder : {s.folder, data}) {
    SCOPED_TRACE(folder.string());
    const auto got = s.call("set_folders", Json{{"folders", Json::array({"C:/a", folder.string()})}});
    ASSERT_TRUE(got);
    EXPECT_FALSE(got->ok);
    EXPECT_EQ(got->value.get<std::string>().rfind("invalid args `folders` for command `set_folders`: ", 0), 0u)
        << compact(got->value);
  }
  EXPECT_EQ(s.app->settings.folders, default_settings("C:/Users/ana").folders);
  EXPECT_FALSE(fs::exists(s.app->settings_path));
  // A folder beside the data is taken.
  fs::create_directories(s.folder / "work");
  const auto got = s.call("set_folders", Json{{"folders", Json::array({(s.folder / "work").string()})}});
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->ok) << compact(got->value);
}

TEST(SettingsCommands, PauseAndResumeEverywhere) {
  Settings s;
  auto agent = s.with_agent();
  {
    std::lock_guard lock(s.app->activity_mutex);
    s.app->activity.text = "Typing";
    s.app->activity.target.kind = activity::AuraTarget::Kind::screen;
  }
  ASSERT_EQ(app_doing(*s.app), "Typing");
  EXPECT_EQ(s.call("pause", Json::object(), "tray"), (Answer{true, nullptr}));
  EXPECT_EQ(s.call("pause", Json::object(), "tray"), (Answer{true, nullptr}));
  EXPECT_TRUE(s.app->paused.load());
  EXPECT_TRUE(agent->paused.load());
  EXPECT_EQ(s.file()["paused"], true);
  EXPECT_EQ(app_doing(*s.app), std::nullopt);
  EXPECT_EQ(s.reports(2), (std::vector<Json>{"pause", "pause"}));
  EXPECT_EQ(s.call("status")->value["paused"], true);
  EXPECT_EQ(s.call("resume"), (Answer{true, nullptr}));
  EXPECT_FALSE(s.app->paused.load());
  EXPECT_FALSE(agent->paused.load());
  EXPECT_EQ(s.file()["paused"], false);
  // Each command tells the tray, and so does each pause's render of the
  // cleared activity windows.
  EXPECT_EQ(s.changed_events(), 5u);
  EXPECT_EQ(s.reports(3, 200ms).size(), 2u) << "resume reports nothing";
}

TEST(SettingsCommands, PauseWhileTheAgentHoldsTheInputGivesItBackAndReportsTwice) {
  Settings s;
  auto agent = s.with_agent();
  agent->use_state = shared::UseState::agent;
  auto turns = agent->use_sender.subscribe();
  EXPECT_EQ(s.call("pause", Json::object(), "tray"), (Answer{true, nullptr}));
  EXPECT_EQ(shared::agent_use_state(*agent), shared::UseState::person);
  const auto got = turns.receive_until(system_clock(), system_clock().now() + 10s);
  ASSERT_TRUE(got && got->value);
  EXPECT_EQ(*got->value, shared::kUsePaused);
  // The hand-back side hears the channel and reports it as Esc does.
  activity::aura_hold_report(*got->value, [&](std::string_view how) { report_person_stopped(*s.shell, how); });
  auto heard = s.reports(2);
  std::sort(heard.begin(), heard.end());
  EXPECT_EQ(heard, (std::vector<Json>{"esc", "pause"}));
}

TEST(SettingsCommands, SharingWakesItsWaiterOnce) {
  Settings s;
  auto sharing = s.app->link->share->sharing;
  sharing->store(true);
  const std::uint64_t seen = sharing->version();
  std::uint64_t woke_at = 0;
  std::thread waiter([&] { woke_at = sharing->wait_changed(seen, system_clock(), system_clock().now() + 10s); });
  const auto got = s.call("set_share_internet", Json{{"on", false}});
  waiter.join();
  ASSERT_TRUE(got && got->ok);
  EXPECT_EQ(got->value["settings"]["share_internet"], false);
  EXPECT_EQ(woke_at, seen + 1);
  EXPECT_FALSE(sharing->get());
  EXPECT_EQ(s.file()["share_internet"], false);
}

TEST(SettingsCommands, AFailedSaveKeepsMemoryAndSaysSo) {
  Settings s;
  fs::create_directories(s.app->settings_path);  // a folder where the file goes
  auto sharing = s.app->link->share->sharing;
  sharing->store(true);
  const auto terminal = s.call("set_terminal", Json{{"on", true}});
  ASSERT_TRUE(terminal);
  EXPECT_FALSE(terminal->ok);
  EXPECT_EQ(terminal->value.get<std::string>().rfind("couldn't save the settings: ", 0), 0u) << compact(terminal->value);
  EXPECT_EQ(s.call("status")->value["settings"]["terminal"], true);

  ::testing::internal::CaptureStderr();
  EXPECT_EQ(s.call("pause", Json::object(), "tray"), (Answer{true, nullptr}));
  const std::string logged = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(logged.rfind("vorn: couldn't save the settings: ", 0), 0u) << logged;
  EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 1);
  EXPECT_TRUE(s.app->paused.load());

  const auto share = s.call("set_share_internet", Json{{"on", false}});
  ASSERT_TRUE(share);
  EXPECT_FALSE(share->ok);
  EXPECT_EQ(share->value.get<std::string>().rfind("couldn't save the settings: ", 0), 0u);
  EXPECT_TRUE(sharing->get()) << "the share flag keeps its old value";
  EXPECT_FALSE(s.app->settings.share_internet);
}

// Registration: a scripted service answer per call.
struct Register : Settings {
  std::mutex ids_mutex;
  std::vector<std::expected<std::string, std::string>> answers;
  std::vector<std::string> tokens;
  explicit Register(bool signed_in = true) : Settings(signed_in) {
    context.register_device = [this](std::string token) -> boost::asio::awaitable<std::expected<std::string, std::string>> {
      std::lock_guard lock(ids_mutex);
      tokens.push_back(token);
      auto next = answers.front();
      answers.erase(answers.begin());
      co_return next;
    };
  }
};

TEST(RegisterCommand, StoresTheIdentifierAndAnswersTheStatus) {
  {
    Register r(false);
    EXPECT_EQ(r.call("register"), Commands::failed("Sign in first."));
    EXPECT_TRUE(r.tokens.empty());
    EXPECT_EQ(app_computer_id(*r.app), "c-7");
    EXPECT_FALSE(fs::exists(r.app->settings_path));
  }
  {
    Register r;
    r.answers = {"c-1", "c-2"};
    // A note naming the earlier computer is used up without clearing the new one.
    infra::device_core::set_unpaired(*r.app->link, "c-7");
    const auto first = r.call("register");
    ASSERT_TRUE(first && first->ok) << (first ? compact(first->value) : "no answer");
    EXPECT_EQ(first->value["settings"]["computer_id"], "c-1");
    EXPECT_EQ(first->value["agent"]["running"], false);
    EXPECT_EQ(infra::device_core::take_unpaired(*r.app->link), std::nullopt);
    EXPECT_EQ(r.tokens, std::vector<std::string>{"tok"});
    const auto second = r.call("register");
    ASSERT_TRUE(second && second->ok);
    EXPECT_EQ(second->value["settings"]["computer_id"], "c-2");
    EXPECT_EQ(app_computer_id(*r.app), "c-2");
    EXPECT_EQ(r.file()["computer_id"], "c-2");
    std::lock_guard lock(r.app->tunnels_mutex);
    EXPECT_TRUE(r.app->tunnels.empty()) << "no agent: no link started";
  }
}

TEST(RegisterCommand, FailuresPassOnUnchanged) {
  {
    Register r;
    r.answers = {std::unexpected(std::string("Couldn't reach Vorn. Check the internet connection and try again."))};
    EXPECT_EQ(r.call("register"), Commands::failed("Couldn't reach Vorn. Check the internet connection and try again."));
    EXPECT_EQ(app_computer_id(*r.app), "c-7");
    EXPECT_FALSE(fs::exists(r.app->settings_path));
  }
  {
    Register r;
    fs::create_directories(r.app->settings_path);
    r.with_agent();
    r.answers = {"c-9"};
    const auto got = r.call("register");
    ASSERT_TRUE(got);
    EXPECT_FALSE(got->ok);
    EXPECT_EQ(got->value.get<std::string>().rfind("couldn't save the settings: ", 0), 0u) << compact(got->value);
    EXPECT_EQ(app_computer_id(*r.app), "c-9");
    {
      std::lock_guard lock(r.app->tunnels_mutex);
      EXPECT_TRUE(r.app->tunnels.empty());
    }
  }
}

}  // namespace
}  // namespace zor::app::commands
