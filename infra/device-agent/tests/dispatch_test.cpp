// The dispatcher over a fake desktop and a fake file system: the owner's
// limits by route (one row per case), fresh limits for every request, the
// answers built in the dispatcher, and the small helpers of its routes.
#include "infra/device-agent/server/dispatch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "infra/device-agent/shared/agent_state.h"
#include "infra/device-agent/shared/py_json.h"
#include "infra/device-agent/tests/fake_desktop_platform.h"
#include "infra/device-agent/tests/fake_path_host.h"
#include "infra/device-agent/tests/vault_test_support.h"

namespace zor::infra::device_agent::server {
namespace {

using platform::WindowRecord;
using shared::AgentError;
using shared::OwnerFolder;
using shared::OwnerLimits;

constexpr const char* kLockedText = "the owner's PC is locked";
constexpr const char* kWholeScreen =
    "Vorn may use only some apps on this computer, so not its whole screen: aim at one of their windows. The owner "
    "can change that in the Vorn app.";
constexpr const char* kTerminalOff = "Running commands is off on this computer; the owner can turn it on in the Vorn app.";
constexpr const char* kShellHeld =
    "the shell is off on this computer while something from the person's vault is on it, five minutes at most; "
    "carry on on the screen";
constexpr const char* kNoFolders =
    "Vorn may not use any folders on this computer; the owner can choose some in the Vorn app.";

class DispatchFixture : public ::testing::Test {
 protected:
  DispatchFixture() : agent_(std::make_shared<shared::AgentState>()) {
    desktop_ = std::make_shared<testing_support::FakeDesktopPlatform>();
    agent_->platform = desktop_;
    agent_->clock = &clock_;
    agent_->paths = &paths_;
    agent_->home = "C:/Users/me";
    agent_->home_resolved = "C:/Users/me";
    paths_.env["HOME"] = "C:/Users/me";
    paths_.entries = {"C:/Users/me", "C:/Users/me/Docs", "C:/Users/me/Docs/a", "C:/Users/me/Docs2",
                      "C:/Users/me/Docs2/x"};
  }

  DispatchResult dispatch(AgentRoute route, const Json& body = Json::object(),
                          const std::optional<WindowRecord>& aim = std::nullopt) {
    return agent_dispatch_route(*agent_, route, body, aim, shared::RequestContext{});
  }

  // Held for 300 s.
  void hold_vault_item() { ASSERT_TRUE(testing_support::hold_secret(agent_->vault, clock_, "bank", "s3cret")); }

