#include "infra/device-agent/shared/vault_state.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <bit>
#include <cstring>

#include "common/json_text.h"
#include "common/utf8.h"
#include "infra/device-agent/shared/py_json.h"
#include "infra/vault-crypto/base64url.h"
#include "infra/vault-crypto/labels.h"
#include "infra/vault-crypto/os_random.h"
#include "infra/vault-crypto/totp.h"

namespace zor::infra::device_agent::shared {
namespace {

namespace vc = vault_crypto;

constexpr std::string_view kPutArguments =
    "a vault item: a name of a-z 0-9 _ up to 31, a use, an item, a computer and a place on one line each, and what "
    "was sealed";
constexpr std::string_view kNoKey =
    "there is no key for this use here: it was used, it ran out, or it was made on another screen or computer";
constexpr std::string_view kOtherPlace = "that isn't the use this key was made for";
constexpr std::string_view kUseParts = "a vault use: each part something, on one line";
constexpr std::string_view kDoesNotOpen =
    "what was sealed doesn't open here: it is for another key, use or place, or it was changed, or it isn't an item";
constexpr std::string_view kFields = "an item: 1 to 12 fields, each named a-z 0-9 _ and at most 2000 characters";
constexpr std::string_view kNoMarks = "couldn't make the vault's marks";
constexpr std::string_view kNothingToType = "an item with nothing in it to type";
constexpr std::string_view kSecretArguments =
    "a secret: a name of a-z 0-9 _ up to 40, a value of 1 to 2000 characters, and its kind (password, code or text)";
constexpr std::string_view kSecretName = "a secret's name";
constexpr std::string_view kSecretUnsealed = "a secret given here didn't seal";

constexpr std::size_t kMostFields = 12;
constexpr std::size_t kMostValueCharacters = 2000;

std::uint64_t mix(std::uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ULL;
  h ^= h >> 33;
  return h;
}

// 1 to `most` bytes: a-z first, then a-z, 0-9 or "_".
bool name_ok(std::string_view name, std::size_t most) {
  if (name.empty() || name.size() > most || name[0] < 'a' || name[0] > 'z') return false;
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; });
}

bool line_part_ok(std::string_view part) { return !part.empty() && part.size() <= 200 && part.find('\n') == std::string_view::npos; }

// Unicode scalar values of UTF-8 text.
std::size_t characters(std::string_view text) {
  std::size_t n = 0;
  for (const char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

std::string repaired_utf8(std::string text) {
  if (vc::is_utf8(text)) return text;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::string out;
  out.reserve(text.size() + 8);
  std::int32_t at = 0;
  while (at < length) {
    UChar32 c = 0;
    U8_NEXT_OR_FFFD(bytes, at, length, c);
    append_utf8(out, static_cast<char32_t>(c));
  }
  return out;
}

// Masks the member names of an object; names that become equal collapse
// into one member at the first one's place, holding the later value.
void mask_members(const VaultState& state, Json& object) {
  auto& members = static_cast<Json::object_t::Container&>(object.get_ref<Json::object_t&>());
  std::vector<std::string> names;
  names.reserve(members.size());
  bool changed = false;
  for (const auto& member : members) {
    names.push_back(vault_mask_text(state, member.first));
    changed = changed || names.back() != member.first;
  }
  if (!changed) return;
  Json rebuilt = Json::object();
  auto& out = static_cast<Json::object_t::Container&>(rebuilt.get_ref<Json::object_t&>());
  out.reserve(members.size());
  std::unordered_map<std::string_view, std::size_t> placed;
  placed.reserve(members.size());
  for (std::size_t i = 0; i < members.size(); ++i) {
    const auto [at, fresh] = placed.try_emplace(names[i], out.size());
    if (fresh) {
      out.emplace_back(names[i], std::move(members[i].second));
    } else {
      out[at->second].second = std::move(members[i].second);
    }
  }
  object = std::move(rebuilt);
}

// {"fields":{"value":<value>}} written straight into a wiped buffer.
vc::SecretText given_item_json(std::string_view value) {
  vc::SecretText out;
  out.reserve(value.size() + 32);
  out.append(R"({"fields":{"value":")");
  static constexpr char kHex[] = "0123456789abcdef";
  for (const char c : value) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (u < 0x20) {
      out.append("\\u00");
      out.push_back(kHex[u >> 4]);
      out.push_back(kHex[u & 15]);
    } else {
      out.push_back(c);
    }
  }
  out.append("\"}}");
  return out;
}

Json placeholder_answer(std::string_view name, std::string_view kind) { return Json{{"name", name}, {"kind", kind}}; }

}  // namespace

