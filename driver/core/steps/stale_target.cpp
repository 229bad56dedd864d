#include "driver/core/steps/stale_target.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <span>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "driver/core/steps/locate/roles.h"
#include "driver/core/steps/step_parsing.h"
#include "driver/core/steps/step_runner.h"
#include "lib/unicode/unicode.h"
#include "driver/core/tool/element_description.h"

namespace zor::driver::core::steps {
namespace {

constexpr std::chrono::milliseconds kRefindWait{1500};

constexpr std::string_view kStaleCodes[] = {"stale_element_token", "element_outside_target_window"};
constexpr std::string_view kStaleTexts[] = {"element_outside_target_window", "element_token is stale", "-25202"};

bool is_text_of(const Json* value, std::span<const std::string_view> texts) {
  if (value == nullptr || !value->is_string()) return false;
  const std::string& text = value->get_ref<const std::string&>();
  return std::ranges::any_of(texts, [&](std::string_view wanted) { return text == wanted; });
}

// The number of leading white-space bytes.
std::size_t listing_indentation(std::string_view line) {
  std::size_t at = 0;
  while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
  return at;
}

std::string_view without_indentation(std::string_view line) { return line.substr(listing_indentation(line)); }

// "- [{row}] ": the prefix of the token's row in a listing.
std::string row_prefix(std::uint64_t row) { return fmt::format("- [{}] ", row); }

std::vector<std::string_view> listing_lines(std::string_view listing) {
  std::vector<std::string_view> lines;
  while (!listing.empty()) {
    const std::size_t end = listing.find('\n');
    std::string_view line = listing.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    listing.remove_prefix(end + 1);
  }
  return lines;
}

// The refused call's token, split, when the recovery may start at all.
std::optional<ElementTokenParts> recoverable_token(const Json& arguments, const contract::ToolResult& result) {
  if (!result.is_error.value_or(false) || !is_stale_target_refusal(result)) return std::nullopt;
  const Json* token = find_member(arguments, "element_token");
  if (token == nullptr || !token->is_string()) return std::nullopt;
  return split_element_token(token->get_ref<const std::string&>());
}

std::optional<std::int64_t> step_signed_argument(const Json& arguments, std::string_view key) {
  const Json* value = find_member(arguments, key);
  if (value == nullptr || !value->is_number_integer()) return std::nullopt;
  if (value->is_number_unsigned() &&
      value->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return std::nullopt;
  }
  return value->get<std::int64_t>();
}

std::optional<std::uint64_t> step_unsigned_argument(const Json& arguments, std::string_view key) {
  const Json* value = find_member(arguments, key);
  if (value == nullptr || !value->is_number_integer()) return std::nullopt;
  if (!value->is_number_unsigned() && value->get<std::int64_t>() < 0) return std::nullopt;
  return value->get<std::uint64_t>();
}

// Roles compare as the locator's role normalisation reads them, so the
// desktop's "MenuBar", "MenuItem" and "Menu" are the same roles as
// "AXMenuBar", "AXMenuItem" and "AXMenu".
bool is_menu_item(std::string_view role) {
  const std::string normal = locate::normalize_role(role);
  return normal == "menuitem" || normal == "menubaritem";
}
bool is_menu_bar(std::string_view role) { return locate::normalize_role(role) == "menubar"; }
bool is_menu(std::string_view role) { return locate::normalize_role(role) == "menu"; }

// The menu path of the clicked row, from the menu-bar item down; none when
// the row is not inside the menu bar.
std::optional<std::vector<std::string>> menu_path(std::string_view listing, std::uint64_t row) {
  const std::vector<std::string_view> lines = listing_lines(listing);
  const std::string prefix = row_prefix(row);
  std::size_t clicked = lines.size();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (without_indentation(lines[i]).starts_with(prefix)) {
      clicked = i;
      break;
    }
  }
  if (clicked == lines.size()) return std::nullopt;
  const auto own = parse_tree_line(lines[clicked]);
  if (!own || !is_menu_item(own->first) || own->second.empty()) return std::nullopt;
  std::vector<std::string> path{own->second};
  std::size_t depth = listing_indentation(lines[clicked]);
  for (std::size_t i = clicked; i-- > 0;) {
    const std::size_t indent = listing_indentation(lines[i]);
    if (indent >= depth) continue;
    const auto parent = parse_tree_line(lines[i]);
    if (!parent) return std::nullopt;
    const std::string& role = parent->first;
    if (is_menu_bar(role)) {
      std::ranges::reverse(path);
      return path;
    }
    if (is_menu(role)) {
      depth = indent;
      continue;
    }
    if (!is_menu_item(role) || parent->second.empty()) return std::nullopt;
    path.push_back(parent->second);
    depth = indent;
  }
  return std::nullopt;
}

}  // namespace

std::optional<ElementTokenParts> split_element_token(std::string_view token) {
  const std::size_t colon = token.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view digits = token.substr(colon + 1);
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t row = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (row > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    row = row * 10 + digit;
  }
  return ElementTokenParts{std::string(token.substr(0, colon)), row};
}

bool is_stale_target_refusal(const contract::ToolResult& result) {
  if (result.structured_content) {
    const Json& structured = *result.structured_content;
    const Json* code = find_member(structured, "code");
    if (code == nullptr) code = find_member(find_member(structured, "refusal"), "code");
    if (is_text_of(code, kStaleCodes)) return true;
  }
  const std::string line = first_result_line(result);
  return std::ranges::any_of(kStaleTexts, [&](std::string_view text) { return line.find(text) != std::string::npos; });
}

