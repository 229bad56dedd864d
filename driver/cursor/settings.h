#pragma once

// The agent cursor's settings: the built-in settings of the default cursor,
// the cursor keys saved in the driver's configuration file ("cursor" →
// "motion" → "style" / "timing" / "effects" → a name, and "cursor" →
// "float" / "halo" / "rotate"), the motion objects that tools and overlay
// commands apply to a cursor, and their JSON forms.
//
// Precedence, as the callers apply it: the built-in settings, then the
// saved keys, then a session's own motion choice, then a later motion
// change; a theme's reduced motion overrides them all.
//
// Readers of the file never fail: a missing or unreadable file, one that is
// not a JSON object or passes the configuration file's bounds (4 MiB, 64
// levels) gives the defaults, and a bad saved value is skipped on its own.
// Validators and the motion-object parser answer the first problem as a
// text ending with the offending value as compact JSON, and change nothing
// then. Numbers pass through unclamped: clamping is the callers' concern.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "driver/core/home/environment.h"
#include "driver/cursor/motion_settings.h"

namespace zor::driver::cursor {

// ---- Styles, timings and effects -------------------------------------------------

// The one-byte codes the settings carry.
enum class MotionStyle : std::uint8_t { signature_arc, spring_settle, magnetic, comet_swoop, adaptive, classic };
enum class MotionTiming : std::uint8_t { native, fitts, fixed, relaxed, steady, calm, deliberate };

inline constexpr std::array<std::string_view, 6> kMotionStyleNames{"signature_arc", "spring_settle", "magnetic",
                                                                   "comet_swoop",   "adaptive",      "classic"};
inline constexpr std::array<std::string_view, 7> kMotionTimingNames{"native", "fitts", "fixed",     "relaxed",
                                                                    "steady", "calm",  "deliberate"};
// The effects, in the order every record lists them.
inline constexpr std::array<std::string_view, 5> kCursorEffectNames{"trail", "glow", "magnet", "ripple", "squish"};

// A saved style or timing byte that holds nothing.
inline constexpr std::uint8_t kNotSaved = 255;

// An exact, case-sensitive name, or one of the older style names
// ("dubins" and "dubins-glide" for classic, "dc-signature-arc",
// "dc-spring-settle", "dc-magnetic", "dc-comet-swoop", "adaptive-auto").
std::optional<MotionStyle> parse_motion_style(std::string_view name);
// Exact, case-sensitive names only.
std::optional<MotionTiming> parse_motion_timing(std::string_view name);

// The name of a style or timing byte; nothing for a byte outside the set.
std::optional<std::string_view> motion_style_name(std::uint8_t style);
std::optional<std::string_view> motion_timing_name(std::uint8_t timing);

// One effect toggle, as every effect byte holds it.
enum class EffectToggle : std::uint8_t { off = 0, on = 1, default_ = 2 };

// null, "default" → default; true, "on", "true" → on; false, "off",
// "false" → off (strings exact); anything else is invalid (nothing).
std::optional<EffectToggle> parse_effect_toggle(const Json& value);

// Whether effect `index` (0 trail .. 4 squish) is on for a toggle byte under
// `style`: 0 and 1 stand; any other byte takes the style's own setting (trail
// for comet_swoop; glow for spring_settle; magnet for magnetic; ripple for
// magnetic and comet_swoop; squish for spring_settle and adaptive; nothing
// else, and nothing for a style byte outside the set).
bool resolve_cursor_effect(std::uint8_t style, std::size_t index, std::uint8_t toggle);

// ---- The built-in settings -------------------------------------------------------

inline constexpr std::string_view kDefaultCursorLabel = "default";
inline constexpr std::string_view kBuiltInCursorThemeId = "zor.default";

// The default cursor's settings: what the overlay starts from.
struct CursorOverlaySettings {
  std::string label{kDefaultCursorLabel};
  std::string theme_id{kBuiltInCursorThemeId};
  CursorMotionSettings motion;
  // Whether the overlay is started at all.
  bool overlay_enabled = true;
  // 1: draw themes with reduced motion.
  std::uint8_t reduced_motion = 0;

