#include "common/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zor {
namespace {

// The test vectors of RFC 4648 section 10, each with and without padding.
TEST(Base64, Rfc4648Vectors) {
  const struct {
    const char* in;
    const char* padded;
    const char* unpadded;
  } cases[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg"},
      {"fooba", "Zm9vYmE=", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base64_encode(std::string_view(c.in)), c.padded) << c.in;
    EXPECT_EQ(base64_encode(std::string_view(c.in), Base64Alphabet::standard, false), c.unpadded) << c.in;
  }
}

// The two alphabets differ in the last two symbols only; every byte value
// reaches the encoder unchanged (no sign extension of bytes above 0x7f).
TEST(Base64, AlphabetsAndHighBytes) {
  const std::vector<std::uint8_t> high{0xfb, 0xff, 0xbf, 0x00, 0x80};
  EXPECT_EQ(base64_encode(high), "+/+/AIA=");
  EXPECT_EQ(base64_encode(high, Base64Alphabet::url), "-_-_AIA=");
  EXPECT_EQ(base64_encode(high, Base64Alphabet::url, false), "-_-_AIA");
  EXPECT_EQ(base64_encode(std::string_view("\0\0\0", 3)), "AAAA");
}

}  // namespace
}  // namespace zor
