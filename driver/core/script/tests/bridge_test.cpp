// The script bridge over a test registry: `get_app`, `find`, `wait_for`,
// the action tools' targets and the driver call's context, on a clock that
// moves to the end of every wait at once; and a script of the real helper
// whose calls act through the bridge.
#include <gtest/gtest.h>

#include "driver/core/script/driver_call.h"
#include "driver/core/script/host_operations.h"
#include "driver/core/script/run_script_tool.h"
#include "driver/core/steps/locate/tests/scripted_reads.h"
#include "tests/support/build_paths.h"

namespace zor::driver::core::script {
namespace {

using namespace std::chrono_literals;
using steps::locate::testing::listed_window;
using steps::locate::testing::numbered_rows;
using steps::locate::testing::published_rows;
using steps::locate::testing::ScriptedRead;

constexpr std::int64_t kNotepadPid = 5208;

class ScriptBridge : public steps::locate::testing::ScriptedDesktop {
 protected:
  ScriptBridge() {
    windows = Json::array({listed_window(kNotepadPid, 42, "notepad.exe", "notes.txt - Notepad", true),
                           listed_window(6120, 77, "CalculatorApp.exe", "Calculator", true)});
    table[42] = {ScriptedRead{published_rows(Json::parse(
        R"([{"role":"button","label":"OK","element_token":"s1:3","frame":{"x":1,"y":2,"w":3,"h":4}},
            {"role":"textfield","label":"Name","value":"ana","element_token":"s1:4"}])"))}};
    table[77] = {ScriptedRead{numbered_rows(2)}};
    add_tool("list_apps", [](const tool::CallContext&, const Json&) {
      auto result = contract::tool_result_text("apps");
      result.structured_content = Json{{"apps", Json::array({Json{{"pid", kNotepadPid}, {"name", "Notepad"},
                                                                   {"bundle_id", "C:\\Windows\\notepad.exe"}}})}};
      return result;
    });
    for (const char* name : {"hotkey", "zoom", "verify_state", "launch_app"}) {
      add_tool(name, [name](const tool::CallContext&, const Json&) {
        return contract::tool_result_text(std::string(name) + " ran");
      });
    }
    script.clock = &moving;
    script.deadline = clock.now() + 1h;
    operation = calling;
    operation.authority = make_authority(std::nullopt);
    operation.runtime_namespace = authz::runtime_id_hex(*operation.authority);
  }

  HostReply ask(std::string_view op, const char* arguments) {
    return script_driver_bridge(script, operation, driver, op, Json::parse(arguments));
  }

  // What the last call of `name` received.
  Json last_arguments(std::string_view name) const {
    auto calls = tool(name)->calls();
    if (calls.empty()) return nullptr;
    Json seen = calls.back().arguments;
    seen.erase("session");
    return seen;
  }

  static HostOperationError error_of(const HostReply& reply) {
    const auto* error = std::get_if<HostOperationError>(&reply);
    return error != nullptr ? *error : HostOperationError{"(a value)", ""};
  }

  ScriptCallContext script;
  tool::CallContext operation;
};

TEST_F(ScriptBridge, GetAppWaitsAtMostTenSecondsAndSaysHowToLaunch) {
  const auto start = clock.now();
  auto gone = ask("get_app", R"({"app":"Paint","timeout_ms":60000})");
  EXPECT_EQ(clock.now() - start, 10s);
  // One attempt at the start and one every 250 ms up to the tenth second.
  EXPECT_EQ(list_calls(), 41u);
  EXPECT_EQ(error_of(gone), (HostOperationError{"no window of app \"Paint\" (apps with windows: CalculatorApp.exe, "
                                                "notepad.exe); launch it with zor.launch()",
                                                "app_not_found"}));

  // Found by the application's listed name: the window's record.
  auto found = ask("get_app", R"({"app":"Notepad"})");
  EXPECT_EQ(std::get<Json>(found).dump(),
            R"({"pid":5208,"window_id":42,"app":"notepad.exe","title":"notes.txt - Notepad"})");

  // A title that is not there yet is looked for again until it is.
  windows.push_back(listed_window(kNotepadPid, 43, "notepad.exe", "Save As", true));
  auto dialog = ask("get_app", R"({"pid":5208,"window":"save","timeout_ms":1000})");
  EXPECT_EQ(std::get<Json>(dialog)["window_id"], 43);

  auto nothing = ask("get_app", R"({"timeout_ms":5})");
  EXPECT_EQ(error_of(nothing),
            (HostOperationError{"getApp needs an app name, bundle id, pid or windowId", "invalid_args"}));
}

TEST_F(ScriptBridge, GetAppGivesUpAtOnceWhenTheListingFails) {
  add_tool("list_windows", [](const tool::CallContext&, const Json&) {
    return contract::tool_error_result_from_string("listing refused");
  });
  const auto start = clock.now();
  auto failed = ask("get_app", R"({"app":"Notepad","timeout_ms":10000})");
  EXPECT_EQ(clock.now(), start);
  EXPECT_EQ(tool("list_windows")->calls().size(), 1u);
  EXPECT_EQ(error_of(failed), (HostOperationError{"list_windows: listing refused", "lookup_failed"}));
}

TEST_F(ScriptBridge, FindStopsAtFiftyRows) {
  windows = Json::array({listed_window(1, 11, "sheet.exe", "Book1", true), listed_window(1, 12, "sheet.exe", "Book2", true),
                         listed_window(1, 13, "sheet.exe", "Book3", true)});
  for (std::uint64_t id : {11, 12, 13}) table[id] = {ScriptedRead{numbered_rows(30)}};
  table[12] = {ScriptedRead{numbered_rows(40)}};
  auto rows = std::get<Json>(ask("find", R"({"app":"sheet","role":"button"})"));
  ASSERT_EQ(rows.size(), 50u);
  EXPECT_EQ(rows[0].dump(), R"({"element_token":"t0","role":"button","label":"Item 0","window":{"window_id":11,"title":"Book1"}})");
  EXPECT_EQ(rows[49]["window"]["window_id"], 12);
  EXPECT_EQ(rows[49]["label"], "Item 19");
  // The third window is never read.
  EXPECT_EQ(read_log, (std::vector<std::string>{"11 full", "12 full"}));
}

TEST_F(ScriptBridge, FindByTextReadsTheListingOnly) {
  table[42] = {ScriptedRead{published_rows(Json::parse(R"([{"role":"button","label":"Total","element_token":"a"}])")),
                            "- [0] button \"Total\"\n- text \"Total: 42\"\n- text \"Other\"\n"}};
  auto rows = std::get<Json>(ask("find", R"({"pid":5208,"window_id":42,"text":"total"})"));
  EXPECT_EQ(rows.dump(), R"([{"role":"text","label":"Total: 42","text":"text \"Total: 42\"","display_only":true,)"
                         R"("window":{"window_id":42,"title":null}}])");
  // No listing call for a window named by pid and id alone.
  EXPECT_EQ(list_calls(), 0u);

  auto refused = ask("find", R"({"app":"notepad","nth":-1})");
  EXPECT_EQ(error_of(refused).code, "invalid_args");
  table[42] = {ScriptedRead{Json::array(), "", true}};
  auto unread = ask("find", R"({"app":"notepad"})");
  EXPECT_EQ(error_of(unread), (HostOperationError{"get_window_state: Access is denied.", "read_failed"}));
}

TEST_F(ScriptBridge, WaitForHoldsOrSaysWhatDidNot) {
  auto held = ask("wait_for", R"({"pid":5208,"window_id":42,"role":"button","name":"OK"})");
  EXPECT_EQ(std::get<Json>(held).dump(), R"({"ok":true,"observed":"[0] button \"OK\"","waited_ms":0})");

