#include "driver/core/manifest/attestation.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/clock.h"
#include "driver/core/manifest/capability_manifest.h"

namespace zor::driver::core::manifest {
namespace {

using authz::CapabilityManifest;
using authz::PermissionMode;
using namespace std::chrono_literals;

constexpr const char* kAttestedEditor = R"(\\?\C:\Program Files\Editor\Editor.exe)";
constexpr const char* kKiller = R"(\\?\C:\Apps\Kill.exe)";

// One manifest granting a little of everything.
CapabilityManifest attestation_manifest() {
  CapabilityManifest m;
  m.version = 3;
  m.digest = std::string(64, 'a');
  m.allowed_tools = {"click", "run_steps", "type_text", "page"};
  m.denied_tools = {"page", "kill_app"};
  m.existing_profile_windows = {{12, 7}};
  m.browser_origins = {"https://example.com", "https://docs.example.com:8443"};
  m.desktop_applications = {300};
  m.desktop_windows = {{300, 31}};
  m.applications = {
      {.bundle_id = "com.example.browser", .launch = true, .terminate = ApplicationTerminateScope::driver_launched},
      {.executable = kAttestedEditor, .launch = true, .terminate = ApplicationTerminateScope::driver_launched},
      // A bundle id written as a path names an executable.
      {.bundle_id = R"(C:\Tools\Viewer.exe)", .launch = true},
      {.executable = kKiller, .launch = false, .terminate = ApplicationTerminateScope::any},
      {.bundle_id = "com.example.quiet", .launch = false},
  };
  m.file_read.exact = {R"(\\?\C:\Users\Ana\notes.txt)"};
  m.file_read.directories = {{uR"(\\?\C:\Users\Ana\Docs)", true}};
  m.file_write.directories = {{uR"(\\?\C:\Users\Ana\Out)", false}};
  m.file_deny = {R"(\\?\C:\Users\Ana\Out\Secret)", R"(\\?\C:\Users\Ana\Docs\Private)"};
  m.clipboard_content_kinds = {"text"};
  m.terminable_processes = {500};
  m.configuration_changes = {
      {"max", Json(250)}, {"scale", Json(0.5)}, {"hints", Json::parse(R"({"on":true,"n":[1,2]})")}};
  m.computer_history_operations = {"status"};
  return m;
}

std::string outcome(const Attestation& result) { return result ? std::string("ok") : result.error(); }

struct Case {
  std::string_view name;  // the tool, operation or path, as the table needs
  Json input;
  std::string expected;  // "ok" or the exact text
};

TEST(ManifestAttestation, ToolDecisions) {
  const CapabilityManifest m = attestation_manifest();
  EXPECT_EQ(manifest_tool_decision(m, "click"), ManifestToolDecision::allowed);
  EXPECT_EQ(manifest_tool_decision(m, "run_actions"), ManifestToolDecision::allowed);
  EXPECT_EQ(manifest_tool_decision(m, "type_text_chars"), ManifestToolDecision::allowed);
  // Denied wins over allowed; names are neither trimmed nor folded.
  EXPECT_EQ(manifest_tool_decision(m, "page"), ManifestToolDecision::denied);
  EXPECT_EQ(manifest_tool_decision(m, "kill_app"), ManifestToolDecision::denied);
  EXPECT_EQ(manifest_tool_decision(m, "Click"), ManifestToolDecision::outside);
  EXPECT_EQ(manifest_tool_decision(m, " click"), ManifestToolDecision::outside);
  EXPECT_EQ(manifest_tool_decision(m, "drag"), ManifestToolDecision::outside);
}

TEST(ManifestAttestation, LifetimeChecksBoundedShapeBeforeExpiry) {
  ManualClock clock(std::chrono::system_clock::time_point(1'700'000'000'123'900us));
  const std::string bounded = "bounded mode requires capability manifest expires_after and idle_timeout";
  CapabilityManifest m = attestation_manifest();

  // No lifetimes at all: only bounded mode cares.
  EXPECT_EQ(outcome(check_manifest_expiry(m, PermissionMode::standard, clock)), "ok");
  EXPECT_EQ(outcome(check_manifest_expiry(m, PermissionMode::unrestricted, clock)), "ok");
  EXPECT_EQ(outcome(check_manifest_expiry(m, PermissionMode::bounded, clock)), bounded);

  // Expired, without an idle timeout: bounded mode refuses for the shape
  // before it looks at the time.
  m.expires_at_unix_ms = 1'700'000'000'122;
  EXPECT_EQ(outcome(check_manifest_expiry(m, PermissionMode::bounded, clock)), bounded);
  EXPECT_EQ(outcome(check_manifest_expiry(m, PermissionMode::standard, clock)), "capability manifest expired");

  m.idle_timeout = authz::SecondsNanos{600, 0};
  EXPECT_EQ(outcome(check_manifest_expiry(m, PermissionMode::bounded, clock)), "capability manifest expired");
  // The wall clock is in its 123rd millisecond (123.9 rounded down): a
  // manifest expiring at that millisecond is alive through it.
  m.expires_at_unix_ms = 1'700'000'000'123;
  EXPECT_EQ(outcome(check_manifest_expiry(m, PermissionMode::bounded, clock)), "ok");
  clock.advance(100us);
  EXPECT_EQ(outcome(check_manifest_expiry(m, PermissionMode::bounded, clock)), "capability manifest expired");

  // A clock set before 1970 keeps every manifest alive.
  m.expires_at_unix_ms = 0;
  clock.set_wall(std::chrono::system_clock::time_point(-5s));
  EXPECT_EQ(outcome(check_manifest_expiry(m, PermissionMode::bounded, clock)), "ok");
}

TEST(ManifestAttestation, BrowserNavigationByOrigin) {
  CapabilityManifest m = attestation_manifest();
  const std::string outside = "the live browser origin is outside the capability manifest";
  const Case cases[] = {
      {"browser_navigate", {{"url", "https://example.com/a/b?q=1#f"}}, "ok"},
      {"browser_navigate", {{"url", "HTTPS://EXAMPLE.com:443/x"}}, "ok"},
      {"browser_navigate", {{"url", "https://docs.example.com:8443/"}}, "ok"},
      {"browser_navigate", {{"url", "https://docs.example.com/"}}, outside},
      {"browser_navigate", {{"url", "http://example.com/"}}, outside},
      // A host that only starts with a listed one.
      {"browser_navigate", {{"url", "https://example.com.attacker.net/"}}, outside},
      {"browser_navigate", {{"url", "https://example.com@attacker.net/"}}, outside},
      {"browser_navigate",
       {{"url", "ftp://example.com/"}},
       "browser URL or origin 'ftp://example.com/' must use http or https"},
      {"browser_navigate", {{"url", "about:blank"}}, outside},
      {"browser_navigate", {{"url", 5}}, "bounded browser navigation requires url"},
      {"browser_navigate", Json::object(), "bounded browser navigation requires url"},
      {"browser_navigate", Json::array({"https://example.com/"}), "bounded browser navigation requires url"},
      // Tools that name no resource in their arguments pass.
      {"click", {{"url", "ftp://x/"}}, "ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input.dump());
    EXPECT_EQ(outcome(attest_bounded_browser_or_launch(m, c.name, c.input)), c.expected);
  }
  m.browser_origins.insert("about:blank");
  EXPECT_EQ(outcome(attest_bounded_browser_or_launch(m, "browser_navigate", {{"url", "about:blank"}})), "ok");
  EXPECT_EQ(outcome(attest_live_browser_origin(m, " about:blank ")), "ok");
}

TEST(ManifestAttestation, ExistingProfileAttachment) {
  CapabilityManifest m = attestation_manifest();
  const std::string pid_text = "bounded existing-profile access requires pid";
  const std::string window_text = "bounded existing-profile access requires window_id";
  const Json strategy = {{"kind", "existing_profile"}};
  const auto args = [&](Json pid, Json window) {
    Json a = {{"strategy", strategy}};
    if (!pid.is_null()) a["pid"] = pid;
    if (!window.is_null()) a["window_id"] = window;
    return a;
  };
  const Case cases[] = {
      // Other strategies are not looked at.
      {"browser_prepare", {{"strategy", {{"kind", "isolated"}}}}, "ok"},
      {"browser_prepare", {{"strategy", "existing_profile"}}, "ok"},
      {"browser_prepare", {{"strategy", {{"kind", "Existing_Profile"}}}, {"pid", 99}}, "ok"},
      {"browser_prepare", args(12, 7), "ok"},
      {"browser_prepare", args(12.0, 7), pid_text},
      {"browser_prepare", args("12", 7), pid_text},
      {"browser_prepare", args(nullptr, 7), pid_text},
      {"browser_prepare", args(Json(std::uint64_t{1} << 63), 7), pid_text},
      {"browser_prepare", args(12, -7), window_text},
      {"browser_prepare", args(12, 7.0), window_text},
      {"browser_prepare", args(12, nullptr), window_text},
      {"browser_prepare", args(12, 8), "browser pid 12 window 8 is outside the capability manifest"},
      {"browser_prepare", args(-12, 7), "browser pid -12 window 7 is outside the capability manifest"},
      {"browser_prepare", args(12, Json(std::uint64_t{18446744073709551615u})),
       "browser pid 12 window 18446744073709551615 is outside the capability manifest"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input.dump());
    EXPECT_EQ(outcome(attest_bounded_browser_or_launch(m, c.name, c.input)), c.expected);
  }
  m.existing_profile_allowed = true;
  EXPECT_EQ(outcome(attest_bounded_browser_or_launch(m, "browser_prepare", args(1, 2))), "ok");
  EXPECT_EQ(outcome(attest_bounded_browser_or_launch(m, "browser_prepare", args(1.5, 2))), pid_text);
}

TEST(ManifestAttestation, LaunchKeysInOrder) {
  const CapabilityManifest m = attestation_manifest();
  const auto outside = [](std::string_view key, std::string_view value) {
    return "launch_app " + std::string(key) + " '" + std::string(value) + "' is outside the capability manifest";
  };
  const Case cases[] = {
      {"launch_app", {{"bundle_id", "com.example.browser"}}, "ok"},
      {"launch_app", {{"aumid", "  com.example.browser\t"}}, "ok"},
      {"launch_app", {{"bundle_id", "com.example.Browser"}}, outside("bundle_id", "com.example.Browser")},
      // An identity that may not launch.
      {"launch_app", {{"bundle_id", "com.example.quiet"}}, outside("bundle_id", "com.example.quiet")},
      // A bundle id spelled as a path is not an identifier: neither the
      // path-like identity nor the executable covers it through this key.
      {"launch_app", {{"bundle_id", R"(C:\Tools\Viewer.exe)"}}, outside("bundle_id", R"(C:\Tools\Viewer.exe)")},
      {"launch_app", {{"bundle_id", kAttestedEditor}}, outside("bundle_id", kAttestedEditor)},
      // A plain name could start anything: never covered.
      {"launch_app", {{"name", "Editor"}}, outside("name", "Editor")},
      {"launch_app", {{"name", "Editor.exe"}}, outside("name", "Editor.exe")},
      // The canonical executable, byte for byte or by its normal form.
      {"launch_app", {{"path", kAttestedEditor}}, "ok"},
      {"launch_app", {{"path", "c:/program files/editor/EDITOR.EXE"}}, "ok"},
      {"launch_app", {{"launch_path", R"(C:\Program Files\\Editor\Editor.exe)"}}, "ok"},
      {"launch_app", {{"name", R"(\\?\c:\program files\editor\editor.exe)"}}, "ok"},
      {"launch_app",
       {{"path", R"(C:\Program Files\Editor\..\Editor\Editor.exe)"}},
       outside("path", R"(C:\Program Files\Editor\..\Editor\Editor.exe)")},
      {"launch_app",
       {{"path", R"(\\.\C:\Program Files\Editor\Editor.exe)"}},
       outside("path", R"(\\.\C:\Program Files\Editor\Editor.exe)")},
      // A path-like bundle id is matched by path.
      {"launch_app", {{"path", "c:/tools/viewer.exe"}}, "ok"},
      {"launch_app", {{"path", kKiller}}, outside("path", kKiller)},
      // Every key present must be covered; the first that is not decides.
      {"launch_app",
       {{"bundle_id", "com.example.browser"}, {"path", "C:\\Other.exe"}},
       outside("path", "C:\\Other.exe")},
      {"launch_app", {{"path", "C:\\Other.exe"}, {"aumid", "nope"}}, outside("aumid", "nope")},
      {"launch_app", {{"path", kAttestedEditor}, {"bundle_id", "com.example.browser"}}, "ok"},
      // Present keys must be non-blank strings.
      {"launch_app", {{"bundle_id", " \u3000 "}}, "bounded launch requires bundle_id to be a string"},
      {"launch_app", {{"name", nullptr}}, "bounded launch requires name to be a string"},
      {"launch_app", {{"launch_path", 3}}, "bounded launch requires launch_path to be a string"},
      {"launch_app", {{"aumid", 1}, {"bundle_id", "x"}}, outside("bundle_id", "x")},
      {"launch_app", {{"exe", kAttestedEditor}}, "bounded launch requires a bundle_id or an absolute application path"},
      {"launch_app", Json::array(), "bounded launch requires a bundle_id or an absolute application path"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input.dump());
    EXPECT_EQ(outcome(attest_bounded_browser_or_launch(m, c.name, c.input)), c.expected);
  }
}

// One scope per dispatch row that the full manifest admits, and what the
// same operation answers for a manifest that grants nothing.
TEST(ManifestAttestation, DispatchTable) {
  CapabilityManifest full = attestation_manifest();
  full.desktop_display = true;
  CapabilityManifest empty;
  const Json window = {{"kind", "window_input"}, {"pid", 300}, {"window_id", 31}};
  const Json upload = {{"kind", "browser_upload"}, {"canonical_paths", {R"(\\?\C:\Users\Ana\notes.txt)"}}};
  struct Row {
    std::string_view operation;
    Json scope;
    std::string empty_answer;
  };
  const auto with_kind = [](Json scope, std::string_view kind) {
    scope["kind"] = kind;
    return scope;
  };
  const Row rows[] = {
      {"clipboard",
       {{"kind", "system_clipboard"}, {"operation", "write"}, {"content_kind", "text"}},
       "clipboard write of text is outside the capability manifest"},
      {"desktop_input", window, "desktop pid 300 window 31 is outside the capability manifest"},
      {"desktop_input", {{"kind", "display_input"}}, "desktop-wide input is outside the capability manifest"},
      {"desktop_input",
       {{"kind", "application_input"}, {"pid", 300}},
       "desktop application pid 300 is outside the capability manifest"},
      {"private_observation", with_kind(window, "window"),
       "desktop pid 300 window 31 is outside the capability manifest"},
      {"private_observation", {{"kind", "display"}}, "desktop display observation is outside the capability manifest"},
      {"private_observation",
       {{"kind", "application"}, {"pid", 300}},
       "desktop application pid 300 is outside the capability manifest"},
      {"private_observation",
       {{"kind", "browser_target"}, {"live_origin", "https://example.com"}},
       "the live browser origin is outside the capability manifest"},
      {"private_observation",
       {{"kind", "authenticated_browser_tab"}, {"live_origin", "https://example.com"}},
       "the live browser origin is outside the capability manifest"},
      {"private_observation", {{"kind", "session_trajectory_recording"}}, "ok"},
      {"browser_bound_input",
       {{"kind", "anything"}, {"live_origin", "https://example.com"}},
       "the live browser origin is outside the capability manifest"},
      {"browser_consequential_action",
       {{"kind", "dialog"}, {"live_origin", "https://docs.example.com:8443"}},
       "the live browser origin is outside the capability manifest"},
      {"process_control",
       {{"kind", "process"}, {"fingerprint", {{"pid", 500}}}},
       "process pid 500 is outside the capability manifest"},
      {"computer_history",
       {{"kind", "computer_history"}, {"operation", "status"}},
       "computer history operation 'status' is outside the capability manifest"},
      {"driver_configuration",
       {{"kind", "config"}, {"exact_changes", {{"max", 250}}}},
       "driver configuration change 'max' is outside the capability manifest"},
      {"file_transfer_and_output", upload, "one or more upload paths are outside the capability manifest"},
      {"file_transfer_and_output",
       {{"kind", "recording_finalize"}, {"canonical_output_directory", R"(\\?\C:\Users\Ana\Out\rec)"}},
       "the exact path is outside the capability manifest"},
      {"file_transfer_and_output", {{"kind", "dependency_install"}}, "ok"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.operation) + " " + row.scope.dump());
    EXPECT_EQ(outcome(attest_operation_against_manifest(full, row.operation, row.scope)), "ok");
    EXPECT_EQ(outcome(attest_operation_against_manifest(empty, row.operation, row.scope)), row.empty_answer);
  }

  // Kinds are exact per operation: "window" is an observation kind only.
  const Case refused[] = {
      {"desktop_input", with_kind(window, "window"),
       "desktop_input resource kind 'window' is outside the capability manifest"},
      {"private_observation", window,
       "private_observation resource kind 'window_input' is outside the capability manifest"},
      {"clipboard",
       {{"kind", "System_Clipboard"}},
       "clipboard resource kind 'System_Clipboard' is outside the capability manifest"},
      {"computer_history",
       {{"kind", "history"}},
       "computer_history resource kind 'history' is outside the capability manifest"},
      {"os_security_prompt",
       {{"kind", "window_input"}},
       "os_security_prompt resource kind 'window_input' is outside the capability manifest"},
      {"devices", {{"kind", ""}}, "devices resource kind '' is outside the capability manifest"},
      {"file_transfer_and_output", {{"kind", "zip"}}, "file resource kind 'zip' is outside the capability manifest"},
      {"desktop_input", {{"pid", 300}}, "desktop_input did not attest a resource kind"},
      {"desktop_input", {{"kind", 1}}, "desktop_input did not attest a resource kind"},
      {"desktop_input", Json::array({"window_input"}), "desktop_input did not attest a resource kind"},
      {"clipboard", "system_clipboard", "clipboard did not attest a resource kind"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.input.dump());
    EXPECT_EQ(outcome(attest_operation_against_manifest(full, c.name, c.input)), c.expected);
  }
}

TEST(ManifestAttestation, WindowAndApplicationRules) {
  const CapabilityManifest m = attestation_manifest();
  const std::string no_pid = "window resource did not attest a pid";
  const std::string no_window = "window resource did not attest a window_id";
  const auto window = [](Json pid, Json window_id, Json extra = Json::object()) {
    Json scope = {{"kind", "window"}, {"pid", pid}, {"window_id", window_id}};
    scope.update(extra);
    return scope;
  };
  const Case windows[] = {
      {"", window(300, 31), "ok"},
      // An existing-profile window is a window of the desktop too.
      {"", window(12, 7), "ok"},
      {"", window(300, 32), "desktop pid 300 window 32 is outside the capability manifest"},
      {"", window("300", 31), no_pid},
      {"", window(300.0, 31), no_pid},
      {"", window(300, -31), no_window},
      {"", window(300, 31.0), no_window},
      {"", {{"kind", "window"}, {"pid", 300}}, no_window},
      // Any window of an application the manifest names.
      {"", window(9, 9, {{"bundle_id", "com.example.quiet"}}), "ok"},
      {"", window(9, 9, {{"fingerprint", {{"pid", 9}, {"executable", kAttestedEditor}}}}), "ok"},
      {"", window(9, 9, {{"fingerprint", {{"executable", R"(\\?\C:\TOOLS\viewer.exe)"}}}}), "ok"},
      // Executables compare byte for byte; only a path-like bundle id
      // compares by normal form, and a scope's bundle id never stands for
      // a path.
      {"", window(9, 9, {{"fingerprint", {{"executable", R"(\\?\C:\Program Files\Editor\editor.exe)"}}}}),
       "desktop pid 9 window 9 is outside the capability manifest"},
      {"", window(9, 9, {{"bundle_id", R"(C:\Tools\Viewer.exe)"}}),
       "desktop pid 9 window 9 is outside the capability manifest"},
      {"", window(9, 9, {{"bundle_id", kAttestedEditor}}), "desktop pid 9 window 9 is outside the capability manifest"},
      {"", window(9, 9, {{"fingerprint", {{"executable", R"(\\.\C:\Tools\Viewer.exe)"}}}}),
       "desktop pid 9 window 9 is outside the capability manifest"},
      {"", window(9, 9, {{"fingerprint", kAttestedEditor}}), "desktop pid 9 window 9 is outside the capability manifest"},
  };
  for (const Case& c : windows) {
    SCOPED_TRACE(c.input.dump());
    EXPECT_EQ(outcome(attest_operation_against_manifest(m, "private_observation", c.input)), c.expected);
  }

  const auto application = [](Json pid, Json extra = Json::object()) {
    Json scope = {{"kind", "application_input"}, {"pid", pid}};
    scope.update(extra);
    return scope;
  };
  const Case applications[] = {
      {"", application(300), "ok"},
      {"", application(12), "ok"},  // owns an existing-profile window
      {"", application(13), "desktop application pid 13 is outside the capability manifest"},
      {"", application(-1), "desktop application pid -1 is outside the capability manifest"},
      {"", application(13, {{"bundle_id", "com.example.browser"}}), "ok"},
      {"", application(13.0), "application resource did not attest a pid"},
      {"", application(nullptr), "application resource did not attest a pid"},
  };
  for (const Case& c : applications) {
    SCOPED_TRACE(c.input.dump());
    EXPECT_EQ(outcome(attest_operation_against_manifest(m, "desktop_input", c.input)), c.expected);
  }
}

TEST(ManifestAttestation, ClipboardMatrix) {
  struct Row {
    std::vector<std::string> granted;
    std::string operation;
    std::string content_kind;
    bool admitted;
  };
  const Row rows[] = {
      {{"text"}, "write", "text", true},
      {{"image"}, "write", "image", true},
      {{"file_url"}, "write", "file_url", true},
      {{"text"}, "write", "image", false},
      {{"types"}, "write", "types", false},
      // Only "types" and "text_and_types" are read kinds.
      {{"text"}, "read", "text", false},
      {{"text"}, "read", "types", true},
      {{"types"}, "read", "types", true},
      {{"image"}, "read", "types", false},
      {{"text"}, "read", "text_and_types", true},
      {{"types"}, "read", "text_and_types", false},
      {{"text", "image", "types", "file_url"}, "read", "image", false},
      {{"text"}, "Read", "types", false},
      {{"text"}, "clear", "text", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.operation + " " + row.content_kind);
    CapabilityManifest m;
    m.clipboard_content_kinds = {row.granted.begin(), row.granted.end()};
    const Json scope = {{"kind", "system_clipboard"}, {"operation", row.operation}, {"content_kind", row.content_kind}};
    EXPECT_EQ(outcome(attest_operation_against_manifest(m, "clipboard", scope)),
              row.admitted
                  ? "ok"
                  : "clipboard " + row.operation + " of " + row.content_kind + " is outside the capability manifest");
  }
  const CapabilityManifest m = attestation_manifest();
  EXPECT_EQ(outcome(attest_operation_against_manifest(m, "clipboard",
                                                      {{"kind", "system_clipboard"}, {"content_kind", "text"}})),
            "clipboard did not attest an operation");
  EXPECT_EQ(outcome(attest_operation_against_manifest(
                m, "clipboard", {{"kind", "system_clipboard"}, {"operation", "read"}, {"content_kind", 1}})),
            "clipboard did not attest a content kind");
}

TEST(ManifestAttestation, HistoryAndProcessControl) {
  const CapabilityManifest m = attestation_manifest();
  EXPECT_EQ(outcome(attest_operation_against_manifest(m, "computer_history",
                                                      {{"kind", "computer_history"}, {"operation", "query"}})),
            "computer history operation 'query' is outside the capability manifest");
  EXPECT_EQ(outcome(attest_operation_against_manifest(m, "computer_history", {{"kind", "computer_history"}})),
            "computer history did not attest an operation");

  const auto process = [](Json pid, Json executable, Json owned) {
    Json scope = {{"kind", "process"}, {"fingerprint", Json::object()}};
    if (!pid.is_null()) scope["fingerprint"]["pid"] = pid;
    if (!executable.is_null()) scope["fingerprint"]["executable"] = executable;
    if (!owned.is_null()) scope["driver_owned"] = owned;
    return scope;
  };
  const Case cases[] = {
      // Listed with terminate driver_launched: only a process this driver
      // started.
      {"", process(41, kAttestedEditor, true), "ok"},
      {"", process(41, kAttestedEditor, false), "process pid 41 is outside the capability manifest"},
      {"", process(41, kAttestedEditor, nullptr), "process pid 41 is outside the capability manifest"},
      {"", process(41, kAttestedEditor, "true"), "process pid 41 is outside the capability manifest"},
      // By pid, whoever started it.
      {"", process(500, kAttestedEditor, false), "ok"},
      {"", process(500, nullptr, nullptr), "ok"},
      // Terminate any, although the identity may not launch.
      {"", process(42, kKiller, false), "ok"},
      {"", process(42, R"(\\?\C:\apps\kill.exe)", false), "process pid 42 is outside the capability manifest"},
      // A bundle-id identity never names a process to end.
      {"", process(43, "com.example.browser", true), "process pid 43 is outside the capability manifest"},
      {"", process(-43, kAttestedEditor, false), "process pid -43 is outside the capability manifest"},
      {"", process(500.0, kKiller, false), "process control did not attest a pid"},
      {"", process(nullptr, kKiller, false), "process control did not attest a pid"},
      {"", {{"kind", "process"}, {"pid", 500}}, "process control did not attest a pid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input.dump());
    EXPECT_EQ(outcome(attest_operation_against_manifest(m, "process_control", c.input)), c.expected);
  }
}

TEST(ManifestAttestation, ConfigurationChangesCompareByJsonType) {
  const CapabilityManifest m = attestation_manifest();
  CapabilityManifest float_max = m;
  float_max.configuration_changes = {{"max", Json(250.0)}};
  const auto changes = [](Json exact) { return Json{{"kind", "config"}, {"exact_changes", std::move(exact)}}; };
  const auto outside = [](std::string_view key) {
    return "driver configuration change '" + std::string(key) + "' is outside the capability manifest";
  };
  EXPECT_EQ(outcome(attest_operation_against_manifest(m, "driver_configuration", changes({{"max", 250}}))), "ok");
  EXPECT_EQ(outcome(attest_operation_against_manifest(float_max, "driver_configuration", changes({{"max", 250}}))),
            outside("max"));
  EXPECT_EQ(outcome(attest_operation_against_manifest(m, "driver_configuration", changes({{"max", 250.0}}))),
            outside("max"));
  EXPECT_EQ(outcome(attest_operation_against_manifest(m, "driver_configuration", changes(Json::object()))), "ok");
  // Objects in any member order; every attested member must be granted,
  // the first one that is not decides.
  EXPECT_EQ(outcome(attest_operation_against_manifest(
                m, "driver_configuration", changes(Json::parse(R"({"hints":{"n":[1,2],"on":true},"scale":0.5})")))),
            "ok");
  EXPECT_EQ(outcome(attest_operation_against_manifest(m, "driver_configuration",
                                                      changes(Json::parse(R"({"hints":{"n":[2,1],"on":true}})")))),
            outside("hints"));
  EXPECT_EQ(outcome(attest_operation_against_manifest(m, "driver_configuration",
                                                      changes(Json::parse(R"({"max":250,"debug":true,"x":1})")))),
            outside("debug"));
  EXPECT_EQ(outcome(attest_operation_against_manifest(m, "driver_configuration", changes({{"Max", 250}}))),
            outside("Max"));
  EXPECT_EQ(outcome(attest_operation_against_manifest(m, "driver_configuration", changes(Json::array()))),
            "driver configuration did not attest exact changes");
  EXPECT_EQ(outcome(attest_operation_against_manifest(m, "driver_configuration", {{"kind", "config"}})),
            "driver configuration did not attest exact changes");
}

TEST(ManifestAttestation, FileRules) {
  // Without a deny list: only the grants decide.
  CapabilityManifest m = attestation_manifest();
  m.file_deny.clear();
  const std::string upload_outside = "one or more upload paths are outside the capability manifest";
  const std::string exact_outside = "the exact path is outside the capability manifest";
  const std::string notes = R"(\\?\C:\Users\Ana\notes.txt)";
  const std::string doc = R"(\\?\C:\Users\Ana\Docs\a\b.txt)";
  const Case cases[] = {
      {"", {{"kind", "browser_upload"}, {"canonical_paths", {notes, doc}}}, "ok"},
      {"", {{"kind", "browser_upload"}, {"canonical_paths", Json::array()}}, upload_outside},
      {"", {{"kind", "browser_upload"}, {"canonical_paths", {notes, R"(\\?\C:\Users\Ana\other.txt)"}}}, upload_outside},
      {"", {{"kind", "browser_upload"}, {"canonical_paths", notes}}, upload_outside},
      {"", {{"kind", "browser_upload"}}, upload_outside},
      // Grants compare case-sensitively.
      {"", {{"kind", "browser_upload"}, {"canonical_paths", {R"(\\?\C:\Users\Ana\NOTES.txt)"}}}, upload_outside},
      {"", {{"kind", "clipboard_local_file"}, {"canonical_source_path", notes}}, "ok"},
      {"", {{"kind", "trajectory_replay"}, {"canonical_source_directory", R"(\\?\C:\Users\Ana\Docs)"}}, "ok"},
      // Read grants do not cover writes.
      {"", {{"kind", "screenshot_output"}, {"canonical_output_path", doc}}, exact_outside},
      {"", {{"kind", "screenshot_output"}, {"canonical_output_path", R"(\\?\C:\Users\Ana\Out\shot.png)"}}, "ok"},
      {"", {{"kind", "browser_download"}, {"canonical_destination_root", R"(\\?\C:\Users\Ana\Out)"}}, "ok"},
      {"",
       {{"kind", "recording_output"}, {"canonical_output_directory", R"(\\?\C:\Users\Ana\Out\a\b)"}},
       exact_outside},
      {"", {{"kind", "recording_output"}}, "file resource did not attest canonical_output_directory"},
      {"",
       {{"kind", "screenshot_output"}, {"canonical_output_path", 5}},
       "file resource did not attest canonical_output_path"},
      {"",
       {{"kind", "clipboard_local_file"}, {"canonical_source_paths", notes}},
       "file resource did not attest canonical_source_path"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input.dump());
    EXPECT_EQ(outcome(attest_operation_against_manifest(m, "file_transfer_and_output", c.input)), c.expected);
  }
}

TEST(ManifestAttestation, DenyListBeforeGrants) {
  const CapabilityManifest m = attestation_manifest();
  const std::string secret = R"(\\?\C:\Users\Ana\Out\Secret)";
  const std::string is_denied = " is denied by the capability manifest files.deny";
  const auto denied = [&](std::string_view path) { return "the path '" + std::string(path) + "'" + is_denied; };
  const auto contains = [](std::string_view dir, std::string_view deny) {
    return "the directory '" + std::string(dir) + "' contains '" + std::string(deny) +
           "', which the capability manifest files.deny denies";
  };
  const Case cases[] = {
      // Below a denied path, in any letter case.
      {"",
       {{"kind", "screenshot_output"}, {"canonical_output_path", R"(\\?\C:\Users\Ana\Out\Secret\a.png)"}},
       denied(R"(\\?\C:\Users\Ana\Out\Secret\a.png)")},
      {"",
       {{"kind", "screenshot_output"}, {"canonical_output_path", R"(\\?\c:\users\ana\out\SECRET)"}},
       denied(R"(\\?\c:\users\ana\out\SECRET)")},
      // A sibling whose name only starts like the denied one.
      {"", {{"kind", "screenshot_output"}, {"canonical_output_path", R"(\\?\C:\Users\Ana\Out\Secrets)"}}, "ok"},
      // A folder that holds a denied path, in any letter case.
      {"",
       {{"kind", "recording_output"}, {"canonical_output_directory", R"(\\?\C:\USERS\Ana\Out)"}},
       contains(R"(\\?\C:\USERS\Ana\Out)", secret)},
      {"",
       {{"kind", "browser_download"}, {"canonical_destination_root", R"(\\?\C:\Users\Ana\Out)"}},
       contains(R"(\\?\C:\Users\Ana\Out)", secret)},
      // A file path is not a folder: what lies "below" it is not looked at.
      {"", {{"kind", "screenshot_output"}, {"canonical_output_path", R"(\\?\C:\Users\Ana\Out)"}}, "ok"},
      // Every "canonical_" member is examined, in the scope's order, even
      // ones the file rule does not read.
      {"",
       {{"kind", "screenshot_output"},
        {"canonical_output_path", R"(\\?\C:\Users\Ana\Out\x.png)"},
        {"canonical_link_targets", {R"(\\?\C:\Users\Ana\Docs\ok.txt)", R"(\\?\C:\Users\Ana\Docs)"}}},
       contains(R"(\\?\C:\Users\Ana\Docs)", R"(\\?\C:\Users\Ana\Docs\Private)")},
      {"",
       {{"kind", "screenshot_output"},
        {"canonical_extra", R"(\\?\C:\Users\Ana\Docs\Private\k)"},
        {"canonical_output_path", R"(\\?\C:\Users\Ana\Out\Secret\x)"}},
       denied(R"(\\?\C:\Users\Ana\Docs\Private\k)")},
      {"",
       {{"kind", "browser_upload"}, {"canonical_paths", {R"(\\?\C:\Users\Ana\notes.txt)", 7}}},
       "file resource attested a non-string canonical_paths under files.deny"},
      {"",
       {{"kind", "screenshot_output"}, {"canonical_output_path", nullptr}},
       "file resource attested a non-string canonical_output_path under files.deny"},
      // Denied paths are refused before an unknown kind is.
      {"", {{"kind", "zip"}, {"canonical_x", secret}}, denied(secret)},
      // Finalizing skips the deny list.
      {"", {{"kind", "recording_finalize"}, {"canonical_output_directory", secret}}, "ok"},
      {"",
       {{"kind", "recording_finalize"}, {"canonical_output_directory", R"(\\?\C:\Users\Ana\Out)"}, {"canonical_x", 1}},
       "ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input.dump());
    EXPECT_EQ(outcome(attest_operation_against_manifest(m, "file_transfer_and_output", c.input)), c.expected);
  }
  // Without a deny list nothing but the file rule is looked at.
  CapabilityManifest open = m;
  open.file_deny.clear();
  EXPECT_EQ(outcome(attest_operation_against_manifest(open, "file_transfer_and_output",
                                                      {{"kind", "recording_output"},
                                                       {"canonical_output_directory", R"(\\?\C:\Users\Ana\Out)"},
                                                       {"canonical_x", 1}})),
            "ok");
}

TEST(ManifestAttestation, DirectoryGrants) {
  PathGrants recursive{{}, {{uR"(C:\Data)", true}}};
  PathGrants direct{{}, {{uR"(C:\Data)", false}}};
  struct Row {
    std::string path;
    bool in_recursive;
    bool in_direct;
  };
  const Row rows[] = {
      {R"(C:\Data)", true, true},      {R"(C:\Data\)", true, true},
      {R"(C:\Data\a)", true, true},    {R"(C:\Data\a\b.txt)", true, false},
      {R"(C:\Data2\x)", false, false}, {R"(C:\Dat)", false, false},
      {R"(C:\data\a)", false, false},  {R"(C:\)", false, false},
      {R"(D:\Data\a)", false, false},  {"", false, false},
      // "." and "..", verbatim or not, never lie within a grant.
      {R"(\\?\C:\Data\..\Secret)", false, false}, {R"(\\?\C:\Data\a\..\..\x.txt)", false, false},
      {R"(\\?\C:\Data\.\a)", false, false},        {R"(\\?\C:\Data\a\..)", false, false},
      {R"(C:\Data\..\Secret)", false, false},         {R"(C:\Data\a\..\b.txt)", false, false},
      // Not verbatim, "/" is a separator like "\".
      {R"(C:\Data/a)", true, true},                   {R"(C:\Data/a/../../x)", false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    EXPECT_EQ(path_within_grants(row.path, recursive), row.in_recursive);
    EXPECT_EQ(path_within_grants(row.path, direct), row.in_direct);
  }
  // Verbatim grants and paths, as canonical paths come: a name that only
  // holds dots passes, "." and ".." never do.
  PathGrants verbatim{{}, {{uR"(\\?\C:\Data)", true}}};
  EXPECT_TRUE(path_within_grants(R"(\\?\C:\Data\a..b\c)", verbatim));
  EXPECT_TRUE(path_within_grants(R"(\\?\C:\Data\...)", verbatim));
  EXPECT_FALSE(path_within_grants(R"(\\?\C:\Data\..\Secret)", verbatim));
  EXPECT_FALSE(path_within_grants(R"(\\?\C:\Data\a\..\..\Windows\x.dll)", verbatim));
  EXPECT_FALSE(path_within_grants(R"(\\?\C:\Data\.\a)", verbatim));
  // A verbatim path splits on "\" only: a "/" inside one of its names would
  // hide steps up from the check, so such a name is never within.
  PathGrants docs{{}, {{uR"(\\?\C:\Users\Ana\Docs)", true}}};
  const std::pair<const char*, bool> verbatim_names[] = {
      {R"(\\?\C:\Users\Ana\Docs\a/../../x)", false}, {R"(\\?\C:\Users\Ana\Docs\a/b)", false},
      {R"(\\?\C:\Users\Ana\Docs\a\b/..)", false},   {R"(\\?\C:\Users\Ana\Docs\/x)", false},
      {R"(\\?\C:\Users\Ana\Docs\a\x)", true},      {R"(\\?\C:\Users\Ana\Docs\a.b\x)", true},
  };
  for (const auto& [path, within] : verbatim_names) EXPECT_EQ(path_within_grants(path, docs), within) << path;
  CapabilityManifest writes;
  writes.file_write = verbatim;
  EXPECT_EQ(outcome(attest_operation_against_manifest(
                writes, "file_transfer_and_output",
                {{"kind", "screenshot_output"}, {"canonical_output_path", R"(\\?\C:\Data\..\Secret\shot.png)"}})),
            "the exact path is outside the capability manifest");
  // A share's root is implied by its prefix.
  PathGrants share{{}, {{uR"(\\?\UNC\srv\share)", false}}};
  EXPECT_TRUE(path_within_grants(R"(\\?\UNC\srv\share\a)", share));
  EXPECT_FALSE(path_within_grants(R"(\\?\UNC\srv\share\a\b)", share));
  EXPECT_FALSE(path_within_grants(R"(\\?\UNC\srv\shared\a)", share));
  PathGrants exact{{R"(C:\Data\a\b.txt)"}, {}};
  EXPECT_TRUE(path_within_grants(R"(C:\Data\a\b.txt)", exact));
  EXPECT_FALSE(path_within_grants(R"(C:\Data\a\B.txt)", exact));
  EXPECT_FALSE(path_within_grants(R"(C:\Data\a\b.txt\)", exact));
}

TEST(ManifestAttestation, DenyComparisonsInLowerCase) {
  struct Row {
    std::string path;
    std::string base;
    bool within;
  };
  const Row rows[] = {
      {R"(C:\a\b)", R"(C:\a)", true},
      {R"(C:\a)", R"(C:\a)", true},
      {R"(C:\A\B)", R"(c:\a)", true},
      {R"(C:\ab)", R"(C:\a)", false},
      {R"(C:\a)", R"(C:\a\b)", false},
      {R"(\\?\C:\Ünïcode\x)", R"(\\?\C:\üNÏCODE)", true},
      // Full lower case: a capital sigma at the end of a name is a final
      // sigma, so either spelling of the denied folder is found.
      {R"(\\?\C:\ΟΔΟΣ\x)", R"(\\?\C:\οδος)", true},
      {R"(\\?\C:\οδος\x)", R"(\\?\C:\ΟΔΟΣ)", true},
      // "İ" lower-cases to "i" and a combining dot: not the plain "i".
      {R"(\\?\C:\İ\x)", R"(\\?\C:\i)", false},
      {R"(\\?\UNC\srv\Share\x)", R"(\\?\unc\SRV\share)", true},
      {R"(\\?\UNC\srv\share)", R"(\\?\UNC\srv\share\)", true},
      {R"(\\?\UNC\srv\sharex)", R"(\\?\UNC\srv\share)", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path + " within " + row.base);
    EXPECT_EQ(path_is_within(row.path, row.base), row.within);
  }
  const std::vector<std::string> paths = {R"(C:\Out\a)", R"(C:\Logs)"};
  EXPECT_TRUE(paths_overlap_any(paths, R"(c:\out)"));         // holds a member
  EXPECT_TRUE(paths_overlap_any(paths, R"(C:\LOGS\today)"));  // lies within one
  EXPECT_FALSE(paths_overlap_any(paths, R"(C:\Out\ab)"));
  EXPECT_FALSE(paths_overlap_any({}, R"(C:\)"));
}

TEST(ManifestAttestation, WindowsPathForms) {
  struct Row {
    std::string text;
    bool looks_like_path;
    std::optional<std::string> normal;
  };
  const Row rows[] = {
      {R"(C:\Apps\Tool\Tool.exe)", true, R"(c:\apps\tool\tool.exe)"},
      {R"(\\?\C:\Apps\Tool\Tool.exe)", true, R"(c:\apps\tool\tool.exe)"},
      {"c:/apps/tool/tool.exe", true, R"(c:\apps\tool\tool.exe)"},
      {" C:\\Apps\\\\Tool\\Tool.exe\t", true, R"(c:\apps\tool\tool.exe)"},
      {R"(\\?\UNC\Srv\Share\Tool.exe)", true, R"(\\srv\share\tool.exe)"},
      {R"(\\Srv\Share\Dir\)", true, R"(\\srv\share\dir)"},
      {"//srv/share/x", false, R"(\\srv\share\x)"},
      // Devices, and "\\?" forms that are no verbatim prefix.
      {R"(\\.\C:\x)", true, std::nullopt},
      {R"(\\?x\C:\x)", true, std::nullopt},
      {R"(\\?\Volume{0}\x)", true, std::nullopt},
      // Bare drives and shares, "." and "..".
      {R"(C:\)", true, std::nullopt},
      {R"(\\srv\share)", true, std::nullopt},
      {R"(\\srv)", true, std::nullopt},
      {R"(C:\a\.\b)", true, std::nullopt},
      {R"(C:\a\..\b)", true, std::nullopt},
      // No drive.
      {"C:x", false, std::nullopt},
      {"CD:\\x", false, std::nullopt},
      {"1:\\x", false, std::nullopt},
      {"tool.exe", false, std::nullopt},
      {"", false, std::nullopt},
      {R"(\x)", false, std::nullopt},
      {R"(C:\ΟΔΟΣ\Ä.EXE)", true, R"(c:\οδος\ä.exe)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(looks_like_windows_path(row.text), row.looks_like_path);
    EXPECT_EQ(normalize_windows_path_for_match(row.text), row.normal);
  }
}

TEST(ManifestAttestation, SecurityPromptMarker) {
  Json arguments = {{"x", 1}, {"_security_prompt_input_allowed", "no"}};
  mark_security_prompt_input_allowed(false, arguments);
  EXPECT_EQ(arguments["_security_prompt_input_allowed"], "no");
  mark_security_prompt_input_allowed(true, arguments);
  EXPECT_EQ(arguments, Json::parse(R"({"x":1,"_security_prompt_input_allowed":true})"));
  Json not_object = Json::array({1});
  mark_security_prompt_input_allowed(true, not_object);
  EXPECT_EQ(not_object, Json::array({1}));
}

// Scopes with many members or paths: the one that is not granted is found
// among them, wherever it stands.
TEST(ManifestAttestation, ManyMembersAndPaths) {
  CapabilityManifest m = attestation_manifest();
  for (int i = 0; i < 2000; ++i) {
    m.configuration_changes.push_back({"key" + std::to_string(i), Json(i)});
  }
  Json exact = Json::object();
  for (int i = 0; i < 2000; ++i) {
    exact["key" + std::to_string(i)] = i;
  }
  EXPECT_EQ(outcome(attest_operation_against_manifest(m, "driver_configuration",
                                                      {{"kind", "config"}, {"exact_changes", exact}})),
            "ok");
  exact["key1999"] = 1999.0;
  EXPECT_EQ(outcome(attest_operation_against_manifest(m, "driver_configuration",
                                                      {{"kind", "config"}, {"exact_changes", exact}})),
            "driver configuration change 'key1999' is outside the capability manifest");

  Json paths = Json::array();
  for (int i = 0; i < 5000; ++i) {
    paths.push_back(R"(\\?\C:\Users\Ana\Docs\)" + std::to_string(i));
  }
  paths.push_back(R"(\\?\C:\Users\Ana\Docs\PRIVATE\last)");
  EXPECT_EQ(outcome(attest_operation_against_manifest(m, "file_transfer_and_output",
                                                      {{"kind", "browser_upload"}, {"canonical_paths", paths}})),
            R"(the path '\\?\C:\Users\Ana\Docs\PRIVATE\last' is denied by the capability manifest files.deny)");
}

}  // namespace
}  // namespace zor::driver::core::manifest