std::size_t VaultKeyedHash::operator()(std::string_view text) const {
  std::uint64_t h = k0 ^ (text.size() * 0x9E3779B97F4A7C15ULL);
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    h = mix(h ^ word ^ k1);
  }
  std::uint64_t tail = 0;
  std::memcpy(&tail, text.data() + i, text.size() - i);
  return static_cast<std::size_t>(mix(h ^ tail ^ std::rotl(k1, 17)));
}

std::size_t VaultKeyedHash::operator()(std::uint64_t id) const { return static_cast<std::size_t>(mix(id ^ k0) ^ k1); }

VaultState::VaultState(VaultKeyedHash hash_in)
    : hash(hash_in), pending(0, hash_in), held(0, hash_in), placeholders(0, hash_in), typed_surfaces(0, hash_in) {}

VaultState vault_state_new(::zor::platform::Random& random) {
  std::array<std::uint8_t, 16> keys{};
  VaultKeyedHash hash;
  if (vc::os_random(random, keys)) {
    std::memcpy(&hash.k0, keys.data(), 8);
    std::memcpy(&hash.k1, keys.data() + 8, 8);
  }
  return VaultState(hash);
}

vc::VaultInstant vault_instant(Clock::Steady now) {
  const auto since = now.time_since_epoch();
  const auto seconds = std::chrono::floor<std::chrono::seconds>(since);
  return {seconds.count(), static_cast<std::uint32_t>((since - seconds).count())};
}

void vault_prune_expired(VaultState& state, vc::VaultInstant now) {
  vc::vault_prune_waiting_uses(state.pending, now);
  std::erase_if(state.held, [&](const auto& entry) { return entry.second.deadline <= now; });
  if (state.held.empty()) {
    state.placeholders.clear();
    state.typed_surfaces.clear();
  } else {
    std::erase_if(state.placeholders, [&](const auto& entry) { return !state.held.contains(entry.second.item_id); });
  }
}

bool vault_values_held(VaultState& state, vc::VaultInstant now) {
  vault_prune_expired(state, now);
  return std::any_of(state.held.begin(), state.held.end(), [](const auto& entry) { return !entry.second.marks.entries.empty(); });
}

bool vault_item_held(VaultState& state, vc::VaultInstant now) {
  vault_prune_expired(state, now);
  return !state.held.empty();
}

std::string vault_mask_bytes(const VaultState& state, std::string_view bytes) {
  std::string out(bytes);
  for (const auto& [id, item] : state.held) {
    if (!item.marks.entries.empty()) out = vc::vault_mask_text(item.marks, out);
  }
  return out;
}

std::string vault_mask_text(const VaultState& state, std::string_view text) {
  return repaired_utf8(vault_mask_bytes(state, text));
}

AgentError vault_mask_error(const VaultState& state, const AgentError& error) {
  std::string message = vault_mask_text(state, error.message());
  switch (error.kind()) {
    case AgentErrorKind::bad_request: return AgentError::bad_request(std::move(message));
    case AgentErrorKind::forbidden: return AgentError::forbidden(std::move(message));
    case AgentErrorKind::not_found: return AgentError::not_found(std::move(message));
    case AgentErrorKind::locked: return AgentError::locked(std::move(message));
    case AgentErrorKind::needs_front: return AgentError::needs_front(std::move(message));
    case AgentErrorKind::conflict: return AgentError::conflict(std::move(message));
    case AgentErrorKind::py: break;
  }
  return AgentError::py(error.exception(), std::move(message));
}

