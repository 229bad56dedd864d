#include "driver/core/session/runtime_namespace.h"

#include <utility>
#include <vector>

namespace zor::driver::core::session {

namespace {

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

std::string runtime_id_text(const RuntimeId& id) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(32);
  for (std::uint8_t byte : id) {
    text.push_back(kHex[byte >> 4]);
    text.push_back(kHex[byte & 0xF]);
  }
  return text;
}

std::string runtime_namespace_prefix(const RuntimeId& id) {
  std::string prefix(kRuntimeNamespaceMarker);
  prefix += runtime_id_text(id);
  prefix.push_back(':');
  return prefix;
}

std::string namespace_session_label(std::string_view prefix, std::string_view label) {
  if (label.empty() || label == "default" || label.starts_with(prefix)) {
    return std::string(label);
  }
  std::string out;
  out.reserve(prefix.size() + label.size());
  out += prefix;
  out += label;
  return out;
}

std::string_view public_session_label(std::string_view label) {
  constexpr std::size_t kMarker = kRuntimeNamespaceMarker.size();
  if (!label.starts_with(kRuntimeNamespaceMarker)) {
    return label;
  }
  const std::size_t colon = label.find(':', kMarker);
  if (colon != kMarker + 32) {
    return label;
  }
  for (std::size_t i = kMarker; i < colon; ++i) {
    if (!is_hex_digit(label[i])) {
      return label;
    }
  }
  return label.substr(colon + 1);
}

bool strip_prefix_occurrences(std::string& text, std::string_view prefix) {
  if (prefix.empty()) {
    return false;
  }
  std::size_t at = text.find(prefix);
  if (at == std::string::npos) {
    return false;
  }
  std::string out;
  out.reserve(text.size());
  std::size_t from = 0;
  while (at != std::string::npos) {
    out.append(text, from, at - from);
    from = at + prefix.size();
    at = text.find(prefix, from);
  }
  out.append(text, from, std::string::npos);
  text = std::move(out);
  return true;
}

bool strip_runtime_namespace_in_json(Json& value, std::string_view prefix) {
  if (prefix.empty()) {
    return false;
  }
  bool collided = false;
  std::vector<Json*> work{&value};
  while (!work.empty()) {
    Json* node = work.back();
    work.pop_back();
    if (node->is_string()) {
      strip_prefix_occurrences(node->get_ref<std::string&>(), prefix);
    } else if (node->is_array()) {
      for (auto& element : *node) {
        work.push_back(&element);
      }
    } else if (node->is_object()) {
      bool any_key = false;
      for (auto it = node->begin(); it != node->end(); ++it) {
        if (it.key().find(prefix) != std::string::npos) {
          any_key = true;
          break;
        }
      }
      if (any_key) {
        // Rebuild in member order; a key met again keeps its first place and
        // takes the later value.
        Json rebuilt = Json::object();
        for (auto it = node->begin(); it != node->end(); ++it) {
          std::string key = it.key();
          strip_prefix_occurrences(key, prefix);
          if (rebuilt.contains(key)) {
            collided = true;
          }
          rebuilt[key] = std::move(it.value());
        }
        *node = std::move(rebuilt);
      }
      // The values live in `*node` now and stay where they are while the
      // walk goes on below them.
      for (auto it = node->begin(); it != node->end(); ++it) {
        work.push_back(&it.value());
      }
    }
  }
  return collided;
}

}  // namespace zor::driver::core::session
