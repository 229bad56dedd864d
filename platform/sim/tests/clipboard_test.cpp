#include "platform/sim/clipboard.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/sim/desktop.h"

namespace zor::platform::sim {
namespace {

namespace cf = clipboard_format;

std::unique_ptr<SimDesktop> clipboard_desktop(const char* fixture = "{}") {
  auto desktop = SimDesktop::from_text(fixture);
  EXPECT_TRUE(desktop.has_value()) << desktop.error();
  return std::move(desktop).value();
}

std::vector<std::byte> utf16_bytes(std::u16string_view units) {
  std::vector<std::byte> out;
  for (char16_t unit : units) {
    out.push_back(std::byte(unit & 0xFF));
    out.push_back(std::byte(unit >> 8));
  }
  return out;
}

// Places `bytes` under `format` through the seam, as the backend does.
void place_through_seam(Clipboard& clipboard, ClipboardFormat format, const std::vector<std::byte>& bytes) {
  auto block = clipboard.global_alloc(bytes.size());
  ASSERT_TRUE(block.has_value());
  auto span = clipboard.global_lock(*block);
  ASSERT_TRUE(span.has_value());
  std::memcpy(span->data(), bytes.data(), bytes.size());
  ASSERT_TRUE(clipboard.global_unlock(*block).has_value());
  ASSERT_TRUE(clipboard.set_data(format, ClipboardData::of(*block)).has_value());
}

std::vector<ClipboardFormat> enumerate(Clipboard& clipboard) {
  std::vector<ClipboardFormat> out;
  ClipboardFormat format = 0;
  for (;;) {
    auto next = clipboard.enum_formats(format);
    EXPECT_TRUE(next.has_value());
    if (!next || *next == 0) break;
    format = *next;
    out.push_back(format);
  }
  return out;
}

TEST(SimClipboard, DerivedFormatsFollowWhatWasPlacedInEnumerationOrder) {
  auto desktop = clipboard_desktop();
  auto& clipboard = desktop->clipboard();
  ASSERT_TRUE(clipboard.open().has_value());
  const auto png = clipboard.register_format(u"PNG");
  ASSERT_TRUE(png.has_value());
  place_through_seam(clipboard, *png, {std::byte{1}, std::byte{2}});
  place_through_seam(clipboard, cf::unicode_text, utf16_bytes(std::u16string_view(u"h\u00e9!\0", 4)));
  EXPECT_EQ(enumerate(clipboard), (std::vector<ClipboardFormat>{*png, cf::unicode_text, cf::locale, cf::text,
                                                                cf::oem_text}));
  EXPECT_EQ(clipboard.count_formats().value(), 5u);
  EXPECT_TRUE(clipboard.is_format_available(cf::oem_text));
  EXPECT_FALSE(clipboard.is_format_available(cf::dib));

  // The derived ANSI text, rendered on request; the block is rounded up.
  auto text = clipboard.get_data(cf::text);
  ASSERT_TRUE(text.has_value());
  auto bytes = clipboard.global_lock(text->memory());
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(bytes->size(), kGlobalBlockGranularity);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes->data())), "h?!");
  ASSERT_TRUE(clipboard.global_unlock(text->memory()).has_value());
  // A format that is not there.
  EXPECT_EQ(clipboard.get_data(cf::hdrop).error().code, os_error::not_found);

  // Emptying frees everything; the clipboard's blocks were never the caller's.
  ASSERT_TRUE(clipboard.empty().has_value());
  EXPECT_EQ(enumerate(clipboard), std::vector<ClipboardFormat>{});
  ASSERT_TRUE(clipboard.close().has_value());
  const auto counters = desktop->clipboard_side().counters();
  EXPECT_EQ(counters.live_blocks, 0u);
  EXPECT_EQ(counters.opens, 1u);
  EXPECT_EQ(counters.closes, 1u);
}

