#include "driver/core/hints/fast_path.h"

#include <iterator>
#include <utility>

#include "lib/unicode/unicode.h"

namespace zor::driver::core::hints {
namespace {

std::uint8_t byte_of(FastPathMode mode) { return static_cast<std::uint8_t>(static_cast<std::uint8_t>(mode) + 1); }

FastPathMode mode_of(std::uint8_t byte) { return static_cast<FastPathMode>(byte - 1); }

FastPathMode mode_from_environment(const home::Environment& environment) {
  const auto value = environment.get(kFastPathVariable);
  if (!value || !unicode::is_valid_utf8(*value)) {
    return FastPathMode::off;
  }
  return parse_fast_path_mode(*value).value_or(FastPathMode::off);
}

Json member_or_null(const std::optional<Json>& structured, std::string_view key) {
  if (!structured || !structured->is_object()) {
    return nullptr;
  }
  const auto found = structured->find(key);
  return found == structured->end() ? Json(nullptr) : *found;
}

}  // namespace

std::string_view fast_path_mode_name(FastPathMode mode) {
  switch (mode) {
    case FastPathMode::off:
      return "off";
    case FastPathMode::shadow:
      return "shadow";
    case FastPathMode::guard:
      return "guard";
    case FastPathMode::on:
      return "on";
  }
  return "off";
}

std::optional<FastPathMode> parse_fast_path_mode(std::string_view text) {
  const std::string_view trimmed = unicode::trim_unicode_space(text);
  if (trimmed.size() > 6) {
    return std::nullopt;
  }
  std::string lowered(trimmed);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  if (lowered == "0" || lowered == "off" || lowered == "false") {
    return FastPathMode::off;
  }
  if (lowered == "shadow") {
    return FastPathMode::shadow;
  }
  if (lowered == "guard") {
    return FastPathMode::guard;
  }
  if (lowered == "1" || lowered == "on" || lowered == "true") {
    return FastPathMode::on;
  }
  return std::nullopt;
}

FastPathMode FastPathSwitch::enabled(const home::Environment& environment) {
  const std::uint8_t stored = byte_.load(std::memory_order_acquire);
  if (stored >= 1 && stored <= 4) {
    return mode_of(stored);
  }
  std::uint8_t expected = 0;
  // A store or another first read that got there first is kept: `expected`
  // then holds it.
  if (byte_.compare_exchange_strong(expected, byte_of(mode_from_environment(environment)),
                                    std::memory_order_acq_rel, std::memory_order_acquire)) {
    return mode_of(byte_.load(std::memory_order_acquire));
  }
  return mode_of(expected);
}

void FastPathSwitch::store(FastPathMode mode) { byte_.store(byte_of(mode), std::memory_order_release); }

FastPathSwitch& fast_path_switch() {
  static FastPathSwitch process_switch;
  return process_switch;
}

FastPathMode fast_path_enabled() { return fast_path_switch().enabled(home::process_environment()); }

void store_fast_path_mode(FastPathMode mode) { fast_path_switch().store(mode); }

std::expected<FastPathMode, std::string> fast_path_mode_from_config(const Json& value) {
  if (value.is_boolean()) {
    return value.get<bool>() ? FastPathMode::on : FastPathMode::off;
  }
  if (value.is_string()) {
    if (auto mode = parse_fast_path_mode(value.get_ref<const std::string&>())) {
      return *mode;
    }
  }
  return std::unexpected("fast_path must be one of off, shadow, guard, on (got " + compact(value) + ")");
}

void apply_fast_path_delta(contract::ToolResult& action, contract::ToolResult observation, FastPathMode mode) {
  Json delta = Json::object();
  if (observation.is_error.value_or(false)) {
    delta["error"] = true;
  } else {
    delta["snapshot_id"] = member_or_null(observation.structured_content, "snapshot_id");
    delta["since_status"] = member_or_null(observation.structured_content, "since_status");
    action.content.insert(action.content.end(), std::make_move_iterator(observation.content.begin()),
                          std::make_move_iterator(observation.content.end()));
  }
  if (!action.structured_content || !action.structured_content->is_object()) {
    action.structured_content = Json::object();
  }
  Json& fast_path = (*action.structured_content)["fast_path"];
  if (!fast_path.is_object()) {
    fast_path = Json::object();
    fast_path["mode"] = std::string(fast_path_mode_name(mode));
  }
  fast_path["delta"] = std::move(delta);
}

void apply_fast_path_delta(contract::ToolResult& action, contract::ToolResult observation) {
  apply_fast_path_delta(action, std::move(observation), fast_path_enabled());
}

}  // namespace zor::driver::core::hints