  bool operator==(const CursorOverlaySettings&) const = default;
};

CursorOverlaySettings default_cursor_overlay_settings();

// ---- The configuration file ------------------------------------------------------

// "config.json" in ".zor-driver" under HOME, else under USERPROFILE;
// nothing when neither is set. The home module's resolver under another
// name: there is one rule for the file's place.
std::optional<std::string> driver_config_path(const core::home::Environment& environment);
std::optional<std::string> driver_config_path();

// The saved motion keys: effect bytes 0 off, 1 on, 2 not saved; style and
// timing `kNotSaved` when not saved.
struct SavedCursorMotion {
  std::array<std::uint8_t, 5> effects{2, 2, 2, 2, 2};
  std::uint8_t style = kNotSaved;
  std::uint8_t timing = kNotSaved;

  bool operator==(const SavedCursorMotion&) const = default;
};

// The process-wide display options, one byte each.
inline constexpr std::uint8_t kRotateOff = 0;
inline constexpr std::uint8_t kRotateLean = 1;
inline constexpr std::uint8_t kRotateHeading = 2;

struct CursorDisplayOptions {
  std::uint8_t float_enabled = 1;  // 1 on, 0 off
  std::uint8_t halo = 1;           // 1 on, 0 off
  std::uint8_t rotate = kRotateHeading;

  bool operator==(const CursorDisplayOptions&) const = default;
};

// The badge modes; `unsaved` leaves the overlay's own (minimal).
enum class CursorBadgeMode : std::uint8_t { minimal = 0, verbose = 1, off = 2, unsaved = 255 };

// The saved motion keys of the file at `path`. Never fails.
SavedCursorMotion read_saved_cursor_motion(const std::optional<std::string>& path);
// The same of a configuration file's top-level value already read (a
// writer's document under the writers' lock); a value that is not an
// object gives the empty record.
SavedCursorMotion saved_cursor_motion_of(const Json& document);

// Validates one write of a motion key ("cursor.motion", "cursor.motion.style",
// "cursor.motion.timing", "cursor.motion.effects.<name>") and applies it to
// `saved`. null and the exact string "default" reset. On failure `saved` is
// unchanged.
std::expected<void, std::string> validate_cursor_motion_config(SavedCursorMotion& saved, std::string_view key,
                                                               const Json& value);

// The saved display options of the file at `path`, each defaulted on its
// own (float on, halo on, rotate heading). Never fails.
CursorDisplayOptions read_saved_cursor_visuals(const std::optional<std::string>& path);
// The same of a top-level value already read.
CursorDisplayOptions saved_cursor_visuals_of(const Json& document);

enum class CursorVisualOption : std::uint8_t { float_enabled, halo, rotate };

struct CursorVisualSetting {
  CursorVisualOption option = CursorVisualOption::float_enabled;
  // Whether the value asked for the default.
  bool is_default = false;
  // The option's byte with the default resolved (float and halo on, rotate
  // heading).
  std::uint8_t value = 0;

  bool operator==(const CursorVisualSetting&) const = default;
};

// "cursor.float" and "cursor.halo" take an effect toggle (exact);
// "cursor.rotate" (and any other key: callers pass only these three) takes
// null, "default", true (heading), false (off), or a string that, trimmed
// of Unicode white space and ASCII lower-cased, is "off", "lean", "heading", "on" or "default".
std::expected<CursorVisualSetting, std::string> validate_cursor_visual_key(std::string_view key,
                                                                           const Json& value);

// null and the exact "default" → unsaved; a string trimmed of Unicode white
// space and compared without ASCII case with "minimal", "verbose", "off".
std::expected<CursorBadgeMode, std::string> parse_cursor_badge_mode(const Json& value);

// ---- Motion objects and JSON -----------------------------------------------------

// Applies "style", "timing" and "effects" of a motion object to a copy of
// `current` (the numbers are kept as they are). A value that is not an
// object changes nothing. The first failing key fails the call, and nothing
// is applied.
std::expected<CursorMotionSettings, std::string> parse_cursor_motion_config(const CursorMotionSettings& current,
                                                                            const Json& object);

// {"style": saved or "signature_arc", "timing": saved or "steady",
//  "effects": {only the saved effects as booleans}}.
Json motion_defaults_to_json(const SavedCursorMotion& saved);

// The nine numbers (floating-point; not finite → null), "style", "timing"
// and the five effects resolved by the style. A style or timing byte
// outside its set is written as the default's name.
Json cursor_motion_settings_to_json(const CursorMotionSettings& settings);

}  // namespace zor::driver::cursor
