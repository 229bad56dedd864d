#pragma once

// Keccak-f[1600] and the sponge functions ML-KEM needs: SHA3-256, SHA3-512,
// SHAKE128 and SHAKE256, the extendable-output ones with incremental
// squeezing (OpenSSL 3.0 only gives an XOF's output in one call).

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace zor::infra::vault_crypto {

void keccak_f1600(std::array<std::uint64_t, 25>& state);

// Four states side by side: lane i of state k at 4i + k.
using KeccakStates4 = std::array<std::uint64_t, 100>;
// Keccak-f[1600] on each of the four states: with AVX2 where the processor
// has it (one vector operation for the four), else one after another.
void keccak_f1600_x4(KeccakStates4& states);
// Whether keccak_f1600_x4 takes the vector path on this processor.
bool keccak_f1600_x4_vectorised();
namespace detail {
// The path without vectors, for the test that compares the two.
void keccak_f1600_x4_portable(KeccakStates4& states);
}  // namespace detail

// A sponge of rate `rate` bytes with the domain byte `domain` (0x06 for
// SHA3, 0x1F for SHAKE). Absorb, then squeeze any number of times. The
// state is wiped when the sponge is dropped.
class KeccakSponge {
 public:
  KeccakSponge(std::size_t rate, std::uint8_t domain);
  ~KeccakSponge();
  KeccakSponge(const KeccakSponge&) = delete;
  KeccakSponge& operator=(const KeccakSponge&) = delete;

  // Only before the first squeeze.
  void absorb(std::span<const std::uint8_t> bytes);
  void squeeze(std::span<std::uint8_t> out);

 private:
  void finish_absorbing();

  std::array<std::uint64_t, 25> state_{};
  std::size_t rate_;
  std::uint8_t domain_;
  std::size_t offset_ = 0;  // bytes absorbed into, or squeezed from, the current block
  bool squeezing_ = false;
};

class Shake128 : public KeccakSponge {
 public:
  static constexpr std::size_t kRate = 168;
  Shake128() : KeccakSponge(kRate, 0x1F) {}
};

class Shake256 : public KeccakSponge {
 public:
  static constexpr std::size_t kRate = 136;
  Shake256() : KeccakSponge(kRate, 0x1F) {}
};

std::array<std::uint8_t, 32> sha3_256(std::span<const std::uint8_t> bytes);
std::array<std::uint8_t, 64> sha3_512(std::span<const std::uint8_t> bytes);
void shake128(std::span<const std::uint8_t> bytes, std::span<std::uint8_t> out);
void shake256(std::span<const std::uint8_t> bytes, std::span<std::uint8_t> out);

}  // namespace zor::infra::vault_crypto
