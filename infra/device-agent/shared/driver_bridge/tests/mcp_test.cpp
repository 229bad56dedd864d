#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/clock.h"
#include "common/json_text.h"
#include "common/sha256.h"
#include "driver/core/guide/skill.h"
#include "driver/sdk/mcp/surface.h"
#include "infra/device-agent/shared/agent_state.h"
#include "infra/device-agent/shared/py_json.h"
#include "infra/device-agent/shared/stop.h"
#include "infra/device-agent/shared/web_page.h"
#include "infra/device-agent/shared/driver_bridge/mcp.h"
#include "infra/device-agent/shared/driver_bridge/tools.h"
#include "infra/page/tool_call_guards.h"
#include "infra/device-agent/shared/driver_bridge/tests/fake_driver_host.h"
#include "infra/device-agent/server/dispatch.h"
#include "infra/device-agent/tests/fake_desktop_platform.h"

namespace zor::infra::device_agent::shared {
namespace {

using testing::FakeDriverLog;
using testing::fake_bridge;
using testing_support::FakeDesktopPlatform;

Json mcp_json(std::string_view text) {
  auto parsed = read_json_text(text);
  EXPECT_TRUE(parsed) << text;
  return parsed ? std::move(*parsed) : Json();
}

// A host over a fake driver whose list holds two tools; `bridge_fails`
// makes the bridge unavailable.
struct McpFixture {
  explicit McpFixture(bool bridge_fails = false) {
    log->list = std::string(R"({"tools":[{"name":"list_windows","annotations":{"readOnlyHint":true}},)"
                            R"({"name":"end_session"}]})");
    bridge = fake_bridge(log, clock);
    host.bridge = [this, bridge_fails]() -> std::expected<std::shared_ptr<DriverBridge>, AgentError> {
      if (bridge_fails) {
        return std::unexpected(AgentError::py("ZorDriver", "zor's driver: gone"));
      }
      return bridge;
    };
  }

  std::expected<Json, AgentError> handle(std::string_view body) {
    RepeatedMembers repeated;
    auto parsed = read_json_text(body, {.repeated_members = &repeated});
    EXPECT_TRUE(parsed) << body;
    return mcp_handle_message(host, parsed ? *parsed : Json(), &repeated);
  }

