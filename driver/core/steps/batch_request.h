#pragma once

// A `run_steps` request turned into the record the run loop starts from,
// or refused whole before anything runs: the request's own arguments in the
// order they are checked, read tools written as steps (a trailing
// get_window_state is the observation, a trailing zoom runs after it, a read
// between actions is skipped), the batch defaults later steps inherit (the
// window, `delivery_mode`, the session), and the end-of-batch observation.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "driver/contract/tool_result.h"
#include "driver/core/steps/step_parse.h"
#include "driver/core/tool/registry.h"

namespace zor::driver::core::steps {

inline constexpr std::size_t kMaxBatchSteps = 64;
inline constexpr std::uint64_t kMaxBatchDelayMs = 2000;

// A step that is a read tool: its canonical name and a copy of its
// arguments (an empty object when they are absent, null or not an object).
struct ReadStep {
  std::string tool;
  Json arguments = Json::object();
  bool operator==(const ReadStep&) const = default;
};

// A trailing zoom, run after the observation.
struct ZoomCall {
  std::string tool;
  Json arguments = Json::object();
  bool operator==(const ZoomCall&) const = default;
};

struct ParsedBatch {
  std::optional<std::int64_t> default_pid;
  std::optional<std::uint64_t> default_window_id;
  std::optional<std::string> default_app;
  std::optional<std::string> default_window;
  std::vector<ParsedStep> steps;
  std::vector<ZoomCall> zooms;
  std::optional<std::string> session;
  // The arguments of the one get_window_state call after the last step.
  std::optional<Json> observe;
  std::chrono::milliseconds delay{0};
  bool foreground_fallback = false;
  std::shared_ptr<const tool::ToolRegistry> registry;
};

// Whether a step is a read tool: an object without `wait_for` and `expect`
// that has a string `tool` (its arguments are `args`; fields beside `tool`
// are not taken) or exactly one key naming the tool.
std::optional<ReadStep> classify_read_step(const Json& step);

// The observation's arguments: true or an object, coerced, with the batch
// session, defaults and `since` settled, checked against get_window_state's
// schema with window placeholders.
std::expected<Json, std::string> normalize_observe_arguments(const Json& observe, const tool::ToolRegistry& registry,
                                                             bool window_known,
                                                             const std::optional<std::string>& session);

// A zoom or observation error as "{tool}: {error}", without a step.
BatchParseError prefix_tool_error(std::string_view tool, std::string_view error);

// The whole request, checked in order; the first failure is the refusal.
std::expected<ParsedBatch, BatchParseError> parse_run_steps_request(std::shared_ptr<const tool::ToolRegistry> registry,
                                                                    const Json& arguments);

// The "invalid_batch" refusal of a request.
contract::ToolResult invalid_batch_result(const BatchParseError& error);

}  // namespace zor::driver::core::steps
