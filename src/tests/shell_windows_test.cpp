// The shell's five windows on the simulated demo desktop: how they are
// created, what the desktop's own tools see of them, the window operations
// and their failures.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>

#include <boost/asio/thread_pool.hpp>

#include "lib/image/png_decode.h"
#include "driver/platform-windows/desktop_session/desktop_capture.h"
#include "driver/platform-windows/win32/top_level_windows.h"
#include "platform/accessibility.h"
#include "platform/compositor.h"
#include "platform/displays.h"
#include "platform/input.h"
#include "platform/processes.h"
#include "platform/shell.h"
#include "platform/sim/desktop.h"
#include "platform/sim/faults.h"
#include "platform/text.h"
#include "platform/windows.h"
#include "src/shell/shell.h"

namespace zor::app::shell {
namespace {

namespace pf = ::zor::platform;
using namespace std::chrono_literals;
using pf::sim::Call;
using pf::sim::FaultAction;
using pf::sim::FaultRule;
using pf::sim::FaultTarget;

Json demo(std::optional<std::uint32_t> dpi = std::nullopt, std::optional<pf::Rect> screen = std::nullopt) {
  Json fixture = Json::parse(pf::sim::demo_fixture_text());
  if (dpi) fixture["desktop"]["dpi"] = *dpi;
  if (screen) fixture["desktop"]["rect"] = Json::array({screen->left, screen->top, screen->right, screen->bottom});
  return fixture;
}

struct ShellOnDesktop {
  std::unique_ptr<pf::sim::SimDesktop> desktop;
  boost::asio::thread_pool runtime{1};
  std::unique_ptr<Shell> shell;
  std::thread main;
  int code = -1;

