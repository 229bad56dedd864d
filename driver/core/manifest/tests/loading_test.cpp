#include "driver/core/manifest/loading.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/sha256.h"
#include "driver/core/manifest/capability_manifest.h"
#include "platform/sim/desktop.h"

namespace zor::driver::core::manifest {
namespace {

using authz::CapabilityManifest;
using authz::ManifestWindow;
using platform::sim::SimDesktop;
using namespace std::chrono_literals;

constexpr const char* kLoadingVolume = R"({
  "volume": {
    "drives": [{"letter": "C"}],
    "shares": [{"server": "Files", "share": "Team"}],
    "current_directory": "C:\\Users\\Ana",
    "entries": [
      {"path": "C:\\Program Files", "kind": "directory"},
      {"path": "C:\\Program Files\\Editor", "kind": "directory"},
      {"path": "C:\\Program Files\\Editor\\Editor.exe", "kind": "file"},
      {"path": "C:\\Users", "kind": "directory"},
      {"path": "C:\\Users\\Ana", "kind": "directory"},
      {"path": "C:\\Users\\Ana\\Docs", "kind": "directory"},
      {"path": "C:\\Users\\Ana\\notes.txt", "kind": "file"},
      {"path": "C:\\Users\\Ana\\Out", "kind": "directory"},
      {"path": "C:\\Users\\Ana\\Secret", "kind": "directory"},
      {"path": "C:\\Users\\Ana\\Everything", "kind": "junction", "target": "C:\\"},
      {"path": "C:\\Users\\Ana\\TeamShare", "kind": "directory_symlink", "target": "\\\\Files\\Team"},
      {"path": "C:\\Users\\Ana\\DocsJunction", "kind": "junction", "target": "C:\\Users\\Ana\\Docs"},
      {"path": "\\\\Files\\Team\\Reports", "kind": "directory"}
    ]
  }})";

class ManifestLoadingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto loaded = SimDesktop::from_text(kLoadingVolume);
    ASSERT_TRUE(loaded) << loaded.error();
    desktop_ = std::move(*loaded);
    clock_.set_wall(std::chrono::system_clock::time_point(1'700'000'000'123ms));
  }
  void TearDown() override { EXPECT_EQ(desktop_->open_file_handles(), 0u); }

  LoadedManifest load(std::string_view text) { return load_capability_manifest_bytes("m.yaml", text, *desktop_, clock_); }

  // "ok" or the load's text.
  std::string outcome(std::string_view text) {
    auto loaded = load(text);
    return loaded ? std::string("ok") : loaded.error();
  }

  std::unique_ptr<SimDesktop> desktop_;
  ManualClock clock_;
};

// A version 3 manifest allowing `click`, with `rest` appended.
std::string v3(std::string_view rest = "") { return "version: 3\nallow: {tools: [click]}\n" + std::string(rest); }

// A legacy manifest (both lifetimes, bounded mode) with `rest` appended.
std::string legacy(int version, std::string_view rest = "") {
  return "version: " + std::to_string(version) +
         "\nmode: bounded\nexpires_after: 1h\nidle_timeout: 10m\nallow: {tools: [click]}\n" + std::string(rest);
}

struct LoadCase {
  std::string yaml;
  std::string outcome;  // "ok" or the exact text
};

template <class Outcome>
void run_cases(std::span<const LoadCase> cases, Outcome&& outcome) {
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.yaml);
    EXPECT_EQ(outcome(c.yaml), c.outcome);
  }
}

