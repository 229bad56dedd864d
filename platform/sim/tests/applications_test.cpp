// The simulated applications' state machines: the edit control, the
// calculator and the dialog, driven with the very records and messages the
// driver's routes produce (SendInput records, posted messages, sent
// messages, UI Automation Invoke and SetValue), and read back as a tool
// reads them (window state, UI Automation properties and patterns).

#include "platform/sim/applications.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/clock.h"
#include "platform/accessibility.h"
#include "platform/clipboard.h"
#include "platform/sim/clipboard.h"
#include "platform/sim/desktop.h"

namespace zor::platform::sim::applications_test {
namespace {

namespace wm = platform::window_message;
namespace kf = keyboard_flags;
namespace mf = mouse_flags;

// An editor (process 100, thread 200) in front, its edit control holding
// "abc", placed in the editor's tree; another application behind it.
constexpr const char* kEditorFixture = R"({
  "processes": [{"pid": 100, "image": "C:\\editor.exe", "threads": [200]},
                {"pid": 110, "image": "C:\\other.exe", "threads": [210]}],
  "windows": [
    {"id": "editor", "class": "Editor", "title": "Editor", "pid": 100, "thread": 200, "foreground": true,
     "focus": "edit", "rect": [0, 0, 400, 300],
     "uia": {"id": 1, "control_type": "Window", "children": [{"window": "edit"}]},
     "children": [{"id": "edit", "class": "Edit", "behaviour": "edit", "text": "abc", "rect": [10, 40, 390, 290],
                   "uia": {"id": 7, "control_type": "Edit", "name": "Text Editor", "patterns": ["Value", "Text"]}}]},
    {"id": "other", "class": "Other", "title": "Other", "pid": 110, "thread": 210}]
})";

// A desktop on a manual clock with the calling thread in the
// multithreaded apartment, and what tests read of it.
class AppSeam {
 public:
  explicit AppSeam(std::string_view fixture) {
    auto made = SimDesktop::from_text(fixture, clock_);
    EXPECT_TRUE(made) << made.error();
    if (!made) return;
    desktop = std::move(*made);
    EXPECT_FALSE(desktop->accessibility().initialize_com(Apartment::multithreaded).failed());
    automation = *desktop->accessibility().create_automation();
  }
  ~AppSeam() {
    if (!desktop) return;
    automation.reset();
    desktop->accessibility().uninitialize_com();
  }
  AppSeam(const AppSeam&) = delete;
  AppSeam& operator=(const AppSeam&) = delete;

  WindowId id(const char* name) const { return desktop->window(name); }

  // The element below the window's own one (itself included) whose
  // property reads `text`.
  ElementRef find(const char* window, PropertyId property, std::u16string_view text) {
    auto root = automation->element_from_handle(id(window));
    if (!root) return {};
    auto all = (*root)->find_all(tree_scope::subtree, *automation->create_true_condition());
    if (!all) return {};
    const std::int32_t n = (*all)->length().value_or(0);
    for (std::int32_t i = 0; i < n; ++i) {
      auto e = *(*all)->element(i);
      auto v = e->current_property(property);
      if (v && v->as_string() && *v->as_string() == text) return e;
    }
    return {};
  }
  std::u16string text_of(const ElementRef& element, PropertyId property) {
    auto v = element->current_property(property);
    return v && v->as_string() ? *v->as_string() : u"<none>";
  }
  // What the editor's element shows: its value, and its Text pattern's
  // whole document.
  std::u16string editor_value() { return text_of(find("editor", uia_property::name, u"Text Editor"), uia_property::value_value); }
  std::u16string editor_document() {
    auto element = find("editor", uia_property::name, u"Text Editor");
    auto pattern = *element->current_pattern(uia_pattern::text);
    auto text = *pattern->query_text();
    auto range = *text->document_range();
    return *range->get_text(-1);
  }
  std::uint32_t send(const std::vector<InputRecord>& records) {
    return desktop->input().send_input(records, kInputRecordSize);
  }

  ManualClock clock_;
  std::unique_ptr<SimDesktop> desktop;
  AutomationRef automation;
};

// Keyboard records as the foreground route makes them: modifiers and keys
// by scan code (en-US), text as Unicode units.
InputRecord scan_key(std::uint16_t scan, bool up, bool extended = false) {
  return InputRecord::key({0, scan, kf::scan_code | (up ? kf::key_up : 0u) | (extended ? kf::extended_key : 0u), 0, 0});
}
std::vector<InputRecord> chord(std::uint16_t modifier_scan, std::uint16_t key_scan) {
  return {scan_key(modifier_scan, false), scan_key(key_scan, false), scan_key(key_scan, true),
          scan_key(modifier_scan, true)};
}
std::vector<InputRecord> typed(std::u16string_view text) {
  std::vector<InputRecord> records;
  for (const char16_t unit : text) {
    records.push_back(InputRecord::key({0, unit, kf::unicode, 0, 0}));
    records.push_back(InputRecord::key({0, unit, kf::unicode | kf::key_up, 0, 0}));
  }
  return records;
}
constexpr std::uint16_t kScanCtrl = 0x1D;
constexpr std::uint16_t kScanA = 0x1E;
constexpr std::uint16_t kScanV = 0x2F;
constexpr std::uint16_t kScanDelete = 0x53;  // extended
constexpr std::uint16_t kScanBackspace = 0x0E;
constexpr std::uint16_t kScanEnter = 0x1C;
constexpr std::uint16_t kScanEscape = 0x01;

