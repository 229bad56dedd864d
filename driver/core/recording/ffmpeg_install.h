#pragma once

// Finding the ffmpeg executable the screen video runs, and the tool
// `install_ffmpeg`, which installs it through the system's package manager
// in two confirmed steps: without `confirm: true` it only reports the exact
// command; with it, it runs the command and looks again. ffmpeg is always a
// separate process; nothing of it is linked into the driver.
//
// Every program here is a child started through the child-process facility
// (platform/child_processes.h).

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

// True when `where <name>` starts and exits 0.
bool program_on_path(platform::ChildProcesses& children, std::string_view name);

struct InstallRun {
  bool succeeded = false;  // exit code 0
  // Standard output then standard error, UTF-8 with ill-formed sequences
  // replaced; past 3000 bytes "…" and the part from the first character
  // boundary at or after the 3000th byte from the end.
  std::string output_tail;
};

// Runs `argv` (the executable first) and waits for it; "failed to spawn
// `<executable>`: <system error>" when it cannot be started. Memory for the
// output stays bounded: each stream keeps only its last bytes.
std::expected<InstallRun, std::string> run_install_command(platform::ChildProcesses& children,
                                                           std::span<const std::string> argv);

// The tail of `out` + `err` as `InstallRun::output_tail` words it, from the
// kept tails of the two streams (`*_dropped`: bytes before them were cut).
std::string install_output_tail(std::string_view out, bool out_dropped, std::string_view err, bool err_dropped);

const tool::ToolDefinition& install_ffmpeg_definition();

struct InstallFfmpegEnv {
  FfmpegLocator locator;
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
