// The keyboard focus as the desktop gives it: a press in a control that
// takes the focus gives it the focus (in the background too, without the
// foreground moving); activating a window gives the focus back where it
// last was, or to its first edit; the accessibility focus follows; a
// launched program's window is active in its own thread from the start.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/clock.h"
#include "platform/accessibility.h"
#include "platform/sim/desktop.h"
#include "platform/text.h"

namespace zor::platform::sim {
namespace {

namespace wm = window_message;

// "one" (thread 200) holds a label, two edits and a button, none focused;
// "two" (thread 210) is in front with its own edit. A program launched by
// path shows a window with an edit.
constexpr const char* kFixture = R"({
  "processes": [{"pid": 100, "image": "C:\\one.exe", "threads": [200]},
                {"pid": 110, "image": "C:\\two.exe", "threads": [210]}],
  "windows": [
    {"id": "one", "class": "One", "title": "One", "pid": 100, "thread": 200, "rect": [0, 0, 400, 300],
     "style": ["caption"],
     "children": [
       {"id": "label", "class": "Static", "rect": [10, 40, 390, 60]},
       {"id": "first", "class": "Edit", "behaviour": "edit", "text": "first", "rect": [10, 60, 390, 120],
        "uia": {"id": 11, "control_type": "Edit", "name": "First", "patterns": ["Value"]}},
       {"id": "second", "class": "Edit", "behaviour": "edit", "rect": [10, 120, 390, 200],
        "uia": {"id": 12, "control_type": "Edit", "name": "Second", "patterns": ["Value"]}},
       {"id": "ok", "class": "Button", "behaviour": "button", "rect": [10, 210, 90, 240],
        "uia": {"id": 13, "control_type": "Button", "name": "OK", "patterns": ["Invoke"]}}]},
    {"id": "two", "class": "Two", "title": "Two", "pid": 110, "thread": 210, "rect": [500, 0, 900, 300],
     "foreground": true, "focus": "two-edit", "style": ["caption"],
     "children": [{"id": "two-edit", "class": "Edit", "behaviour": "edit", "rect": [510, 40, 890, 290],
                   "uia": {"id": 21, "control_type": "Edit", "name": "Two's", "patterns": ["Value"], "focused": true}}]}],
  "volume": {"drives": [{"letter": "C"}], "entries": [{"path": "C:\\notes.exe", "kind": "file"}]},
  "programs": [{"path": "C:\\notes.exe", "hangs": true, "windows": [{"after_ms": 0, "window": {
    "id": "notes", "class": "Notes", "title": "Notes", "rect": [100, 300, 500, 600], "style": ["caption"],
    "children": [{"id": "notes-edit", "class": "Edit", "behaviour": "edit", "rect": [110, 340, 490, 590],
                  "uia": {"id": 31, "control_type": "Edit", "name": "Notes", "patterns": ["Value"]}}]}}]}]
})";

struct Focus {
  Focus() {
    auto made = SimDesktop::from_text(kFixture, clock);
    EXPECT_TRUE(made) << made.error();
    if (!made) return;
    desktop = std::move(*made);
    EXPECT_FALSE(desktop->accessibility().initialize_com(Apartment::multithreaded).failed());
    automation = *desktop->accessibility().create_automation();
  }
  ~Focus() {
    if (!desktop) return;
    automation.reset();
    desktop->accessibility().uninitialize_com();
  }
  WindowId id(const char* name) const { return desktop->window(name); }
  // The fixture id of the window holding the thread's keyboard focus.
  std::string thread_focus(ThreadId thread) {
    auto info = desktop->messages().gui_thread_info(thread, kGuiThreadInfoSize);
    if (!info) return "error";
    for (const char* name : {"one", "label", "first", "second", "ok", "two", "two-edit"}) {
      if (info->focus == id(name)) return name;
    }
    if (!info->focus) return "none";
    return "launched:" + utf16_to_utf8(desktop->windows().class_name(info->focus, 64).value_or(u"?"));
  }
  // The accessibility focus's name.
  std::string focused_element() {
    auto element = automation->focused_element();
    if (!element || !*element) return "none";
    auto name = (*element)->current_property(uia_property::name);
    return name && name->as_string() ? utf16_to_utf8(*name->as_string()) : "unnamed";
  }
  void post_press(const char* window, std::uint32_t down) {
    ASSERT_TRUE(desktop->messages().post_message(id(window), down, 1, 0x00100010));
    ASSERT_TRUE(desktop->messages().post_message(id(window), down + 1, 0, 0x00100010));
  }
  // A left click of the input stream at a screen point.
  void click_at(std::int32_t x, std::int32_t y) {
    const auto to = [](std::int32_t v, std::int32_t extent) { return static_cast<std::int32_t>((v * 65535) / (extent - 1)); };
    const std::vector<InputRecord> records{
        InputRecord::mouse_input({to(x, 1920), to(y, 1080), 0, mouse_flags::move | mouse_flags::absolute, 0, 0}),
        InputRecord::mouse_input({0, 0, 0, mouse_flags::left_down, 0, 0}),
        InputRecord::mouse_input({0, 0, 0, mouse_flags::left_up, 0, 0})};
    ASSERT_EQ(desktop->input().send_input(records, kInputRecordSize), 3u);
  }
  ManualClock clock;
  std::unique_ptr<SimDesktop> desktop;
  AutomationRef automation;
};

