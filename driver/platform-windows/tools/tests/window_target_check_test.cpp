#include "driver/platform-windows/tools/window_target_check.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "platform/sim/desktop.h"

namespace zor::driver::platform_windows::tools {
namespace {

using namespace std::chrono_literals;
using contract::ToolResult;
using core::tool::CallContext;
using core::tool::ProtectedResourceError;
using core::tool::ToolDefinition;
using platform::sim::Call;
using platform::sim::FaultAction;
using platform::sim::FaultRule;
using platform::sim::FaultTarget;
using platform::sim::RuleId;
using platform::sim::SimDesktop;

// Window 0xA10 (2576) of process 100, 0xB10 (2832) of process 200,
// 0xC10 (3088) of process 100 that a case closes, 0xD10 (3344) of process
// 100 read with thread 0 and 0xE10 (3600) read with process 0.
constexpr const char* kCheckDesktop = R"json({
  "processes": [
    {"pid": 100, "image": "C:\\Apps\\Editor.exe", "threads": [110]},
    {"pid": 200, "image": "C:\\Apps\\Calc.exe", "threads": [210]}
  ],
  "windows": [
    {"id": "editor", "hwnd": "0xA10", "class": "Editor", "title": "Notes", "pid": 100, "thread": 110},
    {"id": "calc", "hwnd": "0xB10", "class": "Calc", "title": "Calculator", "pid": 200, "thread": 210},
    {"id": "closing", "hwnd": "0xC10", "class": "Editor", "title": "Draft", "pid": 100, "thread": 110},
    {"id": "threadless", "hwnd": "0xD10", "class": "Editor", "title": "Ghost", "pid": 100, "thread": 0},
    {"id": "ownerless", "hwnd": "0xE10", "class": "Editor", "title": "Ghost", "pid": 0, "thread": 110}
  ]
})json";

constexpr std::uint64_t kEditorWindow = 0xA10;
constexpr std::uint64_t kCalcWindow = 0xB10;

// Stands for the resolver and the tool behind it: notes what reaches it and
// answers with fixed values, so a test sees whether and how it was asked.
class RecordingInner final : public core::tool::Tool {
 public:
  const ToolDefinition& definition() const override { return definition_; }
  bool background_call_needs_no_lane(const Json&) const override { return true; }
  bool holds_standing_grant(const CallContext&, std::string_view consent_class, const Json& arguments) const override {
    note("grant " + std::string(consent_class) + " " + compact(arguments));
    return consent_class == "os_permission_prompt";
  }
  std::expected<std::optional<Json>, ProtectedResourceError> protected_resource_identity(
      const CallContext&, std::string_view operation, const Json& arguments) const override {
    note("identity " + std::string(operation) + " " + compact(arguments));
    if (operation == "unknown") return std::unexpected(ProtectedResourceError("no such process", "process_gone"));
    return std::optional<Json>(Json{{"pid", 100}, {"created", 7}});
  }
  std::expected<void, ProtectedResourceError> reprove_protected_resource(const CallContext&, std::string_view operation,
                                                                         const Json& arguments,
                                                                         const Json& confirmed) const override {
    note("reprove " + std::string(operation) + " " + compact(arguments) + " " + compact(confirmed));
    return std::unexpected(ProtectedResourceError("the process was replaced"));
  }
  ToolResult call(const CallContext&, Json arguments) const override {
    note("call " + compact(arguments));
    std::lock_guard lock(mutex_);
    received.push_back(std::move(arguments));
    return contract::tool_result_text("inner ran");
  }

  std::vector<std::string> log_copy() const {
    std::lock_guard lock(mutex_);
    return log_;
  }

  ToolDefinition definition_{"click", "Clicks.", Json{{"type", "object"}}, {false, true, false, true}};
  mutable std::vector<Json> received;

 private:
  void note(std::string line) const {
    std::lock_guard lock(mutex_);
    log_.push_back(std::move(line));
  }
  mutable std::mutex mutex_;
  mutable std::vector<std::string> log_;
};

