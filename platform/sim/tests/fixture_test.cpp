#include "platform/sim/fixture.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/platform.h"
#include "platform/sim/desktop.h"
#include "platform/text.h"

namespace zor::platform::sim {
namespace {

std::vector<std::string> top_level_titles(Platform& platform) {
  std::vector<std::string> titles;
  (void)platform.windows().enum_top_level([&](WindowId id) {
    titles.push_back(utf16_to_utf8(platform.windows().text(id, 512).value_or(u"?")));
    return true;
  });
  return titles;
}

TEST(SimFixture, DemoDesktopIsTheDefaultPlatformAndMatchesItsFile) {
  auto from_file = SimDesktop::from_file("platform/sim/fixtures/demo.json");
  ASSERT_TRUE(from_file) << from_file.error();
  // The tooltip and the taskbar, both topmost, first.
  const std::vector<std::string> expected{"",
                                          "",
                                          "Calculator",
                                          "Start page - Browser",
                                          "Notepad",
                                          "Save As",
                                          "notes.txt - Notepad",
                                          "Documents",
                                          "Untitled - Whiteboard",
                                          "Default IME",
                                          "Program Manager"};
  EXPECT_EQ(top_level_titles(**from_file), expected);
  EXPECT_EQ(top_level_titles(default_platform()), expected);
  EXPECT_EQ(&default_platform(), &default_platform());
}

TEST(SimFixture, TextsKeepNulsAndUnpairedSurrogates) {
  auto desktop = SimDesktop::from_text(R"({
    "processes": [{"pid": 10, "image_units": [67, 58, 92, 55296, 46]}],
    "windows": [
      {"id": "nul", "class": "A", "title": "before\u0000after", "pid": 10},
      {"id": "lone", "class_units": [66, 56320], "title_units": [72, 55357, 105], "pid": 10}
    ]})");
  ASSERT_TRUE(desktop) << desktop.error();
  auto& windows = (*desktop)->windows();
  EXPECT_EQ(*windows.text((*desktop)->window("nul"), 64), std::u16string(u"before\0after", 12));
  EXPECT_EQ(*windows.text((*desktop)->window("lone"), 64), (std::u16string{72, 0xD83D, 105}));
  EXPECT_EQ(*windows.class_name((*desktop)->window("lone"), 64), (std::u16string{66, 0xDC00}));
  auto& processes = (*desktop)->processes();
  auto handle = processes.open_process(10, 0x1000);
  ASSERT_TRUE(handle);
  EXPECT_EQ(*processes.image_path(*handle, ImagePathForm::win32, 64), (std::u16string{67, 58, 92, 0xD800, 46}));
  (void)processes.close_handle(*handle);
}

TEST(SimFixture, HandlesAreTheFixturesOrFreshAndCanBeReused) {
  auto desktop = SimDesktop::from_text(R"({
    "desktop": {"hwnd": "0x00010010"},
    "windows": [
      {"id": "a", "hwnd": "0x000A01F2", "class": "A", "pid": 1},
      {"id": "b", "class": "B", "pid": 1},
      {"id": "c", "hwnd": 4242, "class": "C", "pid": 1}
    ]})");
  ASSERT_TRUE(desktop) << desktop.error();
  SimDesktop& d = **desktop;
  EXPECT_EQ(d.window("a"), WindowId{0xA01F2});
  EXPECT_EQ(d.window("c"), WindowId{4242});
  EXPECT_TRUE(d.window("b"));
  EXPECT_EQ(d.windows().desktop_window(), WindowId{0x10010});
  EXPECT_FALSE(d.window("nobody"));

  // A live value cannot be taken; a value that names nothing any more can.
  EXPECT_FALSE(d.create_window(Json{{"class", "D"}, {"pid", 1}, {"hwnd", "0xA01F2"}}));
  ASSERT_TRUE(d.destroy_window(d.window("a")));
  auto reused = d.create_window(Json{{"id", "a2"}, {"class", "D"}, {"pid", 1}, {"hwnd", "0xA01F2"}});
  ASSERT_TRUE(reused) << reused.error();
  EXPECT_EQ(*reused, WindowId{0xA01F2});
  EXPECT_EQ(*d.windows().class_name(WindowId{0xA01F2}, 256), u"D");
  // The old id is still known, and now names the new window.
  EXPECT_EQ(d.window("a"), d.window("a2"));
}

