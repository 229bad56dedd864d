// browser_dialog: the argument checks in their order (no browser), and the
// tab step against a scripted DevTools peer whose announcements the real
// reader records, so every command the tool sends, and every one it does
// not, is seen. The browser's own behaviour (what a page's prompt returns,
// a navigation held by beforeunload) is in dialog_chromium_test.cpp.

#include "driver/core/browser/tools/dialog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/core/args/recorded_arguments.h"
#include "driver/core/browser/engine/tests/fake_platform.h"
#include "driver/core/browser/engine/tests/scripted_browser.h"

namespace zor::driver::core::browser {
namespace dialog_test {

using testing::cdp_event;
using testing::error_of;
using testing::result_of;
using testing::ScriptedBrowser;
using testing::Scripted;

constexpr const char* kSession = "S-page";
constexpr const char* kTarget = "PAGE-T";

std::string text_of(const contract::ToolResult& result) {
  return result.content.empty() ? "" : std::get<contract::TextContent>(result.content[0]).text;
}

// "error: <text>", "refused <code>: <message> <detail>" or "ok: <text> <structured>".
std::string line_of(const BrowserBodyOutcome& outcome) {
  if (const auto* refusal = std::get_if<BrowserRefusal>(&outcome)) {
    return "refused " + std::string(browser_refusal_code(refusal->kind)) + ": " + refusal->message +
           (refusal->detail ? " " + refusal->detail->dump() : "");
  }
  const auto& result = std::get<contract::ToolResult>(outcome);
  if (result.is_error == true) return "error: " + text_of(result);
  return "ok: " + text_of(result) + " " + (result.structured_content ? result.structured_content->dump() : "");
}

Json opening(const std::string& type, const std::string& session = kSession) {
  return cdp_event("Page.javascriptDialogOpening", Json{{"url", "http://pages.zor.test/"}, {"message", "?"},
                                                        {"type", type}},
                   session);
}
Json closed(const std::string& session = kSession) {
  return cdp_event("Page.javascriptDialogClosed", Json{{"result", true}, {"userInput", ""}}, session);
}

class DialogTab : public ::testing::Test {
 protected:
  DialogTab() {
    tab_.connection = browser_.handle();
    tab_.page_session_id = kSession;
    tab_.page_target_id = kTarget;
  }

  BrowserBodyOutcome call(Json arguments) {
    const std::string action = arguments.value("action", "inspect");
    return browser_dialog_on_tab(tab_, arguments, "bt-1", "tab-1", action);
  }
  BrowserBodyOutcome inspect() { return call(Json{{"action", "inspect"}}); }
  // The current dialog id, as inspect hands it out.
  std::string current_id() {
    auto outcome = inspect();
    const auto* result = std::get_if<contract::ToolResult>(&outcome);
    if (result == nullptr || !result->structured_content || !result->structured_content->contains("dialog_id")) {
      ADD_FAILURE() << line_of(outcome);
      return "";
    }
    return result->structured_content->at("dialog_id");
  }
  // The tab's session mapped as a first call maps it.
  void mapped() { cdp_sessions_insert(browser_.connection(), kSession, kTarget); }
  std::vector<Json> resolutions() {
    std::vector<Json> out;
    for (const Json& request : browser_.received()) {
      if (request.value("method", "") == "Page.handleJavaScriptDialog") out.push_back(request);
    }
    return out;
  }

