#include "platform/sim/launches.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "platform/command_line.h"
#include "platform/path.h"
#include "platform/sim/applications.h"
#include "platform/sim/internal/host_drive.h"
#include "platform/sim/fixture.h"
#include "platform/sim/internal/files.h"
#include "platform/sim/fixture_reading.h"
#include "platform/sim/internal/gui_threads.h"
#include "platform/sim/internal/host_browsers.h"
#include "platform/sim/internal/packages.h"
#include "platform/sim/internal/processes.h"
#include "platform/sim/programs.h"
#include "platform/sim/shell.h"
#include "platform/sim/world.h"
#include "platform/text.h"
#include "platform/windows.h"

namespace zor::platform::sim {
namespace {

using namespace reading;
using Kind = FaultOutcome::Kind;

constexpr std::size_t kLaunchProgramWindowLimit = 16;
// Windows checked in one program window's tree (the window reader bounds
// the tree itself).
constexpr std::size_t kLaunchProgramWindowTreeLimit = 4096;
constexpr std::int64_t kLaunchWindowDelayLimitMs = 86'400'000;
constexpr std::uint32_t kLaunchAllProcessAccess = 0x001FFFFFu;

LaunchState& launch_state_of(World& world) {
  if (!world.launches) world.launches = std::make_shared<LaunchState>();
  return *world.launches;
}

void record_launch(World& world, LaunchRecord record) {
  auto& log = launch_state_of(world).log;
  if (log.size() >= LaunchState::kLogLimit) log.pop_front();
  log.push_back(std::move(record));
}

std::u16string launch_lower_ascii(std::u16string_view text) {
  std::u16string out(text);
  for (auto& c : out) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  }
  return out;
}

bool launch_is_ascii_alpha(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

// The scheme of a URL ("https" of "https://x"): two or more characters
// before the first ":", a letter first, then letters, digits, "+", "-" and
// "."; none for a drive path ("C:\x") or anything else.
std::optional<std::u16string> launch_url_scheme(std::u16string_view text) {
  const auto colon = text.find(u':');
  if (colon == std::u16string_view::npos || colon < 2 || !launch_is_ascii_alpha(text[0])) return std::nullopt;
  for (std::size_t i = 1; i < colon; ++i) {
    const char16_t c = text[i];
    if (!launch_is_ascii_alpha(c) && !(c >= u'0' && c <= u'9') && c != u'+' && c != u'-' && c != u'.') {
      return std::nullopt;
    }
  }
  return launch_lower_ascii(text.substr(0, colon));
}

// The extension of a path's file name with its dot, lower-cased; empty
// when it has none.
std::u16string launch_extension_of(std::u16string_view path) {
  const auto name = path_file_name(path);
  if (!name) return {};
  const auto dot = name->find_last_of(u'.');
  if (dot == std::u16string_view::npos || dot == 0) return {};
  return launch_lower_ascii(name->substr(dot));
}

const SimProgram* launch_listed_program(World& world, std::u16string_view path) {
  if (!world.programs) return nullptr;
  const auto found = world.programs->programs.find(FaultTarget::path(path).key);
  return found == world.programs->programs.end() ? nullptr : &found->second;
}

bool launch_image_running(World& world, std::u16string_view path) {
  const auto key = FaultTarget::path(path).key;
  return std::any_of(world.processes.begin(), world.processes.end(),
                     [&](const auto& entry) { return FaultTarget::path(entry.second.image).key == key; });
}

ProcessHandle launch_open_all_access(World& world, ProcessId pid) {
  const ProcessHandle handle{world.next_handle};
  world.next_handle += 4;
  const auto process = world.processes.find(pid);
  HandleState state{pid, kLaunchAllProcessAccess, process != world.processes.end() ? process->second.image : u"",
                    process != world.processes.end() ? process->second.integrity : integrity_level::medium};
  if (process != world.processes.end()) {
    state.started = process->second.started;
    state.creation_time = process->second.creation_time;
  }
  world.handles.emplace(handle.value, std::move(state));
  return handle;
}

void launch_set_process_integrity(World& world, ProcessId pid, std::uint32_t integrity) {
  // The process and everything it started now run with that integrity.
  std::vector<ProcessId> tree{pid};
  for (std::size_t i = 0; i < tree.size(); ++i) {
    for (const auto& [other, process] : world.processes) {
      if (process.parent == tree[i] && other != tree[i] && std::find(tree.begin(), tree.end(), other) == tree.end()) {
        tree.push_back(other);
      }
    }
  }
  for (const ProcessId id : tree) {
    if (auto found = world.processes.find(id); found != world.processes.end()) found->second.integrity = integrity;
  }
}

// The window a started program shows, its window ids made its own: a
// second instance of a program shows the same windows, and the names its
// first instance took (or any window took) are not free. Every reference
// to them (a tree's `{"window": id}`, a focus, an owner, an effect) follows.
Json launch_instance_window(const Json& definition, ProcessId pid, const World& world) {
  std::vector<std::string> names;
  std::vector<const Json*> windows{&definition};
  while (!windows.empty()) {
    const Json* w = windows.back();
    windows.pop_back();
    if (!w->is_object()) continue;
    if (const auto id = w->find("id"); id != w->end() && id->is_string()) names.push_back(id->get<std::string>());
    if (const auto children = w->find("children"); children != w->end() && children->is_array()) {
      for (const Json& child : *children) windows.push_back(&child);
    }
  }
  const bool taken = std::any_of(names.begin(), names.end(), [&](const std::string& n) { return world.names.contains(n); });
  if (!taken) return definition;
  const std::string suffix = "#" + std::to_string(pid);
  Json out = definition;
  static constexpr std::string_view kReferences[] = {"id", "window", "focus", "owner", "show", "foreground",
                                                     "last_active_popup", "closes"};
  std::vector<Json*> stack{&out};
  while (!stack.empty()) {
    Json* node = stack.back();
    stack.pop_back();
    if (node->is_array()) {
      for (Json& item : *node) stack.push_back(&item);
    } else if (node->is_object()) {
      for (auto it = node->begin(); it != node->end(); ++it) {
        const bool reference = std::find(std::begin(kReferences), std::end(kReferences), it.key()) != std::end(kReferences);
        if (reference && it->is_string() &&
            std::find(names.begin(), names.end(), it->get_ref<const std::string&>()) != names.end()) {
          *it = it->get<std::string>() + suffix;
        } else {
          stack.push_back(&*it);
        }
      }
    }
  }
  return out;
}

// The AUMID of a "shell:AppsFolder\{aumid}" path (any ASCII case).
std::optional<std::u16string> launch_apps_folder_item(std::u16string_view file) {
  constexpr std::u16string_view kPrefix = u"shell:appsfolder\\";
  if (file.size() <= kPrefix.size() || launch_lower_ascii(file.substr(0, kPrefix.size())) != kPrefix) {
    return std::nullopt;
  }
  return std::u16string(file.substr(kPrefix.size()));
}

// The path a desktop registration's AUMID names by a known folder's id and
// the program's path below it ("{1AC14E77-02E7-4E5D-B744-2EB1AE5198B7}\notepad.exe"),
// or none for an AUMID of another form.
std::optional<std::u16string> launch_known_folder_path(std::u16string_view aumid) {
  struct KnownFolder {
    std::u16string_view id;
    std::u16string_view path;
  };
  static constexpr KnownFolder kFolders[] = {
      {u"{1ac14e77-02e7-4e5d-b744-2eb1ae5198b7}", u"C:\\Windows\\System32"},
      {u"{f38bf404-1d43-42f2-9305-67de0b28fc23}", u"C:\\Windows"},
      {u"{6d809377-6af0-444b-8957-a3773f02200e}", u"C:\\Program Files"},
  };
  for (const KnownFolder& folder : kFolders) {
    if (aumid.size() > folder.id.size() + 1 && launch_lower_ascii(aumid.substr(0, folder.id.size())) == folder.id &&
        aumid[folder.id.size()] == u'\\') {
      std::u16string path(folder.path);
      path += aumid.substr(folder.id.size());
      return path;
    }
  }
  return std::nullopt;
}

// The listed program a desktop registration's AUMID names. World::mutex
// held.
std::optional<std::u16string> launch_known_folder_program(World& world, std::u16string_view aumid) {
  auto path = launch_known_folder_path(aumid);
  if (path && launch_listed_program(world, *path) != nullptr) return path;
  return std::nullopt;
}

// How a program's window stands once shown with `command`.
void launch_apply_start_show(WindowState& w, std::int32_t command) {
  switch (command) {
    case show_window_command::hide:
      w.shown = false;
      break;
    case show_window_command::show_minimized:
    case show_window_command::minimize:
    case show_window_command::show_min_no_active:
    case 11:  // SW_FORCEMINIMIZE
      w.shown = true;
      w.minimized = true;
      w.maximized = false;
      break;
    case show_window_command::show_maximized:
      w.shown = true;
      w.minimized = false;
      w.maximized = true;
      break;
    default:
      w.shown = true;
      w.minimized = false;
      w.maximized = false;
      break;
  }
}

std::optional<WindowId> launch_show_program_window(World& world, ProcessId pid, const StartedProgram& program,
                                                   const ProgramWindow& window) {
  Json fixture = launch_instance_window(window.window, pid, world);
  fixture["pid"] = pid;
  auto id = add_window(world, fixture, world.desktop, true);
  if (!id) return std::nullopt;
  WindowState* w = world.find(*id);
  if (w == nullptr) return std::nullopt;
  launch_apply_start_show(*w, window.honours_show ? program.show_command : show_window_command::show_normal);
  // An editor opens the document its program was started with.
  if (w->behaviour == WindowBehaviour::editor && program.document) (void)editor_open_document(world, *w, *program.document);
  if (w->shown && !w->minimized) activate_in_thread(world, *id);
  const bool locked = world.launches && world.launches->foreground_locked;
  if (program.takes_foreground && !locked && w->shown && !w->minimized) change_foreground(world, *id);
  return *id;
}

}  // namespace

void settle_program_windows(World& world) {
  if (!world.programs) return;
  const auto now = world.clock.now();
  for (auto& [pid, program] : world.programs->started) {
    if (program.ended) continue;
    std::vector<std::pair<WindowId, Clock::Steady>> still_open;
    for (const auto& [window, closes_at] : program.closing_windows) {
      if (closes_at <= now) {
        if (world.find(window) != nullptr) world.destroy(window);
      } else {
        still_open.emplace_back(window, closes_at);
      }
    }
    program.closing_windows = std::move(still_open);
    // Due windows show in the order they are due.
    std::stable_sort(program.pending_windows.begin(), program.pending_windows.end(),
                     [](const auto& a, const auto& b) { return a.due < b.due; });
    while (!program.pending_windows.empty() && program.pending_windows.front().due <= now) {
      const auto pending = std::move(program.pending_windows.front());
      program.pending_windows.erase(program.pending_windows.begin());
      const auto shown = launch_show_program_window(world, pid, program, pending.window);
      if (shown && pending.window.lasts) {
        const auto closes_at = pending.due + *pending.window.lasts;
        if (closes_at <= now) {
          world.destroy(*shown);
        } else {
          program.closing_windows.emplace_back(*shown, closes_at);
        }
      }
    }
  }
}

std::vector<LaunchRecord> launch_records(World& world) {
  std::shared_lock lock(world.mutex);
  if (!world.launches) return {};
  return {world.launches->log.begin(), world.launches->log.end()};
}

void set_foreground_locked(World& world, bool locked) { launch_state_of(world).foreground_locked = locked; }

std::expected<void, std::string> read_launch_fixture(World& world, const Json& section) {
  if (auto ok = check_fields(section, "launch", {"elevated", "extensions", "schemes"}); !ok) return ok;
  auto& launches = launch_state_of(world);
  if (const Json* elevated = find(section, "elevated")) {
    auto b = read_bool(*elevated, "launch.elevated");
    if (!b) return std::unexpected(b.error());
    launches.elevated = *b;
    launches.elevation_type = *b ? token_elevation_type::full : token_elevation_type::default_type;
  }
  const auto read_map = [&](const char* name, std::map<std::u16string, std::u16string>& out,
                            bool extension) -> Result<void> {
    const Json* map = find(section, name);
    if (map == nullptr) return {};
    const std::string at = member("launch", name);
    if (!map->is_object()) return error(at, "expected an object, found " + type_name(*map));
    for (const auto& [key, value] : map->items()) {
      const std::string key_at = member(at, key);
      const std::u16string name16 = utf8_to_utf16(key);
      if (extension ? (name16.size() < 2 || name16[0] != u'.') : !launch_url_scheme(name16 + u":")) {
        return error(key_at, extension ? "expected an extension with its dot" : "expected a URL scheme");
      }
      if (launch_lower_ascii(name16) != name16) return error(key_at, "expected lower case");
      if (!value.is_string()) return error(key_at, "expected a string, found " + type_name(value));
      const std::u16string path = utf8_to_utf16(value.get<std::string>());
      if (launch_listed_program(world, path) == nullptr) return error(key_at, "names no listed program");
      out[name16] = path;
    }
    return {};
  };
  if (auto ok = read_map("extensions", launches.extensions, true); !ok) return ok;
  if (auto ok = read_map("schemes", launches.schemes, false); !ok) return ok;
  return {};
}

std::expected<void, std::string> read_program_launch_fields(const Json& entry, const std::string& at,
                                                            SimProgram& program) {
  if (const Json* windows = find(entry, "windows")) {
    const std::string windows_at = member(at, "windows");
    if (!windows->is_array()) return error(windows_at, "expected an array, found " + type_name(*windows));
    if (windows->size() > kLaunchProgramWindowLimit) return error(windows_at, "more than 16 windows");
    for (std::size_t i = 0; i < windows->size(); ++i) {
      const Json& w = (*windows)[i];
      const std::string w_at = item(windows_at, i);
      if (auto ok = check_fields(w, w_at, {"after_ms", "lasts_ms", "honours_show", "window"}); !ok) return ok;
      ProgramWindow window;
      if (const Json* after = find(w, "after_ms")) {
        auto ms = read_int(*after, member(w_at, "after_ms"), 0, kLaunchWindowDelayLimitMs);
        if (!ms) return std::unexpected(ms.error());
        window.after = std::chrono::milliseconds{*ms};
      }
      if (const Json* lasts = find(w, "lasts_ms")) {
        auto ms = read_int(*lasts, member(w_at, "lasts_ms"), 0, kLaunchWindowDelayLimitMs);
        if (!ms) return std::unexpected(ms.error());
        window.lasts = std::chrono::milliseconds{*ms};
      }
      if (const Json* honours = find(w, "honours_show")) {
        auto b = read_bool(*honours, member(w_at, "honours_show"));
        if (!b) return std::unexpected(b.error());
        window.honours_show = *b;
      }
      const Json* fixture = find(w, "window");
      if (fixture == nullptr) return error(w_at, "missing field `window`");
      if (!fixture->is_object())
        return error(member(w_at, "window"), "expected an object, found " + type_name(*fixture));
      // The process, its thread and the handles are the started program's;
      // child windows take them from the window.
      std::vector<std::pair<const Json*, std::string>> pending{{fixture, member(w_at, "window")}};
      for (std::size_t depth = 0; !pending.empty(); ++depth) {
        const auto [next, next_at] = pending.back();
        pending.pop_back();
        for (const char* taken : {"pid", "thread", "hwnd"}) {
          if (next->contains(taken)) return error(next_at, std::string("`") + taken + "` is the program's");
        }
        const Json* children = find(*next, "children");
        if (children == nullptr || !children->is_array() || depth > kLaunchProgramWindowTreeLimit) continue;
        for (std::size_t c = 0; c < children->size(); ++c) {
          if ((*children)[c].is_object()) pending.emplace_back(&(*children)[c], item(member(next_at, "children"), c));
        }
      }
      window.window = *fixture;
      program.windows.push_back(std::move(window));
    }
  }
  for (const auto& [name, field] : {std::pair{"takes_foreground", &program.takes_foreground},
                                    std::pair{"single_instance", &program.single_instance}}) {
    if (const Json* flag = find(entry, name)) {
      auto b = read_bool(*flag, member(at, name));
      if (!b) return std::unexpected(b.error());
      *field = *b;
    }
  }
  return {};
}

namespace {

// The document a program's arguments name, as an editor reads its command
// line: a quoted path up to its closing quote, else the whole text (the
// rest of the line is one name); a relative path from `directory`; a path
// of this host inside a host-backed folder as that folder's path on the
// volume (how the agent's own files are named). World::mutex held.
std::optional<std::u16string> launch_document_argument(const World& world, std::u16string_view arguments,
                                                       std::u16string_view directory) {
  while (!arguments.empty() && (arguments.front() == u' ' || arguments.front() == u'\t')) arguments.remove_prefix(1);
  while (!arguments.empty() && (arguments.back() == u' ' || arguments.back() == u'\t')) arguments.remove_suffix(1);
  if (arguments.empty()) return std::nullopt;
  if (arguments.front() == u'"') {
    arguments.remove_prefix(1);
    arguments = arguments.substr(0, arguments.find(u'"'));
  }
  if (arguments.empty() || arguments.size() > kMaxPathUnits) return std::nullopt;
  if (arguments.front() == u'/') {
    if (auto on_volume = volume_path_of_host(world, utf16_to_utf8(arguments))) return on_volume;
  }
  auto full = full_path_name(arguments, directory);
  if (!full || full->size() > kMaxPathUnits) return std::nullopt;
  return full;
}

// The arguments' part of a command line: what follows the program's name.
std::u16string_view launch_command_line_arguments(std::u16string_view line) {
  return line.substr(command_line_program(line));
}

}  // namespace

// ShellExecuteExW: what the shell makes of the file, then the start.
OsResult<ProcessHandle> SimShell::shell_execute_ex(const ShellExecuteRequest& request) {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::shell_execute_ex, FaultTarget::path(request.file));
  LaunchRecord record;
  record.kind = LaunchRecord::Kind::shell_execute;
  record.size = request.size;
  record.mask = request.mask;
  record.verb = request.verb;
  record.file = request.file;
  record.parameters = request.parameters;
  record.directory = request.directory;
  record.show = request.show;
  const auto refuse = [&](std::uint32_t code) -> OsResult<ProcessHandle> {
    record.error = code;
    {
      std::unique_lock lock(world_.mutex);
      record_launch(world_, record);
    }
    return fail_os(code);
  };
  if (gate.kind == Kind::fail) return refuse(gate.code);
  if (request.size != kShellExecuteInfoSize) return refuse(os_error::invalid_parameter);
  if (request.file.empty()) return refuse(os_error::file_not_found);
  if (gate.kind == Kind::null_result) {
    std::unique_lock lock(world_.mutex);
    record_launch(world_, record);
    return ProcessHandle{};
  }