// The background route's posted chord: WM_KEYDOWN of the modifier and the
// key, then their WM_KEYUPs, with the lParams it gives them.
void post_chord(SimDesktop& desktop, WindowId window, std::uint64_t modifier, std::uint32_t modifier_scan,
                std::uint64_t key, std::uint32_t key_scan) {
  auto& messages = desktop.messages();
  const auto lparam = [](std::uint32_t scan, bool up) {
    return static_cast<std::int64_t>(1 | (std::uint64_t{scan} << 16) | (up ? 0xC0000000u : 0u));
  };
  ASSERT_TRUE(messages.post_message(window, wm::key_down, modifier, lparam(modifier_scan, false)));
  ASSERT_TRUE(messages.post_message(window, wm::key_down, key, lparam(key_scan, false)));
  ASSERT_TRUE(messages.post_message(window, wm::key_up, key, lparam(key_scan, true)));
  ASSERT_TRUE(messages.post_message(window, wm::key_up, modifier, lparam(modifier_scan, true)));
}

void put_clipboard_text(SimDesktop& desktop, std::u16string_view units) {
  desktop.clipboard_side().put_text_units(units);
}

// The clipboard's Unicode text as an application pasting reads it, or
// "<none>".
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
constexpr std::uint16_t kScanC = 0x2E;
constexpr std::uint16_t kScanX = 0x2D;

TEST(SimEditor, PastesOnCtrlVFromTheInputStreamAndOnWmPasteButAPostedChordTypesTheLetter) {
  struct Row {
    const char* route;
    std::u16string expected;
  };
  const Row rows[] = {
      {"SendInput Ctrl+V (the foreground route)", u"XYabc"},
      {"posted WM_KEYDOWN Ctrl, V (the background route)", u"vabc"},
      {"posted V while the input stream holds Ctrl", u"XYabc"},
      {"posted WM_PASTE", u"XYabc"},
      {"sent WM_PASTE", u"XYabc"},
      {"SendInput Ctrl+A, then Ctrl+V", u"XY"},
      {"posted Ctrl+A, then WM_PASTE", u"aXYabc"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.route);
    AppSeam seam(kEditorFixture);
    ASSERT_TRUE(seam.desktop);
    SimDesktop& desktop = *seam.desktop;
    const WindowId edit = seam.id("edit");
    put_clipboard_text(desktop, u"XY");
    const std::string route = row.route;
    if (route == "SendInput Ctrl+V (the foreground route)") {
      ASSERT_EQ(seam.send(chord(kScanCtrl, kScanV)), 4u);
    } else if (route == "posted WM_KEYDOWN Ctrl, V (the background route)") {
      post_chord(desktop, edit, 0x11, 0x1D, 'V', 0x2F);
    } else if (route == "posted V while the input stream holds Ctrl") {
      ASSERT_EQ(seam.send({scan_key(kScanCtrl, false)}), 1u);
      ASSERT_TRUE(desktop.messages().post_message(edit, wm::key_down, 'V', 0x002F0001));
      ASSERT_EQ(seam.send({scan_key(kScanCtrl, true)}), 1u);
    } else if (route == "posted WM_PASTE") {
      ASSERT_TRUE(desktop.messages().post_message(edit, app_message::paste, 0, 0));
    } else if (route == "sent WM_PASTE") {
      ASSERT_TRUE(desktop.messages().send_message_timeout(edit, app_message::paste, 0, 0, 0, 1000));
    } else if (route == "SendInput Ctrl+A, then Ctrl+V") {
      ASSERT_EQ(seam.send(chord(kScanCtrl, kScanA)), 4u);
      ASSERT_EQ(seam.send(chord(kScanCtrl, kScanV)), 4u);
    } else {
      post_chord(desktop, edit, 0x11, 0x1D, 'A', 0x1E);
      ASSERT_TRUE(desktop.messages().post_message(edit, app_message::paste, 0, 0));
    }
    EXPECT_EQ(desktop.typed_text(edit), row.expected);
    EXPECT_EQ(seam.editor_value(), row.expected);
    EXPECT_EQ(seam.editor_document(), row.expected);
  }
}

// The posted chord reached the edit as the background route sends it, and
// the character its thread's message loop made of the V followed the key.
TEST(SimEditor, CopiesAndCutsTheSelection) {
  struct Row {
    const char* route;
    std::u16string clipboard;  // after the route
    std::u16string document;
  };
  const Row rows[] = {
      {"SendInput Ctrl+A, Ctrl+C", u"abc", u"abc"},
      {"SendInput Ctrl+A, Ctrl+X", u"abc", u""},
      {"SendInput Ctrl+A, WM_COPY", u"abc", u"abc"},
      {"SendInput Ctrl+A, WM_CUT", u"abc", u""},
      {"Ctrl+C with nothing selected", u"kept", u"abc"},
      {"posted Ctrl+A, Ctrl+C types the letters", u"kept", u"acabc"},
      {"Ctrl+A, Ctrl+X while another application holds the clipboard", u"kept", u"abc"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.route);
    AppSeam seam(kEditorFixture);
    ASSERT_TRUE(seam.desktop);
    SimDesktop& desktop = *seam.desktop;
    const WindowId edit = seam.id("edit");
    put_clipboard_text(desktop, u"kept");
    const std::string route = row.route;
    if (route == "SendInput Ctrl+A, Ctrl+C") {
      ASSERT_EQ(seam.send(chord(kScanCtrl, kScanA)), 4u);
      ASSERT_EQ(seam.send(chord(kScanCtrl, kScanC)), 4u);
    } else if (route == "SendInput Ctrl+A, Ctrl+X") {
      ASSERT_EQ(seam.send(chord(kScanCtrl, kScanA)), 4u);
      ASSERT_EQ(seam.send(chord(kScanCtrl, kScanX)), 4u);
    } else if (route == "SendInput Ctrl+A, WM_COPY") {
      ASSERT_EQ(seam.send(chord(kScanCtrl, kScanA)), 4u);
      ASSERT_TRUE(desktop.messages().post_message(edit, app_message::copy, 0, 0));
    } else if (route == "SendInput Ctrl+A, WM_CUT") {
      ASSERT_EQ(seam.send(chord(kScanCtrl, kScanA)), 4u);
      ASSERT_TRUE(desktop.messages().send_message_timeout(edit, app_message::cut, 0, 0, 0, 1000));
    } else if (route == "Ctrl+C with nothing selected") {
      ASSERT_EQ(seam.send(chord(kScanCtrl, kScanC)), 4u);
    } else if (route == "posted Ctrl+A, Ctrl+C types the letters") {
      post_chord(desktop, edit, 0x11, 0x1D, 'A', 0x1E);
      post_chord(desktop, edit, 0x11, 0x1D, 'C', 0x2E);
    } else {
      ASSERT_EQ(seam.send(chord(kScanCtrl, kScanA)), 4u);
      desktop.clipboard_side().hold(true);
      ASSERT_EQ(seam.send(chord(kScanCtrl, kScanX)), 4u);
      desktop.clipboard_side().hold(false);
    }
    EXPECT_EQ(clipboard_text(desktop), row.clipboard);
    EXPECT_EQ(desktop.typed_text(edit), row.document);
  }
}

