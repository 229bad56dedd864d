#pragma once

// Programs the simulated desktop can run (`Processes::run_program`), as the
// fixture's "programs" section gives them, and the runs asked for so far.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "platform/handles.h"
#include "platform/processes.h"

namespace zor::platform::sim {

struct World;

// One run asked of the desktop, started or not: the path and arguments as
// given.
struct ProgramRunRecord {
  std::u16string path;
  std::vector<std::u16string> arguments;

  friend bool operator==(const ProgramRunRecord&, const ProgramRunRecord&) = default;
};

// A window a program started for the person shows by itself: `after` its
// start, described as in the "windows" section (its process filled in),
// minimised or not as the show command it was started with says unless it
// ignores it; it closes `lasts` after it showed (none: while the program
// runs).
struct ProgramWindow {
  std::chrono::milliseconds after{0};
  std::optional<std::chrono::milliseconds> lasts;
  bool honours_show = true;
  Json window;
};

// A program that is this host's Chromium (platform/sim/internal/host_browsers.h):
// started for the person, Debian's browser runs headless on this host and
// the desktop shows its windows as the browser reports them; `rect` is
// where its first window opens.
struct HostBrowserProgram {
  Rect rect;
};

struct SimProgram {
  std::uint32_t launch_error = 0;  // non-zero: CreateProcessW fails with it
  std::uint32_t exit_code = 0;
  std::string output;  // written to standard output, raw bytes
  // How long it runs on the desktop's clock before it exits; none: it never
  // exits by itself.
  std::optional<std::chrono::milliseconds> runs_for = std::chrono::milliseconds{0};
  // Started with CreateProcessW: written to standard error, raw bytes.
  std::string error_output;
  // Started with CreateProcessW: the programs (paths of listed programs) it
  // starts as its children when it starts.
  std::vector<std::u16string> children;
  // Started with CreateProcessW: its standard output is the script of its
  // "-EncodedCommand" argument (UTF-16LE in base64), less the first line.
  bool echo_script = false;
  // Started with CreateProcessW: the script of its "-EncodedCommand"
  // argument, less the first line, is run by the demo's PowerShell
  // (platform/sim/powershell.h) on the desktop's files; its output, errors
  // and exit code are the run's.
  bool powershell = false;
  // Started for the person (platform/sim/launches.h): the windows it shows,
  // whether it brings its first shown, not minimised window to the front
  // (unless the foreground lock is in force), and whether a document or URL
  // opened with it goes to its instance already running (no new process).
  std::vector<ProgramWindow> windows;
  bool takes_foreground = false;
  bool single_instance = false;
  std::optional<HostBrowserProgram> host_browser;
};

// A program started with CreateProcessW, from its start to its end and
// while a handle keeps its process object.
struct StartedProgram {
  std::u16string path;
  std::optional<Clock::Steady> ends_at;  // none: it never exits by itself
  std::uint32_t exit_code = 0;           // the code it exits with by itself
  std::string output;
  std::string error_output;
  int output_descriptor = -1;  // its standard handles (duplicates), closed when it ends
  int error_descriptor = -1;
  bool ended = false;
  std::uint32_t final_code = kStillActive;
  // Its windows still to show (the clock time each shows at), the windows
  // it shows that close by themselves (when), the show command it was
  // started with (SW_SHOWDEFAULT: its children inherit it) and whether it
  // takes the foreground.
  struct PendingWindow {
    Clock::Steady due;
    ProgramWindow window;
  };
  std::vector<PendingWindow> pending_windows;
  std::vector<std::pair<WindowId, Clock::Steady>> closing_windows;
  std::int32_t show_command = 10;
  bool takes_foreground = false;
  // The document it was started with (a full volume path), which an
  // editor window it shows opens.
  std::optional<std::u16string> document;
  // The demo's PowerShell script it runs, on a thread of its own: the
  // program ends when the script does; ended before, it stops the script.
  std::optional<std::stop_source> script;
};

// Guarded by World::mutex.
struct ProgramsState {
  std::map<std::u16string, SimProgram> programs;  // by the path's fault-target key
  std::vector<ProgramRunRecord> runs;             // the latest kRunLogLimit
  static constexpr std::size_t kRunLogLimit = 1024;
  // Programs answering one script: by path key and the script text.
  std::map<std::pair<std::u16string, std::string>, SimProgram> scripted;
  std::map<ProcessId, StartedProgram> started;
  ProcessId next_pid = 7000;
  // Ends of started programs are counted under `ends_mutex` (taken after
  // World::mutex, never before it) and announced on `ends_changed`.
  std::mutex ends_mutex;
  std::condition_variable_any ends_changed;
  std::uint64_t ends = 0;
  // PowerShell scripts running on their threads, counted under
  // `ends_mutex` (a script's end is announced on `ends_changed` too).
  std::size_t scripts_running = 0;
};

// The fixture's "programs" section: an array of programs, each `path` (or
// `path_units`, an absolute path), and optionally `error` (the code
// starting it fails with), `exit_code`, `output` (UTF-8 text) or
// `output_bytes` (bytes 0 to 255), `runs_ms` (how long it runs; 0 unless
// given) or `hangs` (true: it never exits by itself). For CreateProcessW
// also `error_output` or `error_output_bytes` (standard error), `children`
// (paths of listed programs it starts), `echo_script` (true: it writes its
// encoded script back), `interpreter` ("powershell": the demo's PowerShell
// runs its encoded script) and `script` (the entry answers only runs whose
// encoded script, less its first line, is this text). `host_browser`
// (`{"rect": [left, top, right, bottom]}`, the first window's place) makes
// the program this host's Chromium; it takes no `windows`, `children` or
// `script`.
std::expected<void, std::string> read_programs_fixture(World& world, const Json& section);

// The fixture's "graphics" section: `d3d11_device`, the HRESULT device
// creation answers.
std::expected<void, std::string> read_graphics_fixture(World& world, const Json& section);

// The started programs still running (ended first where the clock passed
// their end), in pid order.
std::vector<ProcessEntry> running_program_entries(World& world);

// Settles started programs (World::mutex not held): once the clock has
// reached `World::next_program_event`, ends the programs past their end
// and shows and closes their windows. Window calls start with it.
void settle_started_programs(World& world);

// Stops every PowerShell script still running (World::mutex not held), as
// the desktop goes: each ends at its next look at the stop, and the desktop
// waits for the threads that run them as for any call inside it.
void stop_started_scripts(World& world);

// How many PowerShell scripts run now, and a wait (of this host's time, at
// most `limit`) until none does; true when none runs.
std::size_t running_scripts(World& world);
bool wait_until_scripts_end(World& world, std::chrono::milliseconds limit);

// Starts a listed program for the person (World::mutex held for writing):
// its process (the driver's process as parent), its children below it, its
// windows on the clock from now, all with `show_command`; answers its pid.
ProcessId start_program_for_person(World& world, const std::u16string& path, const SimProgram& program,
                                   std::int32_t show_command, std::optional<std::u16string> document = std::nullopt);

// The runs asked for so far, oldest first.
std::vector<ProgramRunRecord> program_run_records(World& world);

}  // namespace zor::platform::sim
