// Programs started with CreateProcessW on the simulated desktop: a started
// program is a listed program (platform/sim/programs.h) that runs on the
// desktop's clock, on no thread of its own. It ends when a call that looks at
// it finds the clock past its end, or when it is terminated; at its own end
// it writes its output into its standard handles, which are descriptors of
// this host the caller handed over (duplicated as a child inherits them).
// The demo's PowerShell is the one program that does work of its own: its
// script runs on a thread, and the program ends when the script does (or
// stops the script when it is ended first).
// "taskkill.exe" is the system's: "/PID n" with "/T" ends n and every
// process below it with exit code 1.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <future>
#include <mutex>
#include <shared_mutex>
#include <system_error>
#include <thread>

#include "platform/path.h"
#include "platform/sim/internal/gui_threads.h"
#include "platform/sim/internal/host_browsers.h"
#include "platform/sim/internal/host_drive.h"
#include "platform/sim/powershell.h"
#include "platform/sim/launches.h"
#include "platform/sim/internal/processes.h"
#include "platform/sim/programs.h"
#include "platform/sim/world.h"
#include "platform/text.h"

namespace zor::platform::sim {
namespace {

using Kind = FaultOutcome::Kind;

constexpr std::uint32_t kAllProcessAccess = 0x001FFFFFu;
constexpr std::size_t kProcessTreeLimit = 256;  // processes one start may make, children included
constexpr int kChildDepthLimit = 8;
// Waits are bounded to this much of the clock however long they were asked.
constexpr std::chrono::milliseconds kLongestWait{30LL * 24 * 3600 * 1000};

std::u16string upper_ascii_copy(std::u16string_view text) {
  std::u16string out(text);
  for (auto& c : out) {
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  }
  return out;
}

std::u16string last_component(std::u16string_view path) {
  const auto cut = path.find_last_of(u"\\/");
  return std::u16string(cut == std::u16string_view::npos ? path : path.substr(cut + 1));
}

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Standard base64 with its padding; none for anything else.
std::optional<std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    int v[4];
    int padding = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text[i + k];
      if (c == '=' && i + 4 == text.size() && k >= 2) {
        v[k] = 0;
        ++padding;
        continue;
      }
      if (padding > 0) return std::nullopt;
      v[k] = base64_value(c);
      if (v[k] < 0) return std::nullopt;
    }
    const std::uint32_t n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    out.push_back(static_cast<char>(n >> 16));
    if (padding < 2) out.push_back(static_cast<char>((n >> 8) & 0xFF));
    if (padding < 1) out.push_back(static_cast<char>(n & 0xFF));
  }
  return out;
}

// The longest command line CreateProcessW takes, in UTF-16 units.
constexpr std::size_t kCommandLineLimit = 32767;

// The units of the command line the system builds from the application
// and its arguments: each quoted when it holds a space, a tab or a quote
// (or is empty), a quote and the backslashes before it escaped.
std::size_t command_line_units(const ProcessCreation& creation) {
  std::size_t units = creation.application.size() + 2;
  for (const std::u16string& argument : creation.arguments) {
    units += 1 + argument.size();
    if (argument.empty() || argument.find_first_of(u" \t\"") != std::u16string::npos) units += 2;
    std::size_t backslashes = 0;
    for (const char16_t c : argument) {
      if (c == u'\\') {
        ++backslashes;
        continue;
      }
      if (c == u'"') units += backslashes + 1;
      backslashes = 0;
    }
  }
  return units;
}

// The script of an "-EncodedCommand" argument, less its first line.
std::optional<std::string> encoded_script(const std::vector<std::u16string>& arguments) {
  for (std::size_t i = 0; i + 1 < arguments.size(); ++i) {
    if (upper_ascii_copy(arguments[i]) != u"-ENCODEDCOMMAND") continue;
    const auto bytes = base64_decode(utf16_to_utf8(arguments[i + 1]));
    if (!bytes || bytes->size() % 2 != 0) return std::nullopt;
    std::u16string units;
    units.reserve(bytes->size() / 2);
    for (std::size_t k = 0; k < bytes->size(); k += 2) {
      units.push_back(static_cast<char16_t>(static_cast<unsigned char>((*bytes)[k]) |
                                            (static_cast<unsigned char>((*bytes)[k + 1]) << 8)));
    }
    std::string script = utf16_to_utf8(units);
    const auto line_end = script.find('\n');
    return line_end == std::string::npos ? std::string() : script.substr(line_end + 1);
  }
  return std::nullopt;
}