TEST(SimClipboard, OpeningBelongsToOneThreadAndOtherApplications) {
  auto desktop = clipboard_desktop();
  auto& clipboard = desktop->clipboard();
  auto& errors = desktop->errors();
  // Calls that need the clipboard open.
  EXPECT_EQ(clipboard.close().error().code, os_error::clipboard_not_open);
  EXPECT_EQ(clipboard.empty().error().code, os_error::clipboard_not_open);
  EXPECT_EQ(clipboard.enum_formats(0).error().code, os_error::clipboard_not_open);
  EXPECT_EQ(clipboard.get_data(cf::unicode_text).error().code, os_error::clipboard_not_open);
  EXPECT_EQ(errors.last_error(), os_error::clipboard_not_open);

  desktop->clipboard_side().hold(true);
  EXPECT_EQ(clipboard.open().error().code, os_error::access_denied);
  desktop->clipboard_side().hold(false);
  ASSERT_TRUE(clipboard.open().has_value());
  ASSERT_TRUE(clipboard.open().has_value());  // again on the same thread
  std::uint32_t other_thread = 0;
  std::thread([&] {
    auto opened = clipboard.open();
    other_thread = opened ? 0 : opened.error().code;
  }).join();
  EXPECT_EQ(other_thread, os_error::access_denied);
  ASSERT_TRUE(clipboard.close().has_value());
  EXPECT_EQ(clipboard.close().error().code, os_error::clipboard_not_open);
  const auto counters = desktop->clipboard_side().counters();
  EXPECT_EQ(counters.open_attempts, 4u);
  EXPECT_EQ(counters.opens, 2u);
  EXPECT_EQ(counters.closes, 1u);

  // The end of an enumeration leaves the last error at success.
  ASSERT_TRUE(clipboard.open().has_value());
  errors.set_last_error(5);
  EXPECT_EQ(clipboard.enum_formats(0).value(), 0u);
  EXPECT_EQ(errors.last_error(), 0u);
  ASSERT_TRUE(clipboard.close().has_value());
}

TEST(SimClipboard, RegisteredNamesAndTheirIds) {
  auto desktop = clipboard_desktop(R"({"clipboard": {"registered": ["HTML Format"],
                                                      "refused": ["PNG", {"name": "Odd", "error": 5}]}})");
  auto& clipboard = desktop->clipboard();
  EXPECT_EQ(clipboard.register_format(u"html format").value(), 0xC000u);
  EXPECT_EQ(clipboard.register_format(u"Rich Text Format").value(), 0xC001u);
  EXPECT_EQ(clipboard.register_format(u"png").error().code, os_error::not_enough_memory);
  EXPECT_EQ(clipboard.register_format(u"Odd").error().code, os_error::access_denied);
  EXPECT_EQ(clipboard.register_format(u"").error().code, os_error::invalid_parameter);
  EXPECT_EQ(clipboard.register_format(std::u16string(256, u'x')).error().code, os_error::invalid_parameter);
  // Names keep the case they were first registered with; the buffer cuts.
  EXPECT_EQ(clipboard.format_name(0xC000, 256).value(), u"HTML Format");
  EXPECT_EQ(clipboard.format_name(0xC000, 5).value(), u"HTML");
  EXPECT_EQ(clipboard.format_name(0xC000, 0).error().code, os_error::invalid_parameter);
  EXPECT_EQ(clipboard.format_name(cf::unicode_text, 256).error().code, os_error::invalid_parameter);
  EXPECT_EQ(clipboard.format_name(0xC0FF, 256).error().code, os_error::invalid_parameter);
  // Refusal from the desktop side.
  desktop->clipboard_side().refuse_name(u"Later");
  EXPECT_EQ(clipboard.register_format(u"LATER").error().code, os_error::not_enough_memory);
}

TEST(SimClipboard, GlobalBlocksAreZeroFilledRoundedAndCounted) {
  auto desktop = clipboard_desktop();
  auto& clipboard = desktop->clipboard();
  auto& side = desktop->clipboard_side();
  auto block = clipboard.global_alloc(5);
  ASSERT_TRUE(block.has_value());
  EXPECT_EQ(clipboard.global_size(*block).value(), 16u);
  auto bytes = clipboard.global_lock(*block);
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(std::count(bytes->begin(), bytes->end(), std::byte{0}), 16);
  EXPECT_TRUE(clipboard.global_unlock(*block).has_value());
  EXPECT_EQ(clipboard.global_unlock(*block).error().code, os_error::not_locked);
  EXPECT_EQ(side.counters().live_blocks, 1u);

  // Accepted by the clipboard: the caller may no longer free it.
  ASSERT_TRUE(clipboard.open().has_value());
  ASSERT_TRUE(clipboard.set_data(cf::unicode_text, ClipboardData::of(*block)).has_value());
  EXPECT_EQ(side.counters().live_blocks, 0u);
  EXPECT_EQ(clipboard.global_free(*block).error().code, os_error::invalid_handle);
  EXPECT_EQ(clipboard.set_data(cf::hdrop, ClipboardData::of(*block)).error().code, os_error::invalid_handle);
  ASSERT_TRUE(clipboard.close().has_value());

  auto other = clipboard.global_alloc(0);
  ASSERT_TRUE(other.has_value());
  EXPECT_TRUE(clipboard.global_free(*other).has_value());
  EXPECT_EQ(clipboard.global_free(*other).error().code, os_error::invalid_handle);
  EXPECT_EQ(clipboard.global_lock(*other).error().code, os_error::invalid_handle);
  EXPECT_EQ(clipboard.global_alloc(kMaxGlobalBlock + 1).error().code, os_error::not_enough_memory);
  EXPECT_EQ(side.counters().live_blocks, 0u);
}

