#include "infra/device-agent/platform/windows/screen_capture.h"

#include <algorithm>
#include <bit>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif
#include <cstring>
#include <string>

#include "infra/device-agent/audio/windows.h"
#include "platform/platform.h"

namespace zor::infra::device_agent::platform {
namespace {

namespace seam = zor::platform;

shared::AgentError os_error_text(std::string message) { return shared::AgentError::py("OSError", std::move(message)); }

}  // namespace

shared::AgentError py_os_error_from_windows(const seam::Errors& errors, std::string_view what, seam::HResult code) {
  return audio::py_os_error_from_windows(errors, what, code, std::nullopt);
}

namespace {

// One row: four pixels at a time as 32-bit words (16 bytes blue, green,
// red, extra in; 12 bytes red, green, blue out, as three words), the rest
// one by one.
void bgra_row_to_rgb(const std::byte* in, std::uint8_t* out, std::size_t width) {
  const auto rgb = [](std::uint32_t pixel) {  // 0xXXRRGGBB to 0x00BBGGRR: bytes red, green, blue
    return ((pixel >> 16) & 0xFFu) | (pixel & 0xFF00u) | ((pixel & 0xFFu) << 16);
  };
  std::size_t x = 0;
  for (; x + 4 <= width; x += 4) {
    std::uint32_t p[4];
    std::memcpy(p, in + x * 4, sizeof p);
    if constexpr (std::endian::native == std::endian::big) {
      for (auto& v : p) v = std::byteswap(v);
    }
    const std::uint32_t a = rgb(p[0]);
    const std::uint32_t b = rgb(p[1]);
    const std::uint32_t c = rgb(p[2]);
    const std::uint32_t d = rgb(p[3]);
    std::uint32_t words[3] = {a | (b << 24), (b >> 8) | (c << 16), (c >> 16) | (d << 8)};
    if constexpr (std::endian::native == std::endian::big) {
      for (auto& v : words) v = std::byteswap(v);
    }
    std::memcpy(out + x * 3, words, sizeof words);
  }
  for (; x < width; ++x) {
    out[x * 3] = static_cast<std::uint8_t>(in[x * 4 + 2]);
    out[x * 3 + 1] = static_cast<std::uint8_t>(in[x * 4 + 1]);
    out[x * 3 + 2] = static_cast<std::uint8_t>(in[x * 4]);
  }
}

#if defined(__x86_64__) || defined(__i386__)
// Sixteen pixels at a time with SSSE3's byte shuffle: four 16-byte loads,
// each shuffled to 12 bytes red, green, blue (the last four zero), merged
// into three 16-byte stores. Only called where the processor has SSSE3.
__attribute__((target("ssse3"))) void bgra_row_to_rgb_ssse3(const std::byte* in, std::uint8_t* out,
                                                             std::size_t width) {
  const __m128i order = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  std::size_t x = 0;
  for (; x + 16 <= width; x += 16) {
    const std::byte* from = in + x * 4;
    const __m128i a = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from)), order);
    const __m128i b = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 16)), order);
    const __m128i c = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 32)), order);
    const __m128i d = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 48)), order);
    std::uint8_t* to = out + x * 3;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm_or_si128(a, _mm_slli_si128(b, 12)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 16), _mm_or_si128(_mm_srli_si128(b, 4), _mm_slli_si128(c, 8)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 32), _mm_or_si128(_mm_srli_si128(c, 8), _mm_slli_si128(d, 4)));
  }
  bgra_row_to_rgb(in + x * 4, out + x * 3, width - x);
}

bool has_ssse3() {
  static const bool present = __builtin_cpu_supports("ssse3");
  return present;
}
#endif

}  // namespace

std::vector<std::uint8_t> bgra_rows_to_rgb(std::span<const std::byte> source, std::uint32_t width,
                                           std::uint32_t height, std::size_t stride) {
  const std::size_t row_bytes = std::size_t{width} * 4;
  std::vector<std::uint8_t> rgb(std::size_t{width} * height * 3);
  for (std::size_t row = 0; row < height; ++row) {
    const std::size_t start = row * stride;
    if (start > source.size() || source.size() - start < row_bytes) break;
#if defined(__x86_64__) || defined(__i386__)
    if (has_ssse3()) {
      bgra_row_to_rgb_ssse3(source.data() + start, rgb.data() + row * std::size_t{width} * 3, width);
      continue;
    }
#endif
    bgra_row_to_rgb(source.data() + start, rgb.data() + row * std::size_t{width} * 3, width);
  }
  return rgb;
}