void write_all(int descriptor, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(descriptor, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void close_descriptor(int& descriptor) {
  if (descriptor >= 0) ::close(descriptor);
  descriptor = -1;
}

ProgramsState& programs_of(World& world) {
  if (!world.programs) world.programs = std::make_shared<ProgramsState>();
  return *world.programs;
}

// Ends a started program (World::mutex held for writing): its output goes
// to its standard handles when it exits by itself, its process leaves the
// process table, and the waits on it hear of it.
void end_program(World& world, ProcessId pid, StartedProgram& program, std::uint32_t code, bool exited_itself) {
  // A script still running stops at its next look.
  if (program.script) program.script->request_stop();
  if (exited_itself) {
    if (program.output_descriptor >= 0) write_all(program.output_descriptor, program.output);
    if (program.error_descriptor >= 0) write_all(program.error_descriptor, program.error_output);
  }
  close_descriptor(program.output_descriptor);
  close_descriptor(program.error_descriptor);
  program.ended = true;
  program.final_code = code;
  program.pending_windows.clear();
  program.closing_windows.clear();
  world.processes.erase(pid);
  // The windows it showed go with it.
  std::vector<WindowId> doomed;
  for (const auto& [id, w] : world.windows) {
    if (w.pid == pid && id != world.desktop) doomed.push_back(id);
  }
  for (const WindowId id : doomed) world.destroy(id);
  if (!doomed.empty()) end_process_threads(world, pid);
  auto& programs = programs_of(world);
  std::lock_guard ends(programs.ends_mutex);
  ++programs.ends;
  programs.ends_changed.notify_all();
}

// Ends a process of the fixture (or of `SimDesktop::start_process`) that was
// terminated (World::mutex held for writing): its windows and threads go,
// handles to it stay open, and the waits on it hear of it.
void end_listed_process(World& world, ProcessId pid) {
  world.processes.erase(pid);
  std::vector<WindowId> doomed;
  for (const auto& [id, w] : world.windows) {
    if (w.pid == pid && id != world.desktop) doomed.push_back(id);
  }
  for (const WindowId id : doomed) world.destroy(id);
  end_process_threads(world, pid);
  auto& programs = programs_of(world);
  std::lock_guard ends(programs.ends_mutex);
  ++programs.ends;
  programs.ends_changed.notify_all();
}

// The process a handle was opened on, while it runs (World::mutex held).
ProcessState* handle_process(World& world, const HandleState& handle) {
  const auto found = world.processes.find(handle.pid);
  if (found == world.processes.end()) return nullptr;
  if (handle.started != 0 && found->second.started != handle.started) return nullptr;
  return &found->second;
}

// Ends the started programs whose end the clock has passed, and the
// terminated processes whose exit time has come (World::mutex held for
// writing).
void settle(World& world) {
  {
    const auto now = world.clock.now();
    std::vector<ProcessId> exiting;
    for (const auto& [pid, process] : world.processes) {
      if (process.exits_at && *process.exits_at <= now) exiting.push_back(pid);
    }
    for (const ProcessId pid : exiting) end_listed_process(world, pid);
  }
  if (!world.programs) return;
  const auto now = world.clock.now();
  for (auto& [pid, program] : world.programs->started) {
    if (!program.ended && program.ends_at && *program.ends_at <= now) {
      end_program(world, pid, program, program.exit_code, true);
    }
  }
  settle_program_windows(world);
  // The next thing a started program does by itself.
  std::optional<Clock::Steady> next;
  const auto earliest = [&](Clock::Steady at) { next = next ? std::min(*next, at) : at; };
  for (const auto& [pid, process] : world.processes) {
    if (process.exits_at) earliest(*process.exits_at);
  }
  for (const auto& [pid, program] : world.programs->started) {
    if (program.ended) continue;
    if (program.ends_at) earliest(*program.ends_at);
    for (const auto& pending : program.pending_windows) earliest(pending.due);
    for (const auto& closing : program.closing_windows) earliest(closing.second);
  }
  world.next_program_event.store(next ? next->time_since_epoch().count() : INT64_MAX);
}

ProcessId next_free_pid(World& world) {
  auto& programs = programs_of(world);
  while (world.processes.contains(programs.next_pid) || programs.started.contains(programs.next_pid)) {
    programs.next_pid += 4;
  }
  const ProcessId pid = programs.next_pid;
  programs.next_pid += 4;
  return pid;
}

// Puts a started program into the process table (World::mutex held for
// writing), with the children it starts; answers its pid.
ProcessId add_started(World& world, const std::u16string& path, const SimProgram& program, ProcessId parent,
                      std::string output, int out, int err, int depth, std::size_t& budget) {
  const ProcessId pid = next_free_pid(world);
  ProcessState state;
  state.pid = pid;
  state.image = path;
  state.exe_name = last_component(path);
  state.parent = parent;
  state.started = world.next_process_start++;
  state.creation_time = filetime_of(world.clock.wall_now());
  world.processes[pid] = std::move(state);
  StartedProgram started;
  started.path = path;
  if (program.runs_for) started.ends_at = world.clock.now() + *program.runs_for;
  started.exit_code = program.exit_code;
  started.output = std::move(output);
  started.error_output = program.error_output;
  started.output_descriptor = out;
  started.error_descriptor = err;
  started.takes_foreground = program.takes_foreground;
  for (const auto& window : program.windows) {
    started.pending_windows.push_back({world.clock.now() + window.after, window});
  }
  auto& programs = programs_of(world);
  programs.started[pid] = std::move(started);
  if (depth >= kChildDepthLimit) return pid;
  for (const auto& child_path : program.children) {
    if (budget == 0) break;
    const auto found = programs.programs.find(FaultTarget::path(child_path).key);
    if (found == programs.programs.end()) continue;
    --budget;
    const SimProgram child = found->second;
    add_started(world, child_path, child, pid, child.output, -1, -1, depth + 1, budget);
  }
  return pid;
}

std::pair<ProcessHandle, ProcessHandle> open_started_handles(World& world, ProcessId pid, const std::u16string& image) {
  const ProcessHandle process{world.next_handle};
  world.next_handle += 4;
  const ProcessHandle thread{world.next_handle};
  world.next_handle += 4;
  world.handles.emplace(process.value, HandleState{pid, kAllProcessAccess, image, integrity_level::medium});
  world.handles.emplace(thread.value, HandleState{pid, kAllProcessAccess, image, integrity_level::medium});
  return {process, thread};
}

// "taskkill /T /F /PID n": ends n (and with /T every process below it) with
// exit code 1; answers the code taskkill exits with (128: no such process).
std::uint32_t run_taskkill(World& world, const std::vector<std::u16string>& arguments) {
  std::optional<ProcessId> target;
  bool tree = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const auto word = upper_ascii_copy(arguments[i]);
    if (word == u"/T") tree = true;
    if (word == u"/PID" && i + 1 < arguments.size()) {
      const auto digits = utf16_to_utf8(arguments[i + 1]);
      ProcessId pid = 0;
      bool ok = !digits.empty() && digits.size() <= 10;
      for (const char c : digits) {
        ok = ok && c >= '0' && c <= '9';
        if (ok) pid = pid * 10 + static_cast<ProcessId>(c - '0');
      }
      if (ok) target = pid;
    }
  }
  if (!target || !world.processes.contains(*target)) return 128;
  std::vector<ProcessId> doomed{*target};
  if (tree) {
    for (std::size_t i = 0; i < doomed.size() && doomed.size() < kProcessTreeLimit * 4; ++i) {
      for (const auto& [pid, process] : world.processes) {
        if (process.parent == doomed[i] && pid != doomed[i] &&
            std::find(doomed.begin(), doomed.end(), pid) == doomed.end()) {
          doomed.push_back(pid);
        }
      }
    }
  }
  auto& programs = programs_of(world);
  for (const ProcessId pid : doomed) {
    const auto found = programs.started.find(pid);
    if (found != programs.started.end() && !found->second.ended) end_program(world, pid, found->second, 1, false);
  }
  return 0;
}

// A started program's PowerShell script, on a thread of its own (a call
// inside the desktop, entered for it by create_process, so the desktop
// waits for it as it goes): it runs once its program is in the process
// table, and its end is the program's, unless the program was ended first.
struct ScriptRun {
  PowerShellPlace place;
  std::string script;
  std::stop_token stop;
};

void run_started_script(World& world, std::future<ProcessId> started, ScriptRun run) {
  std::optional<ProcessId> pid;
  try {
    pid = started.get();
  } catch (const std::future_error&) {
  }
  if (pid) {
    PowerShellRun ran = run_demo_powershell(*world.volume, run.place, run.script, run.stop);
    std::unique_lock lock(world.mutex);
    auto& programs = programs_of(world);
    const auto found = programs.started.find(*pid);
    // A stopped script (its program ended, or the desktop going) leaves
    // nothing.
    if (!run.stop.stop_requested() && found != programs.started.end() && !found->second.ended &&
        found->second.script && found->second.script->get_token() == run.stop) {
      found->second.output = std::move(ran.output);
      found->second.error_output = std::move(ran.error_output);
      end_program(world, *pid, found->second, ran.exit_code, true);
    }
  }
  {
    auto& programs = *world.programs;
    std::lock_guard ends(programs.ends_mutex);
    --programs.scripts_running;
    programs.ends_changed.notify_all();
  }
  // The last touch of the world.
  world.calls.leave();
}

}  // namespace

