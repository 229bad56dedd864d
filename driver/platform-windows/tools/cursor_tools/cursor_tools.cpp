#include "driver/platform-windows/tools/cursor_tools/cursor_tools.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "driver/contract/inputs/click.h"
#include "driver/cursor/settings.h"
#include "driver/platform-windows/overlay/state.h"
#include "driver/platform-windows/state/tool_materials.h"

namespace zor::driver::platform_windows::tools::cursor_tools {
namespace {

using contract::ToolResult;
namespace oc = overlay::overlay_command;
namespace action = overlay::cursor_action;

constexpr std::string_view kNoSession = "`session` is required for agent cursor controls.";
constexpr std::string_view kDefaultRecord = "default";
constexpr std::string_view kDefaultThemeVersion = "2.0.0";
constexpr std::string_view kDefaultThemeProfile = "zor-driver-actions-v2";

constexpr std::array<std::string_view, 12> kActionNames{"idle", "observe", "click",    "drag",     "scroll", "text",
                                                        "key",  "navigate", "app",     "transfer", "record", "system"};

overlay::OverlayHost& host_of(const CursorToolsEnv& env) { return env.host ? *env.host : overlay::overlay_host(); }

ToolResult error_text(std::string text) { return contract::tool_error_result_from_string(std::move(text)); }

ToolResult answer(std::string text, Json structured) {
  return contract::tool_result_set_structured(contract::tool_result_text(std::move(text)), std::move(structured));
}

std::optional<bool> boolean_member(const Json& arguments, std::string_view key) {
  if (!arguments.is_object()) return std::nullopt;
  const Json* value = find_member(arguments, key);
  if (value == nullptr || !value->is_boolean()) return std::nullopt;
  return value->get<bool>();
}

// A command posted while no overlay runs is dropped: the refusal says so
// before anything changes.
std::optional<ToolResult> refuse_without_overlay(overlay::OverlayHost& host, const std::string& label) {
  if (host.started()) return std::nullopt;
  return error_text(std::string(kOverlayNotRunningText) + label + "'.");
}

std::string_view action_name(std::uint8_t code) {
  return code < kActionNames.size() ? kActionNames[code] : kActionNames[0];
}

std::string_view action_phase(std::uint8_t code) {
  switch (code) {
    case action::drag:
    case action::text:
      return "sustain";
    case action::click:
    case action::key:
    case action::navigate:
    case action::app:
    case action::system:
      return "one_shot";
    default:
      return "loop";
  }
}

std::string_view reduced_motion_name(contract::cursor::CursorReducedMotion policy) {
  switch (policy) {
    case contract::cursor::CursorReducedMotion::on:
      return "on";
    case contract::cursor::CursorReducedMotion::off:
      return "off";
    default:
      return "auto";
  }
}

// What the read copies out of one overlay record.
struct VisualCopy {
  std::string theme_id{cursor::kBuiltInCursorThemeId};
  std::string version{kDefaultThemeVersion};
  std::string profile{kDefaultThemeProfile};
  std::optional<std::string> fallback;
  std::optional<std::string_view> delivery;
  std::optional<std::string_view> target_kind;
  std::string_view reduced_motion = "auto";
  std::uint8_t requested = action::idle;
  std::uint8_t resolved = action::idle;
  double elapsed = 0;
  std::uint64_t preempted = 0;
};

const overlay::OverlayCursor* record_or_default(const std::optional<overlay::OverlayState>& state,
                                                std::string_view label) {
  if (!state) return nullptr;
  if (const auto* own = overlay::overlay_cursor_get(*state, label)) return own;
  return overlay::overlay_cursor_get(*state, kDefaultRecord);
}

}  // namespace

std::uint64_t cursor_animation_frame(std::uint8_t code, double t) {
  const auto wrapped = [](double value, double period) {
    double m = std::fmod(value, period);
    if (m < 0) m += period;
    return m;
  };
  double m = 0;
  switch (code) {
    case action::idle:
      m = wrapped(t, 4.0);
      break;
    case action::click:
      m = std::min(t, 0.67);
      break;
    case action::key:
    case action::navigate:
    case action::app:
    case action::system:
      m = std::min(t, 1.6);
      break;
    default:
      m = wrapped(t, 1.6);
      break;
  }
  const double frame = std::floor(m * 30.0);
  if (!(frame > 0)) return 0;  // also NaN
  if (frame >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint64_t>(frame);
}

ToolResult set_agent_cursor_enabled_run(const CursorToolsEnv& env, const Json& arguments) {
  const auto enabled = boolean_member(arguments, "enabled");
  if (!enabled) return error_text("Missing required boolean field `enabled`.");
  const auto label = contract::inputs::session_label_from_arguments(arguments);
  if (!label) return error_text(std::string(kNoSession));
  overlay::OverlayHost& host = host_of(env);
  if (auto refused = refuse_without_overlay(host, *label)) return std::move(*refused);
  env.registry->set_enabled(*label, *enabled);
  host.post_command(*label, oc::SetEnabled{*enabled});
  Json structured = Json::object();
  structured["session"] = *label;
  structured["enabled"] = *enabled;
  return answer("Agent cursor for session '" + *label + "' " + (*enabled ? "enabled." : "disabled."),
                std::move(structured));
}

ToolResult set_agent_cursor_badge_run(const CursorToolsEnv& env, const Json& arguments) {
  const auto show = boolean_member(arguments, "show_session_label");
  if (!show) return error_text("Missing required boolean field `show_session_label`.");
  const auto label = contract::inputs::session_label_from_arguments(arguments);
  if (!label) return error_text(std::string(kNoSession));
  overlay::OverlayHost& host = host_of(env);
  if (auto refused = refuse_without_overlay(host, *label)) return std::move(*refused);
  host.post_command(*label, oc::ShowBadge{*show});
  Json structured = Json::object();
  structured["session"] = *label;
  structured["badge"] = Json{{"show_session_label", *show}};
  return answer("Agent cursor session label for session '" + *label + "' " + (*show ? "shown." : "hidden."),
                std::move(structured));
}

ToolResult set_agent_cursor_theme_run(const CursorToolsEnv& env, const Json& arguments) {
  const Json* theme_member = arguments.is_object() ? find_member(arguments, "theme_id") : nullptr;
  if (theme_member == nullptr || !theme_member->is_string()) {
    return error_text("Missing required string field `theme_id`.");
  }
  const std::string theme_id = theme_member->get<std::string>();
  const auto label = contract::inputs::session_label_from_arguments(arguments);
  if (!label) return error_text(std::string(kNoSession));
  auto loaded = env.load_theme ? env.load_theme(theme_id) : cursor::load_installed_cursor_theme(theme_id);
  if (!loaded || *loaded == nullptr) {
    const std::string reason = loaded ? std::string("the theme is empty") : loaded.error().plain();
    return error_text("Cursor theme '" + theme_id + "' cannot be selected: " + reason);
  }
  std::optional<std::string_view> policy_text;
  if (const Json* policy = find_member(arguments, "reduced_motion"); policy != nullptr && policy->is_string()) {
    policy_text = policy->get_ref<const std::string&>();
  }
  const auto policy = cursor::reduced_motion_from_text(policy_text);
  overlay::OverlayHost& host = host_of(env);
  if (auto refused = refuse_without_overlay(host, *label)) return std::move(*refused);
  env.registry->set_theme(*label, theme_id, policy);
  // The overlay's flag: on and off as asked, auto the overlay's default.
  std::uint8_t reduced = host.with_state([](const std::optional<overlay::OverlayState>& state) -> std::uint8_t {
    return state ? state->default_settings.reduced_motion : 0;
  });
  if (policy == contract::cursor::CursorReducedMotion::on) reduced = 1;
  if (policy == contract::cursor::CursorReducedMotion::off) reduced = 0;
  host.post_command(*label, oc::SetTheme{theme_id, reduced});
  Json theme = Json::object();
  theme["id"] = theme_id;
  theme["version"] = (*loaded)->version;
  theme["profile"] = (*loaded)->profile;
  theme["reduced_motion"] = reduced_motion_name(policy);
  theme["fallback"] = nullptr;
  Json structured = Json::object();
  structured["session"] = *label;
  structured["theme"] = std::move(theme);
  return answer("Agent cursor theme for session '" + *label + "' set to '" + theme_id + "'.", std::move(structured));
}

ToolResult set_agent_cursor_motion_run(const CursorToolsEnv& env, const Json& arguments) {
  const auto label = contract::inputs::session_label_from_arguments(arguments);
  if (!label) return error_text(std::string(kNoSession));
  overlay::OverlayHost& host = host_of(env);
  cursor::CursorMotionSettings next = overlay::agent_cursor_config_for_session(host, *label);
  struct Field {
    std::string_view key;
    double cursor::CursorMotionSettings::* member;
    double low;
    double high;
  };
  static constexpr std::array<Field, 9> kFields{{
      {"start_handle", &cursor::CursorMotionSettings::start_handle, 0, 1},
      {"end_handle", &cursor::CursorMotionSettings::end_handle, 0, 1},
      {"arc_size", &cursor::CursorMotionSettings::arc_size, 0, 1},
      {"arc_flow", &cursor::CursorMotionSettings::arc_flow, -1, 1},
      {"spring", &cursor::CursorMotionSettings::spring, 0.3, 1},
      {"glide_duration_ms", &cursor::CursorMotionSettings::glide_duration_ms, 0, 5000},
      {"dwell_after_click_ms", &cursor::CursorMotionSettings::dwell_after_click_ms, 0, 5000},
      {"idle_hide_ms", &cursor::CursorMotionSettings::idle_hide_ms, 0, 60000},
      {"turn_radius", &cursor::CursorMotionSettings::turn_radius, 1, 1000},
  }};
  for (const Field& field : kFields) {
    double value = next.*field.member;
    if (arguments.is_object()) {
      if (const Json* given = find_member(arguments, field.key); given != nullptr && given->is_number()) {
        value = given->get<double>();
      }
    }
    next.*field.member = std::min(std::max(value, field.low), field.high);
  }
  next.settle_ms = std::min(std::max(next.settle_ms, 0.0), 5000.0);
  auto parsed = cursor::parse_cursor_motion_config(next, arguments);
  if (!parsed) return error_text(std::move(parsed.error()));
  if (auto refused = refuse_without_overlay(host, *label)) return std::move(*refused);
  host.post_command(*label, oc::SetMotion{*parsed});
  Json structured = Json::object();
  structured["session"] = *label;
  structured["motion"] = cursor::cursor_motion_settings_to_json(*parsed);
  return answer("Agent cursor motion updated for session '" + *label + "'.", std::move(structured));
}

ToolResult get_agent_cursor_state_run(const CursorToolsEnv& env, const Json& arguments) {
  const auto label = contract::inputs::session_label_from_arguments(arguments);
  if (!label) return error_text(std::string(kNoSession));
  overlay::OverlayHost& host = host_of(env);
  // Four reads of the overlay's state, one lock each.
  const bool enabled = overlay::agent_cursor_enabled_for_session(host, *label);
  const cursor::CursorMotionSettings motion = overlay::agent_cursor_config_for_session(host, *label);
  const bool badge = host.with_state([&](const std::optional<overlay::OverlayState>& state) {
    const auto* record = record_or_default(state, *label);
    return record ? record->show_badge : true;
  });
  const VisualCopy visual = host.with_state([&](const std::optional<overlay::OverlayState>& state) {
    VisualCopy copy;
    const auto* record = record_or_default(state, *label);
    if (record == nullptr || !record->shown) return copy;
    if (record->theme) {
      copy.theme_id = record->theme->id;
      copy.version = record->theme->version;
      copy.profile = record->theme->profile;
    }
    copy.fallback = record->theme_warning;
    if (record->visual_state == 0) copy.delivery = "background";
    if (record->visual_state == 1) copy.delivery = "foreground";
    if (record->visual_variant == 0) copy.target_kind = "ax";
    if (record->visual_variant == 1) copy.target_kind = "pixel";
    if (record->visual_variant == 2) copy.target_kind = "browser";
    // The overlay keeps a flag: reduced motion on, or left to the host.
    copy.reduced_motion = record->reduced_motion == 1 ? "on" : "auto";
    copy.requested = record->requested_action;
    copy.resolved = record->action;
    copy.elapsed = record->state_time;
    copy.preempted = record->preempted_count;
    return copy;
  });
  // The registry after the overlay, alone.
  const auto entry = env.registry->get(*label);

  Json structured = Json::object();
  structured["session"] = *label;
  structured["enabled"] = enabled;
  // A point with a member that is not finite is no point: the contract's
  // point holds two numbers, so the whole position is null.
  if (entry && entry->position && std::isfinite(entry->position->x) && std::isfinite(entry->position->y)) {
    structured["position"] = Json{{"x", entry->position->x}, {"y", entry->position->y}};
  } else {
    structured["position"] = nullptr;
  }
  Json theme = Json::object();
  theme["id"] = visual.theme_id;
  theme["version"] = visual.version;
  theme["profile"] = visual.profile;
  theme["reduced_motion"] = visual.reduced_motion;
  theme["fallback"] = visual.fallback ? Json(*visual.fallback) : Json(nullptr);
  structured["theme"] = std::move(theme);
  Json modifiers = Json::array();
  if (visual.delivery) modifiers.push_back(*visual.delivery);
  if (visual.target_kind) modifiers.push_back(*visual.target_kind);
  Json state = Json::object();
  state["requested_action"] = action_name(visual.requested);
  state["resolved_action"] = action_name(visual.resolved);
  state["modifiers"] = std::move(modifiers);
  state["phase"] = action_phase(visual.resolved);
  state["frame"] = cursor_animation_frame(visual.resolved, visual.elapsed);
  state["preempted_count"] = visual.preempted;
  structured["visual_state"] = std::move(state);
  structured["motion"] = cursor::cursor_motion_settings_to_json(motion);
  structured["badge"] = Json{{"show_session_label", badge}};
  return answer("Agent cursor state for session '" + *label + "'.", std::move(structured));
}

const core::tool::ToolDefinition& cursor_tool_definition(std::string_view name) {
  static const std::array<core::tool::ToolDefinition, 5> definitions = [] {
    const auto& catalog = core::tool::process_contract_catalog();
    return std::array<core::tool::ToolDefinition, 5>{
        core::tool::definition_from_contract(catalog, "set_agent_cursor_enabled"),
        core::tool::definition_from_contract(catalog, "set_agent_cursor_motion"),
        core::tool::definition_from_contract(catalog, "get_agent_cursor_state"),
        core::tool::definition_from_contract(catalog, "set_agent_cursor_theme"),
        core::tool::definition_from_contract(catalog, "set_agent_cursor_badge")};
  }();
  for (const auto& definition : definitions) {
    if (definition.name == name) return definition;
  }
  return definitions[0];
}

std::unique_ptr<core::tool::Tool> make_cursor_tool(std::string_view name, CursorToolsEnv env) {
  struct Row {
    std::string_view name;
    CursorTool::Run run;
  };
  static constexpr std::array<Row, 5> kRows{{{"set_agent_cursor_enabled", set_agent_cursor_enabled_run},
                                             {"set_agent_cursor_motion", set_agent_cursor_motion_run},
                                             {"get_agent_cursor_state", get_agent_cursor_state_run},
                                             {"set_agent_cursor_theme", set_agent_cursor_theme_run},
                                             {"set_agent_cursor_badge", set_agent_cursor_badge_run}}};
  for (const Row& row : kRows) {
    if (row.name == name) return std::make_unique<CursorTool>(row.name, row.run, std::move(env));
  }
  return nullptr;
}

std::unique_ptr<core::tool::Tool> make_set_agent_cursor_enabled_tool(const state::ToolMaterials& materials) {
  return make_cursor_tool("set_agent_cursor_enabled", {nullptr, materials.state->cursor_registry, {}});
}

std::unique_ptr<core::tool::Tool> make_set_agent_cursor_motion_tool(const state::ToolMaterials& materials) {
  return make_cursor_tool("set_agent_cursor_motion", {nullptr, materials.state->cursor_registry, {}});
}

std::unique_ptr<core::tool::Tool> make_get_agent_cursor_state_tool(const state::ToolMaterials& materials) {
  return make_cursor_tool("get_agent_cursor_state", {nullptr, materials.state->cursor_registry, {}});
}

std::unique_ptr<core::tool::Tool> make_set_agent_cursor_theme_tool(const state::ToolMaterials& materials) {
  return make_cursor_tool("set_agent_cursor_theme", {nullptr, materials.state->cursor_registry, {}});
}

std::unique_ptr<core::tool::Tool> make_set_agent_cursor_badge_tool(const state::ToolMaterials& materials) {
  return make_cursor_tool("set_agent_cursor_badge", {nullptr, materials.state->cursor_registry, {}});
}

}  // namespace zor::driver::platform_windows::tools::cursor_tools
