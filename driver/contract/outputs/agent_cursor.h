#pragma once

// The results of the agent-cursor tools and the cursor records inside them:
// position, theme, semantic playback, motion and badge. Readers, result
// validators and schemas as generated.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "driver/contract/cursor/records.h"
#include "driver/contract/reading.h"

namespace zor::driver::contract::outputs {

struct CursorPointOutput {
  double x = 0;
  double y = 0;
};

struct CursorThemeOutput {
  std::string id;
  std::string version;
  std::string profile;
  cursor::CursorReducedMotion reduced_motion{};
  // The reader takes absent and null as none; producers write null.
  std::optional<std::string> fallback;
};

struct CursorVisualOutput {
  cursor::CursorAction requested_action{};
  cursor::CursorAction resolved_action{};
  std::vector<std::string> modifiers;
  std::string phase;
  std::uint64_t frame = 0;
  std::uint64_t preempted_count = 0;
};

struct CursorMotionOutput {
  double start_handle = 0;
  double end_handle = 0;
  double arc_size = 0;
  double arc_flow = 0;
  double spring = 0;
  double glide_duration_ms = 0;
  double dwell_after_click_ms = 0;
  double idle_hide_ms = 0;
  double turn_radius = 0;
  std::optional<cursor::CursorMotionStyle> style;
  std::optional<cursor::CursorMotionTiming> timing;
  std::optional<cursor::CursorMotionEffectsOutput> effects;
};

struct CursorBadgeOutput {
  bool show_session_label = false;
};

struct SetAgentCursorEnabledOutput {
  std::string session;
  bool enabled = false;
};

struct SetAgentCursorMotionOutput {
  std::string session;
  CursorMotionOutput motion;
};

struct SetAgentCursorThemeOutput {
  std::string session;
  CursorThemeOutput theme;
};

struct SetAgentCursorBadgeOutput {
  std::string session;
  CursorBadgeOutput badge;
};

struct GetAgentCursorStateOutput {
  std::string session;
  bool enabled = false;
  std::optional<CursorPointOutput> position;  // producers write null when none
  CursorThemeOutput theme;
  CursorVisualOutput visual_state;
  CursorMotionOutput motion;
  std::optional<CursorBadgeOutput> badge;
};

// Readers: object (unknown members skipped) or array in field order.
Read<CursorPointOutput> read_cursor_point_output(const Json& value);
Read<CursorThemeOutput> read_cursor_theme_output(const Json& value);
Read<CursorVisualOutput> read_cursor_visual_output(const Json& value);
Read<CursorMotionOutput> read_cursor_motion_output(const Json& value);
Read<CursorBadgeOutput> read_cursor_badge_output(const Json& value);
Read<SetAgentCursorEnabledOutput> read_set_agent_cursor_enabled_output(const Json& value);
Read<SetAgentCursorMotionOutput> read_set_agent_cursor_motion_output(const Json& value);
Read<SetAgentCursorThemeOutput> read_set_agent_cursor_theme_output(const Json& value);
Read<SetAgentCursorBadgeOutput> read_set_agent_cursor_badge_output(const Json& value);
Read<GetAgentCursorStateOutput> read_get_agent_cursor_state_output(const Json& value);

// The result validators of the five cursor tools: reading is the whole check.
Verdict validate_set_agent_cursor_enabled_output(const Json& value);
Verdict validate_set_agent_cursor_motion_output(const Json& value);
Verdict validate_set_agent_cursor_theme_output(const Json& value);
Verdict validate_set_agent_cursor_badge_output(const Json& value);
Verdict validate_get_agent_cursor_state_output(const Json& value);

// Schemas as generated.
Json cursor_point_output_json_schema();
Json cursor_theme_output_json_schema();
Json cursor_visual_output_json_schema();
Json cursor_motion_output_json_schema();
Json cursor_badge_output_json_schema();
Json set_agent_cursor_enabled_output_json_schema();
Json set_agent_cursor_motion_output_json_schema();
Json set_agent_cursor_theme_output_json_schema();
Json set_agent_cursor_badge_output_json_schema();
Json get_agent_cursor_state_output_json_schema();

// The JSON form producers write: every member the schema requires, null
// for a `fallback` or `position` that is none; a badge that is none is left
// out.
Json to_json(const CursorPointOutput& output);
Json to_json(const CursorThemeOutput& output);
Json to_json(const CursorVisualOutput& output);
Json to_json(const CursorMotionOutput& output);
Json to_json(const CursorBadgeOutput& output);
Json to_json(const SetAgentCursorEnabledOutput& output);
Json to_json(const SetAgentCursorMotionOutput& output);
Json to_json(const SetAgentCursorThemeOutput& output);
Json to_json(const SetAgentCursorBadgeOutput& output);
Json to_json(const GetAgentCursorStateOutput& output);

}  // namespace zor::driver::contract::outputs