void stop_started_scripts(World& world) {
  std::unique_lock lock(world.mutex);
  if (!world.programs) return;
  for (auto& [pid, program] : world.programs->started) {
    if (program.script) program.script->request_stop();
  }
}

std::size_t running_scripts(World& world) {
  std::shared_ptr<ProgramsState> programs;
  {
    std::unique_lock lock(world.mutex);
    programs_of(world);
    programs = world.programs;
  }
  std::lock_guard ends(programs->ends_mutex);
  return programs->scripts_running;
}

bool wait_until_scripts_end(World& world, std::chrono::milliseconds limit) {
  std::shared_ptr<ProgramsState> programs;
  {
    std::unique_lock lock(world.mutex);
    programs_of(world);
    programs = world.programs;
  }
  std::unique_lock ends(programs->ends_mutex);
  return programs->ends_changed.wait_for(ends, limit, [&] { return programs->scripts_running == 0; });
}

void end_host_process(World& world, ProcessId pid) { end_listed_process(world, pid); }

void settle_started_programs(World& world) {
  if (world.clock.now().time_since_epoch().count() < world.next_program_event.load()) return;
  std::unique_lock lock(world.mutex);
  settle(world);
}

ProcessId start_program_for_person(World& world, const std::u16string& path, const SimProgram& program,
                                   std::int32_t show_command, std::optional<std::u16string> document) {
  settle(world);
  std::size_t budget = kProcessTreeLimit;
  const std::uint64_t first = world.next_process_start;
  const ProcessId pid = add_started(world, path, program, world.self_pid, program.output, -1, -1, 0, budget);
  programs_of(world).started[pid].document = std::move(document);
  // Its children inherit the show command it was started with.
  for (auto& [started_pid, started] : programs_of(world).started) {
    const auto process = world.processes.find(started_pid);
    if (process != world.processes.end() && process->second.started >= first) started.show_command = show_command;
  }
  settle(world);
  return pid;
}

