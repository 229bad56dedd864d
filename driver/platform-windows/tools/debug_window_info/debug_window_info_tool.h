#pragma once

// The Windows `debug_window_info` tool: a read-only report of what the driver
// sees of one process, for designing and debugging input routing to XAML,
// UWP and WinUI 3 applications. It names the process's session and image,
// its visible unowned top-level windows with class and title, whether XAML
// window classes appear on or below them, the desktop's focused UI
// Automation element with the patterns it answers, and whether input for the
// process should take the XAML route. Nothing on the desktop changes.
//
// The dump runs as one blocking step; every reading that fails leaves the
// value the report gives for that case (null, 0, false or an empty list), so
// the dump itself never fails. Registered directly: its one argument is the
// pid.

#include <memory>
#include <cstdint>

#include "common/json.h"
#include "driver/contract/tool_result.h"
#include "driver/core/tool/tool.h"
#include "platform/platform.h"

namespace zor::driver::platform_windows::state {
struct ToolMaterials;
}  // namespace zor::driver::platform_windows::state

namespace zor::driver::platform_windows::tools::debug_window_info {

// Buffers of the reads, in UTF-16 units.
inline constexpr std::size_t kImagePathUnits = 1024;
inline constexpr std::size_t kClassNameUnits = 256;
inline constexpr std::size_t kTitleUnits = 512;

const core::tool::ToolDefinition& debug_window_info_definition();

// The report, keys in their published order.
Json debug_window_info_dump(platform::Platform& platform, std::uint32_t pid);

contract::ToolResult debug_window_info_tool_run(platform::Platform& platform, const core::tool::CallContext& context,
                                                const Json& arguments);

class DebugWindowInfoTool final : public core::tool::Tool {
 public:
  explicit DebugWindowInfoTool(platform::Platform& platform) : platform_(&platform) {}

  const core::tool::ToolDefinition& definition() const override { return debug_window_info_definition(); }
  contract::ToolResult call(const core::tool::CallContext& context, Json arguments) const override {
    return debug_window_info_tool_run(*platform_, context, arguments);
  }

 private:
  platform::Platform* platform_;
};

// The build's factory (it needs the desktop). The diagnostic dump holds only
// the platform.
std::unique_ptr<core::tool::Tool> make_debug_window_info_tool(const state::ToolMaterials& materials);

}  // namespace zor::driver::platform_windows::tools::debug_window_info
