#include "driver/core/confirm/exact_operation.h"

#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <string>

#include "driver/core/confirm/tests/confirm_fixture.h"
#include "driver/core/consent/launched_processes.h"
#include "driver/core/tool/tool.h"

namespace zor::driver::core::confirm {
namespace {

using testing::ConfirmFixture;
using testing::refusal_of;
using testing::RefusalText;
using Identity = std::expected<std::optional<Json>, tool::ProtectedResourceError>;

// A tool whose descriptions are scripted, one per request (the last one
// repeats); it counts the requests.
class ScriptedTargetTool final : public tool::Tool {
 public:
  explicit ScriptedTargetTool(std::deque<Identity> answers) : answers_(std::move(answers)) {}

  const tool::ToolDefinition& definition() const override {
    static const tool::ToolDefinition definition{"kill_app", "", Json::object(), {}};
    return definition;
  }
  Identity protected_resource_identity(const tool::CallContext&, std::string_view, const Json&) const override {
    std::lock_guard lock(mutex_);
    ++asked_;
    Identity answer = answers_.front();
    if (answers_.size() > 1) answers_.pop_front();
    return answer;
  }
  tool::ToolResult call(const tool::CallContext&, Json) const override {
    return contract::tool_refusal_result("unused", "unused");
  }
  int asked() const {
    std::lock_guard lock(mutex_);
    return asked_;
  }

 private:
  mutable std::mutex mutex_;
  mutable std::deque<Identity> answers_;
  mutable int asked_ = 0;
};

// A tool that keeps every default: it describes nothing.
class UndescribedTool final : public tool::Tool {
 public:
  const tool::ToolDefinition& definition() const override {
    static const tool::ToolDefinition definition{"browser_click", "", Json::object(), {}};
    return definition;
  }
  tool::ToolResult call(const tool::CallContext&, Json) const override {
    return contract::tool_refusal_result("unused", "unused");
  }
};

Identity value(std::string_view text) { return std::optional<Json>(Json::parse(text)); }

class ExactOperationTest : public ::testing::Test {
 protected:
  ExactOperationServices services() { return ExactOperationServices{*fixture.consent, &launched}; }
  tool::CallContext call_for(std::optional<std::string> label) {
    tool::CallContext call;
    call.session = ConfirmFixture::binding(std::move(label));
    call.stop = stop;
    return call;
  }
  std::expected<Json, contract::ToolResult> scope(const tool::Tool& tool, const ExactOperation& operation,
                                                  std::optional<std::string> label = "s1") {
    return check_protected_resource_scope(services(), tool, call_for(std::move(label)), operation, arguments, context);
  }
  std::expected<void, contract::ToolResult> stale(const tool::Tool& tool, std::string_view operation,
                                                  const Json& confirmed, std::optional<std::string> label = "s1") {
    return check_protected_resource_stale(services(), tool, call_for(std::move(label)), operation, arguments, context,
                                          confirmed);
  }
  void launch(std::string_view label, std::uint64_t pid) {
    launched.remember_launched_process(*ConfirmFixture::binding(std::string(label)).session_label,
                                       consent::ProcessIdentity{7, std::nullopt, pid});
  }

