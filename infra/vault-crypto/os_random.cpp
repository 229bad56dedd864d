#include "infra/vault-crypto/os_random.h"

#include "platform/errors.h"

namespace zor::infra::vault_crypto {

std::expected<void, std::string> os_random(platform::Random& random, std::span<std::uint8_t> bytes) {
  const platform::NtStatus status = random.system_preferred(bytes);
  if (!status.is_error()) return {};
  if (random.rtl_gen_random(bytes)) return {};
  secure_wipe(bytes.data(), bytes.size());
  const auto description = random.status_description(status);
  return std::unexpected("no randomness: " + (description ? *description : platform::hex_code(status.value)));
}

std::expected<SecretBytes, std::string> os_random_bytes(platform::Random& random, std::size_t n) {
  SecretBytes bytes(n);
  if (auto filled = os_random(random, bytes); !filled) return std::unexpected(std::move(filled.error()));
  return bytes;
}

}  // namespace zor::infra::vault_crypto
