// Feeds arbitrary bytes to the capture registry: as a capture identifier's
// text, and as a screenshot registered with the size its own header claims
// (so that the full decode runs). Registration must succeed or fail with one
// of its errors (never a busy decode gate: nothing else decodes here); a
// registered capture must be found and resolve once; the session's cleanup
// leaves no binding and no generation entry behind. Any crash, sanitizer
// report or broken invariant is a failure.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "driver/core/capture/capture_id.h"
#include "lib/image/png_check.h"
#include "driver/core/capture/registry.h"

namespace capture = zor::driver::core::capture;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto id = capture::parse_capture_id(text)) {
    if (capture::parse_capture_id(capture::capture_id_display(*id)) != id) {
      std::abort();
    }
  }

  static zor::ManualClock clock;
  // Small limits keep a decode of a hostile header fast.
  static const auto registry =
      capture::CaptureRegistry::create({.max_decode_bytes = 64u << 20, .max_width = 4096, .max_height = 4096}, clock)
          .value();
  const std::vector<std::uint8_t> png(data, data + size);
  auto header = zor::image::read_png_header(png, {4096, 4096, 64u << 20});
  const std::uint32_t width = header ? header->width : 1;
  const std::uint32_t height = header ? header->height : 1;
  const zor::Json arguments{{"_session_id", "fuzz"}};
  auto id = registry->register_capture(arguments, png, capture::CaptureTarget::desktop(),
                                       {1.0, 1.0, width, height, width, height});
  if (!id && (id.error() == capture::CaptureRegistryError::decode_busy ||
              id.error() == capture::CaptureRegistryError::decode_cancelled)) {
    std::abort();
  }
  if (id) {
    auto parsed = capture::parse_capture_id(*id);
    auto key = registry->capture_session_key(arguments);
    if (!parsed || !key || !registry->lookup_capture(*parsed, *key)) {
      std::abort();
    }
    if (!registry->resolve_capture_point({capture::CaptureTarget::desktop(), *key, *parsed, width, height, 0, 0})) {
      std::abort();
    }
  }
  registry->retire_session_captures("fuzz");
  if (registry->live_count() != 0 || registry->session_count() != 0) {
    std::abort();
  }
  return 0;
}