  // What opens it: a program by path or along PATH, or the program of the
  // document's extension or the URL's scheme.
  std::optional<std::u16string> program_path;
  // A document opened through its extension's program.
  std::optional<std::u16string> document;
  std::u16string current;
  {
    std::shared_lock lock(world_.mutex);
    current = world_.current_directory;
  }
  if (const auto item = launch_apps_folder_item(request.file)) {
    // An item of the applications folder: a packaged application is
    // activated (the shell hands back no process), a desktop registration
    // names its program by a known folder.
    std::unique_lock lock(world_.mutex);
    if (const auto program = launch_known_folder_program(world_, *item)) {
      program_path = *program;
    } else {
      const auto activated = activate_apps_folder_item(world_, *item);
      if (!activated) {
        lock.unlock();
        return refuse(os_error::file_not_found);
      }
      record.pid = *activated;
      record_launch(world_, record);
      return ProcessHandle{};
    }
  } else if (const auto scheme = launch_url_scheme(request.file)) {
    std::shared_lock lock(world_.mutex);
    if (world_.launches) {
      const auto found = world_.launches->schemes.find(*scheme);
      if (found != world_.launches->schemes.end()) program_path = found->second;
    }
    if (!program_path) {
      lock.unlock();
      return refuse(kNoAssociation);
    }
  } else if (request.file.find_first_of(u"\\/:") == std::u16string::npos) {
    // A bare name: the folders of PATH in order, ".exe" added to a name
    // without an extension.
    std::u16string name = request.file;
    if (launch_extension_of(name).empty()) name += u".exe";
    std::shared_lock lock(world_.mutex);
    const auto path = world_.environment.find(u"PATH");
    std::u16string_view folders = path != world_.environment.end() ? std::u16string_view(path->second.second) : u"";
    while (!program_path && !folders.empty()) {
      const auto cut = folders.find(u';');
      const auto folder = folders.substr(0, cut);
      folders = cut == std::u16string_view::npos ? std::u16string_view() : folders.substr(cut + 1);
      if (folder.empty()) continue;
      std::u16string candidate(folder);
      if (candidate.back() != u'\\' && candidate.back() != u'/') candidate += u'\\';
      candidate += name;
      if (launch_listed_program(world_, candidate) != nullptr) program_path = candidate;
    }
    if (!program_path) {
      lock.unlock();
      return refuse(os_error::file_not_found);
    }
  } else {
    const auto full = full_path_name(request.file, current);
    if (!full) return refuse(os_error::file_not_found);
    bool listed = false;
    {
      std::shared_lock lock(world_.mutex);
      listed = launch_listed_program(world_, *full) != nullptr;
    }
    if (listed) {
      program_path = *full;
    } else {
      // A document of the volume.
      auto opened = files_.open(*full, LinkHandling::follow);
      if (!opened) return refuse(opened.error().code);
      const auto tag = files_.attribute_tag(*opened);
      (void)files_.close(*opened);
      if (!tag) return refuse(tag.error().code);
      std::shared_lock lock(world_.mutex);
      if (world_.launches && (tag->attributes & file_attribute::directory) == 0) {
        const auto found = world_.launches->extensions.find(launch_extension_of(*full));
        if (found != world_.launches->extensions.end()) {
          program_path = found->second;
          document = *full;
        }
      }
      if (!program_path) {
        lock.unlock();
        return refuse(kNoAssociation);
      }
    }
  }

