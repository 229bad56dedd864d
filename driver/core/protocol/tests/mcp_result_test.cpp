#include "common/tests/bounded_wait.h"
#include "driver/core/protocol/mcp_result.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <latch>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "driver/contract/catalog.h"

namespace zor::driver::core::protocol {
namespace {

constexpr std::string_view kSuffix = "; the tool may have executed. Verify state before retrying.";

// Expected texts write the failure's suffix as "{S}".
std::string expand(std::string_view text) {
  std::string out(text);
  for (auto at = out.find("{S}"); at != std::string::npos; at = out.find("{S}", at + kSuffix.size())) {
    out.replace(at, 3, kSuffix);
  }
  return out;
}

std::string shaped(std::string_view tool, std::string_view input) {
  return compact(mcp_tool_call_result(tool, Json::parse(input)));
}

TEST(McpToolCallResult, SuffixAndFailureForm) {
  EXPECT_EQ(kOutputFailureSuffix, kSuffix);
  EXPECT_EQ(kOutputFailureSuffix.size(), 59u);
  EXPECT_EQ(compact(output_failure_result("m")),
            expand(R"({"content":[{"type":"text","text":"m{S}"}],"isError":true,)"
                   R"("structuredContent":{"code":"tool_output_invalid","execution_state":"unknown"}})"));
}

TEST(McpToolCallResult, ShapesResultsAsTheProtocolExpects) {
  struct Case {
    const char* tool;
    const char* input;
    const char* output;  // compact; "{S}" stands for the failure's suffix; nullptr: unchanged
  };
  const std::vector<Case> cases = {
      // Not an object: the failure alone, nothing of the value kept.
      {"click", "[1,2]",
       R"({"content":[{"type":"text","text":"internal result mismatch for click: tool result is not an object{S}"}],)"
       R"("isError":true,"structuredContent":{"code":"tool_output_invalid","execution_state":"unknown"}})"},
      {"no_such_tool", R"("text")",
       R"({"content":[{"type":"text","text":"internal result mismatch for no_such_tool: tool result is not an )"
       R"(object{S}"}],"isError":true,"structuredContent":{"code":"tool_output_invalid","execution_state":"unknown"}})"},

      // Errors get a code; their content and flag stay.
      {"click", R"({"content":[{"type":"text","text":"boom"}],"isError":true})",
       R"({"content":[{"type":"text","text":"boom"}],"isError":true,"structuredContent":{"code":"tool_invocation_failed"}})"},
      {"no_such_tool", R"({"content":[],"isError":true,"structuredContent":null})",
       R"({"content":[],"isError":true,"structuredContent":{"code":"tool_invocation_failed"}})"},
      {"click", R"({"content":[],"isError":true,"structuredContent":"bad"})",
       R"({"content":[],"isError":true,"structuredContent":{"detail":"bad","code":"tool_invocation_failed"}})"},
      {"click", R"({"content":[],"isError":true,"structuredContent":[1,{"a":2}]})",
       R"({"content":[],"isError":true,"structuredContent":{"detail":[1,{"a":2}],"code":"tool_invocation_failed"}})"},
      {"click", R"({"content":[],"isError":true,"structuredContent":2.5})",
       R"({"content":[],"isError":true,"structuredContent":{"detail":2.5,"code":"tool_invocation_failed"}})"},
      {"click", R"({"content":[],"isError":true,"structuredContent":false})",
       R"({"content":[],"isError":true,"structuredContent":{"detail":false,"code":"tool_invocation_failed"}})"},
      {"get_screen_size", R"({"content":[],"isError":true,"structuredContent":{"reason":"r"}})",
       R"({"content":[],"isError":true,"structuredContent":{"reason":"r","code":"tool_invocation_failed"}})"},
      // A refusal, a status or a code of the tool's own stays as it is, last;
      // the removed member's place is taken by the last one.
      {"click", R"({"structuredContent":{"status":"refused","refusal":{"code":"x"}},"content":[{"type":"text","text":"no"}],"isError":true})",
       R"({"isError":true,"content":[{"type":"text","text":"no"}],"structuredContent":{"status":"refused","refusal":{"code":"x"}}})"},
      {"click", R"({"content":[],"structuredContent":{"status":null},"isError":true,"x":1})",
       R"({"content":[],"x":1,"isError":true,"structuredContent":{"status":null}})"},
      {"click", R"({"content":[],"isError":true,"structuredContent":{"refusal":false}})", nullptr},
      {"click", R"({"content":[],"isError":true,"structuredContent":{"code":"denied","hint":"h"}})", nullptr},
      // An error is never validated, whatever its structured content.
      {"get_screen_size", R"({"content":[],"isError":true,"structuredContent":{"code":"denied","width":"wide"}})", nullptr},

      // Only the boolean true marks an error.
      {"no_such_tool", R"({"content":[],"isError":"true"})", nullptr},
      {"no_such_tool", R"({"content":[],"isError":1,"structuredContent":"text"})", nullptr},
      {"get_screen_size", R"({"content":[],"isError":"true","structuredContent":{"width":1920,"height":1080,"scale_factor":1}})",
       nullptr},
      {"get_screen_size", R"({"content":[],"isError":"true","structuredContent":{"width":"wide","height":1,"scale_factor":1}})",
       R"({"content":[{"type":"text","text":"internal output mismatch for get_screen_size: structured content does not )"
       R"(match the advertised output schema{S}"}],"isError":true,"structuredContent":{"code":"tool_output_invalid",)"
       R"("execution_state":"unknown","invalid_output":{"width":"wide","height":1,"scale_factor":1}}})"},

      // Successes that pass as they are.
      {"click", R"({"content":[{"type":"text","text":"Clicked"}],"isError":false,"structuredContent":{"effect":"unverifiable","route":"global_input","delivery":{"mode":"foreground"},"summary":"Clicked"}})",
       nullptr},
      {"click", R"({"content":[],"structuredContent":{"refusal":{"anything":[1]}}})", nullptr},
      {"hotkey", R"({"content":[],"structuredContent":{"code":5,"effect":"nonsense"}})", nullptr},
      {"get_screen_size", R"({"content":[{"type":"text","text":"1920x1080"}],"structuredContent":{"width":1920,"height":1080,"scale_factor":1}})",
       nullptr},
      // Tools that advertise no output schema: unchanged, even without
      // structured content or with one of any kind.
      {"no_such_tool", R"({"content":[{"type":"text","text":"hi"}]})", nullptr},
      {"List_windows", R"({"content":[]})", nullptr},
      {"run_steps", R"({"content":[],"structuredContent":[1,2]})", nullptr},
      {"no_such_tool", "{}", nullptr},

      // Advertised, but no structured content.
      {"list_windows", R"({"content":[{"type":"text","text":"x"}],"isError":false})",
       R"({"content":[{"type":"text","text":"internal output mismatch for list_windows: tool advertises an output )"
       R"(schema but returned no structured content{S}"},{"type":"text","text":"x"}],"isError":true,)"
       R"("structuredContent":{"code":"tool_output_invalid","execution_state":"unknown"}})"},
      {"list_windows", R"({"content":[{"type":"text","text":"x"}],"structuredContent":null})",
       R"({"content":[{"type":"text","text":"internal output mismatch for list_windows: tool advertises an output )"
       R"(schema but returned no structured content{S}"},{"type":"text","text":"x"}],"isError":true,)"
       R"("structuredContent":{"code":"tool_output_invalid","execution_state":"unknown","invalid_output":null}})"},
      {"click", R"({"content":"not a list","structuredContent":null})",
       R"({"content":[{"type":"text","text":"internal output mismatch for click: tool advertises an output )"
       R"(schema but returned no structured content{S}"}],"isError":true,)"
       R"("structuredContent":{"code":"tool_output_invalid","execution_state":"unknown","invalid_output":null}})"},

      // Mismatches keep what the tool returned, after the failure's text.
      {"get_screen_size", R"({"content":[{"type":"text","text":"a"},{"type":"image","data":"AA==","mimeType":"image/png"}],"structuredContent":{"width":"wide","height":1,"scale_factor":1}})",
       R"({"content":[{"type":"text","text":"internal output mismatch for get_screen_size: structured content does not )"
       R"(match the advertised output schema{S}"},{"type":"text","text":"a"},{"type":"image","data":"AA==",)"
       R"("mimeType":"image/png"}],"isError":true,"structuredContent":{"code":"tool_output_invalid",)"
       R"("execution_state":"unknown","invalid_output":{"width":"wide","height":1,"scale_factor":1}}})"},
      // A value that is not an object fails the schema.
      {"click", R"({"content":[],"structuredContent":"done"})",
       R"({"content":[{"type":"text","text":"internal output mismatch for click: structured content does not )"
       R"(match the advertised output schema{S}"}],"isError":true,"structuredContent":{"code":"tool_output_invalid",)"
       R"("execution_state":"unknown","invalid_output":"done"}})"},
      // The schema lets it through; the contract's typed check does not.
      {"click", R"({"content":[],"structuredContent":{"effect":"confirmed","route":"accessibility"}})",
       R"({"content":[{"type":"text","text":"internal output mismatch for click: confirmed effect requires )"
       R"(evidence{S}"}],"isError":true,"structuredContent":{"code":"tool_output_invalid",)"
       R"("execution_state":"unknown","invalid_output":{"effect":"confirmed","route":"accessibility"}}})"},
  };
  for (const auto& c : cases) {
    const std::string expected = c.output == nullptr ? compact(Json::parse(c.input)) : expand(c.output);
    EXPECT_EQ(shaped(c.tool, c.input), expected) << c.tool << " " << c.input;
  }
}

