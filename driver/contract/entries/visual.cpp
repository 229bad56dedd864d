#include "driver/contract/entries/entries.h"
#include "driver/contract/schema.h"
#include "driver/contract/visual/parse.h"

namespace zor::driver::contract::entries {

std::vector<ToolContractEntry> visual_entries() {
  ToolContractEntry entry;
  entry.name = "parse_visual_regions";
  entry.description = "Parse one immutable registered capture into model-neutral text and icon regions.";
  entry.capability_ids = {"visual.regions.parse", "screen.capture.registry.read"};
  entry.input_schema =
      schema::publish_input_schema(visual::parse_visual_regions_input_json_schema(), "ParseVisualRegionsInput");
  entry.output_schema =
      schema::publish_output_schema(visual::parse_visual_regions_output_json_schema(), "ParseVisualRegionsOutput");
  entry.output_validator = visual::validate_parse_visual_regions_output;
  entry.read_only_hint = true;
  entry.destructive_hint = false;
  entry.idempotent_hint = true;
  entry.open_world_hint = false;
  entry.portable_subset = false;
  std::vector<ToolContractEntry> out;
  out.push_back(std::move(entry));
  return out;
}

}  // namespace zor::driver::contract::entries
