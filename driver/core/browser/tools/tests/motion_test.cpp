// browser_motion_policy: the argument checks in their order (no browser),
// and the tab step against a scripted DevTools peer: which session each
// emulation command goes to, what the connection's motion table holds
// afterwards, and that nothing is sent where nothing needs to be. The
// page's own answer to matchMedia is in dialog_chromium_test.cpp.

#include "driver/core/browser/tools/motion.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "driver/core/browser/engine/tests/fake_platform.h"
#include "driver/core/browser/engine/tests/scripted_browser.h"

namespace zor::driver::core::browser {
namespace motion_test {

using testing::cdp_event;
using testing::error_of;
using testing::ScriptedBrowser;

constexpr const char* kTarget = "PAGE-T";
constexpr const char* kReduceParams =
    R"({"media":"","features":[{"name":"prefers-reduced-motion","value":"reduce"}]})";
constexpr const char* kDefaultParams = R"({"media":"","features":[]})";
constexpr const char* kUnknownSession = "Session with given id not found.";

std::string line_of(const BrowserBodyOutcome& outcome) {
  if (const auto* refusal = std::get_if<BrowserRefusal>(&outcome)) {
    return "refused " + std::string(browser_refusal_code(refusal->kind)) + ": " + refusal->message +
           (refusal->detail ? " " + refusal->detail->dump() : "");
  }
  const auto& result = std::get<contract::ToolResult>(outcome);
  const std::string text = result.content.empty() ? "" : std::get<contract::TextContent>(result.content[0]).text;
  if (result.is_error == true) return "error: " + text;
  return "ok: " + text + " " + (result.structured_content ? result.structured_content->dump() : "");
}

std::string ok_line(const std::string& mode) {
  return "ok: browser motion policy for tab-1: " + mode +
         R"( {"status":"ok","target_id":"bt-1","tab_id":"tab-1","mode":")" + mode +
         R"(","prefer_reduced_motion":)" + (mode == "reduce" ? "true" : "false") +
         R"(,"browser_generation":0,"scope":"driver_owned_tab","css_injected":false})";
}

class MotionTab : public ::testing::Test {
 protected:
  MotionTab() {
    tab_.connection = browser_.handle();
    tab_.page_target_id = kTarget;
  }

  // A call on the tab as a revalidation that attached `page_session` hands it.
  BrowserBodyOutcome call(const std::string& mode, const std::string& page_session) {
    tab_.page_session_id = page_session;
    return browser_motion_policy_on_tab(tab_, "bt-1", "tab-1", mode);
  }
  std::optional<std::string> stored() {
    CdpStringTable& table = browser_.connection().shared->motion_sessions;
    std::lock_guard lock(table.mutex);
    auto found = table.map.find(kTarget);
    return found == table.map.end() ? std::nullopt : std::optional<std::string>(found->second);
  }
  // Each emulation command as "<session> <params>", each detach as
  // "detach <session>".
  std::vector<std::string> sent() {
    std::vector<std::string> out;
    for (const Json& request : browser_.received()) {
      const std::string method = request.value("method", "");
      if (method == "Sync.sync") continue;
      if (method == "Target.detachFromTarget") {
        EXPECT_FALSE(request.contains("sessionId")) << request.dump();
        out.push_back("detach " + request["params"].value("sessionId", ""));
        continue;
      }
      EXPECT_EQ(method, "Emulation.setEmulatedMedia");
      out.push_back(request.value("sessionId", "-") + " " + request["params"].dump());
    }
    return out;
  }
  // The browser knows only these sessions.
  void live_sessions(std::vector<std::string> live) {
    browser_.on("Emulation.setEmulatedMedia", [live](const Json& request) {
      const std::string session = request.value("sessionId", "");
      if (std::find(live.begin(), live.end(), session) != live.end()) return testing::result_of(Json::object());
      return error_of(-32001, kUnknownSession);
    });
  }

  ScriptedBrowser browser_;
  BoundTab tab_;
};

