#include <algorithm>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/clock.h"
#include "common/json_text.h"
#include "driver/contract/catalog.h"
#include "infra/device-agent/platform/listed_windows.h"
#include "infra/device-agent/shared/cover.h"
#include "infra/device-agent/shared/stop.h"
#include "infra/device-agent/shared/web_page.h"
#include "infra/device-agent/shared/driver_bridge/bridge.h"
#include "infra/device-agent/shared/driver_bridge/tests/fake_driver_host.h"
#include "infra/device-agent/shared/driver_bridge/tools.h"
#include "infra/device-agent/tests/fake_desktop_platform.h"
#include "infra/device-agent/tests/vault_test_support.h"
#include "infra/page/tool_call_guards.h"

namespace zor::infra::device_agent::shared {
namespace {

using namespace std::chrono_literals;
using testing::FakeDriverLog;
using testing::fake_bridge;
using testing_support::FakeDesktopPlatform;

Json tools_json(std::string_view text) {
  auto parsed = read_json_text(text);
  EXPECT_TRUE(parsed) << text;
  return parsed ? std::move(*parsed) : Json();
}

// A tool list with the hints the gates read.
constexpr std::string_view kHintedList = R"({"tools":[
  {"name":"click","annotations":{"readOnlyHint":false}},
  {"name":"type_text","annotations":{"readOnlyHint":false}},
  {"name":"press_key"},
  {"name":"launch_app","annotations":{"readOnlyHint":false}},
  {"name":"get_window_state","annotations":{"readOnlyHint":true}},
  {"name":"list_windows","annotations":{"readOnlyHint":true}},
  {"name":"get_guide","annotations":{"readOnlyHint":"yes"}}]})";

TEST(McpToolsList, WithheldRewrittenAndThePageToolLastOnceBuilt) {
  ManualClock clock;
  auto log = std::make_shared<FakeDriverLog>();
  log->list = compact(driver::contract::contract_tools_list());
  auto bridge = fake_bridge(log, clock);
  const auto listed = mcp_tools_list(*bridge);
  ASSERT_TRUE(listed) << agent_error_text(listed.error());
  ASSERT_TRUE(listed->is_array());
  std::vector<std::string> names;
  for (const Json& entry : *listed) {
    names.push_back(entry["name"].get<std::string>());
    EXPECT_TRUE(withheld_tool_refusal(names.back())) << names.back();
  }
  // The page tool is offered, last, only once it does its job.
  EXPECT_EQ(std::count(names.begin(), names.end(), "web_page"), kWebPageToolBuilt ? 1 : 0);
  if (kWebPageToolBuilt) {
    EXPECT_EQ(names.back(), "web_page");
  }
  // The other entries keep the driver's order.
  std::vector<std::string> driver_order;
  const Json contract = driver::contract::contract_tools_list();
  for (const Json& entry : contract["tools"]) {
    if (withheld_tool_refusal(entry["name"].get<std::string>())) {
      driver_order.push_back(entry["name"].get<std::string>());
    }
  }
  if (kWebPageToolBuilt) {
    driver_order.push_back("web_page");
  }
  EXPECT_EQ(names, driver_order);

  bool rewritten = false;
  for (const Json& entry : *listed) {
    if (entry["name"] == "get_window_state") {
      const Json& description = entry["inputSchema"]["properties"]["include_screenshot"]["description"];
      EXPECT_EQ(description, kIncludeScreenshotDescription);
      rewritten = true;
    }
  }
  EXPECT_TRUE(rewritten);
  EXPECT_EQ(kIncludeScreenshotDescription.size(), 201u);
}