  ManualClock clock_;
  testing_support::FakePathHost paths_;
  std::shared_ptr<testing_support::FakeDesktopPlatform> desktop_;
  std::shared_ptr<shared::AgentState> agent_;
};

WindowRecord window_of(std::string app) {
  WindowRecord window;
  window.id = "42";
  window.app = std::move(app);
  return window;
}

// The limit phase let the request through: what answers is the handler (or,
// for /shell/exec without the desktop seam, the "not served" error; or a file
// handler's own answer or refusal of the argument) or the route's own
// "answered before" error.
bool reached_handler(const DispatchResult& result) {
  if (result) {
    return true;
  }
  const AgentError& error = result.error();
  const std::string& message = error.message();
  if (error.exception() == "RuntimeError") {
    return message.ends_with(" is not served yet") || message.ends_with(" is answered before the dispatch") ||
           message == "the fake desktop does not do that";
  }
  // Refusals of the limit phase.
  if (error.kind() == shared::AgentErrorKind::locked) return false;
  if (error.kind() == shared::AgentErrorKind::forbidden && message.starts_with("Vorn may")) return false;
  if (error.kind() == shared::AgentErrorKind::conflict && message.starts_with("the shell is off")) return false;
  return error.kind() != shared::AgentErrorKind::forbidden || message.ends_with(" is outside the home folder");
}

struct LimitRow {
  const char* name;
  OwnerLimits limits;
  AgentRoute route;
  Json body;
  std::optional<std::string> aim;
  bool locked = false;
  bool vault_held = false;
  // None: the request reaches its handler.
  std::optional<AgentError> refusal;
};

std::vector<std::string> list(std::initializer_list<const char*> items) { return {items.begin(), items.end()}; }
std::vector<OwnerFolder> folders(std::initializer_list<const char*> paths) {
  std::vector<OwnerFolder> out;
  for (const char* path : paths) {
    out.push_back({.path = path, .flag = 0});
  }
  return out;
}

AgentError only_may_use(const std::string& list_text, const std::string& app) {
  return AgentError::forbidden("Vorn may only use " + list_text + " on this computer, not " + app +
                               "; the owner can add it in the Vorn app.");
}
AgentError only_folder(const std::string& name) {
  return AgentError::forbidden("Vorn may only use this folder on this computer: " + name +
                               ". The owner can change that in the Vorn app.");
}

TEST_F(DispatchFixture, OwnersLimitsByRoute) {
  const AgentError locked = AgentError::locked(kLockedText);
  const OwnerLimits notepad{.folders = std::nullopt, .apps = list({"Notepad"}), .terminal = false};
  const OwnerLimits no_apps{.folders = std::nullopt, .apps = list({}), .terminal = false};
  const OwnerLimits editeur{.folders = std::nullopt, .apps = list({"\xC3\x89" "diteur"}), .terminal = false};
  const OwnerLimits terminal_on{.folders = std::nullopt, .apps = std::nullopt, .terminal = true};
  const OwnerLimits docs{.folders = folders({"C:/Users/me/Docs"}), .apps = std::nullopt, .terminal = false};
  const OwnerLimits docs_slash{.folders = folders({"C:\\Users\\me\\Docs\\"}), .apps = std::nullopt, .terminal = false};
  const OwnerLimits no_folders{.folders = folders({}), .apps = std::nullopt, .terminal = false};
  const OwnerLimits root{.folders = folders({"//"}), .apps = std::nullopt, .terminal = false};
  const OwnerLimits tilde_docs{.folders = folders({"~/Docs"}), .apps = std::nullopt, .terminal = false};
  const OwnerLimits three{.folders = folders({"C:/Users/me/Documents", "C:/Users/me/Music/", "~/Pictures"}),
                          .apps = std::nullopt,
                          .terminal = false};

  const LimitRow rows[] = {
      // Screen routes: the lock first, then the applications.
      {"locked screen", {}, 2, Json::object(), std::nullopt, true, false, locked},
      {"locked before the apps", notepad, 3, Json::object(), "Paint", true, false, locked},
      {"locked window focus", {}, 6, Json::object(), std::nullopt, true, false, locked},
      {"no limits", {}, 2, Json::object(), std::nullopt},
      {"same name", notepad, 2, Json::object(), "Notepad"},
      {"lower case", notepad, 4, Json::object(), "notepad"},
      {"upper case", notepad, 6, Json::object(), "NOTEPAD"},
      {"prefix", notepad, 2, Json::object(), "Note", false, false, only_may_use("Notepad", "Note")},
      {"longer", notepad, 2, Json::object(), "Notepad++", false, false, only_may_use("Notepad", "Notepad++")},
      {"non-ASCII exact", editeur, 2, Json::object(), "\xC3\x89" "DITEUR"},
      {"non-ASCII folded", editeur, 2, Json::object(), "\xC3\xA9" "diteur", false, false,
       only_may_use("\xC3\x89" "diteur", "\xC3\xA9" "diteur")},
      {"whole screen with a list", notepad, 2, Json::object(), std::nullopt, false, false,
       AgentError::forbidden(kWholeScreen)},
      {"whole screen with an empty list", no_apps, 3, Json::object(), std::nullopt, false, false,
       AgentError::forbidden(kWholeScreen)},
      {"aim with an empty list", no_apps, 2, Json::object(), "Notepad", false, false,
       AgentError::forbidden("Vorn may not use any apps on this computer, so not Notepad; the owner can choose some "
                             "in the Vorn app.")},
      {"window list is not limited here", no_apps, 5, Json::object(), std::nullopt},
      // Commands.
      {"terminal off: shell", {}, 7, Json{{"command", "dir"}}, std::nullopt, false, false,
       AgentError::forbidden(kTerminalOff)},
      {"terminal off: launch", {}, 8, Json{{"command", "x"}}, std::nullopt, false, false,
       AgentError::forbidden(kTerminalOff)},
      {"terminal off wins over a held item", {}, 8, Json::object(), std::nullopt, false, true,
       AgentError::forbidden(kTerminalOff)},
      {"held item: shell", terminal_on, 7, Json::object(), std::nullopt, false, true, AgentError::conflict(kShellHeld)},
      {"held item: launch", terminal_on, 8, Json::object(), std::nullopt, false, true,
       AgentError::conflict(kShellHeld)},
      {"terminal on", terminal_on, 7, Json::object(), std::nullopt},
      // Files.
      {"inside", docs, 10, Json{{"path", "Docs/a"}}, std::nullopt},
      {"the folder itself", docs, 11, Json{{"path", "C:/Users/me/Docs"}}, std::nullopt},
      {"the folder with a trailing slash", docs, 16, Json{{"path", "C:/Users/me/Docs/"}}, std::nullopt},
      {"folder written with backslashes and a slash", docs_slash, 17, Json{{"path", "C:/Users/me/Docs"}},
       std::nullopt},
      {"a sibling with a longer name", docs, 10, Json{{"path", "C:/Users/me/Docs2/x"}}, std::nullopt, false, false,
       only_folder("~/Docs")},
      {"dot-dot out of the folder", docs, 20, Json{{"path", "Docs/../Docs2/x"}}, std::nullopt, false, false,
       only_folder("~/Docs")},
      {"a folder given with ~", tilde_docs, 18, Json{{"path", "~/Docs/a"}}, std::nullopt},
      {"only slashes hold everything", root, 19, Json{{"path", "D:/anything"}}, std::nullopt},
      {"missing required path", docs, 10, Json::object(), std::nullopt},
      {"required path of the wrong type", docs, 11, Json{{"path", 5}}, std::nullopt},
      {"body that is not an object", docs, 10, Json::array(), std::nullopt},
      {"list of the home folder", docs, 12, Json{{"path", "C:/Users/me"}}, std::nullopt, false, false,
       only_folder("~/Docs")},
      {"list inside", docs, 12, Json{{"path", "Docs"}}, std::nullopt},
      {"stat resolves inside the home folder", docs, 13, Json{{"path", "Docs/a"}}, std::nullopt},
      {"stat of the home folder", docs, 13, Json::object(), std::nullopt, false, false, only_folder("~/Docs")},
      {"stat of a non-text path", docs, 14, Json{{"path", 5}}, std::nullopt},
      {"walk outside the home folder", docs, 15, Json{{"path", "../x"}}, std::nullopt},
      {"walk of a missing entry", docs, 15, Json{{"path", "Docs/none"}}, std::nullopt},
      {"raw file inside", docs, 9, Json{{"path", "Docs/a"}}, std::nullopt},
      {"raw file outside", docs, 9, Json{{"path", "Docs2/x"}}, std::nullopt, false, false, only_folder("~/Docs")},
      {"three folders", three, 10, Json{{"path", "C:/Windows/x"}}, std::nullopt, false, false,
       AgentError::forbidden("Vorn may only use these folders on this computer: ~/Documents, ~/Music and "
                             "~/Pictures. The owner can change that in the Vorn app.")},
      {"not a file route", no_folders, 24, Json::object(), std::nullopt},
  };
  for (const LimitRow& row : rows) {
    SCOPED_TRACE(row.name);
    set_owner_limits(*agent_, row.limits);
    desktop_->lock_screen(row.locked ? std::optional<AgentError>(AgentError::locked(kLockedText)) : std::nullopt);
    {
      std::lock_guard lock(agent_->vault.lock);
      shared::vault_drop(agent_->vault.state, "given:bank", shared::vault_instant(clock_.now()));
    }
    if (row.vault_held) {
      hold_vault_item();
    }
    const std::optional<WindowRecord> aim = row.aim ? std::optional(window_of(*row.aim)) : std::nullopt;
    const DispatchResult result = dispatch(row.route, row.body, aim);
    if (row.refusal) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), *row.refusal);
    } else {
      EXPECT_TRUE(reached_handler(result)) << (result ? result->dump() : shared::agent_error_text(result.error()));
    }
  }
}