TEST(SimFixture, RefusesWhatItCannotRead) {
  struct Case {
    const char* fixture;
    const char* error;
  };
  const Case cases[] = {
      {R"([])", "a fixture is an object, found an array"},
      {R"({"window": []})",
       "unknown section `window`, expected one of `description`, `settings`, `desktop`, `monitors`, `processes`, `self`, "
       "`windows`, `threads`, `environment`, `registry`, `volume`, `clipboard`, `packages`, `programs`, `launch`, `apps_folder`, `graphics`, `compositor`, `adapters`, `audio`, "
       "`faults`"},
      {R"({"windows": [{"class": "A", "pid": 1, "titel": "x"}]})",
       "windows[0]: unknown field `titel`, expected one of `id`, `hwnd`, `class`, `class_units`, `title`, "
       "`title_units`, `pid`, `thread`, `visible`, `minimized`, `enabled`, `rect`, `minimized_rect`, `frame`, "
       "`frame_error`, `style`, `ex_style`, `owner`, `uia`, `msaa`, `children`, `foreground`, `focus`, "
       "`behaviour`, `cloaked`, `virtual_desktop`, `region`, `content`, `wgc`, `class_style`, `drops`, "
       "`last_active_popup`, `text`, `text_units`, `enumerated`, `edit_input`, `maximized`, `restore_lag`, `min_size`, "
       "`settle_reads`, `combo`, `control_id`, `scroll`, `dpi`, `document`, `document_units`"},
      {R"({"windows": [{"class": "A"}]})", "windows[0]: missing field `pid`"},
      {R"({"windows": [{"class": "A", "pid": 1, "children": [{"class": "B", "enumerated": false}]}]})",
       "windows[0].children[0].enumerated: only a top-level window can be passed by EnumWindows"},
      {R"({"windows": [{"class": "A", "pid": 1, "children": [{"title": "x"}]}]})",
       "windows[0].children[0]: missing field `class`"},
      {R"({"windows": [{"class": "A", "pid": 1, "rect": [0, 0, 10]}]})",
       "windows[0].rect: expected [left, top, right, bottom], found an array"},
      {R"({"windows": [{"class": "A", "pid": 1, "rect": [0, 0, 10, 2147483648]}]})",
       "windows[0].rect[3]: integer 2147483648 out of range -2147483648..2147483647"},
      {R"({"windows": [{"class": "A", "pid": 1, "title": "x", "title_units": [65]}]})",
       "windows[0]: give either `title` or `title_units`, not both"},
      {R"({"windows": [{"class": "A", "pid": 1, "title_units": [65536]}]})",
       "windows[0].title_units[0]: integer 65536 out of range 0..65535"},
      {R"({"windows": [{"id": "x", "class": "A", "pid": 1}, {"id": "x", "class": "B", "pid": 1}]})",
       "windows[1].id: the id \"x\" is taken"},
      {R"({"windows": [{"class": "A", "pid": 1, "owner": "ghost"}]})",
       "windows[0].owner: no window has the id \"ghost\""},
      {R"({"windows": [{"id": "p", "class": "A", "pid": 1, "owner": "q"}, {"id": "q", "class": "A", "pid": 1, "owner": "p"}]})",
       "windows[1].owner: owner chain loops back to the window"},
      {R"({"windows": [{"class": "A", "pid": 1, "ex_style": ["toolwindow"]}]})",
       "windows[0].ex_style[0]: unknown name `toolwindow`, expected one of `topmost`, `transparent`, "
       "`tool_window`, `app_window`, `layered`, `no_activate`"},
      {R"({"windows": [{"class": "A", "pid": 1, "frame_error": 5}]})",
       "windows[0].frame_error: expected a failing HRESULT (negative 32-bit value)"},
      {R"({"processes": [{"pid": 4, "image": "a"}, {"pid": 4, "image": "b"}]})",
       "processes[1].pid: process 4 is already running"},
      {R"({"processes": [{"pid": 0, "image": "a"}]})", "processes[0].pid: integer 0 out of range 1..4294967295"},
      {R"({"faults": [{"call": "frame_bound", "fail": 5}]})", "faults[0].call: unknown call `frame_bound`"},
      {R"({"faults": [{"call": "frame_bounds", "fail": 5, "null": true}]})",
       "faults[0]: give exactly one of `fail`, `null`, `delay_ms`, `block` and `insert_at_most`"},
      {R"({"faults": [{"call": "frame_bounds", "window": "nobody", "null": true}]})",
       "faults[0].window: no window has the id \"nobody\""},
      {R"({"faults": [{"call": "open_process", "process": 4, "window": 5, "block": true}]})",
       "faults[0]: give at most one of `window`, `process`, `element`, `path`, `property` and `pattern`"},
      {R"({"faults": [{"call": "text", "fail": "0xZZ"}]})", "faults[0].fail: expected an integer, found string \"0xZZ\""},
  };
  for (const auto& c : cases) {
    auto desktop = SimDesktop::from_text(c.fixture);
    ASSERT_FALSE(desktop) << c.fixture;
    EXPECT_EQ(desktop.error(), c.error) << c.fixture;
  }
  auto missing = SimDesktop::from_file("platform/sim/fixtures/no-such-fixture.json");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "platform/sim/fixtures/no-such-fixture.json: cannot be opened");
}