TEST(McpToolsList, ShapesOfTheDriverAnswer) {
  struct Row {
    std::string list;
    std::expected<std::string, std::string> answer;  // compact JSON, or the error text
  };
  const std::string page = kWebPageToolBuilt ? "," + compact(page::web_page_tool_schemas()) : "";
  const Row rows[] = {
      {R"([{"name":"click"},{"name":"end_session"},5])", R"([{"name":"click"},5)" + page + "]"},
      {R"({"tools":[{"name":"get_window_state","inputSchema":{"properties":{"include_screenshot":true}}}]})",
       R"([{"name":"get_window_state","inputSchema":{"properties":{"include_screenshot":true}}})" + page + "]"},
      {R"({"tools":[{"name":"get_window_state","inputSchema":{"properties":{"include_screenshot":{"description":"old","type":"boolean"}}}}]})",
       R"([{"name":"get_window_state","inputSchema":{"properties":{"include_screenshot":{"description":")" +
           std::string(kIncludeScreenshotDescription) + R"(","type":"boolean"}}}})" + page + "]"},
      {R"({"tools":{"a":1}})", R"({"a":1})"},
      {R"({"other":1})", R"({"other":1})"},
      {"{tools", std::unexpected("ZorDriver: zor's tools/list: ")},
      {"", std::unexpected("ZorDriver: zor's tools/list: ")},
  };
  for (const Row& row : rows) {
    ManualClock clock;
    auto log = std::make_shared<FakeDriverLog>();
    log->list = row.list;
    auto bridge = fake_bridge(log, clock);
    const auto listed = mcp_tools_list(*bridge);
    if (row.answer) {
      ASSERT_TRUE(listed) << row.list;
      EXPECT_EQ(compact(*listed), *row.answer) << row.list;
    } else {
      ASSERT_FALSE(listed) << row.list;
      EXPECT_TRUE(agent_error_text(listed.error()).starts_with(row.answer.error())) << agent_error_text(listed.error());
    }
  }
}

std::optional<bool> hint_of(DriverBridge& bridge, std::string_view tool) {
  const auto hint = bridge_read_only_hint(bridge, tool);
  EXPECT_TRUE(hint) << tool;
  return hint ? *hint : std::nullopt;
}

TEST(McpToolsList, HintsFromTheFirstSuccessfulList) {
  ManualClock clock;
  auto log = std::make_shared<FakeDriverLog>();
  log->list = std::unexpected(driver::sdk::SdkError{driver::sdk::SdkError::Failed{"list", "list request failed", ""}});
  auto bridge = fake_bridge(log, clock);
  const auto failed = bridge_read_only_hint(*bridge, "click");
  ASSERT_FALSE(failed);
  EXPECT_EQ(agent_error_text(failed.error()).rfind("ZorDriver: ", 0), 0u);

  log->list = std::string(kHintedList);
  EXPECT_EQ(hint_of(*bridge, "get_window_state"), std::optional<bool>(true));
  EXPECT_EQ(hint_of(*bridge, "click"), std::optional<bool>(false));
  EXPECT_EQ(hint_of(*bridge, "press_key"), std::optional<bool>(false));   // no hint
  EXPECT_EQ(hint_of(*bridge, "get_guide"), std::optional<bool>(false));   // not a boolean
  EXPECT_EQ(hint_of(*bridge, "web_page"), kWebPageToolBuilt ? std::optional<bool>(false) : std::optional<bool>());
  EXPECT_EQ(hint_of(*bridge, "zoom"), std::optional<bool>());
  EXPECT_EQ(log->lists.load(), 2);
  // Kept: a later list is never fetched.
  log->list = R"({"tools":[{"name":"zoom","annotations":{"readOnlyHint":true}}]})";
  EXPECT_EQ(hint_of(*bridge, "zoom"), std::optional<bool>());
  EXPECT_EQ(log->lists.load(), 2);
}

TEST(McpErrorToolResult, MembersInOrder) {
  EXPECT_EQ(compact(mcp_error_tool_result(AgentError::bad_request("no"))),
            R"({"content":[{"type":"text","text":"no"}],"isError":true,)"
            R"("structuredContent":{"code":"refused_by_host","reason":"no"}})");
  EXPECT_EQ(compact(mcp_error_tool_result(AgentError::py("ZorDriver", "x"))),
            R"({"content":[{"type":"text","text":"ZorDriver: x"}],"isError":true,)"
            R"("structuredContent":{"code":"refused_by_host","reason":"ZorDriver: x"}})");
}