std::vector<ProcessEntry> running_program_entries(World& world) {
  std::unique_lock lock(world.mutex);
  settle(world);
  std::vector<ProcessEntry> entries;
  if (!world.programs) return entries;
  for (const auto& [pid, program] : world.programs->started) {
    if (program.ended) continue;
    const auto process = world.processes.find(pid);
    entries.push_back(ProcessEntry{last_component(program.path), pid,
                                   process != world.processes.end() ? process->second.parent : 0});
  }
  return entries;
}

OsResult<StartedProcess> SimProcesses::create_process(const ProcessCreation& creation) {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::create_process, FaultTarget::path(creation.application));
  if (gate.kind == Kind::fail) return fail_os(gate.code);
  if (gate.kind == Kind::null_result) return fail_os(os_error::gen_failure);
  const bool absolute = is_absolute_path(creation.application);
  const bool taskkill = absolute && upper_ascii_copy(last_component(creation.application)) == u"TASKKILL.EXE";
  std::optional<SimProgram> program;
  std::optional<std::string> script;
  {
    std::unique_lock lock(world_.mutex);
    auto& programs = programs_of(world_);
    auto& runs = programs.runs;
    if (runs.size() >= ProgramsState::kRunLogLimit) runs.erase(runs.begin());
    runs.push_back({creation.application, creation.arguments});
    if (absolute && !taskkill) {
      const auto key = FaultTarget::path(creation.application).key;
      script = encoded_script(creation.arguments);
      if (script) {
        const auto found = programs.scripted.find(std::pair{key, *script});
        if (found != programs.scripted.end()) program = found->second;
      }
      if (!program) {
        const auto found = programs.programs.find(key);
        if (found != programs.programs.end()) program = found->second;
      }
    }
  }
  if (!absolute) return fail_os(os_error::invalid_parameter);
  if (!taskkill && !program) return fail_os(os_error::file_not_found);
  if (program && program->launch_error != 0) return fail_os(program->launch_error);
  // The command line the system builds holds at most 32,767 units.
  if (command_line_units(creation) > kCommandLineLimit) return fail_os(os_error::filename_exced_range);
  if (creation.current_directory) {
    // The working folder is a folder of the agent's own file access.
    std::error_code error;
    if (!std::filesystem::is_directory(utf16_to_utf8(*creation.current_directory), error)) {
      return fail_os(os_error::directory);
    }
  }
  // The demo's PowerShell runs its script on a thread of its own, on the
  // desktop's files, from the desktop user's profile: the program runs until
  // the script ends (its output, errors and exit code are the run's), and
  // ending the program first stops the script. The thread waits for the
  // program's pid; a thread that cannot start starts nothing.
  std::optional<std::stop_source> script_stop;
  std::promise<ProcessId> script_pid;
  if (program && program->powershell && world_.volume != nullptr) {
    ScriptRun run;
    {
      std::unique_lock lock(world_.mutex);
      if (const auto profile = world_.environment.find(u"USERPROFILE"); profile != world_.environment.end()) {
        run.place.profile = profile->second.second;
      }
      if (creation.current_directory) {
        run.place.location = volume_path_of_host(world_, utf16_to_utf8(*creation.current_directory)).value_or(u"");
      }
      auto& programs = programs_of(world_);
      std::lock_guard ends(programs.ends_mutex);
      ++programs.scripts_running;
    }
    script_stop.emplace();
    run.script = script.value_or(std::string());
    run.stop = script_stop->get_token();
    world_.calls.enter();
    try {
      std::thread(run_started_script, std::ref(world_), script_pid.get_future(), std::move(run)).detach();
    } catch (const std::system_error&) {
      world_.calls.leave();
      {
        auto& programs = *world_.programs;
        std::lock_guard ends(programs.ends_mutex);
        --programs.scripts_running;
      }
      return fail_os(os_error::not_enough_memory);
    }
  }
  // The script's thread is told its program's pid once the world's lock is
  // released; a program that did not start leaves the promise broken.
  struct PidPromise {
    std::promise<ProcessId>& promise;
    std::optional<ProcessId> pid;
    ~PidPromise() {
      if (pid) promise.set_value(*pid);
    }
  } told{script_pid, std::nullopt};
  // The child inherits its standard handles: duplicates it owns.
  const auto inherit = [](StandardHandle handle) {
    return handle.descriptor >= 0 ? ::fcntl(handle.descriptor, F_DUPFD_CLOEXEC, 0) : -1;
  };
  int out = inherit(creation.standard_output);
  int err = inherit(creation.standard_error);
  if ((creation.standard_output.descriptor >= 0 && out < 0) || (creation.standard_error.descriptor >= 0 && err < 0)) {
    close_descriptor(out);
    close_descriptor(err);
    return fail_os(os_error::invalid_handle);
  }
  std::unique_lock lock(world_.mutex);
  settle(world_);
  StartedProcess answer;
  if (taskkill) {
    SimProgram own;
    own.exit_code = run_taskkill(world_, creation.arguments);
    std::size_t budget = 0;
    answer.pid = add_started(world_, creation.application, own, world_.self_pid, {}, out, err, kChildDepthLimit, budget);
  } else {
    std::string output = program->echo_script ? script.value_or(std::string()) : program->output;
    SimProgram started = *program;
    if (script_stop) {
      // What it writes is the script's, when the script ends.
      output.clear();
      started.error_output.clear();
      started.runs_for.reset();
      started.children.clear();
    }
    std::size_t budget = kProcessTreeLimit;
    answer.pid = add_started(world_, creation.application, started, world_.self_pid, std::move(output), out, err, 0,
                             budget);
    if (script_stop) {
      programs_of(world_).started[answer.pid].script = *script_stop;
      told.pid = answer.pid;
    }
  }
  std::tie(answer.process, answer.thread) = open_started_handles(world_, answer.pid, creation.application);
  // The system's URL handler hands the address to the program of its
  // scheme, as the shell's default browser opens a link.
  if (upper_ascii_copy(last_component(creation.application)) == u"RUNDLL32.EXE" && creation.arguments.size() == 2 &&
      upper_ascii_copy(creation.arguments[0]) == u"URL.DLL,FILEPROTOCOLHANDLER") {
    open_url_with_scheme_program(world_, creation.arguments[1]);
  }
  return answer;
}