Json vault_mask_json(const VaultState& state, Json value) {
  // Nothing marked: the value goes back as it came, not walked or copied.
  if (std::none_of(state.held.begin(), state.held.end(), [](const auto& entry) { return !entry.second.marks.entries.empty(); })) {
    return value;
  }
  Json out = std::move(value);
  std::vector<Json*> pending{&out};
  while (!pending.empty()) {
    Json* node = pending.back();
    pending.pop_back();
    if (const Json::binary_t* raw = py_json_raw_text_of(*node)) {
      // Text written before (a kept answer's part) is masked as the value
      // it was written from: read back, then walked like the rest.
      auto read = read_json_text(std::string_view(reinterpret_cast<const char*>(raw->data()), raw->size()));
      *node = read ? std::move(*read) : Json(nullptr);
    }
    if (node->is_string()) {
      std::string masked = vault_mask_text(state, node->get_ref<const std::string&>());
      if (masked != node->get_ref<const std::string&>()) *node = std::move(masked);
    } else if (node->is_array()) {
      for (Json& element : *node) pending.push_back(&element);
    } else if (node->is_object()) {
      mask_members(state, *node);
      for (auto& member : static_cast<Json::object_t::Container&>(node->get_ref<Json::object_t&>())) {
        pending.push_back(&member.second);
      }
    }
  }
  return out;
}

void vault_note_typed_surface(VaultState& state, std::string_view surface) { state.typed_surfaces.emplace(surface); }

std::vector<std::string> vault_typed_surfaces(VaultState& state, vc::VaultInstant now) {
  vault_prune_expired(state, now);
  return {state.typed_surfaces.begin(), state.typed_surfaces.end()};
}

std::expected<Json, AgentError> vault_key_request(VaultState& state, ::zor::platform::Random& random, std::string_view use,
                                                  std::optional<std::string> place, vc::VaultInstant now) {
  vault_prune_expired(state, now);
  const std::optional<std::string> answered_place = place;
  auto public_key = vc::vault_use_request_new(state.pending, random, use, std::move(place), now);
  if (!public_key) {
    const std::string text(vc::vault_use_failure_text(public_key.error()));
    switch (public_key.error()) {
      case vc::VaultUseFailure::bad_use: return std::unexpected(AgentError::bad_request(text));
      case vc::VaultUseFailure::too_many: return std::unexpected(AgentError::conflict(text));
      case vc::VaultUseFailure::no_key: return std::unexpected(AgentError::py("RuntimeError", text));
    }
  }
  const auto pq = vault_key(state, use);
  if (!pq) return std::unexpected(AgentError::py("RuntimeError", std::string(vc::kVaultUseNoKey)));
  return Json{{"public", *public_key}, {"publicPq", *pq}, {"place", answered_place ? Json(*answered_place) : Json(nullptr)}};
}

std::optional<std::string> vault_key(const VaultState& state, std::string_view use) {
  const auto found = state.pending.find(std::string(use));
  if (found == state.pending.end()) return std::nullopt;
  const auto pair = vc::mlkem_keypair_from_seed(found->second.key_pair);
  if (!pair) return std::nullopt;
  return vc::base64url_encode(pair->encapsulation_key);
}

