#include "driver/contract/visual/capture.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "driver/contract/schema.h"
#include "driver/contract/visual/regions.h"
#include "driver/contract/writing.h"

namespace zor::driver::contract::visual {
namespace {

using schema::typed;
using schema::unsigned_integer;

constexpr std::array<std::string_view, 2> kSourceTags{"window", "primary_desktop"};
constexpr std::array<std::string_view, 2> kSpaceTags{"screenshot_pixels", "affine"};
constexpr std::array<std::string_view, 6> kCoefficients{"m11", "m12", "m21", "m22", "tx", "ty"};

const Record<VisualCaptureSource::Window>& window_record() {
  using W = VisualCaptureSource::Window;
  static const Record<W> record("variant VisualCaptureSource::Window",
                                {fields::required("pid", &W::pid, read_u32),
                                 fields::required("window_id", &W::window_id, read_u64)});
  return record;
}

const Record<VisualCaptureSource::PrimaryDesktop>& desktop_record() {
  using D = VisualCaptureSource::PrimaryDesktop;
  static const Record<D> record("variant VisualCaptureSource::PrimaryDesktop",
                                {fields::required("display_id", &D::display_id, read_string)});
  return record;
}

const Record<VisualActionCoordinateSpace::Affine>& affine_record() {
  using A = VisualActionCoordinateSpace::Affine;
  static const Record<A> record(
      "variant VisualActionCoordinateSpace::Affine",
      {fields::required("m11", &A::m11, read_f64), fields::required("m12", &A::m12, read_f64),
       fields::required("m21", &A::m21, read_f64), fields::required("m22", &A::m22, read_f64),
       fields::required("tx", &A::tx, read_f64), fields::required("ty", &A::ty, read_f64)});
  return record;
}

const Record<VisualScreenshotReference>& screenshot_record() {
  using S = VisualScreenshotReference;
  static const Record<S> record(
      "VisualScreenshotReference",
      {fields::required("reference", &S::reference, read_string), fields::required("width", &S::width, read_u32),
       fields::required("height", &S::height, read_u32), fields::required("mime_type", &S::mime_type, read_string),
       fields::optional("sha256", &S::sha256, read_string, true)});
  return record;
}

const Record<VisualCaptureProvenance>& provenance_record() {
  using P = VisualCaptureProvenance;
  static const Record<P> record(
      "VisualCaptureProvenance",
      {fields::required("capture_id", &P::capture_id, read_string),
       fields::required("source", &P::source, deserialize_visual_capture_source),
       fields::required("screenshot", &P::screenshot, deserialize_visual_screenshot_reference),
       fields::required("action_coordinate_space", &P::action_coordinate_space,
                        deserialize_visual_action_coordinate_space),
       fields::optional("captured_at", &P::captured_at, read_string, true)});
  return record;
}

// ---- Schemas ----

// A variant of an internally tagged union: the tag goes after the variant's
// own properties and first in "required".
Json tagged_variant(std::string_view tag, Json properties, std::vector<std::string_view> required,
                    std::optional<std::string_view> description) {
  properties["kind"] = schema::string_const(tag);
  Json names = Json::array({"kind"});
  for (auto name : required) {
    names.push_back(name);
  }
  Json out = typed("object");
  out["properties"] = std::move(properties);
  out["required"] = std::move(names);
  if (description) {
    out["description"] = *description;
  }
  return out;
}

}  // namespace

VisualActionCoordinateSpace action_coordinate_space_from_transform(double m11, double m12, double m21, double m22,
                                                                   double tx, double ty) {
  if (m11 == 1.0 && m12 == 0.0 && m21 == 0.0 && m22 == 1.0 && tx == 0.0 && ty == 0.0) {
    return {VisualActionCoordinateSpace::ScreenshotPixels{}};
  }
  return {VisualActionCoordinateSpace::Affine{m11, m12, m21, m22, tx, ty}};
}

bool is_finite_and_invertible(const VisualActionCoordinateSpace& space) {
  const auto* affine = std::get_if<VisualActionCoordinateSpace::Affine>(&space.value);
  if (affine == nullptr) {
    return true;
  }
  for (double c : {affine->m11, affine->m12, affine->m21, affine->m22, affine->tx, affine->ty}) {
    if (!std::isfinite(c)) {
      return false;
    }
  }
  const double determinant = std::fma(affine->m11, affine->m22, -(affine->m12 * affine->m21));
  return std::fabs(determinant) > std::numeric_limits<double>::epsilon();
}

Read<VisualCaptureSource> deserialize_visual_capture_source(const Json& value) {
  auto tag = read_union_tag(value, kSourceTags, "internally tagged enum VisualCaptureSource");
  if (!tag) {
    return std::unexpected(std::move(tag.error()));
  }
  if (*tag == 0) {
    auto window = read_variant_members(window_record(), value);
    if (!window) {
      return std::unexpected(std::move(window.error()));
    }
    return VisualCaptureSource{*window};
  }
  auto desktop = read_variant_members(desktop_record(), value);
  if (!desktop) {
    return std::unexpected(std::move(desktop.error()));
  }
  return VisualCaptureSource{std::move(*desktop)};
}

Read<VisualActionCoordinateSpace> deserialize_visual_action_coordinate_space(const Json& value) {
  auto tag = read_union_tag(value, kSpaceTags, "internally tagged enum VisualActionCoordinateSpace");
  if (!tag) {
    return std::unexpected(std::move(tag.error()));
  }
  if (*tag == 0) {
    if (value.is_array()) {
      if (value.size() > 1) {
        return std::unexpected(invalid_length_text(value.size() - 1, sequence_length_expectation(0)));
      }
    } else {
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (std::find(kCoefficients.begin(), kCoefficients.end(), it.key()) != kCoefficients.end()) {
          return std::unexpected(unknown_field_text(it.key(), {}));
        }
      }
    }
    return VisualActionCoordinateSpace{VisualActionCoordinateSpace::ScreenshotPixels{}};
  }
  auto affine = read_variant_members(affine_record(), value);
  if (!affine) {
    return std::unexpected(std::move(affine.error()));
  }
  return VisualActionCoordinateSpace{*affine};
}

