#include "driver/platform-windows/tools/click/winui3_invoke.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "common/clock.h"
#include "common/tests/bounded_wait.h"
#include "driver/platform-windows/tools/click/click_facilities.h"
#include "platform/sim/desktop.h"

namespace zor::driver::platform_windows::tools::click {
namespace {

using platform::WindowId;
using platform::sim::SimDesktop;

constexpr WindowId kWinUiWindow{0x500};

constexpr const char* kWinUiDesktop = R"({
  "processes": [{"pid": 100, "image": "C:\\Apps\\app.exe"}],
  "windows": [
    {"id": "winui", "hwnd": 1280, "class": "WinUIDesktopWin32WindowClass", "pid": 100, "rect": [0, 0, 200, 100]},
    {"id": "longer", "hwnd": 1536, "class": "WinUIDesktopWin32WindowClassX", "pid": 100, "rect": [0, 0, 200, 100]},
    {"id": "lower", "hwnd": 1792, "class": "winuidesktopwin32windowclass", "pid": 100, "rect": [0, 0, 200, 100]}
  ]
})";

// Canned answers of the two blocking parts; records what the invoke got.
class WinUiFacilities final : public ClickFacilities {
 public:
  using ClickFacilities::ClickFacilities;
  ~WinUiFacilities() override {
    if (destroyed) destroyed->set_value();
  }

  bool winui3_window_check(WindowId) override {
    if (check_fails) throw std::runtime_error("class read failed");
    return is_winui3;
  }
  uia::RepeatedInvokeOutcome winui3_repeated_invoke(const platform::ElementRef&, bool is_msaa, WindowId,
                                               std::uint64_t count) override {
    ++invokes;
    invoked_count = count;
    invoked_msaa = is_msaa;
    if (entered) entered->set_value();
    if (hold) hold->wait();
    if (invoke_throws) throw std::runtime_error("invoke task died");
    finished.fetch_add(1);
    if (ran_to_end) ran_to_end->fetch_add(1);
    return outcome;
  }

  bool is_winui3 = true;
  bool check_fails = false;
  bool invoke_throws = false;
  uia::RepeatedInvokeOutcome outcome{.attempted = true};
  std::atomic<int> invokes{0};
  std::atomic<int> finished{0};
  std::uint64_t invoked_count = 0;
  bool invoked_msaa = false;
  std::shared_ptr<std::promise<void>> entered;
  std::shared_future<void> const* hold = nullptr;
  std::shared_ptr<std::promise<void>> destroyed;
  std::shared_ptr<std::atomic<int>> ran_to_end;
};

struct WinUiWorld {
  WinUiWorld() {
    auto loaded = SimDesktop::from_text(kWinUiDesktop, clock);
    EXPECT_TRUE(loaded) << (loaded ? "" : loaded.error());
    desktop = std::move(loaded).value();
    facilities = std::make_shared<WinUiFacilities>(*desktop);
  }

  Winui3InvokeRequest request(const char* button, std::uint64_t count, bool element) const {
    ClickTarget target{.pid = 100, .exact_window = true, .window = kWinUiWindow};
    if (element) {
      target.element = resolved_element_from_row(
          "s00000001:7", 7, core::snapshot::SnapshotRow({platform::ElementRef{}, std::nullopt}));
    }
    return Winui3InvokeRequest{std::move(target), button, kWinUiWindow, count, 100};
  }

  ManualClock clock;
  std::unique_ptr<SimDesktop> desktop;
  std::shared_ptr<WinUiFacilities> facilities;
};

std::string winui_text(const contract::ToolResult& result) {
  return result.content.empty() ? std::string() : std::get<contract::TextContent>(result.content[0]).text;
}

const std::string kDroppedMessage =
    "Background delivery is not available for target window class 'WinUIDesktopWin32WindowClass' on this event kind "
    "(mouse_click). Retry this action with delivery_mode:\"foreground\"; Zor Driver will activate the target for the "
    "action and restore the previous foreground afterward.";

