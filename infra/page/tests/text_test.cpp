// The page layer's text rules: the cut and its note, the pretty form of a
// cut value, locator arguments, the address check and the fetch policy.

#include "infra/page/internal/text.h"

#include <gtest/gtest.h>

#include <string>

namespace zor::infra::page {
namespace {

const std::string kEmoji = "\xF0\x9F\x98\x80";  // U+1F600, two UTF-16 units
const std::string kReplacement = "\xEF\xBF\xBD";

std::string note(int limit, int total) {
  return "\n\n(Cut at " + std::to_string(limit) + " of " + std::to_string(total) +
         " characters: max_chars for more, or a narrower locator.)";
}

TEST(CutPageText, AtTheLimitAndOnePast) {
  EXPECT_EQ(cut_page_text("abcde", 5), "abcde");
  EXPECT_EQ(cut_page_text("abcdef", 5), "abcde" + note(5, 6));
  EXPECT_EQ(cut_page_text(kEmoji, 2), kEmoji);
  EXPECT_EQ(cut_page_text(kEmoji, 1), kReplacement + note(1, 2));
  EXPECT_EQ(cut_page_text("abc", 0), note(0, 3));
  EXPECT_EQ(cut_page_text("", 0), "");
  // "é" is one unit, as the page counts it, though two bytes.
  EXPECT_EQ(cut_page_text("\xC3\xA9\xC3\xA9", 2), "\xC3\xA9\xC3\xA9");
  EXPECT_EQ(cut_page_text("a" + kEmoji + "b", 2), "a" + kReplacement + note(2, 4));
}

TEST(Utf16Prefix, CountsUnitsAndNeverSplitsIntoBadText) {
  EXPECT_EQ(utf16_length("a" + kEmoji + "\xE2\x82\xAC"), 4u);  // a, two units, €
  EXPECT_EQ(utf16_prefix("a" + kEmoji + "b", 3), "a" + kEmoji);
  EXPECT_EQ(utf16_prefix("abc", 10), "abc");
  EXPECT_EQ(utf16_prefix("abc", 0), "");
}

TEST(CutPageValue, ScalarsStayStructuresFitOrBecomeTheirCutPrettyText) {
  for (const char* scalar : {"42", "true", "null", "-1.5"}) {
    EXPECT_EQ(cut_page_value(Json::parse(scalar), 0), Json::parse(scalar)) << scalar;
  }
  const Json list = Json::parse("[1,2,3]");
  EXPECT_EQ(cut_page_value(list, 7), list);
  // The pretty form "[\n 1,\n 2,\n 3\n]" is 14 units long.
  EXPECT_EQ(cut_page_value(list, 6), Json("[\n 1,\n" + note(6, 14)));
  const Json nested = Json::parse(R"({"a": [], "b": {}, "c": [1]})");
  const std::string pretty = "{\n \"a\": [],\n \"b\": {},\n \"c\": [\n  1\n ]\n}";
  EXPECT_EQ(cut_page_value(nested, 10), Json(pretty.substr(0, 10) + note(10, static_cast<int>(pretty.size()))));
  EXPECT_EQ(cut_page_value(Json("abcdef"), 5), Json("abcde" + note(5, 6)));
}

TEST(LocatorTextArg, QuotingAndItsWrappers) {
  EXPECT_EQ(locator_text_arg(false, false, std::nullopt), "\"\"");
  EXPECT_EQ(locator_text_arg(false, false, "Sign in"), "\"Sign in\"");
  EXPECT_EQ(locator_text_arg(true, false, "Sign in"), "\"Sign in\", exact=True");
  EXPECT_EQ(locator_text_arg(true, true, "Sign.*"), "re.compile(\"Sign.*\"), exact=True");
  EXPECT_EQ(locator_text_arg(false, true, "x"), "re.compile(\"x\")");
  EXPECT_EQ(quote_locator_text(std::string("a\"b\\c\n\t\r\b\f\x01\x1f\xC3\xA9", 14)),
            "\"a\\\"b\\\\c\\n\\t\\r\\b\\f\\u0001\\u001f\xC3\xA9\"");
  EXPECT_EQ(browser_failure_text("gone"), "the browser: gone");
}

TEST(CheckWebAddress, SchemesHostsAndTheParsersForm) {
  EXPECT_EQ(check_web_address("https://Example.COM/a b?q#f"), "https://example.com/a%20b?q#f");
  EXPECT_EQ(check_web_address("http://example.com:80"), "http://example.com/");
  EXPECT_EQ(check_web_address("ftp://example.com/"), std::unexpected("only http and https addresses"));
  EXPECT_EQ(check_web_address("javascript:alert(1)"), std::unexpected("only http and https addresses"));
  EXPECT_EQ(check_web_address("no address"), std::unexpected("not a web address: no address"));
  EXPECT_EQ(check_web_address("http://"), std::unexpected("not a web address: http://"));
  for (const char* closed :
       {"http://LOCALHOST/", "http://app.localhost/", "http://db.internal/", "http://[2001:db8::1]/", "http://127.1/",
        "http://0.0.0.0/", "http://10.1.2.3/", "http://169.254.169.254/", "http://172.16.0.1/",
        "http://172.31.255.255/", "http://192.168.1.1/", "http://0x7f000001/", "http://2130706433/",
        "http://[::ffff:127.0.0.1]/"}) {
    EXPECT_EQ(check_web_address(closed), std::unexpected("only addresses on the open web")) << closed;
  }
  for (const char* open : {"http://172.32.0.1/", "http://169.255.0.1/", "http://11.0.0.1/", "http://172.15.0.1/",
                           "http://192.169.0.1/", "https://localhost.example/", "http://pages.zor.test:8000/"}) {
    EXPECT_TRUE(check_web_address(open).has_value()) << open;
  }
}

TEST(FetchPolicyMessage, RefusalsAndRobotChecks) {
  EXPECT_EQ(fetch_policy_message(401, "Welcome", "hello"), "the site answered 401 (access denied)");
  EXPECT_EQ(fetch_policy_message(403, "Welcome", std::string(10000, 'a')), "the site answered 403 (access denied)");
  EXPECT_EQ(fetch_policy_message(429, "", ""), "the site answered 429 (too many requests)");
  const std::string robot = "the site showed a check for robots instead of the page";
  EXPECT_EQ(fetch_policy_message(200, "Just a moment...", "Checking."), robot);
  EXPECT_EQ(fetch_policy_message(std::nullopt, "Shop", "Please VERIFY YOU ARE HUMAN"), robot);
  // Full Unicode lower-casing: the Kelvin sign lower-cases to "k".
  EXPECT_EQ(fetch_policy_message(200, "", "CHEC\xE2\x84\xAAING YOUR BROWSER"), robot);
  EXPECT_EQ(fetch_policy_message(200, "", "ARE YOU A ROBOT?"), robot);
  EXPECT_EQ(fetch_policy_message(200, "Just a moment...", std::string(3999, 'x')), robot);
  EXPECT_EQ(fetch_policy_message(200, "Just a moment...", std::string(4000, 'x')), std::nullopt);
  EXPECT_EQ(fetch_policy_message(200, "Shop", std::string(2000, 'x') + "captcha"), std::nullopt);
  EXPECT_EQ(fetch_policy_message(200, "Shop", std::string(1993, 'x') + "captcha"), robot);
  EXPECT_EQ(fetch_policy_message(500, "Server error", "Something broke."), std::nullopt);
  EXPECT_EQ(fetch_policy_message(std::nullopt, "", ""), std::nullopt);
}

}  // namespace
}  // namespace zor::infra::page
