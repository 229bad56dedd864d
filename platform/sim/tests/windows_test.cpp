#include "platform/sim/internal/windows.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/sim/desktop.h"

namespace zor::platform::sim {
namespace {

constexpr const char* kWindowsFixture = R"({
  "processes": [{"pid": 100, "image": "C:\\app.exe", "threads": [104]},
                {"pid": 200, "image": "C:\\other.exe"}],
  "windows": [
    {"id": "main", "class": "Main", "title": "Main window", "pid": 100, "rect": [10, 20, 810, 620],
     "frame": [17, 20, 803, 613], "style": ["caption"], "ex_style": ["app_window"],
     "children": [
       {"id": "pane", "class": "Pane", "rect": [11, 50, 809, 619],
        "children": [{"id": "button", "class": "Button", "title": "OK"}]},
       {"id": "foreign", "class": "Site", "pid": 200}
     ]},
    {"id": "dialog", "class": "#32770", "title": "Save", "pid": 100, "owner": "main", "style": ["popup"],
     "ex_style": ["tool_window", "layered", "no_activate"]},
    {"id": "nested-dialog", "class": "#32770", "title": "Confirm", "pid": 100, "owner": "dialog"},
    {"id": "hidden", "class": "Hidden", "title": "Hidden", "pid": 100, "visible": false,
     "children": [{"id": "hidden-child", "class": "Child"}]},
    {"id": "small", "class": "Min", "title": "Min", "pid": 200, "minimized": true, "rect": [5, 5, 505, 405],
     "enabled": false},
    {"id": "uncomposed", "class": "Raw", "title": "Raw", "pid": 200, "rect": [1, 2, 3, 4], "frame_error": "0x80263001"}
  ]})";

class SimWindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto loaded = SimDesktop::from_text(kWindowsFixture);
    ASSERT_TRUE(loaded) << loaded.error();
    desktop_ = std::move(*loaded);
  }
  WindowId id(const char* name) const { return desktop_->window(name); }
  Windows& windows() { return desktop_->windows(); }

  std::vector<WindowId> children_of(WindowId parent) {
    std::vector<WindowId> seen;
    (void)windows().enum_children(parent, [&](WindowId w) { return seen.push_back(w), true; });
    return seen;
  }

  std::unique_ptr<SimDesktop> desktop_;
};

TEST_F(SimWindowsTest, EnumerationOrders) {
  std::vector<WindowId> top;
  auto end = windows().enum_top_level([&](WindowId w) { return top.push_back(w), true; });
  ASSERT_TRUE(end);
  EXPECT_EQ(*end, EnumEnd::completed);
  EXPECT_EQ(top, (std::vector<WindowId>{id("main"), id("dialog"), id("nested-dialog"), id("hidden"), id("small"),
                                        id("uncomposed")}));
  // Depth first, children in order.
  EXPECT_EQ(children_of(id("main")), (std::vector<WindowId>{id("pane"), id("button"), id("foreign")}));
  EXPECT_EQ(children_of(WindowId{}), top);
  EXPECT_TRUE(children_of(id("button")).empty());

  int visits = 0;
  auto stopped = windows().enum_top_level([&](WindowId) { return ++visits < 2; });
  EXPECT_EQ(*stopped, EnumEnd::stopped);
  EXPECT_EQ(visits, 2);

  // A new window goes on top of the z-order.
  auto made = desktop_->create_window(Json{{"class", "New"}, {"pid", 100}});
  ASSERT_TRUE(made);
  std::vector<WindowId> after;
  (void)windows().enum_top_level([&](WindowId w) { return after.push_back(w), true; });
  EXPECT_EQ(after.front(), *made);
}

