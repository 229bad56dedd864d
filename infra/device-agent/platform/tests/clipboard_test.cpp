// The agent's clipboard over the simulated desktop: what reads as a picture
// or text, the refusals and failures of writes, and that every path leaves
// the clipboard closed with nothing allocated left over.
#include "infra/device-agent/platform/windows/clipboard.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/clock.h"
#include "lib/image/image_file.h"
#include "lib/image/png_writer.h"
#include "infra/device-agent/platform/windows_platform.h"
#include "platform/sim/clipboard.h"
#include "platform/sim/desktop.h"

namespace zor::infra::device_agent::platform {
// Named rather than anonymous: the tests are built as one unit.
namespace clipboard_test {

namespace sim = zor::platform::sim;
namespace seam = zor::platform;
namespace cf = zor::platform::clipboard_format;
namespace image = zor::image;
using shared::AgentError;
using namespace std::chrono_literals;

const std::vector<std::uint8_t> kPixels = {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0, 10, 20, 30, 255};

std::string bytes_text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::string png_of(const std::vector<std::uint8_t>& rgba, std::uint32_t width, std::uint32_t height) {
  auto png = image::write_png(image::PixelView{rgba.data(), width, height, 4});
  EXPECT_TRUE(png);
  if (!png) return {};
  return bytes_text(*png);
}

std::vector<std::uint8_t> pixels_of(std::string_view png) {
  image::DecodeMemory memory;
  auto decoded = image::decode_image(std::span(reinterpret_cast<const std::uint8_t*>(png.data()), png.size()),
                                     image::ImageFileFormat::png, memory);
  EXPECT_TRUE(decoded) << (decoded ? "" : decoded.error());
  if (!decoded) return {};
  return std::vector<std::uint8_t>(decoded->pixels.get(), decoded->pixels.get() + decoded->size());
}

std::span<const std::byte> as_bytes(std::string_view text) {
  return std::as_bytes(std::span(text.data(), text.size()));
}

class AgentClipboardTest : public ::testing::Test {
 protected:
  AgentClipboardTest() {
    auto loaded = sim::SimDesktop::from_text("{}", clock_);
    EXPECT_TRUE(loaded);
    desktop_ = std::move(loaded).value();
  }
  // Whatever a call did, the clipboard is closed (each open closed, with
  // the anonymous token) and every block it allocated was taken or freed.
  void TearDown() override {
    const auto counters = side().counters();
    EXPECT_EQ(counters.opens, counters.closes);
    EXPECT_EQ(counters.anonymous_closes, counters.closes);
    EXPECT_EQ(counters.live_blocks, 0u);
    EXPECT_FALSE(sim::ClipboardSide::thread_impersonating());
  }
  sim::ClipboardSide& side() { return desktop_->clipboard_side(); }
  std::uint32_t png_format() { return *side().register_name(u"PNG"); }
  // The CF_UNICODETEXT block's units up to its terminator (none without
  // one).
  std::optional<std::u16string> text_units() {
    auto data = side().data(cf::unicode_text);
    if (!data) return std::nullopt;
    std::u16string units(data->size() / 2, u'\0');
    std::memcpy(units.data(), data->data(), units.size() * 2);
    const auto end = units.find(u'\0');
    if (end == std::u16string::npos) return std::nullopt;
    return units.substr(0, end);
  }

  ManualClock clock_;
  std::unique_ptr<sim::SimDesktop> desktop_;
};

TEST_F(AgentClipboardTest, AnEmptyClipboardReadsAsEmptyText) {
  EXPECT_EQ(clipboard_read(*desktop_), (ClipboardContent{std::nullopt, ""}));
}

TEST_F(AgentClipboardTest, APictureWinsOverTextAndAScreenshotsBitmapReadsAsPng) {
  side().put_text_units(u"caption");
  ASSERT_TRUE(side().put_bitmap(2, 2, kPixels));
  const auto read = clipboard_read(*desktop_);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->media_type, "image/png");
  EXPECT_EQ(pixels_of(read->data), kPixels);

