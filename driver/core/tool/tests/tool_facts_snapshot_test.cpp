// Every per-tool fact the driver holds, for every tool name, against the
// literal copy in tool_facts_snapshot.json. The copy was taken from the
// per-name tables before the facts became one record per tool; it is the
// proof that moving them changed no value, and it stays the reference.
//
// Facts that depend on arguments are asked over a fixed table of argument
// objects (taken from the tables' own tests): the copy keeps each fact's
// answer for the empty object and every argument object whose answer differs.
//
// A deliberate change to a fact regenerates the copy with
//   ZOR_WRITE_TOOL_FACTS_SNAPSHOT=1 <build>/driver/core/tool/zor_driver_core_tool_test_program --gtest_filter='ToolFacts*'
// and the diff is reviewed as the change itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/atomic_file.h"
#include "common/clock.h"
#include "driver/contract/catalog.h"
#include "driver/core/args/call_activity.h"
#include "driver/core/args/normalize.h"
#include "driver/core/authz/adapters.h"
#include "driver/core/authz/authorization_classes.h"
#include "driver/core/authz/call_authorization.h"
#include "driver/core/authz/call_risk.h"
#include "driver/core/authz/tool_risk.h"
#include "driver/core/history/capability_ids.h"
#include "driver/core/pipeline/admission.h"
#include "driver/core/pipeline/completion.h"
#include "driver/core/pipeline/post_action_wait.h"
#include "driver/core/pipeline/tool_roles.h"
#include "driver/core/script/host_operations.h"
#include "driver/core/session/call_session.h"
#include "driver/core/session/capture_scope_check.h"
#include "driver/core/steps/step_parse.h"
#include "driver/core/tool/input_lane.h"
#include "driver/core/tool/input_schema.h"
#include "driver/core/tool/tests/tool_facts_names.h"
#include "platform/sim/desktop.h"