platform::WindowRecord listed_window(std::string id, std::string app, std::uint32_t pid) {
  platform::WindowRecord window;
  window.id = std::move(id);
  window.app = std::move(app);
  window.name = "w";
  window.pid = pid;
  return window;
}

struct GateRow {
  std::string what;
  std::string name;
  std::string arguments;
  // The error's text, or empty when the call reaches the driver with
  // `reaches` as its arguments.
  std::string refusal;
  std::string reaches;
  std::optional<std::vector<std::string>> apps;
  bool locked = false;
  bool vault_held = false;
  bool bridge_fails = false;
};

void run_gate_rows(const std::vector<GateRow>& rows) {
  for (const GateRow& row : rows) {
    ManualClock clock;
    auto log = std::make_shared<FakeDriverLog>();
    log->list = std::string(kHintedList);
    auto bridge = fake_bridge(log, clock);
    FakeDesktopPlatform desktop;
    desktop.set_windows({listed_window("100", "Notepad", 10), listed_window("200", "Calculator", 20)});
    if (row.locked) {
      desktop.lock_screen(AgentError::locked(std::string(platform::kSecureDesktopText)));
    }
    OwnerLimits limits;
    limits.apps = row.apps;
    AgentVault vault;
    if (row.vault_held) {
      // Held, and typed into window 100: on the screen.
      ASSERT_TRUE(testing_support::hold_secret(vault, clock, "card", "1234"));
      std::lock_guard lock(vault.lock);
      vault_note_typed_surface(vault.state, "100");
    }
    McpCallHost host{desktop, limits, vault, clock};
    host.bridge = [&]() -> std::expected<std::shared_ptr<DriverBridge>, AgentError> {
      if (row.bridge_fails) {
        return std::unexpected(AgentError::py("ZorDriver", "zor's driver: gone"));
      }
      return bridge;
    };
    const auto result = mcp_tools_call(host, row.name, tools_json(row.arguments));
    const auto calls = log->calls_copy();
    if (row.refusal.empty()) {
      ASSERT_TRUE(result) << row.what << ": " << agent_error_text(result.error());
      ASSERT_EQ(calls.size(), 1u) << row.what;
      EXPECT_EQ(calls[0].tool, row.name) << row.what;
      EXPECT_EQ(calls[0].arguments, row.reaches) << row.what;
    } else {
      ASSERT_FALSE(result) << row.what;
      EXPECT_EQ(agent_error_text(result.error()), row.refusal) << row.what;
      EXPECT_TRUE(calls.empty()) << row.what;
    }
  }
}

const std::vector<std::string> kNotepadOnly{"Notepad"};
const std::string kNotepadOnlyRefusal =
    "Vorn may only use Notepad on this computer, not Calculator; the owner can add it in the Vorn app.";

TEST(McpToolsCall, GatesInOrder) {
  run_gate_rows({
      {"empty name", "", "{}", "name is one of the tools tools/list lists", "", {}, true, false, true},
      {"array arguments", "click", "[]", "arguments is an object: the tool's own, as its inputSchema says", "", {},
       true, false, true},
      {"the page tool goes to the page layer, which makes its own screen check", "web_page", R"({"action":"goto"})",
       std::string(platform::kSecureDesktopText), "", kNotepadOnly, true, true, true},
      {"withheld", "browser_click", "{}",
       "browser_click isn't served here: a tab in Chrome, Edge or Brave is worked with web_page "
       "(vn.browser.on_computer in a script)",
       "", {}, true, false, true},
      {"withheld session tool", "end_session", "{}",
       "end_session isn't served here: the computer keeps its session in zor for every turn and task on it", "", {},
       false, false, false},
      {"failed bridge", "click", "{}", "ZorDriver: zor's driver: gone", "", {}, true, false, true},
      {"locked screen", "click", "{}", std::string(platform::kSecureDesktopText), "", {}, true},
      {"locked screen lets the guide through", "get_guide", "{}", "", "{}", {}, true},
      {"unknown window id", "click", R"({"pid":10,"window_id":77})",
       "no window 77 is open now; list_windows says which are"},
      {"unknown pid", "click", R"({"pid":99})", "no window of pid 99 is open now; list_windows says which are"},
      {"window id as digits", "click", R"({"window_id":" 100 "})", "", R"({"window_id":" 100 "})"},
      {"plain call", "click", R"({"pid":20,"x":1})", "", R"({"pid":20,"x":1})"},
  });
}

