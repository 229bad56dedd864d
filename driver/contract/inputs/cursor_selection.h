#pragma once

// A session's choice of cursor motion and badge, as `start_session` and the
// cursor tools take them and as `start_session` echoes them, and the field
// schemas of the cursor arguments.

#include <optional>

#include "common/json.h"
#include "driver/contract/cursor/records.h"
#include "driver/contract/reading.h"

namespace zor::driver::contract::inputs {

// Every member optional; null and absence both mean "not given".
struct CursorMotionSelection {
  std::optional<cursor::CursorMotionStyle> style;
  std::optional<cursor::CursorMotionTiming> timing;
  std::optional<cursor::CursorMotionEffects> effects;
  std::optional<double> start_handle;
  std::optional<double> end_handle;
  std::optional<double> arc_size;
  std::optional<double> arc_flow;
  std::optional<double> spring;
  std::optional<double> glide_duration_ms;
  std::optional<double> dwell_after_click_ms;
  std::optional<double> idle_hide_ms;
  std::optional<double> turn_radius;
};

struct CursorBadgeSelection {
  std::optional<bool> show_session_label;
};

// Object (unknown members refused) or array of up to twelve elements.
// Numbers are kept as given: the code that applies a selection clamps them to
// the ranges the descriptions state.
Read<CursorMotionSelection> read_cursor_motion_selection(const Json& value);
// Object (only `show_session_label`) or array of at most one element.
Read<CursorBadgeSelection> read_cursor_badge_selection(const Json& value);

// Only the given members, in declaration order; styles under their first
// names, numbers in floating form (80 as 80.0), a non-finite number as null.
Json to_json(const CursorMotionSelection& selection);
// {"show_session_label": b}, or {} when not given.
Json to_json(const CursorBadgeSelection& selection);

// Field schemas.
Json cursor_motion_style_schema();   // {"type":"string","enum":[six styles]}
Json cursor_motion_timing_schema();  // {"type":"string","enum":[seven timings]}
Json cursor_theme_id_schema();       // {"type":"string","minLength":1,"maxLength":200}

// Record schemas as generated, descriptions included.
Json cursor_motion_selection_json_schema();
Json cursor_badge_selection_json_schema();

}  // namespace zor::driver::contract::inputs