OsResult<WaitAnswer> SimProcesses::wait_for_process(ProcessHandle process, std::chrono::milliseconds timeout) {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::wait_for_single_object, handle_target(process));
  if (gate.kind == Kind::fail) return fail_os(gate.code);
  if (gate.kind == Kind::null_result) return WaitAnswer::timed_out;
  const auto deadline = world_.clock.now() + std::clamp(timeout, std::chrono::milliseconds{0}, kLongestWait);
  std::shared_ptr<ProgramsState> programs;
  while (true) {
    bool ended = false;
    std::optional<Clock::Steady> ends_at;
    std::uint64_t seen = 0;
    {
      std::unique_lock lock(world_.mutex);
      const auto handle = world_.handles.find(process.value);
      if (handle == world_.handles.end()) {
        lock.unlock();
        return fail_os(os_error::invalid_handle);
      }
      settle(world_);
      programs_of(world_);
      programs = world_.programs;
      const auto started = programs->started.find(handle->second.pid);
      if (started != programs->started.end()) {
        ended = started->second.ended;
        ends_at = started->second.ends_at;
      } else {
        const ProcessState* running = handle_process(world_, handle->second);
        ended = running == nullptr;
        if (running != nullptr) ends_at = running->exits_at;
      }
      std::lock_guard ends(programs->ends_mutex);
      seen = programs->ends;
    }
    if (ended) return WaitAnswer::signaled;
    const auto now = world_.clock.now();
    if (now >= deadline) return WaitAnswer::timed_out;
    const auto until = ends_at ? std::min(deadline, *ends_at) : deadline;
    std::unique_lock ends(programs->ends_mutex);
    world_.clock.wait_until(ends, programs->ends_changed, until, {}, [&] { return programs->ends != seen; });
  }
}

