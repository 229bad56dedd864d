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
