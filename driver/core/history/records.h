#pragma once

// The computer history's records: one `HistoryEvent` per session start or
// end, action start or completion, history read, control operation or writer
// health report, each a CloudEvents 1.0 event in structured JSON form.
//
// A record is built to be safe to keep: no tool arguments, no screen or text
// content, no session label in the clear. Every record must pass the
// acceptance rules below before it may leave the process; the producer drops
// (and counts) one that does not.
//
// The values are kept as text, as they will be written, so that the rules
// check what is written rather than what the builder meant. The vocabularies
// are data: the arrays below, in their published order.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/json.h"

namespace zor::driver::core::history {

inline constexpr std::string_view kHistorySpecVersion = "1.0";
inline constexpr std::string_view kHistoryDataContentType = "application/json";
inline constexpr std::string_view kHistoryDataSchema = "urn:zor-driver:schema:history-event:v0";
inline constexpr std::string_view kHistorySourcePrefix = "urn:zor-driver:history:";
inline constexpr std::string_view kHistoryProcessModel = "in_daemon";
inline constexpr std::string_view kHistoryCallerCategory = "zor_runtime";
inline constexpr std::string_view kHistoryUnformattableTime = "1970-01-01T00:00:00Z";

inline constexpr std::size_t kMaxHistorySubjectBytes = 160;
inline constexpr std::size_t kMaxHistoryCapabilityBytes = 128;
inline constexpr std::size_t kMaxHistoryBundleIdBytes = 160;
inline constexpr std::size_t kMaxHistoryDisplayNameBytes = 120;
inline constexpr std::size_t kMaxHistoryEvidenceKinds = 16;

// The seven event types, in this order.
enum class HistoryEventType : std::uint8_t {
  session_started,
  session_ended,
  action_started,
  action_completed,
  access,
  control,
  health,
};
inline constexpr std::array<std::string_view, 7> kHistoryEventTypes{
    "zor-driver.history.session_started.v0", "zor-driver.history.session_ended.v0",
    "zor-driver.history.action_started.v0",  "zor-driver.history.action_completed.v0",
    "zor-driver.history.access.v0",          "zor-driver.history.control.v0",
    "zor-driver.history.health.v0"};

constexpr std::string_view history_event_type_name(HistoryEventType type) {
  return kHistoryEventTypes[static_cast<std::size_t>(type)];
}
std::optional<HistoryEventType> history_event_type_of(std::string_view name);

inline constexpr std::array<std::string_view, 3> kHistoryPlatforms{"windows", "macos", "linux"};
inline constexpr std::array<std::string_view, 13> kHistoryHealthCategories{
    "ready",         "disabled",           "paused",           "not_admitted",    "key_unavailable",
    "key_locked",    "key_corrupt",        "key_destroy_failed", "storage_unavailable", "storage_corrupt",
    "quota_reached", "events_dropped",     "writer_stopped"};
inline constexpr std::array<std::string_view, 6> kHistoryEffects{"confirmed",      "partial", "unverifiable",
                                                                 "suspected_noop", "refused", "failed"};
// The coarse classes of an action's delivery mechanism, and "unknown" for a
// completion without a readable action result.
inline constexpr std::array<std::string_view, 7> kHistoryRoutes{"accessibility", "synthetic_events", "global_input",
                                                                "system_api",    "dom",              "trusted_input",
                                                                "unknown"};
inline constexpr std::array<std::string_view, 4> kHistoryDeliveries{"background", "foreground", "not_applicable",
                                                                    "unknown"};
inline constexpr std::array<std::string_view, 4> kHistoryEvidenceKinds{"accessibility_readback", "browser_readback",
                                                                       "value_readback", "window_change"};
inline constexpr std::array<std::string_view, 9> kHistoryEscalationKinds{
    "activate_target",      "retry_with_pixel_target", "retry_with_page_action",
    "refresh_page_state",   "request_permission",      "elevate_access",
    "expand_capture_scope", "prepare_session",         "retry_with_foreground_delivery"};
inline constexpr std::array<std::string_view, 2> kHistoryAccessOperations{"local_cli", "agent_query"};
inline constexpr std::array<std::string_view, 6> kHistoryControlOperations{"enable", "disable", "pause",
                                                                           "resume", "flush",   "delete"};

// The history route of a delivery mechanism (an `ActionTransport` name, such
// as "windows_uia_invoke"): its class in the driver's transport table, or
// none for a name the table lacks.
std::optional<std::string_view> history_route_of_transport(std::string_view transport);

// ---- Payloads ---------------------------------------------------------------------

// kind "session"
struct SessionPayload {
  std::string phase;  // "started" or "ended"
  bool operator==(const SessionPayload&) const = default;
};
// kind "action_started"
struct ActionStartedPayload {
  bool operator==(const ActionStartedPayload&) const = default;
};
// kind "action_completed"
struct ActionCompletedPayload {
  std::string effect;
  std::string route;
  std::optional<std::string> delivery;
  std::optional<std::uint32_t> delivered_count;
  std::vector<std::string> evidence_kinds;  // always written, [] when empty
  std::optional<std::string> escalation_kind;
  bool operator==(const ActionCompletedPayload&) const = default;
};
// kind "access"
struct AccessPayload {
  std::string operation;
  std::uint32_t returned_events = 0;
  bool operator==(const AccessPayload&) const = default;
};
// kind "control"
struct ControlPayload {
  std::string operation;
  bool operator==(const ControlPayload&) const = default;
};
// kind "health"
struct HealthPayload {
  std::string category;
  std::uint64_t count = 0;
  bool operator==(const HealthPayload&) const = default;
};

using HistoryPayload = std::variant<SessionPayload, ActionStartedPayload, ActionCompletedPayload, AccessPayload,
                                    ControlPayload, HealthPayload>;

// The payload's "kind".
std::string_view history_payload_kind(const HistoryPayload& payload);

// ---- The record -------------------------------------------------------------------

struct HistoryApplication {
  std::optional<std::string> bundle_id;
  std::optional<std::string> display_name;
};

// The "data" object, in its key order; optional members are left out of the
// JSON form when they have no value.
struct HistoryEventData {
  std::optional<std::string> session_id;
  std::optional<std::string> action_id;
  std::uint64_t sequence = 1;  // provisional until submission
  std::string platform;
  std::string process_model{kHistoryProcessModel};
  std::optional<std::string> capability;
  std::string caller_category{kHistoryCallerCategory};
  std::optional<HistoryApplication> application;
  HistoryPayload payload;
};

// The envelope, in its key order.
struct HistoryEvent {
  std::string specversion{kHistorySpecVersion};
  std::string id;
  std::string source;
  std::string type;
  std::string subject;
  std::string time;
  std::string datacontenttype{kHistoryDataContentType};
  std::string dataschema{kHistoryDataSchema};
  HistoryEventData data;
};

// ---- Building ---------------------------------------------------------------------

// A fresh id: the SHA-256 of a random version-4 UUID's 36-character text,
// first 16 bytes as 32 lower-case hexadecimal digits. Used for record and
// action ids. The UUID's random bytes come from a process-wide pool that
// RAND_bytes refills 4 KiB at a time (one call to the generator costs about
// as much as a whole record), taken under the pool's lock.
std::string fresh_history_id();

// RFC 3339 in UTC: "YYYY-MM-DDTHH:MM:SS", then "." and the fraction to
// nanoseconds without trailing zeros when there is one, then "Z". A year
// outside 0 to 9999 gives "1970-01-01T00:00:00Z". `nanoseconds` below 10^9.
std::string format_history_time(std::int64_t unix_seconds, std::uint32_t nanoseconds);
// The same for an instant of the system clock.
std::string format_history_time(std::chrono::system_clock::time_point instant);

// What `new_history_event` needs of the history: where records come from.
struct HistoryOrigin {
  std::string_view source_id;  // 32 lower-case hexadecimal digits
  std::string_view platform;   // "windows" here
};

// A record with a fresh id, the current time, the constant envelope and data
// values and the provisional sequence 1.
HistoryEvent new_history_event(const HistoryOrigin& origin, HistoryEventType type, std::string subject,
                               std::optional<std::string> session_id, std::optional<std::string> action_id,
                               std::optional<std::string> capability, HistoryPayload payload);

// ---- Checking ---------------------------------------------------------------------

struct HistoryEventText;

// Whether `payload` is the one `type` requires (a type name, as in the
// record) and its values are in the vocabularies.
bool history_payload_matches_type(std::string_view type, const HistoryPayload& payload);

// The acceptance rules, in order; the first that fails is named (1 to 10).
enum class HistoryRule : std::uint8_t {
  type = 1,
  envelope_constants,
  ids,
  subject_and_sequence,
  fixed_data_values,
  optional_ids,
  capability,
  application,
  payload,
  forbidden_key,
};

// None when `event` is acceptable, else the first rule it breaks. Rule 10
// walks the JSON form, written as text; `text`, when given, receives it.
std::optional<HistoryRule> check_history_event(const HistoryEvent& event, HistoryEventText* text = nullptr);
// Rules 1 to 9 only: what can be checked without the JSON form.
std::optional<HistoryRule> check_history_event_fields(const HistoryEvent& event);

// The same walk over compact JSON text (as `history_event_text` writes
// it): every member name, unescaped, at any depth. Text that is not JSON
// counts as forbidden.
bool find_forbidden_history_key_in_text(std::string_view json_text);

// Names no record may carry as a key, alone or after "_".
inline constexpr std::array<std::string_view, 18> kHistoryForbiddenKeys{
    "args",       "arguments", "result", "content",  "text",   "clipboard", "path",     "url",        "title",
    "screenshot", "image",     "tree",   "selector", "detail", "keystroke", "password", "credential", "token"};

// Whether any object key at any depth of `value`, lower-cased (ASCII), is
// one of `kHistoryForbiddenKeys` or ends with "_" and one of them. The walk keeps its own stack: no depth of
// nesting can exhaust the thread's.
bool find_forbidden_history_key(const Json& value);

// ---- The JSON form ----------------------------------------------------------------

// The record as a JSON object, envelope and data in their key orders.
Json to_json(const HistoryEvent& event);

// The record as one line of compact JSON text (no line feed), the same
// text `compact(to_json(event))` gives for valid UTF-8; bytes that are not
// UTF-8 are written as U+FFFD. The place of the "sequence" digits is kept,
// so that the number given at submission is written in without writing
// the record again.
struct HistoryEventText {
  std::string text;
  std::size_t sequence_at = 0;
  std::size_t sequence_length = 0;
};
HistoryEventText history_event_text(const HistoryEvent& event);
// Writes `sequence` into the text (and nothing else).
void set_history_text_sequence(HistoryEventText& text, std::uint64_t sequence);

}  // namespace zor::driver::core::history