  std::unique_lock lock(world_.mutex);
  const SimProgram* program = launch_listed_program(world_, *program_path);
  if (program == nullptr) {
    lock.unlock();
    return refuse(os_error::file_not_found);
  }
  if (program->launch_error != 0) {
    const auto code = program->launch_error;
    lock.unlock();
    return refuse(code);
  }
  ProcessHandle handle;
  // A program that keeps one instance takes a document or URL into the
  // instance already running: no process is started.
  const bool handed_over = program->single_instance && launch_image_running(world_, *program_path);
  if (program->host_browser) {
    // This host's browser starts outside the lock; what it shows comes
    // later, as the browser reports it.
    const SimProgram copy = *program;
    const std::u16string arguments = request.parameters.value_or(u"");
    lock.unlock();
    if (handed_over && hand_over_to_host_browser(world_, *program_path, arguments)) {
      std::unique_lock relock(world_.mutex);
      record_launch(world_, record);
      return handle;
    }
    auto started = start_host_browser(world_, *program_path, copy, arguments);
    if (!started) return refuse(started.error().code);
    std::unique_lock relock(world_.mutex);
    record.pid = *started;
    if ((request.mask & shell_execute_mask::no_close_process) != 0) handle = launch_open_all_access(world_, record.pid);
    record_launch(world_, record);
    return handle;
  }
  if (!handed_over) {
    const SimProgram copy = *program;
    if (!document && request.parameters) {
      document = launch_document_argument(world_, *request.parameters,
                                          request.directory && is_absolute_path(*request.directory) ? *request.directory
                                                                                                    : current);
    }
    record.pid = start_program_for_person(world_, *program_path, copy, request.show, std::move(document));
    if (auto process = world_.processes.find(record.pid); process != world_.processes.end()) {
      process->second.integrity = world_.self_integrity;
    }
    if ((request.mask & shell_execute_mask::no_close_process) != 0) handle = launch_open_all_access(world_, record.pid);
  }
  record_launch(world_, record);
  return handle;
}

