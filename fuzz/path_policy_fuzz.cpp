// Feeds permission policies and path arguments together through whole tool
// calls (admission with its authorization, the consent and confirmation
// phase, dispatch) on a simulated volume full of ways out of a folder:
// "..", junctions and directory links inside it, links to a drive root and
// to a share, a link to a file, case variants of every name. Whenever a call
// reaches its tool, the decision must hold for the path the tool acts on:
//  - the confirmation's own resolution of the arguments as given succeeds,
//    and the tool got exactly those canonical paths;
//  - the policies allow the call with those canonical arguments.
// That is: allow(given) implies allow(canonical). Any crash, sanitizer
// report, escaping exception or broken property is a failure.
//
// Input: three selector bytes, then NUL-separated fields.
//   byte 0: the permission mode and whether a capability manifest (which
//           grants the whole of C: and the share) is bound;
//   byte 1: the tool and its path argument;
//   byte 2: the policy: a YAML pattern on the argument, a Rego rule (a
//           prefix and an excluded text, compared as they are or in lower
//           case), or a whole YAML policy;
//   fields: the policy's text or pattern (or the Rego prefix), the Rego's
//           excluded text, then the path(s).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "driver/core/authz/call_authorization.h"
#include "driver/core/authz/session_authorization.h"
#include "driver/core/confirm/file_transfer.h"
#include "driver/core/consent/approvals.h"
#include "driver/core/consent/launched_processes.h"
#include "driver/core/consent/operator_consent.h"
#include "driver/core/home/environment.h"
#include "driver/core/manifest/capability_manifest.h"
#include "driver/core/pipeline/driver_context.h"
#include "driver/core/pipeline/pipeline.h"
#include "driver/core/policy/loading.h"
#include "driver/core/policy/permission_policy.h"
#include "lib/rego/evaluator.h"
#include "driver/core/policy/rego_policy.h"
#include "driver/core/recording/recorder.h"
#include "driver/core/session/registry.h"
#include "driver/core/tool/refusals.h"
#include "driver/core/tool/registry.h"
#include "platform/sim/desktop.h"

namespace {

namespace core = zor::driver::core;
namespace authz = core::authz;
namespace pipeline = core::pipeline;
namespace policy = core::policy;
using zor::Json;

constexpr const char* kVolume = R"({
  "self": {"pid": 4242},
  "volume": {
    "drives": [{"letter": "C"}, {"letter": "D"}, {"letter": "E", "ready": false}],
    "shares": [{"server": "Files", "share": "Team"}],
    "current_directory": "C:\\Users\\Ana",
    "entries": [
      {"path": "C:\\Users", "kind": "directory"},
      {"path": "C:\\Users\\Ana", "kind": "directory"},
      {"path": "C:\\Users\\Ana\\Docs", "kind": "directory"},
      {"path": "C:\\Users\\Ana\\Docs\\a.png", "kind": "file"},
      {"path": "C:\\Users\\Ana\\Docs\\Private", "kind": "directory"},
      {"path": "C:\\Users\\Ana\\Docs\\Private\\key.png", "kind": "file"},
      {"path": "C:\\Users\\Ana\\Docs\\traj", "kind": "directory"},
      {"path": "C:\\Secret", "kind": "directory"},
      {"path": "C:\\Secret\\key.png", "kind": "file"},
      {"path": "C:\\Secret\\traj", "kind": "directory"},
      {"path": "C:\\Users\\Ana\\Docs\\jn", "kind": "junction", "target": "C:\\Secret"},
      {"path": "C:\\Users\\Ana\\Docs\\ln", "kind": "directory_symlink", "target": "..\\..\\..\\Secret"},
      {"path": "C:\\Users\\Ana\\Docs\\root", "kind": "junction", "target": "C:\\"},
      {"path": "C:\\Users\\Ana\\Docs\\team", "kind": "directory_symlink", "target": "\\\\Files\\Team"},
      {"path": "C:\\Users\\Ana\\Docs\\flink.png", "kind": "file_symlink", "target": "C:\\Secret\\key.png"},
      {"path": "C:\\Users\\Ana\\Docs\\gone", "kind": "directory_symlink", "target": "C:\\Nowhere"},
      {"path": "C:\\Users\\Ana\\Docs\\self", "kind": "directory_symlink", "target": "."},
      {"path": "\\\\Files\\Team\\t.png", "kind": "file"},
      {"path": "D:\\d.png", "kind": "file"}
    ]
  }})";

// The tool and the argument that names its path(s).
struct ToolRow {
  const char* tool;
  const char* key;
  int paths;  // 0: one text; n: an array of n texts
};
constexpr ToolRow kTools[] = {
    {"clipboard_write", "file_path", 0}, {"clipboard_write", "image_path", 0},
    {"start_recording", "output_dir", 0}, {"replay_trajectory", "dir", 0},
    {"browser_set_input_files", "files", 1}, {"browser_set_input_files", "files", 2},
};

