#include "driver/core/browser/tools/schema.h"

#include <string>
#include <string_view>

#include "driver/core/tool/input_schema.h"

namespace zor::driver::core::browser {

namespace {

Json string_property(std::string description) {
  Json property = Json::object();
  property["type"] = "string";
  property["description"] = std::move(description);
  return property;
}

std::string session_sentence() {
  return tool::session_label_property_schema().at("description").get<std::string>();
}

}  // namespace

Json schema_target_id_property() {
  return string_property("Opaque browser target id minted by get_browser_state (session-scoped; never a CDP id).");
}

Json schema_tab_id_property() { return string_property("Opaque tab id from get_browser_state (session-scoped)."); }

Json schema_browser_session_property() {
  return string_property(session_sentence() + " Browser targets, tabs, and refs belong to the resolved lifecycle session.");
}

Json schema_session_label_property() {
  return string_property(session_sentence() +
                         " This tool requires the label that owns its browser target, tab, and refs.");
}

Json schema_page_ref_property() {
  return string_property(
      "Page element ref in the p<snapshot>:<index> namespace from get_browser_state. Refs are invalidated by "
      "navigation and by newer snapshots of the same tab.");
}

}  // namespace zor::driver::core::browser
