#pragma once

// Action targets: what an action call acts on. A caller names it either with
// the unified `target` argument ({"kind":"window","pid":…,"window_id":…} or
// {"kind":"desktop","display_id":"primary"}) or with the legacy top-level
// `scope`, `pid` and `window_id`. Tools only ever see the legacy form: the
// target check below rewrites a `target` into it before the call is
// authorised, so authorization, consent and the tool all read one form.
//
// Refusals from here end the call before anything reaches the desktop; the
// only state they leave changed is the call's own argument object.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "driver/contract/tool_result.h"

namespace zor::driver::core::args {

// Checks a `target` argument and rewrites it into the legacy fields; also
// refuses a legacy desktop `scope` mixed with `pid` or `window_id`. Nothing
// means go on (the arguments may have been rewritten); a result is the
// "invalid_action_target" refusal.
//
// The `target` member is removed first, whatever its value: its place is
// taken by the object's last member, and the legacy fields are appended
// ("scope", then "pid" and "window_id" for a window). The rules are tried in
// a fixed order and the first that fails gives the message: the tool must
// take a target, then no legacy field may be present, then the shape
// (object, `kind`), then the values, and only then the number of keys.
// "Integer" means a non-negative number of integer kind; every float
// (12.0 included) and every negative number is refused.
std::optional<contract::ToolResult> parse_window_or_desktop_target(std::string_view tool_name, Json& arguments);

// Refuses a desktop `click` or `scroll` whose `delivery_mode` is exactly
// "background": desktop input cannot be delivered to a window in the
// background. Every other tool and every other delivery mode goes on.
std::optional<contract::ToolResult> refuse_background_desktop_delivery(std::string_view tool_name,
                                                                        const Json& arguments);

// What a call aims at, read without judging it (after the tool ran, for
// recovery hints and batching advice).
struct ActionTargetSummary {
  std::optional<std::int64_t> pid;
  std::optional<std::int64_t> window_id;
  std::optional<std::string> session;
  std::optional<std::string> target_id;  // browser target
  std::optional<std::string> tab_id;     // browser tab
  bool desktop = false;

  friend bool operator==(const ActionTargetSummary&, const ActionTargetSummary&) = default;
};

// `pid` and `window_id`: the top-level member when it is an integer that
// fits a signed 64-bit value (negative ones included), else the same member
// of a window `target`. `session`, `target_id`, `tab_id`: non-empty
// top-level texts only. `desktop`: a desktop `target`, or a top-level
// `scope` of "desktop". Anything but an object gives the empty summary.
ActionTargetSummary parse_action_target(const Json& arguments);

// The error result with `message` as its one text and the structured
// content {"code":"invalid_action_target"}.
contract::ToolResult invalid_action_target_result(std::string_view message);

// The error result with `message` as its one text and, as structured
// content, a copy of `details` (an empty object when there are none or they
// are not an object) with "effect":"refused" added unless it has an
// "effect", then "code":"background_unavailable", the "suggestion" to retry
// in the foreground and "escalation":{"recommended":"foreground","reason":
// `reason`}.
contract::ToolResult background_unavailable_result(std::string_view message, std::string_view reason,
                                                   const std::optional<Json>& details);

}  // namespace zor::driver::core::args
