#include "driver/cursor/registry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/cursor/appearance.h"

namespace zor::driver::cursor {
namespace {

std::vector<std::string> registry_ids(const CursorRegistry& registry) {
  std::vector<std::string> ids;
  for (const CursorEntry& entry : registry.list()) ids.push_back(entry.id);
  return ids;
}

TEST(CursorRegistry, ANewRegistryHoldsTheDefaultCursorAlone) {
  const auto registry = cursor_registry_new();
  const CursorEntry expected{"default", "default", "zor.default", std::nullopt, true, CursorReducedMotion::auto_};
  EXPECT_EQ(registry->list(), std::vector<CursorEntry>{expected});
  EXPECT_EQ(registry->get("default"), expected);
  EXPECT_EQ(default_cursor_entry(), expected);
  EXPECT_EQ(registry->get("s1"), std::nullopt);
}

TEST(CursorRegistry, EachSetterMakesTheEntryAndChangesOnlyItsOwnFields) {
  CursorRegistry registry;
  registry.set_position("s1", 10.5, -20);
  EXPECT_EQ(registry.get("s1"), (CursorEntry{"s1", "s1", "zor.default", CursorPosition{10.5, -20}, true}));
  registry.set_position("s1", 3, 4);  // only the last point is kept
  registry.set_theme("s1", "acme.dark", CursorReducedMotion::on);
  registry.set_enabled("s1", false);
  registry.set_position("s1", 5, 6);
  EXPECT_EQ(registry.get("s1"),
            (CursorEntry{"s1", "s1", "acme.dark", CursorPosition{5, 6}, false, CursorReducedMotion::on}));

  registry.set_theme("s2", "acme.light", CursorReducedMotion::off);
  EXPECT_EQ(registry.get("s2"),
            (CursorEntry{"s2", "s2", "acme.light", std::nullopt, true, CursorReducedMotion::off}));
  registry.set_enabled("s3", false);
  EXPECT_EQ(registry.get("s3"), (CursorEntry{"s3", "s3", "zor.default", std::nullopt, false}));
  // The default entry is set like any other.
  registry.set_enabled("default", false);
  EXPECT_FALSE(registry.get("default")->enabled);
}

TEST(CursorRegistry, RemovingKeepsTheDefaultCursor) {
  CursorRegistry registry;
  registry.set_position("s1", 1, 2);
  const auto before = registry.list();
  registry.remove("default");
  registry.remove("");
  registry.remove("unknown");
  EXPECT_EQ(registry.list(), before);
  registry.remove("s1");
  EXPECT_EQ(registry.get("s1"), std::nullopt);
  EXPECT_EQ(registry_ids(registry), std::vector<std::string>{"default"});
}

TEST(CursorRegistry, ListingGivesTheDefaultFirstThenTheOrderOfMaking) {
  CursorRegistry registry;
  registry.set_position("b", 0, 0);
  registry.set_theme("a", "zor.default", CursorReducedMotion::auto_);
  registry.set_enabled("c", true);
  registry.set_position("b", 1, 1);  // changing an entry keeps its place
  EXPECT_EQ(registry_ids(registry), (std::vector<std::string>{"default", "b", "a", "c"}));
  registry.remove("a");
  registry.set_position("a", 2, 2);  // made again: last
  registry.set_enabled("default", false);
  EXPECT_EQ(registry_ids(registry), (std::vector<std::string>{"default", "b", "c", "a"}));
}

TEST(CursorRegistry, ReducedMotionFromItsText) {
  const std::pair<std::optional<std::string_view>, CursorReducedMotion> cases[] = {
      {"on", CursorReducedMotion::on},     {"off", CursorReducedMotion::off},
      {"auto", CursorReducedMotion::auto_}, {"On", CursorReducedMotion::auto_},
      {"", CursorReducedMotion::auto_},     {std::nullopt, CursorReducedMotion::auto_},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(reduced_motion_from_text(text), expected) << text.value_or("<none>");
  }
}

TEST(CursorAppearance, StartsMinimalWithFloatHeadingAndHalo) {
  CursorAppearance appearance;
  EXPECT_EQ(appearance.badge_mode(), CursorBadgeMode::minimal);
  EXPECT_EQ(appearance.display_options(), (CursorDisplayOptions{1, 1, kRotateHeading}));
  EXPECT_EQ(appearance.saved_motion(), SavedCursorMotion{});
  EXPECT_EQ(pack_cursor_display_options(CursorDisplayOptions{}), 0b1101);

  appearance.set_badge_mode(CursorBadgeMode::off);
  EXPECT_EQ(appearance.badge_mode(), CursorBadgeMode::off);
  appearance.set_badge_mode(CursorBadgeMode::unsaved);  // the overlay's own: minimal
  EXPECT_EQ(appearance.badge_mode(), CursorBadgeMode::minimal);

  appearance.set_display_option(CursorVisualOption::rotate, kRotateLean);
  appearance.set_display_option(CursorVisualOption::float_enabled, 0);
  EXPECT_EQ(appearance.display_options(), (CursorDisplayOptions{0, 1, kRotateLean}));
  appearance.set_display_options(CursorDisplayOptions{1, 0, kRotateOff});
  EXPECT_EQ(appearance.display_options(), (CursorDisplayOptions{1, 0, kRotateOff}));
  // A byte outside an option's set stores that option's default.
  appearance.set_display_options(CursorDisplayOptions{9, 0, 3});
  EXPECT_EQ(appearance.display_options(), (CursorDisplayOptions{1, 0, kRotateHeading}));

  // A failing change leaves the record as it was.
  auto applied = appearance.update_saved_motion([](SavedCursorMotion& saved) {
    return validate_cursor_motion_config(saved, "cursor.motion.style", Json("magnetic"));
  });
  ASSERT_TRUE(applied);
  auto refused = appearance.update_saved_motion([](SavedCursorMotion& saved) -> std::expected<void, std::string> {
    saved.timing = 1;
    return validate_cursor_motion_config(saved, "cursor.motion.style", Json("Magnetic"));
  });
  ASSERT_FALSE(refused);
  SavedCursorMotion expected;
  expected.style = 2;
  EXPECT_EQ(appearance.saved_motion(), expected);
  // The process's own is one object.
  EXPECT_EQ(&live_cursor_appearance(), &live_cursor_appearance());
  EXPECT_EQ(live_badge_mode(), live_cursor_appearance().badge_mode());
}

}  // namespace
}  // namespace zor::driver::cursor
