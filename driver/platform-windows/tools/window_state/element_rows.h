#pragma once

// The walked rows of a window read as the read publishes them: one JSON
// element row per row with an index (what element tokens name), and one
// observation row per row without an index that still carries text.
//
// Both are pure projections of the walk's records; an absent field only
// leaves its key out.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "common/json.h"
#include "driver/contract/windows/rows.h"
#include "driver/platform-windows/uia/element_record.h"

namespace zor::driver::platform_windows::tools::window_state {

// One object per record with an element index, in record order, with the
// keys in this order, each only when it applies: "element_index", "role",
// "depth", "element_token" (with a snapshot number: the snapshot id, ":"
// and the index), "in_web_content" (only true), "label" (the first present
// of name, value, automation id and help text, as it is: a present empty
// name is the label), "value" (not empty), "enabled", "selected",
// "is_password" (each when known), "actions" (not empty), "parent_index",
// "frame" ({"x": left, "y": top, "w": right − left, "h": bottom − top},
// integers in screen coordinates, a negative width or height written 0).
std::vector<Json> window_element_json_rows(std::span<const uia::UiaElementRecord> rows,
                                           std::optional<std::uint32_t> snapshot_number);

// One observation per record without an element index that has a label (as
// above) or a non-empty value, in record order: role, depth, label, value
// (only when not empty), frame (as above, as numbers), parent index and
// in_web_content (only true).
std::vector<contract::windows::WindowObservation> window_observation_rows(
    std::span<const uia::UiaElementRecord> rows);

}  // namespace zor::driver::platform_windows::tools::window_state
