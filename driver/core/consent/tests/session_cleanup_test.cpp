#include "driver/core/consent/session_cleanup.h"

#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "driver/core/browser/session_records.h"
#include "driver/core/capture/registry.h"
#include "driver/core/capture/tests/png_fixtures.h"
#include "driver/core/consent/approvals.h"
#include "driver/core/consent/launched_processes.h"
#include "driver/core/consent/operator_consent.h"
#include "driver/core/session/call_session.h"

namespace zor::driver::core::consent {
namespace {

constexpr std::string_view kCleanupPrefix = "__zor_runtime_0f0e0d0c0b0a09080706050403020100:";

// Stands in for the browser store: records per label, and the order in which
// labels were removed.
class RecordedBrowserStore final : public browser::BrowserSessionRecords {
 public:
  void remove_session_records(std::string_view label) override {
    std::lock_guard lock(mutex);
    labels.erase(std::string(label));
    removed.emplace_back(label);
  }
  std::mutex mutex;
  std::set<std::string> labels;
  std::vector<std::string> removed;
};

class ApproveAll final : public ConfirmationProvider {
 public:
  HostToken approval_token() override { return {}; }
  PendingConfirmation request_confirmation(const ConsentRequest& request) override {
    ++calls;
    return PendingConfirmation::ready(ConsentResponse{request.request_digest, ConsentDecision::approved});
  }
  int calls = 0;
};

class SessionCleanupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    launched = std::make_shared<LaunchedProcessRegistry>();
    captures = *capture::CaptureRegistry::create({}, clock);
    browser_store = std::make_shared<RecordedBrowserStore>();
    provider = std::make_shared<ApproveAll>();
    consent = std::make_shared<ConsentState>(clock, sessions, provider);
    stores.overlay_exclusions = &overlay;
    stores.launched_processes = launched;
    stores.captures = captures;
    stores.browser = browser_store;
    stores.consent = consent;
    register_session_state_cleanup(sessions, stores);
  }

  static std::string label(std::string_view name) { return std::string(kCleanupPrefix) + std::string(name); }
  static session::CallSessionIdentity binding(std::string_view name) {
    session::CallSessionIdentity identity;
    identity.namespace_prefix = std::string(kCleanupPrefix);
    identity.session_label = label(name);
    return identity;
  }

  void open(std::string_view name) {
    auto locked = sessions.lock();
    const std::uint8_t code = locked.find(label(name)) ? session::binding_code::revive : session::binding_code::create;
    ASSERT_TRUE(locked.bind_session_call(code, label(name), name, "t", false, session::transport_kind::daemon,
                                         session::client_kind::direct, std::nullopt));
  }
  void end(std::string_view name) {
    const auto report = sessions.finish_session_end(label(name), 0, true, std::nullopt, std::nullopt);
    ASSERT_TRUE(report);
  }

  // Everything a session leaves behind in each store.
  struct Left {
    std::optional<ConsentApproval> approval;
    std::string capture_id;
  };
  Left populate(std::string_view name) {
    Left left;
    OperatorConsentCall call;
    call.subject = {{"kind", "computer_history"}, {"operation", "status"}};
    call.adapter_id = "computer_history";
    auto granted = request_operator_consent(*consent, context, binding(name), call);
    EXPECT_TRUE(granted && *granted);
    if (granted && *granted) {
      left.approval = **granted;
    }
    launched->remember_launched_process(label(name), {std::nullopt, std::string("C:\\app.exe"), 4242});
    auto id = captures->register_capture(Json{{"_session_id", label(name)}}, capture::testing::make_png(4, 4),
                                         capture::CaptureTarget::desktop(), {1, 1, 4, 4, 4, 4});
    EXPECT_TRUE(id);
    left.capture_id = id.value_or("");
    overlay.update(session::OverlayExclusionMode::exclude, Json{{"session", label(name)}});
    std::lock_guard lock(browser_store->mutex);
    browser_store->labels.insert(label(name));
    return left;
  }
  std::optional<std::string_view> capture_refusal(std::string_view name, const std::string& id) {
    return captures->check_capture_argument(Json{{"_session_id", label(name)}, {"capture_id", id}});
  }

