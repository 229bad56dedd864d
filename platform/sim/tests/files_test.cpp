#include "platform/sim/internal/files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include "platform/path.h"
#include "platform/sim/desktop.h"
#include "platform/text.h"

namespace zor::platform::sim {
namespace {

using namespace std::chrono_literals;

// One volume for every table below.
constexpr const char* kVolumeFixture = R"({
  "volume": {
    "drives": [{"letter": "C"}, {"letter": "e:", "ready": false}],
    "shares": [{"server": "Files", "share": "Team"}],
    "current_directory": "c:\\users\\ana",
    "entries": [
      {"path": "C:\\Users", "kind": "directory"},
      {"path": "C:\\Users\\Ana", "kind": "directory"},
      {"path": "C:\\Users\\Ana\\Docs", "kind": "directory"},
      {"path": "C:\\Users\\Ana\\Docs\\report.txt", "kind": "file"},
      {"path": "C:\\Users\\Ana\\notes.txt", "kind": "file"},
      {"path": "C:\\Users\\Ana\\Straße", "kind": "directory"},
      {"path": "C:\\Users\\Ana\\python.exe", "kind": "reparse_point", "tag": "0x8000001B"},
      {"path": "C:\\Users\\Ana\\locked.txt", "kind": "file", "error": 32},
      {"path": "C:\\Users\\Ana\\private", "kind": "directory", "error": 5},
      {"path": "C:\\Users\\Ana\\private\\inside.txt", "kind": "file"},
      {"path": "\\\\?\\C:\\Users\\Ana\\trailing.", "kind": "file"},
      {"path": "C:\\Data", "kind": "junction", "target": "C:\\Users\\Ana\\Docs"},
      {"path": "C:\\Users\\Ana\\Links", "kind": "directory"},
      {"path": "C:\\Users\\Ana\\Links\\two", "kind": "directory"},
      {"path": "C:\\Users\\Ana\\Links\\one", "kind": "directory_symlink", "target": "two\\deeper"},
      {"path": "C:\\Users\\Ana\\Links\\two\\deeper", "kind": "directory_symlink", "target": "..\\..\\Docs"},
      {"path": "C:\\Users\\Ana\\Links\\report", "kind": "file_symlink", "target": "one/report.txt"},
      {"path": "C:\\Users\\Ana\\Links\\dangling", "kind": "file_symlink", "target": "..\\missing.txt"},
      {"path": "C:\\Users\\Ana\\Links\\self", "kind": "file_symlink", "target": "self"},
      {"path": "C:\\Users\\Ana\\Links\\ping", "kind": "directory_symlink", "target": "pong"},
      {"path": "C:\\Users\\Ana\\Links\\pong", "kind": "directory_symlink", "target": "C:\\Users\\Ana\\Links\\ping"},
      {"path": "C:\\Users\\Ana\\Links\\team", "kind": "directory_symlink", "target": "\\\\files\\team\\Shared"},
      {"path": "C:\\Users\\Ana\\Links\\removable", "kind": "directory_symlink", "target": "E:\\Backup"},
      {"path": "C:\\Users\\Ana\\Links\\root", "kind": "directory_symlink", "target": "..\\..\\..\\..\\.."},
      {"path": "E:\\Backup", "kind": "directory"},
      {"path": "\\\\Files\\Team\\Shared", "kind": "directory"}
    ]
  },
  "faults": [
    {"call": "open_file", "path": "c:/users/ana/NOTES.TXT/x", "fail": 267}
  ]})";

std::unique_ptr<SimDesktop> load_volume(const char* fixture = kVolumeFixture) {
  auto loaded = SimDesktop::from_text(fixture);
  EXPECT_TRUE(loaded) << loaded.error();
  return loaded ? std::move(*loaded) : std::make_unique<SimDesktop>();
}

class SimFilesTest : public ::testing::Test {
 protected:
  void SetUp() override { desktop_ = load_volume(); }
  void TearDown() override { EXPECT_EQ(desktop_->open_handles(), 0u); }

  Files& files() { return desktop_->files(); }

  // Opens, reads the final path (or the error), closes.
  std::variant<std::u16string, std::uint32_t> final_path_of(std::u16string_view path,
                                                            LinkHandling links = LinkHandling::follow) {
    auto opened = files().open(path, links);
    if (!opened) return opened.error().code;
    UniqueFileHandle handle(files(), *opened);
    auto final = files().final_path(handle.get(), 4096);
    if (!final) return final.error().code;
    return final->text;
  }

  AttributeTag attributes_of(std::u16string_view path, LinkHandling links) {
    auto opened = files().open(path, links);
    if (!opened) return AttributeTag{0xFFFFFFFFu, opened.error().code};
    UniqueFileHandle handle(files(), *opened);
    return files().attribute_tag(handle.get()).value_or(AttributeTag{0xFFFFFFFFu, 0xFFFFFFFFu});
  }

  std::unique_ptr<SimDesktop> desktop_;
};

std::string describe(const std::variant<std::u16string, std::uint32_t>& answer) {
  if (const auto* text = std::get_if<std::u16string>(&answer)) return "path " + utf16_to_utf8(*text);
  return "error " + std::to_string(std::get<std::uint32_t>(answer));
}

