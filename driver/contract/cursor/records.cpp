#include "driver/contract/cursor/records.h"

#include "driver/contract/schema.h"
#include "driver/contract/writing.h"

namespace zor::driver::contract::cursor {
namespace {

using schema::typed;

// The names a refused style lists: per style, its names in byte order.
constexpr std::array<std::string_view, 13> kStyleNames{
    "dc-signature-arc", "signature_arc",  "dc-spring-settle", "spring_settle", "dc-magnetic",
    "magnetic",         "comet_swoop",    "dc-comet-swoop",   "adaptive",      "adaptive-auto",
    "classic",          "dubins",         "dubins-glide"};
constexpr std::array<CursorMotionStyle, 13> kStyleOfName{
    CursorMotionStyle::signature_arc, CursorMotionStyle::signature_arc, CursorMotionStyle::spring_settle,
    CursorMotionStyle::spring_settle, CursorMotionStyle::magnetic,      CursorMotionStyle::magnetic,
    CursorMotionStyle::comet_swoop,   CursorMotionStyle::comet_swoop,   CursorMotionStyle::adaptive,
    CursorMotionStyle::adaptive,      CursorMotionStyle::classic,       CursorMotionStyle::classic,
    CursorMotionStyle::classic};

// An effect member: absent keeps the setting; null is `default`.
Field<CursorMotionEffects> effect_field(std::string_view name,
                                        std::optional<CursorEffectSetting> CursorMotionEffects::*member) {
  return fields::defaulted(name, member, read_cursor_effect_setting, true);
}

const Record<CursorMotionEffects>& effects_record() {
  using R = CursorMotionEffects;
  static const Record<R> record("CursorMotionEffects",
                                {effect_field("trail", &R::trail), effect_field("glow", &R::glow),
                                 effect_field("magnet", &R::magnet), effect_field("ripple", &R::ripple),
                                 effect_field("squish", &R::squish)},
                                {.unknown = Unknown::refuse});
  return record;
}

const Record<CursorThemeSelection>& theme_selection_record() {
  using R = CursorThemeSelection;
  static const Record<R> record(
      "CursorThemeSelection",
      {fields::required("theme_id", &R::theme_id, read_string),
       // Absent is `auto`; an explicit null is refused.
       fields::defaulted("reduced_motion", &R::reduced_motion, read_cursor_reduced_motion, true)});
  return record;
}

const Record<CursorMotionEffectsOutput>& effects_output_record() {
  using R = CursorMotionEffectsOutput;
  static const Record<R> record(
      "CursorMotionEffectsOutput",
      {fields::required("trail", &R::trail, read_bool), fields::required("glow", &R::glow, read_bool),
       fields::required("magnet", &R::magnet, read_bool), fields::required("ripple", &R::ripple, read_bool),
       fields::required("squish", &R::squish, read_bool)});
  return record;
}

}  // namespace

Read<CursorMotionStyle> read_cursor_motion_style(const Json& value) {
  auto index = read_variant_by(value, kStyleNames, [](std::string_view name) -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < kStyleNames.size(); ++i) {
      if (kStyleNames[i] == name) {
        return static_cast<std::size_t>(kStyleOfName[i]);
      }
    }
    return std::nullopt;
  });
  if (!index) {
    return std::unexpected(std::move(index.error()));
  }
  return static_cast<CursorMotionStyle>(*index);
}

Read<CursorMotionTiming> read_cursor_motion_timing(const Json& value) { return read_enum<CursorMotionTiming>(value); }

Read<CursorEffectSetting> read_cursor_effect_setting(const Json& value) {
  if (value.is_boolean()) {
    return value.get<bool>() ? CursorEffectSetting::on : CursorEffectSetting::off;
  }
  if (value.is_null()) {
    return CursorEffectSetting::default_;
  }
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    if (text == "on" || text == "true") {
      return CursorEffectSetting::on;
    }
    if (text == "off" || text == "false") {
      return CursorEffectSetting::off;
    }
    if (text == "default") {
      return CursorEffectSetting::default_;
    }
  }
  return std::unexpected("expected on, off or default, got " + compact(value));
}

Read<CursorMotionEffects> read_cursor_motion_effects(const Json& value) { return effects_record().read(value); }

Read<CursorThemeSelection> read_cursor_theme_selection(const Json& value) {
  return theme_selection_record().read(value);
}

Read<CursorReducedMotion> read_cursor_reduced_motion(const Json& value) { return read_enum<CursorReducedMotion>(value); }

Read<CursorAction> read_cursor_action(const Json& value) { return read_enum<CursorAction>(value); }

Read<CursorMotionEffectsOutput> read_cursor_motion_effects_output(const Json& value) {
  return effects_output_record().read(value);
}

Json to_json(const CursorMotionEffects& effects) {
  Json out = Json::object();
  put_optional(out, "trail", effects.trail);
  put_optional(out, "glow", effects.glow);
  put_optional(out, "magnet", effects.magnet);
  put_optional(out, "ripple", effects.ripple);
  put_optional(out, "squish", effects.squish);
  return out;
}

Json to_json(const CursorThemeSelection& selection) {
  Json out = Json::object();
  out["theme_id"] = selection.theme_id;
  out["reduced_motion"] = enum_name(selection.reduced_motion);
  return out;
}

Json to_json(const CursorMotionEffectsOutput& effects) {
  Json out = Json::object();
  out["trail"] = effects.trail;
  out["glow"] = effects.glow;
  out["magnet"] = effects.magnet;
  out["ripple"] = effects.ripple;
  out["squish"] = effects.squish;
  return out;
}

Json cursor_effect_setting_json_schema() {
  return schema::described(schema::enum_schema<CursorEffectSetting>(),
                           "One cursor effect: `on`, `off`, or `default` (the style's own setting).");
}

Json cursor_motion_effects_json_schema() {
  const auto effect = [](std::string_view description) {
    return schema::described(cursor_effect_setting_json_schema(), description);
  };
  return schema::ObjectSchema()
      .deny_unknown()
      .optional("trail", effect("Short fading trail behind the cursor."))
      .optional("glow", effect("Soft glow around the cursor that grows with speed."))
      .optional("magnet", effect("Target glow when the `magnetic` style locks on."))
      .optional("ripple", effect("Ring that expands from the hotspot on click."))
      .optional("squish", effect("Brief scale-down of the cursor on click."))
      .description(
          "Per-effect overrides for the agent cursor. An omitted field keeps the current setting.\n"
          "`on` and `off` set it; `default` restores the style default.")
      .build();
}

Json cursor_reduced_motion_json_schema() { return schema::enum_schema<CursorReducedMotion>(); }

Json cursor_action_json_schema() { return schema::enum_schema<CursorAction>(); }

Json cursor_theme_selection_json_schema() {
  // No "additionalProperties": members the record does not name are ignored.
  return schema::ObjectSchema()
      .required("theme_id", typed("string"))
      .optional("reduced_motion", schema::with_default(cursor_reduced_motion_json_schema(), "auto"))
      .build();
}

Json cursor_motion_effects_output_json_schema() {
  return schema::ObjectSchema()
      .required("trail", typed("boolean"))
      .required("glow", typed("boolean"))
      .required("magnet", typed("boolean"))
      .required("ripple", typed("boolean"))
      .required("squish", typed("boolean"))
      .description("Effects in use after applying overrides to the style's defaults.")
      .build();
}

}  // namespace zor::driver::contract::cursor
