#include <bit>
#include <cstring>
#include <type_traits>

#include "lib/unicode/unicode.h"
#include "driver/cursor/theme/payload.h"

namespace zor::driver::cursor {
namespace {

constexpr std::size_t kReserveBytes = 1024 * 1024;

class PayloadReader {
 public:
  explicit PayloadReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  const std::string& fault() const { return fault_; }
  std::size_t unread() const { return bytes_.size() - at_; }

  bool fail(std::string text) {
    if (fault_.empty()) fault_ = std::move(text);
    return false;
  }

  // At most `max_bytes` groups; the last of them at most `last_max`.
  bool varint(std::uint64_t& value, std::size_t max_bytes, std::uint8_t last_max) {
    value = 0;
    for (std::size_t i = 0; i < max_bytes; ++i) {
      if (at_ >= bytes_.size()) return fail("input ended early");
      const std::uint8_t b = bytes_[at_++];
      if (i == max_bytes - 1 && b > last_max) return fail("malformed variable-length integer");
      value |= static_cast<std::uint64_t>(b & 0x7F) << (7 * i);
      if ((b & 0x80) == 0) return true;
    }
    return fail("malformed variable-length integer");
  }
  bool u16(std::uint16_t& value) {
    std::uint64_t v = 0;
    if (!varint(v, 3, 3)) return false;
    value = static_cast<std::uint16_t>(v);
    return true;
  }
  bool u32(std::uint32_t& value) {
    std::uint64_t v = 0;
    if (!varint(v, 5, 15)) return false;
    value = static_cast<std::uint32_t>(v);
    return true;
  }
  bool count(std::uint64_t& value) { return varint(value, 10, 1); }
  bool byte(std::uint8_t& value) {
    if (at_ >= bytes_.size()) return fail("input ended early");
    value = bytes_[at_++];
    return true;
  }
  bool boolean(bool& value, const char* what = "invalid boolean") {
    std::uint8_t b = 0;
    if (!byte(b)) return false;
    if (b > 1) return fail(what);
    value = b == 1;
    return true;
  }
  bool present(bool& value) { return boolean(value, "invalid option marker"); }
  bool number(float& value) {
    if (unread() < 4) return fail("input ended early");
    std::memcpy(&value, bytes_.data() + at_, 4);
    at_ += 4;
    return true;
  }
  bool point(VectorPoint& p) { return number(p.x) && number(p.y); }
  bool text(std::string& value) {
    std::uint64_t length = 0;
    if (!count(length)) return false;
    if (length > unread()) return fail("input ended early");
    value.assign(reinterpret_cast<const char*>(bytes_.data() + at_), static_cast<std::size_t>(length));
    at_ += static_cast<std::size_t>(length);
    if (!unicode::is_valid_utf8(value)) return fail("invalid UTF-8");
    return true;
  }
  bool raw(std::uint8_t* out, std::size_t n) {
    if (unread() < n) return fail("input ended early");
    std::memcpy(out, bytes_.data() + at_, n);
    at_ += n;
    return true;
  }
  bool rgba(Rgba& c) { return byte(c.r) && byte(c.g) && byte(c.b) && byte(c.a); }

