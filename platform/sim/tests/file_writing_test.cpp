#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/sim/desktop.h"
#include "platform/text.h"

namespace zor::platform::sim {
namespace {

constexpr const char* kWriteFixture = R"({
  "volume": {
    "drives": [{"letter": "C"}, {"letter": "E", "ready": false}],
    "current_directory": "C:\\Users\\Ana",
    "entries": [
      {"path": "C:\\Users", "kind": "directory"},
      {"path": "C:\\Users\\Ana", "kind": "directory"},
      {"path": "C:\\Users\\Ana\\Shot.PNG", "kind": "file", "content": "old"},
      {"path": "C:\\Users\\Ana\\locked.png", "kind": "file", "error": 32},
      {"path": "C:\\Users\\Ana\\Pictures", "kind": "directory"},
      {"path": "C:\\Users\\Ana\\private", "kind": "directory", "error": 5},
      {"path": "C:\\Users\\Ana\\pics", "kind": "directory_symlink", "target": "Pictures"},
      {"path": "C:\\Users\\Ana\\link.png", "kind": "file_symlink", "target": "Shot.PNG"}
    ]
  }})";

std::unique_ptr<SimDesktop> write_desktop() {
  auto desktop = SimDesktop::from_text(kWriteFixture);
  EXPECT_TRUE(desktop.has_value()) << (desktop ? "" : desktop.error());
  return desktop ? std::move(*desktop) : nullptr;
}

std::span<const std::byte> bytes_of(std::string_view text) {
  return std::as_bytes(std::span<const char>(text.data(), text.size()));
}

std::uint32_t code_of(const OsResult<void>& result) { return result ? 0 : result.error().code; }

// The names a folder lists, "." and ".." left out.
std::vector<std::string> names_in(Files& files, std::u16string_view folder) {
  std::vector<std::string> names;
  auto first = files.find_first(folder);
  if (!first) return names;
  UniqueFindHandle search(files, first->search);
  for (std::optional<FindData> entry = first->first; entry;) {
    if (entry->name != u"." && entry->name != u"..") names.push_back(utf16_to_utf8(entry->name));
    auto next = files.find_next(search.get());
    entry = next ? std::optional<FindData>(*next) : std::nullopt;
  }
  return names;
}

// Where a whole file may be put, and where not; a failure leaves no
// sibling behind and the old file as it was.
TEST(SimFileWriting, WriteFileReplacing) {
  const struct {
    const char* what;
    std::u16string path;
    std::uint32_t code;
    std::u16string stored;  // where the bytes are afterwards (success only)
  } cases[] = {
      {"a new file", u"C:\\Users\\Ana\\new.png", 0, u"C:\\Users\\Ana\\new.png"},
      {"replacing a file, any case", u"c:\\users\\ana\\shot.png", 0, u"C:\\Users\\Ana\\shot.png"},
      {"relative to the current folder", u"rel.png", 0, u"C:\\Users\\Ana\\rel.png"},
      {"drive-relative", u"C:rel2.png", 0, u"C:\\Users\\Ana\\rel2.png"},
      {"through a folder link", u"C:\\Users\\Ana\\pics\\a.png", 0, u"C:\\Users\\Ana\\Pictures\\a.png"},
      {"forward slashes", u"C:/Users/Ana/Pictures/b.png", 0, u"C:\\Users\\Ana\\Pictures\\b.png"},
      {"a link is replaced as itself", u"C:\\Users\\Ana\\link.png", 0, u"C:\\Users\\Ana\\link.png"},
      {"a folder that does not exist", u"C:\\Users\\Bob\\x.png", os_error::path_not_found, {}},
      {"a folder that may not be written into", u"C:\\Users\\Ana\\private\\x.png", os_error::access_denied, {}},
      {"a folder as the target", u"C:\\Users\\Ana\\Pictures", os_error::access_denied, {}},
      {"a file in use", u"C:\\Users\\Ana\\locked.png", os_error::sharing_violation, {}},
      {"a trailing separator", u"C:\\Users\\Ana\\x\\", os_error::invalid_name, {}},
      {"an invalid name", u"C:\\Users\\Ana\\a?.png", os_error::invalid_name, {}},
      {"a NUL", std::u16string(u"C:\\Users\\Ana\\a\0.png", 19), os_error::invalid_name, {}},
      {"no file name", u"C:", os_error::invalid_name, {}},
      {"a drive without a medium", u"E:\\x.png", os_error::not_ready, {}},
      {"a drive that is not there", u"Q:\\x.png", os_error::path_not_found, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto desktop = write_desktop();
    ASSERT_TRUE(desktop);
    const std::uint32_t code = code_of(write_file_replacing(desktop->files(), c.path, bytes_of("\x89PNG new")));
    EXPECT_EQ(code, c.code);
    if (c.code == 0) {
      EXPECT_EQ(desktop->file_content(c.stored), "\x89PNG new");
    } else {
      EXPECT_EQ(desktop->file_content(u"C:\\Users\\Ana\\Shot.PNG"), "old");
    }
    for (const auto* folder : {u"C:\\Users\\Ana", u"C:\\Users\\Ana\\Pictures"}) {
      for (const std::string& name : names_in(desktop->files(), folder)) {
        EXPECT_FALSE(name.starts_with(".zor-")) << name;
      }
    }
    EXPECT_EQ(desktop->open_handles(), 0u);
  }
}

// Failures of each step: the step's code, and no sibling left behind.
TEST(SimFileWriting, EachStepsFailureIsTheAnswer) {
  const struct {
    Call call;
    std::uint32_t code;
  } cases[] = {
      {Call::create_file, os_error::access_denied},
      {Call::write_file, os_error::disk_full},
      {Call::flush_file, os_error::gen_failure},
      {Call::move_file, os_error::access_denied},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(call_name(c.call)));
    auto desktop = write_desktop();
    ASSERT_TRUE(desktop);
    desktop->faults().add({.call = c.call, .action = FaultAction::fail(c.code)});
    EXPECT_EQ(code_of(write_file_replacing(desktop->files(), u"C:\\Users\\Ana\\Shot.PNG", bytes_of("new"))), c.code);
    EXPECT_EQ(desktop->file_content(u"C:\\Users\\Ana\\Shot.PNG"), "old");
    EXPECT_EQ(names_in(desktop->files(), u"C:\\Users\\Ana").size(), 6u);
  }
}