TEST_F(ManifestLoadingTest, DocumentVersionModeAndLifetimes) {
  const std::string parse = "failed to parse capability manifest m.yaml: ";
  const std::string legacy_mode = "legacy capability manifest mode must be bounded";
  const std::string legacy_lifetimes = "legacy capability manifests require expires_after and idle_timeout";
  const std::string expires_range = "expires_after must be greater than zero and no more than 24h";
  const std::string idle_range =
      "idle_timeout must be greater than zero and no more than expires_after when both are declared";
  const LoadCase cases[] = {
      {"", "capability manifest m.yaml is empty"},
      {"# comments only\n", parse + "EOF while parsing a value"},
      {" \n\t\n", parse + "EOF while parsing a value"},
      {v3() + "---\n" + v3(), parse + "deserializing from YAML containing more than one document is not supported"},
      {"version: 3\n", "capability manifest allow.tools must not be empty"},
      {"allow: {tools: [click]}\n", parse + "missing field `version` at line 1 column 1"},
      {"version: \"3\"\nallow: {tools: [click]}\n", parse + "version: invalid type: string \"3\", expected u32 at line 1 column 10"},
      {"version:\nallow: {tools: [click]}\n", parse + "version: invalid type: unit value, expected u32 at line 1 column 1"},
      {"version: 0\nallow: {tools: [click]}\n", "unsupported capability manifest version 0; expected 1, 2, or 3"},
      {"version: 4\nallow: {tools: [click]}\n", "unsupported capability manifest version 4; expected 1, 2, or 3"},
      {"version: 4294967295\n", "unsupported capability manifest version 4294967295; expected 1, 2, or 3"},
      // Version 3: no mode, no ask; lifetimes optional.
      {v3("mode: bounded\n"), "capability manifest version 3 must not declare mode"},
      {v3("mode: ~\n"), "ok"},
      {v3("mode:\n"), "ok"},
      {v3("mode: ''\n"), "capability manifest version 3 must not declare mode"},
      {v3("ask: {}\n"), "capability manifest version 3 does not support ask.tools"},
      {v3("ask: {tools: []}\n"), "capability manifest version 3 does not support ask.tools"},
      {v3("ask:\n"), "ok"},
      {v3("ask: ~\n"), "ok"},
      // Legacy versions.
      {"version: 2\nmode: Bounded\nexpires_after: 1h\nidle_timeout: 1m\nallow: {tools: [click]}\n", legacy_mode},
      {"version: 2\nmode: ' bounded'\nexpires_after: 1h\nidle_timeout: 1m\nallow: {tools: [click]}\n", legacy_mode},
      {"version: 2\nmode: autonomous\nexpires_after: 1h\nidle_timeout: 1m\nallow: {tools: [click]}\n", "ok"},
      {"version: 1\nexpires_after: 1h\nidle_timeout: 1m\nallow: {tools: [click]}\n", legacy_mode},
      {"version: 2\nmode: bounded\nexpires_after: 1h\nallow: {tools: [click]}\n", legacy_lifetimes},
      {"version: 1\nmode: bounded\nidle_timeout: 1m\nallow: {tools: [click]}\n", legacy_lifetimes},
      // The mode is checked before the lifetimes are read.
      {"version: 2\nmode: other\nexpires_after: bad\n", legacy_mode},
      {v3("mode: bounded\nexpires_after: bad\n"), "capability manifest version 3 must not declare mode"},
      {legacy(1), "ok"},
      {legacy(2), "ok"},
      // Durations and their bounds.
      {v3("expires_after: 3600\n"), "invalid duration unit in '3600'; expected s, m, or h"},
      {v3("expires_after: 0m\n"), expires_range},
      {v3("expires_after: 24h\n"), "ok"},
      {v3("expires_after: 1440m\n"), "ok"},
      {v3("expires_after: 86400s\n"), "ok"},
      {v3("expires_after: 1441m\n"), expires_range},
      {v3("expires_after: 86401s\n"), expires_range},
      {v3("expires_after: 99999999999999999999s\n"), "invalid duration '99999999999999999999s'; use forms such as 30m or 8h"},
      {v3("expires_after: 18446744073709551615h\n"), expires_range},
      {v3("expires_after: ' 30m '\nidle_timeout: \"\\t30m\"\n"), "ok"},
      {v3("expires_after: 1h\nidle_timeout: 2h\n"), idle_range},
      {v3("expires_after: 1h\nidle_timeout: 60m\n"), "ok"},
      {v3("idle_timeout: 0s\n"), idle_range},
      {v3("idle_timeout: 18446744073709551615s\n"), "ok"},
      // expires_after is read before idle_timeout, and both before the ranges.
      {v3("expires_after: 30M\nidle_timeout: x\n"), "invalid duration unit in '30M'; expected s, m, or h"},
      {v3("expires_after: 0s\nidle_timeout: 1.5h\n"), "invalid duration '1.5h'; use forms such as 30m or 8h"},
      {v3("expires_after: 0s\nidle_timeout: 0s\n"), expires_range},
      // The lifetime checks come before the decision sets.
      {"version: 3\nexpires_after: 0s\n", expires_range},
  };
  run_cases(cases, [this](std::string_view text) { return outcome(text); });
}

TEST(ManifestDuration, Forms) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    std::string text;
    std::expected<std::uint64_t, std::string> seconds;
  };
  auto number = [](std::string_view text) {
    return std::unexpected("invalid duration '" + std::string(text) + "'; use forms such as 30m or 8h");
  };
  auto unit = [](std::string_view text) {
    return std::unexpected("invalid duration unit in '" + std::string(text) + "'; expected s, m, or h");
  };
  const Case cases[] = {
      {"45s", 45},
      {"30m", 1800},
      {"8h", 28800},
      {"+30m", 1800},
      {"0007s", 7},
      {" 30m ", 1800},
      {"\u00a030m\u3000", 1800},
      {"18446744073709551615s", kMax},
      {"18446744073709551615m", kMax},
      {"5124095576030431h", 18446744073709551600u},
      {"5124095576030432h", kMax},
      {"18446744073709551616s", number("18446744073709551616s")},
      {"", number("")},
      {"   ", number("   ")},
      {"m", number("m")},
      {" m ", number(" m ")},
      {"5", number("5")},
      {"+m", number("+m")},
      {"-m", number("-m")},
      {"-30m", number("-30m")},
      {"++30m", number("++30m")},
      {"1.5h", number("1.5h")},
      {"5 m", number("5 m")},
      {"x5m", number("x5m")},
      {"\u00b5", number("\u00b5")},
      {"\uff15m", number("\uff15m")},  // a full-width digit is no ASCII digit
      // The number is examined before the unit.
      {"xM", number("xM")},
      {"30M", unit("30M")},
      {"3600", unit("3600")},
      {"30ms", number("30ms")},
      {"5\u00b5", unit("5\u00b5")},
      {" 5\u00b5 ", unit(" 5\u00b5 ")},
      {"5\xff", unit("5\xff")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_manifest_duration(c.text), c.seconds);
  }
}