using Answer = std::variant<std::u16string, std::uint32_t>;

TEST_F(SimFilesTest, OpensAndFinalPaths) {
  struct Case {
    std::u16string_view path;
    LinkHandling links;
    Answer answer;
  };
  constexpr auto follow = LinkHandling::follow;
  constexpr auto own = LinkHandling::open_reparse_point;
  const Case cases[] = {
      // Case-insensitive lookup, stored case in the answer, normalised first.
      {u"c:/USERS/ana/./docs", follow, u"\\\\?\\C:\\Users\\Ana\\Docs"},
      {u"C:\\users", follow, u"\\\\?\\C:\\Users"},
      {u"C:\\Users\\Bob\\..\\Ana\\Docs\\", follow, u"\\\\?\\C:\\Users\\Ana\\Docs"},
      {u"C:\\Users\\Ana\\Docs. . ", follow, u"\\\\?\\C:\\Users\\Ana\\Docs"},
      {u"C:\\", follow, u"\\\\?\\C:\\"},
      {u"c:/..", follow, u"\\\\?\\C:\\"},
      {u"\\\\?\\c:\\USERS\\ana", follow, u"\\\\?\\C:\\Users\\Ana"},
      {u"\\\\.\\C:\\Users\\x\\..\\Ana", follow, u"\\\\?\\C:\\Users\\Ana"},
      {u"C:\\USERS\\ANA\\STRA\u00dfE", follow, u"\\\\?\\C:\\Users\\Ana\\Stra\u00dfe"},
      {u"C:\\USERS\\ANA\\STRASSE", follow, os_error::file_not_found},
      // Through a junction, and a chain of relative symbolic links.
      {u"C:\\data\\REPORT.txt", follow, u"\\\\?\\C:\\Users\\Ana\\Docs\\report.txt"},
      {u"C:\\Data", follow, u"\\\\?\\C:\\Users\\Ana\\Docs"},
      {u"C:\\Data", own, u"\\\\?\\C:\\Data"},
      {u"C:\\Users\\Ana\\Links\\one", follow, u"\\\\?\\C:\\Users\\Ana\\Docs"},
      {u"C:\\Users\\Ana\\Links\\one\\report.txt", own, u"\\\\?\\C:\\Users\\Ana\\Docs\\report.txt"},
      {u"C:\\Users\\Ana\\Links\\report", follow, u"\\\\?\\C:\\Users\\Ana\\Docs\\report.txt"},
      {u"C:\\Users\\Ana\\Links\\report", own, u"\\\\?\\C:\\Users\\Ana\\Links\\report"},
      {u"C:\\Users\\Ana\\Links\\root", follow, u"\\\\?\\C:\\"},
      {u"C:\\Users\\Ana\\Links\\team", follow, u"\\\\?\\UNC\\Files\\Team\\Shared"},
      // A dangling link fails when followed, opens when not.
      {u"C:\\Users\\Ana\\Links\\dangling", follow, os_error::file_not_found},
      {u"C:\\Users\\Ana\\Links\\dangling", own, u"\\\\?\\C:\\Users\\Ana\\Links\\dangling"},
      // Loops.
      {u"C:\\Users\\Ana\\Links\\self", follow, os_error::cant_resolve_filename},
      {u"C:\\Users\\Ana\\Links\\self", own, u"\\\\?\\C:\\Users\\Ana\\Links\\self"},
      {u"C:\\Users\\Ana\\Links\\ping\\x", own, os_error::cant_resolve_filename},
      // Drives and shares.
      {u"Q:\\x", follow, os_error::path_not_found},
      {u"Q:\\", follow, os_error::path_not_found},
      {u"E:\\Backup", follow, os_error::not_ready},
      {u"e:\\", follow, os_error::not_ready},
      {u"C:\\Users\\Ana\\Links\\removable", follow, os_error::not_ready},
      {u"C:\\Users\\Ana\\Links\\removable", own, u"\\\\?\\C:\\Users\\Ana\\Links\\removable"},
      {u"\\\\FILES\\team\\shared", follow, u"\\\\?\\UNC\\Files\\Team\\Shared"},
      {u"//files/team/", follow, u"\\\\?\\UNC\\Files\\Team\\"},
      {u"\\\\?\\UNC\\files\\team\\Shared", follow, u"\\\\?\\UNC\\Files\\Team\\Shared"},
      {u"\\\\.\\UNC\\files\\team\\Shared", follow, u"\\\\?\\UNC\\Files\\Team\\Shared"},
      {u"\\\\nobody\\team\\x", follow, os_error::bad_netpath},
      {u"\\\\files\\nothing\\x", follow, os_error::bad_net_name},
      {u"\\\\files", follow, os_error::bad_net_name},
      // Missing names, names below a file.
      {u"C:\\Users\\Ana\\nothing", follow, os_error::file_not_found},
      {u"C:\\Users\\Ana\\nothing\\x", follow, os_error::path_not_found},
      {u"C:\\Users\\Ana\\notes.txt\\y", follow, os_error::path_not_found},
      {u"C:\\Users\\Ana\\notes.txt\\y\\z", follow, os_error::path_not_found},
      {u"C:\\Users\\Ana\\notes.txt\\", follow, os_error::invalid_name},
      // The fault rule of the fixture turns this one into "not a folder".
      {u"C:\\Users\\Ana\\notes.txt\\x", follow, os_error::directory},
      // Verbatim paths are not normalised.
      {u"\\\\?\\C:\\Users\\.\\Ana", follow, os_error::invalid_name},
      {u"\\\\?\\C:\\Users\\Ana\\..\\Ana", follow, os_error::invalid_name},
      {u"\\\\?\\C:\\Users\\\\Ana", follow, os_error::invalid_name},
      {u"\\\\?\\C:/Users", follow, os_error::file_not_found},
      {u"\\\\?\\C:\\Users/Ana", follow, os_error::invalid_name},
      {u"\\\\?\\C:\\Users\\Ana\\trailing.", follow, u"\\\\?\\C:\\Users\\Ana\\trailing."},
      {u"C:\\Users\\Ana\\trailing.", follow, os_error::file_not_found},
      {u"\\\\?\\Volume{0b1a}\\x", follow, os_error::path_not_found},
      {u"\\\\.\\COM1", follow, os_error::file_not_found},
      {u"\\\\?\\C:", follow, os_error::invalid_function},
      {u"\\\\.\\C:", follow, os_error::invalid_function},
      // Relative forms: against the current folder C:\Users\Ana (as written:
      // c:\users\ana), or its drive's root.
      {u"Docs\\report.txt", follow, u"\\\\?\\C:\\Users\\Ana\\Docs\\report.txt"},
      {u"..\\..\\Users", follow, u"\\\\?\\C:\\Users"},
      {u"\\Users", follow, u"\\\\?\\C:\\Users"},
      {u"C:Docs", follow, u"\\\\?\\C:\\Users\\Ana\\Docs"},
      {u"C:", follow, u"\\\\?\\C:\\Users\\Ana"},
      {u"E:Backup", follow, os_error::not_ready},
      // Refusals.
      {u"C:\\Users\\Ana\\python.exe", follow, os_error::cant_access_file},
      {u"C:\\Users\\Ana\\python.exe\\x", own, os_error::cant_access_file},
      {u"C:\\Users\\Ana\\python.exe", own, u"\\\\?\\C:\\Users\\Ana\\python.exe"},
      {u"C:\\Users\\Ana\\locked.txt", follow, os_error::sharing_violation},
      {u"C:\\Users\\Ana\\private", follow, os_error::access_denied},
      {u"C:\\Users\\Ana\\private\\inside.txt", follow, u"\\\\?\\C:\\Users\\Ana\\private\\inside.txt"},
      // Text the file system refuses.
      {u"C:\\Users\\a*b", follow, os_error::invalid_name},
      {u"C:\\nothing\\a<b", follow, os_error::invalid_name},
      {u"C:\\Users\\a:b", follow, os_error::invalid_name},
      {std::u16string_view(u"C:\\Users\0\\x", 11), follow, os_error::invalid_name},
      {u"", follow, os_error::path_not_found},
  };
  for (const auto& c : cases) {
    desktop_->errors().set_last_error(0);
    const Answer answer = final_path_of(c.path, c.links);
    EXPECT_EQ(describe(answer), describe(c.answer))
        << utf16_to_utf8(c.path) << (c.links == own ? " (link itself)" : "");
    if (const auto* code = std::get_if<std::uint32_t>(&answer)) {
      EXPECT_EQ(desktop_->errors().last_error(), *code) << utf16_to_utf8(c.path);
    }
  }
}

