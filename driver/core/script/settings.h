#pragma once

// The switches of the `run_script` tool. Any one of them turns the tool
// off and none turns it back on:
//   ZOR_DRIVER_DISABLE_RUN_SCRIPT reading as true,
//   ZOR_DRIVER_EXPERIMENTAL_SCRIPT reading as false,
//   "disable_run_script": true in the driver's config.json,
//   "experimental_script": false in the driver's config.json.
// Values that read as neither, members that are not JSON booleans, a
// variable that is not valid UTF-8, and a configuration file that is
// missing or cannot be taken as an object are ignored. The switches are
// read afresh at every call; nothing is cached.

#include <optional>
#include <string>
#include <string_view>

#include "driver/core/home/environment.h"

namespace zor::driver::core::script {

inline constexpr std::string_view kDisableRunScriptVariable = "ZOR_DRIVER_DISABLE_RUN_SCRIPT";
inline constexpr std::string_view kExperimentalScriptVariable = "ZOR_DRIVER_EXPERIMENTAL_SCRIPT";
inline constexpr std::string_view kDisableRunScriptKey = "disable_run_script";
inline constexpr std::string_view kExperimentalScriptKey = "experimental_script";

// True for "1", "true", "yes", "on", false for "0", "false", "no", "off"
// (Unicode white space trimmed, ASCII letters in any case), nothing for
// anything else, the empty text included.
std::optional<bool> parse_switch_value(std::string_view text);

// Nothing when `run_script` is on, else the switch that turned it off:
// "ZOR_DRIVER_DISABLE_RUN_SCRIPT=1", "ZOR_DRIVER_EXPERIMENTAL_SCRIPT=0",
// "\"disable_run_script\": true in config.json" or
// "\"experimental_script\": false in config.json". The configuration file
// is the one `environment` locates (HOME, else USERPROFILE).
std::optional<std::string> load_run_script_settings(const home::Environment& environment);
// The same over the process's environment.
std::optional<std::string> load_run_script_settings();

// Whether this build has a `run_script` tool to register (it has: the
// switches alone decide whether it is offered).
bool run_script_tool_built();

}  // namespace zor::driver::core::script
