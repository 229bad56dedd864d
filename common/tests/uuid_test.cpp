#include "common/uuid.h"

#include <gtest/gtest.h>

#include <set>

namespace zor {
namespace {

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

TEST(Uuid, TextIsThirtySixLowercaseCharactersInFiveGroups) {
  const Uuid id{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
  EXPECT_EQ(uuid_text(id), "00112233-4455-6677-8899-aabbccddeeff");
  EXPECT_EQ(uuid_text(Uuid{}), "00000000-0000-0000-0000-000000000000");
}

TEST(Uuid, RandomIdsCarryVersionFourAndVariantOneZero) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    const Uuid id = random_uuid_v4();
    ASSERT_EQ(id[6] >> 4, 4);
    ASSERT_EQ(id[8] >> 6, 0b10);
    const std::string text = random_uuid_v4_text();
    ASSERT_EQ(text.size(), 36u);
    for (std::size_t at = 0; at < text.size(); ++at) {
      if (at == 8 || at == 13 || at == 18 || at == 23) {
        ASSERT_EQ(text[at], '-') << text;
      } else {
        ASSERT_TRUE(is_lower_hex(text[at])) << text;
      }
    }
    ASSERT_EQ(text[14], '4') << text;
    ASSERT_NE(std::string("89ab").find(text[19]), std::string::npos) << text;
    seen.insert(text);
    seen.insert(uuid_text(id));
  }
  EXPECT_EQ(seen.size(), 2000u);
}

}  // namespace
}  // namespace zor
