#include "driver/platform-windows/tools/desktop_state/desktop_state_tools.h"

#include <array>
#include <charconv>
#include <functional>
#include <utility>

#include "driver/contract/inputs/desktop.h"
#include "driver/core/tool/blocking_step.h"
#include "driver/core/tool/frame.h"
#include "driver/platform-windows/desktop_session/desktop_state_image.h"
#include "platform/dpi.h"
#include "platform/windows.h"
#include "driver/platform-windows/state/tool_materials.h"

namespace zor::driver::platform_windows::tools::desktop_state {
namespace {

using contract::ToolResult;

constexpr std::string_view kTaskErrorPrefix = "Task error: ";

Json integer_property_with_minimum(std::string_view description) {
  Json property = Json::object();
  property["type"] = "integer";
  property["minimum"] = 0;
  property["description"] = description;
  return property;
}

// The system DPI, read after the capture.
double system_scale_factor(platform::Platform& platform) {
  return scale_factor_of_dpi(platform.dpi().dpi_for_system());
}

}  // namespace

const core::tool::ToolDefinition& get_desktop_state_definition() {
  static const core::tool::ToolDefinition* definition =
      new core::tool::ToolDefinition(core::tool::hand_built_definition({
          .name = kGetDesktopStateName,
          .description =
              "Capture the full display in true screen pixels, full size unless `max_image_dimension` caps it. Use "
              "its PNG as the coordinate source for actions whose target is "
              "{kind:\"desktop\",display_id:\"primary\"}. Returns the true screen size. Vision-only: no UIA tree "
              "walk.",
          .properties =
              {{"screenshot_out_file", core::tool::described_property("string", "Write PNG here instead of base64.")},
               {"max_image_dimension",
                integer_property_with_minimum(
                    "Optional long-edge cap for the returned PNG, in pixels (aspect ratio preserved). Omitted or 0 "
                    "returns the full-size capture. When the cap downsizes the image, the response reports "
                    "`screenshot_original_width/height`, and x/y read off it for this session's later "
                    "scope:\"desktop\" actions (or passed with its `capture_id`) are mapped back to the full-size "
                    "frame automatically.")}},
          .annotations = {.read_only_hint = true},
      }));
  return *definition;
}

const core::tool::ToolDefinition& get_screen_size_definition() {
  static const core::tool::ToolDefinition* definition =
      new core::tool::ToolDefinition(core::tool::hand_built_definition({
          .name = kGetScreenSizeName,
          .description = "Return the size of the main display in physical pixels plus its display scale factor. On "
                         "Windows, screenshots and pixel clicks use this same physical-pixel coordinate space. "
                         "Requires no special permissions.",
          .annotations = {.read_only_hint = true, .idempotent_hint = true},
      }));
  return *definition;
}

contract::Read<std::uint32_t> read_u32_value(const Json& value) { return contract::read_u32(value); }

double scale_factor_of_dpi(std::uint32_t dpi) { return dpi == 0 ? 1.0 : static_cast<double>(dpi) / 96.0; }

std::string shortest_number_text(double value) {
  std::array<char, 32> buffer{};
  const auto written = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  return std::string(buffer.data(), written.ptr);
}

std::expected<std::string, std::string> publish_desktop_capture(core::capture::CaptureRegistry& registry,
                                                                const Json& arguments,
                                                                DesktopCapturePublication publication,
                                                                std::optional<Clock::Steady> deadline,
                                                                std::stop_token stop) {
  const core::capture::CaptureGeometry geometry{
      .x_scale = publication.x_scale,
      .y_scale = publication.y_scale,
      .encoded_width = publication.width,
      .encoded_height = publication.height,
      .native_width = publication.full_width,
      .native_height = publication.full_height,
  };
  auto id = registry.register_capture(arguments, std::move(publication.png), core::capture::CaptureTarget::desktop(),
                                      geometry, deadline, std::move(stop));
  if (!id) return std::unexpected(std::string(core::capture::capture_registry_error_display(id.error())));
  return std::move(*id);
}

ToolResult get_desktop_state_run(const DesktopStateEnv& env, const core::tool::CallContext& context,
                                 const Json& arguments) {
  // The registration reads the call's "_session_id" from this copy.
  const Json received = arguments;
  auto input = core::tool::read_typed_tool_input(kGetDesktopStateName,
                                                 contract::inputs::get_desktop_state_input_record(), arguments);
  if (!input) {
    return std::move(input.error());
  }
  platform::Platform& platform = *env.platform;
  const std::int32_t screen_width = platform.windows().system_metric(platform::system_metric::cx_screen);
  const std::int32_t screen_height = platform.windows().system_metric(platform::system_metric::cy_screen);

  desktop_session::DesktopStateImageRequest request;
  if (input->max_image_dimension && *input->max_image_dimension != 0) {
    request.max_image_dimension = input->max_image_dimension;
  }
  request.to_file = input->screenshot_out_file.has_value();
  request.confirmed_path = context.confirmed_path;
  using StepOutcome = std::expected<desktop_session::DesktopStateImage, std::string>;
  auto stepped = core::tool::run_blocking_step<StepOutcome>(
      platform.clock(), context.stop, context.deadline,
      [&platform, request, step = env.capture_step]() -> StepOutcome {
        if (step) return step(request);
        return desktop_session::capture_desktop_state_image(platform, request);
      });
  if (!stepped) {
    std::string_view text = stepped.error().text;
    if (text.starts_with(kTaskErrorPrefix)) text.remove_prefix(kTaskErrorPrefix.size());
    return contract::tool_error_result_from_string("Desktop screenshot task error: " + std::string(text));
  }
  if (!*stepped) {
    return contract::tool_error_result_from_string("Desktop screenshot failed: " + stepped->error());
  }
  desktop_session::DesktopStateImage image = std::move(**stepped);
  const double scale_factor = system_scale_factor(platform);

  ToolResult result;
  if (image.image_base64) {
    result.content.push_back(contract::new_png_image_content(std::move(*image.image_base64)));
  }
  std::string text = "desktop screenshot " + std::to_string(image.width) + "x" + std::to_string(image.height) +
                     " px (screen " + std::to_string(screen_width) + "x" + std::to_string(screen_height) + " px)";
  if (image.agent_overlay_capture.status == "not_excluded") {
    text += "; the Driver's agent cursor overlay may appear in this image";
    if (image.agent_overlay_capture.reason) text += " (" + *image.agent_overlay_capture.reason + ")";
  }
  result.content.push_back(contract::TextContent{std::move(text), std::nullopt});

  Json structured = Json::object();
  structured["platform"] = "windows";
  structured["display"] = "primary";
  structured["screenshot_width"] = image.width;
  structured["screenshot_height"] = image.height;
  structured["screen_width"] = screen_width;
  structured["screen_height"] = screen_height;
  structured["scale_factor"] = scale_factor;
  structured["screenshot_mime_type"] = "image/png";
  structured["agent_overlay_capture"] = image.agent_overlay_capture.to_json();
  if (image.width != image.original_width || image.height != image.original_height) {
    structured["screenshot_original_width"] = image.original_width;
    structured["screenshot_original_height"] = image.original_height;
  }

  if (env.state && env.state->capture_registry) {
    if (image.width == 0 || image.height == 0 || image.original_width == 0 || image.original_height == 0) {
      return contract::tool_error_result_from_string(
          "Desktop capture geometry is invalid: capture dimensions must be positive");
    }
    DesktopCapturePublication publication{
        .png = std::move(image.png),
        .width = image.width,
        .height = image.height,
        .full_width = image.original_width,
        .full_height = image.original_height,
        .x_scale = static_cast<double>(image.original_width) / image.width,
        .y_scale = static_cast<double>(image.original_height) / image.height,
    };
    auto id = publish_desktop_capture(*env.state->capture_registry, received, std::move(publication),
                                      context.deadline, context.stop);
    if (!id) {
      return contract::tool_error_result_from_string("Desktop capture publication failed: " + id.error());
    }
    structured["capture_id"] = std::move(*id);
  }
  if (image.written_path) {
    structured["screenshot_file_path"] = std::move(*image.written_path);
  }
  result.structured_content = std::move(structured);
  return result;
}

ToolResult get_screen_size_run(platform::Platform& platform, const Json& arguments) {
  auto input =
      core::tool::read_typed_tool_input(kGetScreenSizeName, contract::inputs::get_screen_size_input_record(), arguments);
  if (!input) {
    return std::move(input.error());
  }
  const std::int32_t width = platform.windows().system_metric(platform::system_metric::cx_screen);
  const std::int32_t height = platform.windows().system_metric(platform::system_metric::cy_screen);
  const double scale = system_scale_factor(platform);
  ToolResult result = contract::tool_result_text("\u2705 Main display: " + std::to_string(width) + "x" +
                                                 std::to_string(height) + " pixels @ " + shortest_number_text(scale) +
                                                 "x");
  Json structured = Json::object();
  structured["width"] = width;
  structured["height"] = height;
  structured["scale_factor"] = scale;
  result.structured_content = std::move(structured);
  return result;
}

std::unique_ptr<core::tool::Tool> make_get_screen_size_tool(const state::ToolMaterials& materials) {
  return std::make_unique<GetScreenSizeTool>(*materials.platform);
}

std::unique_ptr<core::tool::Tool> make_get_desktop_state_tool(const state::ToolMaterials& materials) {
  return std::make_unique<GetDesktopStateTool>(DesktopStateEnv{materials.platform, materials.state});
}

}  // namespace zor::driver::platform_windows::tools::desktop_state
