// The last phase of the tool-call sequence, seen from outside: what a call
// writes (notices, history, recorded turn) and in which order, what it holds
// while it does, and how its result is completed.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "driver/contract/outputs/action_record.h"
#include "driver/core/args/call_activity.h"
#include "driver/core/capture/desktop_scale.h"
#include "driver/core/capture/turn_capture.h"
#include "driver/core/consent/approvals.h"
#include "driver/core/consent/launched_processes.h"
#include "driver/core/consent/operator_consent.h"
#include "driver/core/history/sink.h"
#include "driver/core/home/environment.h"
#include "driver/core/pipeline/completion.h"
#include "driver/core/pipeline/dispatch.h"
#include "driver/core/pipeline/pipeline.h"
#include "driver/core/pipeline/tests/approving_provider.h"
#include "driver/core/pipeline/tests/authorized_request.h"
#include "driver/core/recording/holder.h"
#include "driver/core/tool/input_lane.h"
#include "driver/core/window_state/revision_tracker.h"
#include "platform/sim/desktop.h"

namespace zor::driver::core::pipeline {
namespace {

using contract::ToolResult;
using std::chrono::seconds;

// Everything the fakes see, in the order they see it.
using EventLog = std::vector<std::string>;

// A tool with the contract's definition when the contract has one, whose
// call runs `body` and is logged.
class DispatchStubTool : public tool::Tool {
 public:
  DispatchStubTool(std::string name, EventLog& events) : events_(events) {
    if (name == "set_config") {
      // Open to any key, so that its configuration review finds the change.
      definition_.name = std::move(name);
      definition_.input_schema =
          Json{{"type", "object"}, {"properties", {{"verbose", Json::object()}, {"session", Json::object()}}}};
    } else if (tool::process_contract_catalog().find_entry(name)) {
      definition_ = tool::definition_from_contract(tool::process_contract_catalog(), name);
      // The calls here are about the steps after admission: the contract's
      // required members are not asked of them.
      definition_.input_schema.erase("required");
    } else {
      definition_.name = std::move(name);
      definition_.input_schema = Json{{"type", "object"}};
    }
  }
  const tool::ToolDefinition& definition() const override { return definition_; }
  std::expected<std::optional<Json>, tool::ProtectedResourceError> protected_resource_identity(
      const tool::CallContext&, std::string_view operation, const Json& arguments) const override {
    return describe ? describe(operation, arguments) : std::optional<Json>();
  }
  ToolResult call(const tool::CallContext& context, Json arguments) const override {
    events_.push_back("tool:" + definition_.name);
    seen_arguments = arguments;
    saw_lane = static_cast<bool>(context.input_lane);
    saw_turn = context.turn_capture != nullptr;
    return body ? body(arguments) : contract::tool_result_text("ran");
  }

  std::function<ToolResult(const Json&)> body;
  std::function<std::expected<std::optional<Json>, tool::ProtectedResourceError>(std::string_view, const Json&)>
      describe;
  mutable Json seen_arguments;
  mutable bool saw_lane = false;
  mutable bool saw_turn = false;

 private:
  EventLog& events_;
  tool::ToolDefinition definition_;
};

class JournalHistory final : public history::HistorySink {
 public:
  JournalHistory(EventLog& events, std::function<std::string()> probe) : events_(events), probe_(std::move(probe)) {}
  std::optional<history::ActionContext> action_started(std::string_view tool, const Json& arguments) override {
    events_.push_back("history:start " + std::string(tool));
    started_arguments = arguments;
    history::ActionContext context;
    context.tool = tool;
    return context;
  }
  void record_tool_call(history::ActionContext start, const contract::outputs::ActionRecord* record,
                        bool is_error) override {
    events_.push_back("history:record " + start.tool + (record ? " record" : " no-record") +
                      (is_error ? " error " : " ok ") + probe_());
  }
  void session_lifecycle_event(std::optional<std::string_view> label, bool started) override {
    events_.push_back(std::string(started ? "history:session-started " : "history:session-ended ") +
                      std::string(label.value_or("<none>")));
  }

  Json started_arguments;

