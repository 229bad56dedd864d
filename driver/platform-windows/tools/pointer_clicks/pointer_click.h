#pragma once

// The call of `right_click` and `double_click`: one skeleton, told apart by
// the tool's name, its button and count, whether it reads `modifier`, its
// verb and its success texts. A call reads `pid` (a JSON integer of 0 to
// 4294967295), resolves an element token against the session's snapshot,
// refuses a disabled element, refuses modifier names outside the foreground
// (when the tool reads them), checks the address (a token, or both `x` and
// `y`), finds the window from the pid when none is known, and then clicks
// the element's checked point or the screenshot pixel mapped to the screen:
// in the foreground through the input stream (the window in front before
// gets the foreground back afterwards), in the background injected for a
// toolkit that drops posted input, posted otherwise. A WinUI 3 window in
// the background goes to `double_invoke_winui3_element` first.
//
// Blocking work runs one step at a time as blocking steps of the call, each
// with its own copy of the resolved element: a stopped call answers "Task
// error: …" at once while the step runs to its end.

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "common/json.h"
#include "driver/contract/tool_result.h"
#include "driver/core/tool/tool.h"
#include "driver/platform-windows/state/driver_state.h"
#include "platform/platform.h"

namespace zor::driver::platform_windows::tools::click {
class ClickFacilities;
}

namespace zor::driver::platform_windows::tools::pointer_clicks {

// The success texts; each "{}" takes the next value, in the order the
// comment gives.
struct PointerClickTexts {
  std::string_view element_foreground;  // row, x, y
  std::string_view element_injected;    // row, x, y
  std::string_view element_posted;      // row, x, y
  // When set, `element_posted` is said only when a new window of the
  // target's process showed after the posted click (the menu it opened);
  // otherwise this text, which says only that the click was posted.
  std::string_view element_posted_no_window;  // row, x, y
  std::string_view pixel_foreground;    // pid, x, y
  std::string_view pixel_injected;      // pid, x, y
  std::string_view pixel_posted;        // pid, window x, window y, x, y
};

struct PointerClickSpec {
  std::string_view tool;            // "right_click"
  std::string_view button;          // "right"
  std::uint32_t count = 1;
  bool reads_modifiers = false;     // `modifier` is read (and refused outside the foreground)
  std::string_view verb;            // "right-clicking", in the visibility refusals
  std::string_view gesture;         // "right-click", in the address refusal
  PointerClickTexts texts;
};

const PointerClickSpec& right_click_spec();
const PointerClickSpec& double_click_spec();

// What a call stands on: the platform and the driver state (snapshot store
// and capture settings), as the click's environment.
struct PointerClickEnv {
  platform::Platform* platform = nullptr;
  std::shared_ptr<const state::WindowsDriverState> state;
  // One per call; empty: a plain `ClickFacilities` on the platform.
  std::function<std::shared_ptr<click::ClickFacilities>()> make_facilities;
};

contract::ToolResult run_pointer_click(const PointerClickSpec& spec, const PointerClickEnv& env,
                                       const core::tool::CallContext& context, const Json& arguments);

// Fills each "{}" of `pattern` with the next value.
std::string fill_text(std::string_view pattern, std::initializer_list<std::string> values);

}  // namespace zor::driver::platform_windows::tools::pointer_clicks