  ScriptedBrowser browser_;
  BoundTab tab_;
};

TEST(BrowserDialogArguments, CheckedInOrderBeforeAnyBrowserWork) {
  ManualClock clock;
  BrowserEngine engine(make_browser_tool_state(std::make_shared<testing::FakeBrowserPlatform>(), clock),
                       [](std::string_view, std::chrono::nanoseconds, std::stop_token)
                           -> std::expected<std::shared_ptr<CdpConnection>, std::string> {
                         ADD_FAILURE() << "no connection may be opened";
                         return std::unexpected(std::string("no"));
                       });
  const std::string session_text =
      "error: Browser targets and page refs are session-scoped capabilities - declare an explicit session "
      "(start_session) and pass its id on this call.";
  const std::string unbound = "refused browser_binding_stale: target bt-1 is not a live binding in this session";
  const Json base{{"session", "s"}, {"target_id", "bt-1"}, {"tab_id", "tab-1"}, {"action", "inspect"}};
  auto with = [&](const Json& extra, std::vector<std::string> drop = {}) {
    Json out = base;
    for (const auto& [key, value] : extra.items()) out[key] = value;
    for (const auto& key : drop) out.erase(key);
    return out;
  };
  struct Case {
    Json arguments;
    std::string line;  // a prefix of the outcome's line
  };
  const Case cases[] = {
      {Json::array(), "error: Missing required string field: target_id"},
      {with({{"target_id", 1}}), "error: Missing required string field: target_id"},
      {with({{"action", 1}}, {"tab_id"}), "error: Missing required string field: tab_id"},
      {with({}, {"action"}), "error: Missing required string field: action"},
      {with({{"action", "Accept"}}), "error: action must be inspect, accept, or dismiss"},
      {with({{"action", ""}, {"delivery_mode", "x"}}), "error: action must be inspect, accept, or dismiss"},
      {with({{"delivery_mode", "Foreground"}}), "error: delivery_mode must be background or foreground"},
      {with({{"delivery_mode", ""}}), "error: delivery_mode must be background or foreground"},
      {with({{"delivery_mode", "foreground"}}, {"session"}), session_text},
      {with({{"session", "default"}}), session_text},
      // Accepted as they are: on to the gate, which knows no such target.
      {with({{"delivery_mode", "foreground"}}), unbound},
      {with({{"delivery_mode", "background"}}), unbound},
      {with({{"delivery_mode", 7}}), unbound},
      {with({{"action", "accept"}}), unbound},
  };
  for (const auto& c : cases) {
    const std::string line = line_of(run_browser_dialog(engine, tool::CallContext{}, c.arguments));
    EXPECT_EQ(line.substr(0, c.line.size()), c.line) << c.arguments.dump();
  }
}

TEST_F(DialogTab, AnAlertAnnouncedBeforeTheEnableReplyIsFoundInTheSameCall) {
  browser_.on("Page.enable", [](const Json&) {
    Scripted answer;
    answer.events_before.push_back(opening("alert"));
    answer.result = Json::object();
    return answer;
  });
  EXPECT_EQ(line_of(inspect()),
            R"(ok: alert dialog is open in tab-1 {"status":"ok","target_id":"bt-1","tab_id":"tab-1","present":true,)"
            R"("dialog_id":"dialog-1","kind":"alert","resolvable":true})");
  ASSERT_EQ(browser_.received().size(), 1u);
  EXPECT_EQ(browser_.received()[0].dump(), R"({"id":1,"method":"Page.enable","params":{},"sessionId":"S-page"})");
  // Mapped now: a later call sends nothing before its answer.
  EXPECT_TRUE(cdp_sessions_contains(browser_.connection(), kTarget));
  EXPECT_EQ(current_id(), "dialog-1");
  EXPECT_EQ(browser_.methods(), (std::vector<std::string>{"Page.enable"}));
}

TEST_F(DialogTab, AnAnnouncementAfterTheEnableReplyIsFoundByTheNextCall) {
  EXPECT_EQ(line_of(inspect()), R"(ok: no page-owned JavaScript dialog is open in tab-1 )"
                                R"({"status":"ok","target_id":"bt-1","tab_id":"tab-1","present":false})");
  EXPECT_EQ(line_of(call(Json{{"action", "dismiss"}, {"dialog_id", "dialog-1"}})),
            "refused browser_action_unavailable: no current page-owned JavaScript dialog exists on the exact tab");
  browser_.push_event(opening("confirm"));
  EXPECT_EQ(current_id(), "dialog-1");
  EXPECT_EQ(browser_.methods(), (std::vector<std::string>{"Page.enable"}));
}

TEST_F(DialogTab, AFailedEnableRefusesAndUnmapsUnlessADialogCameFirst) {
  browser_.on("Page.enable", error_of(-32601, "'Page.enable' wasn't found"));
  EXPECT_EQ(line_of(inspect()),
            "refused browser_action_unavailable: the exact tab does not expose JavaScript dialog events: CDP "
            "Page.enable failed (-32601): 'Page.enable' wasn't found");
  EXPECT_FALSE(cdp_sessions_contains(browser_.connection(), kTarget));
  // Tried again on the next call; this time the dialog's announcement
  // came before the failure, so the failure does not count.
  browser_.on("Page.enable", [](const Json&) {
    Scripted answer = error_of(-32000, "busy");
    answer.events_before.push_back(opening("prompt"));
    return answer;
  });
  EXPECT_EQ(current_id(), "dialog-1");
  EXPECT_TRUE(cdp_sessions_contains(browser_.connection(), kTarget));
  EXPECT_EQ(browser_.methods(), (std::vector<std::string>{"Page.enable", "Page.enable"}));
}

TEST_F(DialogTab, AnIdResolvesOnceAndANewerDialogMakesItStale) {
  mapped();
  browser_.push_event(opening("alert"));
  const std::string first = current_id();
  ASSERT_EQ(first, "dialog-1");
  // A second dialog replaces the first before it is resolved.
  browser_.push_event(opening("confirm"));
  EXPECT_EQ(line_of(call(Json{{"action", "accept"}, {"dialog_id", first}})),
            "refused browser_action_unavailable: the dialog capability is stale or belongs to another dialog");
  const std::string second = current_id();
  ASSERT_EQ(second, "dialog-2");
  EXPECT_EQ(line_of(call(Json{{"action", "accept"}, {"dialog_id", second}, {"delivery_mode", "foreground"}})),
            R"(ok: accepted confirm dialog in tab-1 {"status":"ok","target_id":"bt-1","tab_id":"tab-1",)"
            R"("dialog_id":"dialog-2","kind":"confirm","action":"accept"})");
  // The same id again: the record is gone.
  EXPECT_EQ(line_of(call(Json{{"action", "accept"}, {"dialog_id", second}})),
            "refused browser_action_unavailable: no current page-owned JavaScript dialog exists on the exact tab");
  const auto sent = resolutions();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["params"].dump(), R"({"accept":true})");
  EXPECT_EQ(sent[0]["sessionId"], kSession);
  EXPECT_EQ(browser_.methods(), (std::vector<std::string>{"Page.handleJavaScriptDialog"}));
}

TEST_F(DialogTab, TheResolutionGoesToTheSessionThatRaisedTheDialog) {
  // A frame's own session, mapped to the tab's page target.
  cdp_sessions_insert(browser_.connection(), "S-frame", kTarget);
  browser_.push_event(opening("alert", "S-frame"));
  EXPECT_TRUE(std::holds_alternative<contract::ToolResult>(
      call(Json{{"action", "dismiss"}, {"dialog_id", current_id()}})));
  const auto sent = resolutions();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["sessionId"], "S-frame");
  EXPECT_EQ(sent[0]["params"].dump(), R"({"accept":false})");
}

