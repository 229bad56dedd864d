#include "driver/core/confirm/link_targets.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/core/confirm/tests/confirm_fixture.h"

namespace zor::driver::core::confirm {
namespace {

using testing::ConfirmFixture;
using testing::refusal_of;
using testing::RefusalText;

using Targets = std::vector<std::string>;

class LinkTargetWalkTest : public ::testing::Test {
 protected:
  std::expected<Targets, contract::ToolResult> walk(std::string_view root, const Targets& denied = {}) {
    return collect_canonical_link_targets(*fixture.desktop, root, denied);
  }

  ConfirmFixture fixture;
};

TEST_F(LinkTargetWalkTest, ListsEachTargetOnceInByteOrder) {
  const Targets denied{"\\\\?\\C:\\Secret"};
  struct Case {
    std::string root;
    Targets expected;
  };
  const Case cases[] = {
      {"\\\\?\\C:\\Work\\Plain", {}},
      // Elsewhere\A is reached twice (a junction and a relative link) and
      // listed once; the fixture refuses a second listing of A or B.
      {"\\\\?\\C:\\Work\\Two", {"\\\\?\\C:\\Elsewhere\\A", "\\\\?\\C:\\Elsewhere\\B"}},
      // A link to the walked folder itself: listed once, walked once.
      {"\\\\?\\C:\\Work\\Self", {"\\\\?\\C:\\Work\\Self"}},
      // A link to a file is listed and not walked.
      {"\\\\?\\C:\\Work\\FileLink", {"\\\\?\\C:\\Files\\b.txt"}},
      // An empty drive root lists nothing (its listing finds no entry).
      {"\\\\?\\C:\\Work\\EmptyRoot", {"\\\\?\\D:\\"}},
      // A root that cannot be read gives nothing, and so does a missing one.
      {"\\\\?\\C:\\Work\\Unreadable\\locked", {}},
      {"\\\\?\\C:\\Nowhere", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.root);
    ConfirmFixture fresh;  // a fresh fault count per walk
    auto targets = collect_canonical_link_targets(*fresh.desktop, c.root, denied);
    ASSERT_TRUE(targets.has_value()) << refusal_of(targets.error());
    EXPECT_EQ(*targets, c.expected);
    EXPECT_EQ(fresh.desktop->open_handles(), 0u);
  }
}

TEST_F(LinkTargetWalkTest, ADeniedTargetEndsTheWalk) {
  // The links before and after the denied one are dropped; the comparison
  // ignores case, and a target holding a denied path counts too.
  struct Case {
    Targets denied;
    Targets expected;
  };
  const Case cases[] = {
      {{"\\\\?\\c:\\SECRET"}, {"\\\\?\\C:\\Secret"}},
      {{"\\\\?\\C:\\Secret\\inner\\file.txt"}, {"\\\\?\\C:\\Secret"}},
      {{"\\\\?\\C:\\Elsewhere\\A\\deep"}, {"\\\\?\\C:\\Elsewhere\\A"}},
      // C:\Secre is not C:\Secret.
      {{"\\\\?\\C:\\Secre"}, {"\\\\?\\C:\\Elsewhere\\A", "\\\\?\\C:\\Elsewhere\\B", "\\\\?\\C:\\Secret"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.denied.front());
    ConfirmFixture fresh;
    auto targets = collect_canonical_link_targets(*fresh.desktop, "\\\\?\\C:\\Work\\Denied", c.denied);
    ASSERT_TRUE(targets.has_value()) << refusal_of(targets.error());
    EXPECT_EQ(*targets, c.expected);
  }
}

TEST_F(LinkTargetWalkTest, UnreadableFoldersAndBrokenLinksRefuse) {
  constexpr std::string_view kInvalid = "protected_resource_scope_invalid";
  auto dangling = walk("\\\\?\\C:\\Work\\Dangling");
  ASSERT_FALSE(dangling.has_value());
  EXPECT_EQ(refusal_of(dangling.error()),
            (RefusalText{std::string(kInvalid), "the exact directory contains a broken symbolic link"}));

  auto unreadable = walk("\\\\?\\C:\\Work\\Unreadable");
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_EQ(refusal_of(unreadable.error()),
            (RefusalText{std::string(kInvalid), "a directory in the exact scope could not be read"}));

  // A listing that fails part-way refuses too.
  fixture.desktop->faults().add(platform::sim::FaultRule{
      platform::sim::Call::find_next_file, platform::sim::FaultTarget::path(u"\\\\?\\C:\\Work\\Plain\\sub"), 2,
      platform::sim::FaultAction::fail(1117)});
  auto partway = walk("\\\\?\\C:\\Work\\Plain");
  ASSERT_FALSE(partway.has_value());
  EXPECT_EQ(refusal_of(partway.error()).message, "a directory in the exact scope could not be read");
  EXPECT_EQ(fixture.desktop->open_handles(), 0u);
}

TEST_F(LinkTargetWalkTest, AStopRequestEndsTheWalk) {
  std::stop_source stop;
  stop.request_stop();
  auto canceled = collect_canonical_link_targets(*fixture.desktop, "\\\\?\\C:\\Work\\Two", {}, stop.get_token());
  ASSERT_FALSE(canceled.has_value());
  EXPECT_EQ(refusal_of(canceled.error()), (RefusalText{"authorization_canceled", "confirmation was canceled"}));
}

}  // namespace
}  // namespace zor::driver::core::confirm
