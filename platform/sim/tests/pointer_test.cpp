#include "platform/sim/internal/pointer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "platform/sim/accessibility.h"
#include "platform/sim/desktop.h"

namespace zor::platform::sim {
namespace {

using namespace std::chrono_literals;

// Two monitors, the left one at a negative origin; a topmost tool window,
// an application with a panel holding a button, a window it owns, a
// hidden, a minimised and a click-through overlay window, and a window
// marked no-activate; one application on another virtual desktop.
constexpr const char* kPointerDesktop = R"({
  "desktop": {"cursor": [10, 10]},
  "monitors": [{"rect": [-1280, -200, 0, 824]}, {"rect": [0, 0, 1920, 1080], "primary": true}],
  "processes": [
    {"pid": 100, "image": "C:\\Apps\\App.exe", "threads": [200]},
    {"pid": 110, "image": "C:\\Apps\\Tool.exe", "threads": [210, 230]}
  ],
  "windows": [
    {"id": "tool", "class": "Tool", "pid": 110, "thread": 210, "ex_style": ["topmost"], "rect": [1800, 0, 1920, 100]},
    {"id": "overlay", "class": "Overlay", "pid": 110, "thread": 210, "ex_style": ["layered", "transparent"],
     "rect": [0, 0, 1920, 1080]},
    {"id": "hidden", "class": "Hidden", "pid": 110, "thread": 210, "visible": false, "rect": [0, 0, 1920, 1080]},
    {"id": "mini", "class": "Mini", "pid": 110, "thread": 210, "minimized": true, "rect": [0, 0, 1920, 1080]},
    {"id": "dialog", "class": "Dialog", "pid": 100, "thread": 200, "owner": "app", "rect": [900, 900, 1000, 1000]},
    {"id": "app", "class": "App", "pid": 100, "thread": 200, "rect": [100, 100, 800, 600],
     "children": [
       {"id": "panel", "class": "Panel", "rect": [100, 100, 400, 400],
        "children": [{"id": "button", "class": "Button", "behaviour": "button", "rect": [150, 150, 250, 200]},
                     {"id": "off", "class": "Button", "enabled": false, "rect": [300, 300, 350, 350]}]}
     ]},
    {"id": "quiet", "class": "Quiet", "pid": 110, "thread": 230, "ex_style": ["no_activate"], "behaviour": "button",
     "rect": [-1000, 0, -500, 500]},
    {"id": "away", "class": "Away", "pid": 110, "thread": 230, "virtual_desktop": "other", "rect": [0, 0, 10, 10],
     "children": [{"id": "away_child", "class": "Child", "rect": [0, 0, 5, 5]}]},
    {"id": "back", "class": "Back", "pid": 110, "thread": 210, "foreground": true, "rect": [0, 0, 1920, 1080],
     "uia": {"control_type": "Window",
             "children": [{"id": 1, "control_type": "Edit"},
                          {"id": 2, "control_type": "Edit", "set_focus": {"delay_ms": 200}},
                          {"id": 3, "control_type": "Edit", "set_focus": "never"}]}}
  ]
})";

class SimPointerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto loaded = SimDesktop::from_text(kPointerDesktop, clock_);
    ASSERT_TRUE(loaded) << loaded.error();
    desktop_ = std::move(*loaded);
  }
  WindowId id(const char* name) const { return desktop_->window(name); }
  std::vector<std::string> z_order() {
    std::vector<std::string> names;
    (void)desktop_->windows().enum_top_level([&](WindowId w) {
      for (const char* name : {"tool", "overlay", "hidden", "mini", "dialog", "app", "quiet", "away", "back"}) {
        if (id(name) == w) names.emplace_back(name);
      }
      return true;
    });
    return names;
  }
  bool topmost(const char* name) {
    const auto style = desktop_->windows().window_long(id(name), WindowLong::ex_style);
    return style && (*style & window_ex_style::topmost) != 0;
  }
  OsResult<void> place(const char* name, WindowId after, std::uint32_t extra = 0) {
    namespace swp = set_window_pos_flags;
    return desktop_->windows().set_window_pos(id(name), after, 0, 0, 0, 0,
                                              swp::no_activate | swp::no_move | swp::no_size | extra);
  }
  std::vector<std::uint32_t> messages(const char* name) {
    std::vector<std::uint32_t> out;
    for (const platform::Message& m : desktop_->received(id(name))) out.push_back(m.message);
    return out;
  }
  std::uint32_t send(std::vector<InputRecord> records) {
    return desktop_->input().send_input(records, kInputRecordSize);
  }

  ManualClock clock_;
  std::unique_ptr<SimDesktop> desktop_;
};

