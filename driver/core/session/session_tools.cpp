#include "driver/core/session/session_tools.h"

#include <algorithm>
#include <array>
#include <expected>
#include <limits>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "common/int128.h"
#include "driver/contract/cursor/records.h"
#include "driver/contract/inputs/cursor_selection.h"
#include "driver/contract/inputs/session.h"
#include "driver/contract/outputs/session.h"
#include "driver/contract/reading.h"
#include "driver/contract/tool_result.h"
#include "driver/core/args/session_binding.h"
#include "driver/core/authz/session_queries.h"
#include "driver/core/session/admission.h"
#include "driver/core/session/runtime_namespace.h"
#include "driver/core/session/status.h"

namespace zor::driver::core::session {
namespace {

using contract::Read;
using contract::Record;
using contract::Unknown;
namespace fields = contract::fields;

constexpr std::string_view kNoImplicitSessionText = "no implicit session is attached to this transport";
constexpr std::string_view kNotVisibleText = "session is not visible to this transport";
constexpr std::string_view kLeaseRequiredText = "list_sessions requires an authenticated transport lease";
constexpr std::string_view kInvalidLimitText = "list_sessions.limit must be from 1 to 100";
constexpr std::string_view kInvalidCursorText = "list_sessions.cursor is invalid";
constexpr std::string_view kNoLabelText =
    "end_session requires an attached implicit session or a non-empty `session` label.";
constexpr std::string_view kCleanupPendingText =
    "Session is ending after its in-flight action completes; retry end_session for final cleanup status.";
constexpr std::string_view kCleanupPartialText =
    "Session ended, but one or more cleanup hooks failed; retry end_session.";

struct GetSessionInput {
  std::optional<std::string> session;
};
struct EndSessionInput {
  std::optional<std::string> session;
};
struct ListSessionsInput {
  std::optional<std::uint32_t> limit;
  std::optional<std::string> cursor;
};

const Record<GetSessionInput>& get_session_input() {
  static const Record<GetSessionInput> record(
      "GetSessionInput", {fields::optional("session", &GetSessionInput::session, contract::read_string)},
      {.unknown = Unknown::skip, .array_form = false});
  return record;
}

const Record<EndSessionInput>& end_session_input() {
  static const Record<EndSessionInput> record(
      "EndSessionInput", {fields::optional("session", &EndSessionInput::session, contract::read_string)},
      {.unknown = Unknown::skip, .array_form = false});
  return record;
}

const Record<ListSessionsInput>& list_sessions_input() {
  static const Record<ListSessionsInput> record(
      "ListSessionsInput",
      {fields::optional("limit", &ListSessionsInput::limit, contract::read_u32),
       fields::optional("cursor", &ListSessionsInput::cursor, contract::read_string)},
      {.unknown = Unknown::skip, .array_form = false});
  return record;
}

const std::string* non_empty_text(const Json& arguments, std::string_view key) {
  if (!arguments.is_object()) {
    return nullptr;
  }
  const auto found = arguments.find(key);
  if (found == arguments.end() || !found->is_string()) {
    return nullptr;
  }
  const std::string& text = found->get_ref<const std::string&>();
  return text.empty() ? nullptr : &text;
}

// A label text that names a session: not empty, not "default".
const std::string* session_text(const Json& arguments, std::string_view key) {
  const std::string* text = non_empty_text(arguments, key);
  return text != nullptr && *text != "default" ? text : nullptr;
}

// Copies the status of the label's entry when it is live and owned by
// `transport`, under one hold of the lock.
std::optional<SessionStatus> visible_session_status(SessionRegistry& registry, std::string_view label,
                                                    std::string_view transport) {
  auto sessions = registry.lock();
  const LiveSession* live = sessions.find_live(label);
  if (live == nullptr || live->owner != transport) {
    return std::nullopt;
  }
  return session_status_from_entry(label, *live, registry.clock());
}

tool::ToolResult get_session(SessionRegistry& registry, const Json& arguments) {
  if (auto read = get_session_input().read(session_tool_input(arguments)); !read) {
    return session_invalid_arguments(kGetSessionTool, read.error());
  }
  const auto label = lifecycle_session_label(arguments);
  if (!label) {
    return session_code_refusal("session_not_started", kNoImplicitSessionText);
  }
  const std::string transport = session_caller_transport(arguments, *label);
  auto status = visible_session_status(registry, *label, transport);
  if (!status) {
    return session_code_refusal("session_not_started", kNotVisibleText);
  }
  auto output = session_output_from_status(registry, std::move(*status));
  return contract::tool_result_set_structured(contract::tool_result_text("Session is active."),
                                              write_session_output_json(output));
}

struct ListedRow {
  Clock::Steady started;
  SessionStatus status;
};

tool::ToolResult list_sessions(SessionRegistry& registry, const Json& arguments) {
  auto read = list_sessions_input().read(session_tool_input(arguments));
  if (!read) {
    return session_invalid_arguments(kListSessionsTool, read.error());
  }
  const std::string* lease = non_empty_text(arguments, "_transport_session_id");
  if (lease == nullptr) {
    return session_code_refusal("transport_lease_required", kLeaseRequiredText);
  }
  const std::uint32_t limit = read->limit.value_or(contract::inputs::kListSessionsDefaultLimit);
  if (limit < 1 || limit > contract::inputs::kListSessionsMaxLimit) {
    return session_code_refusal("invalid_limit", kInvalidLimitText);
  }
  std::uint64_t offset = 0;
  if (read->cursor) {
    auto position = parse_list_sessions_cursor(*read->cursor);
    if (!position) {
      return session_code_refusal("invalid_cursor", kInvalidCursorText);
    }
    offset = *position;
  }

  std::vector<ListedRow> rows;
  {
    auto sessions = registry.lock();
    for (const auto& [label, entry] : sessions.sessions()) {
      const LiveSession* live = entry.live();
      if (live == nullptr || live->owner != *lease) {
        continue;
      }
      rows.push_back(ListedRow{live->bound_at, session_status_from_entry(label, *live, registry.clock())});
    }
    std::sort(rows.begin(), rows.end(), [](const ListedRow& a, const ListedRow& b) {
      if (a.started != b.started) {
        return a.started < b.started;
      }
      return a.status.label < b.status.label;
    });
  }

  // Exact arithmetic: a cursor near 2^64 - 1 plus the limit must not wrap.
  const auto total = static_cast<UInt128>(rows.size());
  const UInt128 stop = static_cast<UInt128>(offset) + limit;
  const UInt128 end = std::min(stop, total);
  contract::outputs::ListSessionsOutput output;
  for (UInt128 position = offset; position < end; ++position) {
    output.sessions.push_back(
        session_output_from_status(registry, std::move(rows[static_cast<std::size_t>(position)].status)));
  }
  if (stop < total) {
    output.next_cursor = "o:" + std::to_string(static_cast<std::uint64_t>(stop));
  }
  return contract::tool_result_set_structured(
      contract::tool_result_text(std::to_string(output.sessions.size()) + " visible session(s)."),
      contract::outputs::to_json(output));
}

// How far an ended session's cleanup has come when it is not complete.
struct CleanupState {
  bool in_progress = false;
  std::vector<CleanupHookFailure> failures;
};

std::optional<CleanupState> incomplete_cleanup(SessionRegistry& registry, std::string_view label) {
  auto sessions = registry.lock();
  const EndedSession* ended = sessions.find_ended(label);
  if (ended == nullptr || !ended->cleanup) {
    return std::nullopt;  // gone, live again, or nothing left to clean up
  }
  const SessionCleanupState& state = *ended->cleanup;
  if (state.hooks.size() == state.done_ids.size()) {
    return std::nullopt;
  }
  return CleanupState{state.running, state.failures};
}

tool::ToolResult cleanup_refusal(std::string_view shown_label, const CleanupState& state) {
  Json failed = Json::array();
  for (const auto& failure : state.failures) {
    // The hook's own text may carry what the session touched: never shown.
    failed.push_back(Json{{"hook", failure.hook}, {"error", "cleanup failed"}});
  }
  Json structured = Json::object();
  structured["code"] = state.in_progress ? "session_cleanup_pending" : "session_cleanup_partial";
  structured["session"] = shown_label;
  structured["cleanup_complete"] = false;
  structured["cleanup_in_progress"] = state.in_progress;
  structured["failed_hooks"] = std::move(failed);
  return contract::tool_result_set_structured(
      contract::tool_error_result_from_str(state.in_progress ? kCleanupPendingText : kCleanupPartialText),
      std::move(structured));
}

tool::ToolResult end_session(SessionRegistry& registry, const Json& arguments) {
  const auto label = lifecycle_session_label(arguments);
  if (!label) {
    return contract::tool_error_result_from_str(kNoLabelText);
  }
  if (auto read = end_session_input().read(session_tool_input(arguments)); !read) {
    return session_invalid_arguments(kEndSessionTool, read.error());
  }
  const std::string transport = session_caller_transport(arguments, *label);

  // The label the refusal shows has no "implicit" fallback; the success's
  // has.
  const std::string* public_argument = non_empty_text(arguments, "_public_session_label");
  const std::string refusal_label =
      public_argument != nullptr ? *public_argument : std::string(public_session_label(*label));

  bool visible = false;
  {
    auto sessions = registry.lock();
    if (const SessionEntry* entry = sessions.find(*label)) {
      if (const LiveSession* live = entry->live()) {
        visible = live->owner == transport;
      } else {
        visible = entry->ended()->owner && *entry->ended()->owner == transport;
      }
    }
  }

  if (visible) {
    end_registered_session(registry, *label, transport);
    if (!registry.session_is_ended(*label)) {
      return cleanup_refusal(refusal_label, CleanupState{true, {}});
    }
    if (auto incomplete = incomplete_cleanup(registry, *label)) {
      return cleanup_refusal(refusal_label, *incomplete);
    }
  }

  // Ended, or not visible (unknown, another transport's): a label the
  // caller cannot see answers the same success with nothing ended, so the
  // caller learns nothing about sessions that are not its own.
  std::string shown;
  if (public_argument != nullptr) {
    shown = *public_argument;
  } else if (session_text(arguments, "session") != nullptr) {
    shown = std::string(public_session_label(*label));
  } else {
    shown = "implicit";
  }
  contract::outputs::EndSessionOutput output{shown, false};
  return contract::tool_result_set_structured(contract::tool_result_text("\u2705 Session '" + shown + "' ended."),
                                              contract::outputs::to_json(output));
}

// ---- start_session ------------------------------------------------------------

constexpr std::string_view kStartNoLabelText =
    "start_session requires an authenticated transport lease or a non-empty `session` label.";
constexpr std::string_view kCaptureScopeNotTextText = "start_session.capture_scope must be one of: auto, window, desktop.";
constexpr std::string_view kCursorMotionNotObjectText = "start_session.cursor_motion must be an object.";
constexpr std::string_view kPolicyPrecheckConflictText = "session already uses a different deprecated capture policy";

struct StartSessionInput {
  std::optional<std::string> session;
  std::optional<contract::inputs::CaptureScope> capture_scope;
  std::optional<contract::cursor::CursorThemeSelection> cursor_theme;
  std::optional<contract::inputs::CursorMotionSelection> cursor_motion;
  std::optional<contract::inputs::CursorBadgeSelection> cursor_badge;
};

const Record<StartSessionInput>& start_session_input() {
  static const Record<StartSessionInput> record(
      "StartSessionInput",
      {fields::optional("session", &StartSessionInput::session, contract::read_string),
       fields::optional("capture_scope", &StartSessionInput::capture_scope,
                        contract::read_enum<contract::inputs::CaptureScope>),
       fields::optional("cursor_theme", &StartSessionInput::cursor_theme, contract::cursor::read_cursor_theme_selection),
       fields::optional("cursor_motion", &StartSessionInput::cursor_motion,
                        contract::inputs::read_cursor_motion_selection),
       fields::optional("cursor_badge", &StartSessionInput::cursor_badge,
                        contract::inputs::read_cursor_badge_selection)},
      {.unknown = Unknown::skip, .array_form = false});
  return record;
}

std::optional<CaptureScope> capture_scope_of_name(std::string_view name) {
  if (name == "auto") return CaptureScope::automatic;
  if (name == "window") return CaptureScope::window;
  if (name == "desktop") return CaptureScope::desktop;
  return std::nullopt;
}

contract::inputs::CaptureScope contract_capture_scope(CaptureScope scope) {
  switch (scope) {
    case CaptureScope::window:
      return contract::inputs::CaptureScope::window;
    case CaptureScope::desktop:
      return contract::inputs::CaptureScope::desktop;
    case CaptureScope::automatic:
      break;
  }
  return contract::inputs::CaptureScope::auto_;
}

template <std::size_t N>
std::string joined_names(const std::array<std::string_view, N>& names) {
  std::string out;
  for (const auto name : names) {
    if (!out.empty()) out += ", ";
    out += name;
  }
  return out;
}

tool::ToolResult structured_refusal(std::string message, Json structured) {
  return contract::tool_result_set_structured(contract::tool_error_result_from_string(std::move(message)),
                                              std::move(structured));
}

// Steps 2 and 3: the capture scope and the motion's style and timing, on the
// arguments as received. Answers the requested scope when one was given.
std::expected<std::optional<CaptureScope>, tool::ToolResult> check_start_arguments(const Json& arguments) {
  std::optional<CaptureScope> requested;
  if (const Json* scope = find_member(arguments, "capture_scope")) {
    if (!scope->is_string()) {
      return std::unexpected(session_code_refusal("invalid_capture_scope", kCaptureScopeNotTextText));
    }
    const std::string& name = scope->get_ref<const std::string&>();
    requested = capture_scope_of_name(name);
    if (!requested) {
      Json structured = Json::object();
      structured["code"] = "invalid_capture_scope";
      structured["capture_scope"] = name;
      return std::unexpected(structured_refusal(
          "invalid capture_scope '" + name + "'; expected auto, window, or desktop", std::move(structured)));
    }
  }
  const Json* motion = find_member(arguments, "cursor_motion");
  if (motion != nullptr && !motion->is_null()) {
    if (!motion->is_object()) {
      return std::unexpected(session_code_refusal("invalid_cursor_motion", kCursorMotionNotObjectText));
    }
    using StyleNames = contract::EnumNames<contract::cursor::CursorMotionStyle>;
    using TimingNames = contract::EnumNames<contract::cursor::CursorMotionTiming>;
    const Json* style = find_member(*motion, "style");
    if (style != nullptr && !style->is_null() &&
        !(style->is_string() && contract::cursor::read_cursor_motion_style(*style).has_value())) {
      return std::unexpected(session_code_refusal(
          "invalid_cursor_motion", "invalid cursor_motion.style " + style->dump() + "; expected one of " +
                                       joined_names(StyleNames::values)));
    }
    const Json* timing = find_member(*motion, "timing");
    if (timing != nullptr && !timing->is_null()) {
      const bool known = timing->is_string() && std::ranges::find(TimingNames::values,
                                                                  timing->get_ref<const std::string&>()) !=
                                                    TimingNames::values.end();
      if (!known) {
        return std::unexpected(session_code_refusal(
            "invalid_cursor_motion", "invalid cursor_motion.timing " + timing->dump() + "; expected one of " +
                                         joined_names(TimingNames::values)));
      }
    }
  }
  return requested;
}

// `_session_idle_ttl_ms` when it is an integer above zero: whole seconds
// plus the remaining milliseconds, saturating at the longest span a
// duration holds.
std::optional<Duration> idle_ttl_of(const Json& arguments) {
  const Json* value = find_member(arguments, "_session_idle_ttl_ms");
  if (value == nullptr || !value->is_number_integer()) {
    return std::nullopt;
  }
  if (value->is_number_unsigned() ? value->get<std::uint64_t>() == 0 : value->get<std::int64_t>() <= 0) {
    return std::nullopt;
  }
  const std::uint64_t ms = value->get<std::uint64_t>();
  constexpr auto kLongestSeconds =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(Duration::max()).count() - 1);
  if (ms / 1000 >= kLongestSeconds) {
    return std::chrono::duration_cast<Duration>(std::chrono::seconds(kLongestSeconds));
  }
  return std::chrono::duration_cast<Duration>(std::chrono::seconds(ms / 1000)) +
         std::chrono::duration_cast<Duration>(std::chrono::milliseconds(ms % 1000));
}

tool::ToolResult session_unavailable() { return session_code_refusal("session_unavailable", kSessionUnavailableText); }

tool::ToolResult start_session(SessionRegistry& registry, const Json& arguments) {
  // 1. The label.
  const auto label = lifecycle_session_label(arguments);
  if (!label) {
    return contract::tool_error_result_from_str(kStartNoLabelText);
  }
  // 2. and 3. What the read below would accept but the tool does not.
  auto checked = check_start_arguments(arguments);
  if (!checked) {
    return std::move(checked.error());
  }
  const std::optional<CaptureScope> requested = *checked;
  // 4. The input record.
  auto input = start_session_input().read(session_tool_input(arguments));
  if (!input) {
    return session_invalid_arguments(kStartSessionTool, input.error());
  }
  // 5. The internal arguments and the caller's kinds.
  const std::string* public_argument = non_empty_text(arguments, "_public_session_label");
  std::optional<std::string_view> public_label;
  if (public_argument != nullptr) {
    public_label = *public_argument;
  }
  const std::string transport = session_caller_transport(arguments, *label);
  const std::optional<Duration> idle_ttl = idle_ttl_of(arguments);
  const auto [transport_kind, client_kind] = args::transport_kind_of_session_id(transport);

  // 6. A stored policy that differs, before anything changes.
  if (requested) {
    if (auto stored = registry.session_capture_scope(*label); stored && stored->requested_scope != *requested) {
      Json structured = Json::object();
      structured["code"] = "session_policy_conflict";
      structured["capture_scope"] = capture_scope_name(stored->requested_scope);
      structured["requested_capture_scope"] = capture_scope_name(*requested);
      return structured_refusal(std::string(kPolicyPrecheckConflictText), std::move(structured));
    }
  }

  // 7. First admission.
  std::uint8_t first = binding_code::create;
  {
    auto sessions = registry.lock();
    const authz::BindingClass bound = authz::classify_session_binding(sessions, *label, transport, true);
    if (bound.refused) {
      return session_unavailable();
    }
    first = bound.code;
  }
  // 8. An ended session's cleanup completes before it is revived.
  if (first == binding_code::revive && !registry.run_session_cleanup_hooks(*label).cleanup_complete) {
    return session_unavailable();
  }
  // 9. Second admission and the registration, one hold of the lock.
  bool revived = false;
  {
    auto sessions = registry.lock();
    const authz::BindingClass bound = authz::classify_session_binding(sessions, *label, transport, true);
    if (bound.refused) {
      return session_unavailable();
    }
    if (bound.code == binding_code::revive && authz::ended_session_has_record(sessions, *label)) {
      return session_unavailable();
    }
    if (!sessions.bind_session_call(bound.code, *label, public_label, transport, !public_label.has_value(),
                                    transport_kind, client_kind, idle_ttl)) {
      return session_unavailable();
    }
    revived = bound.code == binding_code::revive;
  }

  // 10. The capture policy, with the registry lock released.
  CaptureScope scope = CaptureScope::automatic;
  if (requested) {
    const CaptureScopeOutcome stored = registry.set_session_capture_scope(*label, *requested);
    switch (stored.outcome) {
      case CaptureScopeStore::ended: {
        Json structured = Json::object();
        structured["code"] = "session_ended";
        structured["session"] = *label;
        return structured_refusal("session '" + *label + "' could not be revived", std::move(structured));
      }
      case CaptureScopeStore::conflict: {
        const std::string_view held = capture_scope_name(stored.record.requested_scope);
        Json structured = Json::object();
        structured["code"] = "session_policy_conflict";
        structured["session"] = *label;
        structured["capture_scope"] = held;
        structured["requested_capture_scope"] = capture_scope_name(*requested);
        return structured_refusal("session '" + *label + "' already uses capture_scope='" + std::string(held) +
                                      "'; capture scope is immutable until the session ends",
                                  std::move(structured));
      }
      case CaptureScopeStore::stored:
      case CaptureScopeStore::unchanged:
        scope = stored.record.requested_scope;
        break;
    }
  } else if (auto stored = registry.session_capture_scope(*label)) {
    scope = stored->requested_scope;
  }

  // 11. Success.
  if (revived) {
    registry.notify_session_start_hooks(*label, transport);
  }
  const bool desktop = scope == CaptureScope::desktop;
  contract::outputs::StartSessionOutput output;
  if (public_argument != nullptr) {
    output.session = *public_argument;
  } else if (session_text(arguments, "session") != nullptr) {
    output.session = std::string(public_session_label(*label));
  } else {
    output.session = "implicit";
  }
  output.capture_scope = contract_capture_scope(scope);
  output.effective_scope = desktop ? contract::outputs::EffectiveScope::desktop : contract::outputs::EffectiveScope::window;
  output.desktop_capture_authorized = desktop;
  output.desktop_unlocked = desktop;
  output.active = true;
  output.revived = revived;
  output.cursor_motion = std::move(input->cursor_motion);
  output.cursor_badge = std::move(input->cursor_badge);

  std::string text = "\u2705 Session '";
  text += public_argument != nullptr ? *public_argument : std::string("implicit");
  text += "' is active";
  if (requested) {
    text += " with deprecated capture_scope compatibility";
  }
  text += ".";
  return contract::tool_result_set_structured(contract::tool_result_text(std::move(text)),
                                              contract::outputs::to_json(output));
}

// One definition per tool name for the life of the process, shared by
// every tool object of that name.
tool::LazyToolDefinition& definition_cell(std::string_view name) {
  static std::mutex mutex;
  static auto* cells = new std::map<std::string, tool::LazyToolDefinition, std::less<>>;
  std::lock_guard lock(mutex);
  return (*cells)[std::string(name)];
}

}  // namespace

