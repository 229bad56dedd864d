// The page tool's arguments and locator steps as the reading kit reads them.

#include "infra/page/args.h"

#include <gtest/gtest.h>

#include <string>

namespace zor::infra::page {
namespace {

// The reading of `{"action": "click", "locator": <locator>}` as text: the
// failure, or "" when it read.
std::string locator_failure(const std::string& locator) {
  auto read = read_web_page_text(R"({"action": "click", "locator": )" + locator + "}");
  return read ? std::string() : read.error();
}

TEST(LocatorSteps, AbsentNullAndEmpty) {
  auto absent = read_web_page_text(R"({"action": "click"})");
  ASSERT_TRUE(absent.has_value());
  EXPECT_FALSE(absent->locator.has_value());
  auto null = read_web_page_text(R"({"action": "click", "locator": null})");
  ASSERT_TRUE(null.has_value());
  EXPECT_FALSE(null->locator.has_value());
  auto empty = read_web_page_text(R"({"action": "click", "locator": []})");
  ASSERT_TRUE(empty.has_value());
  ASSERT_TRUE(empty->locator.has_value());
  EXPECT_TRUE(empty->locator->empty());
  auto read_null = locator_steps_read(Json(nullptr));
  ASSERT_TRUE(read_null.has_value());
  EXPECT_FALSE(read_null->has_value());
}

TEST(LocatorSteps, FormsThatReadAndTheirValues) {
  auto nth = locator_steps_read(Json::parse(R"([{"by": "nth", "n": -1}, {"by": "nth"}, {"by": "nth", "n": 2147483647},
                                              {"by": "nth", "n": -2147483648}])"));
  ASSERT_TRUE(nth.has_value()) << nth.error();
  ASSERT_EQ((*nth)->size(), 4u);
  EXPECT_EQ((**nth)[0].n, -1);
  EXPECT_EQ((**nth)[1].n, std::nullopt);
  EXPECT_EQ((**nth)[2].n, 2147483647);
  EXPECT_EQ((**nth)[3].n, -2147483648);

  auto skipped = locator_steps_read(Json::parse(R"([{"by": "role", "value": "button", "name": "Book", "color": "red"}])"));
  ASSERT_TRUE(skipped.has_value()) << skipped.error();
  const LocatorStep book{.by = "role", .value = "button", .name = "Book"};
  EXPECT_EQ((**skipped)[0], book);

  auto array_form = locator_steps_read(Json::parse(R"([["role", "button", "Book", null, null, null, null]])"));
  ASSERT_TRUE(array_form.has_value()) << array_form.error();
  EXPECT_EQ((**array_form)[0], book);

  auto nulls = locator_steps_read(Json::parse(
      R"([{"by": "text", "value": null, "name": null, "exact": null, "regex": null, "flags": null, "n": null}])"));
  ASSERT_TRUE(nulls.has_value()) << nulls.error();
  EXPECT_EQ((**nulls)[0], LocatorStep{.by = "text"});

  auto full = locator_steps_read(
      Json::parse(R"([{"by": "text", "value": "a", "exact": true, "regex": false, "flags": "i", "n": 3}])"));
  ASSERT_TRUE(full.has_value()) << full.error();
  EXPECT_EQ((**full)[0], (LocatorStep{.by = "text", .value = "a", .exact = true, .regex = false, .flags = "i", .n = 3}));

  // An unknown kind is the page's to refuse.
  EXPECT_EQ(locator_failure(R"([{"by": "shadow", "value": "x"}])"), "");
}

TEST(LocatorSteps, FailuresAreTheKitsTexts) {
  const struct {
    const char* locator;
    const char* failure;
  } cases[] = {
      {R"([{"by": "nth", "n": 1.5}])", "invalid type: floating point `1.5`, expected i32"},
      {R"([{"by": "nth", "n": 2147483648}])", "invalid value: integer `2147483648`, expected i32"},
      {R"([{"by": "nth", "n": -2147483649}])", "invalid value: integer `-2147483649`, expected i32"},
      {R"([{"value": "x"}])", "missing field `by`"},
      {R"([{"by": "css", "by": "text"}])", "duplicate field `by`"},
      {R"([{"by": "css", "value": 5}])", "invalid type: integer `5`, expected a string"},
      {R"([{"by": "css", "exact": "yes"}])", R"(invalid type: string "yes", expected a boolean)"},
      {R"([{"by": 7}])", "invalid type: integer `7`, expected a string"},
      {R"([["role", "button"]])", "invalid length 2, expected struct LocatorStep with 7 elements"},
      {R"([["role", "button", null, null, null, null, null, null]])", "invalid length 8, expected fewer elements in array"},
      {R"({"by": "css", "value": "button"})", "invalid type: map, expected a sequence"},
      {R"("button")", R"(invalid type: string "button", expected a sequence)"},
      {R"(["button"])", R"(invalid type: string "button", expected struct LocatorStep)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(locator_failure(c.locator), c.failure) << c.locator;
  }
}

TEST(WebPageArguments, TheTenFieldsAndTheirLimits) {
  auto all = read_web_page_text(R"({"action": "evaluate", "tab": "edge~T", "url": "https://example.com/",
      "locator": [{"by": "css", "value": "b"}], "value": "(a) => a.x", "state": "load", "timeout": 4294967295,
      "arg": {"x": 3}, "full_page": true, "max_chars": 0, "extra": 1})");
  ASSERT_TRUE(all.has_value()) << all.error();
  EXPECT_EQ(all->action, "evaluate");
  EXPECT_EQ(all->tab, "edge~T");
  EXPECT_EQ(all->url, "https://example.com/");
  EXPECT_EQ(all->locator, (std::vector<LocatorStep>{{.by = "css", .value = "b"}}));
  EXPECT_EQ(all->value, "(a) => a.x");
  EXPECT_EQ(all->state, "load");
  EXPECT_EQ(all->timeout, 4294967295u);
  EXPECT_EQ(all->arg, Json::parse(R"({"x": 3})"));
  EXPECT_EQ(all->full_page, true);
  EXPECT_EQ(all->max_chars, 0u);

  auto null_arg = read_web_page_text(R"({"action": "evaluate", "arg": null})");
  ASSERT_TRUE(null_arg.has_value());
  EXPECT_FALSE(null_arg->arg.has_value());

  const struct {
    const char* text;
    const char* failure;
  } cases[] = {
      {R"({"timeout": 5})", "missing field `action`"},
      {R"({"action": "goto", "timeout": -1})", "invalid value: integer `-1`, expected u32"},
      {R"({"action": "goto", "timeout": 1.5})", "invalid type: floating point `1.5`, expected u32"},
      {R"({"action": "goto", "timeout": 4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"action": "text", "max_chars": -1})", "invalid value: integer `-1`, expected u32"},
      {R"({"action": "goto", "full_page": "yes"})", R"(invalid type: string "yes", expected a boolean)"},
      {R"({"action": "goto", "action": "text"})", "duplicate field `action`"},
      {R"({"action": "goto", "arg": {"a": 1, "a": 2}})", "duplicate field `a`"},
  };
  for (const auto& c : cases) {
    auto read = read_web_page_text(c.text);
    ASSERT_FALSE(read.has_value()) << c.text;
    EXPECT_EQ(read.error(), c.failure) << c.text;
  }
}

}  // namespace
}  // namespace zor::infra::page
