#include <gtest/gtest.h>

#include "driver/core/capture/png_check.h"
#include "driver/core/capture/tests/png_fixtures.h"

namespace zor::driver::core::capture {
namespace {

using testing::make_png;
using testing::PngKind;

TEST(PngCheckTest, ReadsHeaderAndDecodesEachKind) {
  struct Case {
    PngKind kind;
    std::uint32_t bytes_per_pixel;
  };
  for (auto c : {Case{PngKind::gray8, 1}, Case{PngKind::rgb8, 3}, Case{PngKind::rgba8, 4}, Case{PngKind::rgba16, 8}}) {
    auto png = make_png(37, 11, c.kind);
    auto header = read_png_header(png, {});
    ASSERT_TRUE(header.has_value());
    EXPECT_EQ(header->width, 37u);
    EXPECT_EQ(header->height, 11u);
    EXPECT_EQ(header->decoded_bytes_per_pixel, c.bytes_per_pixel);
    EXPECT_TRUE(decode_png(png, {}).has_value());
  }
}

TEST(PngCheckTest, TellsMalformedFromBeyondLimits) {
  auto png = make_png(64, 48);
  const std::size_t data = testing::first_idat_data(png);

  std::vector<std::uint8_t> truncated(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(data + 10));
  EXPECT_TRUE(read_png_header(truncated, {}).has_value()) << "the header is intact";
  EXPECT_EQ(decode_png(truncated, {}).error(), PngProblem::invalid);

  auto corrupt = png;
  corrupt[data + 3] ^= 0x5A;  // breaks the chunk's CRC
  EXPECT_EQ(decode_png(corrupt, {}).error(), PngProblem::invalid);

  const std::vector<std::uint8_t> text{'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g', '!'};
  EXPECT_EQ(read_png_header(text, {}).error(), PngProblem::invalid);
  EXPECT_EQ(read_png_header(std::vector<std::uint8_t>{}, {}).error(), PngProblem::invalid);

  const PngLimits narrow{.max_width = 63, .max_height = 16384, .max_decode_bytes = 536870912};
  EXPECT_EQ(read_png_header(png, narrow).error(), PngProblem::limit);
  const PngLimits short_limit{.max_width = 16384, .max_height = 47, .max_decode_bytes = 536870912};
  EXPECT_EQ(read_png_header(png, short_limit).error(), PngProblem::limit);

  // The decoder's own memory counts against the budget.
  const PngLimits starved{.max_width = 16384, .max_height = 16384, .max_decode_bytes = 4096};
  EXPECT_EQ(decode_png(png, starved).error(), PngProblem::limit);
}

}  // namespace
}  // namespace zor::driver::core::capture
