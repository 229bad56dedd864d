#pragma once

// The click's point routes: the desktop-scope click (a screen point, sent
// through the input stream to whatever window is under it) and the
// window-point click, in the foreground through the input stream or in the
// background by the first of: the WinUI 3 step, a posted click to a
// Chromium window (left single click), an injected click to a Chromium
// window (any other), the accessibility invoke at the point (left or middle
// single click; a provider that is busy, timed out or unavailable refuses
// with nothing sent), an injected click to a toolkit that drops posted
// input, a posted click.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/json.h"
#include "driver/contract/tool_result.h"
#include "driver/core/tool/tool.h"
#include "driver/platform-windows/tools/click/click_call.h"
#include "driver/platform-windows/tools/click/click_tool.h"

namespace zor::driver::platform_windows::tools::click {

// The desktop-scope click: `arguments` as the call received them.
contract::ToolResult run_desktop_scope_click(const ClickEnv& env, const core::tool::CallContext& context,
                                             std::shared_ptr<ClickFacilities> facilities, const Json& arguments,
                                             const std::string& session_label);

// A window point already mapped to the screen.
struct WindowPointClick {
  const ClickRequest* request = nullptr;
  ClickTarget target;
  std::uint32_t pid = 0;
  platform::Point screen;
};

contract::ToolResult run_window_point_click(const ClickEnv& env, const core::tool::CallContext& context,
                                            std::shared_ptr<ClickFacilities> facilities, WindowPointClick click);

// `uia_status` "busy", "timeout" or "unavailable": the refusal of a
// provider that could not answer, with no input sent.
contract::ToolResult uia_pixel_click_refusal(std::string_view status, std::uint32_t pid);

// A delivered click: `text` with the unverified structured part on `path`.
contract::ToolResult click_success_result(std::string text, std::string_view path);

// "(x,y)".
std::string click_point_text(platform::Point point);

}  // namespace zor::driver::platform_windows::tools::click