  // The registered "PNG" format comes before the bitmap.
  const std::vector<std::uint8_t> other(16, 77);
  const std::string png = png_of(other, 2, 2);
  side().put_data(png_format(), as_bytes(png));
  const auto preferred = clipboard_read(*desktop_);
  ASSERT_TRUE(preferred);
  EXPECT_EQ(pixels_of(preferred->data), other);
}

TEST_F(AgentClipboardTest, PicturesThatDoNotReadFallBackToText) {
  side().put_text_units(u"h\xD800i");
  side().put_data(png_format(), as_bytes("garbage, not a PNG"));
  EXPECT_EQ(clipboard_read(*desktop_), (ClipboardContent{std::nullopt, "h\xEF\xBF\xBDi"}));
  // A bitmap block with another header kind.
  side().clear();
  side().put_text_units(u"text");
  std::vector<std::byte> dib(40 + 16);
  dib[0] = std::byte{40};
  side().put_data(cf::dibv5, dib);
  EXPECT_EQ(clipboard_read(*desktop_), (ClipboardContent{std::nullopt, "text"}));
}

TEST_F(AgentClipboardTest, AClipboardHeldThroughEveryAttemptReadsAsEmptyText) {
  side().put_text_units(u"held");
  side().hold(true);
  EXPECT_EQ(clipboard_read(*desktop_), (ClipboardContent{std::nullopt, ""}));
  // Six attempts 5 ms apart for the picture, six for the text.
  EXPECT_EQ(side().counters().open_attempts, 12u);
  EXPECT_EQ(desktop_->sleep_log(), std::vector<std::chrono::nanoseconds>(10, 5ms));
  EXPECT_EQ(clipboard_write(*desktop_, {std::nullopt, "x"}),
            std::unexpected(AgentError::py("OSError", std::string(kClipboardHeld))));
  EXPECT_EQ(clipboard_write(*desktop_, {"image/png", png_of(kPixels, 2, 2)}),
            std::unexpected(AgentError::py("OSError",
                                           "The native clipboard is not accessible due to being held by another "
                                           "party.")));
  side().hold(false);
}

TEST_F(AgentClipboardTest, TextIsWrittenAsUnicodeWithInvalidBytesReplaced) {
  ASSERT_TRUE(clipboard_write(*desktop_, {std::nullopt, "a\xFF" "b"}));
  EXPECT_EQ(text_units(), u"a\uFFFDb");
  EXPECT_EQ(clipboard_read(*desktop_), (ClipboardContent{std::nullopt, "a\xEF\xBF\xBD" "b"}));
  ASSERT_TRUE(clipboard_write(*desktop_, {std::nullopt, ""}));
  EXPECT_EQ(text_units(), u"");
}

TEST_F(AgentClipboardTest, OtherMediaTypesAndOtherBytesAreRefusedUntouched) {
  side().put_text_units(std::u16string_view(u"kept", 5));
  const std::string png = png_of(kPixels, 2, 2);
  for (const char* type : {"image/jpeg", "image/PNG", "image/png ", "text/plain"}) {
    EXPECT_EQ(clipboard_write(*desktop_, {type, png}),
              std::unexpected(AgentError::bad_request(
                  std::string("on Windows the clipboard takes pictures as image/png, not ") + type)));
  }
  const auto not_png = clipboard_write(*desktop_, {"image/png", "GIF89a..."});
  ASSERT_FALSE(not_png);
  EXPECT_EQ(not_png.error().kind(), shared::AgentErrorKind::bad_request);
  EXPECT_TRUE(not_png.error().message().starts_with("not a PNG: ")) << not_png.error().message();
  EXPECT_EQ(side().counters().open_attempts, 0u);
  EXPECT_EQ(text_units(), u"kept");
}

TEST_F(AgentClipboardTest, APictureLandsAsBitmapAndPngAfterOneEmpty) {
  side().put_text_units(u"old");
  ASSERT_TRUE(clipboard_write(*desktop_, {"image/png", png_of(kPixels, 2, 2)}));
  EXPECT_FALSE(side().data(cf::unicode_text));
  const auto png = side().data(png_format());
  ASSERT_TRUE(png);
  EXPECT_EQ(pixels_of(std::string_view(reinterpret_cast<const char*>(png->data()), png->size())), kPixels);
  const auto dib = side().data(cf::dibv5);
  ASSERT_TRUE(dib);
  ASSERT_GE(dib->size(), 124u + 16u);
  EXPECT_EQ(std::to_integer<int>((*dib)[0]), 124);
  const auto read = clipboard_read(*desktop_);
  ASSERT_TRUE(read);
  EXPECT_EQ(pixels_of(read->data), kPixels);
}

TEST_F(AgentClipboardTest, FailedPlacementsAreReportedAndFreeTheirBlocks) {
  desktop_->faults().add({sim::Call::set_clipboard_data, std::nullopt, std::nullopt, sim::FaultAction::fail(5)});
  EXPECT_EQ(clipboard_write(*desktop_, {std::nullopt, "text"}),
            std::unexpected(AgentError::py("OSError",
                                           "Unknown error while interacting with the clipboard: Could not place the "
                                           "specified text to the clipboard")));
  const auto picture = clipboard_write(*desktop_, {"image/png", png_of(kPixels, 2, 2)});
  ASSERT_FALSE(picture);
  EXPECT_TRUE(picture.error().message().starts_with(kClipboardUnknownPrefix)) << picture.error().message();
  desktop_->faults().clear();
  desktop_->faults().add({sim::Call::global_alloc, std::nullopt, std::nullopt, sim::FaultAction::fail(8)});
  EXPECT_FALSE(clipboard_write(*desktop_, {std::nullopt, "text"}));
}

TEST_F(AgentClipboardTest, APictureBeyondTheBudgetIsRefusedFromItsHeader) {
  // 20000 × 20000 RGBA: 1.6 GB of pixels, stated in a header of a few bytes.
  std::string png = png_of(kPixels, 2, 2);
  const auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) png[at + i] = static_cast<char>(v >> (24 - 8 * i));
  };
  put32(16, 20000);
  put32(20, 20000);
  // The header's checksum, recomputed so the decoder reads that far.
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 12; i < 29; ++i) {
    crc ^= static_cast<std::uint8_t>(png[i]);
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  put32(29, ~crc);
  const auto refused = clipboard_write(*desktop_, {"image/png", png});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), shared::AgentErrorKind::bad_request);
  EXPECT_TRUE(refused.error().message().starts_with("not a PNG: ")) << refused.error().message();
  EXPECT_NE(refused.error().message().find("536870912"), std::string::npos) << refused.error().message();
}

TEST_F(AgentClipboardTest, ThePlatformSlotsAreTheseOperations) {
  WindowsPlatform platform(*desktop_);
  ASSERT_TRUE(platform.clipboard_write({std::nullopt, "slot"}));
  EXPECT_EQ(platform.clipboard_read(), (ClipboardContent{std::nullopt, "slot"}));
}

}  // namespace clipboard_test
}  // namespace zor::infra::device_agent::platform