using Order = std::vector<std::string>;

TEST_F(SimPointerTest, SetWindowPosKeepsTheTopmostBandAndMovesOwnedWindows) {
  Windows& windows = desktop_->windows();
  ASSERT_EQ(z_order(), (Order{"tool", "overlay", "hidden", "mini", "dialog", "app", "quiet", "away", "back"}));

  // Topmost: on top, with the window it owns just above it.
  ASSERT_TRUE(place("app", kInsertTopmost));
  EXPECT_EQ(z_order(), (Order{"dialog", "app", "tool", "overlay", "hidden", "mini", "quiet", "away", "back"}));
  EXPECT_TRUE(topmost("app"));
  EXPECT_TRUE(topmost("dialog"));
  EXPECT_EQ(windows.top_window(WindowId{}), id("dialog"));
  EXPECT_EQ(windows.z_order_sibling(id("app"), ZOrderStep::next), id("tool"));
  EXPECT_EQ(windows.z_order_sibling(id("app"), ZOrderStep::previous), id("dialog"));
  EXPECT_EQ(windows.z_order_sibling(id("dialog"), ZOrderStep::previous), WindowId{});
  EXPECT_EQ(windows.z_order_sibling(id("back"), ZOrderStep::next), WindowId{});

  // No longer topmost: on top of the others, below every topmost window.
  ASSERT_TRUE(place("app", kInsertNoTopmost, set_window_pos_flags::no_owner_z_order));
  EXPECT_EQ(z_order(), (Order{"dialog", "tool", "app", "overlay", "hidden", "mini", "quiet", "away", "back"}));
  EXPECT_FALSE(topmost("app"));
  EXPECT_TRUE(topmost("dialog"));
  // A window that is not topmost stays where it is.
  ASSERT_TRUE(place("back", kInsertNoTopmost));
  EXPECT_EQ(z_order().back(), "back");
  // Top: the top of its own band.
  ASSERT_TRUE(place("back", kInsertTop));
  EXPECT_EQ(z_order(), (Order{"dialog", "tool", "back", "app", "overlay", "hidden", "mini", "quiet", "away"}));
  // Bottom: the end, no longer topmost.
  ASSERT_TRUE(place("tool", kInsertBottom));
  EXPECT_EQ(z_order(), (Order{"dialog", "back", "app", "overlay", "hidden", "mini", "quiet", "away", "tool"}));
  EXPECT_FALSE(topmost("tool"));
  // After a window: that window's band.
  ASSERT_TRUE(place("quiet", id("dialog")));
  EXPECT_EQ(z_order(), (Order{"dialog", "quiet", "back", "app", "overlay", "hidden", "mini", "away", "tool"}));
  EXPECT_TRUE(topmost("quiet"));
  ASSERT_TRUE(place("quiet", id("back")));
  EXPECT_EQ(z_order(), (Order{"dialog", "back", "quiet", "app", "overlay", "hidden", "mini", "away", "tool"}));
  EXPECT_FALSE(topmost("quiet"));

  // The topmost bit is the z-order's: SetWindowLongPtrW leaves it.
  const auto previous = windows.set_window_long(id("dialog"), WindowLong::ex_style, window_ex_style::no_activate);
  ASSERT_TRUE(previous);
  EXPECT_EQ(*previous, window_ex_style::topmost);
  EXPECT_EQ(*windows.window_long(id("dialog"), WindowLong::ex_style),
            window_ex_style::no_activate | window_ex_style::topmost);
  EXPECT_EQ(windows.set_window_long(id("dialog"), WindowLong::style, 0).error().code, os_error::invalid_parameter);

  // Failures: a window that is not live, a place that names no sibling.
  EXPECT_EQ(windows.set_window_pos(WindowId{0x999}, kInsertTop, 0, 0, 0, 0, 0).error().code,
            os_error::invalid_window_handle);
  EXPECT_EQ(place("app", id("button")).error().code, os_error::invalid_window_handle);
  EXPECT_EQ(windows.set_window_long(WindowId{0x999}, WindowLong::ex_style, 0).error().code,
            os_error::invalid_window_handle);
}

