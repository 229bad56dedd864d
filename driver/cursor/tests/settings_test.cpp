#include "driver/cursor/settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>

#include "common/uuid.h"

namespace zor::driver::cursor {
namespace {

Json settings_json(std::string_view text) { return Json::parse(text); }

// The outcome of a call as one text: the error, or what it produced.
template <typename T>
std::string outcome(const std::expected<T, std::string>& result, const std::function<std::string(const T&)>& show) {
  return result ? "ok " + show(*result) : result.error();
}

std::string motion_outcome(std::string_view object) {
  return outcome<CursorMotionSettings>(parse_cursor_motion_config(CursorMotionSettings{}, settings_json(object)),
                                       [](const CursorMotionSettings& s) { return compact(cursor_motion_settings_to_json(s)); });
}

std::string saved_outcome(std::string_view key, std::string_view value) {
  SavedCursorMotion saved;
  auto result = validate_cursor_motion_config(saved, key, settings_json(value));
  if (!result) return result.error();
  return "ok " + compact(motion_defaults_to_json(saved));
}

std::string visual_outcome(std::string_view key, std::string_view value) {
  return outcome<CursorVisualSetting>(validate_cursor_visual_key(key, settings_json(value)), [](const CursorVisualSetting& s) {
    return std::to_string(static_cast<int>(s.option)) + (s.is_default ? " default " : " ") + std::to_string(s.value);
  });
}

std::string badge_outcome(std::string_view value) {
  return outcome<CursorBadgeMode>(parse_cursor_badge_mode(settings_json(value)),
                                  [](const CursorBadgeMode& m) { return std::to_string(static_cast<int>(m)); });
}

TEST(CursorSettings, EveryTextOfTheValidators) {
  const std::string motion_keys =
      "cursor.motion.style, cursor.motion.timing or cursor.motion.effects.<trail|glow|magnet|ripple|squish>";
  struct Case {
    std::string name;
    std::string got;
    std::string expected;
  };
  const Case cases[] = {
      {"unknown style", motion_outcome(R"({"style":"Classic"})"),
       "unknown cursor motion style `Classic`; expected one of signature_arc, spring_settle, magnetic, comet_swoop, "
       "adaptive, classic"},
      {"an older style name", motion_outcome(R"({"style":"dubins-glide","timing":"calm"})"),
       R"(ok {"start_handle":0.3,"end_handle":0.3,"arc_size":0.25,"arc_flow":0.0,"spring":0.72,)"
       R"("glide_duration_ms":0.0,"dwell_after_click_ms":80.0,"idle_hide_ms":15000.0,"turn_radius":80.0,)"
       R"("style":"classic","timing":"calm","effects":{"trail":false,"glow":false,"magnet":false,"ripple":false,)"
       R"("squish":false}})"},
      {"style not a string", motion_outcome(R"({"style":["classic"]})"), R"(style must be a string, got ["classic"])"},
      {"unknown timing", motion_outcome(R"({"timing":"Steady"})"),
       "unknown cursor motion timing `Steady`; expected one of native, fitts, fixed, relaxed, steady, calm, "
       "deliberate"},
      {"timing not a string", motion_outcome(R"({"timing":5})"), "timing must be a string, got 5"},
      {"effects not an object", motion_outcome(R"({"effects":[]})"), "effects must be an object, got []"},
      {"a toggle in capitals", motion_outcome(R"({"effects":{"glow":"ON"}})"),
       R"(effects.glow must be on, off or default, got "ON")"},
      {"an unknown effect", motion_outcome(R"({"effects":{"sparkle":"on"}})"),
       "unknown cursor effect `sparkle`; expected trail, glow, magnet, ripple or squish"},
      {"an unknown effect with a bad value: the value first", motion_outcome(R"({"effects":{"sparkle":3}})"),
       "effects.sparkle must be on, off or default, got 3"},
      {"effects in their order, the first problem wins",
       motion_outcome(R"({"effects":{"trail":"on","glow":"bright","sparkle":"on"}})"),
       R"(effects.glow must be on, off or default, got "bright")"},
      {"cursor.motion set to a style", saved_outcome("cursor.motion", R"("classic")"),
       "cursor.motion can only be reset (null or `default`); set " + motion_keys + " instead"},
      {"cursor.motion reset", saved_outcome("cursor.motion", R"("default")"),
       R"(ok {"style":"signature_arc","timing":"steady","effects":{}})"},
      {"an unknown motion key", saved_outcome("cursor.motion.speed", "1"),
       "unknown cursor motion key `cursor.motion.speed`; expected " + motion_keys},
      {"the effects key without a name", saved_outcome("cursor.motion.effects", R"("on")"),
       "unknown cursor motion key `cursor.motion.effects`; expected " + motion_keys},
      {"saved style not a string", saved_outcome("cursor.motion.style", "1"),
       "cursor.motion.style must be a string, got 1"},
      {"saved timing not a string", saved_outcome("cursor.motion.timing", "true"),
       "cursor.motion.timing must be a string, got true"},
      {"saved style by an older name", saved_outcome("cursor.motion.style", R"("dubins")"),
       R"(ok {"style":"classic","timing":"steady","effects":{}})"},
      {"saved style in capitals", saved_outcome("cursor.motion.style", R"("Classic")"),
       "unknown cursor motion style `Classic`; expected one of signature_arc, spring_settle, magnetic, comet_swoop, "
       "adaptive, classic"},
      {"saved timing unknown", saved_outcome("cursor.motion.timing", R"("slow")"),
       "unknown cursor motion timing `slow`; expected one of native, fitts, fixed, relaxed, steady, calm, deliberate"},
      {"saved effect off", saved_outcome("cursor.motion.effects.ripple", "false"),
       R"(ok {"style":"signature_arc","timing":"steady","effects":{"ripple":false}})"},
      {"saved effect bad value", saved_outcome("cursor.motion.effects.glow", R"("ON")"),
       R"(cursor.motion.effects.glow must be on, off or default, got "ON")"},
      {"saved effect unknown", saved_outcome("cursor.motion.effects.sparkle", R"("on")"),
       "unknown cursor effect `sparkle`; expected trail, glow, magnet, ripple, squish"},
      {"badges verbose trimmed", badge_outcome(R"(" Verbose ")"), "ok 1"},
      {"badges OFF", badge_outcome(R"("OFF")"), "ok 2"},
      {"badges trimmed of any white space", badge_outcome(R"("\u00a0minimal\t")"), "ok 0"},
      {"badges default", badge_outcome(R"("default")"), "ok 255"},
      {"badges null", badge_outcome("null"), "ok 255"},
      {"badges default with a leading blank", badge_outcome(R"(" default")"),
       "unknown cursor.badges value ` default`; expected one of minimal, verbose, off"},
      {"badges not a string", badge_outcome("1"), "cursor.badges must be a string, got 1"},
      {"rotate lean trimmed", visual_outcome("cursor.rotate", R"(" Lean ")"), "ok 2 1"},
      {"rotate true", visual_outcome("cursor.rotate", "true"), "ok 2 2"},
      {"rotate false", visual_outcome("cursor.rotate", "false"), "ok 2 0"},
      {"rotate on", visual_outcome("cursor.rotate", R"("ON")"), "ok 2 2"},
      {"rotate null", visual_outcome("cursor.rotate", "null"), "ok 2 default 2"},
      {"rotate unknown", visual_outcome("cursor.rotate", R"("sideways")"),
       R"(cursor.rotate must be off, lean, heading or default, got "sideways")"},
      {"rotate a number", visual_outcome("cursor.rotate", "1"), "cursor.rotate must be off, lean, heading or default, got 1"},
      {"halo in capitals", visual_outcome("cursor.halo", R"("ON")"), R"(cursor.halo must be on, off or default, got "ON")"},
      {"halo off", visual_outcome("cursor.halo", R"("off")"), "ok 1 0"},
      {"halo default", visual_outcome("cursor.halo", R"("default")"), "ok 1 default 1"},
      {"float false", visual_outcome("cursor.float", "false"), "ok 0 0"},
      {"float true text", visual_outcome("cursor.float", R"("true")"), "ok 0 1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.got, c.expected) << c.name;
  }
}

TEST(CursorSettings, AFailingMotionObjectAppliesNothingAndNumbersPassUnclamped) {
  CursorMotionSettings current;
  current.turn_radius = -5;  // outside any range: the callers clamp
  current.effects = {0, 1, 2, 2, 2};
  const auto failed = parse_cursor_motion_config(current, settings_json(R"({"style":"classic","timing":"bogus"})"));
  ASSERT_FALSE(failed);
  const auto applied = parse_cursor_motion_config(
      current, settings_json(R"({"style":"magnetic","timing":null,"effects":{"trail":null,"squish":"on"}})"));
  ASSERT_TRUE(applied) << applied.error();
  CursorMotionSettings expected = current;
  expected.style = 2;
  expected.effects = {2, 1, 2, 2, 1};
  EXPECT_EQ(*applied, expected);
  // Not an object: nothing changes.
  const auto ignored = parse_cursor_motion_config(current, settings_json(R"("classic")"));
  ASSERT_TRUE(ignored);
  EXPECT_EQ(*ignored, current);
}

TEST(CursorSettings, StyleAndTimingNames) {
  const std::pair<std::string_view, int> styles[] = {
      {"signature_arc", 0}, {"dc-signature-arc", 0}, {"spring_settle", 1}, {"dc-spring-settle", 1},
      {"magnetic", 2},      {"dc-magnetic", 2},      {"comet_swoop", 3},   {"dc-comet-swoop", 3},
      {"adaptive", 4},      {"adaptive-auto", 4},    {"classic", 5},       {"dubins", 5},
      {"dubins-glide", 5},  {"Classic", -1},         {"classic ", -1},     {"", -1},
      {"dc-classic", -1},   {"dubins_glide", -1},
  };
  for (const auto& [name, style] : styles) {
    const auto parsed = parse_motion_style(name);
    EXPECT_EQ(parsed ? static_cast<int>(*parsed) : -1, style) << name;
  }
  const std::pair<std::string_view, int> timings[] = {
      {"native", 0}, {"fitts", 1}, {"fixed", 2},   {"relaxed", 3}, {"steady", 4},
      {"calm", 5},   {"deliberate", 6}, {"Steady", -1}, {"steady ", -1}, {"", -1},
  };
  for (const auto& [name, timing] : timings) {
    const auto parsed = parse_motion_timing(name);
    EXPECT_EQ(parsed ? static_cast<int>(*parsed) : -1, timing) << name;
  }
}

TEST(CursorSettings, TheBuiltInSettings) {
  const CursorOverlaySettings settings = default_cursor_overlay_settings();
  EXPECT_EQ(settings.label, "default");
  EXPECT_EQ(settings.theme_id, "zor.default");
  EXPECT_TRUE(settings.overlay_enabled);
  EXPECT_EQ(settings.reduced_motion, 0);
  const CursorMotionSettings& m = settings.motion;
  const double numbers[] = {m.start_handle, m.end_handle,   m.arc_size,    m.arc_flow,  m.spring,
                            m.glide_duration_ms, m.dwell_after_click_ms, m.idle_hide_ms, m.settle_ms,
                            m.peak_speed, m.start_speed,  m.end_speed,   m.turn_radius};
  const double expected[] = {0.3, 0.3, 0.25, 0, 0.72, 0, 80, 15000, 120, 900, 300, 200, 80};
  for (std::size_t i = 0; i < std::size(numbers); ++i) {
    EXPECT_EQ(numbers[i], expected[i]) << i;
  }
  EXPECT_EQ(m.timing, 4);
  EXPECT_EQ(m.style, 0);
  EXPECT_EQ(m.effects, (std::array<std::uint8_t, 5>{2, 2, 2, 2, 2}));
}

TEST(CursorSettings, MotionJson) {
  EXPECT_EQ(compact(motion_defaults_to_json(SavedCursorMotion{})),
            R"({"style":"signature_arc","timing":"steady","effects":{}})");
  SavedCursorMotion saved;
  saved.style = 5;
  saved.timing = 1;
  saved.effects = {1, 2, 2, 0, 2};
  EXPECT_EQ(compact(motion_defaults_to_json(saved)),
            R"({"style":"classic","timing":"fitts","effects":{"trail":true,"ripple":false}})");

  CursorMotionSettings comet;
  comet.style = 3;
  EXPECT_EQ(compact(cursor_motion_settings_to_json(comet)),
            R"({"start_handle":0.3,"end_handle":0.3,"arc_size":0.25,"arc_flow":0.0,"spring":0.72,)"
            R"("glide_duration_ms":0.0,"dwell_after_click_ms":80.0,"idle_hide_ms":15000.0,"turn_radius":80.0,)"
            R"("style":"comet_swoop","timing":"steady","effects":{"trail":true,"glow":false,"magnet":false,)"
            R"("ripple":true,"squish":false}})");

  CursorMotionSettings odd;
  odd.turn_radius = std::numeric_limits<double>::quiet_NaN();
  odd.idle_hide_ms = std::numeric_limits<double>::infinity();
  odd.glide_duration_ms = 800;
  odd.timing = 0;
  odd.effects = {1, 0, 2, 2, 2};
  const Json json = cursor_motion_settings_to_json(odd);
  EXPECT_TRUE(json["turn_radius"].is_null());
  EXPECT_TRUE(json["idle_hide_ms"].is_null());
  EXPECT_EQ(compact(json["glide_duration_ms"]), "800.0");
  EXPECT_EQ(compact(json["timing"]), R"("native")");
  EXPECT_EQ(compact(json["effects"]), R"({"trail":true,"glow":false,"magnet":false,"ripple":false,"squish":false})");
}

TEST(CursorSettings, EachStylesOwnEffects) {
  // trail, glow, magnet, ripple, squish with every toggle at default.
  const std::pair<std::uint8_t, std::string> styles[] = {
      {0, "00000"}, {1, "01001"}, {2, "00110"}, {3, "10010"}, {4, "00001"}, {5, "00000"}, {6, "00000"},
  };
  for (const auto& [style, expected] : styles) {
    std::string got;
    for (std::size_t i = 0; i < 5; ++i) got += resolve_cursor_effect(style, i, 2) ? '1' : '0';
    EXPECT_EQ(got, expected) << int(style);
    for (std::size_t i = 0; i < 5; ++i) {
      EXPECT_FALSE(resolve_cursor_effect(style, i, 0));
      EXPECT_TRUE(resolve_cursor_effect(style, i, 1));
    }
  }
}

TEST(CursorSettings, TheConfigurationFileIsUnderHomeElseTheProfile) {
  using core::home::MapEnvironment;
  EXPECT_EQ(driver_config_path(MapEnvironment{{"HOME", "/h"}}), "/h/.zor-driver/config.json");
  EXPECT_EQ(driver_config_path(MapEnvironment{{"USERPROFILE", "/u"}}), "/u/.zor-driver/config.json");
  EXPECT_EQ(driver_config_path(MapEnvironment{{"HOME", "/h"}, {"USERPROFILE", "/u"}}), "/h/.zor-driver/config.json");
  EXPECT_EQ(driver_config_path(MapEnvironment{{"LOCALAPPDATA", "/l"}}), std::nullopt);
}

class SavedCursorFile : public ::testing::Test {
 protected:
  SavedCursorFile()
      : folder(std::filesystem::temp_directory_path() / ("zor-cursor-settings-" + random_uuid_v4_text())),
        path((folder / "config.json").string()) {}
  void SetUp() override { std::filesystem::create_directories(folder); }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
  void write(const std::string& text) const { std::ofstream(path, std::ios::binary | std::ios::trunc) << text; }

  std::filesystem::path folder;
  std::string path;
};

TEST_F(SavedCursorFile, WhatCannotBeReadGivesTheDefaults) {
  const SavedCursorMotion empty;
  const CursorDisplayOptions defaults{1, 1, 2};
  EXPECT_EQ(read_saved_cursor_motion(std::nullopt), empty);
  EXPECT_EQ(read_saved_cursor_visuals(std::nullopt), defaults);
  EXPECT_EQ(read_saved_cursor_motion(path), empty);  // missing
  EXPECT_EQ(read_saved_cursor_visuals(path), defaults);
  const std::string contents[] = {
      R"({"cursor":{"motion":{"style":"classic")",  // not JSON
      R"([{"cursor":{"motion":{"style":"classic"}}}])",  // not an object
      R"({"cursor":[{"motion":{"style":"classic"}}],"float":"off"})",  // "cursor" not an object
      R"({"cursor":{"motion":"classic","float":7,"halo":"yes"}})",  // "motion" not an object, bad visuals
  };
  for (const std::string& text : contents) {
    write(text);
    EXPECT_EQ(read_saved_cursor_motion(path), empty) << text;
    EXPECT_EQ(read_saved_cursor_visuals(path), defaults) << text;
  }
  // A folder in the file's place cannot be read.
  std::filesystem::create_directories(folder / "folder.json");
  EXPECT_EQ(read_saved_cursor_motion((folder / "folder.json").string()), empty);
  EXPECT_EQ(read_saved_cursor_visuals((folder / "folder.json").string()), defaults);
}

TEST_F(SavedCursorFile, AFilePastFourMebibytesReadsAsMissing) {
  const std::string object = R"({"cursor":{"float":"off","motion":{"style":"classic"}}})";
  const std::size_t limit = 4u * 1024u * 1024u;
  write(object + std::string(limit - object.size(), ' '));
  EXPECT_EQ(read_saved_cursor_motion(path).style, 5);
  EXPECT_EQ(read_saved_cursor_visuals(path).float_enabled, 0);
  write(object + std::string(limit - object.size() + 1, ' '));
  EXPECT_EQ(read_saved_cursor_motion(path), SavedCursorMotion{});
  EXPECT_EQ(read_saved_cursor_visuals(path).float_enabled, 1);
  write(object + std::string(5u * 1024u * 1024u - object.size(), ' '));
  EXPECT_EQ(read_saved_cursor_motion(path), SavedCursorMotion{});
}

TEST_F(SavedCursorFile, EachSavedValueStandsOrFallsOnItsOwn) {
  write(R"({"other":1,"cursor":{"motion":{"style":"dubins","timing":"Calm","effects":{"trail":"on","glow":"bright",)"
        R"("magnet":false,"ripple":null,"squish":"default","sparkle":"on"}},)"
        R"("float":"off","rotate":" LEAN ","halo":"ON"}})");
  SavedCursorMotion expected;
  expected.style = 5;
  expected.effects = {1, 2, 0, 2, 2};
  EXPECT_EQ(read_saved_cursor_motion(path), expected);
  EXPECT_EQ(read_saved_cursor_visuals(path), (CursorDisplayOptions{0, 1, 1}));

  write(R"({"cursor":{"motion":{"style":"default","timing":"deliberate","effects":[]},)"
        R"("float":"default","rotate":false,"halo":false}})");
  SavedCursorMotion timing_only;
  timing_only.timing = 6;
  EXPECT_EQ(read_saved_cursor_motion(path), timing_only);
  EXPECT_EQ(read_saved_cursor_visuals(path), (CursorDisplayOptions{1, 0, 0}));
}

}  // namespace
}  // namespace zor::driver::cursor
