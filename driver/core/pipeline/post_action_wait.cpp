#include "driver/core/pipeline/post_action_wait.h"

#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "driver/contract/facts/tool_facts.h"
#include "driver/core/args/action_target.h"
#include "driver/core/args/readers.h"
#include "driver/core/hints/batching_hint.h"
#include "driver/core/hints/recovery_hint.h"
#include "driver/core/home/environment.h"
#include "driver/core/pipeline/admission.h"
#include "driver/core/pipeline/pipeline.h"
#include "driver/core/snapshot/element_token.h"
#include "driver/core/snapshot/snapshot_store.h"
#include "driver/core/snapshot/store_registry.h"
#include "lib/text/number_text.h"
#include "lib/unicode/unicode.h"

namespace zor::driver::core::pipeline {
// Named rather than anonymous: the library is built as one unit.
namespace post_action_steps {

constexpr std::string_view kWindowIdName = "window_id";
constexpr std::string_view kWindowIdSuffix = "_window_id";

bool names_window_id(std::string_view name) {
  return name == kWindowIdName || (name.size() > 9 && name.ends_with(kWindowIdSuffix));
}

// Unsigned decimal digits only (no sign, no blanks), within 64 bits.
std::optional<std::uint64_t> window_id_digits(std::string_view text) {
  if (text.starts_with('+')) {
    return std::nullopt;
  }
  return zor::text::parse_u64_decimal(text);
}

Json member_copy_or_null(const Json& arguments, std::string_view key) {
  if (!arguments.is_object()) {
    return nullptr;
  }
  const auto found = arguments.find(key);
  return found == arguments.end() ? Json(nullptr) : *found;
}

// A JSON integer that fits a signed 64-bit value (negative ones included).
std::optional<std::int64_t> signed_integer(const Json& value) {
  if (value.is_number_unsigned()) {
    const auto unsigned_value = value.get<std::uint64_t>();
    if (unsigned_value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(unsigned_value);
  }
  if (value.is_number_integer()) {
    return value.get<std::int64_t>();
  }
  return std::nullopt;
}

hints::FastPathMode fast_path_mode(const DriverContext& driver) {
  if (driver.fast_path == nullptr) {
    return hints::fast_path_enabled();
  }
  return driver.fast_path->enabled(driver.environment != nullptr ? *driver.environment
                                                                 : home::process_environment());
}

}  // namespace post_action_steps


void coerce_string_window_ids(Json& value) {
  std::vector<Json*> pending{&value};
  while (!pending.empty()) {
    Json* current = pending.back();
    pending.pop_back();
    if (current->is_array()) {
      for (Json& element : *current) {
        if (element.is_structured()) {
          pending.push_back(&element);
        }
      }
      continue;
    }
    if (!current->is_object()) {
      continue;
    }
    for (auto member = current->begin(); member != current->end(); ++member) {
      Json& item = member.value();
      if (post_action_steps::names_window_id(member.key())) {
        if (item.is_string()) {
          const std::string_view text = unicode::trim_unicode_space(item.get_ref<const std::string&>());
          const auto digits = post_action_steps::window_id_digits(text);
          if (digits) {
            item = *digits;
          }
        }
        // A window id member is never walked into, whatever it holds.
        continue;
      }
      if (item.is_structured()) {
        pending.push_back(&item);
      }
    }
  }
}

Json post_action_target_object(const Json& arguments) {
  return Json{{"pid", post_action_steps::member_copy_or_null(arguments, "pid")},
              {"window_id", post_action_steps::member_copy_or_null(arguments, "window_id")}};
}

bool is_post_action_observed_tool(std::string_view canonical_name) {
  return contract::tool_fact(canonical_name, &contract::ToolFacts::read_after_action, false);
}

std::optional<ObservationTarget> resolve_post_action_observation_target(const Json& arguments,
                                                                        hints::FastPathMode mode,
                                                                        const snapshot::SnapshotStore* store) {
  if (mode != hints::FastPathMode::on || !arguments.is_object()) {
    return std::nullopt;
  }
  std::optional<std::int32_t> pid;
  if (const auto found = arguments.find("pid"); found != arguments.end()) {
    if (const auto value = post_action_steps::signed_integer(*found)) {
      // The low 32 bits, as the desktop's pids travel.
      pid = static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(*value)));
    }
  }
  if (pid) {
    if (const auto found = arguments.find("window_id"); found != arguments.end()) {
      if (const auto window_id = args::json_non_negative_integer(&*found)) {
        return ObservationTarget{*pid, *window_id};
      }
    }
  }
  const auto token = arguments.find("element_token");
  if (store == nullptr || token == arguments.end() || !token->is_string()) {
    return std::nullopt;
  }
  const auto parsed = snapshot::parse_element_token(token->get_ref<const std::string&>());
  const auto* full = std::get_if<snapshot::FullElementToken>(&parsed);
  if (full == nullptr) {
    return std::nullopt;
  }
  const auto window = store->live_row_window(full->snapshot_number, full->row);
  if (!window) {
    return std::nullopt;
  }
  return ObservationTarget{window->pid, window->window_id};
}