  ManualClock clock;
  std::shared_ptr<FakeDriverLog> log = std::make_shared<FakeDriverLog>();
  std::shared_ptr<DriverBridge> bridge;
  FakeDesktopPlatform desktop;
  OwnerLimits limits;
  AgentVault vault;
  McpCallHost host{desktop, limits, vault, clock};
};

void expect_no_data_member(const Json& answer) {
  if (const Json* error = find_member(answer, "error"); error != nullptr) {
    EXPECT_FALSE(error->contains("data")) << compact(answer);
  }
}

TEST(McpMessage, JsonRpcTable) {
  struct Row {
    std::string body;
    std::string answer;  // compact JSON, or "400", "500 ..." for a route error
    bool bridge_fails = false;
  };
  const std::string envelope = "400 " + std::string(kMcpEnvelopeRefusal);
  const Row rows[] = {
      {R"({"message": {"jsonrpc": "2.0", "id": 7, "method": "ping"}})", R"({"jsonrpc":"2.0","id":7,"result":{}})"},
      {R"({"message": {"jsonrpc": "2.0", "id": null, "method": "ping"}})", "null"},
      {R"({"message": {"jsonrpc": "2.0", "method": "ping"}})", "null"},
      {R"({"message": {"jsonrpc": "1.0", "id": 1, "method": "ping", "params": [1]}})",
       R"({"jsonrpc":"2.0","id":1,"result":{}})"},
      {R"({"message": {"jsonrpc": 2, "id": 1, "method": "ping"}})", envelope},
      {R"({"message": {"jsonrpc": null, "id": 1, "method": "ping"}})", envelope},
      {R"({"message": {"jsonrpc": "2.0", "id": 1}})", envelope},
      {R"({"message": {"jsonrpc": "2.0", "id": 1, "method": 5}})", envelope},
      {R"({})", envelope},
      {R"({"message": null})", envelope},
      {R"({"message": "ping"})", envelope},
      {R"({"message": ["2.0", 1, "ping"]})", envelope},
      {R"({"message": {"jsonrpc": "2.0", "id": 1, "id": 2, "method": "ping"}})", envelope},
      {R"({"message": {"jsonrpc": "2.0", "id": 1, "method": "ping", "extra": 1, "extra": 2}})", envelope},
      // A repeat elsewhere in the body is not the message's.
      {R"({"message": {"jsonrpc": "2.0", "id": 1, "method": "ping", "params": {"a": 1, "a": 2}}, "x": 1, "x": 2})",
       R"({"jsonrpc":"2.0","id":1,"result":{}})"},
      {R"({"message": ["2.0", 9, "ping", null]})", R"({"jsonrpc":"2.0","id":9,"result":{}})"},
      {R"({"message": ["2.0", null, "ping", null]})", "null"},
      {R"({"message": {"jsonrpc": "2.0", "id": 3, "method": "PING"}})",
       R"({"jsonrpc":"2.0","id":3,"error":{"code":-32601,"message":"no method PING"}})"},
      {R"({"message": {"jsonrpc": "2.0", "id": 3, "method": "PING"}})",
       R"({"jsonrpc":"2.0","id":3,"error":{"code":-32603,"message":"ZorDriver: zor's driver: gone"}})", true},
      {R"({"message": {"jsonrpc": "2.0", "id": 3, "method": "tools/list"}})",
       R"({"jsonrpc":"2.0","id":3,"error":{"code":-32603,"message":"ZorDriver: zor's driver: gone"}})", true},
      {R"([1])", "500 AttributeError: 'list' object has no attribute 'get'"},
      {R"("text")", "500 AttributeError: 'str' object has no attribute 'get'"},
      {R"({"message": {"jsonrpc": "2.0", "id": 4, "method": "tools/call"}})",
       R"({"jsonrpc":"2.0","id":4,"result":{"content":[{"type":"text","text":"name is one of the tools tools/list lists"}],)"
       R"("isError":true,"structuredContent":{"code":"refused_by_host","reason":"name is one of the tools tools/list lists"}}})"},
      {R"({"message": {"jsonrpc": "2.0", "id": 5, "method": "tools/call", "params": {"name": "browser_click"}}})",
       R"x({"jsonrpc":"2.0","id":5,"result":{"content":[{"type":"text","text":"browser_click isn't served here: a tab in )x"
       R"x(Chrome, Edge or Brave is worked with web_page (vn.browser.on_computer in a script)"}],"isError":true,)x"
       R"x("structuredContent":{"code":"refused_by_host","reason":"browser_click isn't served here: a tab in Chrome, )x"
       R"x(Edge or Brave is worked with web_page (vn.browser.on_computer in a script)"}}})x"},
  };
  for (const Row& row : rows) {
    McpFixture fixture(row.bridge_fails);
    const auto answer = fixture.handle(row.body);
    if (row.answer.starts_with("400 ") || row.answer.starts_with("500 ")) {
      ASSERT_FALSE(answer) << row.body;
      EXPECT_EQ(std::to_string(answer.error().status()) + " " + agent_error_text(answer.error()), row.answer)
          << row.body;
    } else {
      ASSERT_TRUE(answer) << row.body << ": " << agent_error_text(answer.error());
      EXPECT_EQ(compact(*answer), row.answer) << row.body;
      expect_no_data_member(*answer);
    }
    EXPECT_TRUE(fixture.log->calls_copy().empty()) << row.body;
  }
}

TEST(McpMessage, NotificationsRunNoTool) {
  McpFixture fixture;
  for (const std::string_view body :
       {R"({"message": {"jsonrpc": "2.0", "method": "tools/call", "params": {"name": "list_windows"}}})",
        R"({"message": {"jsonrpc": "2.0", "id": null, "method": "tools/call", "params": {"name": "list_windows"}}})",
        R"({"message": {"jsonrpc": "2.0", "method": "notifications/initialized"}})"}) {
    const auto answer = fixture.handle(body);
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->is_null());
  }
  EXPECT_TRUE(fixture.log->calls_copy().empty());
  EXPECT_EQ(fixture.log->lists.load(), 0);
}

