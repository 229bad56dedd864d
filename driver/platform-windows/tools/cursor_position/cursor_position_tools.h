#pragma once

// The cursor position tools.
//
// `move_cursor` moves a session's agent cursor, the one the overlay draws,
// and waits until the overlay has taken the move; only a call whose "scope"
// is exactly "desktop" moves the real pointer instead (SetCursorPos). The
// overlay route reads x and y leniently from the argument object (a member
// that is not a number reads as 0.0) and never fails; the desktop route
// keeps the members the contract declares for `move_cursor`, reads its
// typed input strictly, and fails on unreadable arguments or a failing
// SetCursorPos (the desktop's error text). Both answer with an action
// record: unverifiable, delivery not applicable, no evidence.
//
// `get_cursor_position` reads the real pointer (GetCursorPos); a failed
// read answers (0, 0).
//
// Both definitions are built by hand: they are not the contract's entries.

#include <cstdint>
#include <memory>
#include <string>

#include "common/json.h"
#include "driver/contract/tool_result.h"
#include "driver/core/tool/tool.h"
#include "driver/platform-windows/state/driver_state.h"
#include "platform/platform.h"

namespace zor::driver::platform_windows::state {
struct ToolMaterials;
}  // namespace zor::driver::platform_windows::state

namespace zor::driver::platform_windows::tools::cursor_position {

inline constexpr std::string_view kMoveCursorName = "move_cursor";
inline constexpr std::string_view kGetCursorPositionName = "get_cursor_position";

// A requested coordinate as SetCursorPos takes it: truncated toward zero,
// clamped to the signed 32-bit range; NaN is 0.
std::int32_t cursor_coordinate(double value);

// The number with exactly one digit after the point, rounded on its exact
// value ("12.3", "-3.0", "50000000000.0").
std::string one_decimal_text(double value);

const core::tool::ToolDefinition& move_cursor_definition();
const core::tool::ToolDefinition& get_cursor_position_definition();

// What `move_cursor` stands on: the desktop, and the driver state whose
// cursor registry keeps each session cursor's last position.
struct MoveCursorEnv {
  platform::Platform* platform = nullptr;
  std::shared_ptr<const state::WindowsDriverState> state;
};

contract::ToolResult move_cursor_run(const MoveCursorEnv& env, const Json& arguments);
contract::ToolResult get_cursor_position_run(platform::Platform& platform, const Json& arguments);

class MoveCursorTool final : public core::tool::Tool {
 public:
  explicit MoveCursorTool(MoveCursorEnv env) : env_(std::move(env)) {}

  const core::tool::ToolDefinition& definition() const override { return move_cursor_definition(); }
  contract::ToolResult call(const core::tool::CallContext&, Json arguments) const override {
    return move_cursor_run(env_, arguments);
  }

 private:
  MoveCursorEnv env_;
};

// Reads the desktop `platform`, which must outlive it.
class GetCursorPositionTool final : public core::tool::Tool {
 public:
  explicit GetCursorPositionTool(platform::Platform& platform) : platform_(platform) {}

  const core::tool::ToolDefinition& definition() const override { return get_cursor_position_definition(); }
  contract::ToolResult call(const core::tool::CallContext&, Json arguments) const override {
    return get_cursor_position_run(platform_, arguments);
  }

 private:
  platform::Platform& platform_;
};

// The build's factories: the cursor's position (it needs the desktop) and the
// move (it needs the desktop and the driver state).
std::unique_ptr<core::tool::Tool> make_get_cursor_position_tool(const state::ToolMaterials& materials);
std::unique_ptr<core::tool::Tool> make_move_cursor_tool(const state::ToolMaterials& materials);

}  // namespace zor::driver::platform_windows::tools::cursor_position