OsResult<InputIdleAnswer> SimProcesses::wait_for_input_idle(ProcessHandle process, std::chrono::milliseconds timeout) {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::wait_for_input_idle, handle_target(process));
  if (gate.kind == Kind::fail) return fail_os(gate.code);
  if (gate.kind == Kind::null_result) return InputIdleAnswer::idle;
  std::chrono::nanoseconds pause{0};
  InputIdleAnswer answer = InputIdleAnswer::idle;
  {
    std::unique_lock lock(world_.mutex);
    const auto handle = world_.handles.find(process.value);
    if (handle == world_.handles.end()) {
      lock.unlock();
      return fail_os(os_error::invalid_handle);
    }
    if ((handle->second.access & process_access::synchronize) == 0) {
      lock.unlock();
      return fail_os(os_error::access_denied);
    }
    const ProcessState* running = handle_process(world_, handle->second);
    // An ended process answers at once: nothing is left to wait for.
    if (running == nullptr) return InputIdleAnswer::idle;
    const auto limit = std::clamp(timeout, std::chrono::milliseconds{0}, kLongestWait);
    const auto now = world_.clock.now();
    switch (running->input_idle) {
      case ProcessState::InputIdle::not_gui:
        return InputIdleAnswer::not_gui;
      case ProcessState::InputIdle::never:
        pause = limit;
        answer = InputIdleAnswer::timed_out;
        break;
      case ProcessState::InputIdle::at:
        if (running->input_idle_at > now + limit) {
          pause = limit;
          answer = InputIdleAnswer::timed_out;
        } else if (running->input_idle_at > now) {
          pause = running->input_idle_at - now;
        }
        break;
    }
  }
  if (pause.count() > 0) world_.clock.sleep_for(pause);
  return answer;
}