TEST(SimEditor, APostedKeyDownIsTranslatedAsTheThreadsMessageLoopDoes) {
  AppSeam seam(kEditorFixture);
  ASSERT_TRUE(seam.desktop);
  const WindowId edit = seam.id("edit");
  post_chord(*seam.desktop, edit, 0x11, 0x1D, 'V', 0x2F);
  const std::vector<platform::Message> expected{{edit, wm::key_down, 0x11, 0x001D0001},
                                                {edit, wm::key_down, 'V', 0x002F0001},
                                                {edit, wm::character, u'v', 0x002F0001},
                                                {edit, wm::key_up, 'V', static_cast<std::int64_t>(0xC02F0001)},
                                                {edit, wm::key_up, 0x11, static_cast<std::int64_t>(0xC01D0001)}};
  EXPECT_EQ(seam.desktop->received(edit), expected);
  // A posted Enter makes a line break; a posted Backspace removes it again,
  // CR and LF together.
  ASSERT_TRUE(seam.desktop->messages().post_message(edit, wm::key_down, 0x0D, 0x001C0001));
  EXPECT_EQ(seam.desktop->typed_text(edit), u"v\r\nabc");
  ASSERT_TRUE(seam.desktop->messages().post_message(edit, wm::key_down, 0x08, 0x000E0001));
  EXPECT_EQ(seam.desktop->typed_text(edit), u"vabc");
}

TEST(SimEditor, APasteWithoutUnicodeTextChangesNothing) {
  struct Row {
    const char* clipboard;
  };
  const Row rows[] = {{"empty"}, {"a bitmap only"}, {"a registered format only"}, {"held by another application"},
                      {"open on the driver's thread"}, {"an empty text"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.clipboard);
    AppSeam seam(kEditorFixture);
    ASSERT_TRUE(seam.desktop);
    SimDesktop& desktop = *seam.desktop;
    const std::string clipboard = row.clipboard;
    if (clipboard == "a bitmap only") {
      const std::vector<std::uint8_t> pixel{1, 2, 3, 255};
      ASSERT_TRUE(desktop.clipboard_side().put_bitmap(1, 1, pixel));
    } else if (clipboard == "a registered format only") {
      auto format = desktop.clipboard_side().register_name(u"HTML Format");
      ASSERT_TRUE(format);
      const std::byte bytes[] = {std::byte{'<'}, std::byte{'b'}, std::byte{'>'}};
      desktop.clipboard_side().put_data(*format, bytes);
    } else if (clipboard == "held by another application") {
      put_clipboard_text(desktop, u"XY");
      desktop.clipboard_side().hold(true);
    } else if (clipboard == "open on the driver's thread") {
      put_clipboard_text(desktop, u"XY");
      ASSERT_TRUE(desktop.clipboard().open());
    } else if (clipboard == "an empty text") {
      put_clipboard_text(desktop, std::u16string_view(u"\0XY", 3));
    }
    ASSERT_EQ(seam.send(chord(kScanCtrl, kScanV)), 4u);
    ASSERT_TRUE(desktop.messages().post_message(seam.id("edit"), app_message::paste, 0, 0));
    EXPECT_EQ(desktop.typed_text(seam.id("edit")), u"abc");
    if (clipboard == "open on the driver's thread") {
      ASSERT_TRUE(desktop.clipboard().close());
    }
  }
}