// Records what its call received.
class RecordingTool final : public core::tool::Tool {
 public:
  explicit RecordingTool(std::string name) {
    definition_.name = std::move(name);
    Json properties = Json::object();
    for (const char* key : {"file_path", "image_path", "output_dir", "dir", "files", "session"}) {
      properties[key] = Json::object();
    }
    definition_.input_schema = Json{{"type", "object"}, {"properties", std::move(properties)}};
  }
  const core::tool::ToolDefinition& definition() const override { return definition_; }
  zor::driver::contract::ToolResult call(const core::tool::CallContext&, Json arguments) const override {
    ran = true;
    seen = std::move(arguments);
    return zor::driver::contract::tool_result_text("ran");
  }
  mutable bool ran = false;
  mutable Json seen;

 private:
  core::tool::ToolDefinition definition_;
};

// The desktop's size, for the observation questions a manifest brings.
class ScreenTool final : public core::tool::Tool {
 public:
  ScreenTool() { definition_.name = "get_screen_size"; }
  const core::tool::ToolDefinition& definition() const override { return definition_; }
  zor::driver::contract::ToolResult call(const core::tool::CallContext&, Json) const override {
    return zor::driver::contract::tool_result_set_structured(
        zor::driver::contract::tool_result_text("1920x1080"),
        Json{{"width", 1920}, {"height", 1080}, {"scale_factor", 1.0}});
  }

 private:
  core::tool::ToolDefinition definition_;
};

class ApprovingProvider final : public core::consent::ConfirmationProvider {
 public:
  core::consent::HostToken approval_token() override { return {3, 4}; }
  core::consent::PendingConfirmation request_confirmation(const core::consent::ConsentRequest& request) override {
    return core::consent::PendingConfirmation::ready(
        core::consent::ConsentResponse{request.request_digest, core::consent::ConsentDecision::approved});
  }
};

// What every call shares; built once.
struct World {
  zor::ManualClock clock;
  std::unique_ptr<zor::platform::sim::SimDesktop> desktop;
  core::session::SessionRegistry sessions{clock};
  core::tool::RevokedRuntimes revoked;
  core::consent::LaunchedProcessRegistry launched;
  core::home::MapEnvironment environment{{"HOME", "C:\\Users\\Ana"}};
  core::recording::TrajectoryRecorder recording;
  std::vector<std::shared_ptr<RecordingTool>> tools;
  std::shared_ptr<const core::tool::ToolRegistry> registry;
  std::shared_ptr<authz::CapabilityManifest> manifest;

  World() {
    auto loaded = zor::platform::sim::SimDesktop::from_text(kVolume, clock);
    if (!loaded) __builtin_trap();
    desktop = std::move(*loaded);
    auto made = std::make_shared<core::tool::ToolRegistry>();
    for (const char* name : {"clipboard_write", "start_recording", "replay_trajectory", "browser_set_input_files"}) {
      auto tool = std::make_shared<RecordingTool>(name);
      tools.push_back(tool);
      made->register_shared(tool);
    }
    made->register_shared(std::make_shared<ScreenTool>());
    registry = made;
    manifest = std::make_shared<authz::CapabilityManifest>();
    manifest->version = 3;
    manifest->expires_at_unix_ms = authz::unix_time_ms(clock) + 3'600'000;
    manifest->idle_timeout = authz::SecondsNanos{600, 0};
    for (const char* name : {"clipboard_write", "start_recording", "replay_trajectory", "browser_set_input_files"}) {
      manifest->allowed_tools.emplace(name);
    }
    for (auto* grants : {&manifest->file_read, &manifest->file_write}) {
      grants->directories.push_back({u"\\\\?\\C:\\", true});
      grants->directories.push_back({u"\\\\?\\UNC\\Files\\Team", true});
    }
    manifest->clipboard_content_kinds = {"image", "file_url"};
    manifest->desktop_display = true;
  }

  RecordingTool& tool(std::string_view name) {
    for (auto& t : tools) {
      if (t->definition().name == name) return *t;
    }
    __builtin_trap();
  }
};

World& world() {
  static World* instance = new World();
  return *instance;
}