TEST_F(SimFilesTest, AttributesAndTags) {
  struct Case {
    std::u16string_view path;
    LinkHandling links;
    AttributeTag tag;
  };
  constexpr auto follow = LinkHandling::follow;
  constexpr auto own = LinkHandling::open_reparse_point;
  const Case cases[] = {
      {u"C:\\", follow, {0x10, 0}},
      {u"C:\\Users", follow, {0x10, 0}},
      {u"C:\\Users\\Ana\\notes.txt", follow, {0x20, 0}},
      {u"C:\\Data", follow, {0x10, 0}},
      {u"C:\\Data", own, {0x410, 0xA0000003u}},
      {u"C:\\Users\\Ana\\Links\\one", own, {0x410, 0xA000000Cu}},
      {u"C:\\Users\\Ana\\Links\\report", own, {0x420, 0xA000000Cu}},
      {u"C:\\Users\\Ana\\Links\\report", follow, {0x20, 0}},
      {u"C:\\Users\\Ana\\Links\\dangling", own, {0x420, 0xA000000Cu}},
      {u"C:\\Users\\Ana\\python.exe", own, {0x420, 0x8000001Bu}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(attributes_of(c.path, c.links), c.tag) << utf16_to_utf8(c.path);
  }
  EXPECT_TRUE(is_name_surrogate(reparse_tag::symlink));
  EXPECT_TRUE(is_name_surrogate(reparse_tag::mount_point));
  EXPECT_FALSE(is_name_surrogate(reparse_tag::app_exec_link));
}

TEST_F(SimFilesTest, LinkChainsAreBounded) {
  // 63 links in a row are followed; the 64th fails.
  for (int i = 1; i <= 64; ++i) {
    const std::string target = i == 1 ? "Docs" : "chain" + std::to_string(i - 1);
    ASSERT_TRUE(desktop_->add_entry(Json{{"path", "C:\\Users\\Ana\\chain" + std::to_string(i)},
                                         {"kind", "directory_symlink"},
                                         {"target", target}}));
  }
  EXPECT_EQ(describe(final_path_of(u"C:\\Users\\Ana\\chain63")), "path \\\\?\\C:\\Users\\Ana\\Docs");
  EXPECT_EQ(describe(final_path_of(u"C:\\Users\\Ana\\chain64")), "error 1921");
  EXPECT_EQ(describe(final_path_of(u"C:\\Users\\Ana\\chain62\\report.txt")),
            "path \\\\?\\C:\\Users\\Ana\\Docs\\report.txt");
}

TEST_F(SimFilesTest, HostilePathsFailClosed) {
  // Longer than the kernel takes.
  std::u16string long_path = u"C:\\Users\\Ana";
  while (long_path.size() <= kMaxPathUnits) long_path += u"\\Docs";
  EXPECT_EQ(describe(final_path_of(long_path)), "error 206");
  EXPECT_EQ(describe(final_path_of(std::u16string(1'000'000, u'a'))), "error 206");
  // Just under: every name walked, through the one link the test adds.
  ASSERT_TRUE(desktop_->add_entry(
      Json{{"path", "C:\\Users\\Ana\\Docs\\again"}, {"kind", "directory_symlink"}, {"target", "."}}));
  std::u16string many = u"C:\\Users\\Ana\\Docs";
  while (many.size() + 6 <= kMaxPathUnits) many += u"\\again";
  EXPECT_EQ(describe(final_path_of(many)), "error 1921");  // more than 63 links
  std::u16string sixty = u"C:\\Users\\Ana\\Docs";
  for (int i = 0; i < 63; ++i) sixty += u"\\again";
  EXPECT_EQ(describe(final_path_of(sixty + u"\\report.txt")), "path \\\\?\\C:\\Users\\Ana\\Docs\\report.txt");
  // Many components that climb, or that are not there.
  std::u16string climbing = u"C:\\Users";
  for (int i = 0; i < 5000; ++i) climbing += u"\\..";
  EXPECT_EQ(describe(final_path_of(climbing)), "path \\\\?\\C:\\");
  std::u16string missing = u"C:";
  for (int i = 0; i < 10000; ++i) missing += u"\\m";
  EXPECT_EQ(describe(final_path_of(missing)), "error 3");
  // A name longer than the file system takes.
  EXPECT_EQ(describe(final_path_of(u"C:\\" + std::u16string(256, u'n'))), "error 123");
  EXPECT_EQ(describe(final_path_of(u"C:\\" + std::u16string(255, u'n'))), "error 2");
  // NULs anywhere.
  EXPECT_EQ(describe(final_path_of(std::u16string(1000, u'\0'))), "error 123");
  EXPECT_EQ(describe(final_path_of(std::u16string(u"\0C:\\Users", 9))), "error 123");
  // A link whose target grows the path past the limit.
  std::u16string far = u"C:\\Users\\Ana\\Docs";
  while (far.size() + 5 <= kMaxPathUnits) far += u"\\aaaa";
  ASSERT_TRUE(desktop_->add_entry(Json{{"path", "C:\\Users\\Ana\\far"}, {"kind", "directory_symlink"},
                                       {"target", utf16_to_utf8(far)}}));
  EXPECT_EQ(describe(final_path_of(u"C:\\Users\\Ana\\far\\x\\y")), "error 206");
}

TEST_F(SimFilesTest, ShortBuffersAnswerTheSizeNeeded) {
  UniqueFileHandle handle(files(), *files().open(u"c:\\users\\ana\\docs", LinkHandling::follow));
  const std::u16string_view expected = u"\\\\?\\C:\\Users\\Ana\\Docs";
  auto short_answer = files().final_path(handle.get(), expected.size());
  ASSERT_TRUE(short_answer);
  EXPECT_FALSE(short_answer->fits());
  EXPECT_EQ(short_answer->required, expected.size() + 1);
  EXPECT_TRUE(short_answer->text.empty());
  auto zero = files().final_path(handle.get(), 0);
  EXPECT_EQ(zero->required, expected.size() + 1);
  auto second = files().final_path(handle.get(), short_answer->required);
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->fits());
  EXPECT_EQ(second->text, expected);

  auto current = files().current_directory(4);
  ASSERT_TRUE(current);
  EXPECT_EQ(current->required, 13u);
  current = files().current_directory(current->required);
  EXPECT_EQ(current->text, u"c:\\users\\ana");
}