std::optional<std::string> lifecycle_session_label(const Json& arguments) {
  for (const std::string_view key : {std::string_view("session"), std::string_view("_session_id")}) {
    if (const std::string* text = session_text(arguments, key)) {
      return *text;
    }
  }
  return std::nullopt;
}

std::string session_caller_transport(const Json& arguments, std::string_view label) {
  if (const std::string* transport = non_empty_text(arguments, "_transport_session_id")) {
    return *transport;
  }
  return std::string(label);
}

Json session_tool_input(const Json& arguments) {
  if (!arguments.is_object()) {
    return arguments;
  }
  Json copy = Json::object();
  for (auto member = arguments.begin(); member != arguments.end(); ++member) {
    if (!member.key().starts_with('_')) {
      copy[member.key()] = member.value();
    }
  }
  return copy;
}

tool::ToolResult session_invalid_arguments(std::string_view tool, std::string_view detail) {
  return contract::invalid_arguments_result(tool, detail);
}

tool::ToolResult session_code_refusal(std::string_view code, std::string_view message) {
  Json structured = Json::object();
  structured["code"] = code;
  return contract::tool_result_set_structured(contract::tool_error_result_from_str(message), std::move(structured));
}

std::optional<std::uint64_t> parse_list_sessions_cursor(std::string_view cursor) {
  if (!cursor.starts_with("o:")) {
    return std::nullopt;
  }
  std::string_view digits = cursor.substr(2);
  if (digits.starts_with('+')) {
    digits.remove_prefix(1);
  }
  if (digits.empty()) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
      return std::nullopt;
    }
    value = value * 10 + digit;
  }
  return value;
}