std::expected<Json, AgentError> vault_put_item(VaultState& state, ::zor::platform::Random& random,
                                               const VaultPutArguments& a, vc::VaultInstant now) {
  vault_prune_expired(state, now);
  if (!name_ok(a.name, 31) || !line_part_ok(a.use) || !line_part_ok(a.item) || !line_part_ok(a.to) ||
      !line_part_ok(a.place) || a.sealed.size() > kVaultSealedMostBytes) {
    return std::unexpected(AgentError::bad_request(std::string(kPutArguments)));
  }
  auto pending = state.pending.extract(a.use);
  if (pending.empty()) return std::unexpected(AgentError::conflict(std::string(kNoKey)));
  vc::VaultUseRequest request = std::move(pending.mapped());
  if (a.place != request.place.value_or("computer")) {
    return std::unexpected(AgentError::conflict(std::string(kOtherPlace)));
  }
  const std::vector<std::string_view> parts = {a.use, a.item, a.to, a.place};
  auto binding = vc::vault_binding_text(vc::labels::binding_use, parts);
  if (!binding) return std::unexpected(AgentError::bad_request(std::string(kUseParts)));
  auto opened = vc::vault_open_item(std::move(request.key_pair), a.sealed, std::move(*binding));
  if (!opened) return std::unexpected(AgentError::bad_request(std::string(kDoesNotOpen)));

  const auto& fields = opened->fields;
  if (fields.empty() || fields.size() > kMostFields) return std::unexpected(AgentError::bad_request(std::string(kFields)));
  for (const auto& [field, value] : fields) {
    if (!name_ok(field, 24) || (vc::is_utf8(value.view()) && characters(value.view()) > kMostValueCharacters)) {
      return std::unexpected(AgentError::bad_request(std::string(kFields)));
    }
  }
  auto marks = vc::vault_mask_new(random);
  if (!marks) return std::unexpected(AgentError::py("RuntimeError", std::string(kNoMarks)));
  const std::uint64_t id = state.next_item_id++;

  const auto code_field = vc::vault_item_field(fields, "code");
  Json placeholders = Json::array();
  std::vector<std::pair<std::string, VaultPlaceholderEntry>> entries;
  for (const auto& [field, value] : fields) {
    if (!vc::is_utf8(value.view())) continue;
    std::string placeholder;
    std::string_view kind;
    bool code = false;
    if (field == "totp") {
      if (code_field || !vc::totp_parse_uri(value.view())) continue;
      placeholder = a.name + "_code";
      kind = "code";
      code = true;
    } else {
      placeholder = a.name + "_" + field;
      kind = field == "password" ? "password" : "text";
    }
    vc::vault_mask_add(*marks, placeholder, value.view());
    placeholders.push_back(placeholder_answer(placeholder, kind));
    entries.emplace_back(placeholder, VaultPlaceholderEntry{field, id, code, false, 0});
  }
  if (entries.empty()) return std::unexpected(AgentError::bad_request(std::string(kNothingToType)));
  for (auto& [placeholder, entry] : entries) state.placeholders.insert_or_assign(placeholder, std::move(entry));
  VaultHeldItem held{id, a.use, a.item, a.name, std::move(*marks), std::move(*opened), now.plus_seconds(kVaultHeldSeconds)};
  held.sealed->fields.clear();  // the values are opened again when typed
  state.held.insert_or_assign(id, std::move(held));
  return Json{{"placeholders", std::move(placeholders)}};
}

std::expected<Json, AgentError> vault_put_secret(VaultState& state, ::zor::platform::Random& random, std::string_view name,
                                                 std::string_view value, std::string_view kind, vc::VaultInstant now) {
  vault_prune_expired(state, now);
  const std::size_t length = characters(value);
  if (!name_ok(name, 40) || !vc::is_utf8(value) || length < 1 || length > kMostValueCharacters ||
      (kind != "password" && kind != "code" && kind != "text")) {
    return std::unexpected(AgentError::bad_request(std::string(kSecretArguments)));
  }
  const std::string use = "given:" + std::string(name);
  vault_drop(state, use, now);
  state.placeholders.erase(std::string(name));

  const vc::SecretText json = given_item_json(value);
  const std::vector<std::string_view> parts = {name, "computer"};
  auto binding = vc::vault_binding_text(vc::labels::binding_given, parts);
  if (!binding) return std::unexpected(AgentError::bad_request(std::string(kSecretName)));
  auto sealed = vc::vault_seal_given(random, json.bytes(), std::move(*binding));
  if (!sealed) {
    return std::unexpected(AgentError::py("RuntimeError", std::string(sealed.error() == vc::SealGivenFailure::no_key
                                                                          ? vc::kVaultUseNoKey
                                                                          : kSecretUnsealed)));
  }
  auto marks = vc::vault_mask_new(random);
  if (!marks) return std::unexpected(AgentError::py("RuntimeError", std::string(kNoMarks)));
  vc::vault_mask_add(*marks, name, value);
  const std::uint64_t id = state.next_item_id++;
  state.placeholders.insert_or_assign(std::string(name), VaultPlaceholderEntry{"value", id, false, false, 0});
  sealed->fields.clear();
  state.held.insert_or_assign(id, VaultHeldItem{id, use, "given", std::string(name), std::move(*marks), std::move(*sealed),
                                                now.plus_seconds(kVaultHeldSeconds)});
  return Json{{"placeholders", Json::array({placeholder_answer(name, kind)})}};
}