std::string yaml_quoted(std::string_view text) {
  std::string out = "'";
  for (const char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

std::optional<policy::PolicySlot> yaml_slot(std::string_view text) {
  auto compiled = policy::compile_yaml_permission_policy(text);
  if (!compiled) return std::nullopt;
  return policy::LoadedPermissionPolicy{"digest", std::shared_ptr<const policy::PermissionPolicy>(std::move(*compiled))};
}

std::optional<policy::PolicySlot> rego_slot(std::string_view text) {
  zor::rego::Evaluator state;
  if (!state.add_policy("policy.rego", text)) return std::nullopt;
  if (!state.compile()) return std::nullopt;
  return policy::LoadedPermissionPolicy{
      "digest", std::make_shared<const policy::RegoPermissionPolicy>(zor::driver::core::policy::RegoPolicy(std::move(state)))};
}

// The policy the selector asks for, or none when its text does not compile.
std::optional<policy::PolicySlot> make_policy(std::uint8_t selector, const ToolRow& row, std::string_view first,
                                              std::string_view second) {
  switch (selector % 4) {
    case 0: {  // a YAML pattern on the path argument (each element of an array)
      const std::string constraint = row.paths == 0 ? "{pattern: " + yaml_quoted(first) + "}"
                                                    : "{items: {pattern: " + yaml_quoted(first) + "}}";
      return yaml_slot(std::string("allow:\n  - tool: ") + row.tool + "\n    constraints:\n      " + row.key + ": " +
                       constraint + "\n");
    }
    case 1:
    case 2: {  // a Rego prefix and excluded text, compared as given or in lower case
      if (first.find('`') != std::string_view::npos || second.find('`') != std::string_view::npos) return std::nullopt;
      const bool lower = selector % 4 == 2;
      const std::string value = lower ? "lower(p)" : "p";
      std::string text = "package zor.policy\nimport rego.v1\n\ndefault allow := false\n\ninside(p) if {\n";
      text += "  startswith(" + value + ", `" + std::string(first) + "`)\n";
      if (!second.empty()) text += "  not contains(" + value + ", `" + std::string(second) + "`)\n";
      text += "}\n\nallow if {\n  input.tool == \"" + std::string(row.tool) + "\"\n";
      if (row.paths == 0) {
        text += "  inside(input.arguments." + std::string(row.key) + ")\n}\n";
      } else {
        text += "  every p in input.arguments.files { inside(p) }\n}\n";
      }
      return rego_slot(text);
    }
    default:  // a whole YAML policy
      return yaml_slot(first);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const std::uint8_t mode_selector = data[0];
  const ToolRow& row = kTools[data[1] % std::size(kTools)];
  const std::uint8_t policy_selector = data[2];
  std::vector<std::string_view> fields;
  const std::string_view rest(reinterpret_cast<const char*>(data + 3), size - 3);
  for (std::size_t start = 0;;) {
    const std::size_t end = rest.find('\0', start);
    fields.push_back(rest.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  while (fields.size() < 4) fields.emplace_back();

  const std::optional<policy::PolicySlot> slot = make_policy(policy_selector, row, fields[0], fields[1]);
  if (!slot) return 0;

  World& w = world();
  Json given = Json::object();
  if (row.paths == 0) {
    given[row.key] = std::string(fields[2]);
  } else {
    Json files = Json::array();
    for (int i = 0; i < row.paths; ++i) files.push_back(std::string(fields[2 + i]));
    given[row.key] = std::move(files);
  }

  auto context = std::make_shared<authz::SessionAuthorizationContext>();
  context->runtime_id = authz::RuntimeIdentifier{0xab, 0x01};
  constexpr authz::PermissionMode kModes[] = {authz::PermissionMode::standard, authz::PermissionMode::unrestricted};
  context->permission_mode = kModes[mode_selector % 2];
  if ((mode_selector / 2) % 2 == 1) context->manifest = w.manifest;
  authz::SessionAuthorizationLimits limits;
  limits.deadline = w.clock.now() + std::chrono::seconds(100);
  context->authorization = std::make_shared<authz::SessionAuthorization>(w.clock, limits);

  auto consent = std::make_unique<core::consent::ConsentState>(w.clock, w.sessions,
                                                               std::make_shared<ApprovingProvider>(), "daemon");
  pipeline::DriverContext driver;
  driver.tools = w.registry;
  driver.sessions = &w.sessions;
  driver.revoked = &w.revoked;
  driver.launched = &w.launched;
  driver.processes = &w.desktop->processes();
  driver.policies = authz::PermissionPolicies{nullptr, &*slot};
  driver.diagnostics = [](std::string_view) {};
  driver.consent = consent.get();
  driver.platform = w.desktop.get();
  driver.environment = &w.environment;
  driver.recording = &w.recording;

  RecordingTool& tool = w.tool(row.tool);
  tool.ran = false;
  tool.seen = Json();
  pipeline::ToolCallRequest request;
  request.tool_name = row.tool;
  request.arguments = given;
  request.authority = pipeline::CallAuthority{context, true};
  request.transport_label = "conn-1";
  (void)pipeline::run_tool_call_pipeline(driver, std::move(request), core::tool::CallContext{});
  if (!tool.ran) return 0;

  // The call was allowed. The confirmation resolves the arguments as given
  // afresh: that must succeed, and be what the tool got.
  Json canonical = given;
  auto described = core::confirm::describe_file_transfer_resource(*w.desktop, w.environment, row.tool, canonical,
                                                                  w.recording);
  if (!described || !described->has_value()) std::abort();
  if (!tool.seen.is_object() || !tool.seen.contains(row.key) || tool.seen[row.key] != canonical[row.key]) std::abort();

  // And the policies allow the call on the canonical arguments.
  if (!authz::authorize_tool_call(row.tool, canonical, *context, w.desktop->processes(),
                                  authz::PermissionPolicies{nullptr, &*slot})) {
    std::abort();
  }
  return 0;
}
