#pragma once

// Where the system's own executables live, and the full path of one of
// them: programs the driver starts itself are started from there by their
// full path, never found through the search path or the current folder.

#include <optional>
#include <string>
#include <string_view>

#include "platform/system.h"

namespace zor::driver::platform_windows::win32 {

// GetSystemDirectoryW's answer, asked once more with the capacity it named
// when the first buffer was short; nothing on failure or for an empty or
// inconsistent answer.
std::optional<std::u16string> system_directory_path(platform::System& system);

// The system folder joined with `relative` ("cmd.exe",
// "WindowsPowerShell\v1.0\powershell.exe"); nothing when the folder is
// unknown.
std::optional<std::u16string> system_program_path(platform::System& system, std::u16string_view relative);

}  // namespace zor::driver::platform_windows::win32