TEST_F(DialogTab, PromptTextOnlyWhenAcceptingAPromptAndNeverEchoed) {
  mapped();
  const std::string secret = "hunter2 \"Zed\"";
  browser_.push_event(opening("confirm"));
  const std::string confirm = current_id();
  // Nothing is sent for a misplaced prompt_text.
  EXPECT_EQ(line_of(call(Json{{"action", "accept"}, {"dialog_id", confirm}, {"prompt_text", secret}})),
            "error: prompt_text is valid only when accepting a prompt dialog");
  EXPECT_EQ(line_of(call(Json{{"action", "dismiss"}, {"dialog_id", confirm}, {"prompt_text", ""}})),
            "error: prompt_text is valid only when accepting a prompt dialog");
  // Another JSON type counts as absent.
  EXPECT_TRUE(std::holds_alternative<contract::ToolResult>(
      call(Json{{"action", "dismiss"}, {"dialog_id", confirm}, {"prompt_text", 5}})));

  browser_.push_event(opening("prompt"));
  EXPECT_EQ(line_of(call(Json{{"action", "dismiss"}, {"dialog_id", current_id()}, {"prompt_text", secret}})),
            "error: prompt_text is valid only when accepting a prompt dialog");
  // Without prompt_text only `accept` goes; with it, the text after it.
  EXPECT_TRUE(
      std::holds_alternative<contract::ToolResult>(call(Json{{"action", "accept"}, {"dialog_id", current_id()}})));
  browser_.push_event(opening("prompt"));
  const Json arguments{{"action", "accept"}, {"dialog_id", current_id()}, {"prompt_text", secret}};
  const auto accepted = call(arguments);
  EXPECT_EQ(line_of(accepted),
            R"(ok: accepted prompt dialog in tab-1 {"status":"ok","target_id":"bt-1","tab_id":"tab-1",)"
            R"("dialog_id":"dialog-3","kind":"prompt","action":"accept"})");
  const auto sent = resolutions();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0]["params"].dump(), R"({"accept":false})");
  EXPECT_EQ(sent[1]["params"].dump(), R"({"accept":true})");
  EXPECT_EQ(sent[2]["params"].dump(), R"({"accept":true,"promptText":"hunter2 \"Zed\""})");
  // Neither the result nor the arguments a recording keeps carry it.
  const auto& result = std::get<contract::ToolResult>(accepted);
  EXPECT_EQ(text_of(result).find("hunter2"), std::string::npos);
  EXPECT_EQ(result.structured_content->dump().find("hunter2"), std::string::npos);
  const Json recorded = args::redact_recorded_arguments("browser_dialog", arguments);
  EXPECT_EQ(recorded.dump().find("hunter2"), std::string::npos);
  EXPECT_EQ(recorded["prompt_text"], "[redacted]");
}