std::optional<SnapshotRow> lookup_snapshot_row(window_state::WindowReadStore& store, std::string_view snapshot_id,
                                               std::uint64_t row) {
  store.prune_expired_reads();
  const std::optional<window_state::WindowReadRecord> record = store.find_read_by_snapshot_id(snapshot_id);
  if (!record) return std::nullopt;
  const std::string prefix = row_prefix(row);
  for (const std::string_view line : listing_lines(record->tree_markdown)) {
    const std::string_view trimmed = unicode::trim_unicode_space(line);
    if (trimmed.starts_with(prefix)) return SnapshotRow{std::string(trimmed), record->pid, record->window_id};
  }
  return std::nullopt;
}

std::optional<ListingRow> parse_listing_row(std::string_view line) {
  std::string_view rest = unicode::trim_unicode_space(line);
  if (!rest.starts_with("- [")) return std::nullopt;
  const std::size_t close = rest.find(']');
  if (close == std::string_view::npos) return std::nullopt;
  rest = unicode::trim_unicode_space(rest.substr(close + 1));
  std::size_t role_end = 0;
  while (role_end < rest.size() && rest[role_end] != ' ' && rest[role_end] != '\t') ++role_end;
  const std::string_view role = rest.substr(0, role_end);
  if (role.empty()) return std::nullopt;
  rest = unicode::trim_unicode_space(rest.substr(role_end));
  std::string_view label;
  if (rest.starts_with('(')) {
    std::size_t depth = 0;
    std::size_t end = std::string_view::npos;
    for (std::size_t i = 0; i < rest.size(); ++i) {
      if (rest[i] == '(') {
        ++depth;
      } else if (rest[i] == ')' && --depth == 0) {
        end = i;
        break;
      }
    }
    if (end == std::string_view::npos) return std::nullopt;
    label = rest.substr(1, end - 1);
  } else if (rest.starts_with('"')) {
    const std::size_t end = rest.find('"', 1);
    if (end == std::string_view::npos) return std::nullopt;
    label = rest.substr(1, end - 1);
  } else {
    return std::nullopt;
  }
  label = unicode::trim_unicode_space(label);
  if (label.empty()) return std::nullopt;
  return ListingRow{std::string(role), std::string(label)};
}

std::optional<ReplacementCall> menu_bar_reroute(window_state::WindowReadStore& store, const Json& arguments,
                                                const contract::ToolResult& result) {
  const auto token = recoverable_token(arguments, result);
  if (!token) return std::nullopt;
  // The listing, copied out; nothing else is done under the store's lock.
  store.prune_expired_reads();
  const auto record = store.find_read_by_snapshot_id(token->snapshot_id);
  if (!record) return std::nullopt;
  const auto path = menu_path(record->tree_markdown, token->row);
  if (!path) return std::nullopt;
  const auto row = lookup_snapshot_row(store, token->snapshot_id, token->row);
  if (!row) return std::nullopt;

  Json pid = row->pid;
  Json window_id = row->window_id;
  if (const auto own = step_signed_argument(arguments, "pid")) pid = *own;
  if (const auto own = step_unsigned_argument(arguments, "window_id")) window_id = *own;
  Json call = Json::object();
  call["pid"] = std::move(pid);
  call["window_id"] = std::move(window_id);
  Json labels = Json::array();
  std::string joined;
  for (const std::string& label : *path) {
    labels.push_back(label);
    if (!joined.empty()) joined += " > ";
    joined += label;
  }
  call["path"] = std::move(labels);
  if (const Json* session = find_member(arguments, "session")) call["session"] = *session;
  const std::string& whole = find_member(arguments, "element_token")->get_ref<const std::string&>();
  return ReplacementCall{"invoke_menu", std::move(call),
                         fmt::format("{} is a menu-bar item, so it ran as invoke_menu {}", whole, joined)};
}

std::optional<ReplacementCall> refind_stale_target(const locate::LocateCallContext& call, locate::BatchContext& batch,
                                                   window_state::WindowReadStore& store, std::string_view tool,
                                                   const Json& arguments, const contract::ToolResult& result) {
  const auto token = recoverable_token(arguments, result);
  if (!token) return std::nullopt;
  const auto row = lookup_snapshot_row(store, token->snapshot_id, token->row);
  if (!row) return std::nullopt;
  const auto listed = parse_listing_row(row->line);
  if (!listed) return std::nullopt;

  locate::SearchTarget scope;
  if (const auto own = step_signed_argument(arguments, "pid")) {
    scope.pid = *own;
  } else if (row->pid <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    scope.pid = static_cast<std::int64_t>(row->pid);
  }
  scope.window_id = step_unsigned_argument(arguments, "window_id").value_or(row->window_id);
  locate::ElementLocator locator;
  locator.role = listed->role;
  locator.name = listed->label;
  auto found = locate::match_locator(locate::LocateRequest{call, batch, scope, locator, std::nullopt, kRefindWait});
  if (!found) return std::nullopt;

  const Json* label = find_member(found->element, "label");
  if (label == nullptr || !label->is_string() ||
      unicode::trim_unicode_space(label->get_ref<const std::string&>()) != listed->label) {
    return std::nullopt;
  }
  const Json* fresh = find_member(found->element, "element_token");
  if (fresh == nullptr || !fresh->is_string()) return std::nullopt;

  Json again = arguments;
  again["element_token"] = *fresh;
  again.erase("element_index");
  const std::string& old = find_member(arguments, "element_token")->get_ref<const std::string&>();
  return ReplacementCall{
      std::string(tool), std::move(again),
      fmt::format("element {} went stale (the window changed); found the same {} \"{}\" again as {}", old, listed->role,
                  listed->label, tool::describe_element(found->element))};
}

}  // namespace zor::driver::core::steps
