// A drive of the simulated volume backed by a folder of this host: its
// entries are the folder's, named by the volume's rules, and nothing beyond
// the folder can be reached through it.

#include "platform/sim/internal/host_drive.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/json.h"
#include "platform/sim/desktop.h"
#include "platform/text.h"

namespace zor::platform::sim {
namespace {

namespace fs = std::filesystem;

struct HostFolder {
  HostFolder() {
    std::string pattern = (fs::temp_directory_path() / "zor-host-drive-XXXXXX").string();
    EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
    path = pattern;
    fs::create_directories(path / "inside" / "Real");
    fs::create_directories(path / "outside");
    write(path / "inside" / "Real" / "Report.txt", "report bytes");
    write(path / "outside" / "secret.txt", "secret");
    fs::create_symlink("Report.txt", path / "inside" / "Real" / "link.txt");
    fs::create_directory_symlink("Real", path / "inside" / "dirlink");
    fs::create_symlink(path / "outside" / "secret.txt", path / "inside" / "escape.txt");
    fs::create_directory_symlink(path / "outside", path / "inside" / "escape");
  }
  ~HostFolder() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  static void write(const fs::path& file, std::string_view bytes) { std::ofstream(file, std::ios::binary) << bytes; }
  fs::path path;
};

std::unique_ptr<SimDesktop> desktop_over(const fs::path& inside) {
  Json fixture = Json::parse(R"({"volume": {"drives": [{"letter": "C"}],
    "entries": [{"path": "C:\\Users", "kind": "directory"},
                {"path": "C:\\Users\\a.txt", "kind": "file", "content": "memory"},
                {"path": "C:\\Users\\Shared", "kind": "junction", "target": "D:\\Real"},
                {"path": "C:\\Users\\report.lnk", "kind": "file_symlink", "target": "D:\\Real\\Report.txt"},
                {"path": "C:\\Users\\Root", "kind": "junction", "target": "D:\\"}]}})");
  fixture["volume"]["drives"].push_back(Json{{"letter", "D"}, {"host_folder", inside.string()}});
  auto desktop = SimDesktop::from_json(fixture);
  EXPECT_TRUE(desktop.has_value()) << (desktop ? "" : desktop.error());
  return desktop ? std::move(*desktop) : nullptr;
}

std::uint32_t code_of(const auto& result) { return result ? 0 : result.error().code; }

std::string final_text(Files& files, std::u16string_view path, LinkHandling links = LinkHandling::follow) {
  auto opened = files.open(path, links);
  if (!opened) return "error " + std::to_string(opened.error().code);
  UniqueFileHandle handle(files, *opened);
  auto text = files.final_path(handle.get(), 1024);
  if (!text) return "error " + std::to_string(text.error().code);
  return utf16_to_utf8(text->text);
}