// FindWindowExW walks the whole z-order, also the windows EnumWindows
// passes by; class names match ignoring case, titles exactly.
TEST(SimFindWindowEx, SweepsTheZOrderWithItsFilters) {
  auto loaded = SimDesktop::from_text(R"({
    "processes": [{"pid": 100, "image": "C:\\app.exe"}],
    "windows": [
      {"id": "front", "class": "Main", "title": "One", "pid": 100,
       "children": [{"id": "edit", "class": "Edit"}, {"id": "edit2", "class": "EDIT", "title": "b"}]},
      {"id": "passed", "class": "Main", "title": "Two", "pid": 100, "enumerated": false},
      {"id": "back", "class": "Other", "title": "One", "pid": 100}
    ]})");
  ASSERT_TRUE(loaded) << loaded.error();
  SimDesktop& desktop = **loaded;
  Windows& windows = desktop.windows();
  const auto w = [&](const char* name) { return desktop.window(name); };

  std::vector<WindowId> enumerated;
  (void)windows.enum_top_level([&](WindowId id) { return enumerated.push_back(id), true; });
  EXPECT_EQ(enumerated, (std::vector<WindowId>{w("front"), w("back")}));
  std::vector<WindowId> children;
  (void)windows.enum_children(WindowId{}, [&](WindowId id) { return children.push_back(id), true; });
  EXPECT_EQ(children, enumerated);

  std::vector<WindowId> swept;
  for (WindowId at = windows.find_window_ex({}, {}, std::nullopt, std::nullopt); at;
       at = windows.find_window_ex({}, at, std::nullopt, std::nullopt)) {
    swept.push_back(at);
  }
  EXPECT_EQ(swept, (std::vector<WindowId>{w("front"), w("passed"), w("back")}));
  EXPECT_EQ(desktop.errors().last_error(), os_error::file_not_found);

  EXPECT_EQ(windows.find_window_ex({}, {}, u"main", std::nullopt), w("front"));
  EXPECT_EQ(windows.find_window_ex({}, w("front"), u"MAIN", std::nullopt), w("passed"));
  EXPECT_EQ(windows.find_window_ex({}, {}, std::nullopt, u"One"), w("front"));
  EXPECT_EQ(windows.find_window_ex({}, w("front"), std::nullopt, u"One"), w("back"));
  EXPECT_EQ(windows.find_window_ex({}, {}, std::nullopt, u"one"), WindowId{});
  EXPECT_EQ(windows.find_window_ex(w("front"), {}, u"edit", u"b"), w("edit2"));
  EXPECT_EQ(windows.find_window_ex(w("front"), {}, u"edit", std::nullopt), w("edit"));

  // A start that is not a child of the parent, and a parent that is gone.
  EXPECT_EQ(windows.find_window_ex({}, w("edit"), std::nullopt, std::nullopt), WindowId{});
  EXPECT_EQ(desktop.errors().last_error(), os_error::invalid_window_handle);
  EXPECT_EQ(windows.find_window_ex(WindowId{0xDEAD}, {}, std::nullopt, std::nullopt), WindowId{});
  EXPECT_EQ(desktop.errors().last_error(), os_error::invalid_window_handle);

  desktop.faults().add({Call::find_window_ex, FaultTarget::window(w("front")), 1, FaultAction::fail(os_error::access_denied)});
  EXPECT_EQ(windows.find_window_ex({}, w("front"), std::nullopt, std::nullopt), WindowId{});
  EXPECT_EQ(desktop.errors().last_error(), os_error::access_denied);
  EXPECT_EQ(windows.find_window_ex({}, w("front"), std::nullopt, std::nullopt), w("passed"));
}

TEST_F(SimWindowsTest, EnumerationWalksTheListTakenAtItsStart) {
  std::vector<WindowId> visited;
  WindowId created;
  (void)windows().enum_top_level([&](WindowId w) {
    visited.push_back(w);
    if (w == id("main")) {
      desktop_->destroy_window(id("small"));
      created = *desktop_->create_window(Json{{"class", "Late"}, {"pid", 100}});
    }
    return true;
  });
  // The destroyed window is still visited (its id now names nothing); the
  // new one is not.
  EXPECT_NE(std::find(visited.begin(), visited.end(), id("small")), visited.end());
  EXPECT_EQ(std::find(visited.begin(), visited.end(), created), visited.end());
  EXPECT_FALSE(windows().is_window(id("small")));
}

