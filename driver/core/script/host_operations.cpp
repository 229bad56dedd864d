#include "driver/core/script/host_operations.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "driver/core/script/driver_call.h"

namespace zor::driver::core::script {

namespace {

bool is_in(std::string_view op, auto const& list) {
  return std::find(list.begin(), list.end(), op) != list.end();
}

std::string allowed_list() {
  std::string text;
  for (auto name : kScriptActionTools) text += (text.empty() ? "" : ", ") + std::string(name);
  for (auto name : kScriptReadTools) text += ", " + std::string(name);
  return text;
}

HostOperationError invalid(std::string message) {
  return HostOperationError{std::move(message), "invalid_args"};
}

// A non-negative JSON integer, else nothing.
std::optional<std::uint64_t> non_negative_integer(const Json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(value.get<std::int64_t>());
  return std::nullopt;
}

}  // namespace

std::optional<HostOperationError> check_script_request(const ScriptCallContext& context, std::string_view op,
                                                       Json& arguments) {
  if (!arguments.is_object()) return invalid("arguments must be an object");
  for (const auto& [key, value] : arguments.items()) {
    if (!key.empty() && key.front() == '_') return invalid("`" + key + "` is reserved and cannot be set");
  }
  if (auto session = arguments.find("session"); session != arguments.end()) {
    if (session->is_string()) {
      const std::string& named = session->get_ref<const std::string&>();
      bool same = context.public_session_label ? named == *context.public_session_label : named == "default";
      if (!same) return invalid("a script runs in its run_script call's session; drop `session`");
    }
    arguments.erase("session");
  }
  bool special = op == "get_app" || op == "find" || op == "wait_for" || op == "sleep";
  if (!special && !is_in(op, kScriptActionTools) && !is_in(op, kScriptReadTools)) {
    return HostOperationError{"`" + std::string(op) + "` is not available to scripts; allowed: " + allowed_list(),
                              "not_allowed"};
  }
  return std::nullopt;
}

HostReply script_sleep(const ScriptCallContext& context, const tool::CallContext& operation, const Json& arguments) {
  const Clock& clock = context.clock != nullptr ? *context.clock : system_clock();
  std::uint64_t ms = 0;
  if (auto it = arguments.find("ms"); it != arguments.end()) ms = non_negative_integer(*it).value_or(0);
  Clock::Steady now = clock.now();
  // Past the wall time (or too far to represent): sleep to the wall time.
  bool beyond = ms > static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                         context.deadline > now ? context.deadline - now : Clock::Steady::duration::zero())
                                                     .count());
  Clock::Steady until = beyond ? context.deadline : now + std::chrono::milliseconds(ms);
  if (until > now) {
    std::mutex mutex;
    std::condition_variable_any changed;
    std::unique_lock lock(mutex);
    clock.wait_until(lock, changed, until, operation.stop, [] { return false; });
  }
  if (beyond) return HostOperationError{"the script's wall-time limit was reached during sleep", "timeout"};
  return Json(nullptr);
}

HostReply script_driver_bridge(ScriptCallContext& context, const tool::CallContext& operation,
                               const pipeline::DriverContext& driver, std::string_view op, const Json& arguments) {
  Json args = arguments;
  if (auto refused = check_script_request(context, op, args)) return *refused;
  if (op == "sleep") return script_sleep(context, operation, args);
  if (is_in(op, kScriptReadTools)) return call_script_tool(context, operation, driver, std::string(op), std::move(args));
  if (op == "get_app" || op == "find" || op == "wait_for") {
    return HostOperationError{"`" + std::string(op) + "` is not available to scripts yet", "not_allowed"};
  }
  // An action tool.
  if (auto timeout = args.find("timeout_ms"); timeout != args.end()) {
    if (!timeout->is_null()) {
      auto ms = non_negative_integer(*timeout);
      if (!ms || *ms > 10000) return invalid("`timeout_ms` must be an integer 0 to 10000");
    }
    args.erase("timeout_ms");
  }
  for (const char* key : {"role", "name", "label", "nth", "app", "window"}) {
    if (args.contains(key)) {
      return HostOperationError{"targets by role, name, app or window are not available to scripts yet",
                                "not_allowed"};
    }
  }
  return call_script_tool(context, operation, driver, std::string(op), std::move(args));
}

}  // namespace zor::driver::core::script