TEST_F(SimFilesTest, HandlesAreCountedAndCheckedWhenUsed) {
  auto first = files().open(u"C:\\Users", LinkHandling::follow);
  auto second = files().open(u"C:\\Users", LinkHandling::follow);
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  EXPECT_EQ(desktop_->open_file_handles(), 2u);
  EXPECT_EQ(desktop_->open_handles(), 2u);
  ASSERT_TRUE(files().close(*first));
  EXPECT_EQ(files().close(*first).error().code, os_error::invalid_handle);
  EXPECT_EQ(files().attribute_tag(*first).error().code, os_error::invalid_handle);
  EXPECT_EQ(files().final_path(*first, 64).error().code, os_error::invalid_handle);
  EXPECT_EQ(desktop_->errors().last_error(), os_error::invalid_handle);
  ASSERT_TRUE(files().close(*second));
  EXPECT_EQ(desktop_->open_handles(), 0u);
  // A failed open leaves no handle.
  EXPECT_FALSE(files().open(u"C:\\nothing", LinkHandling::follow));
  EXPECT_EQ(desktop_->open_handles(), 0u);
}

TEST_F(SimFilesTest, TheDesktopSideChangesTheVolume) {
  // A handle stays open on an entry that goes; its path is then not found,
  // its attributes still read.
  UniqueFileHandle notes(files(), *files().open(u"C:\\Users\\Ana\\notes.txt", LinkHandling::follow));
  EXPECT_TRUE(desktop_->remove_entry(u"c:\\users\\ana\\NOTES.txt"));
  EXPECT_FALSE(desktop_->remove_entry(u"C:\\Users\\Ana\\notes.txt"));
  EXPECT_EQ(files().final_path(notes.get(), 256).error().code, os_error::file_not_found);
  EXPECT_EQ(files().attribute_tag(notes.get())->attributes, file_attribute::archive);
  EXPECT_EQ(describe(final_path_of(u"C:\\Users\\Ana\\notes.txt")), "error 2");

  // Removing a folder takes what is below it.
  EXPECT_TRUE(desktop_->remove_entry(u"C:\\Users\\Ana\\private"));
  EXPECT_EQ(describe(final_path_of(u"C:\\Users\\Ana\\private\\inside.txt")), "error 3");
  EXPECT_FALSE(desktop_->remove_entry(u"C:\\"));
  EXPECT_FALSE(desktop_->remove_entry(u"C:\\Data\\report.txt"));  // no link is followed

  // Adding and retargeting.
  ASSERT_TRUE(desktop_->add_entry(Json{{"path", "C:\\Users\\Ana\\New.txt"}, {"kind", "file"}}));
  EXPECT_EQ(describe(final_path_of(u"c:\\users\\ana\\new.TXT")), "path \\\\?\\C:\\Users\\Ana\\New.txt");
  ASSERT_TRUE(desktop_->retarget_link(u"C:\\Users\\Ana\\Links\\dangling", u"..\\New.txt"));
  EXPECT_EQ(describe(final_path_of(u"C:\\Users\\Ana\\Links\\dangling")), "path \\\\?\\C:\\Users\\Ana\\New.txt");
  ASSERT_TRUE(desktop_->retarget_link(u"C:\\Data", u"\\\\files\\team\\Shared"));
  EXPECT_EQ(describe(final_path_of(u"C:\\Data")), "path \\\\?\\UNC\\Files\\Team\\Shared");

  // Drives lose and get their medium; the handle's path follows.
  UniqueFileHandle users(files(), *files().open(u"C:\\Users", LinkHandling::follow));
  ASSERT_TRUE(desktop_->set_drive_ready(u'c', false));
  EXPECT_EQ(describe(final_path_of(u"C:\\Users")), "error 21");
  EXPECT_EQ(files().final_path(users.get(), 256).error().code, os_error::not_ready);
  ASSERT_TRUE(desktop_->set_drive_ready(u'C', true));
  EXPECT_EQ(files().final_path(users.get(), 256)->text, u"\\\\?\\C:\\Users");
  EXPECT_FALSE(desktop_->set_drive_ready(u'Q', true));

  // The current folder: on the share, "\x" is on the share and "C:x" on C's root.
  ASSERT_TRUE(desktop_->set_current_directory(u"\\\\files\\team\\Shared\\"));
  EXPECT_EQ(files().current_directory(256)->text, u"\\\\files\\team\\Shared");
  EXPECT_EQ(describe(final_path_of(u"\\Shared")), "path \\\\?\\UNC\\Files\\Team\\Shared");
  EXPECT_EQ(describe(final_path_of(u"C:Users")), "path \\\\?\\C:\\Users");
  EXPECT_EQ(describe(final_path_of(u"C:Docs")), "error 2");
  ASSERT_TRUE(desktop_->set_current_directory(u"C:\\"));
  EXPECT_EQ(files().current_directory(256)->text, u"C:\\");
  ASSERT_TRUE(desktop_->set_current_directory(u"\\\\files\\team"));
  EXPECT_EQ(files().current_directory(256)->text, u"\\\\files\\team\\");
  // Through a link: kept as written.
  ASSERT_TRUE(desktop_->set_current_directory(u"C:\\Data\\"));
  EXPECT_EQ(files().current_directory(256)->text, u"C:\\Data");
  EXPECT_EQ(describe(final_path_of(u"x")), "error 2");
}