TEST(HostDrive, NamesFollowTheVolumesRulesAndFinalPathsAreOnTheDrive) {
  HostFolder host;
  auto desktop = desktop_over(host.path / "inside");
  ASSERT_TRUE(desktop);
  Files& files = desktop->files();
  struct Case {
    std::u16string path;
    LinkHandling links;
    std::string final;
  };
  const Case cases[] = {
      {u"D:\\Real\\Report.txt", LinkHandling::follow, R"(\\?\D:\Real\Report.txt)"},
      {u"d:/REAL/report.TXT", LinkHandling::follow, R"(\\?\D:\Real\Report.txt)"},
      {u"\\\\?\\D:\\real\\REPORT.txt", LinkHandling::follow, R"(\\?\D:\Real\Report.txt)"},
      {u"D:\\", LinkHandling::follow, R"(\\?\D:\)"},
      {u"D:\\Real\\link.txt", LinkHandling::follow, R"(\\?\D:\Real\Report.txt)"},
      {u"D:\\Real\\link.txt", LinkHandling::open_reparse_point, R"(\\?\D:\Real\link.txt)"},
      {u"D:\\dirlink\\Report.txt", LinkHandling::follow, R"(\\?\D:\Real\Report.txt)"},
      {u"D:\\Real\\..\\Real\\Report.txt", LinkHandling::follow, R"(\\?\D:\Real\Report.txt)"},
      // Out of the folder by a link: refused; by "..": the root stays.
      {u"D:\\escape.txt", LinkHandling::follow, "error 5"},
      {u"D:\\escape\\secret.txt", LinkHandling::follow, "error 5"},
      {u"D:\\..\\outside\\secret.txt", LinkHandling::follow, "error 2"},
      {u"\\\\?\\D:\\..\\outside\\secret.txt", LinkHandling::follow, "error 123"},
      {u"\\\\?\\D:\\Real\\a?b", LinkHandling::follow, "error 123"},
      {u"D:\\Real\\missing.txt", LinkHandling::follow, "error 2"},
      // The in-memory drive is untouched; its links lead onto the host drive.
      {u"C:\\Users\\A.TXT", LinkHandling::follow, R"(\\?\C:\Users\a.txt)"},
      {u"C:\\Users\\Shared\\report.txt", LinkHandling::follow, R"(\\?\D:\Real\Report.txt)"},
      {u"C:\\Users\\Shared", LinkHandling::follow, R"(\\?\D:\Real)"},
      {u"C:\\Users\\Shared", LinkHandling::open_reparse_point, R"(\\?\C:\Users\Shared)"},
      {u"C:\\Users\\report.lnk", LinkHandling::follow, R"(\\?\D:\Real\Report.txt)"},
      {u"C:\\Users\\Root\\Real\\..\\dirlink\\Report.txt", LinkHandling::follow, R"(\\?\D:\Real\Report.txt)"},
      {u"C:\\Users\\Root\\escape.txt", LinkHandling::follow, "error 5"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(final_text(files, c.path, c.links), c.final) << utf16_to_utf8(c.path);
  }
  auto link = files.open(u"D:\\Real\\link.txt", LinkHandling::open_reparse_point);
  ASSERT_TRUE(link);
  UniqueFileHandle held(files, *link);
  auto tag = files.attribute_tag(held.get());
  ASSERT_TRUE(tag);
  EXPECT_EQ(tag->reparse_tag, reparse_tag::symlink);
}

// The names a listing gives, in order.
std::vector<std::string> listed(Files& files, std::u16string_view folder) {
  std::vector<std::string> names;
  auto first = files.find_first(folder);
  if (!first) return {"error " + std::to_string(first.error().code)};
  UniqueFindHandle search(files, first->search);
  names.push_back(utf16_to_utf8(first->first.name));
  while (auto next = files.find_next(search.get())) names.push_back(utf16_to_utf8(next->name));
  return names;
}

TEST(HostDrive, ListingsInTheVolumesOrderWithoutNamesItCannotHold) {
  HostFolder host;
  HostFolder::write(host.path / "inside" / "Real" / "a?b", "x");
  HostFolder::write(host.path / "inside" / "Real" / "alpha", "x");
  auto desktop = desktop_over(host.path / "inside");
  ASSERT_TRUE(desktop);
  Files& files = desktop->files();
  EXPECT_EQ(listed(files, u"D:\\REAL"), (std::vector<std::string>{".", "..", "alpha", "link.txt", "Report.txt"}));
  EXPECT_EQ(listed(files, u"D:\\"), (std::vector<std::string>{"dirlink", "escape", "escape.txt", "Real"}));
  EXPECT_EQ(listed(files, u"D:\\Real\\Report.txt"), (std::vector<std::string>{"error 3"}));
  EXPECT_EQ(listed(files, u"D:\\escape"), (std::vector<std::string>{"error 5"}));
  // Each entry with its own size and time, as the listing read it: a link's
  // own (no size), a file's.
  auto first = files.find_first(u"D:\\Real");
  ASSERT_TRUE(first);
  UniqueFindHandle search(files, first->search);
  std::vector<FindData> entries{first->first};
  while (auto next = files.find_next(search.get())) entries.push_back(*next);
  search.reset();
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(entries[3].attributes, file_attribute::archive | file_attribute::reparse_point);
  EXPECT_EQ(entries[3].file_size, 0u);
  EXPECT_EQ(entries[4].name, u"Report.txt");
  EXPECT_EQ(entries[4].file_size, 12u);
  EXPECT_NE(entries[4].last_write_time, 0u);
  EXPECT_EQ(listed(files, u"C:\\Users\\Shared"), listed(files, u"D:\\Real"));
  auto* routed = dynamic_cast<HostDriveFiles*>(&files);
  ASSERT_NE(routed, nullptr);
  EXPECT_EQ(routed->open_host_handles(), 0u);
}

TEST(HostDrive, ReadsAndWritesReachTheHostFolderOnly) {
  HostFolder host;
  auto desktop = desktop_over(host.path / "inside");
  ASSERT_TRUE(desktop);
  Files& files = desktop->files();

  auto opened = files.open(u"D:\\real\\report.txt", LinkHandling::follow);
  ASSERT_TRUE(opened);
  UniqueFileHandle handle(files, *opened);
  auto reading = files.reopen_for_reading(handle.get());
  ASSERT_TRUE(reading);
  UniqueFileHandle reader(files, *reading);
  std::string bytes(64, '\0');
  auto n = files.read(reader.get(), std::as_writable_bytes(std::span(bytes)));
  ASSERT_TRUE(n);
  EXPECT_EQ(bytes.substr(0, *n), "report bytes");
  auto size = files.file_size(handle.get());
  ASSERT_TRUE(size);
  EXPECT_EQ(*size, 12u);

  ASSERT_EQ(code_of(files.create_directory(u"D:\\Made")), 0u);
  auto made = files.create_new_file(u"D:\\made\\new.bin");
  ASSERT_TRUE(made);
  {
    UniqueFileHandle writer(files, *made);
    const std::string text = "written";
    ASSERT_TRUE(files.write(writer.get(), std::as_bytes(std::span(text))));
  }
  std::ifstream written(host.path / "inside" / "Made" / "new.bin", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), "written");
  EXPECT_EQ(code_of(files.delete_file(u"D:\\MADE\\NEW.BIN")), 0u);
  EXPECT_FALSE(fs::exists(host.path / "inside" / "Made" / "new.bin"));

  // Nothing is made, listed or removed beyond the folder.
  EXPECT_EQ(code_of(files.create_new_file(u"D:\\escape\\planted.txt")), 5u);
  EXPECT_FALSE(fs::exists(host.path / "outside" / "planted.txt"));
  EXPECT_EQ(code_of(files.find_first(u"D:\\escape")), 5u);
  EXPECT_EQ(code_of(files.delete_file(u"D:\\escape\\secret.txt")), 5u);
  EXPECT_TRUE(fs::exists(host.path / "outside" / "secret.txt"));
  EXPECT_EQ(code_of(files.move_replacing(u"C:\\Users\\a.txt", u"D:\\a.txt")), 17u);

  // Host paths for the browser: the drive's paths only.
  EXPECT_EQ(files.host_path_of(u"\\\\?\\D:\\Real\\Report.txt"),
            fs::canonical(host.path / "inside").string() + "/Real/Report.txt");
  EXPECT_EQ(files.host_path_of(u"\\\\?\\C:\\Users\\a.txt"), std::nullopt);
  EXPECT_EQ(files.host_path_of(u"\\\\?\\D:\\..\\x"), std::nullopt);
}

