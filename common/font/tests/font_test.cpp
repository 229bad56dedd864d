#include "common/font/font.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <vector>

namespace zor::common::font {
namespace {

// The built-in bytes are the package's file, whole: a truncated or padded
// copy would parse with missing glyphs rather than fail.
TEST(Font, EmbeddedBytesAreThePackagesFile) {
  std::ifstream in(ZOR_FONT_FILE, std::ios::binary);
  ASSERT_TRUE(in) << ZOR_FONT_FILE;
  const std::vector<unsigned char> file{std::istreambuf_iterator<char>(in), {}};
  const auto embedded = dejavu_sans_ttf();
  ASSERT_EQ(embedded.size(), file.size());
  EXPECT_TRUE(std::equal(embedded.begin(), embedded.end(), file.begin()));
  // A TrueType file starts with the version 1.0 tag.
  ASSERT_GE(embedded.size(), 4u);
  EXPECT_EQ(embedded[0], 0x00);
  EXPECT_EQ(embedded[1], 0x01);
  EXPECT_EQ(embedded[2], 0x00);
  EXPECT_EQ(embedded[3], 0x00);
}

TEST(Font, LicenceNamesTheFont) {
  EXPECT_NE(dejavu_sans_licence().find("DejaVu"), std::string_view::npos);
  EXPECT_NE(dejavu_sans_licence().find("Bitstream"), std::string_view::npos);
}

}  // namespace
}  // namespace zor::common::font
