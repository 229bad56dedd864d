#include "driver/core/script/host_operations.h"

#include <algorithm>
#include <condition_variable>
#include <limits>
#include <mutex>

#include "driver/core/script/driver_call.h"
#include "driver/core/steps/locate/checks.h"
#include "driver/core/steps/locate/locate.h"
#include "driver/core/steps/locate/matching.h"
#include "driver/core/steps/locate/rows.h"
#include "lib/unicode/unicode.h"
#include "driver/core/tool/element_description.h"

namespace zor::driver::core::script {

namespace locate = steps::locate;

namespace {

constexpr std::string_view kLaunchSuffix = "; launch it with zor.launch()";
// The keys a `find` row keeps of an element row, in this order.
constexpr std::string_view kFindRowKeys[] = {"element_token", "role", "label", "value", "enabled", "selected", "frame"};

bool is_in(std::string_view op, auto const& list) {
  return std::find(list.begin(), list.end(), op) != list.end();
}

std::string allowed_list() {
  std::string text;
  for (auto name : script_tools(contract::ScriptCall::action)) text += (text.empty() ? "" : ", ") + std::string(name);
  for (auto name : script_tools(contract::ScriptCall::read)) text += ", " + std::string(name);
  return text;
}

bool script_calls(std::string_view op, contract::ScriptCall call) {
  return contract::tool_fact(op, &contract::ToolFacts::script, contract::ScriptUse{}).call == call;
}

HostOperationError invalid(std::string message) { return locate::script_call_error(std::move(message), "invalid_args"); }

HostOperationError from_locate(locate::LocateError error) {
  return locate::script_call_error(std::move(error.message), error.code);
}

// A non-negative JSON integer, else nothing.
std::optional<std::uint64_t> non_negative_integer(const Json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(value.get<std::int64_t>());
  return std::nullopt;
}

// A JSON integer within the signed 64-bit range, else nothing.
std::optional<std::int64_t> signed_integer(const Json& value) {
  if (!value.is_number_integer()) return std::nullopt;
  if (value.is_number_unsigned() &&
      value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return std::nullopt;
  }
  return value.get<std::int64_t>();
}

const Json* member(const Json& object, std::string_view key) {
  auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

// A string member that is not blank, trimmed.
std::optional<std::string> text_member(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  std::string_view trimmed = unicode::trim_unicode_space(value->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

const Clock& context_clock(const ScriptCallContext& context) {
  return context.clock != nullptr ? *context.clock : system_clock();
}

// What the locator's nested reads run under: the script's operation, as a
// step of a script, in the run_script call's session.
struct LocateScope {
  tool::CallContext calling;
  locate::LocateCallContext call;
  locate::BatchContext batch;

  LocateScope(const ScriptCallContext& context, const tool::CallContext& operation,
              const pipeline::DriverContext& driver)
      : calling(operation), call{&driver, &calling, context.public_session_label} {
    calling.batch_step = true;
    // A script has no batch deadline of its own: the operation's stop
    // fires at its wall time.
    batch.deadline = Clock::Steady::max();
    batch.session = context.public_session_label;
  }
  LocateScope(const LocateScope&) = delete;
  LocateScope& operator=(const LocateScope&) = delete;
};

HostReply get_app(const ScriptCallContext& context, const tool::CallContext& operation,
                  const pipeline::DriverContext& driver, const Json& arguments) {
  locate::SearchTarget target;
  if (const Json* pid = member(arguments, "pid")) target.pid = signed_integer(*pid);
  if (const Json* id = member(arguments, "window_id")) target.window_id = non_negative_integer(*id);
  target.app = text_member(arguments, "app");
  target.window = text_member(arguments, "window");
  if (!target.pid && !target.window_id && !target.app && !target.window) {
    return invalid("getApp needs an app name, bundle id, pid or windowId");
  }
  std::uint64_t timeout_ms = 0;
  if (const Json* timeout = member(arguments, "timeout_ms")) {
    timeout_ms = std::min(non_negative_integer(*timeout).value_or(0), kGetAppMaxTimeoutMs);
  }
  const Clock& clock = context_clock(context);
  const Clock::Steady deadline = clock.now() + std::chrono::milliseconds(timeout_ms);
  LocateScope scope(context, operation, driver);
  for (;;) {
    auto windows = locate::resolve_search_windows(scope.call, target);
    if (windows) return locate::search_window_json(windows->front());
    locate::LocateError& failure = windows.error();
    const bool retry = failure.code != "lookup_failed" && clock.now() < deadline;
    if (retry && locate::pause_until(clock, clock.now() + kGetAppPollInterval, operation.stop)) continue;
    if (failure.code == "app_not_found") failure.message += kLaunchSuffix;
    return from_locate(std::move(failure));
  }
}

HostReply wait_for(const ScriptCallContext& context, const tool::CallContext& operation,
                   const pipeline::DriverContext& driver, const Json& arguments) {
  auto query = locate::parse_element_query(arguments, locate::kScriptCheckTimeoutMs);
  if (!query) return invalid(std::move(query.error()));
  LocateScope scope(context, operation, driver);
  auto outcome = locate::locate_element(scope.call, scope.batch, *query, locate::SearchTarget{});
  if (!outcome) {
    return locate::script_call_error(locate::format_element_row(*query) + " did not hold: " + outcome.error().message,
                                     outcome.error().code);
  }
  Json value = Json::object();
  value["ok"] = true;
  value["observed"] = outcome->description ? Json(*outcome->description) : Json(nullptr);
  value["waited_ms"] = static_cast<std::uint64_t>(std::max<std::int64_t>(outcome->elapsed.count(), 0));
  return value;
}

// The windows a find reads: the one named by pid and window_id alone, else
// every window the search resolves, the best first.
std::expected<std::vector<locate::SearchWindow>, locate::LocateError> find_search_windows(
    const locate::LocateCallContext& call, const locate::SearchTarget& target) {
  if (target.pid && target.window_id && !target.app && !target.window) {
    return std::vector<locate::SearchWindow>{locate::SearchWindow{std::nullopt, std::nullopt, *target.pid,
                                                                  *target.window_id, true}};
  }
  return locate::resolve_search_windows(call, target);
}

Json find_window_member(const locate::SearchWindow& window) {
  Json out = Json::object();
  out["window_id"] = window.window_id;
  out["title"] = window.title ? Json(*window.title) : Json(nullptr);
  return out;
}

HostReply find(const ScriptCallContext& context, const tool::CallContext& operation,
               const pipeline::DriverContext& driver, const Json& arguments) {
  Json args = arguments;
  std::optional<std::string> text_query;
  if (auto text = args.find("text"); text != args.end()) {
    if (text->is_string()) text_query = std::string(unicode::trim_unicode_space(text->get_ref<const std::string&>()));
    args.erase(text);
  }
  auto parsed = locate::parse_locator_query(args);
  if (!parsed) return invalid(std::move(parsed.error()));
  LocateScope scope(context, operation, driver);
  auto windows = find_search_windows(scope.call, parsed->target);
  if (!windows) return from_locate(std::move(windows.error()));
  locate::ElementLocator listing_query = parsed->locator;
  if (text_query) listing_query.text = *text_query;

  Json rows = Json::array();
  for (const locate::SearchWindow& window : *windows) {
    auto read = locate::read_window_elements(scope.call, scope.batch, window);
    if (!read) return from_locate(std::move(read.error()));
    const Json where = find_window_member(window);
    auto add = [&](Json row) {
      row["window"] = where;
      rows.push_back(std::move(row));
      return rows.size() < kFindRowLimit;
    };
    bool room = true;
    if (!text_query) {
      const std::span<const Json> elements(read->elements.data(), read->elements.size());
      locate::Candidates matches = locate::filter_elements_by_locator(elements, parsed->locator);
      if (parsed->locator.nth) {
        locate::Candidates chosen;
        if (*parsed->locator.nth < matches.size()) chosen.push_back(matches[*parsed->locator.nth]);
        matches = std::move(chosen);
      }
      for (const Json* element : matches) {
        if (!element->is_object()) continue;
        Json row = Json::object();
        for (std::string_view key : kFindRowKeys) {
          if (const Json* value = member(*element, key)) row[std::string(key)] = *value;
        }
        if (!(room = add(std::move(row)))) break;
      }
    }
    if (room) {
      locate::DisplayOnlyRows shown(read->markdown, listing_query);
      while (auto listed = shown.next()) {
        Json row = Json::object();
        for (auto& [key, value] : listed->items()) {
          if (!value.is_null()) row[key] = std::move(value);
        }
        if (!(room = add(std::move(row)))) break;
      }
    }
    if (!room) break;
  }
  return rows;
}

HostReply action_tool(ScriptCallContext& context, const tool::CallContext& operation,
                      const pipeline::DriverContext& driver, std::string_view op, Json args) {
  std::uint64_t timeout_ms = kActionTargetTimeoutMs;
  if (auto timeout = args.find("timeout_ms"); timeout != args.end()) {
    if (!timeout->is_null()) {
      auto ms = non_negative_integer(*timeout);
      if (!ms || *ms > kActionTargetMaxTimeoutMs) return invalid("`timeout_ms` must be an integer 0 to 10000");
      timeout_ms = *ms;
    }
    args.erase(timeout);
  }
  auto parsed = locate::parse_locator_query(args);
  if (!parsed) return invalid(std::move(parsed.error()));
  const locate::SearchTarget& target = parsed->target;
  const locate::ElementLocator& locator = parsed->locator;
  std::optional<Json> target_record;

  if (!locator.role && !locator.name) {
    // The call keeps its own target; a window named by app or title is
    // resolved to its pid and window_id.
    if (target.window_id || (!target.pid && !target.app && !target.window) || args.contains("element_token")) {
      if (target.pid) args["pid"] = *target.pid;
    } else {
      LocateScope scope(context, operation, driver);
      auto window = locate::resolve_single_window(scope.call, target);
      if (!window) return from_locate(std::move(window.error()));
      args["pid"] = window->pid;
      args["window_id"] = window->window_id;
    }
  } else {
    if (op == "drag") return invalid("drag takes coordinates, not a role/name target");
    for (const char* key : {"element_token", "x", "y"}) {
      if (args.contains(key)) {
        return locate::script_call_error("target by role/name OR by `" + std::string(key) + "`, not both",
                                         "invalid_args");
      }
    }
    LocateScope scope(context, operation, driver);
    auto found = locate::match_locator(locate::LocateRequest{scope.call, scope.batch, target, locator,
                                                             std::string(op), std::chrono::milliseconds(timeout_ms)});
    if (!found) return from_locate(std::move(found.error()));
    args["pid"] = found->window.pid;
    args["window_id"] = found->window.window_id;
    const Json* token = found->element.is_object() ? member(found->element, "element_token") : nullptr;
    args["element_token"] = token != nullptr && token->is_string() ? *token : Json("");
    Json record = Json::object();
    record["window"] = locate::search_window_json(found->window);
    record["element"] = tool::describe_element(found->element);
    target_record = std::move(record);
  }

  HostReply reply = call_script_tool(context, operation, driver, std::string(op), std::move(args));
  if (target_record) {
    if (auto* value = std::get_if<Json>(&reply); value != nullptr && value->is_object()) {
      (*value)["target"] = std::move(*target_record);
    }
  }
  return reply;
}

}  // namespace

std::span<const std::string_view> script_tools(contract::ScriptCall call) {
  static const auto lists = [] {
    std::array<std::vector<std::string_view>, 3> out;
    std::array<std::vector<std::pair<std::uint8_t, std::string_view>>, 3> placed;
    for (const contract::ToolFacts& facts : contract::all_tool_facts()) {
      placed[static_cast<std::size_t>(facts.script.value.call)].emplace_back(facts.script.value.place, facts.name);
    }
    for (std::size_t kind = 0; kind < placed.size(); ++kind) {
      std::ranges::sort(placed[kind]);
      for (const auto& [place, name] : placed[kind]) out[kind].push_back(name);
    }
    return out;
  }();
  if (call == contract::ScriptCall::none) return {};
  return lists[static_cast<std::size_t>(call)];
}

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
  if (!special && !script_calls(op, contract::ScriptCall::action) && !script_calls(op, contract::ScriptCall::read)) {
    return locate::script_call_error("`" + std::string(op) + "` is not available to scripts; allowed: " + allowed_list(),
                                     "not_allowed");
  }
  return std::nullopt;
}

HostReply script_sleep(const ScriptCallContext& context, const tool::CallContext& operation, const Json& arguments) {
  const Clock& clock = context_clock(context);
  std::uint64_t ms = 0;
  if (const Json* given = locate::script_ms_argument(arguments)) ms = non_negative_integer(*given).value_or(0);
  Clock::Steady now = clock.now();
  // Past the wall time (or too far to represent): sleep to the wall time.
  bool beyond = ms > static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                         context.deadline > now ? context.deadline - now : Clock::Steady::duration::zero())
                                                     .count());
  Clock::Steady until = beyond ? context.deadline : now + std::chrono::milliseconds(ms);
  if (until > now) locate::pause_until(clock, until, operation.stop);
  if (beyond) return locate::script_call_error("the script's wall-time limit was reached during sleep", "timeout");
  return Json(nullptr);
}

HostReply script_driver_bridge(ScriptCallContext& context, const tool::CallContext& operation,
                               const pipeline::DriverContext& driver, std::string_view op, const Json& arguments) {
  Json args = arguments;
  if (auto refused = check_script_request(context, op, args)) return *refused;
  if (op == "sleep") return script_sleep(context, operation, args);
  if (op == "get_app") return get_app(context, operation, driver, args);
  if (op == "wait_for") return wait_for(context, operation, driver, args);
  if (op == "find") return find(context, operation, driver, args);
  if (script_calls(op, contract::ScriptCall::read)) return call_script_tool(context, operation, driver, std::string(op), std::move(args));
  return action_tool(context, operation, driver, op, std::move(args));
}

}  // namespace zor::driver::core::script
