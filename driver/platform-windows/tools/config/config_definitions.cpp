// The two configuration tools' published definitions, built by hand.
#include <algorithm>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

#include "driver/core/tool/frame.h"
#include "driver/cursor/settings.h"
#include "driver/platform-windows/tools/config/config_tools.h"

namespace zor::driver::platform_windows::tools::config {
namespace {


constexpr std::string_view kConfigSetDescription =
    "Write a setting into the persistent driver config. Values take effect immediately. Pass each setting as "
    "its own field.\n\nKnown keys:\n"
    "- `capture_mode` (string: `vision` | `ax` | `som`) \u2014 DEPRECATED and ignored; `get_window_state` always "
    "returns both the UIA tree and a screenshot. Still accepted/persisted for back-compat but has no effect.\n"
    "- `max_image_dimension` (integer)\n"
    "- `cursor.motion.style`, `cursor.motion.timing`, `cursor.motion.effects.<name>` (`on`, `off`, or "
    "`default`) \u2014 saved default cursor motion for sessions started afterwards. `cursor.motion: \"default\"` "
    "clears every saved cursor motion default.\n"
    "- `cursor.badges` (`minimal` default, `verbose`, or `off`) \u2014 agent cursor badge; applies to every cursor "
    "at once.\n"
    "- `cursor.float` (float at rest and while moving), `cursor.halo` (soft glow): `on` (default), `off`, or "
    "`default`. `cursor.rotate`: `heading` (default), `lean`, `off`, or `default`. All apply to every cursor at "
    "once. The cursor never draws action marks (`cursor.marks` is retired and ignored).\n"
    "- `get_window_state.max_elements` (1 to 5000) and `get_window_state.max_depth` (1 to 25), or `0` to clear "
    "\u2014 saved defaults for `get_window_state` reads that omit the argument and pass no `query` or "
    "`full_output`. A per-call argument always wins. Applies to every session at once.\n\n"
    "Returns the full updated config in the same shape as `get_config`.";

constexpr std::string_view kConfigGetDescription =
    "Report the current persistent driver config.\n\n"
    "Pure read-only. Returns defaults when the underlying state is unset \u2014 same fallback the daemon uses at "
    "startup. Sibling to `set_config`.\n\n"
    "Current schema (Windows):\n\n"
    "  {\n"
    "    \"schema_version\": 1,\n"
    "    \"version\": \"<zor-driver package version>\",\n"
    "    \"source_sha\": \"<maintainer build commit or null>\",\n"
    "    \"platform\": \"windows\",\n"
    "    \"capture_mode\": \"ax\" | \"vision\" (DEPRECATED, ignored),\n"
    "    \"max_image_dimension\": 0,\n"
    "    \"get_window_state\": {\"max_elements\": 250, \"max_depth\": 25, \"saved\": {\"max_elements\": null, "
    "\"max_depth\": null}}\n"
    "  }\n\n"
    "`capture_mode` is deprecated and no longer affects behavior \u2014 `get_window_state` always returns both the "
    "UIA tree and a screenshot.";

// {"type": "string", "enum": values, "description": description}
Json config_string_property(std::span<const std::string_view> values, std::string_view description) {
  Json out = Json::object();
  out["type"] = "string";
  Json listed = Json::array();
  for (std::string_view value : values) listed.push_back(std::string(value));
  out["enum"] = std::move(listed);
  out["description"] = std::string(description);
  return out;
}

Json config_string_property(std::initializer_list<std::string_view> values, std::string_view description) {
  return config_string_property(std::span<const std::string_view>(values.begin(), values.size()), description);
}

std::vector<core::tool::HandBuiltProperty> config_set_properties() {
  std::vector<core::tool::HandBuiltProperty> properties;
  properties.push_back(
      {"capture_mode",
       config_string_property(
           {"ax", "vision"},
           "DEPRECATED and ignored \u2014 get_window_state always returns both the UIA tree and a screenshot. Still "
           "accepted/persisted for back-compat but has no effect. (\"som\"/\"screenshot\" still decode as deprecated "
           "aliases.)")});
  properties.push_back({"max_image_dimension",
                        core::tool::described_property("integer", "Max dimension for screenshot resizing (0 = no limit).")});
  properties.push_back(
      {"fast_path",
       config_string_property(
           {"off", "shadow", "guard", "on"},
           "Experimental fast path (default off). shadow: check cached targets at act time and report would-refuse "
           "verdicts; guard: refuse an action whose target changed since it was read (target_changed); on: guard, "
           "plus a small delta in each action result and tree-only re-reads. Runtime only, not saved; env "
           "ZOR_DRIVER_FAST_PATH seeds it at start.")});
  properties.push_back(
      {"cursor.motion.style",
       config_string_property(cursor::kMotionStyleNames,
                              "Saved default cursor motion style for new sessions. Overridden by start_session "
                              "cursor_motion and set_agent_cursor_motion; reduced motion always wins. Built-in "
                              "default: signature_arc.")});
  properties.push_back(
      {"cursor.motion.timing",
       config_string_property(cursor::kMotionTimingNames,
                              "Saved default cursor move timing for new sessions. Built-in default: steady (a 600 ms "
                              "floor on every move).")});
  for (std::string_view effect : cursor::kCursorEffectNames) {
    const std::string name(effect);
    properties.push_back({"cursor.motion.effects." + name,
                          config_string_property({"on", "off", "default"},
                                                 "Saved default for the `" + name +
                                                     "` cursor effect: on, off, or default (the style's own). Omit "
                                                     "the key to leave it unchanged.")});
  }
  properties.push_back({"cursor.motion", config_string_property({"default"}, "Pass `default` to clear every saved "
                                                                              "cursor motion default.")});
  properties.push_back(
      {"cursor.badges",
       config_string_property(
           {"minimal", "verbose", "off", "default"},
           "Agent cursor badge. minimal (default): no badge at rest; a brief chip for a foreground moment or a key "
           "combo, and the session name on hover or when two or more agent cursors are on screen. verbose: the "
           "earlier badge with the session name and delivery/target chips on every action. off: no badge. Applies "
           "immediately to every cursor.")});
  properties.push_back(
      {"cursor.marks",
       config_string_property({"on", "off", "default"},
                              "Retired and ignored: the agent cursor never draws action marks, so it is always a "
                              "plain arrow whatever the agent does. Still accepted so existing configs and callers "
                              "keep working.")});
  properties.push_back(
      {"cursor.float",
       config_string_property(
           {"on", "off", "default"},
           "Agent cursor float: a slow four-second sway, bob and slight tilt, at rest and while moving, that eases "
           "to zero on every arrival and holds there for the click, drag, drop, scroll or typing, so they land "
           "exactly upright on the hotspot. on (default). off: the cursor never floats and a resting overlay stops "
           "redrawing. Applies immediately to every cursor.")});
  properties.push_back(
      {"cursor.halo",
       config_string_property({"on", "off", "default"},
                              "Agent cursor halo: a soft glow in the cursor's colour behind the arrow, so it is "
                              "easier to follow on any background. on (default). off: no halo. Applies immediately "
                              "to every cursor.")});
  properties.push_back(
      {"cursor.rotate",
       config_string_property(
           {"off", "lean", "heading", "on", "default"},
           "Agent cursor rotation while it moves: heading (default) points the tip along the path; lean tilts the "
           "arrow at most 30 degrees toward where it is going (on is the same as heading). Both return upright "
           "before arrival, so clicks, typing and scrolling stay upright. off: the arrow always stays upright. "
           "Applies immediately to every cursor.")});

  constexpr std::uint64_t kConfigElementMaximum = 5000;
  constexpr std::uint64_t kConfigElementBuiltIn = 250;
  constexpr std::uint64_t kConfigDepthMaximum = 25;
  Json elements = Json::object();
  elements["type"] = "integer";
  elements["minimum"] = 0;
  elements["maximum"] = kConfigElementMaximum;
  const std::string fallback = std::to_string(std::min(kConfigElementMaximum, kConfigElementBuiltIn));
  elements["description"] =
      "Saved get_window_state node budget for reads that omit max_elements and pass no query or full_output: 1 to " +
      std::to_string(kConfigElementMaximum) + " (the full_output budget), or 0 to clear it and use " + fallback +
      ". A max_elements passed on the call always wins. Saved to ~/.zor-driver/config.json and applied at once.";
  properties.push_back({"get_window_state.max_elements", std::move(elements)});
  Json depth = Json::object();
  depth["type"] = "integer";
  depth["minimum"] = 0;
  depth["description"] =
      "Saved get_window_state depth cap for reads that omit max_depth and pass no query or full_output: 1 to " +
      std::to_string(kConfigDepthMaximum) + ", or 0 to clear it and use " + std::to_string(kConfigDepthMaximum) +
      ". A max_depth passed on the call always wins. Saved to ~/.zor-driver/config.json and applied at once.";
  depth["maximum"] = kConfigDepthMaximum;
  properties.push_back({"get_window_state.max_depth", std::move(depth)});
  return properties;
}

}  // namespace

const core::tool::ToolDefinition& set_config_definition() {
  static const core::tool::LazyToolDefinition lazy;
  return lazy.get([] {
    return core::tool::hand_built_definition({
        .name = kSetConfigName,
        .description = kConfigSetDescription,
        .properties = config_set_properties(),
        .annotations = {.idempotent_hint = true},
        .with_session = false,
    });
  });
}

const core::tool::ToolDefinition& get_config_definition() {
  static const core::tool::LazyToolDefinition lazy;
  return lazy.get([] {
    return core::tool::hand_built_definition({
        .name = kGetConfigName,
        .description = kConfigGetDescription,
        .annotations = {.read_only_hint = true, .idempotent_hint = true},
        .with_session = false,
    });
  });
}

}  // namespace zor::driver::platform_windows::tools::config