TEST_F(DispatchFixture, AnEmptyFolderListRefusesEveryFileRoute) {
  set_owner_limits(*agent_, {.folders = folders({}), .apps = std::nullopt, .terminal = true});
  for (AgentRoute route = 9; route <= 20; ++route) {
    for (const Json& body : {Json::object(), Json{{"path", "Docs/a"}}, Json{{"path", 7}}, Json::array()}) {
      const DispatchResult result = dispatch(route, body);
      ASSERT_FALSE(result.has_value()) << int(route);
      EXPECT_EQ(result.error(), AgentError::forbidden(kNoFolders)) << int(route) << body.dump();
    }
  }
}

TEST_F(DispatchFixture, FilesListTestsTheCurrentFolderForEveryFalsyPath) {
  set_owner_limits(*agent_, {.folders = folders({"C:/Users/me/Docs"}), .apps = std::nullopt, .terminal = false});
  for (const Json& falsy : {Json(""), Json(0), Json(false), Json::array(), Json::object(), Json()}) {
    const DispatchResult result = dispatch(12, Json{{"path", falsy}});
    ASSERT_FALSE(result.has_value()) << falsy.dump();
    EXPECT_EQ(result.error(), only_folder("~/Docs")) << falsy.dump();
  }
  EXPECT_EQ(dispatch(12).error(), only_folder("~/Docs"));
  // The current folder passes once it is the allowed one.
  agent_->home = "C:/Users/me/Docs";
  EXPECT_TRUE(reached_handler(dispatch(12, Json{{"path", ""}})));
}

