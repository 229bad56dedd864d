#include "driver/contract/entries/entries.h"
#include "driver/contract/visual/parse.h"

namespace zor::driver::contract::entries {

std::vector<ToolContractEntry> visual_entries() {
  std::vector<ToolContractEntry> out;
  out.push_back(with_output(
      entry_of("parse_visual_regions",
               "Parse one immutable registered capture into model-neutral text and icon regions.",
               {"visual.regions.parse", "screen.capture.registry.read"}, {true, false, true, false}, false,
               visual::parse_visual_regions_input_json_schema(), "ParseVisualRegionsInput"),
      visual::parse_visual_regions_output_json_schema(), "ParseVisualRegionsOutput",
      visual::validate_parse_visual_regions_output));
  return out;
}

}  // namespace zor::driver::contract::entries
