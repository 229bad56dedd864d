#pragma once

// `health_report`: the driver's health in one call. The platform's provider
// names the platform and its checks and runs each check; this tool selects
// the checks a call asks for (`include` wins over `skip`; names compared
// byte for byte; names the platform does not know dropped), runs the
// selected ones at once, each on a thread of its own, and answers one report
// with a verdict, one entry per platform check in the provider's order (the
// others skipped by the filter, without asking the provider) and the running
// build (`build_info.h`). The summary text is the one content item; the
// report is the structured content. A degraded or failed verdict is still a
// successful result. The body refuses no argument: the published schema
// closes its properties, so the call sequence refuses unknown members first.

#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "driver/contract/tool_result.h"
#include "driver/core/daemon/health.h"
#include "driver/core/health/build_info.h"
#include "driver/core/tool/tool.h"

namespace zor::driver::core::health {

using daemon::HealthCheck;
using daemon::HealthReportProvider;
using daemon::HealthStatus;

inline constexpr std::string_view kHealthReportToolName = "health_report";
inline constexpr std::string_view kHealthReportSchemaVersion = "1";
inline constexpr std::string_view kSkippedByFilterMessage = "Skipped by include/skip filter.";
// A probe that threw (or whose thread could not start) reads as a failed
// check with this prefix and the exception's text.
inline constexpr std::string_view kHealthProbeFailedPrefix = "health probe failed: ";
// A call stopped (or past its deadline) before every probe answered.
inline constexpr std::string_view kHealthReportCancelledText = "Task error: task was cancelled";

enum class OverallStatus : std::uint8_t { ok, degraded, failed };
std::string_view overall_status_name(OverallStatus status);  // "ok", "degraded", "failed"

// The definition, built once per process; no output schema and no contract
// entry.
const tool::ToolDefinition& health_report_tool_definition();

// The names of the platform's checks a call runs.
using HealthSelection = std::set<std::string, std::less<>>;

// The selection of `arguments` over the platform's `check_names`: the string
// elements of an `include` array when there are any, else every name not in
// the `skip` array's strings; anything else in the arguments is ignored.
HealthSelection select_health_checks(const Json& arguments, const std::vector<std::string>& check_names);

// One check: the provider's answer when `name` is selected, else the filter's
// skip, made without asking the provider.
HealthCheck run_check(std::string_view name, const HealthSelection& selection, HealthReportProvider& provider);

// failed when a core check failed, else degraded when any check failed,
// else ok; skipped checks count for nothing.
OverallStatus health_verdict(const std::vector<HealthCheck>& checks);

// The text summary: the verdict's line, then one line per check.
std::string health_summary(std::string_view platform, OverallStatus overall, const std::vector<HealthCheck>& checks);

// The report object, members in their published order.
Json health_report_json(std::string_view platform, OverallStatus overall, const std::vector<HealthCheck>& checks,
                        const BuildInfo& build);

// The summary as the one text item and the report as structured content, or
// {"schema_version":"1","error":"serialize_failed"} when the report cannot
// be written as JSON text (a provider text that is not UTF-8).
contract::ToolResult health_report_result(std::string_view platform, const std::vector<HealthCheck>& checks,
                                          const BuildInfo& build);

struct HealthReportEnv {
  std::shared_ptr<HealthReportProvider> provider;
  // Waits for the probes; must outlive the tool.
  const Clock* clock = nullptr;
  // The build's fingerprint slot; the process's when null.
  const ExecutableFingerprint* fingerprint = nullptr;
};

// One call. The selected checks run on threads of their own, each holding
// the provider by its shared handle; the call waits on the clock until all
// have answered, its stop is requested or its deadline passes, and then
// answers at once ("Task error: task was cancelled"), leaving the probes to
// finish on their own.
contract::ToolResult run_health_report(const HealthReportEnv& env, const tool::CallContext& context,
                                       const Json& arguments);

class HealthReportTool final : public tool::Tool {
 public:
  explicit HealthReportTool(HealthReportEnv env) : env_(std::move(env)) {}

  const tool::ToolDefinition& definition() const override { return health_report_tool_definition(); }
  contract::ToolResult call(const tool::CallContext& context, Json arguments) const override {
    return run_health_report(env_, context, arguments);
  }

 private:
  HealthReportEnv env_;
};

}  // namespace zor::driver::core::health
