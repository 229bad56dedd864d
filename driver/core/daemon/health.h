#pragma once

// The driver's version text and the two constant checks the core adds to the
// platform's health report.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace zor::driver::core::daemon {

inline constexpr std::string_view kDriverName = "zor-driver";
inline constexpr std::string_view kDriverVersion = "0.73.1";
inline constexpr std::string_view kDriverVersionText = "zor-driver 0.73.1";

enum class HealthStatus : std::uint8_t { pass, fail, skip };
std::string_view health_status_name(HealthStatus status);  // "pass", "fail", "skip"

// Detail a check may carry; written with its members in this order, each
// only when present.
struct HealthCheckData {
  std::optional<std::string> bundle_identifier;
  std::optional<std::string> configured_bundle_identifier;
  std::optional<std::string> executable_path;
  std::optional<std::string> identity_source;
  std::optional<std::uint32_t> parent_process_id;
  std::optional<std::string> os_version;
  std::optional<std::string> architecture;
  std::optional<std::uint32_t> display_count;
  std::optional<std::string> error_detail;

  bool all_absent() const;
  bool operator==(const HealthCheckData&) const = default;
};

struct HealthCheck {
  std::string name;
  HealthStatus status = HealthStatus::pass;
  std::string message;
  std::optional<std::string> hint;
  std::optional<HealthCheckData> data;

  bool operator==(const HealthCheck&) const = default;
};

// {"name","status","message","hint","data"}, the last two only when present.
Json to_json(const HealthCheck& check);
Json to_json(const HealthCheckData& data);

// "binary_version": passing, "zor-driver 0.73.1".
HealthCheck binary_version_check();
// "session_active": passing, "MCP session is active.".
HealthCheck session_active_check();

// The check with `data` in place of whatever detail it held, or the check
// unchanged when every member of `data` is absent.
HealthCheck attach_health_check_details(HealthCheck check, HealthCheckData data);

// What the health report asks of a platform. Shared by reference counting;
// several `run_check` calls may run at once, each on a thread that may block.
class HealthReportProvider {
 public:
  virtual ~HealthReportProvider() = default;
  virtual std::string_view platform_name() const = 0;
  // The canonical names, in report order; the same list on every call.
  virtual const std::vector<std::string>& check_names() const = 0;
  // One result, never a failure; a name that is not canonical (compared
  // byte for byte) is skipped under the name given.
  virtual HealthCheck run_check(std::string_view name) = 0;
};

}  // namespace zor::driver::core::daemon
