#pragma once

// Finding the ffmpeg executable the screen video runs, and the tool
// `install_ffmpeg`, which installs it through the system's package manager
// in two confirmed steps: without `confirm: true` it only reports the exact
// command; with it, it runs the command and looks again. ffmpeg is always a
// separate process; nothing of it is linked into the driver.
//
// Two kinds of program run here. The ffmpeg search runs `ffmpeg -version`
// as the driver's own child (platform/child_processes.h), where the screen
// video's encoder runs. The package-manager lookup (`where`) and the
// install itself are programs of the desktop, started through its process
// calls (platform/processes.h): nothing on this host is run for the agent.

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "driver/core/home/environment.h"
#include "driver/core/tool/tool.h"
#include "platform/child_processes.h"
#include "platform/platform.h"

namespace zor::driver::core::recording {

inline constexpr std::string_view kInstallFfmpegTool = "install_ffmpeg";
// Bytes of the install command's output kept for the answer.
inline constexpr std::size_t kInstallOutputTailBytes = 3000;

// What the locator reads: the programs it runs, the environment
// (`LOCALAPPDATA`) and whether a path exists (its metadata can be read).
struct FfmpegLocator {
  platform::ChildProcesses* children = nullptr;  // null: the host's
  const home::Environment* environment = nullptr;  // null: the process's
  std::function<bool(const std::filesystem::path&)> exists;  // empty: the file system's
};

// Where ffmpeg is, the first hit of: "ffmpeg" when `ffmpeg -version` starts
// and exits 0 (found on PATH); the first "<LOCALAPPDATA>/Microsoft/WinGet/
// Packages/Gyan.FFmpeg*/<version>/bin/ffmpeg.exe" that exists, in listing
// order; "C:/ProgramData/chocolatey/bin/ffmpeg.exe";
// "C:/tools/ffmpeg/bin/ffmpeg.exe". None when nothing is found.
std::optional<std::filesystem::path> find_ffmpeg(const FfmpegLocator& locator);
std::optional<std::filesystem::path> find_ffmpeg();

// "where.exe" of the desktop's system folder (GetSystemDirectoryW); none
// when the folder cannot be read.
std::optional<std::u16string> desktop_where_path(platform::Platform& desktop);

// How long `where` may run before it is ended and counts as not found.
inline constexpr std::chrono::milliseconds kWhereWait{30'000};
// Bytes of `where`'s output read (its first line is what counts).
inline constexpr std::size_t kWhereOutputLimit = 64 * 1024;

// `where <name>` on the desktop: when it starts and exits 0, the first line
// it printed (the path the desktop's search finds first; empty when it
// printed nothing); none otherwise, a `where` still running after
// kWhereWait included.
std::optional<std::u16string> program_on_path(platform::Platform& desktop, std::string_view name);

struct InstallRun {
  bool succeeded = false;  // exit code 0
  // Standard output then standard error, UTF-8 with ill-formed sequences
  // replaced; past 3000 bytes "…" and the part from the first character
  // boundary at or after the 3000th byte from the end.
  std::string output_tail;
};

// Runs `argv` on the desktop, the program at `application` (the path
// `program_on_path` found for argv[0]) with argv's other members as its
// arguments, no window, its standard output and error into anonymous files
// of this host, and waits for it with no time limit. "failed to spawn
// `<argv[0]>`: <the desktop's message> (os error N)" when it cannot be
// started. Memory for the output stays bounded: of each stream only the
// last bytes are read.
std::expected<InstallRun, std::string> run_install_command(platform::Platform& desktop,
                                                           std::u16string_view application,
                                                           std::span<const std::string> argv);

// The tail of `out` + `err` as `InstallRun::output_tail` words it, from the
// kept tails of the two streams (`*_dropped`: bytes before them were cut).
std::string install_output_tail(std::string_view out, bool out_dropped, std::string_view err, bool err_dropped);

const tool::ToolDefinition& install_ffmpeg_definition();

struct InstallFfmpegEnv {
  // The ffmpeg search: where the encoder runs (this host, by default).
  FfmpegLocator locator;
  // The desktop the package manager is looked for and run on; null: none,
  // so no package manager is found.
  platform::Platform* desktop = nullptr;
  Clock* clock = nullptr;  // null: the system clock
};

class InstallFfmpegTool final : public tool::Tool {
 public:
  explicit InstallFfmpegTool(InstallFfmpegEnv env = {}) : env_(std::move(env)) {}
  const tool::ToolDefinition& definition() const override { return install_ffmpeg_definition(); }
  tool::ToolResult call(const tool::CallContext& context, Json arguments) const override;

 private:
  InstallFfmpegEnv env_;
};

}  // namespace zor::driver::core::recording
