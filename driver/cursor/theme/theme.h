#pragma once

// A cursor theme: the artwork of the agent's cursor, one vector animation
// per action it can name, drawn on a 128 × 128 canvas and placed so that
// the theme's hotspot lands on the cursor's position. Themes come only from
// compiled artifacts (`artifact.h`) and are checked by `validate_cursor_theme`
// before anything uses them; a decoded theme is never changed and is shared
// by reference.

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zor::driver::cursor {

// The profile whose themes must cover every action.
inline constexpr std::string_view kFullCursorThemeProfile = "zor-driver-actions-v2";

// The action names, in their order: what a full-profile theme covers.
inline constexpr std::array<std::string_view, 12> kCursorActionNames{
    "idle", "observe", "click", "drag", "scroll", "text", "key", "navigate", "app", "transfer", "record", "system"};

struct VectorPoint {
  float x = 0;
  float y = 0;
  bool operator==(const VectorPoint&) const = default;
};

// Straight red, green, blue, alpha.
struct Rgba {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  std::uint8_t a = 0;
  bool operator==(const Rgba&) const = default;
};

// cap: 1 butt, 2 round, 3 square; join: 1 miter, 2 round, 3 bevel.
struct StrokeStyle {
  Rgba color;
  float width = 1;
  std::uint8_t cap = 1;
  std::uint8_t join = 1;
  bool operator==(const StrokeStyle&) const = default;
};

// Handles are offsets from their own point; a segment whose two handles are
// both (0, 0) is a straight line, otherwise a cubic curve.
struct VectorPath {
  std::vector<VectorPoint> points;
  std::vector<VectorPoint> in_handles;
  std::vector<VectorPoint> out_handles;
  bool closed = false;
  bool operator==(const VectorPath&) const = default;
};

// Full diameters.
struct VectorEllipse {
  VectorPoint center;
  VectorPoint size;
  bool operator==(const VectorEllipse&) const = default;
};

struct VectorRectangle {
  VectorPoint center;
  VectorPoint size;
  float corner_radius = 0;
  bool operator==(const VectorRectangle&) const = default;
};

// The kinds in their artifact order: 0 path, 1 ellipse, 2 rectangle.
using VectorShape = std::variant<VectorPath, VectorEllipse, VectorRectangle>;

// One painted layer: a point p lands at translate + R(rotation) ·
// (scale × (p − origin)); rotation in degrees, clockwise on the screen.
struct VectorCommand {
  std::vector<VectorShape> shapes;
  VectorPoint origin;
  VectorPoint translate;
  VectorPoint scale{1, 1};
  float rotation = 0;
  float opacity = 1;
  std::optional<Rgba> fill;
  std::optional<StrokeStyle> stroke;
  bool operator==(const VectorCommand&) const = default;
};

using CursorFrame = std::vector<VectorCommand>;

struct CursorAnimation {
  // Shown instead of the animation when motion is reduced.
  std::uint16_t still_frame = 0;
  std::vector<CursorFrame> frames;
  bool operator==(const CursorAnimation&) const = default;
};

struct CursorHotspot {
  std::uint16_t x = 0;
  std::uint16_t y = 0;
  bool operator==(const CursorHotspot&) const = default;
};

struct CursorTheme {
  std::string id;
  std::string name;
  std::string version;
  std::string author;
  std::string license;
  std::string profile;
  // The digest the compiler wrote; only compared with the header's copy.
  std::array<std::uint8_t, 32> source_hash{};
  CursorHotspot hotspot;
  // Ordered by bytes; one animation per action name (other keys are kept
  // and checked, never looked up).
  std::map<std::string, CursorAnimation> animations;
  bool operator==(const CursorTheme&) const = default;
};

// At most 200 bytes, at least two labels separated by "."; each label 1 to
// 63 ASCII letters, digits, "-" or "_".
bool is_valid_cursor_theme_id(std::string_view id);

// Every check in order; the first failure as its one message. `full_profile`
// asks for all twelve actions, else "idle" and "click".
std::expected<void, std::string> validate_cursor_theme(const CursorTheme& theme, bool full_profile);

}  // namespace zor::driver::cursor