TEST(HostDrive, AFolderAttachedAtRunTimeAndTheFixturesChecks) {
  HostFolder host;
  auto desktop = SimDesktop::from_text(R"({"volume": {"drives": [{"letter": "C"}]}})");
  ASSERT_TRUE(desktop);
  Files& files = (*desktop)->files();
  EXPECT_EQ(code_of(files.attach_host_folder(u'c', (host.path / "inside").string())), 183u);
  EXPECT_EQ(code_of(files.attach_host_folder(u'E', "relative")), 123u);
  ASSERT_EQ(code_of(files.attach_host_folder(u'e', (host.path / "inside").string())), 0u);
  EXPECT_EQ(final_text(files, u"e:\\real\\report.txt"), R"(\\?\E:\Real\Report.txt)");

  for (const char* bad : {R"({"letter": "D", "host_folder": "rel"})", R"({"letter": "D", "host_folder": 5})"}) {
    Json fixture = Json::parse(R"({"volume": {"drives": []}})");
    fixture["volume"]["drives"].push_back(Json::parse(bad));
    EXPECT_FALSE(SimDesktop::from_json(fixture).has_value()) << bad;
  }
  // Its entries are the folder's, never the fixture's.
  Json fixture = Json::parse(R"({"volume": {"drives": [], "entries": [{"path": "D:\\x", "kind": "directory"}]}})");
  fixture["volume"]["drives"].push_back(Json{{"letter", "D"}, {"host_folder", host.path.string()}});
  const auto refused = SimDesktop::from_json(fixture);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(),
            "volume.entries[0].path: `D:\\x` is on a drive backed by a host folder, whose entries are the folder's");
}

}  // namespace
}  // namespace zor::platform::sim

