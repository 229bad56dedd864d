// The demo's Notepad as an editor of files: its Edit menu's six commands
// and their accelerators act on its edit's text, its File > Save writes its
// document (enabled only when it has one), it opens the file it is started
// with in every form a launch names it, and over a profile backed by a host
// folder its files are that folder's.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/clock.h"
#include "platform/accessibility.h"
#include "platform/sim/applications.h"
#include "platform/sim/clipboard.h"
#include "platform/sim/desktop.h"
#include "platform/text.h"

namespace zor::platform::sim {
namespace {

namespace fs = std::filesystem;
namespace wm = window_message;

constexpr std::u16string_view kNotes = u"C:\\Users\\Ana\\Documents\\notes.txt";
constexpr std::u16string_view kNotepadPath = u"C:\\Windows\\System32\\notepad.exe";
constexpr std::u16string_view kShopping = u"Shopping list\r\n- milk\r\n- bread";

struct Demo {
  explicit Demo(const Json& extra_entries = Json::array()) {
    Json fixture = Json::parse(demo_fixture_text());
    for (const Json& entry : extra_entries) fixture["volume"]["entries"].push_back(entry);
    auto made = SimDesktop::from_json(fixture, clock);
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
  WindowId id(const char* name) const { return desktop->window(name); }

  // The element of the window's tree (its subtree, as the tree reads now)
  // with that name.
  ElementRef named(WindowId window, std::u16string_view name) {
    auto root = automation->element_from_handle(window);
    if (!root) return {};
    auto all = (*root)->find_all(tree_scope::subtree, *automation->create_true_condition());
    if (!all) return {};
    for (std::int32_t i = 0; i < (*all)->length().value_or(0); ++i) {
      auto e = *(*all)->element(i);
      auto v = e->current_property(uia_property::name);
      if (v && v->as_string() && *v->as_string() == name) return e;
    }
    return {};
  }
  bool expand(WindowId window, std::u16string_view menu) {
    auto item = named(window, menu);
    if (!item) return false;
    auto pattern = item->current_pattern(uia_pattern::expand_collapse);
    return pattern && (*(*pattern)->query_expand_collapse())->expand().has_value();
  }
  // Invoke of a menu item: 0 when it acted, else the HRESULT (or -1 when
  // there is no such item).
  std::int32_t invoke(WindowId window, std::u16string_view item_name) {
    auto item = named(window, item_name);
    if (!item) return -1;
    auto pattern = item->current_pattern(uia_pattern::invoke);
    if (!pattern) return -2;
    auto invoked = (*(*pattern)->query_invoke())->invoke();
    return invoked ? 0 : invoked.error().value;
  }
  bool enabled(WindowId window, std::u16string_view item_name) {
    auto item = named(window, item_name);
    if (!item) return false;
    auto v = item->current_property(uia_property::is_enabled);
    return v && v->as_bool() == std::optional<bool>(true);
  }
  std::u16string clipboard() {
    const auto bytes = desktop->clipboard_side().data(clipboard_format::unicode_text);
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
  void type(WindowId edit, std::u16string_view text) {
    for (const char16_t c : text) ASSERT_TRUE(desktop->messages().send_message_timeout(edit, wm::character, c, 1, 0, 1000));
  }
  // The Notepad windows a launch showed (not the demo's own).
  std::vector<WindowId> launched_notepads() {
    std::vector<WindowId> out;
    (void)desktop->windows().enum_top_level([&](WindowId w) {
      if (w != id("notepad") && desktop->windows().class_name(w, 64).value_or(u"") == u"Notepad") out.push_back(w);
      return true;
    });
    return out;
  }
  // Its edit: its first child window.
  WindowId edit_of(WindowId frame) {
    WindowId found;
    (void)desktop->windows().enum_children(frame, [&](WindowId w) {
      if (desktop->windows().class_name(w, 64).value_or(u"") == u"Edit") found = w;
      return !found;
    });
    return found;
  }
  std::u16string title(WindowId w) { return desktop->windows().text(w, 512).value_or(u"<none>"); }

  ManualClock clock;
  std::unique_ptr<SimDesktop> desktop;
  AutomationRef automation;
};

TEST(DemoNotepad, TheEditMenusCommandsActOnItsTextAsItsStateAllows) {
  Demo demo;
  ASSERT_TRUE(demo.desktop);
  const WindowId notepad = demo.id("notepad");
  const WindowId edit = demo.id("notepad-edit");
  // The six items, with their accelerators, shown once the menu opens.
  EXPECT_FALSE(demo.named(notepad, u"Select All"));
  ASSERT_TRUE(demo.expand(notepad, u"Edit"));
  const std::pair<std::u16string_view, std::u16string_view> accelerators[] = {
      {u"Undo", u"Ctrl+Z"}, {u"Cut", u"Ctrl+X"},   {u"Copy", u"Ctrl+C"},
      {u"Paste", u"Ctrl+V"}, {u"Delete", u"Del"}, {u"Select All", u"Ctrl+A"}};
  for (const auto& [name, keys] : accelerators) {
    auto item = demo.named(notepad, name);
    ASSERT_TRUE(item) << utf16_to_utf8(name);
    auto key = item->current_property(uia_property::accelerator_key);
    ASSERT_TRUE(key && key->as_string());
    EXPECT_EQ(*key->as_string(), keys);
  }
  // Nothing selected, nothing to undo, nothing to paste: only Select All.
  struct Step {
    std::u16string_view command;
    std::int32_t answer;  // 0, or the HRESULT Invoke fails with
    std::u16string text;
    std::u16string clipboard;
  };
  const std::vector<Step> steps = {
      {u"Copy", static_cast<std::int32_t>(0x80040200u), std::u16string(kShopping), u"<none>"},
      {u"Undo", static_cast<std::int32_t>(0x80040200u), std::u16string(kShopping), u"<none>"},
      {u"Select All", 0, std::u16string(kShopping), u"<none>"},
      {u"Copy", 0, std::u16string(kShopping), std::u16string(kShopping)},
      {u"Delete", 0, u"", std::u16string(kShopping)},
      {u"Undo", 0, std::u16string(kShopping), std::u16string(kShopping)},
      {u"Cut", 0, u"", std::u16string(kShopping)},
      {u"Paste", 0, std::u16string(kShopping), std::u16string(kShopping)},
      {u"Undo", 0, u"", std::u16string(kShopping)},
      {u"Undo", 0, std::u16string(kShopping), std::u16string(kShopping)},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(utf16_to_utf8(step.command));
    ASSERT_TRUE(demo.expand(notepad, u"Edit"));
    EXPECT_EQ(demo.invoke(notepad, step.command), step.answer);
    EXPECT_EQ(demo.desktop->typed_text(edit), step.text);
    EXPECT_EQ(demo.clipboard(), step.clipboard);
    // A chosen item closes its menu.
    if (step.answer == 0) EXPECT_FALSE(demo.named(notepad, u"Select All"));
  }
}

TEST(DemoNotepad, UndoTakesBackTheLastChangeAndTypingIsOneChange) {
  Demo demo;
  ASSERT_TRUE(demo.desktop);
  const WindowId edit = demo.id("notepad-edit");
  ASSERT_TRUE(demo.desktop->set_foreground(demo.id("notepad")));
  demo.type(edit, u"ab");
  EXPECT_EQ(demo.desktop->typed_text(edit), u"ab" + std::u16string(kShopping));
  // Ctrl+Z from the input stream: both characters go, then come back.
  const auto ctrl = [&](std::uint16_t vk) {
    const std::vector<InputRecord> chord{InputRecord::key({0x11, 0, 0, 0, 0}), InputRecord::key({vk, 0, 0, 0, 0}),
                                         InputRecord::key({vk, 0, keyboard_flags::key_up, 0, 0}),
                                         InputRecord::key({0x11, 0, keyboard_flags::key_up, 0, 0})};
    ASSERT_EQ(demo.desktop->input().send_input(chord, kInputRecordSize), 4u);
    (void)demo.desktop->typed_text(edit);
    (void)demo.desktop->messages().gui_thread_info(5212, kGuiThreadInfoSize);
  };
  ctrl('Z');
  EXPECT_EQ(demo.desktop->typed_text(edit), kShopping);
  ctrl('Z');
  EXPECT_EQ(demo.desktop->typed_text(edit), u"ab" + std::u16string(kShopping));
  // A text set whole leaves nothing to undo.
  ASSERT_TRUE(demo.desktop->messages().send_message_timeout(edit, app_message::set_text, 0,
                                                            reinterpret_cast<std::int64_t>(u"whole"), 0, 1000));
  ctrl('Z');
  EXPECT_EQ(demo.desktop->typed_text(edit), u"whole");
}

TEST(DemoNotepad, SaveWritesTheDocumentAndIsEnabledOnlyWithOne) {
  Demo demo;
  ASSERT_TRUE(demo.desktop);
  const WindowId notepad = demo.id("notepad");
  const WindowId edit = demo.id("notepad-edit");
  demo.type(edit, u"é ");
  ASSERT_TRUE(demo.expand(notepad, u"File"));
  EXPECT_TRUE(demo.enabled(notepad, u"Save"));
  EXPECT_EQ(demo.invoke(notepad, u"Save"), 0);
  EXPECT_EQ(demo.desktop->file_content(kNotes), "é Shopping list\r\n- milk\r\n- bread");
  // Ctrl+S, its accelerator, in the foreground.
  ASSERT_TRUE(demo.desktop->set_foreground(notepad));
  demo.type(edit, u"!");
  const std::vector<InputRecord> save{InputRecord::key({0x11, 0, 0, 0, 0}), InputRecord::key({'S', 0, 0, 0, 0}),
                                      InputRecord::key({'S', 0, keyboard_flags::key_up, 0, 0}),
                                      InputRecord::key({0x11, 0, keyboard_flags::key_up, 0, 0})};
  ASSERT_EQ(demo.desktop->input().send_input(save, kInputRecordSize), 4u);
  (void)demo.desktop->messages().gui_thread_info(5212, kGuiThreadInfoSize);
  EXPECT_EQ(demo.desktop->file_content(kNotes), "é !Shopping list\r\n- milk\r\n- bread");
  // An untitled Notepad has no file: Save is disabled and writes nothing.
  ShellExecuteRequest launch;
  launch.file = std::u16string(kNotepadPath);
  launch.show = 1;
  ASSERT_TRUE(demo.desktop->shell().shell_execute_ex(launch));
  const auto launched = demo.launched_notepads();
  ASSERT_EQ(launched.size(), 1u);
  EXPECT_EQ(demo.title(launched[0]), u"Untitled - Notepad");
  ASSERT_TRUE(demo.expand(launched[0], u"File"));
  EXPECT_FALSE(demo.enabled(launched[0], u"Save"));
  EXPECT_EQ(demo.invoke(launched[0], u"Save"), static_cast<std::int32_t>(0x80040200u));
}

TEST(DemoNotepad, StartedWithAFileItOpensItInEveryFormALaunchNamesIt) {
  const Json extra = Json::array({
      Json{{"path", "C:\\Users\\Ana\\Documents\\my list.txt"}, {"kind", "file"}, {"content", "milk\r\neggs"}},
      Json{{"path", "C:\\Users\\Ana\\Documents\\big.txt"}, {"kind", "file"}, {"content", std::string(40000, 'x')}},
      Json{{"path", "C:\\Users\\Ana\\Documents\\wide.txt"}, {"kind", "file"}, {"content_hex", "fffe6800e900"}},
  });
  struct Row {
    const char* how;
    std::u16string file;  // ShellExecuteExW's lpFile (empty: a command line)
    std::optional<std::u16string> parameters;
    std::optional<std::u16string> directory;
    std::u16string title;
    std::u16string text;
  };
  const std::vector<Row> rows = {
      {"the program, the file quoted", std::u16string(kNotepadPath), u"\"C:\\Users\\Ana\\Documents\\notes.txt\"", std::nullopt,
       u"notes.txt - Notepad", std::u16string(kShopping)},
      {"the program, the file unquoted with a space", std::u16string(kNotepadPath), u"C:\\Users\\Ana\\Documents\\my list.txt",
       std::nullopt, u"my list.txt - Notepad", u"milk\r\neggs"},
      {"the document itself", u"C:\\Users\\Ana\\Documents\\my list.txt", std::nullopt, std::nullopt, u"my list.txt - Notepad",
       u"milk\r\neggs"},
      {"by its name, from the launch's folder", u"notepad.exe", u"notes.txt", u"C:\\Users\\Ana\\Documents",
       u"notes.txt - Notepad", std::u16string(kShopping)},
      {"a UTF-16 file", std::u16string(kNotepadPath), u"C:\\Users\\Ana\\Documents\\wide.txt", std::nullopt,
       u"wide.txt - Notepad", u"hé"},
      {"a file not there yet", std::u16string(kNotepadPath), u"C:\\Users\\Ana\\Documents\\new.txt", std::nullopt,
       u"new.txt - Notepad", u""},
      {"more than its edit holds: not opened", std::u16string(kNotepadPath), u"C:\\Users\\Ana\\Documents\\big.txt",
       std::nullopt, u"Untitled - Notepad", u""},
      {"a folder: not opened", std::u16string(kNotepadPath), u"C:\\Users\\Ana\\Documents", std::nullopt,
       u"Untitled - Notepad", u""},
      {"a command line", u"", u"\"C:\\Windows\\System32\\notepad.exe\" C:\\Users\\Ana\\Documents\\notes.txt", std::nullopt,
       u"notes.txt - Notepad", std::u16string(kShopping)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.how);
    Demo demo(extra);
    ASSERT_TRUE(demo.desktop);
    if (row.file.empty()) {
      CommandLineCreation creation;
      creation.application = std::u16string(kNotepadPath);
      creation.command_line = *row.parameters;
      ASSERT_TRUE(demo.desktop->processes().create_process_command_line(creation));
    } else {
      ShellExecuteRequest launch;
      launch.file = row.file;
      launch.parameters = row.parameters;
      launch.directory = row.directory;
      launch.show = 1;
      ASSERT_TRUE(demo.desktop->shell().shell_execute_ex(launch));
    }
    const auto launched = demo.launched_notepads();
    ASSERT_EQ(launched.size(), 1u);
    EXPECT_EQ(demo.title(launched[0]), row.title);
    EXPECT_TRUE(demo.named(launched[0], row.title)) << "the tree names it";
    EXPECT_EQ(demo.desktop->typed_text(demo.edit_of(launched[0])), row.text);
    // Save writes it back (a file it opened); nothing otherwise.
    demo.type(demo.edit_of(launched[0]), u"+");
    ASSERT_TRUE(demo.expand(launched[0], u"File"));
    const bool opened = row.title != u"Untitled - Notepad";
    EXPECT_EQ(demo.enabled(launched[0], u"Save"), opened);
    if (opened) {
      ASSERT_EQ(demo.invoke(launched[0], u"Save"), 0);
      const std::u16string name = row.title.substr(0, row.title.size() - std::u16string_view(u" - Notepad").size());
      EXPECT_EQ(demo.desktop->file_content(u"C:\\Users\\Ana\\Documents\\" + name), utf16_to_utf8(u"+" + row.text));
    }
    EXPECT_EQ(demo.desktop->file_content(u"C:\\Users\\Ana\\Documents\\big.txt")->size(), 40000u);
  }
}

struct HostHome {
  HostHome() {
    std::string pattern = (fs::temp_directory_path() / "zor-profile-XXXXXX").string();
    EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
    path = pattern;
  }
  ~HostHome() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  static std::string read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static void write(const fs::path& file, std::string_view bytes) { std::ofstream(file, std::ios::binary) << bytes; }
  fs::path path;
};

// One set of files: the profile backed by a host folder holds the seed's
// files where it had none, Notepad shows what the host folder holds, opens
// a file by its host path, and its Save is the host's file.
TEST(DemoNotepad, OverAProfileBackedByTheHostItsFilesAreTheHostFolders) {
  for (const bool agent_wrote_first : {false, true}) {
    SCOPED_TRACE(agent_wrote_first ? "the folder had its own notes.txt" : "a fresh folder");
    HostHome home;
    if (agent_wrote_first) {
      fs::create_directories(home.path / "Documents");
      HostHome::write(home.path / "Documents" / "notes.txt", "the agent's list");
    }
    Demo demo;
    ASSERT_TRUE(demo.desktop);
    ASSERT_TRUE(demo.desktop->back_folder_with_host(u"C:\\Users\\Ana", home.path.string()));
    const std::string expected = agent_wrote_first ? "the agent's list" : "Shopping list\r\n- milk\r\n- bread";
    EXPECT_EQ(HostHome::read(home.path / "Documents" / "notes.txt"), expected);
    EXPECT_EQ(demo.desktop->typed_text(demo.id("notepad-edit")), utf8_to_utf16(expected));
    EXPECT_TRUE(fs::is_directory(home.path / "Downloads"));
    EXPECT_TRUE(fs::is_symlink(home.path / "My Documents"));
    // A file the agent writes, opened by its host path, edited and saved.
    HostHome::write(home.path / "Documents" / "day.txt", "plan");
    ShellExecuteRequest launch;
    launch.file = std::u16string(kNotepadPath);
    launch.parameters = utf8_to_utf16("\"" + (home.path / "Documents" / "day.txt").string() + "\"");
    launch.show = 1;
    ASSERT_TRUE(demo.desktop->shell().shell_execute_ex(launch));
    const auto launched = demo.launched_notepads();
    ASSERT_EQ(launched.size(), 1u);
    EXPECT_EQ(demo.title(launched[0]), u"day.txt - Notepad");
    demo.type(demo.edit_of(launched[0]), u"ned ");
    ASSERT_TRUE(demo.expand(launched[0], u"File"));
    ASSERT_EQ(demo.invoke(launched[0], u"Save"), 0);
    EXPECT_EQ(HostHome::read(home.path / "Documents" / "day.txt"), "ned plan");
  }
}

// Notepad's open and save are kept inside the host folder as every call
// there is: a link leading out is not opened, nor a FIFO (its open would
// wait for a writer, the desktop's lock held), and a file swapped for such
// a link after it was opened is not written (nor cut) on Save.
TEST(DemoNotepad, ItNeitherReadsNorWritesBeyondTheHostFolder) {
  HostHome home;
  const fs::path profile = home.path / "profile";
  fs::create_directories(profile / "Documents");
  HostHome::write(home.path / "secret.txt", "outside");
  fs::create_symlink(home.path / "secret.txt", profile / "Documents" / "escape.txt");
  ASSERT_EQ(::mkfifo((profile / "Documents" / "pipe").c_str(), 0600), 0);
  HostHome::write(profile / "Documents" / "day.txt", "plan");
  Demo demo;
  ASSERT_TRUE(demo.desktop);
  ASSERT_TRUE(demo.desktop->back_folder_with_host(u"C:\\Users\\Ana", profile.string()));
  // The Notepad window a launch shows.
  const auto launch = [&](std::u16string file) {
    const std::vector<WindowId> before = demo.launched_notepads();
    ShellExecuteRequest request;
    request.file = std::u16string(kNotepadPath);
    request.parameters = std::move(file);
    request.show = 1;
    EXPECT_TRUE(demo.desktop->shell().shell_execute_ex(request));
    for (const WindowId w : demo.launched_notepads()) {
      if (std::find(before.begin(), before.end(), w) == before.end()) return w;
    }
    return WindowId{};
  };
  EXPECT_EQ(demo.title(launch(u"C:\\Users\\Ana\\Documents\\escape.txt")), u"Untitled - Notepad");
  EXPECT_EQ(demo.title(launch(u"C:\\Users\\Ana\\Documents\\pipe")), u"Untitled - Notepad");
  const WindowId day = launch(u"C:\\Users\\Ana\\Documents\\day.txt");
  ASSERT_EQ(demo.title(day), u"day.txt - Notepad");
  fs::remove(profile / "Documents" / "day.txt");
  fs::create_symlink(home.path / "secret.txt", profile / "Documents" / "day.txt");
  demo.type(demo.edit_of(day), u"overwritten ");
  ASSERT_TRUE(demo.expand(day, u"File"));
  ASSERT_EQ(demo.invoke(day, u"Save"), 0);
  EXPECT_EQ(HostHome::read(home.path / "secret.txt"), "outside");
}

}  // namespace
}  // namespace zor::platform::sim
