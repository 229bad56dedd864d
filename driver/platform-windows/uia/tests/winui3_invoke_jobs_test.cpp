#include "driver/platform-windows/uia/winui3_invoke_jobs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/clock.h"
#include "platform/accessibility.h"
#include "platform/sim/desktop.h"

namespace zor::driver::platform_windows::uia {
namespace {

using namespace std::chrono_literals;
using platform::WindowId;
using platform::sim::Call;
using platform::sim::FaultAction;
using platform::sim::SimDesktop;
using platform::sim::ElementAct;
using platform::sim::World;

// A WinUI 3 window with a button and a label, one already marked
// no-activate, and two classes that only look alike.
constexpr const char* kWinUiJobsDesktop = R"({
  "processes": [{"pid": 100, "image": "C:\\Apps\\app.exe"}],
  "windows": [
    {"id": "winui", "hwnd": "0x500", "class": "WinUIDesktopWin32WindowClass", "pid": 100, "rect": [0, 0, 200, 100],
     "uia": {"id": 1, "children": [{"id": 2, "control_type": "Button", "name": "Like", "patterns": ["Invoke"]},
                                   {"id": 3, "control_type": "Text", "name": "Count"}]}},
    {"id": "marked", "hwnd": "0x600", "class": "WinUIDesktopWin32WindowClass", "pid": 100, "rect": [0, 0, 200, 100],
     "ex_style": ["no_activate"],
     "uia": {"id": 4, "children": [{"id": 5, "control_type": "Button", "name": "Like", "patterns": ["Invoke"]}]}},
    {"id": "longer", "hwnd": "0x700", "class": "WinUIDesktopWin32WindowClassX", "pid": 100, "rect": [0, 0, 200, 100]},
    {"id": "lower", "hwnd": "0x800", "class": "winuidesktopwin32windowclass", "pid": 100, "rect": [0, 0, 200, 100]}
  ]
})";

class WinUiJobsTest : public ::testing::Test {
 public:
  void SetUp() override {
    auto loaded = SimDesktop::from_text(kWinUiJobsDesktop, clock_);
    ASSERT_TRUE(loaded) << loaded.error();
    desktop_ = std::move(*loaded);
  }

  WindowId id(const char* name) const { return desktop_->window(name); }

  platform::ElementRef element(const char* window, std::int32_t n) {
    platform::ElementRef found;
    const bool joined = !desktop_->accessibility().initialize_com(platform::Apartment::multithreaded).failed();
    if (auto automation = desktop_->accessibility().create_automation(); automation && *automation) {
      auto root = (*automation)->element_from_handle(id(window));
      auto condition = (*automation)->create_true_condition();
      if (root && *root && condition) {
        if (auto all = (*root)->find_all(platform::tree_scope::descendants, *condition); all && *all) {
          if (auto e = (*all)->element(n)) found = std::move(*e);
        }
      }
    }
    if (joined) desktop_->accessibility().uninitialize_com();
    EXPECT_TRUE(found) << window << " " << n;
    return found;
  }

  bool no_activate(const char* window) const {
    return (*desktop_->windows().window_long(id(window), platform::WindowLong::ex_style) &
            platform::window_ex_style::no_activate) != 0;
  }

  ManualClock clock_;
  std::unique_ptr<SimDesktop> desktop_;
};

TEST_F(WinUiJobsTest, TheWindowClassMustBeExact) {
  EXPECT_TRUE(winui3_window_class_job(*desktop_, id("winui")));
  EXPECT_FALSE(winui3_window_class_job(*desktop_, id("longer")));
  EXPECT_FALSE(winui3_window_class_job(*desktop_, id("lower")));
  EXPECT_FALSE(winui3_window_class_job(*desktop_, WindowId{0x9990}));  // unreadable
  EXPECT_FALSE(winui3_window_class_job(*desktop_, WindowId{}));
}

