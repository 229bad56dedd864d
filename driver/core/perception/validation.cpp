#include "driver/core/perception/validation.h"

#include <algorithm>
#include <string_view>
#include <unordered_set>

#include "driver/core/perception/errors.h"
#include "driver/core/perception/records.h"

namespace zor::driver::core::perception {

namespace visual = contract::visual;

namespace {

constexpr std::string_view kFixtureBackend = "deterministic_fixture";
constexpr std::string_view kProductionBackend = "onnx_runtime_cpu";

bool non_blank(std::string_view text) { return !visual::is_blank(text); }

// A JSON integer in non-negative form equal to `expected` (1920.0 or -1
// never match).
bool same_count(const Json* value, std::uint32_t expected) {
  if (value == nullptr || !value->is_number_integer()) return false;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>() == expected;
  const auto signed_value = value->get<std::int64_t>();
  return signed_value >= 0 && static_cast<std::uint64_t>(signed_value) == expected;
}

bool image_matches(const Json& image, const visual::VisualCaptureProvenance& provenance) {
  if (!image.is_object()) return false;
  const Json* sha256 = find_member(image, "sha256");
  if (sha256 == nullptr || !sha256->is_string() || !provenance.screenshot.sha256 ||
      sha256->get_ref<const std::string&>() != *provenance.screenshot.sha256) {
    return false;
  }
  return same_count(find_member(image, "width"), provenance.screenshot.width) &&
         same_count(find_member(image, "height"), provenance.screenshot.height);
}

// The checks of the answer before any of its regions is read, and the
// parser metadata they derive.
std::expected<visual::VisualParserMetadata, visual::VisualParseError> checked_parser(
    const visual::ParseVisualRegionsInput& input, const visual::VisualCaptureProvenance& provenance,
    const Json& answer) {
  // 1.
  if (!answer.is_object()) return std::unexpected(worker_contract_error("worker result omitted parser identity"));
  // 2.
  if (const Json* id = find_member(answer, "capture_id"); id != nullptr && id->is_string()) {
    if (id->get_ref<const std::string&>() != input.capture_id) {
      return std::unexpected(worker_contract_error("worker capture_id does not match the requested capture"));
    }
  }
  // 3. and 4.
  if (const Json* image = find_member(answer, "image")) {
    if (!image_matches(*image, provenance)) {
      return std::unexpected(worker_contract_error("worker image identity does not match the retained capture"));
    }
    if (const Json* space = find_member(answer, "coordinate_space"); space != nullptr && space->is_string()) {
      if (space->get_ref<const std::string&>() != "image_pixels") {
        return std::unexpected(worker_contract_error("worker regions are not expressed in source image pixels"));
      }
    }
  }
  // 5. and 6.
  const Json* identity_json = find_member(answer, "identity");
  if (identity_json == nullptr) return std::unexpected(worker_contract_error("worker result omitted parser identity"));
  auto identity = read_worker_identity(*identity_json);
  if (!identity) return std::unexpected(worker_contract_error("worker identity is malformed: " + identity.error()));
  // 7.
  const Json* runtime_json = find_member(answer, "runtime");
  if (runtime_json == nullptr || !runtime_json->is_string() ||
      !non_blank(runtime_json->get_ref<const std::string&>())) {
    return std::unexpected(worker_contract_error("worker result omitted runtime identity"));
  }
  const std::string& runtime = runtime_json->get_ref<const std::string&>();
  // 8.
  if (identity->extension.id != "zor-perception" || !non_blank(identity->extension.version) ||
      !non_blank(identity->backend)) {
    return std::unexpected(worker_contract_error("worker extension or backend identity is invalid"));
  }
  visual::VisualParserMetadata parser;
  parser.extension_id = identity->extension.id;
  parser.extension_version = identity->extension.version;
  parser.runtime = runtime;
  parser.backend = identity->backend;
  // 9. to 11.
  if (identity->backend == kFixtureBackend) {
    if (runtime != "fixture_only" || identity->model || identity->onnx_runtime) {
      return std::unexpected(worker_contract_error("worker runtime and fixture backend identity disagree"));
    }
    if (!identity->fixture_sha256 || !visual::is_hex_digest(*identity->fixture_sha256)) {
      return std::unexpected(worker_contract_error("fixture worker identity omitted a valid fixture hash"));
    }
    parser.model_id = std::string(kFixtureBackend);
    parser.model_version = "1";
    parser.fixture_sha256 = identity->fixture_sha256;
    return parser;
  }
  if (identity->backend != kProductionBackend) {
    return std::unexpected(worker_contract_error("worker reported an unsupported backend identity"));
  }
  // 12. to 15.
  if (runtime != kProductionBackend || identity->fixture_sha256) {
    return std::unexpected(worker_contract_error("worker runtime and production backend identity disagree"));
  }
  if (!identity->model) return std::unexpected(worker_contract_error("production worker identity omitted model provenance"));
  if (!identity->onnx_runtime) {
    return std::unexpected(worker_contract_error("production worker identity omitted ONNX Runtime provenance"));
  }
  const WorkerModelIdentity& model = *identity->model;
  const WorkerRuntimeIdentity& onnx = *identity->onnx_runtime;
  if (!non_blank(model.name) || !non_blank(model.version) || !non_blank(model.source_revision) ||
      !visual::is_hex_digest(model.manifest_sha256) || !non_blank(onnx.version) ||
      !visual::is_hex_digest(onnx.library_sha256) || onnx.intra_threads < 1 || onnx.intra_threads > 64) {
    return std::unexpected(worker_contract_error("production worker model or runtime identity is invalid"));
  }
  parser.model_id = model.name;
  parser.model_version = model.version;
  parser.model_source_revision = model.source_revision;
  parser.model_manifest_sha256 = model.manifest_sha256;
  parser.onnx_runtime_version = onnx.version;
  parser.onnx_runtime_library_sha256 = onnx.library_sha256;
  return parser;
}

}  // namespace

visual::VisualParseError worker_contract_error(std::string detail) {
  return perception_error(Failure::output_invalid, std::move(detail));
}

visual::VisualParseError worker_contract_violation_error(visual::VisualContractViolation violation) {
  return worker_contract_error(visual::visual_contract_violation_text(violation));
}

void apply_region_options(std::vector<visual::VisualRegion>& regions, const visual::ParseVisualRegionsOptions& options) {
  if (options.kinds || options.min_confidence) {
    std::erase_if(regions, [&](const visual::VisualRegion& region) {
      if (options.kinds && std::find(options.kinds->begin(), options.kinds->end(), region.kind) == options.kinds->end()) {
        return true;
      }
      // A NaN compares false: it counts as lower.
      return options.min_confidence && !(region.confidence >= *options.min_confidence);
    });
  }
  if (options.max_regions && regions.size() >= *options.max_regions) regions.resize(*options.max_regions);
  std::unordered_set<std::string_view> kept;
  kept.reserve(regions.size());
  for (const auto& region : regions) kept.insert(region.id);
  for (auto& region : regions) {
    if (region.parent_id && !kept.contains(*region.parent_id)) region.parent_id.reset();
    if (region.group_id && !kept.contains(*region.group_id)) region.group_id.reset();
  }
}

std::expected<visual::ParseVisualRegionsOutput, visual::VisualParseError> validate_worker_parse_result(
    const visual::ParseVisualRegionsInput& input, visual::VisualCaptureProvenance provenance, const Json& answer,
    std::uint64_t duration_ms) {
  auto parser = checked_parser(input, provenance, answer);
  if (!parser) return std::unexpected(std::move(parser.error()));
  visual::ParseVisualRegionsOutput output;
  // The contract form, when the whole answer reads as one; its reading
  // error, if any, is dropped: the answer is then taken in the worker form.
  if (auto contract_form = visual::deserialize_parse_visual_regions_output(answer)) {
    output = std::move(*contract_form);
    output.capture = std::move(provenance);
    output.parser = std::move(*parser);
  } else {
    const Json* regions_json = find_member(answer, "regions");
    if (regions_json == nullptr) return std::unexpected(perception_error(Failure::regions_missing));
    auto regions = read_worker_regions(*regions_json);
    if (!regions) return std::unexpected(perception_error(Failure::regions_invalid, std::move(regions.error())));
    output.schema = std::string(visual::kVisualRegionsSchemaId);
    output.capture = std::move(provenance);
    output.parser = std::move(*parser);
    output.regions.reserve(regions->size());
    for (auto& region : *regions) output.regions.push_back(to_visual_region(std::move(region)));
    output.timing.duration_ms = duration_ms;
  }
  apply_region_options(output.regions, input.options);
  if (const auto violation = visual::validate_visual_regions_output(output)) {
    return std::unexpected(worker_contract_violation_error(*violation));
  }
  return output;
}

}  // namespace zor::driver::core::perception