TEST_F(DispatchFixture, FolderCheckFollowsLinks) {
  paths_.links["C:/Users/me/Docs/out"] = "D:/secret";
  paths_.links["C:/Users/me/Docs/back"] = "..";
  paths_.links["C:/Users/me/Shared"] = "Docs";
  set_owner_limits(*agent_, {.folders = folders({"C:/Users/me/Docs"}), .apps = std::nullopt, .terminal = false});
  EXPECT_EQ(dispatch(10, Json{{"path", "Docs/out/k"}}).error(), only_folder("~/Docs"));
  EXPECT_EQ(dispatch(11, Json{{"path", "Docs/back/Docs2/x"}}).error(), only_folder("~/Docs"));
  EXPECT_TRUE(reached_handler(dispatch(10, Json{{"path", "Shared/a"}})));
  // An allowed folder that is itself a link holds what its target holds.
  set_owner_limits(*agent_, {.folders = folders({"C:/Users/me/Shared"}), .apps = std::nullopt, .terminal = false});
  EXPECT_TRUE(reached_handler(dispatch(10, Json{{"path", "Docs/a"}})));
  EXPECT_EQ(dispatch(10, Json{{"path", "Docs2/x"}}).error(), only_folder("~/Shared"));
}

TEST_F(DispatchFixture, FolderTextsAreMadeValidAndLongPathsAreRefused) {
  set_owner_limits(*agent_, {.folders = folders({"C:/Users/me/\xFF"}), .apps = std::nullopt, .terminal = false});
  EXPECT_TRUE(reached_handler(dispatch(10, Json{{"path", "C:/Users/me/\xEF\xBF\xBD/a"}})));
  EXPECT_EQ(dispatch(10, Json{{"path", "C:/Users/me/x"}}).error(), only_folder("~/\xEF\xBF\xBD"));

  set_owner_limits(*agent_, {.folders = folders({"C:/Users/me/Docs"}), .apps = std::nullopt, .terminal = false});
  const std::string long_path = "Docs/" + std::string(shared::kMaxPathBytes, 'a');
  EXPECT_EQ(dispatch(10, Json{{"path", long_path}}).error(), only_folder("~/Docs"));
}