void open_url_with_scheme_program(World& world, std::u16string_view url) {
  const auto scheme = launch_url_scheme(url);
  if (!scheme || !world.launches) return;
  const auto found = world.launches->schemes.find(*scheme);
  if (found == world.launches->schemes.end()) return;
  const SimProgram* program = launch_listed_program(world, found->second);
  if (program == nullptr || program->launch_error != 0) return;
  constexpr std::int32_t kShowNormal = 1;
  LaunchRecord record;
  record.kind = LaunchRecord::Kind::shell_execute;
  record.verb = u"open";
  record.file = std::u16string(url);
  record.show = kShowNormal;
  if (!(program->single_instance && launch_image_running(world, found->second))) {
    const SimProgram copy = *program;
    record.pid = start_program_for_person(world, found->second, copy, kShowNormal);
  }
  record_launch(world, record);
}

namespace {

OsResult<StartedProcess> launch_start_with_command_line(World& world, const CommandLineCreation& creation,
                                                        std::optional<TokenHandle> token) {
  CallScope scope(world);
  const auto gate = world.faults.enter(token ? Call::create_process_as_user : Call::create_process,
                                       FaultTarget::path(creation.application));
  LaunchRecord record;
  record.kind = token ? LaunchRecord::Kind::create_process_as_user : LaunchRecord::Kind::create_process;
  record.size = creation.startup_info_size;
  record.file = creation.application;
  record.command_line = creation.command_line;
  record.startup_flags = creation.startup_flags;
  record.show = creation.show_window;
  record.creation_flags = creation.creation_flags;
  std::unique_lock lock(world.mutex);
  const auto refuse = [&](std::uint32_t code) -> OsResult<StartedProcess> {
    record.error = code;
    record_launch(world, record);
    lock.unlock();
    return fail_os(code);
  };
  if (gate.kind == Kind::fail) return refuse(gate.code);
  if (gate.kind == Kind::null_result) return refuse(os_error::gen_failure);
  std::uint32_t integrity = world.self_integrity;
  if (token) {
    const auto found = launch_state_of(world).tokens.find(token->value);
    if (found == launch_state_of(world).tokens.end()) return refuse(os_error::invalid_handle);
    integrity = found->second.integrity;
    record.token_integrity = integrity;
  }
  if (creation.startup_info_size != kStartupInfoSize) return refuse(os_error::invalid_parameter);
  if (!is_absolute_path(creation.application)) return refuse(os_error::file_not_found);
  const SimProgram* program = launch_listed_program(world, creation.application);
  if (program == nullptr) return refuse(os_error::file_not_found);
  if (program->launch_error != 0) return refuse(program->launch_error);
  const std::int32_t show = (creation.startup_flags & startf_use_show_window) != 0 ? creation.show_window : 10;
  const SimProgram copy = *program;
  StartedProcess answer;
  if (copy.host_browser) {
    const std::u16string arguments(launch_command_line_arguments(creation.command_line));
    lock.unlock();
    auto started = start_host_browser(world, creation.application, copy, arguments);
    lock.lock();
    if (!started) return refuse(started.error().code);
    answer.pid = *started;
    launch_set_process_integrity(world, answer.pid, integrity);
    answer.process = launch_open_all_access(world, answer.pid);
    answer.thread = launch_open_all_access(world, answer.pid);
    record.pid = answer.pid;
    record_launch(world, record);
    return answer;
  }
  answer.pid = start_program_for_person(
      world, creation.application, copy, show,
      launch_document_argument(world, launch_command_line_arguments(creation.command_line), world.current_directory));
  launch_set_process_integrity(world, answer.pid, integrity);
  answer.process = launch_open_all_access(world, answer.pid);
  answer.thread = launch_open_all_access(world, answer.pid);
  record.pid = answer.pid;
  record_launch(world, record);
  return answer;
}

}  // namespace