TEST_F(ManifestLoadingTest, DecisionSets) {
  const auto conflict = [](std::string_view tool) {
    return "capability manifest tool '" + std::string(tool) + "' appears in more than one decision set";
  };
  const std::string head2 = "version: 2\nmode: bounded\nexpires_after: 1h\nidle_timeout: 10m\n";
  const LoadCase cases[] = {
      {"version: 3\nallow: {tools: [click]}\ndeny: {tools: [click]}\n", conflict("click")},
      // The first conflicting tool of the allow list, in document order.
      {"version: 3\nallow: {tools: [scroll, page, click]}\ndeny: {tools: [click, page]}\n", conflict("page")},
      {"version: 3\nallow: {tools: [' run_actions ']}\ndeny: {tools: [run_steps]}\n", conflict("run_steps")},
      {head2 + "allow: {tools: [click]}\nask: {tools: [page]}\ndeny: {tools: [page]}\n", conflict("page")},
      {head2 + "allow: {tools: [click]}\nask: {tools: [click]}\n", conflict("click")},
      {head2 + "allow: {tools: [click]}\nask: {tools: [page, type_text_chars]}\ndeny: {tools: [type_text, page]}\n",
       conflict("page")},
      {head2 + "allow: {tools: [click]}\nask: {tools: [page]}\n", "ok"},
      // The ask merge comes before the empty-allow check, which comes before
      // the allow/deny overlap.
      {head2 + "ask: {tools: [page]}\ndeny: {tools: [page]}\n", conflict("page")},
      {head2 + "ask: {tools: [page]}\n", "capability manifest allow.tools must not be empty"},
      {"version: 3\ndeny: {tools: [click]}\n", "capability manifest allow.tools must not be empty"},
      {"version: 3\nallow: {tools: []}\n", "capability manifest allow.tools must not be empty"},
      // Each list is checked (allow, deny, ask) before any of them is compared.
      {"version: 3\nallow: {tools: [nope]}\ndeny: {tools: [nada]}\n",
       "capability manifest allow.tools contains unknown or unreviewed tool 'nope'"},
      {"version: 3\ndeny: {tools: [nada]}\n", "capability manifest deny.tools contains unknown or unreviewed tool 'nada'"},
      {head2 + "allow: {tools: [click]}\ndeny: {tools: [click]}\nask: {tools: [zip]}\n",
       "capability manifest ask.tools contains unknown or unreviewed tool 'zip'"},
      {"version: 3\nallow: {tools: [click]}\nask: {tools: [zip]}\n", "capability manifest version 3 does not support ask.tools"},
  };
  run_cases(cases, [this](std::string_view text) { return outcome(text); });

  auto loaded = load(head2 + "allow: {tools: [click, ' page']}\nask: {tools: [type_text_chars]}\ndeny: {tools: [scroll]}\n");
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ((*loaded)->allowed_tools, (std::set<std::string>{"click", "page"}));
  EXPECT_EQ((*loaded)->denied_tools, (std::set<std::string>{"scroll", "type_text"}));
}