// One Invoke per click (two at least), 40 ms apart on the desktop's clock,
// the XAML root disabled around each; the first failure ends the run with
// its number and the COM error.
TEST_F(WinUiJobsTest, InvokesOncePerClickWithTheRootDisabledAroundEach) {
  const struct Row {
    const char* name;
    std::uint64_t count;
    std::optional<std::uint32_t> fail_nth;
    std::size_t invokes;
    std::chrono::milliseconds elapsed;
    std::optional<std::string> error;
  } rows[] = {
      {"count 0", 0, std::nullopt, 2, 40ms, std::nullopt},
      {"count 1", 1, std::nullopt, 2, 40ms, std::nullopt},
      {"count 2", 2, std::nullopt, 2, 40ms, std::nullopt},
      {"count 3", 3, std::nullopt, 3, 80ms, std::nullopt},
      {"the second fails", 3, 2, 1, 40ms, "UIA Invoke #1: Unspecified error (0x80004005)"},
      {"the first fails", 2, 1, 0, 0ms, "UIA Invoke #0: Unspecified error (0x80004005)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SetUp();
    auto& faults = desktop_->faults();
    const auto enables = faults.add({Call::enable_window, std::nullopt, std::nullopt, FaultAction::delay(0ns)});
    if (row.fail_nth) {
      faults.add({Call::invoke, std::nullopt, row.fail_nth, FaultAction::fail_hresult(-2147467259)});
    }
    const std::int64_t references = desktop_->live_element_references();
    platform::ElementRef like = element("winui", 0);
    const auto start = clock_.now();
    const RepeatedInvokeOutcome outcome = winui3_repeated_invoke_job(
        *desktop_, {.element = std::move(like), .window = id("winui"), .count = row.count});
    EXPECT_TRUE(outcome.attempted);
    EXPECT_EQ(outcome.error, row.error);
    EXPECT_EQ(desktop_->acts(), std::vector<ElementAct>(row.invokes, ElementAct{Call::invoke, 2}));
    EXPECT_EQ(clock_.now() - start, row.elapsed);
    // Every Invoke that was called (the failed one too) had its root
    // disabled and enabled again.
    const std::size_t called = row.invokes + (row.fail_nth ? 1 : 0);
    EXPECT_EQ(faults.hits(enables), 2 * called);
    EXPECT_TRUE(desktop_->windows().is_enabled(id("winui")));
    EXPECT_FALSE(no_activate("winui"));
    EXPECT_EQ(desktop_->live_element_references(), references);
  }
}

// While an Invoke runs the root is disabled and marked no-activate; a mark
// the window had before stays, one the job added goes.
TEST_F(WinUiJobsTest, TheStyleAndTheEnabledStateDuringAndAfter) {
  for (const char* window : {"winui", "marked"}) {
    SCOPED_TRACE(window);
    SetUp();
    const bool marked_before = no_activate(window);
    auto& faults = desktop_->faults();
    const auto held = faults.add({Call::invoke, std::nullopt, 2, FaultAction::block()});
    platform::ElementRef like = element(window, 0);
    auto job = std::async(std::launch::async, [&] {
      return winui3_repeated_invoke_job(*desktop_, {.element = std::move(like), .window = id(window), .count = 2});
    });
    ASSERT_TRUE(faults.wait_until_blocked(held, 1, 60s));
    EXPECT_FALSE(desktop_->windows().is_enabled(id(window)));
    EXPECT_TRUE(no_activate(window));
    faults.release(held);
    const RepeatedInvokeOutcome outcome = job.get();
    EXPECT_TRUE(outcome.attempted);
    EXPECT_EQ(outcome.error, std::nullopt);
    EXPECT_TRUE(desktop_->windows().is_enabled(id(window)));
    EXPECT_EQ(no_activate(window), marked_before);
  }
  // A root that was disabled before stays disabled.
  SetUp();
  (void)desktop_->windows().enable_window(id("winui"), false);
  EXPECT_TRUE(winui3_repeated_invoke_job(*desktop_, {.element = element("winui", 0), .window = id("winui"), .count = 2})
                  .attempted);
  EXPECT_FALSE(desktop_->windows().is_enabled(id("winui")));
}

TEST_F(WinUiJobsTest, NotAttempted) {
  auto& faults = desktop_->faults();
  const auto styled = faults.add({Call::set_window_long, std::nullopt, std::nullopt, FaultAction::delay(0ns)});
  // No element, or an MSAA object: the window's style is not touched.
  EXPECT_FALSE(winui3_repeated_invoke_job(*desktop_, {.window = id("winui"), .count = 2}).attempted);
  EXPECT_FALSE(
      winui3_repeated_invoke_job(*desktop_, {.element = element("winui", 0), .is_msaa = true, .window = id("winui"),
                                             .count = 2})
          .attempted);
  EXPECT_EQ(faults.hits(styled), 0u);
  // No Invoke pattern: the mark the job set is taken off again.
  EXPECT_FALSE(
      winui3_repeated_invoke_job(*desktop_, {.element = element("winui", 1), .window = id("winui"), .count = 2})
          .attempted);
  EXPECT_EQ(faults.hits(styled), 2u);
  EXPECT_FALSE(no_activate("winui"));
  EXPECT_TRUE(desktop_->acts().empty());
}

}  // namespace
}  // namespace zor::driver::platform_windows::uia
