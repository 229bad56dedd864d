#pragma once

// What one call of the Windows `click` tool works on: its arguments as
// read, the target it resolved, the element a token names, the bracket
// around the no-activate style, and the conventions of its results. All of
// it lives only for the call.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "driver/contract/tool_result.h"
#include "driver/core/snapshot/snapshot_row.h"
#include "driver/platform-windows/window_style/noactivate_style.h"
#include "platform/platform.h"

namespace zor::driver::platform_windows::tools::click {

// "background", "foreground" (ASCII case-insensitive) or anything else,
// which behaves as background.
enum class ClickDeliveryMode : std::uint8_t { unspecified, background, foreground };

// The arguments as the call reads them. Wrong types count as absent.
struct ClickRequest {
  // "session", else "_session_id", else "cursor_id"; empty: no cursor
  // animation.
  std::string session_label;
  std::optional<std::uint64_t> window_id;       // a non-negative integer
  std::optional<std::string> element_token;     // a string
  std::optional<double> x;                      // any JSON number
  std::optional<double> y;
  std::string scope = "window";                 // only "desktop" matters
  std::string button = "left";                  // a non-string or "" reads as "left"; never lower-cased
  std::uint64_t count = 1;                      // a non-negative integer, else 1
  std::vector<std::string> modifiers;           // the string elements, others skipped
  ClickDeliveryMode delivery_mode = ClickDeliveryMode::unspecified;
  std::optional<std::string> action;            // "expand", exact
  bool capture_id_present = false;              // the key alone, whatever its value
  bool from_zoom = false;                       // JSON true only
  bool native_coordinates = false;              // "_native_coordinates", JSON true only

  bool foreground() const { return delivery_mode == ClickDeliveryMode::foreground; }
};

ClickRequest read_click_request(const Json& arguments);

// The target process: "Missing required integer field: pid" or "Field pid
// is out of range for u32: {value}" as a finished error result.
std::expected<std::uint32_t, contract::ToolResult> read_click_pid(const Json& arguments);

// "click: unknown button "{button}" — expected one of left, right,
// middle." for anything but the three names (case-sensitive).
std::optional<contract::ToolResult> refuse_unknown_button(std::string_view button);

// The element a token names, as resolved against the session's snapshot.
struct ResolvedElement {
  std::string token;  // shown in square brackets in messages
  std::uint64_t row = 0;
  // The live accessibility object, shared with the snapshot's row; empty
  // when the snapshot does not hold the element (not in the cache).
  core::snapshot::SnapshotRow element;
  bool msaa = false;
  std::optional<std::int32_t> msaa_role;
  platform::Point click_point;  // screen pixels
  std::optional<platform::Rect> bounds;
  bool read_while_minimized = false;
  // The row's web-content flag, as the window read recorded it.
  bool in_web_content = false;

  bool in_cache() const { return !element.empty(); }
  // The UI Automation element; null for MSAA objects and elements not in
  // the cache.
  const platform::ElementRef* uia_element() const;
};

// A row of the snapshot as the click's element: the centre of its bounds
// as the click point, MSAA when the row holds an MSAA object.
ResolvedElement resolved_element_from_row(std::string token, std::uint64_t row,
                                          const core::snapshot::SnapshotRow& element);

struct ClickTarget {
  std::uint32_t pid = 0;
  // Set when the call named the window or an element (whose window is
  // known); clear when the window was looked up from the pid.
  bool exact_window = false;
  platform::WindowId window;
  std::optional<ResolvedElement> element;
};

// The no-activate bracket lives with the style (window_style/).
using window_style::NoActivateBracket;

// The verb of the point routes: 3 "triple-click", 2 "double-click", any
// other count "click".
std::string_view click_verb(std::uint64_t count);

// Success texts begin with this.
inline constexpr std::string_view kClickSuccessMark = "✅ ";

}  // namespace zor::driver::platform_windows::tools::click
