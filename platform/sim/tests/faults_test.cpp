#include "platform/sim/faults.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "common/tests/bounded_wait.h"
#include "platform/sim/desktop.h"

namespace zor::platform::sim {
namespace {

using namespace std::chrono_literals;

constexpr const char* kFixture = R"({
  "processes": [{"pid": 100, "image": "C:\\app.exe"}],
  "windows": [
    {"id": "a", "class": "A", "title": "A", "pid": 100, "rect": [0, 0, 100, 50]},
    {"id": "b", "class": "B", "title": "B", "pid": 100, "rect": [10, 10, 20, 20]}
  ]})";

std::unique_ptr<SimDesktop> load(Clock& clock = system_clock(), const char* fixture = kFixture) {
  auto loaded = SimDesktop::from_text(fixture, clock);
  EXPECT_TRUE(loaded) << loaded.error();
  return std::move(loaded).value();
}

// Each kind of fault on one call.
TEST(SimFaultPlan, EachKindOnOneCall) {
  ManualClock clock;
  auto desktop = load(clock);
  const WindowId a = desktop->window("a");
  const Rect real{0, 0, 100, 50};
  FaultPlan& plan = desktop->faults();

  // Fail: the code is the call's error and the thread's last error.
  RuleId rule = plan.add({Call::window_rect, FaultTarget::window(a), std::nullopt, FaultAction::fail(5)});
  desktop->errors().set_last_error(0);
  auto failed = desktop->windows().window_rect(a);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, 5u);
  EXPECT_EQ(desktop->errors().last_error(), 5u);
  EXPECT_EQ(plan.hits(rule), 1u);
  plan.clear();

  // Null result: success with a zero rectangle.
  plan.add({Call::window_rect, FaultTarget::window(a), std::nullopt, FaultAction::null_result()});
  EXPECT_EQ(desktop->windows().window_rect(a), (OsResult<Rect>(Rect{})));
  plan.clear();

  // Delay: the call takes that long on the desktop's clock, then answers.
  plan.add({Call::window_rect, FaultTarget::window(a), std::nullopt, FaultAction::delay(1500ms)});
  const auto before = clock.now();
  EXPECT_EQ(desktop->windows().window_rect(a), (OsResult<Rect>(real)));
  EXPECT_EQ(clock.now() - before, 1500ms);
  plan.clear();

  // Block: the call waits until the rule is released, then answers. Other
  // calls go on meanwhile.
  rule = plan.add({Call::window_rect, FaultTarget::window(a), std::nullopt, FaultAction::block()});
  std::atomic<bool> returned{false};
  std::optional<OsResult<Rect>> answer;
  std::jthread caller([&] {
    answer = desktop->windows().window_rect(a);
    returned = true;
  });
  // Whatever ends the test, the block is released before the caller is
  // joined (the guard is destroyed first).
  struct ReleaseFirst {
    FaultPlan& plan;
    RuleId rule;
    ~ReleaseFirst() { plan.release(rule); }
  } release_first{plan, rule};
  ASSERT_TRUE(plan.wait_until_blocked(rule, 1, 10s));
  EXPECT_FALSE(returned);
  EXPECT_EQ(desktop->windows().window_rect(desktop->window("b")), (OsResult<Rect>(Rect{10, 10, 20, 20})));
  EXPECT_TRUE(desktop->destroy_window(desktop->window("b")));
  EXPECT_FALSE(returned);
  plan.release(rule);
  caller.join();
  EXPECT_TRUE(returned);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(*answer, (OsResult<Rect>(real)));
  // Released for good: later calls pass.
  EXPECT_EQ(desktop->windows().window_rect(a), (OsResult<Rect>(real)));
  EXPECT_EQ(plan.blocked(rule), 0u);
}

TEST(SimFaultPlan, TeardownReleasesBlockedCalls) {
  auto desktop = load();
  const WindowId a = desktop->window("a");
  const RuleId rule =
      desktop->faults().add({Call::text, std::nullopt, std::nullopt, FaultAction::block()});
  std::optional<OsResult<std::u16string>> answers[2];
  std::jthread callers[2];
  for (int i = 0; i < 2; ++i) {
    callers[i] = std::jthread([&, i] { answers[i] = desktop->windows().text(a, 16); });
  }
  // Whatever ends the test, the blocks are released before the callers are
  // joined (the guard is destroyed first).
  struct ReleaseFirst {
    std::unique_ptr<SimDesktop>& desktop;
    ~ReleaseFirst() {
      if (desktop) desktop->faults().release_all();
    }
  } release_first{desktop};
  ASSERT_TRUE(desktop->faults().wait_until_blocked(rule, 2, 10s));
  // The test ends: the desktop goes, and with it every block.
  desktop.reset();
  for (auto& caller : callers) {
    caller.join();
  }
  for (const auto& answer : answers) {
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, (OsResult<std::u16string>(u"A")));
  }
}