TEST(McpToolCallResult, LargeWindowIdsTravelAsText) {
  struct Case {
    const char* tool;
    const char* structured;
    const char* after;  // the result's structured content, compact
  };
  const std::vector<Case> cases = {
      {"no_such_tool", R"({"window_id":9007199254740993})", R"({"window_id":"9007199254740993"})"},
      {"no_such_tool", R"({"window_id":9007199254740992,"x":9007199254740993})",
       R"({"window_id":"9007199254740992","x":9007199254740993})"},
      {"no_such_tool", R"({"window_id":9007199254740991,"a_window_id":-5,"b_window_id":1.5,"window_id_x":9007199254740993})",
       R"({"window_id":9007199254740991,"a_window_id":-5,"b_window_id":1.5,"window_id_x":9007199254740993})"},
      {"no_such_tool", R"({"windowid":9007199254740993,"_window_id":18446744073709551615})",
       R"({"windowid":9007199254740993,"_window_id":"18446744073709551615"})"},
      {"no_such_tool", R"({"rows":[{"window_id":9007199254740993},[{"parent_window_id":18446744073709551615}]]})",
       R"({"rows":[{"window_id":"9007199254740993"},[{"parent_window_id":"18446744073709551615"}]]})"},
      {"no_such_tool", R"({"window_id":{"window_id":9007199254740993,"rows":[{"owner_window_id":9007199254740994}]}})",
       R"({"window_id":{"window_id":"9007199254740993","rows":[{"owner_window_id":"9007199254740994"}]}})"},
      {"no_such_tool", R"([{"window_id":9007199254740993}])", R"([{"window_id":"9007199254740993"}])"},
      {"no_such_tool", R"({"window_id":"12","focused_window_id":null})", R"({"window_id":"12","focused_window_id":null})"},
      // Checked as numbers, sent as text.
      {"list_windows",
       R"({"windows":[{"window_id":9007199254740993,"pid":7,"app_name":"a","title":"t","bounds":{"x":0,"y":0,"width":1,"height":1},"is_on_screen":true,"z_index":0}]})",
       R"({"windows":[{"window_id":"9007199254740993","pid":7,"app_name":"a","title":"t","bounds":{"x":0,"y":0,"width":1,"height":1},"is_on_screen":true,"z_index":0}]})"},
      // A member the schema lets through unread is converted as well.
      {"list_windows",
       R"({"windows":[],"unread":{"rows":[{"owner_window_id":9007199254740993,"window_id":5}],"window_id":18446744073709551615}})",
       R"({"windows":[],"unread":{"rows":[{"owner_window_id":"9007199254740993","window_id":5}],"window_id":"18446744073709551615"}})"},
  };
  for (const auto& c : cases) {
    Json result = Json::object();
    result["content"] = Json::array();
    result["structuredContent"] = Json::parse(c.structured);
    const Json out = mcp_tool_call_result(c.tool, std::move(result));
    EXPECT_FALSE(out.contains("isError")) << compact(out);
    EXPECT_EQ(compact(out["structuredContent"]), c.after) << c.tool << " " << c.structured;
  }

  // Inside an error's detail and a failure's invalid output too.
  EXPECT_EQ(compact(mcp_tool_call_result(
                "click", Json::parse(R"({"isError":true,"structuredContent":[{"window_id":9007199254740993}]})"))),
            R"({"isError":true,"structuredContent":{"detail":[{"window_id":"9007199254740993"}],"code":"tool_invocation_failed"}})");
  const Json mismatch =
      mcp_tool_call_result("list_windows", Json::parse(R"({"structuredContent":{"windows":[{"window_id":9007199254740993}]}})"));
  EXPECT_EQ(compact(mismatch["structuredContent"]["invalid_output"]), R"({"windows":[{"window_id":"9007199254740993"}]})");

  // A value built in code holds its integers signed.
  Json built = Json::object();
  built["structuredContent"] = Json::object();
  built["structuredContent"]["window_id"] = std::int64_t{9007199254740993};
  built["structuredContent"]["target_window_id"] = std::int64_t{9007199254740991};
  EXPECT_EQ(compact(mcp_tool_call_result("no_such_tool", std::move(built))["structuredContent"]),
            R"({"window_id":"9007199254740993","target_window_id":9007199254740991})");
}

