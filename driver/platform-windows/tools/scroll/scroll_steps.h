#pragma once

// The scroll tool's delivery steps, each a blocking piece of work the call
// runs as a job of its own: posting scroll-bar messages, the wheel at a
// screen point, the centre of a window for the wheel, and the UI Automation
// Scroll pattern of a cached element. Every step is synchronous, keeps no
// state and may run on any thread.

#include <atomic>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "driver/contract/inputs/actions.h"
#include "driver/contract/tool_result.h"
#include "driver/core/snapshot/snapshot_row.h"
#include "platform/platform.h"

namespace zor::driver::platform_windows::tools::scroll {

// The scroll-bar code the message route names in its answer: "SB_PAGEUP"
// and so on for the four directions ("page" exactly for pages, anything
// else lines); "SB_LINEDOWN" for any other direction text.
std::string_view scroll_bar_code_name(std::string_view direction, std::string_view by);

// PostMessageW of WM_VSCROLL (WM_HSCROLL for "left" and "right") with the
// direction's line code (page code for `by` "page"; SB_LINEDOWN on the
// vertical bar for any other direction) and an lParam of 0, `amount` times.
// The first post that fails ends it with the Windows error of the code it
// left; the posts before it stay delivered.
std::expected<void, std::string> post_scroll_messages(platform::Platform& platform, platform::WindowId window,
                                                      std::string_view direction, std::string_view by,
                                                      std::uint32_t amount);

// One wheel event carrying every tick (mouseData = ticks × WHEEL_DELTA) at
// the screen point: the cursor is saved (a failure leaves (0, 0)), moved
// there, the event inserted, and, once inserted, held there 20 ms of the
// desktop's clock before it goes back. When SendInput inserts nothing the
// cursor goes back at once and the step fails with "SendInput inserted
// {n}/1 wheel events". Cursor failures are ignored.
std::expected<void, std::string> send_wheel_at_screen_point(platform::Platform& platform, std::int32_t x,
                                                            std::int32_t y, std::int32_t ticks, bool horizontal);

// The centre of the window's bounds among the pid's top-level windows
// (each half truncated toward zero); nothing when the window is not among
// them or is minimised (its bounds lie off every screen).
std::optional<platform::Point> window_wheel_point(platform::Platform& platform, std::uint32_t pid,
                                                  platform::WindowId window);

// The Scroll pattern of the row's cached element, on the calling thread
// (which is in the multithreaded apartment): max(amount, 1) large steps
// along the direction's axis. Fails for a row without an element ("element
// [{row}] is not in the UIA cache"), an MSAA row ("element [{row}] is not a
// UIA scroll element"), a null element ("cached UIA scroll element is
// null"), a missing pattern, an unknown direction ("unknown scroll
// direction {direction}") and the first failing Scroll. Once `abandoned`
// is set (the caller stopped waiting) no further step is taken.
std::expected<void, std::string> uia_scroll_cached_element(std::string_view direction,
                                                           const core::snapshot::SnapshotRow& row,
                                                           std::uint64_t row_number, std::uint32_t amount,
                                                           const std::atomic<bool>* abandoned = nullptr);

// The desktop route's typed input: the members the published contract
// lists for "scroll" (others dropped first), read as `ScrollInput`; the
// "invalid arguments" refusal for "scroll" when they cannot be read.
std::expected<contract::inputs::ScrollInput, contract::ToolResult> parse_scroll_input(const Json& arguments);

}  // namespace zor::driver::platform_windows::tools::scroll
