#include "driver/cursor/theme/installed.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "common/uuid.h"
#include "driver/cursor/theme/tests/theme_fixture.h"

namespace zor::driver::cursor {
namespace {

using core::home::MapEnvironment;
using core::home::PathRules;
using namespace theme_testing;

// A theme folder of its own; ids are unique to the test, since the cache is
// the process's.
class InstalledThemes : public ::testing::Test {
 protected:
  InstalledThemes()
      : folder(std::filesystem::temp_directory_path() / ("zor-installed-themes-" + random_uuid_v4_text())),
        environment{{"ZOR_DRIVER_CURSOR_THEME_DIR", folder.string()}} {}
  void SetUp() override { std::filesystem::create_directories(folder); }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
  static std::string unique_id(std::string_view first) { return std::string(first) + "." + random_uuid_v4_text(); }
  std::string file_of(std::string_view id) const { return (folder / (std::string(id) + ".zor-theme")).string(); }
  void install(const CursorTheme& theme, std::string_view as_id) const {
    std::ofstream(file_of(as_id), std::ios::binary | std::ios::trunc) << artifact_of(theme);
  }
  std::string outcome(std::string_view id, const core::home::Environment& env, const PathRules& rules = {}) const {
    auto loaded = load_installed_cursor_theme(id, env, rules);
    return loaded ? "ok " + (*loaded)->id : loaded.error().detailed();
  }
  std::string outcome(std::string_view id) const { return outcome(id, environment); }

  std::filesystem::path folder;
  MapEnvironment environment;
};

TEST_F(InstalledThemes, TheBuiltInIdNeverReadsAFile) {
  std::ofstream(file_of("zor.default")) << "not an artifact";
  const auto builtin = embedded_default_cursor_theme();
  auto loaded = load_installed_cursor_theme("zor.default", environment, {});
  ASSERT_TRUE(loaded) << loaded.error().detailed();
  EXPECT_EQ(*loaded, builtin);
  auto without_folder = load_installed_cursor_theme("zor.default", MapEnvironment{}, PathRules{});
  ASSERT_TRUE(without_folder);
  EXPECT_EQ(*without_folder, builtin);
}

TEST_F(InstalledThemes, RefusalsBeforeAnyFile) {
  const MapEnvironment nothing;
  const MapEnvironment relative{{"ZOR_DRIVER_CURSOR_THEME_DIR", "themes"}, {"LOCALAPPDATA", folder.string()}};
  const struct {
    std::string id;
    const core::home::Environment& env;
    std::string expected;
  } cases[] = {
      {"a/b.c", nothing, "invalid cursor theme id"},
      {"..", nothing, "invalid cursor theme id"},
      {"a..b", nothing, "invalid cursor theme id"},
      {"a", nothing, "invalid cursor theme id"},
      {"acme.cursor", relative, "ZOR_DRIVER_CURSOR_THEME_DIR must be absolute"},
      {"acme.cursor", nothing, "LOCALAPPDATA is unavailable"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(c.id, c.env), c.expected) << c.id;
  }
}

TEST_F(InstalledThemes, TheFolderFromTheLocalDataFolder) {
  const std::string id = unique_id("local");
  const std::filesystem::path local = folder / "local";
  std::filesystem::create_directories(local / "Zor Driver" / "cursor-themes");
  std::ofstream(local / "Zor Driver" / "cursor-themes" / (id + ".zor-theme"), std::ios::binary)
      << artifact_of(small_theme(id));
  EXPECT_EQ(outcome(id, MapEnvironment{{"LOCALAPPDATA", local.string()}}), "ok " + id);
  // Without LOCALAPPDATA, this host's per-user data folder stands for it.
  EXPECT_EQ(installed_cursor_theme_folder(MapEnvironment{}, PathRules{.local_data_fallback = local.string()}),
            (local / "Zor Driver" / "cursor-themes").string());
}

TEST_F(InstalledThemes, WhatStandsInTheFilesPlace) {
  const std::string valid = unique_id("valid");
  install(small_theme(valid), valid);
  const std::string folder_id = unique_id("folder");
  std::filesystem::create_directories(file_of(folder_id));
  const std::string link_id = unique_id("link");
  std::filesystem::create_symlink(file_of(valid), file_of(link_id));
  const std::string fifo_id = unique_id("fifo");
  ASSERT_EQ(::mkfifo(file_of(fifo_id).c_str(), 0600), 0);
  const auto sparse = [&](std::string_view id, off_t size) {
    const int fd = ::open(file_of(id).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
  };
  const std::string too_large = unique_id("large");
  sparse(too_large, 25'165'871);
  const std::string largest = unique_id("largest");
  sparse(largest, 25'165'870);
  const std::string other = unique_id("other");
  const std::string saved_as = unique_id("saved");
  install(small_theme(other), saved_as);
  const std::string missing = unique_id("missing");
  const struct {
    std::string id;
    std::string expected;
  } cases[] = {
      {folder_id, "installed cursor theme is not a regular file"},
      {link_id, "installed cursor theme is not a regular file"},
      {fifo_id, "installed cursor theme is not a regular file"},
      {too_large, "installed cursor theme exceeds the size limit"},
      {largest, "not a Zor cursor-theme artifact"},  // read, then refused by the decoder
      {saved_as, "installed cursor theme id does not match its filename"},
      {missing, "locate installed cursor theme: No such file or directory (os error 2)"},
      {valid, "ok " + valid},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(c.id), c.expected) << c.id;
  }
}

TEST_F(InstalledThemes, ALoadedThemeStaysAndAFailureIsTriedAgain) {
  const std::string id = unique_id("cached");
  EXPECT_EQ(outcome(id), "locate installed cursor theme: No such file or directory (os error 2)");
  install(small_theme(id), id);
  auto first = load_installed_cursor_theme(id, environment, {});
  ASSERT_TRUE(first) << first.error().detailed();
  std::filesystem::remove(file_of(id));
  auto again = load_installed_cursor_theme(id, environment, {});
  ASSERT_TRUE(again) << again.error().detailed();
  EXPECT_EQ(*again, *first);
  // Even another folder's environment gets the cached theme.
  auto elsewhere = load_installed_cursor_theme(id, MapEnvironment{}, {});
  ASSERT_TRUE(elsewhere);
  EXPECT_EQ(*elsewhere, *first);
}

}  // namespace
}  // namespace zor::driver::cursor
