// What the driver writes, the host must read: every action tool's results as
// the driver's pipeline makes them (record, public projection, advice, the
// fast-path fold, the wire text), the contract's own writer over a table of
// valid results, and the valid members of the contract's fuzz corpus.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/json_text.h"
#include "driver/contract/catalog.h"
#include "driver/contract/outputs/action_record.h"
#include "driver/contract/tool_result.h"
#include "driver/contract/verification/verify_state.h"
#include "driver/core/args/action_target.h"
#include "driver/core/hints/fast_path.h"
#include "driver/core/hints/recovery_hint.h"
#include "driver/core/hints/recovery_hint_table.h"
#include "driver/core/tool/action_record.h"
#include "driver/sdk/typed_result.h"

namespace zor::driver::sdk {
namespace {

using namespace contract::outputs;

constexpr std::string_view kRoundTripActionTools[] = {
    "drag",          "click",           "scroll",          "hotkey",           "type_text",
    "press_key",     "set_value",       "mouse_drag",      "right_click",      "move_cursor",
    "invoke_menu",   "double_click",    "browser_type",    "browser_click",    "mouse_button_up",
    "type_text_chars", "browser_pointer", "set_window_frame", "mouse_button_down", "parallel_mouse_drag"};

// The host's decode of a result the driver wrote as wire text.
std::expected<TypedToolResult, SdkError> host_decode_of_wire(std::string_view tool, const std::string& wire) {
  auto parsed = read_json_text(wire);
  if (!parsed) {
    return std::unexpected(SdkError{SdkError::InvalidDaemonResponse{"unreadable wire text: " + parsed.error().text()}});
  }
  return decode_tool_result(tool, std::move(*parsed));
}

// How many members an enum of the contract has: the size of its table of
// wire names, so a member added later is walked without anyone counting.
template <class E>
constexpr std::size_t kCount = contract::EnumNames<E>::values.size();

TEST(TypedResultRoundTrip, ActionToolNamesAreTheContracts) {
  for (std::string_view tool : kRoundTripActionTools) {
    EXPECT_TRUE(contract::is_action_result_tool(tool)) << tool;
  }
  // And every action tool the catalog publishes is in the list above.
  for (const auto& entry : contract::contract_catalog().tools) {
    if (contract::is_action_result_tool(entry.name)) {
      EXPECT_NE(std::ranges::find(kRoundTripActionTools, std::string_view(entry.name)),
                std::end(kRoundTripActionTools))
          << entry.name << " is an action tool the round trip does not drive";
    }
  }
}

// A record of every shape the pipeline projects, over every transport.
std::vector<ActionRecord> round_trip_records() {
  std::vector<ActionRecord> records;
  const auto base = [](ActionEffect effect, ActionTransport transport) {
    ActionRecord record;
    record.effect = effect;
    record.transport = transport;
    record.requested_delivery = ActionDeliveryMode::background;
    return record;
  };
  for (std::size_t t = 0; t < kActionTransports.size(); ++t) {
    const auto transport = static_cast<ActionTransport>(t);
    // Every kind of evidence; the first four can confirm an effect.
    constexpr std::size_t kConfirming = 4;
    for (std::size_t k = 0; k < kConfirming; ++k) {
      auto record = base(ActionEffect::confirmed, transport);
      record.actual_delivery = ActionDeliveryMode::foreground;
      record.evidence.push_back({static_cast<ActionRecordEvidenceKind>(k), "seen"});
      for (std::size_t other = kConfirming; other < kCount<ActionRecordEvidenceKind>; ++other) {
        record.evidence.push_back({static_cast<ActionRecordEvidenceKind>(other), other % 2 == 0 ? "" : "d"});
      }
      record.commit = static_cast<ActionCommit>(k % kCount<ActionCommit>);
      records.push_back(std::move(record));
    }
    for (std::size_t mode = 0; mode < kCount<ActionDeliveryMode>; ++mode) {
      auto record = base(ActionEffect::partial, transport);
      record.actual_delivery = static_cast<ActionDeliveryMode>(mode);
      record.delivered_count = static_cast<std::uint32_t>(mode * 1000);
      record.detail = "typed some";
      records.push_back(std::move(record));
    }
    // Escalations of every kind, under the two unconfirmed effects.
    for (std::size_t kind = 0; kind < kCount<ActionRecordEscalationKind>; ++kind) {
      auto record = base(kind % 2 == 0 ? ActionEffect::unverifiable : ActionEffect::suspected_noop, transport);
      record.escalation = ActionRecordEscalation{static_cast<ActionRecordEscalationKind>(kind), "why"};
      if (kind % 3 == 0) {
        record.delivered_count = 1;
      } else if (kind % 3 == 1) {
        record.actual_delivery = ActionDeliveryMode::background;
      }
      records.push_back(std::move(record));
    }
    auto refused = base(ActionEffect::refused, transport);
    refused.commit = ActionCommit::not_committed;
    records.push_back(refused);
    refused.refusal = ActionRefusal{"lane_busy", std::nullopt};
    records.push_back(refused);
  }
  // Every refusal code the driver gives advice for.
  for (const auto& row : core::hints::recovery_hint_table()) {
    for (std::string_view code : row.codes) {
      auto record = base(ActionEffect::refused, ActionTransport::windows_send_input);
      record.refusal = ActionRefusal{std::string(code), "hint"};
      records.push_back(std::move(record));
    }
  }
  return records;
}

// The driver's result of `record` for a call of `tool`, as wire text: the
// public projection, the recovery advice and, when asked, the fast-path fold.
std::string driver_wire_of(std::string_view tool, const ActionRecord& record, bool fold) {
  core::args::ActionTargetSummary target;
  target.pid = 4321;
  target.window_id = 77;
  target.session = "s1";
  contract::ToolResult result;
  result.content.push_back(contract::TextContent{"\xE2\x9C\x85 done", std::nullopt});
  result.content.push_back(contract::new_png_image_content("iVBORw0KGgo="));
  result.structured_content = Json{{"effect", "whatever"}, {"route", "SendInput"}};
  result.action_record = record;
  auto projected = core::tool::action_result_summary_text(result);
  EXPECT_TRUE(projected) << tool << ": " << (projected ? std::string() : projected.error());
  core::hints::attach_recovery_hint(tool, target, result);
  if (fold) {
    contract::ToolResult observation;
    observation.structured_content = Json{{"snapshot_id", "snap-1"}, {"since_status", "changed"}};
    observation.content.push_back(contract::TextContent{"window state", std::nullopt});
    core::hints::apply_fast_path_delta(result, std::move(observation), core::hints::FastPathMode::on);
  }
  return contract::tool_result_to_mcp_text(result);
}

void expect_host_reads_driver_result(std::string_view tool, const ActionRecord& record, bool fold) {
  const std::string wire = driver_wire_of(tool, record, fold);
  const auto decoded = host_decode_of_wire(tool, wire);
  ASSERT_TRUE(decoded) << tool << ": " << decoded.error().text() << "\n" << wire;
  ASSERT_TRUE(decoded->action_result);
  EXPECT_EQ(decoded->action_result->effect, record.effect) << wire;
  EXPECT_EQ(decoded->action_result->route, action_transport_route(record.transport)) << wire;
  if (record.refusal && record.effect == ActionEffect::refused) {
    ASSERT_TRUE(decoded->action_result->error) << wire;
    EXPECT_EQ(decoded->action_result->error->code, record.refusal->code);
  }
}

TEST(TypedResultRoundTrip, EveryProjectedActionResultDecodes) {
  const std::vector<ActionRecord> records = round_trip_records();
  constexpr std::size_t kTools = std::size(kRoundTripActionTools);
  // Each record for three of the tools, in turn, so every tool meets every
  // shape of record somewhere; with and without the fast-path fold.
  for (std::size_t i = 0; i < records.size(); ++i) {
    for (std::size_t j = 0; j < 3; ++j) {
      expect_host_reads_driver_result(kRoundTripActionTools[(i + j * 7) % kTools], records[i], (i + j) % 2 == 0);
    }
  }
  // The advice for unconfirmed effects is the tool's own: every tool, every
  // unconfirmed shape.
  for (std::string_view tool : kRoundTripActionTools) {
    for (const ActionRecord& record : records) {
      if (record.transport == ActionTransport::windows_send_input &&
          (record.effect == ActionEffect::unverifiable || record.effect == ActionEffect::suspected_noop)) {
        expect_host_reads_driver_result(tool, record, false);
      }
    }
  }
}

// Results as producers write them with the contract's own writer.
std::vector<ActionResult> round_trip_results() {
  std::vector<ActionResult> results;
  const auto with = [](ActionEffect effect, ActionRoute route) {
    ActionResult result;
    result.effect = effect;
    result.route = route;
    return result;
  };
  for (std::size_t route = 0; route < kCount<ActionRoute>; ++route) {
    const auto r = static_cast<ActionRoute>(route);
    for (std::size_t kind = 0; kind < kCount<ActionEvidenceKind>; ++kind) {
      auto confirmed = with(ActionEffect::confirmed, r);
      confirmed.evidence = std::vector<ActionEvidence>{{static_cast<ActionEvidenceKind>(kind), std::nullopt},
                                                       {ActionEvidenceKind::window_change, "dialog opened"}};
      confirmed.delivery =
          ActionDelivery{static_cast<ActionDeliveryMode>(route % kCount<ActionDeliveryMode>), std::nullopt};
      confirmed.committed = static_cast<ActionCommit>(route % kCount<ActionCommit>);
      results.push_back(std::move(confirmed));
    }
    auto partial = with(ActionEffect::partial, r);
    partial.delivery = ActionDelivery{ActionDeliveryMode::unknown, 4294967295u};
    partial.summary = "typed 3 of 4";
    partial.hint = "retry";
    partial.next_call = ActionNextCall{"get_window_state", R"({"pid":1,"window_id":2,"since":"latest"})"};
    partial.fast_path = R"({"mode":"on","delta":{"error":true}})";
    results.push_back(std::move(partial));
    for (std::size_t target = 0; target < kCount<ActionEscalationTarget>; ++target) {
      for (std::size_t reason = 0; reason < kCount<ActionEscalationReason>; ++reason) {
        auto unconfirmed = with(reason % 2 == 0 ? ActionEffect::unverifiable : ActionEffect::suspected_noop, r);
        unconfirmed.escalation = ActionEscalation{static_cast<ActionEscalationTarget>(target),
                                                  static_cast<ActionEscalationReason>(reason)};
        results.push_back(std::move(unconfirmed));
      }
    }
    auto refused = with(ActionEffect::refused, r);
    refused.error = ActionError{"stale_element_token", "take a new snapshot"};
    refused.next_call = ActionNextCall{"list_windows", "{}"};
    results.push_back(refused);
    refused.error = ActionError{"x", std::nullopt};
    refused.summary = "";
    results.push_back(std::move(refused));
  }
  return results;
}

TEST(TypedResultRoundTrip, ContractWriterOutputDecodes) {
  const std::vector<ActionResult> results = round_trip_results();
  // One wire text written out by hand, so a name the writer and the reader
  // misspell alike is caught: the first result, a confirmed action through
  // accessibility.
  ASSERT_FALSE(results.empty());
  EXPECT_EQ(compact(to_json(results.front())),
            R"({"effect":"confirmed","route":"accessibility","delivery":{"mode":"background"},)"
            R"("evidence":[{"kind":"value_readback"},{"kind":"window_change","detail":"dialog opened"}],)"
            R"("committed":"committed"})");
  for (std::string_view tool : kRoundTripActionTools) {
    for (std::size_t i = 0; i < results.size(); ++i) {
      ASSERT_TRUE(validate_action_result(results[i])) << i;
      Json wire = Json::object();
      wire["content"] = Json::array({Json{{"type", "text"}, {"text", "ok"}}});
      wire["structuredContent"] = to_json(results[i]);
      const std::string structured = compact(wire["structuredContent"]);
      const auto decoded = decode_tool_result(tool, std::move(wire));
      ASSERT_TRUE(decoded) << tool << " " << i << ": " << decoded.error().text();
      ASSERT_TRUE(decoded->action_result);
      // What the host read writes back to the same text.
      EXPECT_EQ(compact(to_json(*decoded->action_result)), structured) << tool << " " << i;
    }
  }
}

TEST(TypedResultRoundTrip, ContractFuzzCorpusValidMembersDecode) {
  const std::filesystem::path corpus = "fuzz/corpus/action_result";
  ASSERT_TRUE(std::filesystem::is_directory(corpus)) << "tests run from the repository root";
  std::size_t valid = 0;
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
    std::ifstream file(entry.path(), std::ios::binary);
    std::stringstream bytes;
    bytes << file.rdbuf();
    auto parsed = parse_json(bytes.str());
    if (!parsed || !deserialize_action_result(*parsed)) {
      continue;
    }
    ++valid;
    const auto read = read_action_result(*parsed);
    ASSERT_TRUE(read);
    for (std::string_view tool : kRoundTripActionTools) {
      Json written = Json::object();
      written["structuredContent"] = to_json(*read);
      const auto decoded = decode_tool_result(tool, std::move(written));
      EXPECT_TRUE(decoded) << entry.path() << " " << tool << ": " << decoded.error().text();
      if (parsed->is_object()) {
        Json as_given = Json::object();
        as_given["structuredContent"] = *parsed;
        const auto given = decode_tool_result(tool, std::move(as_given));
        EXPECT_TRUE(given) << entry.path() << " " << tool << ": " << given.error().text();
      }
    }
  }
  EXPECT_GT(valid, 0u);
}

TEST(TypedResultRoundTrip, VerifyStateOutputsDecode) {
  using namespace contract::verification;
  VerifyStateOutput output;
  output.status = VerificationStatus::unknown;
  output.stable = false;
  output.elapsed_ms = 18446744073709551615u;
  output.samples = 12;
  for (std::size_t reason = 0; reason < kCount<UnknownReason>; ++reason) {
    PredicateOutcome outcome;
    outcome.index = reason;
    outcome.status = static_cast<VerificationStatus>(reason % kCount<VerificationStatus>);
    if (outcome.status == VerificationStatus::unknown) {
      outcome.unknown_reason = static_cast<UnknownReason>(reason);
    }
    if (reason % 2 == 0) {
      outcome.observed_json = R"({"title":"a \"b\""})";
    }
    output.predicates.push_back(std::move(outcome));
  }
  // Every reason an outcome can be unknown for.
  for (std::size_t reason = 0; reason < kCount<UnknownReason>; ++reason) {
    PredicateOutcome outcome;
    outcome.index = kCount<UnknownReason> + reason;
    outcome.status = VerificationStatus::unknown;
    outcome.unknown_reason = static_cast<UnknownReason>(reason);
    output.predicates.push_back(std::move(outcome));
  }
  for (const VerifyStateOutput& written : {output, VerifyStateOutput{}}) {
    contract::ToolResult result;
    result.content.push_back(contract::TextContent{"verdict", std::nullopt});
    result.structured_content = to_json(written);
    const auto decoded = host_decode_of_wire("verify_state", contract::tool_result_to_mcp_text(result));
    ASSERT_TRUE(decoded) << decoded.error().text();
    ASSERT_TRUE(decoded->verify_state_output);
    EXPECT_EQ(compact(to_json(*decoded->verify_state_output)), compact(to_json(written)));
  }
}

}  // namespace
}  // namespace zor::driver::sdk