TEST(McpMessage, IdsEchoedExactly) {
  for (const std::string_view id : {R"(7)", R"("seven")", R"(-3)", R"(1.5)", R"(true)", R"(false)", R"([1,"a"])",
                                    R"({"b":1,"a":[]})", R"(18446744073709551615)", R"("")", R"(0)"}) {
    McpFixture fixture;
    const auto answer =
        fixture.handle(R"({"message": {"jsonrpc": "2.0", "method": "ping", "id": )" + std::string(id) + "}}");
    ASSERT_TRUE(answer) << id;
    EXPECT_EQ(compact((*answer)["id"]), id);
    EXPECT_TRUE(strict_equal((*answer)["id"], mcp_json(id))) << id;
  }
}

TEST(McpMessage, ToolsThroughTheBridge) {
  McpFixture fixture;
  const auto listed = fixture.handle(R"({"message": {"jsonrpc": "2.0", "id": 1, "method": "tools/list"}})");
  ASSERT_TRUE(listed);
  // The result is the bridge's finished text: the answer as written.
  const Json written = mcp_json(py_json_dumps(*listed));
  const Json& tools = written["result"]["tools"];
  ASSERT_EQ(tools.size(), kWebPageToolBuilt ? 2u : 1u);
  EXPECT_EQ(tools[0]["name"], "list_windows");
  if (kWebPageToolBuilt) {
    EXPECT_EQ(tools[1]["name"], "web_page");
  }

  // The name is trimmed of Unicode white space; arguments are copied as
  // given. The driver's result leaves in the protocol's shape.
  DriverCallOutput output;
  output.raw_result = R"({"content":[],"isError":false,"structuredContent":{"windows":[]}})";
  fixture.log->answer = output;
  const auto called = fixture.handle(
      "{\"message\": {\"jsonrpc\": \"2.0\", \"id\": 2, \"method\": \"tools/call\", \"params\": "
      "{\"name\": \"\\u3000 list_windows \\n\", \"arguments\": {\"pid\": null}}}}");
  ASSERT_TRUE(called);
  EXPECT_EQ(compact(*called),
            R"({"jsonrpc":"2.0","id":2,"result":{"content":[],"isError":false,"structuredContent":{"windows":[]}}})");
  fixture.log->answer.reset();
  const auto calls = fixture.log->calls_copy();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].tool, "list_windows");
  EXPECT_EQ(calls[0].arguments, R"({"pid":null})");

  // Arguments that are not an object are refused inside the tool result.
  const auto refused = fixture.handle(
      R"({"message": {"jsonrpc": "2.0", "id": 3, "method": "tools/call", "params": {"name": "list_windows", "arguments": [1]}}})");
  ASSERT_TRUE(refused);
  EXPECT_EQ((*refused)["result"]["isError"], true);
  EXPECT_EQ((*refused)["result"]["structuredContent"]["reason"],
            "arguments is an object: the tool's own, as its inputSchema says");
}

// tools/list answers from the bridge's finished bytes: in every state of
// the driver's listing the answer's text is the text written from a fresh
// list, and a listing that changes in any byte is seen at once.
TEST(McpMessage, ToolsListIsTheFinishedBytesOfTheDriversListing) {
  McpFixture fixture;
  const auto fresh = [&](const Json& id) {
    auto tools = mcp_tools_list(*fixture.bridge);
    EXPECT_TRUE(tools);
    return py_json_dumps(driver::sdk::mcp::jsonrpc_result_response(
        id, driver::sdk::mcp::mcp_tools_list_result(tools ? std::move(*tools) : Json())));
  };
  const auto answered = [&](std::string_view id) {
    const auto answer =
        fixture.handle(R"({"message": {"jsonrpc": "2.0", "id": )" + std::string(id) + R"(, "method": "tools/list"}})");
    EXPECT_TRUE(answer) << id;
    return answer ? py_json_dumps(*answer) : std::string();
  };

  const std::string page = kWebPageToolBuilt ? ", " + py_json_dumps(page::web_page_tool_schemas()) : "";
  const std::string first = answered("1");
  EXPECT_EQ(first, R"({"jsonrpc": "2.0", "id": 1, "result": {"tools": [{"name": "list_windows", )"
                   R"("annotations": {"readOnlyHint": true}})" + page + "]}}");
  EXPECT_EQ(answered("1"), first) << "kept";
  EXPECT_EQ(answered(R"("a\u00e9")"), fresh("a\u00e9"));

  // A listing that changes: a tool added, a text outside ASCII, the
  // screenshot switch's description rewritten, a withheld tool left out.
  fixture.log->list = std::string(
      R"({"tools":[{"name":"list_windows","annotations":{"readOnlyHint":true}},{"name":"end_session"},)"
      R"({"name":"type_text","description":"types \u00e9 \ud83d\ude00"},)"
      R"({"name":"get_window_state","inputSchema":{"properties":{"include_screenshot":{"type":"boolean"}}}}]})");
  const std::string second = answered("2");
  EXPECT_NE(second.find("types \\u00e9 \\ud83d\\ude00"), std::string::npos) << second;
  EXPECT_EQ(second.find("end_session"), std::string::npos) << second;
  EXPECT_EQ(second, fresh(2));
  EXPECT_EQ(answered("2"), second);

  // A failing listing is answered as before and keeps nothing; a listing
  // that is not JSON as well.
  fixture.log->list = std::unexpected(driver::sdk::SdkError{driver::sdk::SdkError::ShutDown{}});
  const std::string failed = answered("3");
  EXPECT_NE(failed.find(R"("error": {"code": -32603)"), std::string::npos) << failed;
  fixture.log->list = std::string(R"({"tools":[)");
  const std::string unreadable = answered("4");
  EXPECT_NE(unreadable.find("zor's tools/list: "), std::string::npos) << unreadable;

  // Back to the first listing: its bytes again.
  fixture.log->list = std::string(R"({"tools":[{"name":"list_windows","annotations":{"readOnlyHint":true}},)"
                                  R"({"name":"end_session"}]})");
  EXPECT_EQ(answered("1"), first);
  EXPECT_EQ(answered("1"), fresh(1));
}

