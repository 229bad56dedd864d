#include "driver/sdk/runtime/perception_stand_in.h"

#include "driver/contract/tool_result.h"

namespace zor::driver::sdk::runtime {
namespace {

// The error result of a visual parse failure: the message as the one text
// item, {"code", "message", "retryable", "detail"?} as structured content.
core::tool::ToolResult visual_parse_error_result(std::string_view code, std::string_view message,
                                                 std::optional<std::string_view> detail) {
  Json structured = Json::object();
  structured["code"] = code;
  structured["message"] = message;
  structured["retryable"] = false;
  if (detail) {
    structured["detail"] = *detail;
  }
  auto result = contract::tool_error_result_from_str(message);
  result.structured_content = std::move(structured);
  return result;
}

}  // namespace

std::expected<core::capture::CaptureSessionKey, PerceptionError> perception_capture_binder(
    core::capture::CaptureRegistry& registry, const Json& arguments) {
  if (auto key = registry.capture_session_key(arguments)) {
    return std::move(*key);
  }
  return std::unexpected(PerceptionError{
      std::string(kCaptureBindingUnavailable),
      std::string(core::capture::capture_lookup_error_display(core::capture::CaptureLookupError::expired)),
      kPerceptionBindingUnavailable});
}

std::expected<std::optional<Json>, core::tool::ProtectedResourceError>
ParseVisualRegionsTool::protected_resource_identity(const core::tool::CallContext&, std::string_view,
                                                    const Json& arguments) const {
  auto key = binder_(*captures_, arguments);
  if (!key) {
    return std::unexpected(core::tool::ProtectedResourceError(key.error().message));
  }
  const Json* text = find_member(arguments, "capture_id");
  if (text == nullptr || !text->is_string()) {
    return std::unexpected(core::tool::ProtectedResourceError("capture_id is required"));
  }
  auto id = core::capture::parse_capture_id(text->get_ref<const std::string&>());
  if (!id) {
    return std::unexpected(core::tool::ProtectedResourceError("capture id has an invalid format"));
  }
  auto binding = captures_->lookup_capture(*id, *key);
  if (!binding) {
    return std::unexpected(
        core::tool::ProtectedResourceError(std::string(core::capture::capture_lookup_error_display(binding.error()))));
  }
  Json identity = Json::object();
  if (binding->target.is_window()) {
    identity["pid"] = binding->target.pid;
    identity["window_id"] = binding->target.window_id;
  } else {
    identity["display"] = "primary";
  }
  identity["capture_id"] = core::capture::capture_id_display(*id);
  return std::optional<Json>(std::move(identity));
}

core::tool::ToolResult ParseVisualRegionsTool::call(const core::tool::CallContext&, Json arguments) const {
  if (!binder_(*captures_, arguments)) {
    return visual_parse_error_result("capture_generation_mismatch", kCaptureBindingUnavailable,
                                     "capture binding is invalid");
  }
  // No perception extension is ever installed here: nothing starts a worker.
  return visual_parse_error_result("not_installed", "the optional zor-perception extension is not installed",
                                   std::nullopt);
}

}  // namespace zor::driver::sdk::runtime