namespace zor::platform::sim {
namespace {

std::string host_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// CreateFileW's opens, the objects' identities, the exclusive lock and the
// move that never replaces, on the host folder: what the sharing, the lock
// and the taken name refuse, with the codes the volume answers.
TEST(HostDrive, CreateFileIdentityLockAndMoveWithoutReplacingAreTheHostFolders) {
  HostFolder host;
  auto desktop = desktop_over(host.path / "inside");
  ASSERT_TRUE(desktop);
  Files& files = desktop->files();
  using namespace file_access;

  // A new file, written through its handle, is the host's file.
  auto made = files.create_file(u"D:\\Real\\journal.pending", FileOpen{generic_write, 0, create_new, 0});
  ASSERT_TRUE(made) << made.error().code;
  {
    UniqueFileHandle writer(files, *made);
    const std::string text = "profile\n";
    ASSERT_TRUE(files.write(writer.get(), std::as_bytes(std::span(text))));
    // Held without sharing: another open for reading is refused meanwhile.
    EXPECT_EQ(code_of(files.create_file(u"D:\\Real\\journal.pending", FileOpen{generic_read, share_read, open_existing, 0})),
              32u);
    EXPECT_EQ(code_of(files.delete_file(u"D:\\Real\\journal.pending")), 32u);
  }
  EXPECT_EQ(host_text(host.path / "inside" / "Real" / "journal.pending"), "profile\n");
  EXPECT_EQ(code_of(files.create_file(u"D:\\Real\\journal.pending", FileOpen{generic_write, 0, create_new, 0})), 80u);

  // Two opens that share reading; a third that would write is refused.
  auto first = files.create_file(u"D:\\Real\\Report.txt", FileOpen{generic_read, share_read, open_existing, 0});
  ASSERT_TRUE(first);
  UniqueFileHandle one(files, *first);
  auto second = files.create_file(u"d:\\REAL\\report.TXT", FileOpen{generic_read, share_read, open_existing, 0});
  ASSERT_TRUE(second);
  UniqueFileHandle two(files, *second);
  EXPECT_EQ(code_of(files.create_file(u"D:\\Real\\Report.txt", FileOpen{generic_write, share_read | share_write, open_existing, 0})),
            32u);

  // One object through a link and by its name: one identity; another file
  // another one.
  auto through_link = files.create_file(u"D:\\Real\\link.txt", FileOpen{generic_read, share_read, open_existing, 0});
  ASSERT_TRUE(through_link);
  UniqueFileHandle linked(files, *through_link);
  auto own_link = files.create_file(u"D:\\Real\\link.txt", FileOpen{0, share_read, open_existing, open_reparse_point});
  ASSERT_TRUE(own_link);
  UniqueFileHandle link_itself(files, *own_link);
  const auto a = files.file_identity(one.get());
  const auto b = files.file_identity(linked.get());
  const auto c = files.file_identity(link_itself.get());
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(*a, *b);
  EXPECT_NE(*a, *c);
  EXPECT_EQ(code_of(files.file_identity(FileHandle{kHostHandleBit | 0x7FFF0})), 6u);

  // The lock: one handle holds it; the other handle, and a second lock of
  // its own, get 33; a handle opened for no data cannot lock (5); closing
  // the holder frees it.
  ASSERT_EQ(code_of(files.lock_file_exclusive(one.get())), 0u);
  EXPECT_EQ(code_of(files.lock_file_exclusive(one.get())), 33u);
  EXPECT_EQ(code_of(files.lock_file_exclusive(two.get())), 33u);
  EXPECT_EQ(code_of(files.lock_file_exclusive(link_itself.get())), 5u);
  one.reset();
  EXPECT_EQ(code_of(files.lock_file_exclusive(two.get())), 0u);

  // A folder opens only with backup semantics.
  EXPECT_EQ(code_of(files.create_file(u"D:\\Real", FileOpen{generic_read, 7, open_existing, 0})), 5u);
  auto folder = files.create_file(u"D:\\Real", FileOpen{generic_read, 7, open_existing, backup_semantics});
  ASSERT_TRUE(folder);
  (void)files.close(*folder);

  // Moves: a taken name is refused (183) and both files stay; a free one
  // takes the file; a held file without delete sharing does not move.
  EXPECT_EQ(code_of(files.move_without_replacing(u"D:\\Real\\journal.pending", u"D:\\Real\\Report.txt")), 183u);
  EXPECT_EQ(host_text(host.path / "inside" / "Real" / "Report.txt"), "report bytes");
  EXPECT_EQ(code_of(files.move_without_replacing(u"D:\\Real\\journal.pending", u"D:\\Real\\journal")), 0u);
  EXPECT_EQ(host_text(host.path / "inside" / "Real" / "journal"), "profile\n");
  EXPECT_FALSE(fs::exists(host.path / "inside" / "Real" / "journal.pending"));
  auto held = files.create_file(u"D:\\Real\\journal", FileOpen{generic_read, share_read, open_existing, 0});
  ASSERT_TRUE(held);
  EXPECT_EQ(code_of(files.move_without_replacing(u"D:\\Real\\journal", u"D:\\Real\\journal.cleared")), 32u);
  (void)files.close(*held);
  EXPECT_EQ(code_of(files.move_without_replacing(u"D:\\Real\\journal", u"D:\\Real\\journal.cleared")), 0u);

  // Nothing beyond the folder: through a link out, a new file and a move.
  EXPECT_EQ(code_of(files.create_file(u"D:\\escape\\planted", FileOpen{generic_write, 0, create_new, 0})), 5u);
  EXPECT_EQ(code_of(files.create_file(u"D:\\escape.txt", FileOpen{generic_read, 7, open_existing, 0})), 5u);
  EXPECT_EQ(code_of(files.move_without_replacing(u"D:\\Real\\journal.cleared", u"D:\\escape\\moved")), 5u);
  EXPECT_FALSE(fs::exists(host.path / "outside" / "planted"));
  EXPECT_FALSE(fs::exists(host.path / "outside" / "moved"));
  // Between the host folder and the in-memory volume: not the same device.
  EXPECT_EQ(code_of(files.move_without_replacing(u"D:\\Real\\journal.cleared", u"C:\\Users\\moved")), 17u);
  // A failure is the thread's last error too.
  EXPECT_EQ(desktop->errors().last_error(), 17u);
}

// The shell sees the drive's files: a document put into the host folder
// opens by its extension, and a shell link there is read.
TEST(HostDrive, TheShellSeesWhatIsInTheHostFolder) {
  HostFolder host;
  Json fixture = Json::parse(R"({"volume": {"drives": [{"letter": "C"}], "entries": [
      {"path": "C:\\Windows", "kind": "directory"},
      {"path": "C:\\Windows\\notepad.exe", "kind": "file"}]},
    "launch": {"extensions": {".txt": "C:\\Windows\\notepad.exe"}},
    "programs": [{"path": "C:\\Windows\\notepad.exe", "hangs": true}]})");
  fixture["volume"]["drives"].push_back(Json{{"letter", "D"}, {"host_folder", (host.path / "inside").string()}});
  auto made = SimDesktop::from_json(fixture);
  ASSERT_TRUE(made) << made.error();
  SimDesktop& desktop = **made;
  ShellExecuteRequest open;
  open.file = u"D:\\dropped.txt";
  EXPECT_EQ(code_of(desktop.shell().shell_execute_ex(open)), 2u);
  HostFolder::write(host.path / "inside" / "dropped.txt", "from the host");
  ASSERT_TRUE(desktop.shell().shell_execute_ex(open));
  const auto launched = desktop.launch_log();
  ASSERT_FALSE(launched.empty());
  EXPECT_EQ(launched.back().error, 0u);
  EXPECT_NE(launched.back().pid, 0u);
}

