#include "driver/core/history/records.h"

#include <openssl/rand.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <mutex>
#include <span>
#include <utility>

#include "common/sha256.h"
#include "common/utf8.h"
#include "common/uuid.h"
#include "driver/contract/outputs/action_record.h"

namespace zor::driver::core::history {
namespace {

template <std::size_t N>
bool in(const std::array<std::string_view, N>& vocabulary, std::string_view value) {
  return std::ranges::find(vocabulary, value) != vocabulary.end();
}

constexpr std::array<bool, 256> kHexDigitBytes = [] {
  std::array<bool, 256> hex{};
  for (unsigned c = 0; c < 256; ++c) {
    hex[c] = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  }
  return hex;
}();

bool is_hex32(std::string_view text) {
  if (text.size() != 32) return false;
  bool all = true;
  for (const char c : text) all &= kHexDigitBytes[static_cast<unsigned char>(c)];
  return all;
}

bool has_line_break(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

bool bounded_line(const std::optional<std::string>& text, std::size_t max_bytes) {
  return !text || (!text->empty() && text->size() <= max_bytes && !has_line_break(*text));
}

// `kHistoryForbiddenKeys` by length: a name is compared only with the
// forbidden names of its own length.
bool is_forbidden_name(std::string_view name) {
  // Most names differ in their first byte; the rest is compared only then.
  const auto n = [&](std::string_view forbidden) { return name[0] == forbidden[0] && name == forbidden; };
  switch (name.size()) {
    case 3: return n("url");
    case 4: return n("args") || n("text") || n("path") || n("tree");
    case 5: return n("title") || n("image") || n("token");
    case 6: return n("result") || n("detail");
    case 7: return n("content");
    case 8: return n("selector") || n("password");
    case 9: return n("arguments") || n("clipboard") || n("keystroke");
    case 10: return n("screenshot") || n("credential");
    default: return false;
  }
}

bool forbidden_key(std::string_view key) {
  // No forbidden name holds "_": a key is forbidden exactly when the part
  // after its last "_" (the whole key when it has none) is a forbidden name.
  const std::size_t underscore = key.rfind('_');
  const std::string_view tail = underscore == std::string_view::npos ? key : key.substr(underscore + 1);
  char lowered[10];
  if (tail.empty() || tail.size() > sizeof lowered) return false;
  for (std::size_t i = 0; i < tail.size(); ++i) {
    const char c = tail[i];
    lowered[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return is_forbidden_name(std::string_view(lowered, tail.size()));
}

// Random bytes for ids, drawn from a buffer that the generator refills.
class IdRandomPool {
 public:
  void take(std::span<std::uint8_t> out) {
    std::lock_guard lock(mutex_);
    if (used_ + out.size() > bytes_.size()) {
      if (RAND_bytes(bytes_.data(), static_cast<int>(bytes_.size())) != 1) {
        // The common generator, with its own fallback.
        for (std::size_t at = 0; at < bytes_.size(); at += 16) {
          const Uuid fresh = random_uuid_v4();
          std::memcpy(bytes_.data() + at, fresh.data(), std::min<std::size_t>(16, bytes_.size() - at));
        }
      }
      used_ = 0;
    }
    std::memcpy(out.data(), bytes_.data() + used_, out.size());
    std::memset(bytes_.data() + used_, 0, out.size());
    used_ += out.size();
  }

 private:
  std::mutex mutex_;
  std::array<std::uint8_t, 4096> bytes_{};
  std::size_t used_ = 4096;
};

IdRandomPool& id_random_pool() {
  static IdRandomPool* const pool = new IdRandomPool;
  return *pool;
}

// ---- Compact JSON text ----

constexpr char kHexDigits[] = "0123456789abcdef";

// Length of the UTF-8 sequence at `text[at]`, or 0 when it is not one.
std::size_t utf8_sequence(std::string_view text, std::size_t at) {
  const Utf8Step step = decode_utf8_step(text, at);
  return step.valid ? step.length : 0;
}

// Bytes written as they are: printable ASCII but the quote and backslash.
constexpr std::array<bool, 256> kPlainBytes = [] {
  std::array<bool, 256> plain{};
  for (unsigned c = 0x20; c < 0x80; ++c) plain[c] = c != '"' && c != '\\';
  return plain;
}();

bool plain_byte(unsigned char c) { return kPlainBytes[c]; }

void append_string(std::string& out, std::string_view value) {
  out += '"';
  std::size_t at = 0;
  while (at < value.size()) {
    // A run of bytes written as they are, appended whole.
    std::size_t run = at;
    while (run < value.size() && plain_byte(static_cast<unsigned char>(value[run]))) ++run;
    if (run != at) {
      out.append(value.data() + at, run - at);
      at = run;
      continue;
    }
    const auto c = static_cast<unsigned char>(value[at]);
    switch (c) {
      case '"': out += "\\\""; ++at; continue;
      case '\\': out += "\\\\"; ++at; continue;
      case '\b': out += "\\b"; ++at; continue;
      case '\f': out += "\\f"; ++at; continue;
      case '\n': out += "\\n"; ++at; continue;
      case '\r': out += "\\r"; ++at; continue;
      case '\t': out += "\\t"; ++at; continue;
      default: break;
    }
    if (c < 0x20) {
      out += "\\u00";
      out += kHexDigits[c >> 4];
      out += kHexDigits[c & 0x0F];
      ++at;
      continue;
    }
    if (const std::size_t length = utf8_sequence(value, at); length != 0) {
      out.append(value.substr(at, length));
      at += length;
    } else {
      out += "\xEF\xBF\xBD";  // U+FFFD
      ++at;
    }
  }
  out += '"';
}

void append_number(std::string& out, std::uint64_t value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

// `"key":` after a comma unless it opens the object.
void append_key(std::string& out, std::string_view key, bool& first) {
  if (!first) out.push_back(',');
  first = false;
  out.push_back('"');
  out.append(key.data(), key.size());
  out.append("\":", 2);
}

void append_member(std::string& out, std::string_view key, std::string_view value, bool& first) {
  append_key(out, key, first);
  append_string(out, value);
}

struct PayloadText {
  std::string& out;
  bool& first;
  void operator()(const SessionPayload& p) const {
    append_member(out, "kind", "session", first);
    append_member(out, "phase", p.phase, first);
  }
  void operator()(const ActionStartedPayload&) const { append_member(out, "kind", "action_started", first); }
  void operator()(const ActionCompletedPayload& p) const {
    append_member(out, "kind", "action_completed", first);
    append_member(out, "effect", p.effect, first);
    append_member(out, "route", p.route, first);
    if (p.delivery) append_member(out, "delivery", *p.delivery, first);
    if (p.delivered_count) {
      append_key(out, "delivered_count", first);
      append_number(out, *p.delivered_count);
    }
    append_key(out, "evidence_kinds", first);
    out += '[';
    for (std::size_t i = 0; i < p.evidence_kinds.size(); ++i) {
      if (i != 0) out += ',';
      append_string(out, p.evidence_kinds[i]);
    }
    out += ']';
    if (p.escalation_kind) append_member(out, "escalation_kind", *p.escalation_kind, first);
  }
  void operator()(const AccessPayload& p) const {
    append_member(out, "kind", "access", first);
    append_member(out, "operation", p.operation, first);
    append_key(out, "returned_events", first);
    append_number(out, p.returned_events);
  }
  void operator()(const ControlPayload& p) const {
    append_member(out, "kind", "control", first);
    append_member(out, "operation", p.operation, first);
  }
  void operator()(const HealthPayload& p) const {
    append_member(out, "kind", "health", first);
    append_member(out, "category", p.category, first);
    append_key(out, "count", first);
    append_number(out, p.count);
  }
};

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
  Uuid random_bytes;
  id_random_pool().take(random_bytes);
  const std::array<char, 36> text = uuid_chars(uuid_v4_from(random_bytes));
  const Sha256Digest digest = sha256(std::string_view(text.data(), text.size()));
  return hex_lower(std::span(digest).first(16));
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
  char text[32];
  std::size_t length = 0;
  const auto digits = [&](unsigned value, int width) {
    for (int i = width - 1; i >= 0; --i) {
      text[length + static_cast<std::size_t>(i)] = static_cast<char>('0' + value % 10);
      value /= 10;
    }
    length += static_cast<std::size_t>(width);
  };
  const auto put = [&](char c) { text[length++] = c; };
  digits(static_cast<unsigned>(static_cast<int>(date.year())), 4);
  put('-');
  digits(static_cast<unsigned>(date.month()), 2);
  put('-');
  digits(static_cast<unsigned>(date.day()), 2);
  put('T');
  digits(static_cast<unsigned>(clock.hours().count()), 2);
  put(':');
  digits(static_cast<unsigned>(clock.minutes().count()), 2);
  put(':');
  digits(static_cast<unsigned>(clock.seconds().count()), 2);
  if (nanoseconds != 0) {
    put('.');
    digits(nanoseconds, 9);
    while (text[length - 1] == '0') --length;
  }
  put('Z');
  return std::string(text, length);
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

std::optional<HistoryRule> check_history_event(const HistoryEvent& event, HistoryEventText* text) {
  if (auto broken = check_history_event_fields(event)) return broken;
  HistoryEventText written = history_event_text(event);
  if (find_forbidden_history_key_in_text(written.text)) return HistoryRule::forbidden_key;
  if (text != nullptr) *text = std::move(written);
  return std::nullopt;
}

bool find_forbidden_history_key_in_text(std::string_view json) {
  // Containers open on the way in: true for an object. In an object, the
  // first string after '{' or ',' is a member name.
  std::vector<bool> open;
  bool expect_name = false;
  std::string name;
  std::size_t at = 0;
  while (at < json.size()) {
    const char c = json[at];
    if (c == '"') {
      const bool is_name = expect_name;
      expect_name = false;
      ++at;
      // The common case: a string without escapes.
      const char* base = json.data();
      if (!is_name) {
        // A value is only passed over: its end is the first quote not
        // escaped by an odd run of backslashes.
        std::size_t from = at;
        for (;;) {
          const auto* quote = static_cast<const char*>(std::memchr(base + from, '"', json.size() - from));
          if (quote == nullptr) return true;
          std::size_t backslashes = 0;
          while (quote - backslashes - 1 >= base + at && quote[-static_cast<std::ptrdiff_t>(backslashes) - 1] == '\\') {
            ++backslashes;
          }
          from = static_cast<std::size_t>(quote - base) + 1;
          if (backslashes % 2 == 0) break;
        }
        at = from;
        continue;
      }
      const auto* quote = static_cast<const char*>(std::memchr(base + at, '"', json.size() - at));
      if (quote == nullptr) return true;
      const auto span = static_cast<std::size_t>(quote - (base + at));
      if (std::memchr(base + at, '\\', span) == nullptr) {
        if (forbidden_key(json.substr(at, span))) return true;
        at += span + 1;
        continue;
      }
      name.clear();
      for (;;) {
        // The run up to the next quote or backslash is taken whole.
        const auto* end = static_cast<const char*>(std::memchr(base + at, '"', json.size() - at));
        if (end == nullptr) return true;
        const auto* slash = static_cast<const char*>(std::memchr(base + at, '\\', static_cast<std::size_t>(end - (base + at))));
        const char* stop = slash != nullptr ? slash : end;
        if (is_name) name.append(base + at, stop);
        at = static_cast<std::size_t>(stop - base) + 1;
        if (slash == nullptr) break;
        if (at >= json.size()) return true;
        const char escaped = json[at];
        ++at;
        if (escaped == 'u') {
          if (at + 4 > json.size()) return true;
          unsigned code = 0;
          for (int i = 0; i < 4; ++i) {
            const char h = json[at + i];
            code <<= 4;
            if (h >= '0' && h <= '9') code |= static_cast<unsigned>(h - '0');
            else if (h >= 'a' && h <= 'f') code |= static_cast<unsigned>(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F') code |= static_cast<unsigned>(h - 'A' + 10);
            else return true;
          }
          at += 4;
          // A name compares in ASCII; any other character stands for itself
          // as a byte no forbidden name holds.
          if (is_name) name += code < 0x80 ? static_cast<char>(code) : '\x80';
        } else if (is_name) {
          switch (escaped) {
            case 'b': name += '\b'; break;
            case 'f': name += '\f'; break;
            case 'n': name += '\n'; break;
            case 'r': name += '\r'; break;
            case 't': name += '\t'; break;
            default: name += escaped; break;
          }
        }
      }
      if (is_name && forbidden_key(name)) return true;
      continue;
    }
    switch (c) {
      case '{': open.push_back(true); expect_name = true; break;
      case '[': open.push_back(false); break;
      case '}':
      case ']':
        if (open.empty()) return true;
        open.pop_back();
        break;
      case ',': expect_name = !open.empty() && open.back(); break;
      default: break;
    }
    ++at;
  }
  return !open.empty();
}

HistoryEventText history_event_text(const HistoryEvent& event) {
  HistoryEventText written;
  std::string& out = written.text;
  out.reserve(640);
  bool first = true;
  out += '{';
  append_member(out, "specversion", event.specversion, first);
  append_member(out, "id", event.id, first);
  append_member(out, "source", event.source, first);
  append_member(out, "type", event.type, first);
  append_member(out, "subject", event.subject, first);
  append_member(out, "time", event.time, first);
  append_member(out, "datacontenttype", event.datacontenttype, first);
  append_member(out, "dataschema", event.dataschema, first);
  append_key(out, "data", first);
  const HistoryEventData& d = event.data;
  bool data_first = true;
  out += '{';
  if (d.session_id) append_member(out, "session_id", *d.session_id, data_first);
  if (d.action_id) append_member(out, "action_id", *d.action_id, data_first);
  append_key(out, "sequence", data_first);
  written.sequence_at = out.size();
  append_number(out, d.sequence);
  written.sequence_length = out.size() - written.sequence_at;
  append_member(out, "platform", d.platform, data_first);
  append_member(out, "process_model", d.process_model, data_first);
  if (d.capability) append_member(out, "capability", *d.capability, data_first);
  append_member(out, "caller_category", d.caller_category, data_first);
  if (d.application) {
    append_key(out, "application", data_first);
    bool application_first = true;
    out += '{';
    if (d.application->bundle_id) append_member(out, "bundle_id", *d.application->bundle_id, application_first);
    if (d.application->display_name) {
      append_member(out, "display_name", *d.application->display_name, application_first);
    }
    out += '}';
  }
  append_key(out, "payload", data_first);
  bool payload_first = true;
  out += '{';
  std::visit(PayloadText{out, payload_first}, d.payload);
  out += "}}}";
  return written;
}

void set_history_text_sequence(HistoryEventText& text, std::uint64_t sequence) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, sequence).ptr;
  text.text.replace(text.sequence_at, text.sequence_length, digits, static_cast<std::size_t>(end - digits));
  text.sequence_length = static_cast<std::size_t>(end - digits);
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
