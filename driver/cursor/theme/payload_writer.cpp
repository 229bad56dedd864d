#include <bit>
#include <cstring>

#include "driver/cursor/theme/payload.h"

namespace zor::driver::cursor {
namespace {

static_assert(std::endian::native == std::endian::little, "the payload's floats are written as the host holds them");

class PayloadWriter {
 public:
  void varint(std::uint64_t value) {
    while (value >= 0x80) {
      out_.push_back(static_cast<char>((value & 0x7F) | 0x80));
      value >>= 7;
    }
    out_.push_back(static_cast<char>(value));
  }
  void byte(std::uint8_t value) { out_.push_back(static_cast<char>(value)); }
  void boolean(bool value) { byte(value ? 1 : 0); }
  void number(float value) {
    char bytes[4];
    std::memcpy(bytes, &value, 4);
    out_.append(bytes, 4);
  }
  void point(const VectorPoint& p) {
    number(p.x);
    number(p.y);
  }
  void text(const std::string& value) {
    varint(value.size());
    out_ += value;
  }
  void rgba(const Rgba& c) {
    byte(c.r);
    byte(c.g);
    byte(c.b);
    byte(c.a);
  }
  void points(const std::vector<VectorPoint>& list) {
    varint(list.size());
    for (const VectorPoint& p : list) point(p);
  }
  void shape(const VectorShape& shape) {
    varint(shape.index());
    if (const auto* path = std::get_if<VectorPath>(&shape)) {
      points(path->points);
      points(path->in_handles);
      points(path->out_handles);
      boolean(path->closed);
    } else if (const auto* ellipse = std::get_if<VectorEllipse>(&shape)) {
      point(ellipse->center);
      point(ellipse->size);
    } else {
      const auto& rectangle = std::get<VectorRectangle>(shape);
      point(rectangle.center);
      point(rectangle.size);
      number(rectangle.corner_radius);
    }
  }
  void command(const VectorCommand& c) {
    varint(c.shapes.size());
    for (const VectorShape& s : c.shapes) shape(s);
    point(c.origin);
    point(c.translate);
    point(c.scale);
    number(c.rotation);
    number(c.opacity);
    boolean(c.fill.has_value());
    if (c.fill) rgba(*c.fill);
    boolean(c.stroke.has_value());
    if (c.stroke) {
      rgba(c.stroke->color);
      number(c.stroke->width);
      byte(c.stroke->cap);
      byte(c.stroke->join);
    }
  }
  std::string take() { return std::move(out_); }
  std::string& out() { return out_; }

 private:
  std::string out_;
};

}  // namespace

std::string encode_cursor_theme_payload(const CursorTheme& theme) {
  PayloadWriter w;
  for (const std::string* text : {&theme.id, &theme.name, &theme.version, &theme.author, &theme.license, &theme.profile}) {
    w.text(*text);
  }
  w.out().append(reinterpret_cast<const char*>(theme.source_hash.data()), theme.source_hash.size());
  w.varint(theme.hotspot.x);
  w.varint(theme.hotspot.y);
  w.varint(theme.animations.size());
  for (const auto& [key, animation] : theme.animations) {
    w.text(key);
    w.varint(animation.still_frame);
    w.varint(animation.frames.size());
    for (const CursorFrame& frame : animation.frames) {
      w.varint(frame.size());
      for (const VectorCommand& command : frame) w.command(command);
    }
  }
  return w.take();
}

}  // namespace zor::driver::cursor