// A taken sibling name is passed over; sixteen in a row give up.
TEST(SimFileWriting, TakenSiblingNames) {
  auto desktop = write_desktop();
  ASSERT_TRUE(desktop);
  const auto taken = desktop->faults().add(
      {.call = Call::create_file, .nth = 1, .action = FaultAction::fail(os_error::file_exists)});
  EXPECT_EQ(code_of(write_file_replacing(desktop->files(), u"C:\\Users\\Ana\\a.png", bytes_of("a"))), 0u);
  EXPECT_EQ(desktop->faults().hits(taken), 1u);
  EXPECT_EQ(desktop->file_content(u"C:\\Users\\Ana\\a.png"), "a");

  desktop->faults().add({.call = Call::create_file, .action = FaultAction::fail(os_error::file_exists)});
  EXPECT_EQ(code_of(write_file_replacing(desktop->files(), u"C:\\Users\\Ana\\b.png", bytes_of("b"))),
            os_error::file_exists);
}

// The calls themselves: a new file is created once, written where its
// handle stands, and held without sharing until it is closed.
TEST(SimFileWriting, CreateWriteMoveDelete) {
  auto desktop = write_desktop();
  ASSERT_TRUE(desktop);
  Files& files = desktop->files();
  auto created = files.create_new_file(u"C:\\Users\\Ana\\t.tmp");
  ASSERT_TRUE(created);
  EXPECT_EQ(files.create_new_file(u"C:\\Users\\Ana\\T.TMP").error().code, os_error::file_exists);
  EXPECT_EQ(files.create_new_file(u"C:\\Users\\Ana\\link.png").error().code, os_error::file_exists);
  EXPECT_EQ(*files.write(*created, bytes_of("abc")), 3u);
  EXPECT_EQ(*files.write(*created, bytes_of("de")), 2u);
  EXPECT_TRUE(files.flush(*created));
  EXPECT_EQ(files.open(u"C:\\Users\\Ana\\t.tmp", LinkHandling::follow).error().code, os_error::sharing_violation);
  EXPECT_EQ(code_of(files.delete_file(u"C:\\Users\\Ana\\t.tmp")), os_error::sharing_violation);
  EXPECT_EQ(code_of(files.move_replacing(u"C:\\Users\\Ana\\t.tmp", u"C:\\Users\\Ana\\u.tmp")),
            os_error::sharing_violation);
  EXPECT_TRUE(files.close(*created));
  EXPECT_EQ(desktop->file_content(u"C:\\Users\\Ana\\t.tmp"), "abcde");

  // A handle opened for reading writes nothing.
  auto opened = files.open(u"C:\\Users\\Ana\\t.tmp", LinkHandling::follow);
  ASSERT_TRUE(opened);
  auto reading = files.reopen_for_reading(*opened);
  ASSERT_TRUE(reading);
  EXPECT_EQ(files.write(*reading, bytes_of("x")).error().code, os_error::access_denied);
  EXPECT_EQ(code_of(files.flush(*reading)), os_error::access_denied);
  EXPECT_TRUE(files.close(*reading));
  EXPECT_TRUE(files.close(*opened));
  EXPECT_EQ(files.write(*opened, bytes_of("x")).error().code, os_error::invalid_handle);

  EXPECT_EQ(code_of(files.move_replacing(u"C:\\Users\\Ana\\none", u"C:\\Users\\Ana\\u.tmp")), os_error::file_not_found);
  EXPECT_EQ(code_of(files.move_replacing(u"C:\\Users\\Ana\\Pictures", u"C:\\Users\\Ana\\Pictures\\in")),
            os_error::access_denied);
  EXPECT_EQ(code_of(files.move_replacing(u"C:\\Users\\Ana\\t.tmp", u"C:\\Users\\Ana\\Pictures\\u.tmp")), 0u);
  EXPECT_EQ(desktop->file_content(u"C:\\Users\\Ana\\t.tmp"), std::nullopt);
  EXPECT_EQ(desktop->file_content(u"C:\\Users\\Ana\\Pictures\\u.tmp"), "abcde");

  EXPECT_EQ(code_of(files.delete_file(u"C:\\Users\\Ana\\Pictures")), os_error::access_denied);
  EXPECT_EQ(code_of(files.delete_file(u"C:\\Users\\Ana\\locked.png")), os_error::sharing_violation);
  EXPECT_EQ(code_of(files.delete_file(u"C:\\Users\\Ana\\link.png")), 0u);
  EXPECT_EQ(desktop->file_content(u"C:\\Users\\Ana\\Shot.PNG"), "old");  // the link went, not its target
  EXPECT_EQ(code_of(files.delete_file(u"C:\\Users\\Ana\\Pictures\\u.tmp")), 0u);
  EXPECT_EQ(code_of(files.delete_file(u"C:\\Users\\Ana\\Pictures\\u.tmp")), os_error::file_not_found);
  EXPECT_EQ(desktop->open_handles(), 0u);
}

}  // namespace
}  // namespace zor::platform::sim

