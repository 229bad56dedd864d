#include "driver/contract/outputs/desktop_state.h"

#include "driver/contract/outputs/fields.h"
#include "driver/contract/schema.h"
#include "driver/contract/writing.h"

namespace zor::driver::contract::outputs {
namespace {

constexpr std::string_view kMimeRule = "screenshot_mime_type must be image/png";
constexpr std::string_view kOverlayRule =
    "agent_overlay_capture: excluded requires only method, not_excluded requires only reason, not_present carries "
    "neither";

const Record<AgentOverlayCapture>& overlay_record() {
  static const Record<AgentOverlayCapture> record(
      "AgentOverlayCapture",
      {fields::required("status", &AgentOverlayCapture::status, deserialize_agent_overlay_capture_status),
       fields::optional("method", &AgentOverlayCapture::method, read_string, true),
       fields::optional("reason", &AgentOverlayCapture::reason, read_string, true)},
      {.unknown = Unknown::refuse});
  return record;
}

const Record<DesktopStateOutput>& desktop_state_record() {
  using R = DesktopStateOutput;
  static const Record<R> record(
      "DesktopStateOutput",
      {fields::required("platform", &R::platform, deserialize_desktop_platform),
       fields::required("display", &R::display, read_string),
       fields::required("screenshot_width", &R::screenshot_width, read_u64),
       fields::required("screenshot_height", &R::screenshot_height, read_u64),
       fields::required("screen_width", &R::screen_width, read_u64),
       fields::required("screen_height", &R::screen_height, read_u64),
       fields::required("scale_factor", &R::scale_factor, read_f64),
       fields::required("screenshot_mime_type", &R::screenshot_mime_type, read_string),
       fields::optional("screenshot_file_path", &R::screenshot_file_path, read_string),
       fields::optional("agent_overlay_capture", &R::agent_overlay_capture, read_agent_overlay_capture)},
      {.unknown = Unknown::collect,
       .array_form = false,
       .collect = [](R& output, const std::string& key, const Json& value) { output.extra[key] = value; }});
  return record;
}

Json nullable_text(std::string_view description) { return schema::described(schema::nullable("string"), description); }

}  // namespace

Read<DesktopPlatform> deserialize_desktop_platform(const Json& value) { return read_enum<DesktopPlatform>(value); }

Read<AgentOverlayCaptureStatus> deserialize_agent_overlay_capture_status(const Json& value) {
  return read_enum<AgentOverlayCaptureStatus>(value);
}

Read<AgentOverlayCapture> read_agent_overlay_capture(const Json& value) { return overlay_record().read(value); }

Read<DesktopStateOutput> read_desktop_state_output(const Json& value) { return desktop_state_record().read(value); }

Verdict check_desktop_state_output(const DesktopStateOutput& output) {
  if (output.screenshot_mime_type != "image/png") {
    return std::unexpected(std::string(kMimeRule));
  }
  if (const auto& capture = output.agent_overlay_capture) {
    const bool method = capture->method.has_value();
    const bool reason = capture->reason.has_value();
    bool matches = false;
    switch (capture->status) {
      case AgentOverlayCaptureStatus::excluded: matches = method && !reason; break;
      case AgentOverlayCaptureStatus::not_excluded: matches = reason && !method; break;
      case AgentOverlayCaptureStatus::not_present: matches = !method && !reason; break;
    }
    if (!matches) {
      return std::unexpected(std::string(kOverlayRule));
    }
  }
  return {};
}

Verdict validate_get_desktop_state_output(const Json& value) {
  return verdict_of(read_desktop_state_output(value), check_desktop_state_output);
}

Json agent_overlay_capture_status_json_schema() {
  const auto constant = [](std::string_view value, std::string_view description) {
    return schema::described(schema::string_const(value), description);
  };
  Json out = Json::object();
  out["oneOf"] = Json::array(
      {constant("excluded", "Overlay windows were on screen and were kept out of the pixels."),
       constant("not_present", "No Driver overlay pixels were on screen, so there was nothing to keep out."),
       constant("not_excluded", "Overlay pixels may be in the capture; `reason` says why.")});
  return schema::described(std::move(out), "How a Driver-owned desktop capture treated Driver-owned overlay pixels.");
}

Json agent_overlay_capture_json_schema() {
  return schema::ObjectSchema()
      .deny_unknown()
      .required("status", agent_overlay_capture_status_json_schema())
      .optional("method", nullable_text("Native mechanism that kept the overlay out, when `status` is `excluded`."))
      .optional("reason", nullable_text("Why the overlay could not be kept out, when `status` is `not_excluded`."))
      .description("Report attached to desktop captures about Driver-owned overlay pixels.")
      .build();
}

Json desktop_state_output_json_schema() {
  Json out = schema::ObjectSchema()
                 .required("platform", platform_schema())
                 .required("display", string_schema())
                 .required("screenshot_width", integer_schema())
                 .required("screenshot_height", integer_schema())
                 .required("screen_width", integer_schema())
                 .required("screen_height", integer_schema())
                 .required("scale_factor", number_schema())
                 .required("screenshot_mime_type", png_mime_schema())
                 .optional("screenshot_file_path", string_schema())
                 .optional("agent_overlay_capture",
                           schema::described(schema::admit_null(agent_overlay_capture_json_schema()),
                                             "Whether the Driver's own overlay pixels (agent cursor, session pill)\n"
                                             "were kept out of this capture. Absent from producers that predate the\n"
                                             "report."))
                 .build();
  // The map of further members, merged into the record.
  out["additionalProperties"] = true;
  return out;
}

Json to_json(const AgentOverlayCapture& capture) {
  Json out = Json::object();
  out["status"] = enum_name(capture.status);
  put_optional(out, "method", capture.method);
  put_optional(out, "reason", capture.reason);
  return out;
}

Json to_json(const DesktopStateOutput& output) {
  Json out = Json::object();
  out["platform"] = enum_name(output.platform);
  out["display"] = output.display;
  out["screenshot_width"] = output.screenshot_width;
  out["screenshot_height"] = output.screenshot_height;
  out["screen_width"] = output.screen_width;
  out["screen_height"] = output.screen_height;
  out["scale_factor"] = output.scale_factor;
  out["screenshot_mime_type"] = output.screenshot_mime_type;
  put_optional(out, "screenshot_file_path", output.screenshot_file_path);
  if (output.agent_overlay_capture) {
    out["agent_overlay_capture"] = to_json(*output.agent_overlay_capture);
  }
  put_extra(out, output.extra);
  return out;
}

}  // namespace zor::driver::contract::outputs
