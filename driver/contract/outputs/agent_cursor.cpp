#include "driver/contract/outputs/agent_cursor.h"

#include "driver/contract/outputs/fields.h"
#include "driver/contract/schema.h"
#include "driver/contract/writing.h"

namespace zor::driver::contract::outputs {
namespace {

using schema::unsigned_integer;

using namespace cursor;

const Record<CursorPointOutput>& point_record() {
  using R = CursorPointOutput;
  static const Record<R> record("CursorPointOutput",
                                {fields::required("x", &R::x, read_f64), fields::required("y", &R::y, read_f64)});
  return record;
}

const Record<CursorThemeOutput>& theme_record() {
  using R = CursorThemeOutput;
  static const Record<R> record(
      "CursorThemeOutput",
      {fields::required("id", &R::id, read_string), fields::required("version", &R::version, read_string),
       fields::required("profile", &R::profile, read_string),
       fields::required("reduced_motion", &R::reduced_motion, read_cursor_reduced_motion),
       fields::optional("fallback", &R::fallback, read_string)});
  return record;
}

const Record<CursorVisualOutput>& visual_record() {
  using R = CursorVisualOutput;
  static const Record<R> record(
      "CursorVisualOutput",
      {fields::required("requested_action", &R::requested_action, read_cursor_action),
       fields::required("resolved_action", &R::resolved_action, read_cursor_action),
       fields::required("modifiers", &R::modifiers, read_string_list),
       fields::required("phase", &R::phase, read_string), fields::required("frame", &R::frame, read_u64),
       fields::required("preempted_count", &R::preempted_count, read_u64)});
  return record;
}

const Record<CursorMotionOutput>& motion_record() {
  using R = CursorMotionOutput;
  static const Record<R> record(
      "CursorMotionOutput",
      {fields::required("start_handle", &R::start_handle, read_f64),
       fields::required("end_handle", &R::end_handle, read_f64),
       fields::required("arc_size", &R::arc_size, read_f64), fields::required("arc_flow", &R::arc_flow, read_f64),
       fields::required("spring", &R::spring, read_f64),
       fields::required("glide_duration_ms", &R::glide_duration_ms, read_f64),
       fields::required("dwell_after_click_ms", &R::dwell_after_click_ms, read_f64),
       fields::required("idle_hide_ms", &R::idle_hide_ms, read_f64),
       fields::required("turn_radius", &R::turn_radius, read_f64),
       fields::optional("style", &R::style, read_cursor_motion_style, true),
       fields::optional("timing", &R::timing, read_cursor_motion_timing, true),
       fields::optional("effects", &R::effects, read_cursor_motion_effects_output, true)});
  return record;
}

const Record<CursorBadgeOutput>& badge_record() {
  using R = CursorBadgeOutput;
  static const Record<R> record("CursorBadgeOutput",
                                {fields::required("show_session_label", &R::show_session_label, read_bool)});
  return record;
}

template <class R, class T, class F>
const Record<R>& setter_record(std::string_view name, std::string_view key, T R::*member, F reader) {
  static const Record<R> record(name, {fields::required("session", &R::session, read_string),
                                       fields::required(key, member, reader)});
  return record;
}

const Record<GetAgentCursorStateOutput>& state_record() {
  using R = GetAgentCursorStateOutput;
  static const Record<R> record(
      "GetAgentCursorStateOutput",
      {fields::required("session", &R::session, read_string), fields::required("enabled", &R::enabled, read_bool),
       fields::optional("position", &R::position, read_cursor_point_output),
       fields::required("theme", &R::theme, read_cursor_theme_output),
       fields::required("visual_state", &R::visual_state, read_cursor_visual_output),
       fields::required("motion", &R::motion, read_cursor_motion_output),
       fields::optional("badge", &R::badge, read_cursor_badge_output, true)});
  return record;
}

Json setter_schema(std::string_view key, Json value_schema) {
  return schema::ObjectSchema().required("session", string_schema()).required(key, std::move(value_schema)).build();
}

}  // namespace

Read<CursorPointOutput> read_cursor_point_output(const Json& value) { return point_record().read(value); }
Read<CursorThemeOutput> read_cursor_theme_output(const Json& value) { return theme_record().read(value); }
Read<CursorVisualOutput> read_cursor_visual_output(const Json& value) { return visual_record().read(value); }
Read<CursorMotionOutput> read_cursor_motion_output(const Json& value) { return motion_record().read(value); }
Read<CursorBadgeOutput> read_cursor_badge_output(const Json& value) { return badge_record().read(value); }

Read<SetAgentCursorEnabledOutput> read_set_agent_cursor_enabled_output(const Json& value) {
  return setter_record("SetAgentCursorEnabledOutput", "enabled", &SetAgentCursorEnabledOutput::enabled, read_bool)
      .read(value);
}

Read<SetAgentCursorMotionOutput> read_set_agent_cursor_motion_output(const Json& value) {
  return setter_record("SetAgentCursorMotionOutput", "motion", &SetAgentCursorMotionOutput::motion,
                       read_cursor_motion_output)
      .read(value);
}

Read<SetAgentCursorThemeOutput> read_set_agent_cursor_theme_output(const Json& value) {
  return setter_record("SetAgentCursorThemeOutput", "theme", &SetAgentCursorThemeOutput::theme,
                       read_cursor_theme_output)
      .read(value);
}

Read<SetAgentCursorBadgeOutput> read_set_agent_cursor_badge_output(const Json& value) {
  // The badge is required here: null is refused by the badge's own reader.
  return setter_record("SetAgentCursorBadgeOutput", "badge", &SetAgentCursorBadgeOutput::badge,
                       read_cursor_badge_output)
      .read(value);
}

Read<GetAgentCursorStateOutput> read_get_agent_cursor_state_output(const Json& value) {
  return state_record().read(value);
}

Verdict validate_set_agent_cursor_enabled_output(const Json& value) {
  return verdict_of(read_set_agent_cursor_enabled_output(value));
}
Verdict validate_set_agent_cursor_motion_output(const Json& value) {
  return verdict_of(read_set_agent_cursor_motion_output(value));
}
Verdict validate_set_agent_cursor_theme_output(const Json& value) {
  return verdict_of(read_set_agent_cursor_theme_output(value));
}
Verdict validate_set_agent_cursor_badge_output(const Json& value) {
  return verdict_of(read_set_agent_cursor_badge_output(value));
}
Verdict validate_get_agent_cursor_state_output(const Json& value) {
  return verdict_of(read_get_agent_cursor_state_output(value));
}

Json cursor_point_output_json_schema() {
  return schema::ObjectSchema().required("x", number_schema()).required("y", number_schema()).build();
}

Json cursor_theme_output_json_schema() {
  return schema::ObjectSchema()
      .required("id", string_schema())
      .required("version", string_schema())
      .required("profile", string_schema())
      .required("reduced_motion", cursor_reduced_motion_json_schema())
      .required("fallback", nullable_string_json_schema())
      .build();
}

Json cursor_visual_output_json_schema() {
  return schema::ObjectSchema()
      .required("requested_action", cursor_action_json_schema())
      .required("resolved_action", cursor_action_json_schema())
      .required("modifiers", schema::array_of(string_schema()))
      .required("phase", string_schema())
      .required("frame", unsigned_integer())
      .required("preempted_count", unsigned_integer())
      .build();
}

Json cursor_motion_output_json_schema() {
  using schema::described;
  return schema::ObjectSchema()
      .required("start_handle", number_schema())
      .required("end_handle", number_schema())
      .required("arc_size", number_schema())
      .required("arc_flow", number_schema())
      .required("spring", number_schema())
      .required("glide_duration_ms", number_schema())
      .required("dwell_after_click_ms", number_schema())
      .required("idle_hide_ms", number_schema())
      .required("turn_radius", number_schema())
      .optional("style", described(schema::enum_schema<CursorMotionStyle>(),
                                   "Trajectory style. Absent from daemons that predate motion styles."))
      .optional("timing", described(schema::enum_schema<CursorMotionTiming>(),
                                    "Move duration model. Absent from daemons that predate motion styles."))
      .optional("effects", described(schema::admit_null(cursor_motion_effects_output_json_schema()),
                                     "Effects in use after the style defaults. Absent from daemons that\n"
                                     "predate motion styles."))
      .build();
}

Json cursor_badge_output_json_schema() {
  return schema::ObjectSchema()
      .required("show_session_label",
                schema::described(boolean_schema(), "Whether the badge may show the session label text."))
      .build();
}

Json set_agent_cursor_enabled_output_json_schema() { return setter_schema("enabled", boolean_schema()); }
Json set_agent_cursor_motion_output_json_schema() { return setter_schema("motion", cursor_motion_output_json_schema()); }
Json set_agent_cursor_theme_output_json_schema() { return setter_schema("theme", cursor_theme_output_json_schema()); }
Json set_agent_cursor_badge_output_json_schema() { return setter_schema("badge", cursor_badge_output_json_schema()); }

Json get_agent_cursor_state_output_json_schema() {
  return schema::ObjectSchema()
      .required("session", string_schema())
      .required("enabled", boolean_schema())
      .required("position", schema::any_of_null(cursor_point_output_json_schema()))
      .required("theme", cursor_theme_output_json_schema())
      .required("visual_state", cursor_visual_output_json_schema())
      .required("motion", cursor_motion_output_json_schema())
      .optional("badge", schema::described(schema::admit_null(cursor_badge_output_json_schema()),
                                           "Badge settings. Absent from daemons that predate badge settings."))
      .build();
}

Json to_json(const CursorPointOutput& output) {
  Json out = Json::object();
  out["x"] = output.x;
  out["y"] = output.y;
  return out;
}

Json to_json(const CursorThemeOutput& output) {
  Json out = Json::object();
  out["id"] = output.id;
  out["version"] = output.version;
  out["profile"] = output.profile;
  out["reduced_motion"] = enum_name(output.reduced_motion);
  out["fallback"] = value_or_null(output.fallback);
  return out;
}

Json to_json(const CursorVisualOutput& output) {
  Json out = Json::object();
  out["requested_action"] = enum_name(output.requested_action);
  out["resolved_action"] = enum_name(output.resolved_action);
  out["modifiers"] = output.modifiers;
  out["phase"] = output.phase;
  out["frame"] = output.frame;
  out["preempted_count"] = output.preempted_count;
  return out;
}

Json to_json(const CursorMotionOutput& output) {
  Json out = Json::object();
  out["start_handle"] = output.start_handle;
  out["end_handle"] = output.end_handle;
  out["arc_size"] = output.arc_size;
  out["arc_flow"] = output.arc_flow;
  out["spring"] = output.spring;
  out["glide_duration_ms"] = output.glide_duration_ms;
  out["dwell_after_click_ms"] = output.dwell_after_click_ms;
  out["idle_hide_ms"] = output.idle_hide_ms;
  out["turn_radius"] = output.turn_radius;
  put_optional(out, "style", output.style);
  put_optional(out, "timing", output.timing);
  if (output.effects) {
    out["effects"] = cursor::to_json(*output.effects);
  }
  return out;
}

Json to_json(const CursorBadgeOutput& output) {
  Json out = Json::object();
  out["show_session_label"] = output.show_session_label;
  return out;
}

Json to_json(const SetAgentCursorEnabledOutput& output) {
  Json out = Json::object();
  out["session"] = output.session;
  out["enabled"] = output.enabled;
  return out;
}

Json to_json(const SetAgentCursorMotionOutput& output) {
  Json out = Json::object();
  out["session"] = output.session;
  out["motion"] = to_json(output.motion);
  return out;
}

Json to_json(const SetAgentCursorThemeOutput& output) {
  Json out = Json::object();
  out["session"] = output.session;
  out["theme"] = to_json(output.theme);
  return out;
}

Json to_json(const SetAgentCursorBadgeOutput& output) {
  Json out = Json::object();
  out["session"] = output.session;
  out["badge"] = to_json(output.badge);
  return out;
}

Json to_json(const GetAgentCursorStateOutput& output) {
  Json out = Json::object();
  out["session"] = output.session;
  out["enabled"] = output.enabled;
  out["position"] = output.position ? to_json(*output.position) : Json(nullptr);
  out["theme"] = to_json(output.theme);
  out["visual_state"] = to_json(output.visual_state);
  out["motion"] = to_json(output.motion);
  if (output.badge) {
    out["badge"] = to_json(*output.badge);
  }
  return out;
}

}  // namespace zor::driver::contract::outputs