TEST_F(DialogTab, ADetachedDialogIsShownButNotResolved) {
  mapped();
  browser_.push_event(opening("beforeunload"));
  const std::string id = current_id();
  browser_.push_event(cdp_event("Target.detachedFromTarget", Json{{"sessionId", kSession}, {"targetId", kTarget}}));
  EXPECT_EQ(line_of(inspect()),
            R"(ok: beforeunload dialog is open in tab-1 {"status":"ok","target_id":"bt-1","tab_id":"tab-1",)"
            R"("present":true,"dialog_id":"dialog-1","kind":"beforeunload","resolvable":false})");
  // Refused before the id is even read.
  for (const Json& arguments : {Json{{"action", "accept"}, {"dialog_id", id}}, Json{{"action", "dismiss"}}}) {
    EXPECT_EQ(line_of(call(arguments)),
              "refused browser_action_unavailable: the dialog's CDP session was detached, so the driver cannot "
              R"(resolve it; close it in the browser {"dialog":{"present":true,"kind":"beforeunload",)"
              R"("dialog_id":"dialog-1","resolvable":false}})");
  }
  EXPECT_TRUE(browser_.methods().empty());
}

TEST_F(DialogTab, ADialogTheBrowserNoLongerShowsIsDroppedOtherFailuresKeepIt) {
  mapped();
  browser_.push_event(opening("alert"));
  browser_.on("Page.handleJavaScriptDialog", error_of(-32000, "Could not handle"));
  const std::string id = current_id();
  EXPECT_EQ(line_of(call(Json{{"action", "accept"}, {"dialog_id", id}})),
            "refused browser_action_unavailable: the exact JavaScript dialog could not be resolved: CDP "
            "Page.handleJavaScriptDialog failed (-32000): Could not handle");
  EXPECT_EQ(current_id(), id);
  // The code alone, or the text alone, is not the browser's "none open".
  browser_.on("Page.handleJavaScriptDialog", error_of(-32000, "No dialog is showing"));
  EXPECT_EQ(line_of(call(Json{{"action", "accept"}, {"dialog_id", id}})),
            "refused browser_action_unavailable: the exact JavaScript dialog could not be resolved: CDP "
            "Page.handleJavaScriptDialog failed (-32000): No dialog is showing");
  EXPECT_EQ(current_id(), id);
  browser_.on("Page.handleJavaScriptDialog", error_of(-32602, "No dialog is showing"));
  EXPECT_EQ(line_of(call(Json{{"action", "dismiss"}, {"dialog_id", id}})),
            "refused browser_action_unavailable: the dialog is no longer showing on the exact tab; refresh page "
            R"(state {"dialog":{"present":false}})");
  EXPECT_EQ(line_of(inspect()).substr(0, 50), "ok: no page-owned JavaScript dialog is open in tab");
}

