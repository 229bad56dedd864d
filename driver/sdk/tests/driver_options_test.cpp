#include "driver/sdk/driver_options.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>

#include "common/clock.h"
#include "driver/core/manifest/capability_manifest.h"
#include "platform/sim/desktop.h"

namespace zor::driver::sdk {
namespace {

using namespace std::chrono_literals;
using core::home::MapEnvironment;
using core::policy::PolicySlot;
using core::policy::PolicySource;

// ---- Reading the records ---------------------------------------------------------

// The options in one line: "ccc=B auth=none" or "ccc=B auth=[modes] compat
// path/alias ack session/idle", or the refusal's text.
std::string options_summary(const std::expected<AbiDriverOptions, std::string>& read) {
  if (!read) {
    return read.error();
  }
  std::string out = std::string("ccc=") + (read->claude_code_compatibility ? "true" : "false") + " auth=";
  if (!read->authorization) {
    return out + "none";
  }
  const AbiRuntimeAuthorizationOptions& a = *read->authorization;
  out += "[";
  for (std::size_t i = 0; i < a.allowed_modes.size(); ++i) {
    out += (i ? "," : "") + std::string(core::authz::permission_mode_text(a.allowed_modes[i]));
  }
  out += "] " + std::string(core::authz::permission_mode_text(a.compatibility_mode)) + " " +
         a.compatibility_capability_manifest_path.value_or("-") + "/" +
         a.compatibility_bounded_manifest_path.value_or("-") + " " + (a.unrestricted_acknowledged ? "ack" : "noack") +
         " " + std::to_string(a.max_session_ttl_seconds) + "/" + std::to_string(a.max_idle_ttl_seconds);
  return out;
}

constexpr std::string_view kAuthorizationObject =
    R"({"allowed_modes":["standard"],"compatibility_mode":"standard","unrestricted_acknowledged":false,)"
    R"("max_session_ttl_seconds":86400,"max_idle_ttl_seconds":3600})";

TEST(DriverOptionsReader, TextsAndRecords) {
  const std::string auth(kAuthorizationObject);
  const std::string end_of_input =
      "syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal";
  const std::string unknown_mode =
      "unknown variant `Bounded`, expected one of `standard`, `autonomous`, `bounded`, `unrestricted`";
  struct Row {
    std::string text;
    std::string expected;
  };
  const Row rows[] = {
      {"{}", "ccc=false auth=none"},
      {" \t\r\n{\"claude_code_compatibility\": true}\n", "ccc=true auth=none"},
      {R"({"authorization": null})", "ccc=false auth=none"},
      {R"({"authorization": )" + auth + "}", "ccc=false auth=[standard] standard -/- noack 86400/3600"},
      // The array forms: up to two elements, then exactly seven.
      {"[]", "ccc=false auth=none"},
      {"[true]", "ccc=true auth=none"},
      {"[true, null]", "ccc=true auth=none"},
      {"[false, null, 1]", "invalid length 3, expected fewer elements in array"},
      {R"([false, [["bounded"], "autonomous", "a", null, true, 2, 1]])",
       "ccc=false auth=[bounded] bounded a/- ack 2/1"},
      {R"([false, [["bounded"], "bounded", null, "b", true, 2]])",
       "invalid length 6, expected struct AbiRuntimeAuthorizationOptions with 7 elements"},
      {R"([false, [["bounded"], "bounded", null, null, true, 2, 1, 0]])",
       "invalid length 8, expected fewer elements in array"},
      {R"([false, [[]]])", "invalid length 1, expected struct AbiRuntimeAuthorizationOptions with 7 elements"},
      // Unknown and repeated keys.
      {R"({"claude_code_compatibility": true, "authorisation": {}})",
       "unknown field `authorisation`, expected `claude_code_compatibility` or `authorization`"},
      {R"({"authorization": {"allowed_modes": [], "extra": 1}})",
       "unknown field `extra`, expected one of `allowed_modes`, `compatibility_mode`, "
       "`compatibility_capability_manifest_path`, `compatibility_bounded_manifest_path`, "
       "`unrestricted_acknowledged`, `max_session_ttl_seconds`, `max_idle_ttl_seconds`"},
      {R"({"authorization": null, "authorization": null})", "duplicate field `authorization` at line 1 column 39"},
      {R"({"authorization": {"allowed_modes": [], "allowed_modes": []}})",
       "duplicate field `allowed_modes` at line 1 column 55"},
      // Missing required keys, named in their order.
      {R"({"authorization": {"max_idle_ttl_seconds": 1}})", "missing field `allowed_modes`"},
      {R"({"authorization": {"allowed_modes": [], "max_idle_ttl_seconds": 1}})", "missing field `compatibility_mode`"},
      {R"({"authorization": {"allowed_modes": [], "compatibility_mode": "standard",)"
       R"( "compatibility_capability_manifest_path": null}})",
       "missing field `unrestricted_acknowledged`"},
      {R"({"authorization": {"allowed_modes": [], "compatibility_mode": "standard", "unrestricted_acknowledged": true,)"
       R"( "max_idle_ttl_seconds": 1}})",
       "missing field `max_session_ttl_seconds`"},
      // Modes: exact names, "autonomous" as bounded.
      {R"({"authorization": {"allowed_modes": ["Bounded"]}})", unknown_mode},
      {R"({"authorization": {"allowed_modes": [], "compatibility_mode": "Bounded"}})", unknown_mode},
      {R"({"authorization": {"allowed_modes": [{"bounded": null}]}})", "missing field `compatibility_mode`"},
      {R"({"authorization": {"allowed_modes": "standard"}})", "invalid type: string \"standard\", expected a sequence"},
      // Types of the values.
      {"5", "invalid type: integer `5`, expected struct AbiDriverOptions"},
      {R"("x")", "invalid type: string \"x\", expected struct AbiDriverOptions"},
      {R"({"claude_code_compatibility": null})", "invalid type: null, expected a boolean"},
      {R"({"authorization": 1})", "invalid type: integer `1`, expected struct AbiRuntimeAuthorizationOptions"},
      {R"([false, [[], "standard", null, null, false, -1, 1]])", "invalid value: integer `-1`, expected u64"},
      {R"([false, [[], "standard", null, null, false, 1.0, 1]])",
       "invalid type: floating point `1.0`, expected u64"},
      {R"([false, [[], "standard", null, null, false, 18446744073709551616, 1]])",
       "invalid type: floating point `18446744073709552000.0`, expected u64"},
      {R"([false, [[], "standard", 7, null, false, 1, 1]])", "invalid type: integer `7`, expected a string"},
      {R"([false, [[], "standard", null, null, false, 18446744073709551615, 1]])",
       "ccc=false auth=[] standard -/- noack 18446744073709551615/1"},
      // Faults of the text itself carry their place.
      {"", end_of_input + " at line 1 column 0"},
      {" \t\r\n ", end_of_input + " at line 2 column 1"},
      {R"({"claude_code_compatibility": true,})",
       "syntax error while parsing object key - unexpected '}'; expected string literal at line 1 column 36"},
      {"{} {}", "syntax error while parsing value - unexpected '{'; expected end of input at line 1 column 4"},
      {"\xef\xbb\xbf{}", "a byte order mark is not JSON text at line 1 column 1"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(options_summary(read_driver_options_text(row.text)), row.expected);
  }
}

TEST(DriverOptionsReader, HostileTextsAreBounded) {
  // Nesting far past the reader's depth bound fails before a tree is built.
  const std::string deep = R"({"authorization": )" + std::string(100000, '[') + std::string(100000, ']') + "}";
  const auto read = read_driver_options_text(deep);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), "recursion limit exceeded at line 1 column 146");

