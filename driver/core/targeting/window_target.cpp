#include "driver/core/targeting/window_target.h"

#include <condition_variable>
#include <exception>
#include <fmt/format.h>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <utility>

#include "driver/core/steps/element_token_check.h"
#include "driver/core/targeting/element_token_process.h"

namespace zor::driver::core::targeting {
namespace {

// Present: the key exists and is not null.
bool window_target_key_present(const Json& arguments, std::string_view key) {
  const auto found = arguments.find(key);
  return found != arguments.end() && !found->is_null();
}

Json window_target_refusal_head(std::string_view code, std::int64_t pid) {
  Json structured = Json::object();
  structured["code"] = code;
  structured["effect"] = "refused";
  structured["pid"] = pid;
  return structured;
}

tool::ToolResult window_target_refusal_result(std::string message, Json structured) {
  return contract::tool_result_set_structured(contract::tool_error_result_from_string(std::move(message)),
                                              std::move(structured));
}

Json window_candidates_json(const std::vector<WindowCandidate>& candidates) {
  Json array = Json::array();
  for (const WindowCandidate& candidate : candidates) {
    Json object = Json::object();
    object["window_id"] = candidate.window_id;
    object["title"] = candidate.title;
    object["is_on_screen"] = candidate.is_on_screen;
    array.push_back(std::move(object));
  }
  return array;
}

// The outcome of one listing, shared with the worker that produces it: a
// cancelled call stops waiting, the worker runs to its end and its result
// is dropped with the last reference.
struct WindowListingShared {
  std::mutex mutex;
  std::condition_variable_any done_signal;
  bool done = false;
  std::vector<WindowCandidate> candidates;
  std::optional<std::string> failure;
};

std::expected<std::vector<WindowCandidate>, std::string> list_windows_on_worker(
    const std::shared_ptr<const TargetWindowLister>& lister, std::uint64_t pid, const std::stop_token& stop) {
  auto shared = std::make_shared<WindowListingShared>();
  try {
    std::thread([shared, lister, pid] {
      std::vector<WindowCandidate> listed;
      std::optional<std::string> failure;
      try {
        listed = lister->list_target_windows(pid);
      } catch (const std::exception& error) {
        failure = fmt::format("the listing task panicked: {}", error.what());
      } catch (...) {
        failure = "the listing task panicked";
      }
      {
        std::lock_guard lock(shared->mutex);
        shared->candidates = std::move(listed);
        shared->failure = std::move(failure);
        shared->done = true;
      }
      shared->done_signal.notify_all();
    }).detach();
  } catch (const std::system_error& error) {
    return std::unexpected(fmt::format("the listing task could not start: {}", error.what()));
  }
  std::unique_lock lock(shared->mutex);
  if (!shared->done_signal.wait(lock, stop, [&] { return shared->done; })) {
    return std::unexpected(std::string("the listing task was cancelled"));
  }
  if (shared->failure) return std::unexpected(std::move(*shared->failure));
  return std::move(shared->candidates);
}

}  // namespace

tool::ToolResult window_target_not_found_refusal(std::int64_t pid) {
  Json structured = window_target_refusal_head(kWindowTargetNotFound, pid);
  structured["candidates"] = Json::array();
  return window_target_refusal_result(fmt::format("No eligible top-level windows found for pid {}.", pid),
                                      std::move(structured));
}

tool::ToolResult ambiguous_window_target_refusal(std::int64_t pid, const std::vector<WindowCandidate>& candidates) {
  std::string lines;
  for (const WindowCandidate& candidate : candidates) {
    if (!lines.empty()) lines += "; ";
    lines += fmt::format("window_id {} \"{}\" (top-level{})", candidate.window_id, candidate.title,
                         candidate.is_on_screen ? "" : ", off-screen");
  }
  Json structured = window_target_refusal_head(kAmbiguousWindowTarget, pid);
  structured["candidates"] = window_candidates_json(candidates);
  return window_target_refusal_result(
      fmt::format("pid {} owns more than one eligible top-level window: {}. Provide window_id (an open dialog "
                  "receives keys and window-local x/y; pass its window_id to act on it), or pass desktop-frame "
                  "x/y over the window you mean.",
                  pid, lines),
      std::move(structured));
}

tool::ToolResult window_target_resolution_failed_refusal(std::int64_t pid, std::string_view failure) {
  return window_target_refusal_result(fmt::format("Could not enumerate eligible windows for pid {}: {}", pid, failure),
                                      window_target_refusal_head(kWindowTargetResolutionFailed, pid));
}

WindowTargetingTool::WindowTargetingTool(std::unique_ptr<tool::Tool> inner,
                                         std::shared_ptr<const TargetWindowLister> window_lister,
                                         std::shared_ptr<const ElementTokenPidResolver> element_token_resolver)
    : inner_(std::move(inner)),
      window_lister_(std::move(window_lister)),
      element_token_resolver_(std::move(element_token_resolver)) {}

const tool::ToolDefinition& WindowTargetingTool::definition() const { return inner_->definition(); }

bool WindowTargetingTool::background_call_needs_no_lane(const Json& arguments) const {
  return inner_->background_call_needs_no_lane(arguments);
}

bool WindowTargetingTool::holds_standing_grant(const tool::CallContext& context, std::string_view consent_class,
                                               const Json& arguments) const {
  return inner_->holds_standing_grant(context, consent_class, arguments);
}

std::expected<std::optional<Json>, tool::ProtectedResourceError> WindowTargetingTool::protected_resource_identity(
    const tool::CallContext& context, std::string_view operation, const Json& arguments) const {
  return inner_->protected_resource_identity(context, operation, arguments);
}

std::expected<void, tool::ProtectedResourceError> WindowTargetingTool::reprove_protected_resource(const tool::CallContext& context,
                                                                                 std::string_view operation,
                                                                                 const Json& arguments,
                                                                                 const Json& confirmed) const {
  return inner_->reprove_protected_resource(context, operation, arguments, confirmed);
}

tool::ToolResult WindowTargetingTool::call(const tool::CallContext& context, Json arguments) const {
  return resolve_window_target(context, std::move(arguments));
}

tool::ToolResult WindowTargetingTool::resolve_window_target(const tool::CallContext& context, Json arguments) const {
  // The pid of an element token, when the call names no pid of its own.
  // Calls through the pipeline have it settled at admission already.
  if (names_element_by_token_only(arguments)) {
    ElementTokenPidLookup lookup = element_token_resolver_->resolve_element_token_pid(arguments);
    if (!lookup.pid || !lookup.token_is_current) return steps::check_element_token_current(lookup);
    arguments["pid"] = *lookup.pid;
  }
  if (!arguments.is_object()) return inner_->call(context, std::move(arguments));

  const bool has_pid = window_target_key_present(arguments, "pid");
  const auto scope = arguments.find("scope");
  if (!has_pid && scope != arguments.end() && scope->is_string() && scope->get_ref<const std::string&>() == "desktop") {
    return inner_->call(context, std::move(arguments));
  }
  if (window_target_key_present(arguments, "window_id") || window_target_key_present(arguments, "element_token")) {
    return inner_->call(context, std::move(arguments));
  }

  // Only a JSON integer names a pid here; the tool reports any other form.
  const auto pid_value = arguments.find("pid");
  if (pid_value == arguments.end()) return inner_->call(context, std::move(arguments));
  std::int64_t pid = 0;
  if (pid_value->is_number_integer() && !pid_value->is_number_unsigned()) {
    pid = pid_value->get<std::int64_t>();
  } else if (pid_value->is_number_unsigned() &&
             pid_value->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX)) {
    pid = static_cast<std::int64_t>(pid_value->get<std::uint64_t>());
  } else {
    return inner_->call(context, std::move(arguments));
  }

  auto listed = list_windows_on_worker(window_lister_, static_cast<std::uint64_t>(pid), context.stop);
  if (!listed) return window_target_resolution_failed_refusal(pid, listed.error());

  std::vector<WindowCandidate> candidates;
  candidates.reserve(listed->size());
  std::unordered_set<std::uint64_t> seen_window_ids;
  for (WindowCandidate& candidate : *listed) {
    if (seen_window_ids.insert(candidate.window_id).second) candidates.push_back(std::move(candidate));
  }

  if (candidates.empty()) return window_target_not_found_refusal(pid);
  if (candidates.size() > 1) return ambiguous_window_target_refusal(pid, candidates);
  arguments["window_id"] = candidates.front().window_id;
  return inner_->call(context, std::move(arguments));
}

SnapshotStoreTokenPidResolver::SnapshotStoreTokenPidResolver(std::shared_ptr<const snapshot::SnapshotStore> store)
    : store_(std::move(store)) {}

ElementTokenPidLookup SnapshotStoreTokenPidResolver::resolve_element_token_pid(const Json& arguments) const {
  return store_->resolve_element_token_pid(arguments);
}

}  // namespace zor::driver::core::targeting