TEST_F(DialogTab, ANewerDialogRecordedDuringTheResolutionSurvivesIt) {
  mapped();
  browser_.push_event(opening("alert"));
  // The browser closes the first and the page opens the next before the
  // reply, for a success and for a "none showing" alike.
  browser_.on("Page.handleJavaScriptDialog", [](const Json&) {
    Scripted answer;
    answer.events_before = {closed(), opening("confirm")};
    answer.result = Json::object();
    return answer;
  });
  EXPECT_TRUE(
      std::holds_alternative<contract::ToolResult>(call(Json{{"action", "accept"}, {"dialog_id", "dialog-1"}})));
  EXPECT_EQ(current_id(), "dialog-2");
  browser_.on("Page.handleJavaScriptDialog", [](const Json&) {
    Scripted answer = error_of(-32602, "No dialog is showing");
    answer.events_before = {closed(), opening("prompt")};
    return answer;
  });
  EXPECT_EQ(line_of(call(Json{{"action", "accept"}, {"dialog_id", "dialog-2"}})),
            "refused browser_action_unavailable: the dialog is no longer showing on the exact tab; refresh page "
            R"(state {"dialog":{"present":false}})");
  EXPECT_EQ(current_id(), "dialog-3");
}

TEST_F(DialogTab, APageThatOpensDialogsInALoopOnlyEverGetsNewIds) {
  mapped();
  browser_.push_event(opening("alert"));
  browser_.on("Page.handleJavaScriptDialog", [](const Json&) {
    Scripted answer;
    answer.events_before = {closed(), opening("alert")};
    answer.result = Json::object();
    return answer;
  });
  std::uint64_t last = 0;
  for (int round = 0; round < 20; ++round) {
    const std::string id = current_id();
    ASSERT_EQ(id.rfind("dialog-", 0), 0u);
    const std::uint64_t seq = std::stoull(id.substr(7));
    EXPECT_GT(seq, last);
    last = seq;
    ASSERT_TRUE(std::holds_alternative<contract::ToolResult>(call(Json{{"action", "accept"}, {"dialog_id", id}})));
    // The id just used never comes back.
    EXPECT_EQ(line_of(call(Json{{"action", "accept"}, {"dialog_id", id}})).substr(0, 70),
              "refused browser_action_unavailable: the dialog capability is stale or ");
  }
  // Only the text itself matches: never a number, a padded or a cased copy.
  const std::string current = current_id();
  ASSERT_EQ(current, "dialog-" + std::to_string(last + 1));
  const std::string stale =
      "refused browser_action_unavailable: the dialog capability is stale or belongs to another dialog";
  for (const std::string& presented : {"dialog-0" + current.substr(7), "Dialog-" + current.substr(7),
                                       current + " ", current.substr(7), std::string("dialog-")}) {
    EXPECT_EQ(line_of(call(Json{{"action", "accept"}, {"dialog_id", presented}})), stale) << presented;
  }
  EXPECT_EQ(line_of(call(Json{{"action", "accept"}, {"dialog_id", last + 1}})),
            "error: Missing required string field: dialog_id");
  EXPECT_EQ(resolutions().size(), 20u);
}

}  // namespace dialog_test
}  // namespace zor::driver::core::browser
