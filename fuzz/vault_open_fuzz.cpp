// Arbitrary texts into the sealed-text opener (both versions, with a key
// pair that has a seed) and the strict base64url decoder: no crash, and
// nothing opens, since no tag can be forged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "infra/vault-crypto/base64url.h"
#include "infra/vault-crypto/sealed.h"

using namespace zor::infra::vault_crypto;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const VaultKeyPair pair = [] {
    SecretBytes secret(32), seed(64);
    for (std::size_t i = 0; i < secret.size(); ++i) secret[i] = static_cast<std::uint8_t>(i * 7 + 1);
    for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(i * 13 + 5);
    return VaultKeyPair(std::move(secret), std::move(seed));
  }();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto decoded = base64url_decode(text)) {
    if (base64url_encode(*decoded) != text) std::abort();  // the strict decoder has one text per byte string
  }
  if (vault_open_sealed(pair, text, "use\na\nb\nc\nd")) std::abort();
  return 0;
}
