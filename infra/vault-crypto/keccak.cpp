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

// Rotation offsets and the lane permutation of rho and pi, in the order the
// combined step visits the lanes.
constexpr std::array<int, 24> kRho{1, 3, 6, 10, 15, 21, 28, 36, 45, 55, 2, 14, 27, 41, 56, 8, 25, 43, 62, 18, 39, 61, 20, 44};
constexpr std::array<int, 24> kPi{10, 7, 11, 17, 18, 3, 5, 16, 8, 21, 24, 4, 15, 23, 19, 13, 12, 2, 20, 14, 22, 9, 6, 1};

static_assert(std::endian::native == std::endian::little, "the sponge reads lanes little-endian in place");

}  // namespace

void keccak_f1600(std::array<std::uint64_t, 25>& a) {
  for (const std::uint64_t rc : kRoundConstants) {
    std::uint64_t c[5];
    for (int x = 0; x < 5; ++x) c[x] = a[x] ^ a[x + 5] ^ a[x + 10] ^ a[x + 15] ^ a[x + 20];
    for (int x = 0; x < 5; ++x) {
      const std::uint64_t d = c[(x + 4) % 5] ^ std::rotl(c[(x + 1) % 5], 1);
      for (int y = 0; y < 25; y += 5) a[y + x] ^= d;
    }
    std::uint64_t current = a[1];
    for (int i = 0; i < 24; ++i) {
      const int j = kPi[i];
      const std::uint64_t next = a[j];
      a[j] = std::rotl(current, kRho[i]);
      current = next;
    }
    for (int y = 0; y < 25; y += 5) {
      const std::uint64_t r0 = a[y], r1 = a[y + 1], r2 = a[y + 2], r3 = a[y + 3], r4 = a[y + 4];
      a[y] = r0 ^ (~r1 & r2);
      a[y + 1] = r1 ^ (~r2 & r3);
      a[y + 2] = r2 ^ (~r3 & r4);
      a[y + 3] = r3 ^ (~r4 & r0);
      a[y + 4] = r4 ^ (~r0 & r1);
    }
    a[0] ^= rc;
  }
}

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
