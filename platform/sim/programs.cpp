#include "platform/sim/programs.h"

#include <algorithm>
#include <limits>
#include <span>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "platform/path.h"
#include "platform/sim/fixture_reading.h"
#include "platform/sim/launches.h"
#include "platform/sim/internal/processes.h"
#include "platform/sim/world.h"
#include "platform/text.h"

namespace zor::platform::sim {
namespace {

using namespace reading;

constexpr std::size_t kSimProgramOutputLimit = 1 << 20;
// A day: longer than any wait a caller bounds a program by.
constexpr std::int64_t kSimProgramRunLimitMs = 86'400'000;
constexpr std::size_t kSimProgramChildLimit = 16;

// `text_name` (UTF-8 text) or `bytes_name` (bytes 0 to 255), at most 1 MiB.
Result<void> read_output_bytes(const Json& entry, const std::string& at, const char* text_name,
                               const char* bytes_name, std::string& out) {
  const Json* text = find(entry, text_name);
  const Json* bytes = find(entry, bytes_name);
  if (text != nullptr && bytes != nullptr) {
    return error(at, std::string("both `") + text_name + "` and `" + bytes_name + "`");
  }
  if (text != nullptr) {
    if (!text->is_string()) return error(member(at, text_name), "expected a string, found " + type_name(*text));
    out = text->get<std::string>();
  }
  if (bytes != nullptr) {
    const std::string bytes_at = member(at, bytes_name);
    if (!bytes->is_array()) return error(bytes_at, "expected an array, found " + type_name(*bytes));
    for (std::size_t i = 0; i < bytes->size(); ++i) {
      auto b = read_int((*bytes)[i], item(bytes_at, i), 0, 255);
      if (!b) return std::unexpected(b.error());
      out.push_back(static_cast<char>(*b));
    }
  }
  if (out.size() > kSimProgramOutputLimit) return error(member(at, text_name), "longer than 1 MiB");
  return {};
}

Result<void> read_sim_program(World& world, const Json& entry, const std::string& at) {
  if (auto ok = check_fields(entry, at,
                             {"path", "path_units", "error", "exit_code", "output", "output_bytes", "runs_ms", "hangs",
                              "error_output", "error_output_bytes", "children", "echo_script", "interpreter", "script", "windows",
                              "takes_foreground", "single_instance", "host_browser"});
      !ok) {
    return ok;
  }
  auto path = read_text(entry, "path", "path_units", at);
  if (!path) return std::unexpected(path.error());
  if (!*path) return error(at, "missing field `path`");
  if (!is_absolute_path(**path)) return error(member(at, "path"), "expected an absolute path");
  SimProgram program;
  if (const Json* code = find(entry, "error")) {
    auto n = read_code(*code, member(at, "error"));
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return error(member(at, "error"), "expected a non-zero code");
    program.launch_error = *n;
  }
  if (const Json* code = find(entry, "exit_code")) {
    auto n = read_code(*code, member(at, "exit_code"));
    if (!n) return std::unexpected(n.error());
    program.exit_code = *n;
  }
  if (auto ok = read_output_bytes(entry, at, "output", "output_bytes", program.output); !ok) return ok;
  if (auto ok = read_output_bytes(entry, at, "error_output", "error_output_bytes", program.error_output); !ok) {
    return ok;
  }
  if (const Json* children = find(entry, "children")) {
    const std::string children_at = member(at, "children");
    if (!children->is_array()) return error(children_at, "expected an array, found " + type_name(*children));
    if (children->size() > kSimProgramChildLimit) return error(children_at, "more than 16 children");
    for (std::size_t i = 0; i < children->size(); ++i) {
      const Json& child = (*children)[i];
      if (!child.is_string()) return error(item(children_at, i), "expected a string, found " + type_name(child));
      const std::u16string child_path = utf8_to_utf16(child.get<std::string>());
      if (!is_absolute_path(child_path)) return error(item(children_at, i), "expected an absolute path");
      program.children.push_back(child_path);
    }
  }
  if (const Json* echo = find(entry, "echo_script")) {
    auto b = read_bool(*echo, member(at, "echo_script"));
    if (!b) return std::unexpected(b.error());
    program.echo_script = *b;
  }
  if (const Json* interpreter = find(entry, "interpreter")) {
    if (!interpreter->is_string() || interpreter->get<std::string>() != "powershell") {
      return error(member(at, "interpreter"), "expected \"powershell\"");
    }
    if (program.echo_script) return error(at, "both `echo_script` and `interpreter`");
    program.powershell = true;
  }
  if (auto ok = read_program_launch_fields(entry, at, program); !ok) return ok;
  if (const Json* browser = find(entry, "host_browser")) {
    const std::string browser_at = member(at, "host_browser");
    if (auto ok = check_fields(*browser, browser_at, {"rect"}); !ok) return ok;
    for (const char* other : {"windows", "children", "script"}) {
      if (find(entry, other) != nullptr) return error(at, std::string("a host browser shows its own windows; no `") + other + "`");
    }
    const Json* rect = find(*browser, "rect");
    if (rect == nullptr) return error(browser_at, "missing field `rect`");
    auto place = read_rect(*rect, member(browser_at, "rect"));
    if (!place) return std::unexpected(place.error());
    if (place->right - static_cast<std::int64_t>(place->left) < 200 ||
        place->bottom - static_cast<std::int64_t>(place->top) < 150) {
      return error(member(browser_at, "rect"), "a browser window is at least 200 by 150");
    }
    program.host_browser = HostBrowserProgram{*place};
    // It runs until it ends by itself or is ended.
    program.runs_for.reset();
  }
  std::optional<std::string> script;
  if (const Json* text = find(entry, "script")) {
    if (!text->is_string()) return error(member(at, "script"), "expected a string, found " + type_name(*text));
    script = text->get<std::string>();
  }
  const Json* runs = find(entry, "runs_ms");
  const Json* hangs = find(entry, "hangs");
  if (runs != nullptr && hangs != nullptr) return error(at, "both `runs_ms` and `hangs`");
  if (runs != nullptr) {
    auto ms = read_int(*runs, member(at, "runs_ms"), 0, kSimProgramRunLimitMs);
    if (!ms) return std::unexpected(ms.error());
    program.runs_for = std::chrono::milliseconds{*ms};
  }
  if (hangs != nullptr) {
    auto b = read_bool(*hangs, member(at, "hangs"));
    if (!b) return std::unexpected(b.error());
    if (*b) program.runs_for.reset();
  }
  if (!world.programs) world.programs = std::make_shared<ProgramsState>();
  const auto key = FaultTarget::path(**path).key;
  if (script) {
    if (!world.programs->scripted.emplace(std::pair{key, *script}, std::move(program)).second) {
      return error(member(at, "script"), "a program of that path and script is listed already");
    }
    return {};
  }
  if (!world.programs->programs.emplace(key, std::move(program)).second) {
    return error(member(at, "path"), "a program of that path is listed already");
  }
  return {};
}

// "where.exe" is the system's: each argument is a program name looked up
// along the desktop's PATH, as given and with each extension of PATHEXT
// (the system's default list when it is not set), among the programs the
// desktop can run. Every match is a line "<folder>\<name>" (the
// extension lower-cased), in PATH's order; it exits 0
// when each name matched, else 1 with nothing written (its message goes
// to standard error, which `run_program` discards). The current folder is
// not looked in. (World::mutex held.)
ProgramRun run_where(World& world, std::span<const std::u16string> arguments) {
  const auto variable = [&world](std::u16string_view name) -> std::u16string {
    const auto found = world.environment.find(std::u16string(name));
    return found != world.environment.end() ? found->second.second : std::u16string();
  };
  const auto split = [](std::u16string_view list) {
    std::vector<std::u16string> parts;
    std::size_t start = 0;
    while (start <= list.size()) {
      const auto end = std::min(list.find(u';', start), list.size());
      if (end > start) parts.emplace_back(list.substr(start, end - start));
      start = end + 1;
    }
    return parts;
  };
  std::u16string extensions = variable(u"PATHEXT");
  if (extensions.empty()) extensions = u".COM;.EXE;.BAT;.CMD;.VBS;.VBE;.JS;.JSE;.WSF;.WSH;.MSC";
  const auto folders = split(variable(u"PATH"));
  std::vector<std::u16string> suffixes{u""};
  for (auto& extension : split(extensions)) {
    for (auto& unit : extension) {
      if (unit >= u'A' && unit <= u'Z') unit = static_cast<char16_t>(unit - u'A' + u'a');
    }
    suffixes.push_back(std::move(extension));
  }
  ProgramRun run;
  const bool any = world.programs != nullptr && !arguments.empty();
  bool all = any;
  for (const auto& name : arguments) {
    bool matched = false;
    if (!name.empty() && name.find_first_of(u"\\/:") == std::u16string::npos) {
      for (const auto& folder : folders) {
        for (const auto& suffix : suffixes) {
          std::u16string path = folder;
          if (!path.ends_with(u'\\') && !path.ends_with(u'/')) path += u'\\';
          path += name;
          path += suffix;
          if (!is_absolute_path(path) || !world.programs->programs.contains(FaultTarget::path(path).key)) continue;
          run.standard_output += utf16_to_utf8(path) + "\r\n";
          matched = true;
        }
      }
    }
    all = all && matched;
  }
  run.exit_code = all ? 0 : 1;
  if (!all) run.standard_output.clear();
  return run;
}

}  // namespace

std::expected<void, std::string> read_programs_fixture(World& world, const Json& section) {
  if (!section.is_array()) return error("programs", "expected an array, found " + type_name(section));
  for (std::size_t i = 0; i < section.size(); ++i) {
    if (auto ok = read_sim_program(world, section[i], item("programs", i)); !ok) return ok;
  }
  if (!world.programs) return {};
  const auto check_children = [&](const SimProgram& program) -> Result<void> {
    for (const auto& child : program.children) {
      if (!world.programs->programs.contains(FaultTarget::path(child).key)) {
        return error("programs", "a child program is not listed: " + utf16_to_utf8(child));
      }
    }
    return {};
  };
  for (const auto& [key, program] : world.programs->programs) {
    if (auto ok = check_children(program); !ok) return ok;
  }
  for (const auto& [key, program] : world.programs->scripted) {
    if (auto ok = check_children(program); !ok) return ok;
  }
  return {};
}

std::expected<void, std::string> read_graphics_fixture(World& world, const Json& section) {
  if (auto ok = check_fields(section, "graphics", {"d3d11_device"}); !ok) return ok;
  if (const Json* device = find(section, "d3d11_device")) {
    auto code = read_code(*device, "graphics.d3d11_device");
    if (!code) return std::unexpected(code.error());
    world.d3d11_device = HResult{static_cast<std::int32_t>(*code)};
  }
  return {};
}

OsResult<ProgramRun> SimProcesses::run_program(std::u16string_view path, std::span<const std::u16string> arguments,
                                               std::chrono::milliseconds wait, std::size_t output_limit) {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::run_program, FaultTarget::path(path));
  if (gate.kind == FaultOutcome::Kind::fail) return fail_os(gate.code);
  if (gate.kind == FaultOutcome::Kind::null_result) return ProgramRun{};
  std::optional<SimProgram> program;
  {
    std::unique_lock lock(world_.mutex);
    if (!world_.programs) world_.programs = std::make_shared<ProgramsState>();
    auto& runs = world_.programs->runs;
    if (runs.size() >= ProgramsState::kRunLogLimit) runs.erase(runs.begin());
    runs.push_back({std::u16string(path), std::vector<std::u16string>(arguments.begin(), arguments.end())});
    if (is_absolute_path(path)) {
      const auto name = path_file_name(path);
      if (name && names_equal(*name, u"where.exe")) {
        ProgramRun run = run_where(world_, arguments);
        run.standard_output.resize(std::min(output_limit, run.standard_output.size()));
        return run;
      }
      const auto found = world_.programs->programs.find(FaultTarget::path(path).key);
      if (found != world_.programs->programs.end()) program = found->second;
    }
  }
  if (!is_absolute_path(path)) return fail_os(os_error::invalid_parameter);
  if (!program) return fail_os(os_error::file_not_found);
  if (program->launch_error != 0) return fail_os(program->launch_error);
  const auto bounded_wait = std::max(wait, std::chrono::milliseconds{0});
  if (program->runs_for && *program->runs_for <= bounded_wait) {
    if (program->runs_for->count() > 0) world_.clock.sleep_for(*program->runs_for);
    ProgramRun run;
    run.exit_code = program->exit_code;
    run.standard_output = program->output.substr(0, std::min(output_limit, program->output.size()));
    return run;
  }
  // It is still running when the wait passes: ended, with what it would
  // have written at its exit never written.
  if (bounded_wait.count() > 0) world_.clock.sleep_for(bounded_wait);
  ProgramRun run;
  run.timed_out = true;
  run.exit_code = 1;
  return run;
}

std::vector<ProgramRunRecord> program_run_records(World& world) {
  std::shared_lock lock(world.mutex);
  if (!world.programs) return {};
  return world.programs->runs;
}

}  // namespace zor::platform::sim