std::string text_of(const ToolResult& result) {
  if (result.content.size() != 1) return "<" + std::to_string(result.content.size()) + " items>";
  const auto* text = std::get_if<contract::TextContent>(&result.content[0]);
  return text != nullptr ? text->text : std::string("<not text>");
}

class WindowTargetCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto loaded = SimDesktop::from_json(Json::parse(kCheckDesktop), clock_);
    ASSERT_TRUE(loaded) << loaded.error();
    desktop_ = std::move(*loaded);
    auto inner = std::make_unique<RecordingInner>();
    inner_ = inner.get();
    check_ = std::make_unique<WindowTargetCheckTool>(std::move(inner), *desktop_);
    plan(std::nullopt);
  }
  void TearDown() override {
    if (desktop_) desktop_->faults().release_all();
  }

  // A fresh fault plan: `behaviour` first, so that it decides the calls it
  // matches, then rules that only count the probe's two desktop reads.
  void plan(std::optional<FaultRule> behaviour) {
    desktop_->faults().clear();
    behaviour_.reset();
    if (behaviour) behaviour_ = std::make_pair(behaviour->call, desktop_->faults().add(*behaviour));
    is_window_ = desktop_->faults().add({.call = Call::is_window, .action = FaultAction::delay({})});
    thread_process_ = desktop_->faults().add({.call = Call::thread_process, .action = FaultAction::delay({})});
  }
  // The calls of `call` the desktop saw since the plan was made.
  std::size_t calls(Call call) const {
    std::size_t seen = desktop_->faults().hits(call == Call::is_window ? is_window_ : thread_process_);
    if (behaviour_ && behaviour_->first == call) seen += desktop_->faults().hits(behaviour_->second);
    return seen;
  }

  ToolResult run(Json arguments) { return check_->call(context_, std::move(arguments)); }
  std::size_t probes() const { return calls(Call::is_window); }

  ManualClock clock_;
  std::unique_ptr<SimDesktop> desktop_;
  RecordingInner* inner_ = nullptr;
  std::unique_ptr<WindowTargetCheckTool> check_;
  CallContext context_;
  RuleId is_window_ = 0;
  RuleId thread_process_ = 0;
  std::optional<std::pair<Call, RuleId>> behaviour_;
};

