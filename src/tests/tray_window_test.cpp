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

  // `dpi`: the desktop's (96 is 100 %); `with_tray` false leaves the tray
  // window out of the context.
  explicit TrayOnDesktop(std::uint32_t dpi = 96, bool with_tray = true) {
    Json fixture = Json::parse(pf::sim::demo_fixture_text());
    fixture["desktop"]["dpi"] = dpi;
    auto made = pf::sim::SimDesktop::from_json(fixture);
    if (!made) throw std::runtime_error(made.error());
    desktop = std::move(*made);
    shell::Shell::Options options;
    options.platform = desktop.get();
    options.runtime = runtime.get_executor();
    options.context = app_context();
    if (!with_tray) std::erase_if(options.context.windows, [](const WindowConfig& w) { return w.label == "tray"; });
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

// Each query the handler makes can fail on its own; what it falls back to.
TEST(TrayWindowClicks, FailedQueriesFallBack) {
  struct Case {
    const char* label;
    std::uint32_t dpi;
    std::optional<pf::sim::Call> failing;
    TrayEvent event;
    shell::PhysicalPosition place;  // the window's top left afterwards
  };
  // The demo desktop's monitor is 1920 x 1080 with its work area ending at
  // 1040; the icon sits at the top right, so below it is on screen.
  const Case cases[] = {
      // 100 %: a 300 x 270 window centred on the icon, 6 px below it.
      {"all readable, 100 %", 96, std::nullopt, click(1800, 8, 24), {1662, 38}},
      // 150 %: the logical rectangle times 1.5, a 9 px gap, a 450 px window.
      {"all readable, 150 %", 144, std::nullopt, click(1200, 10, 16, TrayEvent::Units::logical), {1587, 48}},
      // The window made 400 px wide first: read, it is centred by that.
      {"size readable", 96, std::nullopt, click(1800, 8, 24), {1612, 38}},
      // The size unreadable at 100 %: 300 x 270 logical at scale 1.
      {"size unreadable", 96, pf::sim::Call::window_rect, click(1800, 8, 24), {1662, 38}},
      // The scale unreadable: 2.0, so a 12 px gap (the size is still read).
      {"scale unreadable", 96, pf::sim::Call::dpi_for_window, click(1800, 8, 24), {1662, 44}},
      // The visibility unreadable: taken as hidden, so placed and shown.
      {"visibility unreadable", 96, pf::sim::Call::window_long, click(1800, 8, 24), {1662, 38}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TrayOnDesktop t(c.dpi);
    const auto id = t.shell->window_id("tray");
    ASSERT_TRUE(id);
    if (std::string_view(c.label).starts_with("size")) {
      ASSERT_TRUE(t.on_main([&] { return t.shell->set_size("tray", shell::PhysicalSize{400, 270}).has_value(); }));
    }
    std::optional<pf::sim::RuleId> rule;
    if (c.failing) {
      rule = t.desktop->faults().add(pf::sim::FaultRule{.call = *c.failing,
                                                 .target = pf::sim::FaultTarget::window(*id),
                                                 .nth = std::nullopt,
                                                 .action = pf::sim::FaultAction::fail(5)});
    }
    t.deliver(click(c.event.rect.position.x, c.event.rect.position.y, c.event.rect.size.width, c.event.units));
    if (rule) {
      EXPECT_GE(t.desktop->faults().hits(*rule), 1u) << "the query was made and failed";
    }
    t.desktop->faults().clear();
    EXPECT_TRUE(t.visible());
    EXPECT_EQ(t.changed(), 1u);
    const auto place = t.on_main([&] { return t.shell->outer_position("tray"); });
    ASSERT_TRUE(place);
    EXPECT_EQ(*place, c.place);
  }
}

TEST(TrayWindowClicks, WithoutATrayWindowNothingHappens) {
  TrayOnDesktop t(96, false);
  const std::size_t requests = t.on_main([&] { return t.shell->request_log().size(); });
  t.deliver(click(1800, 8, 24));
  EXPECT_EQ(t.changed(), 0u);
  EXPECT_EQ(t.on_main([&] { return t.shell->request_log().size(); }), requests);
}

}  // namespace
}  // namespace zor::app
