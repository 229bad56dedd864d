#include "driver/core/paths/canonical.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <variant>

#include "platform/files.h"
#include "platform/sim/desktop.h"
#include "platform/text.h"

namespace zor::driver::core::paths {
namespace {

using platform::sim::SimDesktop;

constexpr const char* kPathsVolume = R"({
  "volume": {
    "drives": [{"letter": "C"}, {"letter": "E", "ready": false}],
    "shares": [{"server": "files", "share": "team"}],
    "current_directory": "C:\\Users\\Ana",
    "entries": [
      {"path": "C:\\Users", "kind": "directory"},
      {"path": "C:\\Users\\Ana", "kind": "directory"},
      {"path": "C:\\Users\\Ana\\Docs", "kind": "directory"},
      {"path": "C:\\Users\\Ana\\notes.txt", "kind": "file"},
      {"path": "C:\\Users\\Ana\\to-docs", "kind": "directory_symlink", "target": "Docs"},
      {"path": "C:\\Users\\Ana\\docs-junction", "kind": "junction", "target": "C:\\Users\\Ana\\Docs"},
      {"path": "C:\\Users\\Ana\\to-notes", "kind": "file_symlink", "target": "notes.txt"},
      {"path": "C:\\Users\\Ana\\dangling", "kind": "file_symlink", "target": "missing.txt"},
      {"path": "C:\\Users\\Ana\\alias.exe", "kind": "reparse_point", "tag": "0x8000001B"},
      {"path": "C:\\Users\\Ana\\private", "kind": "directory", "error": 5},
      {"path": "\\\\files\\team\\Shared", "kind": "directory"}
    ]
  },
  "faults": [
    {"call": "open_file", "path": "\\\\?\\C:\\Users\\Ana\\odd\\a/b", "fail": 2},
    {"call": "open_file", "path": "C:\\Users\\Ana\\Docs\\in-a-file\\x", "fail": 267}
  ]})";

class CanonicalPathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto loaded = SimDesktop::from_text(kPathsVolume);
    ASSERT_TRUE(loaded) << loaded.error();
    desktop_ = std::move(*loaded);
  }
  void TearDown() override { EXPECT_EQ(desktop_->open_file_handles(), 0u); }

  std::unique_ptr<SimDesktop> desktop_;
};

TEST_F(CanonicalPathsTest, StatusWithAndWithoutFollowingLinks) {
  struct Case {
    std::u16string_view path;
    bool link_is_symlink;
    bool link_is_directory;
    bool target_is_directory;
  };
  const Case cases[] = {
      {u"C:\\Users\\Ana\\Docs", false, true, true},
      {u"C:\\Users\\Ana\\notes.txt", false, false, false},
      {u"C:\\Users\\Ana\\to-docs", true, false, true},
      {u"C:\\Users\\Ana\\docs-junction", true, false, true},
      {u"C:\\Users\\Ana\\to-notes", true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::utf16_to_utf8(c.path));
    auto link = link_status(*desktop_, c.path);
    auto target = target_status(*desktop_, c.path);
    ASSERT_TRUE(link && target);
    EXPECT_EQ(link->is_symlink(), c.link_is_symlink);
    EXPECT_EQ(link->is_directory(), c.link_is_directory);
    EXPECT_EQ(link->is_regular_file(), !c.link_is_symlink && !c.link_is_directory);
    EXPECT_FALSE(target->is_symlink());
    EXPECT_EQ(target->is_directory(), c.target_is_directory);
  }

  // A reparse point without the name-surrogate bit is no link: its own
  // status reads as a file, its target cannot be reached.
  auto alias = link_status(*desktop_, u"C:\\Users\\Ana\\alias.exe");
  ASSERT_TRUE(alias);
  EXPECT_FALSE(alias->is_symlink());
  EXPECT_TRUE(alias->is_regular_file());
  EXPECT_EQ(target_status(*desktop_, u"C:\\Users\\Ana\\alias.exe").error().code, platform::os_error::cant_access_file);

  // A dangling link: its own status reads, its target's does not.
  EXPECT_TRUE(link_status(*desktop_, u"C:\\Users\\Ana\\dangling")->is_symlink());
  EXPECT_EQ(target_status(*desktop_, u"C:\\Users\\Ana\\dangling").error().code, platform::os_error::file_not_found);
}

TEST_F(CanonicalPathsTest, CanonicalPathsResolveLinksAndGrowTheBuffer) {
  EXPECT_EQ(canonical_path(*desktop_, u"c:/users/ANA/to-docs").value(), u"\\\\?\\C:\\Users\\Ana\\Docs");
  EXPECT_EQ(canonical_path(*desktop_, u"notes.txt").value(), u"\\\\?\\C:\\Users\\Ana\\notes.txt");
  EXPECT_EQ(canonical_path(*desktop_, u"\\\\FILES\\Team\\shared").value(), u"\\\\?\\UNC\\files\\team\\Shared");

  // A path longer than the first buffer is read with the size asked for.
  const std::u16string long_name(200, u'n');
  const std::u16string folder = u"C:\\Users\\Ana\\Docs\\" + long_name;
  const std::u16string deeper = folder + u"\\" + long_name;
  ASSERT_TRUE(desktop_->add_entry(Json{{"path", platform::utf16_to_utf8(folder)}, {"kind", "directory"}}));
  ASSERT_TRUE(desktop_->add_entry(Json{{"path", platform::utf16_to_utf8(deeper)}, {"kind", "directory"}}));
  EXPECT_EQ(canonical_path(*desktop_, deeper).value(), u"\\\\?\\" + deeper);
  ASSERT_TRUE(desktop_->set_current_directory(deeper));
  EXPECT_EQ(current_directory(*desktop_).value(), deeper);
}