 private:
  EventLog& events_;
  std::function<std::string()> probe_;
};

// Where a recording's turns end up; a turn keeps its recording's journal.
struct TurnJournal {
  std::vector<std::string> turns;
};

class JournalTurn final : public capture::TurnCapture {
 public:
  explicit JournalTurn(std::shared_ptr<TurnJournal> journal) : journal(std::move(journal)) {}
  std::shared_ptr<TurnJournal> journal;
};

// A recording that, like the real one, writes a turn through what the turn
// captured rather than through the recording active at the end.
class JournalRecording final : public recording::RecordingHolder {
 public:
  explicit JournalRecording(EventLog& events) : events_(events) {}
  recording::RecordingStateSnapshot recording_state_snapshot() const override {
    std::lock_guard lock(mutex_);
    if (!active) return {};
    recording::RecordingStateSnapshot snapshot;
    snapshot.enabled = true;
    snapshot.output_dir = "C:\\Recordings";
    return snapshot;
  }
  std::shared_ptr<capture::TurnCapture> capture_turn_before_state(
      const capture::TurnCaptureRequest& request) const override {
    std::lock_guard lock(mutex_);
    if (!active) return nullptr;
    events_.push_back("turn:before " + std::string(request.tool_name) +
                      (request.state_capture_allowed ? "" : " privacy_suppressed"));
    last_recorded_arguments = request.recorded_arguments;
    return std::make_shared<JournalTurn>(active);
  }
  void write_recorded_turn(const std::shared_ptr<capture::TurnCapture>& turn,
                           const recording::RecordedTurnOutcome& outcome) const override {
    const auto& journal = static_cast<const JournalTurn&>(*turn).journal;
    std::string line = "turn:write \"" + std::string(outcome.first_text) + "\"" +
                       (outcome.action_record ? " record" : " no-record") + (outcome.is_error ? " error" : " ok");
    journal->turns.push_back(line);
    events_.push_back(std::move(line));
  }
  std::optional<std::string> stop_active_recording(const recording::RecordingSelector&) const override {
    std::lock_guard lock(mutex_);
    active.reset();
    return std::nullopt;
  }

  mutable std::shared_ptr<TurnJournal> active = std::make_shared<TurnJournal>();
  mutable Json last_recorded_arguments;

 private:
  EventLog& events_;
  mutable std::mutex mutex_;
};

using request_testing::ApprovingProvider;

const char* const kDispatchTools[] = {"click",         "type_text",     "set_config",    "list_apps",
                                      "launch_app",    "kill_app",      "run_steps",     "replay_trajectory",
                                      "start_session", "end_session",   "list_windows",  "get_accessibility_tree",
                                      "browser_prepare", "get_desktop_state", "clipboard_write"};

class DispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto loaded = platform::sim::SimDesktop::from_text(
        R"({"self": {"pid": 4242}, "processes": [{"pid": 100, "image": "C:\\Apps\\app.exe"}],
            "volume": {"drives": [{"letter": "C"}], "entries": [{"path": "C:\\Recordings", "kind": "directory"}]}})",
        clock);
    ASSERT_TRUE(loaded) << loaded.error();
    desktop = std::move(*loaded);
    auto registry = std::make_shared<tool::ToolRegistry>();
    for (const char* name : kDispatchTools) {
      auto stub = std::make_shared<DispatchStubTool>(name, events);
      stubs[name] = stub;
      registry->register_shared(stub);
    }
    driver.tools = registry;
    driver.sessions = &sessions;
    driver.revoked = &revoked;
    driver.launched = &launched;
    driver.processes = &desktop->processes();
    driver.policies = authz::PermissionPolicies{};
    driver.diagnostics = [](std::string_view) {};
    driver.consent = &consent;
    driver.platform = desktop.get();
    driver.environment = &environment;
    driver.recording = &recording;
    driver.history = &history;
    driver.text_input_claims = &pids;
    driver.desktop_lane = lane.get();
    driver.capture_scales = &scales;
    driver.revisions = &revisions;
    driver.clock = &clock;
    args::install_call_activity_hook([this](args::CallActivityNotice notice) {
      if (std::holds_alternative<args::ActionStarted>(notice)) {
        events.push_back("notice:started");
      } else if (std::holds_alternative<args::ActionFinished>(notice)) {
        events.push_back("notice:finished " + probe());
        if (on_finished) on_finished();
      }
    });
  }
  void TearDown() override { args::install_call_activity_hook({}); }

  ToolCallRequest request(std::string name, Json arguments,
                          authz::PermissionMode mode = authz::PermissionMode::standard) {
    auto context = std::make_shared<authz::SessionAuthorizationContext>();
    context->runtime_id = authz::RuntimeIdentifier{0xee, 0x03};
    context->permission_mode = mode;
    authority = context;
    return request_testing::authorized_request(clock, context, std::move(name), std::move(arguments));
  }

  ToolResult run(ToolCallRequest r) {
    auto outcome = run_tool_call_pipeline(driver, std::move(r), tool::CallContext{});
    EXPECT_TRUE(outcome.has_value()) << "cancelled";
    return outcome ? std::move(*outcome) : ToolResult{};
  }

  // The runtime-qualified label of the public session "work".
  std::string work_label() const {
    return *session::resolve_call_session({}, "click", Json{{"session", "work"}}, authz::RuntimeIdentifier{0xee, 0x03},
                                          std::string("conn-1"))
                .session_label;
  }

  // Whether the call still holds the session "work" and the desktop lane.
  std::string probe() {
    std::uint64_t in_flight = 0;
    {
      auto locked = sessions.lock();
      if (const session::LiveSession* live = locked.find_live(work_label())) in_flight = live->in_flight;
    }
    const auto phase = lane->ownership().phase;
    const char* lane_state = phase == tool::DesktopInputLane::Phase::held_running ? "lane-held"
                             : phase == tool::DesktopInputLane::Phase::held_ended ? "lane-ended"
                                                                                  : "lane-free";
    return std::string(in_flight > 0 ? "lease-held " : "lease-free ") + lane_state;
  }

  ManualClock clock;
  session::SessionRegistry sessions{clock};
  tool::RevokedRuntimes revoked;
  consent::LaunchedProcessRegistry launched;
  std::unique_ptr<platform::sim::SimDesktop> desktop;
  consent::ConsentState consent{clock, sessions, std::make_shared<ApprovingProvider>(), "daemon"};
  home::MapEnvironment environment{{"HOME", "C:\\Users\\Ana"}};
  EventLog events;
  JournalRecording recording{events};
  JournalHistory history{events, [this] { return probe(); }};
  tool::BusyTargetSet pids;
  std::shared_ptr<tool::DesktopInputLane> lane = tool::DesktopInputLane::create(clock);
  capture::DesktopCaptureScaleMap scales;
  window_state::TreeRevisionTracker revisions{clock};
  std::map<std::string, std::shared_ptr<DispatchStubTool>> stubs;
  DriverContext driver;
  std::shared_ptr<authz::SessionAuthorizationContext> authority;
  std::function<void()> on_finished;
};

