// The command table on a running shell: dispatch by exact name, the labels
// that may call each command, the argument reader's texts, the bodies of
// this table, and the status record.
#include "src/commands/commands.h"
#include "src/tests/commands_fixture.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <future>
#include <map>
#include <set>
#include <thread>

#include <boost/asio/thread_pool.hpp>

#include "platform/sim/desktop.h"
#include "src/app/setup.h"
#include "src/shell/dialogs.h"
#include "src/app/status.h"
#include "src/update/update_slot.h"

namespace zor::app::commands {
namespace {

namespace fs = std::filesystem;
namespace pf = ::zor::platform;
namespace web = shell::web;
using namespace std::chrono_literals;

using AuraStateCopy = activity::AuraState;
AuraStateCopy copy_state(App& app) {
  std::lock_guard lock(app.activity_mutex);
  return app.activity;
}
bool same_state(const AuraStateCopy& a, const AuraStateCopy& b) {
  return a.ring_frame == b.ring_frame && a.person_frame == b.person_frame && a.card_frame == b.card_frame &&
         a.card_stop_rect == b.card_stop_rect && a.text == b.text && a.covering == b.covering &&
         a.target == b.target && a.note_until == b.note_until && a.esc_offered == b.esc_offered &&
         a.idle == b.idle && a.card_click_through == b.card_click_through &&
         a.esc_registered == b.esc_registered && a.taken == b.taken;
}

// A valid payload for every row.
Json valid_payload(std::string_view name) {
  if (name == "api") return Json{{"call", Json{{"method", "GET"}, {"path", "/api/x"}, {"headers", Json::object()}, {"body", nullptr}}}};
  if (name == "set_apps") return Json{{"apps", Json::array({"Notepad"})}};
  if (name == "open_link") return Json{{"url", "https://vorn.zor.dev/"}};
  if (name == "on_screen") return Json{{"looking", true}};
  if (name == "card_stop") return Json{{"at", Json{{"x", 1}, {"y", 2}, {"width", 3}, {"height", 4}}}};
  if (name == "file_facts") return Json{{"paths", Json::array({"C:/a.txt"})}};
  if (name == "set_folders") return Json{{"folders", Json::array({"C:/a"})}};
  if (name == "ask_settled") return Json{{"id", "ak_0"}};
  if (name == "alerts_live") return Json{{"live", Json::array()}};
  if (name == "upload_file") return Json{{"send", Json{{"path", "C:/a"}, {"url", "https://s/"}, {"headers", Json::object()}}}};
  if (name == "set_terminal" || name == "set_share_internet") return Json{{"on", true}};
  if (name == "vault_secret") return Json{{"way", "vw_1"}, {"reason", "open your vault"}};
  if (name == "vault_secret_new" || name == "vault_secret_forget") return Json{{"way", "vw_1"}};
  if (name == "open_settings") return Json{{"pane", "screen"}};
  // A port nothing listens on: the body runs, and nothing leaves this host.
  if (name == "save_download") return Json{{"url", "http://127.0.0.1:1/f"}, {"name", "f.txt"}};
  if (name == "switch_account") return Json{{"key", "0123456789abcdef"}};
  if (name == "sign_in_browser") return Json{{"provider", "google"}};
  return Json::object();
}

// A window whose list has the row: the first of its labels, in the
// configuration's order.
std::string caller_of(const Row& row) {
  const std::pair<unsigned, const char*> labels[] = {
      {label::main, "main"}, {label::card, "card"}, {label::ring, "ring"}, {label::aura, "aura"}, {label::tray, "tray"}};
  for (const auto& [bit, name] : labels)
    if ((row.labels & bit) != 0) return name;
  return "nobody";
}

TEST(CommandTable, EveryNameDispatchesToItsBody) {
  EXPECT_EQ(command_table().size(), 42u);
  // What the rows answer on a fresh state; the vault's rows answer as
  // their own module does, which its tests cover.
  const std::map<std::string, Answer> answers{
      {"ask_input", {true, nullptr}},    {"ask_screen", {true, nullptr}},    {"open_settings", {true, nullptr}},
      {"install_update", {true, nullptr}}, {"vault_export_remove", {true, false}}, {"vault_export_pick", {true, nullptr}},
      {"vault_exchange_waiting", {true, false}},
      {"card_stop", {true, nullptr}},    {"overlay_drawn", {true, true}},
      // The files rows (their module's tests cover them): a missing file, a
      // link that does not answer.
      {"file_facts", {true, Json::array()}},
      {"upload_file", Commands::failed("Couldn't read a.")},
      {"save_download", Commands::failed("f.txt didn't download. Check the internet connection.")},
      {"pause", {true, nullptr}}, {"resume", {true, nullptr}}, {"check_update", {true, nullptr}},
      {"alerts_live", {true, nullptr}}, {"register", {false, "Sign in first."}},
      // The sign-in, link and window rows (their own tests cover them).
      {"session", {true, nullptr}}, {"open_link", {true, nullptr}}, {"show_settings", {true, nullptr}},
      {"sign_in_browser", {true, nullptr}},
      {"switch_account", Commands::failed("That account isn't on this Mac any more")},
      {"push_opened", {true, nullptr}}, {"on_screen", {true, nullptr}}, {"ask_settled", {true, nullptr}},
      {"pushed_ask_vorns", {true, Json::array()}}, {"accounts", {true, Json::array()}}, {"sign_out", {true, nullptr}},
      {"install_mic", Commands::failed("There's nothing to install on this computer.")},
      {"api", Commands::failed("network: couldn't connect: Connection refused")},
  };
  // The service at a port nothing listens on: nothing leaves this host.
  const char* was = std::getenv("VORN_APP_URL");
  const std::optional<std::string> old_url = was ? std::optional<std::string>(was) : std::nullopt;
  ::setenv("VORN_APP_URL", "http://127.0.0.1:1", 1);
  struct PutBack {
    std::optional<std::string> url;
    ~PutBack() { url ? (void)::setenv("VORN_APP_URL", url->c_str(), 1) : (void)::unsetenv("VORN_APP_URL"); }
  } put_back{old_url};
  // The settings commands answer the fresh status.
  const std::set<std::string> statuses{"set_apps", "set_folders", "set_terminal", "set_share_internet"};
  const std::set<std::string> vault{"vault_secret", "vault_secret_new", "vault_secret_forget", "vault_export_pick",
                                    "vault_exchange_take"};
  Commands c;
  for (const Row& row : command_table()) {
    const std::string name(row.name);
    SCOPED_TRACE(name);
    if (name == "quit" || name == "relaunch") continue;  // below
    // From a window that may call it: each body runs as its page reaches it.
    const auto got = c.call(name, valid_payload(name), caller_of(row));
    ASSERT_TRUE(got.has_value()) << "declined or unanswered";
    if (name == "sign_up_state") {
      EXPECT_TRUE(got->ok && got->value.is_string());
    } else if (name == "status") {
      EXPECT_TRUE(got->ok);
      EXPECT_EQ(got->value["noun"], "PC");
    } else if (answers.contains(name)) {
      EXPECT_EQ(*got, answers.at(name));
    } else if (statuses.contains(name)) {
      EXPECT_TRUE(got->ok);
      EXPECT_EQ(got->value["noun"], "PC");
    } else {
      // The vault's rows answer as their own module does (its tests).
      EXPECT_TRUE(vault.contains(name)) << "a row without an expected answer";
    }
  }
}

TEST(CommandTable, TheFilesRowsTakeSendInBothFormsAndOnlyFromMain) {
  Commands c;
  // The array form passes the table's reader; the row reads it.
  EXPECT_EQ(c.call("upload_file", Json{{"send", Json::array({"C:/a", "https://s/"})}}),
            Commands::failed("Couldn't read a."));
  EXPECT_EQ(c.call("upload_file", Json{{"send", Json::array({"C:/a"})}}),
            Commands::failed("invalid args `send` for command `upload_file`: invalid length 1, expected 2 or 3 elements"));
  EXPECT_EQ(c.call("upload_file", Json{{"send", "C:/a"}}),
            Commands::failed("invalid args `send` for command `upload_file`: invalid type: string \"C:/a\", expected a map"));
  for (const char* label : {"tray", "card", "ring", "aura"}) {
    for (const char* name : {"upload_file", "file_facts", "save_download"}) {
      EXPECT_EQ(c.call(name, valid_payload(name), label),
                Commands::failed(std::string("Command ") + name + " not allowed by ACL"))
          << label;
    }
  }
}

TEST(CommandTable, CardStopStoresTheRectangleOrKeepsTheEarlierOne) {
  Commands c;
  const auto stored = [&c] {
    std::lock_guard lock(c.app->activity_mutex);
    return c.app->activity.card_stop_rect;
  };
  const Json first{{"x", 380}, {"y", 18}, {"width", 52.5}, {"height", 28}};
  EXPECT_EQ(c.call("card_stop", Json{{"at", first}}, "card"), (Answer{true, nullptr}));
  EXPECT_EQ(stored(), (activity::AuraRect{380.0, 18.0, 52.5, 28.0}));

  Json extra = first;
  extra["left"] = 3;
  extra["x"] = 381;
  EXPECT_EQ(c.call("card_stop", Json{{"at", extra}}, "card"), (Answer{true, nullptr}));
  EXPECT_EQ(stored(), (activity::AuraRect{381.0, 18.0, 52.5, 28.0}));

  const std::string prefix = "invalid args `at` for command `card_stop`: ";
  const std::vector<std::pair<Json, std::string>> refused{
      {Json{{"x", 1}, {"y", 2}, {"width", 3}}, "missing field `height`"},
      {Json{{"x", "1"}, {"y", 2}, {"width", 3}, {"height", 4}}, "invalid type: string \"1\", expected a number"},
      {Json{{"x", nullptr}, {"y", 2}, {"width", 3}, {"height", 4}}, "invalid type: null, expected a number"},
      {Json::array({1, 2, 3}), "invalid length 3, expected an array of 4 numbers"},
      {Json::array({1, 2, 3, 4, 5}), "invalid length 5, expected an array of 4 numbers"},
      {Json::array({1, 2, 3, true}), "invalid type: boolean `true`, expected a number"},
  };
  for (const auto& [at, reason] : refused) {
    SCOPED_TRACE(compact(at));
    EXPECT_EQ(c.call("card_stop", Json{{"at", at}}, "card"), Commands::failed(prefix + reason));
    EXPECT_EQ(stored(), (activity::AuraRect{381.0, 18.0, 52.5, 28.0}));
  }
  // "x" given twice (the page host keeps one value and names the object).
  for (const char* path : {"/at", "/at/0"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(c.call("card_stop", Json{{"at", Json{{"x", 2}, {"y", 2}, {"width", 3}, {"height", 4}}}}, "card", false, 10s,
                     {path}),
              Commands::failed(prefix + "a member is given twice"));
    EXPECT_EQ(stored(), (activity::AuraRect{381.0, 18.0, 52.5, 28.0}));
  }
  // Not an object or array, or absent: the table's reader.
  EXPECT_EQ(c.call("card_stop", Json{{"at", 7}}, "card"),
            Commands::failed(prefix + "invalid type: integer `7`, expected a map"));
  EXPECT_EQ(c.call("card_stop", Json::object(), "card"),
            Commands::failed(prefix + "command card_stop missing required key at"));

  // The array form; the rectangle is replaced, nothing else changes and no
  // event is sent.
  AuraStateCopy before = copy_state(*c.app);
  { std::lock_guard lock(c.events_mutex); c.page_events.clear(); }
  EXPECT_EQ(c.call("card_stop", Json{{"at", Json::array({1, 2, 3, 4})}}, "card"), (Answer{true, nullptr}));
  EXPECT_EQ(stored(), (activity::AuraRect{1.0, 2.0, 3.0, 4.0}));
  AuraStateCopy after = copy_state(*c.app);
  after.card_stop_rect = before.card_stop_rect;
  EXPECT_TRUE(same_state(before, after));
  std::lock_guard lock(c.events_mutex);
  EXPECT_TRUE(c.page_events.empty());
}

TEST(CommandTable, OverlayDrawnAnswersTrueToTheOverlayPages) {
  Commands c;
  for (const char* page : {"aura", "ring", "card"}) {
    SCOPED_TRACE(page);
    EXPECT_EQ(c.call("overlay_drawn", Json::object(), page), (Answer{true, true}));
  }
  // The main window's page draws no overlay.
  EXPECT_EQ(c.call("overlay_drawn", Json::object(), "main"),
            Commands::failed("Command overlay_drawn not allowed by ACL"));
}

TEST(CommandTable, NamesMatchExactlyAndWhole) {
  Commands c;
  for (const char* name : {"Status", "status ", " status", "", "vault_exchange_waiting_", "stat"}) {
    EXPECT_EQ(c.call(name), std::nullopt) << '"' << name << '"';
  }
}

TEST(CommandTable, EachWindowCallsOnlyItsOwnCommands) {
  struct Case {
    const char* label;
    const char* allowed;
    const char* refused;
  };
  const Case cases[] = {
      {"main", "ask_input", "quit"},       {"tray", "install_update", "ask_input"},
      {"card", "card_stop", "status"},     {"ring", "overlay_drawn", "card_stop"},
      {"aura", "overlay_drawn", "quit"},   {"elsewhere", nullptr, "status"},
  };
  Commands c;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.label);
    if (k.allowed) {
      const auto got = c.call(k.allowed, valid_payload(k.allowed), k.label);
      ASSERT_TRUE(got);
      EXPECT_NE(got->value, Json(std::string("Command ") + k.allowed + " not allowed by ACL"));
    }
    if (k.refused) {
      EXPECT_EQ(c.call(k.refused, valid_payload(k.refused), k.label),
                Commands::failed(std::string("Command ") + k.refused + " not allowed by ACL"));
    }
  }
  // main may call the 36 its page calls, and the tray's and the card's own
  // six are refused to it.
  std::vector<std::string_view> refused_to_main;
  std::size_t mains = 0;
  for (const Row& row : command_table()) {
    if ((row.labels & label::main) != 0) ++mains;
    else refused_to_main.push_back(row.name);
  }
  EXPECT_EQ(mains, 36u);
  EXPECT_EQ(refused_to_main, (std::vector<std::string_view>{"quit", "pause", "card_stop", "check_update",
                                                            "show_settings", "overlay_drawn"}));
}

// The windows' lists walked against what each page calls: the pages' callers
// table. Every window calls every
// command (without the application's state, so an allowed call answers the
// missing-state text and runs no body); each difference is named.
TEST(CommandTable, EachWindowMayCallExactlyWhatItsPageCalls) {
  using Names = std::set<std::string, std::less<>>;
  Names every;
  for (const Row& row : command_table()) every.emplace(row.name);
  // What each window's page calls, as the pages' code has it: the main
  // window's page calls all but the tray's, the card's and the overlays' own.
  Names mains = every;
  for (const char* other : {"pause", "card_stop", "overlay_drawn", "quit", "show_settings", "check_update"})
    mains.erase(other);
  const std::map<std::string, Names> pages{
      {"main", mains},
      {"tray", {"status", "pause", "resume", "show_settings", "install_update", "check_update", "quit"}},
      {"card", {"pause", "card_stop", "overlay_drawn"}},
      {"ring", {"overlay_drawn"}},
      {"aura", {"overlay_drawn"}},
      {"elsewhere", {}},
  };
  Commands c(false);
  std::vector<std::string> differences;
  for (const auto& [label, calls] : pages) {
    for (const Row& row : command_table()) {
      const std::string name(row.name);
      const auto got = c.call(name, valid_payload(name), label);
      ASSERT_TRUE(got) << label << " " << name;
      const bool allowed = *got != Commands::failed("Command " + name + " not allowed by ACL");
      const bool called = calls.contains(name);
      if (allowed && !called) differences.push_back(label + " gains " + name);
      if (!allowed && called) differences.push_back(label + " loses " + name);
      if (allowed) {
        std::string missing = kMissingStateFormat;
        missing.replace(missing.find("{}"), 2, name);
        EXPECT_EQ(got, Commands::failed(missing)) << label << " " << name;
      }
    }
  }
  EXPECT_EQ(differences, std::vector<std::string>{});

  // The callers table names the table's commands, each once.
  Names named;
  for (const PageCaller& caller : page_callers()) {
    EXPECT_TRUE(every.contains(caller.command)) << caller.command;
    EXPECT_TRUE(named.emplace(caller.command).second) << caller.command << " named twice";
    EXPECT_NE(caller.pages, 0u) << caller.command;
  }
  EXPECT_EQ(named, every);
  // A name the list does not have is open to no window.
  EXPECT_EQ(callers_of("not_a_command"), 0u);
  EXPECT_EQ(callers_of("pause"), label::tray | label::card);
}

// The commands that read or send the person's files need the call from the
// page host's own origin too; the others do not look at it.
TEST(CommandTable, FileCommandsNeedThePagesOwnOrigin) {
  Commands c;
  c.own_origin = false;
  for (const char* name : {"upload_file", "file_facts"}) {
    EXPECT_EQ(c.call(name, valid_payload(name)), Commands::failed(std::string("Command ") + name + " not allowed by ACL"))
        << name;
  }
  for (const Row& row : command_table()) {
    EXPECT_EQ(row.own_origin_only, row.name == "upload_file" || row.name == "file_facts") << row.name;
  }
  const auto status = c.call("status");
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->ok);
  c.own_origin = true;
  const auto facts = c.call("file_facts", Json{{"paths", Json::array()}});
  ASSERT_TRUE(facts);
  EXPECT_EQ(*facts, (Answer{true, Json::array()}));
}