// Arguments in; the refusal (text and structured content) or the exact
// arguments the inner tool saw; and whether the window was probed.
TEST_F(WindowTargetCheckTest, PassesOrRefusesEachShapeOfArguments) {
  struct Case {
    const char* what;
    Json arguments;
    const char* text;        // nullptr: passed through
    const char* structured;  // the refusal's structured content
    std::size_t probes;
  };
  const auto parse = [](const char* text) { return Json::parse(text); };
  Json signed_ids = Json::object();
  signed_ids["pid"] = std::int64_t{100};
  signed_ids["window_id"] = std::int64_t{kEditorWindow};
  const Case cases[] = {
      {"an array", parse("[1,2]"), nullptr, nullptr, 0},
      {"a string", parse(R"("pid 100")"), nullptr, nullptr, 0},
      {"null", Json(nullptr), nullptr, nullptr, 0},
      {"a pid alone", parse(R"({"pid":1234})"), nullptr, nullptr, 0},
      {"a window alone", parse(R"({"window_id":2832,"x":4})"), nullptr, nullptr, 0},
      {"a token alone", parse(R"({"element_token":"s0000002a:3"})"), nullptr, nullptr, 0},
      {"the desktop without a window", parse(R"({"scope":"desktop","x":1,"y":2})"), nullptr, nullptr, 0},
      {"the desktop naming another process's window", parse(R"({"scope":"desktop","pid":100,"window_id":2832})"),
       "window_id 2832 belongs to pid 200, not pid 100.",
       R"({"code":"window_target_mismatch","effect":"refused","pid":100,"window_id":2832,"owner_pid":200})", 1},
      {"the desktop naming the process's own window", parse(R"({"scope":"desktop","pid":100,"window_id":2576})"),
       nullptr, nullptr, 1},
      {"a scope in another case", parse(R"({"scope":"Desktop","pid":100,"window_id":2832})"),
       "window_id 2832 belongs to pid 200, not pid 100.",
       R"({"code":"window_target_mismatch","effect":"refused","pid":100,"window_id":2832,"owner_pid":200})", 1},
      {"one past the process-id range", parse(R"({"pid":4294967296,"window_id":2576})"),
       "pid is outside the Windows process-id range.",
       R"({"code":"window_target_mismatch","effect":"refused","pid":4294967296,"window_id":2576})", 0},
      {"the largest process id", parse(R"({"pid":4294967295,"window_id":2576})"),
       "window_id 2576 belongs to pid 100, not pid 4294967295.",
       R"({"code":"window_target_mismatch","effect":"refused","pid":4294967295,"window_id":2576,"owner_pid":100})", 1},
      {"the largest 64-bit pid", parse(R"({"pid":18446744073709551615,"window_id":2576})"),
       "pid is outside the Windows process-id range.",
       R"({"code":"window_target_mismatch","effect":"refused","pid":18446744073709551615,"window_id":2576})", 0},
      {"the null window", parse(R"({"pid":100,"window_id":0})"), "window_id 0 is closed, stale, or invalid.",
       R"({"code":"window_target_not_found","effect":"refused","pid":100,"window_id":0})", 0},
      {"a window never made", parse(R"({"pid":100,"window_id":18446744073709551615})"),
       "window_id 18446744073709551615 is closed, stale, or invalid.",
       R"({"code":"window_target_not_found","effect":"refused","pid":100,"window_id":18446744073709551615})", 1},
      {"a negative pid", parse(R"({"pid":-5,"window_id":2576})"), nullptr, nullptr, 0},
      {"a fractional pid", parse(R"({"pid":12.0,"window_id":2576})"), nullptr, nullptr, 0},
      {"a pid in exponent form", parse(R"({"pid":1e2,"window_id":2832})"), nullptr, nullptr, 0},
      {"a pid past 64 bits", parse(R"({"pid":18446744073709551616,"window_id":2832})"), nullptr, nullptr, 0},
      {"a pid as text", parse(R"({"pid":"1234","window_id":2576})"), nullptr, nullptr, 0},
      {"a null pid", parse(R"({"pid":null,"window_id":2832})"), nullptr, nullptr, 0},
      {"a window as text", parse(R"({"pid":100,"window_id":"5678"})"), nullptr, nullptr, 0},
      {"a negative window", parse(R"({"pid":100,"window_id":-2832})"), nullptr, nullptr, 0},
      {"another process's window", parse(R"({"pid":100,"window_id":2832,"keys":["ctrl","a"]})"),
       "window_id 2832 belongs to pid 200, not pid 100.",
       R"({"code":"window_target_mismatch","effect":"refused","pid":100,"window_id":2832,"owner_pid":200})", 1},
      {"the process's own window", parse(R"({"pid":100,"window_id":2576,"x":5,"_session_id":"a"})"), nullptr, nullptr,
       1},
      {"the same ids held signed", signed_ids, nullptr, nullptr, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    inner_->received.clear();
    const std::size_t probes_before = probes();
    const ToolResult result = run(c.arguments);
    EXPECT_EQ(probes() - probes_before, c.probes);
    if (c.text == nullptr) {
      ASSERT_EQ(inner_->received.size(), 1u);
      EXPECT_EQ(compact(inner_->received[0]), compact(c.arguments));
      EXPECT_EQ(text_of(result), "inner ran");
      continue;
    }
    EXPECT_TRUE(inner_->received.empty());
    EXPECT_EQ(result.is_error, true);
    EXPECT_EQ(text_of(result), c.text);
    ASSERT_TRUE(result.structured_content);
    EXPECT_EQ(compact(*result.structured_content), c.structured);
  }
}

// Closed, refused and unreadable windows: IsWindow is asked first, the
// owner only of a live window, and an owner needs both ids non-zero.
TEST_F(WindowTargetCheckTest, AWindowWithoutAReadableOwnerIsNotFound) {
  ASSERT_TRUE(desktop_->destroy_window(desktop_->window("closing")));
  struct Case {
    const char* what;
    std::optional<FaultRule> behaviour;
    std::uint64_t pid;
    std::uint64_t window_id;
    std::size_t owner_reads;
  };
  const Case cases[] = {
      {"a closed window", std::nullopt, 100, 0xC10, 0},
      {"IsWindow says no", FaultRule{.call = Call::is_window, .action = FaultAction::null_result()}, 100, kEditorWindow,
       0},
      {"the owner read answers zeros", FaultRule{.call = Call::thread_process, .action = FaultAction::null_result()},
       100, kEditorWindow, 1},
      {"the owner read fails",
       FaultRule{.call = Call::thread_process, .action = FaultAction::fail(platform::os_error::invalid_window_handle)},
       100, kEditorWindow, 1},
      {"thread 0 with the named process", std::nullopt, 100, 0xD10, 1},
      {"process 0 named as process 0", std::nullopt, 0, 0xE10, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    plan(c.behaviour);
    const ToolResult result = run(Json{{"pid", c.pid}, {"window_id", c.window_id}});
    EXPECT_EQ(calls(Call::is_window), 1u);
    EXPECT_EQ(calls(Call::thread_process), c.owner_reads);
    EXPECT_TRUE(inner_->received.empty());
    EXPECT_EQ(result.is_error, true);
    EXPECT_EQ(text_of(result), "window_id " + std::to_string(c.window_id) + " is closed, stale, or invalid.");
    ASSERT_TRUE(result.structured_content);
    EXPECT_EQ(compact(*result.structured_content),
              R"({"code":"window_target_not_found","effect":"refused","pid":)" + std::to_string(c.pid) +
                  R"(,"window_id":)" + std::to_string(c.window_id) + "}");
  }
  // Without a fault the same window passes.
  plan(std::nullopt);
  EXPECT_EQ(text_of(run(Json{{"pid", 100}, {"window_id", kEditorWindow}})), "inner ran");
}

// A call stopped, or past its deadline, while the probe blocks answers at
// once; the inner call never starts, and the probe goes on to its end.
// Meanwhile another call's probe runs: none waits behind a hung one.
TEST_F(WindowTargetCheckTest, AProbeTheCallStopsWaitingForIsNotFound) {
  for (const bool by_deadline : {false, true}) {
    SCOPED_TRACE(by_deadline ? "deadline" : "stop");
    desktop_->faults().clear();
    const FaultTarget calc = FaultTarget::window(platform::WindowId{kCalcWindow});
    const RuleId blocked_probe =
        desktop_->faults().add({.call = Call::is_window, .target = calc, .action = FaultAction::block()});
    const RuleId blocked_owner_read =
        desktop_->faults().add({.call = Call::thread_process, .target = calc, .action = FaultAction::block()});
    std::stop_source stop;
    CallContext context;
    context.stop = stop.get_token();
    if (by_deadline) context.deadline = clock_.now() + 5s;
    auto call = std::async(std::launch::async, [&] {
      return check_->call(context, Json{{"pid", 100}, {"window_id", kCalcWindow}});
    });
    std::future<ToolResult> other;
    // On every way out the calls end before their futures are dropped.
    struct EndCall {
      std::stop_source& stop;
      SimDesktop& desktop;
      ~EndCall() {
        stop.request_stop();
        desktop.faults().release_all();
      }
    } end_call{stop, *desktop_};

    ASSERT_TRUE(desktop_->faults().wait_until_blocked(blocked_probe, 1, 10s));
    if (by_deadline) {
      clock_.await_waiters(1);
      clock_.advance(5s);
    } else {
      stop.request_stop();
    }
    ASSERT_EQ(call.wait_for(10s), std::future_status::ready);
    const ToolResult result = call.get();
    EXPECT_EQ(text_of(result), "window_id 2832 is closed, stale, or invalid.");
    ASSERT_TRUE(result.structured_content);
    EXPECT_EQ(compact(*result.structured_content),
              R"({"code":"window_target_not_found","effect":"refused","pid":100,"window_id":2832})");
    EXPECT_TRUE(inner_->received.empty());

    other = std::async(std::launch::async, [&] {
      return check_->call(CallContext{}, Json{{"pid", 100}, {"window_id", kEditorWindow}});
    });
    ASSERT_EQ(other.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(text_of(other.get()), "inner ran");
    EXPECT_EQ(inner_->received.size(), 1u);
    inner_->received.clear();

    // Released, the abandoned probe goes on to read the owner.
    desktop_->faults().release(blocked_probe);
    EXPECT_TRUE(desktop_->faults().wait_until_blocked(blocked_owner_read, 1, 10s));
    desktop_->faults().release(blocked_owner_read);
    EXPECT_TRUE(inner_->received.empty());
  }
}

// Calls on several threads at once each get their own answer.
TEST_F(WindowTargetCheckTest, ConcurrentCallsEachGetTheirOwnAnswer) {
  constexpr int kThreads = 8;
  constexpr int kCalls = 40;
  std::vector<std::string> answers(kThreads * kCalls);
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kCalls; ++i) {
          const std::uint64_t window = (t + i) % 2 == 0 ? kEditorWindow : kCalcWindow;
          answers[t * kCalls + i] = text_of(check_->call(CallContext{}, Json{{"pid", 100}, {"window_id", window}}));
        }
      });
    }
  }
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kCalls; ++i) {
      SCOPED_TRACE(::testing::Message() << "thread " << t << " call " << i);
      EXPECT_EQ(answers[t * kCalls + i], (t + i) % 2 == 0 ? "inner ran" : "window_id 2832 belongs to pid 200, not pid 100.");
    }
  }
  EXPECT_EQ(inner_->received.size(), static_cast<std::size_t>(kThreads * kCalls / 2));
  EXPECT_EQ(probes(), static_cast<std::size_t>(kThreads * kCalls));
}

