#pragma once

// The element query of a batch check: which element (role, label, a text
// shown, its place among equal matches), which window to look in, and what
// must be true of it. Steps that name their element read their target with
// the same element and window readers, so both take the same keys with the
// same messages.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"

namespace zor::driver::core::steps::locate {

inline constexpr std::uint64_t kMaxCheckTimeoutMs = 10000;
// The default waits of the callers.
inline constexpr std::uint64_t kWaitForTimeoutMs = 5000;
inline constexpr std::uint64_t kExpectTimeoutMs = 2000;
inline constexpr std::uint64_t kScriptCheckTimeoutMs = 5000;

// Every text is trimmed of Unicode white space and never empty.
struct ElementLocator {
  std::optional<std::uint64_t> nth;  // 0 is the first match
  std::optional<std::string> role;
  std::optional<std::string> name;  // from `name` or its alias `label`
  std::optional<std::string> text;  // shown in any row, static text included
  bool operator==(const ElementLocator&) const = default;
};

struct SearchTarget {
  std::optional<std::int64_t> pid;
  std::optional<std::uint64_t> window_id;
  std::optional<std::string> app;     // application name or bundle id
  std::optional<std::string> window;  // part of the title
  bool operator==(const SearchTarget&) const = default;
};

struct ElementQuery {
  ElementLocator locator;
  SearchTarget target;
  std::optional<std::string> value;
  std::optional<std::string> value_contains;
  std::chrono::milliseconds timeout{0};
  bool gone = false;
  std::optional<bool> enabled;
  std::optional<bool> selected;
  bool operator==(const ElementQuery&) const = default;
};

// A candidate window of a search.
struct SearchWindow {
  std::optional<std::string> app_name;
  std::optional<std::string> title;
  std::int64_t pid = 0;
  std::uint64_t window_id = 0;
  bool is_on_screen = true;
  bool operator==(const SearchWindow&) const = default;
};

// An absent key and null read as none. A string is trimmed; an empty result
// and any other type fail with "`{key}` must be a non-empty string".
std::expected<std::optional<std::string>, std::string> read_optional_text(const Json& object, std::string_view key);
// true or false; anything else fails with "`{key}` must be true or false".
std::expected<std::optional<bool>, std::string> read_optional_flag(const Json& object, std::string_view key);

// The element part (name, label, nth, role, text, checked in that order) and
// the window part (pid, window_id, app, window) of an object. The first
// failing check decides the message.
std::expected<ElementLocator, std::string> parse_element_locator(const Json& object);
std::expected<SearchTarget, std::string> parse_search_target(const Json& object);

// A whole check. `default_timeout_ms` stands when `timeout_ms` is absent or
// null. Messages carry no prefix: callers add their own.
std::expected<ElementQuery, std::string> parse_element_query(const Json& value, std::uint64_t default_timeout_ms);

// `button "Save" with text "Total" (nth 2)`; "element" without a role.
std::string format_element_locator(const ElementLocator& locator);
// The locator, then " is shown" or " is gone", then the expectations.
std::string format_element_row(const ElementQuery& query);

// {"pid", "window_id", "app", "title"}, absent texts as null.
Json search_window_json(const SearchWindow& window);
// `Notepad.exe window 42 "notes.txt - Notepad"`, the title cut at 60.
std::string describe_search_window(const SearchWindow& window);

// One line: line feeds become blanks (carriage returns stay); more than
// `max_chars` characters are cut there and "…" added.
std::string clip_text(std::string_view text, std::size_t max_chars);

}  // namespace zor::driver::core::steps::locate