  // Many modes collapse to one member each, and the first bad one ends the
  // reading.
  std::string modes = R"({"authorization": {"allowed_modes": [)";
  for (int i = 0; i < 50000; ++i) {
    modes += R"("bounded","autonomous",)";
  }
  const auto many = read_driver_options_text(modes + R"("yolo"]}})");
  ASSERT_FALSE(many);
  EXPECT_EQ(many.error(),
            "unknown variant `yolo`, expected one of `standard`, `autonomous`, `bounded`, `unrestricted`");
}

TEST(PermissionModeJson, MainNamesOnly) {
  EXPECT_EQ(permission_mode_json(PermissionMode::standard), Json("standard"));
  EXPECT_EQ(permission_mode_json(PermissionMode::bounded), Json("bounded"));
  EXPECT_EQ(permission_mode_json(PermissionMode::unrestricted), Json("unrestricted"));
  for (const char* name : {"standard", "bounded", "unrestricted"}) {
    const auto mode = read_permission_mode(Json(name));
    ASSERT_TRUE(mode);
    EXPECT_EQ(permission_mode_json(*mode), Json(name));
  }
  EXPECT_EQ(*read_permission_mode(Json("autonomous")), PermissionMode::bounded);
  EXPECT_FALSE(read_permission_mode(Json("yolo")));
  EXPECT_FALSE(read_permission_mode(Json(" standard")));
}

// ---- The runtime configuration ---------------------------------------------------

constexpr std::string_view kOptionsManifest =
    "version: 3\nexpires_after: 1h\nidle_timeout: 10m\nallow: {tools: [click]}\n";
constexpr std::string_view kOtherOptionsManifest =
    "version: 3\nexpires_after: 2h\nidle_timeout: 5m\nallow: {tools: [drag]}\n";

// An environment that counts every read.
class ReadCountingEnvironment final : public core::home::Environment {
 public:
  std::optional<std::string> get(std::string_view name) const override {
    ++reads;
    return values.get(name);
  }
  MapEnvironment values;
  mutable int reads = 0;
};

class DriverOptionsConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto loaded = platform::sim::SimDesktop::from_text(R"({"volume": {"drives": [{"letter": "C"}]}})");
    ASSERT_TRUE(loaded) << loaded.error();
    desktop_ = std::move(*loaded);
    clock_.set_wall(std::chrono::system_clock::time_point(1'700'000'000'000ms));
    folder_ = std::filesystem::temp_directory_path() /
              ("zor-driver-options-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    manifest_ = write("m.yaml", kOptionsManifest);
    other_manifest_ = write("other.yaml", kOtherOptionsManifest);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  std::string write(const std::string& name, std::string_view bytes) {
    const auto path = folder_ / name;
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path.string();
  }

  // Services over the test's environment and slots. The launch-time mode
  // is read from the environment on first use and kept, as the process's is.
  DriverOptionsServices services() {
    return DriverOptionsServices{
        environment_,
        [this](PolicySource source) -> const PolicySlot& {
          ++policy_uses_;
          return source == PolicySource::user ? user_ : managed_;
        },
        [this]() -> const core::authz::PermissionModeOutcome& {
          ++launch_uses_;
          if (!launch_) {
            launch_ = core::authz::read_environment_permission_mode(environment_);
          }
          return *launch_;
        },
        [this](const std::filesystem::path& path) {
          ++loads_;
          return core::manifest::load_capability_manifest(path, *desktop_, clock_);
        },
    };
  }

  std::expected<EmbeddedRuntimeConfig, std::string> config(const AbiDriverOptions& options) {
    return runtime_config_from_driver_options(options, services());
  }

  // "ok", or the refusal.
  std::string outcome(const AbiDriverOptions& options) {
    auto built = config(options);
    return built ? std::string("ok") : built.error();
  }

  static AbiDriverOptions bridge_options() {
    AbiRuntimeAuthorizationOptions authorization;
    authorization.allowed_modes = {PermissionMode::standard};
    authorization.compatibility_mode = PermissionMode::standard;
    authorization.max_session_ttl_seconds = 86400;
    authorization.max_idle_ttl_seconds = 3600;
    return AbiDriverOptions{false, authorization};
  }

  std::unique_ptr<platform::sim::SimDesktop> desktop_;
  ManualClock clock_;
  std::filesystem::path folder_;
  std::string manifest_;
  std::string other_manifest_;

  ReadCountingEnvironment environment_;
  PolicySlot user_ = core::policy::PolicyNotConfigured{};
  PolicySlot managed_ = core::policy::PolicyNotConfigured{};
  std::optional<core::authz::PermissionModeOutcome> launch_;
  int policy_uses_ = 0;
  int launch_uses_ = 0;
  int loads_ = 0;
};

TEST_F(DriverOptionsConfigTest, WithoutAuthorizationNothingIsConsulted) {
  // An environment and slots that would refuse everything.
  environment_.values = MapEnvironment{{"ZOR_DRIVER_PERMISSION_MODE", "nonsense"},
                                       {"ZOR_DRIVER_DANGEROUSLY_BYPASS_APPROVALS", "1"},
                                       {"ZOR_DRIVER_DISABLE_UNRESTRICTED", "1"},
                                       {"ZOR_DRIVER_CAPABILITY_MANIFEST_FILE", "/nowhere/a"},
                                       {"ZOR_DRIVER_SESSION_POLICY_FILE", "/nowhere/b"},
                                       {"ZOR_DRIVER_CAPABILITY_MANIFEST_APPROVED", "1"}};
  user_ = core::policy::PolicyLoadFailed{"broken"};
  managed_ = core::policy::PolicyLoadFailed{"broken"};
  for (const AbiDriverOptions& options : {AbiDriverOptions{}, AbiDriverOptions{true, std::nullopt}}) {
    auto built = config(options);
    ASSERT_TRUE(built) << built.error();
    EXPECT_EQ(built->overlay.label, "default");
    EXPECT_EQ(built->overlay.theme_id, "zor.default");
    EXPECT_FALSE(built->overlay.overlay_enabled);
    EXPECT_FALSE(built->ceiling);
    EXPECT_FALSE(built->compatibility_mode);
    EXPECT_EQ(built->compatibility_manifest, nullptr);
  }
  EXPECT_EQ(environment_.reads, 0);
  EXPECT_EQ(policy_uses_, 0);
  EXPECT_EQ(launch_uses_, 0);
  EXPECT_EQ(loads_, 0);
}

TEST_F(DriverOptionsConfigTest, RefusalsInStepOrder) {
  const std::string missing = (folder_ / "absent.yaml").string();
  const std::string no_such = ": No such file or directory (os error 2)";
  using Env = std::map<std::string, std::string>;
  struct Row {
    std::string name;
    Env env;
    std::function<void(AbiRuntimeAuthorizationOptions&)> change;
    std::string expected;
    bool managed_fails = false;
    bool user_fails = false;
  };
  const auto none = [](AbiRuntimeAuthorizationOptions&) {};
  const auto compat_bounded = [](AbiRuntimeAuthorizationOptions& a) {
    a.allowed_modes = {PermissionMode::bounded};
    a.compatibility_mode = PermissionMode::bounded;
  };
  const auto with_unrestricted = [](AbiRuntimeAuthorizationOptions& a) {
    a.allowed_modes = {PermissionMode::standard, PermissionMode::unrestricted};
    a.unrestricted_acknowledged = true;
  };
  const auto unacknowledged = [](AbiRuntimeAuthorizationOptions& a) {
    a.allowed_modes = {PermissionMode::unrestricted};
    a.unrestricted_acknowledged = false;
  };
  const auto explicit_path = [this](AbiRuntimeAuthorizationOptions& a) {
    a.compatibility_capability_manifest_path = manifest_;
  };
  const std::string disable =
      "explicit runtime ceiling conflicts with managed configuration disabling unrestricted mode";
  const std::string ttl = "runtime authorization ceiling TTLs must be non-zero and idle TTL cannot exceed session TTL";
  const std::string unack = "unrestricted runtime ceiling requires trusted launch-time acknowledgement";
  const Row rows[] = {
      // 1. Policies: managed before user, and before everything else.
      {"both policies failed", {{"ZOR_DRIVER_PERMISSION_MODE", "nonsense"}}, none,
       "configured policy is invalid: Policy loading error: managed policy: managed broke", true, true},
      {"user policy failed", {}, none, "configured policy is invalid: Policy loading error: user policy: user broke",
       false, true},
      // 2. The launch-time mode, only when either variable is set.
      {"unknown launch mode", {{"ZOR_DRIVER_PERMISSION_MODE", "Bounded"}}, none,
       "explicit runtime authorization conflicts with invalid compatibility environment: unknown permission mode "
       "'Bounded'; expected standard, bounded, or unrestricted"},
      {"unrestricted without the bypass", {{"ZOR_DRIVER_PERMISSION_MODE", "unrestricted"}}, none,
       "explicit runtime authorization conflicts with invalid compatibility environment: permission mode "
       "unrestricted requires --dangerously-bypass-approvals at trusted daemon startup"},
      {"bypass 0 means standard", {{"ZOR_DRIVER_DANGEROUSLY_BYPASS_APPROVALS", "0"}}, compat_bounded,
       "explicit compatibility mode 'bounded' conflicts with trusted environment mode 'standard'"},
      {"bypass 0 with standard", {{"ZOR_DRIVER_DANGEROUSLY_BYPASS_APPROVALS", "0"}}, none, "ok"},
      {"empty mode variable counts as set", {{"ZOR_DRIVER_PERMISSION_MODE", ""}}, none,
       "explicit runtime authorization conflicts with invalid compatibility environment: unknown permission mode "
       "''; expected standard, bounded, or unrestricted"},
      {"autonomous launch against standard", {{"ZOR_DRIVER_PERMISSION_MODE", "autonomous"}}, none,
       "explicit compatibility mode 'standard' conflicts with trusted environment mode 'bounded'"},
      {"matching launch mode",
       {{"ZOR_DRIVER_PERMISSION_MODE", "yolo"}, {"ZOR_DRIVER_DANGEROUSLY_BYPASS_APPROVALS", "1"}},
       [](AbiRuntimeAuthorizationOptions& a) {
         a.allowed_modes = {PermissionMode::unrestricted};
         a.compatibility_mode = PermissionMode::unrestricted;
         a.unrestricted_acknowledged = true;
       },
       "ok"},
      // 3. The disable switch, before the ceiling's own acknowledgement rule.
      {"disable TRUE", {{"ZOR_DRIVER_DISABLE_UNRESTRICTED", "TRUE"}}, with_unrestricted, disable},
      {"disable 1", {{"ZOR_DRIVER_DISABLE_UNRESTRICTED", "1"}}, with_unrestricted, disable},
      {"disable on", {{"ZOR_DRIVER_DISABLE_UNRESTRICTED", "on"}}, with_unrestricted, disable},
      {"disable yes with spaces", {{"ZOR_DRIVER_DISABLE_UNRESTRICTED", " yes "}}, with_unrestricted, disable},
      {"disable off", {{"ZOR_DRIVER_DISABLE_UNRESTRICTED", "off"}}, with_unrestricted, "ok"},
      {"disable not UTF-8", {{"ZOR_DRIVER_DISABLE_UNRESTRICTED", "1\xff"}}, with_unrestricted, "ok"},
      {"disable without unrestricted", {{"ZOR_DRIVER_DISABLE_UNRESTRICTED", "1"}}, none, "ok"},
      {"disable before acknowledgement", {{"ZOR_DRIVER_DISABLE_UNRESTRICTED", "true"}}, unacknowledged, disable},
      {"acknowledgement without disable", {}, unacknowledged, unack},
      // 4. Manifest variables.
      {"variables conflict",
       {{"ZOR_DRIVER_CAPABILITY_MANIFEST_FILE", manifest_}, {"ZOR_DRIVER_SESSION_POLICY_FILE", other_manifest_}},
       explicit_path, "capability manifest environment path conflicts with its deprecated session-policy alias"},
      {"same file, other spelling, still conflicts",
       {{"ZOR_DRIVER_CAPABILITY_MANIFEST_FILE", manifest_},
        {"ZOR_DRIVER_SESSION_POLICY_FILE", (folder_ / "." / "m.yaml").string()}},
       explicit_path, "capability manifest environment path conflicts with its deprecated session-policy alias"},
      {"variables agree",
       {{"ZOR_DRIVER_CAPABILITY_MANIFEST_FILE", manifest_}, {"ZOR_DRIVER_SESSION_POLICY_FILE", manifest_}},
       explicit_path, "ok"},
      {"alias variable alone", {{"ZOR_DRIVER_SESSION_POLICY_FILE", manifest_}}, explicit_path, "ok"},
      {"environment path without explicit path", {{"ZOR_DRIVER_CAPABILITY_MANIFEST_FILE", manifest_}}, none,
       "explicit runtime authorization conflicts with a compatibility capability-manifest environment value"},
      {"explicit paths conflict", {{"ZOR_DRIVER_CAPABILITY_MANIFEST_FILE", manifest_}},
       [this](AbiRuntimeAuthorizationOptions& a) {
         a.compatibility_capability_manifest_path = manifest_;
         a.compatibility_bounded_manifest_path = other_manifest_;
       },
       "compatibility capability manifest path conflicts with its deprecated bounded-manifest alias"},
      {"environment path cannot be resolved", {{"ZOR_DRIVER_CAPABILITY_MANIFEST_FILE", missing}}, explicit_path,
       "canonicalize compatibility capability manifest " + missing + no_such},
      {"environment path not UTF-8", {{"ZOR_DRIVER_CAPABILITY_MANIFEST_FILE", missing + "\xff"}}, explicit_path,
       "canonicalize compatibility capability manifest " + missing + "\uFFFD" + no_such},
      {"explicit path cannot be resolved", {{"ZOR_DRIVER_CAPABILITY_MANIFEST_FILE", manifest_}},
       [&](AbiRuntimeAuthorizationOptions& a) { a.compatibility_bounded_manifest_path = missing; },
       "canonicalize explicit compatibility capability manifest " + missing + no_such},
      {"explicit path cut by a NUL", {{"ZOR_DRIVER_CAPABILITY_MANIFEST_FILE", manifest_}},
       [this](AbiRuntimeAuthorizationOptions& a) {
         a.compatibility_capability_manifest_path = manifest_ + std::string(1, '\0') + "x";
       },
       "canonicalize explicit compatibility capability manifest " + manifest_ + std::string(1, '\0') +
           "x: file name contained an unexpected NUL byte"},
      {"another file", {{"ZOR_DRIVER_CAPABILITY_MANIFEST_FILE", manifest_}},
       [this](AbiRuntimeAuthorizationOptions& a) { a.compatibility_capability_manifest_path = other_manifest_; },
       "explicit compatibility capability manifest conflicts with the trusted environment path"},
      {"approval without explicit path", {{"ZOR_DRIVER_CAPABILITY_MANIFEST_APPROVED", "yes"}}, none,
       "explicit runtime authorization conflicts with a compatibility capability-manifest approval"},
      {"alias approval without explicit path", {{"ZOR_DRIVER_SESSION_POLICY_APPROVED", " TRUE"}}, none,
       "explicit runtime authorization conflicts with a compatibility capability-manifest approval"},
      {"approval switched off", {{"ZOR_DRIVER_CAPABILITY_MANIFEST_APPROVED", "no"}}, none, "ok"},
      {"approval with explicit path", {{"ZOR_DRIVER_CAPABILITY_MANIFEST_APPROVED", "1"}}, explicit_path, "ok"},
      {"approval with conflicting explicit paths", {{"ZOR_DRIVER_CAPABILITY_MANIFEST_APPROVED", "1"}},
       [this](AbiRuntimeAuthorizationOptions& a) {
         a.compatibility_capability_manifest_path = manifest_;
         a.compatibility_bounded_manifest_path = other_manifest_;
       },
       "compatibility capability manifest path conflicts with its deprecated bounded-manifest alias"},
      // 5. The ceiling's own rules, in their order.
      {"no mode", {}, [](AbiRuntimeAuthorizationOptions& a) { a.allowed_modes.clear(); },
       "runtime authorization ceiling must allow at least one mode"},
      {"no mode before the TTLs", {},
       [](AbiRuntimeAuthorizationOptions& a) {
         a.allowed_modes.clear();
         a.max_idle_ttl_seconds = 0;
       },
       "runtime authorization ceiling must allow at least one mode"},
      {"idle equals session", {},
       [](AbiRuntimeAuthorizationOptions& a) { a.max_session_ttl_seconds = a.max_idle_ttl_seconds = 3600; }, "ok"},
      {"idle 0", {}, [](AbiRuntimeAuthorizationOptions& a) { a.max_idle_ttl_seconds = 0; }, ttl},
      {"both 0", {}, [](AbiRuntimeAuthorizationOptions& a) { a.max_session_ttl_seconds = a.max_idle_ttl_seconds = 0; },
       ttl},
      {"idle past session", {},
       [](AbiRuntimeAuthorizationOptions& a) {
         a.max_session_ttl_seconds = 3600;
         a.max_idle_ttl_seconds = 3601;
       },
       ttl},
      {"TTLs before acknowledgement", {},
       [](AbiRuntimeAuthorizationOptions& a) {
         a.allowed_modes = {PermissionMode::unrestricted};
         a.max_idle_ttl_seconds = 0;
       },
       ttl},
      // 7. The manifest itself: the loader's text unchanged.
      {"unreadable manifest", {},
       [&](AbiRuntimeAuthorizationOptions& a) { a.compatibility_capability_manifest_path = missing; },
       "failed to read capability manifest " + missing + no_such},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    environment_.values = MapEnvironment{};
    for (const auto& [name, value] : row.env) {
      environment_.values.set(name, value);
    }
    launch_.reset();
    managed_ = row.managed_fails ? PolicySlot(core::policy::PolicyLoadFailed{"managed broke"})
                                 : PolicySlot(core::policy::PolicyNotConfigured{});
    user_ = row.user_fails ? PolicySlot(core::policy::PolicyLoadFailed{"user broke"})
                           : PolicySlot(core::policy::PolicyNotConfigured{});
    AbiDriverOptions options = bridge_options();
    row.change(*options.authorization);
    EXPECT_EQ(outcome(options), row.expected);
  }
}

TEST_F(DriverOptionsConfigTest, TheBridgeCeiling) {
  core::policy::LoadedPermissionPolicy user{std::string(64, 'u'), nullptr};
  core::policy::LoadedPermissionPolicy managed{std::string(64, 'm'), nullptr};
  user_ = user;
  managed_ = managed;
  auto built = config(bridge_options());
  ASSERT_TRUE(built) << built.error();
  EXPECT_EQ(built->overlay.label, "default");
  EXPECT_EQ(built->overlay.theme_id, "zor.default");
  EXPECT_FALSE(built->overlay.overlay_enabled);
  ASSERT_TRUE(built->ceiling);
  const core::authz::RuntimeAuthorizationCeiling& ceiling = *built->ceiling;
  EXPECT_EQ(ceiling.user_policy_digest, std::string(64, 'u'));
  EXPECT_EQ(ceiling.managed_policy_digest, std::string(64, 'm'));
  EXPECT_EQ(ceiling.max_session_ttl_seconds, 86400u);
  EXPECT_EQ(ceiling.max_idle_ttl_seconds, 3600u);
  EXPECT_EQ(ceiling.allowed_modes, std::set<PermissionMode>{PermissionMode::standard});
  EXPECT_FALSE(ceiling.unrestricted_acknowledged);
  EXPECT_TRUE(ceiling.trusted_mode_delegation);
  EXPECT_EQ(built->compatibility_mode, PermissionMode::standard);
  EXPECT_EQ(built->compatibility_manifest, nullptr);
  EXPECT_EQ(loads_, 0);

  // Unconfigured policies leave no digest.
  user_ = core::policy::PolicyNotConfigured{};
  managed_ = core::policy::PolicyNotConfigured{};
  built = config(bridge_options());
  ASSERT_TRUE(built) << built.error();
  EXPECT_FALSE(built->ceiling->user_policy_digest);
  EXPECT_FALSE(built->ceiling->managed_policy_digest);
}

TEST_F(DriverOptionsConfigTest, ModesCollapseAndTheAliasPathLoads) {
  auto options = read_driver_options_text(
      R"({"authorization": {"allowed_modes": ["bounded", "autonomous"], "compatibility_mode": "autonomous",)"
      R"( "compatibility_bounded_manifest_path": )" +
      compact(Json(manifest_)) +
      R"(, "unrestricted_acknowledged": false, "max_session_ttl_seconds": 7200, "max_idle_ttl_seconds": 600}})");
  ASSERT_TRUE(options) << options.error();
  auto built = config(*options);
  ASSERT_TRUE(built) << built.error();
  EXPECT_EQ(built->ceiling->allowed_modes, std::set<PermissionMode>{PermissionMode::bounded});
  EXPECT_EQ(built->compatibility_mode, PermissionMode::bounded);
  ASSERT_NE(built->compatibility_manifest, nullptr);
  auto expected = core::manifest::load_capability_manifest(manifest_, *desktop_, clock_);
  ASSERT_TRUE(expected) << expected.error();
  EXPECT_EQ(built->compatibility_manifest->digest, (*expected)->digest);
  EXPECT_EQ(loads_, 1);
}

TEST_F(DriverOptionsConfigTest, TheEnvironmentManifestIsMatchedByItsResolvedPath) {
  // A path relative to the working folder in the environment, the absolute
  // path in the options.
  const std::string relative =
      std::filesystem::relative(manifest_, std::filesystem::current_path()).string();
  ASSERT_FALSE(std::filesystem::path(relative).is_absolute());
  environment_.values.set("ZOR_DRIVER_CAPABILITY_MANIFEST_FILE", relative);
  AbiDriverOptions options = bridge_options();
  options.authorization->allowed_modes = {PermissionMode::bounded};
  options.authorization->compatibility_mode = PermissionMode::bounded;
  options.authorization->compatibility_capability_manifest_path = manifest_;
  auto built = config(options);
  ASSERT_TRUE(built) << built.error();
  EXPECT_NE(built->compatibility_manifest, nullptr);

  // Links are followed: a link to the same file in the options is the same
  // manifest, a link to another file is not.
  const auto link = folder_ / "link.yaml";
  std::filesystem::create_symlink(manifest_, link);
  options.authorization->compatibility_capability_manifest_path = link.string();
  EXPECT_EQ(outcome(options), "ok");
  const auto other_link = folder_ / "other-link.yaml";
  std::filesystem::create_symlink(other_manifest_, other_link);
  options.authorization->compatibility_capability_manifest_path = other_link.string();
  EXPECT_EQ(outcome(options), "explicit compatibility capability manifest conflicts with the trusted environment path");
}

TEST_F(DriverOptionsConfigTest, SwitchesAreReadOnEveryCall) {
  AbiDriverOptions options = bridge_options();
  options.authorization->allowed_modes = {PermissionMode::unrestricted};
  options.authorization->unrestricted_acknowledged = true;
  EXPECT_EQ(outcome(options), "ok");
  environment_.values.set("ZOR_DRIVER_DISABLE_UNRESTRICTED", "1");
  EXPECT_EQ(outcome(options),
            "explicit runtime ceiling conflicts with managed configuration disabling unrestricted mode");
  environment_.values.unset("ZOR_DRIVER_DISABLE_UNRESTRICTED");
  environment_.values.set("ZOR_DRIVER_CAPABILITY_MANIFEST_APPROVED", "1");
  EXPECT_EQ(outcome(options),
            "explicit runtime authorization conflicts with a compatibility capability-manifest approval");
  environment_.values.unset("ZOR_DRIVER_CAPABILITY_MANIFEST_APPROVED");
  EXPECT_EQ(outcome(options), "ok");
}

}  // namespace
}  // namespace zor::driver::sdk
