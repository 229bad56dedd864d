#include "driver/core/authz/process_fingerprint.h"

#include <limits>

#include "driver/contract/reading.h"
#include "driver/core/consent/launched_processes.h"
#include "driver/core/tool/registry.h"
#include "platform/platform.h"

namespace zor::driver::core::authz {

namespace {

// A JSON integer as a signed 64-bit value; none for floats, other values and
// integers outside the range.
std::optional<std::int64_t> fingerprint_json_i64(const Json& value) {
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(n);
  }
  if (value.is_number_integer()) {
    return value.get<std::int64_t>();
  }
  return std::nullopt;
}

// Copies `key` of `from` into `subject` when present and not null.
void fingerprint_copy_fact(const Json& from, std::string_view key, Json& subject) {
  const Json* value = find_member(from, key);
  if (value != nullptr && !value->is_null()) {
    subject[std::string(key)] = *value;
  }
}

}  // namespace

Json process_identity_to_json(const ProcessFingerprint& fingerprint) {
  Json out = Json::object();
  out["pid"] = fingerprint.pid;
  out["start_time"] = fingerprint.start_time ? Json(*fingerprint.start_time) : Json(nullptr);
  out["executable"] = fingerprint.executable ? Json(*fingerprint.executable) : Json(nullptr);
  return out;
}

std::expected<ProcessFingerprint, std::string> process_fingerprint_from_json(const Json& value) {
  using namespace contract;
  static const Record<ProcessFingerprint> record(
      "ProcessFingerprint",
      {fields::required("pid", &ProcessFingerprint::pid, read_i64),
       fields::optional("start_time", &ProcessFingerprint::start_time, read_u64),
       fields::optional("executable", &ProcessFingerprint::executable, read_string)},
      {.unknown = Unknown::skip, .array_form = true});
  return record.read(value);
}

std::optional<consent::ProcessIdentity> launched_process_identity(const ProcessFingerprint& fingerprint) {
  if (fingerprint.pid < 0) {
    return std::nullopt;
  }
  consent::ProcessIdentity identity;
  identity.pid = static_cast<std::uint64_t>(fingerprint.pid);
  identity.start_time = fingerprint.start_time;
  identity.executable = fingerprint.executable;
  return identity;
}

WindowOwnerLookup platform_window_owner_lookup(platform::Platform& platform) {
  return [&platform](std::int64_t /*pid_hint*/, std::uint64_t window_id) -> std::optional<std::int64_t> {
    const auto owner = platform.windows().thread_process(platform::WindowId{window_id});
    if (!owner || owner->thread == 0 || owner->process == 0) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(owner->process);
  };
}

std::optional<ProcessFingerprint> launched_process_fingerprint(const tool::ToolRegistry& tools,
                                                               const tool::CallContext& context, std::int64_t pid) {
  const tool::Tool* kill_app = tools.lookup("kill_app");
  if (kill_app == nullptr) {
    return std::nullopt;
  }
  Json arguments = Json::object();
  arguments["pid"] = pid;
  auto described = kill_app->protected_resource_identity(context, "process_control", arguments);
  if (!described || !described->has_value()) {
    return std::nullopt;
  }
  const Json& answer = **described;
  const Json* fingerprint = find_member(answer, "fingerprint");
  if (fingerprint == nullptr) {
    return std::nullopt;
  }
  auto read = process_fingerprint_from_json(*fingerprint);
  if (!read) {
    return std::nullopt;
  }
  return *read;
}

void add_process_fingerprint(const FingerprintSources& sources, const tool::CallContext& context, Json& subject,
                             std::int64_t pid) {
  if (!subject.is_object()) {
    return;
  }
  // 1. The window's owner, when the subject names a window.
  if (const Json* window = find_member(subject, "window_id"); window != nullptr && sources.window_owner) {
    std::optional<std::uint64_t> window_id;
    if (window->is_number_unsigned()) {
      window_id = window->get<std::uint64_t>();
    } else if (window->is_number_integer() && window->get<std::int64_t>() >= 0) {
      window_id = static_cast<std::uint64_t>(window->get<std::int64_t>());
    }
    if (window_id) {
      if (const auto owner = sources.window_owner(pid, *window_id)) {
        pid = *owner;
      }
    }
  }
  if (sources.tools == nullptr) {
    return;
  }
  // 2. The fingerprint.
  if (const auto fingerprint = launched_process_fingerprint(*sources.tools, context, pid)) {
    subject["fingerprint"] = process_identity_to_json(*fingerprint);
  }
  // 3. Application facts.
  const tool::Tool* list_apps = sources.tools->lookup("list_apps");
  if (list_apps == nullptr) {
    return;
  }
  const contract::ToolResult listed = list_apps->call(context, Json::object());
  const Json* apps = listed.structured_content ? find_member(*listed.structured_content, "apps") : nullptr;
  if (apps == nullptr || !apps->is_array()) {
    return;
  }
  for (const Json& app : *apps) {
    if (!app.is_object()) {
      continue;
    }
    const Json* app_pid = find_member(app, "pid");
    if (app_pid == nullptr || fingerprint_json_i64(*app_pid) != pid) {
      continue;
    }
    fingerprint_copy_fact(app, "bundle_id", subject);
    fingerprint_copy_fact(app, "launch_path", subject);
    return;
  }
}

}  // namespace zor::driver::core::authz
