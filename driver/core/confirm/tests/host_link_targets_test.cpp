#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "driver/core/confirm/link_targets.h"
#include "driver/core/confirm/tests/confirm_fixture.h"
#include "driver/core/confirm/tests/host_platform.h"
#include "driver/core/paths/canonical.h"
#include "platform/text.h"

namespace zor::driver::core::confirm {
namespace {

namespace fs = std::filesystem;
using testing::coreutils_realpath;
using testing::HostFilesPlatform;
using testing::refusal_of;


// A temporary folder on the host, removed with everything below it.
class HostTree {
 public:
  HostTree() {
    std::string pattern = (fs::temp_directory_path() / "zor-links-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) root_ = pattern;
  }
  ~HostTree() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  const fs::path& root() const { return root_; }

 private:
  fs::path root_;
};

TEST(HostLinkTargetWalk, CanonicalTargetsAreTheHostsRealPaths) {
  HostTree tree;
  ASSERT_FALSE(tree.root().empty());
  const fs::path root = tree.root();
  fs::create_directories(root / "a" / "deep");
  fs::create_directories(root / "b");
  fs::create_directories(root / "walk" / "nested");
  std::ofstream(root / "b" / "file.txt") << "x";
  fs::create_directory_symlink("../a", root / "walk" / "to_a");                 // relative
  fs::create_directory_symlink(root / "b", root / "walk" / "to_b");             // absolute
  fs::create_directory_symlink(root / "b", root / "walk" / "nested" / "to_b");  // the same target again
  fs::create_directory_symlink(".", root / "walk" / "self");                    // the walked folder
  fs::create_symlink(root / "b" / "file.txt", root / "walk" / "file_link");
  // A link inside a linked folder is followed too.
  fs::create_directory_symlink("../..", root / "a" / "deep" / "up");

  HostFilesPlatform platform;
  const std::string walked = coreutils_realpath(root / "walk");
  auto targets = collect_canonical_link_targets(platform, walked, {});
  ASSERT_TRUE(targets.has_value()) << refusal_of(targets.error());
  std::vector<std::string> expected{coreutils_realpath(root / "a"), coreutils_realpath(root / "b"),
                                    coreutils_realpath(root / "b" / "file.txt"), walked, coreutils_realpath(root)};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(*targets, expected);
  EXPECT_EQ(platform.host_files().open_handles(), 0u);

  // Each canonical path is what realpath prints.
  for (const fs::path& link : {root / "walk" / "to_a", root / "walk" / "nested" / "to_b", root / "walk" / "self"}) {
    auto canonical = paths::canonical_path(platform, platform::utf8_to_utf16(link.string()));
    ASSERT_TRUE(canonical.has_value());
    EXPECT_EQ(platform::utf16_to_utf8(*canonical), coreutils_realpath(link));
  }

  // A denied folder ends the walk with its target alone (without the link
  // up to the root, which holds every folder and so touches any denied one).
  fs::remove(root / "a" / "deep" / "up");
  const std::vector<std::string> only_a{coreutils_realpath(root / "a")};
  auto denied = collect_canonical_link_targets(platform, walked, std::vector<std::string>{only_a.front() + "/deep"});
  ASSERT_TRUE(denied.has_value());
  EXPECT_EQ(*denied, only_a);

  // A dangling link refuses.
  fs::create_directory_symlink(root / "missing", root / "walk" / "nested" / "gone");
  auto dangling = collect_canonical_link_targets(platform, walked, {});
  ASSERT_FALSE(dangling.has_value());
  EXPECT_EQ(refusal_of(dangling.error()).message, "the exact directory contains a broken symbolic link");
  EXPECT_EQ(platform.host_files().open_handles(), 0u);
}

}  // namespace
}  // namespace zor::driver::core::confirm
