#include <gtest/gtest.h>

#include <chrono>
#include <stop_token>

#include "driver/core/browser/cdp_call.h"

namespace zor::driver::core::browser {
namespace {

// A tool call's stop token and deadline bound the command's waits.
TEST(CdpCallWait, TakesTheCallsStopTokenAndDeadline) {
  std::stop_source stop;
  tool::CallContext call;
  call.stop = stop.get_token();
  call.deadline = Clock::Steady{} + std::chrono::seconds(7);
  const CdpCallWait wait = cdp_call_wait(call);
  EXPECT_EQ(wait.deadline, call.deadline);
  EXPECT_FALSE(wait.stop.stop_requested());
  stop.request_stop();
  EXPECT_TRUE(wait.stop.stop_requested());

  EXPECT_FALSE(cdp_call_wait(tool::CallContext{}).deadline.has_value());
}

}  // namespace
}  // namespace zor::driver::core::browser
