#pragma once

// browser_pointer's decisions before and on the trusted route: the frame
// rules of a drag, and the delivery on a
// bound tab (the points, focus emulation on, 25 ms, the proofs again, the
// events, focus emulation off, and what each failure says).

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "common/json.h"
#include "driver/core/browser/input/geometry.h"
#include "driver/core/browser/input/pointer_args.h"
#include "driver/core/browser/input/tab_session.h"
#include "driver/core/browser/refusal.h"

namespace zor::driver::core::browser {

inline constexpr std::chrono::milliseconds kFocusEmulationSettle{25};

// The frame rules of a drag (other actions pass): a refusal
// browser_wrong_target_refused when its two ends are not proven to lie in
// one frame.
std::optional<BrowserRefusal> check_drag_frames(const BrowserPointerArgs& args,
                                                const std::optional<ResolvedPointerRef>& origin,
                                                const std::optional<ResolvedPointerRef>& destination);

// The points a trusted gesture was delivered at.
struct TrustedPointerPoints {
  ViewportPoint origin;
  std::optional<ViewportPoint> destination;
};

// The tabs the route talks to: the gesture-wide one (the origin ref's
// session, or the page's), and the sessions of the two refs.
struct TrustedPointerTabs {
  TabCommands& gesture;
  TabCommands& origin;
  TabCommands& destination;
};

// The trusted route after the refs were resolved and the frame rules
// passed. `notice` gets the origin point before focus emulation goes on.
std::expected<TrustedPointerPoints, BrowserRefusal> deliver_trusted_pointer(
    const BrowserPointerArgs& args, const std::optional<ResolvedPointerRef>& origin,
    const std::optional<ResolvedPointerRef>& destination, const TrustedPointerTabs& tabs, Clock& clock,
    const std::function<void(ViewportPoint)>& notice);

}  // namespace zor::driver::core::browser
