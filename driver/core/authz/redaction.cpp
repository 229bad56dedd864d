#include "driver/core/authz/redaction.h"

#include <array>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zor::driver::core::authz {
namespace {

// Answers whether any listed value occurs in a text, in one pass over the
// text: a table of the values' first bytes (one-byte values) and of their
// first two bytes (longer values) finds candidates, which are then compared
// whole. With no occurrence in the original text no replacement can happen
// (a later value can only appear inside a placeholder an earlier one
// wrote), so the exact replacement runs only on texts that need it.
class OccurrenceFilter {
 public:
  explicit OccurrenceFilter(std::span<const std::string> values) : values_(values) {
    for (const std::string& value : values) {
      if (value.empty()) continue;
      const auto first = static_cast<unsigned char>(value[0]);
      if (value.size() == 1) {
        single_[first / 64] |= std::uint64_t{1} << (first % 64);
      } else {
        const unsigned pair = (unsigned{first} << 8) | static_cast<unsigned char>(value[1]);
        pairs_[pair / 64] |= std::uint64_t{1} << (pair % 64);
      }
    }
  }

  bool any_in(std::string_view text) const {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    for (std::size_t i = 0; i < size; ++i) {
      const unsigned first = bytes[i];
      if ((single_[first / 64] >> (first % 64)) & 1) return true;
      if (i + 1 == size) break;
      const unsigned pair = (first << 8) | bytes[i + 1];
      if (((pairs_[pair / 64] >> (pair % 64)) & 1) && candidate_at(text, i)) return true;
    }
    return false;
  }

 private:
  bool candidate_at(std::string_view text, std::size_t at) const {
    const std::string_view rest = text.substr(at);
    for (const std::string& value : values_) {
      if (value.size() >= 2 && rest.starts_with(value)) return true;
    }
    return false;
  }

  std::span<const std::string> values_;
  std::array<std::uint64_t, 4> single_{};
  std::array<std::uint64_t, 65536 / 64> pairs_{};
};

std::optional<std::string> mask_exact(std::span<const std::string> values, std::string_view text) {
  std::string current(text);
  bool changed = false;
  std::string next;
  for (const std::string& value : values) {
    if (value.empty()) continue;
    std::size_t hit = current.find(value);
    if (hit == std::string::npos) continue;
    next.clear();
    std::size_t from = 0;
    do {
      next.append(current, from, hit - from);
      next.append(kRedactedText);
      from = hit + value.size();
      hit = current.find(value, from);
    } while (hit != std::string::npos);
    next.append(current, from);
    current.swap(next);
    changed = true;
  }
  if (!changed) return std::nullopt;
  return current;
}

std::optional<std::string> mask_filtered(const OccurrenceFilter& filter, std::span<const std::string> values,
                                         std::string_view text) {
  if (!filter.any_in(text)) return std::nullopt;
  return mask_exact(values, text);
}

// Rebuilds an object whose keys change. Entries are taken in their original
// order and appended under their new key; an entry whose new key is already
// present (an entry not yet taken, or one already put back) replaces that
// entry's value where it stands, and its former value is discarded.
void rebuild_object(Json::object_t& object, std::vector<std::optional<std::string>>& new_keys) {
  using Entries = Json::object_t::Container;
  Json::object_t old_object = std::move(object);
  object = Json::object_t{};
  Entries& old = old_object;
  const std::size_t size = old.size();

  struct Place {
    bool put_back;  // false: still waiting in `old`
    std::size_t index;
  };
  // Views point into `old`'s keys (alive to the end) and into `rebuilt`'s
  // keys (reserved, so they never move).
  std::unordered_map<std::string_view, Place> places;
  places.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) places.emplace(old[i].first, Place{false, i});

  Json::object_t rebuilt_object;
  Entries& rebuilt = rebuilt_object;
  rebuilt.reserve(size);
  for (std::size_t i = 0; i < size; ++i) {
    places.erase(std::string_view(old[i].first));
    Json value = std::move(old[i].second);
    std::string key = new_keys[i] ? std::move(*new_keys[i]) : std::string(old[i].first);
    if (auto found = places.find(key); found != places.end()) {
      const Place place = found->second;
      (place.put_back ? rebuilt[place.index].second : old[place.index].second) = std::move(value);
      continue;
    }
    rebuilt.emplace_back(std::move(key), std::move(value));
    places.emplace(rebuilt.back().first, Place{true, rebuilt.size() - 1});
  }
  object = std::move(rebuilt_object);
}

}  // namespace

std::optional<std::string> mask_protected_value(std::span<const std::string> values, std::string_view text) {
  if (values.empty()) return std::nullopt;
  return mask_exact(values, text);
}

bool redact_json_value(std::span<const std::string> values, Json& value) {
  if (values.empty()) return false;
  const OccurrenceFilter filter(values);
  bool changed = false;
  std::vector<Json*> pending{&value};
  std::vector<std::optional<std::string>> new_keys;
  while (!pending.empty()) {
    Json& node = *pending.back();
    pending.pop_back();
    switch (node.type()) {
      case Json::value_t::string: {
        auto& text = node.get_ref<std::string&>();
        if (auto masked = mask_filtered(filter, values, text)) {
          text = std::move(*masked);
          changed = true;
        }
        break;
      }
      case Json::value_t::array: {
        auto& array = node.get_ref<Json::array_t&>();
        for (auto it = array.rbegin(); it != array.rend(); ++it) pending.push_back(&*it);
        break;
      }
      case Json::value_t::object: {
        auto& object = node.get_ref<Json::object_t&>();
        bool key_changed = false;
        new_keys.clear();
        for (const auto& [key, member] : object) {
          new_keys.push_back(mask_filtered(filter, values, key));
          key_changed |= new_keys.back().has_value();
        }
        if (key_changed) {
          rebuild_object(object, new_keys);
          changed = true;
        }
        for (auto it = object.rbegin(); it != object.rend(); ++it) pending.push_back(&it->second);
        break;
      }
      default:
        break;
    }
  }
  return changed;
}

}  // namespace zor::driver::core::authz
