#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "driver/core/recording/child_handle.h"
#include "driver/core/recording/ffmpeg_install.h"
#include "driver/core/recording/video_ffmpeg.h"
#include "platform/screen_feed.h"
#include "platform/sim/desktop.h"
#include "platform/sim/programs.h"
#include "platform/text.h"

namespace zor::driver::core::recording {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A folder of its own per test, removed at the end.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "zor-ffmpeg-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code error;
    fs::remove_all(path_, error);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void write_file(const fs::path& path, const std::string& text, bool executable = false) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
  if (executable) fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool process_alive(pid_t pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

std::string text_of(const tool::ToolResult& result, std::size_t item = 0) {
  return std::get<tool::TextContent>(result.content.at(item)).text;
}

// Shell shims on a search path of their own: the driver's own children
// (the ffmpeg search) find programs there. A shim that would be a package
// manager or "where" writes a file when it runs: none of them may.
class ShimPath {
 public:
  ShimPath() {
    fs::create_directories(dir());
    platform::ChildFaults faults;
    faults.search_path = dir().string();
    children = platform::make_host_child_processes(faults);
  }
  fs::path dir() const { return temp.path() / "bin"; }
  fs::path shim(const std::string& name, const std::string& body) const {
    write_file(dir() / name, "#!/bin/sh\n" + body, true);
    return dir() / name;
  }
  // Host programs named like the package managers and their lookup, each
  // leaving "<name>.ran" when run.
  void plant_host_managers() const {
    shim("where", "touch \"$0.ran\"\necho \"" + dir().string() + "/$1\"\nexit 0\n");
    shim("winget", "touch \"$0.ran\"\n");
    shim("choco", "touch \"$0.ran\"\n");
  }
  bool any_host_manager_ran() const {
    return fs::exists(dir() / "where.ran") || fs::exists(dir() / "winget.ran") || fs::exists(dir() / "choco.ran");
  }

  TempDir temp;
  home::MapEnvironment environment;
  std::unique_ptr<platform::ChildProcesses> children;
};

constexpr const char* kWingetPath = "C:\\Users\\Ana\\AppData\\Local\\Microsoft\\WindowsApps\\winget.exe";
constexpr const char* kChocoPath = "C:\\ProgramData\\chocolatey\\bin\\choco.exe";
constexpr const char* kWingetCommand =
    "winget install -e --id Gyan.FFmpeg --accept-package-agreements --accept-source-agreements";

// The install tool over a simulated desktop whose PATH holds the folders of
// both package managers and which lists `programs`, and over this host's
// ffmpeg search in a folder of shims (nothing found unless a test plants
// ffmpeg, or `installed_at` answers a fixed location once the desktop ran
// a package manager).
struct InstallSetup {
  explicit InstallSetup(Json programs) {
    const Json fixture{
        {"environment", Json::array({Json{{"name", "PATH"},
                                          {"value", "C:\\Windows\\System32;C:\\Users\\Ana\\AppData\\Local\\Microsoft\\"
                                                    "WindowsApps;C:\\ProgramData\\chocolatey\\bin"}}})},
        {"programs", std::move(programs)}};
    auto loaded = platform::sim::SimDesktop::from_json(fixture, clock);
    EXPECT_TRUE(loaded) << loaded.error();
    if (loaded) desktop = std::move(*loaded);
  }
  InstallFfmpegEnv env() {
    InstallFfmpegEnv env;
    env.locator.children = host.children.get();
    env.locator.environment = &host.environment;
    env.locator.exists = [this](const fs::path& path) {
      return !installed_at.empty() && path == fs::path(installed_at) && ran_on_desktop(kChocoPath) + ran_on_desktop(kWingetPath) > 0;
    };
    env.desktop = desktop.get();
    return env;
  }
  tool::ToolResult call(Json arguments) { return InstallFfmpegTool(env()).call(tool::CallContext{}, std::move(arguments)); }
  // How often the desktop ran the program at `path` (its search included).
  int ran_on_desktop(std::string_view path) const {
    int runs = 0;
    for (const auto& run : desktop->program_runs()) {
      if (platform::utf16_to_utf8(run.path) == path) ++runs;
    }
    return runs;
  }
  std::vector<std::string> desktop_runs() const {
    std::vector<std::string> runs;
    for (const auto& run : desktop->program_runs()) {
      std::string line = platform::utf16_to_utf8(run.path);
      for (const auto& argument : run.arguments) line += " " + platform::utf16_to_utf8(argument);
      runs.push_back(std::move(line));
    }
    return runs;
  }

  ManualClock clock;
  ShimPath host;
  std::unique_ptr<platform::sim::SimDesktop> desktop;
  std::string installed_at;
};

Json listed(const char* path, Json more = Json::object()) {
  more["path"] = path;
  return more;
}

const std::string kNoManager =
    "ffmpeg is not installed and no supported package manager was found to install it automatically. Install "
    "ffmpeg manually and put it on PATH (Linux: apt/dnf/pacman/zypper/apk/snap; macOS: `brew install ffmpeg`; "
    "Windows: `winget install Gyan.FFmpeg`).";

TEST(InstallFfmpeg, Definition) {
  const auto& definition = install_ffmpeg_definition();
  EXPECT_EQ(definition.name, "install_ffmpeg");
  EXPECT_EQ(definition.description.size(), 398u);
  EXPECT_NE(definition.description.find("pass `confirm: true` to actually run it"), std::string::npos);
  EXPECT_EQ(definition.input_schema.dump(),
            R"({"type":"object","properties":{"confirm":{"type":"boolean","description":"Run the install command. )"
            R"(Without it, only the planned command is reported."}},"additionalProperties":false})");
  EXPECT_FALSE(definition.annotations.read_only_hint);
  EXPECT_TRUE(definition.annotations.destructive_hint);
  EXPECT_FALSE(definition.annotations.idempotent_hint);
  EXPECT_TRUE(definition.annotations.open_world_hint);
}

