#include "lib/image/png_writer.h"

#include "lib/image/png_deflate.h"

#include <fmt/format.h>
#include <isa-l/igzip_lib.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <immintrin.h>
#endif

namespace zor::image {
namespace {

constexpr std::array<std::uint8_t, 8> kPngFileSignature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::size_t kStripBytes = 64 * 1024;
constexpr std::size_t kIdatBytes = 256 * 1024;
constexpr std::uint32_t kMaxSide = 0x7FFFFFFF;

enum : std::uint8_t { kNone = 0, kSub = 1, kUp = 2, kPaeth = 4 };

void put_u32(std::uint8_t* at, std::uint32_t value) {
  at[0] = static_cast<std::uint8_t>(value >> 24);
  at[1] = static_cast<std::uint8_t>(value >> 16);
  at[2] = static_cast<std::uint8_t>(value >> 8);
  at[3] = static_cast<std::uint8_t>(value);
}

std::uint32_t crc_of(const std::uint8_t* data, std::size_t size) {
  return static_cast<std::uint32_t>(crc32_z(0, data, size));
}

void append_chunk(std::vector<std::uint8_t>& png, const char (&type)[5], std::span<const std::uint8_t> data) {
  const std::size_t start = png.size();
  png.resize(start + 12 + data.size());
  std::uint8_t* at = png.data() + start;
  put_u32(at, static_cast<std::uint32_t>(data.size()));
  std::memcpy(at + 4, type, 4);
  if (!data.empty()) {
    std::memcpy(at + 8, data.data(), data.size());
  }
  put_u32(at + 8 + data.size(), crc_of(at + 4, 4 + data.size()));
}

void append_header(std::vector<std::uint8_t>& png, const PixelView& image) {
  png.insert(png.end(), kPngFileSignature.begin(), kPngFileSignature.end());
  std::array<std::uint8_t, 13> ihdr{};
  put_u32(ihdr.data(), image.width);
  put_u32(ihdr.data() + 4, image.height);
  ihdr[8] = 8;                            // bit depth
  ihdr[9] = image.channels == 4 ? 6 : 2;  // RGBA or RGB
  // compression, filter method and interlace stay 0
  append_chunk(png, "IHDR", ihdr);
}

std::uint32_t magnitude(std::uint8_t v) { return v < 128 ? v : 256u - v; }

struct Costs {
  std::uint64_t none = 0;
  std::uint64_t sub = 0;
  std::uint64_t up = 0;
};

// The three sums of one row in one pass.
Costs row_costs(const std::uint8_t* cur, const std::uint8_t* prev, std::size_t n, std::size_t bpp) {
  Costs costs;
  std::size_t i = 0;
  for (; i < bpp && i < n; ++i) {
    costs.none += magnitude(cur[i]);
    costs.sub += magnitude(cur[i]);
    costs.up += magnitude(static_cast<std::uint8_t>(cur[i] - prev[i]));
  }
#if defined(__SSE2__)
  // |v| of a signed byte is the smaller of v and -v taken unsigned; the sum
  // of absolute differences against zero adds 8 of them at a time.
  const __m128i zero = _mm_setzero_si128();
  __m128i none = zero;
  __m128i sub = zero;
  __m128i up = zero;
  for (; i + 16 <= n; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cur + i));
    const __m128i left = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cur + i - bpp));
    const __m128i above = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prev + i));
    const __m128i s = _mm_sub_epi8(x, left);
    const __m128i u = _mm_sub_epi8(x, above);
    none = _mm_add_epi64(none, _mm_sad_epu8(_mm_min_epu8(x, _mm_sub_epi8(zero, x)), zero));
    sub = _mm_add_epi64(sub, _mm_sad_epu8(_mm_min_epu8(s, _mm_sub_epi8(zero, s)), zero));
    up = _mm_add_epi64(up, _mm_sad_epu8(_mm_min_epu8(u, _mm_sub_epi8(zero, u)), zero));
  }
  const auto total = [](__m128i v) {
    return static_cast<std::uint64_t>(_mm_cvtsi128_si64(v)) +
           static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(v, v)));
  };
  costs.none += total(none);
  costs.sub += total(sub);
  costs.up += total(up);