OsResult<StartedProcess> SimProcesses::create_process_command_line(const CommandLineCreation& creation) {
  return launch_start_with_command_line(world_, creation, std::nullopt);
}

OsResult<StartedProcess> SimProcesses::create_process_as_user(TokenHandle token, const CommandLineCreation& creation) {
  return launch_start_with_command_line(world_, creation, token);
}

OsResult<ProcessId> SimProcesses::process_id(ProcessHandle process) {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::get_process_id, handle_target(process));
  if (gate.kind == Kind::fail) return fail_os(gate.code);
  if (gate.kind == Kind::null_result) return ProcessId{0};
  std::shared_lock lock(world_.mutex);
  const auto handle = world_.handles.find(process.value);
  if (handle == world_.handles.end()) {
    lock.unlock();
    return fail_os(os_error::invalid_handle);
  }
  return handle->second.pid;
}

OsResult<TokenElevation> SimProcesses::current_process_token_elevation() {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::get_token_elevation, std::nullopt);
  if (gate.kind == Kind::fail) return fail_os(gate.code);
  if (gate.kind == Kind::null_result) return TokenElevation{};
  std::shared_lock lock(world_.mutex);
  if (!world_.launches) return TokenElevation{};
  return TokenElevation{world_.launches->elevated, world_.launches->elevation_type};
}

