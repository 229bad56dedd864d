#pragma once

// What the browser benchmarks read of a call's outcome, and their median.

#include <algorithm>
#include <string>
#include <variant>
#include <vector>

#include "driver/core/browser/tools/browser_state.h"
#include "driver/core/tool/tool.h"

namespace zor::bench::browser_tab {

// The call answered with a result that is no error.
inline bool ok(const ::zor::driver::core::browser::BrowserBodyOutcome& outcome) {
  const auto* result = std::get_if<zor::driver::contract::ToolResult>(&outcome);
  return result != nullptr && result->is_error != true;
}

// A refusal's message, or a result's first text.
inline std::string text_of(const ::zor::driver::core::browser::BrowserBodyOutcome& outcome) {
  if (const auto* refusal = std::get_if<::zor::driver::core::browser::BrowserRefusal>(&outcome)) {
    return refusal->message;
  }
  const auto& result = std::get<zor::driver::contract::ToolResult>(outcome);
  return result.content.empty() ? "" : std::get<zor::driver::contract::TextContent>(result.content[0]).text;
}

inline double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace zor::bench::browser_tab