std::expected<contract::ToolResult, Cancelled> call_tool_with_post_action_wait(const DriverContext& driver,
                                                                               ToolCallRequest request,
                                                                               tool::CallContext context) {
  // 1. to 5. What the call aims at, from the working arguments.
  coerce_string_window_ids(request.arguments);
  const args::ActionTargetSummary target = args::parse_action_target(request.arguments);
  const Json target_object = post_action_target_object(request.arguments);
  std::optional<std::string> session_label;
  if (const Json* session = find_member(request.arguments, "session"); session != nullptr && session->is_string()) {
    session_label = session->get<std::string>();
  }
  const bool in_batch = context.batch_step;
  const std::string canonical(canonical_tool_name(request.tool_name));

  // 6. The window to read afterwards, resolved before the tool runs so that
  // an element token is read against the store as the call found it.
  hints::FastPathMode mode = hints::FastPathMode::off;
  std::optional<ObservationTarget> observe;
  if (!in_batch && is_post_action_observed_tool(canonical)) {
    mode = post_action_steps::fast_path_mode(driver);
    if (mode == hints::FastPathMode::on && request.arguments.is_object()) {
      const std::shared_ptr<snapshot::SnapshotStore> store =
          request.arguments.contains("element_token")
              ? snapshot::registered_snapshot_store(context.connection_key_or_legacy())
              : nullptr;
      observe = resolve_post_action_observation_target(request.arguments, mode, store.get());
    }
  }

  std::optional<ToolCallRequest> observation;
  std::optional<tool::CallContext> observation_context;
  if (observe) {
    observation.emplace();
    observation->tool_name = "get_window_state";
    observation->authority = request.authority;
    observation->options = request.options;
    observation->bound_session = request.bound_session;
    observation->transport_label = request.transport_label;
    observation_context = context;
  }

  // 7. The call.
  auto result = run_tool_call_pipeline(driver, std::move(request), std::move(context));
  if (!result) {
    return std::unexpected(result.error());
  }

  // 8. The follow-up read, after a result that is not an error.
  if (observe && !result->is_error.value_or(false)) {
    Json arguments = Json::object();
    arguments["pid"] = observe->pid;
    arguments["window_id"] = observe->window_id;
    arguments["since"] = "latest";
    if (session_label) {
      arguments["session"] = *session_label;
    }
    observation->arguments = std::move(arguments);
    auto read = call_tool_with_post_action_wait(driver, std::move(*observation), std::move(*observation_context));
    if (!read) {
      return std::unexpected(read.error());
    }
    hints::apply_fast_path_delta(*result, std::move(*read), mode);
  }

  // 9. and 10. Advice.
  hints::attach_recovery_hint(canonical, target, *result);
  hints::ConsecutiveActionCounts& counts =
      driver.batching != nullptr ? *driver.batching : hints::consecutive_action_counts();
  const std::optional<std::string_view> label =
      session_label ? std::optional<std::string_view>(*session_label) : std::nullopt;
  counts.attach_batching_hint(canonical, label, in_batch, target_object, *result);
  return result;
}

}  // namespace zor::driver::core::pipeline
