// The build's cursor-theme compiler: reads a theme's source form (JSON,
// format "zor.cursor-theme/2"), expands its animations into frames, encodes
// the payload, compresses it and writes the artifact, with the SHA-256 of
// the source bytes as its source hash; and, when asked, a C++ file that
// holds the artifact as the program's own.
//
//   zor_cursor_theme_compiler SOURCE ARTIFACT [CPP]
//
// The source is the repository's own, so a fault in it stops the build
// with a message; the compiler checks the theme as the decoder will.
//
// Source form: the theme's texts and "hotspot" [x, y]; "colors" (name →
// "#RRGGBB" or "#RRGGBBAA"); "shapes" (name → {"path": [[x, y], ...],
// "closed": bool, optional "handles": [[in x, in y, out x, out y], ...]},
// {"ellipse": [cx, cy, w, h]} or {"rect": [cx, cy, w, h, radius]});
// "layers" (name → {"shapes": [names], "fill": colour, "stroke": [colour,
// width, cap, join] with cap "butt"/"round"/"square" and join
// "miter"/"round"/"bevel", "opacity"}); "base" (layers every animation
// starts with, still); and "animations" (key → {"frames": n, "still": i,
// "base": bool (default true), "tracks": [{"layer": name, "keys": [{"f":
// frame, "t": [x, y], "s": [x, y], "r": degrees, "o": opacity}]}]}). A
// track is one command in every frame; its transform is interpolated
// linearly between keys (held before the first and after the last), with
// origin (64, 64), translate (64, 64), scale 1, rotation 0 and opacity 1
// where a key names nothing; the command's opacity is the key's times the
// layer's.

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "common/json.h"
#include "common/sha256.h"
#include "driver/cursor/theme/artifact.h"
#include "driver/cursor/theme/payload.h"