std::string dispatch_first_text(const ToolResult& result) {
  if (result.content.empty()) return {};
  const auto* text = std::get_if<contract::TextContent>(&result.content.front());
  return text != nullptr ? text->text : std::string();
}

std::vector<std::string> dispatch_texts(const ToolResult& result) {
  std::vector<std::string> out;
  for (const auto& item : result.content) {
    if (const auto* text = std::get_if<contract::TextContent>(&item)) out.push_back(text->text);
  }
  return out;
}

std::string dispatch_code(const ToolResult& result) {
  if (!result.structured_content) return {};
  const Json* refusal = find_member(*result.structured_content, "refusal");
  const Json* code = refusal ? find_member(*refusal, "code") : find_member(*result.structured_content, "code");
  return code != nullptr && code->is_string() ? code->get<std::string>() : std::string();
}

const Json kConfirmedClick{{"effect", "confirmed"},
                           {"route", "ax"},
                           {"evidence", Json::array({Json{{"kind", "window_change"}, {"detail", "title changed"}}})}};

// One row of a table on a fixture of its own: rows share no clock, session,
// lane, stub or event log, so no row's outcome depends on the rows before it.
class DispatchRow final : public DispatchTest {
 public:
  DispatchRow() { SetUp(); }
  ~DispatchRow() override { TearDown(); }
  void TestBody() override {}

  using DispatchTest::clock;
  using DispatchTest::driver;
  using DispatchTest::events;
  using DispatchTest::lane;
  using DispatchTest::pids;
  using DispatchTest::probe;
  using DispatchTest::request;
  using DispatchTest::run;
  using DispatchTest::sessions;
  using DispatchTest::stubs;
  using DispatchTest::work_label;
  // Another call's hold on the desktop lane, kept past that call.
  tool::InputLaneGuard lingering;
};