namespace zor::driver::core {
namespace pipeline::dispatch_steps {
// The dispatch's existing-profile decision (its own file declares it for
// the dispatch alone).
bool is_existing_profile_prepare(std::string_view tool, const Json& reviewed);
}  // namespace pipeline::dispatch_steps
namespace {

// Tests run from the repository root.
std::filesystem::path snapshot_path() { return "driver/core/tool/tests/tool_facts_snapshot.json"; }

// The argument objects the argument-dependent facts are asked over.
const std::vector<Json>& argument_table() {
  static const std::vector<Json> table = [] {
    std::vector<Json> out;
    for (const char* text : {
             R"({})",
             R"([])",
             R"({"action":"get_text"})",
             R"({"action":"query_dom"})",
             R"({"action":"inspect"})",
             R"({"action":"accept"})",
             R"({"action":"dismiss"})",
             R"({"action":"execute_javascript"})",
             R"({"action":"click_element"})",
             R"({"action":"insert_text"})",
             R"({"action":"type_keystrokes"})",
             R"({"action":"enable_javascript_apple_events"})",
             R"({"action":"GET_TEXT"})",
             R"({"strategy":{"kind":"existing_profile"}})",
             R"({"strategy":"existing_profile"})",
             R"({"strategy":{"kind":"existing_profile"},"profile":{"mode":"isolated_new"}})",
             R"({"profile":{"mode":"isolated_new"}})",
             R"({"profile":{"mode":"isolated_named"}})",
             R"({"profile":{"mode":"shared"}})",
             R"({"image_path":"a.png"})",
             R"({"file_path":""})",
             R"({"image_path":5})",
             R"({"screenshot_out_file":"a.png"})",
             R"({"screenshot_out_file":""})",
             R"({"screenshot_out_file":null})",
             R"({"confirm":true})",
             R"({"confirm":"true"})",
             R"({"confirm":false})",
             R"({"prompt":true})",
             R"({"scope":"desktop"})",
             R"({"scope":"desktop","pid":1})",
             R"({"scope":"desktop","window_id":null})",
             R"({"scope":"desktop","element_token":5})",
             R"({"scope":"DESKTOP"})",
         }) {
      out.push_back(Json::parse(text));
    }
    return out;
  }();
  return table;
}

std::string risk_text(const authz::ToolRisk& risk) {
  return std::string(authz::risk_class_text(risk.risk_class)) + "/" +
         std::string(authz::risk_enforcement_text(risk.enforcement)) + "/" + (risk.operation_sensitive ? "1" : "0");
}

std::string classes_text(const authz::AuthorizationClasses& classes) {
  std::string out;
  for (const authz::EnforcementAdapter* row : classes) {
    if (!out.empty()) out += ",";
    out += row->id;
  }
  return out;
}

std::string scope_text(session::ToolCaptureScope scope) {
  switch (scope) {
    case session::ToolCaptureScope::none:
      return "none";
    case session::ToolCaptureScope::window:
      return "window";
    case session::ToolCaptureScope::desktop:
      return "desktop";
  }
  return "?";
}

// A fact over the argument table: its answer for {} and each differing one,
// keyed by the argument object's compact text.
template <typename Answer>
Json over_arguments(Answer answer) {
  Json out = Json::object();
  const std::string first = answer(argument_table().front());
  out["{}"] = first;
  for (std::size_t i = 1; i < argument_table().size(); ++i) {
    const Json& arguments = argument_table()[i];
    if (std::string other = answer(arguments); other != first) {
      out[arguments.dump()] = std::move(other);
    }
  }
  return out;
}

// What a batch step naming the tool comes to: it runs, it is a read the
// batch refuses with the read message, or it is refused as not batchable.
std::string batch_step_text(const tool::ToolRegistry& registry, const std::string& name) {
  Json step = Json::object();
  step["tool"] = name;
  step["args"] = Json::object();
  auto parsed = steps::parse_step(registry, 0, step, std::nullopt, true);
  if (parsed) return "runs";
  if (parsed.error().message.find("reads state and a batch only acts") != std::string::npos) return "read";
  if (parsed.error().message.find("cannot run in a batch") != std::string::npos) return "refused";
  return "runs";  // refused later than the name check: the tool itself is batchable
}

// The capture-scope check of a call under a desktop-scoped and a
// window-scoped session: the refusal code, or "" when it passes.
std::string capture_check_text(session::SessionRegistry& registry, const std::string& name, const Json& arguments) {
  std::string out;
  for (const char* label : {"desk", "win"}) {
    Json call = arguments.is_object() ? arguments : Json::object();
    call["session"] = label;
    const auto failure = session::check_capture_scope_enabled(registry, name, call);
    out += std::string(label) + ":" + (failure ? failure->code : "") + ";";
  }
  return out;
}

// The arguments the argument normalisation is asked over: each tool's own
// forms, from the normalisation's tests.
const std::vector<Json>& normalization_table() {
  static const std::vector<Json> table = [] {
    std::vector<Json> out;
    for (const char* text : {
             R"({})",
             R"({"x":"10","y":2,"width":5,"height":6})",
             R"({"x":1,"y":2,"w":3,"h":4})",
             R"({"keys":"ctrl + c"})",
             R"({"key":"cmd+shift+s"})",
             R"({"key":"Return"})",
             R"({"path":"File > Save"})",
             R"({"path":["File","Save"]})",
             R"({"dx":1,"dy":1})",
             R"({"direction":"down","amount":"3"})",
             R"({"key":"cursor.halo","value":true})",
             R"({"key":"session","value":1})",
         }) {
      out.push_back(Json::parse(text));
    }
    return out;
  }();
  return table;
}

std::string normalized_text(const std::string& name, Json arguments) {
  auto outcome = args::normalize_tool_arguments(name, arguments);
  return outcome ? arguments.dump() : "error: " + outcome.error();
}

// What a script's call of the tool comes to before it runs: allowed, or the
// refusal's code and message.
std::string script_request_text(const std::string& name) {
  script::ScriptCallContext context;
  Json arguments = Json::object();
  auto refusal = script::check_script_request(context, name, arguments);
  return refusal ? refusal->code + ": " + refusal->message : "allowed";
}

// Whether the authorization check refuses a call aimed at the driver's own
// process by `pid` (before it looks at the session, which here has no
// authorization): "own_process" or the next check's refusal.
std::string own_process_text(platform::sim::SimDesktop& desktop, const std::string& name) {
  const Json arguments = {{"pid", desktop.processes().current_process_id()}};
  const authz::SessionAuthorizationContext context;
  auto result = authz::authorize_tool_call(name, arguments, context, desktop.processes());
  if (result) return "authorized";
  return result.error().text() == authz::kOwnProcessRefusalText ? "own_process" : "later";
}

std::string ids_text(std::span<const std::string_view> ids) {
  std::string out;
  for (const std::string_view id : ids) {
    if (!out.empty()) out += ",";
    out += id;
  }
  return out;
}

std::set<std::string> snapshot_names() {
  std::set<std::string> names(test::kToolFactsProbeNames.begin(), test::kToolFactsProbeNames.end());
  for (const std::string& name : test::tool_facts_tool_names()) names.insert(name);
  for (const args::CallActivityRow& row : args::call_activity_table()) {
    for (const std::string_view tool : row.tools) names.emplace(tool);
  }
  for (const auto& entry : contract::contract_catalog().tools) names.insert(entry.name);
  return names;
}

// What the call sequence asks about each name beyond the facts above: the
// name it resolves to and the notes of an alias, its part in a session's
// life, the guards and records a call of it gets, and the lanes it takes.
// The old names are asked too, and near misses of them.
Json call_sequence_roles() {
  std::set<std::string> names = snapshot_names();
  for (const char* alias : {"run_actions", "type_text_chars", "Run_actions", "run_actions ", "type_text_char"}) {
    names.insert(alias);
  }
  Json out = Json::object();
  for (const std::string& name : names) {
    Json roles = Json::object();
    roles["canonical"] = std::string(pipeline::canonical_tool_name(name));
    roles["deprecation_line"] = pipeline::alias_writes_deprecation_line(name);
    roles["legacy_name_note"] = pipeline::alias_gets_legacy_name_note(name);
    const bool starts = pipeline::starts_session(name);
    roles["session_lifecycle"] = starts ? "starts" : pipeline::ends_session(name) ? "ends" : "none";
    roles["configuration_keys"] = pipeline::guards_configuration_keys(name);
    roles["launched_process"] = pipeline::registers_launched_process(name);
    roles["existing_profile"] = over_arguments([&](const Json& a) {
      return std::string(pipeline::dispatch_steps::is_existing_profile_prepare(name, a) ? "1" : "0");
    });
    roles["desktop_capture_scale"] = pipeline::records_desktop_capture_scale(name);
    roles["never_recorded"] = pipeline::never_recorded_as_turn(name);
    roles["deprecation_note"] = pipeline::deprecation_note(name);
    roles["ui_tree_revision"] = tool::accepts_ui_tree_revision(name);
    roles["session_binding"] = session::requires_session_binding(name);
    roles["text_input_pid"] = tool::text_input_pid(name, Json{{"pid", 7}}).has_value();
    roles["desktop_input_lane"] = tool::needs_desktop_input_lane(name, Json(nullptr), false);
    out[name] = std::move(roles);
  }
  Json& deprecated = out["(deprecated tools)"];
  deprecated = Json::array();
  for (const pipeline::DeprecatedTool& row : pipeline::deprecated_tools()) {
    deprecated.push_back(Json::array({std::string(row.tool), std::string(row.instead)}));
  }
  Json& never = out["(never recorded)"];
  never = Json::array();
  for (const std::string_view name : pipeline::never_recorded_tools()) never.push_back(std::string(name));
  return out;
}

// What the consent steps and the post-action read ask about each name: the
// subject and the confirmed paths a call of it gets, its input ceiling, and
// whether a read of its window follows its action.
Json consent_and_wait_roles() {
  Json out = Json::object();
  for (const std::string& name : snapshot_names()) {
    Json roles = Json::object();
    roles["trajectory_recording_consent"] = pipeline::asks_trajectory_recording_consent(name);
    roles["reads_clipboard"] = pipeline::reads_clipboard(name);
    roles["clipboard_confirmed_path"] = pipeline::writes_clipboard_from_path(name);
    roles["screenshot_confirmed_path"] = pipeline::confirms_screenshot_path(name);
    roles["foreground_input"] = pipeline::takes_foreground_input(name);
    roles["read_after_action"] = pipeline::is_post_action_observed_tool(name);
    out[name] = std::move(roles);
  }
  return out;
}

Json current_facts() {
  ManualClock clock;
  session::SessionRegistry sessions(clock);
  sessions.set_session_capture_scope("desk", session::CaptureScope::desktop);
  sessions.set_session_capture_scope("win", session::CaptureScope::window);
  const tool::ToolRegistry tools;
  platform::sim::SimDesktop desktop(clock);

  Json out = Json::object();
  Json& per_tool = out["tools"];
  per_tool = Json::object();
  for (const std::string& name : snapshot_names()) {
    Json facts = Json::object();
    facts["risk"] = risk_text(authz::classify_tool_risk(name));
    facts["call_risk"] = over_arguments([&](const Json& a) { return risk_text(authz::classify_call_risk(name, a)); });
    facts["authorization"] =
        over_arguments([&](const Json& a) { return classes_text(authz::classify_tool_authorization(name, a)); });
    facts["capture_scope"] =
        over_arguments([&](const Json& a) { return scope_text(session::tool_capture_scope(name, a)); });
    facts["capture_check"] = over_arguments([&](const Json& a) { return capture_check_text(sessions, name, a); });
    facts["capability_ids"] = ids_text(history::builtin_tool_capability_ids(name));
    const auto activity = args::call_activity_kind(name);
    facts["activity"] = activity ? Json(static_cast<int>(*activity)) : Json(nullptr);
    facts["batch_step"] = batch_step_text(tools, name);
    facts["action_result"] = contract::is_action_result_tool(name);
    facts["script_request"] = script_request_text(name);
    facts["own_process"] = own_process_text(desktop, name);
    Json normalized = Json::object();
    for (const Json& arguments : normalization_table()) {
      std::string text = normalized_text(name, arguments);
      if (text != arguments.dump()) normalized[arguments.dump()] = std::move(text);
    }
    facts["normalized"] = std::move(normalized);
    per_tool[name] = std::move(facts);
  }

  Json& adapters = out["adapter_operations"];
  adapters = Json::object();
  for (const authz::EnforcementAdapter& adapter : authz::enforcement_adapters()) {
    adapters[std::string(adapter.id)] = ids_text(adapter.operations);
  }
  Json& activity = out["activity_rows"];
  activity = Json::array();
  for (const args::CallActivityRow& row : args::call_activity_table()) {
    activity.push_back(Json::array({static_cast<int>(row.kind), std::string(row.meaning), ids_text(row.tools)}));
  }
  Json& batchable = out["batchable_order"];
  batchable = Json::array();
  for (const std::string_view name : steps::batchable_tools()) batchable.push_back(std::string(name));
  out["call_sequence_roles"] = call_sequence_roles();
  out["consent_and_wait_roles"] = consent_and_wait_roles();
  return out;
}

TEST(ToolFactsSnapshot, EveryFactOfEveryToolIsTheRecordedOne) {
  const Json current = current_facts();
  const auto rewritten = test::rewrite_snapshot_if_asked(snapshot_path(), current);
  ASSERT_TRUE(rewritten) << rewritten.error();
  if (*rewritten) GTEST_SKIP() << "wrote " << snapshot_path();
  const auto read = test::read_reviewed_snapshot(snapshot_path());
  ASSERT_TRUE(read) << read.error();
  const Json& recorded = *read;

  // Tool by tool and fact by fact, so a difference names both.
  const Json& want = recorded.at("tools");
  const Json& have = current.at("tools");
  for (auto it = want.begin(); it != want.end(); ++it) {
    ASSERT_TRUE(have.contains(it.key())) << "the snapshot names " << it.key() << ", which is no longer asked";
    for (auto fact = it.value().begin(); fact != it.value().end(); ++fact) {
      EXPECT_EQ(have.at(it.key()).value(fact.key(), Json()), fact.value()) << it.key() << " " << fact.key();
    }
  }
  for (auto it = have.begin(); it != have.end(); ++it) {
    EXPECT_TRUE(want.contains(it.key())) << it.key() << " has facts the snapshot does not record";
  }
  for (const char* part : {"adapter_operations", "batchable_order"}) {
    EXPECT_EQ(current.at(part), recorded.at(part)) << part;
  }
  // The activity rows: kinds and meanings in order; within a row the order
  // of the names is no fact (nothing reads it), only which names.
  const auto sorted_names = [](const Json& rows) {
    Json out = Json::array();
    for (const Json& row : rows) {
      std::vector<std::string> names;
      std::string text = row.at(2).get<std::string>();
      for (std::size_t start = 0; start <= text.size();) {
        const std::size_t comma = std::min(text.find(',', start), text.size());
        names.push_back(text.substr(start, comma - start));
        start = comma + 1;
      }
      std::ranges::sort(names);
      out.push_back(Json::array({row.at(0), row.at(1), names}));
    }
    return out;
  };
  EXPECT_EQ(sorted_names(current.at("activity_rows")), sorted_names(recorded.at("activity_rows")));
}

// The call sequence's questions, name by name. The lists of deprecated and
// never-recorded tools are compared as sets: nothing reads their order.
TEST(ToolFactsSnapshot, EveryCallSequenceRoleOfEveryNameIsTheRecordedOne) {
  const auto read = test::read_reviewed_snapshot(snapshot_path());
  ASSERT_TRUE(read) << read.error();
  const Json& recorded = *read;
  ASSERT_TRUE(recorded.contains("call_sequence_roles"));
  const Json& want = recorded.at("call_sequence_roles");
  const Json have = call_sequence_roles();
  const auto as_set = [](const Json& list) {
    std::set<std::string> out;
    for (const Json& item : list) out.insert(item.dump());
    return out;
  };
  for (auto it = want.begin(); it != want.end(); ++it) {
    ASSERT_TRUE(have.contains(it.key())) << "the snapshot names " << it.key() << ", which is no longer asked";
    if (it.value().is_array()) {
      EXPECT_EQ(as_set(have.at(it.key())), as_set(it.value())) << it.key();
      continue;
    }
    for (auto fact = it.value().begin(); fact != it.value().end(); ++fact) {
      EXPECT_EQ(have.at(it.key()).value(fact.key(), Json()), fact.value()) << it.key() << " " << fact.key();
    }
  }
  for (auto it = have.begin(); it != have.end(); ++it) {
    EXPECT_TRUE(want.contains(it.key())) << it.key() << " has roles the snapshot does not record";
  }
}

TEST(ToolFactsSnapshot, EveryConsentAndWaitRoleOfEveryNameIsTheRecordedOne) {
  const auto read = test::read_reviewed_snapshot(snapshot_path());
  ASSERT_TRUE(read) << read.error();
  const Json& recorded = *read;
  ASSERT_TRUE(recorded.contains("consent_and_wait_roles"));
  const Json& want = recorded.at("consent_and_wait_roles");
  const Json have = consent_and_wait_roles();
  for (auto it = want.begin(); it != want.end(); ++it) {
    ASSERT_TRUE(have.contains(it.key())) << "the snapshot names " << it.key() << ", which is no longer asked";
    for (auto fact = it.value().begin(); fact != it.value().end(); ++fact) {
      EXPECT_EQ(have.at(it.key()).value(fact.key(), Json()), fact.value()) << it.key() << " " << fact.key();
    }
  }
  for (auto it = have.begin(); it != have.end(); ++it) {
    EXPECT_TRUE(want.contains(it.key())) << it.key() << " has roles the snapshot does not record";
  }
}

}  // namespace
}  // namespace zor::driver::core