OsResult<SaferLevelHandle> SimProcesses::safer_create_level(std::uint32_t scope_id, std::uint32_t level) {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::safer_create_level, std::nullopt);
  if (gate.kind == Kind::fail) return fail_os(gate.code);
  if (gate.kind == Kind::null_result) return SaferLevelHandle{};
  if (scope_id != kSaferScopeUser && scope_id != 1) return fail_os(os_error::invalid_parameter);
  if (level != kSaferLevelNormalUser) return fail_os(os_error::invalid_parameter);
  std::unique_lock lock(world_.mutex);
  auto& launches = launch_state_of(world_);
  const SaferLevelHandle handle{launches.next_handle};
  launches.next_handle += 4;
  launches.safer_levels.insert(handle.value);
  return handle;
}

OsResult<TokenHandle> SimProcesses::safer_compute_token_from_level(SaferLevelHandle level) {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::safer_compute_token_from_level, std::nullopt);
  if (gate.kind == Kind::fail) return fail_os(gate.code);
  if (gate.kind == Kind::null_result) return TokenHandle{};
  std::unique_lock lock(world_.mutex);
  auto& launches = launch_state_of(world_);
  if (!launches.safer_levels.contains(level.value)) {
    lock.unlock();
    return fail_os(os_error::invalid_handle);
  }
  const TokenHandle token{launches.next_handle};
  launches.next_handle += 4;
  // The normal-user level keeps the driver's integrity until it is lowered.
  launches.tokens[token.value] = LaunchState::Token{world_.self_integrity, {}};
  return token;
}