namespace zor::platform::sim {
namespace {

// Folders are made one at a time and removed only when empty; a folder link
// goes as itself, its target kept.
TEST(SimFileWriting, CreateAndRemoveFolders) {
  auto desktop = write_desktop();
  ASSERT_TRUE(desktop);
  Files& files = desktop->files();
  EXPECT_EQ(code_of(files.create_directory(u"C:\\Users\\Ana\\Profiles")), 0u);
  EXPECT_EQ(code_of(files.create_directory(u"C:\\Users\\Ana\\Profiles")), os_error::already_exists);
  EXPECT_EQ(code_of(files.create_directory(u"C:\\Users\\Ana\\Shot.PNG")), os_error::already_exists);
  EXPECT_EQ(code_of(files.create_directory(u"C:\\Users\\Ana\\pics")), os_error::already_exists);
  EXPECT_EQ(code_of(files.create_directory(u"C:\\Users\\Ana\\missing\\x")), os_error::path_not_found);
  EXPECT_EQ(code_of(files.create_directory(u"C:\\Users\\Ana\\a|b")), os_error::invalid_name);
  EXPECT_EQ(code_of(files.create_directory(u"C:\\Users\\Ana\\pics\\inside")), 0u);
  EXPECT_EQ(names_in(files, u"C:\\Users\\Ana\\Pictures"), std::vector<std::string>{"inside"});

  auto made = files.create_new_file(u"C:\\Users\\Ana\\Profiles\\f");
  ASSERT_TRUE(made);
  ASSERT_TRUE(files.close(*made));
  EXPECT_EQ(code_of(files.remove_directory(u"C:\\Users\\Ana\\Profiles")), os_error::dir_not_empty);
  EXPECT_EQ(code_of(files.remove_directory(u"C:\\Users\\Ana\\Profiles\\f")), os_error::directory);
  EXPECT_EQ(code_of(files.remove_directory(u"C:\\Users\\Ana\\link.png")), os_error::directory);
  EXPECT_EQ(code_of(files.remove_directory(u"C:\\Users\\Ana\\private")), os_error::access_denied);
  EXPECT_EQ(code_of(files.remove_directory(u"C:\\Users\\Ana\\nothing")), os_error::file_not_found);
  ASSERT_TRUE(files.delete_file(u"C:\\Users\\Ana\\Profiles\\f"));
  EXPECT_EQ(code_of(files.remove_directory(u"C:\\Users\\Ana\\Profiles")), 0u);
  // The link goes, though its target is not empty; the target stays.
  EXPECT_EQ(code_of(files.remove_directory(u"C:\\Users\\Ana\\pics")), 0u);
  EXPECT_EQ(names_in(files, u"C:\\Users\\Ana\\Pictures"), std::vector<std::string>{"inside"});
  const auto left = names_in(files, u"C:\\Users\\Ana");
  EXPECT_EQ(std::count(left.begin(), left.end(), "pics"), 0);
  EXPECT_EQ(std::count(left.begin(), left.end(), "Profiles"), 0);
}

}  // namespace
}  // namespace zor::platform::sim
