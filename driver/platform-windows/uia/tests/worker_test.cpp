#include "driver/platform-windows/uia/worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "common/clock.h"
#include "common/tests/bounded_wait.h"
#include "platform/sim/accessibility.h"
#include "platform/sim/desktop.h"

#if defined(__linux__)
#include <pthread.h>
#endif

namespace zor::driver::platform_windows::uia {
namespace {

using namespace std::chrono_literals;
using platform::sim::Call;
using platform::sim::ComState;
using platform::sim::FaultAction;
using platform::sim::FaultRule;
using platform::sim::SimDesktop;

constexpr std::int32_t uia_worker_test_hr(std::uint32_t bits) { return static_cast<std::int32_t>(bits); }

// A desktop on a manual clock, and the teardown a detached worker needs:
// blocked calls are released and the workers are waited for before the
// desktop goes.
struct UiaWorkerFixture : ::testing::Test {
  ManualClock clock;
  SimDesktop desktop{clock};
  std::shared_ptr<single_flight::SingleFlight> gate = std::make_shared<single_flight::SingleFlight>(clock, 0s);
  std::atomic<int> starts{0};
  UiaWorkerEnv env{desktop, clock, [this](const std::string& name, std::function<void()> run) {
                     ++starts;
                     return start_detached_uia_thread(name, std::move(run));
                   }};

  ~UiaWorkerFixture() override {
    desktop.faults().release_all();
    EXPECT_TRUE(await_uia_workers_idle(60s));
  }

