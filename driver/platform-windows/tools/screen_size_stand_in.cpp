#include "driver/platform-windows/tools/screen_size_stand_in.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <string>

#include "driver/contract/tool_result.h"
#include "platform/platform.h"
#include "platform/windows.h"

namespace zor::driver::platform_windows::tools {
namespace {

// The shortest decimal that reads back as the same number: 1.0 is "1".
std::string shortest_scale_text(double scale) {
  std::array<char, 32> buffer{};
  const auto written = std::to_chars(buffer.data(), buffer.data() + buffer.size(), scale);
  return std::string(buffer.data(), written.ptr);
}

class ScreenSizeStandIn final : public core::tool::Tool {
 public:
  explicit ScreenSizeStandIn(zor::platform::Platform& platform) : platform_(platform) {}

  const core::tool::ToolDefinition& definition() const override {
    return definition_.get(
        [] { return core::tool::definition_from_contract(core::tool::process_contract_catalog(), "get_screen_size"); });
  }

  core::tool::ToolResult call(const core::tool::CallContext&, Json) const override {
    auto& windows = platform_.windows();
    const std::int32_t width = windows.system_metric(zor::platform::system_metric::cx_screen);
    const std::int32_t height = windows.system_metric(zor::platform::system_metric::cy_screen);
    const double scale = 1.0;
    auto result = contract::tool_result_text("✅ Main display: " + std::to_string(width) + "x" + std::to_string(height) +
                                             " pixels @ " + shortest_scale_text(scale) + "x");
    Json structured = Json::object();
    structured["width"] = width;
    structured["height"] = height;
    structured["scale_factor"] = scale;
    result.structured_content = std::move(structured);
    return result;
  }

 private:
  zor::platform::Platform& platform_;
  core::tool::LazyToolDefinition definition_;
};

}  // namespace

std::unique_ptr<core::tool::Tool> make_get_screen_size_stand_in(zor::platform::Platform& platform) {
  return std::make_unique<ScreenSizeStandIn>(platform);
}

}  // namespace zor::driver::platform_windows::tools