TEST(SimEditor, SelectionsDeletionAndTheCaret) {
  AppSeam seam(kEditorFixture);
  ASSERT_TRUE(seam.desktop);
  SimDesktop& desktop = *seam.desktop;
  const WindowId edit = seam.id("edit");
  // The caret starts before the text, as an editor opening a file leaves it.
  ASSERT_EQ(seam.send(typed(u"x")), 2u);
  EXPECT_EQ(desktop.typed_text(edit), u"xabc");
  // Delete removes the unit after the caret; Backspace the one before it.
  ASSERT_EQ(seam.send({scan_key(kScanDelete, false, true), scan_key(kScanDelete, true, true)}), 2u);
  EXPECT_EQ(desktop.typed_text(edit), u"xbc");
  ASSERT_EQ(seam.send({scan_key(kScanBackspace, false), scan_key(kScanBackspace, true)}), 2u);
  EXPECT_EQ(desktop.typed_text(edit), u"bc");
  // Backspace at the start does nothing.
  ASSERT_EQ(seam.send({scan_key(kScanBackspace, false), scan_key(kScanBackspace, true)}), 2u);
  EXPECT_EQ(desktop.typed_text(edit), u"bc");
  // Ctrl+A selects everything: typing replaces it, Delete and Backspace
  // remove it.
  ASSERT_EQ(seam.send(chord(kScanCtrl, kScanA)), 4u);
  ASSERT_EQ(seam.send(typed(u"q")), 2u);
  EXPECT_EQ(desktop.typed_text(edit), u"q");
  ASSERT_EQ(seam.send(typed(u"r")), 2u);
  EXPECT_EQ(desktop.typed_text(edit), u"qr");
  ASSERT_EQ(seam.send(chord(kScanCtrl, kScanA)), 4u);
  ASSERT_EQ(seam.send({scan_key(kScanDelete, false, true), scan_key(kScanDelete, true, true)}), 2u);
  EXPECT_EQ(desktop.typed_text(edit), u"");
  // Delete at the end does nothing; Enter types CR LF.
  ASSERT_EQ(seam.send({scan_key(kScanDelete, false, true), scan_key(kScanDelete, true, true)}), 2u);
  ASSERT_EQ(seam.send({scan_key(kScanEnter, false), scan_key(kScanEnter, true)}), 2u);
  ASSERT_EQ(seam.send(typed(u"s")), 2u);
  EXPECT_EQ(desktop.typed_text(edit), u"\r\ns");
  // Delete before a line break removes CR and LF together (the caret is at
  // the start after a write).
  auto value = *(*seam.find("editor", uia_property::name, u"Text Editor")->current_pattern(uia_pattern::value))
                    ->query_value();
  ASSERT_TRUE(value->set_value(u"a\r\nb"));
  ASSERT_EQ(seam.send({scan_key(kScanDelete, false, true), scan_key(kScanDelete, true, true)}), 2u);
  ASSERT_EQ(seam.send({scan_key(kScanDelete, false, true), scan_key(kScanDelete, true, true)}), 2u);
  EXPECT_EQ(desktop.typed_text(edit), u"b");
  ASSERT_EQ(seam.send(chord(kScanCtrl, kScanA)), 4u);
  ASSERT_EQ(seam.send(typed(u"t")), 2u);
  ASSERT_EQ(seam.send(chord(kScanCtrl, kScanV)), 4u);  // an empty clipboard
  EXPECT_EQ(desktop.typed_text(edit), u"t");
  EXPECT_EQ(seam.editor_value(), u"t");
}

TEST(SimEditor, WritesReplaceTheTextAndTheTextPatternSharesTheSelection) {
  AppSeam seam(kEditorFixture);
  ASSERT_TRUE(seam.desktop);
  SimDesktop& desktop = *seam.desktop;
  const WindowId edit = seam.id("edit");
  // WM_SETTEXT, sent: the window answers TRUE; the caret goes to the start.
  const std::u16string written = u"new text";
  auto answered = desktop.messages().send_message_timeout(
      edit, app_message::set_text, 0, static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(written.c_str())), 0,
      1000);
  ASSERT_TRUE(answered);
  EXPECT_EQ(*answered, 1);
  EXPECT_EQ(seam.editor_value(), u"new text");
  ASSERT_EQ(seam.send(typed(u"x")), 2u);
  EXPECT_EQ(desktop.typed_text(edit), u"xnew text");
  // Posting it is refused: its text would be read after the call.
  desktop.errors().set_last_error(0);
  auto posted = desktop.messages().post_message(
      edit, app_message::set_text, 0, static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(written.c_str())));
  ASSERT_FALSE(posted);
  EXPECT_EQ(posted.error().code, 1159u);
  EXPECT_EQ(desktop.errors().last_error(), 1159u);
  EXPECT_EQ(desktop.errors().system_message(1159), u"The message can be used only with synchronous operations.\r\n");
  EXPECT_EQ(desktop.typed_text(edit), u"xnew text");

  // SetValue through the element, then a selection made through its Text
  // pattern: typing replaces what was selected.
  auto element = seam.find("editor", uia_property::name, u"Text Editor");
  ASSERT_TRUE(element);
  auto value = *(*element->current_pattern(uia_pattern::value))->query_value();
  ASSERT_TRUE(value->set_value(u"one two"));
  EXPECT_EQ(*value->current_value(), u"one two");
  EXPECT_EQ(desktop.typed_text(edit), u"one two");
  auto text = *(*element->current_pattern(uia_pattern::text))->query_text();
  auto selection = *text->selection();
  ASSERT_EQ(*selection->length(), 1);
  EXPECT_EQ(*(*selection->element(0))->get_text(-1), u"");
  auto all = *text->document_range();
  ASSERT_TRUE(all->select());
  ASSERT_EQ(seam.send(typed(u"Z")), 2u);
  EXPECT_EQ(seam.editor_document(), u"Z");
  // The element is the edit window's own.
  auto handle = element->current_property(uia_property::native_window_handle);
  ASSERT_TRUE(handle && handle->as_int32());
  EXPECT_EQ(static_cast<std::uint32_t>(*handle->as_int32()), static_cast<std::uint32_t>(edit.value));
}