#endif
  for (; i < n; ++i) {
    costs.none += magnitude(cur[i]);
    costs.sub += magnitude(static_cast<std::uint8_t>(cur[i] - cur[i - bpp]));
    costs.up += magnitude(static_cast<std::uint8_t>(cur[i] - prev[i]));
  }
  return costs;
}

std::uint8_t paeth_of(std::uint8_t a, std::uint8_t b, std::uint8_t c) {
  const int p = int{a} + b - c;
  const int pa = std::abs(p - a);
  const int pb = std::abs(p - b);
  const int pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

#if defined(__SSE2__)
// The Paeth predictor of 8 pixels' bytes in 16-bit lanes: with p = a + b - c,
// |p - a| = |b - c|, |p - b| = |a - c| and |p - c| = |(b - c) + (a - c)|.
__m128i paeth_lanes(__m128i a, __m128i b, __m128i c) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i bc = _mm_sub_epi16(b, c);
  const __m128i ac = _mm_sub_epi16(a, c);
  const __m128i pa = _mm_max_epi16(bc, _mm_sub_epi16(zero, bc));
  const __m128i pb = _mm_max_epi16(ac, _mm_sub_epi16(zero, ac));
  const __m128i sum = _mm_add_epi16(bc, ac);
  const __m128i pc = _mm_max_epi16(sum, _mm_sub_epi16(zero, sum));
  // a where pa <= pb and pa <= pc; else b where pb <= pc; else c.
  const __m128i not_a = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
  const __m128i not_b = _mm_cmpgt_epi16(pb, pc);
  const __m128i b_or_c = _mm_or_si128(_mm_andnot_si128(not_b, b), _mm_and_si128(not_b, c));
  return _mm_or_si128(_mm_andnot_si128(not_a, a), _mm_and_si128(not_a, b_or_c));
}

// The Paeth predictor of 16 bytes.
__m128i paeth_bytes(__m128i a, __m128i b, __m128i c) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i low = paeth_lanes(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero), _mm_unpacklo_epi8(c, zero));
  const __m128i high = paeth_lanes(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero), _mm_unpackhi_epi8(c, zero));
  return _mm_packus_epi16(low, high);
}

#endif

struct Counts {
  std::uint64_t none = 0;
  std::uint64_t sub = 0;
  std::uint64_t up = 0;
  std::uint64_t paeth = 0;
};

// The first pixel's bytes, with nothing to their left: Paeth predicts the
// byte above.
void count_head(const std::uint8_t* cur, const std::uint8_t* prev, std::size_t end, Counts& counts,
                std::uint8_t* paeth) {
  for (std::size_t i = 0; i < end; ++i) {
    counts.none += cur[i] != 0;
    counts.sub += cur[i] != 0;
    counts.up += cur[i] != prev[i];
    paeth[i] = static_cast<std::uint8_t>(cur[i] - prev[i]);
    counts.paeth += paeth[i] != 0;
  }
}

void count_tail(const std::uint8_t* cur, const std::uint8_t* prev, std::size_t from, std::size_t n, std::size_t bpp,
                Counts& counts, std::uint8_t* paeth) {
  for (std::size_t i = from; i < n; ++i) {
    counts.none += cur[i] != 0;
    counts.sub += cur[i] != cur[i - bpp];
    counts.up += cur[i] != prev[i];
    paeth[i] = static_cast<std::uint8_t>(cur[i] - paeth_of(cur[i - bpp], prev[i], prev[i - bpp]));
    counts.paeth += paeth[i] != 0;
  }
}

#if defined(__x86_64__)
// The predictor in 16 16-bit lanes at once.
__attribute__((target("avx2"))) __m256i paeth_lanes_avx2(__m256i a, __m256i b, __m256i c) {
  const __m256i bc = _mm256_sub_epi16(b, c);
  const __m256i ac = _mm256_sub_epi16(a, c);
  const __m256i pa = _mm256_abs_epi16(bc);
  const __m256i pb = _mm256_abs_epi16(ac);
  const __m256i pc = _mm256_abs_epi16(_mm256_add_epi16(bc, ac));
  const __m256i not_a = _mm256_or_si256(_mm256_cmpgt_epi16(pa, pb), _mm256_cmpgt_epi16(pa, pc));
  const __m256i not_b = _mm256_cmpgt_epi16(pb, pc);
  return _mm256_blendv_epi8(a, _mm256_blendv_epi8(b, c, not_b), not_a);
}