// The fields the simulated applications read: an edit's text, the
// behaviours, elements standing for a child window's own element, a
// thread's focus window.
TEST(SimFixture, RefusesMalformedApplicationFields) {
  const std::string at_limit(32767, 'a');
  const std::string past_limit(32768, 'a');
  struct Case {
    std::string fixture;
    const char* error;
  };
  const std::string parent_window = R"({"processes": [{"pid": 1, "image": "C:\\a.exe", "threads": [2, 3]}],
    "windows": [{"id": "w", "class": "W", "pid": 1, "thread": 2, "children": [)";
  const Case cases[] = {
      {R"({"windows": [{"class": "A", "pid": 1, "behaviour": "edit", "text": 5}]})",
       "windows[0].text: expected a string, found an integer"},
      {R"({"windows": [{"class": "A", "pid": 1, "behaviour": "edit", "text_units": [65, 70000]}]})",
       "windows[0].text_units[1]: integer 70000 out of range 0..65535"},
      {R"({"windows": [{"class": "A", "pid": 1, "text": "x"}]})",
       "windows[0].text: only an edit (\"behaviour\": \"edit\") has a text"},
      {R"({"windows": [{"class": "A", "pid": 1, "behaviour": "edit", "text": ")" + past_limit + R"("}]})",
       "windows[0].text: an edit holds at most 32767 units"},
      {R"({"windows": [{"class": "A", "pid": 1, "behaviour": "edit", "uia": {"value": "x"}}]})",
       "windows[0].uia.value: an edit window's element shows the edit's own text (its `text`)"},
      {R"({"windows": [{"class": "A", "pid": 1, "behaviour": "calculator"}]})",
       "windows[0]: a calculator has a `uia` tree holding its display"},
      {R"({"windows": [{"class": "A", "pid": 1, "behaviour": "calculator", "uia": {"children": [{"name": "x"}]}}]})",
       "windows[0].uia: a calculator's tree holds its display, an element with automation id `CalculatorResults`"},
      {parent_window + R"({"id": "c", "class": "C"}], "uia": {"children": [{"window": "c", "name": "x"}]}}]})",
       "windows[0].uia.children[0]: an element that stands for a window's own element is {\"window\": id} alone"},
      {parent_window + R"({"id": "c", "class": "C"}], "uia": {"children": [{"window": "ghost"}]}}]})",
       "windows[0].uia.children[0].window: no window has the id \"ghost\""},
      {parent_window + R"({"id": "c", "class": "C"}], "uia": {"children": [{"window": "w"}]}}]})",
       "windows[0].uia.children[0].window: names no descendant window of the tree's window"},
      {parent_window + R"({"id": "c", "class": "C"}], "uia": {"children": [{"window": "c"}, {"window": "c"}]}}]})",
       "windows[0].uia.children[1].window: the window's element is placed already"},
      {parent_window + R"({"id": "c", "class": "C"}]}, {"class": "X", "pid": 1, "uia": {"children": [{"window": "c"}]}}]})",
       "windows[1].uia.children[0].window: names no descendant window of the tree's window"},
      {parent_window + R"({"id": "c", "class": "C", "thread": 3}]}], "threads": [{"thread": 2, "focus": "c"}]})",
       "threads[0].focus: names a window of another thread"},
      {parent_window + R"({"id": "c", "class": "C"}]}], "threads": [{"thread": 2, "focus": "ghost"}]})",
       "threads[0].focus: no window has the id \"ghost\""},
      // How an edit takes its input: an edit's only, known fields, bounded.
      {R"({"windows": [{"class": "A", "pid": 1, "edit_input": {"take": 1}}]})",
       "windows[0].edit_input: only an edit (\"behaviour\": \"edit\") takes input so"},
      {R"({"windows": [{"class": "A", "pid": 1, "behaviour": "edit", "edit_input": [1]}]})",
       "windows[0].edit_input: expected an object, found an array"},
      {R"({"windows": [{"class": "A", "pid": 1, "behaviour": "edit", "edit_input": {"takes": 1}}]})",
       "windows[0].edit_input: unknown field `takes`, expected one of `take`, `pace_ms`, `stall_after`, `stall_ms`"},
      {R"({"windows": [{"class": "A", "pid": 1, "behaviour": "edit", "edit_input": {"take": 1000001}}]})",
       "windows[0].edit_input.take: integer 1000001 out of range 0..1000000"},
      {R"({"windows": [{"class": "A", "pid": 1, "behaviour": "edit", "edit_input": {"pace_ms": 3600001}}]})",
       "windows[0].edit_input.pace_ms: integer 3600001 out of range 0..3600000"},
      {R"({"windows": [{"class": "A", "pid": 1, "behaviour": "edit", "edit_input": {"stall_after": 2}}]})",
       "windows[0].edit_input: `stall_after` and `stall_ms` come together"},
      {R"({"windows": [{"class": "A", "pid": 1, "behaviour": "edit", "edit_input": {"stall_ms": 5}}]})",
       "windows[0].edit_input: `stall_after` and `stall_ms` come together"},
      {R"({"windows": [{"class": "A", "pid": 1, "behaviour": "edit", "edit_input": {"stall_after": 0, "stall_ms": 5}}]})",
       "windows[0].edit_input.stall_after: integer 0 out of range 1..1000000"},
      {R"({"windows": [{"class": "A", "pid": 1, "behaviour": "edit", "edit_input": {"stall_after": 1, "stall_ms": 3600001}}]})",
       "windows[0].edit_input.stall_ms: integer 3600001 out of range 0..3600000"},
  };
  for (const auto& c : cases) {
    auto desktop = SimDesktop::from_text(c.fixture);
    ASSERT_FALSE(desktop) << c.fixture.substr(0, 200);
    EXPECT_EQ(desktop.error(), c.error) << c.fixture.substr(0, 200);
  }
  // The input limits themselves read.
  EXPECT_TRUE(SimDesktop::from_text(
      R"({"windows": [{"class": "A", "pid": 1, "behaviour": "edit", "edit_input": {"take": 1000000, "pace_ms": 3600000,
          "stall_after": 1000000, "stall_ms": 3600000}}]})"));
  // What reads: an edit's text at the limit, a placed child's element, a
  // thread's focus.
  auto loaded = SimDesktop::from_text(
      parent_window + R"({"id": "c", "class": "C", "behaviour": "edit", "text": ")" + at_limit +
      R"("}], "uia": {"children": [{"window": "c"}]}}], "threads": [{"thread": 2, "focus": "c"}]})");
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ((*loaded)->typed_text((*loaded)->window("c")).size(), 32767u);
  EXPECT_EQ((*loaded)->messages().gui_thread_info(2, kGuiThreadInfoSize)->focus, (*loaded)->window("c"));
}

TEST(SimFixture, AFailedCreationLeavesNothingBehind) {
  SimDesktop desktop;
  const Json fixture = {{"id", "parent"},
                     {"class", "P"},
                     {"pid", 1},
                     {"children", Json::array({Json{{"id", "child"}, {"class", "C"}}, Json{{"title", "no class"}}})}};
  auto made = desktop.create_window(fixture);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), "window.children[1]: missing field `class`");
  EXPECT_FALSE(desktop.window("parent"));
  EXPECT_FALSE(desktop.window("child"));
  std::size_t count = 0;
  (void)desktop.windows().enum_children({}, [&](WindowId) { return ++count, true; });
  EXPECT_EQ(count, 0u);
  // The ids are free again.
  EXPECT_TRUE(desktop.create_window(Json{{"id", "parent"}, {"class", "P"}, {"pid", 1}}));
}

}  // namespace
}  // namespace zor::platform::sim
