#pragma once

// The desktop observation tools.
//
// `get_desktop_state` captures the whole primary display in physical
// pixels (the agent cursor's overlay kept out where the system allows),
// optionally brought down to `max_image_dimension` on its long edge,
// returns it as an inline PNG or writes it to the call's confirmed output
// file, reports the screen's size and scale, and registers the picture in
// the capture registry so that later desktop-scope actions can name it by
// `capture_id`. The configuration's screenshot limit does not apply: only
// the call's own argument scales. The capture runs as a blocking step;
// a dropped call leaves it to finish (and restore the overlay) on its own.
//
// `get_screen_size` reports the primary display's size and its scale
// factor (the system DPI over 96, or 1 when the system gives 0).
//
// Both definitions are built by hand: they are not the contract's entries.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "driver/contract/reading.h"
#include "driver/contract/tool_result.h"
#include "driver/core/capture/registry.h"
#include "driver/core/tool/tool.h"
#include "driver/platform-windows/desktop_session/desktop_state_image.h"
#include "driver/platform-windows/state/driver_state.h"
#include "platform/platform.h"

namespace zor::driver::platform_windows::state {
struct ToolMaterials;
}  // namespace zor::driver::platform_windows::state

namespace zor::driver::platform_windows::tools::desktop_state {

inline constexpr std::string_view kGetDesktopStateName = "get_desktop_state";
inline constexpr std::string_view kGetScreenSizeName = "get_screen_size";

const core::tool::ToolDefinition& get_desktop_state_definition();
const core::tool::ToolDefinition& get_screen_size_definition();

// An unsigned 32-bit integer from a JSON value, in the JSON reader's words:
// "invalid value: integer `-1`, expected u32" for an integer out of range,
// "invalid type: floating point `1.5`, expected u32" for a float, and the
// invalid-type text describing any other value.
contract::Read<std::uint32_t> read_u32_value(const Json& value);

// The system DPI over 96 as a scale factor; 1.0 when the system gives 0.
double scale_factor_of_dpi(std::uint32_t dpi);

// The shortest decimal that reads back as the same number: 1.0 is "1",
// 1.25 is "1.25".
std::string shortest_number_text(double value);

// Registers a desktop picture in `registry` for the session of `arguments`
// (its "_session_id"): the PNG checked against its returned size, the full
// frame's size and the scale per axis from the returned picture to it.
// Answers the identifier, or the registry's display text ("capture binding
// is invalid" without a session, "encoded screenshot dimensions are invalid
// or do not match the PNG", …).
struct DesktopCapturePublication {
  std::vector<std::uint8_t> png;
  std::uint32_t width = 0;  // returned
  std::uint32_t height = 0;
  std::uint32_t full_width = 0;  // captured
  std::uint32_t full_height = 0;
  double x_scale = 1;
  double y_scale = 1;
};
std::expected<std::string, std::string> publish_desktop_capture(core::capture::CaptureRegistry& registry,
                                                                const Json& arguments,
                                                                DesktopCapturePublication publication,
                                                                std::optional<Clock::Steady> deadline = std::nullopt,
                                                                std::stop_token stop = {});

// What `get_desktop_state` stands on: the desktop, and the driver state
// whose capture registry (which may be absent) keeps the pictures.
struct DesktopStateEnv {
  platform::Platform* platform = nullptr;
  std::shared_ptr<const state::WindowsDriverState> state;
  // The capture step; empty: `desktop_session::capture_desktop_state_image`
  // on `platform` (tests put their own picture in its place).
  std::function<std::expected<desktop_session::DesktopStateImage, std::string>(
      const desktop_session::DesktopStateImageRequest&)>
      capture_step;
};

contract::ToolResult get_desktop_state_run(const DesktopStateEnv& env, const core::tool::CallContext& context,
                                           const Json& arguments);
contract::ToolResult get_screen_size_run(platform::Platform& platform, const Json& arguments);

class GetDesktopStateTool final : public core::tool::Tool {
 public:
  explicit GetDesktopStateTool(DesktopStateEnv env) : env_(std::move(env)) {}

  const core::tool::ToolDefinition& definition() const override { return get_desktop_state_definition(); }
  contract::ToolResult call(const core::tool::CallContext& context, Json arguments) const override {
    return get_desktop_state_run(env_, context, arguments);
  }

 private:
  DesktopStateEnv env_;
};

// Reads the desktop `platform`, which must outlive it.
class GetScreenSizeTool final : public core::tool::Tool {
 public:
  explicit GetScreenSizeTool(platform::Platform& platform) : platform_(platform) {}

  const core::tool::ToolDefinition& definition() const override { return get_screen_size_definition(); }
  contract::ToolResult call(const core::tool::CallContext&, Json arguments) const override {
    return get_screen_size_run(platform_, arguments);
  }

 private:
  platform::Platform& platform_;
};

// The build's factories: the screen's size (it needs the desktop) and the
// whole-desktop capture (it needs the desktop and the driver state).
std::unique_ptr<core::tool::Tool> make_get_screen_size_tool(const state::ToolMaterials& materials);
std::unique_ptr<core::tool::Tool> make_get_desktop_state_tool(const state::ToolMaterials& materials);

}  // namespace zor::driver::platform_windows::tools::desktop_state
