#include "driver/core/daemon/health.h"

namespace zor::driver::core::daemon {

std::string_view health_status_name(HealthStatus status) {
  switch (status) {
    case HealthStatus::pass: return "pass";
    case HealthStatus::fail: return "fail";
    case HealthStatus::skip: return "skip";
  }
  return "fail";
}

bool HealthCheckData::all_absent() const { return *this == HealthCheckData{}; }

Json to_json(const HealthCheckData& data) {
  Json out = Json::object();
  const auto put = [&](const char* key, const auto& value) {
    if (value) {
      out[key] = *value;
    }
  };
  put("bundle_identifier", data.bundle_identifier);
  put("configured_bundle_identifier", data.configured_bundle_identifier);
  put("executable_path", data.executable_path);
  put("identity_source", data.identity_source);
  put("parent_process_id", data.parent_process_id);
  put("os_version", data.os_version);
  put("architecture", data.architecture);
  put("display_count", data.display_count);
  put("error_detail", data.error_detail);
  return out;
}

Json to_json(const HealthCheck& check) {
  Json out = Json::object();
  out["name"] = check.name;
  out["status"] = health_status_name(check.status);
  out["message"] = check.message;
  if (check.hint) {
    out["hint"] = *check.hint;
  }
  if (check.data) {
    out["data"] = to_json(*check.data);
  }
  return out;
}

HealthCheck binary_version_check() {
  return {"binary_version", HealthStatus::pass, std::string(kDriverVersionText), std::nullopt, std::nullopt};
}

HealthCheck session_active_check() {
  return {"session_active", HealthStatus::pass, "MCP session is active.", std::nullopt, std::nullopt};
}

HealthCheck attach_health_check_details(HealthCheck check, HealthCheckData data) {
  if (!data.all_absent()) {
    check.data = std::move(data);
  }
  return check;
}

}  // namespace zor::driver::core::daemon