namespace zor::driver::cursor {
namespace {

[[noreturn]] void compiler_fail(const std::string& text) { throw std::runtime_error(text); }

const Json& compiler_member(const Json& object, const std::string& key) {
  if (!object.is_object() || !object.contains(key)) compiler_fail("missing \"" + key + "\"");
  return object.at(key);
}

Rgba compiler_color(const Json& colors, const Json& name) {
  const std::string text = compiler_member(colors, name.get<std::string>()).get<std::string>();
  if ((text.size() != 7 && text.size() != 9) || text[0] != '#') compiler_fail("bad colour " + text);
  const auto hex = [&](std::size_t at) { return static_cast<std::uint8_t>(std::stoul(text.substr(at, 2), nullptr, 16)); };
  return Rgba{hex(1), hex(3), hex(5), text.size() == 9 ? hex(7) : std::uint8_t{255}};
}

std::uint8_t compiler_code(const std::string& name, std::initializer_list<const char*> names) {
  std::uint8_t code = 1;
  for (const char* n : names) {
    if (name == n) return code;
    ++code;
  }
  compiler_fail("unknown stroke code " + name);
}

VectorShape compiler_shape(const Json& source) {
  if (source.contains("path")) {
    VectorPath path;
    for (const Json& p : source.at("path")) path.points.push_back({p.at(0).get<float>(), p.at(1).get<float>()});
    path.closed = source.value("closed", false);
    if (source.contains("handles")) {
      for (const Json& h : source.at("handles")) {
        path.in_handles.push_back({h.at(0).get<float>(), h.at(1).get<float>()});
        path.out_handles.push_back({h.at(2).get<float>(), h.at(3).get<float>()});
      }
    } else {
      path.in_handles.assign(path.points.size(), VectorPoint{});
      path.out_handles.assign(path.points.size(), VectorPoint{});
    }
    return path;
  }
  if (source.contains("ellipse")) {
    const Json& e = source.at("ellipse");
    return VectorEllipse{{e.at(0).get<float>(), e.at(1).get<float>()}, {e.at(2).get<float>(), e.at(3).get<float>()}};
  }
  const Json& r = compiler_member(source, "rect");
  return VectorRectangle{{r.at(0).get<float>(), r.at(1).get<float>()},
                         {r.at(2).get<float>(), r.at(3).get<float>()},
                         r.at(4).get<float>()};
}

// A layer at rest: its shapes and paint, the neutral transform.
VectorCommand compiler_layer(const Json& source, const std::string& name, float& opacity) {
  const Json& layer = compiler_member(compiler_member(source, "layers"), name);
  const Json& colors = compiler_member(source, "colors");
  VectorCommand command;
  for (const Json& shape : compiler_member(layer, "shapes")) {
    command.shapes.push_back(compiler_shape(compiler_member(compiler_member(source, "shapes"), shape.get<std::string>())));
  }
  command.origin = {64, 64};
  command.translate = {64, 64};
  if (layer.contains("fill")) command.fill = compiler_color(colors, layer.at("fill"));
  if (layer.contains("stroke")) {
    const Json& s = layer.at("stroke");
    command.stroke = StrokeStyle{compiler_color(colors, s.at(0)), s.at(1).get<float>(),
                                 compiler_code(s.at(2).get<std::string>(), {"butt", "round", "square"}),
                                 compiler_code(s.at(3).get<std::string>(), {"miter", "round", "bevel"})};
  }
  opacity = layer.value("opacity", 1.0f);
  return command;
}

struct TrackKey {
  double frame = 0;
  double tx = 64, ty = 64, sx = 1, sy = 1, rotation = 0, opacity = 1;
};

TrackKey compiler_key(const Json& key) {
  TrackKey k;
  k.frame = key.value("f", 0.0);
  if (key.contains("t")) {
    k.tx = key.at("t").at(0).get<double>();
    k.ty = key.at("t").at(1).get<double>();
  }
  if (key.contains("s")) {
    k.sx = key.at("s").at(0).get<double>();
    k.sy = key.at("s").at(1).get<double>();
  }
  k.rotation = key.value("r", 0.0);
  k.opacity = key.value("o", 1.0);
  return k;
}

TrackKey compiler_at(const std::vector<TrackKey>& keys, double frame) {
  if (frame <= keys.front().frame) return keys.front();
  for (std::size_t i = 1; i < keys.size(); ++i) {
    if (frame <= keys[i].frame) {
      const TrackKey& a = keys[i - 1];
      const TrackKey& b = keys[i];
      if (b.frame <= a.frame) return b;
      const double f = (frame - a.frame) / (b.frame - a.frame);
      const auto mix = [f](double x, double y) { return x + (y - x) * f; };
      return TrackKey{frame,           mix(a.tx, b.tx), mix(a.ty, b.ty),           mix(a.sx, b.sx),
                      mix(a.sy, b.sy), mix(a.rotation, b.rotation), mix(a.opacity, b.opacity)};
    }
  }
  return keys.back();
}

CursorTheme compiler_theme(const Json& source, const Sha256Digest& hash) {
  if (compiler_member(source, "format") != "zor.cursor-theme/2") compiler_fail("unknown source format");
  CursorTheme theme;
  theme.id = compiler_member(source, "id").get<std::string>();
  theme.name = compiler_member(source, "name").get<std::string>();
  theme.version = compiler_member(source, "version").get<std::string>();
  theme.author = compiler_member(source, "author").get<std::string>();
  theme.license = compiler_member(source, "license").get<std::string>();
  theme.profile = compiler_member(source, "profile").get<std::string>();
  theme.source_hash = hash;
  theme.hotspot = {compiler_member(source, "hotspot").at(0).get<std::uint16_t>(),
                   compiler_member(source, "hotspot").at(1).get<std::uint16_t>()};
  std::vector<VectorCommand> base;
  for (const Json& name : compiler_member(source, "base")) {
    float opacity = 1;
    base.push_back(compiler_layer(source, name.get<std::string>(), opacity));
    base.back().opacity = opacity;
  }
  for (const auto& [key, animation] : compiler_member(source, "animations").items()) {
    CursorAnimation out;
    out.still_frame = compiler_member(animation, "still").get<std::uint16_t>();
    const int frames = compiler_member(animation, "frames").get<int>();
    struct Track {
      VectorCommand rest;
      float opacity = 1;
      std::vector<TrackKey> keys;
    };
    std::vector<Track> tracks;
    for (const Json& track : animation.value("tracks", Json::array())) {
      Track t;
      t.rest = compiler_layer(source, compiler_member(track, "layer").get<std::string>(), t.opacity);
      for (const Json& k : track.value("keys", Json::array({Json::object()}))) t.keys.push_back(compiler_key(k));
      tracks.push_back(std::move(t));
    }
    for (int f = 0; f < frames; ++f) {
      CursorFrame frame;
      if (animation.value("base", true)) frame = base;
      for (const Track& t : tracks) {
        const TrackKey k = compiler_at(t.keys, f);
        VectorCommand c = t.rest;
        c.translate = {static_cast<float>(k.tx), static_cast<float>(k.ty)};
        c.scale = {static_cast<float>(k.sx), static_cast<float>(k.sy)};
        c.rotation = static_cast<float>(k.rotation);
        c.opacity = static_cast<float>(k.opacity * t.opacity);
        frame.push_back(std::move(c));
      }
      out.frames.push_back(std::move(frame));
    }
    theme.animations.insert_or_assign(key, std::move(out));
  }
  return theme;
}

std::string compiler_cpp(const std::string& artifact) {
  std::string out =
      "// Generated by zor_cursor_theme_compiler from the built-in theme's source: do not edit.\n"
      "#include <cstddef>\n#include <cstdint>\n\n"
      "namespace zor::driver::cursor {\n"
      "extern const std::uint8_t kEmbeddedDefaultThemeArtifact[];\n"
      "extern const std::size_t kEmbeddedDefaultThemeArtifactSize;\n"
      "alignas(8) const std::uint8_t kEmbeddedDefaultThemeArtifact[] = {";
  for (std::size_t i = 0; i < artifact.size(); ++i) {
    out += (i % 24 == 0) ? "\n  " : " ";
    out += std::to_string(static_cast<unsigned char>(artifact[i])) + ",";
  }
  out += "\n};\nconst std::size_t kEmbeddedDefaultThemeArtifactSize = " + std::to_string(artifact.size()) +
         ";\n}  // namespace zor::driver::cursor\n";
  return out;
}

void compiler_write(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) compiler_fail("cannot write " + path);
}

}  // namespace
}  // namespace zor::driver::cursor

