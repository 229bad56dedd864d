#pragma once

// What a visual parse reports: the regions it found in the source
// screenshot's pixel space, the parser's identity, non-fatal warnings and
// how long it took. The readers check types only; the rules across fields
// are the result check's (parse.h).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "driver/contract/reading.h"

namespace zor::driver::contract::visual {

enum class VisualRegionKind { text, icon };

// Half-open pixel box [x, x + width) x [y, y + height).
struct VisualRegionBounds {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const VisualRegionBounds&) const = default;
};

struct VisualRegion {
  std::string id;
  VisualRegionKind kind = VisualRegionKind::text;
  VisualRegionBounds bounds;
  std::optional<std::string> text;
  std::optional<std::string> label;
  double confidence = 0;
  bool interactive = false;
  std::optional<std::string> parent_id;
  std::optional<std::string> group_id;
  std::optional<std::uint32_t> reading_order;
  bool operator==(const VisualRegion&) const = default;
};

struct VisualParserMetadata {
  std::string extension_id;
  std::string extension_version;
  std::string model_id;
  std::string model_version;
  std::optional<std::string> runtime;
  std::optional<std::string> backend;
  std::optional<std::string> model_source_revision;
  std::optional<std::string> model_manifest_sha256;
  std::optional<std::string> onnx_runtime_version;
  std::optional<std::string> onnx_runtime_library_sha256;
  std::optional<std::string> fixture_sha256;
  bool operator==(const VisualParserMetadata&) const = default;
};

struct VisualParseWarning {
  std::string code;
  std::string message;
  std::optional<std::string> detail;
  bool operator==(const VisualParseWarning&) const = default;
};

struct VisualParseTiming {
  std::uint64_t duration_ms = 0;
  std::optional<std::uint64_t> preprocess_ms;
  std::optional<std::uint64_t> inference_ms;
  bool operator==(const VisualParseTiming&) const = default;
};

// ---- Reading: object form (unknown members skipped) or array form ----

Read<VisualRegionKind> deserialize_visual_region_kind(const Json& value);
Read<VisualRegionBounds> deserialize_visual_region_bounds(const Json& value);
Read<VisualRegion> deserialize_visual_region(const Json& value);
Read<VisualParserMetadata> deserialize_visual_parser_metadata(const Json& value);
Read<VisualParseWarning> deserialize_visual_parse_warning(const Json& value);
Read<VisualParseTiming> deserialize_visual_parse_timing(const Json& value);
// The result's two lists: a JSON array read item by item.
Read<std::vector<VisualRegion>> deserialize_visual_regions(const Json& value);
Read<std::vector<VisualParseWarning>> deserialize_visual_parse_warnings(const Json& value);

// ---- Writing: members in declaration order, absent optionals left out ----

Json to_json(VisualRegionKind kind);
Json to_json(const VisualRegionBounds& bounds);
Json to_json(const VisualRegion& region);
Json to_json(const VisualParserMetadata& parser);
Json to_json(const VisualParseWarning& warning);
Json to_json(const VisualParseTiming& timing);

// ---- Schemas, as generated (descriptions included) ----

Json pixel_integer_schema();     // {"type":"integer","minimum":0}
Json positive_integer_schema();  // {"type":"integer","minimum":1}
Json confidence_schema();        // {"type":"number","minimum":0,"maximum":1}
Json visual_region_kind_json_schema();
Json visual_region_bounds_json_schema();
Json visual_region_json_schema();
Json visual_parser_metadata_json_schema();
Json visual_parse_warning_json_schema();
Json visual_parse_timing_json_schema();

}  // namespace zor::driver::contract::visual

namespace zor::driver::contract {
template <>
struct EnumNames<visual::VisualRegionKind> {
  static constexpr std::array<std::string_view, 2> values{"text", "icon"};
};
}  // namespace zor::driver::contract