// Teardown while calls are still inside the desktop, at each way a call can
// be leaving it: released from a block by the teardown itself, or returning
// from an enumeration's visitor as the teardown starts. The desktop must wait
// until every call has left entirely. A call that touches the desktop after
// it is freed does so inside the C library's lock calls, which only
// ThreadSanitizer sees (a heap-use-after-free report); the window for it is
// narrow, so the teardown is repeated.
TEST(SimFaultPlan, TeardownWaitsUntilEveryCallHasLeft) {
  constexpr int kRounds = 300;
  constexpr int kBlocked = 2;
  constexpr int kVisiting = 2;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    auto desktop = load();
    const WindowId a = desktop->window("a");
    Windows& windows = desktop->windows();
    Processes& processes = desktop->processes();
    const RuleId text_rule = desktop->faults().add({Call::text, std::nullopt, std::nullopt, FaultAction::block()});
    const RuleId open_rule =
        desktop->faults().add({Call::open_process, std::nullopt, std::nullopt, FaultAction::block()});
    std::optional<OsResult<std::u16string>> texts[kBlocked];
    std::optional<OsResult<ProcessHandle>> opened;
    std::atomic<int> visits{0};
    ::zor::testing_support::BoundedLatch visiting(kVisiting);
    std::vector<std::thread> callers;
    for (int i = 0; i < kBlocked; ++i) {
      callers.emplace_back([&, i] { texts[i] = windows.text(a, 16); });
    }
    callers.emplace_back([&] { opened = processes.open_process(100, 0x1000); });
    for (int i = 0; i < kVisiting; ++i) {
      callers.emplace_back([&] {
        bool signalled = false;
        (void)windows.enum_top_level([&](WindowId) {
          ++visits;
          if (!signalled) {
            signalled = true;
            visiting.count_down();
          }
          return true;
        });
      });
    }
    EXPECT_TRUE(desktop->faults().wait_until_blocked(text_rule, kBlocked, 10s));
    EXPECT_TRUE(desktop->faults().wait_until_blocked(open_rule, 1, 10s));
    visiting.wait();
    if (round % 2 == 1) {
      // Released before the teardown starts: the calls leave while it runs.
      desktop->faults().release_all();
    }
    desktop.reset();
    for (auto& caller : callers) {
      caller.join();
    }
    for (const auto& text : texts) {
      ASSERT_TRUE(text.has_value());
      EXPECT_EQ(**text, u"A");
    }
    ASSERT_TRUE(opened.has_value());
    EXPECT_TRUE(opened->has_value());
    EXPECT_EQ(visits, kVisiting * 2);
  }
}

TEST(SimFaultPlan, TargetsOccurrencesAndOrder) {
  auto desktop = load();
  const WindowId a = desktop->window("a");
  const WindowId b = desktop->window("b");
  FaultPlan& plan = desktop->faults();
  // Only the second read of `a` fails; reads of `b` are not counted.
  plan.add({Call::text_length, FaultTarget::window(a), 2u, FaultAction::fail(1400)});
  // The first rule that acts decides; this one would fail every read.
  const RuleId every = plan.add({Call::text_length, std::nullopt, std::nullopt, FaultAction::fail(31)});

  EXPECT_EQ(desktop->windows().text_length(b).error().code, 31u);
  EXPECT_EQ(desktop->windows().text_length(a).error().code, 31u);    // first of `a`: the second rule
  EXPECT_EQ(desktop->windows().text_length(a).error().code, 1400u);  // second of `a`: the first rule
  EXPECT_EQ(desktop->windows().text_length(a).error().code, 31u);
  EXPECT_EQ(plan.hits(every), 3u);

  // HRESULT calls fail with the HRESULT and leave the last error alone.
  plan.add({Call::frame_bounds, FaultTarget::window(b), std::nullopt,
            FaultAction::fail_hresult(static_cast<std::int32_t>(0x80263001u))});
  desktop->errors().set_last_error(7);
  EXPECT_EQ(desktop->windows().frame_bounds(b).error().bits(), 0x80263001u);
  EXPECT_EQ(desktop->errors().last_error(), 7u);
  EXPECT_TRUE(desktop->windows().frame_bounds(a));

  // Processes are targeted by pid, also through their handles.
  plan.add({Call::image_path, FaultTarget::process(100), std::nullopt, FaultAction::fail(31)});
  UniqueProcessHandle handle(desktop->processes(), *desktop->processes().open_process(100, 0x1000));
  EXPECT_EQ(desktop->processes().image_path(handle.get(), ImagePathForm::win32, 64).error().code, 31u);
}

TEST(SimFaultPlan, FixturesDeclareFaults) {
  ManualClock clock;
  auto desktop = load(clock, R"({
    "processes": [{"pid": 100, "image": "C:\\app.exe"}],
    "windows": [{"id": "a", "class": "A", "pid": 100, "hwnd": "0x20202"}],
    "faults": [
      {"call": "frame_bounds", "window": "a", "fail": "0x80070006"},
      {"call": "thread_process", "window": "0x20202", "nth": 2, "null": true},
      {"call": "open_process", "process": 100, "delay_ms": 250},
      {"call": "enum_top_level", "fail": 1460}
    ]})");
  const WindowId a{0x20202};
  EXPECT_EQ(desktop->windows().frame_bounds(a).error().value, hresult::invalid_handle);
  EXPECT_EQ(desktop->windows().thread_process(a)->process, 100u);
  EXPECT_EQ(desktop->windows().thread_process(a)->process, 0u);
  EXPECT_EQ(desktop->windows().thread_process(a)->process, 100u);
  const auto before = clock.now();
  auto handle = desktop->processes().open_process(100, 0x1000);
  ASSERT_TRUE(handle);
  EXPECT_EQ(clock.now() - before, 250ms);
  (void)desktop->processes().close_handle(*handle);
  EXPECT_EQ(desktop->windows().enum_top_level([](WindowId) { return true; }).error().code, 1460u);
}

TEST(SimFaultPlan, CallNamesRoundTrip) {
  for (Call call : all_calls()) {
    EXPECT_EQ(call_from_name(call_name(call)), call) << call_name(call);
  }
  EXPECT_FALSE(call_from_name("GetWindowRect"));
}

}  // namespace
}  // namespace zor::platform::sim
