#pragma once

// `get_window_state`: its argument schema, and its result, one read of one
// exact native window with its tree as Markdown and/or element rows, the
// observation rows, walk statistics, snapshot identifier, diff and screenshot
// metadata, checked by four consistency rules before it leaves the driver.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "driver/contract/reading.h"
#include "driver/contract/windows/rows.h"

namespace zor::driver::contract::windows {

// The argument schema as generated: closed, sixteen properties, `pid` and
// `window_id` required, no defaults (the tool applies its own: a walk budget
// of 1000 ms, the `markdown` representation, and the configured element and
// depth caps).
Json get_window_state_input_json_schema();

struct WindowStateOutput {
  std::uint32_t pid = 0;
  std::uint64_t window_id = 0;
  std::optional<std::string> snapshot_id;
  std::optional<std::string> app_name;
  std::optional<std::string> window_title;
  std::optional<std::string> tree_markdown;
  std::optional<std::vector<WindowElement>> elements;
  std::optional<std::vector<WindowObservation>> observations;
  std::optional<bool> observations_truncated;
  std::optional<std::uint64_t> element_count;
  std::optional<std::uint64_t> total_element_count;
  std::optional<std::uint64_t> returned_element_count;
  std::optional<std::uint64_t> filtered_element_count;
  std::optional<bool> elements_complete;
  std::optional<bool> degraded;
  std::optional<std::string> degraded_reason;
  std::optional<bool> truncated;
  std::optional<std::string> truncation_reason;
  std::optional<std::string> truncation_hint;
  std::optional<std::string> tree_format;
  std::optional<std::string> since;
  std::optional<std::string> since_status;
  std::optional<std::string> tree_diff;
  std::optional<std::uint32_t> screenshot_width;
  std::optional<std::uint32_t> screenshot_height;
  std::optional<double> screenshot_scale;
  std::optional<std::string> screenshot_mime_type;
  std::optional<std::string> screenshot_file_path;
  std::optional<bool> screenshot_frame_valid;
  std::optional<WindowBounds> window_bounds;
};

// Object (members it does not name are skipped unread) or array of two to
// thirty elements.
Read<WindowStateOutput> read_window_state_output(const Json& value);
// The four rules, in order; the first broken one answers.
Verdict check_window_state_output(const WindowStateOutput& output);
// The result validator of `get_window_state`.
Verdict validate_get_window_state_output(const Json& value);

// The result schema as generated (descriptions included).
Json window_state_output_json_schema();

}  // namespace zor::driver::contract::windows