// A cache over a schema source of the test's, counting the lookups.
struct CountingSource {
  std::atomic<int> calls{0};
  OutputSchemaSource source(OutputSchemaSource inner) {
    return [this, inner = std::move(inner)](std::string_view tool) {
      calls.fetch_add(1);
      return inner(tool);
    };
  }
};

const char* const kClickResult =
    R"({"content":[],"structuredContent":{"effect":"unverifiable","route":"global_input"}})";

TEST(McpToolCallResult, SchemaErrorsAreCachedLikeSchemas) {
  const Json broken = Json::parse(R"({"type":"object","uniqueItems":true})");
  const std::string compile_failure =
      "internal output mismatch for click: invalid advertised output schema: unsupported keyword \"uniqueItems\" at "
      "the root";

  CountingSource counted;
  OutputSchemaCache cache(counted.source([&](std::string_view tool) -> std::optional<Json> {
    if (tool == "list_windows") {
      return std::nullopt;
    }
    return broken;
  }));
  for (int round = 0; round < 3; ++round) {
    const Json out = mcp_tool_call_result("click", Json::parse(kClickResult), cache);
    EXPECT_EQ(out["content"][0]["text"], compile_failure + std::string(kSuffix)) << round;
    EXPECT_EQ(out["structuredContent"]["code"], "tool_output_invalid");
    const Json missing =
        mcp_tool_call_result("list_windows", Json::parse(R"({"structuredContent":{"windows":[]}})"), cache);
    EXPECT_EQ(missing["content"][0]["text"],
              "internal output mismatch for list_windows: advertised output schema unavailable" + std::string(kSuffix));
  }
  EXPECT_EQ(counted.calls.load(), 2);

  // Errors and refusals never reach the cache.
  mcp_tool_call_result("hotkey", Json::parse(R"({"isError":true})"), cache);
  mcp_tool_call_result("hotkey", Json::parse(R"({"structuredContent":{"status":"refused"}})"), cache);
  EXPECT_EQ(counted.calls.load(), 2);
}

