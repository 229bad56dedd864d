// Writes agent cursor tool results for the peers, from calls on an overlay
// host of its own (started, its commands drained between calls).
//
//   cursor_tools_dump          {"schemas": {tool: ...}, "results": [{"label", "tool", "structured", "valid"}, ...]}
//                               every structured result (expected valid) and
//                               broken controls (expected invalid), for ajv
//                               and Python's jsonschema;
//   cursor_tools_dump --wire   {"results": [{"label", "wire", "texts"}, ...]}
//                               every result, refusals included, as the
//                               tools/call text, for the MCP SDK.
//
// Every structured result is also checked here with the contract's own
// validator.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "driver/contract/catalog.h"
#include "driver/contract/tool_result.h"
#include "driver/core/session/registry.h"
#include "driver/cursor/appearance.h"
#include "driver/cursor/settings.h"
#include "driver/platform-windows/overlay/host.h"
#include "driver/platform-windows/overlay/state.h"
#include "driver/platform-windows/tools/cursor_tools/cursor_tools.h"

namespace {

using namespace zor::driver;
using zor::Json;
namespace ct = platform_windows::tools::cursor_tools;
namespace ov = platform_windows::overlay;

struct DumpCase {
  const char* label;
  const char* tool;
  const char* arguments;
};

}  // namespace

int main(int argc, char** argv) {
  const bool wire = argc > 1 && std::strcmp(argv[1], "--wire") == 0;
  zor::ManualClock clock;
  core::session::SessionRegistry sessions{clock};
  cursor::CursorAppearance appearance;
  ov::OverlayCursorServices services = ov::process_overlay_cursor_services();
  services.sessions = &sessions;
  services.appearance = &appearance;
  ov::OverlayHost host{services, static_cast<zor::platform::Platform*>(nullptr), clock};
  host.start(cursor::default_cursor_overlay_settings());
  host.set_thread_receiver(*host.take_parked_receiver());
  ct::CursorToolsEnv env;
  env.host = &host;
  env.registry = cursor::cursor_registry_new();
  env.registry->set_position("s1", 640.5, -20);

  const std::vector<DumpCase> cases = {
      {"state_defaults", "get_agent_cursor_state", R"({"session": "s1"})"},
      {"disable", "set_agent_cursor_enabled", R"({"session": "s1", "enabled": false})"},
      {"hide_badge", "set_agent_cursor_badge", R"({"session": "s1", "show_session_label": false})"},
      {"theme", "set_agent_cursor_theme", R"({"session": "s1", "theme_id": "zor.default", "reduced_motion": "off"})"},
      {"motion", "set_agent_cursor_motion",
       R"({"session": "s1", "style": "dubins", "spring": 0, "effects": {"glow": "on"}})"},
      {"state_after", "get_agent_cursor_state", R"({"session": "s1"})"},
      {"refused_enabled", "set_agent_cursor_enabled", R"({"session": "s1", "enabled": "true"})"},
      {"refused_session", "get_agent_cursor_state", R"({})"},
      {"refused_theme", "set_agent_cursor_theme", R"({"session": "s1", "theme_id": "acme.pointer"})"},
  };
  Json results = Json::array();
  Json schemas = Json::object();
  int failures = 0;
  for (const DumpCase& c : cases) {
    const auto tool = ct::make_cursor_tool(c.tool, env);
    const zor::driver::contract::ToolResult result = tool->call({}, Json::parse(c.arguments));
    host.drain();
    if (wire) {
      Json texts = Json::array();
      for (const auto& item : result.content) {
        if (const auto* text = std::get_if<contract::TextContent>(&item)) texts.push_back(text->text);
      }
      results.push_back(
          Json{{"label", c.label}, {"wire", contract::tool_result_to_mcp_text(result)}, {"texts", std::move(texts)}});
      continue;
    }
    if (!result.structured_content) continue;  // the refusals carry none
    const Json& structured = *result.structured_content;
    const auto checked = contract::validate_tool_structured_output(c.tool, structured);
    if (checked.outcome != contract::StructuredOutputCheck::Outcome::valid) {
      std::fprintf(stderr, "%s: %s\n", c.label, checked.text.c_str());
      ++failures;
    }
    if (!schemas.contains(c.tool)) {
      auto schema = contract::tool_output_schema(c.tool);
      if (!schema) {
        std::fprintf(stderr, "no published output schema for %s\n", c.tool);
        return 1;
      }
      schemas[c.tool] = std::move(*schema);
    }
    results.push_back(Json{{"label", c.label}, {"tool", c.tool}, {"structured", structured}, {"valid", true}});
    if (std::string_view(c.label) == "state_after") {
      Json broken = structured;
      broken["visual_state"]["frame"] = -1;
      results.push_back(Json{{"label", "negative_frame"}, {"tool", c.tool}, {"structured", broken}, {"valid", false}});
      broken = structured;
      broken.erase("theme");
      results.push_back(Json{{"label", "without_theme"}, {"tool", c.tool}, {"structured", broken}, {"valid", false}});
      broken = structured;
      broken["position"] = Json{{"x", nullptr}, {"y", 1}};
      results.push_back(Json{{"label", "null_x"}, {"tool", c.tool}, {"structured", broken}, {"valid", false}});
    }
  }
  Json out = Json::object();
  if (!wire) out["schemas"] = std::move(schemas);
  out["results"] = std::move(results);
  std::puts(zor::compact(out).c_str());
  return failures == 0 ? 0 : 1;
}