// The desktop user's profile backed by a host folder: the fixture's
// entries are put there where the folder has none, never over its own; the
// volume's paths then name the host's files, links inside still resolve,
// and nothing leads out of the folder.
TEST(HostDrive, AFolderBackedByTheHostKeepsWhatItHasAndGetsTheRest) {
  HostFolder host;
  const fs::path home = host.path / "home";
  fs::create_directories(home / "documents");
  HostFolder::write(home / "documents" / "notes.txt", "the agent's own");
  auto made = SimDesktop::from_text(R"({"volume": {"drives": [{"letter": "C"}], "entries": [
      {"path": "C:\\Users", "kind": "directory"},
      {"path": "C:\\Users\\Ana", "kind": "directory"},
      {"path": "C:\\Users\\Ana\\Documents", "kind": "directory"},
      {"path": "C:\\Users\\Ana\\Documents\\notes.txt", "kind": "file", "content": "the seed's"},
      {"path": "C:\\Users\\Ana\\Documents\\plan.txt", "kind": "file", "content": "plan"},
      {"path": "C:\\Users\\Ana\\Desktop", "kind": "directory"},
      {"path": "C:\\Users\\Ana\\Desktop\\plan.txt", "kind": "file_symlink", "target": "..\\Documents\\plan.txt"},
      {"path": "C:\\Users\\Ana\\My Documents", "kind": "junction", "target": "C:\\Users\\Ana\\Documents"},
      {"path": "C:\\Users\\Ana\\Out", "kind": "junction", "target": "C:\\Users"},
      {"path": "C:\\Users\\Ana\\alias.exe", "kind": "reparse_point", "tag": "0x8000001B"},
      {"path": "C:\\Users\\Bob", "kind": "directory"}]}})");
  ASSERT_TRUE(made) << made.error();
  SimDesktop& desktop = **made;
  Files& files = desktop.files();
  ASSERT_EQ(code_of(desktop.back_folder_with_host(u"C:\\Users\\Ana", home.string())), 0u);

  // Kept: the host's own "documents" (the same name to the volume) and its
  // notes; put: what it lacked, links as relative host links.
  EXPECT_EQ(host_text(home / "documents" / "notes.txt"), "the agent's own");
  EXPECT_FALSE(fs::exists(home / "Documents"));
  EXPECT_EQ(host_text(home / "documents" / "plan.txt"), "plan");
  EXPECT_EQ(fs::read_symlink(home / "Desktop" / "plan.txt"), fs::path("../documents/plan.txt"));
  EXPECT_EQ(fs::read_symlink(home / "My Documents"), fs::path("documents"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(home / "Out")));       // it leads out
  EXPECT_FALSE(fs::exists(fs::symlink_status(home / "alias.exe")));  // no host form
  struct Case {
    std::u16string path;
    std::string final;
  };
  const Case cases[] = {
      {u"C:\\Users\\Ana", R"(\\?\C:\Users\Ana)"},
      {u"c:\\users\\ana\\DOCUMENTS\\Notes.txt", R"(\\?\C:\Users\Ana\documents\notes.txt)"},
      {u"C:\\Users\\Ana\\Desktop\\plan.txt", R"(\\?\C:\Users\Ana\documents\plan.txt)"},
      {u"C:\\Users\\Ana\\My Documents\\plan.txt", R"(\\?\C:\Users\Ana\documents\plan.txt)"},
      {u"C:\\Users\\Ana\\..\\Bob", R"(\\?\C:\Users\Bob)"},
      {u"C:\\Users\\Ana\\Out", "error 2"},
  };
  for (const Case& c : cases) EXPECT_EQ(final_text(files, c.path), c.final) << utf16_to_utf8(c.path);
  EXPECT_EQ(listed(files, u"C:\\Users\\Ana"),
            (std::vector<std::string>{".", "..", "Desktop", "documents", "My Documents"}));
  // A file the host puts there is the volume's at once, and the reverse.
  HostFolder::write(home / "documents" / "day.txt", "written by the agent");
  EXPECT_EQ(listed(files, u"C:\\Users\\Ana\\Documents"),
            (std::vector<std::string>{".", "..", "day.txt", "notes.txt", "plan.txt"}));
  auto created = files.create_new_file(u"C:\\Users\\Ana\\Documents\\from desktop.txt");
  ASSERT_TRUE(created);
  (void)files.close(*created);
  EXPECT_TRUE(fs::exists(home / "documents" / "from desktop.txt"));
  // The host paths map back to the volume's.
  EXPECT_EQ(desktop.volume_path_of_host((home / "documents" / "day.txt").string()),
            std::optional<std::u16string>(u"C:\\Users\\Ana\\documents\\day.txt"));
  EXPECT_EQ(desktop.volume_path_of_host(home.string()), std::optional<std::u16string>(u"C:\\Users\\Ana"));
  EXPECT_EQ(desktop.volume_path_of_host((host.path / "outside").string()), std::nullopt);
  // No host program gets its files (only a drive's), and no move leaves it.
  EXPECT_EQ(files.host_path_of(u"C:\\Users\\Ana\\Documents\\day.txt"), std::nullopt);
  EXPECT_EQ(code_of(files.move_replacing(u"C:\\Users\\Ana\\Documents\\day.txt", u"C:\\Users\\Bob\\day.txt")), 17u);
  EXPECT_EQ(code_of(files.remove_directory(u"C:\\Users\\Ana")), 5u);

  // Backing twice, a folder above or below one backed, a file, a missing
  // folder and a relative host folder are refused.
  struct Refusal {
    std::u16string path;
    std::string host;
    std::uint32_t code;
  };
  const Refusal refusals[] = {
      {u"C:\\Users\\Ana", home.string(), 183},
      {u"C:\\Users", home.string(), 183},
      {u"C:\\Users\\Nobody", home.string(), 3},
      {u"C:\\Users\\Bob", "relative", 123},
      {u"C:\\Users\\Bob", (host.path / "missing").string(), 3},
      {u"C:\\", home.string(), 5},
  };
  for (const Refusal& r : refusals) {
    EXPECT_EQ(code_of(desktop.back_folder_with_host(r.path, r.host)), r.code) << utf16_to_utf8(r.path);
  }
}

}  // namespace
}  // namespace zor::platform::sim