TEST_F(ManifestLoadingTest, BrowserWindowsProfilesAndOrigins) {
  const LoadCase cases[] = {
      {v3("resources: {browser: {existing_profiles: [{pid: 0, window_id: 1}]}}\n"),
       "browser existing_profiles entries require positive pid and window_id"},
      {v3("resources: {browser: {existing_profiles: [{pid: -4, window_id: 1}]}}\n"),
       "browser existing_profiles entries require positive pid and window_id"},
      {v3("resources: {browser: {existing_profiles: [{pid: 4, window_id: 0}]}}\n"),
       "browser existing_profiles entries require positive pid and window_id"},
      {v3("resources: {browser: {existing_profiles: [{pid: 4, window_id: 9}, {pid: 4, window_id: 8}, "
          "{pid: 4, window_id: 9}]}}\n"),
       "browser existing_profiles repeats pid 4 window 9"},
      {v3("resources: {desktop: {windows: [{pid: 0, window_id: 1}]}}\n"),
       "desktop windows entries require positive pid and window_id"},
      {v3("resources: {desktop: {windows: [{pid: 9223372036854775807, window_id: 18446744073709551615}, "
          "{pid: 9223372036854775807, window_id: 18446744073709551615}]}}\n"),
       "desktop windows repeats pid 9223372036854775807 window 18446744073709551615"},
      // Existing-profile windows and desktop windows are separate sets.
      {v3("resources: {browser: {existing_profiles: [{pid: 4, window_id: 9}]}, desktop: {windows: [{pid: 4, "
          "window_id: 9}]}}\n"),
       "ok"},
      {legacy(1, "resources: {browser: {profiles: [{kind: isolated}]}}\n"),
       "browser profiles require capability manifest version 2 or later"},
      {legacy(2, "resources: {browser: {profiles: [{kind: isolated}, {kind: isolated}]}}\n"), "ok"},
      {v3("resources: {browser: {profiles: [{kind: ' isolated_new\t'}]}}\n"), "ok"},
      {v3("resources: {browser: {profiles: [{kind: ' Isolated '}]}}\n"),
       "unsupported browser profile kind 'Isolated'; expected isolated or existing_profile"},
      {v3("resources: {browser: {profiles: [{kind: ''}]}}\n"),
       "unsupported browser profile kind ''; expected isolated or existing_profile"},
      // Origins.
      {v3("resources: {browser: {origins: ['https://example.com/path']}}\n"),
       "browser origin 'https://example.com/path' must be an exact canonical origin without a path"},
      {v3("resources: {browser: {origins: ['https://Example.com']}}\n"),
       "browser origin 'https://Example.com' must be an exact canonical origin without a path"},
      {v3("resources: {browser: {origins: [' https://example.com:443 ']}}\n"),
       "browser origin ' https://example.com:443 ' must be an exact canonical origin without a path"},
      {v3("resources: {browser: {origins: ['http://example.com:80']}}\n"),
       "browser origin 'http://example.com:80' must be an exact canonical origin without a path"},
      {v3("resources: {browser: {origins: ['https://example.com?q']}}\n"),
       "browser origin 'https://example.com?q' must be an exact canonical origin without a path"},
      {v3("resources: {browser: {origins: ['https://example.com', 'https://example.com/']}}\n"),
       "browser origins repeats 'https://example.com'"},
      {v3("resources: {browser: {origins: ['ftp://example.com']}}\n"),
       "browser URL or origin 'ftp://example.com' must use http or https"},
      {v3("resources: {browser: {origins: ['about:blank', ' about:blank']}}\n"), "browser origins repeats 'about:blank'"},
      // Windows before profiles before origins.
      {legacy(1, "resources: {browser: {existing_profiles: [{pid: 0, window_id: 1}], profiles: [{kind: x}]}}\n"),
       "browser existing_profiles entries require positive pid and window_id"},
      {v3("resources: {browser: {profiles: [{kind: x}], origins: [bad]}}\n"),
       "unsupported browser profile kind 'x'; expected isolated or existing_profile"},
  };
  run_cases(cases, [this](std::string_view text) { return outcome(text); });

  auto loaded = load(
      "version: 3\nallow: {tools: [browser_navigate]}\nresources:\n  browser:\n"
      "    existing_profiles: [{pid: 0x2A, window_id: 7}]\n"
      "    profiles: [{kind: isolated}, {kind: ' existing_profile '}]\n"
      "    origins: ['https://example.com/', ' https://example.com:8443//', about:blank, 'http://[::1]:8080']\n");
  ASSERT_TRUE(loaded) << loaded.error();
  const CapabilityManifest& m = **loaded;
  EXPECT_EQ(m.existing_profile_windows, (std::set<ManifestWindow>{{42, 7}}));
  EXPECT_TRUE(m.existing_profile_allowed);
  EXPECT_EQ(m.browser_origins, (std::set<std::string>{"https://example.com", "https://example.com:8443", "about:blank",
                                                      "http://[::1]:8080"}));
  auto isolated = load(v3("resources: {browser: {profiles: [{kind: isolated}]}}\n"));
  ASSERT_TRUE(isolated) << isolated.error();
  EXPECT_FALSE((*isolated)->existing_profile_allowed);
}