TEST_F(SimPointerTest, SetWindowPosMovesSizesShowsAndActivatesOnlyWhenAsked) {
  Windows& windows = desktop_->windows();
  namespace swp = set_window_pos_flags;
  // A child's position is in its parent's coordinates.
  ASSERT_TRUE(windows.set_window_pos(id("button"), kInsertTop, 10, 20, 30, 40, swp::no_activate | swp::no_z_order));
  EXPECT_EQ(*windows.window_rect(id("button")), (Rect{110, 120, 140, 160}));
  ASSERT_TRUE(windows.set_window_pos(id("hidden"), kInsertTop, -5, -6, 0, 0,
                                     swp::no_activate | swp::no_size | swp::show_window));
  EXPECT_EQ(*windows.window_rect(id("hidden")), (Rect{-5, -6, 1915, 1074}));
  EXPECT_TRUE(windows.is_visible(id("hidden")));
  EXPECT_EQ(windows.foreground_window(), id("back"));
  // Without no_activate the window comes to the front as the rules allow:
  // the foreground belongs to another process and no input came.
  ASSERT_TRUE(windows.set_window_pos(id("app"), kInsertTop, 0, 0, 0, 0, swp::no_move | swp::no_size));
  EXPECT_EQ(windows.foreground_window(), id("back"));
}

TEST_F(SimPointerTest, WindowFromPointFindsTheDeepestHittableWindow) {
  struct Row {
    Point point;
    const char* expected;  // null: no window
  };
  const Row rows[] = {
      {{1850, 50}, "tool"},      // topmost, above the click-through overlay
      {{160, 160}, "button"},    // the deepest child
      {{120, 120}, "panel"},     // inside the panel, off the button
      {{310, 310}, "panel"},     // a disabled child answers its parent
      {{500, 500}, "app"},       // hidden, minimised and click-through windows are skipped
      {{950, 950}, "dialog"},
      {{-900, 100}, "quiet"},    // on the monitor left of the primary
      {{-1200, 700}, nullptr},   // no window there
  };
  for (const Row& row : rows) {
    const WindowId hit = desktop_->windows().window_from_point(row.point);
    EXPECT_EQ(hit, row.expected != nullptr ? id(row.expected) : WindowId{}) << row.point.x << "," << row.point.y;
  }
  // A layered window that does not let the mouse through is hit.
  ASSERT_TRUE(desktop_->windows().set_window_long(id("overlay"), WindowLong::ex_style, window_ex_style::layered));
  EXPECT_EQ(desktop_->windows().window_from_point({500, 500}), id("overlay"));
}

