#include "driver/sdk/typed_result.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/json_text.h"

namespace zor::driver::sdk {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// The decode of a result given as JSON text (which must read).
std::expected<TypedToolResult, SdkError> decode_text(std::string_view tool, std::string_view text) {
  auto parsed = read_json_text(text);
  EXPECT_TRUE(parsed) << text;
  return decode_tool_result(tool, parsed ? std::move(*parsed) : Json());
}

// The failure's text, or "ok".
std::string decode_outcome(std::string_view tool, std::string_view text) {
  const auto decoded = decode_text(tool, text);
  if (decoded) {
    return "ok";
  }
  EXPECT_EQ(decoded.error().kind(), SdkErrorKind::invalid_daemon_response) << decoded.error().text();
  const auto* response = std::get_if<SdkError::InvalidDaemonResponse>(&decoded.error().value);
  return response != nullptr ? response->text : decoded.error().text();
}

TEST(DecodeToolResult, FailuresOfTheResultAndItsRecords) {
  struct Row {
    std::string tool;
    std::string result;
    std::string message;
  };
  const Row rows[] = {
      {"click", R"([])", "tool result must be a JSON object"},
      {"list_windows", R"("text")", "tool result must be a JSON object"},
      {"list_windows", R"(null)", "tool result must be a JSON object"},
      // Structured content that is not an object is no structured content.
      {"click", R"({"content":[],"structuredContent":[["confirmed",null]]})", "click response omitted ActionResult"},
      {"click", R"({"content":[]})", "click response omitted ActionResult"},
      {"click", R"({"structuredContent":null})", "click response omitted ActionResult"},
      // Only the JSON value true is an error flag.
      {"click", R"({"isError":"true"})", "click response omitted ActionResult"},
      {"type_text_chars", R"({"isError":1})", "type_text_chars response omitted ActionResult"},
      {"parallel_mouse_drag", R"({"isError":null})", "parallel_mouse_drag response omitted ActionResult"},
      {"click",
       R"({"structuredContent":{"effect":"confirmed","route":"accessibility"}})",
       "click returned an invalid ActionResult: confirmed effect requires evidence"},
      {"set_window_frame", R"({"structuredContent":{"route":"dom"}})",
       "set_window_frame returned an invalid ActionResult: missing field `effect`"},
      {"verify_state", R"({"content":[{"type":"text","text":"x"}]})",
       "verify_state response omitted VerifyStateOutput"},
      {"verify_state", R"({"structuredContent":"satisfied","isError":false})",
       "verify_state response omitted VerifyStateOutput"},
      {"verify_state", R"({"structuredContent":{"status":"satisfied","elapsed_ms":1,"samples":1,"predicates":[]}})",
       "verify_state returned an invalid VerifyStateOutput: missing field `stable`"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(decode_outcome(row.tool, row.result), row.message) << row.tool << " " << row.result;
  }
  // The failure is the SDK's invalid-response error, shown as such.
  const auto decoded = decode_text("click", "[]");
  ASSERT_FALSE(decoded);
  EXPECT_EQ(decoded.error().text(), "invalid daemon response: tool result must be a JSON object");
}

TEST(DecodeToolResult, TextsAreJoinedAndMalformedItemsSkipped) {
  struct Row {
    std::string content;
    std::string text;
    std::vector<ToolImage> images;
  };
  const Row rows[] = {
      {R"([{"type":"text","text":"a"},{"type":"text","text":"b"}])", "a\nb", {}},
      {R"([{"type":"text","text":"only\n"}])", "only\n", {}},
      {R"([{"type":"text","text":""},{"type":"text","text":""}])", "\n", {}},
      {R"([])", "", {}},
      // Not an array, or items that are not objects: nothing, and no failure.
      {R"({"type":"text","text":"a"})", "", {}},
      {R"(["a",1,null,true,[{"type":"text","text":"nested"}]])", "", {}},
      // Text items whose text is not a string, types that are not "text"
      // byte for byte.
      {R"([{"type":"text","text":1},{"type":"text"},{"type":"Text","text":"x"},{"type":["text"],"text":"y"},)"
       R"({"text":"untyped"},{"type":"text","text":"kept"}])",
       "kept",
       {}},
      {R"([{"type":"image","mimeType":"image/png","data":"iVBOR"},{"type":"text","text":"t"},)"
       R"({"type":"image","data":"no-mime"},{"type":"image","mimeType":"image/png","data":5},)"
       R"({"type":"Image","mimeType":"image/png","data":"capital"},{"type":"image","mimeType":null,"data":"x"},)"
       R"({"type":"image","mimeType":"image/jpeg","data":""}])",
       "t",
       {{"image/png", "iVBOR"}, {"image/jpeg", ""}}},
  };
  for (const Row& row : rows) {
    const auto decoded = decode_text("list_windows", R"({"content":)" + row.content + "}");
    ASSERT_TRUE(decoded) << decoded.error().text();
    EXPECT_EQ(decoded->text, row.text) << row.content;
    EXPECT_EQ(decoded->images, row.images) << row.content;
  }
}

TEST(DecodeToolResult, StructuredContentRefusalCodeAndFlags) {
  struct Row {
    std::string tool;
    std::string result;
    std::optional<std::string> structured;
    std::optional<std::string> code;
    bool is_error = false;
    bool degraded = false;
  };
  const Row rows[] = {
      // An array on a tool without a record of its own is simply absent.
      {"list_windows", R"({"structuredContent":[1,2],"isError":false})", std::nullopt, std::nullopt},
      {"list_windows", R"({"structuredContent":"x"})", std::nullopt, std::nullopt},
      // The content as received: member order kept, written compactly.
      {"list_windows", R"({"structuredContent":{ "z" : 1, "a" : [ 1 , 2.5 ] }})", R"({"z":1,"a":[1,2.5]})",
       std::nullopt},
      {"list_windows", R"({"structuredContent":{"code":7,"refusal":{"code":"stale_element_token"}}})",
       R"({"code":7,"refusal":{"code":"stale_element_token"}})", "stale_element_token"},
      {"list_windows", R"({"structuredContent":{"refusal":{"code":"inner"},"code":"outer"}})",
       R"({"refusal":{"code":"inner"},"code":"outer"})", "outer"},
      {"list_windows", R"({"structuredContent":{"refusal":"stale","error":{"code":"x"}}})",
       R"({"refusal":"stale","error":{"code":"x"}})", std::nullopt},
      {"list_windows", R"({"structuredContent":{"refusal":{"code":null}}})", R"({"refusal":{"code":null}})",
       std::nullopt},
      // The code is taken from an error result too.
      {"list_windows", R"({"isError":true,"structuredContent":{"status":"refused","refusal":{"code":"denied"}}})",
       R"({"status":"refused","refusal":{"code":"denied"}})", "denied", true},
      // An action tool's error needs no ActionResult.
      {"click", R"({"content":[{"type":"text","text":"no"}],"isError":true})", std::nullopt, std::nullopt, true},
      {"click", R"({"isError":true,"structuredContent":{"effect":"nonsense"}})", R"({"effect":"nonsense"})",
       std::nullopt, true},
      {"verify_state", R"({"isError":true,"structuredContent":{"garbage":1}})", R"({"garbage":1})", std::nullopt,
       true},
      // Degraded is a boolean or nothing, on errors too.
      {"list_windows", R"({"structuredContent":{"degraded":"true"}})", R"({"degraded":"true"})", std::nullopt},
      {"list_windows", R"({"structuredContent":{"degraded":1}})", R"({"degraded":1})", std::nullopt},
      {"list_windows", R"({"isError":true,"structuredContent":{"degraded":true}})", R"({"degraded":true})",
       std::nullopt, true, true},
      {"list_windows", R"({"structuredContent":{"degraded":false}})", R"({"degraded":false})", std::nullopt},
      // A top-level "degraded" is not the structured content's.
      {"list_windows", R"({"degraded":true,"structuredContent":{}})", "{}", std::nullopt},
  };
  for (const Row& row : rows) {
    const auto decoded = decode_text(row.tool, row.result);
    ASSERT_TRUE(decoded) << row.result << ": " << decoded.error().text();
    EXPECT_EQ(decoded->structured_json, row.structured) << row.result;
    EXPECT_EQ(decoded->refusal_code, row.code) << row.result;
    EXPECT_EQ(decoded->is_error, row.is_error) << row.result;
    EXPECT_EQ(decoded->degraded, row.degraded) << row.result;
    EXPECT_FALSE(decoded->action_result) << row.result;
    EXPECT_FALSE(decoded->verify_state_output) << row.result;
  }
}

TEST(DecodeToolResult, RawTextKeepsOrderWithoutWhitespace) {
  const std::string text =
      "{ \"z\" : 1,\n \"content\" : [ { \"type\" : \"text\", \"text\" : \"a b\\n\" } ],\t\"a\" : [ 1 , { } ] ,"
      " \"structuredContent\" : { \"effect\" : \"unverifiable\" , \"route\" : \"dom\" } }";
  const auto decoded = decode_text("browser_click", text);
  ASSERT_TRUE(decoded) << decoded.error().text();
  EXPECT_EQ(decoded->raw_json,
            R"({"z":1,"content":[{"type":"text","text":"a b\n"}],"a":[1,{}],)"
            R"("structuredContent":{"effect":"unverifiable","route":"dom"}})");
  EXPECT_EQ(decoded->structured_json, R"({"effect":"unverifiable","route":"dom"})");
  ASSERT_TRUE(decoded->action_result);
  EXPECT_EQ(decoded->action_result->effect, contract::outputs::ActionEffect::unverifiable);
  EXPECT_EQ(decoded->action_result->route, contract::outputs::ActionRoute::dom);

  // The images are moved out of the value, but the raw text still has them.
  const auto with_image =
      decode_text("screenshot", R"({"content":[{"type":"image","data":"QUJD","mimeType":"image/png"}]})");
  ASSERT_TRUE(with_image);
  EXPECT_EQ(with_image->raw_json, R"({"content":[{"type":"image","data":"QUJD","mimeType":"image/png"}]})");
  ASSERT_EQ(with_image->images.size(), 1u);
  EXPECT_EQ(with_image->images[0].data, "QUJD");
}

TEST(DecodeToolResult, ActionToolsAreExactNames) {
  // Only the exact, case-sensitive names carry an ActionResult.
  EXPECT_EQ(decode_outcome("Click", R"({})"), "ok");
  EXPECT_EQ(decode_outcome("click ", R"({})"), "ok");
  EXPECT_EQ(decode_outcome("Verify_state", R"({})"), "ok");
  EXPECT_EQ(decode_outcome("move_cursor", R"({})"), "move_cursor response omitted ActionResult");
}

// ---- The records as the host reads them -------------------------------------

// The decode of an action result with this structured content: "ok" or the
// text after the tool's prefix.
std::string host_action_outcome(std::string_view structured) {
  const std::string outcome = decode_outcome("click", R"({"structuredContent":)" + std::string(structured) + "}");
  const std::string prefix = "click returned an invalid ActionResult: ";
  if (outcome == "ok") {
    return outcome;
  }
  EXPECT_THAT(outcome, StartsWith(prefix));
  return outcome.substr(std::min(prefix.size(), outcome.size()));
}

TEST(HostActionResult, ReaderTable) {
  struct Row {
    std::string structured;
    std::string outcome;  // "ok", or the reader's or rule's text (a part of it for the long ones)
  };
  const std::string ev = R"("evidence":[{"kind":"window_change"}])";
  const Row rows[] = {
      {R"({"effect":"confirmed","route":"accessibility",)" + ev + R"(,"suggestion":"x"})",
       "unknown field `suggestion`"},
      {R"({"effect":"unverifiable","route":"dom","escalation":{"target":"page","reason":"suspected_noop",)"
       R"("recommended":"x"}})",
       "unknown field `recommended`"},
      {R"({"effect":"unverifiable","route":"dom","delivery":{"mode":"background","synthetic":true}})",
       "unknown field `synthetic`"},
      {R"({"effect":"unverifiable","route":"dom","committed":null})", "ok"},
      {R"({"effect":"unverifiable","route":"dom","committed":"Committed"})", "unknown variant `Committed`"},
      {R"({"effect":"unverifiable","route":"DOM"})", "unknown variant `DOM`"},
      {R"({"effect":null,"route":"dom"})", "invalid type: null"},
      {R"({"effect":"partial","route":"dom","delivery":{"mode":"foreground","delivered_count":4294967295}})", "ok"},
      {R"({"effect":"partial","route":"dom","delivery":{"mode":"foreground","delivered_count":4294967296}})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"effect":"partial","route":"dom","delivery":{"mode":"foreground","delivered_count":-1}})",
       "invalid value: integer `-1`, expected u32"},
      {R"({"effect":"partial","route":"dom","delivery":{"mode":"foreground","delivered_count":3.0}})",
       "invalid type: floating point `3.0`, expected u32"},
      {R"({"effect":"unverifiable","route":"dom","fast_path":"on"})", "ok"},
      {R"({"effect":"unverifiable","route":"dom","fast_path":[1]})", "ok"},
      {R"({"effect":"unverifiable","route":"dom","next_call":{"tool":"t","arguments":[]}})",
       "next_call arguments must be a JSON object"},
      {R"({"effect":"unverifiable","route":"dom","next_call":{"tool":"t","arguments":null}})",
       "next_call arguments must be a JSON object"},
      {R"({"effect":"unverifiable","route":"dom","next_call":{"arguments":{}}})", "missing field `tool`"},
      {R"({"summary":"s"})", "missing field `effect`"},
      {R"({})", "missing field `effect`"},
      {R"({"route":"dom"})", "missing field `effect`"},
      {R"({"effect":"refused"})", "missing field `route`"},
      {R"({"effect":"unverifiable","route":"dom","summary":5})", "invalid type: integer `5`, expected a string"},
      {R"({"effect":"unverifiable","route":"dom","evidence":{"kind":"window_change"}})", "invalid type: map"},
      // The consistency rules, in their order.
      {R"({"effect":"confirmed","route":"dom","evidence":[]})", "confirmed effect requires evidence"},
      {R"({"effect":"confirmed","route":"dom","evidence":null})", "confirmed effect requires evidence"},
      {R"({"effect":"confirmed","route":"dom",)" + ev + R"(,"error":{"code":"x"}})",
       "error is only reported with a refused effect"},
      {R"({"effect":"partial","route":"dom","delivery":{"mode":"foreground"}})",
       "partial effect requires delivered_count"},
      {R"({"effect":"partial","route":"dom"})", "partial effect requires delivered_count"},
      {R"({"effect":"refused","route":"dom","delivery":{"mode":"unknown"},)" + ev + "}",
       "refused effect cannot include delivery"},
      {R"({"effect":"refused","route":"dom","evidence":[]})", "refused effect cannot include evidence"},
      {R"({"effect":"refused","route":"dom","error":{"code":"busy","hint":null}})", "ok"},
      {R"({"effect":"unverifiable","route":"dom","error":{"code":"busy"}})",
       "error is only reported with a refused effect"},
      {R"({"effect":"suspected_noop","route":"dom","error":{"code":"busy"}})",
       "error is only reported with a refused effect"},
      // The reader's other forms stay accepted inside the object.
      {R"({"effect":{"unverifiable":null},"route":"dom","delivery":["background",2]})", "ok"},
  };
  for (const Row& row : rows) {
    const std::string outcome = host_action_outcome(row.structured);
    if (row.outcome == "ok") {
      EXPECT_EQ(outcome, "ok") << row.structured;
    } else {
      EXPECT_THAT(outcome, StartsWith(row.outcome)) << row.structured;
    }
  }
}

TEST(HostActionResult, ValuesRead) {
  const auto decoded = decode_text(
      "set_value",
      R"({"structuredContent":{"effect":"partial","route":"system_api",)"
      R"("delivery":{"mode":"not_applicable","delivered_count":4294967295},"evidence":[],"committed":null,)"
      R"("next_call":{"tool":"get_window_state","arguments":{"z":1,"a":{"b":[]}}},)"
      R"("fast_path":{"mode":"on","delta":{"since_status":"changed"}},"degraded":null}})");
  // "degraded" is no member of an ActionResult.
  ASSERT_FALSE(decoded);
  EXPECT_THAT(decoded.error().text(), HasSubstr("unknown field `degraded`"));

  const auto read = decode_text(
      "set_value",
      R"({"structuredContent":{"effect":"partial","route":"system_api",)"
      R"("delivery":{"mode":"not_applicable","delivered_count":4294967295},"evidence":[],"committed":null,)"
      R"("next_call":{"tool":"get_window_state","arguments":{"z":1,"a":{"b":[]}}},)"
      R"("fast_path":{"mode":"on","delta":{"since_status":"changed"}}}})");
  ASSERT_TRUE(read) << read.error().text();
  ASSERT_TRUE(read->action_result);
  const auto& result = *read->action_result;
  ASSERT_TRUE(result.delivery);
  EXPECT_EQ(result.delivery->mode, contract::outputs::ActionDeliveryMode::not_applicable);
  EXPECT_EQ(result.delivery->delivered_count, 4294967295u);
  // An empty evidence list is present.
  ASSERT_TRUE(result.evidence);
  EXPECT_TRUE(result.evidence->empty());
  EXPECT_FALSE(result.committed);
  ASSERT_TRUE(result.next_call);
  EXPECT_EQ(result.next_call->arguments, R"({"z":1,"a":{"b":[]}})");
  EXPECT_EQ(result.fast_path, R"({"mode":"on","delta":{"since_status":"changed"}})");

  for (const char* fast_path : {R"("on")", "[1]", "null", "true", "3"}) {
    const auto absent = decode_text("click", std::string(R"({"structuredContent":{"effect":"unverifiable",)") +
                                                 R"("route":"dom","fast_path":)" + fast_path + "}}");
    ASSERT_TRUE(absent) << fast_path;
    EXPECT_FALSE(absent->action_result->fast_path) << fast_path;
  }
}

// The decode of a verify_state result with this structured content.
std::expected<TypedToolResult, SdkError> decode_verification(std::string_view structured) {
  return decode_text("verify_state", R"({"structuredContent":)" + std::string(structured) + "}");
}

TEST(HostVerifyStateOutput, ReaderTable) {
  struct Row {
    std::string structured;
    std::string outcome;  // "ok" or the start of the reader's text
  };
  const std::string predicate = R"({"index":0,"status":"satisfied","unknown_reason":null,"observed_json":null})";
  const Row rows[] = {
      {R"({"status":"unknown","stable":false,"elapsed_ms":0,"samples":0,"predicates":[]})", "ok"},
      // Extra members are dropped, here and in the predicates.
      {R"({"status":"satisfied","extra":{"x":[1]},"stable":true,"elapsed_ms":1,"samples":2,)"
       R"("predicates":[{"index":0,"note":"n","status":"satisfied"}],"screenshot":null})",
       "ok"},
      {R"({"status":"satisfied","stable":true,"elapsed_ms":18446744073709551615,"samples":1,"predicates":[]})", "ok"},
      {R"({"status":"satisfied","stable":true,"elapsed_ms":18446744073709551616,"samples":1,"predicates":[]})",
       "invalid type: floating point"},
      {R"({"status":"satisfied","stable":true,"elapsed_ms":-1,"samples":1,"predicates":[]})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"status":"satisfied","stable":true,"elapsed_ms":1.0,"samples":1,"predicates":[]})",
       "invalid type: floating point `1.0`, expected u64"},
      {R"({"status":"Satisfied","stable":true,"elapsed_ms":1,"samples":1,"predicates":[]})",
       "unknown variant `Satisfied`"},
      {R"({"status":"satisfied","stable":"true","elapsed_ms":1,"samples":1,"predicates":[]})",
       "invalid type: string \"true\", expected a boolean"},
      {R"({})", "missing field `status`"},
      {R"({"predicates":[],"samples":1})", "missing field `status`"},
      {R"({"status":"satisfied","stable":true,"elapsed_ms":1,"samples":1})", "missing field `predicates`"},
      {R"({"status":"satisfied","stable":true,"elapsed_ms":1,"samples":1,"predicates":null})", "invalid type: null"},
      {R"({"status":"satisfied","stable":true,"elapsed_ms":1,"samples":1,"predicates":[{"status":"satisfied"}]})",
       "missing field `index`"},
      {R"({"status":"satisfied","stable":true,"elapsed_ms":1,"samples":1,"predicates":[{}]})",
       "missing field `index`"},
      {R"({"status":"satisfied","stable":true,"elapsed_ms":1,"samples":1,"predicates":[)" + predicate + "]}", "ok"},
      {R"({"status":"unknown","stable":true,"elapsed_ms":1,"samples":1,"predicates":[{"index":0,"status":"unknown",)"
       R"("unknown_reason":"Target_missing"}]})",
       "unknown variant `Target_missing`"},
  };
  const std::string prefix = "verify_state returned an invalid VerifyStateOutput: ";
  for (const Row& row : rows) {
    const auto decoded = decode_verification(row.structured);
    if (row.outcome == "ok") {
      EXPECT_TRUE(decoded) << row.structured << ": " << decoded.error().text();
      if (decoded) {
        EXPECT_TRUE(decoded->verify_state_output) << row.structured;
      }
    } else {
      ASSERT_FALSE(decoded) << row.structured;
      const auto* response = std::get_if<SdkError::InvalidDaemonResponse>(&decoded.error().value);
      ASSERT_NE(response, nullptr) << decoded.error().text();
      EXPECT_THAT(response->text, StartsWith(prefix + row.outcome)) << row.structured;
    }
  }
}

TEST(HostVerifyStateOutput, ValuesRead) {
  const auto decoded = decode_verification(
      R"({"status":"unknown","stable":false,"elapsed_ms":18446744073709551615,"samples":3,"predicates":[)"
      R"({"index":1,"status":"unknown","unknown_reason":"stability_unproven","observed_json":"{\"x\":1}"},)"
      R"({"index":0,"status":"unsatisfied","unknown_reason":null}]})");
  ASSERT_TRUE(decoded) << decoded.error().text();
  ASSERT_TRUE(decoded->verify_state_output);
  const auto& output = *decoded->verify_state_output;
  using contract::verification::UnknownReason;
  using contract::verification::VerificationStatus;
  EXPECT_EQ(output.status, VerificationStatus::unknown);
  EXPECT_FALSE(output.stable);
  EXPECT_EQ(output.elapsed_ms, 18446744073709551615u);
  EXPECT_EQ(output.samples, 3u);
  ASSERT_EQ(output.predicates.size(), 2u);
  EXPECT_EQ(output.predicates[0].index, 1u);
  EXPECT_EQ(output.predicates[0].unknown_reason, UnknownReason::stability_unproven);
  EXPECT_EQ(output.predicates[0].observed_json, R"({"x":1})");
  EXPECT_EQ(output.predicates[1].status, VerificationStatus::unsatisfied);
  EXPECT_FALSE(output.predicates[1].unknown_reason);
  EXPECT_FALSE(output.predicates[1].observed_json);
  EXPECT_FALSE(decoded->action_result);
}

// ---- Arguments --------------------------------------------------------------

TEST(ParseToolArguments, ObjectsOnlyAndTheReadersPlace) {
  const auto parsed = parse_tool_arguments("click", " {\"x\" : 1, \"a\": {\"b\": [true]}}\r\n");
  ASSERT_TRUE(parsed) << parsed.error().text();
  EXPECT_EQ(compact(*parsed), R"({"x":1,"a":{"b":[true]}})");

  struct Row {
    std::string text;
    std::string message;  // the start of the message
    std::string position;  // how it ends ("" when not checked)
  };
  const Row rows[] = {
      {"[]", "arguments must be a JSON object", ""},
      {"\"{}\"", "arguments must be a JSON object", ""},
      {"null", "arguments must be a JSON object", ""},
      {"12", "arguments must be a JSON object", ""},
      // A text cut off inside an object ends at the end of line 1.
      {R"({"a":1,)", "", " at line 1 column 7"},
      {R"({"a":)", "", " at line 1 column 5"},
      {"", "", " at line 1 column 0"},
      {"{}\n{}", "", " at line 2 column 1"},
      {"\xEF\xBB\xBF{}", "a byte order mark is not JSON text", ""},
      {"{\"a\":1} // note", "", ""},
  };
  for (const Row& row : rows) {
    const auto failed = parse_tool_arguments("click", row.text);
    ASSERT_FALSE(failed) << row.text;
    const auto* arguments = std::get_if<SdkError::InvalidArguments>(&failed.error().value);
    ASSERT_NE(arguments, nullptr) << failed.error().text();
    EXPECT_EQ(arguments->subject, "click");
    EXPECT_THAT(arguments->message, StartsWith(row.message)) << row.text;
    if (!row.position.empty()) {
      EXPECT_THAT(arguments->message, ::testing::EndsWith(row.position)) << row.text;
    }
  }
  const auto cut = parse_tool_arguments("click", R"({"a":1,)");
  ASSERT_FALSE(cut);
  EXPECT_THAT(cut.error().text(), StartsWith("invalid arguments for click: "));
  EXPECT_THAT(cut.error().text(), HasSubstr("end of input"));
  EXPECT_EQ(parse_tool_arguments("click", "[]").error().text(),
            "invalid arguments for click: arguments must be a JSON object");
}

TEST(ParseToolArguments, HostileTextIsBounded) {
  // Nesting beyond the reader's bound fails as a value, without recursion.
  const std::string deep = "{\"a\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
  const auto failed = parse_tool_arguments("click", deep);
  ASSERT_FALSE(failed);
  EXPECT_THAT(failed.error().text(), HasSubstr("recursion limit exceeded"));
  // A member given twice keeps its last value, once.
  const auto twice = parse_tool_arguments("click", R"({"session":"a","x":1,"session":"b"})");
  ASSERT_TRUE(twice);
  EXPECT_EQ(compact(*twice), R"({"session":"b","x":1})");
}

}  // namespace
}  // namespace zor::driver::sdk