TEST(InstallFfmpeg, PresentFfmpegIsReportedEvenWhenConfirmed) {
  InstallSetup setup(Json::array({listed(kWingetPath)}));
  ASSERT_NE(setup.desktop, nullptr);
  setup.host.shim("ffmpeg", "[ \"$1\" = -version ] && exit 0\nexit 1\n");
  setup.host.plant_host_managers();
  for (Json arguments : {Json::object(), Json{{"confirm", true}}}) {
    auto result = setup.call(arguments);
    EXPECT_FALSE(result.is_error.has_value());
    EXPECT_EQ(text_of(result), "\xE2\x9C\x85 ffmpeg already available (ffmpeg). Nothing to install.");
    EXPECT_EQ(result.structured_content->dump(), R"({"installed":true,"ran":false,"path":"ffmpeg"})");
  }
  EXPECT_EQ(setup.desktop_runs(), std::vector<std::string>{});
  EXPECT_FALSE(setup.host.any_host_manager_ran());
}

TEST(InstallFfmpeg, UnconfirmedCallsOnlyReportThePlan) {
  InstallSetup setup(Json::array({listed(kWingetPath), listed(kChocoPath)}));
  ASSERT_NE(setup.desktop, nullptr);
  for (Json arguments : {Json::object(), Json{{"confirm", false}}, Json{{"confirm", "true"}}, Json{{"confirm", 1}}}) {
    auto result = setup.call(arguments);
    EXPECT_FALSE(result.is_error.has_value()) << arguments.dump();
    EXPECT_EQ(text_of(result),
              "ffmpeg is not installed. To install it via winget, re-call install_ffmpeg with confirm=true.\n\n"
              "Command that will run:\n"
              "  winget install -e --id Gyan.FFmpeg --accept-package-agreements --accept-source-agreements");
    EXPECT_EQ(result.structured_content->dump(),
              R"({"installed":false,"ran":false,"manager":"winget","command":"winget install -e --id Gyan.FFmpeg )"
              R"(--accept-package-agreements --accept-source-agreements"})");
  }
  // Only the desktop's search ran, once a call.
  EXPECT_EQ(setup.desktop_runs(), std::vector<std::string>(4, "C:\\Windows\\System32\\where.exe winget"));
}