TEST_F(ManifestLoadingTest, DesktopApplicationsFilesAndProcesses) {
  const LoadCase cases[] = {
      {v3("resources: {desktop: {applications: [0]}}\n"), "desktop applications entries must be positive pids"},
      {v3("resources: {desktop: {applications: [3, 3]}}\n"), "desktop applications repeats pid 3"},
      {legacy(1, "resources: {apps: [{bundle_id: com.example.app}]}\n"),
       "application identity resources require capability manifest version 2 or later"},
      {legacy(2, "resources: {apps: [{bundle_id: com.example.app}]}\n"), "ok"},
      {v3("resources:\n  apps:\n    -\n"), "each application resource must declare exactly one of bundle_id or executable"},
      {v3("resources: {files: {read: ['C:\\Users\\..\\x']}}\n"),
       "files.read path 'C:\\Users\\..\\x' must be absolute and contain no '..' components"},
      {v3("resources: {files: {write: ['Out']}}\n"),
       "files.write path 'Out' must be absolute and contain no '..' components"},
      {v3("resources: {files: {deny: ['C:\\']}}\n"), "files.deny path 'C:\\' must not name a filesystem root"},
      {v3("resources: {processes: {terminate: [5, 5]}}\n"), "processes.terminate repeats pid 5"},
      {v3("resources: {processes: {terminate: [-5]}}\n"), "processes.terminate entries must be positive pids"},
      // Desktop applications come before apps, apps before desktop windows,
      // windows before files.
      {legacy(1, "resources: {desktop: {applications: [0]}, apps: [{bundle_id: a}]}\n"),
       "desktop applications entries must be positive pids"},
      {v3("resources:\n  apps: [{}]\n  desktop: {windows: [{pid: 0, window_id: 1}]}\n"),
       "each application resource must declare exactly one of bundle_id or executable"},
      {v3("resources:\n  desktop: {windows: [{pid: 0, window_id: 1}]}\n  files: {read: [x]}\n"),
       "desktop windows entries require positive pid and window_id"},
      {v3("resources:\n  files: {deny: [x]}\n  processes: {terminate: [0]}\n"),
       "files.deny path 'x' must be absolute and contain no '..' components"},
  };
  run_cases(cases, [this](std::string_view text) { return outcome(text); });

  auto loaded = load(v3(
      "resources:\n"
      "  apps: [{executable: 'c:\\program files\\editor\\EDITOR.EXE', launch: true, terminate: driver_launched}]\n"
      "  desktop: {applications: [12, 7], windows: [{pid: 7, window_id: 3}], display: true}\n"
      "  files:\n"
      "    read: ['C:\\Users\\Ana\\notes.txt', {dir: 'C:\\Users\\Ana\\Docs', recursive: true}]\n"
      "    write: [{dir: 'C:\\Users\\Ana\\Out'}]\n"
      "    deny: ['C:\\Users\\Ana\\Secret']\n"
      "  processes: {terminate: [12]}\n"));
  ASSERT_TRUE(loaded) << loaded.error();
  const CapabilityManifest& m = **loaded;
  EXPECT_EQ(m.desktop_applications, (std::set<std::int64_t>{7, 12}));
  EXPECT_EQ(m.desktop_windows, (std::set<ManifestWindow>{{7, 3}}));
  EXPECT_TRUE(m.desktop_display);
  ASSERT_EQ(m.applications.size(), 1u);
  EXPECT_EQ(m.applications[0].executable, R"(\\?\C:\Program Files\Editor\Editor.exe)");
  EXPECT_TRUE(m.applications[0].launch);
  EXPECT_EQ(m.applications[0].terminate, ApplicationTerminateScope::driver_launched);
  EXPECT_EQ(m.file_read.exact, (std::set<std::string>{R"(\\?\C:\Users\Ana\notes.txt)"}));
  ASSERT_EQ(m.file_read.directories.size(), 1u);
  EXPECT_EQ(m.file_read.directories[0], (DirectoryGrant{uR"(\\?\C:\Users\Ana\Docs)", true}));
  ASSERT_EQ(m.file_write.directories.size(), 1u);
  EXPECT_EQ(m.file_write.directories[0], (DirectoryGrant{uR"(\\?\C:\Users\Ana\Out)", false}));
  EXPECT_EQ(m.file_deny, (std::set<std::string>{R"(\\?\C:\Users\Ana\Secret)"}));
  EXPECT_EQ(m.terminable_processes, (std::set<std::int64_t>{12}));
}

TEST_F(ManifestLoadingTest, NoGrantLeadsToAWholeDriveOrShare) {
  // A user folder that is a junction to C:\ or a link to a share's root
  // would stand for the whole volume or share: refused in every list, the
  // entry quoted as written.
  const LoadCase cases[] = {
      {v3("resources: {files: {read: [{dir: 'C:\\Users\\Ana\\Everything', recursive: true}]}}\n"),
       "files.read path 'C:\\Users\\Ana\\Everything' must not name a filesystem root"},
      {v3("resources: {files: {read: ['c:\\users\\ana\\everything']}}\n"),
       "files.read path 'c:\\users\\ana\\everything' must not name a filesystem root"},
      {v3("resources: {files: {write: [{dir: 'C:\\Users\\Ana\\TeamShare'}]}}\n"),
       "files.write path 'C:\\Users\\Ana\\TeamShare' must not name a filesystem root"},
      {v3("resources: {files: {deny: ['C:\\Users\\Ana\\TeamShare']}}\n"),
       "files.deny path 'C:\\Users\\Ana\\TeamShare' must not name a filesystem root"},
      // The grants before a refused one do not save the manifest.
      {v3("resources:\n  files:\n    read: [{dir: 'C:\\Users\\Ana\\Docs'}, {dir: 'C:\\Users\\Ana\\Everything'}]\n"),
       "files.read path 'C:\\Users\\Ana\\Everything' must not name a filesystem root"},
  };
  run_cases(cases, [this](std::string_view text) { return outcome(text); });

  // Links that lead to ordinary folders, and folders below a link to a
  // root, still load as the folders they lead to.
  auto loaded = load(v3(
      "resources:\n"
      "  files:\n"
      "    read: [{dir: 'C:\\Users\\Ana\\DocsJunction', recursive: true}, 'C:\\Users\\Ana\\Everything\\Users\\Ana\\notes.txt']\n"
      "    write: [{dir: 'C:\\Users\\Ana\\TeamShare\\Reports', recursive: true}]\n"
      "    deny: ['C:\\Users\\Ana\\Everything\\Users\\Ana\\Secret']\n"));
  ASSERT_TRUE(loaded) << loaded.error();
  const CapabilityManifest& m = **loaded;
  ASSERT_EQ(m.file_read.directories.size(), 1u);
  EXPECT_EQ(m.file_read.directories[0], (DirectoryGrant{uR"(\\?\C:\Users\Ana\Docs)", true}));
  EXPECT_EQ(m.file_read.exact, (std::set<std::string>{R"(\\?\C:\Users\Ana\notes.txt)"}));
  ASSERT_EQ(m.file_write.directories.size(), 1u);
  EXPECT_EQ(m.file_write.directories[0], (DirectoryGrant{uR"(\\?\UNC\Files\Team\Reports)", true}));
  EXPECT_EQ(m.file_deny, (std::set<std::string>{R"(\\?\C:\Users\Ana\Secret)"}));
}