__attribute__((target("avx2"))) std::uint64_t lane_total(__m256i lanes) {
  const __m256i sums = _mm256_sad_epu8(lanes, _mm256_setzero_si256());
  return static_cast<std::uint64_t>(_mm256_extract_epi64(sums, 0)) +
         static_cast<std::uint64_t>(_mm256_extract_epi64(sums, 1)) +
         static_cast<std::uint64_t>(_mm256_extract_epi64(sums, 2)) +
         static_cast<std::uint64_t>(_mm256_extract_epi64(sums, 3));
}

// 32 bytes a step from `i`; the index reached.
__attribute__((target("avx2"))) std::size_t count_avx2(const std::uint8_t* cur, const std::uint8_t* prev,
                                                        std::size_t i, std::size_t n, std::size_t bpp,
                                                        Counts& counts, std::uint8_t* paeth) {
  const __m256i zero = _mm256_setzero_si256();
  // Zero bytes counted per byte lane, added up every 255 steps at most.
  __m256i lanes[4] = {zero, zero, zero, zero};
  std::uint64_t zeros[4] = {};
  const std::size_t start = i;
  unsigned steps = 0;
  for (; i + 32 <= n; i += 32) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cur + i));
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cur + i - bpp));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(prev + i));
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(prev + i - bpp));
    const __m256i low = paeth_lanes_avx2(_mm256_cvtepu8_epi16(_mm256_castsi256_si128(a)),
                                         _mm256_cvtepu8_epi16(_mm256_castsi256_si128(b)),
                                         _mm256_cvtepu8_epi16(_mm256_castsi256_si128(c)));
    const __m256i high = paeth_lanes_avx2(_mm256_cvtepu8_epi16(_mm256_extracti128_si256(a, 1)),
                                          _mm256_cvtepu8_epi16(_mm256_extracti128_si256(b, 1)),
                                          _mm256_cvtepu8_epi16(_mm256_extracti128_si256(c, 1)));
    // The pack works within 128-bit halves: put the four quarters back in order.
    const __m256i predicted = _mm256_permute4x64_epi64(_mm256_packus_epi16(low, high), 0xD8);
    const __m256i filtered = _mm256_sub_epi8(x, predicted);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(paeth + i), filtered);
    lanes[0] = _mm256_sub_epi8(lanes[0], _mm256_cmpeq_epi8(x, zero));
    lanes[1] = _mm256_sub_epi8(lanes[1], _mm256_cmpeq_epi8(x, a));
    lanes[2] = _mm256_sub_epi8(lanes[2], _mm256_cmpeq_epi8(x, b));
    lanes[3] = _mm256_sub_epi8(lanes[3], _mm256_cmpeq_epi8(filtered, zero));
    if (++steps == 255) {
      for (int k = 0; k < 4; ++k) zeros[k] += lane_total(lanes[k]), lanes[k] = zero;
      steps = 0;
    }
  }
  for (int k = 0; k < 4; ++k) zeros[k] += lane_total(lanes[k]);
  const std::uint64_t done = i - start;
  counts.none += done - zeros[0];
  counts.sub += done - zeros[1];
  counts.up += done - zeros[2];
  counts.paeth += done - zeros[3];
  return i;
}
#endif

#if defined(__SSE2__)
std::uint64_t lane_total(__m128i lanes) {
  const __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
  return static_cast<std::uint64_t>(_mm_cvtsi128_si64(sums)) +
         static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
}

