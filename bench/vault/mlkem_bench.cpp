// ML-KEM-768 key generation, encapsulation and decapsulation, and opening a
// version-2 sealed text (the decapsulation, both key derivations, X25519 and
// AES-GCM). noble's times for the same three operations on the same machine
// come from noble_mlkem_times.mjs beside this file.
#include <benchmark/benchmark.h>

#include <array>

#include "infra/vault-crypto/mlkem768.h"
#include "infra/vault-crypto/sealed.h"
#include "platform/sim/desktop.h"

namespace {

using namespace zor::infra::vault_crypto;

std::array<std::uint8_t, 32> filled(std::uint8_t start) {
  std::array<std::uint8_t, 32> out;
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(start + i * 3);
  return out;
}

void BM_MlkemKeygen(benchmark::State& state) {
  const auto d = filled(1), z = filled(2);
  for (auto _ : state) {
    auto pair = mlkem_keygen_internal(d, z);
    benchmark::DoNotOptimize(pair.encapsulation_key.data());
  }
}
BENCHMARK(BM_MlkemKeygen)->Unit(benchmark::kMicrosecond);

void BM_MlkemEncaps(benchmark::State& state) {
  const auto pair = mlkem_keygen_internal(filled(1), filled(2));
  const auto m = filled(3);
  for (auto _ : state) {
    auto sent = mlkem_encaps_internal(pair.encapsulation_key, m);
    benchmark::DoNotOptimize(sent.ciphertext.data());
  }
}
BENCHMARK(BM_MlkemEncaps)->Unit(benchmark::kMicrosecond);

void BM_MlkemDecaps(benchmark::State& state) {
  const auto pair = mlkem_keygen_internal(filled(1), filled(2));
  const auto sent = mlkem_encaps_internal(pair.encapsulation_key, filled(3));
  const std::span<const std::uint8_t, kMlkemDecapsulationKeySize> dk(pair.decapsulation_key.data(),
                                                                       kMlkemDecapsulationKeySize);
  for (auto _ : state) {
    auto k = mlkem_decaps(dk, sent.ciphertext);
    benchmark::DoNotOptimize(k.data());
  }
}
BENCHMARK(BM_MlkemDecaps)->Unit(benchmark::kMicrosecond);

void BM_OpenSealedV2(benchmark::State& state) {
  zor::platform::sim::SimDesktop desktop;
  const auto a = filled(5), b = filled(6);
  SecretBytes seed(a.begin(), a.end());
  seed.insert(seed.end(), b.begin(), b.end());
  const auto x = filled(7);
  const VaultKeyPair pair(SecretBytes(x.begin(), x.end()), std::move(seed));
  SealRecipient recipient;
  recipient.x25519_public = *vault_public_key(pair);
  const auto ek = mlkem_keypair_from_seed(pair)->encapsulation_key;
  recipient.encapsulation_key.assign(ek.begin(), ek.end());
  const std::array<std::uint8_t, 64> plain{};
  const auto text = *vault_seal_to(desktop.random(), SealedVersion::v2, recipient, "use\na\nb\nc\nd", plain);
  for (auto _ : state) {
    auto opened = vault_open_sealed(pair, text, "use\na\nb\nc\nd");
    benchmark::DoNotOptimize(opened);
  }
}
BENCHMARK(BM_OpenSealedV2)->Unit(benchmark::kMicrosecond);

}  // namespace
