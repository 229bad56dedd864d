#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "lib/url/host.h"
#include "lib/url/url.h"

namespace zor::url {
namespace {

struct OriginCase {
  std::string input;
  std::string origin;
};

TEST(UrlParseTest, HttpOrigins) {
  const OriginCase cases[] = {
      {"https://example.com", "https://example.com"},
      {"HTTPS://EXAMPLE.COM/Path?q#f", "https://example.com"},
      {"http://example.com:80/", "http://example.com"},
      {"https://example.com:443", "https://example.com"},
      {"https://example.com:0443", "https://example.com"},
      {"http://example.com:443", "http://example.com:443"},
      {"http://example.com:8080", "http://example.com:8080"},
      {"http://example.com:0", "http://example.com:0"},
      {"http://example.com:65535", "http://example.com:65535"},
      {"http://example.com:", "http://example.com"},
      {"http://example.com:/", "http://example.com"},
      {"http://example.com:000000000000000000000000080", "http://example.com"},
      {"http://user:pass@example.com/", "http://example.com"},
      {"http://a@b@example.com", "http://example.com"},
      {"http://@example.com", "http://example.com"},
      {"http://user:p@ss:w@example.com:81", "http://example.com:81"},
      {"http://:@example.com", "http://example.com"},
      {"http:\\\\example.com\\path", "http://example.com"},
      {"http:/\\/\\example.com", "http://example.com"},
      {"http:example.com", "http://example.com"},
      {"https:/example.com", "https://example.com"},
      {"https:///example.com", "https://example.com"},
      {"  \t http://example.com \n ", "http://example.com"},
      {"ht\ttp://exa\nmple.co\rm:8\t0/", "http://example.com"},
      {std::string("\x01\x1f http://example.com\x00", 22), "http://example.com"},
      {"http://example.com.", "http://example.com."},
      {"http://a..b/", "http://a..b"},
      {"http://example.com?x", "http://example.com"},
      {"http://example.com#x", "http://example.com"},
      {"http://exa#mple.com", "http://exa"},
      {"http://b\xc3\xbc" "cher.de", "http://xn--bcher-kva.de"},
      {"http://127.1", "http://127.0.0.1"},
      {"http://0x7f.1:8080", "http://127.0.0.1:8080"},
      {"http://2130706433/", "http://127.0.0.1"},
      {"http://[1:0:0:2::3:0]", "http://[1::2:0:0:3:0]"},
      {"http://[::1]:80", "http://[::1]"},
      {"http://[::1]:8080", "http://[::1]:8080"},
      {"http://user@[::1]/", "http://[::1]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const auto url = parse_url(c.input);
    ASSERT_TRUE(url.has_value()) << url_error_name(url.error());
    EXPECT_EQ(http_origin(*url), c.origin);
  }
}

TEST(UrlParseTest, OtherSchemes) {
  struct Case {
    std::string input;
    ParsedUrl url;
  };
  const Case cases[] = {
      {"javascript:alert(1)", {"javascript", std::nullopt, std::nullopt}},
      {"about:blank#x", {"about", std::nullopt, std::nullopt}},
      {"ABOUT:BLANK", {"about", std::nullopt, std::nullopt}},
      {"mailto:a@b", {"mailto", std::nullopt, std::nullopt}},
      {"data:,x", {"data", std::nullopt, std::nullopt}},
      {"foo:/x", {"foo", std::nullopt, std::nullopt}},
      {"foo:", {"foo", std::nullopt, std::nullopt}},
      {"a+b-c.d:x", {"a+b-c.d", std::nullopt, std::nullopt}},
      {"foo://x", {"foo", "x", std::nullopt}},
      {"foo://X:80", {"foo", "X", 80}},
      {"foo://", {"foo", "", std::nullopt}},
      {"foo:///x", {"foo", "", std::nullopt}},
      {"foo://x:", {"foo", "x", std::nullopt}},
      {"foo://%zz", {"foo", "%zz", std::nullopt}},
      {"foo://\xc3\xb1.test/", {"foo", "%C3%B1.test", std::nullopt}},
      {"foo://[::1]", {"foo", "[::1]", std::nullopt}},
      {"ftp://x", {"ftp", "x", std::nullopt}},
      {"ftp://x:21", {"ftp", "x", std::nullopt}},
      {"ws://x:80", {"ws", "x", std::nullopt}},
      {"wss://x:443", {"wss", "x", std::nullopt}},
      {"wss://x:80", {"wss", "x", 80}},
      {"file:///C:/x", {"file", "", std::nullopt}},
      {"file://C:/x", {"file", "", std::nullopt}},
      {"file://c|/x", {"file", "", std::nullopt}},
      {"file://localhost/x", {"file", "", std::nullopt}},
      {"file://LOCALHOST", {"file", "", std::nullopt}},
      {"file://server/share", {"file", "server", std::nullopt}},
      {"file:\\\\Server\\share", {"file", "server", std::nullopt}},
      {"file:x", {"file", "", std::nullopt}},
      {"file:/x", {"file", "", std::nullopt}},
      {"file:", {"file", "", std::nullopt}},
      {"file://127.1/", {"file", "127.0.0.1", std::nullopt}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const auto url = parse_url(c.input);
    ASSERT_TRUE(url.has_value()) << url_error_name(url.error());
    EXPECT_EQ(url->scheme, c.url.scheme);
    EXPECT_EQ(url->host, c.url.host);
    EXPECT_EQ(url->port, c.url.port);
    EXPECT_EQ(http_origin(*url), std::nullopt);
  }
}

TEST(UrlParseTest, Failures) {
  struct Case {
    std::string input;
    UrlError error;
  };
  const Case cases[] = {
      {"", UrlError::missing_scheme},
      {"   ", UrlError::missing_scheme},
      {"example.com", UrlError::missing_scheme},
      {"//example.com", UrlError::missing_scheme},
      {"/x", UrlError::missing_scheme},
      {"1http://x", UrlError::missing_scheme},
      {"://x", UrlError::missing_scheme},
      {"ht tp://x", UrlError::missing_scheme},
      {"h_t://x", UrlError::missing_scheme},
      {"http", UrlError::missing_scheme},
      {"http:", UrlError::host_missing},
      {"http://", UrlError::host_missing},
      {"http:///", UrlError::host_missing},
      {"http://?x", UrlError::host_missing},
      {"http://:80", UrlError::host_missing},
      {"http://user@", UrlError::host_missing},
      {"http://user@/x", UrlError::host_missing},
      {"http://a@:80", UrlError::host_missing},
      {"foo://:80", UrlError::host_missing},
      {"foo://@", UrlError::host_missing},
      {"http://x:65536", UrlError::port_out_of_range},
      {"http://x:99999999999999999999999", UrlError::port_out_of_range},
      {"http://x:8a", UrlError::port_invalid},
      {"http://x:-1", UrlError::port_invalid},
      {"http://x:1e3", UrlError::port_invalid},
      {"http://x:80:80", UrlError::port_invalid},
      {"foo://x:80\\", UrlError::port_invalid},
      {"http://[::1", UrlError::ipv6_unclosed},
      {"http://[::1/]", UrlError::ipv6_unclosed},
      {"http://[::1]x", UrlError::ipv6_unclosed},
      {"http://[::1::]", UrlError::ipv6_invalid},
      {"http://1.2.3.4.5", UrlError::ipv4_invalid},
      {"http://256.0.0.1", UrlError::ipv4_invalid},
      {"http://1.2.3.09", UrlError::ipv4_invalid},
      {"http://ex ample.com", UrlError::forbidden_code_point},
      {"http://a%20b", UrlError::forbidden_code_point},
      {"http://%zz", UrlError::forbidden_code_point},
      {"http://x]", UrlError::forbidden_code_point},
      {"http://a<b", UrlError::forbidden_code_point},
      {"http://a|b", UrlError::forbidden_code_point},
      {"http://a^b", UrlError::forbidden_code_point},
      {"file://x:80/", UrlError::forbidden_code_point},
      {"foo://x y", UrlError::forbidden_code_point},
      {"foo://u@x\\y", UrlError::forbidden_code_point},  // "\" ends nothing here
      {"http://\xc2\xad/", UrlError::domain_to_ascii},
      {"http://a\xe2\x80\x8d" "b.de", UrlError::domain_to_ascii},
      {"http://xn--a.de", UrlError::domain_to_ascii},
      {"https://x\xe2\x80\xaey.com", UrlError::domain_to_ascii},
      {"http://\xff", UrlError::not_utf8},
      {"http://x/\xc3", UrlError::not_utf8},
      {"http://x/\xed\xa0\x80", UrlError::not_utf8},  // an encoded surrogate
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const auto url = parse_url(c.input);
    ASSERT_FALSE(url.has_value()) << url->scheme << " " << url->host.value_or("(none)");
    EXPECT_EQ(url_error_name(url.error()), url_error_name(c.error));
  }
}

TEST(UrlParseTest, InputBound) {
  // The bounds as written: 64 KiB of URL, 4,096 bytes of domain.
  ASSERT_EQ(kMaxUrlBytes, 65'536u);
  ASSERT_EQ(kMaxDomainBytes, 4'096u);
  std::string at_bound = "http://example.com/";
  at_bound += std::string(kMaxUrlBytes - at_bound.size(), 'a');
  ASSERT_EQ(at_bound.size(), kMaxUrlBytes);
  EXPECT_EQ(http_origin(parse_url(at_bound).value()), "http://example.com");
  EXPECT_EQ(parse_url(at_bound + "a"), std::unexpected(UrlError::too_long));
  // The domain bound of host.h, whatever the URL's length.
  const std::string host(kMaxDomainBytes, 'a');
  EXPECT_EQ(http_origin(parse_url("http://" + host + ":8080/x").value()), "http://" + host + ":8080");
  EXPECT_EQ(parse_url("http://" + host + "a"), std::unexpected(UrlError::domain_too_long));
}

TEST(UrlParseTest, SchemesAndPorts) {
  for (const char* scheme : {"http", "https", "ws", "wss", "ftp", "file"}) {
    EXPECT_TRUE(is_special_scheme(scheme)) << scheme;
  }
  EXPECT_FALSE(is_special_scheme("HTTP"));
  EXPECT_FALSE(is_special_scheme("about"));
  EXPECT_EQ(default_port("http"), 80);
  EXPECT_EQ(default_port("wss"), 443);
  EXPECT_EQ(default_port("ftp"), 21);
  EXPECT_EQ(default_port("file"), std::nullopt);
  EXPECT_EQ(default_port("foo"), std::nullopt);
}

// An origin we produce parses again to itself.
TEST(UrlParseTest, OriginsParseToThemselves) {
  for (const std::string& input :
       {std::string("http://B\xc3\xbc" "cher.de:8080/x"), std::string("https://[::FFFF:1.2.3.4]:443"),
        std::string("http://0x7f.1"), std::string("http://a..b."), std::string("https://-\xc3\xbc.de"),
        std::string("http://xn--xn--ls8h/"),
        // The longest label ICU encodes: 1000 code points.
        "http://\xc3\xbc" + std::string(999, 'a')}) {
    SCOPED_TRACE(input);
    const auto origin = http_origin(parse_url(input).value());
    ASSERT_TRUE(origin.has_value());
    EXPECT_EQ(http_origin(parse_url(*origin).value()), origin);
  }
}

TEST(UrlParseTest, SpecialHrefs) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"WS://127.0.0.1:9222/devtools/browser/abc", "ws://127.0.0.1:9222/devtools/browser/abc"},
      {"http://x", "http://x/"},
      {"http://x/a/./b/../c/..", "http://x/a/"},
      {"http://x/a/%2E%2e/b/%2e", "http://x/b/"},
      {"http:\\\\x\\a\\b", "http://x/a/b"},
      {"http://x/a b?c d'#e f`", "http://x/a%20b?c%20d%27#e%20f%60"},
      {"http://a@b:c@x/", "http://a%40b:c@x/"},
      {"http://u:@x/?#", "http://u@x/?#"},
      {"https://x:443/?q=\xC3\xBC", "https://x/?q=%C3%BC"},
      {"file:///C:/x", std::nullopt},
      {"foo://x/a", std::nullopt},
      {"http://", std::nullopt},
  };
  for (const auto& [input, href] : cases) {
    EXPECT_EQ(special_href(input), href) << input;
  }
}

// Every scheme's href; the expected texts are Node's `new URL(input).href`.
TEST(UrlParseTest, Hrefs) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      // Special schemes as above.
      {"HTTP://x/a/../b?c'#d", "http://x/b?c%27#d"},
      // file: the host, the path's drive letter.
      {"file:x", "file:///x"},
      {"file:/x", "file:///x"},
      {"file:\\\\h\\x", "file://h/x"},
      {"file://h", "file://h/"},
      {"file://localhost/x", "file:///x"},
      {"file://C:/x", "file:///C:/x"},
      {"file://C|", "file:///C:"},
      {"file:c:", "file:///c:"},
      {"file:///C|/a/../..", "file:///C:/"},
      {"file:///C:/../x", "file:///C:/x"},
      {"file:///./C:/x", "file:///C:/x"},
      {"file:/..//C:/x", "file:////C:/x"},
      {"file:///C:x/a/../../../y", "file:///C:x/y"},
      {"file:///Cx:/../y", "file:///y"},
      {"file://host/C:/x", "file://host/C:/x"},
      {"file:///a/.%2E/b?q'#f", "file:///b?q%27#f"},
      {"file:..", "file:///"},
      // Other schemes with an authority: a path only after a "/".
      {"foo://h", "foo://h"},
      {"foo://", "foo://"},
      {"foo://h:", "foo://h"},
      {"foo://u:p@h:1/p", "foo://u:p@h:1/p"},
      {"foo://[::1]:80/x", "foo://[::1]:80/x"},
      {"foo://h/a/../..//x", "foo://h//x"},
      {"foo:///x", "foo:///x"},
      // Without one: a path after "/", written "/." first when it would
      // read as an authority, or an opaque path.
      {"foo:/", "foo:/"},
      {"foo:/a/..//x", "foo:/.//x"},
      {"foo:/.//x", "foo:/.//x"},
      {"foo:/%2e/x", "foo:/x"},
      {"foo:////x", "foo:////x"},
      {"foo:", "foo:"},
      {"foo:%2e", "foo:%2e"},
      {"foo:x y ?q", "foo:x y ?q"},
      {"foo:x\x01\x7f", "foo:x%01%7F"},
      {"foo:a\\b?x'y#z`", "foo:a\\b?x'y#z%60"},
      {"about:blank", "about:blank"},
      {"http://", std::nullopt},
  };
  for (const auto& [input, href] : cases) {
    EXPECT_EQ(url_href(input), href) << input;
  }
}

}  // namespace
}  // namespace zor::url