// 16 bytes a step from `i`; the index reached.
std::size_t count_sse2(const std::uint8_t* cur, const std::uint8_t* prev, std::size_t i, std::size_t n,
                       std::size_t bpp, Counts& counts, std::uint8_t* paeth) {
  const __m128i zero = _mm_setzero_si128();
  __m128i lanes[4] = {zero, zero, zero, zero};
  std::uint64_t zeros[4] = {};
  const std::size_t start = i;
  unsigned steps = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cur + i));
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cur + i - bpp));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prev + i));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prev + i - bpp));
    const __m128i filtered = _mm_sub_epi8(x, paeth_bytes(a, b, c));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(paeth + i), filtered);
    lanes[0] = _mm_sub_epi8(lanes[0], _mm_cmpeq_epi8(x, zero));
    lanes[1] = _mm_sub_epi8(lanes[1], _mm_cmpeq_epi8(x, a));
    lanes[2] = _mm_sub_epi8(lanes[2], _mm_cmpeq_epi8(x, b));
    lanes[3] = _mm_sub_epi8(lanes[3], _mm_cmpeq_epi8(filtered, zero));
    if (++steps == 255) {
      for (int k = 0; k < 4; ++k) zeros[k] += lane_total(lanes[k]), lanes[k] = zero;
      steps = 0;
    }
  }
  for (int k = 0; k < 4; ++k) zeros[k] += lane_total(lanes[k]);
  const std::uint64_t done = i - start;
  counts.none += done - zeros[0];
  counts.sub += done - zeros[1];
  counts.up += done - zeros[2];
  counts.paeth += done - zeros[3];
  return i;
}
#endif

// How many filtered bytes are not zero, for None, Sub, Up and Paeth, in one
// pass that also writes the Paeth-filtered row to `paeth`. Large flat areas
// and text on them leave long runs of zeros, which deflate's matches cover
// best; the count ranks those rows better than sums of magnitudes do.
Counts row_nonzero(const std::uint8_t* cur, const std::uint8_t* prev, std::size_t n, std::size_t bpp,
                   std::uint8_t* paeth) {
  Counts counts;
  const std::size_t head = std::min(bpp, n);
  count_head(cur, prev, head, counts, paeth);
  std::size_t i = head;
#if defined(__x86_64__)
  static const bool has_avx2 = __builtin_cpu_supports("avx2");
  if (has_avx2) i = count_avx2(cur, prev, i, n, bpp, counts, paeth);
#endif
#if defined(__SSE2__)
  i = count_sse2(cur, prev, i, n, bpp, counts, paeth);
#endif
  count_tail(cur, prev, i, n, bpp, counts, paeth);
  return counts;
}

// Writes the filter type and the filtered row (n + 1 bytes) to `out`.
void filter_row(const std::uint8_t* cur, const std::uint8_t* prev, std::size_t n, std::size_t bpp,
                RowFilters filters, std::uint8_t* out) {
  std::uint8_t type = kUp;
  if (filters == RowFilters::compact) {
    const Counts counts = row_nonzero(cur, prev, n, bpp, out + 1);
    type = kNone;
    std::uint64_t best = counts.none;
    if (counts.sub < best) {
      type = kSub;
      best = counts.sub;
    }
    if (counts.up < best) {
      type = kUp;
      best = counts.up;
    }
    if (counts.paeth < best) {
      type = kPaeth;
    }
  } else if (filters == RowFilters::adaptive) {
    const Costs costs = row_costs(cur, prev, n, bpp);
    type = kNone;
    std::uint64_t best = costs.none;
    if (costs.sub < best) {
      type = kSub;
      best = costs.sub;
    }
    if (costs.up < best) {
      type = kUp;
    }
  }
  out[0] = type;
  std::uint8_t* row = out + 1;
  switch (type) {
    case kNone: std::memcpy(row, cur, n); break;
    case kSub: {
      const std::size_t head = std::min(bpp, n);
      std::memcpy(row, cur, head);
      for (std::size_t i = head; i < n; ++i) {
        row[i] = static_cast<std::uint8_t>(cur[i] - cur[i - bpp]);
      }
      break;
    }
    case kPaeth: break;  // written while counting
    default:
      for (std::size_t i = 0; i < n; ++i) {
        row[i] = static_cast<std::uint8_t>(cur[i] - prev[i]);
      }
      break;
  }
}

