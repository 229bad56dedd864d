#include "infra/vault-crypto/primitives.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/sha.h>

#include <climits>
#include <memory>

namespace zor::infra::vault_crypto {
namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
};
struct KdfFree {
  void operator()(EVP_KDF* p) const { EVP_KDF_free(p); }
};
struct KdfCtxFree {
  void operator()(EVP_KDF_CTX* p) const { EVP_KDF_CTX_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

Pkey private_key(std::span<const std::uint8_t, 32> secret) {
  return Pkey(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, secret.data(), secret.size()));
}

bool fits_int(std::size_t n) { return n <= static_cast<std::size_t>(INT_MAX); }

bool gcm_start(EVP_CIPHER_CTX* ctx, bool encrypt, std::span<const std::uint8_t, 32> key,
               std::span<const std::uint8_t, 12> nonce, std::span<const std::uint8_t> aad) {
  const auto init = encrypt ? EVP_EncryptInit_ex : EVP_DecryptInit_ex;
  if (init(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1) return false;
  if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, 12, nullptr) != 1) return false;
  if (init(ctx, nullptr, nullptr, key.data(), nonce.data()) != 1) return false;
  if (!fits_int(aad.size())) return false;
  int written = 0;
  const auto update = encrypt ? EVP_EncryptUpdate : EVP_DecryptUpdate;
  return aad.empty() || update(ctx, nullptr, &written, aad.data(), static_cast<int>(aad.size())) == 1;
}

}  // namespace

bool all_zero(std::span<const std::uint8_t> bytes) {
  std::uint8_t any = 0;
  for (const std::uint8_t b : bytes) any |= b;
  return any == 0;
}

std::optional<std::array<std::uint8_t, 32>> x25519_public_key(std::span<const std::uint8_t, 32> secret) {
  const Pkey key = private_key(secret);
  if (!key) return std::nullopt;
  std::array<std::uint8_t, 32> out;
  std::size_t size = out.size();
  if (EVP_PKEY_get_raw_public_key(key.get(), out.data(), &size) != 1 || size != out.size()) return std::nullopt;
  return out;
}

std::optional<SecretBytes> x25519_shared(std::span<const std::uint8_t, 32> secret,
                                         std::span<const std::uint8_t, 32> peer) {
  const Pkey own = private_key(secret);
  const Pkey other(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peer.data(), peer.size()));
  if (!own || !other) return std::nullopt;
  const std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new(own.get(), nullptr));
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), other.get()) != 1) {
    return std::nullopt;
  }
  SecretBytes shared(32);
  std::size_t size = shared.size();
  if (EVP_PKEY_derive(ctx.get(), shared.data(), &size) != 1 || size != 32) return std::nullopt;
  return shared;
}

std::optional<SecretBytes> hkdf_sha256(std::span<const std::uint8_t> salt, std::span<const std::uint8_t> ikm,
                                       std::span<const std::uint8_t> info, std::size_t length) {
  const std::unique_ptr<EVP_KDF, KdfFree> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
  if (!kdf) return std::nullopt;
  const std::unique_ptr<EVP_KDF_CTX, KdfCtxFree> ctx(EVP_KDF_CTX_new(kdf.get()));
  if (!ctx) return std::nullopt;
  char digest[] = "SHA256";
  auto* salt_bytes = const_cast<std::uint8_t*>(salt.data());
  auto* key_bytes = const_cast<std::uint8_t*>(ikm.data());
  auto* info_bytes = const_cast<std::uint8_t*>(info.data());
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, salt_bytes, salt.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, key_bytes, ikm.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, info_bytes, info.size()),
      OSSL_PARAM_construct_end(),
  };
  SecretBytes out(length);
  if (EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) != 1) return std::nullopt;
  return out;
}

std::array<std::uint8_t, 32> sha256_of(std::span<const std::uint8_t> bytes) {
  std::array<std::uint8_t, 32> out;
  SHA256(bytes.data(), bytes.size(), out.data());
  return out;
}

bool aes256gcm_encrypt(std::span<const std::uint8_t, 32> key, std::span<const std::uint8_t, 12> nonce,
                       std::span<const std::uint8_t> aad, std::span<std::uint8_t> buffer,
                       std::span<std::uint8_t, 16> tag) {
  const std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
  if (!ctx || !gcm_start(ctx.get(), true, key, nonce, aad) || !fits_int(buffer.size())) return false;
  int written = 0;
  if (!buffer.empty() &&
      EVP_EncryptUpdate(ctx.get(), buffer.data(), &written, buffer.data(), static_cast<int>(buffer.size())) != 1) {
    return false;
  }
  int final_written = 0;
  if (EVP_EncryptFinal_ex(ctx.get(), buffer.data() + written, &final_written) != 1) return false;
  return EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, 16, tag.data()) == 1;
}

bool aes256gcm_decrypt(std::span<const std::uint8_t, 32> key, std::span<const std::uint8_t, 12> nonce,
                       std::span<const std::uint8_t> aad, std::span<std::uint8_t> buffer,
                       std::span<const std::uint8_t, 16> tag) {
  const std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
  if (!ctx || !gcm_start(ctx.get(), false, key, nonce, aad) || !fits_int(buffer.size())) return false;
  int written = 0;
  if (!buffer.empty() &&
      EVP_DecryptUpdate(ctx.get(), buffer.data(), &written, buffer.data(), static_cast<int>(buffer.size())) != 1) {
    return false;
  }
  std::array<std::uint8_t, 16> expected;
  std::copy(tag.begin(), tag.end(), expected.begin());
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, 16, expected.data()) != 1) return false;
  int final_written = 0;
  return EVP_DecryptFinal_ex(ctx.get(), buffer.data() + written, &final_written) == 1;
}

}  // namespace zor::infra::vault_crypto
