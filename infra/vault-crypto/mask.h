#pragma once

// Secret masks: an index of held secret values that keeps no value (only
// each one's length, polynomial fingerprint and keyed tag), through which
// texts pass on their way back to the agent. Each occurrence of a value
// becomes "{{" name "}}"; values of six or more letters and digits are also
// found where other characters split them ("4111 1111-1111 1111").

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "infra/vault-crypto/secret.h"
#include "platform/random.h"

namespace zor::infra::vault_crypto {

inline constexpr std::uint64_t kFingerprintModulus = (std::uint64_t{1} << 61) - 1;

struct VaultMaskEntry {
  std::string name;
  std::array<std::uint8_t, 32> tag{};  // HMAC-SHA-256 of the indexed bytes
  std::uint64_t length = 0;
  std::uint64_t fingerprint = 0;
  std::uint8_t kind = 0;  // 0: the value itself; 1: its letters and digits
  // For indexed bytes of `kMaskHeadLength` or more: the fingerprint of the
  // first `kMaskHeadLength` of them. One pass over a text then finds where
  // any such value may start, whatever the number of distinct lengths.
  std::optional<std::uint64_t> head;
};

inline constexpr std::size_t kMaskHeadLength = 8;

struct VaultMask {
  std::vector<VaultMaskEntry> entries;
  SecretBytes key;  // 32 bytes
  std::uint64_t base = 256;
};

struct MaskMatch {
  std::size_t start = 0;
  std::size_t end = 0;  // exclusive
  std::string name;
};

// An empty mask with a fresh key and base; none when the random source
// fails.
std::optional<VaultMask> vault_mask_new(platform::Random& random);
// Indexes a value of at least 3 code points under `name` (and its
// letters-and-digits form when that has 6 bytes or more).
void vault_mask_add(VaultMask& mask, std::string_view name, std::string_view value);
// `text` with every indexed value replaced by its placeholder.
std::string vault_mask_text(const VaultMask& mask, std::string_view text);

// The steps, for tests and the benchmark.
void vault_mask_push(VaultMask& mask, std::string_view name, std::span<const std::uint8_t> bytes, std::uint8_t kind);
std::vector<MaskMatch> vault_mask_find(const VaultMask& mask, const std::vector<const VaultMaskEntry*>& entries,
                                       std::string_view text);
std::string vault_mask_splice(std::string_view text, const std::vector<MaskMatch>& matches);
struct AlnumProjection {
  std::string bytes;
  std::vector<std::size_t> offsets;  // of each kept byte in the text
};
AlnumProjection alnum_projection(std::string_view text);
// F(b) = b[0]·base^(n−1) + … + b[n−1] mod 2^61 − 1.
std::uint64_t vault_fingerprint(std::uint64_t base, std::span<const std::uint8_t> bytes);

}  // namespace zor::infra::vault_crypto
