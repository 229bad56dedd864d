// The demo desktop holds together: a window's content moves and lays out
// with it whichever way it is moved, the z-order is the one the front and
// the picture read, an edit control's context menu and the editor's Save As
// dialog appear in front, and the fixture refuses a catalogue that offers
// what cannot be launched.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "platform/accessibility.h"
#include "platform/clipboard.h"
#include "platform/shell.h"
#include "platform/sim/applications.h"
#include "platform/sim/clipboard.h"
#include "platform/sim/desktop.h"
#include "platform/sim/fixture.h"
#include "platform/sim/world.h"

namespace zor::platform::sim::demo_desktop_test {
namespace {

namespace wm = platform::window_message;
namespace swp = set_window_pos_flags;

class Demo {
 public:
  Demo() : Demo(demo_fixture_text()) {}
  explicit Demo(std::string_view fixture) {
    auto made = SimDesktop::from_text(fixture, clock_);
    EXPECT_TRUE(made) << made.error();
    if (!made) return;
    desktop = std::move(*made);
    EXPECT_FALSE(desktop->accessibility().initialize_com(Apartment::multithreaded).failed());
    automation = *desktop->accessibility().create_automation();
  }
  ~Demo() {
    if (!desktop) return;
    automation.reset();
    desktop->accessibility().uninitialize_com();
  }
  Demo(const Demo&) = delete;
  Demo& operator=(const Demo&) = delete;

  WindowId id(const char* name) const { return desktop->window(name); }

  std::vector<ElementRef> elements(WindowId window) {
    std::vector<ElementRef> out;
    auto root = automation->element_from_handle(window);
    if (!root) return out;
    auto all = (*root)->find_all(tree_scope::subtree, *automation->create_true_condition());
    if (!all) return out;
    for (std::int32_t i = 0; i < (*all)->length().value_or(0); ++i) out.push_back(*(*all)->element(i));
    return out;
  }
  ElementRef named(WindowId window, std::u16string_view name) {
    for (auto& e : elements(window)) {
      auto v = e->current_property(uia_property::name);
      if (v && v->as_string() && *v->as_string() == name) return e;
    }
    return {};
  }
  static std::u16string name_of(const ElementRef& e) {
    auto v = e->current_property(uia_property::name);
    return v && v->as_string() ? *v->as_string() : u"";
  }
  static bool enabled(const ElementRef& e) {
    auto v = e->current_property(uia_property::is_enabled);
    return v && v->as_bool().value_or(false);
  }
  static Rect rect_of(const ElementRef& e) { return e->current_bounding_rectangle().value_or(Rect{}); }
  void invoke(const ElementRef& e) {
    auto pattern = e->current_pattern(uia_pattern::invoke);
    ASSERT_TRUE(pattern && *pattern);
    ASSERT_TRUE((*(*pattern)->query_invoke())->invoke());
  }
  // The visible top-level windows front to back, by class.
  std::vector<std::u16string> z_order() {
    std::vector<std::u16string> out;
    (void)desktop->windows().enum_top_level([&](WindowId w) {
      if (desktop->windows().is_visible(w)) out.push_back(desktop->windows().class_name(w, 256).value_or(u""));
      return true;
    });
    return out;
  }
  // The first visible top-level window of the class, or none.
  WindowId top_level_of_class(std::u16string_view name) {
    WindowId found;
    (void)desktop->windows().enum_top_level([&](WindowId w) {
      if (desktop->windows().is_visible(w) && desktop->windows().class_name(w, 256).value_or(u"") == name) {
        found = w;
        return false;
      }
      return true;
    });
    return found;
  }
  void post_click(WindowId window, Point screen, std::uint32_t down, std::uint32_t up) {
    const Rect r = *desktop->windows().window_rect(window);
    const auto lparam = static_cast<std::int64_t>(((screen.y - r.top) << 16) | ((screen.x - r.left) & 0xFFFF));
    ASSERT_TRUE(desktop->messages().post_message(window, down, 0, lparam));
    ASSERT_TRUE(desktop->messages().post_message(window, up, 0, lparam));
  }

