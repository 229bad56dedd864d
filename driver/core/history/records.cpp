#include "driver/core/history/records.h"

#include <algorithm>
#include <cstdio>
#include <span>
#include <utility>

#include "common/sha256.h"
#include "common/uuid.h"
#include "driver/contract/outputs/action_record.h"

namespace zor::driver::core::history {
namespace {

template <std::size_t N>
bool in(const std::array<std::string_view, N>& vocabulary, std::string_view value) {
  return std::ranges::find(vocabulary, value) != vocabulary.end();
}

bool is_lower_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }
bool is_hex_digit(char c) { return is_lower_hex_digit(c) || (c >= 'A' && c <= 'F'); }

bool is_hex32(std::string_view text) { return text.size() == 32 && std::ranges::all_of(text, is_hex_digit); }

bool has_line_break(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

bool bounded_line(const std::optional<std::string>& text, std::size_t max_bytes) {
  return !text || (!text->empty() && text->size() <= max_bytes && !has_line_break(*text));
}

constexpr std::array<std::string_view, 18> kForbiddenKeys{
    "args",  "arguments",  "result", "content", "text",   "clipboard", "path",      "url",        "title",
    "screenshot", "image", "tree",   "selector", "detail", "keystroke", "password", "credential", "token"};

bool forbidden_key(std::string_view key) {
  // The longest forbidden name is 10 bytes; a longer key can only match as
  // a suffix, so only its tail needs lower-casing.
  std::string lowered(key);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  const std::string_view text = lowered;
  for (const std::string_view name : kForbiddenKeys) {
    if (text == name) return true;
    if (text.size() > name.size() && text.ends_with(name) && text[text.size() - name.size() - 1] == '_') {
      return true;
    }
  }
  return false;
}

struct PayloadJson {
  Json& out;
  void operator()(const SessionPayload& p) const {
    out["kind"] = "session";
    out["phase"] = p.phase;
  }
  void operator()(const ActionStartedPayload&) const { out["kind"] = "action_started"; }
  void operator()(const ActionCompletedPayload& p) const {
    out["kind"] = "action_completed";
    out["effect"] = p.effect;
    out["route"] = p.route;
    if (p.delivery) out["delivery"] = *p.delivery;
    if (p.delivered_count) out["delivered_count"] = *p.delivered_count;
    Json& kinds = out["evidence_kinds"] = Json::array();
    for (const auto& kind : p.evidence_kinds) kinds.push_back(kind);
    if (p.escalation_kind) out["escalation_kind"] = *p.escalation_kind;
  }
  void operator()(const AccessPayload& p) const {
    out["kind"] = "access";
    out["operation"] = p.operation;
    out["returned_events"] = p.returned_events;
  }
  void operator()(const ControlPayload& p) const {
    out["kind"] = "control";
    out["operation"] = p.operation;
  }
  void operator()(const HealthPayload& p) const {
    out["kind"] = "health";
    out["category"] = p.category;
    out["count"] = p.count;
  }
};

}  // namespace

std::optional<HistoryEventType> history_event_type_of(std::string_view name) {
  const auto found = std::ranges::find(kHistoryEventTypes, name);
  if (found == kHistoryEventTypes.end()) return std::nullopt;
  return static_cast<HistoryEventType>(found - kHistoryEventTypes.begin());
}

std::optional<std::string_view> history_route_of_transport(std::string_view transport) {
  for (const auto& info : contract::outputs::kActionTransports) {
    if (info.name == transport) {
      return contract::EnumNames<contract::outputs::ActionRoute>::values[static_cast<std::size_t>(info.route)];
    }
  }
  return std::nullopt;
}

std::string_view history_payload_kind(const HistoryPayload& payload) {
  static constexpr std::array<std::string_view, 6> kKinds{"session", "action_started", "action_completed",
                                                          "access",  "control",        "health"};
  return kKinds[payload.index()];
}

std::string fresh_history_id() {
  const Sha256Digest digest = sha256(random_uuid_v4_text());
  return hex_lower(std::span(digest).first<16>());
}

std::string format_history_time(std::int64_t unix_seconds, std::uint32_t nanoseconds) {
  using namespace std::chrono;
  // Years 0 to 9999: from -62167219200 (0000-01-01) to 253402300799.
  if (unix_seconds < -62167219200LL || unix_seconds > 253402300799LL || nanoseconds >= 1'000'000'000u) {
    return std::string(kHistoryUnformattableTime);
  }
  const sys_seconds instant{seconds{unix_seconds}};
  const sys_days day = floor<days>(instant);
  const year_month_day date{day};
  const hh_mm_ss<seconds> clock{instant - day};
  char text[48];
  int length = std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02lld", static_cast<int>(date.year()),
                             static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                             static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                             static_cast<long long>(clock.seconds().count()));
  std::string out(text, static_cast<std::size_t>(length));
  if (nanoseconds != 0) {
    char fraction[16];
    length = std::snprintf(fraction, sizeof fraction, "%09u", nanoseconds);
    std::string_view digits(fraction, static_cast<std::size_t>(length));
    while (digits.ends_with('0')) digits.remove_suffix(1);
    out += '.';
    out += digits;
  }
  out += 'Z';
  return out;
}

