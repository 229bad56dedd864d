#include <gtest/gtest.h>

#include "driver/core/capture/capture_id.h"

namespace zor::driver::core::capture {
namespace {

const RegistryId kId{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};

TEST(CaptureIdTest, DisplayAndParseAgree) {
  struct Case {
    CaptureId id;
    std::string text;
  };
  const Case cases[] = {
      {{kId, 0}, "capture_00112233445566778899aabbccddeeff_0000000000000000"},
      {{kId, 0x2a}, "capture_00112233445566778899aabbccddeeff_000000000000002a"},
      {{RegistryId{}, UINT64_MAX}, "capture_00000000000000000000000000000000_ffffffffffffffff"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(capture_id_display(c.id), c.text);
    EXPECT_EQ(c.text.size(), kCaptureIdLength);
    EXPECT_EQ(parse_capture_id(c.text), c.id);
  }
  // Either letter case reads as the same identifier.
  EXPECT_EQ(parse_capture_id("capture_00112233445566778899AABBCCDDEEFF_000000000000002A"), (CaptureId{kId, 0x2a}));
  EXPECT_EQ(parse_capture_id("capture_00112233445566778899AaBbCcDdEeFf_000000000000002a"), (CaptureId{kId, 0x2a}));
}

TEST(CaptureIdTest, RefusesEveryOtherForm) {
  const std::string good = "capture_00112233445566778899aabbccddeeff_000000000000002a";
  const std::string cases[] = {
      "",
      "capture_",
      "capture_00112233445566778899aabbccddeeff",                     // no sequence
      good.substr(0, 56),                                             // 56 characters
      good + "0",                                                     // 58 characters
      "Capture_00112233445566778899aabbccddeeff_000000000000002a",    // prefix case
      "capture-00112233445566778899aabbccddeeff_000000000000002a",    // prefix separator
      "capture_00112233445566778899aabbccddeeff-000000000000002a",    // missing underscore
      "capture_0011223344556677_899aabbccddeeff_000000000000002a",    // first "_" too early
      "capture_00112233445566778899aabbccddeef_f000000000000002a",    // "_" at character 39
      "capture_00112233445566778899aabbccddeeff0_00000000000002a",    // "_" at character 41
      "capture_00112233445566778899aabbccddeegg_000000000000002a",    // not hexadecimal
      "capture_00112233445566778899aabbccddeeff_00000000000000 a",    // blank in the sequence
      "capture_00112233445566778899aabbccddeeff_+00000000000002a",    // sign
      "capture_00112233445566778899aabbccddee\xc3\xa9_000000000000002a",  // non-ASCII, 57 bytes
      " capture_00112233445566778899aabbccddeeff_000000000000002a",
  };
  for (const auto& text : cases) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_capture_id(text).has_value());
  }
}

}  // namespace
}  // namespace zor::driver::core::capture