bool vault_drop(VaultState& state, std::string_view use, vc::VaultInstant now) {
  vault_prune_expired(state, now);
  bool dropped = state.pending.erase(std::string(use)) != 0;
  std::vector<std::uint64_t> ids;
  for (const auto& [id, item] : state.held) {
    if (item.use == use) ids.push_back(id);
  }
  for (const std::uint64_t id : ids) state.held.erase(id);
  if (!ids.empty()) {
    dropped = true;
    std::erase_if(state.placeholders, [&](const auto& entry) {
      return std::find(ids.begin(), ids.end(), entry.second.item_id) != ids.end();
    });
    if (state.held.empty()) state.typed_surfaces.clear();
  }
  return dropped;
}

std::vector<page::PlaceholderSpan> vault_find_placeholders(std::string_view text) { return page::find_placeholders(text); }

const VaultPlaceholderEntry* vault_find_placeholder(const VaultState& state, std::string_view name) {
  const auto found = state.placeholders.find(std::string(name));
  return found == state.placeholders.end() ? nullptr : &found->second;
}

std::expected<VaultResolution, AgentError> vault_resolve_fill(VaultState& state, std::string_view text,
                                                              vc::VaultInstant now, std::uint64_t unix_seconds) {
  vault_prune_expired(state, now);
  const auto spans = vault_find_placeholders(text);
  for (const auto& span : spans) {
    const VaultPlaceholderEntry* entry = vault_find_placeholder(state, span.name);
    if (entry == nullptr) {
      return std::unexpected(AgentError::bad_request("there is no {{" + span.name + "}} here; the person has not given one"));
    }
    if (entry->busy) {
      return std::unexpected(AgentError::bad_request("{{" + span.name + "}} is being typed now; wait for that act to finish"));
    }
    if (entry->typed >= 3) {
      return std::unexpected(AgentError::bad_request("{{" + span.name +
                                                     "}} came from the person's vault and was typed 3 times already; use "
                                                     "the vault again to type it again"));
    }
  }
  VaultResolution resolution;
  for (const auto& span : spans) {
    const VaultPlaceholderEntry& entry = *vault_find_placeholder(state, span.name);
    if (resolution.opened.contains(entry.item_id)) continue;
    const auto held = state.held.find(entry.item_id);
    if (held == state.held.end() || !held->second.sealed) {
      return std::unexpected(AgentError::bad_request("{{" + span.name + "}} was typed once already"));
    }
    const auto& sealed = *held->second.sealed;
    auto fields = [&]() -> std::optional<vc::VaultFieldMap> {
      const auto plaintext = vc::vault_open_sealed(sealed.key_pair, sealed.sealed_text, sealed.binding);
      if (!plaintext) return std::nullopt;
      return vc::parse_vault_item_json(*plaintext);
    }();
    if (!fields) return std::unexpected(AgentError::py("RuntimeError", "the item here no longer opens"));
    resolution.opened.emplace(entry.item_id, std::move(*fields));
  }
  for (const auto& span : spans) {
    const VaultPlaceholderEntry& entry = *vault_find_placeholder(state, span.name);
    if (!entry.code || resolution.codes.contains(span.name)) continue;
    const auto seed_text = vc::vault_item_field(resolution.opened.at(entry.item_id), entry.field);
    const auto seed = seed_text ? vc::totp_parse_uri(*seed_text) : std::nullopt;
    if (!seed) return std::unexpected(AgentError::py("RuntimeError", "{{" + span.name + "}}'s seed doesn't read"));
    auto code = vc::totp_code(*seed, unix_seconds);
    vc::vault_mask_add(state.held.at(entry.item_id).marks, span.name, code.view());
    resolution.codes.emplace(span.name, std::move(code));
  }
  std::size_t length = text.size();
  std::vector<std::string_view> values;
  for (const auto& span : spans) {
    auto value = vault_resolve_one(state, resolution, span.name);
    if (!value) return std::unexpected(std::move(value.error()));
    values.push_back(*value);
    length += value->size();
  }
  resolution.text.reserve(length);
  std::size_t last = 0;
  for (std::size_t i = 0; i < spans.size(); ++i) {
    resolution.text.append(text.substr(last, spans[i].start - last));
    resolution.text.append(values[i]);
    last = spans[i].end;
    resolution.names.push_back(spans[i].name);
  }
  resolution.text.append(text.substr(last));
  for (const auto& name : resolution.names) state.placeholders.at(name).busy = true;
  return resolution;
}