  const auto start = clock.now();
  auto missing = ask("wait_for", R"({"pid":5208,"window_id":42,"role":"button","name":"Cancel","timeout_ms":300})");
  EXPECT_GE(clock.now() - start, 200ms);
  EXPECT_LE(clock.now() - start, 300ms);
  const auto error = error_of(missing);
  EXPECT_EQ(error.code, "not_found");
  EXPECT_TRUE(error.message.starts_with("button \"Cancel\" is shown did not hold: no button \"Cancel\" in window 42"))
      << error.message;

  auto bad = ask("wait_for", R"({"role":"button","timeout_ms":10001})");
  EXPECT_EQ(error_of(bad), (HostOperationError{"`timeout_ms` must be an integer 0 to 10000", "invalid_args"}));
}

TEST_F(ScriptBridge, ActionTargets) {
  // Role and name: the element's token, pid and window before the call,
  // the tool's value and the target after it.
  auto clicked = std::get<Json>(ask("click", R"({"app":"notepad","role":"button","name":"OK"})"));
  EXPECT_EQ(last_arguments("click").dump(), R"({"pid":5208,"window_id":42,"element_token":"s1:3"})");
  EXPECT_EQ(clicked["target"].dump(),
            R"({"window":{"pid":5208,"window_id":42,"app":"notepad.exe","title":"notes.txt - Notepad"},)"
            R"("element":"[0] button \"OK\""})");
  EXPECT_TRUE(clicked.contains("effect")) << clicked.dump();

