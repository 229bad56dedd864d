#pragma once

// Installed cursor themes: artifacts the person installed, one file per
// theme named "{id}.zor-theme", in the folder `ZOR_DRIVER_CURSOR_THEME_DIR`
// (an absolute path of this host) or else "Zor Driver/cursor-themes" in
// the local data folder (LOCALAPPDATA, else this host's per-user data
// folder). Agents name a theme by id only; "zor.default" is always the
// built-in theme and no file can replace it.
//
// A process-wide cache keeps every theme loaded, for the life of the
// process: a file changed or deleted after its theme was loaded is not read
// again, a failed load is not remembered. Its mutex is held only for the
// lookup and the insertion; reading and decoding run without it.

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "driver/core/home/environment.h"
#include "driver/core/home/paths.h"
#include "driver/cursor/theme/artifact.h"

namespace zor::driver::cursor {

inline constexpr std::string_view kCursorThemeDirVariable = "ZOR_DRIVER_CURSOR_THEME_DIR";
inline constexpr std::string_view kCursorThemeFileSuffix = ".zor-theme";

// The theme folder `environment` names, with `rules`' local data fallback
// when LOCALAPPDATA is unset.
std::expected<std::string, CursorThemeError> installed_cursor_theme_folder(const core::home::Environment& environment,
                                                                           const core::home::PathRules& rules);

using SharedCursorTheme = std::shared_ptr<const CursorTheme>;

std::expected<SharedCursorTheme, CursorThemeError> load_installed_cursor_theme(
    std::string_view id, const core::home::Environment& environment, const core::home::PathRules& rules);
// The process's environment and this host's rules.
std::expected<SharedCursorTheme, CursorThemeError> load_installed_cursor_theme(std::string_view id);

}  // namespace zor::driver::cursor