TEST(McpToolsCall, AllowedApplications) {
  run_gate_rows({
      {"target window's app refused", "click", R"({"pid":20})", kNotepadOnlyRefusal, "", kNotepadOnly},
      {"target window's app allowed", "click", R"({"window_id":100})", "", R"({"window_id":100})", kNotepadOnly},
      // A window named through `target` is the same window.
      {"window target's app refused", "click", R"({"target":{"kind":"window","pid":20,"window_id":200}})",
       kNotepadOnlyRefusal, "", kNotepadOnly},
      {"window target's app allowed", "click", R"({"target":{"kind":"window","pid":10,"window_id":100}})", "",
       R"({"target":{"kind":"window","pid":10,"window_id":100}})", kNotepadOnly},
      {"window target of a closed window", "click", R"({"target":{"kind":"window","pid":10,"window_id":77}})",
       "no window 77 is open now; list_windows says which are"},
      {"legacy members win over a target", "click", R"({"pid":20,"target":{"kind":"window","pid":10,"window_id":100}})",
       kNotepadOnlyRefusal, "", kNotepadOnly},
      {"a malformed window target is left to the driver", "click", R"({"target":{"kind":"window","pid":0,"window_id":1}})",
       "", R"({"target":{"kind":"window","pid":0,"window_id":1}})"},
      {"a window target with another key is left to the driver", "click",
       R"({"target":{"kind":"window","pid":10,"window_id":77,"x":1}})", "",
       R"({"target":{"kind":"window","pid":10,"window_id":77,"x":1}})"},
      {"a malformed window target names no window the person allows", "click",
       R"({"target":{"kind":"window","pid":10,"window_id":-100}})",
       "click goes to a window of an app the person lets Vorn use: name it with pid and window_id (list_windows)", "",
       kNotepadOnly},
      {"a desktop target names no window", "click", R"({"target":{"kind":"desktop","display_id":"primary"}})",
       "click goes to a window of an app the person lets Vorn use: name it with pid and window_id (list_windows)", "",
       kNotepadOnly},
      {"no target, not read-only", "click", R"({"x":1})",
       "click goes to a window of an app the person lets Vorn use: name it with pid and window_id (list_windows)", "",
       kNotepadOnly},
      {"no target, no hint", "press_key", R"({"key":"a"})",
       "press_key goes to a window of an app the person lets Vorn use: name it with pid and window_id "
       "(list_windows)",
       "", kNotepadOnly},
      {"no apps at all", "click", R"({"pid":10})",
       "Vorn may not use any apps on this computer, so not Notepad; the owner can choose some in the Vorn app.", "",
       std::vector<std::string>{}},
      {"read-only passes", "list_windows", "{}", "", "{}", kNotepadOnly},
      {"the guide passes", "get_guide", "{}", "", "{}", kNotepadOnly},
      {"launch_app checks app", "launch_app", R"({"app":"Calculator"})", kNotepadOnlyRefusal, "", kNotepadOnly},
      {"launch_app checks bundle_id", "launch_app", R"({"name":"Notepad","bundle_id":"Calculator"})",
       kNotepadOnlyRefusal, "", kNotepadOnly},
      {"launch_app skips non-texts", "launch_app", R"({"name":5,"app":"notepad"})", "",
       R"({"name":5,"app":"notepad"})", kNotepadOnly},
      {"launch_app checked with a target too", "launch_app", R"({"pid":10,"app":"Calculator"})",
       kNotepadOnlyRefusal, "", kNotepadOnly},
      {"launch_app checked without limits passes", "launch_app", R"({"app":"Calculator"})", "",
       R"({"app":"Calculator"})"},
      // Every form that names a program is judged.
      {"launch_app checks path", "launch_app", R"({"path":"C:\\Windows\\System32\\Calculator.EXE"})",
       kNotepadOnlyRefusal, "", kNotepadOnly},
      {"launch_app passes an allowed path", "launch_app", R"({"path":"C:\\Windows\\notepad.exe"})", "",
       R"({"path":"C:\\Windows\\notepad.exe"})", kNotepadOnly},
      {"launch_app checks a quoted launch_path", "launch_app",
       R"({"launch_path":"\"C:\\Apps\\Calculator.exe\" --x","name":"Notepad"})", kNotepadOnlyRefusal, "",
       kNotepadOnly},
      {"launch_app checks a bare launch_path", "launch_app", R"({"launch_path":"C:/Apps/Calculator.exe --x"})",
       kNotepadOnlyRefusal, "", kNotepadOnly},
      {"launch_app checks aumid", "launch_app", R"({"aumid":"Calculator"})", kNotepadOnlyRefusal, "",
       kNotepadOnly},
      {"launch_app checks every url", "launch_app", R"({"path":"notepad.exe","urls":["Notepad","Calculator"]})",
       kNotepadOnlyRefusal, "", kNotepadOnly},
  });
}

