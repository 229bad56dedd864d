#include "driver/platform-windows/tools/config/config_tools.h"

#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "driver/contract/inputs/click.h"
#include "driver/core/daemon/health.h"
#include "driver/core/home/config_file.h"
#include "driver/core/window_state/defaults.h"
#include "driver/cursor/settings.h"
#include "driver/platform-windows/tools/agent_cursor_enabled.h"
#include "driver/platform-windows/state/tool_materials.h"

namespace zor::driver::platform_windows::tools::config {
namespace {

using contract::ToolResult;
using cursor::CursorVisualOption;

constexpr std::string_view kConfigNoHome = "$HOME is not set";
constexpr std::string_view kConfigCursorOptionsWriteFailure = "failed to persist cursor options: ";
constexpr std::string_view kConfigNoKnownField = "set_config did not contain a known field.";
constexpr std::string_view kConfigMotionKey = "cursor.motion";
constexpr std::string_view kConfigBadgesKey = "cursor.badges";
constexpr std::string_view kConfigMarksKey = "cursor.marks";
constexpr std::string_view kConfigCaptureModeKey = "capture_mode";
constexpr std::string_view kConfigMaxImageDimensionKey = "max_image_dimension";
constexpr std::string_view kConfigFastPathKey = "fast_path";
// The three display options, in the order they are checked.
constexpr std::string_view kConfigVisualKeys[] = {"cursor.float", "cursor.rotate", "cursor.halo"};
constexpr std::string_view kConfigRotateNames[] = {"off", "lean", "heading"};
constexpr std::string_view kConfigBadgeNames[] = {"minimal", "verbose", "off"};

const core::window_state::WindowStateDefaultLimits kConfigWindowStateLimits{.max_depth = 25, .max_elements = 5000};

const core::home::Environment& config_environment(const ConfigToolsEnv& env) {
  return env.environment != nullptr ? *env.environment : core::home::process_environment();
}

cursor::CursorAppearance& config_appearance(const ConfigToolsEnv& env) {
  return env.appearance != nullptr ? *env.appearance : cursor::live_cursor_appearance();
}

core::hints::FastPathSwitch& config_fast_path(const ConfigToolsEnv& env) {
  return env.fast_path != nullptr ? *env.fast_path : core::hints::fast_path_switch();
}

core::hints::FastPathMode config_fast_path_mode(const ConfigToolsEnv& env) {
  return config_fast_path(env).enabled(config_environment(env));
}

ToolResult config_error(std::string message) { return contract::tool_error_result_from_string(std::move(message)); }

// "✅ " and the object with two-space indentation (compact when it cannot
// be written so), the object as structured content.
ToolResult config_answer(Json object) {
  std::string text;
  try {
    text = object.dump(2);
  } catch (const Json::exception&) {
    text = compact(object);
  }
  return contract::tool_result_set_structured(contract::tool_result_text("\u2705 " + text), std::move(object));
}

// The members both answers begin with.
Json config_object_head(const state::PlatformConfig& settings) {
  Json object = Json::object();
  object["schema_version"] = 1;
  object["version"] = std::string(core::daemon::kDriverVersion);
  object["source_sha"] = nullptr;
  object["platform"] = "windows";
  object["capture_mode"] = settings.capture_mode;
  object["max_image_dimension"] = settings.max_image_dimension;
  return object;
}

// A non-negative JSON integer, whatever its size; nothing for anything
// else (floats, numbers past 64 bits, which the reader keeps as floats).
std::optional<std::uint64_t> config_whole_number(const Json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  }
  return std::nullopt;
}

bool config_is_motion_key(std::string_view key) {
  return key == kConfigMotionKey || (key.size() > kConfigMotionKey.size() && key.starts_with(kConfigMotionKey) &&
                               key[kConfigMotionKey.size()] == '.');
}

// The document's "cursor" object: made when missing, and in place of a
// value that is not an object.
Json& config_cursor_object(Json& document) {
  Json& cursor = document["cursor"];
  if (!cursor.is_object()) cursor = Json::object();
  return cursor;
}

void config_drop_empty_cursor(Json& document) {
  const auto cursor = document.find("cursor");
  if (cursor != document.end() && cursor->is_object() && cursor->empty()) document.erase(cursor);
}

// The saved motion as the file holds it: "style" and "timing" when saved,
// "effects" when at least one effect is forced.
Json config_motion_object(const cursor::SavedCursorMotion& saved) {
  Json motion = Json::object();
  if (const auto style = cursor::motion_style_name(saved.style)) motion["style"] = std::string(*style);
  if (const auto timing = cursor::motion_timing_name(saved.timing)) motion["timing"] = std::string(*timing);
  Json effects = cursor::motion_defaults_to_json(saved).at("effects");
  if (!effects.empty()) motion["effects"] = std::move(effects);
  return motion;
}

// One motion key: checked, then applied to the saved motion as the file
// holds it under the writers' lock, and made live once written.
std::optional<ToolResult> config_write_motion_key(const ConfigToolsEnv& env, const std::optional<std::string>& location,
                                           const std::string& key, const Json& value) {
  if (!location) return config_error(std::string(kConfigNoHome));
  // The value's own check first: a refused value is its message whatever
  // the file holds.
  cursor::SavedCursorMotion scratch;
  if (auto checked = cursor::validate_cursor_motion_config(scratch, key, value); !checked) {
    return config_error(std::move(checked.error()));
  }
  cursor::SavedCursorMotion next;
  auto written = core::home::update_driver_config(
      location,
      [&](Json& document) -> std::expected<void, std::string> {
        next = cursor::saved_cursor_motion_of(document);
        if (auto applied = cursor::validate_cursor_motion_config(next, key, value); !applied) return applied;
        Json motion = config_motion_object(next);
        Json& section = config_cursor_object(document);
        if (motion.empty()) {
          section.erase("motion");
        } else {
          section["motion"] = std::move(motion);
        }
        config_drop_empty_cursor(document);
        return {};
      },
      "failed to persist " + key + ": ", [&] { config_appearance(env).set_saved_motion(next); });
  if (!written) return config_error(std::move(written.error()));
  return std::nullopt;
}

std::optional<ToolResult> config_write_badge(const ConfigToolsEnv& env, const std::optional<std::string>& location,
                                      const Json& value) {
  if (!location) return config_error(std::string(kConfigNoHome));
  const auto mode = cursor::parse_cursor_badge_mode(value);
  if (!mode) return config_error(mode.error());
  auto written = core::home::update_driver_config(
      location,
      [&](Json& document) -> std::expected<void, std::string> {
        Json& section = config_cursor_object(document);
        if (*mode == cursor::CursorBadgeMode::unsaved) {
          section.erase("badges");
        } else {
          section["badges"] = std::string(kConfigBadgeNames[static_cast<std::size_t>(*mode)]);
        }
        config_drop_empty_cursor(document);
        return {};
      },
      // Unsaved is stored as minimal.
      kConfigCursorOptionsWriteFailure, [&] { config_appearance(env).set_badge_mode(*mode); });
  if (!written) return config_error(std::move(written.error()));
  return std::nullopt;
}

// Float, rotation and halo, with the retired marks; `wrote` says whether
// one of the three was given.
std::optional<ToolResult> config_write_display_options(const ConfigToolsEnv& env, const std::optional<std::string>& location,
                                                const Json& arguments, bool& wrote) {
  struct Given {
    std::string_view file_key;
    cursor::CursorVisualSetting setting;
  };
  const Json* marks = find_member(arguments, kConfigMarksKey);
  bool any = false;
  for (std::string_view key : kConfigVisualKeys) any = any || find_member(arguments, key) != nullptr;
  if (!any && marks == nullptr) return std::nullopt;
  if (!location) return config_error(std::string(kConfigNoHome));
  // The marks are checked and otherwise change nothing.
  if (marks != nullptr && !cursor::parse_effect_toggle(*marks)) {
    return config_error(std::string(kConfigMarksKey) + " must be on, off or default, got " + compact(*marks));
  }
  std::vector<Given> given;
  for (std::string_view key : kConfigVisualKeys) {
    const Json* value = find_member(arguments, key);
    if (value == nullptr) continue;
    auto setting = cursor::validate_cursor_visual_key(key, *value);
    if (!setting) return config_error(std::move(setting.error()));
    given.push_back({key.substr(std::string_view("cursor.").size()), *setting});
  }
  if (!given.empty()) {
    wrote = true;
    auto written = core::home::update_driver_config(
        location,
        [&](Json& document) -> std::expected<void, std::string> {
          Json& section = config_cursor_object(document);
          for (const Given& item : given) {
            const std::string name(item.file_key);
            if (item.setting.is_default) {
              section.erase(name);
            } else if (item.setting.option == CursorVisualOption::rotate) {
              section[name] = std::string(kConfigRotateNames[item.setting.value]);
            } else {
              section[name] = item.setting.value == 1;
            }
          }
          config_drop_empty_cursor(document);
          return {};
        },
        kConfigCursorOptionsWriteFailure,
        [&] { config_appearance(env).set_display_options(cursor::read_saved_cursor_visuals(location)); });
    if (!written) return config_error(std::move(written.error()));
  } else {
    // What the file holds after the marks alone, read as a writer would.
    const std::lock_guard lock(core::home::driver_config_write_mutex());
    config_appearance(env).set_display_options(cursor::read_saved_cursor_visuals(location));
  }
  return std::nullopt;
}

// One top-level key, made live once written.
std::optional<ToolResult> config_write_top_level(const std::optional<std::string>& location, std::string_view key,
                                          const Json& value) {
  if (auto written = core::home::set_driver_config_key(location, key, value); !written) {
    return config_error("failed to persist " + std::string(key) + ": " + written.error());
  }
  return std::nullopt;
}

bool config_names_window_state(const Json& arguments) {
  return find_member(arguments, core::window_state::kMaxElementsSetting) != nullptr ||
         find_member(arguments, core::window_state::kMaxDepthSetting) != nullptr;
}

// The configuration object both tools answer with, for the session the
// arguments name; the caller holds the run lock.
Json config_report(const ConfigToolsEnv& env, const Json& arguments) {
  const state::LiveDriverConfig& live = *env.state->live_config;
  const std::string label = contract::inputs::session_label_from_arguments(arguments).value_or(std::string());
  const bool enabled = env.cursor_enabled ? env.cursor_enabled(label) : agent_cursor_enabled_for_session(label);

  // The cursor settings as the file holds them, read once: not the live
  // values, which start from the built-in ones at every start.
  Json document = Json::object();
  if (const auto location = cursor::driver_config_path(config_environment(env))) {
    if (auto read = core::home::read_driver_config_document(*location)) document = std::move(*read);
  }
  const cursor::CursorDisplayOptions visuals = cursor::saved_cursor_visuals_of(document);
  std::string badge(kConfigBadgeNames[0]);
  if (const Json* saved = find_member(document, "cursor"); saved != nullptr && saved->is_object()) {
    if (const Json* value = find_member(*saved, "badges")) {
      const auto mode = cursor::parse_cursor_badge_mode(*value);
      if (mode && *mode != cursor::CursorBadgeMode::unsaved) badge = kConfigBadgeNames[static_cast<std::size_t>(*mode)];
    }
  }
  Json saved_cursor = Json::object();
  saved_cursor["float"] = visuals.float_enabled == 1;
  saved_cursor["rotate"] = std::string(kConfigRotateNames[visuals.rotate < 3 ? visuals.rotate : cursor::kRotateHeading]);
  saved_cursor["halo"] = visuals.halo == 1;
  saved_cursor["motion"] = cursor::motion_defaults_to_json(cursor::saved_cursor_motion_of(document));
  saved_cursor["badges"] = std::move(badge);

  Json object = config_object_head(live.settings().read());
  object["agent_cursor"] = Json{{"enabled", enabled}};
  object["cursor"] = std::move(saved_cursor);
  object["get_window_state"] = core::window_state::window_state_defaults_report();
  object["fast_path"] = std::string(core::hints::fast_path_mode_name(config_fast_path_mode(env)));
  return object;
}

}  // namespace