TEST(SimFocus, APressInAControlGivesItTheFocusWithoutTheForeground) {
  struct Row {
    const char* window;
    std::uint32_t message;
    std::string focus;    // thread 200's focus after it
    std::string element;  // the accessibility focus
  };
  const Row rows[] = {
      {"second", wm::left_button_down, "second", "Second"},
      {"first", wm::right_button_down, "first", "First"},
      {"second", wm::left_button_double_click, "second", "Second"},
      {"ok", wm::left_button_down, "ok", "OK"},
      // A label takes no focus: none is given.
      {"label", wm::left_button_down, "none", "Two's"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.window);
    Focus f;
    ASSERT_TRUE(f.desktop);
    ASSERT_EQ(f.thread_focus(200), "none");
    f.post_press(row.window, row.message);
    EXPECT_EQ(f.thread_focus(200), row.focus);
    EXPECT_EQ(f.focused_element(), row.element);
    // The person's window stays in front and keeps its own focus.
    EXPECT_EQ(f.desktop->windows().foreground_window(), f.id("two"));
    EXPECT_EQ(f.thread_focus(210), "two-edit");
  }
}

TEST(SimFocus, TypingAfterABackgroundClickLandsInTheClickedEdit) {
  Focus f;
  ASSERT_TRUE(f.desktop);
  f.post_press("second", wm::left_button_down);
  // What the background typing route does: characters to the window its
  // thread gives the focus.
  auto info = f.desktop->messages().gui_thread_info(200, kGuiThreadInfoSize);
  ASSERT_TRUE(info);
  for (const char16_t c : std::u16string_view(u"typed")) {
    ASSERT_TRUE(f.desktop->messages().post_message(info->focus, wm::character, c, 1));
  }
  (void)f.desktop->messages().gui_thread_info(200, kGuiThreadInfoSize);
  EXPECT_EQ(f.desktop->typed_text(f.id("second")), u"typed");
  EXPECT_EQ(f.desktop->typed_text(f.id("first")), u"first");
}

TEST(SimFocus, ActivationGivesTheFocusBackWhereItWasOrToTheFirstEdit) {
  Focus f;
  ASSERT_TRUE(f.desktop);
  // Never focused: its first edit, in child order, shown and enabled.
  ASSERT_TRUE(f.desktop->set_foreground(f.id("one")));
  EXPECT_EQ(f.thread_focus(200), "first");
  EXPECT_EQ(f.focused_element(), "First");
  // A click moves it; away and back, it is where it was.
  f.post_press("second", wm::left_button_down);
  ASSERT_TRUE(f.desktop->set_foreground(f.id("two")));
  EXPECT_EQ(f.focused_element(), "Two's");
  ASSERT_TRUE(f.desktop->set_foreground(f.id("one")));
  EXPECT_EQ(f.thread_focus(200), "second");
  EXPECT_EQ(f.focused_element(), "Second");
  // Keys of the input stream land there.
  const std::vector<InputRecord> keys{InputRecord::key({0, u'k', keyboard_flags::unicode, 0, 0}),
                                      InputRecord::key({0, u'k', keyboard_flags::unicode | keyboard_flags::key_up, 0, 0})};
  ASSERT_EQ(f.desktop->input().send_input(keys, kInputRecordSize), 2u);
  (void)f.desktop->messages().gui_thread_info(200, kGuiThreadInfoSize);
  EXPECT_EQ(f.desktop->typed_text(f.id("second")), u"k");
}

TEST(SimFocus, AClickOfTheInputStreamActivatesAndFocusesTheControlUnderIt) {
  Focus f;
  ASSERT_TRUE(f.desktop);
  f.click_at(200, 150);  // "second"
  EXPECT_EQ(f.desktop->windows().foreground_window(), f.id("one"));
  EXPECT_EQ(f.thread_focus(200), "second");
  EXPECT_EQ(f.focused_element(), "Second");
  // On the caption: the window activates, its focus where it was.
  f.click_at(700, 10);
  EXPECT_EQ(f.desktop->windows().foreground_window(), f.id("two"));
  EXPECT_EQ(f.focused_element(), "Two's");
  f.click_at(200, 10);
  EXPECT_EQ(f.thread_focus(200), "second");
}

TEST(SimFocus, ALaunchedWindowIsActiveInItsThreadWithTheFocusInItsEdit) {
  Focus f;
  ASSERT_TRUE(f.desktop);
  ShellExecuteRequest launch;
  launch.file = u"C:\\notes.exe";
  launch.show = 4;  // SW_SHOWNOACTIVATE
  ASSERT_TRUE(f.desktop->shell().shell_execute_ex(launch));
  WindowId notes;
  (void)f.desktop->windows().enum_top_level([&](WindowId w) {
    if (f.desktop->windows().class_name(w, 64).value_or(u"") == u"Notes") notes = w;
    return !notes;
  });
  ASSERT_TRUE(notes);
  const auto owner = f.desktop->windows().thread_process(notes);
  ASSERT_TRUE(owner);
  EXPECT_EQ(f.thread_focus(owner->thread), "launched:Edit");
  // Neither the foreground nor the accessibility focus moved.
  EXPECT_EQ(f.desktop->windows().foreground_window(), f.id("two"));
  EXPECT_EQ(f.focused_element(), "Two's");
}

}  // namespace
}  // namespace zor::platform::sim