void bgra_rows_to_rgb_into(std::span<const std::byte> source, std::size_t stride, std::uint32_t width,
                           std::uint32_t left, std::uint32_t top, std::uint32_t right, std::uint32_t bottom,
                           std::span<std::uint8_t> rgb) {
  right = std::min(right, width);
  if (left >= right || top >= bottom) return;
  const std::size_t picture_row = std::size_t{width} * 3;
  const std::size_t count = right - left;
  for (std::size_t row = top; row < bottom; ++row) {
    const std::size_t start = row * stride + std::size_t{left} * 4;
    const std::size_t at = row * picture_row + std::size_t{left} * 3;
    if (start > source.size() || source.size() - start < count * 4) break;
    if (at > rgb.size() || rgb.size() - at < count * 3) break;
#if defined(__x86_64__) || defined(__i386__)
    if (has_ssse3()) {
      bgra_row_to_rgb_ssse3(source.data() + start, rgb.data() + at, static_cast<std::uint32_t>(count));
      continue;
    }
#endif
    bgra_row_to_rgb(source.data() + start, rgb.data() + at, static_cast<std::uint32_t>(count));
  }
}

std::expected<ScreenPicture, shared::AgentError> agent_capture_screen_gdi(seam::Platform& platform, std::int32_t x,
                                                                          std::int32_t y, std::int32_t width,
                                                                          std::int32_t height) {
  if (width <= 0 || height <= 0) return std::unexpected(os_error_text("no screen"));
  auto& gdi = platform.gdi();
  const seam::DeviceContext screen = gdi.screen_dc();
  if (!screen || screen == seam::kInvalidDeviceContext) {
    return std::unexpected(os_error_text("the screen gave no picture"));
  }
  // A failed creation is not checked here: it shows as a failed copy or
  // read below, and the release calls take null handles harmlessly.
  const seam::DeviceContext memory = gdi.create_compatible_dc(screen);
  const seam::Bitmap bitmap = gdi.create_compatible_bitmap(screen, width, height);
  const seam::Bitmap previous = gdi.select_object(memory, bitmap);
  const auto release = [&] {
    // A bitmap still selected into the memory DC (its previous object did
    // not go back) cannot be deleted before the DC: it goes after it.
    const bool bitmap_deleted = gdi.delete_object(bitmap);
    (void)gdi.delete_dc(memory);
    if (!bitmap_deleted && bitmap) (void)gdi.delete_object(bitmap);
    (void)gdi.release_dc(seam::WindowId{}, screen);
  };
  if (memory && bitmap && !previous) {
    // The bitmap is not in the DC: a copy would land in the DC's stock
    // bitmap and the read would answer a black picture as the screen.
    release();
    return std::unexpected(os_error_text("the screen's pixels did not come back"));
  }
  const bool copied = gdi.bit_blt(memory, 0, 0, width, height, screen, x, y,
                                  seam::raster_op::src_copy | seam::raster_op::capture_blt);
  // The copy's own error, before the releases below can replace it.
  const std::uint32_t copy_error = copied ? 0 : platform.errors().last_error();
  (void)gdi.select_object(memory, previous);
  if (!copied) {
    release();
    return std::unexpected(py_os_error_from_windows(platform.errors(), "BitBlt", seam::hresult_from_os_error(copy_error)));
  }
  const std::uint64_t bytes = std::uint64_t{static_cast<std::uint32_t>(width)} * static_cast<std::uint32_t>(height) * 4;
  if (bytes > kMaxGdiCaptureBytes) {
    release();
    return std::unexpected(os_error_text("the screen's pixels did not come back"));
  }
  std::vector<std::byte> pixels(static_cast<std::size_t>(bytes));
  const std::int32_t lines = gdi.get_di_bits(memory, bitmap, 0, static_cast<std::uint32_t>(height), pixels,
                                             seam::DibRequest{width, -height});
  release();
  if (lines < height) return std::unexpected(os_error_text("the screen's pixels did not come back"));
  const auto w = static_cast<std::uint32_t>(width);
  const auto h = static_cast<std::uint32_t>(height);
  return ScreenPicture{bgra_rows_to_rgb(pixels, w, h, std::size_t{w} * 4), w, h};
}

}  // namespace zor::infra::device_agent::platform