TEST_F(DispatchFixture, EveryCheckReadsTheLimitsAfresh) {
  set_owner_limits(*agent_, {.folders = std::nullopt, .apps = std::nullopt, .terminal = true});
  EXPECT_TRUE(reached_handler(dispatch(7)));
  EXPECT_TRUE(reached_handler(dispatch(10, Json{{"path", "Docs/a"}})));
  EXPECT_TRUE(reached_handler(dispatch(2)));
  set_owner_limits(*agent_, {.folders = folders({}), .apps = list({"Paint"}), .terminal = false});
  EXPECT_EQ(dispatch(7).error(), AgentError::forbidden(kTerminalOff));
  EXPECT_EQ(dispatch(10, Json{{"path", "Docs/a"}}).error(), AgentError::forbidden(kNoFolders));
  EXPECT_EQ(dispatch(2).error(), AgentError::forbidden(kWholeScreen));
  // A held item stops commands until its deadline passes.
  set_owner_limits(*agent_, {.folders = std::nullopt, .apps = std::nullopt, .terminal = true});
  hold_vault_item();
  EXPECT_EQ(dispatch(8).error(), AgentError::conflict(kShellHeld));
  clock_.advance(std::chrono::seconds(300));
  // The launch handler reads its arguments.
  EXPECT_EQ(dispatch(8).error(), AgentError::bad_request("command is required"));
}

// Whether none of the agent's limits, vault and updater locks is held.
bool agent_locks_free(shared::AgentState& agent) {
  const bool limits = agent.limits_mutex.try_lock();
  if (limits) {
    agent.limits_mutex.unlock();
  }
  const bool vault = testing_support::vault_lock_free(agent.vault);
  const bool updater = agent.updater_mutex.try_lock();
  if (updater) {
    agent.updater_mutex.unlock();
  }
  return limits && vault && updater;
}

class LockCheckingUpdater final : public shared::AgentUpdater {
 public:
  explicit LockCheckingUpdater(shared::AgentState& agent) : agent_(agent) {}
  std::string version() const override { return "2"; }
  std::optional<std::string> offered_version() const override { return std::nullopt; }
  std::expected<std::string, std::string> update(const std::optional<std::string>&, std::stop_token) override {
    // The updater's own read lock is held; the others are free.
    const bool limits = agent_.limits_mutex.try_lock();
    if (limits) {
      agent_.limits_mutex.unlock();
    }
    const bool vault = testing_support::vault_lock_free(agent_.vault);
    return limits && vault ? "done" : "a lock was held";
  }

 private:
  shared::AgentState& agent_;
};

TEST_F(DispatchFixture, NoLockIsHeldWhilePlatformOrUpdaterWork) {
  int probes = 0;
  bool all_free = true;
  desktop_->set_probe([&] {
    ++probes;
    all_free = all_free && agent_locks_free(*agent_);
  });
  set_owner_limits(*agent_, {.folders = std::nullopt, .apps = list({"Notepad"}), .terminal = true});
  hold_vault_item();
  EXPECT_TRUE(reached_handler(dispatch(2, Json::object(), window_of("Notepad"))));
  EXPECT_TRUE(dispatch(5).has_value());
  EXPECT_EQ(probes, 2);
  EXPECT_TRUE(all_free);
  agent_->updater = std::make_shared<LockCheckingUpdater>(*agent_);
  EXPECT_EQ(dispatch(25).value(), update_done_answer("done"));
}

TEST_F(DispatchFixture, FolderNamesUseTheHomeFolderInEitherForm) {
  agent_->home = "C:\\Users\\me\\";
  agent_->home_resolved = "D:/Profiles/me";
  const auto names = shared::limits_folder_names(
      folders({"C:\\Users\\me\\", "C:/Users/me/a/", "D:/Profiles/me/b", "D:/Profiles/meg", "E:\\x\\\\"}), *agent_);
  // The plain home keeps its backslashes: only the resolved form matches
  // normalised folders.
  EXPECT_EQ(names, list({"C:/Users/me", "C:/Users/me/a", "~/b", "D:/Profiles/meg", "E:/x"}));
  agent_->home = "C:/Users/me";
  EXPECT_EQ(shared::limits_folder_names(folders({"C:/Users/me/", "C:/Users/me/a"}), *agent_), list({"~", "~/a"}));
}