TEST(SimClipboard, BitmapsKeepTheirPixelsAndDeriveDibs) {
  auto desktop = clipboard_desktop();
  auto& clipboard = desktop->clipboard();
  auto& side = desktop->clipboard_side();
  // A 2 × 2 device-independent bitmap, 32 bits a pixel, rows bottom up, with
  // an alpha mask.
  std::vector<std::byte> header(124);
  const auto put = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) header[at + static_cast<std::size_t>(i)] = std::byte((v >> (8 * i)) & 0xFF);
  };
  put(0, 124);
  put(4, 2);
  put(8, 2);
  put(12, 1 | (32u << 16));
  put(16, 3);
  put(40, 0x00FF0000u);
  put(44, 0x0000FF00u);
  put(48, 0x000000FFu);
  put(52, 0xFF000000u);
  // Bottom row first: blue, green, red, alpha.
  const std::vector<std::uint8_t> bits_raw = {0, 0, 255, 255, 0, 255, 0, 128, 255, 0, 0, 255, 1, 2, 3, 4};
  std::vector<std::byte> bits(bits_raw.size());
  std::memcpy(bits.data(), bits_raw.data(), bits.size());

  const DeviceContext dc = clipboard.screen_dc();
  ASSERT_TRUE(dc);
  EXPECT_EQ(side.counters().device_contexts, 1u);
  auto bitmap = clipboard.create_dib_bitmap(dc, header, bits);
  ASSERT_TRUE(bitmap.has_value());
  EXPECT_EQ(side.counters().live_bitmaps, 1u);
  // Too few bits, an unknown compression, a context that is not out.
  EXPECT_EQ(clipboard.create_dib_bitmap(dc, header, std::span(bits).first(15)).error().code, os_error::invalid_parameter);
  EXPECT_EQ(clipboard.create_dib_bitmap(DeviceContext{1}, header, bits).error().code, os_error::invalid_parameter);
  put(16, 1);
  EXPECT_EQ(clipboard.create_dib_bitmap(dc, header, bits).error().code, os_error::invalid_parameter);
  EXPECT_TRUE(clipboard.release_dc(dc));
  EXPECT_FALSE(clipboard.release_dc(dc));

  ASSERT_TRUE(clipboard.open().has_value());
  ASSERT_TRUE(clipboard.set_data(cf::bitmap, ClipboardData::of(*bitmap)).has_value());
  EXPECT_FALSE(clipboard.delete_bitmap(*bitmap));  // the clipboard's now
  EXPECT_EQ(enumerate(clipboard), (std::vector<ClipboardFormat>{cf::bitmap, cf::dib, cf::dibv5}));
  ASSERT_TRUE(clipboard.close().has_value());

  const auto pixels = side.bitmap();
  ASSERT_TRUE(pixels.has_value());
  EXPECT_EQ(pixels->rgba, (std::vector<std::uint8_t>{0, 0, 255, 255, 3, 2, 1, 4, 255, 0, 0, 255, 0, 255, 0, 128}));
  // CF_DIB: a 40-byte header and the rows bottom up again.
  const auto dib = side.data(cf::dib);
  ASSERT_TRUE(dib.has_value());
  ASSERT_GE(dib->size(), 56u);
  EXPECT_EQ(std::to_integer<int>((*dib)[0]), 40);
  EXPECT_EQ(std::memcmp(dib->data() + 40, bits.data(), bits.size()), 0);
  const auto dibv5 = side.data(cf::dibv5);
  ASSERT_TRUE(dibv5.has_value());
  EXPECT_EQ(std::to_integer<int>((*dibv5)[0]), 124);
  EXPECT_EQ(std::memcmp(dibv5->data() + 124, bits.data(), bits.size()), 0);
  const auto counters = side.counters();
  EXPECT_EQ(counters.live_bitmaps, 0u);
  EXPECT_EQ(counters.device_contexts, 0u);
}