  ManualClock clock_;
  std::unique_ptr<SimDesktop> desktop;
  AutomationRef automation;
};

bool inside(Rect inner, Rect outer) {
  return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
         inner.bottom <= outer.bottom;
}
Point centre(Rect r) { return Point{(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }

std::u16string clipboard_text(SimDesktop& desktop) {
  const auto bytes = desktop.clipboard_side().data(clipboard_format::unicode_text);
  if (!bytes) return u"<none>";
  std::u16string text;
  for (std::size_t i = 0; i + 1 < bytes->size(); i += 2) {
    const auto unit = static_cast<char16_t>(std::to_integer<unsigned>((*bytes)[i]) |
                                            (std::to_integer<unsigned>((*bytes)[i + 1]) << 8));
    if (unit == u'\0') break;
    text.push_back(unit);
  }
  return text;
}

// Every way the desktop moves or resizes the editor: SetWindowPos (the
// tools' set_window_frame, the keyboard's and the device agent's moves)
// and the desktop side's own move (the person dragging it).
TEST(DemoDesktopMoves, EveryElementStaysInsideTheWindowAndAClickAtItsNewCentreHitsIt) {
  struct Case {
    const char* what;
    bool by_person;
    std::int32_t x, y, width, height;  // the window rectangle asked for
    std::uint32_t flags;
  };
  const Case cases[] = {
      {"moved by SetWindowPos", false, 100, 100, 0, 0, swp::no_size},
      {"moved and resized as set_window_frame does (600 x 400 at 100, 100)", false, 93, 100, 614, 407, 0},
      {"grown by SetWindowPos", false, 0, 0, 1400, 900, 0},
      {"shrunk below its menu bar's width", false, 500, 300, 300, 200, 0},
      {"moved by the person", true, 40, 60, 800, 600, 0},
      {"moved and resized by the person", true, 200, 150, 1000, 700, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Demo demo;
    ASSERT_TRUE(demo.desktop);
    const WindowId notepad = demo.id("notepad");
    // In front, so that the points below are the editor's.
    ASSERT_TRUE(demo.desktop->set_foreground(notepad));
    if (c.by_person) {
      ASSERT_TRUE(demo.desktop->set_rect(notepad, Rect{c.x, c.y, c.x + c.width, c.y + c.height}));
    } else {
      ASSERT_TRUE(demo.desktop->windows().set_window_pos(notepad, kInsertTop, c.x, c.y, c.width, c.height,
                                                         c.flags | swp::no_z_order | swp::no_activate));
    }
    const Rect frame = *demo.desktop->windows().frame_bounds(notepad);
    std::size_t checked = 0;
    const std::vector<ElementRef> all = demo.elements(notepad);
    ASSERT_FALSE(all.empty());
    // (The window's own element, first, is its window rectangle.)
    for (const ElementRef& e : std::vector<ElementRef>(all.begin() + 1, all.end())) {
      const Rect r = Demo::rect_of(e);
      if (r.right <= r.left || r.bottom <= r.top) continue;
      ++checked;
      EXPECT_TRUE(inside(r, frame)) << "element outside the window's frame";
    }
    EXPECT_GE(checked, 9u);
    // The caption buttons keep to the right edge, the status bar to the
    // bottom, the editor fills what lies between.
    const Rect close = Demo::rect_of(demo.named(notepad, u"Close"));
    EXPECT_EQ(close.right, frame.right - 1);
    const Rect status = Demo::rect_of(demo.named(notepad, u"Status Bar"));
    EXPECT_EQ(status.bottom, frame.bottom - 1);
    const Rect editor = Demo::rect_of(demo.named(notepad, u"Text Editor"));
    EXPECT_EQ(editor.right, frame.right - 1);
    EXPECT_EQ(editor.bottom, status.top);
    // The edit control's window is where its element is: a click at the
    // element's centre reaches it.
    EXPECT_EQ(demo.desktop->windows().window_from_point(centre(editor)), demo.id("notepad-edit"));
  }
}

TEST(DemoDesktopMoves, AMoveCarriesEveryRectangleAlongUnchanged) {
  Demo demo;
  ASSERT_TRUE(demo.desktop);
  const WindowId notepad = demo.id("notepad");
  // Literal rectangles from the demo fixture, 200 px left and 100 px up.
  ASSERT_TRUE(demo.desktop->windows().set_window_pos(notepad, kInsertTop, 100, 100, 0, 0,
                                                     swp::no_size | swp::no_z_order | swp::no_activate));
  EXPECT_EQ(Demo::rect_of(demo.named(notepad, u"Minimize")), (Rect{754, 101, 800, 131}));
  EXPECT_EQ(Demo::rect_of(demo.named(notepad, u"File")), (Rect{108, 131, 145, 159}));
  EXPECT_EQ(*demo.desktop->windows().window_rect(demo.id("notepad-edit")), (Rect{108, 160, 892, 670}));
}

// Maximising (the Maximize button, Win+Up) fills the monitor's work area with
// the frame, the content laid out there; restoring puts every rectangle
// back where it was.
TEST(DemoDesktopMoves, MaximiseFillsTheWorkAreaAndRestorePutsEverythingBack) {
  Demo demo;
  ASSERT_TRUE(demo.desktop);
  const WindowId notepad = demo.id("notepad");
  ASSERT_TRUE(demo.desktop->set_foreground(notepad));
  (void)demo.desktop->windows().show_window(notepad, show_window_command::show_maximized);
  EXPECT_EQ(*demo.desktop->windows().frame_bounds(notepad), (Rect{0, 0, 1920, 1080}));
  EXPECT_EQ(*demo.desktop->windows().window_rect(notepad), (Rect{-7, 0, 1927, 1087}));
  EXPECT_EQ(Demo::rect_of(demo.named(notepad, u"Close")), (Rect{1873, 1, 1919, 31}));
  EXPECT_EQ(Demo::rect_of(demo.named(notepad, u"Status Bar")), (Rect{1, 1057, 1919, 1079}));
  const Rect editor = Demo::rect_of(demo.named(notepad, u"Text Editor"));
  EXPECT_EQ(demo.desktop->windows().window_from_point(centre(editor)), demo.id("notepad-edit"));
  (void)demo.desktop->windows().show_window(notepad, show_window_command::restore);
  EXPECT_EQ(*demo.desktop->windows().window_rect(notepad), (Rect{300, 200, 1100, 800}));
  EXPECT_EQ(Demo::rect_of(demo.named(notepad, u"Close")), (Rect{1046, 201, 1092, 231}));
  EXPECT_EQ(*demo.desktop->windows().window_rect(demo.id("notepad-edit")), (Rect{308, 260, 1092, 770}));
}

// A launched program's caption buttons, invoked, do what the system does:
// maximise and restore, minimise, close.
TEST(DemoDesktopMoves, ALaunchedWindowsCaptionButtonsMaximiseRestoreMinimiseAndClose) {
  Demo demo;
  ASSERT_TRUE(demo.desktop);
  ShellExecuteRequest launch;
  launch.file = u"C:\\Program Files\\Sketch\\sketch.exe";
  launch.show = show_window_command::show_no_activate;
  ASSERT_TRUE(demo.desktop->shell().shell_execute_ex(launch));
  const WindowId sketch = demo.top_level_of_class(u"SketchFrame");
  ASSERT_TRUE(sketch);
  demo.invoke(demo.named(sketch, u"Maximize"));
  EXPECT_TRUE(demo.desktop->windows().is_zoomed(sketch));
  EXPECT_EQ(*demo.desktop->windows().window_rect(sketch), (Rect{0, 0, 1920, 1080}));
  EXPECT_EQ(Demo::rect_of(demo.named(sketch, u"Close")), (Rect{1873, 1, 1919, 31}));
  demo.invoke(demo.named(sketch, u"Maximize"));
  EXPECT_EQ(*demo.desktop->windows().window_rect(sketch), (Rect{200, 150, 1000, 750}));
  EXPECT_EQ(Demo::rect_of(demo.named(sketch, u"Close")), (Rect{953, 151, 999, 181}));
  demo.invoke(demo.named(sketch, u"Minimize"));
  EXPECT_TRUE(demo.desktop->windows().is_minimized(sketch));
  (void)demo.desktop->windows().show_window(sketch, show_window_command::restore);
  demo.invoke(demo.named(sketch, u"Close"));
  EXPECT_FALSE(demo.desktop->windows().is_window(sketch));
  // The calculator's Close hides its frame; activating the calculator
  // shows the same frame again, in front.
  const WindowId calculator = demo.id("calculator");
  demo.invoke(demo.named(calculator, u"Close Calculator"));
  EXPECT_FALSE(demo.desktop->windows().is_visible(calculator));
  auto manager = demo.desktop->shell().create_activation_manager();
  ASSERT_TRUE(manager);
  auto activated = (*manager)->activate_application(u"Microsoft.WindowsCalculator_8wekyb3d8bbwe!App", u"", 0);
  ASSERT_TRUE(activated);
  EXPECT_TRUE(demo.desktop->windows().is_visible(calculator));
  EXPECT_EQ(demo.z_order()[1], u"ApplicationFrameWindow");
  // The editor's own Close asks to save instead (its declared effect).
  demo.invoke(demo.named(demo.id("notepad"), u"Close"));
  EXPECT_TRUE(demo.desktop->windows().is_window(demo.id("notepad")));
  EXPECT_TRUE(demo.desktop->windows().is_visible(demo.id("save-prompt")));
}

TEST(DemoDesktopFront, TheForegroundIsInFrontAndBringWindowToTopKeepsTheTopmostBand) {
  Demo demo;
  ASSERT_TRUE(demo.desktop);
  // At start the fixture's order: the calculator, the browser, the editor.
  std::vector<std::u16string> order = demo.z_order();
  ASSERT_GE(order.size(), 4u);
  EXPECT_EQ(order[0], u"Shell_TrayWnd");
  EXPECT_EQ(order[1], u"ApplicationFrameWindow");
  EXPECT_TRUE(demo.desktop->set_foreground(demo.id("notepad")));
  order = demo.z_order();
  EXPECT_EQ(order[0], u"Shell_TrayWnd");
  EXPECT_EQ(order[1], u"Notepad");
  ASSERT_TRUE(demo.desktop->windows().bring_window_to_top(demo.id("browser")));
  order = demo.z_order();
  EXPECT_EQ(order[0], u"Shell_TrayWnd");
  EXPECT_EQ(order[1], u"Chrome_WidgetWin_1");
}

TEST(DemoDesktopFront, SaveAsComesToTheFrontAndCancelGivesTheFrontBackToTheEditor) {
  Demo demo;
  ASSERT_TRUE(demo.desktop);
  const WindowId notepad = demo.id("notepad");
  auto file = demo.named(notepad, u"File");
  ASSERT_TRUE(file);
  auto expand = *file->current_pattern(uia_pattern::expand_collapse);
  ASSERT_TRUE((*expand->query_expand_collapse())->expand());
  auto save_as = demo.named(notepad, u"Save As...");
  ASSERT_TRUE(save_as);
  demo.invoke(save_as);
  EXPECT_EQ(demo.desktop->windows().foreground_window(), demo.id("save-as"));
  std::vector<std::u16string> order = demo.z_order();
  EXPECT_EQ(order[1], u"#32770");
  EXPECT_EQ(order[2], u"Notepad");
  demo.invoke(demo.named(demo.id("save-as"), u"Cancel"));
  EXPECT_FALSE(demo.desktop->windows().is_visible(demo.id("save-as")));
  EXPECT_EQ(demo.desktop->windows().foreground_window(), notepad);
  EXPECT_EQ(demo.z_order()[1], u"Notepad");
}

TEST(DemoDesktopMenus, ARightClickOpensTheEditMenuWhoseChoicesActAndWhichEscOrAClickElsewhereCloses) {
  Demo demo;
  ASSERT_TRUE(demo.desktop);
  const WindowId edit = demo.id("notepad-edit");
  const Point at{400, 300};
  demo.post_click(edit, at, wm::right_button_down, wm::right_button_up);
  WindowId menu = demo.top_level_of_class(u"#32768");
  ASSERT_TRUE(menu);
  EXPECT_EQ(demo.z_order()[0], u"#32768");  // above the taskbar too
  EXPECT_EQ(demo.desktop->windows().window_rect(menu)->left, 400);
  std::vector<std::u16string> items;
  std::vector<bool> states;
  for (const ElementRef& e : demo.elements(menu)) {
    if (Demo::name_of(e) == u"Context") continue;
    items.push_back(Demo::name_of(e));
    states.push_back(Demo::enabled(e));
  }
  EXPECT_EQ(items, (std::vector<std::u16string>{u"Undo", u"Cut", u"Copy", u"Paste", u"Delete", u"Select All"}));
  EXPECT_EQ(states, (std::vector<bool>{false, false, false, true, false, true}));
  // A click on Select All selects the text and closes the menu.
  demo.post_click(menu, centre(Demo::rect_of(demo.named(menu, u"Select All"))), wm::left_button_down,
                  wm::left_button_up);
  EXPECT_FALSE(demo.desktop->windows().is_window(menu));
  EXPECT_EQ(demo.desktop->messages().send_message_timeout(edit, wm::edit_get_selection, 0, 0, 0, 1000).value_or(-1),
            std::int64_t{30} << 16);
  // Open again: Copy is enabled now, and invoking it copies.
  demo.post_click(edit, at, wm::right_button_down, wm::right_button_up);
  menu = demo.top_level_of_class(u"#32768");
  ASSERT_TRUE(menu);
  auto copy = demo.named(menu, u"Copy");
  ASSERT_TRUE(copy);
  EXPECT_TRUE(Demo::enabled(copy));
  demo.invoke(copy);
  EXPECT_EQ(clipboard_text(*demo.desktop), u"Shopping list\r\n- milk\r\n- bread");
  EXPECT_FALSE(demo.desktop->windows().is_window(menu));
  // Esc closes it.
  demo.post_click(edit, at, wm::right_button_down, wm::right_button_up);
  menu = demo.top_level_of_class(u"#32768");
  ASSERT_TRUE(menu);
  ASSERT_TRUE(demo.desktop->messages().post_message(edit, wm::key_down, 0x1B, 0));
  EXPECT_FALSE(demo.desktop->windows().is_window(menu));
  // So does a press on another window.
  demo.post_click(edit, at, wm::right_button_down, wm::right_button_up);
  menu = demo.top_level_of_class(u"#32768");
  ASSERT_TRUE(menu);
  demo.post_click(demo.id("browser"), Point{150, 850}, wm::left_button_down, wm::left_button_up);
  EXPECT_FALSE(demo.desktop->windows().is_window(menu));
  EXPECT_FALSE(demo.top_level_of_class(u"#32768"));
}

// A fixture whose catalogue offers a program it cannot bring up is refused:
// the demo's Paint shortcut without Paint's window, without its image on
// the volume, or a packaged application of the folder without activation.
TEST(DemoDesktopCatalogue, AListedProgramWithoutALaunchableWindowIsRefused) {
  const auto paint_program = [](Json& fixture) -> Json& {
    for (Json& program : fixture["programs"]) {
      if (program["path"] == "C:\\Windows\\System32\\mspaint.exe") return program;
    }
    throw std::runtime_error("no Paint in the demo");
  };
  struct Case {
    const char* what;
    void (*change)(Json&, decltype(paint_program)&);
    const char* refusal;  // the start of the text
  };
  const Case cases[] = {
      {"Paint's program has no window",
       [](Json& f, decltype(paint_program)& paint) { paint(f).erase("windows"); },
       "volume.entries[54]: the shortcut names C:\\Windows\\System32\\mspaint.exe, which is not a program on the "
       "volume with a window in `programs`"},
      {"Paint's image is not on the volume",
       [](Json& f, decltype(paint_program)&) {
         auto& entries = f["volume"]["entries"];
         for (std::size_t i = 0; i < entries.size(); ++i) {
           if (entries[i]["path"] == "C:\\Windows\\System32\\mspaint.exe") entries.erase(i);
         }
       },
       "volume.entries[53]: the shortcut names C:\\Windows\\System32\\mspaint.exe"},
      {"the calculator cannot be activated",
       [](Json& f, decltype(paint_program)&) { f["apps_folder"][0].erase("activation"); },
       "apps_folder[0]: a packaged application needs an `activation`"},
      {"the folder's Paint names no program",
       [](Json& f, decltype(paint_program)&) {
         f["apps_folder"][2]["aumid"] = "{1AC14E77-02E7-4E5D-B744-2EB1AE5198B7}\\pbrush.exe";
       },
       "apps_folder[2]: names no program on the volume with a window in `programs`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Json fixture = Json::parse(demo_fixture_text());
    c.change(fixture, paint_program);
    ManualClock clock;
    auto made = SimDesktop::from_text(fixture.dump(), clock);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().substr(0, std::string_view(c.refusal).size()), c.refusal);
  }
  // The demo itself loads.
  ManualClock clock;
  EXPECT_TRUE(SimDesktop::from_text(demo_fixture_text(), clock));
  // A bare world (the painter's, no shell) refuses an applications folder
  // rather than reaching for a shell it does not have.
  World bare{clock};
  const auto loaded = load_fixture(bare, Json::parse(R"({"apps_folder": [{"aumid": "A!B"}]})"));
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(), "apps_folder: this desktop has no shell to list it");
}

// The person's own browser is in the catalogue as this host's Chromium, on
// the Start menu and in the applications folder, and the demo's seed has
// the person's remote debugging on, no extension policy and no password
// prompt.
TEST(DemoDesktopCatalogue, ThePersonsChromiumIsOfferedAndTheSeedHasRemoteDebuggingOn) {
  ManualClock clock;
  auto demo = SimDesktop::from_text(demo_fixture_text(), clock);
  ASSERT_TRUE(demo) << demo.error();
  EXPECT_EQ((*demo)->settings(), (DesktopSettings{true, std::nullopt, false}));
  Json fixture = Json::parse(demo_fixture_text());
  std::optional<std::size_t> listed;
  for (std::size_t i = 0; i < fixture["apps_folder"].size(); ++i) {
    if (fixture["apps_folder"][i]["display_name"] == "Chromium") listed = i;
  }
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ(fixture["apps_folder"][*listed]["aumid"],
            "{6D809377-6AF0-444B-8957-A3773F02200E}\\Chromium\\Application\\chrome.exe");
  // Its Start-menu shortcut, as its install makes it.
  std::optional<std::size_t> shortcut;
  auto& entries = fixture["volume"]["entries"];
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i]["path"] == "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Chromium.lnk") shortcut = i;
  }
  ASSERT_TRUE(shortcut.has_value());
  // Without its host browser the program shows nothing: the catalogue
  // refuses to offer it, by its shortcut and by the applications folder.
  for (Json& program : fixture["programs"]) {
    if (program["path"] == "C:\\Program Files\\Chromium\\Application\\chrome.exe") program.erase("host_browser");
  }
  auto refused = SimDesktop::from_text(fixture.dump(), clock);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "volume.entries[" + std::to_string(*shortcut) +
                                 "]: the shortcut names C:\\Program Files\\Chromium\\Application\\chrome.exe, which "
                                 "is not a program on the volume with a window in `programs`");
  entries.erase(*shortcut);
  refused = SimDesktop::from_text(fixture.dump(), clock);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "apps_folder[" + std::to_string(*listed) +
                                 "]: names no program on the volume with a window in `programs`");
}

}  // namespace
}  // namespace zor::platform::sim::demo_desktop_test
