#include <gtest/gtest.h>

#include <string>

#include "lib/url/host.h"

namespace zor::url {
namespace {

struct HostCase {
  std::string input;
  std::string serialised;
};

struct HostFailure {
  std::string input;
  UrlError error;
};

TEST(UrlHostTest, DomainsGoToAscii) {
  const HostCase cases[] = {
      {"EXAMPLE.com", "example.com"},
      {"a_b.example", "a_b.example"},  // no STD3 rules
      {"a..b", "a..b"},                // empty labels
      {"example.com.", "example.com."},
      {".", "."},
      {"-a-.b--c", "-a-.b--c"},  // hyphens anywhere
      {"ex%41mple.com", "example.com"},
      {"b\xc3\xbc" "cher.de", "xn--bcher-kva.de"},
      {"B\xc3\x9c" "CHER.DE", "xn--bcher-kva.de"},
      {"b%C3%BCcher.de", "xn--bcher-kva.de"},
      {"\xe4\xbe\x8b\xe3\x81\x88.\xe3\x83\x86\xe3\x82\xb9\xe3\x83\x88", "xn--r8jz45g.xn--zckzah"},
      {"a\xef\xbc\x8e" "b", "a.b"},                   // fullwidth full stop
      {"a\xe3\x80\x82" "b", "a.b"},                   // ideographic full stop
      {"a\xc2\xad" "b.de", "ab.de"},                  // soft hyphen, ignored
      {"%EF%BB%BF" "example.com", "example.com"},     // U+FEFF is ignored, not a BOM here
      {"fa\xc3\x9f.de", "xn--fa-hia.de"},             // non-transitional: ß stays
      {"-\xc3\xbc.de", "xn----eha.de"},               // leading hyphen: masked
      {"\xc3\xbc-.de", "xn----dha.de"},               // trailing hyphen: masked
      {"ab--\xc3\xbc.de", "xn--ab---3ra.de"},         // hyphens in positions 3 and 4: masked
      {"xn--nxasmq6b", "xn--nxasmq6b"},
      {"XN--BCHER-KVA.de", "xn--bcher-kva.de"},
      {"xn--xn--ls8h", "xn--xn--ls8h"},
      {"a.\xd7\x90", "a.xn--4db"},                    // right-to-left label beside a left-to-right one
      {std::string(kMaxDomainBytes, 'a'), std::string(kMaxDomainBytes, 'a')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const auto host = parse_host(c.input, false);
    ASSERT_TRUE(host.has_value()) << url_error_name(host.error());
    EXPECT_EQ(*host, c.serialised);
  }
}

TEST(UrlHostTest, DomainFailures) {
  const HostFailure cases[] = {
      {"a b", UrlError::forbidden_code_point},
      {"a%20b", UrlError::forbidden_code_point},
      {"a%00b", UrlError::forbidden_code_point},
      {"%zz", UrlError::forbidden_code_point},
      {"ex%2541.com", UrlError::forbidden_code_point},
      {"a<b", UrlError::forbidden_code_point},
      {"a%7Fb", UrlError::forbidden_code_point},
      {"\xef\xbc\x85" "41.de", UrlError::forbidden_code_point},  // fullwidth "%" maps to "%"
      {"\xc3\xbc b", UrlError::forbidden_code_point},              // ICU keeps the space; we refuse it
      {"\xc2\xad", UrlError::domain_to_ascii},                     // maps to nothing
      {"%C2%AD", UrlError::domain_to_ascii},
      {"a%FFb", UrlError::domain_to_ascii},                        // not UTF-8 after decoding
      {"a%C3b", UrlError::domain_to_ascii},
      {"a\xe2\x80\x8d" "b.de", UrlError::domain_to_ascii},         // ZWJ in a bad context
      {"\xcc\x81" "a.de", UrlError::domain_to_ascii},              // leading combining mark
      {"a\xd9\xa0.de", UrlError::domain_to_ascii},                 // Bidi: an Arabic digit in an LTR label
      {"\xd7\x90\xd7\x91.1de", UrlError::domain_to_ascii},        // Bidi: a label starting with a digit
      {"\xe2\x80\xae" "a.de", UrlError::domain_to_ascii},          // disallowed
      {"xn--", UrlError::domain_to_ascii},
      {"xn--a", UrlError::domain_to_ascii},
      {"xn--a.de", UrlError::domain_to_ascii},
      {"xn--ab-", UrlError::domain_to_ascii},                      // decodes to ASCII only
      {"xn--\xc3\xbc", UrlError::domain_to_ascii},
      {"1.2.3.4.5", UrlError::ipv4_invalid},
      {"256.0.0.1", UrlError::ipv4_invalid},
      {"1.2.3.09", UrlError::ipv4_invalid},
      {"foo.09", UrlError::ipv4_invalid},
      {"foo.0x", UrlError::ipv4_invalid},
      {"1..2", UrlError::ipv4_invalid},
      {"[::1", UrlError::ipv6_unclosed},
      {"[", UrlError::ipv6_unclosed},
      {"[::1]x", UrlError::ipv6_unclosed},
      {"[x]", UrlError::ipv6_invalid},
      {"[]", UrlError::ipv6_invalid},
      {"[%3A%3A1]", UrlError::ipv6_invalid},  // not percent-decoded
      {"", UrlError::host_missing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const auto host = parse_host(c.input, false);
    ASSERT_FALSE(host.has_value()) << *host;
    EXPECT_EQ(url_error_name(host.error()), url_error_name(c.error));
  }
}

TEST(UrlHostTest, NumbersAreIpv4) {
  EXPECT_EQ(parse_host("2130706433", false), "127.0.0.1");
  EXPECT_EQ(parse_host("0x7f.1", false), "127.0.0.1");
  EXPECT_EQ(parse_host("127.1.", false), "127.0.0.1");
  EXPECT_EQ(parse_host("%31%32%37.1", false), "127.0.0.1");
  // Fullwidth digits map to ASCII digits first.
  EXPECT_EQ(parse_host("\xef\xbc\x91\xef\xbc\x92\xef\xbc\x97.1", false), "127.0.0.1");
  EXPECT_EQ(parse_host("foo.0xg", false), "foo.0xg");
  EXPECT_EQ(parse_host("1.a", false), "1.a");
}

TEST(UrlHostTest, Ipv6InBrackets) {
  EXPECT_EQ(parse_host("[::1]", false), "[::1]");
  EXPECT_EQ(parse_host("[1:0:0:2::3:0]", false), "[1::2:0:0:3:0]");
  EXPECT_EQ(parse_host("[::1]", true), "[::1]");
  EXPECT_EQ(parse_host("[::FFFF:127.0.0.1]", false), "[::ffff:7f00:1]");
}

TEST(UrlHostTest, OpaqueHosts) {
  EXPECT_EQ(parse_host("", true), "");
  EXPECT_EQ(parse_host("Ex%zz", true), "Ex%zz");
  EXPECT_EQ(parse_host("\xc3\xb1.test", true), "%C3%B1.test");
  EXPECT_EQ(parse_host("a\x01" "b\x7f", true), "a%01b%7F");
  EXPECT_EQ(parse_host("1.2.3.4.5", true), "1.2.3.4.5");
  for (const std::string& bad : {std::string("a b"), std::string("a:b"), std::string("a<b"), std::string("a@b"),
                                 std::string("a^b"), std::string("a|b"), std::string("a\0b", 3)}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(parse_host(bad, true), std::unexpected(UrlError::forbidden_code_point));
  }
}

// Every domain is bounded, before and after domain to ASCII.
TEST(UrlHostTest, DomainBound) {
  EXPECT_EQ(parse_host(std::string(kMaxDomainBytes + 1, 'a'), false), std::unexpected(UrlError::domain_too_long));
  // Percent-decoding comes first: 3 * 4096 bytes of "%41" are 4096 letters.
  std::string encoded;
  for (std::size_t i = 0; i < kMaxDomainBytes; ++i) {
    encoded += "%41";
  }
  EXPECT_EQ(parse_host(encoded, false), std::string(kMaxDomainBytes, 'a'));
  EXPECT_EQ(parse_host(encoded + "a", false), std::unexpected(UrlError::domain_too_long));
  // The input fits; its result does not (each label grows by "xn--" and
  // its Punycode tail).
  std::string grows;
  while (grows.size() + 13 <= kMaxDomainBytes) {
    grows += "\xc3\xbc" "aaaaaaaaaa.";
  }
  EXPECT_EQ(parse_host(grows, false), std::unexpected(UrlError::domain_too_long));
  // Many short labels through ICU, up to the bound.
  std::string labels;
  while (labels.size() + 8 <= kMaxDomainBytes) {
    labels += "xn--tda.";
  }
  EXPECT_EQ(parse_host(labels, false), labels);
  // ICU's own limit: a label of more than 1000 code points needing Punycode.
  std::string long_label = "\xc3\xbc";
  long_label += std::string(999, 'a');
  EXPECT_TRUE(parse_host(long_label, false).has_value());
  long_label += 'a';
  EXPECT_EQ(parse_host(long_label, false), std::unexpected(UrlError::domain_to_ascii));
  // Opaque hosts have no bound of their own.
  EXPECT_EQ(parse_host(std::string(kMaxDomainBytes + 1, 'a'), true), std::string(kMaxDomainBytes + 1, 'a'));
}

}  // namespace
}  // namespace zor::url