TEST_F(ManifestLoadingTest, ClipboardConfigurationAndHistory) {
  const std::string retired = "driver_configuration changes require a non-retired config key";
  const auto repeated = [](std::string_view key) {
    return "driver_configuration changes repeats exact change '" + std::string(key) + "'";
  };
  const auto changes = [](std::string_view entries) {
    return v3("resources: {driver_configuration: {changes: [" + std::string(entries) + "]}}\n");
  };
  const LoadCase cases[] = {
      {v3("resources: {clipboard: {system_clipboard: {content_kind: []}}}\n"),
       "clipboard system_clipboard content_kind must not be empty"},
      {v3("resources: {clipboard: {system_clipboard: {content_kind: }}}\n"),
       "clipboard system_clipboard content_kind must not be empty"},
      {v3("resources: {clipboard: {system_clipboard: {content_kind: [' text ', file_url, types, image]}}}\n"), "ok"},
      {v3("resources: {clipboard: {system_clipboard: {content_kind: [text, ' text']}}}\n"),
       "clipboard content_kind repeats 'text'"},
      {v3("resources: {clipboard: {system_clipboard: {content_kind: [' Text ']}}}\n"),
       "unsupported clipboard content_kind 'Text'; expected types, text, image, or file_url"},
      {v3("resources: {clipboard: {system_clipboard: ~}}\n"), "ok"},
      // Configuration changes.
      {changes("{key: capture_scope, value: 1}"), retired},
      {changes("{key: ' capture_scope\t', value: 1}"), retired},
      {changes("{key: '', value: 1}"), retired},
      {changes("{key: '\u3000', value: 1}"), retired},
      {changes("{key: Capture_scope, value: 1}"), "ok"},
      {changes("{key: scale, value: 1}, {key: scale, value: 2}"), "ok"},
      {changes("{key: scale, value: 1}, {key: ' scale ', value: 1}"), repeated("scale")},
      {changes("{key: scale, value: 250}, {key: scale, value: 250.0}"), "ok"},
      {changes("{key: scale, value: 250.0}, {key: scale, value: 250.00}"), repeated("scale")},
      {changes("{key: scale, value: 0.0}, {key: scale, value: -0.0}"), repeated("scale")},
      {changes("{key: scale, value: 5}, {key: scale, value: '5'}"), "ok"},
      {changes("{key: scale, value: 0x10}, {key: scale, value: +16}"), repeated("scale")},
      {changes("{key: scale, value: -1}, {key: scale, value: 18446744073709551615}"), "ok"},
      {changes("{key: scale, value: }, {key: scale, value: ~}"), repeated("scale")},
      {changes("{key: scale, value: .nan}, {key: scale, value: null}"), repeated("scale")},
      {changes("{key: m, value: {a: 1, b: [x]}}, {key: m, value: {b: [x], a: 1}}"), repeated("m")},
      {changes("{key: m, value: {a: 1, b: [x]}}, {key: m, value: {a: 1, b: [x, x]}}"), "ok"},
      {changes("{key: m, value: [1, 2]}, {key: m, value: [2, 1]}"), "ok"},
      {changes("{key: m, value: {a: '1'}}, {key: m, value: {a: 1}}"), "ok"},
      {changes("{key: m, value: ['a;', b]}, {key: m, value: [a, ';b']}"), "ok"},
      {changes("{key: a, value: 1}, {key: b, value: 1}"), "ok"},
      // Computer history.
      {legacy(2, "resources: {computer_history: {operations: [status]}}\n"),
       "computer_history resources require capability manifest version 3"},
      {legacy(1, "resources: {computer_history: {operations: []}}\n"), "ok"},
      {v3("resources: {computer_history: {operations: [Status]}}\n"),
       "unsupported computer_history operation 'Status'; expected status or query"},
      {v3("resources: {computer_history: {operations: [status, ' status ']}}\n"),
       "computer_history operations repeats 'status'"},
      {v3("resources: {computer_history: {operations: [' query', status]}}\n"), "ok"},
      // Clipboard before processes before changes before history.
      {v3("resources:\n  clipboard: {system_clipboard: {content_kind: []}}\n  processes: {terminate: [0]}\n"),
       "clipboard system_clipboard content_kind must not be empty"},
      {v3("resources:\n  processes: {terminate: [0]}\n  driver_configuration: {changes: [{key: '', value: 1}]}\n"),
       "processes.terminate entries must be positive pids"},
      {v3("resources:\n  computer_history: {operations: [x]}\n  driver_configuration: {changes: [{key: '', value: "
          "1}]}\n"),
       retired},
  };
  run_cases(cases, [this](std::string_view text) { return outcome(text); });

  auto loaded = load(v3(
      "resources:\n"
      "  clipboard: {system_clipboard: {content_kind: [' image ', text]}}\n"
      "  computer_history: {operations: [query]}\n"
      "  driver_configuration: {changes: [{key: ' scale ', value: 250}, {key: scale, value: 250.0}, "
      "{key: m, value: {b: 1, a: 2}}]}\n"));
  ASSERT_TRUE(loaded) << loaded.error();
  const CapabilityManifest& m = **loaded;
  EXPECT_EQ(m.clipboard_content_kinds, (std::set<std::string>{"image", "text"}));
  EXPECT_EQ(m.computer_history_operations, (std::set<std::string>{"query"}));
  ASSERT_EQ(m.configuration_changes.size(), 3u);
  EXPECT_EQ(m.configuration_changes[0].key, "scale");
  EXPECT_TRUE(m.configuration_changes[0].value.is_number_integer());
  EXPECT_EQ(m.configuration_changes[1].key, "scale");
  EXPECT_TRUE(m.configuration_changes[1].value.is_number_float());
  EXPECT_EQ(m.configuration_changes[2].key, "m");
  EXPECT_EQ(compact(m.configuration_changes[2].value), R"({"b":1,"a":2})");
}