std::expected<std::string_view, AgentError> vault_resolve_one(const VaultState& state, const VaultResolution& resolution,
                                                              std::string_view name) {
  if (const auto code = resolution.codes.find(std::string(name)); code != resolution.codes.end()) {
    if (!vc::is_utf8(code->second.view())) return std::unexpected(AgentError::py("RuntimeError", "a code isn't text"));
    return code->second.view();
  }
  const VaultPlaceholderEntry* entry = vault_find_placeholder(state, name);
  if (entry == nullptr) return std::unexpected(AgentError::bad_request("there is no {{" + std::string(name) + "}} here"));
  const auto opened = resolution.opened.find(entry->item_id);
  const auto value = opened == resolution.opened.end() ? std::nullopt : vc::vault_item_field(opened->second, entry->field);
  if (!value) return std::unexpected(AgentError::py("RuntimeError", "{{" + std::string(name) + "}} isn't in its item"));
  return *value;
}

void vault_note_typed(VaultState& state, const std::vector<std::string>& names, vc::VaultInstant now) {
  vault_prune_expired(state, now);
  for (const auto& name : names) {
    const auto found = state.placeholders.find(name);
    if (found == state.placeholders.end()) continue;
    found->second.busy = false;
    if (found->second.typed < 255) ++found->second.typed;
  }
  for (auto& [id, item] : state.held) {
    if (!item.sealed) continue;
    const bool typeable = std::any_of(state.placeholders.begin(), state.placeholders.end(), [&](const auto& entry) {
      return entry.second.item_id == id && entry.second.typed <= 2;
    });
    if (!typeable) item.sealed.reset();
  }
}

void vault_release(VaultState& state, const std::vector<std::string>& names) {
  for (const auto& name : names) {
    if (const auto found = state.placeholders.find(name); found != state.placeholders.end()) found->second.busy = false;
  }
}

std::vector<std::string> vault_item_field_names(VaultState& state, VaultItemSelector selector, std::string_view text,
                                                vc::VaultInstant now) {
  vault_prune_expired(state, now);
  const VaultHeldItem* chosen = nullptr;
  for (const auto& [id, item] : state.held) {
    if ((selector == VaultItemSelector::item ? item.item : item.use) == text) {
      chosen = &item;
      break;
    }
  }
  std::vector<std::string> names;
  if (chosen == nullptr) return names;
  const std::string prefix = chosen->name + "_";
  for (const auto& [name, entry] : state.placeholders) {
    if (entry.item_id == chosen->id && name.starts_with(prefix)) names.push_back(name.substr(prefix.size()));
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace zor::infra::device_agent::shared
