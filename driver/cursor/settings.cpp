#include "driver/cursor/settings.h"

#include <cmath>
#include <utility>

#include "driver/core/home/config_file.h"
#include "driver/core/home/paths.h"
#include "lib/unicode/unicode.h"

namespace zor::driver::cursor {
namespace {

constexpr std::string_view kMotionKey = "cursor.motion";
constexpr std::string_view kMotionStyleKey = "cursor.motion.style";
constexpr std::string_view kMotionTimingKey = "cursor.motion.timing";
constexpr std::string_view kMotionEffectsPrefix = "cursor.motion.effects.";
constexpr std::string_view kFloatKey = "cursor.float";
constexpr std::string_view kHaloKey = "cursor.halo";
constexpr std::string_view kRotateKey = "cursor.rotate";

struct StyleAlias {
  std::string_view name;
  MotionStyle style;
};
constexpr StyleAlias kStyleAliases[] = {
    {"dc-signature-arc", MotionStyle::signature_arc}, {"dc-spring-settle", MotionStyle::spring_settle},
    {"dc-magnetic", MotionStyle::magnetic},           {"dc-comet-swoop", MotionStyle::comet_swoop},
    {"adaptive-auto", MotionStyle::adaptive},         {"dubins", MotionStyle::classic},
    {"dubins-glide", MotionStyle::classic},
};

template <std::size_t N>
std::string settings_join(const std::array<std::string_view, N>& names, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < N; ++i) {
    if (i != 0) out += separator;
    out += names[i];
  }
  return out;
}

std::string settings_unknown_style(std::string_view name) {
  return "unknown cursor motion style `" + std::string(name) + "`; expected one of " +
         settings_join(kMotionStyleNames, ", ");
}

std::string settings_unknown_timing(std::string_view name) {
  return "unknown cursor motion timing `" + std::string(name) + "`; expected one of " +
         settings_join(kMotionTimingNames, ", ");
}

std::string settings_toggle_error(std::string_view what, const Json& value) {
  return std::string(what) + " must be on, off or default, got " + compact(value);
}

std::string settings_not_a_string(std::string_view what, const Json& value) {
  return std::string(what) + " must be a string, got " + compact(value);
}

std::optional<std::size_t> settings_effect_index(std::string_view name) {
  for (std::size_t i = 0; i < kCursorEffectNames.size(); ++i) {
    if (kCursorEffectNames[i] == name) return i;
  }
  return std::nullopt;
}

// null or exactly "default".
bool settings_is_reset(const Json& value) {
  return value.is_null() || (value.is_string() && value.get_ref<const std::string&>() == "default");
}

// Trimmed of Unicode white space, then ASCII lower-cased.
std::string settings_trim_lower(std::string_view text) {
  std::string out(unicode::trim_unicode_space(text));
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The file's top-level object; null when there is none or it cannot be
// taken as one.
Json settings_document(const std::optional<std::string>& path) {
  if (!path) return nullptr;
  auto document = core::home::read_driver_config_document(*path);
  if (!document) return nullptr;
  return std::move(*document);
}

// The "cursor" object of a top-level value, when it has one.
const Json* settings_cursor_object(const Json& document) {
  const Json* cursor = find_member(document, "cursor");
  if (cursor == nullptr || !cursor->is_object()) return nullptr;
  return cursor;
}

Json settings_number(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

}  // namespace

// ---- Styles, timings and effects -------------------------------------------------

std::optional<MotionStyle> parse_motion_style(std::string_view name) {
  for (std::size_t i = 0; i < kMotionStyleNames.size(); ++i) {
    if (kMotionStyleNames[i] == name) return static_cast<MotionStyle>(i);
  }
  for (const StyleAlias& alias : kStyleAliases) {
    if (alias.name == name) return alias.style;
  }
  return std::nullopt;
}

std::optional<MotionTiming> parse_motion_timing(std::string_view name) {
  for (std::size_t i = 0; i < kMotionTimingNames.size(); ++i) {
    if (kMotionTimingNames[i] == name) return static_cast<MotionTiming>(i);
  }
  return std::nullopt;
}

std::optional<std::string_view> motion_style_name(std::uint8_t style) {
  if (style >= kMotionStyleNames.size()) return std::nullopt;
  return kMotionStyleNames[style];
}

std::optional<std::string_view> motion_timing_name(std::uint8_t timing) {
  if (timing >= kMotionTimingNames.size()) return std::nullopt;
  return kMotionTimingNames[timing];
}

std::optional<EffectToggle> parse_effect_toggle(const Json& value) {
  if (value.is_null()) return EffectToggle::default_;
  if (value.is_boolean()) return value.get<bool>() ? EffectToggle::on : EffectToggle::off;
  if (!value.is_string()) return std::nullopt;
  const std::string& text = value.get_ref<const std::string&>();
  if (text == "on" || text == "true") return EffectToggle::on;
  if (text == "off" || text == "false") return EffectToggle::off;
  if (text == "default") return EffectToggle::default_;
  return std::nullopt;
}

bool resolve_cursor_effect(std::uint8_t style, std::size_t index, std::uint8_t toggle) {
  if (toggle == 0) return false;
  if (toggle == 1) return true;
  using S = MotionStyle;
  const auto is = [style](S s) { return style == static_cast<std::uint8_t>(s); };
  switch (index) {
    case 0: return is(S::comet_swoop);
    case 1: return is(S::spring_settle);
    case 2: return is(S::magnetic);
    case 3: return is(S::magnetic) || is(S::comet_swoop);
    case 4: return is(S::spring_settle) || is(S::adaptive);
    default: return false;
  }
}

// ---- The built-in settings -------------------------------------------------------

CursorOverlaySettings default_cursor_overlay_settings() { return CursorOverlaySettings{}; }

// ---- The configuration file ------------------------------------------------------

std::optional<std::string> driver_config_path(const core::home::Environment& environment) {
  return core::home::driver_config_location(
      environment, core::home::host_path_rules(environment, core::home::current_host_account()));
}

std::optional<std::string> driver_config_path() { return core::home::driver_config_location(); }

SavedCursorMotion read_saved_cursor_motion(const std::optional<std::string>& path) {
  return saved_cursor_motion_of(settings_document(path));
}

SavedCursorMotion saved_cursor_motion_of(const Json& document) {
  SavedCursorMotion saved;
  const Json* cursor = settings_cursor_object(document);
  if (cursor == nullptr) return saved;
  const Json* motion = find_member(*cursor, "motion");
  if (motion == nullptr || !motion->is_object()) return saved;
  // A value the validator refuses leaves its field unsaved.
  if (const Json* style = find_member(*motion, "style")) {
    (void)validate_cursor_motion_config(saved, kMotionStyleKey, *style);
  }
  if (const Json* timing = find_member(*motion, "timing")) {
    (void)validate_cursor_motion_config(saved, kMotionTimingKey, *timing);
  }
  const Json* effects = find_member(*motion, "effects");
  if (effects != nullptr && effects->is_object()) {
    for (std::string_view name : kCursorEffectNames) {
      if (const Json* value = find_member(*effects, name)) {
        (void)validate_cursor_motion_config(saved, std::string(kMotionEffectsPrefix) + std::string(name), *value);
      }
    }
  }
  return saved;
}

std::expected<void, std::string> validate_cursor_motion_config(SavedCursorMotion& saved, std::string_view key,
                                                               const Json& value) {
  const std::string effect_list = settings_join(kCursorEffectNames, "|");
  if (key == kMotionKey) {
    if (!settings_is_reset(value)) {
      return std::unexpected(
          "cursor.motion can only be reset (null or `default`); set cursor.motion.style, cursor.motion.timing or "
          "cursor.motion.effects.<" +
          effect_list + "> instead");
    }
    saved = SavedCursorMotion{};
    return {};
  }
  if (key == kMotionStyleKey || key == kMotionTimingKey) {
    const bool style = key == kMotionStyleKey;
    std::uint8_t& field = style ? saved.style : saved.timing;
    if (settings_is_reset(value)) {
      field = kNotSaved;
      return {};
    }
    if (!value.is_string()) return std::unexpected(settings_not_a_string(key, value));
    const std::string& name = value.get_ref<const std::string&>();
    if (style) {
      const auto parsed = parse_motion_style(name);
      if (!parsed) return std::unexpected(settings_unknown_style(name));
      field = static_cast<std::uint8_t>(*parsed);
    } else {
      const auto parsed = parse_motion_timing(name);
      if (!parsed) return std::unexpected(settings_unknown_timing(name));
      field = static_cast<std::uint8_t>(*parsed);
    }
    return {};
  }
  if (key.starts_with(kMotionEffectsPrefix)) {
    const std::string_view name = key.substr(kMotionEffectsPrefix.size());
    // The value is checked before the name.
    const auto toggle = parse_effect_toggle(value);
    if (!toggle) return std::unexpected(settings_toggle_error(key, value));
    const auto index = settings_effect_index(name);
    if (!index) {
      return std::unexpected("unknown cursor effect `" + std::string(name) + "`; expected " +
                             settings_join(kCursorEffectNames, ", "));
    }
    saved.effects[*index] = static_cast<std::uint8_t>(*toggle);
    return {};
  }
  return std::unexpected("unknown cursor motion key `" + std::string(key) +
                         "`; expected cursor.motion.style, cursor.motion.timing or cursor.motion.effects.<" +
                         effect_list + ">");
}

CursorDisplayOptions read_saved_cursor_visuals(const std::optional<std::string>& path) {
  return saved_cursor_visuals_of(settings_document(path));
}

CursorDisplayOptions saved_cursor_visuals_of(const Json& document) {
  CursorDisplayOptions options;
  const Json* cursor = settings_cursor_object(document);
  if (cursor == nullptr) return options;
  for (std::string_view key : {kFloatKey, kRotateKey, kHaloKey}) {
    const Json* value = find_member(*cursor, key.substr(std::string_view("cursor.").size()));
    if (value == nullptr) continue;
    const auto setting = validate_cursor_visual_key(key, *value);
    if (!setting) continue;
    switch (setting->option) {
      case CursorVisualOption::float_enabled: options.float_enabled = setting->value; break;
      case CursorVisualOption::halo: options.halo = setting->value; break;
      case CursorVisualOption::rotate: options.rotate = setting->value; break;
    }
  }
  return options;
}

std::expected<CursorVisualSetting, std::string> validate_cursor_visual_key(std::string_view key,
                                                                           const Json& value) {
  if (key == kFloatKey || key == kHaloKey) {
    const auto toggle = parse_effect_toggle(value);
    if (!toggle) return std::unexpected(settings_toggle_error(key, value));
    const auto option = key == kFloatKey ? CursorVisualOption::float_enabled : CursorVisualOption::halo;
    const bool is_default = *toggle == EffectToggle::default_;
    return CursorVisualSetting{option, is_default, static_cast<std::uint8_t>(*toggle == EffectToggle::off ? 0 : 1)};
  }
  const auto rotate = [](bool is_default, std::uint8_t byte) {
    return CursorVisualSetting{CursorVisualOption::rotate, is_default, byte};
  };
  if (value.is_null()) return rotate(true, kRotateHeading);
  if (value.is_boolean()) return rotate(false, value.get<bool>() ? kRotateHeading : kRotateOff);
  if (value.is_string()) {
    const std::string word = settings_trim_lower(value.get_ref<const std::string&>());
    if (word == "default") return rotate(true, kRotateHeading);
    if (word == "off") return rotate(false, kRotateOff);
    if (word == "lean") return rotate(false, kRotateLean);
    if (word == "heading" || word == "on") return rotate(false, kRotateHeading);
  }
  return std::unexpected("cursor.rotate must be off, lean, heading or default, got " + compact(value));
}

std::expected<CursorBadgeMode, std::string> parse_cursor_badge_mode(const Json& value) {
  if (settings_is_reset(value)) return CursorBadgeMode::unsaved;
  if (!value.is_string()) return std::unexpected(settings_not_a_string("cursor.badges", value));
  const std::string& text = value.get_ref<const std::string&>();
  const std::string word = settings_trim_lower(text);
  if (word == "minimal") return CursorBadgeMode::minimal;
  if (word == "verbose") return CursorBadgeMode::verbose;
  if (word == "off") return CursorBadgeMode::off;
  return std::unexpected("unknown cursor.badges value `" + text + "`; expected one of minimal, verbose, off");
}

// ---- Motion objects and JSON -----------------------------------------------------

std::expected<CursorMotionSettings, std::string> parse_cursor_motion_config(const CursorMotionSettings& current,
                                                                            const Json& object) {
  CursorMotionSettings next = current;
  if (!object.is_object()) return next;
  if (const Json* style = find_member(object, "style"); style != nullptr && !style->is_null()) {
    if (!style->is_string()) return std::unexpected(settings_not_a_string("style", *style));
    const std::string& name = style->get_ref<const std::string&>();
    const auto parsed = parse_motion_style(name);
    if (!parsed) return std::unexpected(settings_unknown_style(name));
    next.style = static_cast<std::uint8_t>(*parsed);
  }
  if (const Json* timing = find_member(object, "timing"); timing != nullptr && !timing->is_null()) {
    if (!timing->is_string()) return std::unexpected(settings_not_a_string("timing", *timing));
    const std::string& name = timing->get_ref<const std::string&>();
    const auto parsed = parse_motion_timing(name);
    if (!parsed) return std::unexpected(settings_unknown_timing(name));
    next.timing = static_cast<std::uint8_t>(*parsed);
  }
  if (const Json* effects = find_member(object, "effects"); effects != nullptr && !effects->is_null()) {
    if (!effects->is_object()) return std::unexpected("effects must be an object, got " + compact(*effects));
    for (const auto& [name, value] : effects->items()) {
      const auto toggle = parse_effect_toggle(value);
      if (!toggle) return std::unexpected(settings_toggle_error("effects." + name, value));
      const auto index = settings_effect_index(name);
      if (!index) {
        return std::unexpected("unknown cursor effect `" + name +
                               "`; expected trail, glow, magnet, ripple or squish");
      }
      next.effects[*index] = static_cast<std::uint8_t>(*toggle);
    }
  }
  return next;
}

Json motion_defaults_to_json(const SavedCursorMotion& saved) {
  Json out = Json::object();
  out["style"] = std::string(motion_style_name(saved.style).value_or("signature_arc"));
  out["timing"] = std::string(motion_timing_name(saved.timing).value_or("steady"));
  Json effects = Json::object();
  for (std::size_t i = 0; i < kCursorEffectNames.size(); ++i) {
    if (saved.effects[i] == 0 || saved.effects[i] == 1) {
      effects[std::string(kCursorEffectNames[i])] = saved.effects[i] == 1;
    }
  }
  out["effects"] = std::move(effects);
  return out;
}

Json cursor_motion_settings_to_json(const CursorMotionSettings& settings) {
  Json out = Json::object();
  out["start_handle"] = settings_number(settings.start_handle);
  out["end_handle"] = settings_number(settings.end_handle);
  out["arc_size"] = settings_number(settings.arc_size);
  out["arc_flow"] = settings_number(settings.arc_flow);
  out["spring"] = settings_number(settings.spring);
  out["glide_duration_ms"] = settings_number(settings.glide_duration_ms);
  out["dwell_after_click_ms"] = settings_number(settings.dwell_after_click_ms);
  out["idle_hide_ms"] = settings_number(settings.idle_hide_ms);
  out["turn_radius"] = settings_number(settings.turn_radius);
  const auto style = motion_style_name(settings.style);
  const std::uint8_t style_byte = style ? settings.style : static_cast<std::uint8_t>(MotionStyle::signature_arc);
  out["style"] = std::string(style.value_or("signature_arc"));
  out["timing"] = std::string(motion_timing_name(settings.timing).value_or("steady"));
  Json effects = Json::object();
  for (std::size_t i = 0; i < kCursorEffectNames.size(); ++i) {
    effects[std::string(kCursorEffectNames[i])] = resolve_cursor_effect(style_byte, i, settings.effects[i]);
  }
  out["effects"] = std::move(effects);
  return out;
}

}  // namespace zor::driver::cursor
