#pragma once

// WinUI 3 desktop windows ("WinUIDesktopWin32WindowClass") drop posted and
// injected mouse input, so a background click that is not a plain single
// left click asks this step first. It declines for any other window (and
// when the window's class could not be read); for a left double (or
// longer) click on an element it invokes the element through UI Automation
// once per click; everything else on such a window is refused with the
// background-delivery refusal, which recommends the foreground. A failed
// invoke never falls back to other input.
//
// Both desktop parts (the window test and the invokes) run as blocking
// steps. A call stopped while one runs goes on at once; the step runs to
// its end and nobody reads its outcome.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "driver/contract/tool_result.h"
#include "driver/core/tool/blocking_step.h"
#include "driver/core/tool/tool.h"
#include "driver/platform-windows/tools/click/click_call.h"

namespace zor::driver::platform_windows::tools::click {

class ClickFacilities;

struct Winui3InvokeRequest {
  // The click's target; its element (when there is one) is what gets invoked.
  ClickTarget target;
  std::string button;
  platform::WindowId window;
  std::uint64_t count = 1;
  std::uint32_t pid = 0;
};

// Nothing when the step declines; the result that ends the click
// otherwise; the abandoned step failure when the call was stopped while a
// step ran.
std::expected<std::optional<contract::ToolResult>, core::tool::BlockingStepFailure> double_invoke_winui3_element(
    std::shared_ptr<ClickFacilities> facilities, const core::tool::CallContext& context, Winui3InvokeRequest request);

}  // namespace zor::driver::platform_windows::tools::click
