#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "driver/cursor/theme/tests/theme_fixture.h"
#include "driver/cursor/theme/theme.h"

namespace zor::driver::cursor {
namespace {

using namespace theme_testing;

TEST(CursorThemeId, TheIdentifierRule) {
  const std::string label63(63, 'a');
  // 200 bytes: three labels of 63 and one of 8, with the dots.
  const std::string id200 = label63 + "." + label63 + "." + label63 + "." + std::string(8, 'b');
  ASSERT_EQ(id200.size(), 200u);
  const std::pair<std::string, bool> cases[] = {
      {"zor.default", true},    {"a.b", true},       {id200, true},         {"A-1_z.x9", true},
      {"zordefault", false},    {".zor", false},     {"zor.", false},       {"zor..default", false},
      {"a." + std::string(64, 'a'), false},          {"zor.de fault", false}, {id200 + "b", false},
      {"a/b.c", false},         {"..", false},       {"", false},           {"zor.d\xc3\xa9", false},
      {"a." + label63, true},
  };
  for (const auto& [id, valid] : cases) {
    EXPECT_EQ(is_valid_cursor_theme_id(id), valid) << id;
  }
}

std::string verdict(const CursorTheme& theme, bool full) {
  auto result = validate_cursor_theme(theme, full);
  return result ? "ok" : result.error();
}

VectorCommand& first_command(CursorTheme& theme) { return theme.animations.at("click").frames.at(0).at(0); }

TEST(CursorThemeValidation, EveryCheckAtItsEdges) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const std::string click0 = "animation `click` frame 0 has ";
  struct Case {
    std::string name;
    std::function<void(CursorTheme&)> change;
    std::string expected;
    bool full = false;
  };
  const auto rect = [](VectorPoint size, float radius) {
    return [=](CursorTheme& t) { first_command(t).shapes = {VectorRectangle{{5, 5}, size, radius}}; };
  };
  const auto ellipse = [](VectorPoint center, VectorPoint size) {
    return [=](CursorTheme& t) { first_command(t).shapes = {VectorEllipse{center, size}}; };
  };
  const auto coordinate = [](float value) {
    return [=](CursorTheme& t) { std::get<VectorPath>(first_command(t).shapes[0]).points[1].y = value; };
  };
  const auto stroke = [](float width, std::uint8_t cap, std::uint8_t join) {
    return [=](CursorTheme& t) {
      first_command(t).fill.reset();
      first_command(t).stroke = StrokeStyle{Rgba{255, 255, 255, 255}, width, cap, join};
    };
  };
  const auto frames = [](std::size_t n) { return [=](CursorTheme& t) { t.animations["click"] = one_frame_animation(n); }; };
  const Case cases[] = {
      {"the small theme", [](CursorTheme&) {}, "ok"},
      {"bad id", [](CursorTheme& t) { t.id = "acme"; }, "theme id must be a bounded reverse-DNS identifier"},
      {"empty name", [](CursorTheme& t) { t.name.clear(); }, "name must contain 1..=200 bytes"},
      {"201-byte licence", [](CursorTheme& t) { t.license.assign(201, 'x'); }, "license must contain 1..=200 bytes"},
      {"200-byte profile", [](CursorTheme& t) { t.profile.assign(200, 'x'); }, "ok"},
      {"author before profile", [](CursorTheme& t) { t.author.clear(); t.profile.clear(); },
       "author must contain 1..=200 bytes"},
      {"hotspot 127, 127", [](CursorTheme& t) { t.hotspot = {127, 127}; }, "ok"},
      {"hotspot 128, 0", [](CursorTheme& t) { t.hotspot = {128, 0}; }, "hotspot must be within the 128\u00d7128 canvas"},
      {"development without click", [](CursorTheme& t) { t.animations.erase("click"); },
       "development profile requires at least `idle` and `click`"},
      {"full without system",
       [](CursorTheme& t) {
         for (std::string_view a : kCursorActionNames) t.animations[std::string(a)] = one_frame_animation();
         t.animations.erase("system");
       },
       "full profile is missing action `system`", true},
      {"full with none", [](CursorTheme& t) { t.animations.clear(); }, "full profile is missing action `idle`", true},
      {"full with all", [](CursorTheme& t) {
         for (std::string_view a : kCursorActionNames) t.animations[std::string(a)] = one_frame_animation();
       }, "ok", true},
      {"120 frames", frames(120), "ok"},
      {"121 frames", frames(121), "animation `click` must contain 1..=120 frames"},
      {"no frames", frames(0), "animation `click` must contain 1..=120 frames"},
      {"still frame at the count", [](CursorTheme& t) { t.animations["click"].still_frame = 2; },
       "animation `click` has an out-of-range still_frame"},
      {"still frame last", [](CursorTheme& t) { t.animations["click"].still_frame = 1; }, "ok"},
      {"1000 frames in all",
       [](CursorTheme& t) {
         t.animations.clear();
         for (int i = 0; i < 8; ++i) t.animations["a" + std::to_string(i)] = one_frame_animation(120);
         t.animations["click"] = one_frame_animation(39);
         t.animations["idle"] = one_frame_animation(1);
       },
       "ok"},
      {"1080 frames in all",
       [](CursorTheme& t) {
         for (int i = 0; i < 9; ++i) t.animations["a" + std::to_string(i)] = one_frame_animation(120);
       },
       "theme exceeds the 1000-frame limit"},
      {"128 commands", [](CursorTheme& t) { t.animations["click"].frames[1].assign(128, square_command()); }, "ok"},
      {"129 commands", [](CursorTheme& t) { t.animations["click"].frames[1].assign(129, square_command()); },
       "animation `click` frame 1 has too many vector commands"},
      {"an empty frame", [](CursorTheme& t) { t.animations["click"].frames[1].clear(); }, "ok"},
      {"no shapes", [](CursorTheme& t) { first_command(t).shapes.clear(); }, click0 + "an invalid vector command"},
      {"65 shapes", [](CursorTheme& t) { first_command(t).shapes.assign(65, first_command(t).shapes[0]); },
       click0 + "an invalid vector command"},
      {"64 shapes", [](CursorTheme& t) { first_command(t).shapes.assign(64, first_command(t).shapes[0]); }, "ok"},
      {"opacity -0", [](CursorTheme& t) { first_command(t).opacity = -0.0f; }, "ok"},
      {"opacity 1.0001", [](CursorTheme& t) { first_command(t).opacity = 1.0001f; }, click0 + "an invalid vector command"},
      {"opacity NaN", [=](CursorTheme& t) { first_command(t).opacity = nan; }, click0 + "an invalid vector command"},
      {"scale infinite", [=](CursorTheme& t) { first_command(t).scale.x = inf; }, click0 + "an invalid transform"},
      {"origin 4097", [](CursorTheme& t) { first_command(t).origin.y = -4097; }, click0 + "an invalid transform"},
      {"rotation 4096", [](CursorTheme& t) { first_command(t).rotation = -4096; }, "ok"},
      {"rotation 4096.5", [](CursorTheme& t) { first_command(t).rotation = 4096.5f; }, click0 + "an invalid rotation"},
      {"rotation NaN", [=](CursorTheme& t) { first_command(t).rotation = nan; }, click0 + "an invalid rotation"},
      {"no paint", [](CursorTheme& t) { first_command(t).fill.reset(); }, click0 + "a command without paint"},
      {"stroke 512", stroke(512, 2, 3), "ok"},
      {"stroke 0", stroke(0, 2, 2), click0 + "an invalid stroke"},
      {"stroke -0", stroke(-0.0f, 2, 2), click0 + "an invalid stroke"},
      {"stroke 512.5", stroke(512.5f, 2, 2), click0 + "an invalid stroke"},
      {"stroke NaN", stroke(nan, 2, 2), click0 + "an invalid stroke"},
      {"cap 0", stroke(1, 0, 2), click0 + "an invalid stroke"},
      {"join 4", stroke(1, 1, 4), click0 + "an invalid stroke"},
      {"3 points and 2 handles",
       [](CursorTheme& t) { std::get<VectorPath>(first_command(t).shapes[0]).out_handles.pop_back(); },
       click0 + "an invalid vector path"},
      {"513 points",
       [](CursorTheme& t) {
         auto& path = std::get<VectorPath>(first_command(t).shapes[0]);
         path.points.assign(513, {});
         path.in_handles.assign(513, {});
         path.out_handles.assign(513, {});
       },
       click0 + "an invalid vector path"},
      {"coordinate 4096", coordinate(4096), "ok"},
      {"coordinate 4097", coordinate(4097), click0 + "an invalid path coordinate"},
      {"coordinate infinite", coordinate(inf), click0 + "an invalid path coordinate"},
      {"handle NaN", [=](CursorTheme& t) { std::get<VectorPath>(first_command(t).shapes[0]).in_handles[2].x = nan; },
       click0 + "an invalid path coordinate"},
      {"ellipse 0 by 10", ellipse({1, 1}, {0, 10}), "ok"},
      {"ellipse -1 by 10", ellipse({1, 1}, {-1, 10}), click0 + "a negative ellipse size"},
      {"ellipse -0 by 10", ellipse({1, 1}, {-0.0f, 10}), "ok"},
      {"ellipse center far", ellipse({5000, 1}, {-1, 10}), click0 + "an invalid ellipse center"},
      {"ellipse size NaN", ellipse({1, 1}, {nan, 10}), click0 + "an invalid ellipse size"},
      {"corner 2048", rect({4, 4}, 2048), "ok"},
      {"corner 2049", rect({4, 4}, 2049), click0 + "invalid rectangle geometry"},
      {"corner negative", rect({4, 4}, -1), click0 + "invalid rectangle geometry"},
      {"rectangle negative", rect({4, -2}, 0), click0 + "invalid rectangle geometry"},
      {"rectangle size far", rect({4, 4097}, 0), click0 + "an invalid rectangle size"},
      {"a later frame's fault names it",
       [](CursorTheme& t) { t.animations["click"].frames[1][0].fill.reset(); },
       "animation `click` frame 1 has a command without paint"},
  };
  for (const Case& c : cases) {
    CursorTheme theme = small_theme();
    c.change(theme);
    EXPECT_EQ(verdict(theme, c.full), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace zor::driver::cursor