TEST_F(SimFilesTest, TheDesktopSideRefusesWhatItCannotDo) {
  struct Case {
    Json entry;
    std::string error;
  };
  const Case cases[] = {
      {Json{{"path", "C:\\Users"}, {"kind", "directory"}}, "entry.path: `C:\\Users` already exists"},
      {Json{{"path", "C:\\USERS"}, {"kind", "file"}}, "entry.path: `C:\\USERS` already exists"},
      {Json{{"path", "C:\\Users\\Bob\\x"}, {"kind", "file"}}, "entry.path: `C:\\Users\\Bob` does not exist"},
      {Json{{"path", "C:\\Users\\Ana\\notes.txt\\x"}, {"kind", "file"}},
       "entry.path: `C:\\Users\\Ana\\notes.txt` is not a folder"},
      {Json{{"path", "C:\\Data\\x"}, {"kind", "file"}}, "entry.path: `C:\\Data` is not a folder"},
      {Json{{"path", "Q:\\x"}, {"kind", "file"}}, "entry.path: `Q:\\x`: no such drive"},
      {Json{{"path", "\\\\nobody\\team\\x"}, {"kind", "file"}}, "entry.path: `\\\\nobody\\team\\x`: no such server"},
      {Json{{"path", "\\\\files\\other\\x"}, {"kind", "file"}}, "entry.path: `\\\\files\\other\\x`: no such share"},
      {Json{{"path", "C:\\"}, {"kind", "directory"}}, "entry.path: `C:\\` names a root, which is always there"},
      {Json{{"path", "x"}, {"kind", "file"}}, "entry.path: `x` is not an absolute path on a drive or a share"},
      {Json{{"path", "\\\\.\\C:\\x"}, {"kind", "file"}},
       "entry.path: `\\\\.\\C:\\x` is not an absolute path on a drive or a share"},
      {Json{{"path", "C:\\Users\\.\\x"}, {"kind", "file"}},
       "entry.path: `C:\\Users\\.\\x`: write the path without empty names, `.` and `..`"},
      {Json{{"path", "C:\\Users\\x\\"}, {"kind", "file"}},
       "entry.path: `C:\\Users\\x\\`: write the path without empty names, `.` and `..`"},
      {Json{{"path", "C:\\Users\\x."}, {"kind", "file"}},
       "entry.path: `C:\\Users\\x.`: a name ending in a period or a space is written in a verbatim path "
       "(\\\\?\\...)"},
      {Json{{"path", "C:\\Users\\a|b"}, {"kind", "file"}}, "entry.path: `a|b` is not a valid file name"},
      {Json{{"path", "\\\\?\\C:\\Users\\.."}, {"kind", "file"}}, "entry.path: `..` is not a valid file name"},
      {Json{{"path", "C:\\x"}, {"kind", "folder"}},
       "entry.kind: unknown kind `folder`, expected one of `directory`, `file`, `file_symlink`, "
       "`directory_symlink`, `junction`, `reparse_point`"},
      {Json{{"path", "C:\\x"}}, "entry: missing field `kind`"},
      {Json{{"kind", "file"}}, "entry: missing field `path`"},
      {Json{{"path", "C:\\x"}, {"kind", "junction"}}, "entry: missing field `target`"},
      {Json{{"path", "C:\\x"}, {"kind", "junction"}, {"target", "Users"}},
       "entry.target: a junction's target is an absolute path, found `Users`"},
      {Json{{"path", "C:\\x"}, {"kind", "file_symlink"}, {"target", "\\Users"}},
       "entry.target: a symbolic link's target is absolute or relative to its folder (not \"\\x\" or \"C:x\"), "
       "found `\\Users`"},
      {Json{{"path", "C:\\x"}, {"kind", "file_symlink"}, {"target", "C:Users"}},
       "entry.target: a symbolic link's target is absolute or relative to its folder (not \"\\x\" or \"C:x\"), "
       "found `C:Users`"},
      {Json{{"path", "C:\\x"}, {"kind", "file_symlink"}, {"target", ""}}, "entry.target: a link's target is not empty"},
      {Json{{"path", "C:\\x"}, {"kind", "file_symlink"}, {"target_units", Json::array({65, 0})}},
       "entry.target_units: a link's target holds no NUL"},
      {Json{{"path", "C:\\x"}, {"kind", "file"}, {"target", "C:\\"}},
       "entry: only links (`file_symlink`, `directory_symlink`, `junction`) have a target"},
      {Json{{"path", "C:\\x"}, {"kind", "reparse_point"}}, "entry: missing field `tag`"},
      {Json{{"path", "C:\\x"}, {"kind", "reparse_point"}, {"tag", "0xA000000C"}},
       "entry.tag: expected the tag of a reparse point the system cannot follow (links have kinds of their own)"},
      {Json{{"path", "C:\\x"}, {"kind", "file"}, {"tag", 5}},
       "entry: only a `reparse_point` has a `tag` and a `directory` flag"},
      {Json{{"path", "C:\\x"}, {"kind", "file"}, {"error", 6}},
       "entry.error: expected 5 (access denied) or 32 (sharing violation)"},
      {Json{{"path", "C:\\x"}, {"kind", "file"}, {"size", 6}},
       "entry: unknown field `size`, expected one of `path`, `path_units`, `kind`, `target`, `target_units`, "
       "`tag`, `directory`, `error`, `content`, `content_hex`, `last_write`, `host_program`, `hard_link_of`, `dacl`, "
       "`dacl_protected`"},
  };
  for (const auto& c : cases) {
    auto added = desktop_->add_entry(c.entry);
    ASSERT_FALSE(added) << c.entry.dump();
    EXPECT_EQ(added.error(), c.error) << c.entry.dump();
  }
  EXPECT_EQ(desktop_->retarget_link(u"C:\\Users", u"C:\\").error(), "`C:\\Users` is not a symbolic link or a junction");
  EXPECT_EQ(desktop_->retarget_link(u"C:\\Data", u"Users").error(),
            "a junction's target is an absolute path, found `Users`");
  EXPECT_EQ(desktop_->retarget_link(u"C:\\Nothing", u"C:\\").error(), "`C:\\Nothing` does not exist");
  EXPECT_EQ(desktop_->set_current_directory(u"C:\\Users\\Ana\\notes.txt").error(),
            "`C:\\Users\\Ana\\notes.txt` is not a folder");
  EXPECT_EQ(desktop_->set_current_directory(u"C:\\Nothing").error(), "`C:\\Nothing` cannot be opened (os error 2)");
  EXPECT_EQ(desktop_->set_current_directory(u"Users").error(),
            "`Users` is not an absolute path on a drive or a share");
  EXPECT_EQ(files().current_directory(256)->text, u"c:\\users\\ana");
}

