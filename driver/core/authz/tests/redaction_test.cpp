#include "driver/core/authz/redaction.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zor::driver::core::authz {
namespace {

using Values = std::vector<std::string>;

TEST(MaskProtectedValue, ReplacesInListOrderOnTheTextSoFar) {
  struct MaskCase {
    Values values;
    std::string text;
    std::optional<std::string> expected;
  };
  const MaskCase cases[] = {
      {{}, "secret", std::nullopt},
      {{"secret"}, "nothing here", std::nullopt},
      {{"pw"}, "a pw b pw c", "a [redacted] b [redacted] c"},
      {{"pw"}, "pwpw", "[redacted][redacted]"},
      // Occurrences do not overlap: the third character follows the
      // placeholder.
      {{"aa"}, "aaa", "[redacted]a"},
      // The longer value goes first and is replaced whole.
      {{"secret123", "secret"}, "x secret123 y secret", "x [redacted] y [redacted]"},
      // A later value is also found inside a placeholder an earlier one
      // wrote, even when the original text did not hold it.
      {{"longvalue", "act"}, "longvalue", "[red[redacted]ed]"},
      {{"x"}, "xyx", "[redacted]y[redacted]"},
      {{"\u00fc\u00df"}, "gr\u00fc\u00df dich", "gr[redacted] dich"},
      // Byte comparison: no case folding.
      {{"Secret"}, "secret", std::nullopt},
      // An empty value would match everywhere; it is skipped.
      {{"", "pw"}, "a pw", "a [redacted]"},
      {{""}, "abc", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mask_protected_value(c.values, c.text), c.expected) << c.text;
  }
}

TEST(RedactJsonValue, EmptyListChangesNothing) {
  Json value = Json::parse(R"({"secret":"secret"})");
  EXPECT_FALSE(redact_json_value(Values{}, value));
  EXPECT_EQ(value.dump(), R"({"secret":"secret"})");
}

TEST(RedactJsonValue, WalksStringsAndKeysWithTheRebuildRule) {
  struct RedactCase {
    Values values;
    const char* input;
    const char* expected;
    bool changed;
  };
  const RedactCase cases[] = {
      // Numbers and booleans are never compared; strings with the same text
      // are.
      {{"12345"}, R"({"n":12345,"s":"12345","b":true,"z":null})", R"({"n":12345,"s":"[redacted]","b":true,"z":null})",
       true},
      // A renamed key keeps its place and its (redacted) value.
      {{"SECRET"}, R"({"a":1,"xSECRETx":"SECRET","z":2})", R"({"a":1,"x[redacted]x":"[redacted]","z":2})", true},
      // Two keys that become equal: the entry put back later wins and takes
      // the place the rebuild gives it.
      {{"S"}, R"({"a":1,"xSx":2,"x[redacted]x":3})", R"({"a":1,"x[redacted]x":2})", true},
      {{"S"}, R"({"x[redacted]x":3,"xSx":2,"a":1})", R"({"x[redacted]x":2,"a":1})", true},
      {{"S"}, R"({"xSx":2,"b":0,"x[redacted]x":3})", R"({"b":0,"x[redacted]x":2})", true},
      {{"S", "T"}, R"({"xSx":1,"m":0,"xTx":2})", R"({"x[redacted]x":2,"m":0})", true},
      // Nested arrays of objects at any depth.
      {{"tok"}, R"([[{"a":[{"b":"my tok"}]}],"tok",1])", R"([[{"a":[{"b":"my [redacted]"}]}],"[redacted]",1])",
       true},
      // Nothing to redact: key order kept, false.
      {{"absent"}, R"({"z":1,"a":{"y":"text","b":[1,"two"]}})", R"({"z":1,"a":{"y":"text","b":[1,"two"]}})", false},
      {{"absent"}, R"("plain")", R"("plain")", false},
      {{"absent"}, R"(12)", R"(12)", false},
  };
  for (const auto& c : cases) {
    Json value = Json::parse(c.input);
    EXPECT_EQ(redact_json_value(c.values, value), c.changed) << c.input;
    EXPECT_EQ(value.dump(), c.expected) << c.input;
  }
}

TEST(RedactJsonValue, UnchangedStringsAreNotCopied) {
  Json value = Json::parse(R"({"k":"a text long enough to live on the heap, not in the string"})");
  const char* before = value["k"].get_ref<const std::string&>().data();
  EXPECT_FALSE(redact_json_value(Values{"secret", "q"}, value));
  EXPECT_EQ(value["k"].get_ref<const std::string&>().data(), before);
}

TEST(RedactJsonValue, DeepValuesNeedNoStack) {
  constexpr int kDepth = 10000;
  Json value = "the SECRET at the bottom";
  for (int i = 0; i < kDepth; ++i) {
    Json wrapper = Json::object();
    wrapper[i % 2 == 0 ? "SECRET" : "k"] = Json::array({std::move(value)});
    value = std::move(wrapper);
  }
  EXPECT_TRUE(redact_json_value(Values{"SECRET"}, value));
  const Json* node = &value;
  for (int i = kDepth - 1; i >= 0; --i) {
    ASSERT_TRUE(node->is_object());
    const char* key = i % 2 == 0 ? "[redacted]" : "k";
    ASSERT_TRUE(node->contains(key)) << i;
    node = &(*node)[key][0];
  }
  EXPECT_EQ(*node, "the [redacted] at the bottom");
}

}  // namespace
}  // namespace zor::driver::core::authz