  // A body that creates its automation object (where a block rule can hold
  // it) and answers what it saw.
  struct Seen {
    bool created = false;
    bool abandoned = false;
    std::string name;
    std::string os_name;
  };
};

UiaWorkerFixture::Seen uia_worker_probe_body(UiaJobContext& context, int&) {
  UiaWorkerFixture::Seen seen;
  seen.created = static_cast<bool>(create_uia_automation(context.platform));
  seen.abandoned = context.is_abandoned();
  seen.name = current_uia_worker_name();
#if defined(__linux__)
  char os_name[64] = {};
  pthread_getname_np(pthread_self(), os_name, sizeof os_name);
  seen.os_name = os_name;
#endif
  return seen;
}

TEST_F(UiaWorkerFixture, ReplyCarriesTheBodysMessageAndFreesTheGate) {
  auto outcome = run_uia_job<Seen>(env, gate, "health probe", 4s, 0, uia_worker_probe_body);
  ASSERT_EQ(outcome.status, UiaJobStatus::reply);
  ASSERT_TRUE(outcome.reply);
  EXPECT_TRUE(outcome.reply->created);
  EXPECT_FALSE(outcome.reply->abandoned);
  EXPECT_EQ(outcome.reply->name, "zor-uia-health probe");
#if defined(__linux__)
  EXPECT_EQ(outcome.reply->os_name, "zor-uia-health ");
#endif
  EXPECT_EQ(gate->state(), single_flight::SingleFlightState{single_flight::SingleFlightIdle{}});
  EXPECT_EQ(current_uia_worker_name(), "");
}

TEST_F(UiaWorkerFixture, SecondJobIsBusyWithoutAThreadAndATimeoutMarksTheGate) {
  const auto rule = desktop.faults().add(FaultRule{Call::create_automation, std::nullopt, std::nullopt, FaultAction::block()});
  auto first = std::async(std::launch::async,
                          [&] { return run_uia_job<Seen>(env, gate, "health probe", 4s, 0, uia_worker_probe_body); });
  ASSERT_TRUE(desktop.faults().wait_until_blocked(rule, 1, 60s));
  // One gate for the probe and the hit-test job: the second is refused at
  // once and no thread is started for it.
  auto busy = run_uia_job<int>(env, gate, "window hit-test invoke", 4s, 0, [](UiaJobContext&, int&) { return 1; });
  EXPECT_EQ(busy.status, UiaJobStatus::busy);
  EXPECT_EQ(starts.load(), 1);

  clock.await_waiters(1);
  clock.advance(4s);
  auto timed_out = first.get();
  EXPECT_EQ(timed_out.status, UiaJobStatus::timed_out);
  EXPECT_FALSE(timed_out.reply);
  EXPECT_EQ(gate->state(), single_flight::SingleFlightState{single_flight::SingleFlightInFlight{true}});
  // Still Busy while the overrunning worker runs.
  EXPECT_EQ((run_uia_job<int>(env, gate, "accelerator invoke", 4s, 0, [](UiaJobContext&, int&) { return 1; }).status),
            UiaJobStatus::busy);

  // The worker finishes on its own; its late message is never seen and a
  // no-hold gate is free again.
  desktop.faults().release(rule);
  ASSERT_TRUE(await_uia_workers_idle(60s));
  EXPECT_EQ(gate->state(), single_flight::SingleFlightState{single_flight::SingleFlightIdle{}});
  auto next = run_uia_job<Seen>(env, gate, "health probe", 4s, 0, uia_worker_probe_body);
  EXPECT_EQ(next.status, UiaJobStatus::reply);
}

TEST_F(UiaWorkerFixture, AnAbandonedWorkerSeesTheFlagBeforeItsChange) {
  const auto rule = desktop.faults().add(FaultRule{Call::create_automation, std::nullopt, std::nullopt, FaultAction::block()});
  std::promise<bool> saw_abandoned;
  auto body = [&](UiaJobContext& context, int& changes) {
    (void)create_uia_automation(context.platform);
    if (!context.is_abandoned()) ++changes;  // the change a job would make
    saw_abandoned.set_value(context.is_abandoned());
    return changes;
  };
  auto caller = std::async(std::launch::async, [&] { return run_uia_job<int>(env, gate, "accelerator invoke", 4s, 0, body); });
  ASSERT_TRUE(desktop.faults().wait_until_blocked(rule, 1, 60s));
  clock.await_waiters(1);
  clock.advance(4s);
  EXPECT_EQ(caller.get().status, UiaJobStatus::timed_out);
  desktop.faults().release(rule);
  EXPECT_TRUE(::zor::testing_support::take_signal(saw_abandoned.get_future()));
}

TEST_F(UiaWorkerFixture, HeldGateStaysBusyUntilThirtySecondsAfterTheWorkerEnded) {
  gate = std::make_shared<single_flight::SingleFlight>(clock, 30s);
  const auto rule = desktop.faults().add(FaultRule{Call::create_automation, std::nullopt, std::nullopt, FaultAction::block()});
  auto caller = std::async(std::launch::async,
                           [&] { return run_uia_job<Seen>(env, gate, "package scan", 4s, 0, uia_worker_probe_body); });
  ASSERT_TRUE(desktop.faults().wait_until_blocked(rule, 1, 60s));
  clock.await_waiters(1);
  clock.advance(4s);
  EXPECT_EQ(caller.get().status, UiaJobStatus::timed_out);
  clock.advance(10s);
  const auto ended = clock.now();
  desktop.faults().release(rule);
  ASSERT_TRUE(await_uia_workers_idle(60s));
  EXPECT_EQ(gate->state(), single_flight::SingleFlightState{single_flight::SingleFlightBusyUntil{ended + 30s}});
  clock.advance(29s);
  EXPECT_EQ((run_uia_job<Seen>(env, gate, "package scan", 4s, 0, uia_worker_probe_body).status), UiaJobStatus::busy);
  clock.advance(1s);
  EXPECT_EQ((run_uia_job<Seen>(env, gate, "package scan", 4s, 0, uia_worker_probe_body).status), UiaJobStatus::reply);
}

TEST_F(UiaWorkerFixture, FailedStartDestroysTheJobAndFreesTheGate) {
  auto inputs = std::make_shared<int>(5);
  bool ran = false;
  env.start_thread = [](const std::string&, std::function<void()>) { return false; };
  auto outcome = run_uia_job<int>(env, gate, "health probe", 4s, inputs, [&](UiaJobContext&, std::shared_ptr<int>&) {
    ran = true;
    return 1;
  });
  EXPECT_EQ(outcome.status, UiaJobStatus::spawn_failed);
  EXPECT_FALSE(ran);
  EXPECT_EQ(inputs.use_count(), 1);
  EXPECT_EQ(gate->state(), single_flight::SingleFlightState{single_flight::SingleFlightIdle{}});
  EXPECT_EQ(uia_workers_running(), 0u);
}

TEST_F(UiaWorkerFixture, EndsWithoutAMessageWhenTheDpiStepFailsOrTheBodyThrows) {
  // No case waits for the deadline: the manual clock is never moved. The
  // DPI set call fails with a last error, or answers success without
  // moving the thread.
  for (const FaultAction action : {FaultAction::fail(5), FaultAction::null_result()}) {
    desktop.faults().clear();
    desktop.faults().add(FaultRule{Call::set_thread_dpi_awareness_context, std::nullopt, std::nullopt, action});
    std::atomic<bool> ran{false};
    auto dpi = run_uia_job<int>(env, gate, "health probe", 4s, 0, [&](UiaJobContext&, int&) {
      ran = true;
      return 1;
    });
    EXPECT_EQ(dpi.status, UiaJobStatus::ended);
    EXPECT_FALSE(ran.load());
    EXPECT_EQ(gate->state(), single_flight::SingleFlightState{single_flight::SingleFlightIdle{}});
  }

  // Without the fault the worker enters the context and runs its body there.
  desktop.faults().clear();
  auto entered = run_uia_job<bool>(env, gate, "health probe", 4s, 0, [](UiaJobContext& context, int&) {
    auto& dpi = context.platform.dpi();
    return dpi.are_dpi_awareness_contexts_equal(dpi.thread_dpi_awareness_context(),
                                                platform::dpi_context::per_monitor_aware_v2);
  });
  ASSERT_EQ(entered.status, UiaJobStatus::reply);
  EXPECT_TRUE(*entered.reply);

  auto threw = run_uia_job<int>(env, gate, "health probe", 4s, 0,
                                [](UiaJobContext&, int&) -> int { throw std::runtime_error("body failed"); });
  EXPECT_EQ(threw.status, UiaJobStatus::ended);
  EXPECT_EQ(gate->state(), single_flight::SingleFlightState{single_flight::SingleFlightIdle{}});
}

// The worker leaves COM exactly when its own initialisation succeeded
// (S_OK or S_FALSE): the thread's COM state after the worker is what it was
// before it.
TEST_F(UiaWorkerFixture, ComIsBalancedWhateverInitialisationAnswered) {
  struct Case {
    const char* what;
    std::optional<platform::Apartment> before;  // the thread's apartment before the worker
    bool fail_init;
    std::int32_t seen_init;
    ComState after;
  };
  const Case cases[] = {
      {"fresh thread", std::nullopt, false, 0, ComState{}},
      {"already multithreaded", platform::Apartment::multithreaded, false, 1,
       ComState{platform::Apartment::multithreaded, 1, 0}},
      {"single-threaded apartment", platform::Apartment::single_threaded, false,
       uia_worker_test_hr(0x80010106), ComState{platform::Apartment::single_threaded, 1, 0}},
      {"initialisation fails", std::nullopt, true, uia_worker_test_hr(0x80004005), ComState{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    desktop.faults().clear();
    std::promise<ComState> after;
    env.start_thread = [&](const std::string&, std::function<void()> run) {
      std::thread([&, run = std::move(run)]() mutable {
        if (c.before) (void)desktop.accessibility().initialize_com(*c.before);
        if (c.fail_init) {
          desktop.faults().add(FaultRule{Call::co_initialize, std::nullopt, std::nullopt,
                                         FaultAction::fail_hresult(uia_worker_test_hr(0x80004005))});
        }
        run();
        run = nullptr;
        after.set_value(platform::sim::thread_com_state());
      }).detach();
      return true;
    };
    auto outcome = run_uia_job<std::int32_t>(env, gate, "health probe", 4s, 0,
                                             [](UiaJobContext& context, int&) { return context.com_init.value; });
    ASSERT_EQ(outcome.status, UiaJobStatus::reply);
    EXPECT_EQ(*outcome.reply, c.seen_init);
    EXPECT_EQ(::zor::testing_support::take_signal(after.get_future()), c.after);
  }
}

}  // namespace
}  // namespace zor::driver::platform_windows::uia
