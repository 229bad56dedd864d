#include "driver/contract/visual/parse.h"

#include <array>
#include <cmath>
#include <unordered_map>

#include "common/utf8.h"
#include "driver/contract/schema.h"
#include "driver/contract/writing.h"

namespace zor::driver::contract::visual {
namespace {

using schema::array_of;
using schema::typed;

using V = VisualContractViolation;

constexpr std::array<std::string_view, 26> kViolationTexts{
    "capture_id must not be empty",
    "capture source must identify a positive window or the primary display",
    "screenshot reference must not be empty",
    "screenshot dimensions must be positive",
    "screenshot mime_type must be image/png",
    "screenshot sha256 must be a 64-character hex digest",
    "optional capture metadata must not be empty",
    "action coordinate transform must be finite and invertible",
    "min_confidence must be finite and between 0 and 1",
    "max_regions must be positive",
    "kinds must contain unique text or icon entries",
    "visual result schema is not zor.visual_regions_v1",
    "visual region width and height must be positive",
    "visual region bounds exceed the screenshot",
    "region confidence must be finite and between 0 and 1",
    "visual region id must not be empty",
    "visual region ids must be unique within a result",
    "text and icon regions require matching content",
    "parent_id and group_id must reference a result region",
    "a region cannot parent or group itself",
    "parent_id references must not form a cycle",
    "parser and model identifiers and versions must not be empty",
    "warning code and message must not be empty",
    "timing components must not exceed total duration",
    "request_id must not be empty when present",
    "visual parse error message and optional detail must not be empty",
};

// The next code point of UTF-8 text, or none for a malformed sequence.
std::optional<char32_t> next_code_point(std::string_view text, std::size_t& at) {
  const Utf8Step step = decode_utf8_step(text, at);
  if (!step.valid) {
    return std::nullopt;
  }
  at += step.length;
  return step.code_point;
}

bool blank_if_present(const std::optional<std::string>& text) { return text && is_blank(*text); }
bool bad_digest_if_present(const std::optional<std::string>& text) { return text && !is_hex_digest(*text); }

std::optional<V> check_capture(const VisualCaptureProvenance& capture) {
  if (is_blank(capture.capture_id)) {
    return V::capture_id_empty;
  }
  if (const auto* window = std::get_if<VisualCaptureSource::Window>(&capture.source.value)) {
    if (window->pid == 0 || window->window_id == 0) {
      return V::capture_source_invalid;
    }
  } else if (std::get<VisualCaptureSource::PrimaryDesktop>(capture.source.value).display_id != "primary") {
    return V::capture_source_invalid;
  }
  const auto& screenshot = capture.screenshot;
  if (is_blank(screenshot.reference)) {
    return V::screenshot_reference_empty;
  }
  if (screenshot.width == 0 || screenshot.height == 0) {
    return V::screenshot_dimensions;
  }
  if (screenshot.mime_type != "image/png") {
    return V::screenshot_mime_type;
  }
  if (bad_digest_if_present(screenshot.sha256)) {
    return V::screenshot_sha256;
  }
  if (!is_finite_and_invertible(capture.action_coordinate_space)) {
    return V::action_transform;
  }
  if (blank_if_present(capture.captured_at)) {
    return V::capture_metadata_empty;
  }
  return std::nullopt;
}

bool parser_is_valid(const VisualParserMetadata& parser) {
  for (const std::string* text : {&parser.extension_id, &parser.extension_version, &parser.model_id,
                                  &parser.model_version}) {
    if (is_blank(*text)) {
      return false;
    }
  }
  for (const auto* text : {&parser.runtime, &parser.backend, &parser.model_source_revision,
                           &parser.onnx_runtime_version}) {
    if (blank_if_present(*text)) {
      return false;
    }
  }
  for (const auto* digest : {&parser.model_manifest_sha256, &parser.onnx_runtime_library_sha256,
                             &parser.fixture_sha256}) {
    if (bad_digest_if_present(*digest)) {
      return false;
    }
  }
  return true;
}

using RegionIndex = std::unordered_map<std::string_view, std::size_t>;

std::optional<V> check_region(const VisualRegion& region, const VisualScreenshotReference& screenshot,
                              const RegionIndex& index) {
  const auto& bounds = region.bounds;
  if (bounds.width == 0 || bounds.height == 0) {
    return V::region_size;
  }
  std::uint32_t right = 0;
  std::uint32_t bottom = 0;
  if (__builtin_add_overflow(bounds.x, bounds.width, &right) ||
      __builtin_add_overflow(bounds.y, bounds.height, &bottom) || right > screenshot.width ||
      bottom > screenshot.height) {
    return V::region_bounds;
  }
  if (!std::isfinite(region.confidence) || region.confidence < 0.0 || region.confidence > 1.0) {
    return V::region_confidence;
  }
  if (blank_if_present(region.text) || blank_if_present(region.label) ||
      (region.kind == VisualRegionKind::text && !region.text) ||
      (region.kind == VisualRegionKind::icon && !region.label)) {
    return V::region_content;
  }
  for (const auto* reference : {&region.parent_id, &region.group_id}) {
    if (!*reference) {
      continue;
    }
    if (**reference == region.id) {
      return V::region_self_reference;
    }
    if (!index.contains(**reference)) {
      return V::region_reference_missing;
    }
  }
  return std::nullopt;
}

// Whether following parent_id links from any region comes back to a region
// already on the way. Every region is walked at most once: a walk stops at a
// region finished by an earlier walk, so the check is linear in the number of
// regions. The reference rules run first, so every parent_id names another
// region of the result.
bool has_parent_cycle(const std::vector<VisualRegion>& regions, const RegionIndex& index) {
  enum class Mark : std::uint8_t { unvisited, on_path, done };
  std::vector<Mark> marks(regions.size(), Mark::unvisited);
  std::vector<std::size_t> path;
  for (std::size_t start = 0; start < regions.size(); ++start) {
    if (marks[start] != Mark::unvisited) {
      continue;
    }
    path.clear();
    std::size_t current = start;
    while (true) {
      marks[current] = Mark::on_path;
      path.push_back(current);
      const auto& parent = regions[current].parent_id;
      if (!parent) {
        break;
      }
      const auto found = index.find(*parent);
      if (found == index.end()) {
        break;
      }
      const std::size_t next = found->second;
      if (marks[next] == Mark::on_path) {
        return true;
      }
      if (marks[next] == Mark::done) {
        break;
      }
      current = next;
    }
    for (std::size_t walked : path) {
      marks[walked] = Mark::done;
    }
  }
  return false;
}

// ---- Records ----

const Record<ParseVisualRegionsOptions>& options_record() {
  using O = ParseVisualRegionsOptions;
  static const Record<O> record(
      "ParseVisualRegionsOptions",
      {fields::optional(
           "kinds", &O::kinds,
           [](const Json& value) { return read_sequence(value, deserialize_visual_region_kind); }, true),
       fields::optional("min_confidence", &O::min_confidence, read_f64, true),
       fields::optional("max_regions", &O::max_regions, read_u32, true)},
      {.unknown = Unknown::refuse});
  return record;
}

const Record<ParseVisualRegionsInput>& input_record() {
  using I = ParseVisualRegionsInput;
  static const Record<I> record(
      "ParseVisualRegionsInput",
      {fields::required("capture_id", &I::capture_id, read_string),
       // May be left out (the empty options); null is not the empty options.
       fields::defaulted("options", &I::options, deserialize_parse_visual_regions_options, true)},
      {.unknown = Unknown::refuse});
  return record;
}

const Record<ParseVisualRegionsOutput>& output_record() {
  using O = ParseVisualRegionsOutput;
  static const Record<O> record(
      "ParseVisualRegionsOutput",
      {fields::required("schema", &O::schema, read_string),
       fields::required("capture", &O::capture, deserialize_visual_capture_provenance),
       fields::required("parser", &O::parser, deserialize_visual_parser_metadata),
       fields::required("regions", &O::regions, deserialize_visual_regions),
       // A missing list is empty; a null one is refused.
       fields::defaulted("warnings", &O::warnings, deserialize_visual_parse_warnings, true),
       fields::required("timing", &O::timing, deserialize_visual_parse_timing),
       fields::optional("request_id", &O::request_id, read_string, true)},
      {.unknown = Unknown::skip});
  return record;
}

}  // namespace

std::string visual_contract_violation_text(VisualContractViolation violation) {
  return std::string(kViolationTexts[static_cast<std::size_t>(violation)]);
}

bool is_blank(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    const auto c = next_code_point(text, at);
    if (!c || !is_unicode_white_space(*c)) {
      return false;
    }
  }
  return true;
}

