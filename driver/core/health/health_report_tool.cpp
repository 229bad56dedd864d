#include "driver/core/health/health_report_tool.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

namespace zor::driver::core::health {
namespace {

// The tool's description, as published (42 lines, no final line feed).
constexpr std::string_view kHealthReportDescription = R"zor(Single-call end-to-end driver diagnostics. Designed to let downstream consumers ship one stable call instead of stitching together check_permissions, doctor, version, bundle attribution, and platform capability status. On macOS, prompt-capable direct capture is deliberately skipped. For standalone ZorDriver, use `zor-driver permissions grant` to verify it explicitly. For an embedded or linked driver, use the host's permission flow for the app or executable macOS attributes this process's permission request to; the standalone command does not verify the host's capture readiness. zor-driver owns the health model; consumers stay thin.

Input — all optional:
  {
    "include": ["<check_name>", ...],   // run only these
    "skip":    ["<check_name>", ...]    // skip these
  }
If both are given, `include` wins.

Canonical check names:
  macOS  : binary_version, platform_supported, session_active,
           bundle_identity, tcc_accessibility, tcc_screen_recording,
           ax_capability, screen_capture_capability, windowserver_connection
  Windows: binary_version, platform_supported, session_active,
           ax_capability (via UIA), screen_capture_capability (via DXGI)
  Linux  : binary_version, platform_supported, session_active,
           ax_capability (via AT-SPI), screen_capture_capability (via X11)

Output — stable contract, schema_version="1":
  {
    "schema_version": "1",
    "platform": "darwin" | "win32" | "linux",
    "driver_version": "<semver>",
    "overall": "ok" | "degraded" | "failed",
    "checks": [
      {
        "name": "<one of the canonical names above>",
        "status": "pass" | "fail" | "skip",
        "message": "<one-line summary, always present>",
        "hint": "<remediation step, present when status=fail>",
        "data": { /* check-specific structured fields */ }
      },
      ...
    ]
  }

`overall` rules:
  - `ok`       — every non-skipped check passes
  - `degraded` — at least one non-core check fails (binary is still usable)
  - `failed`   — any core check fails (binary_version, platform_supported, session_active)

Stability: schema_version="1" is the contract. Future breaking changes will be `"2"`. Adding new check names under the same schema_version is non-breaking; consumers must tolerate unknown check names.)zor";

constexpr std::string_view kCoreChecks[] = {"binary_version", "platform_supported", "session_active"};

std::string_view overall_sign(OverallStatus status) {
  switch (status) {
    case OverallStatus::ok: return "\u2705";
    case OverallStatus::degraded: return "\u26A0\uFE0F";
    case OverallStatus::failed: return "\u274C";
  }
  return "\u274C";
}

std::string_view status_sign(HealthStatus status) {
  switch (status) {
    case HealthStatus::pass: return "\u2705";
    case HealthStatus::fail: return "\u274C";
    case HealthStatus::skip: return "\u23ED";
  }
  return "\u274C";
}

// The string elements of the member `key` when it is an array.
void collect_filter(const Json& arguments, std::string_view key, HealthSelection& into) {
  const Json* member = find_member(arguments, key);
  if (member == nullptr || !member->is_array()) return;
  for (const Json& element : *member) {
    if (element.is_string()) into.insert(element.get<std::string>());
  }
}

HealthCheck probe_failed_check(std::string_view name, std::string_view what) {
  return HealthCheck{std::string(name), HealthStatus::fail, std::string(kHealthProbeFailedPrefix) + std::string(what),
                     std::nullopt, std::nullopt};
}

// The provider's answer; a probe that throws is a failed check.
HealthCheck guarded_probe(HealthReportProvider& provider, const std::string& name) {
  try {
    return provider.run_check(name);
  } catch (const std::exception& error) {
    return probe_failed_check(name, error.what());
  } catch (...) {
    return probe_failed_check(name, "unknown exception");
  }
}

// Where the probe threads of one call leave their answers.
struct ProbeJoin {
  std::mutex mutex;
  std::condition_variable_any changed;
  std::vector<std::optional<HealthCheck>> results;
  std::size_t pending = 0;
};

}  // namespace

std::string_view overall_status_name(OverallStatus status) {
  switch (status) {
    case OverallStatus::ok: return "ok";
    case OverallStatus::degraded: return "degraded";
    case OverallStatus::failed: return "failed";
  }
  return "failed";
}

const tool::ToolDefinition& health_report_tool_definition() {
  static const tool::LazyToolDefinition definition;
  return definition.get([] {
    const auto filter = [](std::string_view description) {
      Json property = Json::object();
      property["type"] = "array";
      property["items"] = Json{{"type", "string"}};
      property["description"] = description;
      return property;
    };
    Json properties = Json::object();
    properties["include"] = filter("Only run these checks (canonical names). Wins over `skip`.");
    properties["skip"] = filter("Skip these checks (canonical names). Ignored when `include` is set.");
    Json schema = Json::object();
    schema["type"] = "object";
    schema["properties"] = std::move(properties);
    schema["additionalProperties"] = false;
    return tool::ToolDefinition{std::string(kHealthReportToolName), std::string(kHealthReportDescription),
                                std::move(schema), tool::ToolAnnotations{true, false, true, false}};
  });
}