TEST(McpToolsCall, VaultRules) {
  const std::string typed = R"({"text":"{{card_pin}}","element_token":"e1","pid":10})";
  run_gate_rows({
      {"a placeholder in type_text's text takes the vault path", "type_text", typed,
       "there is no {{card_pin}} here; the person has not given one"},
      {"the vault path wants a window", "type_text", R"({"text":"{{card_pin}}","element_token":"e1"})",
       "a placeholder goes into one window's field: name the window with pid and window_id too"},
      {"the vault path wants an element token", "set_value", R"({"value":"{{card_pin}}","pid":10})",
       "a placeholder goes into one field: name it by its element_token"},
      {"the element token is asked for before the window", "type_text", R"({"text":"{{card_pin}}"})",
       "a placeholder goes into one field: name it by its element_token"},
      {"the tool is asked for before the element token", "press_key", R"({"text":"{{card_pin}}"})",
       "a placeholder from the person's vault is only typed: set_value, or type_text, into one field"},
      {"only the typing tools", "press_key", R"({"text":"{{card_pin}}","pid":10})",
       "a placeholder from the person's vault is only typed: set_value, or type_text, into one field"},
      {"a placeholder anywhere else", "press_key", R"({"keys":["{{card_pin}}"],"pid":10})",
       "a placeholder is typed only as set_value's value or type_text's text, alone in its own call into one "
       "field; nothing was typed"},
      {"a placeholder in a member name", "click", R"({"pid":10,"o":{"{{card_pin}}":1}})",
       "a placeholder is typed only as set_value's value or type_text's text, alone in its own call into one "
       "field; nothing was typed"},
      {"a picture file while the vault is on screen", "get_window_state",
       R"({"pid":10,"steps":[{"screenshot_out_file":"C:\\a.png"}]})",
       "a picture isn't written to a file while something from the person's vault is on this screen (five "
       "minutes at most); leave out screenshot_out_file",
       "", {}, false, true},
      {"a null picture file passes", "get_window_state", R"({"pid":10,"screenshot_out_file":null})", "",
       R"({"pid":10,"screenshot_out_file":null,"include_screenshot":false})", {}, false, true},
      {"a picture file with nothing held passes", "click", R"({"pid":10,"screenshot_out_file":"a"})", "",
       R"({"pid":10,"screenshot_out_file":"a"})"},
  });
}

