#pragma once

// Starting applications for the person on the simulated desktop:
// ShellExecuteExW (a program, a document through its extension's
// association, a URL through its scheme's, a bare name along PATH),
// CreateProcessW and CreateProcessAsUserW with a command line, GetProcessId,
// the driver's elevation and the standard-user token steps, the foreground
// lock, and the log of every launch call.

#include <cstdint>
#include <deque>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/json.h"
#include "platform/handles.h"
#include "platform/processes.h"

namespace zor::platform::sim {

struct World;
struct SimProgram;

// ERROR_NO_ASSOCIATION: no program opens that document or URL.
inline constexpr std::uint32_t kNoAssociation = 1155;

// One launch call as it was made, started or not.
struct LaunchRecord {
  enum class Kind { shell_execute, create_process, create_process_as_user };
  Kind kind = Kind::shell_execute;
  // ShellExecuteExW: cbSize, fMask, the verb, lpFile, lpParameters,
  // lpDirectory, nShow.
  std::uint32_t size = 0;
  std::uint32_t mask = 0;
  std::optional<std::u16string> verb;
  std::u16string file;  // lpFile, or the application name of a CreateProcess call
  std::optional<std::u16string> parameters;
  std::optional<std::u16string> directory;
  std::int32_t show = 0;  // nShow, or wShowWindow
  // CreateProcessW / CreateProcessAsUserW: the command line, STARTUPINFOW's
  // cb and dwFlags, the creation flags, the token's integrity level.
  std::u16string command_line;
  std::uint32_t startup_flags = 0;
  std::uint32_t creation_flags = 0;
  std::optional<std::uint32_t> token_integrity;
  // What came of it: the process started (0: none), the code it failed
  // with (0: it succeeded).
  ProcessId pid = 0;
  std::uint32_t error = 0;

  friend bool operator==(const LaunchRecord&, const LaunchRecord&) = default;
};

// Guarded by World::mutex.
struct LaunchState {
  // Programs by the lower-cased extension (".txt") and URL scheme
  // ("https"): absolute paths of listed programs.
  std::map<std::u16string, std::u16string> extensions;
  std::map<std::u16string, std::u16string> schemes;
  // The driver's token: TokenIsElevated and TokenElevationType.
  bool elevated = false;
  std::uint32_t elevation_type = token_elevation_type::default_type;
  // LockSetForegroundWindow(LSFW_LOCK) is in force.
  bool foreground_locked = false;
  std::deque<LaunchRecord> log;  // the latest kLogLimit
  static constexpr std::size_t kLogLimit = 1024;
  // Open Safer levels and tokens (a token's integrity level and the
  // privileges removed from it).
  struct Token {
    std::uint32_t integrity = 0;
    std::set<std::u16string> removed_privileges;
  };
  std::set<std::uint64_t> safer_levels;
  std::map<std::uint64_t, Token> tokens;
  std::uint64_t next_handle = 0x9000;
};

// The fixture's "launch" section: `elevated` (the driver runs elevated:
// TokenIsElevated true, TokenElevationType full), `extensions` and
// `schemes` (objects from a lower-case extension with its dot, or a URL
// scheme, to the absolute path of a listed program).
std::expected<void, std::string> read_launch_fixture(World& world, const Json& section);

// The launch fields of a "programs" entry: `windows` (at most 16, each
// `after_ms`, optionally `lasts_ms`, `honours_show` (true unless false) and
// `window`, described as in the "windows" section without `pid`, `thread`
// or `hwnd`), `takes_foreground` and `single_instance`.
std::expected<void, std::string> read_program_launch_fields(const Json& entry, const std::string& at,
                                                            SimProgram& program);

// Shows the windows of started programs that are due and closes those whose
// time is up (World::mutex held for writing).
void settle_program_windows(World& world);

// What `rundll32.exe url.dll,FileProtocolHandler <url>` does (World::mutex
// held for writing): starts the program the URL's scheme names in the
// fixture's `schemes`, shown normally (a running single instance takes the
// address instead); nothing happens when the text is no URL or its scheme
// has no program. The start is logged as a ShellExecute of the URL.
void open_url_with_scheme_program(World& world, std::u16string_view url);

// Every launch call so far, oldest first.
std::vector<LaunchRecord> launch_records(World& world);

// The foreground lock (World::mutex held for writing).
void set_foreground_locked(World& world, bool locked);

// What a fixture with a `programs` section must hold together, checked once
// every section is read: each Start-menu shortcut to a program, and each
// desktop registration of the applications folder, names a program of the
// volume that `programs` gives a window to show; each packaged application
// of the folder can be activated. A catalogue that offers what cannot be
// launched is refused.
std::expected<void, std::string> check_catalogue_programs(World& world, const Json& document);

}  // namespace zor::platform::sim
