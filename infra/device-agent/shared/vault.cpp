#include "infra/device-agent/shared/vault.h"

#include <algorithm>
#include <functional>
#include <unordered_map>
#include <utility>

#include <unicode/utf8.h>

#include "common/unicode.h"

namespace zor::infra::device_agent::shared {

namespace {

// Replaces every occurrence of `form` in `text`, left to right, without
// looking into what was put in. Boyer-Moore-Horspool keeps a long text
// searched for a long form linear in practice.
void replace_every(std::string& text, std::string_view form, std::string_view placeholder) {
  if (form.empty() || text.size() < form.size()) {
    return;
  }
  const std::boyer_moore_horspool_searcher searcher(form.begin(), form.end());
  auto found = std::search(text.cbegin(), text.cend(), searcher);
  if (found == text.cend()) {
    return;
  }
  std::string out;
  out.reserve(text.size());
  auto from = text.cbegin();
  while (found != text.cend()) {
    out.append(from, found);
    out.append(placeholder);
    from = found + static_cast<std::ptrdiff_t>(form.size());
    found = std::search(from, text.cend(), searcher);
  }
  out.append(from, text.cend());
  text = std::move(out);
}

std::string valid_utf8(std::string text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t at = 0;
  bool valid = true;
  while (at < length) {
    UChar32 c = 0;
    U8_NEXT(bytes, at, length, c);
    if (c < 0) {
      valid = false;
      break;
    }
  }
  if (valid) {
    return text;
  }
  std::string out;
  out.reserve(text.size() + 8);
  at = 0;
  while (at < length) {
    UChar32 c = 0;
    U8_NEXT_OR_FFFD(bytes, at, length, c);
    append_utf8(out, static_cast<char32_t>(c));
  }
  return out;
}

// Redacts the member names of an object. Names that become equal collapse
// into one member at the first one's place, holding the later value; a hash
// index keeps that linear however many members there are.
void redact_members(const std::vector<VaultHoldEntry>& entries, Json& object) {
  auto& members = static_cast<Json::object_t::Container&>(object.get_ref<Json::object_t&>());
  std::vector<std::string> names;
  names.reserve(members.size());
  bool changed = false;
  for (const auto& member : members) {
    names.push_back(vault_redact_text(entries, member.first));
    changed = changed || names.back() != member.first;
  }
  if (!changed) {
    return;
  }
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

}  // namespace

void vault_prune_expired(std::vector<VaultHoldEntry>& entries, Clock::Steady now) {
  std::erase_if(entries, [now](const VaultHoldEntry& entry) { return entry.deadline <= now; });
}

bool vault_hold_active(std::vector<VaultHoldEntry>& entries, Clock::Steady now) {
  vault_prune_expired(entries, now);
  return std::any_of(entries.begin(), entries.end(), [](const VaultHoldEntry& entry) { return !entry.forms.empty(); });
}

std::string vault_redact_bytes(const std::vector<VaultHoldEntry>& entries, std::string_view bytes) {
  std::string out(bytes);
  for (const VaultHoldEntry& entry : entries) {
    if (entry.forms.empty()) {
      continue;
    }
    const std::string placeholder = "{{" + entry.name + "}}";
    for (const std::string& form : entry.forms) {
      replace_every(out, form, placeholder);
    }
  }
  return out;
}

std::string vault_redact_text(const std::vector<VaultHoldEntry>& entries, std::string_view text) {
  return valid_utf8(vault_redact_bytes(entries, text));
}

Json vault_redact_json(const std::vector<VaultHoldEntry>& entries, Json value) {
  Json out = std::move(value);
  // Each node is redacted in place; the nodes of a rebuilt object are its new
  // members, which stay where they are while the walk goes on below them.
  std::vector<Json*> pending{&out};
  while (!pending.empty()) {
    Json* node = pending.back();
    pending.pop_back();
    if (node->is_string()) {
      *node = vault_redact_text(entries, node->get_ref<const std::string&>());
    } else if (node->is_array()) {
      for (Json& element : *node) {
        pending.push_back(&element);
      }
    } else if (node->is_object()) {
      redact_members(entries, *node);
      for (auto& member : static_cast<Json::object_t::Container&>(node->get_ref<Json::object_t&>())) {
        pending.push_back(&member.second);
      }
    }
  }
  return out;
}

void vault_hold_entry(VaultHold& hold, VaultHoldEntry entry) {
  std::lock_guard lock(hold.mutex);
  hold.entries.push_back(std::move(entry));
}

}  // namespace zor::infra::device_agent::shared
