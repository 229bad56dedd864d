// A call stopped while its permission policy is being evaluated ends at
// once, as cancelled, instead of when the evaluation reaches its time limit.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

#include "driver/core/consent/launched_processes.h"
#include "driver/core/pipeline/pipeline.h"
#include "driver/core/pipeline/tests/authorized_request.h"
#include "driver/core/policy/loading.h"
#include "platform/sim/desktop.h"

namespace zor::driver::core::pipeline {
namespace {

// The process's steady time, and a signal when the time is first read: the
// evaluation's first look at its time limit, so it is running.
class FirstReadSignal final : public Clock {
 public:
  Steady now() const override {
    {
      std::lock_guard lock(mutex_);
      read_ = true;
    }
    changed_.notify_all();
    return std::chrono::steady_clock::now();
  }
  System wall_now() const override { return std::chrono::system_clock::now(); }

  // Whether the time was read within `bound`.
  bool await_read(std::chrono::seconds bound) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, bound, [&] { return read_; });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  mutable bool read_ = false;
};

class CountingTool final : public tool::Tool {
 public:
  CountingTool() {
    definition_.name = "click";
    definition_.input_schema = Json{{"type", "object"}};
  }
  const tool::ToolDefinition& definition() const override { return definition_; }
  contract::ToolResult call(const tool::CallContext&, Json) const override {
    std::lock_guard lock(mutex_);
    ++calls;
    return contract::tool_result_text("ran");
  }
  int call_count() const {
    std::lock_guard lock(mutex_);
    return calls;
  }

 private:
  tool::ToolDefinition definition_;
  mutable std::mutex mutex_;
  mutable int calls = 0;
};

// Every triple of three ranges of 1,000 (small values, so that ending the
// evaluation frees little): with the step budget out of the way, only the
// time limit of 1000 ms or a stop ends it.
policy::PolicySlot endless_policy() {
  rego::Evaluator evaluator;
  EXPECT_TRUE(evaluator.add_policy(
      "policy.rego",
      "package zor.policy\nimport rego.v1\ndefault allow := false\n"
      "allow if { some i in numbers.range(1, 1000); some j in numbers.range(1, 1000); "
      "some k in numbers.range(1, 1000); i == j + k + 5000 }\n"));
  EXPECT_TRUE(evaluator.compile());
  rego::EvalLimits limits;
  limits.max_steps = ~std::uint64_t{0} >> 1;
  limits.max_time = std::chrono::milliseconds(1000);
  evaluator.set_limits(limits);
  return policy::LoadedPermissionPolicy{
      "digest", std::make_shared<const policy::RegoPermissionPolicy>(policy::RegoPolicy(std::move(evaluator)))};
}

TEST(PolicyStop, AStopRequestEndsThePolicyEvaluationAndTheCallIsCancelled) {
  ManualClock clock;
  auto loaded = platform::sim::SimDesktop::from_text(R"({"self": {"pid": 4242}})", clock);
  ASSERT_TRUE(loaded) << loaded.error();
  session::SessionRegistry sessions{clock};
  tool::RevokedRuntimes revoked;
  consent::LaunchedProcessRegistry launched;
  auto registry = std::make_shared<tool::ToolRegistry>();
  auto click = std::make_shared<CountingTool>();
  registry->register_shared(click);
  const policy::PolicySlot managed = endless_policy();
  FirstReadSignal policy_clock;
  DriverContext driver;
  driver.tools = registry;
  driver.sessions = &sessions;
  driver.revoked = &revoked;
  driver.launched = &launched;
  driver.processes = &(*loaded)->processes();
  driver.policies = authz::PermissionPolicies{&managed, nullptr};
  driver.diagnostics = [](std::string_view) {};
  driver.clock = &policy_clock;

  auto authority = std::make_shared<authz::SessionAuthorizationContext>();
  authority->runtime_id = authz::RuntimeIdentifier{0x5a};
  ToolCallRequest request =
      request_testing::authorized_request(clock, authority, "click", Json{{"x", 1}, {"y", 2}});

  std::stop_source stop;
  tool::CallContext context;
  context.stop = stop.get_token();
  std::optional<std::expected<contract::ToolResult, Cancelled>> outcome;
  std::chrono::steady_clock::time_point stopped_at;
  std::chrono::steady_clock::time_point ended_at;
  bool evaluating = false;
  {
    std::jthread caller([&] {
      outcome = run_tool_call_pipeline(driver, std::move(request), std::move(context));
      ended_at = std::chrono::steady_clock::now();
    });
    evaluating = policy_clock.await_read(std::chrono::seconds(30));
    stopped_at = std::chrono::steady_clock::now();
    stop.request_stop();
  }
  ASSERT_TRUE(evaluating) << "the policy evaluation never started";
  ASSERT_TRUE(outcome.has_value());
  EXPECT_FALSE(outcome->has_value()) << "the call ended with a result instead of as cancelled";
  // From the stop request to the call's end: under a tenth of the policy's
  // time limit.
  EXPECT_LT(ended_at - stopped_at, std::chrono::milliseconds(100));
  EXPECT_EQ(click->call_count(), 0);
}

}  // namespace
}  // namespace zor::driver::core::pipeline
