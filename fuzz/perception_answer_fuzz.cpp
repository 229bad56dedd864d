// Feeds arbitrary text, parsed as a worker's answer is (`read_json_text`: a
// repeated member keeps its first place and last value), to the readers of
// the answer: the worker's identity, its region list, the whole answer in
// the contract's form, and the identity check. Any crash, sanitizer report
// or escaping exception is a failure; so is a region list that reads while
// one of its regions alone does not.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/json.h"
#include "common/json_text.h"
#include "driver/contract/visual/parse.h"
#include "driver/core/perception/records.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace perception = zor::driver::core::perception;
  auto parsed = zor::read_json_text(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!parsed) return 0;
  const zor::Json& answer = *parsed;
  (void)perception::read_worker_identity(answer);
  if (const zor::Json* identity = zor::find_member(answer, "identity")) {
    (void)perception::read_worker_identity(*identity);
  }
  if (const zor::Json* regions = zor::find_member(answer, "regions")) {
    const auto list = perception::read_worker_regions(*regions);
    if (list) {
      for (const zor::Json& region : *regions) {
        if (!perception::read_worker_region(region)) __builtin_trap();
      }
      for (auto region : *list) (void)perception::to_visual_region(std::move(region));
    }
  }
  (void)zor::driver::contract::visual::deserialize_parse_visual_regions_output(answer);
  (void)perception::check_worker_extension_identity(
      answer, perception::VerifiedExtensionIdentity{"zor-perception", "1.2.0"});
  return 0;
}
