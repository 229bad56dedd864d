// Writes clipboard tool results for the peers, over an in-memory backend.
//
//   clipboard_dump          {"schemas": {"clipboard_read": ..., "clipboard_write": ...},
//                            "results": [{"label", "tool", "structured", "valid"}, ...]}
//                            every successful structured content (expected valid) and
//                            broken controls (expected invalid), for ajv and Python's
//                            jsonschema;
//   clipboard_dump --wire   {"results": [{"label", "wire", "texts"}, ...]}
//                            every result shape (successes, unavailable results,
//                            invalid arguments, the exactly-one error) as the
//                            tools/call text, for the MCP SDK.
//
// Every success is also checked here with the contract's own validator.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/json.h"
#include "driver/contract/catalog.h"
#include "driver/contract/outputs/clipboard.h"
#include "driver/core/clipboard/tools.h"

namespace {

using namespace zor::driver;
using core::clipboard::ClipboardBackend;
using core::tool::ToolResult;
using zor::Json;

class DumpClipboard final : public ClipboardBackend {
 public:
  std::vector<std::string> formats{"CF_UNICODETEXT", "CF_LOCALE", "HTML Format", "CF_UNICODETEXT"};
  std::optional<std::string> text = std::string("caf\xC3\xA9 \"quoted\"\n");
  bool busy = false;

  std::expected<std::vector<std::string>, std::string> list_formats() override {
    if (busy) return std::unexpected(std::string("Open clipboard error, code = OSError(5): Access is denied."));
    return formats;
  }
  std::expected<std::optional<std::string>, std::string> read_text() override { return text; }
  std::expected<void, std::string> write_text(std::string_view) override { return {}; }
  std::expected<void, std::string> write_image(std::string_view, const std::optional<std::string>&) override {
    return {};
  }
  std::expected<void, std::string> write_file(std::string_view, const std::optional<std::string>&) override {
    return std::unexpected(std::string("clipboard file paths must be absolute"));
  }
};

struct DumpCase {
  const char* label;
  bool write;
  bool busy;
  const char* arguments;
};

}  // namespace

int main(int argc, char** argv) {
  const bool wire = argc > 1 && std::strcmp(argv[1], "--wire") == 0;
  const std::vector<DumpCase> cases = {
      {"read_types", false, false, "{}"},
      {"read_text", false, false, R"({"include_text": true, "_session_id": "s"})"},
      {"read_empty", false, false, R"({"include_text": false})"},
      {"write_text", true, false, R"({"text": ""})"},
      {"write_image", true, false, R"({"image_path": "C:\\shot.png"})"},
      {"read_busy", false, true, "{}"},
      {"write_relative_file", true, false, R"({"file_path": "shot.png"})"},
      {"read_invalid", false, false, R"({"include_text": null})"},
      {"write_two_values", true, false, R"({"text": "a", "file_path": "C:\\a.txt"})"},
  };
  Json results = Json::array();
  int failures = 0;
  for (const DumpCase& c : cases) {
    DumpClipboard backend;
    backend.busy = c.busy;
    if (std::string_view(c.label) == "read_empty") backend.formats.clear();
    const Json arguments = Json::parse(c.arguments);
    const ToolResult result = c.write ? core::clipboard::clipboard_write_run(backend, {}, arguments)
                                      : core::clipboard::clipboard_read_run(backend, {}, arguments);
    const char* tool = c.write ? "clipboard_write" : "clipboard_read";
    if (wire) {
      Json texts = Json::array();
      for (const auto& item : result.content) {
        if (const auto* text = std::get_if<contract::TextContent>(&item)) texts.push_back(text->text);
      }
      results.push_back(
          Json{{"label", c.label}, {"wire", contract::tool_result_to_mcp_text(result)}, {"texts", std::move(texts)}});
      continue;
    }
    if (result.is_error.value_or(false)) continue;
    const auto verdict = c.write ? contract::outputs::validate_clipboard_write_output(*result.structured_content)
                                 : contract::outputs::validate_clipboard_read_output(*result.structured_content);
    if (!verdict) {
      std::fprintf(stderr, "%s: %s\n", c.label, verdict.error().c_str());
      ++failures;
    }
    results.push_back(
        Json{{"label", c.label}, {"tool", tool}, {"structured", *result.structured_content}, {"valid", true}});
    if (std::string_view(c.label) == "read_types" || std::string_view(c.label) == "write_text") {
      Json broken = *result.structured_content;
      broken.erase("types");
      results.push_back(Json{{"label", std::string(c.label) + "_without_types"},
                             {"tool", tool},
                             {"structured", broken},
                             {"valid", false}});
      broken = *result.structured_content;
      broken["supported"] = "yes";
      results.push_back(Json{{"label", std::string(c.label) + "_supported_text"},
                             {"tool", tool},
                             {"structured", broken},
                             {"valid", false}});
    }
  }
  Json out = Json::object();
  if (!wire) {
    Json schemas = Json::object();
    for (const char* name : {"clipboard_read", "clipboard_write"}) {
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
  return failures == 0 ? 0 : 1;
}
