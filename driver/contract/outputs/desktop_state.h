#pragma once

// The result of `get_desktop_state`: a capture of the whole primary display
// with its geometry, and the report on the driver's own overlay pixels
// (agent cursor, session pill) in that capture.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "common/json.h"
#include "driver/contract/reading.h"

namespace zor::driver::contract::outputs {

enum class DesktopPlatform { macos, windows, linux };
enum class AgentOverlayCaptureStatus { excluded, not_present, not_excluded };

struct AgentOverlayCapture {
  AgentOverlayCaptureStatus status{};
  // Null and absence are the same; an empty string is present.
  std::optional<std::string> method;
  std::optional<std::string> reason;
};

struct DesktopStateOutput {
  DesktopPlatform platform{};
  std::string display;
  std::uint64_t screenshot_width = 0;
  std::uint64_t screenshot_height = 0;
  std::uint64_t screen_width = 0;
  std::uint64_t screen_height = 0;
  double scale_factor = 0;
  std::string screenshot_mime_type;
  std::optional<std::string> screenshot_file_path;
  std::optional<AgentOverlayCapture> agent_overlay_capture;
  // Every member the record does not name, by key.
  std::map<std::string, Json> extra;
};

Read<DesktopPlatform> deserialize_desktop_platform(const Json& value);
Read<AgentOverlayCaptureStatus> deserialize_agent_overlay_capture_status(const Json& value);
// Object (unknown members refused) or array of one to three elements.
Read<AgentOverlayCapture> read_agent_overlay_capture(const Json& value);
// Object only; further members are collected into `extra`.
Read<DesktopStateOutput> read_desktop_state_output(const Json& value);

// The rules after a successful read, in their order.
Verdict check_desktop_state_output(const DesktopStateOutput& output);
// The result validator of `get_desktop_state`.
Verdict validate_get_desktop_state_output(const Json& value);

// Schemas as generated (descriptions included; publication strips them).
Json agent_overlay_capture_status_json_schema();
Json agent_overlay_capture_json_schema();
Json desktop_state_output_json_schema();

// The JSON form producers write: every required member, set optional ones,
// then the further members.
Json to_json(const AgentOverlayCapture& capture);
Json to_json(const DesktopStateOutput& output);

}  // namespace zor::driver::contract::outputs

namespace zor::driver::contract {
template <>
struct EnumNames<outputs::DesktopPlatform> {
  static constexpr std::array<std::string_view, 3> values{"macos", "windows", "linux"};
};
template <>
struct EnumNames<outputs::AgentOverlayCaptureStatus> {
  static constexpr std::array<std::string_view, 3> values{"excluded", "not_present", "not_excluded"};
};
}  // namespace zor::driver::contract