  ConfirmFixture fixture;
  consent::LaunchedProcessRegistry launched;
  authz::SessionAuthorizationContext context;
  Json arguments = {{"pid", 42}};
  std::stop_token stop;
  const ExactOperation& process_control = *find_exact_operation("process_control");
};

TEST(ExactOperationTable, TheThreeOperations) {
  const ExactOperation* dialog = find_exact_operation("browser_consequential_action");
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->idle_lifetime, (authz::SecondsNanos{300, 0}));
  EXPECT_EQ(dialog->absolute_lifetime, (authz::SecondsNanos{1800, 0}));
  EXPECT_EQ(dialog->title, "Allow Zor to resolve this exact page-owned browser dialog");
  EXPECT_EQ(dialog->risk_class, authz::RiskClass::r3);
  const ExactOperation* tab = find_exact_operation("browser_bound_input");
  ASSERT_NE(tab, nullptr);
  EXPECT_EQ(tab->title, "Allow Zor to control this exact authenticated browser tab");
  EXPECT_EQ(tab->risk_class, authz::RiskClass::r2);
  const ExactOperation* process = find_exact_operation("process_control");
  ASSERT_NE(process, nullptr);
  EXPECT_EQ(process->idle_lifetime, (authz::SecondsNanos{120, 0}));
  EXPECT_EQ(process->absolute_lifetime, (authz::SecondsNanos{600, 0}));
  EXPECT_EQ(process->title, "Allow Zor to force-terminate this exact process instance");
  EXPECT_EQ(find_exact_operation("Process_control"), nullptr);
  EXPECT_EQ(find_exact_operation("file_transfer_and_output"), nullptr);
}

TEST_F(ExactOperationTest, UnrestrictedWithoutManifestAsksNobody) {
  context.permission_mode = authz::PermissionMode::unrestricted;
  ScriptedTargetTool tool({value(R"({"kind":"tab"})")});
  auto confirmed = scope(tool, *find_exact_operation("browser_bound_input"));
  ASSERT_TRUE(confirmed.has_value());
  EXPECT_TRUE(confirmed->is_null());
  EXPECT_TRUE(stale(tool, "browser_bound_input", *confirmed).has_value());
  EXPECT_EQ(tool.asked(), 0);
  EXPECT_EQ(fixture.provider->calls(), 0u);
}

TEST_F(ExactOperationTest, DescriptionFailures) {
  const ExactOperation& tab = *find_exact_operation("browser_bound_input");
  constexpr std::string_view kInvalid = "protected_resource_scope_invalid";
  struct Case {
    std::string name;
    Identity answer;
    RefusalText expected;
  };
  const Case cases[] = {
      {"none",
       std::optional<Json>{},
       {std::string(kInvalid), "the concrete tool cannot attest an exact protected resource scope"}},
      {"own code",
       std::unexpected(tool::ProtectedResourceError("the tab closed", "browser_tab_gone")),
       {"browser_tab_gone", "the tab closed"}},
      {"no code",
       std::unexpected(tool::ProtectedResourceError("no bound tab")),
       {std::string(kInvalid), "no bound tab"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedTargetTool tool({c.answer});
    auto refused = scope(tool, tab);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refusal_of(refused.error()), c.expected);
  }
  // The interface's own default describes nothing.
  auto undescribed = scope(UndescribedTool(), tab);
  ASSERT_FALSE(undescribed.has_value());
  EXPECT_EQ(refusal_of(undescribed.error()).message,
            "the concrete tool cannot attest an exact protected resource scope");
}

TEST_F(ExactOperationTest, DriverOwnedNeedsTheSameSessionLabel) {
  context.permission_mode = authz::PermissionMode::standard;
  context.manifest = testing::manifest_denying({});
  std::const_pointer_cast<authz::CapabilityManifest>(context.manifest)->terminable_processes = {42};
  launch("s1", 42);
  const std::string kDenied = "confirmation provider failed: adapter 'process_control' is denied in standard mode";

  // An existing "driver_owned" is replaced where it stands.
  ScriptedTargetTool tool({value(R"({"driver_owned":"yes","kind":"process_instance","fingerprint":{"pid":42}})")});
  auto owned = scope(tool, process_control);
  ASSERT_TRUE(owned.has_value()) << refusal_of(owned.error());
  EXPECT_EQ(compact(*owned), R"({"driver_owned":true,"kind":"process_instance","fingerprint":{"pid":42}})");

  struct Case {
    std::string name;
    std::string description;
    std::optional<std::string> label;
  };
  const Case refused_cases[] = {
      {"another label", R"({"kind":"process_instance","fingerprint":{"pid":42}})", "s2"},
      {"no label", R"({"kind":"process_instance","fingerprint":{"pid":42}})", std::nullopt},
  };
  for (const Case& c : refused_cases) {
    SCOPED_TRACE(c.name);
    ScriptedTargetTool other({value(c.description)});
    auto refused = scope(other, process_control, c.label);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refusal_of(refused.error()).message, kDenied);
  }

  // Without a manifest: a pid that is not a non-negative JSON integer is
  // never driver-owned, even when that process was launched here.
  context.manifest = nullptr;
  const Case pid_cases[] = {
      {"float", R"({"kind":"process_instance","fingerprint":{"pid":42.0}})", "s1"},
      {"text", R"({"kind":"process_instance","fingerprint":{"pid":"42"}})", "s1"},
      {"no fingerprint", R"({"kind":"process_instance","pid":42})", "s1"},
  };
  for (const Case& c : pid_cases) {
    SCOPED_TRACE(c.name);
    ScriptedTargetTool other({value(c.description)});
    auto refused = scope(other, process_control, c.label);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refusal_of(refused.error()).message, kDenied);
  }
  ScriptedTargetTool integer({value(R"({"kind":"process_instance","fingerprint":{"pid":42}})")});
  auto allowed = scope(integer, process_control);
  ASSERT_TRUE(allowed.has_value());
  EXPECT_EQ((*allowed)["driver_owned"], true);

  // Revalidation compares without "driver_owned": the unchanged process
  // passes.
  EXPECT_TRUE(stale(integer, "process_control", *allowed).has_value());
  EXPECT_EQ(fixture.provider->calls(), 0u);
}