TEST_F(SimFilesTest, FaultRulesTargetPaths) {
  FaultPlan& plan = desktop_->faults();
  // A rule on a path matches every spelling of it, relative ones included,
  // and the calls on handles opened by it.
  const RuleId failing =
      plan.add({Call::final_path, FaultTarget::path(u"C:\\Users\\Ana\\Docs"), std::nullopt, FaultAction::fail(31)});
  for (const std::u16string_view spelling : {u"C:\\Users\\Ana\\Docs", u"c:/users/ana/./DOCS/", u"Docs", u"C:Docs"}) {
    auto opened = files().open(spelling, LinkHandling::follow);
    ASSERT_TRUE(opened) << utf16_to_utf8(spelling);
    UniqueFileHandle handle(files(), *opened);
    EXPECT_EQ(files().final_path(handle.get(), 256).error().code, 31u) << utf16_to_utf8(spelling);
  }
  EXPECT_EQ(plan.hits(failing), 4u);
  // The same entry by another path is another target.
  EXPECT_EQ(describe(final_path_of(u"C:\\Data")), "path \\\\?\\C:\\Users\\Ana\\Docs");
  plan.clear();

  // A null open succeeds with no handle; a null close leaves the handle open.
  plan.add({Call::open_file, FaultTarget::path(u"C:\\Users"), 1u, FaultAction::null_result()});
  EXPECT_EQ(*files().open(u"C:\\Users", LinkHandling::follow), FileHandle{});
  auto opened = files().open(u"C:\\Users", LinkHandling::follow);
  ASSERT_TRUE(opened);
  plan.add({Call::close_file, FaultTarget::path(u"C:\\Users"), 1u, FaultAction::null_result()});
  EXPECT_TRUE(files().close(*opened));
  EXPECT_EQ(desktop_->open_handles(), 1u);
  EXPECT_TRUE(files().close(*opened));
  plan.clear();
}