TEST(BrowserMotionArguments, CheckedInOrderBeforeAnyBrowserWork) {
  ManualClock clock;
  BrowserEngine engine(make_browser_tool_state(std::make_shared<testing::FakeBrowserPlatform>(), clock),
                       [](std::string_view, std::chrono::nanoseconds, std::stop_token)
                           -> std::expected<std::shared_ptr<CdpConnection>, std::string> {
                         ADD_FAILURE() << "no connection may be opened";
                         return std::unexpected(std::string("no"));
                       });
  struct Case {
    Json arguments;
    std::string line;  // a prefix of the outcome's line
  };
  const Case cases[] = {
      {Json{{"mode", "reduce"}}, "error: Missing required string field: target_id"},
      {Json{{"target_id", "bt-1"}, {"mode", "x"}}, "error: Missing required string field: tab_id"},
      {Json{{"target_id", "bt-1"}, {"tab_id", "tab-1"}, {"mode", true}}, "error: Missing required string field: mode"},
      {Json{{"target_id", "bt-1"}, {"tab_id", "tab-1"}, {"mode", "Reduce"}},
       R"(error: mode must be "reduce" or "default", got "Reduce")"},
      {Json{{"target_id", "bt-1"}, {"tab_id", "tab-1"}, {"mode", "re\"du\\ce"}},
       R"(error: mode must be "reduce" or "default", got "re\"du\\ce")"},
      {Json{{"target_id", "bt-1"}, {"tab_id", "tab-1"}, {"mode", ""}},
       R"(error: mode must be "reduce" or "default", got "")"},
      {Json{{"target_id", "bt-1"}, {"tab_id", "tab-1"}, {"mode", "default"}},
       "error: Browser targets and page refs are session-scoped capabilities"},
      {Json{{"session", "s"}, {"target_id", "bt-1"}, {"tab_id", "tab-1"}, {"mode", "default"}},
       "refused browser_binding_stale: target bt-1 is not a live binding in this session"},
  };
  for (const auto& c : cases) {
    const std::string line = line_of(run_browser_motion_policy(engine, tool::CallContext{}, c.arguments));
    EXPECT_EQ(line.substr(0, c.line.size()), c.line) << c.arguments.dump() << "\n" << line;
  }
}

TEST_F(MotionTab, DefaultOnATabNeverReducedSendsNothing) {
  EXPECT_EQ(line_of(call("default", "S1")), ok_line("default"));
  EXPECT_TRUE(sent().empty());
  EXPECT_FALSE(stored());
}

TEST_F(MotionTab, ReduceTwiceReusesTheStoredSessionAndDefaultUndoesItThere) {
  EXPECT_EQ(line_of(call("reduce", "S1")), ok_line("reduce"));
  EXPECT_EQ(stored(), "S1");
  // The next call's revalidation attached another session: the emulation's
  // own is used.
  EXPECT_EQ(line_of(call("reduce", "S2")), ok_line("reduce"));
  EXPECT_EQ(stored(), "S1");
  EXPECT_EQ(line_of(call("default", "S3")), ok_line("default"));
  EXPECT_FALSE(stored());
  EXPECT_EQ(line_of(call("default", "S4")), ok_line("default"));
  // Undone, the emulation's session is given back; the calls' own sessions
  // are their revalidations' to give back.
  EXPECT_EQ(sent(), (std::vector<std::string>{std::string("S1 ") + kReduceParams, std::string("S1 ") + kReduceParams,
                                              std::string("S1 ") + kDefaultParams, "detach S1"}));
  // Undone on the call's own session: nothing is detached here.
  EXPECT_EQ(line_of(call("reduce", "S5")), ok_line("reduce"));
  EXPECT_EQ(line_of(call("default", "S5")), ok_line("default"));
  EXPECT_EQ(sent().back(), std::string("S5 ") + kDefaultParams);
}

