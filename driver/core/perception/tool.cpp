#include "driver/core/perception/tool.h"

#include <limits>

#include "common/sha256.h"
#include "driver/contract/visual/parse.h"
#include "driver/core/perception/errors.h"
#include "driver/core/perception/validation.h"
#include "driver/core/tool/frame.h"

namespace zor::driver::core::perception {

namespace visual = contract::visual;

std::expected<capture::CaptureSessionKey, PerceptionError> perception_capture_binder(capture::CaptureRegistry& registry,
                                                                                   const Json& arguments) {
  if (auto key = registry.capture_session_key(arguments)) {
    return std::move(*key);
  }
  return std::unexpected(
      PerceptionError{std::string(kCaptureBindingUnavailable),
                      std::string(capture::capture_lookup_error_display(capture::CaptureLookupError::expired)),
                      kPerceptionBindingUnavailable});
}

visual::VisualCaptureProvenance retained_provenance(const capture::CaptureBinding& binding) {
  visual::VisualCaptureProvenance provenance;
  provenance.capture_id = capture::capture_id_display(binding.id);
  if (binding.target.is_window()) {
    provenance.source.value = visual::VisualWindowSource{binding.target.pid, binding.target.window_id};
  } else {
    provenance.source.value = visual::VisualPrimaryDesktopSource{"primary"};
  }
  const std::string digest = hex_lower(binding.png_sha256);
  provenance.screenshot.reference = "png-sha256:" + digest;
  provenance.screenshot.width = binding.encoded_width;
  provenance.screenshot.height = binding.encoded_height;
  provenance.screenshot.mime_type = "image/png";
  provenance.screenshot.sha256 = digest;
  const auto& t = binding.transform;
  provenance.action_coordinate_space = visual::action_coordinate_space_from_transform(t.m11, t.m12, t.m21, t.m22, t.tx, t.ty);
  return provenance;
}

std::expected<std::optional<Json>, tool::ProtectedResourceError> ParseVisualRegionsTool::protected_resource_identity(
    const tool::CallContext&, std::string_view, const Json& arguments) const {
  auto key = binder_(*captures_, arguments);
  if (!key) {
    return std::unexpected(tool::ProtectedResourceError(key.error().message));
  }
  const Json* text = find_member(arguments, "capture_id");
  if (text == nullptr || !text->is_string()) {
    return std::unexpected(tool::ProtectedResourceError("capture_id is required"));
  }
  auto id = capture::parse_capture_id(text->get_ref<const std::string&>());
  if (!id) {
    return std::unexpected(tool::ProtectedResourceError("capture id has an invalid format"));
  }
  auto binding = captures_->lookup_capture(*id, *key);
  if (!binding) {
    return std::unexpected(
        tool::ProtectedResourceError(std::string(capture::capture_lookup_error_display(binding.error()))));
  }
  Json identity = Json::object();
  if (binding->target.is_window()) {
    identity["pid"] = binding->target.pid;
    identity["window_id"] = binding->target.window_id;
  } else {
    identity["display"] = "primary";
  }
  identity["capture_id"] = capture::capture_id_display(*id);
  return std::optional<Json>(std::move(identity));
}

namespace {

Failure lookup_failure(capture::CaptureLookupError error) {
  switch (error) {
    case capture::CaptureLookupError::expired: return Failure::capture_expired;
    case capture::CaptureLookupError::generation_mismatch: return Failure::capture_other_generation;
    case capture::CaptureLookupError::target_mismatch: return Failure::capture_other_target;
    case capture::CaptureLookupError::not_found: break;
  }
  return Failure::capture_unknown;
}

}  // namespace

tool::ToolResult ParseVisualRegionsTool::call(const tool::CallContext& context, Json arguments) const {
  // 1. The binding comes before any argument is looked at.
  const auto key = binder_(*captures_, arguments);
  if (!key) {
    return visual_parse_error_result(perception_error(Failure::binding_unavailable, "capture binding is invalid"));
  }
  // 2. The typed input, from the schema's properties only.
  const Json kept = tool::keep_contract_members(definition_.name, arguments);
  auto input = visual::deserialize_parse_visual_regions_input(kept);
  if (!input) {
    return contract::invalid_arguments_result(definition_.name, input.error());
  }
  // 3. The contract's input rules.
  if (const auto violation = visual::validate_parse_visual_regions_input(*input)) {
    return visual_parse_error_result(
        perception_error(Failure::arguments_invalid, visual::visual_contract_violation_text(*violation)));
  }
  // 4. and 5. The capture.
  const auto id = capture::parse_capture_id(input->capture_id);
  if (!id) {
    return visual_parse_error_result(perception_error(Failure::capture_id_invalid, "capture id has an invalid format"));
  }
  const auto binding = captures_->lookup_capture(*id, *key);
  if (!binding) {
    return visual_parse_error_result(perception_error(lookup_failure(binding.error())));
  }
  // 6. to 8. The installation.
  const ResolvedPerception resolved = client_->resolve();
  const Clock::Steady start = clock_->now();
  if (!resolved.installation) {
    return visual_parse_error_result(perception_error(Failure::not_installed));
  }
  // 9. The worker gets the id as the caller wrote it.
  static const std::vector<std::uint8_t> kNoImage;
  const auto& png = binding->png ? *binding->png : kNoImage;
  auto parsed = round_(*resolved.installation, resolved.state, input->capture_id, png, binding->encoded_width,
                       binding->encoded_height, context.stop);
  if (!parsed) {
    return visual_parse_error_result(parsed.error());
  }
  // 10. Whole milliseconds; a clock that went back counts 0.
  const auto now = clock_->now();
  std::uint64_t elapsed_ms = 0;
  if (now > start) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count();
    elapsed_ms = ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
  }
  // 11. The answer checked against the driver's own record of the capture.
  auto output = validate_worker_parse_result(*input, retained_provenance(*binding), *parsed, elapsed_ms);
  if (!output) {
    return visual_parse_error_result(output.error());
  }
  // 12.
  auto result = contract::tool_result_text("Parsed " + std::to_string(output->regions.size()) + " visual regions");
  result.structured_content = visual::to_json(*output);
  return result;
}

}  // namespace zor::driver::core::perception
