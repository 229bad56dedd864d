#include "infra/vault-crypto/keccak.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "infra/vault-crypto/secret.h"

namespace zor::infra::vault_crypto {
namespace {

constexpr std::array<std::uint64_t, 24> kRoundConstants{
    0x0000000000000001ULL, 0x0000000000008082ULL, 0x800000000000808AULL, 0x8000000080008000ULL,
    0x000000000000808BULL, 0x0000000080000001ULL, 0x8000000080008081ULL, 0x8000000000008009ULL,
    0x000000000000008AULL, 0x0000000000000088ULL, 0x0000000080008009ULL, 0x000000008000000AULL,
    0x000000008000808BULL, 0x800000000000008BULL, 0x8000000000008089ULL, 0x8000000000008003ULL,
    0x8000000000008002ULL, 0x8000000000000080ULL, 0x000000000000800AULL, 0x800000008000000AULL,
    0x8000000080008081ULL, 0x8000000000008080ULL, 0x0000000080000001ULL, 0x8000000080008008ULL,
};

static_assert(std::endian::native == std::endian::little, "the sponge reads lanes little-endian in place");

}  // namespace

// The permutation with the state in 25 locals, two rounds an iteration
// (state a into e, then back), so no lane is moved in memory: lane (x, y)
// is a[x + 5y]. Each output row Y takes, for X = 0..4, the input lane
// ((3(Y − 3X)) mod 5, X) after theta, rotated by its rho offset (the pi
// step), then chi over the row; iota on lane 0.
void keccak_f1600(std::array<std::uint64_t, 25>& state) {
  std::uint64_t a00 = state[0], a01 = state[1], a02 = state[2], a03 = state[3], a04 = state[4],
                a05 = state[5], a06 = state[6], a07 = state[7], a08 = state[8], a09 = state[9],
                a10 = state[10], a11 = state[11], a12 = state[12], a13 = state[13], a14 = state[14],
                a15 = state[15], a16 = state[16], a17 = state[17], a18 = state[18], a19 = state[19],
                a20 = state[20], a21 = state[21], a22 = state[22], a23 = state[23], a24 = state[24];
  std::uint64_t e00, e01, e02, e03, e04,
                e05, e06, e07, e08, e09,
                e10, e11, e12, e13, e14,
                e15, e16, e17, e18, e19,
                e20, e21, e22, e23, e24;
  for (std::size_t round = 0; round < 24; round += 2) {
    {
      const std::uint64_t c0 = a00 ^ a05 ^ a10 ^ a15 ^ a20;
      const std::uint64_t c1 = a01 ^ a06 ^ a11 ^ a16 ^ a21;
      const std::uint64_t c2 = a02 ^ a07 ^ a12 ^ a17 ^ a22;
      const std::uint64_t c3 = a03 ^ a08 ^ a13 ^ a18 ^ a23;
      const std::uint64_t c4 = a04 ^ a09 ^ a14 ^ a19 ^ a24;
      const std::uint64_t d0 = c4 ^ std::rotl(c1, 1);
      const std::uint64_t d1 = c0 ^ std::rotl(c2, 1);
      const std::uint64_t d2 = c1 ^ std::rotl(c3, 1);
      const std::uint64_t d3 = c2 ^ std::rotl(c4, 1);
      const std::uint64_t d4 = c3 ^ std::rotl(c0, 1);
      {
        const std::uint64_t b0 = (a00 ^ d0);
        const std::uint64_t b1 = std::rotl(a06 ^ d1, 44);
        const std::uint64_t b2 = std::rotl(a12 ^ d2, 43);
        const std::uint64_t b3 = std::rotl(a18 ^ d3, 21);
        const std::uint64_t b4 = std::rotl(a24 ^ d4, 14);
        e00 = b0 ^ (~b1 & b2) ^ kRoundConstants[round];
        e01 = b1 ^ (~b2 & b3);
        e02 = b2 ^ (~b3 & b4);
        e03 = b3 ^ (~b4 & b0);
        e04 = b4 ^ (~b0 & b1);
      }
      {
        const std::uint64_t b0 = std::rotl(a03 ^ d3, 28);
        const std::uint64_t b1 = std::rotl(a09 ^ d4, 20);
        const std::uint64_t b2 = std::rotl(a10 ^ d0, 3);
        const std::uint64_t b3 = std::rotl(a16 ^ d1, 45);
        const std::uint64_t b4 = std::rotl(a22 ^ d2, 61);
        e05 = b0 ^ (~b1 & b2);
        e06 = b1 ^ (~b2 & b3);
        e07 = b2 ^ (~b3 & b4);
        e08 = b3 ^ (~b4 & b0);
        e09 = b4 ^ (~b0 & b1);
      }
      {
        const std::uint64_t b0 = std::rotl(a01 ^ d1, 1);
        const std::uint64_t b1 = std::rotl(a07 ^ d2, 6);
        const std::uint64_t b2 = std::rotl(a13 ^ d3, 25);
        const std::uint64_t b3 = std::rotl(a19 ^ d4, 8);
        const std::uint64_t b4 = std::rotl(a20 ^ d0, 18);
        e10 = b0 ^ (~b1 & b2);
        e11 = b1 ^ (~b2 & b3);
        e12 = b2 ^ (~b3 & b4);
        e13 = b3 ^ (~b4 & b0);
        e14 = b4 ^ (~b0 & b1);
      }
      {
        const std::uint64_t b0 = std::rotl(a04 ^ d4, 27);
        const std::uint64_t b1 = std::rotl(a05 ^ d0, 36);
        const std::uint64_t b2 = std::rotl(a11 ^ d1, 10);
        const std::uint64_t b3 = std::rotl(a17 ^ d2, 15);
        const std::uint64_t b4 = std::rotl(a23 ^ d3, 56);
        e15 = b0 ^ (~b1 & b2);
        e16 = b1 ^ (~b2 & b3);
        e17 = b2 ^ (~b3 & b4);
        e18 = b3 ^ (~b4 & b0);
        e19 = b4 ^ (~b0 & b1);
      }
      {
        const std::uint64_t b0 = std::rotl(a02 ^ d2, 62);
        const std::uint64_t b1 = std::rotl(a08 ^ d3, 55);
        const std::uint64_t b2 = std::rotl(a14 ^ d4, 39);
        const std::uint64_t b3 = std::rotl(a15 ^ d0, 41);
        const std::uint64_t b4 = std::rotl(a21 ^ d1, 2);
        e20 = b0 ^ (~b1 & b2);
        e21 = b1 ^ (~b2 & b3);
        e22 = b2 ^ (~b3 & b4);
        e23 = b3 ^ (~b4 & b0);
        e24 = b4 ^ (~b0 & b1);
      }
    }
    {
      const std::uint64_t c0 = e00 ^ e05 ^ e10 ^ e15 ^ e20;
      const std::uint64_t c1 = e01 ^ e06 ^ e11 ^ e16 ^ e21;
      const std::uint64_t c2 = e02 ^ e07 ^ e12 ^ e17 ^ e22;
      const std::uint64_t c3 = e03 ^ e08 ^ e13 ^ e18 ^ e23;
      const std::uint64_t c4 = e04 ^ e09 ^ e14 ^ e19 ^ e24;
      const std::uint64_t d0 = c4 ^ std::rotl(c1, 1);
      const std::uint64_t d1 = c0 ^ std::rotl(c2, 1);
      const std::uint64_t d2 = c1 ^ std::rotl(c3, 1);
      const std::uint64_t d3 = c2 ^ std::rotl(c4, 1);
      const std::uint64_t d4 = c3 ^ std::rotl(c0, 1);
      {
        const std::uint64_t b0 = (e00 ^ d0);
        const std::uint64_t b1 = std::rotl(e06 ^ d1, 44);
        const std::uint64_t b2 = std::rotl(e12 ^ d2, 43);
        const std::uint64_t b3 = std::rotl(e18 ^ d3, 21);
        const std::uint64_t b4 = std::rotl(e24 ^ d4, 14);
        a00 = b0 ^ (~b1 & b2) ^ kRoundConstants[round + 1];
        a01 = b1 ^ (~b2 & b3);
        a02 = b2 ^ (~b3 & b4);
        a03 = b3 ^ (~b4 & b0);
        a04 = b4 ^ (~b0 & b1);
      }
      {
        const std::uint64_t b0 = std::rotl(e03 ^ d3, 28);
        const std::uint64_t b1 = std::rotl(e09 ^ d4, 20);
        const std::uint64_t b2 = std::rotl(e10 ^ d0, 3);
        const std::uint64_t b3 = std::rotl(e16 ^ d1, 45);
        const std::uint64_t b4 = std::rotl(e22 ^ d2, 61);
        a05 = b0 ^ (~b1 & b2);
        a06 = b1 ^ (~b2 & b3);
        a07 = b2 ^ (~b3 & b4);
        a08 = b3 ^ (~b4 & b0);
        a09 = b4 ^ (~b0 & b1);
      }
      {
        const std::uint64_t b0 = std::rotl(e01 ^ d1, 1);
        const std::uint64_t b1 = std::rotl(e07 ^ d2, 6);
        const std::uint64_t b2 = std::rotl(e13 ^ d3, 25);
        const std::uint64_t b3 = std::rotl(e19 ^ d4, 8);
        const std::uint64_t b4 = std::rotl(e20 ^ d0, 18);
        a10 = b0 ^ (~b1 & b2);
        a11 = b1 ^ (~b2 & b3);
        a12 = b2 ^ (~b3 & b4);
        a13 = b3 ^ (~b4 & b0);
        a14 = b4 ^ (~b0 & b1);
      }
      {
        const std::uint64_t b0 = std::rotl(e04 ^ d4, 27);
        const std::uint64_t b1 = std::rotl(e05 ^ d0, 36);
        const std::uint64_t b2 = std::rotl(e11 ^ d1, 10);
        const std::uint64_t b3 = std::rotl(e17 ^ d2, 15);
        const std::uint64_t b4 = std::rotl(e23 ^ d3, 56);
        a15 = b0 ^ (~b1 & b2);
        a16 = b1 ^ (~b2 & b3);
        a17 = b2 ^ (~b3 & b4);
        a18 = b3 ^ (~b4 & b0);
        a19 = b4 ^ (~b0 & b1);
      }
      {
        const std::uint64_t b0 = std::rotl(e02 ^ d2, 62);
        const std::uint64_t b1 = std::rotl(e08 ^ d3, 55);
        const std::uint64_t b2 = std::rotl(e14 ^ d4, 39);
        const std::uint64_t b3 = std::rotl(e15 ^ d0, 41);
        const std::uint64_t b4 = std::rotl(e21 ^ d1, 2);
        a20 = b0 ^ (~b1 & b2);
        a21 = b1 ^ (~b2 & b3);
        a22 = b2 ^ (~b3 & b4);
        a23 = b3 ^ (~b4 & b0);
        a24 = b4 ^ (~b0 & b1);
      }
    }
  }
  state[0] = a00; state[1] = a01; state[2] = a02; state[3] = a03; state[4] = a04;
  state[5] = a05; state[6] = a06; state[7] = a07; state[8] = a08; state[9] = a09;
  state[10] = a10; state[11] = a11; state[12] = a12; state[13] = a13; state[14] = a14;
  state[15] = a15; state[16] = a16; state[17] = a17; state[18] = a18; state[19] = a19;
  state[20] = a20; state[21] = a21; state[22] = a22; state[23] = a23; state[24] = a24;
}

namespace detail {
void keccak_f1600_x4_portable(KeccakStates4& states) {
  for (std::size_t k = 0; k < 4; ++k) {
    std::array<std::uint64_t, 25> one;
    for (std::size_t i = 0; i < 25; ++i) one[i] = states[4 * i + k];
    keccak_f1600(one);
    for (std::size_t i = 0; i < 25; ++i) states[4 * i + k] = one[i];
    secure_wipe(one.data(), sizeof(one));
  }
}
}  // namespace detail

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))

