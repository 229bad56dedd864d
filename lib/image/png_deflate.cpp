#include "lib/image/png_deflate.h"

#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace zor::image {
namespace {

constexpr std::size_t kWindow = 32768;
constexpr std::size_t kMaxMatch = 258;
constexpr std::size_t kMinMatch = 4;
constexpr int kHashBits = 15;
// Candidates looked at along the hash chain, the nearest first: one, the
// last place the same four bytes were seen, keeps the speed.
constexpr std::size_t kChain = 1;
constexpr std::size_t kBlockTokens = 16 * 1024;
// Positions of a match that go into the hash, from its start (and its last
// one); the rest of a long match (a run) is skipped.
constexpr std::size_t kInsert = 2;
// Bytes readable past the data's end (the four-byte hash reads).
constexpr std::size_t kPadding = 16;
constexpr int kLitLenSymbols = 286;
constexpr int kDistSymbols = 30;
constexpr int kCodeLenSymbols = 19;

constexpr std::array<std::uint16_t, 29> kLengthBase{3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                    31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<std::uint8_t, 29> kLengthExtra{0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                    2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<std::uint16_t, 30> kDistBase{1,    2,    3,    4,    5,    7,     9,     13,    17,    25,
                                                  33,   49,   65,   97,   129,  193,   257,   385,   513,   769,
                                                  1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<std::uint8_t, 30> kDistExtra{0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                  6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr std::array<std::uint8_t, 19> kCodeLenOrder{16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

struct Tables {
  std::array<std::uint8_t, kMaxMatch + 1> length_code{};  // by length: code - 257
  std::array<std::uint8_t, 512> dist_code{};              // by distance - 1: below 256, then 256 + (d >> 7)

  constexpr Tables() {
    for (std::size_t c = 0; c < kLengthBase.size(); ++c) {
      const std::size_t end = c + 1 < kLengthBase.size() ? kLengthBase[c + 1] : kMaxMatch + 1;
      for (std::size_t len = kLengthBase[c]; len < end; ++len) length_code[len] = static_cast<std::uint8_t>(c);
    }
    length_code[kMaxMatch] = 28;  // 258 has a code of its own (227 + 31 would be 258 too)
    for (std::size_t c = 0; c < kDistBase.size(); ++c) {
      const std::size_t first = kDistBase[c] - 1u;
      const std::size_t count = std::size_t{1} << kDistExtra[c];
      for (std::size_t d = first; d < first + count; ++d) {
        if (d < 256) {
          dist_code[d] = static_cast<std::uint8_t>(c);
        } else {
          dist_code[256 + (d >> 7)] = static_cast<std::uint8_t>(c);
        }
      }
    }
  }

  constexpr unsigned dist_symbol(std::uint32_t dist) const {
    const std::uint32_t d = dist - 1;
    return d < 256 ? dist_code[d] : dist_code[256 + (d >> 7)];
  }
};

constexpr Tables kTables;
constexpr const Tables& tables() { return kTables; }

// Code lengths of at most `limit` bits for the symbols of non-zero
// frequency, forming a complete code (the Kraft sum exactly 1). At least two
// symbols must have a non-zero frequency.
void limited_lengths(const std::uint32_t* freq, int n, int limit, std::uint8_t* lengths) {
  std::array<int, kLitLenSymbols> leaves{};
  int m = 0;
  for (int s = 0; s < n; ++s) {
    lengths[s] = 0;
    if (freq[s] != 0) leaves[m++] = s;
  }
  std::sort(leaves.begin(), leaves.begin() + m, [&](int a, int b) { return freq[a] != freq[b] ? freq[a] < freq[b] : a < b; });
  // Two queues: the leaves in order, the inner nodes as they are made (their
  // weights never decrease). Node k < m is leaf k; inner node j is m + j.
  std::array<std::uint64_t, 2 * kLitLenSymbols> weight{};
  std::array<int, 2 * kLitLenSymbols> parent{};
  for (int k = 0; k < m; ++k) weight[k] = freq[leaves[k]];
  int next_leaf = 0;
  int next_inner = m;
  int made = m;
  const auto take = [&]() {
    if (next_leaf < m && (next_inner >= made || weight[next_leaf] <= weight[next_inner])) return next_leaf++;
    return next_inner++;
  };
  while (made < 2 * m - 1) {
    const int a = take();
    const int b = take();
    weight[made] = weight[a] + weight[b];
    parent[a] = made;
    parent[b] = made;
    ++made;
  }
  std::array<int, 2 * kLitLenSymbols> depth{};
  depth[made - 1] = 0;
  for (int k = made - 2; k >= 0; --k) depth[k] = depth[parent[k]] + 1;
  // Too long: cut to the limit, then lengthen the longest codes under it
  // (the rarest first) until the Kraft sum is back to 1 or below ...
  const std::uint64_t full = std::uint64_t{1} << limit;
  std::uint64_t kraft = 0;
  std::array<int, kLitLenSymbols> len{};
  for (int k = 0; k < m; ++k) {
    len[k] = std::min(depth[k], limit);
    kraft += std::uint64_t{1} << (limit - len[k]);
  }
  while (kraft > full) {
    int pick = -1;
    for (int k = 0; k < m; ++k) {
      if (len[k] < limit && (pick < 0 || len[k] > len[pick])) pick = k;
    }
    ++len[pick];
    kraft -= std::uint64_t{1} << (limit - len[pick]);
  }
  // ... and shorten the longest that fit (the most frequent first) to make it exactly 1.
  while (kraft < full) {
    int pick = -1;
    for (int k = m - 1; k >= 0; --k) {
      if (len[k] > 1 && (std::uint64_t{1} << (limit - len[k])) <= full - kraft && (pick < 0 || len[k] > len[pick])) {
        pick = k;
      }
    }
    kraft += std::uint64_t{1} << (limit - len[pick]);
    --len[pick];
  }
  for (int k = 0; k < m; ++k) lengths[leaves[k]] = static_cast<std::uint8_t>(len[k]);
}

// Canonical codes, bit-reversed for deflate's least-significant-first order.
void canonical_codes(const std::uint8_t* lengths, int n, std::uint16_t* codes) {
  std::array<std::uint16_t, 16> count{};
  for (int s = 0; s < n; ++s) ++count[lengths[s]];
  count[0] = 0;
  std::array<std::uint16_t, 16> next{};
  std::uint32_t code = 0;
  for (int bits = 1; bits < 16; ++bits) {
    code = (code + count[bits - 1]) << 1;
    next[bits] = static_cast<std::uint16_t>(code);
  }
  for (int s = 0; s < n; ++s) {
    const int l = lengths[s];
    if (l == 0) {
      codes[s] = 0;
      continue;
    }
    const std::uint32_t c = next[l]++;
    std::uint32_t reversed = 0;
    for (int b = 0; b < l; ++b) reversed |= ((c >> b) & 1u) << (l - 1 - b);
    codes[s] = static_cast<std::uint16_t>(reversed);
  }
}

// At least two used symbols, so that every code is complete with two or more codes.
void ensure_two(std::uint32_t* freq, int n) {
  int used = 0;
  for (int s = 0; s < n; ++s) used += freq[s] != 0 ? 1 : 0;
  for (int s = 0; used < 2 && s < n; ++s) {
    if (freq[s] == 0) {
      freq[s] = 1;
      ++used;
    }
  }
}

class BitWriter {
 public:
  explicit BitWriter(std::uint8_t* at) : at_(at) {}
  // `count` up to 56; `bits` has nothing above them. Fewer than 8 bits stay
  // in the accumulator; eight bytes are stored each time, of which the
  // finished ones are kept (the output has room for them).
  void put(std::uint64_t bits, unsigned count) {
    acc_ |= bits << used_;
    used_ += count;
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(at_, &acc_, 8);
    } else {
      for (int k = 0; k < 8; ++k) at_[k] = static_cast<std::uint8_t>(acc_ >> (8 * k));
    }
    const unsigned bytes = used_ >> 3;
    at_ += bytes;
    acc_ = bytes == 8 ? 0 : acc_ >> (8 * bytes);
    used_ &= 7;
  }
  // Whole bytes out; fewer than 8 bits stay.
  void drain() {
    while (used_ >= 8) {
      *at_++ = static_cast<std::uint8_t>(acc_);
      acc_ >>= 8;
      used_ -= 8;
    }
  }
  void pad_to_byte() {
    if (used_ % 8 != 0) used_ += 8 - used_ % 8;
    drain();
  }
  std::uint8_t* at() const { return at_; }
  void set_at(std::uint8_t* at) { at_ = at; }
  std::uint64_t acc_ = 0;
  unsigned used_ = 0;

 private:
  std::uint8_t* at_;
};

std::uint32_t load32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

std::uint64_t load64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// How many bytes from `a` equal those from `b`, up to `limit`.
std::size_t match_length(const std::uint8_t* a, const std::uint8_t* b, std::size_t limit) {
  std::size_t len = 0;
  while (len + 8 <= limit) {
    const std::uint64_t x = load64(a + len) ^ load64(b + len);
    if (x != 0) {
      if constexpr (std::endian::native == std::endian::little) {
        return len + static_cast<std::size_t>(std::countr_zero(x)) / 8;
      } else {
        return len + static_cast<std::size_t>(std::countl_zero(x)) / 8;
      }
    }
    len += 8;
  }
  while (len < limit && a[len] == b[len]) ++len;
  return len;
}

std::uint32_t hash4(std::uint32_t v) { return (v * 0x9E3779B1u) >> (32 - kHashBits); }

}  // namespace

struct RowDeflater::State {
  std::size_t stride;
  std::vector<std::uint8_t> buf;  // the window's history, then the bytes not yet compressed
  std::size_t filled = 0;         // bytes of `buf` in use
  std::size_t pos = 0;            // the next byte to compress, in `buf`
  std::uint64_t base = 0;         // stream offset of buf[0]
  std::vector<std::uint32_t> head = std::vector<std::uint32_t>(std::size_t{1} << kHashBits, 0);
  std::vector<std::uint32_t> prev = std::vector<std::uint32_t>(kWindow, 0);
  std::vector<std::uint32_t> tokens = std::vector<std::uint32_t>(kBlockTokens);
  std::size_t token_count = 0;
  std::array<std::uint32_t, kLitLenSymbols> lit_freq{};
  std::array<std::uint32_t, kDistSymbols> dist_freq{};
  std::vector<std::uint8_t> scratch = std::vector<std::uint8_t>(kBlockTokens * 6 + 2048);
  std::uint64_t bit_acc = 0;
  unsigned bit_used = 0;
  std::uint32_t adler = 1;
  bool started = false;


  explicit State(std::size_t row_stride) : stride(row_stride) {}

  struct Match {
    std::size_t len = 0;
    std::uint32_t dist = 0;
  };

  // The longest match at buf[i] of at most `limit` bytes, looking along the
  // hash chain of the next four bytes, then one row above (taken only when
  // longer: nearer distances cost fewer bits); records i in the hash.
  Match find(std::size_t i, std::size_t limit) {
    const std::uint8_t* p = buf.data() + i;
    const std::uint64_t at = base + i;
    const auto at32 = static_cast<std::uint32_t>(at);
    const std::uint32_t cur = load32(p);
    std::uint32_t& slot = head[hash4(cur)];
    std::uint32_t candidate = slot;
    prev[at32 & (kWindow - 1)] = candidate;
    slot = at32;
    Match best;
    if (limit < kMinMatch) return best;
    std::uint32_t last = 0;
    for (std::size_t depth = 0; depth < kChain && best.len < limit; ++depth) {
      const std::uint32_t dist = at32 - candidate;
      // Past the window, beyond the start, or a stale link: the chain ends.
      if (dist <= last || dist > kWindow || dist > at) break;
      last = dist;
      // A longer match must also hold the byte where the best one ends.
      if (dist != stride && p[best.len] == (p - dist)[best.len] && load32(p - dist) == cur) {
        const std::size_t len = match_length(p, p - dist, limit);
        if (len > best.len) {
          best.len = len;
          best.dist = dist;
        }
      }
      candidate = prev[candidate & (kWindow - 1)];
    }
    // The row above, where it gives a longer match than the nearer ones.
    if (best.len < limit && stride <= kWindow && at >= stride && p[best.len] == (p - stride)[best.len] &&
        load32(p - stride) == cur) {
      const std::size_t len = match_length(p, p - stride, limit);
      if (len > best.len) {
        best.len = len;
        best.dist = static_cast<std::uint32_t>(stride);
      }
    }
    if (best.len < kMinMatch) best.len = 0;
    return best;
  }

  void insert(std::size_t i) {
    const auto at32 = static_cast<std::uint32_t>(base + i);
    std::uint32_t& slot = head[hash4(load32(buf.data() + i))];
    prev[at32 & (kWindow - 1)] = slot;
    slot = at32;
  }

  void literal(std::uint8_t byte, std::vector<std::uint8_t>& out) {
    tokens[token_count++] = byte;
    ++lit_freq[byte];
    if (token_count == kBlockTokens) write_block(false, out);
  }

  void match(const Match& m, std::vector<std::uint8_t>& out) {
    tokens[token_count++] = static_cast<std::uint32_t>(m.len << 16) | m.dist;
    ++lit_freq[257 + tables().length_code[m.len]];
    ++dist_freq[tables().dist_symbol(m.dist)];
    if (token_count == kBlockTokens) write_block(false, out);
  }

  // Compresses buf[pos, stop); matches reach at most to `end`. Greedy: the
  // longest match found is taken.
  void compress(std::size_t stop, std::size_t end, std::vector<std::uint8_t>& out) {
    std::size_t i = pos;
    while (i < stop) {
      const Match m = find(i, std::min(kMaxMatch, end - i));
      if (m.len == 0) {
        literal(buf[i], out);
        ++i;
        continue;
      }
      const std::size_t match_end = i + m.len;
      match(m, out);
      // Its first positions go into the hash, and its last one, so that a
      // run goes on at the distance of one byte, the cheapest to write.
      const std::size_t insert_end = std::min(match_end, i + kInsert);
      for (std::size_t k = i + 1; k < insert_end; ++k) insert(k);
      if (match_end - 1 >= insert_end) insert(match_end - 1);
      i = match_end;
    }
    pos = i;
  }

  void write_block(bool last, std::vector<std::uint8_t>& out) {
    lit_freq[256] = 1;
    ensure_two(lit_freq.data(), kLitLenSymbols);
    ensure_two(dist_freq.data(), kDistSymbols);
    std::array<std::uint8_t, kLitLenSymbols> lit_len{};
    std::array<std::uint8_t, kDistSymbols> dist_len{};
    limited_lengths(lit_freq.data(), kLitLenSymbols, 15, lit_len.data());
    limited_lengths(dist_freq.data(), kDistSymbols, 15, dist_len.data());
    int hlit = kLitLenSymbols;
    while (hlit > 257 && lit_len[hlit - 1] == 0) --hlit;
    int hdist = kDistSymbols;
    while (hdist > 1 && dist_len[hdist - 1] == 0) --hdist;

    // The code lengths, run-length coded with 16 (repeat the last 3-6
    // times), 17 (3-10 zeros) and 18 (11-138 zeros).
    std::array<std::uint8_t, kLitLenSymbols + kDistSymbols> all{};
    std::copy_n(lit_len.begin(), hlit, all.begin());
    std::copy_n(dist_len.begin(), hdist, all.begin() + hlit);
    const int total = hlit + hdist;
    std::array<std::uint8_t, kLitLenSymbols + kDistSymbols> rle_sym{};
    std::array<std::uint8_t, kLitLenSymbols + kDistSymbols> rle_extra{};
    int rle = 0;
    std::array<std::uint32_t, kCodeLenSymbols> cl_freq{};
    const auto emit = [&](int sym, int extra) {
      rle_sym[rle] = static_cast<std::uint8_t>(sym);
      rle_extra[rle] = static_cast<std::uint8_t>(extra);
      ++rle;
      ++cl_freq[sym];
    };
    for (int i = 0; i < total;) {
      const std::uint8_t v = all[i];
      int run = 1;
      while (i + run < total && all[i + run] == v) ++run;
      i += run;
      if (v == 0) {
        while (run >= 11) {
          const int r = std::min(run, 138);
          emit(18, r - 11);
          run -= r;
        }
        if (run >= 3) {
          emit(17, run - 3);
          run = 0;
        }
        while (run-- > 0) emit(0, 0);
      } else {
        emit(v, 0);
        --run;
        while (run >= 3) {
          const int r = std::min(run, 6);
          emit(16, r - 3);
          run -= r;
        }
        while (run-- > 0) emit(v, 0);
      }
    }
    ensure_two(cl_freq.data(), kCodeLenSymbols);
    std::array<std::uint8_t, kCodeLenSymbols> cl_len{};
    limited_lengths(cl_freq.data(), kCodeLenSymbols, 7, cl_len.data());
    std::array<std::uint16_t, kCodeLenSymbols> cl_code{};
    canonical_codes(cl_len.data(), kCodeLenSymbols, cl_code.data());
    int hclen = kCodeLenSymbols;
    while (hclen > 4 && cl_len[kCodeLenOrder[hclen - 1]] == 0) --hclen;

    std::array<std::uint16_t, kLitLenSymbols> lit_code{};
    std::array<std::uint16_t, kDistSymbols> dist_code{};
    canonical_codes(lit_len.data(), kLitLenSymbols, lit_code.data());
    canonical_codes(dist_len.data(), kDistSymbols, dist_code.data());

    BitWriter bits(scratch.data());
    bits.acc_ = bit_acc;
    bits.used_ = bit_used;
    bits.put(last ? 1 : 0, 1);
    bits.put(2, 2);  // dynamic Huffman codes
    bits.put(static_cast<std::uint64_t>(hlit - 257), 5);
    bits.put(static_cast<std::uint64_t>(hdist - 1), 5);
    bits.put(static_cast<std::uint64_t>(hclen - 4), 4);
    for (int k = 0; k < hclen; ++k) bits.put(cl_len[kCodeLenOrder[k]], 3);
    static constexpr std::array<std::uint8_t, 3> kRepeatBits{2, 3, 7};
    for (int k = 0; k < rle; ++k) {
      const int sym = rle_sym[k];
      bits.put(cl_code[sym], cl_len[sym]);
      if (sym >= 16) bits.put(rle_extra[k], kRepeatBits[sym - 16]);
    }
    const Tables& t = tables();
    // Each length's code with its extra bits, and its bit count.
    std::array<std::uint32_t, kMaxMatch + 1> length_bits{};
    std::array<std::uint8_t, kMaxMatch + 1> length_count{};
    for (std::size_t len = 3; len <= kMaxMatch; ++len) {
      const unsigned lc = t.length_code[len];
      const unsigned ls = 257 + lc;
      length_bits[len] = lit_code[ls] | (static_cast<std::uint32_t>(len - kLengthBase[lc]) << lit_len[ls]);
      length_count[len] = static_cast<std::uint8_t>(lit_len[ls] + kLengthExtra[lc]);
    }
    for (std::size_t k = 0; k < token_count; ++k) {
      const std::uint32_t token = tokens[k];
      if (token < 256) {
        bits.put(lit_code[token], lit_len[token]);
        continue;
      }
      const std::uint32_t len = token >> 16;
      const std::uint32_t dist = token & 0xFFFF;
      const unsigned dc = t.dist_symbol(dist);
      bits.put(length_bits[len] | (std::uint64_t{dist_code[dc] | ((dist - kDistBase[dc]) << dist_len[dc])}
                                   << length_count[len]),
               length_count[len] + dist_len[dc] + kDistExtra[dc]);
    }
    bits.put(lit_code[256], lit_len[256]);
    if (last) {
      bits.pad_to_byte();
    } else {
      bits.drain();
    }
    out.insert(out.end(), scratch.data(), bits.at());
    bit_acc = bits.acc_;
    bit_used = bits.used_;
    token_count = 0;
    lit_freq.fill(0);
    dist_freq.fill(0);
  }
};

void huffman_code_lengths(std::span<const std::uint32_t> freq, int limit, std::span<std::uint8_t> lengths) {
  limited_lengths(freq.data(), static_cast<int>(freq.size()), limit, lengths.data());
}

RowDeflater::RowDeflater(std::size_t row_stride) : state_(std::make_unique<State>(row_stride)) {}

RowDeflater::~RowDeflater() = default;

std::uint8_t* RowDeflater::input(std::size_t size) {
  State& s = *state_;
  if (s.buf.size() < s.filled + size + kPadding) s.buf.resize(s.filled + size + kPadding);
  return s.buf.data() + s.filled;
}

void RowDeflater::feed(const std::uint8_t* data, std::size_t size, bool last, std::vector<std::uint8_t>& out) {
  std::uint8_t* at = input(size);
  if (size != 0) std::memcpy(at, data, size);
  commit(size, last, out);
}

void RowDeflater::commit(std::size_t size, bool last, std::vector<std::uint8_t>& out) {
  State& s = *state_;
  if (!s.started) {
    out.push_back(0x78);  // deflate, 32 KiB window
    out.push_back(0x01);  // fastest; the header's check bits
    s.started = true;
  }
  if (size != 0) s.adler = isal_adler32(s.adler, s.buf.data() + s.filled, size);
  s.filled += size;
  std::memset(s.buf.data() + s.filled, 0, kPadding);
  if (last) {
    s.compress(s.filled, s.filled, out);
    s.write_block(true, out);
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(s.adler >> shift));
    return;
  }
  if (s.filled > kMaxMatch) s.compress(s.filled - kMaxMatch, s.filled, out);
  // Keep the window's history before the next byte; drop the rest.
  const std::size_t keep = std::min(s.pos, kWindow);
  const std::size_t drop = s.pos - keep;
  if (drop != 0) {
    std::memmove(s.buf.data(), s.buf.data() + drop, s.filled - drop);
    s.filled -= drop;
    s.pos -= drop;
    s.base += drop;
  }
}

}  // namespace zor::image
