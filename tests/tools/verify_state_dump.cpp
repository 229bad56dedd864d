// Writes verify_state results for the peers, over scripted window tools.
//
//   verify_state_dump            {"schemas": {"verify_state": <published output schema>},
//                                 "results": [{"label", "tool", "structured", "valid"}, ...]}
//                                 every structured content (expected valid) and one
//                                 broken control (expected invalid), for ajv and
//                                 Python's jsonschema;
//   verify_state_dump --wire     {"results": [{"label", "wire", "texts"}, ...]}
//                                 every result shape (verdicts, refusals, invalid
//                                 arguments) as the tools/call text, for the MCP SDK.
//
// Every verdict is also checked here with the contract's own validator.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "driver/contract/catalog.h"
#include "driver/contract/verification/verify_state.h"
#include "driver/core/expectation/verify_state.h"

namespace {

using namespace zor::driver;
using core::tool::CallContext;
using core::tool::Tool;
using core::tool::ToolDefinition;
using core::tool::ToolResult;
using zor::Json;

// Waits end at once with the clock moved to their end.
class DumpSteppingClock final : public zor::Clock {
 public:
  Steady now() const override { return manual.now(); }
  System wall_now() const override { return manual.wall_now(); }
  bool wait_until(std::unique_lock<std::mutex>&, std::condition_variable_any&, Steady until, std::stop_token,
                  const std::function<bool()>& ready) const override {
    if (until > manual.now()) manual.advance(until - manual.now());
    return ready();
  }
  mutable zor::ManualClock manual;
};

// A window tool answering in turn from a list (the last answer again once
// the list runs out).
class DumpScriptedTool final : public Tool {
 public:
  DumpScriptedTool(std::string name, std::vector<ToolResult> answers)
      : definition_{std::move(name), "", Json::object(), {}}, answers_(std::move(answers)) {}
  const ToolDefinition& definition() const override { return definition_; }
  ToolResult call(const CallContext&, Json) const override {
    const ToolResult& answer = answers_.at(std::min(next_, answers_.size() - 1));
    ++next_;
    return answer;
  }

 private:
  ToolDefinition definition_;
  std::vector<ToolResult> answers_;
  mutable std::size_t next_ = 0;
};

ToolResult dump_structured(Json structured) {
  ToolResult result = contract::tool_result_text("read");
  result.structured_content = std::move(structured);
  return result;
}

ToolResult dump_listing(bool listed) {
  Json windows = Json::array();
  if (listed) {
    windows.push_back(Json{{"window_id", 8},
                           {"pid", 1234},
                           {"title", "Main"},
                           {"bounds", Json{{"x", 10}, {"y", 20}, {"width", 640.5}, {"height", 480}}}});
  }
  return dump_structured(Json{{"windows", std::move(windows)}});
}

ToolResult dump_window_read() {
  std::string long_label = "Long";
  for (int i = 0; i < 1500; ++i) long_label += "\u00e9\"";
  Json elements = Json::array();
  elements.push_back(Json{{"element_index", 0}, {"role", "Window"}, {"label", "Main"}});
  elements.push_back(Json{{"element_index", 1}, {"parent_index", 0}, {"role", "Button"}, {"label", "OK"},
                          {"enabled", true}});
  elements.push_back(Json{{"element_index", 2}, {"parent_index", 0}, {"role", "Button"}, {"label", "OK"},
                          {"enabled", true}});
  elements.push_back(Json{{"element_index", 3}, {"parent_index", 0}, {"role", "Document"}, {"label", "Page"}});
  elements.push_back(Json{{"element_index", 4}, {"parent_index", 3}, {"role", "Link"}, {"label", "Pay"}});
  elements.push_back(Json{{"element_index", 5}, {"parent_index", 0}, {"role", "Edit"}, {"label", long_label},
                          {"value", "5"}, {"frame", Json{{"x", 1}, {"y", 2}, {"width", 3}, {"height", 4}}}});
  Json observations = Json::array({Json{{"role", "Text"}, {"label", "Saved \u2713"}}});
  ToolResult read = dump_structured(Json{{"elements", std::move(elements)},
                                         {"observations", std::move(observations)},
                                         {"observations_truncated", false},
                                         {"elements_complete", true},
                                         {"degraded", false}});
  read.content.push_back(contract::new_png_image_content("iVBORw0KGgoAAAANSUhEUg=="));
  return read;
}

ToolResult dump_failure(const char* text) { return contract::tool_error_result_from_str(text); }

struct DumpCase {
  std::string label;
  std::vector<ToolResult> listings;
  std::vector<ToolResult> reads;
  const char* arguments;
  bool verdict;  // a verdict, as opposed to a refusal of the arguments
};

}  // namespace

