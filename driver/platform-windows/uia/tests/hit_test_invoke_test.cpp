#include "driver/platform-windows/uia/hit_test_invoke.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <expected>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "platform/sim/desktop.h"

namespace zor::driver::platform_windows::uia {
namespace {

using namespace std::chrono_literals;
using platform::WindowId;
using platform::sim::Call;
using platform::sim::FaultAction;
using platform::sim::FaultTarget;
using platform::sim::SimDesktop;
using single_flight::SingleFlight;
using single_flight::SingleFlightIdle;
using single_flight::SingleFlightInFlight;
using single_flight::SingleFlightState;
using Act = platform::sim::ElementAct;

constexpr std::int32_t hit_test_hr(std::uint32_t bits) { return static_cast<std::int32_t>(bits); }
constexpr WindowId kHitTarget{0xB0C0};

TEST(HitTestInvoke, CoordinatesTruncateAndSaturate) {
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  const struct {
    double in;
    std::int32_t out;
  } cases[] = {
      {1e12, kMax},          {-1e12, kMin},    {2.9, 2},          {-2.9, -2},
      {std::nan(""), 0},     {INFINITY, kMax}, {-INFINITY, kMin}, {2147483647.5, kMax},
      {-2147483648.9, kMin}, {0.0, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(hit_test_coordinate(c.in), c.out) << c.in;
}

TEST(HitTestInvoke, PatternProbeOutcomes) {
  using platform::HResult;
  using platform::PatternRef;
  EXPECT_EQ(probe_pattern_available(PatternRef{}), PatternAvailability::not_available);
  EXPECT_EQ(probe_pattern_available(std::unexpected(HResult{hit_test_hr(0x80040204)})),
            PatternAvailability::not_available);
  EXPECT_EQ(probe_pattern_available(std::unexpected(HResult{hit_test_hr(0x80004002)})),
            PatternAvailability::not_available);
  EXPECT_EQ(probe_pattern_available(std::unexpected(HResult{hit_test_hr(0x80004005)})), PatternAvailability::failure);
  EXPECT_EQ(probe_pattern_available(std::unexpected(HResult{hit_test_hr(0x80040201)})), PatternAvailability::failure);
}

struct HitTestInvokeFixture : ::testing::Test {
  ManualClock clock;
  std::unique_ptr<SimDesktop> desktop;
  std::shared_ptr<SingleFlight> gate = std::make_shared<SingleFlight>(clock, 0s);
  std::optional<UiaWorkerEnv> env;

  void load(const Json& children, const std::string& window_class = "ApplicationFrameWindow") {
    Json fixture = {{"processes", Json::array({{{"pid", 710}, {"image", "C:\\Program Files\\Shop\\shop.exe"}}})},
                    {"windows", Json::array({{{"id", "target"},
                                              {"hwnd", "0xB0C0"},
                                              {"class", window_class},
                                              {"title", "Shop"},
                                              {"pid", 710},
                                              {"rect", {0, 0, 800, 600}},
                                              {"uia", {{"id", 1}, {"children", children}}}}})}};
    auto made = SimDesktop::from_json(fixture, clock);
    ASSERT_TRUE(made) << made.error();
    desktop = std::move(*made);
    env.emplace(UiaWorkerEnv{*desktop, clock, {}});
  }

  HitTestInvokeCode click(double x, double y) { return run_hit_test_invoke_job(*env, kHitTarget, x, y, gate); }

  ~HitTestInvokeFixture() override {
    if (!desktop) return;
    desktop->faults().release_all();
    EXPECT_TRUE(await_uia_workers_idle(60s));
    EXPECT_EQ(desktop->live_accessibility_references(), 0);
  }
};

Json hit_test_element(int id, const char* type, std::vector<int> rect, std::vector<std::string> patterns) {
  return {{"id", id}, {"control_type", type}, {"rect", rect}, {"patterns", patterns}};
}

TEST_F(HitTestInvokeFixture, TheSmallestActionableElementUnderThePointIsActedOn) {
  Json list_item = hit_test_element(2, "ListItem", {100, 100, 300, 200}, {"Invoke"});
  list_item["children"] = Json::array({hit_test_element(3, "Button", {150, 120, 250, 180}, {"Invoke"})});
  load(Json::array({
      list_item, hit_test_element(4, "Button", {400, 100, 500, 150}, {"Invoke"}),
      hit_test_element(5, "Hyperlink", {400, 100, 500, 150}, {"Invoke"}),  // same area, later
      hit_test_element(6, "Text", {600, 100, 700, 150}, {"Invoke"}),
      hit_test_element(7, "Pane", {600, 100, 700, 150}, {"Invoke"}),
      hit_test_element(8, "SplitButton", {600, 300, 650, 320}, {"Invoke", "ExpandCollapse"}),
      hit_test_element(9, "Button", {600, 400, 650, 420}, {}),          // no pattern: not actionable
      hit_test_element(10, "CheckBox", {10, 500, 5, 490}, {"Invoke"}),  // inverted: never holds a point
  }));
  const struct {
    double x, y;
    HitTestInvokeCode code;
    std::vector<Act> acts;
  } cases[] = {
      {200, 150, 0, {{Call::invoke, 3}}},  // the button inside the list item
      {250, 180, 0, {{Call::invoke, 3}}},  // right and bottom edges included
      {110, 190, 0, {{Call::invoke, 2}}},  // only the list item
      {450, 125, 0, {{Call::invoke, 4}}},  // equal areas: the first in search order
      {650, 125, 1, {}},                   // Text and Pane are not clicked
      {625, 310, 0, {{Call::expand, 8}}},  // both patterns: expanded
      {625, 410, 1, {}},
      {7, 495, 1, {}},
      {1e12, 1e12, 1, {}},
  };
  std::vector<Act> acts;
  for (const auto& c : cases) {
    EXPECT_EQ(click(c.x, c.y), c.code) << c.x << "," << c.y;
    acts.insert(acts.end(), c.acts.begin(), c.acts.end());
    EXPECT_EQ(desktop->acts(), acts) << c.x << "," << c.y;
  }
}

TEST_F(HitTestInvokeFixture, TheFirstFailedCallEndsTheScan) {
  load(Json::array({
      hit_test_element(2, "MenuItem", {0, 0, 100, 30}, {"Invoke"}),
      hit_test_element(3, "Button", {0, 0, 50, 30}, {"Invoke"}),
      hit_test_element(4, "Button", {0, 0, 40, 30}, {"Invoke"}),
  }));
  auto& faults = desktop->faults();
  faults.add({Call::get_current_pattern, FaultTarget::element(2), std::nullopt,
              FaultAction::fail_hresult(hit_test_hr(0x80004005))});
  const auto later =
      faults.add({Call::get_current_property, FaultTarget::element(3), std::nullopt, FaultAction::delay(0ns)});
  EXPECT_EQ(click(20, 10), hit_test_code::failed);
  EXPECT_EQ(faults.hits(later), 0u);  // no further element was read
  EXPECT_TRUE(desktop->acts().empty());

  // The "not supported" answers only make the pattern unavailable.
  faults.clear();
  faults.add({Call::get_current_pattern, FaultTarget::element(4), std::nullopt,
              FaultAction::fail_hresult(hit_test_hr(0x80040204))});
  EXPECT_EQ(click(20, 10), hit_test_code::delivered);
  EXPECT_EQ(desktop->acts(), (std::vector<Act>{{Call::invoke, 3}}));

  const struct {
    Call call;
    std::optional<std::uint32_t> nth;
    bool null;
  } failures[] = {
      {Call::element_from_handle, std::nullopt, true},
      {Call::create_true_condition, std::nullopt, false},
      {Call::find_all, std::nullopt, true},
      {Call::element_array_length, std::nullopt, false},
      {Call::element_array_get, 2, true},
      // Reads in order: per element its rectangle, Invoke and ExpandCollapse
      // probes and (when it holds the point and has one) its control type.
      {Call::get_current_property, 2, false},  // the menu item's rectangle
      {Call::get_current_property, 4, true},   // a rectangle that is no rectangle
      {Call::get_current_property, 3, true},   // a control type that is no number
      {Call::get_current_pattern, 9, false},   // the second look at the chosen one's ExpandCollapse
      {Call::get_current_pattern, 10, true},   // the chosen one's Invoke pattern
      {Call::query_pattern_interface, 1, false},
      {Call::invoke, 1, false},
      {Call::create_automation, std::nullopt, false},
  };
  for (const auto& f : failures) {
    faults.clear();
    faults.add({f.call, std::nullopt, f.nth,
                f.null ? FaultAction::null_result() : FaultAction::fail_hresult(hit_test_hr(0x80004005))});
    EXPECT_EQ(click(20, 10), hit_test_code::failed) << platform::sim::call_name(f.call) << " " << f.nth.value_or(0);
  }
  EXPECT_EQ(desktop->acts().size(), 1u);
  EXPECT_TRUE(desktop->windows().is_enabled(kHitTarget));
  EXPECT_EQ(run_hit_test_invoke_job(*env, WindowId{}, 20, 10, gate), hit_test_code::failed);
}

// The body on a thread of the test's own, with its own `abandoned` flag.
std::future<HitTestInvokeCode> hit_test_body_async(SimDesktop& desktop, std::shared_ptr<std::atomic<bool>> abandoned,
                                                   std::int32_t x, std::int32_t y) {
  return std::async(std::launch::async, [&desktop, abandoned, x, y] {
    const auto com = desktop.accessibility().initialize_com(platform::Apartment::multithreaded);
    UiaJobContext context{desktop, com, abandoned};
    HitTestInvokeJob job{kHitTarget, x, y};
    const HitTestInvokeCode code = uia_hit_test_invoke_thread_main(context, job);
    if (!com.failed()) desktop.accessibility().uninitialize_com();
    return code;
  });
}

TEST_F(HitTestInvokeFixture, AnAbandonedJobRepliesThreeAndActsOnNothing) {
  load(Json::array({hit_test_element(2, "Button", {0, 0, 100, 30}, {"Invoke"})}));
  const struct {
    Call call;
    std::uint32_t nth;
  } held_calls[] = {
      {Call::get_current_property, 3},     // the scan's last read, before the test after the scan
      {Call::get_current_pattern, 5},      // the second ExpandCollapse probe
      {Call::enable_window, 1},            // the guard, before the test inside it
      {Call::query_pattern_interface, 1},  // before the test right before the call
  };
  for (const auto& held_call : held_calls) {
    auto& faults = desktop->faults();
    faults.clear();
    const auto held = faults.add({held_call.call, std::nullopt, held_call.nth, FaultAction::block()});
    auto abandoned = std::make_shared<std::atomic<bool>>(false);
    auto code = hit_test_body_async(*desktop, abandoned, 50, 10);
    ASSERT_TRUE(faults.wait_until_blocked(held, 1, 60s)) << platform::sim::call_name(held_call.call);
    abandoned->store(true);
    faults.release(held);
    EXPECT_EQ(code.get(), hit_test_code::abandoned) << platform::sim::call_name(held_call.call);
    EXPECT_TRUE(desktop->acts().empty());
    EXPECT_TRUE(desktop->windows().is_enabled(kHitTarget));
  }
}

TEST_F(HitTestInvokeFixture, CallerOutcomesBecomeCodes) {
  load(Json::array({hit_test_element(2, "Button", {0, 0, 100, 30}, {"Invoke"})}));
  auto& faults = desktop->faults();
  const auto hung = faults.add({Call::get_current_pattern, std::nullopt, std::nullopt, FaultAction::block()});
  auto first = std::async(std::launch::async, [&] { return click(50, 10); });
  ASSERT_TRUE(faults.wait_until_blocked(hung, 1, 60s));
  clock.await_waiters(1);
  clock.advance(4s);
  EXPECT_EQ(first.get(), hit_test_code::abandoned);  // the caller's 3: the wait ran out
  EXPECT_EQ(gate->state(), SingleFlightState{SingleFlightInFlight{true}});
  EXPECT_EQ(click(50, 10), hit_test_code::busy);
  faults.release(hung);
  ASSERT_TRUE(await_uia_workers_idle(60s));
  EXPECT_TRUE(desktop->acts().empty());

  UiaWorkerEnv no_thread{*desktop, clock, [](const std::string&, std::function<void()>) { return false; }};
  EXPECT_EQ(run_hit_test_invoke_job(no_thread, kHitTarget, 50, 10, gate), hit_test_code::failed);
  desktop->faults().add({Call::set_thread_dpi_awareness_context, std::nullopt, 1, FaultAction::fail(5)});
  EXPECT_EQ(run_hit_test_invoke_job(*env, kHitTarget, 50, 10, gate), hit_test_code::failed);
  EXPECT_EQ(gate->state(), SingleFlightState{SingleFlightIdle{}});
  EXPECT_EQ(click(50, 10), hit_test_code::delivered);
}

}  // namespace
}  // namespace zor::driver::platform_windows::uia
