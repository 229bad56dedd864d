#pragma once

// The shell of the simulated desktop: shell links read from the simulated
// volume. A link file is a genuine shell link (the ".lnk" format: its
// header, the LinkInfo's local base path and common path suffix, and the
// string data's arguments), so fixtures hold real shortcut bytes
// (`content_hex` of a volume entry).

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "platform/files.h"
#include "platform/shell.h"
#include "platform/sim/world.h"

namespace zor::platform::sim {

// What a shell link holds that GetPath and GetArguments answer: the target
// (LinkInfo's local base path followed by its common path suffix, the
// Unicode forms when the LinkInfo has them, else the code-page bytes taken
// as Latin-1; empty without a LinkInfo or a local path) and the arguments
// (the string data's COMMAND_LINE_ARGUMENTS; empty when absent).
struct ShellLinkContents {
  std::u16string target;
  std::u16string arguments;
  friend bool operator==(const ShellLinkContents&, const ShellLinkContents&) = default;
};

// Reads a shell link's bytes; nothing when they are not one (a header that
// is not 76 bytes with the shell link class, or a structure that runs past
// the end). Bounded by the bytes given; never reads outside them.
std::optional<ShellLinkContents> parse_shell_link(std::string_view bytes);

// The largest link file Load reads; a larger one is no shell link.
inline constexpr std::size_t kMaxShellLinkBytes = 1u << 20;

class SimShell final : public Shell {
 public:
  SimShell(World& world, Files& files) : world_(world), files_(files) {}

  // Fault-plan calls "create_shell_link", then on the object
  // "shell_link_query_persist_file", "shell_link_load" (a `path` rule),
  // "shell_link_get_path" and "shell_link_get_arguments" (a `path` rule
  // aims at the loaded file). Load reads the file through the volume
  // (links followed; an open's failure answers its HRESULT form).
  HrResult<ShellLinkRef> create_shell_link() override;
  // The applications folder and the activation manager
  // (platform/sim/shell_apps.cpp): fault-plan calls
  // "create_activation_manager" (`fail` answers that HRESULT without error
  // information, `null` success without an object), "activate_application"
  // (`fail`, `null`: pid 0; blocks and delays as the plan says),
  // "create_shell_item", "shell_item_bind_to_handler",
  // "enum_shell_items_next", "shell_item_app_user_model_id",
  // "shell_item_display_name".
  ComResult<ApplicationActivationManagerRef> create_activation_manager() override;
  HrResult<ShellItemRef> create_item_from_parsing_name(std::u16string_view path) override;
  // ShellExecuteExW (platform/sim/launches.cpp): a listed program by path
  // or along PATH, or the program the "launch" section associates with the
  // document's extension or the URL's scheme; a `single_instance` program
  // already running takes it without a new process. Every call goes into
  // the launch log. Fault-plan call "shell_execute_ex" (a `path` rule aims
  // at the file; blocks and delays as the plan says).
  OsResult<ProcessHandle> shell_execute_ex(const ShellExecuteRequest& request) override;
  // The window's taskbar button keeps the one overlay text (the icon's
  // pixels are not kept): its accessibility tree and the painted taskbar
  // show it after the title (`taskbar_button_name`). Fault-plan call
  // "set_overlay_icon" (a `window` rule).
  HResult set_overlay_icon(WindowId window, std::optional<std::u16string_view> description) override;

 private:
  World& world_;
  Files& files_;
};

// The fixture's "apps_folder" section (read after `windows` and
// `packages`): the applications folder's items in enumeration order, each
// `aumid` (or `aumid_units`), `display_name` (or `…_units`), the failing
// HRESULTs `aumid_error` and `display_name_error`, `item2` (false: the item
// has no IShellItem2) and what activating its AUMID does (`activation`):
// `pid` (the process started when none of the AUMID runs; with `image`
// when it is not running), `reported_pid` (what the call answers instead),
// `foreground` (a window brought to the front, as the system does),
// `closes` (a window destroyed meanwhile), or `error` with `description`
// (the error information's text). An AUMID without an `activation` fails
// with HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND).
std::expected<void, std::string> read_apps_folder_fixture(World& world, const Json& section);

}  // namespace zor::platform::sim