bool is_hex_digest(std::string_view text) {
  if (text.size() != 64) {
    return false;
  }
  for (char c : text) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) {
      return false;
    }
  }
  return true;
}

std::optional<VisualContractViolation> validate_parse_visual_regions_input(const ParseVisualRegionsInput& input) {
  if (is_blank(input.capture_id)) {
    return V::capture_id_empty;
  }
  const auto& options = input.options;
  if (options.min_confidence &&
      (!std::isfinite(*options.min_confidence) || *options.min_confidence < 0.0 || *options.min_confidence > 1.0)) {
    return V::min_confidence;
  }
  if (options.max_regions && *options.max_regions == 0) {
    return V::max_regions;
  }
  if (options.kinds) {
    const auto& kinds = *options.kinds;
    if (kinds.empty() || kinds.size() > 2 || (kinds.size() == 2 && kinds[0] == kinds[1])) {
      return V::kinds;
    }
  }
  return std::nullopt;
}

std::optional<VisualContractViolation> validate_visual_regions_output(const ParseVisualRegionsOutput& output) {
  if (output.schema != kVisualRegionsSchemaId) {
    return V::result_schema;
  }
  if (auto violation = check_capture(output.capture)) {
    return violation;
  }
  if (!parser_is_valid(output.parser)) {
    return V::parser_identity;
  }
  if (blank_if_present(output.request_id)) {
    return V::request_id_empty;
  }
  for (const auto& warning : output.warnings) {
    if (is_blank(warning.code) || is_blank(warning.message) || blank_if_present(warning.detail)) {
      return V::warning_empty;
    }
  }
  std::uint64_t components = 0;
  if (__builtin_add_overflow(output.timing.preprocess_ms.value_or(0), output.timing.inference_ms.value_or(0),
                             &components) ||
      components > output.timing.duration_ms) {
    return V::timing_exceeds_duration;
  }
  for (const auto& region : output.regions) {
    if (is_blank(region.id)) {
      return V::region_id_empty;
    }
  }
  RegionIndex index;
  index.reserve(output.regions.size());
  for (std::size_t i = 0; i < output.regions.size(); ++i) {
    if (!index.emplace(output.regions[i].id, i).second) {
      return V::region_id_duplicate;
    }
  }
  for (const auto& region : output.regions) {
    if (auto violation = check_region(region, output.capture.screenshot, index)) {
      return violation;
    }
  }
  if (has_parent_cycle(output.regions, index)) {
    return V::parent_cycle;
  }
  return std::nullopt;
}