TEST(McpToolCallResult, AFailureWhileTheCacheIsHeldMakesItUnusable) {
  CountingSource counted;
  OutputSchemaCache cache(counted.source([](std::string_view tool) -> std::optional<Json> {
    if (tool == "hotkey") {
      throw std::bad_alloc();
    }
    return contract::tool_output_schema(tool);
  }));
  // Before: a tool's schema compiles and is used.
  EXPECT_EQ(compact(mcp_tool_call_result("click", Json::parse(kClickResult), cache)), compact(Json::parse(kClickResult)));
  for (const char* tool : {"hotkey", "click", "get_screen_size", "hotkey"}) {
    const Json out = mcp_tool_call_result(tool, Json::parse(kClickResult), cache);
    EXPECT_EQ(out["content"][0]["text"],
              "internal output mismatch for " + std::string(tool) + ": output schema cache unavailable" +
                  std::string(kSuffix));
    EXPECT_EQ(compact(out["structuredContent"]),
              R"({"code":"tool_output_invalid","execution_state":"unknown","invalid_output":{"effect":"unverifiable","route":"global_input"}})");
  }
  EXPECT_EQ(counted.calls.load(), 2);
}

TEST(McpToolCallResult, ConcurrentFirstResultsCompileOnce) {
  CountingSource counted;
  OutputSchemaCache cache(counted.source([](std::string_view tool) { return contract::tool_output_schema(tool); }));
  constexpr int kThreads = 16;
  zor::testing_support::BoundedLatch start(kThreads);
  std::vector<std::string> outputs(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      outputs[i] = compact(mcp_tool_call_result("click", Json::parse(kClickResult), cache));
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(counted.calls.load(), 1);
  for (const auto& output : outputs) {
    EXPECT_EQ(output, compact(Json::parse(kClickResult)));
  }
}

TEST(McpToolCallResult, DeepValuesDoNotExhaustTheStack) {
  // Structured content nested 100,000 levels deep, under a member a tool's
  // schema reads, and under one it lets through unread.
  constexpr int kDepth = 100'000;
  const auto deep = [] {
    Json value = Json::object();
    for (int i = 0; i < kDepth; ++i) {
      Json outer = Json::object();
      outer["window_id"] = std::move(value);
      value = Json::array();
      value.push_back(std::move(outer));
    }
    return value;
  };
  for (const char* member : {"windows", "unread"}) {
    Json result = Json::object();
    result["content"] = Json::array();
    result["structuredContent"] = Json::object();
    result["structuredContent"][member] = deep();
    const Json out = mcp_tool_call_result("list_windows", std::move(result));
    EXPECT_EQ(out["isError"], true) << member;
    EXPECT_EQ(out["structuredContent"]["code"], "tool_output_invalid") << member;
    // The value is kept whole, without a copy of it being made.
    const Json* walk = &out["structuredContent"]["invalid_output"][member];
    int depth = 0;
    while (walk->is_array()) {
      walk = &(*walk)[0]["window_id"];
      ++depth;
    }
    EXPECT_EQ(depth, kDepth) << member;
  }
}

TEST(McpToolCallResult, AMillionRowsOfLargeWindowIds) {
  constexpr std::size_t kRows = 1'000'000;
  Json rows = Json::array();
  for (std::size_t i = 0; i < kRows; ++i) {
    Json row = Json::object();
    row["window_id"] = (std::uint64_t{1} << 53) + i;
    rows.push_back(std::move(row));
  }
  Json result = Json::object();
  result["structuredContent"] = Json::object();
  result["structuredContent"]["rows"] = std::move(rows);
  const Json out = mcp_tool_call_result("no_such_tool", std::move(result));
  const Json& shaped_rows = out["structuredContent"]["rows"];
  ASSERT_EQ(shaped_rows.size(), kRows);
  EXPECT_EQ(shaped_rows[0]["window_id"], "9007199254740992");
  EXPECT_EQ(shaped_rows[kRows - 1]["window_id"], std::to_string((std::uint64_t{1} << 53) + kRows - 1));
}

}  // namespace
}  // namespace zor::driver::core::protocol