void end_registered_session(SessionRegistry& registry, std::string_view label,
                            std::optional<std::string_view> owner) {
  if (label.empty() || label == "default") {
    return;
  }
  if (owner) {
    auto sessions = registry.lock();
    const LiveSession* live = sessions.find_live(label);
    if (live != nullptr && live->owner != *owner) {
      return;  // another transport's session
    }
  }
  // Under the lifecycle and registry locks the registry ends a matching live
  // entry (or marks it ending while calls are in flight, the last call's
  // release finishing the end) and retries the cleanup of a matching ended
  // one; its cleanup hooks run after both locks are released.
  registry.finish_session_end(label, 0, true, owner, std::nullopt);
}

const tool::ToolDefinition& SessionTool::definition() const {
  return definition_cell(name_).get(
      [this] { return tool::definition_from_contract(tool::process_contract_catalog(), name_); });
}

tool::ToolResult StartSessionTool::call(const tool::CallContext&, Json arguments) const {
  return start_session(registry_, arguments);
}

tool::ToolResult GetSessionTool::call(const tool::CallContext&, Json arguments) const {
  return get_session(registry_, arguments);
}

tool::ToolResult ListSessionsTool::call(const tool::CallContext&, Json arguments) const {
  return list_sessions(registry_, arguments);
}

tool::ToolResult EndSessionTool::call(const tool::CallContext&, Json arguments) const {
  return end_session(registry_, arguments);
}

}  // namespace zor::driver::core::session