Read<VisualScreenshotReference> deserialize_visual_screenshot_reference(const Json& value) {
  return screenshot_record().read(value);
}

Read<VisualCaptureProvenance> deserialize_visual_capture_provenance(const Json& value) {
  return provenance_record().read(value);
}

Json to_json(const VisualCaptureSource& source) {
  Json out = Json::object();
  if (const auto* window = std::get_if<VisualCaptureSource::Window>(&source.value)) {
    out["kind"] = "window";
    out["pid"] = window->pid;
    out["window_id"] = window->window_id;
  } else {
    out["kind"] = "primary_desktop";
    out["display_id"] = std::get<VisualCaptureSource::PrimaryDesktop>(source.value).display_id;
  }
  return out;
}

Json to_json(const VisualScreenshotReference& screenshot) {
  Json out = Json::object();
  out["reference"] = screenshot.reference;
  out["width"] = screenshot.width;
  out["height"] = screenshot.height;
  out["mime_type"] = screenshot.mime_type;
  put_optional(out, "sha256", screenshot.sha256);
  return out;
}

Json to_json(const VisualActionCoordinateSpace& space) {
  Json out = Json::object();
  if (const auto* affine = std::get_if<VisualActionCoordinateSpace::Affine>(&space.value)) {
    out["kind"] = "affine";
    out["m11"] = affine->m11;
    out["m12"] = affine->m12;
    out["m21"] = affine->m21;
    out["m22"] = affine->m22;
    out["tx"] = affine->tx;
    out["ty"] = affine->ty;
  } else {
    out["kind"] = "screenshot_pixels";
  }
  return out;
}

Json to_json(const VisualCaptureProvenance& provenance) {
  Json out = Json::object();
  out["capture_id"] = provenance.capture_id;
  out["source"] = to_json(provenance.source);
  out["screenshot"] = to_json(provenance.screenshot);
  out["action_coordinate_space"] = to_json(provenance.action_coordinate_space);
  put_optional(out, "captured_at", provenance.captured_at);
  return out;
}

Json primary_display_schema() { return Json{{"const", "primary"}}; }
Json png_mime_schema() { return Json{{"const", "image/png"}}; }

Json visual_capture_source_json_schema() {
  Json window = Json::object();
  window["pid"] = unsigned_integer();
  window["window_id"] = unsigned_integer();
  Json desktop = Json::object();
  desktop["display_id"] = primary_display_schema();
  Json out = Json::object();
  out["oneOf"] = Json::array({tagged_variant("window", std::move(window), {"pid", "window_id"}, std::nullopt),
                              tagged_variant("primary_desktop", std::move(desktop), {"display_id"}, std::nullopt)});
  out["description"] = "Exact screen content that produced the immutable capture.";
  return out;
}

Json visual_screenshot_reference_json_schema() {
  return schema::ObjectSchema()
      .required("reference", schema::described(typed("string"),
                                               "Opaque identity for these exact encoded pixels, such as a content "
                                               "digest."))
      .required("width", positive_integer_schema())
      .required("height", positive_integer_schema())
      .required("mime_type", png_mime_schema())
      .optional("sha256", schema::admit_null(typed("string")))
      .description("Screenshot identity and geometry retained by the Driver capture registry.")
      .build();
}

Json visual_action_coordinate_space_json_schema() {
  Json coefficients = Json::object();
  for (auto name : kCoefficients) {
    coefficients[std::string(name)] = typed("number");
  }
  Json out = Json::object();
  out["oneOf"] = Json::array(
      {tagged_variant("screenshot_pixels", Json::object(), {},
                      "Action coordinates are the same physical pixel coordinates as the PNG."),
       tagged_variant("affine", std::move(coefficients), {"m11", "m12", "m21", "m22", "tx", "ty"},
                      "Lossless six-coefficient affine transform retained by the capture registry.")});
  out["description"] =
      "Normative mapping from source screenshot pixels to Driver action coordinates.\n\n"
      "Screenshot coordinates always originate at the encoded PNG's top-left; X\n"
      "increases right and Y increases down. The affine form maps a source point\n"
      "`(px, py)` exactly as:\n\n"
      "`action_x = m11 * px + m12 * py + tx`\n\n"
      "`action_y = m21 * px + m22 * py + ty`";
  return out;
}

Json visual_capture_provenance_json_schema() {
  return schema::ObjectSchema()
      .required("capture_id", typed("string"))
      .required("source", visual_capture_source_json_schema())
      .required("screenshot", visual_screenshot_reference_json_schema())
      .required("action_coordinate_space", visual_action_coordinate_space_json_schema())
      .optional("captured_at", schema::admit_null(typed("string")))
      .description("Immutable capture provenance echoed by a parse result.")
      .build();
}

}  // namespace zor::driver::contract::visual
