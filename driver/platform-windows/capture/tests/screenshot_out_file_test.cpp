#include "driver/platform-windows/capture/screenshot_out_file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/sim/desktop.h"

namespace zor::driver::platform_windows::capture {
namespace {

using platform::sim::SimDesktop;

constexpr const char* kOutFileFixture = R"({
  "volume": {
    "drives": [{"letter": "C"}],
    "entries": [
      {"path": "C:\\Users", "kind": "directory"},
      {"path": "C:\\Users\\Ana", "kind": "directory"},
      {"path": "C:\\Users\\Ana\\Shots", "kind": "directory"},
      {"path": "C:\\Users\\Ana\\Shots\\old.png", "kind": "file", "content": "old"},
      {"path": "C:\\Users\\Ana\\Secret", "kind": "directory"},
      {"path": "C:\\Users\\Ana\\Secret\\keys.txt", "kind": "file", "content": "keys"},
      {"path": "C:\\Users\\Ana\\private", "kind": "directory", "error": 5},
      {"path": "C:\\Users\\Ana\\out", "kind": "directory_symlink", "target": "Shots"}
    ]
  }})";

const std::vector<std::uint8_t> kPng = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 1, 2, 3};

std::string as_text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::unique_ptr<SimDesktop> out_file_desktop() {
  auto desktop = SimDesktop::from_text(kOutFileFixture);
  EXPECT_TRUE(desktop.has_value()) << (desktop ? "" : desktop.error());
  return desktop ? std::move(*desktop) : nullptr;
}

core::tool::CallContext confirmed(std::optional<std::string> path) {
  core::tool::CallContext context;
  context.confirmed_path = std::move(path);
  return context;
}

TEST(ScreenshotOutFile, WritesTheWholePictureAtTheConfirmedPathOnly) {
  const struct {
    const char* what;
    const char* path;
    const char16_t* stored;
  } cases[] = {
      {"a new file", "\\\\?\\C:\\Users\\Ana\\Shots\\new.png", u"C:\\Users\\Ana\\Shots\\new.png"},
      {"replacing a file", "\\\\?\\C:\\Users\\Ana\\Shots\\old.png", u"C:\\Users\\Ana\\Shots\\old.png"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto desktop = out_file_desktop();
    ASSERT_TRUE(desktop);
    auto written = write_screenshot_out_file(*desktop, confirmed(c.path), kPng);
    ASSERT_TRUE(written.has_value()) << written.error();
    EXPECT_EQ(*written, c.path);
    EXPECT_EQ(desktop->file_content(c.stored), as_text(kPng));
  }
}

TEST(ScreenshotOutFile, RefusesWithoutAConfirmedPathAndWritesNothing) {
  for (const std::optional<std::string>& path : {std::optional<std::string>{}, std::optional<std::string>{""}}) {
    auto desktop = out_file_desktop();
    ASSERT_TRUE(desktop);
    auto written = write_screenshot_out_file(*desktop, confirmed(path), kPng);
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error(), "screenshot_out_file needs a confirmed output path");
    EXPECT_EQ(desktop->file_content(u"C:\\Users\\Ana\\Shots\\old.png"), "old");
  }
}

// The confirmation settled a path; a link put in its way since then would
// take the picture elsewhere, so nothing is written.
TEST(ScreenshotOutFile, RefusesAPathThatALinkNowLeadsElsewhere) {
  const std::string moved = "screenshot_out_file no longer resolves to the output path that was confirmed";
  {
    SCOPED_TRACE("the confirmed file's name is now a link to another file");
    auto desktop = out_file_desktop();
    ASSERT_TRUE(desktop);
    ASSERT_TRUE(desktop->add_entry(Json{{"path", "C:\\Users\\Ana\\Shots\\shot.png"},
                                        {"kind", "file_symlink"},
                                        {"target", "C:\\Users\\Ana\\Secret\\keys.txt"}}));
    auto written = write_screenshot_out_file(*desktop, confirmed("\\\\?\\C:\\Users\\Ana\\Shots\\shot.png"), kPng);
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error(), moved);
    EXPECT_EQ(desktop->file_content(u"C:\\Users\\Ana\\Secret\\keys.txt"), "keys");
  }
  {
    SCOPED_TRACE("the confirmed file's name is now a broken link");
    auto desktop = out_file_desktop();
    ASSERT_TRUE(desktop);
    ASSERT_TRUE(desktop->add_entry(Json{{"path", "C:\\Users\\Ana\\Shots\\shot.png"},
                                        {"kind", "file_symlink"},
                                        {"target", "C:\\Users\\Ana\\Secret\\none.txt"}}));
    auto written = write_screenshot_out_file(*desktop, confirmed("\\\\?\\C:\\Users\\Ana\\Shots\\shot.png"), kPng);
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error(), moved);
    EXPECT_FALSE(desktop->file_content(u"C:\\Users\\Ana\\Secret\\none.txt").has_value());
  }
  {
    SCOPED_TRACE("a folder on the way was swapped for a link");
    auto desktop = out_file_desktop();
    ASSERT_TRUE(desktop);
    // Confirmed through the link's target at the time: "out" then led to Shots.
    ASSERT_TRUE(desktop->remove_entry(u"C:\\Users\\Ana\\Shots"));
    ASSERT_TRUE(desktop->add_entry(
        Json{{"path", "C:\\Users\\Ana\\Shots"}, {"kind", "directory_symlink"}, {"target", "Secret"}}));
    auto written = write_screenshot_out_file(*desktop, confirmed("\\\\?\\C:\\Users\\Ana\\Shots\\keys.txt"), kPng);
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error(), moved);
    EXPECT_EQ(desktop->file_content(u"C:\\Users\\Ana\\Secret\\keys.txt"), "keys");
  }
}

TEST(ScreenshotOutFile, AFailedWriteAnswersTheSystemsText) {
  auto desktop = out_file_desktop();
  ASSERT_TRUE(desktop);
  // The confirmed path names a folder: the move over it is refused.
  auto written = write_screenshot_out_file(*desktop, confirmed("\\\\?\\C:\\Users\\Ana\\Shots"), kPng);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error(), "Access is denied. (os error 5)");
  EXPECT_EQ(desktop->file_content(u"C:\\Users\\Ana\\Shots\\old.png"), "old");
}

}  // namespace
}  // namespace zor::driver::platform_windows::capture
