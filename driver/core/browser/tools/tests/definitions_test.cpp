// The published definitions, byte for byte against golden files written
// from the published texts, and the shared property schemas.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "driver/core/browser/tools/definitions.h"
#include "driver/core/browser/tools/schema.h"
#include "tests/support/build_paths.h"

namespace zor::driver::core::browser {
namespace {

std::string golden(const std::string& name) {
  const auto path = std::filesystem::path(zor::build_paths::browser_golden_dir) / (name + ".json");
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  std::string out = text.str();
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

std::string published(const tool::ToolDefinition& definition) {
  Json out = Json::object();
  out["name"] = definition.name;
  out["description"] = definition.description;
  out["inputSchema"] = definition.input_schema;
  out["annotations"] = Json::array({definition.annotations.read_only_hint, definition.annotations.destructive_hint,
                                    definition.annotations.idempotent_hint, definition.annotations.open_world_hint});
  return out.dump();
}

// Characters, not bytes.
std::size_t characters(const std::string& text) {
  std::size_t count = 0;
  for (const unsigned char byte : text) count += (byte & 0xC0) != 0x80;
  return count;
}

TEST(BrowserDefinitionsTest, EachDefinitionIsItsGoldenTextByteForByte) {
  const std::pair<const char*, tool::ToolDefinition (*)()> built[] = {
      {"get_browser_state", &get_browser_state_definition},
      {"browser_prepare", &browser_prepare_definition},
      {"browser_navigate", &browser_navigate_definition},
      {"browser_motion_policy", &browser_motion_policy_definition},
      {"browser_click", &browser_click_definition},
      {"browser_type", &browser_type_definition},
      {"browser_select", &browser_select_definition},
      {"browser_dialog", &browser_dialog_definition},
      {"browser_set_input_files", &browser_set_input_files_definition},
      {"browser_download", &browser_download_definition},
  };
  for (const auto& [name, definition] : built) {
    const auto made = definition();
    EXPECT_EQ(made.name, name);
    EXPECT_EQ(published(made), golden(name)) << name;
  }

  const auto state = get_browser_state_definition();
  const auto prepare = browser_prepare_definition();
  const auto click = browser_click_definition();
  EXPECT_EQ(characters(state.description), 836u);
  EXPECT_EQ(characters(prepare.description), 2800u);
  EXPECT_EQ(characters(click.description), 960u);
  EXPECT_EQ(characters(browser_type_definition().description), 647u);
  const auto route = click.input_schema["properties"]["input_route"];
  EXPECT_EQ(characters(route["description"].get<std::string>()), 356u);
  EXPECT_FALSE(route.contains("default"));
  // "Viewport x (CSS px) — alternative to ref.": 41 characters, 43 bytes.
  const auto x = click.input_schema["properties"]["x"]["description"].get<std::string>();
  EXPECT_EQ(characters(x), 41u);
  EXPECT_EQ(x.size(), 43u);
  EXPECT_EQ(browser_type_definition().input_schema["properties"]["text"]["description"].get<std::string>().find('\n'),
            std::string::npos);

  // The points a hand-written schema gets wrong.
  EXPECT_FALSE(state.input_schema.contains("required"));
  const auto& clip = state.input_schema["properties"]["screenshot_clip"];
  EXPECT_EQ(clip["additionalProperties"], false);
  EXPECT_EQ(clip["required"].size(), 4u);
  EXPECT_TRUE(state.input_schema["properties"]["screenshot_quality"]["minimum"].is_number_integer());
  EXPECT_TRUE(state.input_schema["properties"]["max_image_dimension"]["minimum"].is_number_integer());
  EXPECT_EQ(prepare.input_schema["required"], Json::array());
  EXPECT_EQ(prepare.input_schema["properties"]["profile"]["additionalProperties"], false);
  EXPECT_EQ(prepare.input_schema["properties"]["strategy"]["additionalProperties"], false);
}

TEST(BrowserDefinitionsTest, SharedPropertiesAreFreshAndBothSessionTextsShareTheirFirstSentence) {
  auto a = schema_page_ref_property();
  const auto b = schema_page_ref_property();
  a["description"] = "changed";
  EXPECT_NE(a, b);
  EXPECT_EQ(b.dump(),
            R"({"type":"string","description":"Page element ref in the p<snapshot>:<index> namespace from )"
            R"(get_browser_state. Refs are invalidated by navigation and by newer snapshots of the same tab."})");
  const std::string first = "For multi-call work, prefer a short public session label and repeat it on every call that accepts it. ";
  const auto browser = schema_browser_session_property()["description"].get<std::string>();
  const auto label = schema_session_label_property()["description"].get<std::string>();
  EXPECT_EQ(browser.substr(0, first.size()), first);
  EXPECT_EQ(label.substr(0, first.size()), first);
  EXPECT_EQ(label.substr(first.size()), "This tool requires the label that owns its browser target, tab, and refs.");
  EXPECT_EQ(schema_target_id_property()["description"],
            "Opaque browser target id minted by get_browser_state (session-scoped; never a CDP id).");
  EXPECT_EQ(schema_tab_id_property()["description"], "Opaque tab id from get_browser_state (session-scoped).");

  // Two builds share nothing.
  auto one = get_browser_state_definition();
  one.input_schema["properties"]["session"]["description"] = "x";
  EXPECT_NE(get_browser_state_definition().input_schema["properties"]["session"]["description"], "x");
}

}  // namespace
}  // namespace zor::driver::core::browser
