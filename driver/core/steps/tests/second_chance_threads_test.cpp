// The recent reads stay free while a step's recovery looks the element up
// and while it sends the call again: another thread reads the store from
// inside both.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "driver/core/steps/tests/step_fixture.h"
#include "driver/core/window_state/read_store.h"

namespace zor::driver::core::steps {
namespace {

using namespace std::chrono_literals;
using locate::testing::published_rows;
using locate::testing::ScriptedRead;
using testing::confirmed_click;
using testing::refused_click;

class StoreDuringRecovery : public testing::StepRunnerFixture {
 protected:
  StoreDuringRecovery() {
    batch.reads = &reads;
    reads.record_window_read(window_state::WindowReadRecord{{}, "s7", "- [8] AXMenuItem \"Save\"\n", clock.now(), 7, 42});
    table[42] = {ScriptedRead{published_rows(Json::parse(R"([{"role":"menuitem","label":"Save","element_token":"s8:3"}])")), ""}};
  }
  window_state::WindowReadStore reads{clock};
};

TEST_F(StoreDuringRecovery, TheStoreIsFreeDuringTheLookupAndTheCall) {
  std::vector<std::jthread> readers;
  std::atomic<int> answered{0};
  // Reads the store on another thread while this one is inside a call; a
  // lock held around the call would keep it waiting.
  const auto probe = [&] {
    auto done = std::make_shared<std::promise<void>>();
    auto ready = done->get_future();
    readers.emplace_back([this, done] {
      (void)reads.find_read_by_snapshot_id("s7");
      done->set_value();
    });
    if (ready.wait_for(10s) == std::future_status::ready) ++answered;
  };
  add_tool("get_window_state", [&, original = registry->shared("get_window_state")](const tool::CallContext& context,
                                                                                   const Json& arguments) {
    probe();
    return original->call(context, arguments);
  });
  click_answers = {[] { return refused_click("stale", Json::parse(R"({"code":"stale_element_token"})")); },
                   [&] {
                     probe();
                     return confirmed_click("Clicked.");
                   }};
  auto outcome = run(R"({"click":{"element_token":"s7:8","pid":7,"window_id":42}})");
  ASSERT_TRUE(outcome.has_value());
  EXPECT_TRUE(outcome->ok) << outcome->line;
  readers.clear();
  EXPECT_EQ(answered.load(), 2);
}

}  // namespace
}  // namespace zor::driver::core::steps
