#pragma once

// browser_pointer's published definition, the structured object of a
// delivered gesture, and the refusal for a platform whose trusted input
// cannot stay in the background.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "driver/core/browser/input/pointer_args.h"
#include "driver/core/browser/refusal.h"
#include "driver/core/tool/tool.h"

namespace zor::driver::core::browser {

struct BrowserToolState;

inline constexpr std::string_view kBrowserPointerDescription =
    "Perform hover, right-click, double-click, scroll, or drag in an exactly-bound browser tab. Semantic refs must "
    "declare pointer for hover, right-click, double-click, and drag; scroll accepts a scroll or pointer capability. "
    "The trusted route uses CDP Input events and refuses if standalone background posture cannot be preserved. The "
    "explicit dom_event route requires a page ref and synthesizes full-background DOM events. Never activates or "
    "brings a tab to the foreground.";

// The frame of a ref's element: the main frame, a child frame in the same
// process, an out-of-process child frame.
enum class BrowserFrameKind : std::uint8_t { main, iframe, oopif };
std::string_view browser_frame_kind_name(BrowserFrameKind kind);

// Name, description, schema and the hints false, false, false, true.
tool::ToolDefinition browser_pointer_definition();

// What the outcome object is built from.
struct PointerOutcomeParts {
  std::string target_id;
  std::string tab_id;
  std::string origin_ref;  // empty for a viewport point
  BrowserFrameKind frame = BrowserFrameKind::main;
  std::optional<std::string> destination_ref;
  std::optional<ViewportPoint> origin_point;
  std::optional<ViewportPoint> destination_point;
};

// {"status": "ok", "action", "route", "delivery_mode", "target_id",
// "tab_id", "ref", "frame", "destination_ref", "x", "y", "to_x", "to_y",
// "delta_x", "delta_y"}; numbers as floats, a value that is not finite as
// null; a dom_event gesture always reports "background".
Json serialize_browser_action_outcome(const BrowserPointerArgs& args, const PointerOutcomeParts& parts);

// None for a zero value or a platform that names no limitation (Windows);
// otherwise browser_input_trust_unavailable with the limitation, the way
// round it and "trusted_delivery_attempted": false.
std::optional<BrowserRefusal> browser_route_refusal_detail(const std::shared_ptr<BrowserToolState>& state,
                                                           std::uint64_t binding_value);

}  // namespace zor::driver::core::browser
