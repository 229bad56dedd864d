#include "driver/core/steps/locate/query.h"

#include <array>
#include <limits>

#include <fmt/format.h>

#include "driver/core/steps/preview.h"
#include "lib/unicode/unicode.h"

namespace zor::driver::core::steps::locate {
namespace {

constexpr std::array<std::string_view, 15> kCheckKeys = {
    "role", "name", "label", "text", "nth", "app", "window", "pid", "window_id", "gone",
    "value", "value_contains", "enabled", "selected", "timeout_ms"};

// The member under `key`, or null when absent or null.
const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  if (found == object.end() || found->is_null()) return nullptr;
  return &*found;
}

std::string backticked(std::string_view key) { return fmt::format("`{}`", key); }

bool is_non_negative_integer(const Json& value) {
  return value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0);
}

std::string all_check_keys() {
  std::string out;
  for (const std::string_view key : kCheckKeys) {
    if (!out.empty()) out += ", ";
    out += key;
  }
  return out;
}

}  // namespace

std::expected<std::optional<std::string>, std::string> read_optional_text(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  if (value == nullptr) return std::nullopt;
  if (value->is_string()) {
    const std::string_view trimmed = unicode::trim_unicode_space(value->get_ref<const std::string&>());
    if (!trimmed.empty()) return std::optional<std::string>(std::string(trimmed));
  }
  return std::unexpected(backticked(key) + " must be a non-empty string");
}

std::expected<std::optional<bool>, std::string> read_optional_flag(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  if (value == nullptr) return std::nullopt;
  if (value->is_boolean()) return std::optional<bool>(value->get<bool>());
  return std::unexpected(backticked(key) + " must be true or false");
}

std::expected<ElementLocator, std::string> parse_element_locator(const Json& object) {
  ElementLocator locator;
  auto name = read_optional_text(object, "name");
  if (!name) return std::unexpected(std::move(name.error()));
  auto label = read_optional_text(object, "label");
  if (!label) return std::unexpected(std::move(label.error()));
  if (*name && *label) return std::unexpected("give `name` or `label`, not both");
  locator.name = *name ? std::move(*name) : std::move(*label);
  if (const Json* nth = member(object, "nth")) {
    if (!is_non_negative_integer(*nth)) {
      return std::unexpected("`nth` must be a non-negative integer (0 is the first match)");
    }
    locator.nth = nth->get<std::uint64_t>();
  }
  auto role = read_optional_text(object, "role");
  if (!role) return std::unexpected(std::move(role.error()));
  locator.role = std::move(*role);
  auto shown = read_optional_text(object, "text");
  if (!shown) return std::unexpected(std::move(shown.error()));
  locator.text = std::move(*shown);
  return locator;
}