// A placeholder typed through the driver: the resolved text reaches it, the
// vault lock is free while it types, the typing is counted; a failed call
// releases; the window stays a typed surface even when the fill is refused.
TEST(McpToolsCall, PlaceholdersAreTypedFromTheVault) {
  ManualClock clock;
  auto log = std::make_shared<FakeDriverLog>();
  log->list = std::string(kHintedList);
  auto bridge = fake_bridge(log, clock);
  FakeDesktopPlatform desktop;
  desktop.set_windows({listed_window("100", "Notepad", 10), listed_window("200", "Calculator", 20)});
  OwnerLimits limits;
  AgentVault vault;
  ASSERT_TRUE(testing_support::hold_secret(vault, clock, "card_pin", "4931-77", "password"));
  McpCallHost host{desktop, limits, vault, clock};
  host.bridge = [&]() -> std::expected<std::shared_ptr<DriverBridge>, AgentError> { return bridge; };
  int calls_with_the_lock_free = 0;
  log->during_call = [&] { calls_with_the_lock_free += testing_support::vault_lock_free(vault) ? 1 : 0; };
  const auto entry = [&] {
    std::lock_guard lock(vault.lock);
    return vault.state.placeholders.at("card_pin");
  };

  const auto typed = mcp_tools_call(
      host, "type_text", tools_json(R"({"text":"pin {{ card_pin }}!","element_token":"e1","pid":10,"window_id":100})"));
  ASSERT_TRUE(typed) << agent_error_text(typed.error());
  auto calls = log->calls_copy();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].arguments, R"({"text":"pin 4931-77!","element_token":"e1","pid":10,"window_id":100})");
  EXPECT_EQ(calls_with_the_lock_free, 1);
  EXPECT_EQ(entry().typed, 1);
  EXPECT_FALSE(entry().busy);
  EXPECT_TRUE(vault_on_screen(vault, clock));

  // The driver fails: nothing counted, nothing left busy.
  log->answer = std::unexpected(driver::sdk::SdkError{driver::sdk::SdkError::Failed{"call", "the call failed", ""}});
  EXPECT_FALSE(mcp_tools_call(host, "set_value",
                              tools_json(R"({"value":"{{card_pin}}","element_token":"e1","pid":20,"window_id":200})")));
  EXPECT_EQ(entry().typed, 1);
  EXPECT_FALSE(entry().busy);
  log->answer.reset();

  // Refused after the window was named: that window is a typed surface all
  // the same.
  const auto unknown = mcp_tools_call(host, "type_text",
                                      tools_json(R"({"text":"{{card_cvc}}","element_token":"e1","pid":20,"window_id":200})"));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "there is no {{card_cvc}} here; the person has not given one");
  {
    std::lock_guard lock(vault.lock);
    auto surfaces = vault_typed_surfaces(vault.state, vault_instant(clock.now()));
    std::sort(surfaces.begin(), surfaces.end());
    EXPECT_EQ(surfaces, (std::vector<std::string>{"100", "200"}));
  }
  EXPECT_EQ(log->calls_copy().size(), 2u);
  // The answer that would show the value shows its placeholder instead.
  EXPECT_TRUE(vault_text_shows_value(vault, "typed 4931-77"));
  EXPECT_FALSE(vault_text_shows_value(vault, ""));
  EXPECT_FALSE(vault_text_shows_value(vault, "typed {{card_pin}}"));
  clock.advance(300s);
  EXPECT_FALSE(vault_on_screen(vault, clock));
  EXPECT_FALSE(vault_text_shows_value(vault, "typed 4931-77")) << "expired holds went with the screen check";
}

TEST(McpToolsCall, WindowStateScreenshotDefault) {
  run_gate_rows({
      {"absent becomes false", "get_window_state", R"({"pid":10})", "",
       R"({"pid":10,"include_screenshot":false})"},
      {"true stays true", "get_window_state", R"({"include_screenshot":true,"pid":10})", "",
       R"({"include_screenshot":true,"pid":10})"},
      // The default is added first; stripping then moves the last member
      // into the session's place.
      {"session members stripped", "get_window_state", R"({"session":"s","pid":10})", "",
       R"({"include_screenshot":false,"pid":10})"},
  });
}