std::string format_history_time(std::chrono::system_clock::time_point instant) {
  using namespace std::chrono;
  const auto since = duration_cast<nanoseconds>(instant.time_since_epoch());
  const auto whole = floor<seconds>(since);
  return format_history_time(whole.count(), static_cast<std::uint32_t>((since - whole).count()));
}

HistoryEvent new_history_event(const HistoryOrigin& origin, HistoryEventType type, std::string subject,
                               std::optional<std::string> session_id, std::optional<std::string> action_id,
                               std::optional<std::string> capability, HistoryPayload payload) {
  HistoryEvent event;
  event.id = fresh_history_id();
  event.source.reserve(kHistorySourcePrefix.size() + origin.source_id.size());
  event.source.append(kHistorySourcePrefix).append(origin.source_id);
  event.type = history_event_type_name(type);
  event.subject = std::move(subject);
  event.time = format_history_time(std::chrono::system_clock::now());
  event.data.session_id = std::move(session_id);
  event.data.action_id = std::move(action_id);
  event.data.platform = origin.platform;
  event.data.capability = std::move(capability);
  event.data.payload = std::move(payload);
  return event;
}

bool history_payload_matches_type(std::string_view type, const HistoryPayload& payload) {
  const auto kind = history_event_type_of(type);
  if (!kind) return false;
  switch (*kind) {
    case HistoryEventType::session_started:
    case HistoryEventType::session_ended: {
      const auto* session = std::get_if<SessionPayload>(&payload);
      return session != nullptr &&
             session->phase == (*kind == HistoryEventType::session_started ? "started" : "ended");
    }
    case HistoryEventType::action_started:
      return std::holds_alternative<ActionStartedPayload>(payload);
    case HistoryEventType::action_completed: {
      const auto* done = std::get_if<ActionCompletedPayload>(&payload);
      return done != nullptr && in(kHistoryEffects, done->effect) && in(kHistoryRoutes, done->route) &&
             (!done->delivery || in(kHistoryDeliveries, *done->delivery)) &&
             done->evidence_kinds.size() <= kMaxHistoryEvidenceKinds &&
             std::ranges::all_of(done->evidence_kinds,
                                 [](const std::string& k) { return in(kHistoryEvidenceKinds, k); }) &&
             (!done->escalation_kind || in(kHistoryEscalationKinds, *done->escalation_kind));
    }
    case HistoryEventType::access: {
      const auto* access = std::get_if<AccessPayload>(&payload);
      return access != nullptr && in(kHistoryAccessOperations, access->operation);
    }
    case HistoryEventType::control: {
      const auto* control = std::get_if<ControlPayload>(&payload);
      return control != nullptr && in(kHistoryControlOperations, control->operation);
    }
    case HistoryEventType::health: {
      const auto* health = std::get_if<HealthPayload>(&payload);
      return health != nullptr && in(kHistoryHealthCategories, health->category);
    }
  }
  return false;
}

