#include "infra/vault-crypto/item.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <vector>

#include "common/utf8.h"
#include "infra/vault-crypto/base64url.h"
#include "infra/vault-crypto/os_random.h"
#include "infra/vault-crypto/primitives.h"

namespace zor::infra::vault_crypto {
namespace {

// A reader whose string buffer wipes what it releases.
using WipedString = std::basic_string<char, std::char_traits<char>, WipingAllocator<char>>;
using ItemJson = nlohmann::basic_json<std::map, std::vector, WipedString, bool, std::int64_t, std::uint64_t, double,
                                      WipingAllocator>;

void wipe_string(WipedString& s) { secure_wipe(s.data(), s.size()); }

// Where the reader is, as the item sees it.
enum class Slot { none, fields, username, password, ignored };

class ItemReader {
 public:
  using number_integer_t = ItemJson::number_integer_t;
  using number_unsigned_t = ItemJson::number_unsigned_t;
  using number_float_t = ItemJson::number_float_t;
  using string_t = ItemJson::string_t;
  using binary_t = ItemJson::binary_t;

  bool null() { return scalar(Kind::null); }
  bool boolean(bool) { return scalar(Kind::other); }
  bool number_integer(number_integer_t) { return scalar(Kind::other); }
  bool number_unsigned(number_unsigned_t) { return scalar(Kind::other); }
  bool number_float(number_float_t, const string_t&) { return scalar(Kind::other); }
  bool binary(binary_t&) { return false; }

  bool string(string_t& value) {
    const bool ok = string_value(value);
    wipe_string(value);
    return ok;
  }

  bool start_object(std::size_t) {
    if (depth_ == 0) {
      top_ = Top::object;
    } else if (!container_value(false)) {
      return false;
    }
    ++depth_;
    return true;
  }
  bool end_object() {
    --depth_;
    if (depth_ == 1) slot_ = Slot::none;
    return true;
  }
  bool start_array(std::size_t) {
    if (depth_ == 0) {
      top_ = Top::array;
    } else if (!container_value(true)) {
      return false;
    }
    ++depth_;
    return true;
  }
  bool end_array() {
    --depth_;
    if (depth_ == 1) slot_ = Slot::none;
    return true;
  }

