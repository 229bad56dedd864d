#include <gtest/gtest.h>

#include "lib/url/ip_address.h"

namespace zor::url {
namespace {

TEST(UrlIpv4Test, ParsesEveryFormTheStandardAllows) {
  struct Case {
    std::string_view text;
    std::string_view serialised;
  };
  const Case cases[] = {
      {"127.0.0.1", "127.0.0.1"},
      {"127.1", "127.0.0.1"},
      {"127.0.1", "127.0.0.1"},
      {"2130706433", "127.0.0.1"},
      {"0x7f.1", "127.0.0.1"},
      {"0X7F.0.0.1", "127.0.0.1"},
      {"0177.0.0.1", "127.0.0.1"},
      {"0x", "0.0.0.0"},
      {"0x.0x.0", "0.0.0.0"},
      {"1.2.3.4.", "1.2.3.4"},
      {"255.255.255.255", "255.255.255.255"},
      {"4294967295", "255.255.255.255"},
      {"0xffffffff", "255.255.255.255"},
      {"1.0xffffff", "1.255.255.255"},
      {"0000000000000000000000000000001", "0.0.0.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto address = parse_ipv4(c.text);
    ASSERT_TRUE(address.has_value());
    EXPECT_EQ(serialize_ipv4(*address), c.serialised);
  }
}

TEST(UrlIpv4Test, RefusesWhatTheStandardRefuses) {
  const std::string_view cases[] = {
      "", ".", "1.2.3.4.5", "1..2", "256.0.0.1", "1.256.0.1", "1.2.3.256", "1.2.3.09", "08", "0x1g", "4294967296",
      "1.16777216", "0x100000000", "99999999999999999999999999999999", "1.2.3.4..", "a.b.c.d", "-1",
  };
  for (const auto text : cases) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_ipv4(text).has_value());
  }
}

TEST(UrlIpv4Test, EndsInANumber) {
  EXPECT_TRUE(ends_in_a_number("1"));
  EXPECT_TRUE(ends_in_a_number("a.1"));
  EXPECT_TRUE(ends_in_a_number("a.1."));
  EXPECT_TRUE(ends_in_a_number("a.09"));   // digits only, though not octal
  EXPECT_TRUE(ends_in_a_number("a.0x"));   // hexadecimal without digits
  EXPECT_TRUE(ends_in_a_number("a.0x1F"));
  EXPECT_FALSE(ends_in_a_number(""));
  EXPECT_FALSE(ends_in_a_number("."));
  EXPECT_FALSE(ends_in_a_number("a.1.."));
  EXPECT_FALSE(ends_in_a_number("1.a"));
  EXPECT_FALSE(ends_in_a_number("a.0xg"));
  EXPECT_FALSE(ends_in_a_number("a.1a"));
}

TEST(UrlIpv6Test, ParsesAndSerialisesCompressed) {
  struct Case {
    std::string_view text;
    std::string_view serialised;
  };
  const Case cases[] = {
      {"::1", "::1"},
      {"::", "::"},
      {"0:0:0:0:0:0:0:0", "::"},
      {"1::", "1::"},
      {"1:0:0:2::3:0", "1::2:0:0:3:0"},
      {"1:0:0:2:0:0:0:3", "1:0:0:2::3"},
      {"1:0:1:0:1:0:1:0", "1:0:1:0:1:0:1:0"},
      {"2001:DB8::A", "2001:db8::a"},
      {"0001:0002:0003:0004:0005:0006:0007:0008", "1:2:3:4:5:6:7:8"},
      {"::ffff:1.2.3.4", "::ffff:102:304"},
      {"1:2:3:4:5:6:1.2.3.4", "1:2:3:4:5:6:102:304"},
      {"::0.0.0.0", "::"},
      {"1:0::", "1::"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto address = parse_ipv6(c.text);
    ASSERT_TRUE(address.has_value());
    EXPECT_EQ(serialize_ipv6(*address), c.serialised);
  }
}

TEST(UrlIpv6Test, RefusesWhatTheStandardRefuses) {
  const std::string_view cases[] = {
      "", ":", ":1", "1:", "1", "1:2:3:4:5:6:7", "1:2:3:4:5:6:7:8:9", "1::2::3", ":::", "12345::",
      "g::", "::1.2.3", "::1.2.3.4.5", "::01.2.3.4", "::256.1.1.1", "1:2:3:4:5:6:7:1.2.3.4", "::1.2.3.4x",
      "::.1.2.3", "1:2:3:4:5:6:7:8::", " ::1", "::1%eth0", "::\xc3\xbc",
  };
  for (const auto text : cases) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_ipv6(text).has_value());
  }
}

}  // namespace
}  // namespace zor::url