std::expected<SearchTarget, std::string> parse_search_target(const Json& object) {
  SearchTarget target;
  if (const Json* pid = member(object, "pid")) {
    const bool fits = pid->is_number_integer() &&
                      (!pid->is_number_unsigned() ||
                       pid->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
    if (!fits) return std::unexpected("`pid` must be an integer");
    target.pid = pid->get<std::int64_t>();
  }
  if (const Json* window_id = member(object, "window_id")) {
    if (!is_non_negative_integer(*window_id)) return std::unexpected("`window_id` must be a non-negative integer");
    target.window_id = window_id->get<std::uint64_t>();
  }
  auto app = read_optional_text(object, "app");
  if (!app) return std::unexpected(std::move(app.error()));
  target.app = std::move(*app);
  auto window = read_optional_text(object, "window");
  if (!window) return std::unexpected(std::move(window.error()));
  target.window = std::move(*window);
  return target;
}

std::expected<ElementQuery, std::string> parse_element_query(const Json& value, std::uint64_t default_timeout_ms) {
  if (!value.is_object()) return std::unexpected(R"(must be an object such as {"role":"button","name":"Save"})");
  for (auto entry = value.begin(); entry != value.end(); ++entry) {
    bool known = false;
    for (const std::string_view key : kCheckKeys) known = known || entry.key() == key;
    if (!known) return std::unexpected("unknown field `" + entry.key() + "`; a check takes " + all_check_keys());
  }
  ElementQuery query;
  auto locator = parse_element_locator(value);
  if (!locator) return std::unexpected(std::move(locator.error()));
  query.locator = std::move(*locator);
  if (!query.locator.role && !query.locator.name && !query.locator.text) {
    return std::unexpected("needs `role`, `name` or `text` to say which element");
  }
  auto target = parse_search_target(value);
  if (!target) return std::unexpected(std::move(target.error()));
  query.target = std::move(*target);
  auto gone = read_optional_flag(value, "gone");
  if (!gone) return std::unexpected(std::move(gone.error()));
  query.gone = gone->value_or(false);
  auto expected_value = read_optional_text(value, "value");
  if (!expected_value) return std::unexpected(std::move(expected_value.error()));
  query.value = std::move(*expected_value);
  auto contains = read_optional_text(value, "value_contains");
  if (!contains) return std::unexpected(std::move(contains.error()));
  query.value_contains = std::move(*contains);
  auto enabled = read_optional_flag(value, "enabled");
  if (!enabled) return std::unexpected(std::move(enabled.error()));
  query.enabled = *enabled;
  auto selected = read_optional_flag(value, "selected");
  if (!selected) return std::unexpected(std::move(selected.error()));
  query.selected = *selected;

  const bool expects_state = query.value || query.value_contains || query.enabled || query.selected;
  if (query.gone && expects_state) {
    return std::unexpected("`gone:true` cannot be combined with value/enabled/selected");
  }
  if (query.locator.text && !query.locator.role && !query.locator.name && expects_state) {
    return std::unexpected("value/enabled/selected need `role` or `name`; `text` alone only checks that the text is shown");
  }
  std::uint64_t timeout_ms = default_timeout_ms;
  if (const Json* given = member(value, "timeout_ms")) {
    if (!is_non_negative_integer(*given) || given->get<std::uint64_t>() > kMaxCheckTimeoutMs) {
      return std::unexpected("`timeout_ms` must be an integer 0 to " + std::to_string(kMaxCheckTimeoutMs));
    }
    timeout_ms = given->get<std::uint64_t>();
  }
  query.timeout = std::chrono::milliseconds(timeout_ms);
  return query;
}

std::string format_element_locator(const ElementLocator& locator) {
  std::string out = locator.role ? *locator.role : "element";
  if (locator.name) out += " \"" + *locator.name + "\"";
  if (locator.text) out += " with text \"" + *locator.text + "\"";
  if (locator.nth) out += " (nth " + std::to_string(*locator.nth) + ")";
  return out;
}

std::string format_element_row(const ElementQuery& query) {
  std::string out = format_element_locator(query.locator);
  out += query.gone ? " is gone" : " is shown";
  if (query.value) out += ", value \"" + *query.value + "\"";
  if (query.value_contains) out += ", value contains \"" + *query.value_contains + "\"";
  if (query.enabled) out += *query.enabled ? ", enabled" : ", disabled";
  if (query.selected) out += *query.selected ? ", selected" : ", not selected";
  return out;
}

Json search_window_json(const SearchWindow& window) {
  Json out = Json::object();
  out["pid"] = window.pid;
  out["window_id"] = window.window_id;
  out["app"] = window.app_name ? Json(*window.app_name) : Json(nullptr);
  out["title"] = window.title ? Json(*window.title) : Json(nullptr);
  return out;
}

std::string describe_search_window(const SearchWindow& window) {
  std::string out;
  if (window.app_name) out += *window.app_name + " ";
  out += "window " + std::to_string(window.window_id);
  if (window.title && !window.title->empty()) out += " \"" + clip_text(*window.title, 60) + "\"";
  return out;
}

std::string clip_text(std::string_view text, std::size_t max_chars) { return one_line_preview(text, max_chars); }

}  // namespace zor::driver::core::steps::locate