// Repeated changes are found by set lookup, also among tens of thousands of
// changes of one key.
TEST_F(ManifestLoadingTest, ManyConfigurationChangesOfOneKey) {
  std::string text = v3("resources:\n  driver_configuration:\n    changes:\n");
  for (int i = 0; i < 20000; ++i) {
    text += "      - {key: k, value: [" + std::to_string(i) + "]}\n";
  }
  auto loaded = load(text);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ((*loaded)->configuration_changes.size(), 20000u);
  text += "      - {key: k, value: [19999]}\n";
  EXPECT_EQ(outcome(text), "driver_configuration changes repeats exact change 'k'");
}

TEST_F(ManifestLoadingTest, OriginScopedManifestsAndStepOrder) {
  const auto bypass = [](std::string_view tool) {
    return "origin-scoped capability manifests cannot allow '" + std::string(tool) +
           "' because it bypasses the typed browser origin adapter";
  };
  const std::string origins = "resources: {browser: {origins: ['https://example.com']}}\n";
  const LoadCase cases[] = {
      {"version: 3\nallow: {tools: [click]}\n" + origins, bypass("click")},
      {"version: 3\nallow: {tools: [click, page]}\n" + origins, bypass("page")},
      {"version: 3\nallow: {tools: [get_desktop_state, verify_state]}\n" + origins, bypass("verify_state")},
      {"version: 3\nallow: {tools: [type_text_chars]}\n" + origins, bypass("type_text")},
      {"version: 3\nallow: {tools: [browser_navigate, browser_click]}\n" + origins, "ok"},
      {"version: 3\nallow: {tools: [click, page]}\n", "ok"},
      // A denied bypassing tool does not matter.
      {"version: 3\nallow: {tools: [browser_click]}\ndeny: {tools: [click]}\n" + origins, "ok"},
      // History operations are checked before the bypassing tools; the
      // allow list's emptiness before any resource.
      {"version: 3\nallow: {tools: [click]}\nresources: {browser: {origins: ['https://example.com']}, "
       "computer_history: {operations: [bad]}}\n",
       "unsupported computer_history operation 'bad'; expected status or query"},
      {"version: 3\nresources: {browser: {origins: [bad]}}\n", "capability manifest allow.tools must not be empty"},
      {"version: 3\nallow: {tools: [click]}\nresources: {browser: {origins: [bad]}}\n",
       "invalid browser URL or origin 'bad'"},
  };
  run_cases(cases, [this](std::string_view text) { return outcome(text); });
}

TEST_F(ManifestLoadingTest, DigestExpiryAndSharing) {
  const std::string text = v3("expires_after: 1h\nidle_timeout: 30m\n");
  auto first = load(text);
  ASSERT_TRUE(first) << first.error();
  const CapabilityManifest& m = **first;
  EXPECT_EQ(m.version, 3u);
  EXPECT_EQ(m.digest, sha256_hex(std::string("zor-driver-capability-manifest-v3", 34) + text));
  EXPECT_EQ(m.digest, capability_manifest_digest(3, text));
  EXPECT_EQ(m.expires_at_unix_ms, 1'700'000'000'123u + 3'600'000u);
  EXPECT_EQ(m.idle_timeout, (authz::SecondsNanos{1800, 0}));

  // The same bytes give the same digest; the expiry starts at each load.
  clock_.advance(5s);
  auto again = load(text);
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)->digest, m.digest);
  EXPECT_EQ((*again)->expires_at_unix_ms, 1'700'000'005'123u + 3'600'000u);
  EXPECT_NE(again->get(), first->get());

  // One more newline or comment is another manifest.
  auto newline = load(text + "\n");
  auto comment = load(text + "# reviewed\n");
  ASSERT_TRUE(newline && comment);
  EXPECT_NE((*newline)->digest, m.digest);
  EXPECT_NE((*comment)->digest, m.digest);
  EXPECT_NE((*comment)->digest, (*newline)->digest);

  // Legacy versions use the older label; lifetimes are then both present.
  const std::string old = legacy(2);
  auto legacy_loaded = load(old);
  ASSERT_TRUE(legacy_loaded);
  EXPECT_EQ((*legacy_loaded)->digest, sha256_hex(std::string("zor-driver-session-policy-v2", 29) + old));
  EXPECT_EQ((*legacy_loaded)->idle_timeout, (authz::SecondsNanos{600, 0}));

  // Known answers, computed independently of this code.
  EXPECT_EQ(capability_manifest_digest(3, ""), "3ec65870616433f2a0d9d0fc5e8605eb9e1543b411053a3b804ae668c28e3914");
  EXPECT_EQ(capability_manifest_digest(1, "version: 1\n"),
            "6e5e27c8393cb0b1b318470828ff829305cb5fe70418e07115f373f6debf876a");

  // No lifetimes: nothing expires; a huge idle timeout stays whole seconds.
  auto open = load(v3("idle_timeout: 18446744073709551615s\n"));
  ASSERT_TRUE(open);
  EXPECT_FALSE((*open)->expires_at_unix_ms);
  EXPECT_EQ((*open)->idle_timeout, (authz::SecondsNanos{18446744073709551615u, 0}));
  auto none = load(v3());
  ASSERT_TRUE(none);
  EXPECT_FALSE((*none)->expires_at_unix_ms || (*none)->idle_timeout);

  // A wall clock at the end of its range saturates instead of wrapping.
  clock_.set_wall(std::chrono::system_clock::time_point::max());
  auto late = load(text);
  ASSERT_TRUE(late);
  EXPECT_GE(*(*late)->expires_at_unix_ms, authz::unix_time_ms(clock_));
}