// A rule blocks `open` on one path while the test retargets the link it
// names; the blocked call then sees the new target.
TEST_F(SimFilesTest, ABlockedOpenSeesTheLinkRetargetedMeanwhile) {
  FaultPlan& plan = desktop_->faults();
  const RuleId rule =
      plan.add({Call::open_file, FaultTarget::path(u"C:\\Users\\Ana\\Links\\one"), std::nullopt, FaultAction::block()});
  std::optional<Answer> answer;
  std::thread caller([&] { answer = final_path_of(u"c:\\users\\ana\\links\\ONE"); });
  ASSERT_TRUE(plan.wait_until_blocked(rule, 1, 10s));
  // Other paths are not held up.
  EXPECT_EQ(describe(final_path_of(u"C:\\Users\\Ana\\Links\\report")), "path \\\\?\\C:\\Users\\Ana\\Docs\\report.txt");
  ASSERT_TRUE(desktop_->retarget_link(u"C:\\Users\\Ana\\Links\\one", u"..\\Stra\u00dfe"));
  EXPECT_FALSE(answer.has_value());
  plan.release(rule);
  caller.join();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(describe(*answer), "path \\\\?\\C:\\Users\\Ana\\Stra\u00dfe");
}

TEST(SimFilesFixture, DemoDesktopHasASmallCDrive) {
  auto desktop = SimDesktop::from_file("platform/sim/fixtures/demo.json");
  ASSERT_TRUE(desktop) << desktop.error();
  Files& files = (*desktop)->files();
  auto current = files.current_directory(256);
  ASSERT_TRUE(current);
  auto opened = files.open(u"notes.txt", LinkHandling::follow);
  ASSERT_TRUE(opened) << utf16_to_utf8(current->text);
  UniqueFileHandle handle(files, *opened);
  EXPECT_EQ(files.final_path(handle.get(), 256)->text, u"\\\\?\\C:\\Users\\Ana\\Documents\\notes.txt");
  // Every process image of the demo is a file on the drive.
  for (const std::u16string_view image :
       {u"C:\\Windows\\explorer.exe", u"C:\\Windows\\System32\\notepad.exe",
        u"C:\\Program Files\\Example\\Browser\\browser.exe"}) {
    auto file = files.open(image, LinkHandling::follow);
    ASSERT_TRUE(file) << utf16_to_utf8(image);
    EXPECT_EQ(files.attribute_tag(*file)->attributes, file_attribute::archive);
    (void)files.close(*file);
  }
  // Folders that refuse to be opened can still be walked through.
  EXPECT_EQ(files.open(u"C:\\Program Files\\WindowsApps", LinkHandling::follow).error().code, os_error::access_denied);
  auto calculator = files.open(
      u"C:\\Program Files\\WindowsApps\\Microsoft.WindowsCalculator_11.2401.0.0_x64__8wekyb3d8bbwe\\CalculatorApp.exe",
      LinkHandling::follow);
  ASSERT_TRUE(calculator);
  (void)files.close(*calculator);
  EXPECT_EQ((*desktop)->open_handles(), 1u);
  handle.reset();
  EXPECT_EQ((*desktop)->open_handles(), 0u);
}

