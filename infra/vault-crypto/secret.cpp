#include "infra/vault-crypto/secret.h"

#include <openssl/crypto.h>

#include <atomic>

namespace zor::infra::vault_crypto {
namespace {

std::atomic<WipeHook> g_hook{nullptr};
std::atomic<void*> g_context{nullptr};

}  // namespace

void secure_wipe(void* bytes, std::size_t size) {
  if (bytes != nullptr && size != 0) OPENSSL_cleanse(bytes, size);
}

void set_wipe_hook(WipeHook hook, void* context) {
  g_context.store(context);
  g_hook.store(hook);
}

namespace detail {
void release_secret_block(void* block, std::size_t size) {
  if (block == nullptr) return;
  secure_wipe(block, size);
  if (const WipeHook hook = g_hook.load(); hook != nullptr) {
    hook(static_cast<const std::uint8_t*>(block), size, g_context.load());
  }
  ::operator delete(block);
}
}  // namespace detail

bool constant_time_equal(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace zor::infra::vault_crypto
