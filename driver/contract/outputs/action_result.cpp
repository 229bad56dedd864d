#include "driver/contract/outputs/action_result.h"

#include "driver/contract/schema.h"

namespace zor::driver::contract::outputs {
namespace {

constexpr std::string_view kArgumentsNotObject = "next_call arguments must be a JSON object";

const Record<ActionDelivery>& delivery_record() {
  static const Record<ActionDelivery> record(
      "ActionDelivery",
      {fields::required("mode", &ActionDelivery::mode, read_enum<ActionDeliveryMode>),
       fields::optional("delivered_count", &ActionDelivery::delivered_count, read_u32, true)},
      {.unknown = Unknown::refuse});
  return record;
}

const Record<ActionEvidence>& evidence_record() {
  static const Record<ActionEvidence> record(
      "ActionEvidence",
      {fields::required("kind", &ActionEvidence::kind, read_enum<ActionEvidenceKind>),
       fields::optional("detail", &ActionEvidence::detail, read_string, true)},
      {.unknown = Unknown::refuse});
  return record;
}

const Record<ActionEscalation>& escalation_record() {
  static const Record<ActionEscalation> record(
      "ActionEscalation",
      {fields::required("target", &ActionEscalation::target, read_enum<ActionEscalationTarget>),
       fields::required("reason", &ActionEscalation::reason, read_enum<ActionEscalationReason>)},
      {.unknown = Unknown::refuse});
  return record;
}

const Record<ActionError>& error_record() {
  static const Record<ActionError> record(
      "ActionError",
      {fields::required("code", &ActionError::code, read_string),
       fields::optional("hint", &ActionError::hint, read_string, true)},
      {.unknown = Unknown::refuse});
  return record;
}

const Record<ActionNextCall>& next_call_record() {
  static const Record<ActionNextCall> record(
      "ActionNextCall",
      {fields::required("tool", &ActionNextCall::tool, read_string),
       fields::required("arguments", &ActionNextCall::arguments, deserialize_next_call_arguments)},
      {.unknown = Unknown::refuse});
  return record;
}

// Null leaves an optional field unset before any of these is reached.
template <class T, class F>
std::function<std::optional<std::string>(ActionResult&, const Json&)> into(std::optional<T> ActionResult::*member,
                                                                            F reader) {
  return [member, reader](ActionResult& result, const Json& value) -> std::optional<std::string> {
    auto read = reader(value);
    if (!read) {
      return std::move(read.error());
    }
    result.*member = std::move(*read);
    return std::nullopt;
  };
}

const Record<ActionResult>& result_record() {
  static const Record<ActionResult> record(
      "ActionResult",
      {
          fields::required("effect", &ActionResult::effect, read_enum<ActionEffect>),
          fields::required("route", &ActionResult::route, read_enum<ActionRoute>),
          fields::optional_record("delivery", &ActionResult::delivery, delivery_record(), true),
          fields::optional_records("evidence", &ActionResult::evidence, evidence_record(), true),
          fields::optional_record("escalation", &ActionResult::escalation, escalation_record(), true),
          fields::optional("summary", &ActionResult::summary, read_string, true),
          fields::custom<ActionResult>("error", false, true, into(&ActionResult::error, deserialize_action_error)),
          fields::custom<ActionResult>("committed", false, true,
                                       into(&ActionResult::committed, deserialize_action_commit)),
          fields::optional("hint", &ActionResult::hint, read_string, true),
          fields::custom<ActionResult>("next_call", false, true,
                                       into(&ActionResult::next_call, deserialize_action_next_call)),
          fields::custom<ActionResult>("fast_path", false, true,
                                       [](ActionResult& result, const Json& value) -> std::optional<std::string> {
                                         result.fast_path = deserialize_fast_path(value);
                                         return std::nullopt;
                                       }),
      },
      {.unknown = Unknown::refuse});
  return record;
}

}  // namespace

Read<ActionEffect> match_action_effect_name(const Json& value) { return read_enum<ActionEffect>(value); }
Read<ActionRoute> match_action_route_name(const Json& value) { return read_enum<ActionRoute>(value); }
Read<ActionDeliveryMode> deserialize_action_delivery_mode(const Json& value) {
  return read_enum<ActionDeliveryMode>(value);
}
Read<ActionEvidenceKind> deserialize_action_evidence_kind(const Json& value) {
  return read_enum<ActionEvidenceKind>(value);
}
Read<ActionEscalationTarget> deserialize_action_escalation_target(const Json& value) {
  return read_enum<ActionEscalationTarget>(value);
}
Read<ActionEscalationReason> deserialize_action_escalation_reason(const Json& value) {
  return read_enum<ActionEscalationReason>(value);
}

Read<ActionDelivery> deserialize_action_delivery(const Json& value) { return delivery_record().read(value); }
Read<ActionEvidence> deserialize_action_evidence(const Json& value) { return evidence_record().read(value); }
Read<ActionEscalation> deserialize_action_escalation(const Json& value) { return escalation_record().read(value); }

Read<std::optional<ActionError>> deserialize_action_error(const Json& value) {
  if (value.is_null()) {
    return std::optional<ActionError>{};
  }
  auto read = error_record().read(value);
  if (!read) {
    return std::unexpected(std::move(read.error()));
  }
  return std::optional<ActionError>{std::move(*read)};
}

Read<std::optional<ActionCommit>> deserialize_action_commit(const Json& value) {
  return read_nullable(value, read_enum<ActionCommit>);
}

Read<std::optional<ActionNextCall>> deserialize_action_next_call(const Json& value) {
  if (value.is_null()) {
    return std::optional<ActionNextCall>{};
  }
  auto read = next_call_record().read(value);
  if (!read) {
    return std::unexpected(std::move(read.error()));
  }
  return std::optional<ActionNextCall>{std::move(*read)};
}

Read<std::string> deserialize_next_call_arguments(const Json& value) {
  if (!value.is_object()) {
    return std::unexpected(std::string(kArgumentsNotObject));
  }
  return compact(value);
}

std::optional<std::string> deserialize_fast_path(const Json& value) {
  if (!value.is_object()) {
    return std::nullopt;
  }
  return compact(value);
}

Read<ActionResult> read_action_result(const Json& value) { return result_record().read(value); }

namespace {

// The consistency rules over the members they look at; `evidence_rows` is
// the length of `evidence` when it was given.
Verdict action_result_rules(const ActionResult& result, std::optional<std::size_t> evidence_rows) {
  const auto fail = [](std::string_view text) -> Verdict { return std::unexpected(std::string(text)); };
  switch (result.effect) {
    case ActionEffect::confirmed:
      if (!evidence_rows || *evidence_rows == 0) {
        return fail("confirmed effect requires evidence");
      }
      break;
    case ActionEffect::partial:
      if (!result.delivery || !result.delivery->delivered_count) {
        return fail("partial effect requires delivered_count");
      }
      break;
    case ActionEffect::refused:
      if (result.delivery) {
        return fail("refused effect cannot include delivery");
      }
      if (evidence_rows) {
        return fail("refused effect cannot include evidence");
      }
      return {};
    case ActionEffect::unverifiable:
    case ActionEffect::suspected_noop:
      break;
  }
  if (result.error) {
    return fail("error is only reported with a refused effect");
  }
  return {};
}

}  // namespace

Verdict validate_action_result(const ActionResult& result) {
  return action_result_rules(result,
                             result.evidence ? std::optional<std::size_t>(result.evidence->size()) : std::nullopt);
}

// Checked without building the result: the members the rules look at are
// kept, and the evidence count is the checked list's length.
Verdict deserialize_action_result(const Json& value) {
  const auto& record = result_record();
  static const std::uint64_t keep = record.field_mask({"effect", "delivery", "error"});
  ActionResult kept;
  if (auto failure = record.check_keeping(value, kept, keep)) {
    return std::unexpected(std::move(*failure));
  }
  const Json* evidence = record.given(value, "evidence");
  return action_result_rules(kept, evidence != nullptr && evidence->is_array()
                                       ? std::optional<std::size_t>(evidence->size())
                                       : std::nullopt);
}

Json action_result_json_schema() {
  using schema::described;
  using schema::enum_schema;
  const auto string_const = [](std::string_view value, std::string_view description) {
    return described(schema::string_const(value), description);
  };

  Json commit_values = Json::array();
  commit_values.push_back(
      string_const("committed", "The edit session was observed to end with the written value in place."));
  commit_values.push_back(string_const(
      "not_committed",
      "The commit gesture could not be dispatched, or the application replaced\nthe written value at its end-of-edit."));
  commit_values.push_back(string_const(
      "unproven",
      "The value survived the gesture, but the only evidence is an\naccessibility read-back. A control whose value is a "
      "binding target\nechoes that read-back whether or not the application took the value."));
  const Json commit = described(
      Json{{"oneOf", std::move(commit_values)}},
      "What the driver observed of the target application's own end-of-edit after\na value-setting action.");

  const Json delivery =
      schema::ObjectSchema()
          .deny_unknown()
          .required("mode", enum_schema<ActionDeliveryMode>())
          .optional("delivered_count", schema::admit_null(schema::unsigned_integer()))
          .build();
  const Json evidence =
      schema::ObjectSchema()
          .deny_unknown()
          .required("kind", enum_schema<ActionEvidenceKind>())
          .optional("detail", described(schema::nullable("string"),
                                        "Human-readable readback the evidence rests on (what changed, which\npopup or "
                                        "window appeared and how to target it). Never request data."))
          .build();
  const Json escalation = schema::ObjectSchema()
                              .deny_unknown()
                              .required("target", enum_schema<ActionEscalationTarget>())
                              .required("reason", enum_schema<ActionEscalationReason>())
                              .build();
  const Json error = schema::ObjectSchema()
                         .deny_unknown()
                         .required("code", Json{{"type", "string"}})
                         .optional("hint", schema::nullable("string"))
                         .description("Why a `refused` action sent no input, and what to do instead.")
                         .build();
  const Json next_call =
      schema::ObjectSchema()
          .deny_unknown()
          .required("tool", Json{{"type", "string"}})
          .required("arguments", described(Json{{"type", "object"}},
                                           "The call's arguments. A JSON object on the wire; the SDK records "
                                           "carry\nthe same object as JSON text."))
          .description("A call an agent can make next: `{tool, arguments}`.")
          .build();

  return schema::ObjectSchema()
      .deny_unknown()
      .required("effect", enum_schema<ActionEffect>())
      .required("route", enum_schema<ActionRoute>())
      .optional("delivery", schema::admit_null(delivery))
      .optional("evidence", schema::admit_null(schema::array_of(evidence)))
      .optional("escalation", schema::admit_null(escalation))
      .optional("summary", described(schema::nullable("string"),
                                     "The producer's human summary of what happened (resolved points, the\nelement "
                                     "hit, popups that opened, focus outcome, follow-up calls).\nClients that read "
                                     "only `structuredContent` still get everything the\ntext content says."))
      .optional("error", described(schema::admit_null(error), "Present only with `effect: refused`."))
      .optional("committed", described(schema::admit_null(commit),
                                       "End-of-edit verdict, currently published by macOS text actions."))
      .optional("hint", described(schema::nullable("string"),
                                  "What to do next, in one short sentence. Present when the effect is\n`unverifiable` "
                                  "or `suspected_noop`, so an unconfirmed action points at\nthe next step instead of "
                                  "leaving the agent to guess. Also carries a\nsuggestion to chain steps with "
                                  "`run_steps` after several direct actions\nin a row."))
      .optional("next_call", described(schema::admit_null(next_call),
                                       "The call that moves the task forward, always safe to run as is (a "
                                       "read,\nor a call that keeps the user's window where it is)."))
      .optional("fast_path", described(Json{{"type", "object"}},
                                       "Present only when the `fast_path` config key is `on`: the check cost,\nthe "
                                       "target class and the changed regions since the last read, as one\nJSON "
                                       "object. Absent when the flag is off, so default results are\nunchanged."))
      .build();
}

Json to_json(const ActionResult& result) {
  Json out = Json::object();
  out["effect"] = enum_name(result.effect);
  out["route"] = enum_name(result.route);
  if (result.delivery) {
    Json delivery = Json::object();
    delivery["mode"] = enum_name(result.delivery->mode);
    if (result.delivery->delivered_count) {
      delivery["delivered_count"] = *result.delivery->delivered_count;
    }
    out["delivery"] = std::move(delivery);
  }
  if (result.evidence) {
    Json evidence = Json::array();
    for (const auto& item : *result.evidence) {
      Json entry = Json::object();
      entry["kind"] = enum_name(item.kind);
      if (item.detail) {
        entry["detail"] = *item.detail;
      }
      evidence.push_back(std::move(entry));
    }
    out["evidence"] = std::move(evidence);
  }
  if (result.escalation) {
    out["escalation"] = Json{{"target", enum_name(result.escalation->target)},
                             {"reason", enum_name(result.escalation->reason)}};
  }
  if (result.summary) {
    out["summary"] = *result.summary;
  }
  if (result.error) {
    Json error = Json::object();
    error["code"] = result.error->code;
    if (result.error->hint) {
      error["hint"] = *result.error->hint;
    }
    out["error"] = std::move(error);
  }
  if (result.committed) {
    out["committed"] = enum_name(*result.committed);
  }
  if (result.hint) {
    out["hint"] = *result.hint;
  }
  if (result.next_call) {
    Json call = Json::object();
    call["tool"] = result.next_call->tool;
    // The text was produced from an object by `compact`, so it parses back.
    call["arguments"] = Json::parse(result.next_call->arguments, nullptr, false);
    out["next_call"] = std::move(call);
  }
  if (result.fast_path) {
    out["fast_path"] = Json::parse(*result.fast_path, nullptr, false);
  }
  return out;
}

}  // namespace zor::driver::contract::outputs