  // Reads a count and reserves for it no more than the unread bytes allow
  // and at most 1 MiB of elements.
  template <typename T>
  bool sequence_start(std::vector<T>& list, std::uint64_t& n) {
    if (!count(n)) return false;
    if (n <= unread()) {
      const std::uint64_t cap = std::max<std::size_t>(1, kReserveBytes / sizeof(T));
      list.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(n, cap)));
    }
    return true;
  }
  // Points are 8 bytes each, so a count the unread bytes cannot hold fails
  // before anything is reserved, and the rest is copied in one piece.
  bool points(std::vector<VectorPoint>& list) {
    static_assert(sizeof(VectorPoint) == 8 && std::is_trivially_copyable_v<VectorPoint>);
    std::uint64_t n = 0;
    if (!count(n)) return false;
    if (n > unread() / 8) return fail("input ended early");
    list.resize(static_cast<std::size_t>(n));
    if (n != 0) std::memcpy(list.data(), bytes_.data() + at_, static_cast<std::size_t>(n) * 8);
    at_ += static_cast<std::size_t>(n) * 8;
    return true;
  }
  bool shape(VectorShape& out) {
    std::uint32_t kind = 0;
    if (!u32(kind)) return false;
    switch (kind) {
      case 0: {
        VectorPath path;
        if (!points(path.points) || !points(path.in_handles) || !points(path.out_handles) || !boolean(path.closed)) {
          return false;
        }
        out = std::move(path);
        return true;
      }
      case 1: {
        VectorEllipse ellipse;
        if (!point(ellipse.center) || !point(ellipse.size)) return false;
        out = ellipse;
        return true;
      }
      case 2: {
        VectorRectangle rectangle;
        if (!point(rectangle.center) || !point(rectangle.size) || !number(rectangle.corner_radius)) return false;
        out = rectangle;
        return true;
      }
      default:
        return fail("unknown shape kind " + std::to_string(kind));
    }
  }
  bool command(VectorCommand& c) {
    std::uint64_t n = 0;
    if (!sequence_start(c.shapes, n)) return false;
    for (std::uint64_t i = 0; i < n; ++i) {
      VectorShape s;
      if (!shape(s)) return false;
      c.shapes.push_back(std::move(s));
    }
    if (!point(c.origin) || !point(c.translate) || !point(c.scale) || !number(c.rotation) || !number(c.opacity)) {
      return false;
    }
    bool has = false;
    if (!present(has)) return false;
    if (has) {
      Rgba fill;
      if (!rgba(fill)) return false;
      c.fill = fill;
    }
    if (!present(has)) return false;
    if (has) {
      StrokeStyle stroke;
      if (!rgba(stroke.color) || !number(stroke.width) || !byte(stroke.cap) || !byte(stroke.join)) return false;
      c.stroke = stroke;
    }
    return true;
  }
  bool frame(CursorFrame& f) {
    std::uint64_t n = 0;
    if (!sequence_start(f, n)) return false;
    for (std::uint64_t i = 0; i < n; ++i) {
      VectorCommand c;
      if (!command(c)) return false;
      f.push_back(std::move(c));
    }
    return true;
  }
  bool animation(CursorAnimation& a) {
    std::uint64_t n = 0;
    if (!u16(a.still_frame) || !sequence_start(a.frames, n)) return false;
    for (std::uint64_t i = 0; i < n; ++i) {
      CursorFrame f;
      if (!frame(f)) return false;
      a.frames.push_back(std::move(f));
    }
    return true;
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
  std::string fault_;
};

}  // namespace

std::expected<CursorTheme, std::string> parse_cursor_theme_payload(std::span<const std::uint8_t> payload) {
  PayloadReader r(payload);
  CursorTheme theme;
  const auto parsed = [&]() -> bool {
    for (std::string* text : {&theme.id, &theme.name, &theme.version, &theme.author, &theme.license, &theme.profile}) {
      if (!r.text(*text)) return false;
    }
    if (!r.raw(theme.source_hash.data(), theme.source_hash.size())) return false;
    if (!r.u16(theme.hotspot.x) || !r.u16(theme.hotspot.y)) return false;
    std::uint64_t n = 0;
    if (!r.count(n)) return false;
    for (std::uint64_t i = 0; i < n; ++i) {
      std::string key;
      CursorAnimation animation;
      if (!r.text(key) || !r.animation(animation)) return false;
      theme.animations.insert_or_assign(std::move(key), std::move(animation));
    }
    return true;
  }();
  if (!parsed) return std::unexpected(r.fault());
  return theme;
}

}  // namespace zor::driver::cursor
