#include "driver/core/expectation/verify_state.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace zor::driver::core::expectation {
namespace {

using tool::CallContext;
using tool::ToolResult;

// Answers a window that is never there, so the call keeps sampling; can
// request a stop from inside a look.
class MissingWindowObserver final : public VerificationObserver {
 public:
  std::expected<VerificationSample, std::string> observe(const CallContext&, std::int64_t, std::uint64_t, bool,
                                                         bool) const override {
    const int look = ++looks;
    if (stop_during_look == look) stop_from_inside->request_stop();
    return VerificationSample{};
  }

  mutable std::atomic<int> looks = 0;
  int stop_during_look = 0;
  std::stop_source* stop_from_inside = nullptr;
};

constexpr const char* kStopArguments =
    R"({"pid": 1234, "window_id": 8, "timeout_ms": 10000, "expect": [{"window": {"exists": true}}]})";

void expect_cancelled(const ToolResult& result) {
  EXPECT_EQ(result.is_error, true);
  EXPECT_FALSE(result.structured_content);
  ASSERT_EQ(result.content.size(), 1u);
  EXPECT_EQ(std::get<contract::TextContent>(result.content[0]).text, "verify_state was cancelled");
}

TEST(VerifyStateStopRequest, EndsThePauseBetweenSamples) {
  ManualClock clock;
  MissingWindowObserver observer;
  std::stop_source stop;
  CallContext context;
  context.stop = stop.get_token();
  ToolResult result;
  std::thread call([&] { result = verify_state_run(observer, clock, context, Json::parse(kStopArguments)); });
  // The call waits out its first pause on the clock; time never moves.
  clock.await_waiters(1);
  stop.request_stop();
  call.join();
  expect_cancelled(result);
  EXPECT_EQ(observer.looks, 1);
}

TEST(VerifyStateStopRequest, DuringALookDropsItsSample) {
  ManualClock clock;
  MissingWindowObserver observer;
  std::stop_source stop;
  observer.stop_during_look = 1;
  observer.stop_from_inside = &stop;
  CallContext context;
  context.stop = stop.get_token();
  expect_cancelled(verify_state_run(observer, clock, context, Json::parse(kStopArguments)));
  EXPECT_EQ(observer.looks, 1);
}

}  // namespace
}  // namespace zor::driver::core::expectation
