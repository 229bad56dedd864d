#pragma once

// The agent cursor's vocabulary in the tool contract: motion styles and
// timings, effect overrides, the theme selection and its reduced-motion
// policy, the actions a cursor animation shows, and the resolved effects a
// cursor reports. Readers take a parsed JSON value; writers give the JSON a
// producer sends; schema functions give the schemas as generated.
//
// What a selection does (clamping, defaults, precedence) belongs to the code
// that applies it, not to these records.

#include <optional>
#include <string>

#include "common/json.h"
#include "driver/contract/reading.h"

namespace zor::driver::contract::cursor {

// Trajectory styles; each is written under its first name and also read under
// its older names (see `read_cursor_motion_style`).
enum class CursorMotionStyle { signature_arc, spring_settle, magnetic, comet_swoop, adaptive, classic };
// Move-duration models.
enum class CursorMotionTiming { native, fitts, fixed, relaxed, steady, calm, deliberate };
// One effect override: on, off, or the style's own setting.
enum class CursorEffectSetting { on, off, default_ };
// A theme's animation policy.
enum class CursorReducedMotion { auto_, on, off };
// What a cursor animation shows.
enum class CursorAction { idle, observe, click, drag, scroll, text, key, navigate, app, transfer, record, system };

// Per-effect overrides. An unset member keeps the current setting.
struct CursorMotionEffects {
  std::optional<CursorEffectSetting> trail;
  std::optional<CursorEffectSetting> glow;
  std::optional<CursorEffectSetting> magnet;
  std::optional<CursorEffectSetting> ripple;
  std::optional<CursorEffectSetting> squish;
};

// A theme by id. Members the record does not name are ignored. Any string is
// read as the id (the schema sets no length either): the code that applies
// the selection checks the id rule before it looks the theme up.
struct CursorThemeSelection {
  std::string theme_id;
  CursorReducedMotion reduced_motion = CursorReducedMotion::auto_;
};

// The effects in use once overrides are applied to the style's defaults.
struct CursorMotionEffectsOutput {
  bool trail = false;
  bool glow = false;
  bool magnet = false;
  bool ripple = false;
  bool squish = false;
};

// ---- Readers ----

// A string or a one-member object holding null; the older names read as
// their style ("dubins" as `classic`...).
Read<CursorMotionStyle> read_cursor_motion_style(const Json& value);
Read<CursorMotionTiming> read_cursor_motion_timing(const Json& value);
// true, "on", "true" / false, "off", "false" / null, "default"; anything else
// fails with "expected on, off or default, got " and the compact JSON.
Read<CursorEffectSetting> read_cursor_effect_setting(const Json& value);
// Object (unknown members refused; a member holding null reads as `default`)
// or array of up to five settings.
Read<CursorMotionEffects> read_cursor_motion_effects(const Json& value);
// Object or array; `reduced_motion` absent is `auto`, null is refused.
Read<CursorThemeSelection> read_cursor_theme_selection(const Json& value);
Read<CursorReducedMotion> read_cursor_reduced_motion(const Json& value);
Read<CursorAction> read_cursor_action(const Json& value);
Read<CursorMotionEffectsOutput> read_cursor_motion_effects_output(const Json& value);

// ---- Writers ----

// Only the given settings, each "on", "off" or "default".
Json to_json(const CursorMotionEffects& effects);
Json to_json(const CursorThemeSelection& selection);
Json to_json(const CursorMotionEffectsOutput& effects);

// ---- Schemas, as generated ----

// {"type":"string","enum":["on","off","default"]} with its own description.
Json cursor_effect_setting_json_schema();
Json cursor_motion_effects_json_schema();
// {"type":"string","enum":["auto","on","off"]}
Json cursor_reduced_motion_json_schema();
// {"type":"string","enum":[the twelve actions]}
Json cursor_action_json_schema();
// Open object: `theme_id` required, `reduced_motion` with "default": "auto".
Json cursor_theme_selection_json_schema();
Json cursor_motion_effects_output_json_schema();

}  // namespace zor::driver::contract::cursor

namespace zor::driver::contract {
template <>
struct EnumNames<cursor::CursorMotionStyle> {
  static constexpr std::array<std::string_view, 6> values{"signature_arc", "spring_settle", "magnetic",
                                                          "comet_swoop",   "adaptive",      "classic"};
};
template <>
struct EnumNames<cursor::CursorMotionTiming> {
  static constexpr std::array<std::string_view, 7> values{"native", "fitts", "fixed",     "relaxed",
                                                          "steady", "calm",  "deliberate"};
};
template <>
struct EnumNames<cursor::CursorEffectSetting> {
  static constexpr std::array<std::string_view, 3> values{"on", "off", "default"};
};
template <>
struct EnumNames<cursor::CursorReducedMotion> {
  static constexpr std::array<std::string_view, 3> values{"auto", "on", "off"};
};
template <>
struct EnumNames<cursor::CursorAction> {
  static constexpr std::array<std::string_view, 12> values{"idle", "observe",  "click",    "drag",
                                                           "scroll", "text",   "key",      "navigate",
                                                           "app",  "transfer", "record",   "system"};
};
}  // namespace zor::driver::contract