TEST_F(CanonicalPathsTest, AnswersWithoutContentFailWithTheLastError) {
  // A call that claims success with a null handle or an empty path has
  // failed; the thread's last error says why.
  desktop_->errors().set_last_error(platform::os_error::gen_failure);
  desktop_->faults().add({platform::sim::Call::final_path, std::nullopt, std::nullopt,
                                          platform::sim::FaultAction::null_result()});
  EXPECT_EQ(canonical_path(*desktop_, u"C:\\Users").error().code, platform::os_error::gen_failure);
  desktop_->faults().clear();
  desktop_->faults().add({platform::sim::Call::open_file, std::nullopt, std::nullopt,
                          platform::sim::FaultAction::null_result()});
  EXPECT_EQ(target_status(*desktop_, u"C:\\Users").error().code, platform::os_error::gen_failure);
}

TEST_F(CanonicalPathsTest, WalkToTheDeepestExistingAncestor) {
  using enum WalkFailure;
  using Answer = std::variant<std::u16string, WalkError>;
  struct Case {
    std::u16string_view path;
    Answer answer;
  };
  const Case cases[] = {
      {u"C:\\Users\\Ana\\Docs", u"\\\\?\\C:\\Users\\Ana\\Docs"},
      // Missing names keep their spelling; "." goes, links on the way resolve.
      {u"c:\\users\\ana\\New\\.\\Sub\\file.TXT", u"\\\\?\\C:\\Users\\Ana\\New\\Sub\\file.TXT"},
      {u"C:\\Users\\Ana\\to-docs\\new.txt", u"\\\\?\\C:\\Users\\Ana\\Docs\\new.txt"},
      {u"\\\\files\\team\\new", u"\\\\?\\UNC\\files\\team\\new"},
      {u"C:\\new", u"\\\\?\\C:\\new"},
      {u"C:\\Users\\Ana\\dangling", WalkError{broken_link, 0}},
      {u"C:\\Users\\Ana\\dangling\\below", WalkError{broken_link, 0}},
      {u"C:\\Users\\Ana\\alias.exe", WalkError{unavailable_entry, 0}},
      {u"Q:\\nowhere\\x", WalkError{no_existing_ancestor, 0}},
      {u"\\\\nobody\\team\\x", WalkError{no_existing_ancestor, 0}},
      {u"\\\\files\\nothing\\x", WalkError{no_existing_ancestor, 0}},
      {u"C:\\Users\\Ana\\notes.txt\\x", WalkError{deepest_not_directory, 0}},
      {u"C:\\Users\\Ana\\Docs\\in-a-file\\x", WalkError{ancestor_not_directory, 0}},
      {u"C:\\Users\\Ana\\private\\x", WalkError{inspection_failed, platform::os_error::access_denied}},
      {u"E:\\x", WalkError{inspection_failed, platform::os_error::not_ready}},
      // "/" separates names except in a verbatim path, where the system
      // would take "a/b" for one name: appended, it would read as two.
      {u"C:\\Users\\Ana\\odd\\a/b", u"\\\\?\\C:\\Users\\Ana\\odd\\a\\b"},
      {u"\\\\?\\C:\\Users\\Ana\\odd\\a/b", WalkError{unsafe_component, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::utf16_to_utf8(c.path));
    auto answer = canonicalize_allowing_missing(*desktop_, c.path);
    if (const auto* path = std::get_if<std::u16string>(&c.answer)) {
      ASSERT_TRUE(answer) << static_cast<int>(answer.error().failure);
      EXPECT_EQ(*answer, *path);
    } else {
      ASSERT_FALSE(answer) << platform::utf16_to_utf8(*answer);
      EXPECT_EQ(answer.error(), std::get<WalkError>(c.answer));
    }
  }
}

TEST_F(CanonicalPathsTest, MissingNamesAreBounded) {
  const auto below_ana = [](std::size_t missing) {
    std::u16string path = u"C:\\Users\\Ana";
    for (std::size_t i = 0; i < missing; ++i) path += u"\\n";
    return path;
  };
  auto most = canonicalize_allowing_missing(*desktop_, below_ana(kMaxMissingNames));
  ASSERT_TRUE(most);
  EXPECT_EQ(most->size(), std::u16string_view(u"\\\\?\\C:\\Users\\Ana").size() + 2 * kMaxMissingNames);
  // One more, or a path built to make the walk take thousands of steps, each
  // opening the whole path again: the walk gives up as the system would for
  // a path too long.
  const WalkError too_deep{WalkFailure::inspection_failed, platform::os_error::filename_exced_range};
  EXPECT_EQ(canonicalize_allowing_missing(*desktop_, below_ana(kMaxMissingNames + 1)).error(), too_deep);
  EXPECT_EQ(canonicalize_allowing_missing(*desktop_, below_ana(1000)).error(), too_deep);
}

TEST(OsErrorText, MessageAndCode) {
  SimDesktop desktop;
  EXPECT_EQ(os_error_text(desktop.errors(), 5), "Access is denied. (os error 5)");
  EXPECT_EQ(os_error_text(desktop.errors(), 267), "The directory name is invalid. (os error 267)");
  EXPECT_EQ(os_error_text(desktop.errors(), 0x20001234u), "os error 536875572");
}

}  // namespace
}  // namespace zor::driver::core::paths