TEST(SimEditor, HoldsAtMost32767Units) {
  const std::u16string full(32767, u'a');
  const std::u16string almost(32766, u'a');
  const std::string almost_text(32766, 'a');
  std::string fixture = kEditorFixture;
  fixture.replace(fixture.find(R"("text": "abc")"), 13, R"("text": ")" + almost_text + "\"");

  // Typing: the unit that fills it goes in, the next one does not.
  {
    AppSeam seam(fixture);
    ASSERT_TRUE(seam.desktop);
    const WindowId edit = seam.id("edit");
    ASSERT_EQ(seam.send(typed(u"b")), 2u);
    EXPECT_EQ(seam.desktop->typed_text(edit), u"b" + almost);
    ASSERT_EQ(seam.send(typed(u"c")), 2u);
    EXPECT_EQ(seam.desktop->typed_text(edit), u"b" + almost);
  }
  // Enter needs two units: with one left it types nothing.
  {
    AppSeam seam(fixture);
    ASSERT_TRUE(seam.desktop);
    ASSERT_EQ(seam.send({scan_key(kScanEnter, false), scan_key(kScanEnter, true)}), 2u);
    EXPECT_EQ(seam.desktop->typed_text(seam.id("edit")), almost);
  }
  // Pasting is cut to what fits; over a selection, the selection counts
  // as room.
  {
    AppSeam seam(fixture);
    ASSERT_TRUE(seam.desktop);
    const WindowId edit = seam.id("edit");
    put_clipboard_text(*seam.desktop, u"XY");
    ASSERT_EQ(seam.send(chord(kScanCtrl, kScanV)), 4u);
    EXPECT_EQ(seam.desktop->typed_text(edit), u"X" + almost);
    ASSERT_EQ(seam.send(chord(kScanCtrl, kScanA)), 4u);
    ASSERT_EQ(seam.send(chord(kScanCtrl, kScanV)), 4u);
    EXPECT_EQ(seam.desktop->typed_text(edit), u"XY");
  }
  // A surrogate pair that would be cut in half stays out whole.
  {
    AppSeam seam(fixture);
    ASSERT_TRUE(seam.desktop);
    put_clipboard_text(*seam.desktop, u"\U0001F600");
    ASSERT_EQ(seam.send(chord(kScanCtrl, kScanV)), 4u);
    EXPECT_EQ(seam.desktop->typed_text(seam.id("edit")), almost);
  }
  // Replacing: 32767 units are taken, 32768 refused by SetValue
  // (UIA_E_INVALIDOPERATION) and by WM_SETTEXT (FALSE), the text unchanged.
  {
    AppSeam seam(kEditorFixture);
    ASSERT_TRUE(seam.desktop);
    const WindowId edit = seam.id("edit");
    auto element = seam.find("editor", uia_property::name, u"Text Editor");
    ASSERT_TRUE(element);
    auto value = *(*element->current_pattern(uia_pattern::value))->query_value();
    ASSERT_TRUE(value->set_value(full));
    EXPECT_EQ(seam.desktop->typed_text(edit), full);
    const std::u16string over = full + u"b";
    auto refused = value->set_value(over);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().value, static_cast<std::int32_t>(0x80131509u));
    EXPECT_EQ(seam.desktop->typed_text(edit), full);
    const std::u16string short_text = u"s";
    auto pointer = [](const std::u16string& t) {
      return static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(t.c_str()));
    };
    EXPECT_EQ(*seam.desktop->messages().send_message_timeout(edit, app_message::set_text, 0, pointer(short_text), 0,
                                                              1000),
              1);
    EXPECT_EQ(*seam.desktop->messages().send_message_timeout(edit, app_message::set_text, 0, pointer(over), 0, 1000),
              0);
    EXPECT_EQ(seam.desktop->typed_text(edit), u"s");
    EXPECT_EQ(*seam.desktop->messages().send_message_timeout(edit, app_message::set_text, 0, pointer(full), 0, 1000),
              1);
    EXPECT_EQ(seam.desktop->typed_text(edit), full);
  }
}

// The demo desktop's calculator, read and acted on as the tools do.
class SimCalculatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    seam_ = std::make_unique<AppSeam>(demo_fixture_text());
    ASSERT_TRUE(seam_->desktop);
  }
  void TearDown() override { seam_.reset(); }

  SimDesktop& desktop() { return *seam_->desktop; }
  ElementRef button(std::u16string_view name) { return seam_->find("calculator", uia_property::name, name); }
  std::u16string display() {
    auto element = seam_->find("calculator", uia_property::automation_id, u"CalculatorResults");
    return element ? seam_->text_of(element, uia_property::name) : u"<no display>";
  }
  HrResult<void> invoke(std::u16string_view name) {
    auto element = button(name);
    EXPECT_TRUE(element) << "no button";
    if (!element) return std::unexpected(HResult{hresult::fail});
    auto pattern = *(*element->current_pattern(uia_pattern::invoke))->query_invoke();
    return pattern->invoke();
  }
  bool enabled(std::u16string_view name) {
    auto v = button(name)->current_property(uia_property::is_enabled);
    return v && v->as_bool().value_or(false);
  }
  // The foreground click's records at a screen point: an absolute move
  // over the virtual desktop, a press and a release.
  std::uint32_t click_at(Point p) {
    const auto normalise = [](std::int32_t v, std::int32_t extent) {
      return static_cast<std::int32_t>((std::int64_t{v} * 65535) / (extent - 1));
    };
    const std::vector<InputRecord> triple{
        InputRecord::mouse_input({normalise(p.x, 1920), normalise(p.y, 1080), 0, mf::move | mf::absolute | mf::virtual_desk, 0, 0}),
        InputRecord::mouse_input({0, 0, 0, mf::left_down, 0, 0}),
        InputRecord::mouse_input({0, 0, 0, mf::left_up, 0, 0})};
    return seam_->send(triple);
  }
  // The background route's posted click at a screen point, in the client
  // coordinates of the calculator's core window.
  void post_click(Point p) {
    const WindowId core = seam_->id("calculator-core");
    const auto lparam = static_cast<std::int64_t>(((p.y - 153) << 16) | (p.x - 1248));
    ASSERT_TRUE(desktop().messages().post_message(core, wm::mouse_move, 0, lparam));
    ASSERT_TRUE(desktop().messages().post_message(core, wm::left_button_down, 0x0001, lparam));
    ASSERT_TRUE(desktop().messages().post_message(core, wm::left_button_up, 0, lparam));
  }

  std::unique_ptr<AppSeam> seam_;
};

