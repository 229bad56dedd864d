#include "driver/core/browser/tools/browser_state_results.h"

#include <string>
#include <utility>

namespace zor::driver::core::browser {

namespace {

Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

std::string snapshot_id(std::uint64_t number) { return "p" + std::to_string(number); }

}  // namespace

Json oopif_status_json(bool frames_not_inspected, std::uint64_t frames_read) {
  Json out = Json::object();
  out["status"] = frames_not_inspected ? "unsupported" : "attached";
  out["frames"] = frames_not_inspected ? 0 : frames_read;
  return out;
}

contract::ToolResult dom_refs_snapshot_result(std::string_view target_id, std::string_view tab_id,
                                              const DomRefsSnapshot& snapshot) {
  Json refs = Json::array();
  for (const auto& [ref, entry] : snapshot.refs) {
    Json item = Json::object();
    item["ref"] = ref;
    item["node"] = entry.node_id;
    item["label"] = optional_text(entry.name);
    item["frame"] = frame_kind_name(entry.frame_kind);
    refs.push_back(std::move(item));
  }
  Json structured = Json::object();
  structured["status"] = "ok";
  structured["mode"] = "snapshot";
  structured["target_id"] = target_id;
  structured["tab_id"] = tab_id;
  structured["snapshot_id"] = snapshot_id(snapshot.number);
  structured["url"] = snapshot.url;
  structured["refs"] = std::move(refs);
  structured["truncated"] = snapshot.truncated;
  structured["oopif"] = oopif_status_json(snapshot.frames_not_inspected, snapshot.frames_read);
  contract::ToolResult result = contract::tool_result_text(
      "snapshot " + snapshot_id(snapshot.number) + " of " + snapshot.url + ": " + std::to_string(snapshot.refs.size()) +
      " interactive element(s)");
  result.structured_content = std::move(structured);
  return result;
}

Json semantic_refs_json(const std::vector<SemanticRef>& refs) {
  Json out = Json::array();
  for (const SemanticRef& ref : refs) {
    const SemanticNode& node = ref.node;
    Json states = Json::object();
    for (const auto& [name, value] : node.states) states[name] = value;
    Json actions = Json::array();
    for (const NodeActionKind action : node.actions) actions.push_back(node_action_name(action));
    Json item = Json::object();
    item["ref"] = ref.ref;
    item["role"] = node.role;
    item["name"] = optional_text(node.name);
    item["value"] = optional_text(node.value);
    item["states"] = std::move(states);
    item["actions"] = std::move(actions);
    item["frame"] = frame_kind_name(node.frame_kind);
    item["visibility"] = node_visibility_name(node.visibility);
    out.push_back(std::move(item));
  }
  return out;
}

contract::ToolResult semantic_snapshot_result(std::string_view target_id, std::string_view tab_id,
                                              const SemanticRefPage& page, bool frames_not_inspected,
                                              std::uint64_t frames_read) {
  Json omitted = Json::object();
  omitted["css_hidden"] = page.css_hidden;
  omitted["offscreen"] = page.offscreen;
  omitted["page_occluded"] = page.page_occluded;
  omitted["no_layout"] = page.no_layout;
  omitted["unknown"] = page.unknown;
  omitted["budget"] = page.budget;
  omitted["unprovable_frame"] = page.unprovable_frame;
  omitted["not_rendered"] = page.not_rendered;
  Json snapshot = Json::object();
  snapshot["id"] = snapshot_id(page.snapshot_number);
  snapshot["format"] = "semantic_v2";
  snapshot["complete"] = page.complete;
  snapshot["scope"] = page.scope;
  snapshot["selected_nodes"] = page.selected_nodes;
  snapshot["total_nodes"] = page.total_nodes;
  snapshot["node_budget"] = kSemanticNodeBudget;
  snapshot["omitted"] = std::move(omitted);
  snapshot["continuation"] = optional_text(page.continuation);
  snapshot["hint"] = page.not_rendered != 0 ? Json(std::string(kNotRenderedHint)) : Json(nullptr);
  Json structured = Json::object();
  structured["status"] = "ok";
  structured["mode"] = "snapshot";
  structured["target_id"] = target_id;
  structured["tab_id"] = tab_id;
  structured["snapshot"] = std::move(snapshot);
  structured["page"] = Json{{"url", page.url}, {"title", page.title}};
  structured["outline"] = page.outline;
  structured["refs"] = semantic_refs_json(page.refs);
  structured["content_refs"] = semantic_refs_json(page.content_refs);
  structured["oopif"] = oopif_status_json(frames_not_inspected, frames_read);
  contract::ToolResult result = contract::tool_result_text(
      "semantic snapshot " + snapshot_id(page.snapshot_number) + " of " + page.url + ": " +
      std::to_string(page.refs.size()) + " action ref(s), " + std::to_string(page.content_refs.size()) +
      " content ref(s)");
  result.structured_content = std::move(structured);
  return result;
}

contract::ToolResult screenshot_alone_result(std::string_view target_id, std::string_view tab_id) {
  Json structured = Json::object();
  structured["status"] = "ok";
  structured["mode"] = "screenshot";
  structured["target_id"] = target_id;
  structured["tab_id"] = tab_id;
  contract::ToolResult result = contract::tool_result_text("screenshot of " + std::string(tab_id) +
                                                           " (no snapshot taken; existing refs unchanged)");
  result.structured_content = std::move(structured);
  return result;
}

}  // namespace zor::driver::core::browser
