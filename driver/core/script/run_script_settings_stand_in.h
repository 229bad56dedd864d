#pragma once

// STAND-IN for the script tool's settings, which the script module replaces
// (it reads ZOR_DRIVER_DISABLE_RUN_SCRIPT, ZOR_DRIVER_EXPERIMENTAL_SCRIPT and
// the configuration keys "disable_run_script" and "experimental_script").
// Until then nothing disables the tool; no script tool is registered anyway
// before the script module supplies one.

#include <optional>
#include <string>

namespace zor::driver::core::script {

// Nothing when `run_script` is enabled, else why it is not.
inline std::optional<std::string> load_run_script_settings() { return std::nullopt; }

}  // namespace zor::driver::core::script