OsResult<void> SimProcesses::safer_close_level(SaferLevelHandle level) {
  CallScope scope(world_);
  std::unique_lock lock(world_.mutex);
  if (launch_state_of(world_).safer_levels.erase(level.value) == 0) {
    lock.unlock();
    return fail_os(os_error::invalid_handle);
  }
  return {};
}

OsResult<void> SimProcesses::set_token_integrity_level(TokenHandle token, std::uint32_t level) {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::set_token_integrity_level, std::nullopt);
  if (gate.kind == Kind::fail) return fail_os(gate.code);
  if (gate.kind == Kind::null_result) return {};
  std::unique_lock lock(world_.mutex);
  auto& tokens = launch_state_of(world_).tokens;
  const auto found = tokens.find(token.value);
  if (found == tokens.end()) {
    lock.unlock();
    return fail_os(os_error::invalid_handle);
  }
  // Raising a token's integrity needs a privilege the driver does not use.
  if (level > found->second.integrity) {
    lock.unlock();
    return fail_os(1314);  // ERROR_PRIVILEGE_NOT_HELD
  }
  found->second.integrity = level;
  return {};
}

OsResult<void> SimProcesses::remove_token_privileges(TokenHandle token, std::span<const std::u16string> privileges) {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::adjust_token_privileges, std::nullopt);
  if (gate.kind == Kind::fail) return fail_os(gate.code);
  if (gate.kind == Kind::null_result) return {};
  std::unique_lock lock(world_.mutex);
  auto& tokens = launch_state_of(world_).tokens;
  const auto found = tokens.find(token.value);
  if (found == tokens.end()) {
    lock.unlock();
    return fail_os(os_error::invalid_handle);
  }
  found->second.removed_privileges.insert(privileges.begin(), privileges.end());
  return {};
}