TEST_F(SimPointerTest, MouseInputMovesOverTheVirtualDesktopAndClicksTheWindowUnderTheCursor) {
  Input& input = desktop_->input();
  EXPECT_EQ(*input.cursor_pos(), (Point{10, 10}));
  EXPECT_EQ(desktop_->windows().system_metric(system_metric::x_virtual_screen), -1280);
  EXPECT_EQ(desktop_->windows().system_metric(system_metric::y_virtual_screen), -200);
  EXPECT_EQ(desktop_->windows().system_metric(system_metric::cx_virtual_screen), 3200);
  EXPECT_EQ(desktop_->windows().system_metric(system_metric::cy_virtual_screen), 1280);

  // An absolute move over the virtual desktop lands on the pixel the
  // caller normalised: (x - left) * 65535 / (width - 1).
  const auto normalised = [](std::int64_t v, std::int64_t origin, std::int64_t extent) {
    return static_cast<std::int32_t>(((v - origin) * 65535) / (extent - 1));
  };
  const std::uint32_t absolute = mouse_flags::move | mouse_flags::absolute | mouse_flags::virtual_desk;
  const auto move_to = [&](std::int32_t x, std::int32_t y) {
    return InputRecord::mouse_input({normalised(x, -1280, 3200), normalised(y, -200, 1280), 0, absolute, 0, 0});
  };
  ASSERT_EQ(send({move_to(160, 170), InputRecord::mouse_input({0, 0, 0, mouse_flags::left_down, 0, 0}),
                  InputRecord::mouse_input({0, 0, 0, mouse_flags::left_up, 0, 0})}),
            3u);
  EXPECT_EQ(*input.cursor_pos(), (Point{160, 170}));
  // The button got the move and the click, in its own coordinates; its
  // top-level window came to the front.
  const auto got = desktop_->received(id("button"));
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].message, window_message::mouse_move);
  EXPECT_EQ(got[1].message, window_message::left_button_down);
  EXPECT_EQ(got[1].lparam, (20 << 16) | 10);
  EXPECT_EQ(got[2].message, window_message::left_button_up);
  EXPECT_EQ(desktop_->clicks(id("button")), (std::array<std::uint32_t, 3>{1, 0, 0}));
  EXPECT_EQ(desktop_->windows().foreground_window(), id("app"));
  // Every record is in the input log as given.
  EXPECT_EQ(desktop_->input_log().size(), 3u);

  // A no-activate window takes the click without taking the foreground.
  ASSERT_EQ(send({move_to(-900, 100), InputRecord::mouse_input({0, 0, 0, mouse_flags::right_down, 0, 0}),
                  InputRecord::mouse_input({0, 0, 0, mouse_flags::right_up, 0, 0})}),
            3u);
  EXPECT_EQ(*input.cursor_pos(), (Point{-900, 100}));
  EXPECT_EQ(desktop_->clicks(id("quiet")), (std::array<std::uint32_t, 3>{0, 1, 0}));
  EXPECT_EQ(desktop_->windows().foreground_window(), id("app"));

  // A relative move, clipped to the virtual desktop; absolute moves without
  // `virtual_desk` map over the primary monitor.
  ASSERT_EQ(send({InputRecord::mouse_input({-100000, 0, 0, mouse_flags::move, 0, 0})}), 1u);
  EXPECT_EQ(*input.cursor_pos(), (Point{-1280, 100}));
  ASSERT_EQ(send({InputRecord::mouse_input({65535, 65535, 0, mouse_flags::move | mouse_flags::absolute, 0, 0})}), 1u);
  EXPECT_EQ(*input.cursor_pos(), (Point{1919, 1079}));
}

TEST_F(SimPointerTest, CursorCallsClipAndFail) {
  Input& input = desktop_->input();
  ASSERT_TRUE(input.set_cursor_pos(5000, -5000));
  EXPECT_EQ(*input.cursor_pos(), (Point{1919, -200}));
  desktop_->faults().add({Call::get_cursor_pos, std::nullopt, 1, FaultAction::fail(os_error::access_denied)});
  EXPECT_EQ(input.cursor_pos().error().code, os_error::access_denied);
  EXPECT_TRUE(input.cursor_pos());
  desktop_->set_input_locked(true);
  EXPECT_EQ(input.set_cursor_pos(0, 0).error().code, os_error::access_denied);
  EXPECT_EQ(input.cursor_pos().error().code, os_error::access_denied);
}

TEST_F(SimPointerTest, VirtualDesktopManagerNeedsComAndKnowsWhereWindowsAre) {
  VirtualDesktops& desktops = desktop_->virtual_desktops();
  std::thread([&] {
    EXPECT_EQ(desktops.create_manager().error().value, hresult::co_not_initialized);
    ASSERT_EQ(desktop_->accessibility().initialize_com(Apartment::multithreaded).value, hresult::ok);
    auto manager = desktops.create_manager();
    ASSERT_TRUE(manager && *manager);
    EXPECT_EQ((*manager)->is_window_on_current_virtual_desktop(id("app")), true);
    EXPECT_EQ((*manager)->is_window_on_current_virtual_desktop(id("away")), false);
    EXPECT_EQ((*manager)->is_window_on_current_virtual_desktop(id("away_child")), false);
    EXPECT_EQ((*manager)->is_window_on_current_virtual_desktop(WindowId{0x999}).error().value, hresult::invalid_arg);
    desktop_->faults().add({Call::create_virtual_desktop_manager, std::nullopt, std::nullopt,
                            FaultAction::fail_hresult(hresult::not_implemented)});
    EXPECT_EQ(desktops.create_manager().error().value, hresult::not_implemented);
    // A manager outlives its desktop: its calls then fail.
    desktop_.reset();
    EXPECT_FALSE((*manager)->is_window_on_current_virtual_desktop(WindowId{0x999}));
  }).join();
}

