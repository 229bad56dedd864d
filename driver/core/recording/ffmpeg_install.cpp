#include "driver/core/recording/ffmpeg_install.h"

#include <system_error>
#include <thread>

#include "driver/core/recording/internal/byte_tail.h"
#include "driver/core/tool/blocking_step.h"
#include "platform/text.h"

namespace zor::driver::core::recording {
namespace {

using platform::ChildCreation;
using platform::ChildHandle;
using platform::ChildInput;
using platform::ChildOutput;
using platform::ChildProcesses;

// Enough raw bytes of a stream that its decoded tail is right: a byte
// decodes to at least one byte, and at most three leading bytes of a cut
// sequence decode differently.
constexpr std::size_t kRawTailBytes = kInstallOutputTailBytes + 8;

ChildProcesses& children_of(const FfmpegLocator& locator) {
  return locator.children != nullptr ? *locator.children : platform::host_child_processes();
}

// Closes every handle of a created child.
void close_all(ChildProcesses& children, const platform::CreatedChild& child) {
  for (auto handle : {std::optional(child.process), std::optional(child.thread), child.standard_input,
                      child.standard_output, child.standard_error, child.extra_input}) {
    if (handle && *handle) (void)children.close(*handle);
  }
}

// The exit code of a program run to its end with the given output pipes
// drained into the tails; none when it could not be started (`error` says
// why).
std::optional<std::uint32_t> run_to_end(ChildProcesses& children, ChildCreation creation, ByteTail* out,
                                        ByteTail* err, platform::ChildError* error) {
  creation.standard_output = out != nullptr ? ChildOutput::pipe : ChildOutput::null_device;
  creation.standard_error = err != nullptr ? ChildOutput::pipe : ChildOutput::null_device;
  auto created = children.create(creation);
  if (!created) {
    if (error != nullptr) *error = created.error();
    return std::nullopt;
  }
  auto drain = [&children](ChildHandle pipe, ByteTail& tail) {
    std::array<std::byte, 4096> buffer;
    while (true) {
      auto got = children.read(pipe, buffer);
      if (!got || *got == 0) return;
      tail.append(std::string_view(reinterpret_cast<const char*>(buffer.data()), *got));
    }
  };
  std::thread error_reader;
  if (err != nullptr && created->standard_error) {
    error_reader = std::thread([&] { drain(*created->standard_error, *err); });
  }
  if (out != nullptr && created->standard_output) drain(*created->standard_output, *out);
  if (error_reader.joinable()) error_reader.join();
  std::optional<std::uint32_t> code;
  if (auto waited = children.wait(created->process, std::nullopt); waited && *waited == platform::ChildWait::signaled) {
    if (auto read = children.exit_code(created->process)) code = *read;
  }
  close_all(children, *created);
  if (!code && error != nullptr) *error = platform::ChildError{0, "the program's end could not be read"};
  return code;
}

std::string lossy_utf8(std::string_view bytes) { return platform::utf16_to_utf8(platform::utf8_to_utf16(bytes)); }

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// A stream's kept bytes decoded; a cut stream first loses the continuation
// bytes of a character that began before its kept part.
std::string decode_kept(std::string_view kept, bool dropped) {
  if (dropped) {
    std::size_t skip = 0;
    while (skip < kept.size() && skip < 3 && is_continuation(kept[skip])) ++skip;
    kept.remove_prefix(skip);
  }
  return lossy_utf8(kept);
}

const std::vector<std::string>& winget_plan() {
  static const std::vector<std::string> plan{"winget", "install", "-e", "--id", "Gyan.FFmpeg",
                                             "--accept-package-agreements", "--accept-source-agreements"};
  return plan;
}
const std::vector<std::string>& choco_plan() {
  static const std::vector<std::string> plan{"choco", "install", "ffmpeg", "-y"};
  return plan;
}

std::string join_command(std::span<const std::string> argv) {
  std::string text;
  for (const auto& part : argv) {
    if (!text.empty()) text += ' ';
    text += part;
  }
  return text;
}

}  // namespace

std::string install_output_tail(std::string_view out, bool out_dropped, std::string_view err, bool err_dropped) {
  std::string text = decode_kept(out, out_dropped) + decode_kept(err, err_dropped);
  if (text.size() <= kInstallOutputTailBytes) return text;
  std::size_t start = text.size() - kInstallOutputTailBytes;
  while (start < text.size() && is_continuation(text[start])) ++start;
  return "\xE2\x80\xA6" + text.substr(start);
}

std::optional<std::filesystem::path> find_ffmpeg(const FfmpegLocator& locator) {
  ChildProcesses& children = children_of(locator);
  // 1. On PATH.
  ChildCreation version;
  version.executable = "ffmpeg";
  version.arguments = {"-version"};
  if (auto code = run_to_end(children, version, nullptr, nullptr, nullptr); code && *code == 0) {
    return std::filesystem::path("ffmpeg");
  }
  auto exists = [&locator](const std::filesystem::path& path) {
    if (locator.exists) return locator.exists(path);
    std::error_code error;
    (void)std::filesystem::status(path, error);
    return !error;
  };
  // 2. WinGet's packages folder.
  const home::Environment& environment =
      locator.environment != nullptr ? *locator.environment : home::process_environment();
  if (auto local = environment.get("LOCALAPPDATA")) {
    const std::filesystem::path packages = std::filesystem::path(*local) / "Microsoft" / "WinGet" / "Packages";
    std::error_code error;
    for (std::filesystem::directory_iterator entry(packages, error), end; !error && entry != end;
         entry.increment(error)) {
      const std::string name = entry->path().filename().string();
      if (name.size() <= 10 || !name.starts_with("Gyan.FFmpeg")) continue;
      std::error_code inner;
      for (std::filesystem::directory_iterator version_dir(entry->path(), inner), inner_end;
           !inner && version_dir != inner_end; version_dir.increment(inner)) {
        const std::filesystem::path candidate = version_dir->path() / "bin" / "ffmpeg.exe";
        if (exists(candidate)) return candidate;
      }
    }
  }
  // 3 and 4. The fixed locations.
  for (const char* fixed : {"C:/ProgramData/chocolatey/bin/ffmpeg.exe", "C:/tools/ffmpeg/bin/ffmpeg.exe"}) {
    if (exists(fixed)) return std::filesystem::path(fixed);
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> find_ffmpeg() { return find_ffmpeg(FfmpegLocator{}); }

bool program_on_path(ChildProcesses& children, std::string_view name) {
  ChildCreation where;
  where.executable = "where";
  where.arguments = {std::string(name)};
  ByteTail out(kRawTailBytes);
  ByteTail err(kRawTailBytes);
  auto code = run_to_end(children, where, &out, &err, nullptr);
  return code && *code == 0;
}

std::expected<InstallRun, std::string> run_install_command(ChildProcesses& children,
                                                           std::span<const std::string> argv) {
  if (argv.empty()) return std::unexpected(std::string("failed to spawn ``: no program named"));
  ChildCreation creation;
  creation.executable = argv.front();
  creation.arguments.assign(argv.begin() + 1, argv.end());
  creation.hide_window = true;
  ByteTail out(kRawTailBytes);
  ByteTail err(kRawTailBytes);
  platform::ChildError error;
  auto code = run_to_end(children, creation, &out, &err, &error);
  if (!code) return std::unexpected("failed to spawn `" + argv.front() + "`: " + error.message);
  return InstallRun{*code == 0, install_output_tail(out.bytes(), out.dropped(), err.bytes(), err.dropped())};
}

const tool::ToolDefinition& install_ffmpeg_definition() {
  static const auto* definition = [] {
    auto* built = new tool::ToolDefinition;
    built->name = std::string(kInstallFfmpegTool);
    built->description =
        "Install the ffmpeg executable that start_recording uses for video capture. Two-step and confirmed: called "
        "without `confirm` it only reports the exact install command for the platform's package manager; pass "
        "`confirm: true` to actually run it. Does nothing when ffmpeg is already on PATH. ffmpeg always runs as a "
        "separate process and is never linked into the driver or loaded into its address space.";
    Json schema = Json::object();
    schema["type"] = "object";
    Json confirm = Json::object();
    confirm["type"] = "boolean";
    confirm["description"] = "Run the install command. Without it, only the planned command is reported.";
    schema["properties"] = Json::object();
    schema["properties"]["confirm"] = std::move(confirm);
    schema["additionalProperties"] = false;
    built->input_schema = std::move(schema);
    built->annotations = tool::ToolAnnotations{false, true, false, true};
    return built;
  }();
  return *definition;
}

tool::ToolResult InstallFfmpegTool::call(const tool::CallContext& context, Json arguments) const {
  ChildProcesses& children = children_of(env_.locator);
  if (auto found = find_ffmpeg(env_.locator)) {
    const std::string path = found->string();
    auto result = contract::tool_result_text("\xE2\x9C\x85 ffmpeg already available (" + path + "). Nothing to install.");
    Json structured = Json::object();
    structured["installed"] = true;
    structured["ran"] = false;
    structured["path"] = path;
    return contract::tool_result_set_structured(std::move(result), std::move(structured));
  }
  std::string manager;
  const std::vector<std::string>* plan = nullptr;
  if (program_on_path(children, "winget")) {
    manager = "winget";
    plan = &winget_plan();
  } else if (program_on_path(children, "choco")) {
    manager = "choco";
    plan = &choco_plan();
  } else {
    return contract::tool_error_result_from_str(
        "ffmpeg is not installed and no supported package manager was found to install it automatically. Install "
        "ffmpeg manually and put it on PATH (Linux: apt/dnf/pacman/zypper/apk/snap; macOS: `brew install ffmpeg`; "
        "Windows: `winget install Gyan.FFmpeg`).");
  }
  const std::string command = join_command(*plan);
  const bool confirmed = arguments.is_object() && arguments.contains("confirm") && arguments["confirm"].is_boolean() &&
                         arguments["confirm"].get<bool>();
  if (!confirmed) {
    auto result = contract::tool_result_text("ffmpeg is not installed. To install it via " + manager +
                                         ", re-call install_ffmpeg with confirm=true.\n\nCommand that will run:\n  " +
                                         command);
    Json structured = Json::object();
    structured["installed"] = false;
    structured["ran"] = false;
    structured["manager"] = manager;
    structured["command"] = command;
    return contract::tool_result_set_structured(std::move(result), std::move(structured));
  }
  // The package manager may take minutes: it runs on a worker of its own,
  // with no time limit, and runs to its end even when the call gives up.
  ChildProcesses* children_ptr = &children;
  std::vector<std::string> argv = *plan;
  Clock& clock = env_.clock != nullptr ? *env_.clock : system_clock();
  auto ran = tool::run_blocking_step<std::expected<InstallRun, std::string>>(
      clock, context.stop, std::nullopt,
      [children_ptr, argv]() { return run_install_command(*children_ptr, argv); });
  if (!ran) {
    std::string text = ran.error().text;
    constexpr std::string_view kPrefix = "Task error: ";
    if (text.starts_with(kPrefix)) text.erase(0, kPrefix.size());
    return contract::tool_error_result_from_string("install task error: " + text);
  }
  if (!*ran) {
    return contract::tool_error_result_from_string("ffmpeg install failed: " + ran->error() + "\nCommand: " + command);
  }
  if (auto found = find_ffmpeg(env_.locator)) {
    auto result = contract::tool_result_text("\xE2\x9C\x85 ffmpeg installed via `" + command + "`.");
    Json structured = Json::object();
    structured["installed"] = true;
    structured["ran"] = true;
    structured["command"] = command;
    structured["path"] = found->string();
    return contract::tool_result_set_structured(std::move(result), std::move(structured));
  }
  return contract::tool_error_result_from_string("Ran the install command but ffmpeg is still not found.\nCommand: " +
                                             command + "\ncommand_succeeded=" + ((*ran)->succeeded ? "true" : "false") +
                                             "\nOutput tail:\n" + (*ran)->output_tail);
}

}  // namespace zor::driver::core::recording