TEST_F(ExactOperationTest, AStaleTargetRevokesItsApproval) {
  // An operation the person is asked about in standard mode.
  const ExactOperation history{"computer_history", {1800, 0}, {28800, 0}, "Allow the history", authz::RiskClass::r2};
  const Identity first = value(R"({"kind":"computer_history","operation":"query","n":1})");
  ScriptedTargetTool tool({first, first, value(R"({"kind":"computer_history","operation":"query","n":1.0})"), first});
  auto confirmed = scope(tool, history);
  ASSERT_TRUE(confirmed.has_value()) << refusal_of(confirmed.error());
  EXPECT_EQ(fixture.provider->calls(), 1u);
  // The identical call is served from the cache.
  ASSERT_TRUE(scope(tool, history).has_value());
  EXPECT_EQ(fixture.provider->calls(), 1u);

  // 1 became 1.0 before dispatch: stale, and the approval is withdrawn.
  auto refused = stale(tool, "computer_history", *confirmed);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refusal_of(refused.error()),
            (RefusalText{"protected_resource_scope_stale", "the protected resource identity changed before dispatch"}));
  ASSERT_TRUE(scope(tool, history).has_value());
  EXPECT_EQ(fixture.provider->calls(), 2u);

  // A second description of none cannot re-prove anything.
  ScriptedTargetTool vanished({first, std::optional<Json>{}});
  auto vanished_confirmed = scope(vanished, history);
  ASSERT_TRUE(vanished_confirmed.has_value());
  auto gone = stale(vanished, "computer_history", *vanished_confirmed);
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(refusal_of(gone.error()),
            (RefusalText{"protected_resource_scope_stale", "the protected resource identity cannot be re-proven"}));
  // A tool's own code is kept.
  ScriptedTargetTool coded({first, std::unexpected(tool::ProtectedResourceError("tab moved", "browser_tab_moved"))});
  auto coded_confirmed = scope(coded, history);
  ASSERT_TRUE(coded_confirmed.has_value());
  auto moved = stale(coded, "computer_history", *coded_confirmed);
  ASSERT_FALSE(moved.has_value());
  EXPECT_EQ(refusal_of(moved.error()), (RefusalText{"browser_tab_moved", "tab moved"}));
}

TEST_F(ExactOperationTest, AStopDuringTheConsentWaitCancels) {
  fixture.provider->hold = true;
  std::stop_source source;
  source.request_stop();
  stop = source.get_token();
  const ExactOperation history{"computer_history", {1800, 0}, {28800, 0}, "Allow the history", authz::RiskClass::r2};
  ScriptedTargetTool tool({value(R"({"kind":"computer_history","operation":"status"})")});
  auto canceled = scope(tool, history);
  ASSERT_FALSE(canceled.has_value());
  EXPECT_EQ(refusal_of(canceled.error()), (RefusalText{"authorization_canceled", "confirmation was canceled"}));
}

TEST(ExactOperationMembers, RemovalMovesTheLastMember) {
  Json object = Json::parse(R"({"a":1,"driver_owned":true,"b":2,"c":3})");
  remove_member_moving_last(object, "driver_owned");
  EXPECT_EQ(compact(object), R"({"a":1,"c":3,"b":2})");
  Json last = Json::parse(R"({"a":1,"driver_owned":false})");
  remove_member_moving_last(last, "driver_owned");
  EXPECT_EQ(compact(last), R"({"a":1})");
  Json untouched = Json::parse(R"(["driver_owned"])");
  remove_member_moving_last(untouched, "driver_owned");
  EXPECT_EQ(compact(untouched), R"(["driver_owned"])");
}

TEST(ExactOperationSessions, EndingAndEndedSessionsAreEnding) {
  ManualClock clock;
  session::SessionRegistry sessions{clock};
  const auto bind = [&](std::string_view label) {
    auto locked = sessions.lock();
    ASSERT_TRUE(locked.bind_session_call(session::binding_code::create, label, label, "t", false,
                                         session::transport_kind::daemon, session::client_kind::direct, std::nullopt));
  };
  bind("live");
  bind("ending");
  bind("ended");
  {
    auto locked = sessions.lock();
    session::mark_session_ending(*locked.find_live("ending"), 0, true);
  }
  ASSERT_TRUE(sessions.finish_session_end("ended", 0, true, std::nullopt, std::nullopt));
  EXPECT_FALSE(session_ending(sessions, "absent"));
  EXPECT_FALSE(session_ending(sessions, "live"));
  EXPECT_TRUE(session_ending(sessions, "ending"));
  EXPECT_TRUE(session_ending(sessions, "ended"));
  EXPECT_FALSE(session_ending(sessions, "Live"));
}

}  // namespace
}  // namespace zor::driver::core::confirm
