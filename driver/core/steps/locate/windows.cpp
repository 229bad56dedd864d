#include "driver/core/steps/locate/windows.h"

#include <algorithm>
#include <limits>
#include <set>
#include <variant>

#include <fmt/format.h>

#include "driver/core/pipeline/nested_entry.h"
#include "lib/text/folding.h"

namespace zor::driver::core::steps::locate {
namespace {

constexpr std::string_view kNoWindowMessage =
    "no window to look in: give `app` (or pid and window_id) on this step or an earlier one";

// The integer of `value` when it fits a signed 64-bit number.
std::optional<std::int64_t> signed_integer(const Json& value) {
  if (!value.is_number_integer()) return std::nullopt;
  if (value.is_number_unsigned() &&
      value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return std::nullopt;
  }
  return value.get<std::int64_t>();
}

std::optional<std::uint64_t> unsigned_integer(const Json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return value.get<std::uint64_t>();
  return std::nullopt;
}

const Json* find_member(const Json& object, std::string_view key) {
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

const std::string* string_member(const Json& object, std::string_view key) {
  const Json* value = find_member(object, key);
  return value != nullptr && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

// Folded containment of a member: a missing or non-string value never
// matches. `needle` is folded already.
bool member_matches(const Json& object, std::string_view key, std::string_view folded_needle) {
  const std::string* value = string_member(object, key);
  return value != nullptr && zor::text::contains_bytes(zor::text::fold_text(*value), folded_needle);
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool on_screen(const Json& window) {
  const Json* value = find_member(window, "is_on_screen");
  return value == nullptr || !value->is_boolean() || value->get<bool>();
}

std::optional<std::int64_t> z_index(const Json& window) {
  const Json* value = find_member(window, "z_index");
  return value == nullptr ? std::nullopt : signed_integer(*value);
}

SearchWindow search_window_of(const Json& window) {
  SearchWindow row;
  if (const std::string* app = string_member(window, "app_name")) row.app_name = *app;
  if (const std::string* title = string_member(window, "title")) row.title = *title;
  if (const Json* pid = find_member(window, "pid")) row.pid = signed_integer(*pid).value_or(0);
  if (const Json* id = find_member(window, "window_id")) row.window_id = unsigned_integer(*id).value_or(0);
  row.is_on_screen = on_screen(window);
  return row;
}

// The items under `key` when `content` is an object holding an array there.
const Json::array_t* array_member(const Json& content, std::string_view key) {
  if (!content.is_object()) return nullptr;
  const Json* value = find_member(content, key);
  return value != nullptr && value->is_array() ? &value->get_ref<const Json::array_t&>() : nullptr;
}

std::string join_or_none(const std::vector<std::string>& parts) {
  if (parts.empty()) return "none";
  std::string out;
  for (const std::string& part : parts) {
    if (!out.empty()) out += ", ";
    out += part;
  }
  return out;
}

LocateError error(std::string code, std::string message) {
  return LocateError{std::move(code), std::move(message), std::nullopt};
}

}  // namespace

std::expected<Json, std::string> call_locate_tool(const LocateCallContext& context, std::string_view tool,
                                                  Json arguments) {
  if (arguments.is_object() && context.session_label) arguments["session"] = *context.session_label;
  auto result = pipeline::bind_nested_action_to_session(*context.driver, std::string(tool), std::move(arguments),
                                                        context.calling);
  if (!result) return std::unexpected(std::string(tool) + ": cancelled");
  if (result->is_error.value_or(false)) {
    std::string_view text = "failed";
    for (const contract::ContentItem& item : result->content) {
      if (const auto* shown = std::get_if<contract::TextContent>(&item)) {
        text = shown->text;
        break;
      }
    }
    std::string_view line = text.substr(0, text.find('\n'));
    if (line.size() < text.size() && line.ends_with('\r')) line.remove_suffix(1);
    return std::unexpected(std::string(tool) + ": " + clip_text(line, 300));
  }
  return result->structured_content ? std::move(*result->structured_content) : Json(nullptr);
}

std::string describe_search_target(const SearchTarget& target) {
  std::vector<std::string> parts;
  if (target.app) parts.push_back("app \"" + *target.app + "\"");
  if (target.window) parts.push_back("window \"" + *target.window + "\"");
  if (target.pid) parts.push_back("pid " + std::to_string(*target.pid));
  if (target.window_id) parts.push_back("window_id " + std::to_string(*target.window_id));
  if (parts.empty()) return "no window";
  return join_or_none(parts);
}

std::expected<std::vector<SearchWindow>, LocateError> resolve_search_windows(const LocateCallContext& context,
                                                                             const SearchTarget& target) {
  return resolve_search_windows_with(
      [&](std::string_view tool, Json arguments) { return call_locate_tool(context, tool, std::move(arguments)); },
      target);
}

std::expected<std::vector<SearchWindow>, LocateError> resolve_search_windows_with(const LocateToolCaller& call,
                                                                                  const SearchTarget& target) {
  if (!target.pid && !target.window_id && !target.app && !target.window) {
    return std::unexpected(error("no_window", std::string(kNoWindowMessage)));
  }
  Json arguments = Json::object();
  arguments["on_screen_only"] = false;
  if (target.pid) arguments["pid"] = *target.pid;
  auto listed = call("list_windows", std::move(arguments));
  if (!listed) return std::unexpected(error("lookup_failed", std::move(listed.error())));

  static const Json::array_t kNoWindows;
  const Json::array_t* found = array_member(*listed, "windows");
  const Json::array_t& listing = found != nullptr ? *found : kNoWindows;
  std::vector<const Json*> candidates;
  for (const Json& window : listing) {
    if (!window.is_object()) continue;
    const Json* pid = find_member(window, "pid");
    if (pid != nullptr && signed_integer(*pid)) candidates.push_back(&window);
  }

  if (target.app) {
    const std::string needle = zor::text::fold_text(*target.app);
    std::vector<const Json*> by_name;
    for (const Json* window : candidates) {
      if (member_matches(*window, "app_name", needle)) by_name.push_back(window);
    }
    if (by_name.empty()) {
      std::set<std::int64_t> pids;
      if (auto apps = call("list_apps", Json::object())) {
        if (const Json::array_t* items = array_member(*apps, "apps")) {
          for (const Json& app : *items) {
            if (!app.is_object()) continue;
            const Json* pid = find_member(app, "pid");
            const std::optional<std::int64_t> value = pid != nullptr ? signed_integer(*pid) : std::nullopt;
            if (!value || *value <= 0) continue;
            const std::string* bundle = string_member(app, "bundle_id");
            if ((bundle != nullptr && equals_ignoring_ascii_case(*bundle, *target.app)) ||
                member_matches(app, "name", needle)) {
              pids.insert(*value);
            }
          }
        }
      }
      for (const Json* window : candidates) {
        if (pids.contains(*signed_integer(*find_member(*window, "pid")))) by_name.push_back(window);
      }
    }
    if (by_name.empty()) {
      std::set<std::string> names;
      for (const Json& window : listing) {
        if (!window.is_object()) continue;
        if (const std::string* name = string_member(window, "app_name")) names.insert(*name);
      }
      return std::unexpected(error("app_not_found", "no window of app \"" + *target.app + "\" (apps with windows: " +
                                                        join_or_none({names.begin(), names.end()}) + ")"));
    }
    candidates = std::move(by_name);
  }

  if (target.window_id) {
    std::erase_if(candidates, [&](const Json* window) {
      const Json* id = find_member(*window, "window_id");
      return id == nullptr || unsigned_integer(*id) != target.window_id;
    });
  }

  if (target.window) {
    std::vector<std::string> titles;
    for (const Json* window : candidates) {
      if (const std::string* title = string_member(*window, "title")) {
        titles.push_back(fmt::format("\"{}\"", clip_text(*title, 40)));
      }
    }
    const std::string needle = zor::text::fold_text(*target.window);
    std::erase_if(candidates, [&](const Json* window) { return !member_matches(*window, "title", needle); });
    if (candidates.empty()) {
      return std::unexpected(error("window_not_found", "no window titled like \"" + *target.window + "\" for " +
                                                           describe_search_target(target) + " (titles: " +
                                                           join_or_none(titles) + ")"));
    }
  }

  if (candidates.empty()) {
    return std::unexpected(error("window_not_found", "no window for " + describe_search_target(target)));
  }

  std::stable_sort(candidates.begin(), candidates.end(), [](const Json* a, const Json* b) {
    const bool a_shown = on_screen(*a);
    const bool b_shown = on_screen(*b);
    if (a_shown != b_shown) return a_shown;
    // A missing z-order ranks below every integer.
    return z_index(*a) > z_index(*b);
  });
  std::vector<SearchWindow> rows;
  rows.reserve(candidates.size());
  for (const Json* window : candidates) rows.push_back(search_window_of(*window));
  return rows;
}

}  // namespace zor::driver::core::steps::locate
