#include "driver/core/args/normalize.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "driver/contract/facts/tool_facts.h"
#include "driver/core/args/members.h"
#include "driver/core/policy/constraints.h"
#include "lib/text/number_text.h"
#include "lib/unicode/unicode.h"

namespace zor::driver::core::args {

namespace {

using Outcome = std::expected<void, std::string>;

std::string_view trimmed(const Json& string_value) {
  return unicode::trim_unicode_space(string_value.get_ref<const std::string&>());
}

// The number a string holds after trimming, in the grammar string arguments
// are coerced with.
std::optional<double> numeric_string(const Json& value) {
  if (!value.is_string()) {
    return std::nullopt;
  }
  return zor::text::parse_f64(trimmed(value));
}

// JSON has no infinities or NaN: a computed value that is not finite is
// stored as null.
Json float_or_null(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

bool has(const Json& object, std::string_view key) { return object.find(key) != object.end(); }

// `text` cut at every occurrence of one of `separators`, each piece trimmed,
// empty pieces dropped. Each separator's next occurrence is searched for
// only once it has been passed, so the walk stays linear.
Json split_trimmed(std::string_view text, std::initializer_list<std::string_view> separators) {
  Json pieces = Json::array();
  std::vector<std::size_t> next;
  for (std::string_view separator : separators) {
    next.push_back(text.find(separator));
  }
  std::size_t start = 0;
  while (true) {
    std::size_t cut = std::string_view::npos;
    std::size_t width = 0;
    for (std::size_t i = 0; i < next.size(); ++i) {
      const std::string_view separator = separators.begin()[i];
      if (next[i] != std::string_view::npos && next[i] < start) {
        next[i] = text.find(separator, start);
      }
      if (next[i] < cut) {
        cut = next[i];
        width = separator.size();
      }
    }
    const std::string_view piece = unicode::trim_unicode_space(text.substr(start, cut - start));
    if (!piece.empty()) {
      pieces.push_back(std::string(piece));
    }
    if (cut == std::string_view::npos) {
      return pieces;
    }
    start = cut + width;
  }
}

// ---- zoom ----------------------------------------------------------------

// Origin and size into two corners along one axis, when neither corner is
// given and both origin and size are numbers.
void size_to_corners(Json& arguments, std::string_view origin, std::string_view size, std::string_view low,
                     std::string_view high) {
  if (has(arguments, low) || has(arguments, high)) {
    return;
  }
  const auto from = arguments.find(origin);
  const auto extent = arguments.find(size);
  if (from == arguments.end() || extent == arguments.end() || !from->is_number() || !extent->is_number()) {
    return;
  }
  const double start = from->get<double>();
  const double length = extent->get<double>();
  take_member(arguments, origin);
  take_member(arguments, size);
  arguments[std::string(low)] = float_or_null(start);
  arguments[std::string(high)] = float_or_null(start + length);
}

void normalize_region(Json& arguments) {
  for (std::string_view key : {"x1", "y1", "x2", "y2", "x", "y", "width", "height", "w", "h"}) {
    const auto value = arguments.find(key);
    if (value == arguments.end()) {
      continue;
    }
    if (const auto number = numeric_string(*value)) {
      *value = float_or_null(*number);
    }
  }
  using Alias = std::pair<std::string_view, std::string_view>;
  for (const auto& [alias, canonical] : {Alias{"w", "width"}, Alias{"h", "height"}}) {
    if (has(arguments, alias) && !has(arguments, canonical)) {
      Json value = *take_member(arguments, alias);
      arguments[std::string(canonical)] = std::move(value);
    }
  }
  size_to_corners(arguments, "x", "width", "x1", "x2");
  size_to_corners(arguments, "y", "height", "y1", "y2");
}

// ---- hotkey and press_key ----------------------------------------------

void canonicalize_key_names(Json& keys) {
  for (Json& key : keys) {
    if (!key.is_string()) {
      continue;
    }
    if (const auto canonical = normalize_key_name(key.get_ref<const std::string&>())) {
      key = std::string(*canonical);
    }
  }
}

void normalize_hotkey(Json& arguments) {
  const auto keys = arguments.find("keys");
  if (keys == arguments.end()) {
    return;
  }
  if (keys->is_string()) {
    Json pieces = split_trimmed(keys->get_ref<const std::string&>(), {"+"});
    *keys = std::move(pieces);
  }
  if (keys->is_array()) {
    canonicalize_key_names(*keys);
  }
}

// "ctrl+shift+a" into the modifiers ctrl and shift and the key a. A text of
// one character ("+"), one ending in "+" ("ctrl++") or one with an empty
// part ("+a", "a++b") is a key of its own.
void normalize_press_key(Json& arguments) {
  const auto found = arguments.find("key");
  if (found == arguments.end() || !found->is_string()) {
    return;
  }
  std::string key(trimmed(*found));
  // Two bytes are two characters here: one of them is the "+".
  if (key.size() >= 2 && key.find('+') != std::string::npos && !key.ends_with('+')) {
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
      const std::size_t cut = key.find('+', start);
      parts.push_back(unicode::trim_unicode_space(std::string_view(key).substr(start, cut - start)));
      if (cut == std::string::npos) {
        break;
      }
      start = cut + 1;
    }
    if (std::none_of(parts.begin(), parts.end(), [](std::string_view part) { return part.empty(); })) {
      const auto current = arguments.find("modifiers");
      Json modifiers = current != arguments.end() && current->is_array() ? *current : Json::array();
      // A part equals a listed value only when that value is the same
      // string; a set of the listed strings keeps long chords linear.
      std::unordered_set<std::string> listed;
      for (const Json& modifier : modifiers) {
        if (modifier.is_string()) {
          listed.insert(modifier.get<std::string>());
        }
      }
      for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        if (listed.emplace(parts[i]).second) {
          modifiers.push_back(std::string(parts[i]));
        }
      }
      arguments["modifiers"] = std::move(modifiers);
      key = std::string(parts.back());
    }
  }
  if (const auto canonical = normalize_key_name(key)) {
    key = std::string(*canonical);
  }
  arguments["key"] = std::move(key);
}

// ---- invoke_menu -----------------------------------------------------------

// The strings of `text` when the whole text is a JSON array of strings.
// Parsed with a depth of one, so a nested text is refused before it is
// built.
std::optional<Json> string_array(std::string_view text) {
  if (!text.starts_with('[')) {
    return std::nullopt;
  }
  auto parsed = zor::parse_json(text, JsonLimits{.max_depth = 1});
  if (!parsed || !parsed->is_array() ||
      !std::all_of(parsed->begin(), parsed->end(), [](const Json& item) { return item.is_string(); })) {
    return std::nullopt;
  }
  return std::move(*parsed);
}

void normalize_invoke_menu(Json& arguments) {
  if (!has(arguments, "path")) {
    for (std::string_view alias : {"menu_path", "menu", "items"}) {
      if (auto value = take_member(arguments, alias)) {
        arguments["path"] = std::move(*value);
        break;
      }
    }
  }
  const auto path = arguments.find("path");
  if (path == arguments.end() || !path->is_string()) {
    return;
  }
  const std::string_view text = trimmed(*path);
  auto segments = string_array(text);
  if (!segments) {
    // U+2192 (rightwards arrow) is found by its UTF-8 bytes: E2 is never a
    // continuation byte, so these three bytes only ever form that code point.
    segments = split_trimmed(text, {">", "\xE2\x86\x92"});
  }
  if (!segments->empty()) {
    *path = std::move(*segments);
  }
}

// ---- scroll ----------------------------------------------------------------

constexpr std::string_view kNothingToScroll =
    "dx and dy are both 0, so there is nothing to scroll. Pass direction (up, down, left or right) and amount "
    "(wheel notches). To hover without scrolling, use move_cursor.";

// A removed delta: absent and null are 0, numbers and numeric strings their
// value; anything else, or a value that is not finite, refuses the call.
std::expected<double, std::string> read_delta(const std::optional<Json>& value) {
  if (!value || value->is_null()) {
    return 0.0;
  }
  const std::optional<double> number = value->is_number() ? value->get<double>() : numeric_string(*value);
  if (!number || !std::isfinite(*number)) {
    return std::unexpected("dx/dy must be numbers, got " + compact(*value));
  }
  return *number;
}

Outcome normalize_scroll(Json& arguments) {
  if (!has(arguments, "dx") && !has(arguments, "dy")) {
    return {};
  }
  const auto dx_value = take_member(arguments, "dx");
  const auto dy_value = take_member(arguments, "dy");
  const auto dx = read_delta(dx_value);
  if (!dx) {
    return std::unexpected(dx.error());
  }
  const auto dy = read_delta(dy_value);
  if (!dy) {
    return std::unexpected(dy.error());
  }
  if (has(arguments, "direction")) {
    return {};
  }
  if (*dx == 0 && *dy == 0) {
    return std::unexpected(std::string(kNothingToScroll));
  }
  if (*dx != 0 && *dy != 0) {
    return std::unexpected("scroll moves along one axis per call, got dx=" + policy::bound_text(*dx) +
                           " and dy=" + policy::bound_text(*dy) +
                           ". Pass only dx or dy (or direction and amount), or use two scroll steps in run_steps.");
  }
  const bool vertical = *dx == 0;
  const double delta = vertical ? *dy : *dx;
  const char* direction = vertical ? (delta > 0 ? "down" : "up") : (delta > 0 ? "right" : "left");
  // A magnitude above 50 cannot be a count of notches (50 is the most), so
  // it is scaled down by 100 first.
  double notches = std::fabs(delta);
  if (notches > 50) {
    notches /= 100;
  }
  notches = std::clamp(std::round(notches), 1.0, 50.0);
  arguments["direction"] = direction;
  arguments["amount"] = static_cast<std::uint64_t>(notches);
  return {};
}

// ---- set_config ------------------------------------------------------------

Outcome normalize_set_config(Json& arguments) {
  auto key = take_member(arguments, "key");
  auto value = take_member(arguments, "value");
  if (!key && !value) {
    return {};
  }
  if (!key) {
    return std::unexpected(std::string("value requires an exact key"));
  }
  if (!key->is_string() || !value) {
    return std::unexpected(std::string("key requires an exact value"));
  }
  const std::string& name = key->get_ref<const std::string&>();
  if (name.starts_with('_') || name == "session" || name == "value" || name == "key") {
    return std::unexpected("key '" + name + "' is reserved");
  }
  arguments[name] = std::move(*value);
  return {};
}

struct KeySpelling {
  std::string_view reduced;
  std::string_view canonical;
};

constexpr std::array<KeySpelling, 17> kKeySpellings = {{
    {"pgdn", "pagedown"},
    {"pgdown", "pagedown"},
    {"pagedn", "pagedown"},
    {"pagedown", "pagedown"},
    {"pgup", "pageup"},
    {"pageup", "pageup"},
    {"arrowup", "up"},
    {"uparrow", "up"},
    {"arrowdown", "down"},
    {"downarrow", "down"},
    {"arrowleft", "left"},
    {"leftarrow", "left"},
    {"arrowright", "right"},
    {"rightarrow", "right"},
    {"fwddelete", "delete"},
    {"forwarddelete", "delete"},
    {"deleteforward", "delete"},
}};

}  // namespace

