// Writes every answer of the set_value tool's outcome table as the program
// sends it (the action record projected to the public action result as the
// tool-call sequence does, then the MCP shaping), for the peers:
//
//   set_value_result_dump          {"schemas": {"set_value": schema},
//                                   "results": [{"label", "tool", "structured", "valid"}, ...]}
//                                   for ajv against the published output schema;
//   set_value_result_dump --wire   {"results": [{"label", "wire", "texts"}, ...]}
//                                   for the MCP SDK's CallToolResultSchema.
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "common/json.h"
#include "driver/contract/catalog.h"
#include "driver/core/protocol/mcp_result.h"
#include "driver/core/tool/action_record.h"
#include "driver/platform-windows/tools/set_value/set_value_tool.h"

namespace {

using zor::Json;
namespace contract = zor::driver::contract;
namespace win32 = zor::driver::platform_windows::win32;
namespace tool = zor::driver::core::tool;

Json wire_of(const contract::ToolResult& result) {
  Json content = Json::array();
  for (const auto& item : result.content) {
    if (const auto* text = std::get_if<contract::TextContent>(&item)) {
      content.push_back(Json{{"type", "text"}, {"text", text->text}});
    }
  }
  Json out = Json::object();
  out["content"] = std::move(content);
  if (result.is_error) out["isError"] = *result.is_error;
  if (result.structured_content) out["structuredContent"] = *result.structured_content;
  return out;
}

win32::ComboWriteReport report(std::int64_t found, std::optional<std::int64_t> selection,
                               std::optional<std::string> read_back, bool already, bool editable) {
  win32::ComboWriteReport r;
  r.found_index = found;
  r.selection = selection;
  r.read_back = std::move(read_back);
  r.already = already;
  r.editable = editable;
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  const bool wire = argc > 1 && std::strcmp(argv[1], "--wire") == 0;
  const struct Case {
    const char* label;
    win32::ValueWriteOutcome outcome;
    const char* value;
  } cases[] = {
      {"combo_already", win32::OptionSelected{report(2, 2, "Blue", true, false)}, "Blue"},
      {"combo_selected_verified", win32::OptionSelected{report(1, 1, "Green", false, false)}, "green"},
      {"combo_editable_verified", win32::OptionSelected{report(1, 1, "Green", false, true)}, "Green"},
      {"combo_typed_verified", win32::TypedIntoEdit{report(-1, std::nullopt, "Teal", false, true)}, "Teal"},
      {"combo_rewritten", win32::TypedIntoEdit{report(-1, 2, "BLUE", false, true)}, "blue"},
      {"combo_rewritten_no_index", win32::TypedIntoEdit{report(-1, std::nullopt, "BLUE", false, true)}, "blue"},
      {"option_not_found", win32::OptionNotFound{{"Say \"hi\"", "C:\\Temp"}}, "Purple"},
      {"option_not_found_empty", win32::OptionNotFound{}, "Purple"},
      {"value_pattern", win32::PatternWrite{"ValuePattern"}, "Ana"},
      {"range_value_pattern", win32::PatternWrite{"RangeValuePattern"}, "0.5"},
      {"automation_combo", win32::ComboPatternWrite{"ValuePattern"}, "Verdana"},
      {"failure", win32::ValueWriteFailure{"the combo box did not answer CB_FINDSTRINGEXACT"}, "Blue"},
  };
  const Json arguments = Json{{"pid", 100}, {"element_token", "s00000001:3"}, {"value", "x"}};
  Json results = Json::array();
  for (const Case& c : cases) {
    contract::ToolResult result =
        zor::driver::platform_windows::tools::set_value::set_value_result(c.outcome, 3, c.value, false);
    const bool failed = result.is_error.value_or(false);
    // The tool-call sequence: a record the tool made none of is derived,
    // and a successful action's record becomes its public result.
    if (!result.action_record && (result.structured_content || !failed)) {
      result.action_record = tool::derive_action_record(
          "set_value", arguments, result.structured_content ? *result.structured_content : Json());
    }
    if (!failed) {
      if (auto summarized = tool::action_result_summary_text(result); !summarized) {
        std::fprintf(stderr, "%s: %s\n", c.label, summarized.error().c_str());
        return 1;
      }
    }
    const Json shaped = zor::driver::core::protocol::mcp_tool_call_result("set_value", wire_of(result));
    if (wire) {
      Json texts = Json::array();
      for (const Json& item : shaped["content"]) {
        if (item.contains("text")) texts.push_back(item["text"]);
      }
      results.push_back(Json{{"label", c.label}, {"wire", zor::compact(shaped)}, {"texts", std::move(texts)}});
    } else {
      if (shaped.contains("structuredContent") && shaped["structuredContent"].contains("invalid_output")) {
        std::fprintf(stderr, "%s: shaped as an output failure: %s\n", c.label, zor::compact(shaped).c_str());
        return 1;
      }
      results.push_back(
          Json{{"label", c.label}, {"tool", "set_value"}, {"structured", shaped["structuredContent"]}, {"valid", true}});
    }
  }
  Json out = Json::object();
  if (!wire) {
    auto schema = contract::tool_output_schema("set_value");
    if (!schema) {
      std::fprintf(stderr, "no published output schema for set_value\n");
      return 1;
    }
    out["schemas"] = Json{{"set_value", std::move(*schema)}};
    // A control the peer must refuse.
    results.push_back(Json{{"label", "control_unknown_effect"},
                           {"tool", "set_value"},
                           {"structured", Json{{"effect", "set"}, {"route", "synthetic_events"}}},
                           {"valid", false}});
  }
  out["results"] = std::move(results);
  std::puts(zor::compact(out).c_str());
  return 0;
}