// Everything but the lane answer and the call is the inner tool's: the same
// definition record, and each hook reaching it once with the same arguments
// and coming back unchanged.
TEST_F(WindowTargetCheckTest, DefinitionAndIdentityHooksAreTheInnerToolsAndTheLaneAnswerIsNot) {
  EXPECT_EQ(&check_->definition(), &inner_->definition());
  EXPECT_EQ(&check_->inner(), inner_);

  const Json arguments = Json::parse(R"({"pid":100,"window_id":2832})");
  const Json confirmed = Json::parse(R"({"pid":100,"created":7})");
  EXPECT_TRUE(check_->holds_standing_grant(context_, "os_permission_prompt", arguments));
  EXPECT_FALSE(check_->holds_standing_grant(context_, "private_observation", arguments));
  const auto identity = check_->protected_resource_identity(context_, "process_control", arguments);
  ASSERT_TRUE(identity.has_value());
  ASSERT_TRUE(identity->has_value());
  EXPECT_EQ(compact(**identity), R"({"pid":100,"created":7})");
  const auto failed = check_->protected_resource_identity(context_, "unknown", arguments);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), ProtectedResourceError("no such process", "process_gone"));
  const auto reproved = check_->reprove_protected_resource(context_, "process_control", arguments, confirmed);
  ASSERT_FALSE(reproved.has_value());
  EXPECT_EQ(reproved.error(), ProtectedResourceError("the process was replaced"));

  EXPECT_EQ(inner_->log_copy(), (std::vector<std::string>{
                                    R"(grant os_permission_prompt {"pid":100,"window_id":2832})",
                                    R"(grant private_observation {"pid":100,"window_id":2832})",
                                    R"(identity process_control {"pid":100,"window_id":2832})",
                                    R"(identity unknown {"pid":100,"window_id":2832})",
                                    R"(reprove process_control {"pid":100,"window_id":2832} {"pid":100,"created":7})",
                                }));
  // The hooks probe nothing: they judge the call, they do not check it.
  EXPECT_EQ(probes(), 0u);

  // The inner tool would let a background call skip the lane; the check
  // does not ask it.
  EXPECT_TRUE(inner_->background_call_needs_no_lane(arguments));
  EXPECT_FALSE(check_->background_call_needs_no_lane(arguments));
}

}  // namespace
}  // namespace zor::driver::platform_windows::tools