  bool key(string_t& name) {
    bool ok = true;
    if (depth_ == 1 && top_ == Top::object) {
      const std::string_view k(name.data(), name.size());
      slot_ = Slot::ignored;
      if (k == "fields") ok = claim(seen_fields_, Slot::fields);
      else if (k == "username") ok = claim(seen_username_, Slot::username);
      else if (k == "password") ok = claim(seen_password_, Slot::password);
    } else if (depth_ == 2 && slot_ == Slot::fields) {
      field_name_.assign(name.data(), name.size());
    }
    wipe_string(name);
    return ok;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  VaultFieldMap fields;
  std::optional<SecretText> username;
  std::optional<SecretText> password;
  bool top_is_container() const { return top_ != Top::none; }

 private:
  enum class Top { none, object, array };
  enum class Kind { null, other };

  bool claim(bool& seen, Slot slot) {
    if (seen) return false;
    seen = true;
    slot_ = slot;
    return true;
  }

  // The slot a value at depth 1 fills: by key in an object, by position
  // in an array.
  std::optional<Slot> value_slot() {
    if (top_ == Top::object) return slot_;
    switch (position_++) {
      case 0: slot_ = Slot::fields; return slot_;
      case 1: slot_ = Slot::username; return slot_;
      case 2: slot_ = Slot::password; return slot_;
      default: return std::nullopt;
    }
  }

  bool scalar(Kind kind) {
    if (depth_ == 0) return false;
    if (depth_ == 1) {
      const auto slot = value_slot();
      if (!slot) return false;
      if (*slot == Slot::fields) return false;
      if (*slot == Slot::username || *slot == Slot::password) return kind == Kind::null;
      return true;
    }
    if (depth_ == 2 && slot_ == Slot::fields && in_fields_object_) return false;
    return true;
  }

  bool string_value(string_t& value) {
    if (depth_ == 0) return false;
    if (depth_ == 1) {
      const auto slot = value_slot();
      if (!slot || *slot == Slot::fields) return false;
      if (*slot == Slot::username) username.emplace(std::string_view(value.data(), value.size()));
      if (*slot == Slot::password) password.emplace(std::string_view(value.data(), value.size()));
      return true;
    }
    if (depth_ == 2 && slot_ == Slot::fields && in_fields_object_) {
      auto& slot = fields[field_name_];
      slot.clear();
      slot.append(std::string_view(value.data(), value.size()));
    }
    return true;
  }

  // An object or array that starts as a value at depth >= 1.
  bool container_value(bool array) {
    if (depth_ == 1) {
      const auto slot = value_slot();
      if (!slot) return false;
      if (*slot == Slot::fields) {
        if (array) return false;
        in_fields_object_ = true;
        return true;
      }
      if (*slot == Slot::username || *slot == Slot::password) return false;
      in_fields_object_ = false;
      return true;
    }
    // Nested inside "fields": a value that is not a string.
    if (depth_ == 2 && slot_ == Slot::fields && in_fields_object_) return false;
    return true;
  }

  int depth_ = 0;
  Top top_ = Top::none;
  Slot slot_ = Slot::none;
  int position_ = 0;
  bool seen_fields_ = false, seen_username_ = false, seen_password_ = false;
  bool in_fields_object_ = false;
  std::string field_name_;
};

}  // namespace

bool is_utf8(std::string_view text) { return is_valid_utf8(text); }

std::optional<VaultFieldMap> parse_vault_item_json(std::span<const std::uint8_t> json) {
  ItemReader reader;
  // The JSON parser alone (not the binary formats' readers, which would
  // need ordinary strings), strict: only white space after the document.
  auto input = nlohmann::detail::input_adapter(json.begin(), json.end());
  const bool ok = nlohmann::detail::parser<ItemJson, decltype(input)>(std::move(input), nullptr, false, false)
                      .sax_parse(&reader, true);
  if (!ok || !reader.top_is_container()) return std::nullopt;
  VaultFieldMap result;
  if (!reader.fields.empty()) {
    result = std::move(reader.fields);
  } else {
    if (reader.username) result.emplace("username", std::move(*reader.username));
    if (reader.password) result.emplace("password", std::move(*reader.password));
  }
  std::erase_if(result, [](const auto& entry) { return entry.second.empty(); });
  return result;
}

std::optional<OpenedVaultItem> vault_open_item(VaultKeyPair pair, std::string_view text, std::string binding) {
  auto fields = [&]() -> std::optional<VaultFieldMap> {
    const auto plaintext = vault_open_sealed(pair, text, binding);
    if (!plaintext) return std::nullopt;
    return parse_vault_item_json(*plaintext);
  }();
  if (!fields) return std::nullopt;  // the pair and the binding go with this frame
  return OpenedVaultItem{std::move(pair), std::string(text), std::move(binding), std::move(*fields)};
}

std::expected<OpenedVaultItem, SealGivenFailure> vault_seal_given(platform::Random& random,
                                                                  std::span<const std::uint8_t> item_json,
                                                                  std::string binding) {
  auto recipient = vault_key_pair_new(random);
  if (!recipient) return std::unexpected(SealGivenFailure::no_key);
  const auto ephemeral = vault_key_pair_new(random);
  if (!ephemeral) return std::unexpected(SealGivenFailure::no_key);
  std::array<std::uint8_t, 12> nonce;
  if (!os_random(random, nonce)) return std::unexpected(SealGivenFailure::no_key);

  const auto r = vault_public_key(*recipient);
  const auto e = vault_public_key(*ephemeral);
  if (!r || !e) return std::unexpected(SealGivenFailure::not_sealed);
  const auto zx = x25519_shared(std::span<const std::uint8_t, 32>(ephemeral->x25519_secret().data(), 32), *r);
  if (!zx) return std::unexpected(SealGivenFailure::not_sealed);
  const auto key = vault_v1_key(*zx, *e, *r);
  if (!key) return std::unexpected(SealGivenFailure::not_sealed);

  SecretBytes buffer(item_json.begin(), item_json.end());
  buffer.resize(buffer.size() + 16);
  const std::span<std::uint8_t> plain(buffer.data(), item_json.size());
  const std::span<std::uint8_t, 16> tag(buffer.data() + item_json.size(), 16);
  if (!aes256gcm_encrypt(std::span<const std::uint8_t, 32>(key->data(), 32), nonce,
                         std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(binding.data()), binding.size()),
                         plain, tag)) {
    return std::unexpected(SealGivenFailure::not_sealed);
  }
  std::vector<std::uint8_t> sealed(e->begin(), e->end());
  sealed.insert(sealed.end(), nonce.begin(), nonce.end());
  sealed.insert(sealed.end(), buffer.begin(), buffer.end());
  const std::string text = std::string(kSealedPrefixV1) + base64url_encode(sealed);
  auto opened = vault_open_item(std::move(*recipient), text, std::move(binding));
  if (!opened) return std::unexpected(SealGivenFailure::not_sealed);
  return std::move(*opened);
}

std::optional<std::string_view> vault_item_field(const VaultFieldMap& fields, std::string_view name) {
  const auto found = fields.find(std::string(name));
  if (found == fields.end() || !is_utf8(found->second.view())) return std::nullopt;
  return found->second.view();
}

}  // namespace zor::infra::vault_crypto
