#include "driver/contract/visual/regions.h"

#include "driver/contract/schema.h"
#include "driver/contract/writing.h"

namespace zor::driver::contract::visual {
namespace {

using schema::typed;
using schema::unsigned_integer;

const Record<VisualRegionBounds>& bounds_record() {
  using B = VisualRegionBounds;
  static const Record<B> record("VisualRegionBounds",
                                {fields::required("x", &B::x, read_u32), fields::required("y", &B::y, read_u32),
                                 fields::required("width", &B::width, read_u32),
                                 fields::required("height", &B::height, read_u32)});
  return record;
}

const Record<VisualRegion>& region_record() {
  using R = VisualRegion;
  // `text` and `label` stand before required fields: the array form must
  // give them (as null when empty).
  static const Record<R> record(
      "VisualRegion",
      {fields::required("id", &R::id, read_string), fields::required("kind", &R::kind, deserialize_visual_region_kind),
       fields::required("bounds", &R::bounds, deserialize_visual_region_bounds),
       fields::optional("text", &R::text, read_string), fields::optional("label", &R::label, read_string),
       fields::required("confidence", &R::confidence, read_f64),
       fields::required("interactive", &R::interactive, read_bool),
       fields::optional("parent_id", &R::parent_id, read_string, true),
       fields::optional("group_id", &R::group_id, read_string, true),
       fields::optional("reading_order", &R::reading_order, read_u32, true)});
  return record;
}

const Record<VisualParserMetadata>& parser_record() {
  using P = VisualParserMetadata;
  static const Record<P> record(
      "VisualParserMetadata",
      {fields::required("extension_id", &P::extension_id, read_string),
       fields::required("extension_version", &P::extension_version, read_string),
       fields::required("model_id", &P::model_id, read_string),
       fields::required("model_version", &P::model_version, read_string),
       fields::optional("runtime", &P::runtime, read_string, true),
       fields::optional("backend", &P::backend, read_string, true),
       fields::optional("model_source_revision", &P::model_source_revision, read_string, true),
       fields::optional("model_manifest_sha256", &P::model_manifest_sha256, read_string, true),
       fields::optional("onnx_runtime_version", &P::onnx_runtime_version, read_string, true),
       fields::optional("onnx_runtime_library_sha256", &P::onnx_runtime_library_sha256, read_string, true),
       fields::optional("fixture_sha256", &P::fixture_sha256, read_string, true)});
  return record;
}

const Record<VisualParseWarning>& warning_record() {
  using W = VisualParseWarning;
  static const Record<W> record("VisualParseWarning",
                                {fields::required("code", &W::code, read_string),
                                 fields::required("message", &W::message, read_string),
                                 fields::optional("detail", &W::detail, read_string, true)});
  return record;
}

const Record<VisualParseTiming>& timing_record() {
  using T = VisualParseTiming;
  static const Record<T> record("VisualParseTiming",
                                {fields::required("duration_ms", &T::duration_ms, read_u64),
                                 fields::optional("preprocess_ms", &T::preprocess_ms, read_u64, true),
                                 fields::optional("inference_ms", &T::inference_ms, read_u64, true)});
  return record;
}

Json nullable_string() { return schema::admit_null(typed("string")); }

}  // namespace

Read<VisualRegionKind> deserialize_visual_region_kind(const Json& value) { return read_enum<VisualRegionKind>(value); }
Read<VisualRegionBounds> deserialize_visual_region_bounds(const Json& value) { return bounds_record().read(value); }
Read<VisualRegion> deserialize_visual_region(const Json& value) { return region_record().read(value); }
Read<VisualParserMetadata> deserialize_visual_parser_metadata(const Json& value) {
  return parser_record().read(value);
}
Read<VisualParseWarning> deserialize_visual_parse_warning(const Json& value) { return warning_record().read(value); }
Read<VisualParseTiming> deserialize_visual_parse_timing(const Json& value) { return timing_record().read(value); }

Read<std::vector<VisualRegion>> deserialize_visual_regions(const Json& value) {
  return read_sequence(value, deserialize_visual_region);
}

Read<std::vector<VisualParseWarning>> deserialize_visual_parse_warnings(const Json& value) {
  return read_sequence(value, deserialize_visual_parse_warning);
}

Json to_json(VisualRegionKind kind) { return Json(enum_name(kind)); }

Json to_json(const VisualRegionBounds& bounds) {
  Json out = Json::object();
  out["x"] = bounds.x;
  out["y"] = bounds.y;
  out["width"] = bounds.width;
  out["height"] = bounds.height;
  return out;
}

Json to_json(const VisualRegion& region) {
  Json out = Json::object();
  out["id"] = region.id;
  out["kind"] = to_json(region.kind);
  out["bounds"] = to_json(region.bounds);
  put_optional(out, "text", region.text);
  put_optional(out, "label", region.label);
  out["confidence"] = region.confidence;
  out["interactive"] = region.interactive;
  put_optional(out, "parent_id", region.parent_id);
  put_optional(out, "group_id", region.group_id);
  put_optional(out, "reading_order", region.reading_order);
  return out;
}

Json to_json(const VisualParserMetadata& parser) {
  Json out = Json::object();
  out["extension_id"] = parser.extension_id;
  out["extension_version"] = parser.extension_version;
  out["model_id"] = parser.model_id;
  out["model_version"] = parser.model_version;
  put_optional(out, "runtime", parser.runtime);
  put_optional(out, "backend", parser.backend);
  put_optional(out, "model_source_revision", parser.model_source_revision);
  put_optional(out, "model_manifest_sha256", parser.model_manifest_sha256);
  put_optional(out, "onnx_runtime_version", parser.onnx_runtime_version);
  put_optional(out, "onnx_runtime_library_sha256", parser.onnx_runtime_library_sha256);
  put_optional(out, "fixture_sha256", parser.fixture_sha256);
  return out;
}

Json to_json(const VisualParseWarning& warning) {
  Json out = Json::object();
  out["code"] = warning.code;
  out["message"] = warning.message;
  put_optional(out, "detail", warning.detail);
  return out;
}

Json to_json(const VisualParseTiming& timing) {
  Json out = Json::object();
  out["duration_ms"] = timing.duration_ms;
  put_optional(out, "preprocess_ms", timing.preprocess_ms);
  put_optional(out, "inference_ms", timing.inference_ms);
  return out;
}

Json pixel_integer_schema() { return unsigned_integer(); }
Json positive_integer_schema() { return schema::bounded("integer", 1); }
Json confidence_schema() { return schema::bounded("number", 0, 1); }

Json visual_region_kind_json_schema() { return schema::enum_schema<VisualRegionKind>(); }

Json visual_region_bounds_json_schema() {
  return schema::ObjectSchema()
      .required("x", pixel_integer_schema())
      .required("y", pixel_integer_schema())
      .required("width", positive_integer_schema())
      .required("height", positive_integer_schema())
      .description("Integer pixel-edge bounds `[x, x + width) x [y, y + height)`.\n\n"
                   "`x` and `y` name the left and top pixel edges. The right and bottom edges\n"
                   "are excluded. A region therefore covers every pixel whose center lies in\n"
                   "this half-open box; its geometric center may lie between pixels.")
      .build();
}

Json visual_region_json_schema() {
  return schema::ObjectSchema()
      .required("id", schema::described(typed("string"), "Stable identifier unique within this parse result."))
      .required("kind", visual_region_kind_json_schema())
      .required("bounds", visual_region_bounds_json_schema())
      .optional("text", nullable_string())
      .optional("label", nullable_string())
      .required("confidence", confidence_schema())
      .required("interactive", typed("boolean"))
      .optional("parent_id", nullable_string())
      .optional("group_id", nullable_string())
      .optional("reading_order", schema::admit_null(unsigned_integer()))
      .description("One parser-observed region in the exact source screenshot pixel space.")
      .build();
}

Json visual_parser_metadata_json_schema() {
  return schema::ObjectSchema()
      .required("extension_id", typed("string"))
      .required("extension_version", typed("string"))
      .required("model_id", typed("string"))
      .required("model_version", typed("string"))
      .optional("runtime", nullable_string())
      .optional("backend", nullable_string())
      .optional("model_source_revision", nullable_string())
      .optional("model_manifest_sha256", nullable_string())
      .optional("onnx_runtime_version", nullable_string())
      .optional("onnx_runtime_library_sha256", nullable_string())
      .optional("fixture_sha256", nullable_string())
      .description("Identity of the extension and model that produced a result.")
      .build();
}

Json visual_parse_warning_json_schema() {
  return schema::ObjectSchema()
      .required("code", typed("string"))
      .required("message", typed("string"))
      .optional("detail", nullable_string())
      .build();
}

Json visual_parse_timing_json_schema() {
  return schema::ObjectSchema()
      .required("duration_ms", unsigned_integer())
      .optional("preprocess_ms", schema::admit_null(unsigned_integer()))
      .optional("inference_ms", schema::admit_null(unsigned_integer()))
      .build();
}

}  // namespace zor::driver::contract::visual
