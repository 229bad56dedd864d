#include "driver/contract/inputs/cursor_selection.h"

#include <cmath>

#include "driver/contract/schema.h"
#include "driver/contract/writing.h"

namespace zor::driver::contract::inputs {
namespace {

using cursor::CursorMotionEffects;

const Record<CursorMotionSelection>& motion_record() {
  using R = CursorMotionSelection;
  static const Record<R> record(
      "CursorMotionSelection",
      {fields::optional("style", &R::style, cursor::read_cursor_motion_style, true),
       fields::optional("timing", &R::timing, cursor::read_cursor_motion_timing, true),
       fields::optional("effects", &R::effects, cursor::read_cursor_motion_effects, true),
       fields::optional("start_handle", &R::start_handle, read_f64, true),
       fields::optional("end_handle", &R::end_handle, read_f64, true),
       fields::optional("arc_size", &R::arc_size, read_f64, true),
       fields::optional("arc_flow", &R::arc_flow, read_f64, true),
       fields::optional("spring", &R::spring, read_f64, true),
       fields::optional("glide_duration_ms", &R::glide_duration_ms, read_f64, true),
       fields::optional("dwell_after_click_ms", &R::dwell_after_click_ms, read_f64, true),
       fields::optional("idle_hide_ms", &R::idle_hide_ms, read_f64, true),
       fields::optional("turn_radius", &R::turn_radius, read_f64, true)},
      {.unknown = Unknown::refuse});
  return record;
}

const Record<CursorBadgeSelection>& badge_record() {
  using R = CursorBadgeSelection;
  static const Record<R> record("CursorBadgeSelection",
                                {fields::optional("show_session_label", &R::show_session_label, read_bool, true)},
                                {.unknown = Unknown::refuse});
  return record;
}

// A number or null, as the generator writes an optional float.
Json nullable_number(std::string_view description) {
  return schema::described(schema::nullable("number"), description);
}

}  // namespace

Read<CursorMotionSelection> read_cursor_motion_selection(const Json& value) { return motion_record().read(value); }

Read<CursorBadgeSelection> read_cursor_badge_selection(const Json& value) { return badge_record().read(value); }

Json to_json(const CursorMotionSelection& selection) {
  Json out = Json::object();
  put_optional(out, "style", selection.style);
  put_optional(out, "timing", selection.timing);
  if (selection.effects) {
    out["effects"] = cursor::to_json(*selection.effects);
  }
  const auto put = [&out](const char* name, const std::optional<double>& number) {
    if (number) {
      out[name] = std::isfinite(*number) ? Json(*number) : Json(nullptr);
    }
  };
  put("start_handle", selection.start_handle);
  put("end_handle", selection.end_handle);
  put("arc_size", selection.arc_size);
  put("arc_flow", selection.arc_flow);
  put("spring", selection.spring);
  put("glide_duration_ms", selection.glide_duration_ms);
  put("dwell_after_click_ms", selection.dwell_after_click_ms);
  put("idle_hide_ms", selection.idle_hide_ms);
  put("turn_radius", selection.turn_radius);
  return out;
}

Json to_json(const CursorBadgeSelection& selection) {
  Json out = Json::object();
  put_optional(out, "show_session_label", selection.show_session_label);
  return out;
}

Json cursor_motion_style_schema() { return schema::enum_schema<cursor::CursorMotionStyle>(); }
Json cursor_motion_timing_schema() { return schema::enum_schema<cursor::CursorMotionTiming>(); }

Json cursor_theme_id_schema() {
  Json out = Json::object();
  out["type"] = "string";
  out["minLength"] = 1;
  out["maxLength"] = 200;
  return out;
}

Json cursor_motion_selection_json_schema() {
  using schema::described;
  return schema::ObjectSchema()
      .deny_unknown()
      .optional("style",
                described(cursor_motion_style_schema(),
                          "Trajectory style. `signature_arc` (default) is one arc with a small follow-through;\n"
                          "`spring_settle` lands with one soft bounce; `magnetic` is pulled into the target;\n"
                          "`comet_swoop` is a wide arc with a short trail; `adaptive` picks a careful approach for\n"
                          "small targets and a swoop for long moves; `classic` is the previous Dubins glide. When\n"
                          "the theme's reduced motion is on, every move is a short straight glide with no effects."))
      .optional("timing",
                described(cursor_motion_timing_schema(),
                          "`steady` (default) keeps the style's timing but makes every move take at least 600 ms,\n"
                          "with a gentler ease; `relaxed` and `calm` do the same with a 450 or 750 ms floor.\n"
                          "`native` uses the style's own timing; `fitts` scales the move time with distance and\n"
                          "target size; `deliberate` is a slower Fitts curve (450..1300 ms); `fixed` uses\n"
                          "glide_duration_ms (1430 ms when 0)."))
      .optional("effects", described(schema::admit_null(cursor::cursor_motion_effects_json_schema()),
                                     "Turn effects on or off. Omit a field to keep it; `\"default\"` restores the "
                                     "style default."))
      .optional("start_handle",
                nullable_number("Arc control-point offset from the start, as a fraction of the distance, for\n"
                                "`signature_arc`, `spring_settle` and `comet_swoop`. Clamped to 0..1 (default 0.3)."))
      .optional("end_handle",
                nullable_number("Arc control-point offset from the end, as a fraction of the distance, for\n"
                                "`signature_arc`, `spring_settle` and `comet_swoop`. Clamped to 0..1 (default 0.3)."))
      .optional("arc_size",
                nullable_number("Scales the arc of `signature_arc`, `spring_settle` and `comet_swoop`: 0.25 (default)\n"
                                "keeps the style's arc, 0 is a straight line, 0.5 doubles it. Clamped to 0..1."))
      .optional("arc_flow",
                nullable_number("Added to the arc asymmetry of `signature_arc`, `spring_settle` and `comet_swoop`:\n"
                                "positive moves the apex toward the destination. Clamped to -1..1 (default 0)."))
      .optional("spring",
                nullable_number("Arrival spring damping for `classic`: 1 is critically damped, 0.3 is bouncy. Clamped\n"
                                "to 0.3..1 (default 0.72)."))
      .optional("glide_duration_ms",
                nullable_number("Move duration in milliseconds for `fixed` timing (1430 ms when 0, the default). A\n"
                                "nonzero value with `native` or the default `steady` timing also fixes the duration.\n"
                                "Clamped to 0..5000."))
      .optional("dwell_after_click_ms",
                nullable_number("Pause after a click animation, in milliseconds. Clamped to 0..5000 (default 80)."))
      .optional("idle_hide_ms",
                nullable_number("Hide the cursor after this many idle milliseconds; 0 never hides it. Clamped to\n"
                                "0..60000 (default 15000)."))
      .optional("turn_radius",
                nullable_number("Minimum turning radius of the `classic` glide path, in points; smaller turns tighter.\n"
                                "Clamped to 1..1000 (default 80)."))
      .description(
          "Cursor motion for a session, with the fields of `set_agent_cursor_motion` minus `session`.\n"
          "Omitted or null fields keep the saved default (`cursor.motion.*` in the driver config), then\n"
          "the built-in `signature_arc`.")
      .build();
}

Json cursor_badge_selection_json_schema() {
  return schema::ObjectSchema()
      .deny_unknown()
      .optional("show_session_label",
                schema::described(schema::nullable("boolean"),
                                  "`false` hides the session label text beneath the cursor, including its initial and\n"
                                  "hover reveals. The cursor and its delivery and target chips still show. Omit to "
                                  "keep\nthe current value (`true` for a new session)."))
      .description(
          "Cursor badge settings for a session, with the fields of `set_agent_cursor_badge` minus\n`session`.")
      .build();
}

}  // namespace zor::driver::contract::inputs