std::optional<HistoryRule> check_history_event_fields(const HistoryEvent& event) {
  const HistoryEventData& data = event.data;
  if (!history_event_type_of(event.type)) return HistoryRule::type;
  if (event.specversion != kHistorySpecVersion || event.datacontenttype != kHistoryDataContentType ||
      event.dataschema != kHistoryDataSchema) {
    return HistoryRule::envelope_constants;
  }
  const std::string_view source = event.source;
  if (!source.starts_with(kHistorySourcePrefix) || !is_hex32(source.substr(kHistorySourcePrefix.size())) ||
      !is_hex32(event.id)) {
    return HistoryRule::ids;
  }
  if (event.subject.size() > kMaxHistorySubjectBytes || data.sequence == 0) return HistoryRule::subject_and_sequence;
  if (!in(kHistoryPlatforms, data.platform) || data.process_model != kHistoryProcessModel ||
      data.caller_category != kHistoryCallerCategory) {
    return HistoryRule::fixed_data_values;
  }
  if ((data.session_id && !is_hex32(*data.session_id)) || (data.action_id && !is_hex32(*data.action_id))) {
    return HistoryRule::optional_ids;
  }
  if (!bounded_line(data.capability, kMaxHistoryCapabilityBytes)) return HistoryRule::capability;
  if (data.application && (!bounded_line(data.application->bundle_id, kMaxHistoryBundleIdBytes) ||
                           !bounded_line(data.application->display_name, kMaxHistoryDisplayNameBytes))) {
    return HistoryRule::application;
  }
  if (!history_payload_matches_type(event.type, data.payload)) return HistoryRule::payload;
  return std::nullopt;
}

std::optional<HistoryRule> check_history_event(const HistoryEvent& event) {
  if (auto broken = check_history_event_fields(event)) return broken;
  if (find_forbidden_history_key(to_json(event))) return HistoryRule::forbidden_key;
  return std::nullopt;
}

bool find_forbidden_history_key(const Json& value) {
  std::vector<const Json*> pending{&value};
  while (!pending.empty()) {
    const Json* node = pending.back();
    pending.pop_back();
    if (node->is_object()) {
      for (const auto& [key, member] : node->items()) {
        if (forbidden_key(key)) return true;
        if (member.is_structured()) pending.push_back(&member);
      }
    } else if (node->is_array()) {
      for (const Json& item : *node) {
        if (item.is_structured()) pending.push_back(&item);
      }
    }
  }
  return false;
}

Json to_json(const HistoryEvent& event) {
  Json data = Json::object();
  const HistoryEventData& d = event.data;
  if (d.session_id) data["session_id"] = *d.session_id;
  if (d.action_id) data["action_id"] = *d.action_id;
  data["sequence"] = d.sequence;
  data["platform"] = d.platform;
  data["process_model"] = d.process_model;
  if (d.capability) data["capability"] = *d.capability;
  data["caller_category"] = d.caller_category;
  if (d.application) {
    Json& application = data["application"] = Json::object();
    if (d.application->bundle_id) application["bundle_id"] = *d.application->bundle_id;
    if (d.application->display_name) application["display_name"] = *d.application->display_name;
  }
  Json payload = Json::object();
  std::visit(PayloadJson{payload}, d.payload);
  data["payload"] = std::move(payload);

  Json out = Json::object();
  out["specversion"] = event.specversion;
  out["id"] = event.id;
  out["source"] = event.source;
  out["type"] = event.type;
  out["subject"] = event.subject;
  out["time"] = event.time;
  out["datacontenttype"] = event.datacontenttype;
  out["dataschema"] = event.dataschema;
  out["data"] = std::move(data);
  return out;
}

}  // namespace zor::driver::core::history