// ---- Reading the file ----------------------------------------------------------

class ManifestFileTest : public ManifestLoadingTest {
 protected:
  void SetUp() override {
    ManifestLoadingTest::SetUp();
    folder_ = std::filesystem::temp_directory_path() /
              ("zor-manifest-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override {
    std::filesystem::remove_all(folder_);
    ManifestLoadingTest::TearDown();
  }

  std::filesystem::path write(const std::string& name, std::string_view bytes) {
    const auto path = folder_ / name;
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
  }

  std::string file_outcome(const std::filesystem::path& path) {
    auto loaded = load_capability_manifest(path, *desktop_, clock_);
    return loaded ? std::string("ok") : loaded.error();
  }

  std::filesystem::path folder_;
};

TEST_F(ManifestFileTest, ReadsTheFileOnce) {
  const std::string text = v3("expires_after: 2h\n");
  const auto path = write("m.yaml", text);
  auto loaded = load_capability_manifest(path, *desktop_, clock_);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ((*loaded)->digest, capability_manifest_digest(3, text));
  EXPECT_EQ((*loaded)->expires_at_unix_ms, 1'700'000'000'123u + 7'200'000u);
  // Changing the file afterwards changes nothing loaded.
  write("m.yaml", v3("expires_after: 3h\n"));
  EXPECT_EQ((*loaded)->expires_at_unix_ms, 1'700'000'000'123u + 7'200'000u);
}

TEST_F(ManifestFileTest, UnreadableEmptyAndOversizedFiles) {
  const std::string shown = folder_.string();
  EXPECT_EQ(file_outcome(folder_ / "missing.yaml"),
            "failed to read capability manifest " + shown + "/missing.yaml: No such file or directory (os error 2)");
  EXPECT_EQ(file_outcome(folder_),
            "failed to read capability manifest " + shown + ": Is a directory (os error 21)");
  EXPECT_EQ(file_outcome(folder_ / "caf\xe9.yaml"),
            "failed to read capability manifest " + shown + "/caf\uFFFD.yaml: No such file or directory (os error 2)");
  // A name with a NUL is refused, never cut short to an existing file.
  const auto good = write("good.yaml", v3("expires_after: 2h\n"));
  EXPECT_EQ(file_outcome(std::filesystem::path(good.string() + std::string(1, '\0') + "x")),
            "failed to read capability manifest " + shown + "/good.yaml" + std::string(1, '\0') +
                "x: file name contained an unexpected NUL byte");
  EXPECT_EQ(file_outcome(write("empty.yaml", "")), "capability manifest " + shown + "/empty.yaml is empty");
  EXPECT_EQ(file_outcome(write("bad.yaml", "version: 3\nversion: 3\n")),
            "failed to parse capability manifest " + shown + "/bad.yaml: duplicate field `version` at line 2 column 1");

  // The bound is the YAML reader's: a file of exactly that size loads, one
  // byte more is not read at all.
  std::string exact = v3("#");
  exact.resize(kMaxManifestBytes - 1, 'x');
  exact += "\n";
  EXPECT_EQ(file_outcome(write("exact.yaml", exact)), "ok");
  EXPECT_EQ(file_outcome(write("large.yaml", exact + "#")),
            "failed to read capability manifest " + shown + "/large.yaml: the file is larger than 4194304 bytes");
}

// The manifests in the test data folder (also the fuzz target's seeds).
TEST_F(ManifestFileTest, TestDataManifests) {
  const std::filesystem::path data = "driver/core/manifest/tests/data";
  for (const char* name : {"full_v3.yaml", "legacy_v1.yaml", "legacy_v2.yaml"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(file_outcome(data / name), "ok");
  }
  auto full = load_capability_manifest(data / "full_v3.yaml", *desktop_, clock_);
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ((*full)->allowed_tools, (std::set<std::string>{"browser_navigate", "browser_click", "get_session"}));
  EXPECT_EQ((*full)->browser_origins, (std::set<std::string>{"https://example.com", "https://docs.example.com:8443"}));
}

}  // namespace
}  // namespace zor::driver::core::manifest
