// Writes tool results as the device agent sends them, after the MCP shaping,
// for the peers.
//
//   mcp_result_dump          {"schemas": {tool: published output schema, ...},
//                             "results": [{"label", "tool", "structured", "valid"}, ...]}
//                             the structured content of every shape (passed,
//                             large window ids as text, coded errors, output
//                             failures: all expected valid, as the MCP SDK's
//                             client checks errors too) and what each output
//                             failure kept as "invalid_output" (expected
//                             invalid), for ajv and Python's jsonschema;
//   mcp_result_dump --wire   {"results": [{"label", "wire", "texts"}, ...]}
//                             every shape (passed, coded errors, the output
//                             failures) as the tools/call text, for the MCP
//                             SDK's CallToolResultSchema.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/json.h"
#include "driver/contract/catalog.h"
#include "driver/core/protocol/mcp_result.h"

namespace {

using zor::Json;
namespace protocol = zor::driver::core::protocol;
namespace contract = zor::driver::contract;

struct DumpCase {
  const char* label;
  const char* tool;
  const char* result;
};

const char* const kWindowRow =
    R"({"window_id":9007199254740993,"pid":7,"app_name":"Notepad","title":"notes.txt - Notepad",)"
    R"("bounds":{"x":0,"y":0,"width":800,"height":600},"is_on_screen":true,"z_index":0})";

}  // namespace

int main(int argc, char** argv) {
  const bool wire = argc > 1 && std::strcmp(argv[1], "--wire") == 0;
  const std::string windows = std::string(R"({"windows":[)") + kWindowRow + "]}";
  const std::vector<DumpCase> cases = {
      {"click_passes", "click",
       R"({"content":[{"type":"text","text":"Clicked"}],"isError":false,"structuredContent":{"effect":"unverifiable","route":"global_input","delivery":{"mode":"foreground"},"summary":"Clicked"}})"},
      {"hotkey_refusal_passes", "hotkey",
       R"({"content":[{"type":"text","text":"refused"}],"structuredContent":{"effect":"refused","route":"global_input","error":{"code":"background_unavailable"}}})"},
      {"screen_size_passes", "get_screen_size",
       R"({"content":[{"type":"text","text":"1920x1080"}],"structuredContent":{"width":1920,"height":1080,"scale_factor":1}})"},
      {"large_window_id_as_text", "list_windows", nullptr},
      {"error_without_structured", "hotkey",
       R"({"content":[{"type":"text","text":"keys must be a non-empty array of strings."}],"isError":true})"},
      {"error_with_text_detail", "click", R"({"content":[{"type":"text","text":"no"}],"isError":true,"structuredContent":"no"})"},
      {"error_with_refusal", "click",
       R"({"content":[{"type":"text","text":"no"}],"isError":true,"structuredContent":{"status":"refused","refusal":{"code":"c","message":"no"}}})"},
      {"not_an_object", "click", R"(["content"])"},
      {"no_structured_content", "list_windows", R"({"content":[{"type":"text","text":"1 window"}]})"},
      {"null_structured_content", "list_windows", R"({"content":[{"type":"text","text":"1 window"}],"structuredContent":null})"},
      {"schema_mismatch", "get_screen_size",
       R"({"content":[{"type":"text","text":"wide"},{"type":"image","data":"iVBORw0KGgo=","mimeType":"image/png"}],"structuredContent":{"width":"wide","height":1080,"scale_factor":1}})"},
      {"typed_check_mismatch", "click",
       R"({"content":[{"type":"text","text":"Clicked"}],"structuredContent":{"effect":"confirmed","route":"accessibility"}})"},
      {"mismatch_keeps_large_window_id", "list_windows",
       R"({"content":[],"structuredContent":{"windows":[{"window_id":9007199254740993}]}})"},
  };
  Json results = Json::array();
  for (const DumpCase& c : cases) {
    const Json input = Json::parse(c.result != nullptr ? std::string(c.result)
                                                       : R"({"content":[],"structuredContent":)" + windows + "}");
    const Json shaped = protocol::mcp_tool_call_result(c.tool, input);
    const bool failed = shaped.is_object() && shaped.contains("isError") && shaped["isError"] == true;
    if (wire) {
      Json texts = Json::array();
      for (const Json& item : shaped["content"]) {
        if (item.contains("text")) texts.push_back(item["text"]);
      }
      results.push_back(Json{{"label", c.label}, {"wire", zor::compact(shaped)}, {"texts", std::move(texts)}});
      continue;
    }
    // The SDK's client checks the structured content of every answer
    // against the tool's output schema, errors included: every shape passes.
    const Json& structured = shaped["structuredContent"];
    results.push_back(Json{{"label", c.label}, {"tool", c.tool}, {"structured", structured}, {"valid", true}});
    if (failed && structured.contains("invalid_output") && !structured["invalid_output"].is_null()) {
      results.push_back(Json{{"label", std::string(c.label) + "_kept"},
                             {"tool", c.tool},
                             {"structured", structured["invalid_output"]},
                             // The typed check refuses what the schema lets through.
                             {"valid", std::string_view(c.label) == "typed_check_mismatch"}});
    }
  }
  Json out = Json::object();
  if (!wire) {
    Json schemas = Json::object();
    for (const char* name : {"click", "hotkey", "get_screen_size", "list_windows"}) {
      auto schema = contract::tool_output_schema(name);
      if (!schema) {
        std::fprintf(stderr, "no published output schema for %s\n", name);
        return 1;
      }
      schemas[name] = std::move(*schema);
    }
    out["schemas"] = std::move(schemas);
  }
  out["results"] = std::move(results);
  std::puts(zor::compact(out).c_str());
  return 0;
}