TEST_F(SimWindowsTest, StateReads) {
  EXPECT_TRUE(windows().is_window(id("button")));
  EXPECT_TRUE(windows().is_visible(id("button")));
  EXPECT_FALSE(windows().is_visible(id("hidden")));
  EXPECT_FALSE(windows().is_visible(id("hidden-child")));  // its own style is visible; its parent's is not
  EXPECT_TRUE(windows().is_minimized(id("small")));
  EXPECT_FALSE(windows().is_enabled(id("small")));
  EXPECT_TRUE(windows().is_enabled(id("main")));

  auto tp = windows().thread_process(id("button"));
  ASSERT_TRUE(tp);
  EXPECT_EQ(tp->thread, 104u);
  EXPECT_EQ(tp->process, 100u);
  auto foreign = windows().thread_process(id("foreign"));
  EXPECT_EQ(foreign->process, 200u);
  EXPECT_NE(foreign->thread, 104u);
}

TEST_F(SimWindowsTest, TextsAreCutToTheBuffer) {
  EXPECT_EQ(*windows().text_length(id("main")), 11u);
  EXPECT_EQ(*windows().text(id("main"), 12), u"Main window");
  EXPECT_EQ(*windows().text(id("main"), 5), u"Main");
  EXPECT_EQ(*windows().text(id("main"), 0), u"");
  EXPECT_EQ(*windows().class_name(id("main"), 3), u"Ma");
  auto no_room = windows().class_name(id("main"), 0);
  ASSERT_FALSE(no_room);
  EXPECT_EQ(no_room.error().code, os_error::insufficient_buffer);
  EXPECT_EQ(*windows().class_name(windows().desktop_window(), 256), u"#32769");
}

TEST_F(SimWindowsTest, Geometry) {
  EXPECT_EQ(*windows().window_rect(id("main")), (Rect{10, 20, 810, 620}));
  EXPECT_EQ(*windows().frame_bounds(id("main")), (Rect{17, 20, 803, 613}));
  // Without a frame of its own the compositor draws the window rectangle.
  EXPECT_EQ(*windows().frame_bounds(id("pane")), (Rect{11, 50, 809, 619}));
  // Minimised: parked at the minimised position, by both.
  EXPECT_EQ(*windows().window_rect(id("small")), (Rect{-32000, -32000, -31840, -31972}));
  EXPECT_EQ(*windows().frame_bounds(id("small")), (Rect{-32000, -32000, -31840, -31972}));
  desktop_->set_minimized(id("small"), false);
  EXPECT_EQ(*windows().window_rect(id("small")), (Rect{5, 5, 505, 405}));

  auto uncomposed = windows().frame_bounds(id("uncomposed"));
  ASSERT_FALSE(uncomposed);
  EXPECT_EQ(uncomposed.error().bits(), 0x80263001u);
  EXPECT_EQ(*windows().window_rect(id("uncomposed")), (Rect{1, 2, 3, 4}));
  EXPECT_EQ(*windows().window_rect(windows().desktop_window()), (Rect{0, 0, 1920, 1080}));
}

TEST_F(SimWindowsTest, Styles) {
  EXPECT_EQ(*windows().window_long(id("dialog"), WindowLong::ex_style),
            window_ex_style::tool_window | window_ex_style::layered | window_ex_style::no_activate);
  // Sign-extended as the system hands out 32-bit style values.
  EXPECT_EQ(*windows().window_long(id("dialog"), WindowLong::style),
            static_cast<std::int64_t>(static_cast<std::int32_t>(window_style::popup | window_style::visible)));
  EXPECT_EQ(*windows().window_long(id("small"), WindowLong::style),
            window_style::visible | window_style::minimize | window_style::disabled);
  EXPECT_EQ(*windows().window_long(id("button"), WindowLong::style), window_style::child | window_style::visible);
  EXPECT_EQ(*windows().window_long(id("hidden"), WindowLong::style), 0);
}