TEST(CommandTable, TheArgumentReadersTexts) {
  Commands c;
  struct Case {
    const char* name;
    Json args;
    bool bytes;
    std::optional<std::string> error;  // none: the body ran (its answer is no argument error)
  };
  const std::vector<Case> cases{
      {"set_folders", Json::object(), false,
       "invalid args `folders` for command `set_folders`: command set_folders missing required key folders"},
      {"set_terminal", Json{{"on", "yes"}}, false,
       "invalid args `on` for command `set_terminal`: invalid type: string \"yes\", expected a boolean"},
      {"set_apps", Json::object(), false, std::nullopt},
      {"set_apps", Json{{"apps", nullptr}}, false, std::nullopt},
      {"on_screen", Json{{"looking", false}}, false, std::nullopt},
      {"file_facts", Json{{"paths", Json::array({1})}}, false,
       "invalid args `paths` for command `file_facts`: invalid type: integer `1`, expected a string"},
      {"alerts_live", Json{{"live", "x"}}, false,
       "invalid args `live` for command `alerts_live`: invalid type: string \"x\", expected a sequence"},
      {"set_folders", Json::object(), true,
       "invalid args `folders` for command `set_folders`: command set_folders expected a value for key folders but "
       "the IPC call used a bytes payload"},
      {"set_folders", Json::array({1}), false,
       "invalid args `folders` for command `set_folders`: command set_folders missing required key folders"},
      {"open_settings", Json{{"pane", 7.5}}, false,
       "invalid args `pane` for command `open_settings`: invalid type: floating point `7.5`, expected a string"},
      {"vault_secret", Json{{"way", "vw_1"}}, false,
       "invalid args `reason` for command `vault_secret`: command vault_secret missing required key reason"},
      // A task's argument error comes from the task, in the same words.
      {"save_download", Json{{"url", true}}, false,
       "invalid args `url` for command `save_download`: invalid type: boolean `true`, expected a string"},
      {"ask_input", Json{{"extra", 1}}, true, std::nullopt},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.name) + " " + compact(k.args));
    const auto got = c.call(k.name, k.args, "main", k.bytes);
    ASSERT_TRUE(got);
    if (k.error) {
      EXPECT_EQ(*got, Commands::failed(*k.error));
    } else {
      EXPECT_NE(got->value.is_string() ? got->value.get<std::string>().substr(0, 13) : "", "invalid args ");
    }
  }
  // The refused calls changed nothing (the accepted `set_apps` saved).
  EXPECT_EQ(c.app->settings.folders, default_settings("C:/Users/ana").folders);
  EXPECT_FALSE(c.app->settings.terminal);
}