Read<ParseVisualRegionsOptions> deserialize_parse_visual_regions_options(const Json& value) {
  return options_record().read(value);
}

Read<ParseVisualRegionsInput> deserialize_parse_visual_regions_input(const Json& value) {
  return input_record().read(value);
}

Read<ParseVisualRegionsOutput> deserialize_parse_visual_regions_output(const Json& value) {
  return output_record().read(value);
}

Verdict validate_parse_visual_regions_output(const Json& value) {
  auto read = deserialize_parse_visual_regions_output(value);
  if (!read) {
    return std::unexpected(std::move(read.error()));
  }
  if (auto violation = validate_visual_regions_output(*read)) {
    return std::unexpected(visual_contract_violation_text(*violation));
  }
  return {};
}

Json to_json(const ParseVisualRegionsOutput& output) {
  Json out = Json::object();
  out["schema"] = output.schema;
  out["capture"] = to_json(output.capture);
  out["parser"] = to_json(output.parser);
  Json regions = Json::array();
  for (const auto& region : output.regions) {
    regions.push_back(to_json(region));
  }
  out["regions"] = std::move(regions);
  if (!output.warnings.empty()) {
    Json warnings = Json::array();
    for (const auto& warning : output.warnings) {
      warnings.push_back(to_json(warning));
    }
    out["warnings"] = std::move(warnings);
  }
  out["timing"] = to_json(output.timing);
  put_optional(out, "request_id", output.request_id);
  return out;
}

