#pragma once
// One accepted run_script call from start to result, on the call's own
// thread: it starts the engine helper, serves the driver calls the script
// asks for one at a time, enforces the wall time on the call's clock, gives
// up on an engine that does not stop, and builds the run report.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "driver/contract/tool_result.h"
#include "driver/core/script/engine_process.h"
#include "driver/core/tool/registry.h"
#include "driver/core/tool/tool.h"

namespace zor::driver::core::script {

// The validated arguments of one run_script call.
struct ScriptRunRequest {
  std::string script;
  std::optional<std::string> public_session_label;
  std::chrono::milliseconds wall_time{30000};
  std::uint32_t max_calls = 100;
  std::shared_ptr<const tool::ToolRegistry> registry;
};

// What every host operation of one script shares.
struct ScriptCallContext {
  std::optional<std::string> public_session_label;
  Clock::Steady deadline{};
  std::shared_ptr<const tool::ToolRegistry> registry;
  // The run_script call's own context (its session, authority, clock).
  const tool::CallContext* call = nullptr;
  const Clock* clock = nullptr;
  // Images from the script's driver calls, the most recent kept.
  std::vector<contract::ContentItem> images;
};

// Serves one driver call. `operation` is the context the operation runs
// under: the run_script call's, with the wall time as its deadline and a
// stop that fires at it (or when the call is stopped).
using ScriptBridge = std::function<HostReply(ScriptCallContext& context, const tool::CallContext& operation,
                                             std::string_view op, const Json& args)>;

struct ExecutionSettings {
  std::filesystem::path helper = script_engine_beside_program();
  ScriptBridge bridge;
  const Clock* clock = nullptr;  // the process clock when unset
  // For tests: a helper that ignores its stops.
  bool helper_ignores_stops = false;
};

inline constexpr std::uint32_t kMaxConcurrentScripts = 4;
inline constexpr std::chrono::milliseconds kAbandonGrace{1500};

// The result, or nothing when the call was stopped before it finished.
std::optional<contract::ToolResult> run_script_execution(const ScriptRunRequest& request,
                                                         const tool::CallContext& call,
                                                         const ExecutionSettings& settings);

}  // namespace zor::driver::core::script