TEST_F(SimCalculatorTest, InvokedButtonsWorkTheDisplay) {
  struct Row {
    std::vector<std::u16string_view> buttons;
    std::u16string_view display;
  };
  const Row rows[] = {
      {{}, u"Display is 0"},
      {{u"Seven"}, u"Display is 7"},
      {{u"Seven", u"Eight"}, u"Display is 78"},
      {{u"Zero", u"Zero", u"Seven"}, u"Display is 7"},
      {{u"Seven", u"Plus"}, u"Display is 7"},
      {{u"Seven", u"Plus", u"Eight", u"Equals"}, u"Display is 15"},
      {{u"Seven", u"Plus", u"Eight", u"Plus"}, u"Display is 15"},
      {{u"Seven", u"Plus", u"Eight", u"Equals", u"Equals"}, u"Display is 23"},
      {{u"Seven", u"Plus", u"Eight", u"Equals", u"Two", u"Equals"}, u"Display is 10"},
      {{u"Seven", u"Plus", u"Equals"}, u"Display is 14"},
      {{u"Seven", u"Plus", u"Minus", u"Two", u"Equals"}, u"Display is 5"},
      {{u"Seven", u"Minus", u"Eight", u"Equals"}, u"Display is -1"},
      {{u"Nine", u"Multiply by", u"Nine", u"Multiply by", u"Nine", u"Equals"}, u"Display is 729"},
      {{u"Seven", u"Divide by", u"Two", u"Equals"}, u"Display is 3.5"},
      {{u"One", u"Divide by", u"Three", u"Equals"}, u"Display is 0.3333333333333333"},
      {{u"Two", u"Divide by", u"Three", u"Equals"}, u"Display is 0.6666666666666667"},
      {{u"One", u"Zero", u"Zero", u"Zero", u"Zero"}, u"Display is 10,000"},
      {{u"Four", u"Five", u"Six", u"Seven", u"Eight", u"Nine", u"One", u"Two", u"Three", u"Four", u"Five", u"Six",
        u"Seven", u"Eight", u"Nine", u"One"},
       u"Display is 4,567,891,234,567,891"},
      {{u"Four", u"Five", u"Six", u"Seven", u"Eight", u"Nine", u"One", u"Two", u"Three", u"Four", u"Five", u"Six",
        u"Seven", u"Eight", u"Nine", u"One", u"Two"},
       u"Display is 4,567,891,234,567,891"},
      {{u"Nine", u"Nine", u"Nine", u"Nine", u"Nine", u"Nine", u"Nine", u"Nine", u"Nine", u"Nine", u"Nine", u"Nine",
        u"Nine", u"Nine", u"Nine", u"Nine", u"Plus", u"One", u"Equals"},
       u"Display is 1.e+16"},
      {{u"Seven", u"Divide by", u"Zero", u"Equals"}, u"Display is Cannot divide by zero"},
      {{u"Zero", u"Divide by", u"Zero", u"Equals"}, u"Display is Result is undefined"},
      {{u"Seven", u"Divide by", u"Zero", u"Plus"}, u"Display is Cannot divide by zero"},
      {{u"Seven", u"Divide by", u"Zero", u"Equals", u"Four"}, u"Display is 4"},
      {{u"Seven", u"Divide by", u"Zero", u"Equals", u"Equals"}, u"Display is 0"},
      {{u"Seven", u"Plus", u"Eight", u"Clear"}, u"Display is 0"},
  };
  for (const Row& row : rows) {
    SetUp();
    std::string trace;
    for (const auto name : row.buttons) trace += std::string(name.begin(), name.end()) + " ";
    SCOPED_TRACE(trace);
    for (const auto name : row.buttons) ASSERT_TRUE(invoke(name));
    EXPECT_EQ(display(), row.display);
  }
}

TEST_F(SimCalculatorTest, AnErrorDisablesTheOperatorsUntilADigit) {
  for (const auto name : {u"Seven", u"Divide by", u"Zero", u"Equals"}) ASSERT_TRUE(invoke(name));
  EXPECT_EQ(display(), u"Display is Cannot divide by zero");
  for (const auto name : {u"Plus", u"Minus", u"Multiply by", u"Divide by"}) {
    EXPECT_FALSE(enabled(name));
    auto refused = invoke(name);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().value, static_cast<std::int32_t>(0x80040200u));
  }
  EXPECT_TRUE(enabled(u"Seven"));
  // A click or a key on a disabled operator does nothing either.
  ASSERT_EQ(click_at({1530, 557}), 3u);  // Plus
  EXPECT_EQ(display(), u"Display is Cannot divide by zero");
  ASSERT_TRUE(desktop().set_foreground(seam_->id("calculator")));
  ASSERT_EQ(seam_->send(typed(u"+")), 2u);
  EXPECT_EQ(display(), u"Display is Cannot divide by zero");
  ASSERT_TRUE(invoke(u"Six"));
  EXPECT_EQ(display(), u"Display is 6");
  EXPECT_TRUE(enabled(u"Plus"));
  ASSERT_TRUE(invoke(u"Plus"));
  ASSERT_TRUE(invoke(u"Six"));
  ASSERT_TRUE(invoke(u"Equals"));
  EXPECT_EQ(display(), u"Display is 12");
}

TEST_F(SimCalculatorTest, MouseClicksOnAButtonPressIt) {
  // Button centres: Seven, Plus, Eight, Equals.
  const Point seven{1296, 447}, plus{1530, 557}, eight{1376, 447}, equals{1530, 612};
  for (const Point p : {seven, plus, eight, equals}) ASSERT_EQ(click_at(p), 3u);
  EXPECT_EQ(display(), u"Display is 15");
  // The pressed button is where the release comes up too: the left and top
  // edges belong to the button, the right and bottom ones to the next.
  SetUp();
  for (const Point p : {Point{1256, 420}, Point{1335, 474}, Point{1336, 420}}) ASSERT_EQ(click_at(p), 3u);
  EXPECT_EQ(display(), u"Display is 778");

  // Posted to the core window at client coordinates, as the background
  // route clicks.
  SetUp();
  for (const Point p : {seven, plus, eight, equals}) post_click(p);
  EXPECT_EQ(display(), u"Display is 15");
}