TEST(CommandTable, WithoutTheStateTheMissingStateText) {
  Commands c(false);
  EXPECT_EQ(c.call("status"),
            Commands::failed("state not managed for field `app` on command `status`. You must call `.manage()` before "
                             "using this command"));
}

TEST(CommandTable, QuitRelaunchAndInstallUpdate) {
  {
    Commands c;
    EXPECT_EQ(c.call("install_update"), (Answer{true, nullptr}));
    auto slot = std::make_shared<update::UpdateSlot>();
    {
      std::lock_guard lock(c.app->updates_mutex);
      c.app->updates = slot;
    }
    EXPECT_EQ(c.call("install_update"), (Answer{true, nullptr}));
    slot->store(update::PendingUpdate{.version = "0.1.73"});
    EXPECT_EQ(c.call("install_update"), (Answer{true, "0.1.73"}));
    EXPECT_EQ(c.call("install_update"), (Answer{true, nullptr}));
  }
  {
    Commands c;
    EXPECT_EQ(c.call("quit", Json::object(), "tray"), (Answer{true, nullptr}));
    c.main.join();
    c.main = std::thread([] {});
    EXPECT_EQ(c.shell->exit_requests(), std::vector<int>{0});
  }
  {
    Commands c;
    EXPECT_EQ(c.call("relaunch", Json::object(), "main", false, 300ms), std::nullopt) << "never answered";
    c.main.join();
    c.main = std::thread([] {});
    EXPECT_EQ(c.shell->restart_requests(), 1);
  }
}