TEST_F(DispatchTest, WhatACallWritesAndInWhichOrder) {
  struct Case {
    const char* label;
    const char* tool;
    Json arguments;
    std::function<void(DispatchRow&)> arrange;
    std::string code;  // "" for a result that is no refusal
    std::vector<std::string> events;
  };
  // Another call's hold on the desktop lane: its call ended 13 s ago and
  // its worker still holds on.
  const auto occupy_lane = [](DispatchRow& f) {
    {
      tool::InputLaneHolder other(f.pids, *f.lane);
      ASSERT_TRUE(tool::acquire_input_lane(tool::DesktopLane{}, other));
      f.lingering = other.guard();
    }  // the other call ends here; its worker keeps `lingering`
    f.clock.advance(seconds(13));
  };
  // The session starts ending while its configuration change is reviewed.
  const auto end_during_consent = [](DispatchRow& f) {
    f.driver.consent_questions = [&f](const consent::OperatorConsentCall&) {
      auto locked = f.sessions.lock();
      session::mark_session_ending(*locked.find_live(f.work_label()), 0, true);
    };
  };
  const auto lapse_during_consent = [](DispatchRow& f) {
    f.driver.consent_questions = [&f](const consent::OperatorConsentCall&) { f.clock.advance(seconds(200)); };
  };
  const auto click = Json{{"x", 1}, {"y", 2}, {"session", "work"}};
  const Case cases[] = {
      {"a confirmed action",
       "click",
       click,
       [](DispatchRow& f) {
         f.stubs["click"]->body = [](const Json&) {
           return contract::tool_result_set_structured(contract::tool_result_text("\xE2\x9C\x85 Clicked"),
                                                       kConfirmedClick);
         };
       },
       "",
       {"notice:started", "history:start click", "turn:before click", "tool:click",
        "notice:finished lease-free lane-held", "history:record click record ok lease-free lane-free",
        "turn:write \"\xE2\x9C\x85 Clicked\" record ok"}},
      {"a tool error",
       "click",
       click,
       [](DispatchRow& f) {
         f.stubs["click"]->body = [](const Json&) { return contract::tool_error_result_from_str("no window"); };
       },
       "",
       {"notice:started", "history:start click", "turn:before click", "tool:click",
        "notice:finished lease-free lane-held", "history:record click no-record error lease-free lane-free",
        "turn:write \"no window\" no-record error"}},
      {"a busy desktop lane replaces the call",
       "click",
       click,
       occupy_lane,
       "input_busy",
       {"notice:started", "history:start click", "turn:before click", "notice:finished lease-free lane-ended",
        "history:record click record error lease-free lane-ended",
        "turn:write \"a previous call's input is still finishing: its call ended, but its worker still holds the "
        "desktop; retry once it has stopped\" record error"}},
      {"a stale tree revision replaces the call",
       "click",
       Json{{"x", 1},
            {"y", 2},
            {"target", {{"kind", "window"}, {"pid", 100}, {"window_id", 9}}},
            {"ui_tree_revision", 3},
            {"session", "work"}},
       nullptr,
       "stale_revision",
       {"notice:started", "history:start click", "turn:before click", "notice:finished lease-free lane-held",
        "history:record click record error lease-free lane-free",
        "turn:write \"click refused: this driver has no ui_tree_revision for the window. Read it with "
        "get_window_state and plan the action from that read.\" record error"}},
      {"a text-input claim held by another call opens nothing",
       "type_text",
       Json{{"text", "hi"}, {"target", {{"kind", "window"}, {"pid", 100}, {"window_id", 9}}}, {"session", "work"}},
       [](DispatchRow& f) { f.pids.insert(100); },
       "input_busy",
       {}},
      {"an authorization lapsed during consent opens nothing",
       "set_config",
       Json{{"verbose", true}, {"session", "work"}},
       lapse_during_consent,
       "permission_denied",
       {}},
      {"a session ending after consent opens nothing",
       "set_config",
       Json{{"verbose", true}, {"session", "work"}},
       end_during_consent,
       "session_ended",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    DispatchRow f;
    if (c.arrange) c.arrange(f);
    const ToolResult result = f.run(f.request(c.tool, c.arguments));
    EXPECT_EQ(dispatch_code(result), c.code) << dispatch_first_text(result);
    EXPECT_EQ(f.events, c.events);
    // Whatever the exit, the call keeps nothing.
    EXPECT_EQ(f.probe().substr(0, 10), "lease-free");
    EXPECT_FALSE(f.pids.contains(100) && c.code != "input_busy");
  }
}

}  // namespace
}  // namespace zor::driver::core::pipeline

