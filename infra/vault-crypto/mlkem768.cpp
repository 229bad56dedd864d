#include "infra/vault-crypto/mlkem768.h"

#include <algorithm>

#include "infra/vault-crypto/keccak.h"

namespace zor::infra::vault_crypto {
namespace {

constexpr int kN = 256;
constexpr int kK = 3;
constexpr std::uint32_t kQ = 3329;
constexpr int kEta1 = 2;
constexpr int kEta2 = 2;
constexpr int kDu = 10;
constexpr int kDv = 4;
constexpr std::size_t kPolyBytes = 384;

using Poly = std::array<std::uint16_t, kN>;  // coefficients in [0, q)
using PolyVec = std::array<Poly, kK>;

constexpr std::uint32_t pow_mod(std::uint32_t base, std::uint32_t exponent) {
  std::uint32_t result = 1;
  for (std::uint32_t i = 0; i < exponent; ++i) result = result * base % kQ;
  return result;
}

constexpr std::uint32_t bit_reverse7(std::uint32_t x) {
  std::uint32_t r = 0;
  for (int i = 0; i < 7; ++i) r |= ((x >> i) & 1u) << (6 - i);
  return r;
}

// ζ^BitRev7(i) and ζ^(2·BitRev7(i)+1) with ζ = 17.
constexpr std::array<std::uint16_t, 128> kZetas = [] {
  std::array<std::uint16_t, 128> z{};
  for (std::uint32_t i = 0; i < 128; ++i) z[i] = static_cast<std::uint16_t>(pow_mod(17, bit_reverse7(i)));
  return z;
}();
constexpr std::array<std::uint16_t, 128> kGammas = [] {
  std::array<std::uint16_t, 128> g{};
  for (std::uint32_t i = 0; i < 128; ++i) g[i] = static_cast<std::uint16_t>(pow_mod(17, 2 * bit_reverse7(i) + 1));
  return g;
}();

// x mod q for x < 2^32, by Barrett reduction (no division instruction).
inline std::uint16_t reduce(std::uint32_t x) {
  const std::uint64_t quotient = (static_cast<std::uint64_t>(x) * 1290167u) >> 32;  // floor(2^32 / q)
  std::uint32_t r = x - static_cast<std::uint32_t>(quotient) * kQ;
  r -= kQ & (0u - static_cast<std::uint32_t>(r >= kQ));
  return static_cast<std::uint16_t>(r);
}

inline std::uint16_t add_mod(std::uint16_t a, std::uint16_t b) { return reduce(std::uint32_t{a} + b); }
inline std::uint16_t sub_mod(std::uint16_t a, std::uint16_t b) { return reduce(std::uint32_t{a} + kQ - b); }
inline std::uint16_t mul_mod(std::uint16_t a, std::uint16_t b) { return reduce(std::uint32_t{a} * b); }

void ntt(Poly& f) {
  int i = 1;
  for (int len = 128; len >= 2; len /= 2) {
    for (int start = 0; start < kN; start += 2 * len) {
      const std::uint16_t zeta = kZetas[i++];
      for (int j = start; j < start + len; ++j) {
        const std::uint16_t t = mul_mod(zeta, f[j + len]);
        f[j + len] = sub_mod(f[j], t);
        f[j] = add_mod(f[j], t);
      }
    }
  }
}

void ntt_inverse(Poly& f) {
  int i = 127;
  for (int len = 2; len <= 128; len *= 2) {
    for (int start = 0; start < kN; start += 2 * len) {
      const std::uint16_t zeta = kZetas[i--];
      for (int j = start; j < start + len; ++j) {
        const std::uint16_t t = f[j];
        f[j] = add_mod(t, f[j + len]);
        f[j + len] = mul_mod(zeta, sub_mod(f[j + len], t));
      }
    }
  }
  for (auto& c : f) c = mul_mod(c, 3303);  // 128^-1 mod q
}

// h += f ∘ g in the NTT domain.
void multiply_ntts_add(Poly& h, const Poly& f, const Poly& g) {
  for (int i = 0; i < 128; ++i) {
    const std::uint32_t a0 = f[2 * i], a1 = f[2 * i + 1], b0 = g[2 * i], b1 = g[2 * i + 1];
    const std::uint32_t c0 = reduce(a0 * b0) + reduce(reduce(a1 * b1) * std::uint32_t{kGammas[i]});
    const std::uint32_t c1 = reduce(a0 * b1) + reduce(a1 * b0);
    h[2 * i] = add_mod(h[2 * i], reduce(c0));
    h[2 * i + 1] = add_mod(h[2 * i + 1], reduce(c1));
  }
}

// SampleNTT(ρ ‖ j ‖ i): rejection sampling from SHAKE128, block by block.
void sample_ntt(Poly& a, std::span<const std::uint8_t, 32> rho, std::uint8_t j, std::uint8_t i) {
  Shake128 xof;
  xof.absorb(rho);
  const std::uint8_t indices[2] = {j, i};
  xof.absorb(indices);
  std::array<std::uint8_t, Shake128::kRate> block;
  int filled = 0;
  while (filled < kN) {
    xof.squeeze(block);
    for (std::size_t p = 0; p + 3 <= block.size() && filled < kN; p += 3) {
      const std::uint16_t d1 = static_cast<std::uint16_t>(block[p] | ((block[p + 1] & 0x0F) << 8));
      const std::uint16_t d2 = static_cast<std::uint16_t>((block[p + 1] >> 4) | (block[p + 2] << 4));
      if (d1 < kQ) a[filled++] = d1;
      if (d2 < kQ && filled < kN) a[filled++] = d2;
    }
  }
}

// SamplePolyCBD_η(PRF_η(s, b)).
template <int Eta>
void sample_cbd(Poly& f, std::span<const std::uint8_t, 32> s, std::uint8_t b) {
  std::array<std::uint8_t, 64 * Eta> bytes;
  Shake256 prf;
  prf.absorb(s);
  prf.absorb(std::span<const std::uint8_t>(&b, 1));
  prf.squeeze(bytes);
  static_assert(Eta == 2, "ML-KEM-768 samples with eta 2 only");
  // Four bytes give eight coefficients: each 4-bit group holds x (its low
  // two bits) and y (its high two), and the coefficient is x − y.
  for (int i = 0; i < kN / 8; ++i) {
    const std::uint32_t word = std::uint32_t{bytes[4 * i]} | std::uint32_t{bytes[4 * i + 1]} << 8 |
                               std::uint32_t{bytes[4 * i + 2]} << 16 | std::uint32_t{bytes[4 * i + 3]} << 24;
    const std::uint32_t sums = (word & 0x55555555u) + ((word >> 1) & 0x55555555u);
    for (int j = 0; j < 8; ++j) {
      const int x = static_cast<int>((sums >> (4 * j)) & 3);
      const int y = static_cast<int>((sums >> (4 * j + 2)) & 3);
      const int v = x - y;
      f[8 * i + j] = static_cast<std::uint16_t>(v + static_cast<int>(kQ & (0u - static_cast<unsigned>(v < 0))));
    }
  }
  secure_wipe(bytes.data(), bytes.size());
}

void byte_encode(const Poly& f, int d, std::uint8_t* out) {
  std::uint32_t buffer = 0;
  int bits = 0;
  std::size_t o = 0;
  for (const std::uint16_t c : f) {
    buffer |= std::uint32_t{c} << bits;
    bits += d;
    while (bits >= 8) {
      out[o++] = static_cast<std::uint8_t>(buffer);
      buffer >>= 8;
      bits -= 8;
    }
  }
}

// ByteDecode_d without the reduction of d = 12 (callers reduce or check).
void byte_decode(Poly& f, int d, const std::uint8_t* in) {
  std::uint32_t buffer = 0;
  int bits = 0;
  std::size_t o = 0;
  const std::uint32_t mask = (1u << d) - 1;
  for (auto& c : f) {
    while (bits < d) {
      buffer |= std::uint32_t{in[o++]} << bits;
      bits += 8;
    }
    c = static_cast<std::uint16_t>(buffer & mask);
    buffer >>= d;
    bits -= d;
  }
}

void byte_decode12_reduced(Poly& f, const std::uint8_t* in) {
  byte_decode(f, 12, in);
  for (auto& c : f) c = reduce(c);
}

std::uint16_t decompress(std::uint16_t y, int d) {
  return static_cast<std::uint16_t>((std::uint32_t{y} * kQ + (1u << (d - 1))) >> d);
}

void wipe(auto& value) { secure_wipe(&value, sizeof(value)); }

// K-PKE.Encrypt(ek, m, r) into `c`.
void pke_encrypt(std::span<const std::uint8_t, kMlkemEncapsulationKeySize> ek, std::span<const std::uint8_t, 32> m,
                 std::span<const std::uint8_t, 32> r, std::span<std::uint8_t, kMlkemCiphertextSize> c) {
  PolyVec t_hat;
  for (int i = 0; i < kK; ++i) byte_decode12_reduced(t_hat[i], ek.data() + kPolyBytes * i);
  const std::span<const std::uint8_t, 32> rho(ek.data() + kPolyBytes * kK, 32);

  PolyVec y{}, e1{};
  Poly e2{};
  std::uint8_t n = 0;
  for (int i = 0; i < kK; ++i) sample_cbd<kEta1>(y[i], r, n++);
  for (int i = 0; i < kK; ++i) sample_cbd<kEta2>(e1[i], r, n++);
  sample_cbd<kEta2>(e2, r, n++);
  for (auto& p : y) ntt(p);

  // u = NTT^-1(Âᵀ ∘ ŷ) + e1, with Âᵀ[i][j] = Â[j][i] = SampleNTT(ρ ‖ i ‖ j).
  PolyVec u{};
  Poly a;
  for (int i = 0; i < kK; ++i) {
    for (int j = 0; j < kK; ++j) {
      sample_ntt(a, rho, static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(j));
      multiply_ntts_add(u[i], a, y[j]);
    }
    ntt_inverse(u[i]);
    for (int x = 0; x < kN; ++x) u[i][x] = add_mod(u[i][x], e1[i][x]);
  }

  Poly v{};
  for (int j = 0; j < kK; ++j) multiply_ntts_add(v, t_hat[j], y[j]);
  ntt_inverse(v);
  for (int x = 0; x < kN; ++x) {
    const std::uint16_t mu = static_cast<std::uint16_t>(((m[x / 8] >> (x % 8)) & 1) * ((kQ + 1) / 2));
    v[x] = add_mod(add_mod(v[x], e2[x]), mu);
  }

  std::uint8_t* out = c.data();
  for (int i = 0; i < kK; ++i) {
    Poly compressed;
    for (int x = 0; x < kN; ++x) compressed[x] = mlkem_compress(u[i][x], kDu);
    byte_encode(compressed, kDu, out);
    out += 32 * kDu;
  }
  Poly compressed;
  for (int x = 0; x < kN; ++x) compressed[x] = mlkem_compress(v[x], kDv);
  byte_encode(compressed, kDv, out);
  wipe(y);
  wipe(e1);
  wipe(e2);
  wipe(v);
  wipe(compressed);
}

// K-PKE.Decrypt(dk_pke, c).
void pke_decrypt(const std::uint8_t* dk_pke, std::span<const std::uint8_t, kMlkemCiphertextSize> c,
                 std::span<std::uint8_t, 32> m) {
  PolyVec u;
  for (int i = 0; i < kK; ++i) {
    byte_decode(u[i], kDu, c.data() + 32 * kDu * i);
    for (auto& x : u[i]) x = decompress(x, kDu);
    ntt(u[i]);
  }
  Poly v;
  byte_decode(v, kDv, c.data() + 32 * kDu * kK);
  for (auto& x : v) x = decompress(x, kDv);

  PolyVec s_hat;
  for (int i = 0; i < kK; ++i) byte_decode12_reduced(s_hat[i], dk_pke + kPolyBytes * i);
  Poly w{};
  for (int i = 0; i < kK; ++i) multiply_ntts_add(w, s_hat[i], u[i]);
  ntt_inverse(w);
  std::fill(m.begin(), m.end(), std::uint8_t{0});
  for (int x = 0; x < kN; ++x) {
    const std::uint16_t bit = mlkem_compress(sub_mod(v[x], w[x]), 1);
    m[x / 8] = static_cast<std::uint8_t>(m[x / 8] | (bit << (x % 8)));
  }
  wipe(s_hat);
  wipe(w);
  wipe(v);
}

}  // namespace

std::uint16_t mlkem_compress(std::uint16_t x, int d) {
  // round(2^d · x / q) = floor((x·2^d + ⌊q/2⌋) / q), the quotient taken as a
  // product with ⌈2^40 / q⌉ (exact for numerators below 2^23).
  const std::uint64_t numerator = (std::uint64_t{x} << d) + kQ / 2;
  const std::uint64_t quotient = (numerator * 330282857u) >> 40;
  return static_cast<std::uint16_t>(quotient & ((1u << d) - 1));
}

MlkemKeyPair mlkem_keygen_internal(std::span<const std::uint8_t, 32> d, std::span<const std::uint8_t, 32> z) {
  std::array<std::uint8_t, 33> d_k;
  std::copy(d.begin(), d.end(), d_k.begin());
  d_k[32] = kK;
  auto g = sha3_512(d_k);
  const std::span<const std::uint8_t, 32> rho(g.data(), 32);
  const std::span<const std::uint8_t, 32> sigma(g.data() + 32, 32);

  PolyVec s{}, e{};
  std::uint8_t n = 0;
  for (int i = 0; i < kK; ++i) sample_cbd<kEta1>(s[i], sigma, n++);
  for (int i = 0; i < kK; ++i) sample_cbd<kEta1>(e[i], sigma, n++);
  for (auto& p : s) ntt(p);
  for (auto& p : e) ntt(p);

  MlkemKeyPair pair;
  pair.decapsulation_key.resize(kMlkemDecapsulationKeySize);
  Poly a;
  for (int i = 0; i < kK; ++i) {
    Poly t = e[i];
    for (int j = 0; j < kK; ++j) {
      sample_ntt(a, rho, static_cast<std::uint8_t>(j), static_cast<std::uint8_t>(i));
      multiply_ntts_add(t, a, s[j]);
    }
    byte_encode(t, 12, pair.encapsulation_key.data() + kPolyBytes * i);
    byte_encode(s[i], 12, pair.decapsulation_key.data() + kPolyBytes * i);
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

  auto c_again = std::make_unique<std::array<std::uint8_t, kMlkemCiphertextSize>>();
  pke_encrypt(ek, std::span<const std::uint8_t, 32>(m_h.data(), 32),
              std::span<const std::uint8_t, 32>(k_r.data() + 32, 32), *c_again);
  const bool same = constant_time_equal(c, *c_again);

  // Select without a branch on the comparison.
  const std::uint8_t keep = static_cast<std::uint8_t>(0u - static_cast<unsigned>(same));
  SecretBytes shared(32);
  for (int i = 0; i < 32; ++i) {
    shared[i] = static_cast<std::uint8_t>((k_r[i] & keep) | (rejection[i] & static_cast<std::uint8_t>(~keep)));
  }
  wipe(m_h);
  wipe(k_r);
  wipe(rejection);
  wipe(*c_again);
  return shared;
}

bool mlkem_check_encapsulation_key(std::span<const std::uint8_t, kMlkemEncapsulationKeySize> ek) {
  std::array<std::uint8_t, kPolyBytes> again;
  std::uint8_t difference = 0;
  for (int i = 0; i < kK; ++i) {
    Poly t;
    byte_decode12_reduced(t, ek.data() + kPolyBytes * i);
    byte_encode(t, 12, again.data());
    for (std::size_t b = 0; b < kPolyBytes; ++b) difference |= again[b] ^ ek[kPolyBytes * i + b];
  }
  return difference == 0;
}

}  // namespace zor::infra::vault_crypto
