#include "driver/platform-windows/tools/click/winui3_invoke.h"

#include <utility>

#include "driver/platform-windows/input/background_input.h"
#include "driver/platform-windows/tools/click/click_facilities.h"

namespace zor::driver::platform_windows::tools::click {

std::expected<std::optional<contract::ToolResult>, core::tool::BlockingStepFailure> double_invoke_winui3_element(
    std::shared_ptr<ClickFacilities> facilities, const core::tool::CallContext& context, Winui3InvokeRequest request) {
  using Failure = core::tool::BlockingStepFailure;
  const Clock& clock = facilities->platform().clock();
  const platform::WindowId window = request.window;

  // The check gets its own copy of the target, let go when it ends.
  auto is_winui3 = core::tool::run_blocking_step<bool>(
      clock, context.stop, context.deadline, [facilities, target = request.target, window]() mutable {
        const bool answer = facilities->winui3_window_check(window);
        target = ClickTarget{};
        return answer;
      });
  if (!is_winui3) {
    if (is_winui3.error().kind == Failure::Kind::abandoned) return std::unexpected(std::move(is_winui3.error()));
    return std::optional<contract::ToolResult>();  // a check that failed declines
  }
  if (!*is_winui3) return std::optional<contract::ToolResult>();

  const auto refusal = [&] {
    return std::optional<contract::ToolResult>(input::background_input_dropped_refusal(
        facilities->platform(), window, input::BackgroundEventKind::mouse_click));
  };
  const bool element_present = request.target.element.has_value();
  if (request.button != "left" || request.count < 2 || !element_present) return refusal();

  const std::uint64_t row = request.target.element->row;
  const std::uint64_t count = request.count;
  auto invoked = core::tool::run_blocking_step<uia::RepeatedInvokeOutcome>(
      clock, context.stop, context.deadline, [facilities, target = std::move(request.target), window, count]() mutable {
        static const platform::ElementRef kNoElement;
        const ResolvedElement& element = *target.element;
        const platform::ElementRef* uia = element.uia_element();
        uia::RepeatedInvokeOutcome outcome =
            facilities->winui3_repeated_invoke(uia != nullptr ? *uia : kNoElement, element.msaa, window, count);
        target = ClickTarget{};
        return outcome;
      });
  if (!invoked) {
    if (invoked.error().kind == Failure::Kind::abandoned) return std::unexpected(std::move(invoked.error()));
    return refusal();
  }
  if (!invoked->attempted || invoked->error) return refusal();
  return std::optional<contract::ToolResult>(contract::tool_result_text(
      std::string(kClickSuccessMark) + "Double-invoked WinUI3 element [" + std::to_string(row) + "] x" +
      std::to_string(count) + " via UIA (pid " + std::to_string(request.pid) + ", background, no foreground swap)."));
}

}  // namespace zor::driver::platform_windows::tools::click