namespace zor::driver::core::pipeline {
namespace {

TEST_F(DispatchTest, LaunchRegistersOnlyTheProcessItStarted) {
  std::int64_t launched_pid = 0;
  bool list_fails = false;
  stubs["list_apps"]->body = [&](const Json&) {
    if (list_fails) return contract::tool_error_result_from_str("listing failed");
    return contract::tool_result_set_structured(
        contract::tool_result_text("apps"),
        Json{{"apps", Json::array({Json{{"pid", 100}}, Json{{"pid", 100}}, Json{{"pid", 0}}, Json{{"pid", "300"}},
                                   Json("x")})}});
  };
  stubs["launch_app"]->body = [&](const Json&) {
    return contract::tool_result_set_structured(contract::tool_result_text("launched"),
                                                Json{{"pid", launched_pid}});
  };
  stubs["kill_app"]->describe = [](std::string_view, const Json& arguments)
      -> std::expected<std::optional<Json>, tool::ProtectedResourceError> {
    return std::optional<Json>(Json{
        {"fingerprint", {{"pid", arguments.value("pid", 0)}, {"start_time", 7}, {"executable", "C:\\Apps\\app.exe"}}}});
  };
  const std::string key = work_label();
  struct Case {
    const char* label;
    std::int64_t pid;
    bool list_fails;
    bool registered;
  };
  const Case cases[] = {
      {"already running before the launch", 100, false, false},
      {"a pid the listing named only as text is new", 300, false, true},
      {"no snapshot when the listing failed", 400, true, false},
      {"a new process", 200, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    launched_pid = c.pid;
    list_fails = c.list_fails;
    run(request("launch_app", Json{{"name", "App"}, {"session", "work"}}));
    EXPECT_EQ(launched.has_launched_pid(key, static_cast<std::uint64_t>(c.pid)), c.registered);
  }

  // Standard mode may end only what the launch registered.
  EXPECT_EQ(dispatch_code(run(request("kill_app", Json{{"pid", 100}, {"session", "work"}}))),
            "foreign_process_termination_denied");
  const ToolResult allowed = run(request("kill_app", Json{{"pid", 200}, {"session", "work"}}));
  EXPECT_EQ(dispatch_first_text(allowed), "ran");
  EXPECT_FALSE(allowed.is_error.value_or(false));
}

TEST(LaunchedProcessRegistryKey, SessionLabelOrTheRuntimesAnonymousKey) {
  authz::SessionAuthorizationContext context;
  context.runtime_id = authz::RuntimeIdentifier{0xee, 0x03};
  session::CallSessionIdentity binding;
  EXPECT_EQ(launched_process_registry_key(binding, context), consent::launched_process_key(context, std::nullopt));
  binding.session_label = "__zor_runtime_ee030000000000000000000000000000:work";
  EXPECT_EQ(launched_process_registry_key(binding, context), *binding.session_label);
}

}  // namespace
}  // namespace zor::driver::core::pipeline

namespace zor::driver::core::pipeline {
namespace {

std::vector<std::string> session_records(const EventLog& events) {
  std::vector<std::string> out;
  for (const auto& event : events) {
    if (event.starts_with("history:session")) out.push_back(event);
  }
  return out;
}

TEST_F(DispatchTest, NotesAndSessionRecordsOfTheCompletion) {
  const auto text = [](const char* t) {
    return [t](const Json&) { return contract::tool_result_text(t); };
  };
  const auto error = [](const char* t) {
    return [t](const Json&) { return contract::tool_error_result_from_str(t); };
  };
  struct Case {
    const char* label;
    const char* requested;
    const char* tool;  // the stub that answers
    Json arguments;
    std::function<ToolResult(const Json&)> body;
    std::vector<std::string> texts;
    std::vector<std::string> session_records;
  };
  const Case cases[] = {
      {"a failed deprecated tool keeps the note after its error",
       "replay_trajectory",
       "replay_trajectory",
       // A trajectory is read on this host: "/" is a folder every host has.
       Json{{"dir", "/"}, {"session", "work"}},
       error("no such trajectory"),
       {"no such trajectory",
        "Deprecated: `replay_trajectory` still works but will be removed in the first Zor Driver release after 26 Nov "
        "2026. Instead: call the recorded steps yourself with run_steps (replay clicks blindly from old coordinates; "
        "keep start_recording for recording)."},
       {}},
      {"a deprecated tree read",
       "get_accessibility_tree",
       "get_accessibility_tree",
       Json{{"session", "work"}},
       text("tree"),
       {"tree",
        "Deprecated: `get_accessibility_tree` still works but will be removed in the first Zor Driver release after "
        "26 Nov 2026. Instead: list_windows and list_apps for what is open, and get_window_state for one window's "
        "accessibility tree."},
       {}},
      {"the legacy batch name runs the batch and notes it last",
       "run_actions",
       "run_steps",
       Json{{"steps", Json::array()}, {"session", "work"}},
       text("steps done"),
       {"steps done",
        "Note: `run_actions` is deprecated and will be removed in a future release; call `run_steps` instead."},
       {}},
      {"a session started", "start_session", "start_session", Json{{"session", "other"}}, text("started"), {"started"},
       {"history:session-started other"}},
      {"a failed end records no end", "end_session", "end_session", Json{{"session", "work"}}, error("busy"), {"busy"},
       {}},
      {"a session ended under its label", "end_session", "end_session", Json{{"session", "work"}}, text("ended"),
       {"ended"}, {"history:session-ended work"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    events.clear();
    stubs[c.tool]->body = c.body;
    const ToolResult result = run(request(c.requested, c.arguments));
    EXPECT_EQ(dispatch_texts(result), c.texts);
    EXPECT_EQ(session_records(events), c.session_records);
  }
}

TEST_F(DispatchTest, ResultsFailingTheContractAreReplacedAndStillRecorded) {
  // A confirmed click without evidence breaks the action-record contract.
  stubs["click"]->body = [](const Json&) {
    return contract::tool_result_set_structured(contract::tool_result_text("\xE2\x9C\x85 Clicked"),
                                                Json{{"effect", "confirmed"}, {"route", "ax"}});
  };
  const ToolResult outcome = run(request("click", Json{{"x", 1}, {"y", 2}, {"session", "work"}}));
  EXPECT_EQ(dispatch_texts(outcome),
            std::vector<std::string>{"internal action outcome mismatch for click: successful action omitted its "
                                     "internal execution record; the tool may have executed. Verify state before "
                                     "retrying."});
  ASSERT_TRUE(outcome.structured_content);
  // Not checked again as typed output: this object is no click result.
  EXPECT_EQ(compact(*outcome.structured_content),
            R"({"code":"action_outcome_mismatch","execution_state":"unknown","tool":"click",)"
            R"("detail":"successful action omitted its internal execution record"})");
  EXPECT_TRUE(outcome.is_error.value_or(false));
  EXPECT_EQ(events.back(), "turn:write \"\xE2\x9C\x85 Clicked\" no-record error");
  EXPECT_NE(std::ranges::find(events, "history:record click no-record error lease-free lane-free"), events.end());

  events.clear();
  stubs["list_windows"]->body = [](const Json&) {
    return contract::tool_result_set_structured(contract::tool_result_text("windows"), Json{{"windows", "none"}});
  };
  const ToolResult typed = run(request("list_windows", Json{{"session", "work"}}));
  ASSERT_TRUE(typed.structured_content);
  const Json& detail = *typed.structured_content;
  std::vector<std::string> keys;
  for (const auto& [key, value] : detail.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"code", "execution_state", "tool", "detail"}));
  EXPECT_EQ(detail["code"], "typed_output_mismatch");
  EXPECT_EQ(detail["execution_state"], "unknown");
  EXPECT_EQ(dispatch_first_text(typed), "internal typed output mismatch for list_windows: " +
                                            detail["detail"].get<std::string>() +
                                            "; the tool may have executed. Verify state before retrying.");
  EXPECT_NE(std::ranges::find(events, "history:record list_windows no-record error lease-free lane-free"),
            events.end());
}

TEST_F(DispatchTest, WhichCallsBecomeTurns) {
  struct Case {
    const char* label;
    const char* tool;
    Json arguments;
    std::optional<std::string> turn;  // the before-capture, if any
  };
  const Case cases[] = {
      {"an action", "click", Json{{"x", 1}, {"y", 2}, {"session", "work"}}, "turn:before click"},
      {"a tool never recorded", "start_session", Json{{"session", "work"}}, std::nullopt},
      {"a read-only tool", "list_windows", Json{{"session", "work"}}, std::nullopt},
      {"the person's own browser profile: no state captured", "browser_prepare",
       Json{{"strategy", {{"kind", "existing_profile"}}}, {"session", "work"}},
       "turn:before browser_prepare privacy_suppressed"},
  };
  ASSERT_TRUE(stubs["list_windows"]->definition().annotations.read_only_hint);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    events.clear();
    run(request(c.tool, c.arguments));
    std::optional<std::string> turn;
    for (const auto& event : events) {
      if (event.starts_with("turn:before")) turn = event;
    }
    EXPECT_EQ(turn, c.turn);
  }
}

TEST_F(DispatchTest, ABegunTurnIsWrittenAfterItsRecordingStopped) {
  stubs["click"]->body = [](const Json&) {
    return contract::tool_result_set_structured(contract::tool_result_text("\xE2\x9C\x85 Clicked"), kConfirmedClick);
  };
  const std::shared_ptr<TurnJournal> journal = recording.active;
  // A concurrent end of the session stops the recording once this call's
  // lease is gone, before its turn is written.
  on_finished = [&] {
    EXPECT_TRUE(recording.recording_state_snapshot().enabled);
    EXPECT_EQ(recording.stop_active_recording(recording::RecordingSelector::any_recording()), std::nullopt);
  };
  run(request("click", Json{{"x", 1}, {"y", 2}, {"session", "work"}}));
  EXPECT_FALSE(recording.recording_state_snapshot().enabled);
  EXPECT_EQ(journal->turns, std::vector<std::string>{"turn:write \"\xE2\x9C\x85 Clicked\" record ok"});
  // The tool ran with the lane and the turn in its context.
  EXPECT_TRUE(stubs["click"]->saw_lane);
  EXPECT_TRUE(stubs["click"]->saw_turn);
}

TEST_F(DispatchTest, DesktopCoordinatesFollowTheSessionsScreenshotScale) {
  stubs["get_desktop_state"]->body = [](const Json&) {
    return contract::tool_result_set_structured(contract::tool_result_text("desktop"),
                                                Json{{"screenshot_width", 960},
                                                     {"screenshot_height", 540},
                                                     {"screenshot_original_width", 1920},
                                                     {"screenshot_original_height", 1080}});
  };
  run(request("get_desktop_state", Json{{"session", "work"}}));
  ASSERT_TRUE(scales.find(work_label()));
  const Json desktop_click{{"x", 10}, {"y", 20}, {"target", {{"kind", "desktop"}, {"display_id", "primary"}}},
                           {"session", "work"}};
  run(request("click", desktop_click));
  EXPECT_EQ(stubs["click"]->seen_arguments["x"], 20.0);
  EXPECT_EQ(stubs["click"]->seen_arguments["y"], 40.0);

  // Ending the session forgets its scale.
  run(request("end_session", Json{{"session", "work"}}));
  EXPECT_FALSE(scales.find(work_label()));
}

}  // namespace
}  // namespace zor::driver::core::pipeline

