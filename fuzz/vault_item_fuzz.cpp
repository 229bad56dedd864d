// Arbitrary bytes into the item reader and the one-time-password seed
// reader: no crash, and every secret block released on the way is all
// zeros when it goes back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "infra/vault-crypto/item.h"
#include "infra/vault-crypto/totp.h"

using namespace zor::infra::vault_crypto;

namespace {
void check_wiped(const std::uint8_t* block, std::size_t size, void*) {
  for (std::size_t i = 0; i < size; ++i) {
    if (block[i] != 0) std::abort();
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool hooked = (set_wipe_hook(&check_wiped, nullptr), true);
  (void)hooked;
  {
    const auto fields = parse_vault_item_json(std::span<const std::uint8_t>(data, size));
    if (fields) {
      for (const auto& [name, value] : *fields) {
        if (value.empty()) std::abort();  // empty values are dropped
      }
    }
  }
  {
    const auto params = totp_parse_uri(std::string_view(reinterpret_cast<const char*>(data), size));
    if (params) {
      if (params->secret.size() < 10 || params->secret.size() > 128 || params->digits < 6 || params->digits > 8 ||
          params->period < 1 || params->period > 300) {
        std::abort();
      }
      if (totp_code(*params, 1234567890).size() != params->digits) std::abort();
    }
  }
  return 0;
}
