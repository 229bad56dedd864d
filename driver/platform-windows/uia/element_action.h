#pragma once

// The element action of a background click: the element's own accessibility
// action, which reaches the application without moving the pointer or
// raising its window, or the point (and the pointer route) to click instead.
//
// Order of questions:
//  1. a Chromium widget window, unless the call named the foreground: its
//     content drops the patterns' side effects, so the element's point is
//     checked and a pen tap injected there; no pattern is tried;
//  2. a single left or middle click on an element: Invoke, Toggle,
//     SelectionItem.Select and ExpandCollapse.Expand, in that order. A
//     pattern the element does not offer (or whose interface cannot be
//     had) is passed over silently; an action call that fails is noted in
//     `failed_routes` and the next pattern is tried. The root of a XAML or
//     Chromium window is disabled around each action call, so the
//     application cannot activate itself, and given back the enabled state
//     it had, whatever the call answered;
//  3. no pattern acted: a toolkit that drops background clicks gets a pen
//     tap at the checked point (unless the call named the foreground); an
//     element whose point was read while its window was minimised gets
//     posted messages at the checked point; anything else posted messages
//     at the element's point.
// The only errors are the visibility check's refusals, as their text.
//
// Runs as a blocking step (the calls may block on the application); it owns
// its request and lets go of the element reference before it answers.

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "driver/contract/outputs/action_record.h"
#include "driver/contract/tool_result.h"
#include "platform/platform.h"

namespace zor::driver::platform_windows::uia {

// The delivery mode the call named.
enum class ElementActionDeliveryMode : std::uint8_t { unnamed = 0, background = 1, foreground = 2 };

struct ElementActionRequest {
  platform::ElementRef element;       // null: no element (no pattern is tried)
  bool read_while_minimized = false;  // the element's point comes from a minimised window's snapshot
  platform::WindowId window;
  std::uint64_t element_index = 0;    // the element's row, shown in the summaries
  platform::Point point;              // the element's click point, screen pixels
  // A single click of the left or the middle button: only then may a
  // pattern stand for the click.
  bool allow_patterns = false;
  ElementActionDeliveryMode delivery_mode = ElementActionDeliveryMode::unnamed;
};

using ActionRoutes = std::vector<contract::outputs::ActionTransport>;

// A pattern acted: "✅ Performed UIA {action} on [{element_index}] (screen
// ({x},{y}))." with its route, and the routes whose calls failed before it.
struct ElementActionPerformed {
  std::string summary;
  contract::outputs::ActionTransport route{};
  ActionRoutes failed_routes;
};

// No pattern acted: inject a pen tap at `point`.
struct ElementActionInjectAtPoint {
  ActionRoutes failed_routes;
  platform::Point point;
};

// No pattern acted: post the mouse messages at `point`.
struct ElementActionPostAtPoint {
  ActionRoutes failed_routes;
  platform::Point point;
};

using ElementActionOutcome = std::variant<ElementActionPerformed, ElementActionInjectAtPoint, ElementActionPostAtPoint>;

// A refusal of the visibility check, as its text.
struct ElementActionError {
  std::string text;
};

// The visibility check of the element's point (its window, row and the
// verb "clicking" bound by the caller): the point to act on, or the refusal.
using ElementVisibilityCheck = std::function<std::expected<platform::Point, contract::ToolResult>(platform::Point)>;

// The job. `check_visible` is asked only on the routes that need a checked
// point (1, and 3's first two).
std::expected<ElementActionOutcome, ElementActionError> element_action_job(platform::Platform& platform,
                                                                           ElementActionRequest request,
                                                                           const ElementVisibilityCheck& check_visible);

// The refusal's first text item, or "element action was refused" when it
// has none; its structured content is not carried.
ElementActionError element_action_refusal_error(const contract::ToolResult& refusal);

}  // namespace zor::driver::platform_windows::uia
