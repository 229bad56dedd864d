#include "infra/vault-crypto/use_requests.h"

#include "infra/vault-crypto/os_random.h"

namespace zor::infra::vault_crypto {

std::string_view vault_use_failure_text(VaultUseFailure failure) {
  switch (failure) {
    case VaultUseFailure::bad_use: return kVaultUseBadText;
    case VaultUseFailure::too_many: return kVaultUseTooMany;
    case VaultUseFailure::no_key: return kVaultUseNoKey;
  }
  return kVaultUseNoKey;
}

bool vault_use_text_ok(std::string_view use) {
  return !use.empty() && use.size() <= kVaultUseMostBytes && use.find('\n') == std::string_view::npos;
}

std::expected<VaultKeyPair, VaultUseFailure> vault_use_key_pair_new(platform::Random& random) {
  auto pair = vault_key_pair_new(random);
  if (!pair) return std::unexpected(VaultUseFailure::no_key);
  auto seed = os_random_bytes(random, kMlkemSeedSize);
  if (!seed) return std::unexpected(VaultUseFailure::no_key);
  pair->set_mlkem_seed(std::move(*seed));
  return std::move(*pair);
}

}  // namespace zor::infra::vault_crypto