TEST_F(SimPointerTest, ElementSetFocusLandsAtOnceLaterOrNever) {
  auto automation = [&] {
    EXPECT_EQ(desktop_->accessibility().initialize_com(Apartment::multithreaded).value, hresult::ok);
    return *desktop_->accessibility().create_automation();
  };
  std::thread([&] {
    const AutomationRef uia = automation();
    const ElementRef window = *uia->element_from_handle(id("back"));
    const auto found = *window->find_all(tree_scope::children, *uia->create_true_condition());
    const ElementRef at_once = *found->element(0);
    const ElementRef later = *found->element(1);
    const ElementRef never = *found->element(2);

    ASSERT_TRUE(at_once->set_focus());
    EXPECT_EQ(at_once->current_has_keyboard_focus(), true);

    // Later: the focus stays put until the delay has passed.
    ASSERT_TRUE(later->set_focus());
    EXPECT_EQ(later->current_has_keyboard_focus(), false);
    EXPECT_EQ(at_once->current_has_keyboard_focus(), true);
    clock_.advance(199ms);
    EXPECT_EQ(later->current_has_keyboard_focus(), false);
    clock_.advance(1ms);
    EXPECT_EQ(later->current_has_keyboard_focus(), true);
    EXPECT_EQ(at_once->current_has_keyboard_focus(), false);
    EXPECT_EQ(later->current_property(uia_property::has_keyboard_focus)->as_bool(), true);

    // Never: the request succeeds and nothing moves.
    ASSERT_TRUE(never->set_focus());
    clock_.advance(10s);
    EXPECT_EQ(never->current_has_keyboard_focus(), false);
    EXPECT_EQ(later->current_has_keyboard_focus(), true);

    // The person moves the focus before a pending request lands: theirs wins.
    ASSERT_TRUE(later->set_focus());
    ASSERT_TRUE(at_once->set_focus());
    ASSERT_TRUE(later->set_focus());
    ASSERT_TRUE(desktop_->set_focus(1));
    clock_.advance(1s);
    EXPECT_EQ(at_once->current_has_keyboard_focus(), true);

    // The application refuses, or the element is gone.
    desktop_->faults().add({Call::element_set_focus, FaultTarget::element(3), 1, FaultAction::fail_hresult(hresult::fail)});
    EXPECT_EQ(never->set_focus().error().value, hresult::fail);
    ASSERT_TRUE(desktop_->remove_element(3));
    EXPECT_EQ(never->set_focus().error().value, hresult::uia_element_not_available);
    EXPECT_EQ(never->current_has_keyboard_focus().error().value, hresult::uia_element_not_available);
  }).join();
}

TEST(SimPointerFixture, RefusesBadPointerFields) {
  struct Row {
    const char* window_fields;
    const char* desktop;
    const char* error;
  };
  const Row rows[] = {
      {R"("behaviour": "slider")", "{}",
       "windows[0].behaviour: expected \"edit\", \"button\", \"calculator\", \"dialog\", \"combo\", \"canvas\", \"scroll\" or \"editor\""},
      {R"("virtual_desktop": 2)", "{}", "windows[0].virtual_desktop: expected \"current\" or \"other\""},
      {"", R"({"cursor": [1]})", "desktop.cursor: expected [x, y]"},
  };
  for (const Row& row : rows) {
    std::string fixture = std::string(R"({"desktop": )") + row.desktop +
                          R"(, "windows": [{"class": "A", "pid": 1)" + (row.window_fields[0] ? ", " : "") +
                          row.window_fields + "}]}";
    auto loaded = SimDesktop::from_text(fixture);
    ASSERT_FALSE(loaded) << fixture;
    EXPECT_NE(loaded.error().find(row.error), std::string::npos) << loaded.error();
  }
  auto bad_focus = SimDesktop::from_text(
      R"({"windows": [{"class": "A", "pid": 1, "uia": {"control_type": "Window", "set_focus": {"delay_ms": -1}}}]})");
  ASSERT_FALSE(bad_focus);
  EXPECT_NE(bad_focus.error().find("set_focus.delay_ms"), std::string::npos) << bad_focus.error();
}

}  // namespace
}  // namespace zor::platform::sim
