#include "driver/core/steps/locate/locate.h"

#include <algorithm>
#include <condition_variable>
#include <limits>

#include <fmt/format.h>

#include "driver/core/pipeline/driver_context.h"
#include "driver/core/steps/locate/matching.h"
#include "driver/core/steps/locate/roles.h"
#include "driver/core/steps/locate/rows.h"
#include "lib/unicode/unicode.h"
#include "driver/core/tool/element_description.h"
#include "driver/core/tool/tool.h"

namespace zor::driver::core::steps::locate {
namespace {

constexpr std::string_view kLocatorKeys[] = {"role", "name", "label", "nth", "app", "window"};
constexpr std::string_view kFieldRoles[] = {"textfield", "popupbutton", "checkbox", "slider"};

constexpr std::string_view kDisplayOnlyMessage =
    "{} is in {} as `{}` but has no element index (it exposes no accessibility actions), so it cannot be targeted "
    "by name or token. Click it by pixel x,y read from the window's screenshot; toolkits that ignore background "
    "clicks also need delivery_mode:\"foreground\". For a tab or sheet tab the app's own shortcut (press_key "
    "ctrl+pagedown for the next sheet) or invoke_menu works without a pixel click";

constexpr std::string_view kSpreadsheetHint =
    ". If `{}` is a spreadsheet cell, only the visible cells are in the tree. Click the Name Box (the combo box "
    "named after the current cell, for example \"A1\"), type_text the address and a newline (\"{}\\n\"), then "
    "type_text the value and press_key tab or return. A window with a dialog open (Tip of the Day, Confirmation) "
    "refuses keys until that dialog is answered";

LocateError window_error(std::string code, std::string message, const SearchWindow& window) {
  return LocateError{std::move(code), std::move(message), window};
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// 1 to 3 ASCII letters, then 0 to 7 ASCII digits not beginning with "0":
// the shape of a cell address ("B12", "AA7") or of a short word ("OK").
bool looks_like_cell(std::string_view name) {
  std::size_t letters = 0;
  while (letters < name.size() && is_ascii_letter(name[letters])) ++letters;
  if (letters < 1 || letters > 3) return false;
  const std::string_view digits = name.substr(letters);
  if (digits.size() > 7) return false;
  if (!std::all_of(digits.begin(), digits.end(), is_ascii_digit)) return false;
  return digits.empty() || digits[0] != '0';
}

std::string spreadsheet_hint(const ElementLocator& locator) {
  if (!locator.name) return {};
  const std::string_view name = unicode::trim_unicode_space(*locator.name);
  if (!looks_like_cell(name)) return {};
  return fmt::format(fmt::runtime(kSpreadsheetHint), name, name);
}

std::optional<std::int64_t> signed_argument(const Json& arguments, std::string_view key) {
  const auto found = arguments.find(key);
  if (found == arguments.end() || !found->is_number_integer()) return std::nullopt;
  if (found->is_number_unsigned() &&
      found->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return std::nullopt;
  }
  return found->get<std::int64_t>();
}

std::optional<std::uint64_t> unsigned_argument(const Json& arguments, std::string_view key) {
  const auto found = arguments.find(key);
  if (found == arguments.end() || !found->is_number_integer()) return std::nullopt;
  if (!found->is_number_unsigned() && found->get<std::int64_t>() < 0) return std::nullopt;
  return found->get<std::uint64_t>();
}

Json read_arguments(const SearchWindow& window) {
  Json arguments = Json::object();
  arguments["pid"] = window.pid;
  arguments["window_id"] = window.window_id;
  return arguments;
}

// One attempt over the candidate windows.
std::expected<LocatedElement, LocateError> locate_once(const LocateRequest& request) {
  auto windows = resolve_candidate_windows(request.call, request.target);
  if (!windows) return std::unexpected(std::move(windows.error()));
  std::optional<LocateError> remembered;
  std::size_t remembered_rows = 0;
  for (const SearchWindow& window : *windows) {
    auto read = read_window_elements(request.call, request.batch, window);
    if (!read) return std::unexpected(std::move(read.error()));
    auto found = locate_in_window_read(*read, request.locator, request.for_tool);
    if (found) return found;
    if (found.error().code == "ambiguous" || found.error().code == "not_addressable") return found;
    if (!remembered || read->elements.size() > remembered_rows) {
      remembered = std::move(found.error());
      remembered_rows = read->elements.size();
    }
  }
  if (windows->size() > 1) {
    remembered->message = fmt::format("{} (searched {} windows of the app)", remembered->message, windows->size());
  }
  return std::unexpected(std::move(*remembered));
}

}  // namespace

bool BatchContext::note_read_window(std::int64_t pid, std::uint64_t window_id) {
  std::lock_guard lock(read_windows_mutex_);
  return read_windows_.emplace(pid, window_id).second;
}

bool BatchContext::has_read_window(std::int64_t pid, std::uint64_t window_id) const {
  std::lock_guard lock(read_windows_mutex_);
  return read_windows_.contains({pid, window_id});
}

std::expected<LocatorQuery, std::string> parse_locator_query(Json& arguments) {
  Json taken = Json::object();
  if (arguments.is_object()) {
    for (const std::string_view key : kLocatorKeys) {
      const auto found = arguments.find(key);
      if (found == arguments.end()) continue;
      taken[std::string(key)] = std::move(*found);
      arguments.erase(found);
    }
  }
  auto locator = parse_element_locator(taken);
  if (!locator) return std::unexpected(std::move(locator.error()));
  auto target = parse_search_target(taken);
  if (!target) return std::unexpected(std::move(target.error()));
  if (arguments.is_object()) {
    target->pid = signed_argument(arguments, "pid");
    target->window_id = unsigned_argument(arguments, "window_id");
  }
  return LocatorQuery{std::move(*target), std::move(*locator)};
}

std::expected<SearchWindow, LocateError> resolve_single_window(const LocateCallContext& call,
                                                               const SearchTarget& target) {
  if (target.pid && target.window_id && !target.app && !target.window) {
    return SearchWindow{std::nullopt, std::nullopt, *target.pid, *target.window_id, true};
  }
  auto rows = resolve_search_windows(call, target);
  if (!rows) return std::unexpected(std::move(rows.error()));
  return std::move(rows->front());
}

std::expected<std::vector<SearchWindow>, LocateError> resolve_candidate_windows(const LocateCallContext& call,
                                                                                const SearchTarget& target) {
  if (target.pid && target.window_id && !target.app && !target.window) {
    return std::vector<SearchWindow>{SearchWindow{std::nullopt, std::nullopt, *target.pid, *target.window_id, true}};
  }
  auto rows = resolve_search_windows(call, target);
  if (!rows) return std::unexpected(std::move(rows.error()));
  if (std::any_of(rows->begin(), rows->end(), [](const SearchWindow& row) { return row.is_on_screen; })) {
    std::erase_if(*rows, [](const SearchWindow& row) { return !row.is_on_screen; });
  }
  if (rows->size() > kMaxCandidateWindows) rows->resize(kMaxCandidateWindows);
  return rows;
}

std::expected<WindowRead, LocateError> read_window_elements(const LocateCallContext& call, BatchContext& batch,
                                                            const SearchWindow& window) {
  if (batch.baseline_max_elements && batch.note_read_window(window.pid, window.window_id)) {
    Json arguments = read_arguments(window);
    arguments["max_elements"] = *batch.baseline_max_elements;
    arguments["include_screenshot"] = false;
    (void)call_locate_tool(call, "get_window_state", std::move(arguments));
  }
  Json arguments = read_arguments(window);
  arguments["full_output"] = true;
  arguments["include_screenshot"] = false;
  auto content = call_locate_tool(call, "get_window_state", std::move(arguments));
  if (!content) return std::unexpected(window_error("read_failed", std::move(content.error()), window));
  WindowRead read;
  read.window = window;
  if (content->is_object()) {
    if (const auto elements = content->find("elements"); elements != content->end() && elements->is_array()) {
      read.elements = std::move(elements->get_ref<Json::array_t&>());
    }
    if (const auto markdown = content->find("tree_markdown"); markdown != content->end() && markdown->is_string()) {
      read.markdown = std::move(markdown->get_ref<std::string&>());
    }
  }
  return read;
}

std::expected<LocatedElement, LocateError> locate_in_window_read(const WindowRead& read,
                                                                 const ElementLocator& locator,
                                                                 std::optional<std::string_view> for_tool) {
  const std::span<const Json> elements(read.elements.data(), read.elements.size());
  Candidates candidates = filter_elements_by_locator(elements, locator);
  if (candidates.size() > 1 && !locator.nth) {
    std::optional<Candidates> narrower;
    if (locator.role) {
      const std::string key = compact_role_key(*locator.role);
      narrower = narrow_candidates(candidates, [&](const Json& row) { return same_compact_role(row, key); });
    } else if (for_tool == "set_value" || for_tool == "type_text") {
      narrower = narrow_candidates(candidates, [](const Json& row) { return role_in_set(row, kFieldRoles); });
    } else if (for_tool) {
      narrower = narrow_candidates(candidates, is_substantive_role);
    }
    if (narrower) candidates = std::move(*narrower);
  }
  const std::string where = describe_search_window(read.window);
  if (!candidates.empty()) {
    const Json* chosen = candidates.front();
    if (locator.nth) {
      if (*locator.nth >= candidates.size()) {
        return std::unexpected(window_error("not_found",
                                            fmt::format("nth {} asked but only {} {} in {}", *locator.nth,
                                                        candidates.size(), format_element_locator(locator), where),
                                            read.window));
      }
      chosen = candidates[*locator.nth];
    } else if (candidates.size() > 1) {
      std::string listed;
      for (std::size_t i = 0; i < candidates.size() && i < 5; ++i) {
        if (i > 0) listed += "; ";
        listed += fmt::format("nth {}: {}", i, tool::describe_element(*candidates[i]));
      }
      return std::unexpected(window_error(
          "ambiguous",
          fmt::format("{} elements match {} in {}; add `nth` or a more exact name: {}", candidates.size(),
                      format_element_locator(locator), where, listed),
          read.window));
    }
    const auto token = chosen->is_object() ? chosen->find("element_token") : chosen->end();
    if (!chosen->is_object() || token == chosen->end() || !token->is_string()) {
      return std::unexpected(window_error(
          "not_addressable", fmt::format("{} in {} has no element_token to act on", tool::describe_element(*chosen), where),
          read.window));
    }
    return LocatedElement{read.window, *chosen};
  }
  if (locator.role || locator.name || locator.text) {
    DisplayOnlyRows shown(read.markdown, locator);
    if (const std::optional<Json> row = shown.next()) {
      const auto text = row->find("text");
      const std::string_view body =
          text != row->end() && text->is_string() ? std::string_view(text->get_ref<const std::string&>()) : "";
      return std::unexpected(window_error("not_addressable",
                                          fmt::format(fmt::runtime(kDisplayOnlyMessage), format_element_locator(locator),
                                                      where, clip_text(body, 80)),
                                          read.window));
    }
  }
  return std::unexpected(window_error("not_found",
                                      fmt::format("no {} in {}{}{}", format_element_locator(locator), where,
                                                  nearest_elements_note(elements, locator), spreadsheet_hint(locator)),
                                      read.window));
}

const Clock& locate_clock(const LocateCallContext& call) {
  if (call.driver != nullptr && call.driver->clock != nullptr) return *call.driver->clock;
  return system_clock();
}

bool pause_until(const Clock& clock, Clock::Steady until, const std::stop_token& stop) {
  std::mutex mutex;
  std::condition_variable_any never_notified;
  std::unique_lock lock(mutex);
  clock.wait_until(lock, never_notified, until, stop, [] { return false; });
  return !stop.stop_requested();
}

std::uint64_t elapsed_ms(const Clock& clock, Clock::Steady start) {
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - start).count();
  return elapsed > 0 ? static_cast<std::uint64_t>(elapsed) : 0;
}

std::expected<LocatedElement, LocateError> match_locator(const LocateRequest& request) {
  const Clock& clock = locate_clock(request.call);
  const std::stop_token stop = request.call.calling != nullptr ? request.call.calling->stop : std::stop_token{};
  const Clock::Steady start = clock.now();
  const Clock::Steady deadline = std::min(start + request.timeout, request.batch.deadline);
  for (;;) {
    auto outcome = locate_once(request);
    if (outcome || !is_waitable_code(outcome.error().code)) return outcome;
    const Clock::Steady next = clock.now() + kLocateRetryInterval;
    if (next <= deadline && !stop.stop_requested() && pause_until(clock, next, stop)) continue;
    if (const std::uint64_t waited = elapsed_ms(clock, start); waited > 0) {
      outcome.error().message = fmt::format("{} (waited {} ms)", outcome.error().message, waited);
    }
    return outcome;
  }
}

bool is_waitable_code(std::string_view code) {
  return code == "window_not_found" || code == "unexpected_state" || code == "app_not_found" ||
         code == "still_present" || code == "not_found";
}

const Json* script_ms_argument(const Json& arguments) {
  if (!arguments.is_object()) return nullptr;
  const auto found = arguments.find("ms");
  return found == arguments.end() ? nullptr : &*found;
}

ScriptCallError script_call_error(std::string message, std::string_view code) {
  return ScriptCallError{std::move(message), std::string(code)};
}

}  // namespace zor::driver::core::steps::locate