TEST_F(SimCalculatorTest, AClickThatIsNotOnOneEnabledButtonDoesNothing) {
  ASSERT_TRUE(invoke(u"Seven"));
  // The display, the gap left of Zero, the title bar: no button there.
  for (const Point p : {Point{1400, 260}, Point{1296, 612}, Point{1300, 137}}) {
    ASSERT_EQ(click_at(p), 3u);
    EXPECT_EQ(display(), u"Display is 7");
  }
  // Pressed on Eight, released on Nine.
  const auto down_up = [&](Point down, Point up) {
    const auto n = [](std::int32_t v, std::int32_t extent) {
      return static_cast<std::int32_t>((std::int64_t{v} * 65535) / (extent - 1));
    };
    const std::uint32_t move = mf::move | mf::absolute | mf::virtual_desk;
    return seam_->send({InputRecord::mouse_input({n(down.x, 1920), n(down.y, 1080), 0, move, 0, 0}),
                        InputRecord::mouse_input({0, 0, 0, mf::left_down, 0, 0}),
                        InputRecord::mouse_input({n(up.x, 1920), n(up.y, 1080), 0, move, 0, 0}),
                        InputRecord::mouse_input({0, 0, 0, mf::left_up, 0, 0})});
  };
  ASSERT_EQ(down_up({1376, 447}, {1456, 447}), 4u);
  EXPECT_EQ(display(), u"Display is 7");
  // A right click on Eight.
  const auto n = [](std::int32_t v, std::int32_t extent) {
    return static_cast<std::int32_t>((std::int64_t{v} * 65535) / (extent - 1));
  };
  ASSERT_EQ(seam_->send({InputRecord::mouse_input({n(1376, 1920), n(447, 1080), 0, mf::move | mf::absolute | mf::virtual_desk, 0, 0}),
                         InputRecord::mouse_input({0, 0, 0, mf::right_down, 0, 0}),
                         InputRecord::mouse_input({0, 0, 0, mf::right_up, 0, 0})}),
            3u);
  EXPECT_EQ(display(), u"Display is 7");
  // A button the application disabled.
  ASSERT_TRUE(desktop().change_element(218, Json{{"enabled", false}}));
  ASSERT_EQ(click_at({1376, 447}), 3u);
  EXPECT_EQ(display(), u"Display is 7");
  EXPECT_FALSE(invoke(u"Eight"));
  EXPECT_EQ(display(), u"Display is 7");
}

TEST_F(SimCalculatorTest, CtrlCCopiesTheNumberShown) {
  ASSERT_TRUE(desktop().set_foreground(seam_->id("calculator")));
  put_clipboard_text(desktop(), u"before");
  // Grouped on the display, copied without the commas.
  ASSERT_EQ(seam_->send(typed(u"12345*2=")), 16u);
  EXPECT_EQ(display(), u"Display is 24,690");
  ASSERT_EQ(seam_->send(chord(kScanCtrl, kScanC)), 4u);
  EXPECT_EQ(clipboard_text(desktop()), u"24690");
  // An error is not copied.
  ASSERT_EQ(seam_->send(typed(u"/0=")), 6u);
  EXPECT_EQ(display(), u"Display is Cannot divide by zero");
  ASSERT_EQ(seam_->send(chord(kScanCtrl, kScanC)), 4u);
  EXPECT_EQ(clipboard_text(desktop()), u"24690");
  // A posted chord copies nothing.
  ASSERT_EQ(seam_->send(typed(u"7")), 2u);
  post_chord(desktop(), seam_->id("calculator-core"), 0x11, 0x1D, 'C', 0x2E);
  EXPECT_EQ(clipboard_text(desktop()), u"24690");
}

TEST_F(SimCalculatorTest, KeysTypedIntoTheCalculatorPressItsButtons) {
  ASSERT_TRUE(desktop().set_foreground(seam_->id("calculator")));
  ASSERT_EQ(seam_->send(typed(u"7+8=")), 8u);
  EXPECT_EQ(display(), u"Display is 15");
  // Escape clears; Enter is Equals.
  ASSERT_EQ(seam_->send({scan_key(kScanEscape, false), scan_key(kScanEscape, true)}), 2u);
  EXPECT_EQ(display(), u"Display is 0");
  ASSERT_EQ(seam_->send(typed(u"9*9")), 6u);
  ASSERT_EQ(seam_->send({scan_key(kScanEnter, false), scan_key(kScanEnter, true)}), 2u);
  EXPECT_EQ(display(), u"Display is 81");
  // Characters posted to its window are not read.
  ASSERT_TRUE(desktop().messages().post_message(seam_->id("calculator-core"), wm::character, u'5', 1));
  EXPECT_EQ(display(), u"Display is 81");
}

// The demo editor's save prompt, shown by invoking the editor's Close
// button.
class SimDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    seam_ = std::make_unique<AppSeam>(demo_fixture_text());
    ASSERT_TRUE(seam_->desktop);
  }
  SimDesktop& desktop() { return *seam_->desktop; }
  WindowId prompt() { return seam_->id("save-prompt"); }
  WindowId notepad() { return seam_->id("notepad"); }
  void show_prompt() {
    auto close = seam_->find("notepad", uia_property::name, u"Close");
    ASSERT_TRUE(close);
    ASSERT_TRUE((*(*close->current_pattern(uia_pattern::invoke))->query_invoke())->invoke());
  }
  // Whether the prompt is one of the desktop's visible top-level elements.
  bool prompt_in_tree() {
    auto root = *seam_->automation->root_element();
    auto children = *root->find_all(tree_scope::children, *seam_->automation->create_true_condition());
    for (std::int32_t i = 0; i < *children->length(); ++i) {
      auto handle = (*children->element(i))->current_property(uia_property::native_window_handle);
      if (handle && handle->as_int32() == static_cast<std::int32_t>(prompt().value)) return true;
    }
    return false;
  }
  std::uint32_t click_at(Point p, Point release) {
    const auto n = [](std::int32_t v, std::int32_t extent) {
      return static_cast<std::int32_t>((std::int64_t{v} * 65535) / (extent - 1));
    };
    const std::uint32_t move = mf::move | mf::absolute | mf::virtual_desk;
    return seam_->send({InputRecord::mouse_input({n(p.x, 1920), n(p.y, 1080), 0, move, 0, 0}),
                        InputRecord::mouse_input({0, 0, 0, mf::left_down, 0, 0}),
                        InputRecord::mouse_input({n(release.x, 1920), n(release.y, 1080), 0, move, 0, 0}),
                        InputRecord::mouse_input({0, 0, 0, mf::left_up, 0, 0})});
  }

  std::unique_ptr<AppSeam> seam_;
};

