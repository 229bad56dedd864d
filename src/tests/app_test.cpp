// The settings file as the device link reads it: the three members with
// their types, and files that are missing, not JSON, not an object, too
// deep or too large reading as the default record (sharing on).
#include "src/app/app.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

namespace zor::app {
namespace {

TEST(AppSettings, TheMembersTheLinkReads) {
  const auto folder = std::filesystem::temp_directory_path() / ("zor-settings-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const auto file = folder / "settings.json";
  struct Case {
    std::string text;
    std::optional<std::string> computer_id;
    std::optional<std::string> shop;
    bool share_internet;
  };
  const Case cases[] = {
      {R"({"shop":"s-1","computer_id":"c-7","folders":[],"share_internet":true})", "c-7", "s-1", true},
      {R"({"shop":null,"computer_id":"c-8","folders":[],"share_internet":false})", "c-8", std::nullopt, false},
      {R"({"computer_id":7,"shop":null,"share_internet":"yes"})", std::nullopt, std::nullopt, true},
      {R"(["computer_id","c-7"])", std::nullopt, std::nullopt, true},
      {R"({"computer_id":"c-7")", std::nullopt, std::nullopt, true},
      {std::string(200, '[') + std::string(200, ']'), std::nullopt, std::nullopt, true},
      {R"({"folders":[],"computer_id":")" + std::string((1u << 20) + 1, 'x') + R"("})", std::nullopt, std::nullopt,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 60));
    std::ofstream(file, std::ios::binary | std::ios::trunc) << c.text;
    const AppSettings read = load_settings(file, "C:/Users/ana");
    EXPECT_EQ(read.computer_id, c.computer_id);
    EXPECT_EQ(read.shop, c.shop);
    EXPECT_EQ(read.share_internet, c.share_internet);
  }
  std::filesystem::remove_all(folder);
  EXPECT_FALSE(load_settings(folder / "settings.json", "C:/Users/ana").computer_id.has_value());
}

}  // namespace
}  // namespace zor::app