HealthSelection select_health_checks(const Json& arguments, const std::vector<std::string>& check_names) {
  HealthSelection include;
  HealthSelection skip;
  collect_filter(arguments, "include", include);
  collect_filter(arguments, "skip", skip);
  HealthSelection selection;
  for (const std::string& name : check_names) {
    const bool selected = !include.empty() ? include.contains(name) : !skip.contains(name);
    if (selected) selection.insert(name);
  }
  return selection;
}

HealthCheck run_check(std::string_view name, const HealthSelection& selection, HealthReportProvider& provider) {
  if (!selection.contains(name)) {
    return HealthCheck{std::string(name), HealthStatus::skip, std::string(kSkippedByFilterMessage), std::nullopt,
                       std::nullopt};
  }
  return guarded_probe(provider, std::string(name));
}

OverallStatus health_verdict(const std::vector<HealthCheck>& checks) {
  OverallStatus overall = OverallStatus::ok;
  for (const HealthCheck& check : checks) {
    if (check.status != HealthStatus::fail) continue;
    for (std::string_view core : kCoreChecks) {
      if (check.name == core) return OverallStatus::failed;
    }
    overall = OverallStatus::degraded;
  }
  return overall;
}

std::string health_summary(std::string_view platform, OverallStatus overall, const std::vector<HealthCheck>& checks) {
  std::string text;
  text.append(overall_sign(overall)).append(" zor-driver ").append(daemon::kDriverVersion);
  text.append(" on ").append(platform).append(" \u2014 ").append(overall_status_name(overall));
  for (const HealthCheck& check : checks) {
    text.append("\n  ").append(status_sign(check.status)).append(" ").append(check.name).append(": ");
    text.append(check.message);
  }
  return text;
}

Json health_report_json(std::string_view platform, OverallStatus overall, const std::vector<HealthCheck>& checks,
                        const BuildInfo& build) {
  Json entries = Json::array();
  for (const HealthCheck& check : checks) entries.push_back(daemon::to_json(check));
  Json report = Json::object();
  report["schema_version"] = kHealthReportSchemaVersion;
  report["platform"] = platform;
  report["driver_version"] = daemon::kDriverVersion;
  report["overall"] = overall_status_name(overall);
  report["checks"] = std::move(entries);
  report["build"] = to_json(build);
  return report;
}

contract::ToolResult health_report_result(std::string_view platform, const std::vector<HealthCheck>& checks,
                                          const BuildInfo& build) {
  const OverallStatus overall = health_verdict(checks);
  Json report = health_report_json(platform, overall, checks, build);
  try {
    // Written strictly: text that is not UTF-8 cannot leave as JSON.
    (void)report.dump();
  } catch (const Json::exception&) {
    report = Json::object();
    report["schema_version"] = kHealthReportSchemaVersion;
    report["error"] = "serialize_failed";
  }
  contract::ToolResult result = contract::tool_result_text(health_summary(platform, overall, checks));
  result.structured_content = std::move(report);
  return result;
}

contract::ToolResult run_health_report(const HealthReportEnv& env, const tool::CallContext& context,
                                       const Json& arguments) {
  HealthReportProvider& provider = *env.provider;
  const std::vector<std::string>& names = provider.check_names();
  const HealthSelection selection = select_health_checks(arguments, names);

  auto join = std::make_shared<ProbeJoin>();
  join->results.resize(names.size());
  for (std::size_t index = 0; index < names.size(); ++index) {
    const std::string& name = names[index];
    if (!selection.contains(name)) {
      join->results[index] = run_check(name, selection, provider);
      continue;
    }
    {
      std::lock_guard lock(join->mutex);
      ++join->pending;
    }
    try {
      std::thread([join, provider = env.provider, name, index]() mutable {
        HealthCheck result = guarded_probe(*provider, name);
        provider.reset();
        std::lock_guard lock(join->mutex);
        join->results[index] = std::move(result);
        --join->pending;
        join->changed.notify_all();
      }).detach();
    } catch (const std::system_error& error) {
      std::lock_guard lock(join->mutex);
      join->results[index] = probe_failed_check(name, error.what());
      --join->pending;
    }
  }

  std::vector<HealthCheck> checks;
  {
    std::unique_lock lock(join->mutex);
    bool answered = false;
    for (;;) {
      // Without a deadline the wait is renewed a day at a time: only the
      // last answer or the stop request ends it.
      const Clock::Steady until = context.deadline.value_or(env.clock->now() + std::chrono::hours(24));
      answered = env.clock->wait_until(lock, join->changed, until, context.stop, [&] { return join->pending == 0; });
      if (answered || context.deadline || context.stop.stop_requested()) break;
    }
    if (!answered) return contract::tool_error_result_from_str(kHealthReportCancelledText);
    checks.reserve(names.size());
    for (auto& result : join->results) checks.push_back(std::move(*result));
  }

  const ExecutableFingerprint& fingerprint =
      env.fingerprint != nullptr ? *env.fingerprint : process_executable_fingerprint();
  return health_report_result(provider.platform_name(), checks, build_info(fingerprint));
}

}  // namespace zor::driver::core::health
