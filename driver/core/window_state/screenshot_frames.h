#pragma once

// The members of a window-state result that tell the agent how screenshot
// pixels relate to the window: "frame_scale" and
// "screenshot_original_width" when the screenshot was made smaller, each
// element's "screenshot_frame", and "coordinate_frame" with "frame_note".
// Members are set with `object[key] = value`: a new key is appended, an
// existing one keeps its place. A value that is not an object (or, for the
// elements, not an array) is left alone.

#include <cstdint>

#include "common/json.h"

namespace zor::driver::core::window_state {

// When `returned_width` is below `original_width`: "frame_scale" =
// returned / original (null if that is not finite) and
// "screenshot_original_width" = `original_width`. Otherwise nothing.
void add_frame_scale(Json& result, std::uint32_t returned_width, std::uint32_t original_width);

// Each element object whose "frame" object holds numeric "x", "y", "w" and
// "h" gains "screenshot_frame" {"x": (x - origin_x) × scale, "y":
// (y - origin_y) × scale, "w": w × scale, "h": h × scale}, each rounded half
// away from zero to a signed 64-bit integer (saturating; not-a-number gives
// 0). When `scale` is not a positive finite number the elements come back
// unchanged.
Json scale_screenshot_frames(Json elements, double origin_x, double origin_y, double scale);

// "coordinate_frame" = "window" and "frame_note" = the note on which
// coordinates the window tools take.
void add_coordinate_frame_note(Json& result);

// Rounds half away from zero to a signed 64-bit integer, saturating at its
// ends; not-a-number gives 0.
std::int64_t round_saturating(double value);

}  // namespace zor::driver::core::window_state
