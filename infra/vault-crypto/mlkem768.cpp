#include "infra/vault-crypto/mlkem768.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "infra/vault-crypto/keccak.h"

namespace zor::infra::vault_crypto {
namespace {

// The arithmetic works on signed 16-bit coefficients, with Montgomery
// multiplication (R = 2^16) and Barrett reduction, and without a
// data-dependent branch on a secret value. The loops are written over whole
// polynomials with compile-time bounds so the compiler turns them into
// 16-bit vector operations (a 16 × 16-bit product's low and high halves
// are single instructions).
//
// Bounds, where a value is not fully reduced: a fresh NTT input is below q
// in absolute value; each forward layer adds at most q (a product after
// Montgomery reduction is below q), so its output is below 8q < 2^15; a sum
// of three base products is below 6q and is Barrett-reduced before the
// inverse NTT, whose layers keep every value below 2q.

constexpr int kN = 256;
constexpr int kK = 3;
constexpr std::int32_t kQ = 3329;
constexpr int kDu = 10;
constexpr int kDv = 4;
constexpr std::size_t kPolyBytes = 384;

using Poly = std::array<std::int16_t, kN>;
using PolyVec = std::array<Poly, kK>;

constexpr std::int32_t pow_mod(std::int32_t base, std::int32_t exponent) {
  std::int32_t result = 1;
  for (std::int32_t i = 0; i < exponent; ++i) result = result * base % kQ;
  return result;
}

constexpr std::int32_t bit_reverse7(std::int32_t x) {
  std::int32_t r = 0;
  for (int i = 0; i < 7; ++i) r |= ((x >> i) & 1) << (6 - i);
  return r;
}

// q^-1 mod 2^16, as a signed 16-bit value.
constexpr std::int16_t kQinv = -3327;
static_assert((kQinv * kQ) % 65536 == 1 || (kQinv * kQ) % 65536 == -65535);
constexpr std::int32_t kMont = 65536 % kQ;             // R mod q
constexpr std::int32_t kMont2 = kMont * kMont % kQ;    // R^2 mod q
constexpr std::int32_t kInv128 = 3303;                 // 128^-1 mod q
static_assert(128 * kInv128 % kQ == 1);

constexpr std::int16_t centered(std::int32_t x) {
  x %= kQ;
  if (x < 0) x += kQ;
  return static_cast<std::int16_t>(x > kQ / 2 ? x - kQ : x);
}

// low 16 bits of a product, as the two's complement value.
constexpr std::int16_t low16(std::int32_t x) {
  const std::uint16_t u = static_cast<std::uint16_t>(static_cast<std::uint32_t>(x) & 0xFFFF);
  return static_cast<std::int16_t>(u >= 0x8000 ? static_cast<std::int32_t>(u) - 0x10000 : u);
}

// ζ^BitRev7(i) · R mod q (ζ = 17), centred, and each one times q^-1 mod
// 2^16 (the factor of a Montgomery product's low half).
struct Twiddle {
  std::array<std::int16_t, 128> zeta{};
  std::array<std::int16_t, 128> zeta_qinv{};
};
constexpr Twiddle kTwiddles = [] {
  Twiddle t;
  for (std::int32_t i = 0; i < 128; ++i) {
    t.zeta[i] = centered(pow_mod(17, bit_reverse7(i)) * kMont);
    t.zeta_qinv[i] = low16(std::int32_t{t.zeta[i]} * kQinv);
  }
  return t;
}();

inline std::int16_t mul_low(std::int16_t a, std::int16_t b) {
  return static_cast<std::int16_t>(static_cast<std::int32_t>(a) * b);
}
inline std::int16_t mul_high(std::int16_t a, std::int16_t b) {
  return static_cast<std::int16_t>((static_cast<std::int32_t>(a) * b) >> 16);
}

// a · b · R^-1 mod q, below q in absolute value when |a · b| < q · 2^15.
// The product's low half times q^-1 gives t with t · q ≡ a · b (mod 2^16),
// so (a · b − t · q) / 2^16 is exact and equals the difference of the two
// products' high halves.
inline std::int16_t fqmul(std::int16_t a, std::int16_t b) {
  return static_cast<std::int16_t>(mul_high(a, b) - mul_high(mul_low(mul_low(a, b), kQinv), kQ));
}
// The same with b a constant whose b · q^-1 is known.
inline std::int16_t fqmul_by(std::int16_t a, std::int16_t b, std::int16_t b_qinv) {
  return static_cast<std::int16_t>(mul_high(a, b) - mul_high(mul_low(a, b_qinv), kQ));
}

// The centred representative of a mod q (in −(q−1)/2 … (q−1)/2), for any
// 16-bit a: the quotient is round(a · 20159 / 2^26) with 20159 = round(2^26 / q).
inline std::int16_t barrett(std::int16_t a) {
  const std::int32_t t = (std::int32_t{20159} * a + (1 << 25)) >> 26;
  return static_cast<std::int16_t>(a - t * kQ);
}

// A value in (−q, q) as its representative in [0, q).
inline std::int16_t to_unsigned(std::int16_t a) {
  return static_cast<std::int16_t>(a + (static_cast<std::int16_t>(a >> 15) & kQ));
}

void poly_reduce(Poly& f) {
  for (int i = 0; i < kN; ++i) f[i] = barrett(f[i]);
}

void poly_add(Poly& f, const Poly& g) {
  for (int i = 0; i < kN; ++i) f[i] = static_cast<std::int16_t>(f[i] + g[i]);
}

// One forward layer: blocks of 2·Len, each with its own twiddle.
template <int Len>
inline void ntt_layer(Poly& f, int& k) {
  for (int start = 0; start < kN; start += 2 * Len) {
    const std::int16_t zeta = kTwiddles.zeta[k];
    const std::int16_t zeta_qinv = kTwiddles.zeta_qinv[k];
    ++k;
    std::int16_t* lo = f.data() + start;
    std::int16_t* hi = lo + Len;
    for (int j = 0; j < Len; ++j) {
      const std::int16_t t = fqmul_by(hi[j], zeta, zeta_qinv);
      hi[j] = static_cast<std::int16_t>(lo[j] - t);
      lo[j] = static_cast<std::int16_t>(lo[j] + t);
    }
  }
}

// NTT(f) in bit-reversed order, Barrett-reduced (centred).
void ntt(Poly& f) {
  int k = 1;
  ntt_layer<128>(f, k);
  ntt_layer<64>(f, k);
  ntt_layer<32>(f, k);
  ntt_layer<16>(f, k);
  ntt_layer<8>(f, k);
  ntt_layer<4>(f, k);
  ntt_layer<2>(f, k);
  poly_reduce(f);
}

template <int Len>
inline void ntt_inverse_layer(Poly& f, int& k) {
  for (int start = 0; start < kN; start += 2 * Len) {
    const std::int16_t zeta = kTwiddles.zeta[k];
    const std::int16_t zeta_qinv = kTwiddles.zeta_qinv[k];
    --k;
    std::int16_t* lo = f.data() + start;
    std::int16_t* hi = lo + Len;
    for (int j = 0; j < Len; ++j) {
      const std::int16_t t = lo[j];
      lo[j] = barrett(static_cast<std::int16_t>(t + hi[j]));
      hi[j] = fqmul_by(static_cast<std::int16_t>(hi[j] - t), zeta, zeta_qinv);
    }
  }
}

// NTT^-1(f) times R: the input is a sum of base products, which carry
// R^-1, so the result is in the plain domain. The final factor R^2 / 128
// both normalises and removes the R^-1.
void ntt_inverse_from_products(Poly& f) {
  int k = 127;
  ntt_inverse_layer<2>(f, k);
  ntt_inverse_layer<4>(f, k);
  ntt_inverse_layer<8>(f, k);
  ntt_inverse_layer<16>(f, k);
  ntt_inverse_layer<32>(f, k);
  ntt_inverse_layer<64>(f, k);
  ntt_inverse_layer<128>(f, k);
  constexpr std::int16_t kScale = static_cast<std::int16_t>(kMont2 * kInv128 % kQ);
  constexpr std::int16_t kScaleQinv = low16(std::int32_t{kScale} * kQinv);
  for (int i = 0; i < kN; ++i) f[i] = fqmul_by(f[i], kScale, kScaleQinv);
}

// h += f ∘ g (times R^-1) in the NTT domain: pairs (a0 + a1·X)(b0 + b1·X)
// mod X^2 − γ, with γ = ζ^(2·BitRev7(i)+1); for the pairs 2i and 2i + 1 of
// a block of four, γ is ζ^BitRev7(64 + i) and its negative.
void multiply_ntts_add(Poly& h, const Poly& f, const Poly& g) {
  for (int i = 0; i < kN / 4; ++i) {
    const std::int16_t zeta = kTwiddles.zeta[64 + i];
    const std::int16_t zeta_qinv = kTwiddles.zeta_qinv[64 + i];
    for (int half = 0; half < 2; ++half) {
      const int at = 4 * i + 2 * half;
      const std::int16_t a0 = f[at], a1 = f[at + 1], b0 = g[at], b1 = g[at + 1];
      std::int16_t high = fqmul_by(fqmul(a1, b1), zeta, zeta_qinv);
      if (half == 1) high = static_cast<std::int16_t>(-high);
      h[at] = static_cast<std::int16_t>(h[at] + high + fqmul(a0, b0));
      h[at + 1] = static_cast<std::int16_t>(h[at + 1] + fqmul(a0, b1) + fqmul(a1, b0));
    }
  }
}

// Σ_j f_j ∘ g_j, reduced.
void multiply_ntts_sum(Poly& h, const PolyVec& f, const PolyVec& g) {
  h.fill(0);
  for (int j = 0; j < kK; ++j) multiply_ntts_add(h, f[j], g[j]);
  poly_reduce(h);
}

// Rejection sampling of one SHAKE128 block into `kept`. The matrix is
// public, so candidates are stored without a branch and counted: a triple
// is parsed while fewer than 256 are kept, and adds at most two, hence the
// two spare slots.
using Kept = std::array<std::int16_t, kN + 2>;
inline void parse_block(const std::uint8_t* block, Kept& kept, int& filled) {
  for (std::size_t p = 0; p < Shake128::kRate && filled < kN; p += 3) {
    const std::int16_t d1 = static_cast<std::int16_t>(block[p] | ((block[p + 1] & 0x0F) << 8));
    const std::int16_t d2 = static_cast<std::int16_t>((block[p + 1] >> 4) | (block[p + 2] << 4));
    kept[filled] = d1;
    filled += d1 < kQ;
    kept[filled] = d2;
    filled += d2 < kQ;
  }
}

// SampleNTT(ρ ‖ first ‖ second): rejection sampling from SHAKE128, block by
// block.
void sample_ntt(Poly& a, std::span<const std::uint8_t, 32> rho, std::uint8_t first, std::uint8_t second) {
  Shake128 xof;
  std::array<std::uint8_t, 34> input;
  std::copy(rho.begin(), rho.end(), input.begin());
  input[32] = first;
  input[33] = second;
  xof.absorb(input);
  std::array<std::uint8_t, Shake128::kRate> block;
  Kept kept;
  int filled = 0;
  while (filled < kN) {
    xof.squeeze(block);
    parse_block(block.data(), kept, filled);
  }
  std::copy_n(kept.begin(), kN, a.begin());
}

// Sponges of four inputs side by side (keccak_f1600_x4): ρ or s in lanes 0
// to 3, the one or two index bytes, the domain byte 0x1F and the final bit
// of the rate's last byte.
void load_seed_x4(KeccakStates4& states, std::span<const std::uint8_t, 32> seed) {
  for (int w = 0; w < 4; ++w) {
    std::uint64_t word;
    std::memcpy(&word, seed.data() + 8 * w, 8);
    for (int k = 0; k < 4; ++k) states[4 * w + k] = word;
  }
}

struct MatrixEntry {
  Poly* out;
  std::uint8_t first, second;  // SampleNTT(ρ ‖ first ‖ second)
};

// SampleNTT for two to four entries at once.
void sample_ntt_x4(const MatrixEntry* entries, int count, std::span<const std::uint8_t, 32> rho) {
  KeccakStates4 states{};
  load_seed_x4(states, rho);
  for (int k = 0; k < 4; ++k) {
    const MatrixEntry& e = entries[k < count ? k : 0];
    states[4 * 4 + k] = std::uint64_t{e.first} | std::uint64_t{e.second} << 8 | std::uint64_t{0x1F} << 16;
    states[4 * 20 + k] = std::uint64_t{0x80} << 56;  // byte 167, the last of the rate
  }
  std::array<Kept, 4> kept;
  std::array<int, 4> filled{};
  std::array<std::uint8_t, Shake128::kRate> block;
  for (bool more = true; more;) {
    keccak_f1600_x4(states);
    more = false;
    for (int k = 0; k < count; ++k) {
      if (filled[k] >= kN) continue;
      for (int w = 0; w < 21; ++w) std::memcpy(block.data() + 8 * w, &states[4 * w + k], 8);
      parse_block(block.data(), kept[k], filled[k]);
      more |= filled[k] < kN;
    }
  }
  for (int k = 0; k < count; ++k) std::copy_n(kept[k].begin(), kN, entries[k].out->begin());
}

// The matrix: Â[i][j] = SampleNTT(ρ ‖ j ‖ i), or its transpose.
void sample_matrix(std::array<PolyVec, kK>& a, std::span<const std::uint8_t, 32> rho, bool transposed) {
  std::array<MatrixEntry, kK * kK> entries;
  for (int i = 0; i < kK; ++i) {
    for (int j = 0; j < kK; ++j) {
      const auto row = static_cast<std::uint8_t>(i), column = static_cast<std::uint8_t>(j);
      entries[kK * i + j] = transposed ? MatrixEntry{&a[i][j], row, column} : MatrixEntry{&a[i][j], column, row};
    }
  }
  int done = 0;
  for (; kK * kK - done >= 2; done += std::min(4, kK * kK - done)) {
    sample_ntt_x4(entries.data() + done, std::min(4, kK * kK - done), rho);
  }
  if (done < kK * kK) sample_ntt(*entries[done].out, rho, entries[done].first, entries[done].second);
}

// SamplePolyCBD_2 of 128 bytes: coefficients in −2 … 2. Four bytes give
// eight coefficients: each 4-bit group holds x (its low two bits) and y
// (its high two), and the coefficient is x − y.
void cbd2_from_bytes(Poly& f, const std::uint8_t* bytes) {
  for (int i = 0; i < kN / 8; ++i) {
    std::uint32_t word;
    std::memcpy(&word, bytes + 4 * i, 4);
    const std::uint32_t sums = (word & 0x55555555u) + ((word >> 1) & 0x55555555u);
    for (int j = 0; j < 8; ++j) {
      const std::int32_t x = static_cast<std::int32_t>((sums >> (4 * j)) & 3);
      const std::int32_t y = static_cast<std::int32_t>((sums >> (4 * j + 2)) & 3);
      f[8 * i + j] = static_cast<std::int16_t>(x - y);
    }
  }
}

// SamplePolyCBD_2(PRF_2(s, b)).
void sample_cbd2(Poly& f, std::span<const std::uint8_t, 32> s, std::uint8_t b) {
  std::array<std::uint8_t, 33> input;
  std::copy(s.begin(), s.end(), input.begin());
  input[32] = b;
  std::array<std::uint8_t, 128> bytes;
  shake256(input, bytes);
  cbd2_from_bytes(f, bytes.data());
  secure_wipe(input.data(), input.size());
  secure_wipe(bytes.data(), bytes.size());
}

// SamplePolyCBD_2(PRF_2(s, b)) for out[k] with b = first + k, four at a
// time (one permutation gives the 128 bytes of each).
void sample_cbd2_many(Poly* const* out, int count, std::span<const std::uint8_t, 32> s, std::uint8_t first) {
  int done = 0;
  for (; count - done >= 2; done += 4) {
    const int group = std::min(4, count - done);
    KeccakStates4 states{};
    load_seed_x4(states, s);
    for (int k = 0; k < 4; ++k) {
      states[4 * 4 + k] = std::uint64_t{static_cast<std::uint8_t>(first + done + k)} | std::uint64_t{0x1F} << 8;
      states[4 * 16 + k] = std::uint64_t{0x80} << 56;  // byte 135, the last of the rate
    }
    keccak_f1600_x4(states);
    std::array<std::uint8_t, 128> bytes;
    for (int k = 0; k < group; ++k) {
      for (int w = 0; w < 16; ++w) std::memcpy(bytes.data() + 8 * w, &states[4 * w + k], 8);
      cbd2_from_bytes(*out[done + k], bytes.data());
    }
    secure_wipe(states.data(), sizeof(states));
    secure_wipe(bytes.data(), bytes.size());
    if (group < 4) {
      done += group;
      break;
    }
  }
  for (; done < count; ++done) sample_cbd2(*out[done], s, static_cast<std::uint8_t>(first + done));
}

static_assert(std::endian::native == std::endian::little, "the samplers read words little-endian");

// ByteEncode_12 of coefficients in (−q, q), as their representatives in [0, q).
void encode12(const Poly& f, std::uint8_t* out) {
  for (int i = 0; i < kN / 2; ++i) {
    const std::uint16_t a = static_cast<std::uint16_t>(to_unsigned(f[2 * i]));
    const std::uint16_t b = static_cast<std::uint16_t>(to_unsigned(f[2 * i + 1]));
    out[3 * i] = static_cast<std::uint8_t>(a);
    out[3 * i + 1] = static_cast<std::uint8_t>((a >> 8) | (b << 4));
    out[3 * i + 2] = static_cast<std::uint8_t>(b >> 4);
  }
}

// ByteDecode_12 without the reduction (values up to 4095).
void decode12_raw(Poly& f, const std::uint8_t* in) {
  for (int i = 0; i < kN / 2; ++i) {
    f[2 * i] = static_cast<std::int16_t>(in[3 * i] | ((in[3 * i + 1] & 0x0F) << 8));
    f[2 * i + 1] = static_cast<std::int16_t>((in[3 * i + 1] >> 4) | (in[3 * i + 2] << 4));
  }
}

// ByteDecode_12: each value mod q (below 4096 < 2q, so one conditional
// subtraction).
void decode12(Poly& f, const std::uint8_t* in) {
  decode12_raw(f, in);
  for (int i = 0; i < kN; ++i) {
    const std::int16_t r = static_cast<std::int16_t>(f[i] - kQ);
    f[i] = static_cast<std::int16_t>(r + (static_cast<std::int16_t>(r >> 15) & kQ));
  }
}

// Compress_d(x) for x in [0, q): round(2^d · x / q) mod 2^d, the quotient
// as a product with ⌈2^40 / q⌉ (exact for numerators below 2^23).
inline std::uint16_t compress(std::uint32_t x, int d) {
  const std::uint64_t numerator = (std::uint64_t{x} << d) + kQ / 2;
  const std::uint64_t quotient = (numerator * 330282857u) >> 40;
  return static_cast<std::uint16_t>(quotient & ((1u << d) - 1));
}

inline std::int16_t decompress(std::uint32_t y, int d) {
  return static_cast<std::int16_t>((y * kQ + (1u << (d - 1))) >> d);
}

// Compress_10 then ByteEncode_10: four values in five bytes.
void compress_encode10(const Poly& f, std::uint8_t* out) {
  for (int i = 0; i < kN / 4; ++i) {
    std::uint16_t t[4];
    for (int j = 0; j < 4; ++j) t[j] = compress(static_cast<std::uint16_t>(to_unsigned(f[4 * i + j])), kDu);
    out[5 * i] = static_cast<std::uint8_t>(t[0]);
    out[5 * i + 1] = static_cast<std::uint8_t>((t[0] >> 8) | (t[1] << 2));
    out[5 * i + 2] = static_cast<std::uint8_t>((t[1] >> 6) | (t[2] << 4));
    out[5 * i + 3] = static_cast<std::uint8_t>((t[2] >> 4) | (t[3] << 6));
    out[5 * i + 4] = static_cast<std::uint8_t>(t[3] >> 2);
  }
}

void decode_decompress10(Poly& f, const std::uint8_t* in) {
  for (int i = 0; i < kN / 4; ++i) {
    const std::uint8_t* b = in + 5 * i;
    const std::uint32_t t0 = b[0] | ((b[1] & 0x03u) << 8);
    const std::uint32_t t1 = (b[1] >> 2) | ((b[2] & 0x0Fu) << 6);
    const std::uint32_t t2 = (b[2] >> 4) | ((b[3] & 0x3Fu) << 4);
    const std::uint32_t t3 = (b[3] >> 6) | (std::uint32_t{b[4]} << 2);
    f[4 * i] = decompress(t0, kDu);
    f[4 * i + 1] = decompress(t1, kDu);
    f[4 * i + 2] = decompress(t2, kDu);
    f[4 * i + 3] = decompress(t3, kDu);
  }
}

void compress_encode4(const Poly& f, std::uint8_t* out) {
  for (int i = 0; i < kN / 2; ++i) {
    const std::uint16_t a = compress(static_cast<std::uint16_t>(to_unsigned(f[2 * i])), kDv);
    const std::uint16_t b = compress(static_cast<std::uint16_t>(to_unsigned(f[2 * i + 1])), kDv);
    out[i] = static_cast<std::uint8_t>(a | (b << 4));
  }
}

void decode_decompress4(Poly& f, const std::uint8_t* in) {
  for (int i = 0; i < kN / 2; ++i) {
    f[2 * i] = decompress(in[i] & 0x0Fu, kDv);
    f[2 * i + 1] = decompress(in[i] >> 4, kDv);
  }
}

void wipe(auto& value) { secure_wipe(&value, sizeof(value)); }

// K-PKE.Encrypt(ek, m, r) into `c`.
void pke_encrypt(std::span<const std::uint8_t, kMlkemEncapsulationKeySize> ek, std::span<const std::uint8_t, 32> m,
                 std::span<const std::uint8_t, 32> r, std::span<std::uint8_t, kMlkemCiphertextSize> c) {
  PolyVec t_hat;
  for (int i = 0; i < kK; ++i) decode12(t_hat[i], ek.data() + kPolyBytes * i);
  const std::span<const std::uint8_t, 32> rho(ek.data() + kPolyBytes * kK, 32);

  PolyVec y, e1;
  Poly e2;
  Poly* const noise[] = {&y[0], &y[1], &y[2], &e1[0], &e1[1], &e1[2], &e2};  // b = 0 … 6
  sample_cbd2_many(noise, 7, r, 0);
  for (auto& p : y) ntt(p);

  // u = NTT^-1(Âᵀ ∘ ŷ) + e1, with Âᵀ[i][j] = Â[j][i] = SampleNTT(ρ ‖ i ‖ j).
  std::array<PolyVec, kK> a_t;
  sample_matrix(a_t, rho, true);
  PolyVec u;
  for (int i = 0; i < kK; ++i) {
    multiply_ntts_sum(u[i], a_t[i], y);
    ntt_inverse_from_products(u[i]);
    poly_add(u[i], e1[i]);
    poly_reduce(u[i]);
  }

  Poly v;
  multiply_ntts_sum(v, t_hat, y);
  ntt_inverse_from_products(v);
  poly_add(v, e2);
  for (int x = 0; x < kN; ++x) {
    const std::int16_t bit = static_cast<std::int16_t>((m[x / 8] >> (x % 8)) & 1);
    v[x] = static_cast<std::int16_t>(v[x] + ((-bit) & static_cast<std::int16_t>((kQ + 1) / 2)));
  }
  poly_reduce(v);

  std::uint8_t* out = c.data();
  for (int i = 0; i < kK; ++i) {
    compress_encode10(u[i], out);
    out += 32 * kDu;
  }
  compress_encode4(v, out);
  wipe(y);
  wipe(e1);
  wipe(e2);
  wipe(u);
  wipe(v);
}

// K-PKE.Decrypt(dk_pke, c).
void pke_decrypt(const std::uint8_t* dk_pke, std::span<const std::uint8_t, kMlkemCiphertextSize> c,
                 std::span<std::uint8_t, 32> m) {
  PolyVec u;
  for (int i = 0; i < kK; ++i) {
    decode_decompress10(u[i], c.data() + 32 * kDu * i);
    ntt(u[i]);
  }
  Poly v;
  decode_decompress4(v, c.data() + 32 * kDu * kK);

  PolyVec s_hat;
  for (int i = 0; i < kK; ++i) decode12(s_hat[i], dk_pke + kPolyBytes * i);
  Poly w;
  multiply_ntts_sum(w, s_hat, u);
  ntt_inverse_from_products(w);
  for (int x = 0; x < kN; ++x) w[x] = barrett(static_cast<std::int16_t>(v[x] - w[x]));
  std::fill(m.begin(), m.end(), std::uint8_t{0});
  for (int x = 0; x < kN; ++x) {
    const std::uint16_t bit = compress(static_cast<std::uint16_t>(to_unsigned(w[x])), 1);
    m[x / 8] = static_cast<std::uint8_t>(m[x / 8] | (bit << (x % 8)));
  }
  wipe(s_hat);
  wipe(w);
}

}  // namespace

std::uint16_t mlkem_compress(std::uint16_t x, int d) { return compress(x, d); }

MlkemKeyPair mlkem_keygen_internal(std::span<const std::uint8_t, 32> d, std::span<const std::uint8_t, 32> z) {
  std::array<std::uint8_t, 33> d_k;
  std::copy(d.begin(), d.end(), d_k.begin());
  d_k[32] = kK;
  auto g = sha3_512(d_k);
  const std::span<const std::uint8_t, 32> rho(g.data(), 32);
  const std::span<const std::uint8_t, 32> sigma(g.data() + 32, 32);

  PolyVec s, e;
  Poly* const noise[] = {&s[0], &s[1], &s[2], &e[0], &e[1], &e[2]};  // b = 0 … 5
  sample_cbd2_many(noise, 6, sigma, 0);
  for (auto& p : s) ntt(p);
  for (auto& p : e) ntt(p);

  MlkemKeyPair pair;
  pair.decapsulation_key.resize(kMlkemDecapsulationKeySize);
  // t̂ = Â ∘ ŝ + ê with Â[i][j] = SampleNTT(ρ ‖ j ‖ i). The base products
  // carry R^-1; multiplying by R^2 (Montgomery) brings them back.
  constexpr std::int16_t kToPlain = static_cast<std::int16_t>(kMont2);
  constexpr std::int16_t kToPlainQinv = low16(std::int32_t{kToPlain} * kQinv);
  std::array<PolyVec, kK> a;
  sample_matrix(a, rho, false);
  Poly t;
  for (int i = 0; i < kK; ++i) {
    multiply_ntts_sum(t, a[i], s);
    for (int x = 0; x < kN; ++x) t[x] = fqmul_by(t[x], kToPlain, kToPlainQinv);
    poly_add(t, e[i]);
    poly_reduce(t);
    encode12(t, pair.encapsulation_key.data() + kPolyBytes * i);
    encode12(s[i], pair.decapsulation_key.data() + kPolyBytes * i);
  }
  std::copy(rho.begin(), rho.end(), pair.encapsulation_key.begin() + kPolyBytes * kK);

  std::uint8_t* dk = pair.decapsulation_key.data();
  std::copy(pair.encapsulation_key.begin(), pair.encapsulation_key.end(), dk + kPolyBytes * kK);
  const auto h = sha3_256(pair.encapsulation_key);
  std::copy(h.begin(), h.end(), dk + kPolyBytes * kK + kMlkemEncapsulationKeySize);
  std::copy(z.begin(), z.end(), dk + kPolyBytes * kK + kMlkemEncapsulationKeySize + 32);

  wipe(d_k);
  wipe(g);
  wipe(s);
  wipe(e);
  wipe(t);
  return pair;
}

MlkemEncapsulation mlkem_encaps_internal(std::span<const std::uint8_t, kMlkemEncapsulationKeySize> ek,
                                         std::span<const std::uint8_t, 32> m) {
  std::array<std::uint8_t, 64> m_h;
  std::copy(m.begin(), m.end(), m_h.begin());
  const auto h = sha3_256(ek);
  std::copy(h.begin(), h.end(), m_h.begin() + 32);
  auto k_r = sha3_512(m_h);

  MlkemEncapsulation out;
  out.shared_secret.assign(k_r.begin(), k_r.begin() + 32);
  pke_encrypt(ek, m, std::span<const std::uint8_t, 32>(k_r.data() + 32, 32), out.ciphertext);
  wipe(m_h);
  wipe(k_r);
  return out;
}

SecretBytes mlkem_decaps(std::span<const std::uint8_t, kMlkemDecapsulationKeySize> dk,
                         std::span<const std::uint8_t, kMlkemCiphertextSize> c) {
  const std::uint8_t* dk_pke = dk.data();
  const std::span<const std::uint8_t, kMlkemEncapsulationKeySize> ek(dk.data() + kPolyBytes * kK,
                                                                       kMlkemEncapsulationKeySize);
  const std::uint8_t* h = ek.data() + kMlkemEncapsulationKeySize;
  const std::uint8_t* z = h + 32;

  std::array<std::uint8_t, 64> m_h;
  pke_decrypt(dk_pke, c, std::span<std::uint8_t, 32>(m_h.data(), 32));
  std::copy(h, h + 32, m_h.begin() + 32);
  auto k_r = sha3_512(m_h);

  std::array<std::uint8_t, 32> rejection;
  {
    Shake256 j;
    j.absorb(std::span<const std::uint8_t>(z, 32));
    j.absorb(c);
    j.squeeze(rejection);
  }

  std::array<std::uint8_t, kMlkemCiphertextSize> c_again;
  pke_encrypt(ek, std::span<const std::uint8_t, 32>(m_h.data(), 32),
              std::span<const std::uint8_t, 32>(k_r.data() + 32, 32), c_again);
  const bool same = constant_time_equal(c, c_again);

  // Select without a branch on the comparison.
  const std::uint8_t keep = static_cast<std::uint8_t>(0u - static_cast<unsigned>(same));
  SecretBytes shared(32);
  for (int i = 0; i < 32; ++i) {
    shared[i] = static_cast<std::uint8_t>((k_r[i] & keep) | (rejection[i] & static_cast<std::uint8_t>(~keep)));
  }
  wipe(m_h);
  wipe(k_r);
  wipe(rejection);
  wipe(c_again);
  return shared;
}

bool mlkem_check_encapsulation_key(std::span<const std::uint8_t, kMlkemEncapsulationKeySize> ek) {
  std::array<std::uint8_t, kPolyBytes> again;
  std::uint8_t difference = 0;
  for (int i = 0; i < kK; ++i) {
    Poly t;
    decode12(t, ek.data() + kPolyBytes * i);
    encode12(t, again.data());
    for (std::size_t b = 0; b < kPolyBytes; ++b) difference |= again[b] ^ ek[kPolyBytes * i + b];
  }
  return difference == 0;
}

}  // namespace zor::infra::vault_crypto
