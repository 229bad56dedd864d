// The file view's helpers: the shown name, the bounded head read over this
// host's files, and text recognition of a head that may end mid-character.
#include "infra/device-agent/shared/views.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace zor::infra::device_agent::shared {
namespace {

std::expected<std::string, std::error_code> head_of_file_with(const std::string& content) {
  const auto path = std::filesystem::path(::testing::TempDir()) / "views_head";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
  }
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);  // NOLINT(cppcoreguidelines-pro-type-vararg)
  EXPECT_GE(descriptor, 0);
  auto head = read_file_head(descriptor);
  // The read closed it.
  EXPECT_EQ(::fcntl(descriptor, F_GETFD), -1);  // NOLINT(cppcoreguidelines-pro-type-vararg)
  std::filesystem::remove(path);
  return head;
}

TEST(FileViews, DisplayName) {
  EXPECT_EQ(file_display_name("C:/Users/me/a.txt"), "a.txt");
  EXPECT_EQ(file_display_name("C:/Users/me/docs//"), "docs");
  EXPECT_EQ(file_display_name("C:\\Users\\me\\b.pdf"), "b.pdf");
  EXPECT_EQ(file_display_name("C:/"), "");
  EXPECT_EQ(file_display_name("name"), "name");
}

TEST(FileViews, HeadReadStopsAtItsBound) {
  const auto over = head_of_file_with(std::string(512001, 'x'));
  ASSERT_TRUE(over.has_value());
  EXPECT_EQ(over->size(), 512000u);
  const auto at = head_of_file_with(std::string(512000, 'y'));
  ASSERT_TRUE(at.has_value());
  EXPECT_EQ(at->size(), 512000u);
  const auto empty = head_of_file_with("");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
  // A folder's descriptor opens but does not read.
  const int folder = ::open(::testing::TempDir().c_str(), O_RDONLY | O_CLOEXEC);  // NOLINT
  ASSERT_GE(folder, 0);
  const auto failed = read_file_head(folder);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().value(), EISDIR);
}

TEST(FileViews, HeadAsText) {
  // 600,000 bytes of "€" (three bytes each) after one "a": the 512,000th
  // byte falls inside a character, which is left out.
  std::string euro_file = "a";
  while (euro_file.size() < 600000) euro_file += "\xE2\x82\xAC";
  const std::string head = euro_file.substr(0, 512000);
  const auto text = head_as_text(head, euro_file.size());
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(text->size(), 511999u);
  EXPECT_EQ(*text, euro_file.substr(0, 511999));
  // The same cut bytes when the whole file was read: not text.
  EXPECT_FALSE(head_as_text(head, 512000).has_value());
  EXPECT_FALSE(head_as_text(head.substr(0, 511999 + 1), 511999 + 1).has_value());

  std::string bad(400000, 'a');
  bad[200000] = '\xFF';
  EXPECT_FALSE(head_as_text(bad, bad.size()).has_value());
  EXPECT_EQ(head_as_text("plain", 5), "plain");
  EXPECT_EQ(head_as_text("", 0), "");

  // A cut read: only a well-formed character cut at the very end is let go.
  const std::string body(511998, 'b');
  const std::pair<std::string, bool> tails[] = {
      {"\xF0\x9F\x98", true},  // a four-byte character cut after three
      {"\xE2\x82", true},       // three bytes, cut after two
      {"\xC3", true},            // the lead of a pair
      {"\xED\xA0", false},      // would be a surrogate
      {"\xE0\x80", false},      // overlong
      {"\xF5\x80", false},      // past U+10FFFF
      {"\x80\x80", false},      // no lead byte
      {"\xFF\x41", false},      // a fault that is not at the end
  };
  for (const auto& [tail, kept] : tails) {
    const auto result = head_as_text(body + tail, 600000);
    ASSERT_EQ(result.has_value(), kept) << testing::PrintToString(tail);
    if (kept) {
      EXPECT_EQ(*result, body);
    }
  }
}

}  // namespace
}  // namespace zor::infra::device_agent::shared
