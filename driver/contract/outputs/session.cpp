#include "driver/contract/outputs/session.h"

#include "driver/contract/outputs/fields.h"
#include "driver/contract/schema.h"
#include "driver/contract/writing.h"

namespace zor::driver::contract::outputs {
namespace {

using schema::unsigned_integer;

// The capture scopes also take a one-member object whose value is an empty
// object ({"window": {}}), as well as the usual forms.
template <NamedEnum E>
Read<E> read_scope(const Json& value) {
  if (value.is_object() && value.size() == 1) {
    const Json& unit = value.begin().value();
    if (unit.is_object() && unit.empty()) {
      Json named = Json::object();
      named[value.begin().key()] = nullptr;
      return read_enum<E>(named);
    }
  }
  return read_enum<E>(value);
}

const Record<SessionOutput>& session_record() {
  using R = SessionOutput;
  static const Record<R> record(
      "SessionOutput",
      {fields::optional("session", &R::session, read_string), fields::required("implicit", &R::implicit, read_bool),
       fields::required("state", &R::state, read_enum<SessionLifecycleState>),
       fields::required("client_kind", &R::client_kind, read_enum<SessionClientKindOutput>),
       fields::required("transport", &R::transport, read_enum<SessionTransportOutput>),
       fields::required("cursor_visible", &R::cursor_visible, read_bool),
       fields::required("recording_active", &R::recording_active, read_bool),
       fields::required("idle_seconds", &R::idle_seconds, read_u64),
       fields::required("expires_in_seconds", &R::expires_in_seconds, read_u64)});
  return record;
}

// First pass over a start-session object: its own members are read as they
// are met, every other member is set aside for the capture-scope state.
struct StartSessionPass {
  StartSessionOutput output;
  Json set_aside = Json::object();
};

template <class T, class F>
Field<StartSessionPass> pass_field(std::string_view name, bool required, T StartSessionOutput::*member, F reader) {
  return fields::custom<StartSessionPass>(
      name, required, false,
      [member, reader, required](StartSessionPass& pass, const Json& value) -> std::optional<std::string> {
        if (!required && value.is_null()) {
          return std::nullopt;
        }
        auto read = reader(value);
        if (!read) {
          return std::move(read.error());
        }
        pass.output.*member = std::move(*read);
        return std::nullopt;
      });
}

const Record<StartSessionPass>& start_session_record() {
  using O = StartSessionOutput;
  static const Record<StartSessionPass> record(
      "StartSessionOutput",
      {pass_field("active", true, &O::active, read_bool), pass_field("revived", true, &O::revived, read_bool),
       pass_field("cursor_motion", false, &O::cursor_motion, inputs::read_cursor_motion_selection),
       pass_field("cursor_badge", false, &O::cursor_badge, inputs::read_cursor_badge_selection)},
      {.unknown = Unknown::collect,
       .array_form = false,
       .collect = [](StartSessionPass& pass, const std::string& key, const Json& value) {
         pass.set_aside[key] = value;
       }});
  return record;
}

const Record<StartSessionOutput>& capture_scope_record() {
  using R = StartSessionOutput;
  static const Record<R> record(
      "SessionCaptureScopeState",
      {fields::required("session", &R::session, read_string),
       fields::required("capture_scope", &R::capture_scope, read_scope<inputs::CaptureScope>),
       fields::required("effective_scope", &R::effective_scope, read_scope<EffectiveScope>),
       fields::required("desktop_capture_authorized", &R::desktop_capture_authorized, read_bool),
       fields::required("desktop_unlocked", &R::desktop_unlocked, read_bool)},
      {.array_form = false});
  return record;
}

const Record<ListSessionsOutput>& list_sessions_record() {
  using R = ListSessionsOutput;
  static const Record<R> record(
      "ListSessionsOutput",
      {fields::required("sessions", &R::sessions,
                        [](const Json& value) { return read_sequence(value, deserialize_session_output); }),
       fields::optional("next_cursor", &R::next_cursor, read_string)});
  return record;
}

const Record<EndSessionOutput>& end_session_record() {
  using R = EndSessionOutput;
  static const Record<R> record("EndSessionOutput", {fields::required("session", &R::session, read_string),
                                                     fields::required("active", &R::active, read_bool)});
  return record;
}

}  // namespace

Read<SessionOutput> deserialize_session_output(const Json& value) { return session_record().read(value); }

Read<StartSessionOutput> deserialize_start_session_output(const Json& value) {
  auto pass = start_session_record().read(value);
  if (!pass) {
    return std::unexpected(std::move(pass.error()));
  }
  auto scope = capture_scope_record().read(pass->set_aside);
  if (!scope) {
    return std::unexpected(std::move(scope.error()));
  }
  StartSessionOutput output = std::move(pass->output);
  output.session = std::move(scope->session);
  output.capture_scope = scope->capture_scope;
  output.effective_scope = scope->effective_scope;
  output.desktop_capture_authorized = scope->desktop_capture_authorized;
  output.desktop_unlocked = scope->desktop_unlocked;
  return output;
}

Read<ListSessionsOutput> read_list_sessions_output(const Json& value) { return list_sessions_record().read(value); }

Read<EndSessionOutput> read_end_session_output(const Json& value) { return end_session_record().read(value); }

Verdict validate_start_session_output(const Json& value) { return verdict_of(deserialize_start_session_output(value)); }

Verdict validate_get_session_output(const Json& value) { return verdict_of(deserialize_session_output(value)); }

Verdict validate_list_sessions_output(const Json& value) { return verdict_of(read_list_sessions_output(value)); }

Verdict validate_end_session_output(const Json& value) {
  auto output = read_end_session_output(value);
  if (!output) {
    return std::unexpected(std::move(output.error()));
  }
  if (output->active) {
    return std::unexpected(std::string("active must be false"));
  }
  return {};
}

Json session_output_json_schema() {
  return schema::ObjectSchema()
      .required("session", schema::described(nullable_string_json_schema(),
                                             "Sanitized public label, or null for an unnamed implicit session."))
      .required("implicit", boolean_schema())
      .required("state", schema::enum_schema<SessionLifecycleState>())
      .required("client_kind", schema::enum_schema<SessionClientKindOutput>())
      .required("transport", schema::enum_schema<SessionTransportOutput>())
      .required("cursor_visible", boolean_schema())
      .required("recording_active", boolean_schema())
      .required("idle_seconds", unsigned_integer())
      .required("expires_in_seconds", unsigned_integer())
      .description("Content-free lifecycle state safe for an ordinary agent transport.")
      .build();
}

Json start_session_output_json_schema() {
  using schema::described;
  return schema::ObjectSchema()
      .required("session", string_schema())
      .required("capture_scope", inputs::capture_scope_schema())
      .required("effective_scope", schema::enum_schema<EffectiveScope>())
      .required("desktop_capture_authorized",
                described(boolean_schema(),
                          "Whether this session is authorized to use desktop-scope capture and\n"
                          "actions. This does not report the operating system's lock-screen state."))
      .required("desktop_unlocked",
                described(boolean_schema(),
                          "Compatibility field: this reports whether this session has unlocked\n"
                          "desktop capture scope. It is not an operating-system lock-screen probe."))
      .required("active", boolean_schema())
      .required("revived", boolean_schema())
      .optional("cursor_motion",
                described(schema::admit_null(inputs::cursor_motion_selection_json_schema()),
                          "The `cursor_motion` this call applied, echoed as sent. Absent when the call did not set "
                          "one."))
      .optional("cursor_badge",
                described(schema::admit_null(inputs::cursor_badge_selection_json_schema()),
                          "The `cursor_badge` this call applied, echoed as sent. Absent when the call did not set "
                          "one."))
      .description("Successful structured result returned by `start_session`.")
      .build();
}

Json list_sessions_output_json_schema() {
  return schema::ObjectSchema()
      .required("sessions", schema::array_of(session_output_json_schema()))
      .required("next_cursor", nullable_string_json_schema())
      .build();
}

Json end_session_output_json_schema() {
  return schema::ObjectSchema().required("session", string_schema()).required("active", inactive_schema()).build();
}

Json to_json(const SessionOutput& output) {
  Json out = Json::object();
  out["session"] = value_or_null(output.session);
  out["implicit"] = output.implicit;
  out["state"] = enum_name(output.state);
  out["client_kind"] = enum_name(output.client_kind);
  out["transport"] = enum_name(output.transport);
  out["cursor_visible"] = output.cursor_visible;
  out["recording_active"] = output.recording_active;
  out["idle_seconds"] = output.idle_seconds;
  out["expires_in_seconds"] = output.expires_in_seconds;
  return out;
}

Json to_json(const StartSessionOutput& output) {
  Json out = Json::object();
  out["session"] = output.session;
  out["capture_scope"] = enum_name(output.capture_scope);
  out["effective_scope"] = enum_name(output.effective_scope);
  out["desktop_capture_authorized"] = output.desktop_capture_authorized;
  out["desktop_unlocked"] = output.desktop_unlocked;
  out["active"] = output.active;
  out["revived"] = output.revived;
  if (output.cursor_motion) {
    out["cursor_motion"] = inputs::to_json(*output.cursor_motion);
  }
  if (output.cursor_badge) {
    out["cursor_badge"] = inputs::to_json(*output.cursor_badge);
  }
  return out;
}

Json to_json(const ListSessionsOutput& output) {
  Json sessions = Json::array();
  for (const auto& session : output.sessions) {
    sessions.push_back(to_json(session));
  }
  Json out = Json::object();
  out["sessions"] = std::move(sessions);
  out["next_cursor"] = value_or_null(output.next_cursor);
  return out;
}

Json to_json(const EndSessionOutput& output) {
  Json out = Json::object();
  out["session"] = output.session;
  out["active"] = output.active;
  return out;
}

}  // namespace zor::driver::contract::outputs
