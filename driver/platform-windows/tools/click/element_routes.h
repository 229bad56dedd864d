#pragma once

// The click's routes for element targets. They prefer the element's own
// accessibility actions over synthetic input, reach Chromium content by
// posted messages, fall back to posted or injected input at the element's
// point when no action applies, and use the input stream only in the
// foreground and for MSAA objects (which have no patterns to call; those
// are clicked through the input stream even in background delivery,
// without activating the window).
//
// UI Automation elements: the cursor goes to the element first; `action`
// "expand" expands it whatever the delivery mode; the foreground clicks its
// (checked) point through the input stream; the background refuses a
// minimised window, then tries the WinUI 3 step (unless a left single
// click), a posted left single click on Chromium, the element's action,
// and the fall-back the action names.
//
// Each blocking job runs as a blocking step on its own copy of the element
// and lets go of it when it ends, so a stopped call returns at once while
// the job runs on. A foreground or MSAA click starts the give-back of the
// earlier foreground inside its step, as soon as the click has finished,
// whatever its outcome; the give-back is never awaited.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "driver/contract/tool_result.h"
#include "driver/platform-windows/input/background_click.h"
#include "driver/platform-windows/input/window_delivery.h"
#include "driver/platform-windows/tools/click/click_call.h"
#include "driver/platform-windows/tools/click/click_tool.h"
#include "driver/platform-windows/uia/element_action.h"
#include "platform/platform.h"

namespace zor::driver::platform_windows::tools::click {

// The blocking jobs of the element routes, each run on a worker of the
// call. Stateless; shared by every call of the tool. Tests override them.
class ClickFacilities;

class ClickElementJobs {
 public:
  virtual ~ClickElementJobs() = default;

  // `uia_expand_element_job` on the element, with its row, whether it is
  // in the cache and whether it is an MSAA object.
  virtual std::expected<void, std::string> expand(platform::Platform& platform, const ResolvedElement& element,
                                                  platform::WindowId window, std::uint32_t pid);
  // `element_action_job` on the element (a UI Automation one; an MSAA
  // object or one not in the cache counts as none): its own action, or
  // where to fall back to. The point is checked with `check_element_visible`
  // for "clicking" on the call's facilities.
  virtual std::expected<uia::ElementActionOutcome, uia::ElementActionError> element_action(
      ClickFacilities& facilities, const ResolvedElement& element, ClickDeliveryMode mode, platform::WindowId window,
      platform::Point point, bool allow_patterns);
  // `post_message_click` at the point.
  virtual input::BackgroundClickResult posted_click(platform::Platform& platform, const ResolvedElement& element,
                                                    platform::WindowId window, platform::Point point,
                                                    std::uint64_t count, std::string_view button);
  // `inject_click_screen` when `inject`, else `post_message_click`.
  virtual input::BackgroundClickResult fallback_click(platform::Platform& platform, std::string_view button,
                                                      const ResolvedElement& element, bool inject,
                                                      platform::WindowId window, platform::Point point,
                                                      std::uint64_t count);
  // `send_foreground_click`, for UI Automation elements (foreground only)
  // and for MSAA objects.
  virtual input::DeliveryResult foreground_click(platform::Platform& platform, std::span<const std::string> modifiers,
                                                 const ResolvedElement& element, platform::WindowId window,
                                                 platform::Point point, std::uint64_t count, std::string_view button,
                                                 input::ForegroundClickMode mode);
  // `foreground_guard_task`: the detached give-back of the foreground to
  // `prior`; returns at once.
  virtual void start_give_back(platform::Platform& platform, platform::WindowId prior, std::uint32_t pid);
};

// The element routes on the given jobs (the real ones by default).
class ElementRoutes final : public ClickElementRoutes {
 public:
  explicit ElementRoutes(std::shared_ptr<ClickElementJobs> jobs = std::make_shared<ClickElementJobs>())
      : jobs_(std::move(jobs)) {}
  contract::ToolResult run(ClickElementCall call) const override;

 private:
  std::shared_ptr<ClickElementJobs> jobs_;
};

// MSAA roles of buttons with a dropdown half: button dropdown (56), button
// menu (57), button dropdown grid (58) and split button (62).
bool msaa_role_is_dropdown(std::optional<std::int32_t> role);

// The dropdown half of a split button: 4 pixels inside its right edge,
// halfway down (the halving truncates toward zero).
platform::Point msaa_dropdown_point(const platform::Rect& bounds);

}  // namespace zor::driver::platform_windows::tools::click