  explicit ShellOnDesktop(const Json& fixture) {
    auto made = pf::sim::SimDesktop::from_json(fixture);
    if (!made) throw std::runtime_error(made.error());
    desktop = std::move(*made);
  }
  // Starts the shell; false when its set-up step was not reached.
  bool start() {
    Shell::Options options;
    options.platform = desktop.get();
    options.runtime = runtime.get_executor();
    options.context = app::app_context();
    options.record_lifecycle = true;
    shell = std::make_unique<Shell>(std::move(options));
    // Set by the set-up step, or (false) when the loop ended without it.
    auto ready = std::make_shared<std::promise<bool>>();
    auto once = std::make_shared<std::once_flag>();
    shell->set_setup([ready, once](Shell&) { std::call_once(*once, [&] { ready->set_value(true); }); });
    auto started = ready->get_future();
    main = std::thread([this, ready, once] {
      code = shell->run();
      std::call_once(*once, [&] { ready->set_value(false); });
    });
    return started.wait_for(10s) == std::future_status::ready && started.get();
  }
  template <class F>
  auto on_main(F task) -> decltype(task()) {
    std::packaged_task<decltype(task())()> packaged(std::move(task));
    auto result = packaged.get_future();
    if (!shell->run_on_main_thread([&packaged] { packaged(); })) throw std::runtime_error("the loop has ended");
    if (result.wait_for(10s) != std::future_status::ready) throw std::runtime_error("the main thread is stuck");
    return result.get();
  }
  pf::WindowId id(const char* label) const { return shell->window_id(label).value_or(pf::WindowId{}); }
  std::uint32_t ex_style(const char* label) {
    return static_cast<std::uint32_t>(desktop->windows().window_long(id(label), pf::WindowLong::ex_style).value_or(0));
  }
  std::uint32_t style(const char* label) {
    return static_cast<std::uint32_t>(desktop->windows().window_long(id(label), pf::WindowLong::style).value_or(0));
  }
  void click(pf::Point at) {
    (void)desktop->input().set_cursor_pos(at.x, at.y);
    const pf::InputRecord records[] = {pf::InputRecord::mouse_input({0, 0, 0, pf::mouse_flags::left_down, 0, 0}),
                                       pf::InputRecord::mouse_input({0, 0, 0, pf::mouse_flags::left_up, 0, 0})};
    (void)desktop->input().send_input(records, pf::kInputRecordSize);
  }
  pf::Rect primary_work() {
    const std::vector<pf::MonitorId> monitors = desktop->displays().enum_monitors().value();
    for (const pf::MonitorId m : monitors) {
      const auto info = desktop->displays().monitor_info(m).value();
      if (info.primary) return info.work;
    }
    return {};
  }
  ~ShellOnDesktop() {
    if (shell) shell->exit(0);
    if (main.joinable()) main.join();
    runtime.join();
  }
};

constexpr const char* kLabels[] = {"main", "card", "ring", "aura", "tray"};

TEST(ShellWindows, TheFiveWindowsAsTheDesktopSeesThem) {
  ShellOnDesktop s(demo());
  ASSERT_TRUE(s.start());
  EXPECT_EQ(s.shell->window_labels(), (std::vector<std::string>(std::begin(kLabels), std::end(kLabels))));

  // Top-level windows of our own process, on the desktop's own list.
  const pf::ProcessId self = s.desktop->processes().current_process_id();
  std::vector<pf::WindowId> listed;
  (void)s.desktop->windows().enum_top_level([&](pf::WindowId w) {
    listed.push_back(w);
    return true;
  });
  for (const char* label : kLabels) {
    SCOPED_TRACE(label);
    const pf::WindowId w = s.id(label);
    ASSERT_TRUE(w);
    EXPECT_NE(std::find(listed.begin(), listed.end(), w), listed.end());
    EXPECT_EQ(s.desktop->windows().thread_process(w).value().process, self);
  }

  struct Row {
    const char* label;
    bool visible, taskbar_button, topmost, no_activate, resize_border;
  };
  const Row rows[] = {
      {"main", true, true, false, false, true},   {"card", false, false, true, true, false},
      {"ring", false, false, false, true, false}, {"aura", false, false, true, false, false},
      {"tray", false, false, true, false, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    EXPECT_EQ(s.shell->is_visible(r.label).value(), r.visible);
    EXPECT_EQ(s.desktop->windows().is_visible(s.id(r.label)), r.visible);
    EXPECT_EQ((s.ex_style(r.label) & pf::window_ex_style::tool_window) == 0, r.taskbar_button);
    EXPECT_EQ((s.ex_style(r.label) & pf::window_ex_style::topmost) != 0, r.topmost);
    EXPECT_EQ((s.ex_style(r.label) & pf::window_ex_style::no_activate) != 0, r.no_activate);
    EXPECT_EQ((s.style(r.label) & pf::window_style::thick_frame) != 0, r.resize_border);
  }

  // `main`: 1180 × 780 at 100 %, centred on the primary monitor's work area,
  // and the foreground.
  const pf::Rect work = s.primary_work();
  EXPECT_EQ(s.shell->outer_size("main").value(), (PhysicalSize{1180, 780}));
  EXPECT_EQ(s.shell->outer_position("main").value(),
            (PhysicalPosition{work.left + (work.right - work.left - 1180) / 2,
                              work.top + (work.bottom - work.top - 780) / 2}));
  EXPECT_EQ(s.desktop->windows().foreground_window(), s.id("main"));
  EXPECT_EQ(s.shell->scale_factor("main").value(), 1.0);
  EXPECT_EQ(s.shell->outer_size("card").value(), (PhysicalSize{448, 112}));
  EXPECT_EQ(s.shell->outer_size("tray").value(), (PhysicalSize{300, 270}));
}

// The driver's own window listing (what list_windows and get_window_state
// read) finds the shown windows under the program's pid, with their titles.
TEST(ShellWindows, TheWindowToolsListThemUnderTheProgramsPid) {
  ShellOnDesktop s(demo());
  ASSERT_TRUE(s.start());
  const pf::ProcessId self = s.desktop->processes().current_process_id();
  const auto titles = [&] {
    std::vector<std::string> out;
    for (const auto& record : driver::platform_windows::win32::collect_top_level_windows(*s.desktop, self)) {
      out.push_back(record.title);
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  EXPECT_EQ(titles(), std::vector<std::string>{"Vorn"});
  for (const char* label : {"card", "ring", "aura", "tray"}) ASSERT_TRUE(s.shell->show(label));
  EXPECT_EQ(titles(), (std::vector<std::string>{"Vorn", "Vorn", "Vorn is using this computer",
                                                "Vorn is working in this window", "What Vorn is doing"}));
}

TEST(ShellWindows, SizesAreLogicalTimesTheScale) {
  ShellOnDesktop s(demo(144, pf::Rect{0, 0, 2880, 1620}));
  ASSERT_TRUE(s.start());
  EXPECT_EQ(s.shell->scale_factor("main").value(), 1.5);
  EXPECT_EQ(s.shell->outer_size("main").value(), (PhysicalSize{1770, 1170}));
  EXPECT_EQ(s.shell->outer_size("card").value(), (PhysicalSize{672, 168}));
  const pf::Rect work = s.primary_work();
  EXPECT_EQ(s.shell->outer_position("main").value(),
            (PhysicalPosition{work.left + (work.right - work.left - 1770) / 2,
                              work.top + (work.bottom - work.top - 1170) / 2}));
  // The smallest size is logical too: 760 × 560 is 1140 × 840 here.
  ASSERT_TRUE(s.shell->set_size("main", {1000, 800}));
  EXPECT_EQ(s.shell->outer_size("main").value(), (PhysicalSize{1140, 840}));
  const auto monitor = s.shell->primary_monitor().value();
  ASSERT_TRUE(monitor);
  EXPECT_EQ(monitor->scale, 1.5);
  EXPECT_EQ(monitor->size, (PhysicalSize{2880, 1620}));
}

TEST(ShellWindows, MainKeepsItsSmallestSize) {
  ShellOnDesktop s(demo());
  ASSERT_TRUE(s.start());
  struct Case {
    PhysicalSize asked, got;
  };
  const Case cases[] = {{{760, 560}, {760, 560}}, {{759, 559}, {760, 560}}, {{100, 900}, {760, 900}},
                        {{900, 100}, {900, 560}}, {{1000, 700}, {1000, 700}}};
  for (const Case& c : cases) {
    ASSERT_TRUE(s.shell->set_size("main", c.asked));
    EXPECT_EQ(s.shell->outer_size("main").value(), c.got) << c.asked.width << "x" << c.asked.height;
  }
  // The small windows take what the activity windows ask for.
  ASSERT_TRUE(s.shell->set_size("ring", {120, 90}));
  EXPECT_EQ(s.shell->outer_size("ring").value(), (PhysicalSize{120, 90}));
}

TEST(ShellWindows, CardAndRingNeverTakeTheFocusAuraCanAfterCreation) {
  ShellOnDesktop s(demo());
  ASSERT_TRUE(s.start());
  const pf::WindowId main = s.id("main");
  ASSERT_TRUE(s.shell->set_position("card", {10, 10}));
  ASSERT_TRUE(s.shell->set_position("ring", {10, 200}));
  ASSERT_TRUE(s.shell->set_size("ring", {200, 200}));
  ASSERT_TRUE(s.shell->set_position("aura", {10, 500}));
  ASSERT_TRUE(s.shell->set_size("aura", {200, 200}));
  for (const char* label : {"card", "ring", "aura"}) ASSERT_TRUE(s.shell->show(label)) << label;
  // Showing does not move the focus, not even for `aura`.
  EXPECT_EQ(s.desktop->windows().foreground_window(), main);

  s.click({100, 50});
  EXPECT_EQ(s.desktop->windows().foreground_window(), main);
  s.click({100, 300});
  EXPECT_EQ(s.desktop->windows().foreground_window(), main);
  EXPECT_EQ(s.on_main([&] { return s.shell->set_focus("card"); }).error(), "the window card cannot take the focus");
  EXPECT_EQ(s.on_main([&] { return s.shell->set_focus("ring"); }).error(), "the window ring cannot take the focus");
  EXPECT_EQ(s.desktop->windows().foreground_window(), main);

  s.click({100, 600});
  EXPECT_EQ(s.desktop->windows().foreground_window(), s.id("aura"));
  EXPECT_TRUE(s.on_main([&] { return s.shell->set_focus("main"); }));
  EXPECT_EQ(s.desktop->windows().foreground_window(), main);
}

TEST(ShellWindows, OperationsAndTheRequestLog) {
  ShellOnDesktop s(demo());
  ASSERT_TRUE(s.start());
  const std::size_t before = s.shell->request_log().size();
  ASSERT_TRUE(s.shell->show("tray"));
  EXPECT_TRUE(s.shell->is_visible("tray").value());
  ASSERT_TRUE(s.shell->set_always_on_top("ring", true));
  EXPECT_NE(s.ex_style("ring") & pf::window_ex_style::topmost, 0u);
  ASSERT_TRUE(s.shell->set_always_on_top("ring", false));
  EXPECT_EQ(s.ex_style("ring") & pf::window_ex_style::topmost, 0u);
  ASSERT_TRUE(s.shell->set_ignore_cursor_events("aura", true));
  EXPECT_NE(s.ex_style("aura") & pf::window_ex_style::transparent, 0u);
  ASSERT_TRUE(s.shell->set_ignore_cursor_events("aura", false));
  EXPECT_EQ(s.ex_style("aura") & (pf::window_ex_style::transparent | pf::window_ex_style::layered), 0u);
  ASSERT_TRUE(s.shell->set_visible_on_all_workspaces("card", true));
  ASSERT_TRUE(s.shell->hide("tray"));
  EXPECT_FALSE(s.shell->is_visible("tray").value());
  ASSERT_TRUE(s.shell->set_position("tray", {-50, 30}));
  EXPECT_EQ(s.shell->outer_position("tray").value(), (PhysicalPosition{-50, 30}));
  EXPECT_EQ(s.shell->show("nobody").error(), "no window labelled nobody");
  const auto log = s.shell->request_log();
  EXPECT_EQ(std::vector<std::string>(log.begin() + static_cast<std::ptrdiff_t>(before), log.end()),
            (std::vector<std::string>{"show tray", "is_visible tray", "set_always_on_top ring on",
                                      "set_always_on_top ring off", "set_ignore_cursor_events aura on",
                                      "set_ignore_cursor_events aura off", "set_visible_on_all_workspaces card on",
                                      "hide tray", "is_visible tray", "set_position tray -50,30",
                                      "outer_position tray", "show nobody"}));
}

// The taskbar's buttons as its accessibility tree names them ("Vorn - 3"
// while the main window's badge shows 3), read on a thread of their own.
std::vector<std::string> taskbar_buttons(pf::sim::SimDesktop& desktop) {
  std::vector<std::string> names;
  std::thread([&] {
    pf::Accessibility& accessibility = desktop.accessibility();
    (void)accessibility.initialize_com(pf::Apartment::multithreaded);
    {
      auto automation = accessibility.create_automation();
      if (!automation || !*automation) return;
      auto bar = (*automation)->element_from_handle(desktop.window("taskbar"));
      auto everything = (*automation)->create_true_condition();
      if (!bar || !*bar || !everything) return;
      auto buttons = (*bar)->find_all(pf::tree_scope::children, *everything);
      if (!buttons || !*buttons) return;
      for (std::int32_t i = 0; i < (*buttons)->length().value_or(0); ++i) {
        auto button = (*buttons)->element(i);
        if (!button || !*button) continue;
        auto name = (*button)->current_property(pf::uia_property::name);
        const std::u16string* text = name ? name->as_string() : nullptr;
        names.push_back(text ? pf::utf16_to_utf8(*text) : "<no name>");
      }
    }
    accessibility.uninitialize_com();
  }).join();
  return names;
}

// The badge is the main window's taskbar overlay: the desktop keeps one
// value however many calls set it, and null, 0 or a negative count clear
// it; the tray has no button to show one on.
TEST(ShellWindows, TheBadgeIsOneOverlayOnTheMainWindowsTaskbarButton) {
  ShellOnDesktop s(demo());
  ASSERT_TRUE(s.start());
  const auto has_vorn = [](const std::vector<std::string>& names, const std::string& name) {
    return std::count(names.begin(), names.end(), name) == 1 &&
           std::count_if(names.begin(), names.end(), [](const std::string& n) { return n.starts_with("Vorn"); }) == 1;
  };
  EXPECT_TRUE(has_vorn(taskbar_buttons(*s.desktop), "Vorn"));
  for (int count = 1; count <= 1000; ++count) ASSERT_TRUE(s.shell->set_badge_count("main", count)) << count;
  EXPECT_TRUE(has_vorn(taskbar_buttons(*s.desktop), "Vorn - 1000"));
  for (const std::optional<std::int64_t> clear : {std::optional<std::int64_t>(), std::optional<std::int64_t>(0),
                                                  std::optional<std::int64_t>(-2)}) {
    ASSERT_TRUE(s.shell->set_badge_count("main", 7));
    EXPECT_TRUE(has_vorn(taskbar_buttons(*s.desktop), "Vorn - 7"));
    ASSERT_TRUE(s.shell->set_badge_count("main", clear));
    EXPECT_TRUE(has_vorn(taskbar_buttons(*s.desktop), "Vorn")) << clear.value_or(-100);
  }
  // A tool window's overlay is kept and shown nowhere.
  ASSERT_TRUE(s.shell->show("tray"));
  ASSERT_TRUE(s.shell->set_badge_count("tray", 2));
  EXPECT_TRUE(has_vorn(taskbar_buttons(*s.desktop), "Vorn"));
  EXPECT_EQ(s.shell->set_badge_count("nobody", 1).error(), "no window labelled nobody");
  // The taskbar list's failure is the shell's answer.
  s.desktop->faults().add(FaultRule{Call::set_overlay_icon, FaultTarget::window(s.id("main")), std::nullopt,
                                    FaultAction::fail_hresult(pf::hresult::access_denied)});
  EXPECT_EQ(s.shell->set_badge_count("main", 4).error(), "[WinError -2147024891] Access is denied.");
  EXPECT_EQ(s.shell->request_log().back(), "set_badge_count main 4");
  // The request log keeps its last entries only.
  for (std::size_t i = 0; i <= Shell::kRequestLogLimit; ++i) (void)s.shell->is_visible("main");
  const auto log = s.shell->request_log();
  EXPECT_EQ(log.size(), Shell::kRequestLogLimit);
  EXPECT_EQ(std::count(log.begin(), log.end(), "is_visible main"), static_cast<std::ptrdiff_t>(Shell::kRequestLogLimit));
}

// A drag of the main window's title strip: the desktop's move loop moves the
// window by the pointer's travel from where it was when the drag began,
// until the primary button is released; its size stays, and it takes the
// mouse meanwhile. A right button's release does not end it.
TEST(ShellWindows, ADragMovesTheWindowByThePointersTravelUntilTheRelease) {
  ShellOnDesktop s(demo());
  ASSERT_TRUE(s.start());
  const PhysicalPosition from = s.shell->outer_position("main").value();
  const PhysicalSize size = s.shell->outer_size("main").value();
  const pf::Point press{from.x + 300, from.y + 20};
  ASSERT_TRUE(s.desktop->person_mouse_move(press));
  ASSERT_TRUE(s.desktop->person_mouse_button(pf::mouse_flags::left_down));
  ASSERT_TRUE(s.on_main([&] { return s.shell->start_dragging("main"); }));
  ASSERT_TRUE(s.desktop->person_mouse_move({press.x + 40, press.y + 25}));
  EXPECT_EQ(s.shell->outer_position("main").value(), (PhysicalPosition{from.x + 40, from.y + 25}));
  ASSERT_TRUE(s.desktop->person_mouse_button(pf::mouse_flags::right_down));
  ASSERT_TRUE(s.desktop->person_mouse_button(pf::mouse_flags::right_up));
  ASSERT_TRUE(s.desktop->person_mouse_move({press.x - 120, press.y + 200}));
  EXPECT_EQ(s.shell->outer_position("main").value(), (PhysicalPosition{from.x - 120, from.y + 200}));
  ASSERT_TRUE(s.desktop->person_mouse_button(pf::mouse_flags::left_up));
  ASSERT_TRUE(s.desktop->person_mouse_move({press.x + 500, press.y + 500}));
  EXPECT_EQ(s.shell->outer_position("main").value(), (PhysicalPosition{from.x - 120, from.y + 200}));
  EXPECT_EQ(s.shell->outer_size("main").value(), size);

  // A drag begun while the button is up (a press the desktop never saw)
  // follows the pointer until the next release, as Windows' loop does;
  // SetCursorPos moves it too.
  const PhysicalPosition at = s.shell->outer_position("main").value();
  const pf::Point cursor = s.desktop->input().cursor_pos().value();
  ASSERT_TRUE(s.on_main([&] { return s.shell->start_dragging("main"); }));
  ASSERT_TRUE(s.desktop->input().set_cursor_pos(cursor.x - 10, cursor.y - 10));
  EXPECT_EQ(s.shell->outer_position("main").value(), (PhysicalPosition{at.x - 10, at.y - 10}));
  ASSERT_TRUE(s.desktop->person_mouse_button(pf::mouse_flags::left_down));
  ASSERT_TRUE(s.desktop->person_mouse_button(pf::mouse_flags::left_up));
  ASSERT_TRUE(s.desktop->person_mouse_move({cursor.x + 300, cursor.y}));
  EXPECT_EQ(s.shell->outer_position("main").value(), (PhysicalPosition{at.x - 10, at.y - 10}));
  EXPECT_EQ(s.on_main([&] { return s.shell->start_dragging("nobody"); }).error(), "no window labelled nobody");

  // A hidden window is not dragged: the pointer's moves and buttons go on
  // to the desktop's windows.
  const PhysicalPosition tray = s.shell->outer_position("tray").value();
  ASSERT_FALSE(s.shell->is_visible("tray").value());
  ASSERT_TRUE(s.on_main([&] { return s.shell->start_dragging("tray"); }));
  ASSERT_TRUE(s.desktop->person_mouse_move({cursor.x + 40, cursor.y + 40}));
  EXPECT_EQ(s.shell->outer_position("tray").value(), tray);
}

TEST(ShellWindows, InjectedFaults) {
  ShellOnDesktop s(demo());
  ASSERT_TRUE(s.start());
  auto& faults = s.desktop->faults();
  const auto card = FaultTarget::window(s.id("card"));
  faults.add(FaultRule{Call::window_long, card, std::nullopt, FaultAction::fail(5)});
  faults.add(FaultRule{Call::dpi_for_window, card, std::nullopt, FaultAction::fail(1400)});
  faults.add(FaultRule{Call::window_rect, card, std::nullopt, FaultAction::fail(1400)});
  faults.add(FaultRule{Call::show_window, card, std::nullopt, FaultAction::fail(5)});
  faults.add(FaultRule{Call::set_window_pos, card, std::nullopt, FaultAction::fail(5)});
  EXPECT_EQ(s.shell->is_visible("card").error(), "[WinError 5] Access is denied.");
  EXPECT_EQ(s.shell->scale_factor("card").error(), "[WinError 1400] Invalid window handle.");
  EXPECT_EQ(s.shell->outer_size("card").error(), "[WinError 1400] Invalid window handle.");
  EXPECT_EQ(s.shell->outer_position("card").error(), "[WinError 1400] Invalid window handle.");
  EXPECT_EQ(s.shell->show("card").error(), "[WinError 5] Access is denied.");
  EXPECT_EQ(s.shell->set_size("card", {10, 10}).error(), "[WinError 5] Access is denied.");
  // The other windows are untouched.
  EXPECT_TRUE(s.shell->is_visible("main").value());
  EXPECT_EQ(s.shell->outer_size("main").value(), (PhysicalSize{1180, 780}));

  faults.add(FaultRule{Call::enum_display_monitors, std::nullopt, std::nullopt, FaultAction::null_result()});
  const auto none = s.shell->primary_monitor();
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ(*none, std::nullopt);
}

TEST(ShellWindows, AWindowThatCannotBeMadeStopsTheStart) {
  ShellOnDesktop s(demo());
  s.desktop->faults().add(FaultRule{Call::create_window_ex, std::nullopt, 3, FaultAction::fail(8)});
  EXPECT_FALSE(s.start());
  s.main.join();
  EXPECT_EQ(s.code, 1);
  EXPECT_EQ(s.shell->creation_error(), "couldn't create the window ring: [WinError 8] Not enough memory "
                                        "resources are available to process this command.");
  EXPECT_EQ(s.shell->window_labels(), (std::vector<std::string>{"main", "card"}));
}

TEST(ShellWindows, AWindowThatCannotBeKeptOutOfCapturesStopsTheStart) {
  ShellOnDesktop s(demo());
  s.desktop->faults().add(FaultRule{Call::set_window_display_affinity, std::nullopt, std::nullopt, FaultAction::fail(87)});
  EXPECT_FALSE(s.start());
  s.main.join();
  EXPECT_EQ(s.code, 1);
  EXPECT_EQ(s.shell->creation_error(),
            "couldn't keep the window card out of captures: [WinError 87] The parameter is incorrect.");
}

// A whole-desktop capture through the driver's capture entry, with the
// four small windows shown over a red window that fills the screen.
TEST(ShellWindows, TheDesktopCaptureLeavesOutCardRingAndAura) {
  Json fixture = Json::parse(R"({
    "desktop": {"rect": [0, 0, 1920, 1080]},
    "processes": [{"pid": 300, "image": "C:\\Apps\\paint.exe"}],
    "windows": [{"id": "red", "class": "Red", "pid": 300, "rect": [0, 0, 1920, 1080], "content": {"fill": "#FF0000"}}]
  })");
  ShellOnDesktop s(fixture);
  ASSERT_TRUE(s.start());
  struct Place {
    const char* label;
    PhysicalPosition at;
    PhysicalSize size;
  };
  const Place places[] = {{"card", {0, 0}, {300, 100}},
                          {"ring", {0, 150}, {300, 300}},
                          {"aura", {0, 500}, {300, 300}},
                          {"tray", {1600, 0}, {300, 270}}};
  for (const Place& p : places) {
    ASSERT_TRUE(s.shell->set_position(p.label, p.at));
    ASSERT_TRUE(s.shell->set_size(p.label, p.size));
    ASSERT_TRUE(s.shell->show(p.label));
  }
  const auto png = driver::platform_windows::desktop_session::capture_desktop_image(*s.desktop);
  ASSERT_TRUE(png) << png.error();
  auto image = image::decode_png(*png, image::DecodeChannels::rgba);
  ASSERT_TRUE(image) << image.error().text;
  ASSERT_EQ(image->width, 1920u);
  const auto red_at = [&](int x, int y) {
    const std::uint8_t* p = image->pixels.get() + (static_cast<std::size_t>(y) * image->width + x) * 4;
    return p[0] == 0xFF && p[1] == 0 && p[2] == 0;
  };
  EXPECT_TRUE(red_at(150, 50));    // card
  EXPECT_TRUE(red_at(150, 300));   // ring
  EXPECT_TRUE(red_at(150, 650));   // aura
  EXPECT_FALSE(red_at(1750, 135));  // tray
  EXPECT_FALSE(red_at(960, 540));   // main
  EXPECT_TRUE(red_at(1000, 1070));  // beside them all
}

}  // namespace
}  // namespace zor::app::shell
