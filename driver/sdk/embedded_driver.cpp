#include "driver/sdk/embedded_driver.h"

#include "common/json_text.h"
#include "driver/sdk/host_entries.h"

namespace zor::driver::sdk {

namespace {

Json embedded_optional_path(const std::optional<std::string>& path) { return path ? Json(*path) : Json(nullptr); }

}  // namespace

Json abi_driver_options_to_json(const EmbeddedDriverOptions& options) {
  const AbiRuntimeAuthorizationOptions& a = options.authorization;
  Json modes = Json::array();
  for (const PermissionMode mode : a.allowed_modes) {
    modes.push_back(permission_mode_json(mode));
  }
  Json authorization = Json::object();
  authorization["allowed_modes"] = std::move(modes);
  authorization["compatibility_mode"] = permission_mode_json(a.compatibility_mode);
  authorization["compatibility_capability_manifest_path"] =
      embedded_optional_path(a.compatibility_capability_manifest_path);
  authorization["compatibility_bounded_manifest_path"] = embedded_optional_path(a.compatibility_bounded_manifest_path);
  authorization["unrestricted_acknowledged"] = a.unrestricted_acknowledged;
  authorization["max_session_ttl_seconds"] = a.max_session_ttl_seconds;
  authorization["max_idle_ttl_seconds"] = a.max_idle_ttl_seconds;
  Json json = Json::object();
  json["claude_code_compatibility"] = options.claude_code_compatibility;
  json["authorization"] = std::move(authorization);
  return json;
}

std::expected<CreatedEmbeddedRuntime, SdkError> sdk_create_embedded_runtime(const HostRuntimeEntries& entries,
                                                                            const Json& options) {
  const std::string text = compact(options);
  AbiDriver* handle = nullptr;
  AbiBuffer error;
  const AbiStatus status =
      entries.create(reinterpret_cast<const unsigned char*>(text.data()), text.size(), &handle, &error);
  if (auto mapped = sdk_abi_status_to_error(status, error, "create embedded runtime"); !mapped) {
    if (handle != nullptr) entries.destroy(&handle);
    return std::unexpected(std::move(mapped.error()));
  }
  if (handle == nullptr || !handle->runtime) {
    // The entry's own invariant; a broken one is an invalid response, not a
    // crash of the host.
    return std::unexpected(SdkError{SdkError::InvalidDaemonResponse{
        "create embedded runtime: successful ABI creation returns a non-null handle"}});
  }
  return CreatedEmbeddedRuntime{handle->runtime->runtime_id_text(), handle};
}

EmbeddedDriver::~EmbeddedDriver() {
  AbiDriver* handle = nullptr;
  {
    std::lock_guard lock(mutex_);
    handle = std::exchange(handle_, nullptr);
  }
  if (handle != nullptr && entries_.destroy) {
    entries_.destroy(&handle);
  }
}

std::expected<std::shared_ptr<EmbeddedDriver>, SdkError> sdk_embedded_driver_new(const HostRuntimeEntries& entries,
                                                                                 EmbeddedDriverOptions options,
                                                                                 ClientKind client_kind) {
  const Json json = abi_driver_options_to_json(options);
  auto created = sdk_create_embedded_runtime(entries, json);
  if (!created) return std::unexpected(std::move(created.error()));
  try {
    return std::make_shared<EmbeddedDriver>(entries, std::move(created->runtime_id), created->handle, client_kind);
  } catch (...) {
    // The runtime goes with the handle rather than living on unreachable.
    entries.destroy(&created->handle);
    throw;
  }
}

std::expected<Json, SdkError> sdk_list_native_tools(const EmbeddedDriver& driver) {
  AbiBuffer json;
  AbiBuffer error;
  const AbiStatus status = driver.with_handle(
      [&](AbiDriver* handle) { return driver.entries().list(handle, &json, &error); });
  if (auto mapped = sdk_abi_status_to_error(status, error, "list native tools"); !mapped) {
    abi_buffer_release(json);
    return std::unexpected(std::move(mapped.error()));
  }
  const std::string text = take_abi_error_text(json);
  auto parsed = read_json_text(text);
  if (!parsed) {
    return std::unexpected(
        SdkError{SdkError::InvalidDaemonResponse{"invalid native tools JSON: " + parsed.error().text()}});
  }
  return std::move(*parsed);
}

}  // namespace zor::driver::sdk
