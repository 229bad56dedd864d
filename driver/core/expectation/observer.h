#pragma once

// One look at one window for `verify_state`: whether the window is listed
// under its pid, where it is, and (when asked) its element rows and a
// screenshot. The look is taken by calling the `list_windows` and
// `get_window_state` tool objects directly: the verifying call has already
// passed the call pipeline, so these reads carry no session and are neither
// recorded nor refused as calls of their own.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "driver/contract/tool_result.h"
#include "driver/core/tool/tool.h"

namespace zor::driver::core::expectation {

// What one look saw. The defaults are a look that read no elements.
struct VerificationSample {
  // The non-text content items of the `get_window_state` result, in order.
  std::vector<contract::ContentItem> images;
  // The read's "elements", followed by its "observations" (display-only rows,
  // each marked "display_only": true). None when no elements were read.
  std::optional<std::vector<Json>> elements;
  // The window's `list_windows` record; none when the window is not listed
  // under the pid.
  std::optional<Json> window;
  // True when the read reported "degraded": true; a look without a read
  // counts as degraded.
  bool degraded = true;
  // True only when the read says its walk was complete, its display-only
  // rows were listed and not cut short.
  bool elements_complete = false;
};

// Takes one look at a window. Shared by the tool and every running call;
// looks are independent and the observer keeps no state between them. A
// failure is a one-line text, never an exception.
class VerificationObserver {
 public:
  virtual ~VerificationObserver() = default;
  // Honours `context`'s stop token and deadline.
  virtual std::expected<VerificationSample, std::string> observe(const tool::CallContext& context, std::int64_t pid,
                                                                 std::uint64_t window_id, bool include_elements,
                                                                 bool include_screenshot) const = 0;
};

// The observer over the two registered window tools.
class WindowToolsObserver final : public VerificationObserver {
 public:
  WindowToolsObserver(std::shared_ptr<const tool::Tool> list_windows_tool,
                      std::shared_ptr<const tool::Tool> window_state_tool);

  // 1. `list_windows` with {"pid", "on_screen_only": false}; a failed result
  //    fails the look with its first text ("list_windows failed" without one).
  // 2. The window's record: the first with this "window_id" and this "pid".
  //    Without one, a record with this "window_id" and no pid (missing or
  //    null) fails the look: "window {id} was listed without a trustworthy
  //    owning pid"; otherwise the look succeeds without a window.
  // 3. With the window found and elements or a screenshot asked for,
  //    `get_window_state` with {"pid", "window_id",
  //    "include_accessibility_tree", "include_screenshot",
  //    "_observation_only": true}; a failed result fails the look with its
  //    first text ("get_window_state failed" without one).
  // The two calls get the caller's stop token and deadline and no session.
  std::expected<VerificationSample, std::string> observe(const tool::CallContext& context, std::int64_t pid,
                                                         std::uint64_t window_id, bool include_elements,
                                                         bool include_screenshot) const override;

 private:
  std::shared_ptr<const tool::Tool> list_windows_tool_;
  std::shared_ptr<const tool::Tool> window_state_tool_;
};

}  // namespace zor::driver::core::expectation
