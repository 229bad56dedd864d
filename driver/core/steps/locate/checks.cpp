#include "driver/core/steps/locate/checks.h"

#include <fmt/format.h>

#include "driver/core/steps/locate/matching.h"
#include "driver/core/steps/locate/roles.h"
#include "lib/text/folding.h"
#include "lib/unicode/unicode.h"
#include "driver/core/tool/element_description.h"
#include "driver/core/tool/tool.h"

namespace zor::driver::core::steps::locate {
namespace {

constexpr std::size_t kLineDescriptionChars = 120;

std::string_view check_row_value(const Json& row) {
  if (!row.is_object()) return {};
  const auto value = row.find("value");
  return value != row.end() && value->is_string() ? std::string_view(value->get_ref<const std::string&>())
                                                  : std::string_view{};
}

std::optional<bool> check_row_flag(const Json& row, std::string_view key) {
  if (!row.is_object()) return std::nullopt;
  const auto flag = row.find(key);
  return flag != row.end() && flag->is_boolean() ? std::optional(flag->get<bool>()) : std::nullopt;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool row_is_selected(const Json& row) {
  const std::string value = ascii_lower(unicode::trim_unicode_space(check_row_value(row)));
  std::optional<bool> from_value;
  if (value == "1" || value == "on" || value == "true" || value == "checked") from_value = true;
  if (value == "0" || value == "off" || value == "false" || value == "unchecked") from_value = false;
  if (from_value) {
    const auto role = row.is_object() ? row.find("role") : row.end();
    const std::string normal =
        role != row.end() && role->is_string() ? normalize_role(role->get_ref<const std::string&>()) : std::string{};
    if (normal == "checkbox" || normal == "radiobutton" || normal == "switch") return *from_value;
  }
  if (const std::optional<bool> selected = check_row_flag(row, "selected")) return *selected;
  return from_value.value_or(false);
}

LocateError check_error(std::string code, std::string message, const SearchWindow& window) {
  return LocateError{std::move(code), std::move(message), window};
}

}  // namespace

bool row_meets_expectations(const Json& row, const ElementQuery& query) {
  const std::string_view value = check_row_value(row);
  if (query.value && unicode::trim_unicode_space(value) != unicode::trim_unicode_space(*query.value)) return false;
  if (query.value_contains && !zor::text::folded_contains(value, *query.value_contains)) return false;
  if (query.enabled && check_row_flag(row, "enabled").value_or(true) != *query.enabled) return false;
  if (query.selected && row_is_selected(row) != *query.selected) return false;
  return true;
}

std::expected<std::string, LocateError> judge_window_read(const WindowRead& read, const ElementQuery& query) {
  const ElementLocator& locator = query.locator;
  const std::span<const Json> elements(read.elements.data(), read.elements.size());
  const bool names_element = locator.role || locator.name;
  const Candidates candidates = names_element ? filter_elements_by_locator(elements, locator) : Candidates{};
  // Only the first fitting line is ever shown, so only it is looked for.
  std::optional<std::string_view> first_line;
  if (candidates.empty() && !(names_element && locator.text)) {
    MatchingMarkdownLines lines(read.markdown, locator);
    first_line = lines.next();
  }
  const bool shown = !candidates.empty() || first_line.has_value();
  const std::string where = describe_search_window(read.window);
  const auto description = [&] {
    if (!candidates.empty()) return tool::describe_element(*candidates.front());
    return first_line ? clip_text(*first_line, kLineDescriptionChars) : std::string{};
  };

  if (query.gone) {
    if (!shown) return std::string{};
    return std::unexpected(check_error(
        "still_present", fmt::format("{} is still shown in {}: {}", format_element_locator(locator), where, description()),
        read.window));
  }
  if (!shown) {
    return std::unexpected(check_error("not_found",
                                       fmt::format("no {} in {}{}", format_element_locator(locator), where,
                                                   nearest_elements_note(elements, locator)),
                                       read.window));
  }
  const bool expects_state = query.value || query.value_contains || query.enabled || query.selected;
  if (!expects_state) return description();

  Candidates under_test;
  if (locator.nth) {
    if (*locator.nth < candidates.size()) under_test.push_back(candidates[*locator.nth]);
  } else {
    under_test = candidates;
  }
  for (const Json* row : under_test) {
    if (row_meets_expectations(*row, query)) return tool::describe_element(*row);
  }
  std::string found;
  for (std::size_t i = 0; i < under_test.size() && i < 5; ++i) {
    if (i > 0) found += "; ";
    found += tool::describe_element(*under_test[i]);
  }
  if (found.empty()) found = "no addressable match";
  return std::unexpected(check_error(
      "unexpected_state", fmt::format("{} expected in {}, found {}", format_element_row(query), where, found),
      read.window));
}

namespace {

std::expected<CheckOutcome, LocateError> check_once(const LocateCallContext& call, BatchContext& batch,
                                                    const ElementQuery& query, const SearchTarget& target) {
  auto windows = resolve_candidate_windows(call, target);
  if (!windows) {
    const std::string& code = windows.error().code;
    if (query.gone && (code == "app_not_found" || code == "window_not_found")) {
      return CheckOutcome{std::nullopt, {}, describe_search_target(target) + " is closed"};
    }
    return std::unexpected(std::move(windows.error()));
  }
  std::optional<LocateError> remembered;
  std::size_t remembered_rows = 0;
  for (const SearchWindow& window : *windows) {
    auto read = read_window_elements(call, batch, window);
    if (!read) {
      // A window that cannot be read does not show the element.
      if (query.gone) continue;
      return std::unexpected(std::move(read.error()));
    }
    auto judged = judge_window_read(*read, query);
    if (query.gone) {
      if (!judged) return std::unexpected(std::move(judged.error()));
      continue;
    }
    if (judged) return CheckOutcome{window, {}, std::move(*judged)};
    if (!remembered || read->elements.size() > remembered_rows) {
      remembered = std::move(judged.error());
      remembered_rows = read->elements.size();
    }
  }
  if (query.gone) return CheckOutcome{windows->front(), {}, std::nullopt};
  if (windows->size() > 1) {
    remembered->message = fmt::format("{} (searched {} windows of the app)", remembered->message, windows->size());
  }
  return std::unexpected(std::move(*remembered));
}

}  // namespace

std::expected<CheckOutcome, LocateError> locate_element(const LocateCallContext& call, BatchContext& batch,
                                                        const ElementQuery& query, const SearchTarget& fallback) {
  const SearchTarget& own = query.target;
  const SearchTarget& target = own.app || own.pid || own.window_id || own.window ? own : fallback;
  const Clock& clock = locate_clock(call);
  const std::stop_token stop = call.calling != nullptr ? call.calling->stop : std::stop_token{};
  const Clock::Steady start = clock.now();
  const Clock::Steady deadline = std::min(start + query.timeout, batch.deadline);
  for (;;) {
    auto outcome = check_once(call, batch, query, target);
    if (outcome) {
      outcome->elapsed = std::chrono::milliseconds(elapsed_ms(clock, start));
      return outcome;
    }
    if (!is_waitable_code(outcome.error().code)) return outcome;
    const Clock::Steady next = clock.now() + kLocateRetryInterval;
    if (next <= deadline && !stop.stop_requested() && pause_until(clock, next, stop)) continue;
    outcome.error().message = fmt::format("{} (checked for {} ms)", outcome.error().message, elapsed_ms(clock, start));
    return outcome;
  }
}

}  // namespace zor::driver::core::steps::locate