namespace {

// The same rounds as keccak_f1600, each local holding one lane of the four
// states.
using Lanes4 = std::uint64_t __attribute__((vector_size(32)));

[[gnu::target("avx2"), gnu::always_inline]] inline Lanes4 load4(const KeccakStates4& states, int lane) {
  Lanes4 v;
  std::memcpy(&v, states.data() + 4 * lane, sizeof(v));
  return v;
}
[[gnu::target("avx2"), gnu::always_inline]] inline void store4(KeccakStates4& states, int lane, Lanes4 v) {
  std::memcpy(states.data() + 4 * lane, &v, sizeof(v));
}
[[gnu::target("avx2"), gnu::always_inline]] inline Lanes4 rotl4(Lanes4 v, int n) {
  return (v << n) | (v >> (64 - n));
}
[[gnu::target("avx2"), gnu::always_inline]] inline Lanes4 broadcast4(std::uint64_t x) { return Lanes4{x, x, x, x}; }

[[gnu::target("avx2")]] void keccak_f1600_x4_avx2(KeccakStates4& states) {
  Lanes4 a00 = load4(states, 0), a01 = load4(states, 1), a02 = load4(states, 2), a03 = load4(states, 3), a04 = load4(states, 4),
      a05 = load4(states, 5), a06 = load4(states, 6), a07 = load4(states, 7), a08 = load4(states, 8), a09 = load4(states, 9),
      a10 = load4(states, 10), a11 = load4(states, 11), a12 = load4(states, 12), a13 = load4(states, 13), a14 = load4(states, 14),
      a15 = load4(states, 15), a16 = load4(states, 16), a17 = load4(states, 17), a18 = load4(states, 18), a19 = load4(states, 19),
      a20 = load4(states, 20), a21 = load4(states, 21), a22 = load4(states, 22), a23 = load4(states, 23), a24 = load4(states, 24);
  Lanes4 e00, e01, e02, e03, e04,
      e05, e06, e07, e08, e09,
      e10, e11, e12, e13, e14,
      e15, e16, e17, e18, e19,
      e20, e21, e22, e23, e24;
  for (std::size_t round = 0; round < 24; round += 2) {
    {
      const Lanes4 c0 = a00 ^ a05 ^ a10 ^ a15 ^ a20;
      const Lanes4 c1 = a01 ^ a06 ^ a11 ^ a16 ^ a21;
      const Lanes4 c2 = a02 ^ a07 ^ a12 ^ a17 ^ a22;
      const Lanes4 c3 = a03 ^ a08 ^ a13 ^ a18 ^ a23;
      const Lanes4 c4 = a04 ^ a09 ^ a14 ^ a19 ^ a24;
      const Lanes4 d0 = c4 ^ rotl4(c1, 1);
      const Lanes4 d1 = c0 ^ rotl4(c2, 1);
      const Lanes4 d2 = c1 ^ rotl4(c3, 1);
      const Lanes4 d3 = c2 ^ rotl4(c4, 1);
      const Lanes4 d4 = c3 ^ rotl4(c0, 1);
      {
        const Lanes4 b0 = (a00 ^ d0);
        const Lanes4 b1 = rotl4(a06 ^ d1, 44);
        const Lanes4 b2 = rotl4(a12 ^ d2, 43);
        const Lanes4 b3 = rotl4(a18 ^ d3, 21);
        const Lanes4 b4 = rotl4(a24 ^ d4, 14);
        e00 = b0 ^ (~b1 & b2) ^ broadcast4(kRoundConstants[round]);
        e01 = b1 ^ (~b2 & b3);
        e02 = b2 ^ (~b3 & b4);
        e03 = b3 ^ (~b4 & b0);
        e04 = b4 ^ (~b0 & b1);
      }
      {
        const Lanes4 b0 = rotl4(a03 ^ d3, 28);
        const Lanes4 b1 = rotl4(a09 ^ d4, 20);
        const Lanes4 b2 = rotl4(a10 ^ d0, 3);
        const Lanes4 b3 = rotl4(a16 ^ d1, 45);
        const Lanes4 b4 = rotl4(a22 ^ d2, 61);
        e05 = b0 ^ (~b1 & b2);
        e06 = b1 ^ (~b2 & b3);
        e07 = b2 ^ (~b3 & b4);
        e08 = b3 ^ (~b4 & b0);
        e09 = b4 ^ (~b0 & b1);
      }
      {
        const Lanes4 b0 = rotl4(a01 ^ d1, 1);
        const Lanes4 b1 = rotl4(a07 ^ d2, 6);
        const Lanes4 b2 = rotl4(a13 ^ d3, 25);
        const Lanes4 b3 = rotl4(a19 ^ d4, 8);
        const Lanes4 b4 = rotl4(a20 ^ d0, 18);
        e10 = b0 ^ (~b1 & b2);
        e11 = b1 ^ (~b2 & b3);
        e12 = b2 ^ (~b3 & b4);
        e13 = b3 ^ (~b4 & b0);
        e14 = b4 ^ (~b0 & b1);
      }
      {
        const Lanes4 b0 = rotl4(a04 ^ d4, 27);
        const Lanes4 b1 = rotl4(a05 ^ d0, 36);
        const Lanes4 b2 = rotl4(a11 ^ d1, 10);
        const Lanes4 b3 = rotl4(a17 ^ d2, 15);
        const Lanes4 b4 = rotl4(a23 ^ d3, 56);
        e15 = b0 ^ (~b1 & b2);
        e16 = b1 ^ (~b2 & b3);
        e17 = b2 ^ (~b3 & b4);
        e18 = b3 ^ (~b4 & b0);
        e19 = b4 ^ (~b0 & b1);
      }
      {
        const Lanes4 b0 = rotl4(a02 ^ d2, 62);
        const Lanes4 b1 = rotl4(a08 ^ d3, 55);
        const Lanes4 b2 = rotl4(a14 ^ d4, 39);
        const Lanes4 b3 = rotl4(a15 ^ d0, 41);
        const Lanes4 b4 = rotl4(a21 ^ d1, 2);
        e20 = b0 ^ (~b1 & b2);
        e21 = b1 ^ (~b2 & b3);
        e22 = b2 ^ (~b3 & b4);
        e23 = b3 ^ (~b4 & b0);
        e24 = b4 ^ (~b0 & b1);
      }
    }
    {
      const Lanes4 c0 = e00 ^ e05 ^ e10 ^ e15 ^ e20;
      const Lanes4 c1 = e01 ^ e06 ^ e11 ^ e16 ^ e21;
      const Lanes4 c2 = e02 ^ e07 ^ e12 ^ e17 ^ e22;
      const Lanes4 c3 = e03 ^ e08 ^ e13 ^ e18 ^ e23;
      const Lanes4 c4 = e04 ^ e09 ^ e14 ^ e19 ^ e24;
      const Lanes4 d0 = c4 ^ rotl4(c1, 1);
      const Lanes4 d1 = c0 ^ rotl4(c2, 1);
      const Lanes4 d2 = c1 ^ rotl4(c3, 1);
      const Lanes4 d3 = c2 ^ rotl4(c4, 1);
      const Lanes4 d4 = c3 ^ rotl4(c0, 1);
      {
        const Lanes4 b0 = (e00 ^ d0);
        const Lanes4 b1 = rotl4(e06 ^ d1, 44);
        const Lanes4 b2 = rotl4(e12 ^ d2, 43);
        const Lanes4 b3 = rotl4(e18 ^ d3, 21);
        const Lanes4 b4 = rotl4(e24 ^ d4, 14);
        a00 = b0 ^ (~b1 & b2) ^ broadcast4(kRoundConstants[round + 1]);
        a01 = b1 ^ (~b2 & b3);
        a02 = b2 ^ (~b3 & b4);
        a03 = b3 ^ (~b4 & b0);
        a04 = b4 ^ (~b0 & b1);
      }
      {
        const Lanes4 b0 = rotl4(e03 ^ d3, 28);
        const Lanes4 b1 = rotl4(e09 ^ d4, 20);
        const Lanes4 b2 = rotl4(e10 ^ d0, 3);
        const Lanes4 b3 = rotl4(e16 ^ d1, 45);
        const Lanes4 b4 = rotl4(e22 ^ d2, 61);
        a05 = b0 ^ (~b1 & b2);
        a06 = b1 ^ (~b2 & b3);
        a07 = b2 ^ (~b3 & b4);
        a08 = b3 ^ (~b4 & b0);
        a09 = b4 ^ (~b0 & b1);
      }
      {
        const Lanes4 b0 = rotl4(e01 ^ d1, 1);
        const Lanes4 b1 = rotl4(e07 ^ d2, 6);
        const Lanes4 b2 = rotl4(e13 ^ d3, 25);
        const Lanes4 b3 = rotl4(e19 ^ d4, 8);
        const Lanes4 b4 = rotl4(e20 ^ d0, 18);
        a10 = b0 ^ (~b1 & b2);
        a11 = b1 ^ (~b2 & b3);
        a12 = b2 ^ (~b3 & b4);
        a13 = b3 ^ (~b4 & b0);
        a14 = b4 ^ (~b0 & b1);
      }
      {
        const Lanes4 b0 = rotl4(e04 ^ d4, 27);
        const Lanes4 b1 = rotl4(e05 ^ d0, 36);
        const Lanes4 b2 = rotl4(e11 ^ d1, 10);
        const Lanes4 b3 = rotl4(e17 ^ d2, 15);
        const Lanes4 b4 = rotl4(e23 ^ d3, 56);
        a15 = b0 ^ (~b1 & b2);
        a16 = b1 ^ (~b2 & b3);
        a17 = b2 ^ (~b3 & b4);
        a18 = b3 ^ (~b4 & b0);
        a19 = b4 ^ (~b0 & b1);
      }
      {
        const Lanes4 b0 = rotl4(e02 ^ d2, 62);
        const Lanes4 b1 = rotl4(e08 ^ d3, 55);
        const Lanes4 b2 = rotl4(e14 ^ d4, 39);
        const Lanes4 b3 = rotl4(e15 ^ d0, 41);
        const Lanes4 b4 = rotl4(e21 ^ d1, 2);
        a20 = b0 ^ (~b1 & b2);
        a21 = b1 ^ (~b2 & b3);
        a22 = b2 ^ (~b3 & b4);
        a23 = b3 ^ (~b4 & b0);
        a24 = b4 ^ (~b0 & b1);
      }
    }
  }
  store4(states, 0, a00); store4(states, 1, a01); store4(states, 2, a02); store4(states, 3, a03); store4(states, 4, a04);
  store4(states, 5, a05); store4(states, 6, a06); store4(states, 7, a07); store4(states, 8, a08); store4(states, 9, a09);
  store4(states, 10, a10); store4(states, 11, a11); store4(states, 12, a12); store4(states, 13, a13); store4(states, 14, a14);
  store4(states, 15, a15); store4(states, 16, a16); store4(states, 17, a17); store4(states, 18, a18); store4(states, 19, a19);
  store4(states, 20, a20); store4(states, 21, a21); store4(states, 22, a22); store4(states, 23, a23); store4(states, 24, a24);
}

}  // namespace

