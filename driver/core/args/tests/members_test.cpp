#include "driver/core/args/members.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zor::driver::core::args {
namespace {

TEST(TakeMember, TheLastMemberTakesTheRemovedPlace) {
  struct Case {
    const char* object;
    const char* key;
    const char* taken;  // compact, or nullptr when nothing is taken
    const char* after;
  };
  const std::vector<Case> cases = {
      {R"({"a":1,"b":[2],"c":{"d":3},"e":4})", "a", "1", R"({"e":4,"b":[2],"c":{"d":3}})"},
      {R"({"a":1,"b":[2],"c":{"d":3},"e":4})", "b", "[2]", R"({"a":1,"e":4,"c":{"d":3}})"},
      {R"({"a":1,"b":[2],"c":{"d":3},"e":4})", "e", "4", R"({"a":1,"b":[2],"c":{"d":3}})"},
      {R"({"a":null})", "a", "null", "{}"},
      {R"({"a":1})", "A", nullptr, R"({"a":1})"},
      {"{}", "a", nullptr, "{}"},
      {R"(["a"])", "a", nullptr, R"(["a"])"},
      {R"("a")", "a", nullptr, R"("a")"},
  };
  for (const auto& c : cases) {
    Json object = Json::parse(c.object);
    const std::optional<Json> taken = take_member(object, c.key);
    EXPECT_EQ(taken.has_value(), c.taken != nullptr) << c.object << " " << c.key;
    if (taken && c.taken != nullptr) {
      EXPECT_EQ(compact(*taken), c.taken) << c.object << " " << c.key;
    }
    EXPECT_EQ(compact(object), c.after) << c.object << " " << c.key;
  }
}

TEST(TakeMember, LeavesAnObjectThatKeepsWorking) {
  // The rebuilt slot must be a full member: found, replaced and removed
  // again like any other, and its key is no longer the removed one.
  Json object = Json::parse(R"({"dx":1,"keep":2,"last":{"deep":[1,2,3]}})");
  ASSERT_TRUE(take_member(object, "dx"));
  EXPECT_FALSE(object.contains("dx"));
  object["last"]["deep"].push_back(4);
  object["added"] = true;
  EXPECT_EQ(compact(object), R"({"last":{"deep":[1,2,3,4]},"keep":2,"added":true})");
  ASSERT_TRUE(take_member(object, "last"));
  ASSERT_TRUE(take_member(object, "added"));
  EXPECT_EQ(compact(object), R"({"keep":2})");
}

}  // namespace
}  // namespace zor::driver::core::args