TEST_F(DispatchFixture, WindowListKeepsAllowedAppsInOrder) {
  // The summary answers while the listing fails.
  desktop_->fail_listing(AgentError::py("OSError", "no list"));
  desktop_->set_windows_summary(Json::parse(R"({"windows": [
      {"app": "Notepad", "id": "1"}, {"id": "2"}, {"app": 5, "id": "3"}, "text",
      {"app": "Paint", "id": "4"}, {"app": "NOTEPAD", "id": "5"}], "other": true})"));
  EXPECT_EQ(dispatch(5).value()["windows"].size(), 6u);
  set_owner_limits(*agent_, {.folders = std::nullopt, .apps = list({"notepad"}), .terminal = false});
  EXPECT_EQ(shared::py_json_dumps(dispatch(5).value()),
            R"({"windows": [{"app": "Notepad", "id": "1"}, {"app": "NOTEPAD", "id": "5"}], "other": true})");
  desktop_->set_windows_summary(Json::parse(R"({"windows": {"app": "Paint"}})"));
  EXPECT_EQ(shared::py_json_dumps(dispatch(5).value()), R"({"windows": {"app": "Paint"}})");
}

class FakeUpdater final : public shared::AgentUpdater {
 public:
  std::string version() const override { return "1.2.0"; }
  std::optional<std::string> offered_version() const override { return "1.3.0"; }
  std::expected<std::string, std::string> update(const std::optional<std::string>& feed, std::stop_token) override {
    if (feed && *feed == "bad") {
      return std::unexpected("the feed is not signed");
    }
    return "updating to 1.3.0 from " + feed.value_or("the usual feed");
  }
};

TEST_F(DispatchFixture, VersionAndUpdateAnswers) {
  EXPECT_EQ(shared::py_json_dumps(dispatch(24).value()), R"({"version": "0.1.0", "available": null})");
  EXPECT_EQ(dispatch(25, Json{{"feed", "x"}}).error(),
            AgentError::bad_request("Vorn on this computer updates with its system image, not on its own."));
  agent_->updater = std::make_shared<FakeUpdater>();
  EXPECT_EQ(shared::py_json_dumps(dispatch(24).value()), R"({"version": "1.2.0", "available": "1.3.0"})");
  EXPECT_EQ(shared::py_json_dumps(dispatch(25).value()), R"({"done": "updating to 1.3.0 from the usual feed"})");
  EXPECT_EQ(dispatch(25, Json{{"feed", "bad"}}).error(), AgentError::bad_request("the feed is not signed"));
  EXPECT_EQ(dispatch(25, Json{{"feed", 5}}).error(),
            AgentError::py("TypeError", "expected str, bytes or os.PathLike object, not int"));
}

// The update waits no longer than its request: the request's own stop
// reaches the updater.
class StopSeeingUpdater final : public shared::AgentUpdater {
 public:
  std::string version() const override { return "1"; }
  std::optional<std::string> offered_version() const override { return std::nullopt; }
  std::expected<std::string, std::string> update(const std::optional<std::string>&, std::stop_token stop) override {
    return stop.stop_requested() ? "stopped" : "waiting";
  }
};

TEST_F(DispatchFixture, TheUpdateWaitsOnTheRequestsStop) {
  agent_->updater = std::make_shared<StopSeeingUpdater>();
  for (const bool left : {false, true}) {
    SCOPED_TRACE(left);
    std::stop_source request;
    if (left) request.request_stop();
    EXPECT_EQ(agent_dispatch_route(*agent_, 25, Json::object(), std::nullopt, shared::RequestContext{request.get_token()})
                  .value(),
              update_done_answer(left ? "stopped" : "waiting"));
  }
}

// The host is asked for the running version first, then the pending one.
class OrderSpyUpdater final : public shared::AgentUpdater {
 public:
  std::string version() const override {
    calls.emplace_back("version");
    return "1.5.2";
  }
  std::optional<std::string> offered_version() const override {
    calls.emplace_back("offered_version");
    return std::nullopt;
  }
  std::expected<std::string, std::string> update(const std::optional<std::string>&, std::stop_token) override {
    return "x";
  }
  mutable std::vector<std::string> calls;
};

TEST_F(DispatchFixture, TheVersionIsAskedBeforeThePendingUpdate) {
  auto spy = std::make_shared<OrderSpyUpdater>();
  agent_->updater = spy;
  EXPECT_EQ(shared::py_json_dumps(dispatch(24).value()), R"({"version": "1.5.2", "available": null})");
  EXPECT_EQ(spy->calls, (std::vector<std::string>{"version", "offered_version"}));
}