TEST_F(SimWindowsTest, Relations) {
  const WindowId desktop = windows().desktop_window();
  EXPECT_EQ(*windows().owner(id("dialog")), id("main"));
  EXPECT_EQ(*windows().owner(id("main")), WindowId{});
  EXPECT_EQ(windows().ancestor(id("button"), Ancestor::parent), id("pane"));
  EXPECT_EQ(windows().ancestor(id("main"), Ancestor::parent), desktop);
  EXPECT_EQ(windows().ancestor(desktop, Ancestor::parent), WindowId{});
  EXPECT_EQ(windows().ancestor(id("button"), Ancestor::root), id("main"));
  EXPECT_EQ(windows().ancestor(id("main"), Ancestor::root), id("main"));
  EXPECT_EQ(windows().ancestor(id("nested-dialog"), Ancestor::root_owner), id("main"));
  EXPECT_EQ(windows().ancestor(WindowId{0x7777}, Ancestor::root), WindowId{});

  // Destroying a window takes its descendants and the windows it owns,
  // through the owner chain.
  ASSERT_TRUE(desktop_->destroy_window(id("main")));
  for (const char* gone : {"main", "pane", "button", "foreign", "dialog", "nested-dialog"}) {
    EXPECT_FALSE(windows().is_window(id(gone))) << gone;
  }
  EXPECT_TRUE(windows().is_window(id("hidden")));
  EXPECT_FALSE(desktop_->destroy_window(id("main")));
  EXPECT_FALSE(desktop_->destroy_window(desktop));
}

TEST_F(SimWindowsTest, EveryReadOfAWindowThatIsGoneFails) {
  const WindowId gone = id("main");
  ASSERT_TRUE(desktop_->destroy_window(gone));
  for (WindowId w : {gone, WindowId{}}) {
    EXPECT_FALSE(windows().is_window(w));
    EXPECT_FALSE(windows().is_visible(w));
    EXPECT_FALSE(windows().is_minimized(w));
    EXPECT_FALSE(windows().is_enabled(w));
    desktop_->errors().set_last_error(0);
    EXPECT_EQ(windows().thread_process(w).error().code, os_error::invalid_window_handle);
    EXPECT_EQ(desktop_->errors().last_error(), os_error::invalid_window_handle);
    EXPECT_EQ(windows().text_length(w).error().code, os_error::invalid_window_handle);
    EXPECT_EQ(windows().text(w, 10).error().code, os_error::invalid_window_handle);
    EXPECT_EQ(windows().class_name(w, 10).error().code, os_error::invalid_window_handle);
    EXPECT_EQ(windows().window_rect(w).error().code, os_error::invalid_window_handle);
    EXPECT_EQ(windows().window_long(w, WindowLong::style).error().code, os_error::invalid_window_handle);
    EXPECT_EQ(windows().owner(w).error().code, os_error::invalid_window_handle);
    EXPECT_EQ(windows().frame_bounds(w).error().value, hresult::invalid_handle);
  }
  EXPECT_EQ(windows().enum_children(gone, [](WindowId) { return true; }).error().code,
            os_error::invalid_window_handle);
}

TEST_F(SimWindowsTest, AnEndedProcessTakesItsWindows) {
  ASSERT_TRUE(desktop_->end_process(200));
  EXPECT_FALSE(windows().is_window(id("small")));
  EXPECT_FALSE(windows().is_window(id("uncomposed")));
  EXPECT_FALSE(windows().is_window(id("foreign")));  // a child in another process's window
  EXPECT_TRUE(windows().is_window(id("main")));
  EXPECT_FALSE(desktop_->end_process(200));
}