TEST(McpToolsCall, ResultsShapedAfterTheCall) {
  struct Row {
    std::string name;
    std::string raw;
    bool vault_held;
    std::optional<std::vector<std::string>> apps;
    std::string answer;
  };
  const std::string acted = R"("structuredContent":{"effect":"unverifiable","route":"global_input"})";
  const std::string picture =
      R"({"content":[{"type":"image","mimeType":"image/png","data":"AAAA"},{"type":"text","text":"t"}],"isError":false,)" +
      acted + "}";
  const std::string script_picture =
      R"({"content":[{"type":"text","text":"return value: {\"shot\": \"iVBORw0KGgoAAAANSUhEUg==\"}"},)"
      R"({"type":"text","text":"after 1 ms"}],"isError":false,"structuredContent":{"calls":[],"console":[],)"
      R"("console_truncated":false,"driver_calls":1,"elapsed_ms":1,"max_calls":50,"ok":true,"value":{"note":"n",)"
      R"("shot":"iVBORw0KGgoAAAANSUhEUg=="}}})";
  const std::string window_row =
      R"("pid":10,"app_name":"Notepad","title":"notes","bounds":{"x":0,"y":0,"width":1,"height":1},)"
      R"("is_on_screen":true,"z_index":0)";
  const std::string paint_row =
      R"("pid":11,"app_name":"Paint","title":"p","bounds":{"x":0,"y":0,"width":1,"height":1},)"
      R"("is_on_screen":true,"z_index":1)";
  const Row rows[] = {
      {"click", picture, false, {}, picture},
      {"click", picture, true, {},
       R"({"content":[{"type":"text","text":")" + std::string(kPictureWithheldText) +
           R"("},{"type":"text","text":"t"}],"isError":false,)" + acted + "}"},
      // Only Notepad's window stays, shown in the content as Python's
      // json.dumps(indent=2) writes it.
      {"list_windows",
       R"({"content":[],"structuredContent":{"windows":[{"window_id":1,)" + window_row + R"(},{"window_id":2,)" +
           paint_row + "}]}}",
       false, kNotepadOnly,
       R"({"content":[{"type":"text","text":"{\n  \"windows\": [\n    {\n      \"window_id\": 1,\n      )"
       R"(\"pid\": 10,\n      \"app_name\": \"Notepad\",\n      \"title\": \"notes\",\n      )"
       R"(\"bounds\": {\n        \"x\": 0,\n        \"y\": 0,\n        \"width\": 1,\n        )"
       R"(\"height\": 1\n      },\n      \"is_on_screen\": true,\n      \"z_index\": 0\n    }\n  ]\n}"}],)"
       R"("structuredContent":{"windows":[{"window_id":1,)" + window_row + "}]}}"},
      // A picture a script returned inside its text and its value (the
      // base64 of a PNG's first bytes) is withheld while the vault is on
      // the screen, and left alone otherwise.
      {"run_script", script_picture, false, {}, script_picture},
      {"run_script", script_picture, true, {},
       R"({"content":[{"type":"text","text":")" + std::string(kPictureWithheldText) +
           R"("},{"type":"text","text":"after 1 ms"}],"isError":false,"structuredContent":{"calls":[],"console":[],)"
           R"("console_truncated":false,"driver_calls":1,"elapsed_ms":1,"max_calls":50,"ok":true,"value":{"note":"n",)"
           R"("shot":")" + std::string(kPictureWithheldText) + R"("}}})"},
      // The MCP shaping runs on the driver's result: an error gets a code,
      // a window id a double cannot hold leaves as text, a result without
      // the structured content its tool advertises is a failure.
      {"click", R"({"content":[{"type":"text","text":"boom"}],"isError":true})", false, {},
       R"({"content":[{"type":"text","text":"boom"}],"isError":true,"structuredContent":{"code":"tool_invocation_failed"}})"},
      {"list_windows", R"({"content":[],"structuredContent":{"windows":[{"window_id":9007199254740993,)" + window_row + "}]}}",
       false, {}, R"({"content":[],"structuredContent":{"windows":[{"window_id":"9007199254740993",)" + window_row + "}]}}"},
      {"list_windows", R"({"content":[]})", false, {},
       R"({"content":[{"type":"text","text":"internal output mismatch for list_windows: tool advertises an output )"
       R"(schema but returned no structured content; the tool may have executed. Verify state before retrying."}],)"
       R"("isError":true,"structuredContent":{"code":"tool_output_invalid","execution_state":"unknown"}})"},
  };
  for (const Row& row : rows) {
    ManualClock clock;
    auto log = std::make_shared<FakeDriverLog>();
    log->list = std::string(kHintedList);
    DriverCallOutput output;
    output.raw_result = row.raw;
    log->answer = output;
    auto bridge = fake_bridge(log, clock);
    FakeDesktopPlatform desktop;
    desktop.set_windows({listed_window("100", "Notepad", 10)});
    OwnerLimits limits;
    limits.apps = row.apps;
    AgentVault vault;
    if (row.vault_held) {
      ASSERT_TRUE(testing_support::hold_secret(vault, clock, "card", "12"));
      std::lock_guard lock(vault.lock);
      vault_note_typed_surface(vault.state, "100");
    }
    McpCallHost host{desktop, limits, vault, clock};
    host.bridge = [&]() -> std::expected<std::shared_ptr<DriverBridge>, AgentError> { return bridge; };
    const auto result = mcp_tools_call(host, row.name, tools_json(R"({"pid":10})"));
    ASSERT_TRUE(result) << agent_error_text(result.error());
    EXPECT_EQ(compact(*result), row.answer) << row.name;
  }
}

}  // namespace
}  // namespace zor::infra::device_agent::shared

