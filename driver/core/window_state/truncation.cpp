#include "driver/core/window_state/truncation.h"


namespace zor::driver::core::window_state {

std::string_view truncation_reason_name(TruncationReason reason) {
  switch (reason) {
    case TruncationReason::timeout: return "timeout";
    case TruncationReason::node_budget: return "node_budget";
    case TruncationReason::app_lookup_timeout: return "app_lookup_timeout";
  }
  return "timeout";
}

std::chrono::nanoseconds walk_time_limit(std::uint64_t timeout_ms) {
  constexpr auto kMaxMs = static_cast<std::uint64_t>(std::chrono::nanoseconds::max().count() / 1'000'000);
  if (timeout_ms >= kMaxMs) {
    return std::chrono::nanoseconds::max();
  }
  return std::chrono::seconds(static_cast<std::int64_t>(timeout_ms / 1000)) +
         std::chrono::nanoseconds(static_cast<std::int64_t>(timeout_ms % 1000) * 1'000'000);
}

WalkTruncation walk_truncation(const query::WalkBudget& budget, std::uint64_t timeout_ms, Clock::Steady now) {
  WalkTruncation report;
  report.timeout_ms = timeout_ms;
  report.nodes_visited = budget.nodes_admitted;
  // Every element the walk reached but did not read was refused once.
  report.nodes_pending = budget.refusals;
  if (budget.started_at && now > *budget.started_at) {
    report.walk_elapsed_ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now - *budget.started_at).count());
  }
  switch (budget.stop) {
    case query::WalkStop::none:
      break;
    case query::WalkStop::cap:
      report.reason = TruncationReason::node_budget;
      break;
    case query::WalkStop::time_limit:
    case query::WalkStop::stopped:
      report.reason = TruncationReason::timeout;
      break;
  }
  return report;
}

void format_tree_truncation(const WalkTruncation& report, Json& result) {
  if (!result.is_object()) {
    return;
  }
  // ordered_json keeps an assigned key where it is and appends a new one.
  result["truncated"] = report.reason.has_value();
  if (report.reason) {
    result["truncation_reason"] = std::string(truncation_reason_name(*report.reason));
  }
  result["nodes_visited"] = report.nodes_visited;
  result["nodes_pending"] = report.nodes_pending;
  result["walk_elapsed_ms"] = report.walk_elapsed_ms;
  result["timeout_ms"] = report.timeout_ms;
}

std::optional<std::string> describe_partial_tree(const WalkTruncation& report) {
  if (!report.reason) {
    return std::nullopt;
  }
  std::string cause;
  std::string_view hint;
  switch (*report.reason) {
    case TruncationReason::timeout:
      cause = "the " + std::to_string(report.timeout_ms) + " ms timeout_ms budget ran out";
      hint = "retry with a larger timeout_ms (e.g. 5000) or narrow with query / max_depth";
      break;
    case TruncationReason::node_budget:
      cause = "the max_elements node budget ran out";
      hint = "retry with a larger max_elements or narrow with query / max_depth";
      break;
    case TruncationReason::app_lookup_timeout:
      cause = "the application was not reachable through its accessibility API (AT-SPI, AX) within " +
              std::to_string(report.timeout_ms) + " ms; it may still be launching";
      hint = "retry in a moment or with a larger timeout_ms (e.g. 5000)";
      break;
  }
  std::string line = "\xE2\x9A\xA0\xEF\xB8\x8F PARTIAL TREE: " + cause + " after " +
                     std::to_string(report.nodes_visited) + " node(s) (" + std::to_string(report.nodes_pending) +
                     " discovered but not visited). Every element listed is real; elements after the cut are "
                     "missing. If the element you need is absent, ";
  line.append(hint);
  line += '.';
  return line;
}

}  // namespace zor::driver::core::window_state