  // An app and a point: the app's first window, then the call.
  auto at_point = std::get<Json>(ask("click", R"({"app":"Notepad","x":10,"y":20})"));
  EXPECT_EQ(last_arguments("click").dump(), R"({"x":10,"y":20,"pid":5208,"window_id":42})");
  EXPECT_FALSE(at_point.contains("target"));

  // `text` belongs to the tool.
  ask("type_text", R"({"pid":5208,"window_id":42,"text":"hello"})");
  EXPECT_EQ(last_arguments("type_text").dump(), R"({"pid":5208,"window_id":42,"text":"hello"})");

  struct Refusal {
    const char* op;
    const char* arguments;
    HostOperationError error;
  };
  const Refusal refusals[] = {
      {"click", R"({"role":"button","name":"OK","x":5})", {"target by role/name OR by `x`, not both", "invalid_args"}},
      {"click", R"({"name":"OK","element_token":"t","y":5})",
       {"target by role/name OR by `element_token`, not both", "invalid_args"}},
      {"drag", R"({"role":"button","from_x":1})", {"drag takes coordinates, not a role/name target", "invalid_args"}},
      {"click", R"({"timeout_ms":10001})", {"`timeout_ms` must be an integer 0 to 10000", "invalid_args"}},
      {"click", R"({"timeout_ms":1.5})", {"`timeout_ms` must be an integer 0 to 10000", "invalid_args"}},
      {"click", R"({"role":"","name":"OK"})", {"`role` must be a non-empty string", "invalid_args"}},
  };
  const std::size_t clicks = tool("click")->calls().size();
  for (const auto& refusal : refusals) {
    EXPECT_EQ(error_of(ask(refusal.op, refusal.arguments)), refusal.error) << refusal.arguments;
  }
  EXPECT_EQ(tool("click")->calls().size(), clicks);
  EXPECT_TRUE(tool("drag")->calls().empty());
}

TEST_F(ScriptBridge, ActionTargetSearchWaitsThreeSecondsByDefault) {
  const auto start = clock.now();
  auto missing = ask("click", R"({"pid":5208,"window_id":42,"role":"button","name":"Cancel","timeout_ms":null})");
  EXPECT_EQ(error_of(missing).code, "not_found");
  EXPECT_GT(clock.now() - start, 2900ms);
  EXPECT_LE(clock.now() - start, 3000ms);
  EXPECT_TRUE(error_of(missing).message.ends_with("(waited 3000 ms)")) << error_of(missing).message;
  EXPECT_TRUE(tool("click")->calls().empty());
}

// The search's bound at its edge: 10000 ms is taken and waited in full,
// 10001 is refused before any read (the refusals above).
TEST_F(ScriptBridge, ActionTargetSearchTakesTenSecondsAtMost) {
  const auto start = clock.now();
  auto missing = ask("click", R"({"pid":5208,"window_id":42,"role":"button","name":"Cancel","timeout_ms":10000})");
  EXPECT_EQ(error_of(missing).code, "not_found") << error_of(missing).message;
  EXPECT_GT(clock.now() - start, 9900ms);
  EXPECT_LE(clock.now() - start, 10000ms);
  EXPECT_TRUE(error_of(missing).message.ends_with("(waited 10000 ms)")) << error_of(missing).message;
  // 0 is a single look.
  const auto again = clock.now();
  auto once = ask("click", R"({"pid":5208,"window_id":42,"role":"button","name":"Cancel","timeout_ms":0})");
  EXPECT_EQ(error_of(once).code, "not_found") << error_of(once).message;
  EXPECT_EQ(clock.now(), again);
  EXPECT_TRUE(tool("click")->calls().empty());
  // Found at once with the bound at its edge: the click is made.
  auto clicked = ask("click", R"({"pid":5208,"window_id":42,"role":"button","name":"OK","timeout_ms":10000})");
  ASSERT_TRUE(std::holds_alternative<Json>(clicked)) << error_of(clicked).message;
  EXPECT_EQ(last_arguments("click").dump(), R"({"pid":5208,"window_id":42,"element_token":"s1:3"})");
}

TEST_F(ScriptBridge, ReadToolsPassTheirArgumentsThrough) {
  for (const char* op : {"zoom", "verify_state"}) {
    auto reply = ask(op, R"({"role":"button","timeout_ms":99999,"app":"x","x1":1})");
    ASSERT_TRUE(std::holds_alternative<Json>(reply)) << error_of(reply).message;
    EXPECT_EQ(std::get<Json>(reply)["text"], std::string(op) + " ran");
    EXPECT_EQ(last_arguments(op).dump(), R"({"role":"button","timeout_ms":99999,"app":"x","x1":1})");
  }
  EXPECT_EQ(list_calls(), 0u);
}

TEST_F(ScriptBridge, TheDriverCallIsAStepInTheCallsSession) {
  // No session label: no "session" goes to the tool.
  ask("hotkey", R"({"keys":["ctrl","s"]})");
  auto seen = tool("hotkey")->calls().back();
  EXPECT_FALSE(seen.arguments.contains("session")) << seen.arguments.dump();
  EXPECT_TRUE(seen.batch_step);
  EXPECT_FALSE(operation.batch_step);
  // The locator's reads are steps too.
  ask("get_app", R"({"app":"Notepad"})");
  EXPECT_TRUE(tool("list_windows")->calls().back().batch_step);

  // A label: the call's own; another named by the script is refused.
  script.public_session_label = "steps";
  operation.authority = calling.authority;
  operation.runtime_namespace = calling.runtime_namespace;
  ask("hotkey", R"({"keys":["a"],"session":"steps"})");
  EXPECT_TRUE(tool("hotkey")->calls().back().arguments.contains("session"));
  EXPECT_EQ(error_of(ask("hotkey", R"({"keys":["a"],"session":"other"})")).code, "invalid_args");
  EXPECT_EQ(tool("hotkey")->calls().size(), 2u);
}

// A script of the real helper: its clicks and keys go through the bridge
// to the registry's tools, and a failed call is a ZorError it may catch.
TEST_F(ScriptBridge, AScriptActsThroughTheBridge) {
  auto slot = std::make_shared<tool::RegistrySlot>();
  auto shared_driver = std::shared_ptr<const pipeline::DriverContext>(&driver, [](const pipeline::DriverContext*) {});
  slot->set(registry, shared_driver);
  ExecutionSettings settings;
  settings.helper = zor::build_paths::script_engine;
  RunScriptTool run_script(slot, settings);
  // The script's own clock is the process's: the calls here wait on
  // nothing.
  auto result = run_script.call(operation, Json{{"script", R"(
      const app = await zor.getApp({pid: 5208, windowId: 42});
      const clicked = await app.click({role: "button", name: "OK"});
      await app.pressKey("ctrl+s");
      let caught = null;
      try { await app.click({role: "button", name: "Nope"}, {timeout_ms: 0}); } catch (e) { caught = [e.name, e.op, e.code]; }
      return {target: clicked.target.element, caught};)"}});
  ASSERT_TRUE(result.structured_content) << std::get<contract::TextContent>(result.content[0]).text;
  const Json& report = *result.structured_content;
  EXPECT_EQ(report["value"].dump(), R"({"target":"[0] button \"OK\"","caught":["ZorError","click","not_found"]})")
      << report.dump();
  EXPECT_EQ(last_arguments("click").dump(), R"({"pid":5208,"window_id":42,"element_token":"s1:3"})");
  EXPECT_EQ(last_arguments("hotkey").dump(), R"({"pid":5208,"window_id":42,"keys":["ctrl","s"]})");
  ASSERT_EQ(report["calls"].size(), 4u) << report.dump();
  EXPECT_EQ(report["calls"][1]["op"], "click");
  EXPECT_EQ(report["calls"][2]["op"], "hotkey");
  EXPECT_EQ(report["calls"][3]["ok"], false);
}

}  // namespace
}  // namespace zor::driver::core::script