TEST_F(DispatchFixture, VaultRoutesReadTheirArguments) {
  EXPECT_EQ(shared::py_json_dumps(dispatch(35, Json{{"item", "bank"}}).value()),
            R"({"held": false, "filled": [], "missed": [], "fields": []})");
  EXPECT_EQ(dispatch(35, Json{{"item", nullptr}}).error(), AgentError::bad_request("a fill names its item"));
  EXPECT_EQ(dispatch(35, Json{{"item", 1}}).error().exception(), "TypeError");
  // A given secret has no fields for a fill (its one placeholder is its
  // name): its item "given" is not one the fill finds.
  hold_vault_item();
  EXPECT_EQ(shared::py_json_dumps(dispatch(35, Json{{"item", "given"}, {"fill", 1}}).value()),
            R"({"held": false, "filled": [], "missed": [], "fields": []})");

  EXPECT_EQ(dispatch(33, Json{{"name", "a"}, {"value", "b"}}).error(), AgentError::bad_request("a secret needs kind"));
  EXPECT_EQ(dispatch(33, Json{{"name", "a"}, {"value", "b"}, {"kind", 5}}).error(),
            AgentError::py("TypeError", "expected str, bytes or os.PathLike object, not int"));
  EXPECT_EQ(dispatch(33, Json{{"value", "b"}}).error(), AgentError::bad_request("a secret needs name"));
  EXPECT_EQ(dispatch(33, Json{{"name", nullptr}, {"value", 1}}).error(), AgentError::bad_request("a secret needs name"));
}

TEST_F(DispatchFixture, RoutesAnsweredBeforeTheDispatch) {
  for (const auto& [route, path] : {std::pair<AgentRoute, const char*>{28, "/use"}, {29, "/use/release"},
                                    {9, "/files/raw"}}) {
    const DispatchResult result = dispatch(route);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().status(), 500);
    EXPECT_EQ(shared::agent_error_text(result.error()),
              std::string("RuntimeError: ") + path + " is answered before the dispatch");
  }
  EXPECT_EQ(dispatch(0).value(), Json::object());
  EXPECT_EQ(dispatch(3, Json{{"maxNodes", "x"}}).error().exception(), "ValueError");
  EXPECT_TRUE(reached_handler(dispatch(3, Json{{"maxNodes", "12"}})));
}

TEST(DispatchHelpers, SiteKeys) {
  const std::pair<const char*, std::optional<std::string>> rows[] = {
      {"example.com/path", "web:https://example.com"},
      {"  https://Example.COM:8443/login \t", "web:https://example.com:8443"},
      {"https://example.com:443/", "web:https://example.com"},
      {"https://b\xC3\xBC" "cher.de/", "web:https://xn--bcher-kva.de"},
      {"http://example.com", std::nullopt},
      {"http://", std::nullopt},
      {"https://", std::nullopt},
      {" ", std::nullopt},
  };
  for (const auto& [address, key] : rows) {
    EXPECT_EQ(site_key_of_address(address), key) << address;
  }
  EXPECT_EQ(site_key_of_address(std::nullopt), std::nullopt);
}

TEST(DispatchHelpers, SecretFieldsAndTheForegroundCallback) {
  EXPECT_EQ(secret_field_argument(Json{{"kind", "card"}}, "kind").value(), "card");
  EXPECT_EQ(secret_field_argument(Json{{"kind", ""}}, "kind").value(), "");
  EXPECT_EQ(secret_field_argument(Json::array(), "kind").error().exception(), "AttributeError");
  EXPECT_EQ(update_done_answer("ok").dump(), R"({"done":"ok"})");

  auto agent = std::make_shared<shared::AgentState>();
  const auto take = hold_foreground_callback(agent);
  EXPECT_EQ(shared::agent_use_state(*agent), shared::UseState::person);
  take();
  EXPECT_EQ(shared::agent_use_state(*agent), shared::UseState::agent);
}

}  // namespace
}  // namespace zor::infra::device_agent::server
