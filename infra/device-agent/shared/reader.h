#pragma once

// The screen reader: "/screen/read" reads a window (or the window in front)
// through the accessibility backend as an indented list of lines, one per
// element worth mentioning, each with an address; a large window comes in
// pages whose "next" token the agent passes back as "after". And
// "/screen/location": the front window's name and, for a browser, the text
// of its address field.
//
// A reading of a named window holds the turn of that window's process, a
// reading of the front window (and the location) the screen turn; the turn
// is released on every path. The reading store's mutex is held only to
// look a place up and to store a reading, never while elements are read.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "infra/device-agent/platform/desktop_platform.h"
#include "infra/device-agent/shared/error.h"
#include "infra/device-agent/shared/turns.h"

namespace zor::infra::device_agent::shared {

// What an address is given for: an element's role, its cleaned name (empty
// when it has an automation id) and its automation id.
struct NodeIdentity {
  std::string role;
  std::string name;
  std::optional<std::string> automation_id;
  friend auto operator<=>(const NodeIdentity&, const NodeIdentity&) = default;
};

// The last reading of one place (a window id, or "" for the front window).
struct Reading {
  std::uint64_t number = 0;
  std::vector<platform::AccessiblePair> windows;
  std::map<NodeIdentity, std::uint64_t> occurrences;
  std::set<std::uint64_t> used_addresses;
};

struct ReadingStore {
  std::mutex mutex;
  std::map<std::string, Reading> places;
  std::atomic<std::uint64_t> counter{0};
};

// A reading page ends at this deadline after it started.
inline constexpr std::chrono::seconds kReadingDeadline{10};
inline constexpr std::int64_t kDefaultMaxNodes = 400;

// What one reading call needs besides its window.
struct ReaderHost {
  ReadingStore& store;
  platform::DesktopPlatform& desktop;  // its window list
  platform::AccessibilityBackend& backend;
  const TurnAccess& turns;
  const Clock& clock;
};

// The window object of the answer.
Json reader_window_json(const platform::WindowRecord& window);

// The window in front among the backend's top-level pairs: the one named as
// the foreground title, else the last active one, else the first named one.
std::expected<std::optional<platform::AccessiblePair>, AgentError> reader_front_window(
    platform::AccessibilityBackend& backend);

std::expected<Json, AgentError> reader_read_screen(const ReaderHost& host, const platform::WindowRecord& window,
                                                   std::int64_t max_nodes, const std::optional<std::string>& after);
std::expected<Json, AgentError> reader_read_front(const ReaderHost& host, std::int64_t max_nodes,
                                                  const std::optional<std::string>& after);
std::expected<Json, AgentError> reader_collect_tree(const ReaderHost& host,
                                                    const std::optional<platform::WindowRecord>& window,
                                                    Json windows, std::vector<platform::AccessiblePair> pairs,
                                                    std::int64_t max_nodes, const std::optional<std::string>& after);

// {"window", "address"} of the front window, under the screen turn.
std::expected<Json, AgentError> reader_locate(platform::DesktopPlatform& desktop,
                                             platform::AccessibilityBackend& backend, const TurnAccess& turns);

// The address of an identity's next occurrence in a reading.
std::uint64_t reader_assign_address(Reading& reading, const NodeIdentity& identity);

// One element's line and the name its descendants compare with.
struct NodeLine {
  std::string line;
  std::string name;
  // What the line was made from: the role and the cleaned name as read.
  std::string role;
  std::string read_name;
};
std::optional<NodeLine> reader_node_line(platform::AccessibilityBackend& backend, const platform::AccessibleNode& node,
                                         std::uint32_t state, std::string_view parent, std::int64_t origin_x,
                                         std::int64_t origin_y);

// Text helpers in Python's conventions.
std::string py_collapse_whitespace(std::string_view text);
std::string truncate_chars(std::string_view text, std::size_t count);
std::string strip_trailing_zeros(std::string_view text);
std::string py_format_g(double value);

}  // namespace zor::infra::device_agent::shared