std::expected<void, std::string> check_encodable(const PixelView& image) {
  if (image.channels != 3 && image.channels != 4) {
    return std::unexpected(fmt::format("cannot encode a PNG of {} channels", image.channels));
  }
  if (image.width == 0 || image.height == 0 || image.width > kMaxSide || image.height > kMaxSide) {
    return std::unexpected(fmt::format("cannot encode a PNG of {}x{} pixels", image.width, image.height));
  }
  return {};
}

// IDAT chunks written in place at the end of the file: the deflate stream
// writes into the open chunk's window; a full window closes the chunk.
class IdatChunks {
 public:
  explicit IdatChunks(std::vector<std::uint8_t>& png) : png_(png) { open(); }

  std::uint8_t* out() { return png_.data() + end_; }
  std::size_t space() const { return limit_ - end_; }
  void advance_to(const std::uint8_t* next) { end_ = static_cast<std::size_t>(next - png_.data()); }
  void next_chunk() {
    close();
    open();
  }
  void close() {
    std::uint8_t* at = png_.data() + start_;
    const std::size_t length = end_ - start_ - 8;
    put_u32(at, static_cast<std::uint32_t>(length));
    const std::uint32_t crc = crc_of(at + 4, 4 + length);
    png_.resize(end_ + 4);
    put_u32(png_.data() + end_, crc);
  }

 private:
  void open() {
    start_ = png_.size();
    png_.resize(start_ + 8 + kIdatBytes);
    std::memcpy(png_.data() + start_ + 4, "IDAT", 4);
    end_ = start_ + 8;
    limit_ = png_.size();
  }

  std::vector<std::uint8_t>& png_;
  std::size_t start_ = 0;  // the chunk's length field
  std::size_t end_ = 0;    // where the stream writes next
  std::size_t limit_ = 0;  // end of the chunk's window
};

// The deflate library's vector code can return with the upper halves of the
// wide vector registers in use. Until they are cleared, every 128-bit vector
// instruction of ordinary compiled code that follows pays for a merge with
// them, which made the next screenshot's resize several times slower.
void clear_upper_vector_state() {
#if defined(__x86_64__)
  static const bool has_avx = __builtin_cpu_supports("avx");
  if (has_avx) {
    __asm__ volatile("vzeroupper" ::: "memory");
  }
#endif
}

struct Deflater {
  std::unique_ptr<isal_zstream> stream = std::make_unique<isal_zstream>();
  std::unique_ptr<std::uint8_t[]> level_buffer = std::make_unique_for_overwrite<std::uint8_t[]>(ISAL_DEF_LVL1_SMALL);

  Deflater() {
    isal_deflate_init(stream.get());
    stream->level = 1;
    stream->level_buf = level_buffer.get();
    stream->level_buf_size = ISAL_DEF_LVL1_SMALL;
    stream->gzip_flag = IGZIP_ZLIB;
    stream->flush = NO_FLUSH;
  }

  // Compresses `size` bytes into the chunks; `last` ends the stream.
  std::expected<void, std::string> feed(const std::uint8_t* data, std::size_t size, bool last, IdatChunks& chunks) {
    isal_zstream& s = *stream;
    do {
      const auto piece = static_cast<std::uint32_t>(std::min<std::size_t>(size, std::size_t{1} << 30));
      s.next_in = const_cast<std::uint8_t*>(data);
      s.avail_in = piece;
      s.end_of_stream = last && piece == size ? 1 : 0;
      data += piece;
      size -= piece;
      while (s.avail_in != 0 || (s.end_of_stream != 0 && s.internal_state.state != ZSTATE_END)) {
        if (chunks.space() == 0) {
          chunks.next_chunk();
        }
        s.next_out = chunks.out();
        s.avail_out = static_cast<std::uint32_t>(chunks.space());
        const std::uint32_t in_before = s.avail_in;
        const std::uint32_t out_before = s.avail_out;
        const int rc = isal_deflate(&s);
        clear_upper_vector_state();
        if (rc != COMP_OK) {
          return std::unexpected(fmt::format("PNG encoder: deflate failed ({})", rc));
        }
        chunks.advance_to(s.next_out);
        if (s.avail_in == in_before && s.avail_out == out_before && s.internal_state.state != ZSTATE_END) {
          return std::unexpected("PNG encoder: deflate made no progress");
        }
      }
    } while (size != 0);
    return {};
  }
};

}  // namespace