namespace zor::driver::core::pipeline {
namespace {

TEST_F(DispatchTest, AStopWhileWaitingForTheDesktopLaneEndsTheCallHoldingNothing) {
  // Another call holds the lane and is still running: only a stop ends the
  // wait, and this one was requested before the call came.
  tool::InputLaneHolder other(pids, *lane);
  ASSERT_TRUE(tool::acquire_input_lane(tool::DesktopLane{}, other));
  std::stop_source stop;
  stop.request_stop();
  tool::CallContext context;
  context.stop = stop.get_token();
  bool called = false;
  stubs["click"]->body = [&](const Json&) {
    called = true;
    return contract::tool_result_text("ran");
  };
  const auto outcome =
      run_tool_call_pipeline(driver, request("click", Json{{"x", 1}, {"y", 2}, {"session", "work"}}), context);
  EXPECT_FALSE(outcome.has_value());
  EXPECT_FALSE(called);
  EXPECT_EQ(events, (EventLog{"notice:started", "history:start click"}));  // the start record is never written
  EXPECT_EQ(probe(), "lease-free lane-held");
  EXPECT_EQ(lane->ownership().generation, 1u);
}

}  // namespace
}  // namespace zor::driver::core::pipeline

namespace zor::driver::core::pipeline {
namespace {

TEST_F(DispatchTest, SecurityPromptInputOnlyInUnrestrictedMode) {
  const struct {
    authz::PermissionMode mode;
    bool allowed;
  } cases[] = {{authz::PermissionMode::standard, false}, {authz::PermissionMode::unrestricted, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    // A caller cannot grant it itself.
    run(request("click", Json{{"x", 1}, {"y", 2}, {"session", "work"}, {"_security_prompt_input_allowed", true}},
                c.mode));
    const Json* seen = find_member(stubs["click"]->seen_arguments, "_security_prompt_input_allowed");
    EXPECT_EQ(seen != nullptr && *seen == true, c.allowed);
  }
}

}  // namespace
}  // namespace zor::driver::core::pipeline

namespace zor::driver::core::pipeline {
namespace {

// The history's start record keeps the reviewed arguments (its store does
// its own redaction); the recorded turn gets the recording's redacted copy.
TEST_F(DispatchTest, TheTurnGetsTheRedactedArgumentsTheHistoryTheReviewedOnes) {
  run(request("clipboard_write", Json{{"text", "hunter2"}, {"session", "work"}}));
  ASSERT_NE(find_member(history.started_arguments, "text"), nullptr);
  EXPECT_EQ(history.started_arguments["text"], "hunter2");
  ASSERT_NE(find_member(recording.last_recorded_arguments, "text"), nullptr);
  EXPECT_EQ(recording.last_recorded_arguments["text"], "[redacted]");
}

}  // namespace
}  // namespace zor::driver::core::pipeline

namespace zor::driver::core::pipeline {
namespace {

TEST_F(DispatchTest, ABoundCallsToolSeesItsBoundSessionWhateverItNames) {
  const std::string bound = *session::resolve_call_session(session::BoundSession{"work", "conn-1"}, "click",
                                                           Json::object(), authz::RuntimeIdentifier{0xee, 0x03},
                                                           std::nullopt)
                                 .session_label;
  for (const Json& named : {Json("other"), Json("work"), Json("default")}) {
    SCOPED_TRACE(named.dump());
    auto call = request("click", Json{{"x", 1}, {"y", 2}, {"session", named}});
    call.bound_session = session::BoundSession{"work", "conn-1"};
    const ToolResult result = run(std::move(call));
    EXPECT_FALSE(result.is_error) << dispatch_first_text(result);
    const Json& seen = stubs["click"]->seen_arguments;
    EXPECT_EQ(seen["session"], bound) << seen.dump();
    EXPECT_EQ(seen["_session_id"], bound) << seen.dump();
    // Nothing the tool reads names the other session.
    EXPECT_EQ(seen.dump().find("other"), std::string::npos) << seen.dump();
  }
  // Unbound, the argument names the session as before.
  run(request("click", Json{{"x", 1}, {"y", 2}, {"session", "other"}}));
  EXPECT_EQ(stubs["click"]->seen_arguments["_public_session_label"], "other");
}

}  // namespace
}  // namespace zor::driver::core::pipeline

namespace zor::driver::core::pipeline {
namespace {

// The steps one by one, on a call made by hand as admission and consent
// would leave it.
class DispatchStepTest : public DispatchTest {
 protected:
  dispatch_steps::Dispatch& start(const char* tool, Json reviewed,
                                  authz::PermissionMode mode = authz::PermissionMode::standard) {
    dispatch.reset();
    held_authority = request(tool, Json::object(), mode).authority;
    call = AdmittedCall{};
    call.requested_name = tool;
    call.canonical_name = tool;
    call.tool = stubs.at(tool);
    call.working_arguments = reviewed;
    call.reviewed_arguments = std::move(reviewed);
    dispatch.emplace(driver, call, held_authority, context);
    return *dispatch;
  }

