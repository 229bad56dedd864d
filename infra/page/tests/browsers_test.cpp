// The browser table, the choice of a browser, the port files in the
// desktop's user-data folders (in the program's data folder, a temporary
// folder here) and the link to a browser: a scripted DevTools server for
// one that lets us in, a port nothing listens on for one that does not.

#include "infra/page/browsers.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "infra/page/act.h"
#include "lib/devtools/tests/script_server.h"
#include "platform/host/browser_profiles.h"
#include "tests/support/chromium.h"

namespace zor::infra::page {
namespace {

using namespace std::chrono_literals;

// The program's data folder set to a fresh folder for the test, and put
// back after; this host's own profile folders and LOCALAPPDATA point at
// folders of the test's own, which hold port files of their own.
class ProgramDataFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_data_ = platform::host::program_data_folder();
    std::string pattern = (std::filesystem::temp_directory_path() / "zor-page-data-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    platform::host::set_program_data_folder(root_ / "data");
    for (const char* name : {"LOCALAPPDATA", "XDG_CONFIG_HOME", "HOME"}) {
      if (const char* old = std::getenv(name)) saved_env_.emplace_back(name, old);
      else saved_env_.emplace_back(name, std::nullopt);
    }
    setenv("LOCALAPPDATA", (root_ / "local").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root_ / "xdg").c_str(), 1);
    setenv("HOME", (root_ / "home").c_str(), 1);
  }
  void TearDown() override {
    platform::host::set_program_data_folder(saved_data_);
    for (const auto& [name, value] : saved_env_) {
      if (value) setenv(name.c_str(), value->c_str(), 1);
      else unsetenv(name.c_str());
    }
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  // The row's folder in the program's data folder, made.
  std::filesystem::path folder_of(std::string_view name) {
    auto made = platform::host::make_browser_user_data_folder(find_browser(name)->user_data_dir, root_ / "data");
    EXPECT_TRUE(made.has_value()) << made.error();
    return made.value_or(root_);
  }
  // Writes the row's port file with `text`.
  void port_file(std::string_view name, const std::string& text) { port_file_at(folder_of(name), text); }

  // A port file in `folder`.
  void port_file_at(const std::filesystem::path& folder, const std::string& text) {
    std::filesystem::create_directories(folder);
    for (auto at = folder; at != root_; at = at.parent_path()) chmod(at.c_str(), 0700);
    std::ofstream(folder / "DevToolsActivePort", std::ios::binary) << text;
    chmod((folder / "DevToolsActivePort").c_str(), 0600);
  }

  std::optional<std::filesystem::path> saved_data_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_env_;
  std::filesystem::path root_;
};

// The person's browsers keep their profiles in the desktop's folders, which
// the platform layer places in the program's data folder. This host's own
// browser folders ($XDG_CONFIG_HOME/chromium, ~/.config/google-chrome, ...)
// and a LOCALAPPDATA of this host are never read, whatever they hold.
TEST_F(ProgramDataFolder, OnlyTheDesktopsFoldersAreRead) {
  const struct {
    const char* browser;
    const char* host_folder;  // where this host's own browser keeps it
    const char* desktop_folder;
  } rows[] = {{"chromium", "chromium", "Chromium/User Data"},
              {"chrome", "google-chrome", "Google/Chrome/User Data"},
              {"brave", "BraveSoftware/Brave-Browser", "BraveSoftware/Brave-Browser/User Data"},
              {"edge", "microsoft-edge", "Microsoft/Edge/User Data"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.browser);
    port_file_at(root_ / "xdg" / row.host_folder, "9333\n/devtools/browser/xdg\n");
    port_file_at(root_ / "home" / ".config" / row.host_folder, "9334\n/devtools/browser/home\n");
    std::string relative(find_browser(row.browser)->user_data_dir);
    for (char& c : relative) if (c == '\\') c = '/';
    port_file_at(root_ / "local" / relative, "9335\n/devtools/browser/local\n");
    EXPECT_EQ(devtools_endpoint(*find_browser(row.browser)), std::nullopt);
    port_file(row.browser, "9222\n/devtools/browser/demo\n");
    EXPECT_TRUE(std::filesystem::exists(root_ / "data" / "desktop-local-app-data" / row.desktop_folder /
                                        "DevToolsActivePort"));
    EXPECT_EQ(devtools_endpoint(*find_browser(row.browser)), "ws://127.0.0.1:9222/devtools/browser/demo");
  }
  EXPECT_EQ(choose_browser(std::nullopt, nullptr).value()->name, "chrome");
  // Without a data folder nothing is found.
  platform::host::set_program_data_folder(std::nullopt);
  for (const auto& row : rows) EXPECT_EQ(devtools_endpoint(*find_browser(row.browser)), std::nullopt);
  EXPECT_EQ(choose_browser(std::nullopt, nullptr), std::unexpected(no_browser_message()));
}

TEST(BrowserTable, NamesAreCaseSensitiveAndTheMessagesHoldTheirParts) {
  EXPECT_EQ(find_browser("edge")->display_name, "Microsoft Edge");
  EXPECT_EQ(find_browser("Edge"), nullptr);
  EXPECT_EQ(find_browser("chromium")->user_data_dir, "Chromium\\User Data");
  EXPECT_EQ(choose_browser(std::string("Chrome"), nullptr),
            std::unexpected("there's no Chrome to reach here: chrome, edge, brave, chromium"));
  EXPECT_EQ(choose_browser(std::string(" edge"), nullptr),
            std::unexpected("there's no  edge to reach here: chrome, edge, brave, chromium"));
  EXPECT_EQ(no_browser_message(),
            "no browser here lets Vorn in: the person turns it on once in Chrome, Edge or Brave at "
            "chrome://inspect/#remote-debugging (\"Allow remote debugging for this browser instance\"), and the "
            "browser asks them to allow Vorn each time it starts. Safari and Firefox are worked with the other tools");
}

TEST(BrowserWindows, ExplainedAndNoted) {
  const WindowLister listed = [] {
    return std::vector<BrowserWindow>{{"11", "Microsoft Edge", "Allow remote debugging?", 40},
                                      {"12", "Notepad", "notes", 41},
                                      {"13", "MICROSOFT EDGE", "Shop", 42},
                                      {"14", "edge helper", "Helper", 43}};
  };
  const BrowserEntry& edge = *find_browser("edge");
  EXPECT_EQ(explain_with_browser_windows("it failed", listed, edge),
            "it failed. Microsoft Edge is showing \"Allow remote debugging?\" (pid 40, window_id 11), \"Shop\" (pid 42, "
            "window_id 13), \"Helper\" (pid 43, window_id 14): answer it with the computer's other tools, then try "
            "again");
  EXPECT_EQ(explain_with_browser_windows("it failed", listed, *find_browser("brave")), "it failed");
  const WindowLister failing = []() -> std::expected<std::vector<BrowserWindow>, std::string> {
    return std::unexpected(std::string("no desktop"));
  };
  EXPECT_EQ(explain_with_browser_windows("it failed", failing, edge), "it failed");
  std::set<std::string> surfaces = {"1"};
  note_browser_windows(*listed(), edge, surfaces);
  EXPECT_EQ(surfaces, (std::set<std::string>{"1", "11", "13"}));
}

TEST_F(ProgramDataFolder, PortFilesGiveTheirEndpoints) {
  const struct {
    const char* text;
    std::optional<std::string> endpoint;
  } cases[] = {
      {"9222\r\n/devtools/browser/abc\r\n", "ws://127.0.0.1:9222/devtools/browser/abc"},
      {"+9222\n/devtools/browser/abc", "ws://127.0.0.1:9222/devtools/browser/abc"},
      {" 0065535 \n /x \nignored", "ws://127.0.0.1:65535/x"},
      {"65536\n/x\n", std::nullopt},
      {"-1\n/x\n", std::nullopt},
      {"\n/x\n", std::nullopt},
      {"92 22\n/x\n", std::nullopt},
      {"+\n/x\n", std::nullopt},
      {"9222", std::nullopt},
      {"9222\n", std::nullopt},
      {"9222\ndevtools/browser/abc\n", std::nullopt},
      {"9222\n  \n", std::nullopt},
  };
  for (const auto& c : cases) {
    port_file("brave", c.text);
    EXPECT_EQ(devtools_endpoint(*find_browser("brave")), c.endpoint) << c.text;
  }
  std::filesystem::remove(folder_of("brave") / "DevToolsActivePort");
  EXPECT_EQ(devtools_endpoint(*find_browser("brave")), std::nullopt);
  EXPECT_EQ(choose_browser(std::nullopt, nullptr), std::unexpected(no_browser_message()));
}

TEST_F(ProgramDataFolder, TheChoiceTableOrderThenTheLinkedOne) {
  EXPECT_EQ(choose_browser(std::nullopt, nullptr), std::unexpected(no_browser_message()));
  // An explicit name is taken without its port file.
  EXPECT_EQ(*choose_browser(std::string("chromium"), nullptr), find_browser("chromium"));
  port_file("brave", "9333\n/devtools/browser/b\n");
  port_file("edge", "9444\n/devtools/browser/e\n");
  EXPECT_EQ(*choose_browser(std::nullopt, nullptr), find_browser("edge"));

  devtools::testing::ScriptServer server([](const Json& c) { return std::vector{devtools::testing::reply(c)}; });
  const std::string endpoint = server.endpoint();
  const std::string path = endpoint.substr(endpoint.find('/', 5));
  port_file("brave", std::to_string(server.port()) + "\n" + path + "\n");
  PageState state;
  auto link = browser_link(state, *find_browser("brave"), nullptr, PageWait{});
  ASSERT_TRUE(link.has_value()) << link.error();
  EXPECT_EQ(state.find_link("brave"), *link);
  // Chrome appears; the linked Brave is still the choice, and its link is
  // reused without the port file.
  port_file("chrome", "9555\n/devtools/browser/c\n");
  EXPECT_EQ(*choose_browser(std::nullopt, &state), find_browser("brave"));
  port_file("brave", "garbage");
  EXPECT_EQ(browser_link(state, *find_browser("brave"), nullptr, PageWait{}), link);
  // Once the link is dropped (the browser quit), the choice is made afresh.
  state.remove_link("brave");
  EXPECT_EQ(*choose_browser(std::nullopt, &state), find_browser("chrome"));
}

TEST_F(ProgramDataFolder, ABrowserThatDoesNotLetUsIn) {
  // A port nothing listens on: the connection is refused.
  std::uint16_t port = 0;
  {
    boost::asio::io_context context;
    boost::asio::ip::tcp::acceptor closed(context, {boost::asio::ip::make_address("127.0.0.1"), 0});
    port = closed.local_endpoint().port();
  }
  port_file("edge", std::to_string(port) + "\n/devtools/browser/e\n");
  PageState state;
  const WindowLister windows = [] {
    return std::vector<BrowserWindow>{{"77", "Microsoft Edge", "Allow remote debugging?", 9}};
  };
  auto link = browser_link(state, *find_browser("edge"), windows, PageWait{});
  ASSERT_FALSE(link.has_value());
  const std::string start = "Microsoft Edge didn't let Vorn in (";
  EXPECT_EQ(link.error().substr(0, start.size()), start);
  EXPECT_TRUE(link.error().ends_with(
      "): the person allows it when the browser asks, or turns remote debugging on at "
      "chrome://inspect/#remote-debugging. Microsoft Edge is showing \"Allow remote debugging?\" (pid 9, window_id "
      "77): answer it with the computer's other tools, then try again"))
      << link.error();
  EXPECT_EQ(state.find_link("edge"), nullptr);
  EXPECT_EQ(browser_link(state, *find_browser("chrome"), windows, PageWait{}),
            std::unexpected(no_browser_message()));
}

// Debian's Chromium with its profile where the chromium row looks for it:
// found, linked, and once it quits, its link dropped by the failing call.
TEST_F(ProgramDataFolder, ARealChromiumOnTheDesktopsFolder) {
  if (!testing::Chromium::installed()) {
    GTEST_SKIP() << "Chromium is not installed (scripts/setup.sh installs it)";
  }
  const auto profile = folder_of("chromium");
  auto browser = testing::Chromium::start("MAP * ~NOTFOUND", profile);
  ASSERT_TRUE(browser.has_value()) << "Chromium did not announce its DevTools endpoint";
  EXPECT_EQ(devtools_endpoint(*find_browser("chromium")), browser->endpoint());
  PageState state;
  EXPECT_EQ(*choose_browser(std::nullopt, &state), find_browser("chromium"));
  auto link = browser_link(state, *find_browser("chromium"), nullptr, PageWait{});
  ASSERT_TRUE(link.has_value()) << link.error();
  auto opened = run_page_call(state, *link, "chromium", std::nullopt, "evaluate",
                              page_act({.action = "evaluate", .value = "1 + 1"}), PageWait{});
  ASSERT_TRUE(opened.has_value()) << opened.error().message;
  EXPECT_EQ((*opened)["structuredContent"]["value"], 2);
  browser->kill_now();
  auto after = run_page_call(state, *link, "chromium", std::nullopt, "evaluate",
                             page_act({.action = "evaluate", .value = "1 + 1"}), PageWait{});
  ASSERT_FALSE(after.has_value());
  EXPECT_EQ(after.error().form, PageFailure::Form::web_page) << after.error().message;
  EXPECT_EQ(state.find_link("chromium"), nullptr);
}

}  // namespace
}  // namespace zor::infra::page