std::optional<std::string_view> normalize_key_name(std::string_view text) {
  std::string reduced;
  reduced.reserve(text.size());
  for (char c : text) {
    if (c != ' ' && c != '-' && c != '_') {
      reduced.push_back(c);
    }
  }
  const std::string lowered = unicode::unicode_lower(reduced);
  for (const auto& spelling : kKeySpellings) {
    if (spelling.reduced == lowered) {
      return spelling.canonical;
    }
  }
  return std::nullopt;
}

std::expected<void, std::string> normalize_tool_arguments(std::string_view tool_name, Json& arguments) {
  if (!arguments.is_object()) {
    return {};
  }
  using contract::ArgumentForm;
  switch (contract::tool_fact(tool_name, &contract::ToolFacts::argument_form, ArgumentForm::plain)) {
    case ArgumentForm::region:
      normalize_region(arguments);
      break;
    case ArgumentForm::key_chord:
      normalize_hotkey(arguments);
      break;
    case ArgumentForm::key_press:
      normalize_press_key(arguments);
      break;
    case ArgumentForm::menu_path:
      normalize_invoke_menu(arguments);
      break;
    case ArgumentForm::scroll:
      return normalize_scroll(arguments);
    case ArgumentForm::config_entry:
      return normalize_set_config(arguments);
    case ArgumentForm::plain:
      break;
  }
  return {};
}

}  // namespace zor::driver::core::args