  AdmittedCall call;
  CallAuthority held_authority;
  tool::CallContext context;
  std::optional<dispatch_steps::Dispatch> dispatch;
};

bool step_goes_on(StepEnd step) { return step == StepEnd::next; }

TEST_F(DispatchStepTest, ThePreLaunchSnapshotIsTheListedPidsSortedOnce) {
  const auto listing = [](Json apps) {
    return [apps](const Json&) {
      return contract::tool_result_set_structured(contract::tool_result_text("apps"), Json{{"apps", apps}});
    };
  };
  struct Case {
    const char* label;
    const char* tool;
    std::function<ToolResult(const Json&)> list_apps;
    std::optional<std::vector<std::uint64_t>> snapshot;
  };
  const Case cases[] = {
      {"integers of at least 1, sorted, each once", "launch_app",
       listing(Json::array({Json{{"pid", 5}}, Json{{"pid", 3}}, Json{{"pid", 5}}, Json{{"pid", "7"}},
                            Json{{"pid", 0}}, Json{{"pid", -2}}, Json{{"pid", 1.5}}, Json{{"pid", 1}}, Json(9)})),
       std::vector<std::uint64_t>{1, 3, 5}},
      {"an empty listing", "launch_app", listing(Json::array()), std::vector<std::uint64_t>{}},
      {"a listing without its list", "launch_app", listing(Json("none")), std::nullopt},
      {"a failed listing", "launch_app", [](const Json&) { return contract::tool_error_result_from_str("no"); },
       std::nullopt},
      {"no other tool asks", "click", listing(Json::array({Json{{"pid", 5}}})), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    events.clear();
    stubs["list_apps"]->body = c.list_apps;
    auto& d = start(c.tool, Json::object());
    ASSERT_TRUE(step_goes_on(dispatch_steps::take_pre_launch_snapshot(d)));
    EXPECT_EQ(d.snapshot, c.snapshot);
    EXPECT_EQ(events.empty(), std::string_view(c.tool) != "launch_app");
  }
}

TEST_F(DispatchStepTest, OnlyTheOwnProfileStrategyOfAPrepareKeepsStateOutOfTheTurn) {
  const struct {
    const char* tool;
    Json reviewed;
    bool existing_profile;
  } cases[] = {
      {"browser_prepare", Json{{"strategy", {{"kind", "existing_profile"}}}}, true},
      {"browser_prepare", Json{{"strategy", {{"kind", "Existing_profile"}}}}, false},
      {"browser_prepare", Json{{"strategy", {{"kind", Json::array({"existing_profile"})}}}}, false},
      {"browser_prepare", Json{{"strategy", "existing_profile"}}, false},
      {"browser_prepare", Json::object(), false},
      {"click", Json{{"strategy", {{"kind", "existing_profile"}}}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.tool) + " " + c.reviewed.dump());
    auto& d = start(c.tool, c.reviewed);
    ASSERT_TRUE(step_goes_on(dispatch_steps::decide_recording(d)));
    EXPECT_EQ(d.existing_profile, c.existing_profile);
    EXPECT_TRUE(d.recorded);
  }
}

TEST_F(DispatchStepTest, TheReCheckEndsALapsedOrRevokedAuthorization) {
  auto& d = start("click", Json::object());
  EXPECT_TRUE(step_goes_on(dispatch_steps::recheck_authorization(d)));

  authz::revoke_session_authorization(*held_authority.context->authorization);
  ASSERT_EQ(dispatch_steps::recheck_authorization(d), StepEnd::ended);
  EXPECT_EQ(dispatch_code(d.result), "authorization_revoked");

  held_authority.context = nullptr;
  ASSERT_EQ(dispatch_steps::recheck_authorization(d), StepEnd::ended);
  EXPECT_EQ(dispatch_code(d.result), "permission_denied");
  EXPECT_EQ(dispatch_first_text(d.result), kAuthorizationNotActiveText);
}

TEST_F(DispatchStepTest, AFailedResultIsNotCheckedAgainstTheContract) {
  const ToolResult broken = contract::tool_result_set_structured(contract::tool_result_text("\xE2\x9C\x85 Clicked"),
                                                                 Json{{"effect", "confirmed"}, {"route", "ax"}});
  auto& d = start("click", Json::object());
  d.result = broken;
  d.failed = true;
  ASSERT_EQ(dispatch_steps::check_against_contract(d), StepEnd::next);
  EXPECT_EQ(compact(*d.result.structured_content), R"({"effect":"confirmed","route":"ax"})");

  d.failed = false;
  ASSERT_EQ(dispatch_steps::check_against_contract(d), StepEnd::next);
  EXPECT_TRUE(d.failed);
  EXPECT_EQ(dispatch_code(d.result), "action_outcome_mismatch");
}

TEST_F(DispatchStepTest, ASessionsStartOrEndIsRecordedUnderTheLabelItNamed) {
  struct Case {
    const char* label;
    const char* tool;
    Json reviewed;
    std::optional<std::string> bound_label;
    bool failed;
    std::vector<std::string> records;
  };
  const Case cases[] = {
      {"the session argument", "start_session", Json{{"session", "work"}}, "__zor_runtime_x:work", false,
       {"history:session-started work"}},
      {"the binding's label when the argument is no text", "end_session", Json{{"session", 5}}, "L", false,
       {"history:session-ended L"}},
      {"neither", "end_session", Json::object(), std::nullopt, false, {"history:session-ended <none>"}},
      {"a failed end", "end_session", Json{{"session", "work"}}, std::nullopt, true, {}},
      {"another tool", "click", Json{{"session", "work"}}, std::nullopt, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    events.clear();
    auto& d = start(c.tool, c.reviewed);
    call.binding.session_label = c.bound_label;
    d.failed = c.failed;
    ASSERT_EQ(dispatch_steps::record_history(d), StepEnd::next);
    EXPECT_EQ(events, c.records);
  }
}

}  // namespace
}  // namespace zor::driver::core::pipeline