Json to_json(const VisualParseError& error) {
  Json out = Json::object();
  out["code"] = enum_name(error.code);
  out["message"] = error.message;
  out["retryable"] = error.retryable;
  put_optional(out, "detail", error.detail);
  return out;
}

Json visual_regions_schema() { return Json{{"const", kVisualRegionsSchemaId}}; }

Json region_kinds_schema() {
  Json out = typed("array");
  out["minItems"] = 1;
  out["maxItems"] = 2;
  out["items"] = visual_region_kind_json_schema();
  return out;
}

Json parse_visual_regions_options_json_schema() {
  return schema::ObjectSchema()
      .deny_unknown()
      .optional("kinds",
                schema::described(region_kinds_schema(), "Region kinds to return (`text`, `icon`). Omit for all kinds."))
      .optional("min_confidence",
                schema::described(confidence_schema(), "Drop regions below this confidence (0 to 1)."))
      .optional("max_regions", schema::described(positive_integer_schema(), "Return at most this many regions."))
      .description("Optional, model-neutral controls for one bounded parse.")
      .build();
}

Json parse_visual_regions_input_json_schema() {
  Json capture_id = schema::described(
      typed("string"), "`capture_id` of a screenshot returned by get_window_state or get_desktop_state.");
  // The field's length bound, in its string form.
  capture_id["minLength"] = 1;
  return schema::ObjectSchema()
      .deny_unknown()
      .required("capture_id", std::move(capture_id))
      .optional("options", schema::with_default(parse_visual_regions_options_json_schema(), Json::object()))
      .description("Parse one immutable screenshot capture. Pass the `capture_id` returned by\n"
                   "`get_window_state` or `get_desktop_state`; the Driver capture registry\n"
                   "resolves it to the exact pixels and action-coordinate transform.")
      .build();
}

Json parse_visual_regions_output_json_schema() {
  return schema::ObjectSchema()
      .required("schema", visual_regions_schema())
      .required("capture", visual_capture_provenance_json_schema())
      .required("parser", visual_parser_metadata_json_schema())
      .required("regions", array_of(visual_region_json_schema()))
      .optional("warnings", array_of(visual_parse_warning_json_schema()))
      .required("timing", visual_parse_timing_json_schema())
      .optional("request_id", schema::admit_null(typed("string")))
      .build();
}

Json visual_parse_error_code_json_schema() {
  return schema::described(schema::enum_schema<VisualParseErrorCode>(),
                           "Stable machine-readable failures for capture lookup and visual parsing.");
}

Json visual_parse_error_json_schema() {
  return schema::ObjectSchema()
      .required("code", visual_parse_error_code_json_schema())
      .required("message", typed("string"))
      .required("retryable", typed("boolean"))
      .optional("detail", schema::admit_null(typed("string")))
      .build();
}

Json visual_parse_error_output_schema() {
  return schema::publish_output_schema(visual_parse_error_json_schema(), "VisualParseError", false);
}

}  // namespace zor::driver::contract::visual