int main(int argc, char** argv) {
  using namespace zor::driver::cursor;
  if (argc != 3 && argc != 4) {
    std::cerr << "usage: zor_cursor_theme_compiler SOURCE ARTIFACT [CPP]\n";
    return 2;
  }
  try {
    std::ifstream in(argv[1], std::ios::binary);
    const std::string source_text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in && !in.eof()) compiler_fail(std::string("cannot read ") + argv[1]);
    const zor::Json source = zor::Json::parse(source_text);
    const CursorTheme theme = compiler_theme(source, zor::sha256(source_text));
    if (auto valid = validate_cursor_theme(theme, theme.profile == kFullCursorThemeProfile); !valid) {
      compiler_fail(valid.error());
    }
    const std::string payload = encode_cursor_theme_payload(theme);
    if (payload.size() > kCursorThemeMaxDecodedBytes) compiler_fail("the payload passes the decoded size limit");
    const std::string artifact = make_cursor_theme_artifact(payload, theme.source_hash);
    if (artifact.empty()) compiler_fail("compression failed");
    compiler_write(argv[2], artifact);
    if (argc == 4) compiler_write(argv[3], compiler_cpp(artifact));
  } catch (const std::exception& error) {
    std::cerr << "zor_cursor_theme_compiler: " << argv[1] << ": " << error.what() << "\n";
    return 1;
  }
  return 0;
}