  ManualClock clock;
  session::SessionRegistry sessions{clock};
  authz::SessionAuthorizationContext context;
  session::OverlayExclusions overlay;
  std::shared_ptr<LaunchedProcessRegistry> launched;
  std::shared_ptr<capture::CaptureRegistry> captures;
  std::shared_ptr<RecordedBrowserStore> browser_store;
  std::shared_ptr<ApproveAll> provider;
  std::shared_ptr<ConsentState> consent;
  SessionStateStores stores;
};

TEST_F(SessionCleanupTest, AnEndedSessionLeavesNothingAndOthersKeepEverything) {
  open("a");
  open("b");
  const Left a = populate("a");
  const Left b = populate("b");
  ASSERT_EQ(provider->calls, 2);
  ASSERT_EQ(capture_refusal("a", a.capture_id), std::nullopt);

  end("a");
  // The ended session: flag, processes, captures, browser records, approvals.
  EXPECT_FALSE(overlay.is_excluded(label("a")));
  EXPECT_FALSE(launched->has_launched_pid(label("a"), 4242));
  EXPECT_EQ(capture_refusal("a", a.capture_id), "capture_not_found");
  EXPECT_EQ(browser_store->removed, std::vector<std::string>{label("a")});
  ASSERT_TRUE(a.approval);
  EXPECT_TRUE(a.approval->is_revoked()) << "a holder of a copy sees the revocation";
  EXPECT_EQ(consent->cached_approvals(), 1u);

  // The other session keeps all of it.
  EXPECT_TRUE(overlay.is_excluded(label("b")));
  EXPECT_TRUE(launched->has_launched_pid(label("b"), 4242));
  EXPECT_EQ(capture_refusal("b", b.capture_id), std::nullopt);
  EXPECT_TRUE(browser_store->labels.contains(label("b")));
  ASSERT_TRUE(b.approval);
  EXPECT_FALSE(b.approval->is_revoked());

  // A call under the label asks again, even with a new session registered
  // under it at once.
  open("a");
  populate("a");
  EXPECT_EQ(provider->calls, 3);
}

// Approvals given while no session held the label carry no generation: only
// the cleanup withdraws them when a session of that label ends.
TEST_F(SessionCleanupTest, ApprovalsMadeBeforeTheSessionWasRegisteredGoAtItsEnd) {
  const Left before = populate("a");
  open("a");
  end("a");
  ASSERT_TRUE(before.approval);
  EXPECT_TRUE(before.approval->is_revoked());
  EXPECT_EQ(consent->cached_approvals(), 0u);
}

TEST_F(SessionCleanupTest, AfterEveryStoreWasDroppedTheHookDoesNothing) {
  open("a");
  populate("a");
  const session::CleanupHook hook = session_state_cleanup_hook(stores);
  const std::weak_ptr<ConsentState> weak_consent = consent;
  launched.reset();
  captures.reset();
  browser_store.reset();
  consent.reset();
  EXPECT_TRUE(weak_consent.expired()) << "the hook keeps no store alive";
  EXPECT_TRUE(hook(label("a")).has_value());
  end("a");  // the registered hook too
  EXPECT_FALSE(overlay.is_excluded(label("a")));
}

TEST_F(SessionCleanupTest, AnUnknownOrBlankLabelPassesThrough) {
  open("a");
  const Left a = populate("a");
  const session::CleanupHook hook = session_state_cleanup_hook(stores);
  EXPECT_TRUE(hook("unknown").has_value());
  EXPECT_TRUE(hook("").has_value());
  EXPECT_TRUE(hook("  ").has_value());
  EXPECT_EQ(capture_refusal("a", a.capture_id), std::nullopt);
  EXPECT_EQ(consent->cached_approvals(), 1u);
  EXPECT_TRUE(launched->has_launched_pid(label("a"), 4242));
}

}  // namespace
}  // namespace zor::driver::core::consent