TEST(WinUi3Invoke, DeclinesInvokesOrRefuses) {
  enum class Want { declined, invoked, refused };
  struct Row {
    const char* name;
    const char* button;
    std::uint64_t count;
    bool element;
    std::function<void(WinUiFacilities&)> setup;
    Want want;
    std::string text;  // for Want::invoked
    int invokes;
  };
  const auto none = [](WinUiFacilities&) {};
  const Row rows[] = {
      {"another class", "right", 2, true, [](WinUiFacilities& f) { f.is_winui3 = false; }, Want::declined, "", 0},
      {"a failed check", "right", 2, true, [](WinUiFacilities& f) { f.check_fails = true; }, Want::declined, "", 0},
      {"left double on an element", "left", 2, true, none, Want::invoked,
       "✅ Double-invoked WinUI3 element [7] x2 via UIA (pid 100, background, no foreground swap).", 1},
      {"left triple on an element", "left", 3, true, none, Want::invoked,
       "✅ Double-invoked WinUI3 element [7] x3 via UIA (pid 100, background, no foreground swap).", 1},
      {"right click", "right", 1, true, none, Want::refused, "", 0},
      {"middle double", "middle", 2, true, none, Want::refused, "", 0},
      {"double without an element", "left", 2, false, none, Want::refused, "", 0},
      {"single left on an element", "left", 1, true, none, Want::refused, "", 0},
      {"invoke error never falls back", "left", 2, true,
       [](WinUiFacilities& f) { f.outcome = {.attempted = true, .error = "UIA Invoke #1: failed"}; }, Want::refused,
       "", 1},
      {"invoke not attempted", "left", 2, true, [](WinUiFacilities& f) { f.outcome = {}; }, Want::refused, "", 1},
      {"invoke task died", "left", 2, true, [](WinUiFacilities& f) { f.invoke_throws = true; }, Want::refused, "", 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    WinUiWorld world;
    row.setup(*world.facilities);
    core::tool::CallContext context;
    auto got =
        double_invoke_winui3_element(world.facilities, context, world.request(row.button, row.count, row.element));
    ASSERT_TRUE(got.has_value()) << got.error().text;
    EXPECT_EQ(world.facilities->invokes.load(), row.invokes);
    switch (row.want) {
      case Want::declined: EXPECT_FALSE(got->has_value()); break;
      case Want::invoked:
        ASSERT_TRUE(got->has_value());
        EXPECT_EQ(winui_text(**got), row.text);
        EXPECT_FALSE((*got)->is_error.value_or(false));
        EXPECT_FALSE((*got)->structured_content);
        EXPECT_EQ(world.facilities->invoked_count, row.count);
        EXPECT_FALSE(world.facilities->invoked_msaa);
        break;
      case Want::refused:
        ASSERT_TRUE(got->has_value());
        EXPECT_TRUE((*got)->is_error.value_or(false));
        EXPECT_EQ(winui_text(**got), kDroppedMessage);
        ASSERT_TRUE((*got)->structured_content);
        EXPECT_EQ((*got)->structured_content->dump(),
                  Json({{"target_class", "WinUIDesktopWin32WindowClass"},
                        {"event_kind", "mouse_click"},
                        {"effect", "refused"},
                        {"code", "background_unavailable"},
                        {"suggestion", "Retry this action with delivery_mode:\"foreground\"."},
                        {"escalation",
                         {{"recommended", "foreground"},
                          {"reason",
                           "background input is dropped by this surface; retry this action with "
                           "delivery_mode:\"foreground\"."}}}})
                      .dump());
        break;
    }
  }
}

TEST(WinUi3Invoke, AStoppedCallLeavesItsTaskRunningToItsEnd) {
  WinUiWorld world;
  std::promise<void> release;
  const std::shared_future<void> released = release.get_future().share();
  world.facilities->entered = std::make_shared<std::promise<void>>();
  std::future<void> entered = world.facilities->entered->get_future();
  world.facilities->hold = &released;

  std::stop_source stop;
  core::tool::CallContext context;
  context.stop = stop.get_token();
  std::optional<std::expected<std::optional<contract::ToolResult>, core::tool::BlockingStepFailure>> outcome;
  std::thread call([&] {
    outcome = double_invoke_winui3_element(world.facilities, context, world.request("left", 2, true));
  });
  ::zor::testing_support::await_signal(entered);
  world.clock.await_waiters(1);
  stop.request_stop();
  call.join();
  ASSERT_TRUE(outcome.has_value());
  ASSERT_FALSE(outcome->has_value());
  EXPECT_EQ(outcome->error().kind, core::tool::BlockingStepFailure::Kind::abandoned);
  EXPECT_EQ(world.facilities->finished.load(), 0) << "the call did not wait for its task";

  // The task still holds its own share of the facilities, finishes its
  // invoke and only then lets go of them.
  auto destroyed = std::make_shared<std::promise<void>>();
  std::future<void> gone = destroyed->get_future();
  world.facilities->destroyed = destroyed;
  auto ran_to_end = std::make_shared<std::atomic<int>>(0);
  world.facilities->ran_to_end = ran_to_end;
  world.facilities.reset();
  release.set_value();
  ::zor::testing_support::await_signal(gone);
  EXPECT_EQ(ran_to_end->load(), 1);
}

}  // namespace
}  // namespace zor::driver::platform_windows::tools::click
