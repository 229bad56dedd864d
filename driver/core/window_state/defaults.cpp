#include "driver/core/window_state/defaults.h"

#include <atomic>
#include <filesystem>
#include <iterator>
#include <system_error>

#include "common/atomic_file.h"
#include "driver/core/home/config_file.h"
#include "driver/core/home/paths.h"
#include "driver/core/query/element_query.h"
#include "lib/unicode/unicode.h"

namespace zor::driver::core::window_state {
namespace {

// A configuration file is a few hundred bytes; anything past this is not one.
constexpr std::size_t kDefaultsConfigMaxBytes = 4u * 1024u * 1024u;
constexpr std::string_view kDefaultsMemberName = "get_window_state";

std::atomic<std::uint64_t> saved_max_elements_value{0};
std::atomic<std::uint64_t> saved_max_depth_value{0};

// The file's text, or none when it cannot be read or is too large.
std::optional<std::string> defaults_read_config_text(const std::string& path) {
  auto text = read_file_bounded(path, kDefaultsConfigMaxBytes);
  if (!text) {
    return std::nullopt;
  }
  return std::move(*text);
}

std::optional<Json> defaults_read_config_json(const std::string& path) {
  const auto text = defaults_read_config_text(path);
  if (!text) {
    return std::nullopt;
  }
  auto parsed = parse_json(*text, JsonLimits{.max_bytes = kDefaultsConfigMaxBytes, .max_depth = 64});
  if (!parsed) {
    return std::nullopt;
  }
  return std::move(*parsed);
}

std::optional<std::uint64_t> defaults_nonzero(std::uint64_t value) {
  return value == 0 ? std::nullopt : std::optional(value);
}

}  // namespace

std::expected<std::optional<std::uint64_t>, std::string> validate_window_state_default(
    std::string_view setting, const Json& value, const WindowStateDefaultLimits& limits) {
  std::optional<std::uint64_t> limit;
  if (setting == kMaxElementsSetting) {
    limit = limits.max_elements;
  } else {
    limit = limits.max_depth;
  }
  const std::string range =
      limit ? "a whole number from 1 to " + std::to_string(*limit) : std::string("a whole number of at least 1");
  const auto refuse = [&] {
    return std::unexpected(std::string(setting) + " must be " + range + ", or 0 or default to clear it; got " +
                           compact(value));
  };
  if (value.is_null()) {
    return std::optional<std::uint64_t>();
  }
  if (value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0)) {
    const auto number = value.is_number_unsigned() ? value.get<std::uint64_t>()
                                                   : static_cast<std::uint64_t>(value.get<std::int64_t>());
    if (number == 0) {
      return std::optional<std::uint64_t>();
    }
    if (limit && number > *limit) {
      return refuse();
    }
    return std::optional<std::uint64_t>(number);
  }
  if (value.is_string()) {
    // "default" with white space around it and in any ASCII case.
    const std::string_view word = unicode::trim_unicode_space(value.get_ref<const std::string&>());
    if (word.size() == 7) {
      std::string lower(word);
      for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') {
          c = static_cast<char>(c - 'A' + 'a');
        }
      }
      if (lower == "default") {
        return std::optional<std::uint64_t>();
      }
    }
  }
  // Negative and fractional numbers (5.0 included), other texts, booleans,
  // arrays and objects.
  return refuse();
}

LoadedWindowStateDefaults load_window_state_defaults(const std::string& config_path,
                                                     const WindowStateDefaultLimits& limits) {
  LoadedWindowStateDefaults loaded;
  const auto document = defaults_read_config_json(config_path);
  if (!document || !document->is_object()) {
    return loaded;
  }
  const auto member = document->find(kDefaultsMemberName);
  if (member == document->end() || !member->is_object()) {
    return loaded;
  }
  const auto take = [&](std::string_view key, std::string_view setting) -> std::optional<std::uint64_t> {
    const auto found = member->find(key);
    if (found == member->end()) {
      return std::nullopt;
    }
    auto checked = validate_window_state_default(setting, *found, limits);
    return checked ? *checked : std::nullopt;
  };
  loaded.max_elements = take("max_elements", kMaxElementsSetting);
  loaded.max_depth = take("max_depth", kMaxDepthSetting);
  return loaded;
}