TEST_F(MotionTab, AfterItsSessionDetachedANewEntryTakesTheCurrentSession) {
  ASSERT_EQ(line_of(call("reduce", "S1")), ok_line("reduce"));
  browser_.push_event(cdp_event("Target.detachedFromTarget", Json{{"sessionId", "S1"}, {"targetId", kTarget}}));
  EXPECT_FALSE(stored());
  EXPECT_EQ(line_of(call("reduce", "S2")), ok_line("reduce"));
  EXPECT_EQ(stored(), "S2");
  EXPECT_EQ(sent(), (std::vector<std::string>{std::string("S1 ") + kReduceParams, std::string("S2 ") + kReduceParams}));
}

TEST_F(MotionTab, ASessionTheBrowserForgotIsReplacedAndTheCommandRepeatedOnce) {
  cdp_map_insert(browser_.connection().shared->motion_sessions, kTarget, "S-old");
  live_sessions({"S2"});
  EXPECT_EQ(line_of(call("reduce", "S2")), ok_line("reduce"));
  EXPECT_EQ(stored(), "S2");
  EXPECT_EQ(sent(), (std::vector<std::string>{std::string("S-old ") + kReduceParams,
                                              std::string("S2 ") + kReduceParams}));
}

TEST_F(MotionTab, FailuresKeepOrDropTheEntryAsTheBrowserAnswered) {
  const std::string unknown = "error: Emulation.setEmulatedMedia failed: CDP Emulation.setEmulatedMedia failed "
                              "(-32001): Session with given id not found.";
  // Unknown both times: tried once more, then the new entry goes too.
  cdp_map_insert(browser_.connection().shared->motion_sessions, kTarget, "S-old");
  live_sessions({});
  EXPECT_EQ(line_of(call("reduce", "S2")), unknown);
  EXPECT_FALSE(stored());
  EXPECT_EQ(sent().size(), 2u);
  // Any other failure: the entry written stays, nothing is repeated.
  browser_.on("Emulation.setEmulatedMedia", error_of(-32000, "Not allowed"));
  EXPECT_EQ(line_of(call("reduce", "S3")),
            "error: Emulation.setEmulatedMedia failed: CDP Emulation.setEmulatedMedia failed (-32000): Not allowed");
  EXPECT_EQ(sent().back(), std::string("S3 ") + kReduceParams);
  EXPECT_EQ(stored(), "S3");
  const std::string refused =
      "error: Emulation.setEmulatedMedia failed: CDP Emulation.setEmulatedMedia failed (-32000): Not allowed";
  EXPECT_EQ(line_of(call("reduce", "S4")), refused);
  EXPECT_EQ(stored(), "S3");
  EXPECT_EQ(line_of(call("default", "S4")), refused);
  EXPECT_EQ(stored(), "S3");
  EXPECT_EQ(sent().size(), 5u);
  // "default" on a session the browser forgot: its emulation went with it.
  live_sessions({});
  EXPECT_EQ(line_of(call("default", "S5")), ok_line("default"));
  EXPECT_FALSE(stored());
  EXPECT_EQ(sent().back(), std::string("S3 ") + kDefaultParams);
}

TEST_F(MotionTab, OnlyDriverOwnedTabsAndNothingSentOtherwise) {
  struct Case {
    EndpointAccessClass access;
    const char* name;
  };
  const Case cases[] = {
      {EndpointAccessClass::existing_profile_approved, "existing_profile_approved"},
      {EndpointAccessClass::embedded_application, "embedded_application"},
      {EndpointAccessClass::external_consumer_browser, "external_consumer_browser"},
  };
  cdp_map_insert(browser_.connection().shared->motion_sessions, kTarget, "S1");
  for (const auto& c : cases) {
    tab_.endpoint_access_class = c.access;
    for (const std::string mode : {"reduce", "default"}) {
      EXPECT_EQ(line_of(call(mode, "S1")),
                "refused browser_wrong_target_refused: browser_motion_policy v0 is limited to driver-owned isolated "
                "browser tabs; existing user profiles and embedded applications are unchanged "
                R"({"reason":"motion_policy_driver_owned_only","endpoint_access_class":")" +
                    std::string(c.name) + R"(","requested_mode":")" + mode + R"("})");
    }
  }
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(stored(), "S1");
}

}  // namespace motion_test
}  // namespace zor::driver::core::browser
