#include "driver/platform-windows/uia/accelerator_invoke.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "driver/platform-windows/uia/com.h"
#include "platform/sim/desktop.h"

namespace zor::driver::platform_windows::uia {
namespace {

using namespace std::chrono_literals;
using platform::WindowId;
using platform::sim::Call;
using platform::sim::FaultAction;
using platform::sim::FaultRule;
using platform::sim::FaultTarget;
using platform::sim::SimDesktop;
using single_flight::SingleFlight;
using single_flight::SingleFlightIdle;
using single_flight::SingleFlightInFlight;
using single_flight::SingleFlightState;
using Act = platform::sim::ElementAct;
using Kind = AcceleratorInvokeResult::Kind;

constexpr std::int32_t accel_test_hr(std::uint32_t bits) { return static_cast<std::int32_t>(bits); }
constexpr WindowId kAccelTarget{0xA0B0};

TEST(AcceleratorCombo, CanonicalForms) {
  const struct {
    const char* text;
    std::optional<std::string> canonical;
  } cases[] = {
      {"Shift+Ctrl+S", "ctrl+shift+s"},
      {"ctrl + shift + s", "ctrl+shift+s"},
      {"Cmd+Q", "win+q"},
      {"Ctrl+Page-Up", "ctrl+pageup"},
      {"Ctrl+Ctrl+A", "ctrl+a"},
      {"ctrl+ ", "ctrl+space"},   // one space is the space key, not blank
      {"ctrl+  ", std::nullopt},  // two spaces are blank
      {"Ctrl+Shift", std::nullopt},
      {"ctrl", std::nullopt},
      {"", std::nullopt},
      {"Alt+Win+Shift+Control+Del", "ctrl+shift+alt+win+delete"},
      {"ctrl+a+a", "ctrl+a+a"},  // keys keep their order and repeats
      {"b+ctrl+a", "ctrl+b+a"},
      {"ctrl+shift+ctrl+x", "ctrl+shift+x"},  // repeats become adjacent in the sort, then go
      {"meta+return", "win+enter"},
      {"\xE3\x80\x80"
       "Esc\t",
       "escape"},  // Unicode white space trimmed
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalize_accelerator_combo(c.text), c.canonical) << c.text;
  }
  EXPECT_EQ(modifier_rank("ctrl"), 0);
  EXPECT_EQ(modifier_rank("win"), 3);
}

TEST(AcceleratorCombo, NameHintsAreTheFirstParenthesisedGroupNamingAModifier) {
  const struct {
    const char* name;
    std::optional<std::string> hint;
  } cases[] = {
      {"Save (Ctrl+S)", "Ctrl+S"},
      {"Volume (50%)", std::nullopt},
      {"Zoom (100%) (Ctrl+0)", std::nullopt},  // later groups are not tried
      {"Print ( control + p )", "control + p"},
      {"Open (Ctrl+O", std::nullopt},
      {"Close )Ctrl+W(", std::nullopt},
      {"Empty ()", std::nullopt},
      {"Keys (Cmd+K)", "Cmd+K"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(name_shortcut_hint(c.name), c.hint) << c.name;
  }
}

// A desktop whose target window holds `children` below its own element, on
// a manual clock, and the worker env over it.
struct AcceleratorInvokeFixture : ::testing::Test {
  ManualClock clock;
  std::unique_ptr<SimDesktop> desktop;
  std::shared_ptr<SingleFlight> gate = std::make_shared<SingleFlight>(clock, 0s);
  std::optional<UiaWorkerEnv> env;

  void load(const Json& children, const std::string& window_class = "ApplicationFrameWindow", bool enabled = true) {
    Json fixture = {{"processes", Json::array({{{"pid", 700}, {"image", "C:\\Program Files\\Editor\\editor.exe"}}})},
                    {"windows", Json::array({{{"id", "target"},
                                              {"hwnd", "0xA0B0"},
                                              {"class", window_class},
                                              {"title", "Editor"},
                                              {"pid", 700},
                                              {"enabled", enabled},
                                              {"rect", {0, 0, 800, 600}},
                                              {"uia", {{"id", 1}, {"children", children}}}}})}};
    auto made = SimDesktop::from_json(fixture, clock);
    ASSERT_TRUE(made) << made.error();
    desktop = std::move(*made);
    env.emplace(UiaWorkerEnv{*desktop, clock, {}});
  }

  AcceleratorInvokeResult run(const std::string& combo, WindowId hwnd = kAccelTarget) {
    return run_accelerator_invoke_job(*env, combo, hwnd, gate);
  }

  std::string com_text(std::int32_t code) { return com_error_text(desktop->errors(), platform::HResult{code}); }

  ~AcceleratorInvokeFixture() override {
    if (!desktop) return;
    desktop->faults().release_all();
    EXPECT_TRUE(await_uia_workers_idle(60s));
    // Whatever the path, the job released every object it got.
    EXPECT_EQ(desktop->live_accessibility_references(), 0);
  }
};

// The body on a thread of the test's own, with its own `abandoned` flag.
std::future<AcceleratorInvokeResult> accel_body_async(SimDesktop& desktop, std::shared_ptr<std::atomic<bool>> abandoned,
                                                      std::string combo) {
  return std::async(std::launch::async, [&desktop, abandoned, combo] {
    const auto com = desktop.accessibility().initialize_com(platform::Apartment::multithreaded);
    UiaJobContext context{desktop, com, abandoned};
    AcceleratorInvokeJob job{combo, kAccelTarget};
    auto result = uia_accelerator_invoke_thread_main(context, job);
    if (!com.failed()) desktop.accessibility().uninitialize_com();
    return result;
  });
}

TEST_F(AcceleratorInvokeFixture, MatchesByAcceleratorKeyOrNameHint) {
  const Json tree = Json::array({
      {{"id", 2},
       {"control_type", "Button"},
       {"name", "Save (Ctrl+S)"},
       {"accelerator_key", "Ctrl+Shift+S"},
       {"patterns", {"Invoke"}}},
      {{"id", 3}, {"control_type", "Button"}, {"name", "Save (Ctrl+S)"}, {"patterns", {"Invoke"}}},
      {{"id", 4}, {"control_type", "Button"}, {"name", "Volume (50%)"}, {"patterns", {"Invoke"}}},
      {{"id", 5},
       {"control_type", "MenuItem"},
       {"name", "File (Ctrl+F)"},
       {"accelerator_key", "Alt+F"},
       {"patterns", {"Invoke"}}},
      {{"id", 6}, {"control_type", "CheckBox"}, {"accelerator_key", " Ctrl+B "}, {"patterns", {"Toggle"}}},
  });
  load(tree);
  EXPECT_EQ(run("shift+ctrl+s"), AcceleratorInvokeResult::invoked());
  EXPECT_EQ(desktop->live_accessibility_references(), 0);
  EXPECT_EQ(run("ctrl+s"), AcceleratorInvokeResult::invoked());  // element 2's name is never looked at
  // An AcceleratorKey decides alone: File (Ctrl+F) with Alt+F is no ctrl+f.
  EXPECT_EQ(run("ctrl+f"), AcceleratorInvokeResult::not_found(6));
  EXPECT_EQ(run("alt+f"), AcceleratorInvokeResult::invoked());
  EXPECT_EQ(run("ctrl+b"), AcceleratorInvokeResult::invoked());
  EXPECT_EQ(run("ctrl+5"), AcceleratorInvokeResult::not_found(6));
  EXPECT_EQ(desktop->acts(),
            (std::vector<Act>{{Call::invoke, 2}, {Call::invoke, 3}, {Call::invoke, 5}, {Call::toggle, 6}}));
}

TEST_F(AcceleratorInvokeFixture, APatternlessMatchIsSkippedAndTheLastFailureReported) {
  load(Json::array({
      {{"id", 2}, {"control_type", "Text"}, {"accelerator_key", "Ctrl+P"}},
      {{"id", 3}, {"control_type", "Button"}, {"accelerator_key", "ctrl+p"}, {"patterns", {"Invoke"}}},
      {{"id", 4}, {"control_type", "Text"}, {"accelerator_key", "Ctrl+Q"}},
      {{"id", 5}, {"control_type", "Text"}, {"name", "Quit (control + q)"}},
      {{"id", 6}, {"control_type", "Button"}, {"accelerator_key", "Ctrl+R"}, {"patterns", {"Invoke"}}},
  }));
  EXPECT_EQ(run("ctrl+p"), AcceleratorInvokeResult::invoked());
  EXPECT_EQ(desktop->acts(), (std::vector<Act>{{Call::invoke, 3}}));
  EXPECT_EQ(
      run("ctrl+q"),
      AcceleratorInvokeResult::failed(
          "matched AcceleratorKey `control + q`, but the element exposes neither InvokePattern nor TogglePattern"));

  // A failed Invoke is remembered and the scan goes on.
  desktop->faults().add(
      {Call::invoke, FaultTarget::element(6), std::nullopt, FaultAction::fail_hresult(accel_test_hr(0x80004005))});
  EXPECT_EQ(run("ctrl+r"),
            AcceleratorInvokeResult::failed("matched AcceleratorKey `Ctrl+R`, but Invoke / Toggle failed: "
                                            "InvokePattern.Invoke: " +
                                            com_text(accel_test_hr(0x80004005))));
}

TEST_F(AcceleratorInvokeFixture, UnreadableElementsAreSkipped) {
  load(Json::array({
      {{"id", 2}, {"control_type", "Button"}, {"accelerator_key", "Ctrl+S"}, {"patterns", {"Invoke"}}},
      {{"id", 3}, {"control_type", "Button"}, {"accelerator_key", "Ctrl+S"}, {"patterns", {"Invoke"}}},
      {{"id", 4}, {"control_type", "Button"}, {"accelerator_key", "Ctrl+S"}, {"patterns", {"Invoke", "Toggle"}}},
  }));
  auto& faults = desktop->faults();
  faults.add({Call::get_current_property, FaultTarget::element(2), std::nullopt,
              FaultAction::fail_hresult(accel_test_hr(0x80040201))});
  // Element 3 gives no Invoke interface: a failing query falls back to Toggle, which it lacks.
  faults.add({Call::query_pattern_interface, FaultTarget::element(3), std::nullopt,
              FaultAction::fail_hresult(accel_test_hr(0x80004002))});
  // Element 4's Invoke pattern reads as null: its Toggle is used.
  faults.add({Call::get_current_pattern, FaultTarget::element(4), 1, FaultAction::null_result()});
  EXPECT_EQ(run("ctrl+s"), AcceleratorInvokeResult::invoked());
  EXPECT_EQ(desktop->acts(), (std::vector<Act>{{Call::toggle, 4}}));
}

TEST_F(AcceleratorInvokeFixture, SetupFailuresNameTheStepAndTheComError) {
  load(Json::array({{{"id", 2}, {"accelerator_key", "Ctrl+S"}, {"patterns", {"Invoke"}}}}));
  auto& faults = desktop->faults();
  // The inputs are checked before any automation object exists.
  const auto create = faults.add({Call::create_automation, std::nullopt, std::nullopt, FaultAction::delay(0ns)});
  EXPECT_EQ(run("ctrl"), AcceleratorInvokeResult::failed("invalid accelerator combo `ctrl`"));
  EXPECT_EQ(run(" Ctrl + Shift "), AcceleratorInvokeResult::failed("invalid accelerator combo ` Ctrl + Shift `"));
  EXPECT_EQ(run("ctrl+s", WindowId{}), AcceleratorInvokeResult::failed("invalid target hwnd 0"));
  EXPECT_EQ(faults.hits(create), 0u);
  faults.clear();

  const struct {
    Call call;
    std::optional<std::int32_t> code;  // none: success without the object
    const char* message;
  } cases[] = {
      {Call::element_from_handle, accel_test_hr(0x80040201), "ElementFromHandle(0xa0b0) failed"},
      {Call::element_from_handle, std::nullopt, "ElementFromHandle(0xa0b0) failed"},
      {Call::create_true_condition, accel_test_hr(0x8007000E), "CreateTrueCondition failed"},
      {Call::find_all, accel_test_hr(0x80004005), "FindAll(TreeScope_Subtree) on 0xa0b0 failed"},
      {Call::find_all, std::nullopt, "FindAll(TreeScope_Subtree) on 0xa0b0 failed"},
  };
  for (const auto& c : cases) {
    faults.clear();
    faults.add(
        {c.call, std::nullopt, std::nullopt, c.code ? FaultAction::fail_hresult(*c.code) : FaultAction::null_result()});
    EXPECT_EQ(run("ctrl+s"), AcceleratorInvokeResult::failed(c.message, com_text(c.code.value_or(0)))) << c.message;
  }
  faults.clear();
  faults.add(
      {Call::create_automation, std::nullopt, std::nullopt, FaultAction::fail_hresult(accel_test_hr(0x80040154))});
  EXPECT_EQ(run("ctrl+s"), AcceleratorInvokeResult::failed("UI Automation is unavailable"));
  // A length that cannot be read scans nothing.
  faults.clear();
  faults.add(
      {Call::element_array_length, std::nullopt, std::nullopt, FaultAction::fail_hresult(accel_test_hr(0x80004005))});
  EXPECT_EQ(run("ctrl+s"), AcceleratorInvokeResult::not_found(0));
  EXPECT_TRUE(desktop->acts().empty());
}

TEST_F(AcceleratorInvokeFixture, AXamlRootIsDisabledOnlyAroundTheCallAndRestored) {
  load(Json::array({{{"id", 2}, {"accelerator_key", "Ctrl+S"}, {"patterns", {"Invoke"}}}}));
  auto& faults = desktop->faults();
  auto& windows = desktop->windows();
  const auto held = faults.add({Call::invoke, FaultTarget::element(2), 1, FaultAction::block()});
  auto first = std::async(std::launch::async, [&] { return run("ctrl+s"); });
  ASSERT_TRUE(faults.wait_until_blocked(held, 1, 60s));
  EXPECT_FALSE(windows.is_enabled(kAccelTarget));
  faults.release(held);
  EXPECT_EQ(first.get(), AcceleratorInvokeResult::invoked());
  EXPECT_TRUE(windows.is_enabled(kAccelTarget));

  // Restored also when Invoke fails.
  faults.add(
      {Call::invoke, FaultTarget::element(2), std::nullopt, FaultAction::fail_hresult(accel_test_hr(0x80004005))});
  EXPECT_EQ(run("ctrl+s").kind, Kind::failed);
  EXPECT_TRUE(windows.is_enabled(kAccelTarget));
}

TEST_F(AcceleratorInvokeFixture, ADisabledXamlRootStaysDisabled) {
  load(Json::array({{{"id", 2}, {"accelerator_key", "Ctrl+S"}, {"patterns", {"Invoke"}}}}), "ApplicationFrameWindow",
       false);
  EXPECT_EQ(run("ctrl+s"), AcceleratorInvokeResult::invoked());
  EXPECT_FALSE(desktop->windows().is_enabled(kAccelTarget));
}

TEST_F(AcceleratorInvokeFixture, AnOrdinaryWindowIsNeverDisabled) {
  load(Json::array({{{"id", 2}, {"accelerator_key", "Ctrl+S"}, {"patterns", {"Invoke"}}}}), "EditorMainWindow");
  const auto enable = desktop->faults().add({Call::enable_window, std::nullopt, std::nullopt, FaultAction::delay(0ns)});
  EXPECT_EQ(run("ctrl+s"), AcceleratorInvokeResult::invoked());
  EXPECT_EQ(desktop->faults().hits(enable), 0u);
}

// Each checkpoint: the seam call just before it is held, the caller gives up,
// then the call goes on; nothing reaches the application.
TEST_F(AcceleratorInvokeFixture, AnAbandonedScanActsOnNothing) {
  load(Json::array({{{"id", 2}, {"accelerator_key", "Ctrl+S"}, {"patterns", {"Invoke"}}},
                    {{"id", 3}, {"accelerator_key", "Ctrl+S"}, {"patterns", {"Toggle"}}}}));
  const struct {
    Call call;
    std::optional<std::uint32_t> nth;
  } held_calls[] = {
      {Call::get_current_property, 1},     // before the match test
      {Call::query_pattern_interface, 1},  // before the test once the interface is there
      {Call::enable_window, 1},            // the guard, before the last test
  };
  for (const auto& held_call : held_calls) {
    auto& faults = desktop->faults();
    faults.clear();
    const auto held = faults.add({held_call.call, std::nullopt, held_call.nth, FaultAction::block()});
    auto abandoned = std::make_shared<std::atomic<bool>>(false);
    auto result = accel_body_async(*desktop, abandoned, "ctrl+s");
    ASSERT_TRUE(faults.wait_until_blocked(held, 1, 60s)) << platform::sim::call_name(held_call.call);
    abandoned->store(true);
    faults.release(held);
    EXPECT_EQ(result.get().kind, Kind::not_found) << platform::sim::call_name(held_call.call);
    EXPECT_TRUE(desktop->acts().empty()) << platform::sim::call_name(held_call.call);
    EXPECT_TRUE(desktop->windows().is_enabled(kAccelTarget));
  }
}

TEST_F(AcceleratorInvokeFixture, AHungProviderTimesTheCallerOutAndKeepsTheGate) {
  load(Json::array({{{"id", 2}, {"accelerator_key", "Ctrl+S"}, {"patterns", {"Invoke"}}}}));
  const auto exceeded = AcceleratorInvokeResult::failed(
      "UIA accelerator scan exceeded 4000ms; a UIA provider in the target app is likely unresponsive");
  auto& faults = desktop->faults();
  const auto hung = faults.add({Call::find_all, std::nullopt, std::nullopt, FaultAction::block()});
  auto first = std::async(std::launch::async, [&] { return run("ctrl+s"); });
  ASSERT_TRUE(faults.wait_until_blocked(hung, 1, 60s));
  clock.await_waiters(1);
  clock.advance(4s);
  EXPECT_EQ(first.get(), exceeded);
  EXPECT_EQ(gate->state(), SingleFlightState{SingleFlightInFlight{true}});
  // The worker still runs: the next hotkey gets the same error at once.
  EXPECT_EQ(run("ctrl+s"), exceeded);
  faults.release(hung);
  ASSERT_TRUE(await_uia_workers_idle(60s));
  EXPECT_EQ(gate->state(), SingleFlightState{SingleFlightIdle{}});
  // The abandoned worker never invoked anything.
  EXPECT_TRUE(desktop->acts().empty());
  EXPECT_EQ(run("ctrl+s"), AcceleratorInvokeResult::invoked());
}

TEST_F(AcceleratorInvokeFixture, AWorkerThatCannotStartOrEndsSilentlyFailsTheRoute) {
  load(Json::array({{{"id", 2}, {"accelerator_key", "Ctrl+S"}, {"patterns", {"Invoke"}}}}));
  const auto exceeded = AcceleratorInvokeResult::failed(
      "UIA accelerator scan exceeded 4000ms; a UIA provider in the target app is likely unresponsive");
  UiaWorkerEnv no_thread{*desktop, clock, [](const std::string&, std::function<void()>) { return false; }};
  EXPECT_EQ(run_accelerator_invoke_job(no_thread, "ctrl+s", kAccelTarget, gate), exceeded);
  desktop->faults().add({Call::set_thread_dpi_awareness_context, std::nullopt, 1, FaultAction::fail(5)});
  EXPECT_EQ(run_accelerator_invoke_job(*env, "ctrl+s", kAccelTarget, gate), exceeded);
  EXPECT_EQ(gate->state(), SingleFlightState{SingleFlightIdle{}});
  EXPECT_TRUE(desktop->acts().empty());
}

}  // namespace
}  // namespace zor::driver::platform_windows::uia
