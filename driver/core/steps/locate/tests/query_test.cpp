#include "driver/core/steps/locate/query.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zor::driver::core::steps::locate {
namespace {

constexpr const char* kKeysMessage =
    "; a check takes role, name, label, text, nth, app, window, pid, window_id, gone, value, value_contains, "
    "enabled, selected, timeout_ms";

ElementQuery parsed(const char* json, std::uint64_t default_timeout = kExpectTimeoutMs) {
  auto query = parse_element_query(Json::parse(json), default_timeout);
  EXPECT_TRUE(query.has_value()) << json << ": " << query.error();
  return query.value_or(ElementQuery{});
}

TEST(ElementQueryParse, RefusalsNameTheFirstFailingCheck) {
  struct Case {
    const char* json;
    std::string message;
  };
  const std::vector<Case> cases = {
      {R"([1])", R"(must be an object such as {"role":"button","name":"Save"})"},
      {R"("button")", R"(must be an object such as {"role":"button","name":"Save"})"},
      {R"({"name":"Save","label":"Save"})", "give `name` or `label`, not both"},
      {R"({"role":"   "})", "`role` must be a non-empty string"},
      {R"({"role":"\u3000\u00a0"})", "`role` must be a non-empty string"},
      {R"({"role":7})", "`role` must be a non-empty string"},
      {R"({"role":"button","size":1,"colour":2})", std::string("unknown field `size`") + kKeysMessage},
      {R"({"Role":"button"})", std::string("unknown field `Role`") + kKeysMessage},
      {R"({"app":"notepad"})", "needs `role`, `name` or `text` to say which element"},
      {R"({"pid":5,"window_id":9})", "needs `role`, `name` or `text` to say which element"},
      {R"({"text":"Total","enabled":true})",
       "value/enabled/selected need `role` or `name`; `text` alone only checks that the text is shown"},
      {R"({"role":"checkbox","gone":true,"selected":false})",
       "`gone:true` cannot be combined with value/enabled/selected"},
      {R"({"role":"button","gone":"yes"})", "`gone` must be true or false"},
      {R"({"role":"button","enabled":1})", "`enabled` must be true or false"},
      {R"({"role":"button","nth":-1})", "`nth` must be a non-negative integer (0 is the first match)"},
      {R"({"role":"button","nth":1.5})", "`nth` must be a non-negative integer (0 is the first match)"},
      {R"({"role":"button","nth":"1"})", "`nth` must be a non-negative integer (0 is the first match)"},
      {R"({"role":"button","window_id":-5})", "`window_id` must be a non-negative integer"},
      {R"({"role":"button","pid":9223372036854775808})", "`pid` must be an integer"},
      {R"({"role":"button","pid":1.0})", "`pid` must be an integer"},
      {R"({"role":"button","timeout_ms":10001})", "`timeout_ms` must be an integer 0 to 10000"},
      {R"({"role":"button","timeout_ms":-1})", "`timeout_ms` must be an integer 0 to 10000"},
      {R"({"role":"button","timeout_ms":2.5})", "`timeout_ms` must be an integer 0 to 10000"},
      {R"({"role":"button","value":""})", "`value` must be a non-empty string"},
      // The element part is read before the window part, whatever the
      // object's order.
      {R"({"window_id":-1,"nth":-1,"role":"button"})", "`nth` must be a non-negative integer (0 is the first match)"},
      // An unknown key is found before any value is checked.
      {R"({"nth":-1,"zzz":1})", std::string("unknown field `zzz`") + kKeysMessage},
  };
  for (const Case& c : cases) {
    auto query = parse_element_query(Json::parse(c.json), 5000);
    ASSERT_FALSE(query.has_value()) << c.json;
    EXPECT_EQ(query.error(), c.message) << c.json;
  }
}

TEST(ElementQueryParse, AcceptedFormsAndTheirFields) {
  const ElementQuery label_only = parsed(R"({"label":"  Save  "})");
  EXPECT_EQ(label_only.locator.name, "Save");
  EXPECT_EQ(label_only.timeout, std::chrono::milliseconds(2000));

  const ElementQuery nulls = parsed(R"({"role":" button ","gone":null,"nth":null,"timeout_ms":null})", 5000);
  EXPECT_EQ(nulls.locator.role, "button");
  EXPECT_FALSE(nulls.gone);
  EXPECT_FALSE(nulls.locator.nth);
  EXPECT_EQ(nulls.timeout, std::chrono::milliseconds(5000));

  const ElementQuery full = parsed(
      R"({"timeout_ms":0,"selected":false,"gone":false,"window":"Inbox","app":"mail","pid":-5,"window_id":9,)"
      R"("nth":18446744073709551615,"value_contains":"ab","value":"x","enabled":true,"name":"Send","role":"button"})");
  EXPECT_EQ(full.target.pid, -5);
  EXPECT_EQ(full.target.window_id, 9u);
  EXPECT_EQ(full.target.app, "mail");
  EXPECT_EQ(full.target.window, "Inbox");
  EXPECT_EQ(full.locator.nth, 18446744073709551615u);
  EXPECT_EQ(full.timeout, std::chrono::milliseconds(0));
  EXPECT_EQ(full.selected, false);
  EXPECT_EQ(full.enabled, true);

  EXPECT_EQ(parsed(R"({"role":"button","timeout_ms":10000})").timeout, std::chrono::milliseconds(10000));
  EXPECT_EQ(parsed(R"({"text":"Total","role":"text","enabled":true})").enabled, true);
  EXPECT_EQ(parsed(R"({"role":"checkbox","gone":false,"selected":false})").selected, false);
}

TEST(ElementQueryText, LocatorAndRowForms) {
  struct Case {
    const char* json;
    const char* locator;
    const char* row;
  };
  const std::vector<Case> cases = {
      {R"({"text":"Total"})", R"(element with text "Total")", R"(element with text "Total" is shown)"},
      {R"({"role":"button","name":"Save","nth":2})", R"(button "Save" (nth 2))", R"(button "Save" (nth 2) is shown)"},
      {R"({"role":"row","name":"a","text":"b","gone":true})", R"(row "a" with text "b")",
       R"(row "a" with text "b" is gone)"},
      {R"({"name":"Mode","value":"Dark","value_contains":"ar","enabled":false,"selected":true})", R"(element "Mode")",
       R"(element "Mode" is shown, value "Dark", value contains "ar", disabled, selected)"},
      {R"({"role":"checkbox","enabled":true,"selected":false})", "checkbox",
       "checkbox is shown, enabled, not selected"},
  };
  for (const Case& c : cases) {
    const ElementQuery query = parsed(c.json);
    EXPECT_EQ(format_element_locator(query.locator), c.locator) << c.json;
    EXPECT_EQ(format_element_row(query), c.row) << c.json;
  }
}

TEST(ElementQueryText, SearchWindowForms) {
  const std::string sixty(60, 'T');
  SearchWindow window{"Notepad.exe", sixty + "U", 5208, 42, true};
  EXPECT_EQ(describe_search_window(window), "Notepad.exe window 42 \"" + sixty + "\u2026\"");
  EXPECT_EQ(search_window_json(window).dump(), R"({"pid":5208,"window_id":42,"app":"Notepad.exe","title":")" +
                                                   sixty + "U\"}");
  window.title = sixty;
  EXPECT_EQ(describe_search_window(window), "Notepad.exe window 42 \"" + sixty + "\"");
  const SearchWindow bare{std::nullopt, "", -1, 7, false};
  EXPECT_EQ(describe_search_window(bare), "window 7");
  EXPECT_EQ(search_window_json(bare).dump(), R"({"pid":-1,"window_id":7,"app":null,"title":""})");

  EXPECT_EQ(clip_text("a\nb\r\nc", 10), "a b\r c");
  EXPECT_EQ(clip_text("\u00e9\u00e9\u00e9", 2), "\u00e9\u00e9\u2026");
}

}  // namespace
}  // namespace zor::driver::core::steps::locate
