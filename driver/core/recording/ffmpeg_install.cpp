#include "driver/core/recording/ffmpeg_install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "driver/core/tool/blocking_step.h"
#include "platform/errors.h"
#include "platform/processes.h"
#include "platform/system.h"
#include "platform/text.h"

namespace zor::driver::core::recording {
namespace {

using platform::ChildCreation;
using platform::ChildOutput;
using platform::ChildProcesses;

// Enough raw bytes of a stream that its decoded tail is right: a byte
// decodes to at least one byte, and at most three leading bytes of a cut
// sequence decode differently.
constexpr std::size_t kRawTailBytes = kInstallOutputTailBytes + 8;
// GetSystemDirectoryW's buffer: the longest path the desktop has.
constexpr std::size_t kSystemDirectoryUnits = 32768;
// One wait for the install program; the waits repeat until it ends.
constexpr std::chrono::milliseconds kInstallWaitSlice{3'600'000};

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

// The exit code of one of the driver's own programs run to its end, its
// output discarded; none when it could not be started or its end not read.
std::optional<std::uint32_t> run_to_end(ChildProcesses& children, ChildCreation creation) {
  creation.standard_output = ChildOutput::null_device;
  creation.standard_error = ChildOutput::null_device;
  auto created = children.create(creation);
  if (!created) return std::nullopt;
  std::optional<std::uint32_t> code;
  if (auto waited = children.wait(created->process, std::nullopt); waited && *waited == platform::ChildWait::signaled) {
    if (auto read = children.exit_code(created->process)) code = *read;
  }
  close_all(children, *created);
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

// An anonymous file of this host that receives one output stream of a
// desktop program (the desktop's standard handles are this host's
// descriptors); closed when it goes.
class OutputFile {
 public:
  OutputFile() {
    std::error_code error;
    std::filesystem::path folder = std::filesystem::temp_directory_path(error);
    if (error || folder.empty()) folder = "/tmp";
#ifdef O_TMPFILE
    descriptor_ = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (descriptor_ >= 0) return;
#endif
    // A file system without anonymous files: a private name, unlinked at once.
    std::string name = (folder / "zor-install-output-XXXXXX").string();
    descriptor_ = ::mkostemp(name.data(), O_CLOEXEC);
    if (descriptor_ >= 0) ::unlink(name.c_str());
  }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile() {
    if (descriptor_ >= 0) ::close(descriptor_);
  }
  int descriptor() const { return descriptor_; }

  // At most the last `limit` bytes written, and whether bytes before them
  // were left out.
  std::pair<std::string, bool> tail(std::size_t limit) const {
    struct stat status {};
    if (descriptor_ < 0 || ::fstat(descriptor_, &status) != 0 || status.st_size <= 0) return {{}, false};
    const auto size = static_cast<std::size_t>(status.st_size);
    const std::size_t start = size > limit ? size - limit : 0;
    std::string bytes(size - start, '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
      const ssize_t n = ::pread(descriptor_, bytes.data() + got, bytes.size() - got, static_cast<off_t>(start + got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    return {std::move(bytes), start > 0};
  }

 private:
  int descriptor_ = -1;
};

// "<the desktop's message> (os error N)", or "os error N" when it has none.
std::string desktop_error_text(platform::Platform& desktop, std::uint32_t code) {
  if (auto message = platform::system_message_text(desktop.errors(), code)) {
    return *message + " (os error " + std::to_string(code) + ")";
  }
  return "os error " + std::to_string(code);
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
  if (auto code = run_to_end(children, version); code && *code == 0) {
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

std::optional<std::u16string> desktop_where_path(platform::Platform& desktop) {
  const platform::SystemDirectory directory = desktop.system().system_directory(kSystemDirectoryUnits);
  if (directory.result == 0 || directory.text.empty()) return std::nullopt;
  std::u16string path = directory.text;
  if (!path.ends_with(u'\\')) path += u'\\';
  path += u"where.exe";
  return path;
}

std::optional<std::u16string> program_on_path(platform::Platform& desktop, std::string_view name) {
  const auto where = desktop_where_path(desktop);
  if (!where) return std::nullopt;
  const std::vector<std::u16string> arguments{platform::utf8_to_utf16(name)};
  const auto run = desktop.processes().run_program(*where, arguments, kWhereWait, kWhereOutputLimit);
  if (!run || run->timed_out || run->exit_code != 0) return std::nullopt;
  std::string_view first = run->standard_output;
  first = first.substr(0, first.find('\n'));
  if (first.ends_with('\r')) first.remove_suffix(1);
  return platform::utf8_to_utf16(first);
}

std::expected<InstallRun, std::string> run_install_command(platform::Platform& desktop,
                                                           std::u16string_view application,
                                                           std::span<const std::string> argv) {
  if (argv.empty()) return std::unexpected(std::string("failed to spawn ``: no program named"));
  const std::string spawn_failed = "failed to spawn `" + argv.front() + "`: ";
  OutputFile out;
  OutputFile err;
  if (out.descriptor() < 0 || err.descriptor() < 0) {
    return std::unexpected(spawn_failed + "its output files could not be made: " +
                           std::error_code(errno, std::generic_category()).message());
  }
  platform::ProcessCreation creation;
  creation.application = std::u16string(application);
  for (std::size_t i = 1; i < argv.size(); ++i) creation.arguments.push_back(platform::utf8_to_utf16(argv[i]));
  creation.standard_output.descriptor = out.descriptor();
  creation.standard_error.descriptor = err.descriptor();
  creation.flags = platform::creation_flag::create_no_window;
  platform::Processes& processes = desktop.processes();
  const auto started = processes.create_process(creation);
  if (!started) return std::unexpected(spawn_failed + desktop_error_text(desktop, started.error().code));
  std::optional<std::uint32_t> code;
  while (true) {
    const auto waited = processes.wait_for_process(started->process, kInstallWaitSlice);
    if (!waited) break;
    if (*waited == platform::WaitAnswer::signaled) {
      if (const auto read = processes.process_exit_code(started->process)) code = *read;
      break;
    }
  }
  (void)processes.close_handle(started->thread);
  (void)processes.close_handle(started->process);
  if (!code) return std::unexpected(spawn_failed + "the program's end could not be read");
  const auto [out_bytes, out_dropped] = out.tail(kRawTailBytes);
  const auto [err_bytes, err_dropped] = err.tail(kRawTailBytes);
  return InstallRun{*code == 0, install_output_tail(out_bytes, out_dropped, err_bytes, err_dropped)};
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
  // ffmpeg is looked for where the encoder runs; the package manager on the
  // desktop.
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
  std::optional<std::u16string> application;
  if (env_.desktop != nullptr && (application = program_on_path(*env_.desktop, "winget"))) {
    manager = "winget";
    plan = &winget_plan();
  } else if (env_.desktop != nullptr && (application = program_on_path(*env_.desktop, "choco"))) {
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
  // with no time limit, and runs to its end even when the call gives up. It
  // runs as the path the desktop's search found for it.
  platform::Platform* desktop = env_.desktop;
  std::vector<std::string> argv = *plan;
  Clock& clock = env_.clock != nullptr ? *env_.clock : system_clock();
  auto ran = tool::run_blocking_step<std::expected<InstallRun, std::string>>(
      clock, context.stop, std::nullopt, [desktop, application = *application, argv]() {
        return run_install_command(*desktop, application, argv);
      });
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
