// Prints {"schema": the published output schema of parse_visual_regions,
// "outputs": [...]}: outputs the answer check builds from a fixture and a
// production worker's answers in both forms, narrowed by options and not,
// for ajv and Python's jsonschema to validate.
#include <cstdio>
#include <string>

#include "common/json.h"
#include "driver/contract/visual/parse.h"
#include "driver/core/perception/validation.h"

namespace {

namespace visual = zor::driver::contract::visual;
using zor::Json;

const std::string kCapture = "capture_00112233445566778899aabbccddeeff_0000000000000007";
const std::string kSha = std::string(32, 'a') + std::string(32, '0');

Json regions() {
  return Json::array({{{"id", "r1"}, {"kind", "text"}, {"bounds", {0, 0, 10, 10}}, {"text", "OK \"quoted\""},
                       {"confidence", 0.9}, {"reading_order", 0}},
                      {{"id", "r2"}, {"kind", "icon"}, {"bounds", {10, 10, 5, 5}}, {"label", "logo"},
                       {"confidence", 1}, {"parent_id", "r1"}, {"group_id", "r1"}, {"interactive", true}},
                      {{"id", "r3"}, {"kind", "text"}, {"bounds", {1910, 1070, 10, 10}}, {"text", "edge"},
                       {"confidence", 0.1}, {"parent_id", "r9"}}});
}

Json fixture() {
  return Json{{"capture_id", kCapture},
              {"image", {{"sha256", kSha}, {"width", 1920}, {"height", 1080}}},
              {"identity",
               {{"extension", {{"id", "zor-perception"}, {"version", "1.2.0"}}},
                {"backend", "deterministic_fixture"},
                {"fixture_sha256", std::string(64, 'C')}}},
              {"runtime", "fixture_only"},
              {"regions", regions()}};
}

Json production() {
  Json answer = fixture();
  answer["runtime"] = "onnx_runtime_cpu";
  answer["identity"] = {{"extension", {{"id", "zor-perception"}, {"version", "1.2.0"}}},
                        {"backend", "onnx_runtime_cpu"},
                        {"model", {{"name", "m"}, {"version", "3"}, {"source_revision", "rev"},
                                   {"manifest_sha256", std::string(64, 'd')}}},
                        {"onnx_runtime", {{"version", "1.18"}, {"library_sha256", std::string(64, 'e')},
                                          {"intra_threads", 4}}}};
  return answer;
}

Json contract_form() {
  Json answer = fixture();
  answer["schema"] = "zor.visual_regions_v1";
  answer["capture"] = {{"capture_id", kCapture},
                       {"source", {{"kind", "primary_desktop"}, {"display_id", "primary"}}},
                       {"screenshot", {{"reference", "x"}, {"width", 10}, {"height", 10}, {"mime_type", "image/png"}}},
                       {"action_coordinate_space", {{"kind", "screenshot_pixels"}}}};
  answer["parser"] = {{"extension_id", "e"}, {"extension_version", "v"}, {"model_id", "m"}, {"model_version", "1"}};
  for (auto& region : answer["regions"]) region["interactive"] = false;
  answer["warnings"] = Json::array({{{"code", "slow"}, {"message", "it took a while"}, {"detail", "cpu"}}});
  answer["timing"] = {{"duration_ms", 12}, {"preprocess_ms", 3}, {"inference_ms", 8}};
  answer["request_id"] = "req-1";
  return answer;
}

}  // namespace

int main() {
  visual::VisualCaptureProvenance provenance;
  provenance.capture_id = kCapture;
  provenance.source.value = visual::VisualWindowSource{5208, 65596};
  provenance.screenshot = {"png-sha256:" + kSha, 1920, 1080, "image/png", kSha};
  provenance.action_coordinate_space.value = visual::VisualAffineTransform{1.5, 0, 0, 1.5, 10, 20};
  const visual::ParseVisualRegionsOptions narrowed{std::vector{visual::VisualRegionKind::icon}, 0.5, 1u};
  Json outputs = Json::array();
  for (const Json& answer : {fixture(), production(), contract_form()}) {
    for (const auto& options : {visual::ParseVisualRegionsOptions{}, narrowed}) {
      auto output = zor::driver::core::perception::validate_worker_parse_result(
          visual::ParseVisualRegionsInput{kCapture, options}, provenance, answer, 42);
      if (!output) {
        std::fprintf(stderr, "refused: %s\n", output.error().detail.value_or(output.error().message).c_str());
        return 1;
      }
      outputs.push_back(visual::to_json(*output));
    }
  }
  Json empty = fixture();
  empty["regions"] = Json::array();
  auto nothing = zor::driver::core::perception::validate_worker_parse_result(
      visual::ParseVisualRegionsInput{kCapture, {}}, provenance, empty, 18446744073709551615u);
  if (!nothing) return 1;
  outputs.push_back(visual::to_json(*nothing));
  std::puts(zor::compact(Json{{"schema", visual::parse_visual_regions_output_json_schema()},
                              {"outputs", std::move(outputs)}})
                .c_str());
  return 0;
}
