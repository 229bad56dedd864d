#pragma once

// The shell's plug-in commands that the page host leaves to the shell (after
// its capability check): "plugin:dialog|open", the pages' file and folder
// picker, and the window queries the shell can answer: "get_all_windows"
// (the labels), "primary_monitor" ({position, size, scaleFactor} or null),
// "available_monitors" (each {position, size, workArea, scaleFactor}),
// "cursor_position" ({x, y}, physical), "monitor_from_point" ({`x`, `y`},
// physical: the monitor holding the point, or null off every monitor, as
// MonitorFromPoint answers with MONITOR_DEFAULTTONULL),
// and of the calling window (or the one an optional `label` names)
// "scale_factor", "outer_position" ({x, y}), "outer_size" ({width, height}),
// "inner_position" (the client area's top left on the screen,
// ClientToScreen), "inner_size" (GetClientRect's width and height),
// "is_visible", "is_minimized", "is_maximized" (IsZoomed), "is_fullscreen"
// (`platform::is_full_screen`), "is_enabled", "is_always_on_top",
// "is_focused", "current_monitor" (a monitor, or null when the window is on
// none), "theme" ("dark" when the system's AppsUseLightTheme is 0, else
// "light"), "title", the fixed "is_decorated", "is_resizable",
// "is_maximizable", "is_minimizable", "is_closable", null for
// "activity_name" and "scene_identifier" (mobile systems' notions), and
// "internal_toggle_maximize" (the drag region's double click: a resizable,
// maximisable window is maximised or restored; null); a window the shell has
// not made answers "window not found". Any other plug-in name answers
// "Command NAME is not served by this shell".

#include <expected>
#include <functional>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

#include "common/json.h"
#include "platform/file_dialog.h"
#include "src/shell/dialogs.h"
#include "src/shell/shell.h"
#include "src/shell/web/page_host.h"

namespace zor::app::commands {

// The open dialog's arguments: {`options`} with `directory`, `multiple`
// (booleans), `title` (a text), `defaultPath` (a text; the desktop's dialog
// has no starting folder, so it is read and left) and `filters` (a list of
// {`name`, `extensions`}; the desktop's dialog takes one filter, the first),
// each optional, `options` itself too. Anything else fails closed with
// "invalid args `options` for command `open`: ...".
std::expected<platform::OpenFileDialog, std::string> read_open_options(const Json& args);

// What the page gets: null when nothing was picked, the list of paths for a
// `multiple` dialog, else the one path.
Json open_answer(const std::vector<std::string>& picked, bool multiple);

// The handler for `PageHostOptions::plugins`: opens the dialog on the shell's
// main thread through `dialogs` and answers once (a dialog that closed
// without an answer, or a shell that has ended, answers an error).
// The served window query a full name asks ("scale_factor"), or none.
std::optional<std::string> window_query_name(std::string_view command);

std::function<void(shell::web::PageCall, shell::web::Reply)> shell_plugins(shell::Shell& shell,
                                                                          shell::Dialogs& dialogs);

}  // namespace zor::app::commands