OsResult<void> SimProcesses::close_token(TokenHandle token) {
  CallScope scope(world_);
  std::unique_lock lock(world_.mutex);
  if (launch_state_of(world_).tokens.erase(token.value) == 0) {
    lock.unlock();
    return fail_os(os_error::invalid_handle);
  }
  return {};
}


std::expected<void, std::string> check_catalogue_programs(World& world, const Json& document) {
  using namespace reading;
  if (find(document, "programs") == nullptr) return {};
  const auto launchable = [&](std::u16string_view path) {
    const SimProgram* program = launch_listed_program(world, path);
    return program != nullptr && program->launch_error == 0 &&
           (!program->windows.empty() || program->host_browser.has_value()) && file_content(world, path).has_value();
  };
  const auto text = [](std::u16string_view path) { return utf16_to_utf8(path); };
  // The Start menu's shortcuts to programs.
  if (const Json* volume = find(document, "volume"); volume != nullptr && volume->is_object()) {
    if (const Json* entries = find(*volume, "entries"); entries != nullptr && entries->is_array()) {
      for (std::size_t i = 0; i < entries->size(); ++i) {
        const Json& entry = (*entries)[i];
        const Json* path = find(entry, "path");
        if (path == nullptr || !path->is_string()) continue;
        const std::u16string name = utf8_to_utf16(path->get<std::string>());
        const std::u16string lower = launch_lower_ascii(name);
        if (lower.find(u"\\start menu\\programs\\") == std::u16string::npos || !lower.ends_with(u".lnk")) continue;
        const auto bytes = file_content(world, name);
        if (!bytes) continue;
        const auto link = parse_shell_link(*bytes);
        if (!link || !launch_lower_ascii(link->target).ends_with(u".exe")) continue;
        if (!launchable(link->target)) {
          return error(item("volume.entries", i),
                       "the shortcut names " + text(link->target) +
                           ", which is not a program on the volume with a window in `programs`");
        }
      }
    }
  }
  // The applications folder: a packaged application is activated, a
  // desktop registration names a program.
  if (world.packages) {
    for (std::size_t i = 0; i < world.packages->apps_folder.size(); ++i) {
      const AppsFolderItemState& folder_item = *world.packages->apps_folder[i];
      if (folder_item.aumid_error != 0) continue;
      // (A registration by an id of its own is one this desktop's shell
      // does not open; only those naming a program by folder are checked.)
      const bool packaged = folder_item.aumid.find(u'!') != std::u16string::npos;
      const auto path = packaged ? std::nullopt : launch_known_folder_path(folder_item.aumid);
      if (packaged ? !folder_item.activation.has_value() : path && !launchable(*path)) {
        return error(item("apps_folder", i),
                     packaged ? "a packaged application needs an `activation`"
                              : "names no program on the volume with a window in `programs`");
      }
    }
  }
  return {};
}

}  // namespace zor::platform::sim