TEST_F(SimDialogTest, ItsButtonsCloseIt) {
  // Hidden at first, the editor enabled.
  EXPECT_FALSE(desktop().windows().is_visible(prompt()));
  EXPECT_TRUE(desktop().windows().is_enabled(notepad()));
  EXPECT_FALSE(prompt_in_tree());
  struct Row {
    const char* route;
    const char* button;
    Point centre;
  };
  const Row rows[] = {
      {"invoke", "prompt-save", {1494, 845}},      {"invoke", "prompt-dont-save", {1596, 845}},
      {"invoke", "prompt-cancel", {1690, 845}},    {"SendInput", "prompt-save", {1494, 845}},
      {"SendInput", "prompt-dont-save", {1596, 845}}, {"SendInput", "prompt-cancel", {1690, 845}},
      {"posted", "prompt-cancel", {1690, 845}},    {"BM_CLICK", "prompt-dont-save", {1596, 845}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.route) + " " + row.button);
    SetUp();
    show_prompt();
    ASSERT_TRUE(desktop().windows().is_visible(prompt()));
    EXPECT_FALSE(desktop().windows().is_enabled(notepad()));  // modal
    EXPECT_TRUE(prompt_in_tree());
    const WindowId button = seam_->id(row.button);
    const std::string route = row.route;
    if (route == "invoke") {
      auto element = *seam_->automation->element_from_handle(button);
      ASSERT_TRUE((*(*element->current_pattern(uia_pattern::invoke))->query_invoke())->invoke());
    } else if (route == "SendInput") {
      ASSERT_EQ(click_at(row.centre, row.centre), 4u);
    } else if (route == "posted") {
      const auto lparam = static_cast<std::int64_t>(((row.centre.y - 832) << 16) | (row.centre.x - 1652));
      ASSERT_TRUE(desktop().messages().post_message(button, wm::left_button_down, 0x0001, lparam));
      ASSERT_TRUE(desktop().messages().post_message(button, wm::left_button_up, 0, lparam));
    } else {
      ASSERT_TRUE(desktop().messages().send_message_timeout(button, app_message::button_click, 0, 0, 0, 1000));
    }
    EXPECT_FALSE(desktop().windows().is_visible(prompt()));
    EXPECT_TRUE(desktop().windows().is_enabled(notepad()));
    EXPECT_FALSE(prompt_in_tree());
  }
}

TEST_F(SimDialogTest, WhatIsNotAClickOnOneEnabledButtonLeavesItOpen) {
  show_prompt();
  // Between Save and Don't Save: the prompt's own client area.
  ASSERT_EQ(click_at({1545, 845}, {1545, 845}), 4u);
  // Pressed on Save, released on Cancel; released outside the prompt.
  ASSERT_EQ(click_at({1494, 845}, {1690, 845}), 4u);
  ASSERT_EQ(click_at({1494, 845}, {1494, 950}), 4u);
  // A release without a press, and one posted outside the button's client
  // area.
  const WindowId cancel = seam_->id("prompt-cancel");
  ASSERT_TRUE(desktop().messages().post_message(cancel, wm::left_button_up, 0, 0x000D0026));
  ASSERT_TRUE(desktop().messages().post_message(cancel, wm::left_button_down, 0x0001, 0x000D0026));
  ASSERT_TRUE(desktop().messages().post_message(cancel, wm::left_button_up, 0, 0x000D004C));
  // A disabled button: the click reaches the prompt, Invoke is refused.
  const WindowId save = seam_->id("prompt-save");
  EXPECT_FALSE(desktop().windows().enable_window(save, false));  // it was enabled
  ASSERT_FALSE(desktop().windows().is_enabled(save));
  ASSERT_EQ(click_at({1494, 845}, {1494, 845}), 4u);
  auto element = *seam_->automation->element_from_handle(save);
  auto refused = (*(*element->current_pattern(uia_pattern::invoke))->query_invoke())->invoke();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().value, static_cast<std::int32_t>(0x80040200u));
  EXPECT_TRUE(desktop().windows().is_visible(prompt()));
  EXPECT_FALSE(desktop().windows().is_enabled(notepad()));
  EXPECT_TRUE(prompt_in_tree());
}

// The demo editor: its document is the edit control's, placed in the
// editor's tree, and its thread's focus is on it from the start, so the
// background route's posted keys reach it.
TEST(SimDemoEditor, TheDocumentIsTheEditControlsAndHoldsItsThreadsFocus) {
  AppSeam seam(demo_fixture_text());
  ASSERT_TRUE(seam.desktop);
  SimDesktop& desktop = *seam.desktop;
  const WindowId edit = seam.id("notepad-edit");
  auto element = seam.find("notepad", uia_property::name, u"Text Editor");
  ASSERT_TRUE(element);
  EXPECT_EQ(seam.text_of(element, uia_property::value_value), u"Shopping list\r\n- milk\r\n- bread");
  auto info = desktop.messages().gui_thread_info(5212, kGuiThreadInfoSize);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->focus, edit);
  EXPECT_EQ(info->active, WindowId{});
  put_clipboard_text(desktop, u"eggs\r\n");
  ASSERT_TRUE(desktop.messages().post_message(edit, app_message::paste, 0, 0));
  EXPECT_EQ(seam.text_of(element, uia_property::value_value), u"eggs\r\nShopping list\r\n- milk\r\n- bread");
}

}  // namespace
}  // namespace zor::platform::sim::applications_test