ToolResult set_config_run(const ConfigToolsEnv& env, const Json& arguments) {
  static const Json kNoArguments = Json::object();
  const Json& given = arguments.is_object() ? arguments : kNoArguments;
  const state::LiveDriverConfig& live = *env.state->live_config;

  // 1. The retired key ends the call before anything happens.
  if (given.contains("capture_scope")) {
    return contract::tool_result_set_structured(
        config_error("config key 'capture_scope' is retired; select a window or desktop target on each action"),
        Json{{"code", "config_key_retired"}, {"key", "capture_scope"}, {"replacement", "action.target"}});
  }
  // 2. The values checked before anything is written: the window-state
  // defaults, and a screenshot limit that would not fit its 32 bits (it
  // would otherwise be cut to its low bits live and saved whole).
  for (std::string_view key : {core::window_state::kMaxElementsSetting, core::window_state::kMaxDepthSetting}) {
    if (const Json* value = find_member(given, key)) {
      if (auto checked = core::window_state::validate_window_state_default(key, *value, kConfigWindowStateLimits); !checked) {
        return config_error(std::move(checked.error()));
      }
    }
  }
  const Json* dimension_value = find_member(given, kConfigMaxImageDimensionKey);
  const std::optional<std::uint64_t> dimension =
      dimension_value != nullptr ? config_whole_number(*dimension_value) : std::nullopt;
  if (dimension && *dimension > std::numeric_limits<std::uint32_t>::max()) {
    return config_error("max_image_dimension must be a whole number from 0 to 4294967295, got " +
                        std::to_string(*dimension));
  }

  const std::optional<std::string> location = cursor::driver_config_path(config_environment(env));
  bool changed = false;

  // 3. The cursor motion keys, in the order given.
  {
    const std::lock_guard motion_writes(live.motion_writes());
    for (const auto& [key, value] : given.items()) {
      if (!config_is_motion_key(key)) continue;
      changed = true;
      if (auto failed = config_write_motion_key(env, location, key, value)) return std::move(*failed);
    }
  }

  // 4. The rest under the run lock, to the answer.
  const std::unique_lock run(live.run_lock());
  // 5. The badge.
  if (const Json* badge = find_member(given, kConfigBadgesKey)) {
    changed = true;
    if (auto failed = config_write_badge(env, location, *badge)) return std::move(*failed);
  }
  // 6. Float, rotation, halo and the retired marks.
  if (auto failed = config_write_display_options(env, location, given, changed)) return std::move(*failed);
  // 7. The window-state defaults (written, reloaded and made live).
  if (config_names_window_state(given)) {
    changed = true;
    auto persisted = core::window_state::persist_window_state_defaults(given, kConfigWindowStateLimits, location);
    if (!persisted) return config_error(std::move(persisted.error()));
  }
  // 8. The capture mode: any string.
  state::SharedPlatformConfig& settings = live.settings();
  if (const Json* mode = find_member(given, kConfigCaptureModeKey); mode != nullptr && mode->is_string()) {
    changed = true;
    if (auto failed = config_write_top_level(location, kConfigCaptureModeKey, *mode)) return std::move(*failed);
    settings.set_capture_mode(mode->get<std::string>());
  }
  // 9. The screenshot limit: a whole number that fits 32 bits.
  if (dimension) {
    changed = true;
    if (auto failed = config_write_top_level(location, kConfigMaxImageDimensionKey, *dimension)) return std::move(*failed);
    settings.set_max_image_dimension(static_cast<std::uint32_t>(*dimension));
  }
  // 10. The fast-path mode, never saved.
  if (const Json* fast_path = find_member(given, kConfigFastPathKey)) {
    const auto mode = core::hints::fast_path_mode_from_config(*fast_path);
    if (!mode) return config_error(mode.error());
    config_fast_path(env).store(*mode);
    changed = true;
  }
  // 11.
  if (!changed) return config_error(std::string(kConfigNoKnownField));

  // 12. The configuration as it now stands, exactly as get_config reads it
  // next for the calling session (its agent cursor, the saved cursor block).
  return config_answer(config_report(env, given));
}

ToolResult get_config_run(const ConfigToolsEnv& env, const Json& arguments) {
  const state::LiveDriverConfig& live = *env.state->live_config;
  const std::shared_lock run(live.run_lock());
  return config_answer(config_report(env, arguments));
}

std::unique_ptr<core::tool::Tool> make_get_config_tool(const state::ToolMaterials& materials) {
  return std::make_unique<GetConfigTool>(ConfigToolsEnv{materials.state});
}

std::unique_ptr<core::tool::Tool> make_set_config_tool(const state::ToolMaterials& materials) {
  return std::make_unique<SetConfigTool>(ConfigToolsEnv{materials.state});
}

}  // namespace zor::driver::platform_windows::tools::config