OsResult<std::uint32_t> SimProcesses::process_exit_code(ProcessHandle process) {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::get_exit_code_process, handle_target(process));
  if (gate.kind == Kind::fail) return fail_os(gate.code);
  if (gate.kind == Kind::null_result) return std::uint32_t{0};
  std::unique_lock lock(world_.mutex);
  const auto handle = world_.handles.find(process.value);
  if (handle == world_.handles.end()) {
    lock.unlock();
    return fail_os(os_error::invalid_handle);
  }
  settle(world_);
  auto& programs = programs_of(world_);
  const auto started = programs.started.find(handle->second.pid);
  if (started != programs.started.end()) return started->second.final_code;
  return world_.processes.contains(handle->second.pid) ? kStillActive : 0u;
}

OsResult<void> SimProcesses::terminate_process(ProcessHandle process, std::uint32_t exit_code) {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::terminate_process, handle_target(process));
  if (gate.kind == Kind::fail) return fail_os(gate.code);
  if (gate.kind == Kind::null_result) return {};
  std::unique_lock lock(world_.mutex);
  const auto handle = world_.handles.find(process.value);
  if (handle == world_.handles.end()) {
    lock.unlock();
    return fail_os(os_error::invalid_handle);
  }
  if ((handle->second.access & process_access::terminate) == 0) {
    lock.unlock();
    return fail_os(os_error::access_denied);
  }
  settle(world_);
  auto& programs = programs_of(world_);
  const auto started = programs.started.find(handle->second.pid);
  if (started != programs.started.end()) {
    if (started->second.ended) {
      lock.unlock();
      return fail_os(os_error::access_denied);
    }
    end_program(world_, started->first, started->second, exit_code, false);
    return {};
  }
  // A browser of this host is killed, and leaves the desktop at once.
  if (handle_process(world_, handle->second) != nullptr && is_host_browser(world_, handle->second.pid)) {
    kill_host_browser(world_, handle->second.pid);
    return {};
  }
  // A process of the fixture: a protected one refuses, a slow one exits
  // when its delay has passed, any other at once.
  ProcessState* running = handle_process(world_, handle->second);
  if (running == nullptr || running->protected_process) {
    lock.unlock();
    return fail_os(os_error::access_denied);
  }
  if (running->exit_delay && running->exit_delay->count() > 0) {
    if (!running->exits_at) running->exits_at = world_.clock.now() + *running->exit_delay;
    return {};
  }
  end_listed_process(world_, handle->second.pid);
  return {};
}

OsResult<ProcessTimes> SimProcesses::process_times(ProcessHandle process) {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::get_process_times, handle_target(process));
  if (gate.kind == Kind::fail) return fail_os(gate.code);
  if (gate.kind == Kind::null_result) return ProcessTimes{};
  std::unique_lock lock(world_.mutex);
  const auto handle = world_.handles.find(process.value);
  if (handle == world_.handles.end()) {
    lock.unlock();
    return fail_os(os_error::invalid_handle);
  }
  if ((handle->second.access & (process_access::query_information | process_access::query_limited_information)) ==
      0) {
    lock.unlock();
    return fail_os(os_error::access_denied);
  }
  ProcessTimes times;
  times.creation = handle->second.creation_time;
  if (handle->second.started == 0) {
    if (const auto running = world_.processes.find(handle->second.pid); running != world_.processes.end()) {
      times.creation = running->second.creation_time;
    }
  }
  return times;
}

}  // namespace zor::platform::sim