int main(int argc, char** argv) {
  const bool wire = argc > 1 && std::strcmp(argv[1], "--wire") == 0;
  const char* window_predicates =
      R"([{"window": {"exists": true}}, {"window": {"bounds": {"x": 10, "y": 20, "width": 640, "height": 480}}},
          {"window": {"bounds": {"x": 10, "y": 20, "width": 600, "height": 480, "tolerance_px": 2}}},
          {"window": {}}])";
  const std::string window_arguments =
      std::string(R"({"pid": 1234, "window_id": 8, "timeout_ms": 0, "expect": )") + window_predicates + "}";
  const char* element_arguments =
      R"({"pid": 1234, "window_id": 8, "timeout_ms": 0, "include_screenshot": true, "expect": [
          {"element": {"selector": {"role": "button", "label_contains": "ok"}}},
          {"element": {"selector": {"role": "button", "label_contains": "ok"}, "enabled": true}},
          {"element": {"selector": {"label_contains": "pay"}}},
          {"element": {"selector": {"role": "edit"}, "value_equals": "5", "selected": true}},
          {"element": {"selector": {"label_contains": "saved"}}},
          {"element": {"selector": {"label_contains": "absent"}, "exists": true}},
          {"element": {"selector": {"role": "AXEdit"}, "value_equals": "6"}},
          {"window": {"exists": false}, "element": {"selector": {"role": "edit"}}}]})";

  const std::vector<DumpCase> cases = {
      {"window_predicates", {dump_listing(true)}, {dump_window_read()}, window_arguments.c_str(), true},
      {"window_missing", {dump_listing(false)}, {dump_window_read()}, window_arguments.c_str(), true},
      {"element_predicates", {dump_listing(true)}, {dump_window_read()}, element_arguments, true},
      {"stability_unproven", {dump_listing(false), dump_listing(true)}, {dump_window_read()},
       R"({"pid": 1234, "window_id": 8, "timeout_ms": 100, "expect": [{"window": {"exists": true}}]})", true},
      {"stable_after_three", {dump_listing(false), dump_listing(true)}, {dump_window_read()},
       R"({"pid": 1234, "window_id": 8, "stable_samples": 3, "expect": [{"window": {"exists": true}}]})", true},
      {"observation_failed", {dump_failure("Access is denied.\r\n\"quoted\" \xE2\x9C\x85 \x01")}, {dump_window_read()},
       R"({"pid": 1234, "window_id": 8, "timeout_ms": 0, "expect": [{"window": {"exists": true}}]})", true},
      {"read_failed", {dump_listing(true)}, {dump_failure("No window with window_id 8 exists.")},
       R"({"pid": 1234, "window_id": 8, "timeout_ms": 0, "include_screenshot": true,
           "expect": [{"element": {"selector": {"role": "button"}}}]})",
       true},
      {"pid_refused", {dump_listing(true)}, {dump_window_read()},
       R"({"pid": 0, "window_id": 8, "expect": [{"window": {"exists": true}}]})", false},
      {"predicate_refused", {dump_listing(true)}, {dump_window_read()},
       R"({"pid": 1234, "window_id": 8, "expect": [{"element": {"selector": {"role": "button"}, "exists": false}}]})",
       false},
      {"invalid_arguments", {dump_listing(true)}, {dump_window_read()},
       R"({"pid": 1234, "window_id": 8, "timeout": 5, "expect": [{"window": {"exists": true}}]})", false},
  };

  Json results = Json::array();
  for (const DumpCase& c : cases) {
    DumpSteppingClock clock;
    auto observer = std::make_shared<core::expectation::WindowToolsObserver>(
        std::make_shared<DumpScriptedTool>("list_windows", c.listings),
        std::make_shared<DumpScriptedTool>("get_window_state", c.reads));
    const core::expectation::VerifyStateTool tool(observer, clock);
    const ToolResult result = tool.call(CallContext{}, Json::parse(c.arguments));
    if (c.verdict) {
      const auto valid = result.structured_content
                             ? contract::verification::validate_verify_state_output(*result.structured_content)
                             : contract::Verdict(std::unexpected(std::string("no structured content")));
      if (result.is_error == true || !valid) {
        std::fprintf(stderr, "%s: not a valid verdict: %s\n", c.label.c_str(),
                     valid ? "error flag set" : valid.error().c_str());
        return 1;
      }
    }
    if (wire) {
      Json texts = Json::array();
      for (const auto& item : result.content) {
        if (const auto* text = std::get_if<contract::TextContent>(&item)) texts.push_back(text->text);
      }
      results.push_back(
          Json{{"label", c.label}, {"wire", contract::tool_result_to_mcp_text(result)}, {"texts", std::move(texts)}});
    } else if (result.structured_content) {
      // Verdicts, and the invalid-arguments result's {"code", ...}.
      results.push_back(
          Json{{"label", c.label}, {"tool", "verify_state"}, {"structured", *result.structured_content}, {"valid", true}});
    }
  }

  Json out = Json::object();
  if (!wire) {
    // A control the schema must refuse, so a peer that accepts everything
    // fails.
    results.push_back(Json{{"label", "control_verdict_without_status"},
                           {"tool", "verify_state"},
                           {"structured", Json{{"stable", true}, {"elapsed_ms", 0}, {"samples", 1},
                                               {"predicates", Json::array()}}},
                           {"valid", false}});
    auto schema = contract::tool_output_schema("verify_state");
    if (!schema) {
      std::fputs("no output schema for verify_state\n", stderr);
      return 1;
    }
    out["schemas"] = Json{{"verify_state", std::move(*schema)}};
  }
  out["results"] = std::move(results);
  std::puts(zor::compact(out).c_str());
  return 0;
}