// How windows answer placement: a restore that lags behind ShowWindowAsync,
// a maximised state, a minimum size, a move that shows late, and frame
// bounds that keep their inset from the window rectangle.
constexpr const char* kPlacementFixture = R"({
  "processes": [{"pid": 100, "image": "C:\\app.exe"}],
  "windows": [
    {"id": "slow", "class": "A", "title": "Slow", "pid": 100, "minimized": true, "restore_lag": 2},
    {"id": "stuck", "class": "A", "title": "Stuck", "pid": 100, "minimized": true, "restore_lag": "never"},
    {"id": "quick", "class": "A", "title": "Quick", "pid": 100, "minimized": true},
    {"id": "big", "class": "A", "title": "Big", "pid": 100, "maximized": true, "rect": [0, 0, 1920, 1040]},
    {"id": "framed", "class": "A", "title": "Framed", "pid": 100, "rect": [1240, 120, 1580, 660],
     "frame": [1247, 120, 1573, 653], "min_size": [300, 200]},
    {"id": "late", "class": "A", "title": "Late", "pid": 100, "rect": [0, 0, 100, 100], "settle_reads": 3}
  ]})";

TEST(SimWindowPlacement, RestoreLagMaximisedMinimumSizeLateMovesAndFrameInsets) {
  auto loaded = SimDesktop::from_text(kPlacementFixture);
  ASSERT_TRUE(loaded) << loaded.error();
  SimDesktop& desktop = **loaded;
  Windows& windows = desktop.windows();
  const WindowId slow = desktop.window("slow");
  const WindowId stuck = desktop.window("stuck");
  const WindowId quick = desktop.window("quick");

  // The slow window is still minimised at the first two polls, then not.
  EXPECT_TRUE(windows.show_window_async(slow, show_window_command::restore));
  EXPECT_TRUE(windows.is_minimized(slow));
  EXPECT_TRUE(windows.is_minimized(slow));
  EXPECT_FALSE(windows.is_minimized(slow));
  EXPECT_FALSE(windows.is_minimized(slow));
  EXPECT_TRUE(windows.show_window_async(stuck, show_window_command::restore));
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(windows.is_minimized(stuck));
  EXPECT_TRUE(windows.show_window_async(quick, show_window_command::restore));
  EXPECT_FALSE(windows.is_minimized(quick));
  EXPECT_FALSE(windows.show_window_async(WindowId{0xdead}, show_window_command::restore));

  const WindowId big = desktop.window("big");
  EXPECT_TRUE(windows.is_zoomed(big));
  EXPECT_FALSE(windows.is_zoomed(quick));
  EXPECT_FALSE(windows.is_zoomed(WindowId{0xdead}));
  (void)windows.show_window(big, show_window_command::restore);
  EXPECT_FALSE(windows.is_zoomed(big));
  (void)windows.show_window(quick, show_window_command::show_maximized);
  EXPECT_TRUE(windows.is_zoomed(quick));

  // The frame keeps 7 px left, right and bottom; the size stops at the
  // minimum.
  const WindowId framed = desktop.window("framed");
  const std::uint32_t flags = set_window_pos_flags::no_z_order | set_window_pos_flags::no_activate;
  ASSERT_TRUE(windows.set_window_pos(framed, {}, 93, 40, 814, 607, flags));
  EXPECT_EQ(*windows.window_rect(framed), (Rect{93, 40, 907, 647}));
  EXPECT_EQ(*windows.frame_bounds(framed), (Rect{100, 40, 900, 640}));
  ASSERT_TRUE(windows.set_window_pos(framed, {}, 10, 10, 50, 50, flags));
  EXPECT_EQ(*windows.window_rect(framed), (Rect{10, 10, 310, 210}));
  EXPECT_EQ(*windows.frame_bounds(framed), (Rect{17, 10, 303, 203}));

  // The move shows at the third read after it.
  const WindowId late = desktop.window("late");
  ASSERT_TRUE(windows.set_window_pos(late, {}, 50, 60, 200, 300, flags));
  EXPECT_EQ(*windows.window_rect(late), (Rect{0, 0, 100, 100}));
  EXPECT_EQ(*windows.frame_bounds(late), (Rect{0, 0, 100, 100}));
  EXPECT_EQ(*windows.window_rect(late), (Rect{0, 0, 100, 100}));
  EXPECT_EQ(*windows.window_rect(late), (Rect{50, 60, 250, 360}));
  EXPECT_EQ(*windows.window_rect(late), (Rect{50, 60, 250, 360}));
}

}  // namespace
}  // namespace zor::platform::sim