namespace zor::infra::device_agent::shared {
namespace {

TEST(DriverCallWithSecret, TheArgumentsAndTheirTextReadZeroAfterTheCall) {
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "the driver fails" : "the driver answers");
    ManualClock clock;
    auto log = std::make_shared<FakeDriverLog>();
    if (fails) log->answer = std::unexpected(driver::sdk::SdkError{driver::sdk::SdkError::ShutDown{}});
    auto bridge = fake_bridge(log, clock);
    Json arguments{{"value", "hunter2-secret"}, {"nested", {{"also", "hunter2-secret"}}}, {"session", "s"}};
    std::string text;
    const auto answer = driver_call_tool_with_secret(*bridge, "set_value", arguments, text);
    EXPECT_EQ(answer.has_value(), !fails);
    // The driver was handed the secret, without the session member.
    const auto calls = log->calls_copy();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].arguments, R"({"value":"hunter2-secret","nested":{"also":"hunter2-secret"}})");
    // Both of the caller's buffers now read zero, byte for byte.
    ASSERT_EQ(text.size(), calls[0].arguments.size());
    EXPECT_EQ(text, std::string(text.size(), '\0'));
    EXPECT_EQ(arguments["value"], std::string(14, '\0'));
    EXPECT_EQ(arguments["nested"]["also"], std::string(14, '\0'));
  }
}

TEST(WipeJsonTexts, EveryTextOfTheTreeInPlace) {
  Json tree = Json::parse(R"({"a":"xy","b":[1,"zzz",{"c":"w"}],"d":true})");
  const std::string* deep = &tree["b"][2]["c"].get_ref<const std::string&>();
  const char* bytes = deep->data();
  wipe_json_texts(tree);
  EXPECT_EQ(bytes, tree["b"][2]["c"].get_ref<const std::string&>().data());  // the same buffer
  EXPECT_EQ(tree["a"], std::string(2, '\0'));
  EXPECT_EQ(tree["b"], Json::array({1, std::string(3, '\0'), Json{{"c", std::string(1, '\0')}}}));
  EXPECT_EQ(tree["d"], true);
}

}  // namespace
}  // namespace zor::infra::device_agent::shared