bool keccak_f1600_x4_vectorised() {
  static const bool available = __builtin_cpu_supports("avx2");
  return available;
}

void keccak_f1600_x4(KeccakStates4& states) {
  if (keccak_f1600_x4_vectorised()) {
    keccak_f1600_x4_avx2(states);
  } else {
    detail::keccak_f1600_x4_portable(states);
  }
}

#else

bool keccak_f1600_x4_vectorised() { return false; }
void keccak_f1600_x4(KeccakStates4& states) { detail::keccak_f1600_x4_portable(states); }

#endif

KeccakSponge::KeccakSponge(std::size_t rate, std::uint8_t domain) : rate_(rate), domain_(domain) {}

KeccakSponge::~KeccakSponge() { secure_wipe(state_.data(), sizeof(state_)); }

void KeccakSponge::absorb(std::span<const std::uint8_t> bytes) {
  auto* lanes = reinterpret_cast<std::uint8_t*>(state_.data());
  std::size_t i = 0;
  while (i < bytes.size()) {
    // Whole lanes at a time where the block is lane-aligned.
    if (offset_ % 8 == 0) {
      while (i + 8 <= bytes.size() && offset_ + 8 <= rate_) {
        std::uint64_t word;
        std::memcpy(&word, bytes.data() + i, 8);
        state_[offset_ / 8] ^= word;
        offset_ += 8;
        i += 8;
        if (offset_ == rate_) {
          keccak_f1600(state_);
          offset_ = 0;
        }
      }
      if (i == bytes.size()) break;
    }
    lanes[offset_++] ^= bytes[i++];
    if (offset_ == rate_) {
      keccak_f1600(state_);
      offset_ = 0;
    }
  }
}

