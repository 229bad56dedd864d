// Where this host keeps the desktop's browser user-data folders: the four
// known folders under the configuration folder, the desktop's way of
// comparing the folder's name, and the configuration folder's own rules.

#include "platform/host/browser_profiles.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace zor::platform::host {
namespace {

EnvironmentReader environment_of(std::map<std::string, std::string, std::less<>> values) {
  return [values = std::move(values)](std::string_view name) -> std::optional<std::string> {
    if (auto found = values.find(name); found != values.end()) return found->second;
    return std::nullopt;
  };
}

TEST(BrowserProfileFolders, TheFourFoldersAsTheDesktopNamesThem) {
  const auto environment = environment_of({{"XDG_CONFIG_HOME", "/x/conf"}, {"HOME", "/home/ana"}});
  const struct {
    const char* desktop;
    const char* host;  // empty: none
  } rows[] = {
      {"Google\\Chrome\\User Data", "/x/conf/google-chrome"},
      {"Microsoft\\Edge\\User Data", "/x/conf/microsoft-edge"},
      {"BraveSoftware\\Brave-Browser\\User Data", "/x/conf/BraveSoftware/Brave-Browser"},
      {"Chromium\\User Data", "/x/conf/chromium"},
      // The desktop's comparison: either separator, either case, empty
      // components.
      {"chromium/user data", "/x/conf/chromium"},
      {"\\Google\\\\CHROME\\User Data\\", "/x/conf/google-chrome"},
      // Anything else is none of them.
      {"Chromium", ""},
      {"Chromium\\User Data\\Default", ""},
      {"Chromium\\User Data\\..", ""},
      {"Chromium\\UserData", ""},
      {"Chromium\\User Data ", ""},
      {"Mozilla\\Firefox", ""},
      {"", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.desktop);
    const auto found = browser_user_data_folder(row.desktop, environment);
    if (*row.host == '\0') {
      EXPECT_EQ(found, std::nullopt);
    } else {
      ASSERT_TRUE(found.has_value());
      EXPECT_EQ(found->string(), row.host);
    }
  }
}

TEST(BrowserProfileFolders, TheConfigurationFolder) {
  const struct {
    const char* what;
    std::map<std::string, std::string, std::less<>> variables;
    const char* host;  // empty: none
  } rows[] = {
      {"XDG_CONFIG_HOME", {{"XDG_CONFIG_HOME", "/x/conf"}, {"HOME", "/home/ana"}}, "/x/conf/chromium"},
      {"empty: HOME's", {{"XDG_CONFIG_HOME", ""}, {"HOME", "/home/ana"}}, "/home/ana/.config/chromium"},
      {"relative: HOME's", {{"XDG_CONFIG_HOME", "conf"}, {"HOME", "/home/ana"}}, "/home/ana/.config/chromium"},
      {"unset: HOME's", {{"HOME", "/home/ana"}}, "/home/ana/.config/chromium"},
      {"HOME relative", {{"HOME", "home/ana"}}, ""},
      {"neither", {}, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const auto found = browser_user_data_folder("Chromium\\User Data", environment_of(row.variables));
    if (*row.host == '\0') {
      EXPECT_EQ(found, std::nullopt);
    } else {
      ASSERT_TRUE(found.has_value());
      EXPECT_EQ(found->string(), row.host);
    }
  }
  EXPECT_EQ(browser_user_data_folder("Chromium\\User Data", EnvironmentReader{}), std::nullopt);
}

}  // namespace
}  // namespace zor::platform::host
