#pragma once

// STAND-IN for two element jobs of the accessibility actions module, which
// that module replaces: the element action of a background click (the
// element's own Invoke, Toggle, SelectionItem.Select or
// ExpandCollapse.Expand, or the point to fall back to) and the ExpandCollapse
// expansion. Until it is built the action always falls back to posted
// messages at the element's point with no provider attempts, and the
// expansion always answers that the pattern is unavailable, so no element
// is acted on through a pattern here.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "driver/contract/outputs/action_record.h"
#include "platform/accessibility.h"
#include "platform/platform.h"

namespace zor::driver::platform_windows::tools {

// What the element action is handed. The job holds its own reference to
// the element and lets go of it when it ends.
struct UiaElementActionRequest {
  platform::ElementRef element;
  bool read_while_minimized = false;  // the element's point comes from a minimised window's snapshot
  bool foreground = false;            // the call's delivery mode
  platform::WindowId window;
  std::string token;
  platform::Point point;  // the element's cached click point, screen pixels
  // A left or middle single click: a plain Invoke may stand for it.
  bool simple_invoke = false;
};

// A pattern carried the click out: the message, the route that delivered
// it and the provider routes that failed before it, in order.
struct UiaActionDone {
  std::string message;
  contract::outputs::ActionTransport route{};
  std::vector<contract::outputs::ActionTransport> attempts;
};

// No pattern carried it: click at `point` by posted messages or by
// injected pointer input instead.
struct UiaActionFallBack {
  bool inject = false;
  platform::Point point;
  std::vector<contract::outputs::ActionTransport> attempts;
};

struct UiaActionError {
  std::string message;
};

using UiaElementActionOutcome = std::variant<UiaActionDone, UiaActionFallBack, UiaActionError>;

// Falls back by posted messages at the request's point, with no attempts.
UiaElementActionOutcome uia_element_action_job(platform::Platform& platform, const UiaElementActionRequest& request);

inline constexpr std::string_view kExpandCollapseUnavailable = "ExpandCollapsePattern unavailable";

// Answers `kExpandCollapseUnavailable` as its error.
std::expected<void, std::string> expand_element_job(platform::Platform& platform, const platform::ElementRef& element,
                                                    platform::WindowId window, std::uint32_t pid);

}  // namespace zor::driver::platform_windows::tools
