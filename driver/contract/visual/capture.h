#pragma once

// The capture a visual parse worked on, as a parse result echoes it: which
// capture, which screen content, the encoded image's identity and size, and
// the mapping from image pixels to the coordinates the driver acts in.
//
// The readers check JSON shapes and numeric ranges only; the rules a parse
// result must keep (non-blank texts, positive sizes, digests, an invertible
// transform) are the result check's (parse.h).

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "common/json.h"
#include "driver/contract/reading.h"

namespace zor::driver::contract::visual {

// The variants of VisualCaptureSource.
struct VisualWindowSource {
  std::uint32_t pid = 0;
  std::uint64_t window_id = 0;
  bool operator==(const VisualWindowSource&) const = default;
};
struct VisualPrimaryDesktopSource {
  std::string display_id;  // "primary" is the only value the rules admit
  bool operator==(const VisualPrimaryDesktopSource&) const = default;
};

// Tagged by `kind`: "window" or "primary_desktop".
struct VisualCaptureSource {
  using Window = VisualWindowSource;
  using PrimaryDesktop = VisualPrimaryDesktopSource;
  std::variant<Window, PrimaryDesktop> value;
  bool operator==(const VisualCaptureSource&) const = default;
};

struct VisualScreenshotReference {
  std::string reference;  // opaque identity of the encoded pixels
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string mime_type;
  std::optional<std::string> sha256;
  bool operator==(const VisualScreenshotReference&) const = default;
};

// The variants of VisualActionCoordinateSpace.
struct VisualScreenshotPixels {
  bool operator==(const VisualScreenshotPixels&) const = default;
};
struct VisualAffineTransform {
  double m11 = 1;
  double m12 = 0;
  double m21 = 0;
  double m22 = 1;
  double tx = 0;
  double ty = 0;
  bool operator==(const VisualAffineTransform&) const = default;
};

// Tagged by `kind`: "screenshot_pixels" (the identity) or "affine":
//   action_x = m11 * px + m12 * py + tx
//   action_y = m21 * px + m22 * py + ty
struct VisualActionCoordinateSpace {
  using ScreenshotPixels = VisualScreenshotPixels;
  using Affine = VisualAffineTransform;
  std::variant<ScreenshotPixels, Affine> value;
  bool operator==(const VisualActionCoordinateSpace&) const = default;
};

struct VisualCaptureProvenance {
  std::string capture_id;
  VisualCaptureSource source;
  VisualScreenshotReference screenshot;
  VisualActionCoordinateSpace action_coordinate_space;
  std::optional<std::string> captured_at;
  bool operator==(const VisualCaptureProvenance&) const = default;
};

// The space for a registry transform: the identity (all six numbers equal
// to the identity's, negative zero counting as zero) is ScreenshotPixels,
// anything else Affine with the numbers unchanged.
VisualActionCoordinateSpace action_coordinate_space_from_transform(double m11, double m12, double m21, double m22,
                                                                   double tx, double ty);

// Whether an affine transform is usable: six finite coefficients and a
// determinant (m11 * m22 - m12 * m21, one fused multiply-add) whose absolute
// value exceeds 2^-52. ScreenshotPixels always is.
bool is_finite_and_invertible(const VisualActionCoordinateSpace& space);

// ---- Reading ----

Read<VisualCaptureProvenance> deserialize_visual_capture_provenance(const Json& value);
Read<VisualCaptureSource> deserialize_visual_capture_source(const Json& value);
Read<VisualScreenshotReference> deserialize_visual_screenshot_reference(const Json& value);
// An object tagged "screenshot_pixels" that also carries affine coefficients
// is refused ("unknown field `m11`, there are no fields"): read as the
// identity it would silently drop the transform the producer meant.
Read<VisualActionCoordinateSpace> deserialize_visual_action_coordinate_space(const Json& value);

// ---- Writing: objects, members in declaration order, the tag first;
// absent optional texts left out ----

Json to_json(const VisualCaptureSource& source);
Json to_json(const VisualScreenshotReference& screenshot);
Json to_json(const VisualActionCoordinateSpace& space);
Json to_json(const VisualCaptureProvenance& provenance);

// ---- Schemas, as generated (descriptions included) ----

Json primary_display_schema();  // {"const":"primary"}
Json png_mime_schema();         // {"const":"image/png"}
Json visual_capture_source_json_schema();
Json visual_screenshot_reference_json_schema();
Json visual_action_coordinate_space_json_schema();
Json visual_capture_provenance_json_schema();

}  // namespace zor::driver::contract::visual