void KeccakSponge::finish_absorbing() {
  auto* lanes = reinterpret_cast<std::uint8_t*>(state_.data());
  lanes[offset_] ^= domain_;
  lanes[rate_ - 1] ^= 0x80;
  keccak_f1600(state_);
  offset_ = 0;
  squeezing_ = true;
}

void KeccakSponge::squeeze(std::span<std::uint8_t> out) {
  if (!squeezing_) finish_absorbing();
  const auto* lanes = reinterpret_cast<const std::uint8_t*>(state_.data());
  std::size_t done = 0;
  while (done < out.size()) {
    if (offset_ == rate_) {
      keccak_f1600(state_);
      offset_ = 0;
    }
    const std::size_t take = std::min(rate_ - offset_, out.size() - done);
    std::copy_n(lanes + offset_, take, out.data() + done);
    offset_ += take;
    done += take;
  }
}

std::array<std::uint8_t, 32> sha3_256(std::span<const std::uint8_t> bytes) {
  KeccakSponge sponge(136, 0x06);
  sponge.absorb(bytes);
  std::array<std::uint8_t, 32> out;
  sponge.squeeze(out);
  return out;
}

std::array<std::uint8_t, 64> sha3_512(std::span<const std::uint8_t> bytes) {
  KeccakSponge sponge(72, 0x06);
  sponge.absorb(bytes);
  std::array<std::uint8_t, 64> out;
  sponge.squeeze(out);
  return out;
}

void shake128(std::span<const std::uint8_t> bytes, std::span<std::uint8_t> out) {
  Shake128 sponge;
  sponge.absorb(bytes);
  sponge.squeeze(out);
}

void shake256(std::span<const std::uint8_t> bytes, std::span<std::uint8_t> out) {
  Shake256 sponge;
  sponge.absorb(bytes);
  sponge.squeeze(out);
}

}  // namespace zor::infra::vault_crypto
