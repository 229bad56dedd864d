#include "infra/vault-crypto/sealed.h"

#include <algorithm>

#include "infra/vault-crypto/base64url.h"
#include "infra/vault-crypto/labels.h"
#include "infra/vault-crypto/os_random.h"
#include "infra/vault-crypto/primitives.h"

namespace zor::infra::vault_crypto {
namespace {

std::span<const std::uint8_t> label_bytes(std::string_view label) {
  return {reinterpret_cast<const std::uint8_t*>(label.data()), label.size()};
}

std::span<const std::uint8_t> text_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The version-2 key: HKDF over salt E ‖ R ‖ SHA-256(ek) ‖ SHA-256(c) and
// input K ‖ Zx.
std::optional<SecretBytes> v2_key(std::span<const std::uint8_t> k, std::span<const std::uint8_t> zx,
                                  std::span<const std::uint8_t, 32> e, std::span<const std::uint8_t, 32> r,
                                  std::span<const std::uint8_t> ek, std::span<const std::uint8_t> c) {
  std::array<std::uint8_t, 128> salt;
  std::copy(e.begin(), e.end(), salt.begin());
  std::copy(r.begin(), r.end(), salt.begin() + 32);
  const auto ek_digest = sha256_of(ek);
  const auto c_digest = sha256_of(c);
  std::copy(ek_digest.begin(), ek_digest.end(), salt.begin() + 64);
  std::copy(c_digest.begin(), c_digest.end(), salt.begin() + 96);
  SecretBytes ikm;
  ikm.reserve(64);
  ikm.insert(ikm.end(), k.begin(), k.end());
  ikm.insert(ikm.end(), zx.begin(), zx.end());
  return hkdf_sha256(salt, ikm, label_bytes(labels::hkdf_v2), 32);
}

std::optional<SecretBytes> open_v2(const VaultKeyPair& pair, std::string_view text, std::string_view binding) {
  const auto sealed = vault_sealed_decode(SealedVersion::v2, text);
  if (!sealed) return std::nullopt;
  const auto mlkem = mlkem_keypair_from_seed(pair);
  if (!mlkem) return std::nullopt;
  if (pair.x25519_secret().size() != 32) return std::nullopt;
  const std::span<const std::uint8_t, 32> secret(pair.x25519_secret().data(), 32);
  const std::span<const std::uint8_t, 32> e(sealed->data(), 32);
  const auto zx = x25519_shared(secret, e);
  if (!zx || all_zero(*zx)) return std::nullopt;
  const std::span<const std::uint8_t, kMlkemCiphertextSize> c(sealed->data() + 32, kMlkemCiphertextSize);
  const SecretBytes k =
      mlkem_decaps(std::span<const std::uint8_t, kMlkemDecapsulationKeySize>(mlkem->decapsulation_key.data(),
                                                                             kMlkemDecapsulationKeySize),
                   c);
  const auto r = x25519_public_key(secret);
  if (!r) return std::nullopt;
  const auto key = v2_key(k, *zx, e, *r, mlkem->encapsulation_key, c);
  if (!key) return std::nullopt;
  const std::span<const std::uint8_t, 12> nonce(sealed->data() + 32 + kMlkemCiphertextSize, 12);
  return vault_aead_open(*key, nonce, binding, std::span<const std::uint8_t>(*sealed).subspan(kSealedMinimumV2 - 16));
}

std::optional<SecretBytes> open_v1(const VaultKeyPair& pair, std::string_view text, std::string_view binding) {
  const auto sealed = vault_sealed_decode(SealedVersion::v1, text);
  if (!sealed || pair.x25519_secret().size() != 32) return std::nullopt;
  const std::span<const std::uint8_t, 32> secret(pair.x25519_secret().data(), 32);
  const std::span<const std::uint8_t, 32> e(sealed->data(), 32);
  const auto zx = x25519_shared(secret, e);
  if (!zx || all_zero(*zx)) return std::nullopt;
  const auto r = x25519_public_key(secret);
  if (!r) return std::nullopt;
  const auto key = vault_v1_key(*zx, e, *r);
  if (!key) return std::nullopt;
  const std::span<const std::uint8_t, 12> nonce(sealed->data() + 32, 12);
  return vault_aead_open(*key, nonce, binding, std::span<const std::uint8_t>(*sealed).subspan(44));
}

}  // namespace

std::expected<VaultKeyPair, std::string> vault_key_pair_new(platform::Random& random) {
  auto secret = os_random_bytes(random, 32);
  if (!secret) return std::unexpected(std::move(secret.error()));
  return VaultKeyPair(std::move(*secret), std::nullopt);
}

std::optional<MlkemKeyPair> mlkem_keypair_from_seed(const VaultKeyPair& pair) {
  const auto& seed = pair.mlkem_seed();
  if (!seed || seed->size() != kMlkemSeedSize) return std::nullopt;
  return mlkem_keygen_internal(std::span<const std::uint8_t, 32>(seed->data(), 32),
                               std::span<const std::uint8_t, 32>(seed->data() + 32, 32));
}

std::optional<std::array<std::uint8_t, 32>> vault_public_key(const VaultKeyPair& pair) {
  if (pair.x25519_secret().size() != 32) return std::nullopt;
  return x25519_public_key(std::span<const std::uint8_t, 32>(pair.x25519_secret().data(), 32));
}

std::string vault_public_key_text(std::span<const std::uint8_t> key) { return base64url_encode(key); }

std::optional<std::vector<std::uint8_t>> vault_sealed_decode(SealedVersion version, std::string_view text) {
  const std::string_view prefix = version == SealedVersion::v2 ? kSealedPrefixV2 : kSealedPrefixV1;
  if (text.size() < prefix.size() || text.substr(0, prefix.size()) != prefix) return std::nullopt;
  auto bytes = base64url_decode(text.substr(prefix.size()));
  const std::size_t least = version == SealedVersion::v2 ? kSealedMinimumV2 : kSealedMinimumV1;
  if (!bytes || bytes->size() < least) return std::nullopt;
  return bytes;
}

std::optional<std::string> vault_binding_text(std::string_view label, std::span<const std::string_view> parts) {
  if (parts.size() < 2 || parts.size() > 4) return std::nullopt;
  for (const std::string_view part : parts) {
    if (part.empty() || part.find('\n') != std::string_view::npos) return std::nullopt;
  }
  std::string text(label);
  for (const std::string_view part : parts) {
    text += '\n';
    text += part;
  }
  return text;
}

std::optional<SecretBytes> vault_open_sealed(const VaultKeyPair& pair, std::string_view text, std::string_view binding) {
  if (text.size() >= kSealedPrefixV2.size() && text.substr(0, kSealedPrefixV2.size()) == kSealedPrefixV2) {
    return open_v2(pair, text, binding);
  }
  return open_v1(pair, text, binding);
}

std::optional<SecretBytes> vault_v1_key(std::span<const std::uint8_t> zx, std::span<const std::uint8_t, 32> e,
                                        std::span<const std::uint8_t, 32> r) {
  std::array<std::uint8_t, 64> salt;
  std::copy(e.begin(), e.end(), salt.begin());
  std::copy(r.begin(), r.end(), salt.begin() + 32);
  return hkdf_sha256(salt, zx, label_bytes(labels::hkdf_v1), 32);
}

std::optional<SecretBytes> vault_aead_open(std::span<const std::uint8_t> key, std::span<const std::uint8_t, 12> nonce,
                                           std::string_view binding, std::span<const std::uint8_t> body) {
  if (key.size() != 32 || body.size() < 16) return std::nullopt;
  SecretBytes buffer(body.begin(), body.end());
  const std::size_t plain = buffer.size() - 16;
  const std::span<const std::uint8_t, 16> tag(buffer.data() + plain, 16);
  const bool authentic = aes256gcm_decrypt(std::span<const std::uint8_t, 32>(key.data(), 32), nonce,
                                           text_bytes(binding), std::span<std::uint8_t>(buffer.data(), plain), tag);
  if (!authentic) {
    secure_wipe(buffer.data(), buffer.size());
    return std::nullopt;
  }
  secure_wipe(buffer.data() + plain, 16);
  buffer.resize(plain);
  return buffer;
}

std::expected<std::string, SealFailure> vault_seal_to(platform::Random& random, SealedVersion version,
                                                      const SealRecipient& recipient, std::string_view binding,
                                                      std::span<const std::uint8_t> plaintext) {
  if (version == SealedVersion::v2 && (recipient.encapsulation_key.size() != kMlkemEncapsulationKeySize ||
                                       !mlkem_check_encapsulation_key(std::span<const std::uint8_t, kMlkemEncapsulationKeySize>(
                                           recipient.encapsulation_key.data(), kMlkemEncapsulationKeySize)))) {
    return std::unexpected(SealFailure::refused);
  }
  auto ephemeral = os_random_bytes(random, 32);
  if (!ephemeral) return std::unexpected(SealFailure::no_randomness);
  const std::span<const std::uint8_t, 32> ephemeral_secret(ephemeral->data(), 32);
  const auto e = x25519_public_key(ephemeral_secret);
  const auto zx = x25519_shared(ephemeral_secret, recipient.x25519_public);
  if (!e || !zx || all_zero(*zx)) return std::unexpected(SealFailure::refused);

  std::vector<std::uint8_t> sealed(e->begin(), e->end());
  std::optional<SecretBytes> key;
  if (version == SealedVersion::v2) {
    auto m = os_random_bytes(random, 32);
    if (!m) return std::unexpected(SealFailure::no_randomness);
    const auto encapsulated = mlkem_encaps_internal(
        std::span<const std::uint8_t, kMlkemEncapsulationKeySize>(recipient.encapsulation_key.data(),
                                                                   kMlkemEncapsulationKeySize),
        std::span<const std::uint8_t, 32>(m->data(), 32));
    key = v2_key(encapsulated.shared_secret, *zx, *e, recipient.x25519_public, recipient.encapsulation_key,
                 encapsulated.ciphertext);
    sealed.insert(sealed.end(), encapsulated.ciphertext.begin(), encapsulated.ciphertext.end());
  } else {
    key = vault_v1_key(*zx, *e, recipient.x25519_public);
  }
  if (!key) return std::unexpected(SealFailure::refused);

  std::array<std::uint8_t, 12> nonce;
  if (!os_random(random, nonce)) return std::unexpected(SealFailure::no_randomness);
  sealed.insert(sealed.end(), nonce.begin(), nonce.end());

  SecretBytes buffer(plaintext.begin(), plaintext.end());
  std::array<std::uint8_t, 16> tag;
  if (!aes256gcm_encrypt(std::span<const std::uint8_t, 32>(key->data(), 32), nonce, text_bytes(binding), buffer, tag)) {
    return std::unexpected(SealFailure::refused);
  }
  sealed.insert(sealed.end(), buffer.begin(), buffer.end());
  sealed.insert(sealed.end(), tag.begin(), tag.end());
  const std::string_view prefix = version == SealedVersion::v2 ? kSealedPrefixV2 : kSealedPrefixV1;
  return std::string(prefix) + base64url_encode(sealed);
}

}  // namespace zor::infra::vault_crypto