TEST(McpMessage, HandshakeAndCatalogWithoutTheBridge) {
  McpFixture fixture(/*bridge_fails=*/true);
  const auto initialized =
      fixture.handle(R"({"message": {"jsonrpc": "2.0", "id": 1, "method": "initialize", "params": 5}})");
  ASSERT_TRUE(initialized);
  const Json& result = (*initialized)["result"];
  EXPECT_EQ(result["protocolVersion"], "2025-06-18");
  EXPECT_EQ(compact(result["serverInfo"]), R"({"name":"zor-driver","version":"0.73.1"})");
  EXPECT_TRUE(result["capabilities"]["extensions"].contains("io.modelcontextprotocol/skills"));
  EXPECT_TRUE(result["capabilities"].contains("tools"));
  EXPECT_TRUE(result["capabilities"].contains("resources"));

  struct Row {
    std::string method;
    std::string params;  // "" for none
    std::string error;   // "" for a result
  };
  const Row rows[] = {
      {"resources/list", "", ""},
      {"resources/list", "[]", "params must be an object"},
      {"resources/list", R"({"cursor": null})", "this resource catalog has no continuation cursor"},
      {"skills/list", R"({"cursor": "x"})", "this resource catalog has no continuation cursor"},
      {"skills/list", "null", ""},
      {"skills/get", R"({"uri": "skill://zor-driver/SKILL.md"})", ""},
      {"skills/get", R"({"uri": "skill://zor-driver/README.md"})", "unknown skill URI"},
      {"skills/get", R"({"uri": 5})", "uri must be a string"},
      {"skills/get", "", "uri must be a string"},
      {"resources/read", R"({"uri": "skill://zor-driver/skill.md"})", "unknown resource URI"},
      {"resources/read", R"({"uri": "skill://zor-driver/"})", "unknown resource URI"},
      {"resources/read", R"({"uri": "skill://zor-driver/WINDOWS.md "})", "unknown resource URI"},
      {"resources/read", R"({"uri": "skill://other/SKILL.md"})", "unknown resource URI"},
      {"resources/read", R"({"uri": ["skill://zor-driver/SKILL.md"]})", "uri must be a string"},
      {"resources/read", R"({"uri": "skill://zor-driver/WINDOWS.md"})", ""},
  };
  for (const Row& row : rows) {
    const std::string body = R"({"message": {"jsonrpc": "2.0", "id": "c", "method": ")" + row.method + "\"" +
                             (row.params.empty() ? "" : ", \"params\": " + row.params) + "}}";
    const auto answer = fixture.handle(body);
    ASSERT_TRUE(answer) << body;
    if (row.error.empty()) {
      EXPECT_TRUE(answer->contains("result")) << compact(*answer);
    } else {
      EXPECT_EQ(compact((*answer)["error"]), R"({"code":-32602,"message":")" + row.error + "\"}") << body;
    }
  }
}

TEST(McpMessage, CatalogAnswersAreCopiesOfTheCatalog) {
  const auto& catalog = driver::core::guide::canonical_skill();
  const auto files = driver::core::guide::guide_files();
  ASSERT_EQ(files.size(), 11u);
  const std::string skill_text(files[7].text);
  McpFixture fixture;
  const std::string read_body =
      R"({"message": {"jsonrpc": "2.0", "id": 1, "method": "resources/read", "params": {"uri": "skill://zor-driver/SKILL.md"}}})";
  auto first = fixture.handle(read_body);
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)["result"]["contents"][0]["text"], skill_text);
  EXPECT_EQ((*first)["result"]["contents"][0]["mimeType"], "text/markdown");
  (*first)["result"]["contents"][0]["text"] = "changed";
  auto listed = fixture.handle(R"({"message": {"jsonrpc": "2.0", "id": 2, "method": "skills/list"}})");
  ASSERT_TRUE(listed);
  EXPECT_EQ((*listed)["result"]["skills"][0], catalog.skill);
  const auto resources = fixture.handle(R"({"message": {"jsonrpc": "2.0", "id": 3, "method": "resources/list"}})");
  ASSERT_TRUE(resources);
  EXPECT_EQ((*resources)["result"]["resources"], catalog.resources);
  (*listed)["result"]["skills"][0]["uri"] = "changed";
  const auto again = fixture.handle(read_body);
  EXPECT_EQ((*again)["result"]["contents"][0]["text"], skill_text);
  const auto listed_again = fixture.handle(R"({"message": {"jsonrpc": "2.0", "id": 2, "method": "skills/list"}})");
  EXPECT_EQ((*listed_again)["result"]["skills"][0]["uri"], "skill://zor-driver/SKILL.md");
}

// Through the request task and the dispatcher: the body's reading records
// the repeated member, and the route answers 400 before anything runs.
TEST(McpMessage, RepeatedMemberRefusedThroughTheTask) {
  auto agent = std::make_shared<AgentState>();
  agent->platform = std::make_shared<FakeDesktopPlatform>();
  RequestContext context;
  const auto refused = agent_dispatch_blocking_task(
      context, R"({"message": {"jsonrpc": "2.0", "method": "ping", "id": 1, "method": "ping"}})", agent,
      server::routes::mcp, server::agent_dispatch_route);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), AgentError::bad_request(std::string(kMcpEnvelopeRefusal)));
  // A tool call in a refused message is not announced as an action.
  const auto call = agent_dispatch_blocking_task(
      context,
      R"({"message": {"jsonrpc": "2.0", "id": 1, "id": 2, "method": "tools/call", "params": {"name": "click"}}})",
      agent, server::routes::mcp, server::agent_dispatch_route);
  ASSERT_FALSE(call);
  EXPECT_EQ(call.error(), AgentError::bad_request(std::string(kMcpEnvelopeRefusal)));
  EXPECT_EQ(agent->next_activity_id.load(), 0u);
  const auto answered = agent_dispatch_blocking_task(
      context, R"({"message": {"jsonrpc": "2.0", "method": "ping", "id": 1}})", agent, server::routes::mcp,
      server::agent_dispatch_route);
  ASSERT_TRUE(answered);
  EXPECT_EQ(compact(*answered), R"({"jsonrpc":"2.0","id":1,"result":{}})");
}

// Through the request task, the dispatcher and the wire form: an id goes back
// byte for byte, however the tree would have written it.
TEST(McpMessage, IdsComeBackAsWrittenWhateverTheirLength) {
  auto agent = std::make_shared<AgentState>();
  agent->platform = std::make_shared<FakeDesktopPlatform>();
  const std::string_view ids[] = {
      "123456789012345678901234567890",
      "-123456789012345678901234567890",
      "18446744073709551616",
      "1.50",
      "1E2",
      "2.5e-07",
      "-0",
      "0.1000000000000000000000000001",
      "7",
      "18446744073709551615",
      "1.5",
  };
  for (const std::string_view id : ids) {
    for (const bool array_form : {false, true}) {
      const std::string message = array_form ? R"(["2.0", )" + std::string(id) + R"(, "ping", null])"
                                             : R"({"jsonrpc": "2.0", "id": )" + std::string(id) + R"(, "method": "ping"})";
      const auto answered = agent_dispatch_blocking_task({}, R"({"message": )" + message + "}", agent,
                                                         server::routes::mcp, server::agent_dispatch_route);
      ASSERT_TRUE(answered) << message;
      EXPECT_EQ(py_json_dumps(*answered), R"({"jsonrpc": "2.0", "id": )" + std::string(id) + R"(, "result": {}})")
          << message;
    }
  }
  // Errors answered inside JSON-RPC give the id back the same way.
  const auto unknown = agent_dispatch_blocking_task(
      {}, R"({"message": {"jsonrpc": "2.0", "id": 1.50, "method": "skills/get", "params": 3}})", agent,
      server::routes::mcp, server::agent_dispatch_route);
  ASSERT_TRUE(unknown);
  EXPECT_EQ(py_json_dumps(*unknown),
            R"({"jsonrpc": "2.0", "id": 1.50, "error": {"code": -32602, "message": "params must be an object"}})");
}

// Bodies an attacker would write, through the request task: nesting and the
// number of values at their limits and one past, invalid UTF-8, repeated
// members.
TEST(McpMessage, HostileBodiesAreBoundedWhileRead) {
  auto agent = std::make_shared<AgentState>();
  agent->platform = std::make_shared<FakeDesktopPlatform>();
  const auto ping = [&agent](const std::string& params) {
    return agent_dispatch_blocking_task(
        {}, R"({"message": {"jsonrpc": "2.0", "id": 1, "method": "ping", "params": )" + params + "}}", agent,
        server::routes::mcp, server::agent_dispatch_route);
  };
  const auto refusal = [](const std::expected<Json, AgentError>& answer) {
    return answer ? std::string("answered") : agent_error_text(answer.error());
  };
  // The body and the message are two levels: 126 nested arrays as params
  // reach 128. The reading stops at the 127th "[" (offset 194).
  EXPECT_TRUE(ping(std::string(126, '[') + std::string(126, ']')));
  EXPECT_EQ(refusal(ping(std::string(127, '[') + std::string(127, ']'))),
            "JSONDecodeError: recursion limit exceeded at line 1 column 195");
  // The body, message, jsonrpc, id and method are five values, the params
  // array the sixth, and five names (message, jsonrpc, id, method, params):
  // 999,989 zeros in the array make 1,000,000. One more is refused at the
  // last zero (offset 2,000,047), read with the "]" after it.
  const auto zeros = [](std::size_t count) {
    std::string text = "[0";
    text.reserve(2 * count + 1);
    for (std::size_t i = 1; i < count; ++i) {
      text += ",0";
    }
    return text + "]";
  };
  EXPECT_TRUE(ping(zeros(999'989)));
  EXPECT_EQ(refusal(ping(zeros(999'990))),
            "JSONDecodeError: more than 1000000 values and names at line 1 column 2000049");
  // Invalid UTF-8 in the method or a text is refused as the reader reads it.
  for (const std::string& body :
       {std::string(R"({"message": {"jsonrpc": "2.0", "id": 1, "method": "pi)") + "\xFF" + R"(ng"}})",
        std::string(R"({"message": {"jsonrpc": "2.0", "id": 1, "method": "ping", "params": [")") + "\xC0\xAF" +
            R"("]}})",
        std::string(R"({"message": {"jsonrpc": "2.0", "id": 1, "method": "ping", "params": [")") + "\xED\xA0\x80" +
            R"("]}})"}) {
    const auto answer = agent_dispatch_blocking_task({}, body, agent, server::routes::mcp, server::agent_dispatch_route);
    ASSERT_FALSE(answer) << body;
    EXPECT_TRUE(refusal(answer).starts_with("JSONDecodeError: syntax error while parsing value - invalid string: "
                                            "ill-formed UTF-8 byte"))
        << refusal(answer);
  }
  // A repeated id refuses the message, whatever the ids are.
  const auto repeated = agent_dispatch_blocking_task(
      {}, R"({"message": {"jsonrpc": "2.0", "id": 1.50, "id": 123456789012345678901234567890, "method": "ping"}})",
      agent, server::routes::mcp, server::agent_dispatch_route);
  ASSERT_FALSE(repeated);
  EXPECT_EQ(repeated.error(), AgentError::bad_request(std::string(kMcpEnvelopeRefusal)));
}

}  // namespace
}  // namespace zor::infra::device_agent::shared