TEST(SimFilesFixture, RefusesVolumesItCannotRead) {
  struct Case {
    const char* fixture;
    const char* error;
  };
  const Case cases[] = {
      {R"({"volume": []})", "volume: expected an object, found an array"},
      {R"({"volume": {"disks": []}})",
       "volume: unknown field `disks`, expected one of `drives`, `shares`, `entries`, `current_directory`"},
      {R"({"volume": {"drives": [{"letter": "CD"}]}})",
       "volume.drives[0].letter: expected a drive letter such as \"C\", found string \"CD\""},
      {R"({"volume": {"drives": [{"letter": "C"}, {"letter": "c:"}]}})",
       "volume.drives[1].letter: drive C: is already present"},
      {R"({"volume": {"drives": [{"letter": "C", "ready": "no"}]}})",
       "volume.drives[0].ready: expected a boolean, found a string"},
      {R"({"volume": {"shares": [{"server": "a"}]}})", "volume.shares[0]: missing field `share`"},
      {R"({"volume": {"shares": [{"server": "a\\b", "share": "c"}]}})",
       "volume.shares[0]: `a\\b` is not a valid server name"},
      {R"({"volume": {"shares": [{"server": "a", "share": "c"}, {"server": "A", "share": "C"}]}})",
       "volume.shares[1]: share `\\\\A\\C` is already present"},
      {R"({"volume": {"drives": [{"letter": "C"}], "entries": [{"path": "C:\\a\\b", "kind": "file"}]}})",
       "volume.entries[0].path: `C:\\a` does not exist"},
      {R"({"volume": {"drives": [{"letter": "C"}],
                      "entries": [{"path_units": [67, 58, 92, 55296, 42], "kind": "file"}]}})",
       "volume.entries[0].path_units: `\uFFFD*` is not a valid file name"},
      {R"({"volume": {"drives": [{"letter": "C"}], "current_directory": "C:\\x"}})",
       "volume.current_directory: `C:\\x` cannot be opened (os error 2)"},
      {R"({"volume": {"current_directory": 5}})", "volume.current_directory: expected a string, found an integer"},
      {R"({"faults": [{"call": "open_file", "path": "x", "block": true}]})",
       "faults[0].path: expected an absolute path"},
      {R"({"faults": [{"call": "open_file", "path": "C:\\x", "window": 5, "block": true}]})",
       "faults[0]: give at most one of `window`, `process`, `element`, `path`, `property` and `pattern`"},
  };
  for (const auto& c : cases) {
    auto desktop = SimDesktop::from_text(c.fixture);
    ASSERT_FALSE(desktop) << c.fixture;
    EXPECT_EQ(desktop.error(), c.error) << c.fixture;
  }
  // Names keep unpaired surrogates; the final path carries them.
  auto desktop = SimDesktop::from_text(
      R"({"volume": {"drives": [{"letter": "C"}], "entries": [{"path_units": [67, 58, 92, 55296], "kind": "file"}]}})");
  ASSERT_TRUE(desktop) << desktop.error();
  Files& files = (*desktop)->files();
  auto opened = files.open(std::u16string{u'c', u':', u'\\', 0xD800}, LinkHandling::follow);
  ASSERT_TRUE(opened);
  EXPECT_EQ(files.final_path(*opened, 64)->text,
            (std::u16string{u'\\', u'\\', u'?', u'\\', u'C', u':', u'\\', 0xD800}));
  (void)files.close(*opened);
}

}  // namespace
}  // namespace zor::platform::sim
