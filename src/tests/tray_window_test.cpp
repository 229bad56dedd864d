// The tray window: where it is placed for the icon, and the clicks that
// show and hide it on the demo desktop.
#include "src/app/tray_window.h"

#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <limits>
#include <thread>

#include <boost/asio/thread_pool.hpp>

#include "platform/sim/desktop.h"

namespace zor::app {
namespace {

namespace pf = ::zor::platform;
using namespace std::chrono_literals;
using shell::TrayEvent;

TrayEvent click(std::int32_t x, std::int32_t y, std::int32_t size, TrayEvent::Units units = TrayEvent::Units::physical,
                TrayEvent::Button button = TrayEvent::Button::left, bool up = true,
                TrayEvent::Kind kind = TrayEvent::Kind::click) {
  TrayEvent event;
  event.kind = kind;
  event.button = button;
  event.up = up;
  event.units = units;
  event.rect = shell::TrayRect{{x, y}, {size, size}};
  return event;
}

TEST(TrayWindowPlace, RoundingAndLimits) {
  EXPECT_EQ(tray_round(0.5), 1);
  EXPECT_EQ(tray_round(-0.5), -1);
  EXPECT_EQ(tray_round(2.5), 3);
  EXPECT_EQ(tray_round(1.49), 1);
  EXPECT_EQ(tray_round(std::nan("")), 0);
  EXPECT_EQ(tray_round(2147483647.0), 2147483647);
  EXPECT_EQ(tray_round(2147483648.0), 2147483647);
  EXPECT_EQ(tray_round(-2147483648.0), -2147483648);
  EXPECT_EQ(tray_round(-2147483649.0), -2147483648);
  EXPECT_EQ(tray_round(1e300), 2147483647);
}

TEST(TrayWindowPlace, BelowTheIconUnlessThatLeavesTheWorkArea) {
  struct Case {
    const char* label;
    TrayEvent event;
    double scale, width, height;
    std::optional<std::int32_t> work_bottom;
    TrayPlacement place;
  };
  const Case cases[] = {
      // Taskbar at the top (work area from 40 down): below the icon, a 6 px gap.
      {"100 %, taskbar at the top", click(1800, 8, 24), 1.0, 300, 270, 1080, {1662, 38}},
      // 150 %, logical rectangle × 1.5, a 9 px gap.
      {"150 %, logical", click(1200, 10, 16, TrayEvent::Units::logical), 1.5, 450, 405, 1620, {1587, 48}},
      // Taskbar at the bottom (work area ends at 1040): above the icon.
      {"taskbar at the bottom", click(1800, 1048, 24), 1.0, 300, 270, 1040, {1662, 772}},
      {"exactly at the work area's end", click(1800, 0, 24), 1.0, 300, 270, 300, {1662, 30}},
      {"one past it", click(1800, 0, 24), 1.0, 300, 271, 300, {1662, -277}},
      {"no work area known", click(1800, 1048, 24), 1.0, 300, 270, std::nullopt, {1662, 1078}},
      {"odd width rounds away from zero", click(0, 0, 1), 1.0, 2, 10, std::nullopt, {-1, 7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(tray_window_position(c.event, c.scale, c.width, c.height, c.work_bottom), c.place);
  }
}

struct TrayOnDesktop {
  std::unique_ptr<pf::sim::SimDesktop> desktop;
  boost::asio::thread_pool runtime{1};
  std::unique_ptr<shell::Shell> shell;
  std::thread main;
  std::mutex mutex;
  std::vector<std::string> events;

  TrayOnDesktop() {
    auto made = pf::sim::SimDesktop::from_json(Json::parse(pf::sim::demo_fixture_text()));
    if (!made) throw std::runtime_error(made.error());
    desktop = std::move(*made);
    shell::Shell::Options options;
    options.platform = desktop.get();
    options.runtime = runtime.get_executor();
    options.context = app_context();
    options.record_lifecycle = true;
    shell = std::make_unique<shell::Shell>(std::move(options));
    shell->set_page_sink([this](std::string_view label, std::string_view event, const Json&) {
      std::lock_guard lock(mutex);
      events.push_back(std::string(label) + " " + std::string(event));
    });
    auto ready = std::make_shared<std::promise<void>>();
    shell->set_setup([ready](shell::Shell&) { ready->set_value(); });
    auto started = ready->get_future();
    main = std::thread([this] { shell->run(); });
    if (started.wait_for(10s) != std::future_status::ready) throw std::runtime_error("no set-up");
  }
  ~TrayOnDesktop() {
    shell->exit(0);
    main.join();
    runtime.join();
  }
  template <class F>
  auto on_main(F task) -> decltype(task()) {
    std::packaged_task<decltype(task())()> packaged(std::move(task));
    auto result = packaged.get_future();
    if (!shell->run_on_main_thread([&packaged] { packaged(); })) throw std::runtime_error("the loop has ended");
    if (result.wait_for(10s) != std::future_status::ready) throw std::runtime_error("the main thread is stuck");
    return result.get();
  }
  void deliver(const TrayEvent& event) {
    on_main([&] {
      on_tray_icon_event(*shell, event);
      return 0;
    });
  }
  bool visible() { return on_main([&] { return shell->is_visible("tray").value_or(false); }); }
  std::size_t changed() {
    std::lock_guard lock(mutex);
    return static_cast<std::size_t>(std::count(events.begin(), events.end(), "tray changed"));
  }
};

TEST(TrayWindowClicks, AReleaseTogglesItAndOtherEventsDoNothing) {
  TrayOnDesktop t;
  for (const auto button : {TrayEvent::Button::left, TrayEvent::Button::right, TrayEvent::Button::middle}) {
    SCOPED_TRACE(static_cast<int>(button));
    const std::size_t before = t.changed();
    t.deliver(click(1800, 8, 24, TrayEvent::Units::physical, button));
    EXPECT_TRUE(t.visible());
    EXPECT_EQ(t.changed(), before + 1);
    const auto place = t.on_main([&] { return t.shell->outer_position("tray"); });
    ASSERT_TRUE(place);
    EXPECT_EQ(place->y, 8 + 24 + 6);
    t.deliver(click(1800, 8, 24, TrayEvent::Units::physical, button));
    EXPECT_FALSE(t.visible());
    EXPECT_EQ(t.changed(), before + 1);
  }
  for (const TrayEvent& ignored :
       {click(1800, 8, 24, TrayEvent::Units::physical, TrayEvent::Button::left, false),
        click(1800, 8, 24, TrayEvent::Units::physical, TrayEvent::Button::left, true, TrayEvent::Kind::double_click),
        click(1800, 8, 24, TrayEvent::Units::physical, TrayEvent::Button::left, true, TrayEvent::Kind::enter),
        click(1800, 8, 24, TrayEvent::Units::physical, TrayEvent::Button::left, true, TrayEvent::Kind::move),
        click(1800, 8, 24, TrayEvent::Units::physical, TrayEvent::Button::left, true, TrayEvent::Kind::leave)}) {
    t.deliver(ignored);
    EXPECT_FALSE(t.visible());
  }
}

}  // namespace
}  // namespace zor::app
