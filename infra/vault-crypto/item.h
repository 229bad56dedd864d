#pragma once

// The item JSON inside a sealed text, read into secret buffers, and items
// held opened together with what opens them again.
//
// The item is an object with the optional keys "fields" (an object of
// strings), "username" and "password" (a string or null), each at most
// once, other keys ignored; or an array read by position (fields, user
// name, password; a fourth element refused). A name repeated inside
// "fields" keeps its last value; only white space may follow the document.
// A non-empty "fields" is the item; otherwise the user name and password
// under those names. Empty values are dropped.

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "infra/vault-crypto/sealed.h"
#include "infra/vault-crypto/secret.h"
#include "platform/random.h"

namespace zor::infra::vault_crypto {

// Field name to value, ordered by the names' bytes.
using VaultFieldMap = std::map<std::string, SecretText>;

struct OpenedVaultItem {
  VaultKeyPair key_pair;
  std::string sealed_text;
  std::string binding;
  VaultFieldMap fields;
};

// None when the document is not an item. Values go from the reader
// straight into wiped buffers, and the reader's own buffer is wiped after
// each string; the input is the caller's to wipe.
std::optional<VaultFieldMap> parse_vault_item_json(std::span<const std::uint8_t> json);

// Opens `text` with the pair under the binding and reads the item; none
// when either fails (the pair is wiped then).
std::optional<OpenedVaultItem> vault_open_item(VaultKeyPair pair, std::string_view text, std::string binding);

enum class SealGivenFailure {
  no_key,      // the random source failed
  not_sealed,  // anything else, an unreadable item among them
};

// Seals an item the device is handed itself to a fresh key pair (version 1)
// and opens it again, so it is held like an item that came sealed.
std::expected<OpenedVaultItem, SealGivenFailure> vault_seal_given(platform::Random& random,
                                                                  std::span<const std::uint8_t> item_json,
                                                                  std::string binding);

// The field of exactly that name when its value is UTF-8; else none.
std::optional<std::string_view> vault_item_field(const VaultFieldMap& fields, std::string_view name);

// Whether `text` is well-formed UTF-8.
bool is_utf8(std::string_view text);

}  // namespace zor::infra::vault_crypto