// The package managers are the desktop's: on a desktop without them (the
// demo desktop's case) the answer is the manual-install error, and the
// host's own "where", winget and choco, first on this host's PATH, never
// run; nor without a desktop at all.
TEST(InstallFfmpeg, NoManagerOnTheDesktopIsTheManualInstallErrorWhateverThisHostHas) {
  ManualClock clock;
  auto demo = platform::sim::SimDesktop::from_text(platform::sim::demo_fixture_text(), clock);
  ASSERT_TRUE(demo) << demo.error();
  InstallSetup bare(Json::array({listed("C:\\Tools\\winget.exe")}));  // not along the desktop's PATH
  ASSERT_NE(bare.desktop, nullptr);
  struct Case {
    const char* name;
    platform::Platform* desktop;
  };
  const Case cases[] = {{"the demo desktop", demo->get()}, {"a desktop without them on PATH", bare.desktop.get()},
                        {"no desktop", nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The host's search path holds only the planted programs (and no
    // ffmpeg).
    ShimPath host;
    host.plant_host_managers();
    InstallFfmpegEnv env;
    env.locator.children = host.children.get();
    env.locator.environment = &host.environment;
    env.locator.exists = [](const fs::path&) { return false; };
    env.desktop = c.desktop;
    for (Json arguments : {Json::object(), Json{{"confirm", true}}}) {
      auto result = InstallFfmpegTool(env).call(tool::CallContext{}, arguments);
      EXPECT_EQ(result.is_error, true);
      EXPECT_FALSE(result.structured_content.has_value());
      EXPECT_EQ(text_of(result), kNoManager);
    }
    EXPECT_FALSE(host.any_host_manager_ran());
  }
  // The demo desktop was asked for both, through its own "where".
  const std::vector<platform::sim::ProgramRunRecord> asked{
      {u"C:\\Windows\\System32\\where.exe", {u"winget"}}, {u"C:\\Windows\\System32\\where.exe", {u"choco"}},
      {u"C:\\Windows\\System32\\where.exe", {u"winget"}}, {u"C:\\Windows\\System32\\where.exe", {u"choco"}}};
  EXPECT_EQ((*demo)->program_runs(), asked);
}

TEST(InstallFfmpeg, ConfirmedCallRunsTheDesktopsChocoWhenWingetIsMissing) {
  InstallSetup setup(Json::array({listed(kChocoPath, {{"output", "ffmpeg installed\r\n"}})}));
  ASSERT_NE(setup.desktop, nullptr);
  setup.host.plant_host_managers();
  // Chocolatey's own folder, where the search looks once it has run.
  setup.installed_at = "C:/ProgramData/chocolatey/bin/ffmpeg.exe";
  auto result = setup.call({{"confirm", true}});
  EXPECT_FALSE(result.is_error.has_value()) << text_of(result);
  EXPECT_EQ(text_of(result), "\xE2\x9C\x85 ffmpeg installed via `choco install ffmpeg -y`.");
  EXPECT_EQ(result.structured_content->dump(),
            R"({"installed":true,"ran":true,"command":"choco install ffmpeg -y",)"
            R"("path":"C:/ProgramData/chocolatey/bin/ffmpeg.exe"})");
  // The program the desktop's search found, with the plan's arguments.
  EXPECT_EQ(setup.desktop_runs(),
            (std::vector<std::string>{"C:\\Windows\\System32\\where.exe winget", "C:\\Windows\\System32\\where.exe choco",
                                      std::string(kChocoPath) + " install ffmpeg -y"}));
  EXPECT_FALSE(setup.host.any_host_manager_ran());
}

TEST(InstallFfmpeg, ManagerThatInstallsNothingGivesItsVerdictAndOutputTail) {
  // "a" + 2499 "é" + "z" on standard output: 5000 bytes, the cut 3000 bytes
  // from the end falls inside an "é".
  std::string long_output = "a";
  for (int i = 0; i < 2499; ++i) long_output += "\xC3\xA9";
  long_output += "z";
  std::string tail = "\xE2\x80\xA6";
  for (int i = 0; i < 1499; ++i) tail += "\xC3\xA9";
  tail += "z";
  struct Case {
    const char* name;
    Json program;
    std::string verdict_and_tail;
  };
  const Case cases[] = {
      {"exit 0, a long output cut inside a character", listed(kWingetPath, {{"output", long_output}}),
       "command_succeeded=true\nOutput tail:\n" + tail},
      {"exit 4, standard output then standard error",
       listed(kWingetPath, {{"exit_code", 4}, {"output", "out\n"}, {"error_output", "err\n"}}),
       "command_succeeded=false\nOutput tail:\nout\nerr\n"},
      {"exit 0 after a while, nothing written", listed(kWingetPath, {{"runs_ms", 120000}}),
       "command_succeeded=true\nOutput tail:\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InstallSetup setup(Json::array({c.program}));
    ASSERT_NE(setup.desktop, nullptr);
    // The desktop's clock passes while the tool waits for its program.
    std::jthread ticker([&setup](std::stop_token stop) {
      while (!stop.stop_requested()) {
        setup.clock.advance(std::chrono::seconds(10));
        std::this_thread::yield();
      }
    });
    auto result = setup.call({{"confirm", true}});
    ticker.request_stop();
    ticker.join();
    EXPECT_EQ(result.is_error, true);
    EXPECT_EQ(text_of(result), "Ran the install command but ffmpeg is still not found.\nCommand: " +
                                   std::string(kWingetCommand) + "\n" + c.verdict_and_tail);
    EXPECT_EQ(setup.ran_on_desktop(kWingetPath), 1);
  }
}

TEST(InstallFfmpeg, UnstartableManager) {
  struct Case {
    const char* name;
    Json program;
    std::string text;
  };
  const Case cases[] = {
      {"refused by the desktop", listed(kWingetPath, {{"error", 5}}),
       "ffmpeg install failed: failed to spawn `winget`: Access is denied. (os error 5)"},
      {"not a program", listed(kWingetPath, {{"error", 193}}),
       "ffmpeg install failed: failed to spawn `winget`: %1 is not a valid Win32 application. (os error 193)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InstallSetup setup(Json::array({c.program}));
    ASSERT_NE(setup.desktop, nullptr);
    auto result = setup.call({{"confirm", true}});
    EXPECT_EQ(result.is_error, true);
    EXPECT_EQ(text_of(result), c.text + "\nCommand: " + kWingetCommand);
  }
}

TEST(InstallOutputTail, CutsAtTheFirstBoundaryAfterTheLimit) {
  const std::string ascii3000(3000, 'x');
  EXPECT_EQ(install_output_tail(ascii3000, false, "", false), ascii3000);
  EXPECT_EQ(install_output_tail("a" + ascii3000, false, "", false), "\xE2\x80\xA6" + ascii3000);
  EXPECT_EQ(install_output_tail(std::string(1500, 'o'), false, std::string(1501, 'e'), false),
            "\xE2\x80\xA6" + std::string(1499, 'o') + std::string(1501, 'e'));
  // An ill-formed byte becomes U+FFFD (three bytes) before the cut.
  EXPECT_EQ(install_output_tail("\xFF" + std::string(2998, 'x'), false, "", false),
            "\xE2\x80\xA6" + std::string(2998, 'x'));
}

TEST(InstallOutputTail, BoundedStreamsAnswerAsTheWholeOutputWould) {
  // 140 KB of three-byte characters and ill-formed bytes on standard
  // output, a little on standard error; the answer is what the whole text
  // gives.
  std::string whole;
  for (int i = 0; i < 20000; ++i) whole += "\xE2\x82\xAC\xFF" "abc";
  Json bytes = Json::array();
  for (const char c : whole) bytes.push_back(static_cast<unsigned char>(c));
  InstallSetup setup(Json::array({listed("C:\\Tools\\talk.exe", {{"output_bytes", bytes}, {"error_output", "END"}})}));
  ASSERT_NE(setup.desktop, nullptr);
  const std::vector<std::string> argv{"talk"};
  auto ran = run_install_command(*setup.desktop, u"C:\\Tools\\talk.exe", argv);
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_TRUE(ran->succeeded);
  EXPECT_EQ(ran->output_tail, install_output_tail(whole, false, "END", false));
}

TEST(FindFfmpeg, WingetPackagesThenTheFixedLocations) {
  ShimPath shims;
  TempDir local;
  const fs::path packages = local.path() / "Microsoft" / "WinGet" / "Packages";
  fs::create_directories(packages / "Gyan.FFmpe");
  write_file(packages / "Gyan.FFmpe" / "v" / "bin" / "ffmpeg.exe", "");
  fs::create_directories(packages / "Gyan.FFmpeg_Microsoft.Winget.Source_8wekyb3d8bbwe" / "ffmpeg-6.0-full_build");
  const fs::path found = packages / "Gyan.FFmpeg_Microsoft.Winget.Source_8wekyb3d8bbwe" / "ffmpeg-7.1-full_build" /
                         "bin" / "ffmpeg.exe";
  write_file(found, "");
  home::MapEnvironment environment{{"LOCALAPPDATA", local.path().string()}};
  FfmpegLocator locator{shims.children.get(), &environment, {}};
  EXPECT_EQ(find_ffmpeg(locator), found);

  // The fixed locations, in order, through the existence check.
  home::MapEnvironment none;
  std::vector<std::string> present;
  FfmpegLocator fixed{shims.children.get(), &none, [&present](const fs::path& path) {
                        return std::find(present.begin(), present.end(), path.string()) != present.end();
                      }};
  EXPECT_EQ(find_ffmpeg(fixed), std::nullopt);
  present = {"C:/tools/ffmpeg/bin/ffmpeg.exe"};
  EXPECT_EQ(find_ffmpeg(fixed), fs::path("C:/tools/ffmpeg/bin/ffmpeg.exe"));
  present.push_back("C:/ProgramData/chocolatey/bin/ffmpeg.exe");
  EXPECT_EQ(find_ffmpeg(fixed), fs::path("C:/ProgramData/chocolatey/bin/ffmpeg.exe"));
  // On PATH wins over everything.
  shims.shim("ffmpeg", "exit 0\n");
  EXPECT_EQ(find_ffmpeg(fixed), fs::path("ffmpeg"));
}

// ---- The video ---------------------------------------------------------------

TEST(FfmpegVideo, CommandLines) {
  const auto arguments = ffmpeg_arguments("/r/recording.mp4");
  EXPECT_EQ(arguments, (std::vector<std::string>{"-y", "-loglevel", "error", "-f", "gdigrab", "-framerate", "30",
                                                 "-draw_mouse", "1", "-i", "desktop", "-vf",
                                                 "pad=ceil(iw/2)*2:ceil(ih/2)*2", "-c:v", "libx264", "-preset",
                                                 "ultrafast", "-pix_fmt", "yuv420p", "-movflags", "+faststart", "-g",
                                                 "30", "/r/recording.mp4"}));
  EXPECT_EQ(ffmpeg_raw_frame_arguments("/r/recording.mp4", 1366, 767),
            (std::vector<std::string>{"-y", "-loglevel", "error", "-f", "rawvideo", "-pixel_format", "bgra",
                                      "-video_size", "1366x767", "-framerate", "30", "-i", "pipe:3", "-vf",
                                      "pad=ceil(iw/2)*2:ceil(ih/2)*2", "-c:v", "libx264", "-preset", "ultrafast",
                                      "-pix_fmt", "yuv420p", "-movflags", "+faststart", "-g", "30",
                                      "/r/recording.mp4"}));
  EXPECT_EQ(ffmpeg_exit_status_text(1), "exit code: 1");
  EXPECT_EQ(ffmpeg_exit_status_text(0x7FFFFFFF), "exit code: 2147483647");
  EXPECT_EQ(ffmpeg_exit_status_text(0xC0000005), "exit code: 0xc0000005");
}

struct VideoShim {
  ShimPath shims;
  fs::path ffmpeg;
  FfmpegVideoEnv env(Clock& clock) {
    FfmpegVideoEnv env;
    env.children = shims.children.get();
    env.clock = &clock;
    env.locate = [this] { return std::optional(ffmpeg); };
    return env;
  }
  // The shim's pid, once its line is whole: the shell creates the file
  // before `echo` writes into it (a real-time guard of 30 s).
  pid_t pid() const {
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::string text = read_file(shims.dir() / "pid");
    while (!text.ends_with('\n') && std::chrono::steady_clock::now() < guard) {
      std::this_thread::yield();
      text = read_file(shims.dir() / "pid");
    }
    return static_cast<pid_t>(std::stol(text));
  }
};

TEST(FfmpegVideo, StartFailures) {
  SystemClock clock;
  VideoShim video;
  const fs::path output = video.shims.temp.path() / "rec" / "recording.mp4";
  auto env = video.env(clock);
  env.locate = [] { return std::optional<fs::path>(); };
  EXPECT_EQ(FfmpegVideoBackend(env).start(output).error(),
            "ffmpeg not found on PATH. Install with: winget install Gyan.FFmpeg (Windows) or apt install ffmpeg "
            "(Linux).");

  video.ffmpeg = video.shims.shim("ffmpeg", "echo \"Unrecognized option 'gdigrab'.\" >&2\nexit 1\n");
  EXPECT_EQ(FfmpegVideoBackend(video.env(clock)).start(output).error(),
            "ffmpeg exited immediately (exit code: 1). stderr tail:\nUnrecognized option 'gdigrab'.\n");
  EXPECT_TRUE(fs::is_directory(output.parent_path()));

  video.ffmpeg = video.shims.shim("ffmpeg", "kill -SEGV $$\n");
  EXPECT_EQ(FfmpegVideoBackend(video.env(clock)).start(output).error(),
            "ffmpeg exited immediately (exit code: 0xc000000b). stderr tail:\n");

  write_file(video.shims.temp.path() / "file", "");
  EXPECT_TRUE(FfmpegVideoBackend(video.env(clock))
                  .start(video.shims.temp.path() / "file" / "recording.mp4")
                  .error()
                  .starts_with("failed to create recording output directory " +
                               (video.shims.temp.path() / "file").string() + ": "));

  // The guarded spawn's steps.
  video.ffmpeg = video.shims.shim("ffmpeg", "echo $$ > \"$(dirname \"$0\")/ran\"\nexec sleep 1000\n");
  platform::ChildFaults hidden;
  hidden.hide_threads = true;
  auto no_threads = platform::make_host_child_processes(hidden);
  env = video.env(clock);
  env.children = no_threads.get();
  const auto failure = FfmpegVideoBackend(env).start(output).error();
  EXPECT_TRUE(std::regex_match(failure, std::regex("Failed to spawn ffmpeg \\(" + video.ffmpeg.string() +
                                                   "\\): no thread found for suspended [0-9]+")))
      << failure;
  platform::ChildFaults refused;
  refused.failing = {platform::ChildStep::assign};
  auto no_assign = platform::make_host_child_processes(refused);
  env.children = no_assign.get();
  EXPECT_EQ(FfmpegVideoBackend(env).start(output).error(),
            "Failed to spawn ffmpeg (" + video.ffmpeg.string() + "): Permission denied (error 13)");
  // Held children never ran the program.
  EXPECT_FALSE(fs::exists(video.shims.dir() / "ran"));
}

TEST(FfmpegVideo, FinishOutcomes) {
  SystemClock clock;
  VideoShim video;
  const fs::path output = video.shims.temp.path() / "recording.mp4";
  // "q" then exit 3.
  video.ffmpeg = video.shims.shim("ffmpeg", "read line\n[ \"$line\" = q ] && exit 3\nexit 9\n");
  auto recording = FfmpegVideoBackend(video.env(clock)).start(output);
  ASSERT_TRUE(recording) << recording.error();
  EXPECT_EQ((*recording)->finish().error(), "ffmpeg exited with code 3");

  video.ffmpeg = video.shims.shim("ffmpeg", "read line\n[ \"$line\" = q ] && exit 0\nexit 9\n");
  recording = FfmpegVideoBackend(video.env(clock)).start(output);
  ASSERT_TRUE(recording);
  auto finished = (*recording)->finish();
  ASSERT_TRUE(finished) << finished.error();
  EXPECT_EQ(finished->path, output);
  EXPECT_TRUE(finished->finalized);
}

TEST(FfmpegVideo, IgnoredQuitTimesOutAndTheChildGoes) {
  ManualClock clock;
  VideoShim video;
  video.ffmpeg = video.shims.shim("ffmpeg", "echo $$ > \"$(dirname \"$0\")/pid\"\ncat > /dev/null\nexec sleep 1000\n");
  auto recording = FfmpegVideoBackend(video.env(clock)).start(video.shims.temp.path() / "recording.mp4");
  ASSERT_TRUE(recording) << recording.error();
  const auto guard = std::chrono::steady_clock::now() + 30s;
  while (!fs::exists(video.shims.dir() / "pid") && std::chrono::steady_clock::now() < guard) std::this_thread::yield();
  const pid_t pid = video.pid();
  EXPECT_EQ((*recording)->finish().error(), "ffmpeg shutdown timed out after 10000 ms");
  EXPECT_FALSE(process_alive(pid));
}

TEST(FfmpegVideo, DroppedRecordingEndsTheEncoder) {
  SystemClock clock;
  VideoShim video;
  video.ffmpeg = video.shims.shim("ffmpeg", "echo $$ > \"$(dirname \"$0\")/pid\"\nexec sleep 1000\n");
  auto recording = FfmpegVideoBackend(video.env(clock)).start(video.shims.temp.path() / "recording.mp4");
  ASSERT_TRUE(recording) << recording.error();
  const pid_t pid = video.pid();
  EXPECT_TRUE(process_alive(pid));
  recording->reset();
  EXPECT_FALSE(process_alive(pid));
}

// ---- Debian's ffmpeg filming the simulated desktop ---------------------------

std::string run_text(const std::string& command, int* status) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  while (std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, got);
  *status = ::pclose(pipe);
  return out;
}

TEST(FfmpegVideoReal, SimulatedDesktopIsFilmedAndFinalised) {
  if (!fs::exists("/usr/bin/ffmpeg") || !fs::exists("/usr/bin/ffprobe") || !fs::exists("/usr/bin/python3")) {
    GTEST_SKIP() << "ffmpeg, ffprobe or python3 missing (scripts/setup.sh installs them)";
  }
  auto desktop = platform::sim::SimDesktop::from_text(
      R"({"monitors": [{"rect": [0, 0, 1366, 767], "primary": true}]})");
  ASSERT_TRUE(desktop) << desktop.error();
  SystemClock clock;
  TempDir temp;
  FfmpegVideoEnv env;
  env.clock = &clock;
  env.feed = platform::screen_feed_of(**desktop);
  ASSERT_NE(env.feed, nullptr);
  const fs::path output = temp.path() / "recording.mp4";
  auto recording = FfmpegVideoBackend(env).start(output);
  ASSERT_TRUE(recording) << recording.error();
  auto finished = (*recording)->finish();
  ASSERT_TRUE(finished) << finished.error();

  int status = -1;
  const std::string probe = run_text(
      "/usr/bin/ffprobe -v error -show_streams -show_format -of json '" + output.string() + "'", &status);
  ASSERT_EQ(status, 0) << probe;
  const Json info = Json::parse(probe);
  const Json& stream = info.at("streams").at(0);
  EXPECT_EQ(stream.at("codec_name"), "h264");
  EXPECT_EQ(stream.at("pix_fmt"), "yuv420p");
  EXPECT_EQ(stream.at("width"), 1366);
  EXPECT_EQ(stream.at("height"), 768);
  EXPECT_GT(std::stod(info.at("format").at("duration").get<std::string>()), 0.0);
  // The index (moov) comes before the media data (mdat).
  const std::string boxes = run_text(
      "/usr/bin/python3 -c \"import struct,sys\nf=open(sys.argv[1],'rb')\nwhile True:\n h=f.read(8)\n if len(h)<8: "
      "break\n n,t=struct.unpack('>I4s',h)\n print(t.decode())\n if n==1: n=struct.unpack('>Q',f.read(8))[0]-8\n "
      "f.seek(n-8,1)\" '" +
          output.string() + "'",
      &status);
  ASSERT_EQ(status, 0);
  const auto moov = boxes.find("moov");
  const auto mdat = boxes.find("mdat");
  ASSERT_NE(moov, std::string::npos) << boxes;
  ASSERT_NE(mdat, std::string::npos) << boxes;
  EXPECT_LT(moov, mdat) << boxes;

  // Dropped without finish: no playable file.
  const fs::path dropped = temp.path() / "dropped.mp4";
  recording = FfmpegVideoBackend(env).start(dropped);
  ASSERT_TRUE(recording) << recording.error();
  recording->reset();
  run_text("/usr/bin/ffprobe -v error -show_format '" + dropped.string() + "' 2>&1", &status);
  EXPECT_NE(status, 0);
}

// ---- The child handle ----------------------------------------------------------

platform::CreatedChild start(platform::ChildProcesses& children, std::string executable,
                             std::vector<std::string> arguments, bool with_input = false) {
  platform::ChildCreation creation;
  creation.executable = std::move(executable);
  creation.arguments = std::move(arguments);
  if (with_input) creation.standard_input = platform::ChildInput::pipe;
  auto child = children.create(creation);
  EXPECT_TRUE(child) << (child ? "" : child.error().message);
  return child ? *child : platform::CreatedChild{};
}

TEST(PlainChildProcessHandle, WaitsKillsAndRunsAsTheUser) {
  auto children = platform::make_host_child_processes({});
  {
    PlainChildProcessHandle running(*children, start(*children, "/bin/sleep", {"1000"}));
    EXPECT_NE(running.id(), 0u);
    EXPECT_EQ(running.try_wait().value(), std::optional<std::uint32_t>{});
    ASSERT_TRUE(running.kill());
    EXPECT_EQ(running.wait(), 1u);
    EXPECT_EQ(running.try_wait().value(), std::optional<std::uint32_t>{1});
    EXPECT_EQ(running.try_wait().value(), std::optional<std::uint32_t>{1});
  }
  {
    PlainChildProcessHandle exited(*children, start(*children, "/bin/sh", {"-c", "exit 5"}));
    EXPECT_EQ(exited.wait(), 5u);
    EXPECT_TRUE(exited.kill());  // refused, but the exit code reads
  }
  {
    // A child reading its input to the end returns once the input is closed.
    PlainChildProcessHandle reader(*children, start(*children, "/bin/cat", {}, true));
    EXPECT_EQ(reader.wait(), 0u);
  }
  {
    PlainChildProcessHandle handle(*children, start(*children, "/bin/true", {}));
    int calls = 0;
    EXPECT_TRUE(handle.run_as_user([&calls] { ++calls; }));
    EXPECT_EQ(calls, 1);
  }
  // A refused termination of a child that still runs is a failure.
  platform::ChildFaults refused;
  refused.failing = {platform::ChildStep::terminate};
  auto refusing = platform::make_host_child_processes(refused);
  PlainChildProcessHandle kept(*refusing, start(*refusing, "/bin/sleep", {"1000"}));
  EXPECT_EQ(kept.kill().error().code, 13u);
  const pid_t pid = static_cast<pid_t>(kept.id());
  ::kill(pid, SIGKILL);
  EXPECT_EQ(kept.wait(), 0xC0000009u);
}

TEST(PlainChildProcessHandle, DroppingLeavesTheChildRunning) {
  auto children = platform::make_host_child_processes({});
  pid_t pid = 0;
  {
    PlainChildProcessHandle handle(*children, start(*children, "/bin/sleep", {"1000"}));
    pid = static_cast<pid_t>(handle.id());
  }
  EXPECT_TRUE(process_alive(pid));
  ::kill(pid, SIGKILL);
}

TEST(PlainChildProcessHandle, HeadlessChromium) {
  const char* chromium = "/usr/bin/chromium";
  if (!fs::exists(chromium)) GTEST_SKIP() << "chromium missing (scripts/setup.sh installs it)";
  TempDir profile;
  auto children = platform::make_host_child_processes({});
  const std::vector<std::string> common{"--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                                        "--user-data-dir=" + profile.path().string()};
  auto arguments = common;
  arguments.push_back("--dump-dom");
  arguments.push_back("data:text/html,<p>zor</p>");
  PlainChildProcessHandle dumped(*children, start(*children, chromium, arguments));
  EXPECT_EQ(dumped.wait(), 0u);
  arguments = common;
  arguments.push_back("--remote-debugging-port=0");
  arguments.push_back("about:blank");
  PlainChildProcessHandle running(*children, start(*children, chromium, arguments));
  EXPECT_EQ(running.try_wait().value(), std::optional<std::uint32_t>{});
  ASSERT_TRUE(running.kill());
  EXPECT_EQ(running.wait(), 1u);
}

}  // namespace
}  // namespace zor::driver::core::recording