TEST(CommandTable, ChangedReachesTheTrayOnly) {
  Commands c;
  emit_tray_changed(*c.shell);
  std::lock_guard lock(c.events_mutex);
  EXPECT_EQ(c.page_events, (std::vector<std::pair<std::string, std::string>>{{"tray", "changed"}}));
}

TEST(AppStatusRecord, GoldenJsonAndTheSnapshotsEffects) {
  ManualClock clock(std::chrono::sys_seconds{std::chrono::seconds{1'000'000}});
  boost::asio::thread_pool pool(1);
  const fs::path folder = fs::temp_directory_path() / ("zor-status-golden-" + std::to_string(::getpid()));
  fs::remove_all(folder);
  AppSettings settings = default_settings("C:/Users/ana");
  settings.computer_id = "c-1";
  settings.shop = "s";
  auto app = make_app(folder / "settings.json", settings, "0.1.0", pool.get_executor());
  app->link->share = std::make_shared<infra::device_core::InternetShare>(clock);
  // Right after start.
  const Json fresh = app_status_json(app_status_snapshot(*app));
  EXPECT_EQ(fresh.dump(),
            R"({"noun":"PC","asks":false,"shop":"s","permissions":{"screen":true,"input":true},)"
            R"("agent":{"running":false,"connected":false},"paused":false,"settings":{"shop":"s","computer_id":"c-1",)"
            R"("folders":["C:/Users/ana/Documents","C:/Users/ana/Downloads"],"terminal":false,"apps":null,)"
            R"("paused":false,"share_internet":true},"doing":null,"update":null,"mic":null,"internet":{"carried":[]}})");
  EXPECT_FALSE(fs::exists(folder / "settings.json"));
  // A different note is dropped.
  infra::device_core::set_unpaired(*app->link, "c-0");
  (void)app_status_snapshot(*app);
  EXPECT_EQ(app_computer_id(*app), "c-1");
  EXPECT_FALSE(fs::exists(folder / "settings.json"));
  // The same note clears the pairing in memory and file, once.
  infra::device_core::set_unpaired(*app->link, "c-1");
  {
    std::lock_guard lock(app->link->share->carried_mutex);
    app->link->share->carried = {{1'000'000 - 93'601, 1}, {1'000'000 - 93'600, 2}, {999'900, 18446744073709551615u}};
  }
  const Json cleared = app_status_json(app_status_snapshot(*app));
  EXPECT_EQ(cleared["shop"], nullptr);
  EXPECT_EQ(cleared["settings"]["computer_id"], nullptr);
  EXPECT_EQ(cleared["internet"].dump(), R"({"carried":[[906400,2],[999900,18446744073709551615]]})");
  ASSERT_TRUE(fs::exists(folder / "settings.json"));
  fs::remove(folder / "settings.json");
  (void)app_status_snapshot(*app);
  EXPECT_FALSE(fs::exists(folder / "settings.json")) << "the second snapshot writes nothing";
  pool.join();
  fs::remove_all(folder);
}

}  // namespace
}  // namespace zor::app::commands