std::expected<std::vector<std::string>, std::string> persist_window_state_defaults(
    const Json& requested, const WindowStateDefaultLimits& limits) {
  return persist_window_state_defaults(requested, limits, home::driver_config_location());
}

std::expected<std::vector<std::string>, std::string> persist_window_state_defaults(
    const Json& requested, const WindowStateDefaultLimits& limits, const std::optional<std::string>& config_path) {
  struct Applied {
    std::string_view setting;
    std::string_view key;
    std::optional<std::uint64_t> value;
  };
  if (!requested.is_object() ||
      (!requested.contains(kMaxElementsSetting) && !requested.contains(kMaxDepthSetting))) {
    return std::vector<std::string>{};
  }
  if (!config_path) {
    return std::unexpected(std::string("$HOME is not set"));
  }
  std::vector<Applied> applied;
  for (const auto& [setting, key] : {std::pair{kMaxElementsSetting, std::string_view("max_elements")},
                                     std::pair{kMaxDepthSetting, std::string_view("max_depth")}}) {
    const auto found = requested.find(setting);
    if (found == requested.end()) {
      continue;
    }
    auto checked = validate_window_state_default(setting, *found, limits);
    if (!checked) {
      return std::unexpected(std::move(checked.error()));
    }
    applied.push_back(Applied{setting, key, *checked});
  }

  // The one write procedure: the writers' lock across it, and a file that
  // cannot be read as an object is refused, not replaced, so the other
  // settings in it (an operator's switch among them) are kept.
  auto written = home::update_driver_config(
      config_path,
      [&](Json& document) -> std::expected<void, std::string> {
        Json& member = document[std::string(kDefaultsMemberName)];
        if (!member.is_object()) {
          member = Json::object();
        }
        for (const Applied& setting : applied) {
          if (setting.value) {
            member[std::string(setting.key)] = *setting.value;
          } else {
            member.erase(std::string(setting.key));
          }
        }
        if (member.empty()) {
          document.erase(std::string(kDefaultsMemberName));
        }
        return {};
      },
      "failed to persist get_window_state defaults: ",
      [&] { store_window_state_defaults(load_window_state_defaults(*config_path, limits)); });
  if (!written) {
    return std::unexpected(std::move(written.error()));
  }

  std::vector<std::string> report;
  for (const Applied& setting : applied) {
    report.push_back(std::string(setting.setting) + "=" +
                     (setting.value ? std::to_string(*setting.value) : std::string("default")));
  }
  return report;
}

Json window_state_defaults_report() {
  const auto elements = saved_window_state_max_elements();
  const auto depth = saved_window_state_max_depth();
  Json report = Json::object();
  report["max_elements"] = elements.value_or(query::kDefaultMaxElements);
  report["max_depth"] = depth.value_or(query::kDefaultMaxDepth);
  Json saved = Json::object();
  saved["max_elements"] = elements ? Json(*elements) : Json(nullptr);
  saved["max_depth"] = depth ? Json(*depth) : Json(nullptr);
  report["saved"] = std::move(saved);
  return report;
}

std::optional<std::uint64_t> saved_window_state_max_elements() {
  return defaults_nonzero(saved_max_elements_value.load(std::memory_order_relaxed));
}

std::optional<std::uint64_t> saved_window_state_max_depth() {
  return defaults_nonzero(saved_max_depth_value.load(std::memory_order_relaxed));
}

void store_window_state_defaults(const LoadedWindowStateDefaults& values) {
  saved_max_elements_value.store(values.max_elements.value_or(0), std::memory_order_relaxed);
  saved_max_depth_value.store(values.max_depth.value_or(0), std::memory_order_relaxed);
}

std::uint64_t resolve_window_state_max_elements(const Json& arguments, bool full_output, bool observation_only) {
  return query::effective_max_elements(full_output, arguments, saved_window_state_max_elements(), observation_only);
}

std::uint64_t resolve_window_state_max_depth(const Json& arguments, bool full_output, bool observation_only) {
  return query::effective_max_depth(full_output, arguments, saved_window_state_max_depth(), observation_only);
}

}  // namespace zor::driver::core::window_state
