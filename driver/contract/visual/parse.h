#pragma once

// The request, result envelope and error record of `parse_visual_regions`,
// the stable failure codes, and the two contract checks of visual parsing:
// the request check and the result check. Both report the first broken rule
// as one `VisualContractViolation`, whose text is its whole published form.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "driver/contract/reading.h"
#include "driver/contract/visual/capture.h"
#include "driver/contract/visual/regions.h"

namespace zor::driver::contract::visual {

// The 21-byte identifier of the result format.
inline constexpr std::string_view kVisualRegionsSchemaId = "zor.visual_regions_v1";

struct ParseVisualRegionsOptions {
  std::optional<std::vector<VisualRegionKind>> kinds;  // 1 or 2 distinct kinds
  std::optional<double> min_confidence;                // 0 to 1
  std::optional<std::uint32_t> max_regions;            // positive
  bool operator==(const ParseVisualRegionsOptions&) const = default;
};

struct ParseVisualRegionsInput {
  std::string capture_id;
  ParseVisualRegionsOptions options;  // absent: the empty options
  bool operator==(const ParseVisualRegionsInput&) const = default;
};

struct ParseVisualRegionsOutput {
  std::string schema;  // kVisualRegionsSchemaId
  VisualCaptureProvenance capture;
  VisualParserMetadata parser;
  std::vector<VisualRegion> regions;
  std::vector<VisualParseWarning> warnings;  // left out of the JSON when empty
  VisualParseTiming timing;
  std::optional<std::string> request_id;
  bool operator==(const ParseVisualRegionsOutput&) const = default;
};

enum class VisualParseErrorCode {
  not_installed,
  capture_not_found,
  capture_expired,
  capture_stale,
  capture_generation_mismatch,
  unsupported_target,
  unsupported_platform,
  incompatible_protocol,
  invalid_frame,
  worker_launch_failed,
  worker_crashed,
  worker_cancelled,
  timeout,
  resource_limit_exceeded,
  artifact_invalid,
  inference_failed
};

struct VisualParseError {
  VisualParseErrorCode code = VisualParseErrorCode::artifact_invalid;
  std::string message;
  bool retryable = false;
  std::optional<std::string> detail;
};

// The violations, numbered 0 to 25 in this order. The numbers never leave
// the process; their texts are the published form.
enum class VisualContractViolation : std::uint8_t {
  capture_id_empty,               // 0
  capture_source_invalid,         // 1
  screenshot_reference_empty,     // 2
  screenshot_dimensions,          // 3
  screenshot_mime_type,           // 4
  screenshot_sha256,              // 5
  capture_metadata_empty,         // 6
  action_transform,               // 7
  min_confidence,                 // 8
  max_regions,                    // 9
  kinds,                          // 10
  result_schema,                  // 11
  region_size,                    // 12
  region_bounds,                  // 13
  region_confidence,              // 14
  region_id_empty,                // 15
  region_id_duplicate,            // 16
  region_content,                 // 17
  region_reference_missing,       // 18
  region_self_reference,          // 19
  parent_cycle,                   // 20
  parser_identity,                // 21
  warning_empty,                  // 22
  timing_exceeds_duration,        // 23
  request_id_empty,               // 24
  parse_error_empty,              // 25 (no check reports it)
};

std::string visual_contract_violation_text(VisualContractViolation violation);

// Blank: empty, or only Unicode White_Space characters.
bool is_blank(std::string_view text);
// Exactly 64 ASCII hexadecimal digits, either case.
bool is_hex_digest(std::string_view text);

// The request check, run on the arguments once they are read.
std::optional<VisualContractViolation> validate_parse_visual_regions_input(const ParseVisualRegionsInput& input);
// The result check. Never reports 8, 9, 10 or 25.
std::optional<VisualContractViolation> validate_visual_regions_output(const ParseVisualRegionsOutput& output);

// ---- Reading ----

// Unknown members refused; `options` may be left out but not null.
Read<ParseVisualRegionsInput> deserialize_parse_visual_regions_input(const Json& value);
Read<ParseVisualRegionsOptions> deserialize_parse_visual_regions_options(const Json& value);
// Unknown members skipped; a missing `warnings` is empty, a null one refused.
Read<ParseVisualRegionsOutput> deserialize_parse_visual_regions_output(const Json& value);

// The output validator of `parse_visual_regions`: the reading's text, or the
// text of the first violated rule.
Verdict validate_parse_visual_regions_output(const Json& value);

// ---- Writing ----

Json to_json(const ParseVisualRegionsOutput& output);
Json to_json(const VisualParseError& error);

// ---- Schemas, as generated ----

Json visual_regions_schema();  // {"const":"zor.visual_regions_v1"}
Json region_kinds_schema();    // 1 or 2 of "text", "icon"
Json parse_visual_regions_options_json_schema();
Json parse_visual_regions_input_json_schema();
Json parse_visual_regions_output_json_schema();
Json visual_parse_error_code_json_schema();
Json visual_parse_error_json_schema();
// The error record's schema as published beside the tool: no titles or
// descriptions, unknown members refused at the root.
Json visual_parse_error_output_schema();

}  // namespace zor::driver::contract::visual

namespace zor::driver::contract {
template <>
struct EnumNames<visual::VisualParseErrorCode> {
  static constexpr std::array<std::string_view, 16> values{
      "not_installed",        "capture_not_found",    "capture_expired",        "capture_stale",
      "capture_generation_mismatch", "unsupported_target", "unsupported_platform", "incompatible_protocol",
      "invalid_frame",        "worker_launch_failed", "worker_crashed",         "worker_cancelled",
      "timeout",              "resource_limit_exceeded", "artifact_invalid",    "inference_failed"};
};
}  // namespace zor::driver::contract
