#include "driver/core/pipeline/gated.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "driver/core/pipeline/tests/entry_fixture.h"

namespace zor::driver::core::pipeline {
namespace {

using entry_testing::EntryFixture;

constexpr std::uint64_t kGateCreatedAt = 1'600'000'000;

class GatedThreadsTest : public ::testing::Test, public EntryFixture {
 protected:
  RuntimeGate gate{kGateCreatedAt};
  GatedRuntime runtime{gate, driver, clock, {}, std::nullopt};

  std::expected<contract::ToolResult, GatedCallFailure> click() {
    return call_tool_gated(runtime, tool::InheritedCallContext{}, Json{{"pid", 42}, {"window_id", 5}}, "click",
                           authority, true);
  }
};

TEST_F(GatedThreadsTest, APendingGateRefusesWithoutWaitingForTheCallGate) {
  std::unique_lock exclusive(gate.call_gate);
  gate.state = runtime_gate_state::permissions_pending;
  std::optional<std::expected<contract::ToolResult, GatedCallFailure>> result;
  // A call that waited for the gate held here would never be joined.
  std::thread caller([&] { result = click(); });
  caller.join();
  ASSERT_TRUE(result && result->has_value());
  EXPECT_TRUE((*result)->is_error.value_or(false));
  EXPECT_EQ(gate.last_activity_secs.load(), kGateCreatedAt);
}

TEST_F(GatedThreadsTest, ACallHoldingOnAfterTheShutdownFailsOnceItGetsTheHold) {
  std::unique_lock exclusive(gate.call_gate);
  std::optional<std::expected<contract::ToolResult, GatedCallFailure>> result;
  std::thread caller([&] { result = click(); });
  // The stamp is written just before the call waits for its hold.
  while (gate.last_activity_secs.load() == kGateCreatedAt) {
    std::this_thread::yield();
  }
  EXPECT_EQ(gate.shut_down(), runtime_gate_state::open);
  exclusive.unlock();
  caller.join();
  ASSERT_TRUE(result.has_value());
  ASSERT_FALSE(result->has_value());
  EXPECT_EQ(result->error(), GatedCallFailure::shut_down);
  EXPECT_TRUE(tool("click")->calls().empty());
}

TEST_F(GatedThreadsTest, CallsRunSideBySideUnderTheSharedHold) {
  std::vector<std::thread> callers;
  std::atomic<int> done = 0;
  for (int i = 0; i < 4; ++i) {
    callers.emplace_back([&] {
      if (auto result = click(); result && !result->is_error.value_or(false)) ++done;
    });
  }
  for (auto& caller : callers) caller.join();
  EXPECT_EQ(done.load(), 4);
  EXPECT_EQ(tool("click")->calls().size(), 4u);
}

}  // namespace
}  // namespace zor::driver::core::pipeline