std::size_t filtered_size(const PixelView& image) { return (image.row_bytes() + 1) * image.height; }

void filter_image(const PixelView& image, RowFilters filters, std::uint8_t* out) {
  const std::size_t n = image.row_bytes();
  const std::vector<std::uint8_t> zeros(n, 0);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    const std::uint8_t* cur = image.data + y * n;
    filter_row(cur, y == 0 ? zeros.data() : cur - n, n, image.channels, filters, out + y * (n + 1));
  }
}

std::vector<std::uint8_t> png_around_zlib_stream(const PixelView& image, std::span<const std::uint8_t> zlib) {
  std::vector<std::uint8_t> png;
  png.reserve(zlib.size() + 64 + zlib.size() / kIdatBytes * 12);
  append_header(png, image);
  for (std::size_t at = 0; at < zlib.size(); at += kIdatBytes) {
    append_chunk(png, "IDAT", zlib.subspan(at, std::min(kIdatBytes, zlib.size() - at)));
  }
  append_chunk(png, "IEND", {});
  return png;
}

std::expected<std::vector<std::uint8_t>, std::string> write_png(const PixelView& image, RowFilters filters) {
  if (auto checked = check_encodable(image); !checked) {
    return std::unexpected(checked.error());
  }
  const std::size_t n = image.row_bytes();
  const std::size_t strip_rows = std::max<std::size_t>(1, kStripBytes / (n + 1));
  const std::vector<std::uint8_t> zeros(n, 0);
  auto strip = std::make_unique_for_overwrite<std::uint8_t[]>(strip_rows * (n + 1));
  std::vector<std::uint8_t> png;
  if (filters == RowFilters::compact) {
    // Screenshots sent out: our deflate, whose matches look at the row above first.
    RowDeflater deflater(n + 1);
    std::vector<std::uint8_t> zlib;
    zlib.reserve(image.size() / 8 + 1024);
    // Bigger strips than igzip's: each one moves the window's 32 KiB of history.
    const std::size_t deflate_rows = std::max<std::size_t>(1, 4 * kStripBytes / (n + 1));
    for (std::uint32_t y = 0; y < image.height;) {
      const auto rows = static_cast<std::uint32_t>(std::min<std::size_t>(deflate_rows, image.height - y));
      std::uint8_t* at = deflater.input(rows * (n + 1));
      for (std::uint32_t r = 0; r < rows; ++r, ++y) {
        const std::uint8_t* cur = image.data + y * n;
        filter_row(cur, y == 0 ? zeros.data() : cur - n, n, image.channels, filters, at + r * (n + 1));
      }
      deflater.commit(rows * (n + 1), y == image.height, zlib);
    }
    png.reserve(zlib.size() + 64 + zlib.size() / kIdatBytes * 12);
    append_header(png, image);
    for (std::size_t at = 0; at < zlib.size(); at += kIdatBytes) {
      append_chunk(png, "IDAT", std::span(zlib).subspan(at, std::min(kIdatBytes, zlib.size() - at)));
    }
    append_chunk(png, "IEND", {});
    return png;
  }
  Deflater deflater;

  png.reserve(image.size() / 8 + kIdatBytes + 1024);
  append_header(png, image);
  IdatChunks chunks(png);
  for (std::uint32_t y = 0; y < image.height;) {
    const auto rows = static_cast<std::uint32_t>(std::min<std::size_t>(strip_rows, image.height - y));
    for (std::uint32_t r = 0; r < rows; ++r, ++y) {
      const std::uint8_t* cur = image.data + y * n;
      filter_row(cur, y == 0 ? zeros.data() : cur - n, n, image.channels, filters, strip.get() + r * (n + 1));
    }
    if (auto fed = deflater.feed(strip.get(), rows * (n + 1), y == image.height, chunks); !fed) {
      return std::unexpected(fed.error());
    }
  }
  chunks.close();
  append_chunk(png, "IEND", {});
  return png;
}

}  // namespace zor::image