TEST(SimClipboard, TopDownAndTwentyFourBitBitmaps) {
  auto desktop = clipboard_desktop();
  auto& clipboard = desktop->clipboard();
  std::vector<std::byte> header(40);
  const auto put = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) header[at + static_cast<std::size_t>(i)] = std::byte((v >> (8 * i)) & 0xFF);
  };
  put(0, 40);
  put(4, 1);
  put(8, static_cast<std::uint32_t>(-2));  // top down
  put(12, 1 | (24u << 16));
  // Rows padded to 4 bytes: top row red, bottom row blue.
  const std::uint8_t raw[] = {0, 0, 255, 0, 255, 0, 0, 0};
  std::vector<std::byte> bits(sizeof raw);
  std::memcpy(bits.data(), raw, sizeof raw);
  const DeviceContext dc = clipboard.screen_dc();
  auto bitmap = clipboard.create_dib_bitmap(dc, header, bits);
  ASSERT_TRUE(bitmap.has_value());
  ASSERT_TRUE(clipboard.open().has_value());
  ASSERT_TRUE(clipboard.set_data(cf::bitmap, ClipboardData::of(*bitmap)).has_value());
  ASSERT_TRUE(clipboard.close().has_value());
  EXPECT_TRUE(clipboard.release_dc(dc));
  EXPECT_EQ(desktop->clipboard_side().bitmap()->rgba, (std::vector<std::uint8_t>{255, 0, 0, 255, 0, 0, 255, 255}));
}

TEST(SimClipboard, FixtureSectionPlacesContents) {
  auto desktop = clipboard_desktop(R"({"clipboard": {"held": true, "contents": [
      {"format": 13, "text": "hi"},
      {"format": 13, "text_units": [104, 0, 120]},
      {"format": "HTML Format", "bytes": [60, 98, 62]}]}})");
  auto& side = desktop->clipboard_side();
  EXPECT_EQ(side.formats(), (std::vector<ClipboardFormat>{cf::unicode_text, cf::locale, cf::text, cf::oem_text,
                                                          0xC000}));
  // A later item of the same format replaced the first in its place.
  EXPECT_EQ(side.data(cf::unicode_text)->size(), 16u);
  EXPECT_EQ(std::memcmp(side.data(cf::unicode_text)->data(), utf16_bytes(std::u16string_view(u"h\0x", 3)).data(), 6), 0);
  EXPECT_EQ(desktop->clipboard().open().error().code, os_error::access_denied);

  for (const char* bad : {
           R"({"clipboard": {"contents": [{"format": 2, "bytes": [1]}]}})",
           R"({"clipboard": {"contents": [{"format": 13, "text": "a", "bytes": [1]}]}})",
           R"({"clipboard": {"contents": [{"format": 13, "bytes": [256]}]}})",
           R"({"clipboard": {"contents": [{"format": 0, "bytes": [1]}]}})",
           R"({"clipboard": {"registered": [""]}})",
           R"({"clipboard": {"held": 1}})",
           R"({"clipboard": {"owner": "x"}})",
       }) {
    EXPECT_FALSE(SimDesktop::from_text(bad).has_value()) << bad;
  }
  EXPECT_EQ(SimDesktop::from_text(R"({"clipboard": {"contents": [{"format": 13}]}})").error(),
            "clipboard.contents[0]: give exactly one of `text`, `text_units` and `bytes`");
}

TEST(SimClipboard, FaultsActOnClipboardCalls) {
  auto desktop = clipboard_desktop(R"({"faults": [{"call": "open_clipboard", "nth": 2, "fail": 5},
                                                  {"call": "get_dc", "null": true}]})");
  auto& clipboard = desktop->clipboard();
  ASSERT_TRUE(clipboard.open().has_value());
  ASSERT_TRUE(clipboard.close().has_value());
  EXPECT_EQ(clipboard.open().error().code, os_error::access_denied);
  EXPECT_FALSE(clipboard.screen_dc());
  EXPECT_EQ(desktop->clipboard_side().counters().device_contexts, 0u);
}

TEST(SimClipboard, TheAnonymousTokenIsPerThread) {
  auto desktop = clipboard_desktop();
  auto& clipboard = desktop->clipboard();
  ASSERT_TRUE(clipboard.open().has_value());
  ASSERT_TRUE(clipboard.impersonate_anonymous().has_value());
  bool other = true;
  std::thread([&] { other = ClipboardSide::thread_impersonating(); }).join();
  EXPECT_FALSE(other);
  EXPECT_TRUE(ClipboardSide::thread_impersonating());
  ASSERT_TRUE(clipboard.close().has_value());
  ASSERT_TRUE(clipboard.revert_to_self().has_value());
  EXPECT_FALSE(ClipboardSide::thread_impersonating());
  EXPECT_EQ(desktop->clipboard_side().counters().anonymous_closes, 1u);
}

}  // namespace
}  // namespace zor::platform::sim
