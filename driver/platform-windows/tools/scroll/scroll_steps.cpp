#include "driver/platform-windows/tools/scroll/scroll_steps.h"

#include <algorithm>
#include <chrono>
#include <span>
#include <variant>
#include <vector>

#include "driver/core/tool/frame.h"
#include "driver/platform-windows/desktop_session/session_facts.h"
#include "driver/platform-windows/win32/top_level_windows.h"

namespace zor::driver::platform_windows::tools::scroll {
namespace {

using namespace std::chrono_literals;

// How long the real cursor stays at the wheel point.
constexpr auto kWheelHold = 20ms;

bool scroll_is_horizontal(std::string_view direction) { return direction == "left" || direction == "right"; }

std::string scroll_hresult_text(std::string_view call, const platform::HResult& failure) {
  return std::string(call) + " failed: " + platform::hex_code(failure.bits());
}

}  // namespace

std::string_view scroll_bar_code_name(std::string_view direction, std::string_view by) {
  const bool page = by == "page";
  if (direction == "up") return page ? "SB_PAGEUP" : "SB_LINEUP";
  if (direction == "down") return page ? "SB_PAGEDOWN" : "SB_LINEDOWN";
  if (direction == "left") return page ? "SB_PAGELEFT" : "SB_LINELEFT";
  if (direction == "right") return page ? "SB_PAGERIGHT" : "SB_LINERIGHT";
  return "SB_LINEDOWN";
}

std::expected<void, std::string> post_scroll_messages(platform::Platform& platform, platform::WindowId window,
                                                      std::string_view direction, std::string_view by,
                                                      std::uint32_t amount) {
  namespace code = platform::scroll_bar_code;
  const bool known = direction == "up" || direction == "down" || direction == "left" || direction == "right";
  const std::uint32_t message =
      known && scroll_is_horizontal(direction) ? platform::window_message::hscroll : platform::window_message::vscroll;
  std::uint64_t wparam = code::line_down;
  if (known) {
    const bool back = direction == "up" || direction == "left";
    if (by == "page") {
      wparam = back ? code::page_up : code::page_down;
    } else {
      wparam = back ? code::line_up : code::line_down;
    }
  }
  for (std::uint32_t i = 0; i < amount; ++i) {
    if (!platform.messages().post_message(window, message, wparam, 0)) {
      return std::unexpected(desktop_session::windows_error_text(platform.errors(), platform.errors().last_error()));
    }
  }
  return {};
}

std::expected<void, std::string> send_wheel_at_screen_point(platform::Platform& platform, std::int32_t x,
                                                            std::int32_t y, std::int32_t ticks, bool horizontal) {
  platform::Input& input = platform.input();
  const platform::Point saved = input.cursor_pos().value_or(platform::Point{});
  (void)input.set_cursor_pos(x, y);
  platform::MouseInput wheel;
  // Every tick in one event; the delta travels as the DWORD of a signed
  // value.
  wheel.mouse_data = static_cast<std::uint32_t>(static_cast<std::int64_t>(ticks) * platform::kWheelDelta);
  wheel.flags = horizontal ? platform::mouse_flags::horizontal_wheel : platform::mouse_flags::wheel;
  const platform::InputRecord record = platform::InputRecord::mouse_input(wheel);
  const std::uint32_t inserted = input.send_input(std::span(&record, 1), platform::kInputRecordSize);
  if (inserted == 1) {
    platform.threads().sleep_for(kWheelHold);
    (void)input.set_cursor_pos(saved.x, saved.y);
    return {};
  }
  (void)input.set_cursor_pos(saved.x, saved.y);
  return std::unexpected("SendInput inserted " + std::to_string(inserted) + "/1 wheel events");
}

std::optional<platform::Point> window_wheel_point(platform::Platform& platform, std::uint32_t pid,
                                                  platform::WindowId window) {
  for (const win32::Win32WindowRecord& record : win32::collect_top_level_windows(platform, pid)) {
    if (record.hwnd != window) continue;
    // A minimised window's bounds are its parking place off every screen.
    if (record.minimized) return std::nullopt;
    const win32::WindowBounds& b = record.bounds;
    return platform::Point{static_cast<std::int32_t>(std::int64_t{b.x} + b.width / 2),
                           static_cast<std::int32_t>(std::int64_t{b.y} + b.height / 2)};
  }
  return std::nullopt;
}

std::expected<void, std::string> uia_scroll_cached_element(std::string_view direction,
                                                           const core::snapshot::SnapshotRow& row,
                                                           std::uint64_t row_number, std::uint32_t amount,
                                                           const std::atomic<bool>* abandoned) {
  using Step = platform::ScrollAmount;
  const core::snapshot::SnapshotRowPayload* payload = row.get();
  if (payload == nullptr) return std::unexpected("element [" + std::to_string(row_number) + "] is not in the UIA cache");
  const auto* element = std::get_if<platform::ElementRef>(&payload->element);
  if (element == nullptr) {
    return std::unexpected("element [" + std::to_string(row_number) + "] is not a UIA scroll element");
  }
  if (!*element) return std::unexpected(std::string("cached UIA scroll element is null"));
  auto pattern = (*element)->current_pattern(platform::uia_pattern::scroll);
  if (!pattern) return std::unexpected(scroll_hresult_text("GetCurrentPattern(Scroll)", pattern.error()));
  if (!*pattern) return std::unexpected(std::string("the element has no Scroll pattern"));
  auto scroller = (*pattern)->query_scroll();
  if (!scroller) return std::unexpected(scroll_hresult_text("QueryInterface(IUIAutomationScrollPattern)", scroller.error()));
  if (!*scroller) return std::unexpected(std::string("the Scroll pattern has no interface"));
  Step amount_step = Step::no_amount;
  if (direction == "up" || direction == "left") {
    amount_step = Step::large_decrement;
  } else if (direction == "down" || direction == "right") {
    amount_step = Step::large_increment;
  } else {
    return std::unexpected("unknown scroll direction " + std::string(direction));
  }
  const bool horizontal = scroll_is_horizontal(direction);
  const std::uint32_t steps = std::max<std::uint32_t>(amount, 1);
  for (std::uint32_t i = 0; i < steps; ++i) {
    if (abandoned != nullptr && abandoned->load()) return std::unexpected(std::string("the caller stopped waiting"));
    auto done = horizontal ? (*scroller)->scroll(amount_step, Step::no_amount)
                           : (*scroller)->scroll(Step::no_amount, amount_step);
    if (!done) return std::unexpected(scroll_hresult_text("IUIAutomationScrollPattern::Scroll", done.error()));
  }
  return {};
}

std::expected<contract::inputs::ScrollInput, contract::ToolResult> parse_scroll_input(const Json& arguments) {
  return core::tool::read_typed_tool_input("scroll", contract::inputs::scroll_input_record(),
                                           core::tool::keep_contract_members("scroll", arguments));
}

}  // namespace zor::driver::platform_windows::tools::scroll
