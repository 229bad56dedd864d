// The person's own browser on the simulated desktop: Debian's Chromium on
// this host, started only when launched, shown as it reports itself, with
// remote debugging as the desktop's setting says, and gone from the desktop
// as soon as it ends.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "platform/accessibility.h"
#include "platform/host/browser_profiles.h"
#include "platform/host/trusted_chromium.h"
#include "platform/sim/desktop.h"
#include "platform/sim/internal/host_browsers.h"
#include "platform/sim/settings.h"
#include "platform/text.h"
#include "tests/support/temp_folder.h"

namespace zor::platform::sim::host_browser_tests {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kChromePath = "C:\\Program Files\\Chromium\\Application\\chrome.exe";
constexpr ControlTypeId kTabItem = 50019;  // UIA_TabItemControlTypeId

// The demo's catalogue entry for the browser, on a small desktop.
std::string fixture_with(bool remote_debugging) {
  return std::string(R"({
    "settings": {"browser_remote_debugging": )") +
         (remote_debugging ? "true" : "false") + R"(},
    "volume": {"drives": [{"letter": "C"}], "entries": [
      {"path": "C:\\Program Files", "kind": "directory"},
      {"path": "C:\\Program Files\\Chromium", "kind": "directory"},
      {"path": "C:\\Program Files\\Chromium\\Application", "kind": "directory"},
      {"path": "C:\\Program Files\\Chromium\\Application\\chrome.exe", "kind": "file"}]},
    "programs": [{"path": "C:\\Program Files\\Chromium\\Application\\chrome.exe",
                  "host_browser": {"rect": [100, 50, 1100, 750]}, "single_instance": true}]
  })";
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The NUL-separated entries of /proc/<pid>/<what>.
std::vector<std::string> proc_entries(pid_t pid, const char* what) {
  const std::string text = read_file(fs::path("/proc") / std::to_string(pid) / what);
  std::vector<std::string> out;
  std::string entry;
  for (const char c : text) {
    if (c == '\0') {
      out.push_back(entry);
      entry.clear();
    } else {
      entry += c;
    }
  }
  return out;
}

// The process runs Debian's browser: it has left the fork for the exec, and
// the exec has set up its arguments (the link to the program changes
// first).
bool runs_chromium(pid_t pid) {
  std::error_code error;
  return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error) == "/usr/lib/chromium/chromium" &&
         !read_file(fs::path("/proc") / std::to_string(pid) / "cmdline").empty();
}

bool process_runs(pid_t pid) {
  const std::string stat = read_file(fs::path("/proc") / std::to_string(pid) / "stat");
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// What a running (or killed) browser keeps in its profile: the port file
// and Chromium's Singleton links.
std::vector<std::string> lock_files(const fs::path& profile) {
  std::vector<std::string> out;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(profile, error)) {
    const std::string name = entry.path().filename().string();
    if (name == "DevToolsActivePort" || name.starts_with("Singleton")) out.push_back(name);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Waits for `check` (a real browser answers in its own time), at most
// `limit`; whether it came true.
bool eventually(const std::function<bool()>& check, std::chrono::milliseconds limit = 20s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!check()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// Pages served on 127.0.0.1 by a thread of the test: path -> HTML.
class LocalPages {
 public:
  explicit LocalPages(std::map<std::string, std::string> pages) : pages_(std::move(pages)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof at;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
        ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&at), &size) != 0) {
      return;
    }
    port_ = ntohs(at.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~LocalPages() {
    done_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    ::close(listener_);
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  void serve() {
    while (!done_) {
      const int peer = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (peer < 0) return;
      std::string request;
      char buffer[4096];
      while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
        const ssize_t got = ::recv(peer, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        request.append(buffer, static_cast<std::size_t>(got));
      }
      const auto start = request.find(' ') + 1;
      const std::string path = request.substr(start, request.find(' ', start) - start);
      const auto found = pages_.find(path);
      const std::string body = found == pages_.end() ? "" : found->second;
      const std::string answer = std::string(found == pages_.end() ? "HTTP/1.1 404 Not Found" : "HTTP/1.1 200 OK") +
                                 "\r\nContent-Type: text/html\r\nConnection: close\r\nContent-Length: " +
                                 std::to_string(body.size()) + "\r\n\r\n" + body;
      (void)::send(peer, answer.data(), answer.size(), MSG_NOSIGNAL);
      ::close(peer);
    }
  }
  std::map<std::string, std::string> pages_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> done_ = false;
  std::thread thread_;
};

// The program's data folder, where the desktop keeps the browser's
// profile, is a folder of the test's own; this host's own configuration
// folder is another, which the browser never touches.
class HostBrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!host::trusted_chromium_binary()) GTEST_SKIP() << "Debian's Chromium is not installed";
    saved_data_ = host::program_data_folder();
    host::set_program_data_folder(data_.path);
    if (const char* before = std::getenv("XDG_CONFIG_HOME")) saved_ = before;
    ::setenv("XDG_CONFIG_HOME", config_.path.c_str(), 1);
  }
  void TearDown() override {
    host::set_program_data_folder(saved_data_);
    if (saved_) {
      ::setenv("XDG_CONFIG_HOME", saved_->c_str(), 1);
    } else {
      ::unsetenv("XDG_CONFIG_HOME");
    }
  }
  fs::path profile() const { return data_.path / "desktop-local-app-data" / "Chromium" / "User Data"; }

  std::unique_ptr<SimDesktop> desktop(bool remote_debugging) {
    auto made = SimDesktop::from_text(fixture_with(remote_debugging), clock_);
    EXPECT_TRUE(made.has_value()) << made.error();
    return made ? std::move(*made) : nullptr;
  }
  // A start as the shell's, answering the pid.
  std::optional<ProcessId> launch(SimDesktop& desktop, const std::u16string& parameters) {
    ShellExecuteRequest request;
    request.mask = shell_execute_mask::no_close_process;
    request.file = utf8_to_utf16(kChromePath);
    if (!parameters.empty()) request.parameters = parameters;
    request.show = 1;
    auto handle = desktop.shell().shell_execute_ex(request);
    if (!handle) {
      ADD_FAILURE() << "the launch failed with " << handle.error().code;
      return std::nullopt;
    }
    if (!*handle) return std::nullopt;
    auto pid = desktop.processes().process_id(*handle);
    (void)desktop.processes().close_handle(*handle);
    if (!pid) return std::nullopt;
    return *pid;
  }
  std::vector<WindowId> windows_of(SimDesktop& desktop, ProcessId pid) {
    std::vector<WindowId> out;
    (void)desktop.windows().enum_top_level([&](WindowId window) {
      const auto owner = desktop.windows().thread_process(window);
      if (owner && owner->process == pid) out.push_back(window);
      return true;
    });
    return out;
  }
  std::u16string title_of(SimDesktop& desktop, WindowId window) {
    auto text = desktop.windows().text(window, 1024);
    return text ? *text : u"";
  }
  // Each element of the window's tree as "Name" or "Name=Value" of the
  // tabs and the address bar.
  std::vector<std::string> tabs_and_address(SimDesktop& desktop, WindowId window) {
    std::vector<std::string> out;
    Accessibility& accessibility = desktop.accessibility();
    const HResult com = accessibility.initialize_com(Apartment::multithreaded);
    {
      auto automation = accessibility.create_automation();
      if (!automation || !*automation) return out;
      auto element = (*automation)->element_from_handle(window);
      auto condition = (*automation)->create_true_condition();
      if (!element || !*element || !condition) return out;
      auto all = (*element)->find_all(tree_scope::descendants, *condition);
      if (!all || !*all) return out;
      const std::int32_t count = (*all)->length().value_or(0);
      for (std::int32_t i = 0; i < count; ++i) {
        auto item = (*all)->element(i);
        if (!item || !*item) continue;
        const auto type = (*item)->current_property(uia_property::control_type);
        const auto name = (*item)->current_property(uia_property::name);
        const auto value = (*item)->current_property(uia_property::value_value);
        const std::int32_t kind = type ? type->as_int32().value_or(0) : 0;
        const std::string text = name && name->as_string() ? utf16_to_utf8(*name->as_string()) : "";
        if (kind == kTabItem) out.push_back("tab " + text);
        if (kind == uia_control_type::edit) {
          out.push_back("address " + (value && value->as_string() ? utf16_to_utf8(*value->as_string()) : ""));
        }
      }
    }
    if (!com.failed()) accessibility.uninitialize_com();
    return out;
  }

  ManualClock clock_;
  testing_support::TempFolder data_{"zor-host-browser-data"};
  testing_support::TempFolder config_{"zor-host-browser-config"};
  std::optional<std::filesystem::path> saved_data_;
  std::optional<std::string> saved_;
};

TEST(HostBrowserAddresses, OnlyWebAddressesReachTheBrowser) {
  struct Case {
    const char* name;
    std::u16string arguments;
    std::vector<std::string> taken;
  };
  const std::string long_address = "http://a/" + std::string(8192 - 9, 'x');
  const Case cases[] = {
      {"nothing", u"", {}},
      {"web addresses and about:blank, in order", u"http://a/ HTTPS://b/c about:blank",
       {"http://a/", "HTTPS://b/c", "about:blank"}},
      {"switches never pass, whatever they say",
       u"--renderer-cmd-prefix=/bin/sh --remote-debugging-port=9222 -incognito http://a/", {"http://a/"}},
      {"other schemes do not pass", u"file:///etc/passwd javascript:alert(1) data:text/html,x chrome://settings", {}},
      {"a quoted address with a space is no address", u"\"http://a/ b\" \"http://c/\"", {"http://c/"}},
      {"a bare scheme is no address", u"http:// https://", {}},
      {"an address at the length limit passes, one byte more does not",
       utf8_to_utf16(long_address + " " + long_address + "y"), {long_address}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(host_browser_addresses(c.arguments), c.taken) << c.name;
  }
  // At most 16.
  std::u16string many;
  for (int i = 0; i < 20; ++i) many += u"http://a/" + utf8_to_utf16(std::to_string(i)) + u" ";
  EXPECT_EQ(host_browser_addresses(many).size(), 16u);
}

TEST(HostBrowserFixture, RefusesAProgramOrSettingItCannotKeep) {
  const std::string program_at = R"({"volume": {"drives": [{"letter": "C"}], "entries": [
      {"path": "C:\\b.exe", "kind": "file"}]}, "programs": [{"path": "C:\\b.exe", )";
  struct Case {
    std::string fixture;
    std::string error;
  };
  const Case cases[] = {
      {program_at + R"("host_browser": {}}]})", "programs[0].host_browser: missing field `rect`"},
      {program_at + R"("host_browser": {"rect": [0, 0, 199, 150]}}]})",
       "programs[0].host_browser.rect: a browser window is at least 200 by 150"},
      {program_at + R"("host_browser": {"rect": [0, 0, 200, 149]}}]})",
       "programs[0].host_browser.rect: a browser window is at least 200 by 150"},
      {program_at + R"("host_browser": {"rect": [0, 0, 200, 150], "path": "/bin/sh"}}]})",
       "programs[0].host_browser: unknown field `path`, expected one of `rect`"},
      {program_at + R"("host_browser": {"rect": [0, 0, 800, 600]}, "children": []}]})",
       "programs[0]: a host browser shows its own windows; no `children`"},
      {R"({"settings": {"browser_remote_debugging": 1}})",
       "settings.browser_remote_debugging: expected a boolean, found an integer"},
      {R"({"settings": {"browser_extension_policy": ""}})",
       "settings.browser_extension_policy: expected a policy's text, found an empty string"},
      {R"({"settings": {"browser_extension_policy": ")" + std::string(4097, 'p') + R"("}})",
       "settings.browser_extension_policy: longer than 4096 bytes"},
      {R"({"settings": {"remote_debugging": true}})",
       "settings: unknown field `remote_debugging`, expected one of `browser_remote_debugging`, "
       "`browser_extension_policy`, `password_prompt_open`"},
  };
  for (const Case& c : cases) {
    auto made = SimDesktop::from_text(c.fixture);
    ASSERT_FALSE(made.has_value()) << c.error;
    EXPECT_EQ(made.error(), c.error);
  }
  // The limits themselves pass.
  auto edge = SimDesktop::from_text(program_at + R"("host_browser": {"rect": [0, 0, 200, 150]}}],
      "settings": {"browser_extension_policy": ")" + std::string(4096, 'p') + R"("}})");
  ASSERT_TRUE(edge.has_value()) << edge.error();
  EXPECT_EQ((*edge)->settings().browser_extension_policy, std::string(4096, 'p'));
  EXPECT_FALSE((*edge)->settings().browser_remote_debugging);
}

// The program's settings file over the demo's own: its members replace the
// section's, what the section refuses is refused, and the file is bounded.
TEST(HostBrowserFixture, ASettingsFileChangesOnlyTheSettingsItNames) {
  testing_support::TempFolder folder("zor-settings-file");
  const auto write = [&](const std::string& text) {
    std::ofstream(folder.path / "settings.json", std::ios::binary) << text;
    return (folder.path / "settings.json").string();
  };
  const Json demo = Json::parse(R"({"settings": {"browser_remote_debugging": true, "password_prompt_open": false},
                                    "desktop": {"rect": [0, 0, 800, 600]}})");
  Json fixture = demo;
  ASSERT_TRUE(apply_settings_file(fixture, write(R"({"browser_remote_debugging": false})")));
  EXPECT_EQ(fixture, Json::parse(R"({"settings": {"browser_remote_debugging": false, "password_prompt_open": false},
                                     "desktop": {"rect": [0, 0, 800, 600]}})"));
  // Exactly the limit passes (spaces after the object), one byte more fails.
  const std::string object = R"({"password_prompt_open": true})";
  fixture = demo;
  ASSERT_TRUE(apply_settings_file(fixture, write(object + std::string(kSettingsFileLimit - object.size(), ' '))));
  EXPECT_EQ(fixture["settings"]["password_prompt_open"], true);
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {object + std::string(kSettingsFileLimit - object.size() + 1, ' '), "is longer than 16384 bytes"},
      {"[]", "is not a JSON object, found an array"},
      {R"({"desktop": {"rect": [0, 0, 1, 1]}})",
       "settings: unknown field `desktop`, expected one of `browser_remote_debugging`, `browser_extension_policy`, "
       "`password_prompt_open`"},
      {R"({"password_prompt_open": "yes"})", "settings.password_prompt_open: expected a boolean, found a string"},
  };
  for (const Case& c : cases) {
    fixture = demo;
    const auto applied = apply_settings_file(fixture, write(c.text));
    ASSERT_FALSE(applied.has_value()) << c.error;
    EXPECT_EQ(applied.error(), c.error);
    EXPECT_EQ(fixture, demo);
  }
  fixture = demo;
  EXPECT_FALSE(apply_settings_file(fixture, (folder.path / "none.json").string()).has_value());
  EXPECT_FALSE(apply_settings_file(fixture, folder.path.string()).has_value());
  EXPECT_EQ(fixture, demo);
}

// Until it is launched the person's browser costs nothing: the demo desktop
// starts no process and makes no folder.
TEST_F(HostBrowserTest, NothingRunsUntilItIsLaunched) {
  auto demo = SimDesktop::from_text(demo_fixture_text(), clock_);
  ASSERT_TRUE(demo.has_value()) << demo.error();
  std::size_t children = 0;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = read_file(entry.path() / "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 2));
    std::string state;
    pid_t parent = 0;
    fields >> state >> parent;
    if (parent == ::getpid() && read_file(entry.path() / "cmdline").find("chromium") != std::string::npos) ++children;
  }
  EXPECT_EQ(children, 0u);
  EXPECT_TRUE(fs::is_empty(data_.path));
}

TEST_F(HostBrowserTest, ItShowsWhatTheBrowserReportsAndListensAsItsSettingSays) {
  LocalPages pages({{"/one", "<!doctype html><title>One</title><script>"
                             "setTimeout(() => { document.title = 'One later'; }, 300)</script>"},
                    {"/two", "<!doctype html><title>Two</title>"}});
  auto desktop = this->desktop(true);
  ASSERT_TRUE(desktop);
  const auto pid = launch(*desktop, utf8_to_utf16("--evil-switch=1 " + pages.url("/one")));
  ASSERT_TRUE(pid.has_value());
  const pid_t host_pid = static_cast<pid_t>(*pid);
  // Its real pid: Debian's binary (once it runs), on the person's profile,
  // with a port of its own and none of the switches the start was given.
  ASSERT_TRUE(eventually([&] { return runs_chromium(host_pid); }));
  const auto arguments = proc_entries(host_pid, "cmdline");
  const fs::path profile = this->profile();
  for (const std::string& wanted : {std::string("--headless=new"), std::string("--remote-debugging-pipe"),
                                    std::string("--remote-debugging-port=0"), "--user-data-dir=" + profile.string(),
                                    std::string("--window-position=100,50"), std::string("--window-size=1000,700"),
                                    std::string("--"), pages.url("/one")}) {
    EXPECT_NE(std::find(arguments.begin(), arguments.end(), wanted), arguments.end()) << wanted << " in " << testing::PrintToString(arguments);
  }
  EXPECT_EQ(std::find(arguments.begin(), arguments.end(), "--evil-switch=1"), arguments.end());
  // Its temporary folder is its own, marked as ours, and so are its home
  // and its configuration and cache folders: none of this host user's.
  fs::path temp;
  std::map<std::string, std::string> folders;
  for (const auto& variable : proc_entries(host_pid, "environ")) {
    if (variable.starts_with("TMPDIR=")) temp = variable.substr(7);
    for (const char* name : {"HOME=", "XDG_CONFIG_HOME=", "XDG_CACHE_HOME="}) {
      if (variable.starts_with(name)) folders[name] = variable.substr(std::string_view(name).size());
    }
  }
  ASSERT_FALSE(temp.empty());
  EXPECT_TRUE(temp.filename().string().starts_with("zor-browser-")) << temp;
  EXPECT_EQ(folders, (std::map<std::string, std::string>{{"HOME=", (temp / "home").string()},
                                                         {"XDG_CACHE_HOME=", (temp / "cache").string()},
                                                         {"XDG_CONFIG_HOME=", (temp / "config").string()}}));
  EXPECT_NE(read_file(temp / ".zor-browser-temp").find("\"browser\":{\"pid\":" + std::to_string(host_pid)),
            std::string::npos);

  // One window at the place its program gives, titled and filled as the
  // browser reports its page, even when the page retitles itself.
  std::vector<WindowId> windows;
  ASSERT_TRUE(eventually([&] {
    windows = windows_of(*desktop, *pid);
    return windows.size() == 1 && title_of(*desktop, windows[0]) == u"One later - Chromium";
  })) << (windows.empty() ? std::string("no window") : utf16_to_utf8(title_of(*desktop, windows[0])));
  const auto rect = desktop->windows().window_rect(windows[0]);
  ASSERT_TRUE(rect.has_value());
  EXPECT_EQ(*rect, (Rect{100, 50, 1100, 750}));
  EXPECT_EQ(tabs_and_address(*desktop, windows[0]),
            (std::vector<std::string>{"tab One later", "address " + pages.url("/one")}));
  // The port file the person's setting makes it write.
  ASSERT_TRUE(eventually([&] { return fs::exists(profile / "DevToolsActivePort"); }));
  EXPECT_FALSE(fs::exists(profile / ".zor-driver-owned-profile.json"));

  // Started again: the running browser takes the address as a new tab.
  EXPECT_EQ(launch(*desktop, utf8_to_utf16(pages.url("/two"))), std::nullopt);
  ASSERT_TRUE(eventually([&] {
    return tabs_and_address(*desktop, windows[0]) ==
           std::vector<std::string>{"tab One later", "tab Two", "address " + pages.url("/two")};
  })) << testing::PrintToString(tabs_and_address(*desktop, windows[0]));
  EXPECT_EQ(title_of(*desktop, windows[0]), u"Two - Chromium");
  EXPECT_EQ(windows_of(*desktop, *pid).size(), 1u);

  EXPECT_EQ(lock_files(profile),
            (std::vector<std::string>{"DevToolsActivePort", "SingletonCookie", "SingletonLock", "SingletonSocket"}));

  // Ended on the desktop: it leaves the desktop at once; the browser itself
  // closes as a person's close does (within its 3 s bound), so its profile
  // keeps its data and no lock or port file; its folder goes.
  auto handle = desktop->processes().open_process(*pid, process_access::terminate);
  ASSERT_TRUE(handle.has_value());
  const auto asked = std::chrono::steady_clock::now();
  ASSERT_TRUE(desktop->processes().terminate_process(*handle, 1).has_value());
  (void)desktop->processes().close_handle(*handle);
  EXPECT_TRUE(windows_of(*desktop, *pid).empty());
  EXPECT_TRUE(eventually([&] { return !process_runs(host_pid); }));
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 3s);
  EXPECT_TRUE(eventually([&] { return !fs::exists(temp); }));
  EXPECT_TRUE(eventually([&] { return lock_files(profile).empty(); })) << testing::PrintToString(lock_files(profile));
  EXPECT_TRUE(fs::exists(profile / "Local State"));
  // This host's own configuration folder was never touched.
  EXPECT_TRUE(fs::is_empty(config_.path));
}

TEST_F(HostBrowserTest, WithTheSettingOffThereIsNoPortAndAKilledBrowserLeavesTheDesktopAtOnce) {
  auto desktop = this->desktop(false);
  ASSERT_TRUE(desktop);
  const auto pid = launch(*desktop, u"");
  ASSERT_TRUE(pid.has_value());
  const pid_t host_pid = static_cast<pid_t>(*pid);
  std::vector<WindowId> windows;
  ASSERT_TRUE(eventually([&] {
    windows = windows_of(*desktop, *pid);
    return windows.size() == 1 && title_of(*desktop, windows[0]) == u"about:blank - Chromium";
  }));
  ASSERT_TRUE(runs_chromium(host_pid));
  const auto arguments = proc_entries(host_pid, "cmdline");
  EXPECT_TRUE(std::none_of(arguments.begin(), arguments.end(),
                           [](const std::string& a) { return a.starts_with("--remote-debugging-port"); }));
  const fs::path profile = this->profile();
  EXPECT_TRUE(fs::is_directory(profile));
  EXPECT_FALSE(fs::exists(profile / "DevToolsActivePort"));
  fs::path temp;
  for (const auto& variable : proc_entries(host_pid, "environ")) {
    if (variable.starts_with("TMPDIR=")) temp = variable.substr(7);
  }
  ASSERT_FALSE(temp.empty());

  // Killed from outside: the desktop hears of it within a second, and the
  // locks it left in its profile go.
  ASSERT_TRUE(eventually([&] { return fs::is_symlink(profile / "SingletonLock"); }));
  ASSERT_EQ(::kill(host_pid, SIGKILL), 0);
  const auto killed = std::chrono::steady_clock::now();
  ASSERT_TRUE(eventually([&] { return windows_of(*desktop, *pid).empty(); }, 5s));
  EXPECT_LT(std::chrono::steady_clock::now() - killed, 1s);
  auto snapshot = desktop->processes().process_snapshot();
  ASSERT_TRUE(snapshot.has_value());
  EXPECT_TRUE(std::none_of(snapshot->begin(), snapshot->end(), [&](const ProcessEntry& e) { return e.pid == *pid; }));
  EXPECT_TRUE(eventually([&] { return !fs::exists(temp); }));
  EXPECT_TRUE(eventually([&] { return lock_files(profile).empty(); })) << testing::PrintToString(lock_files(profile));
}

// The desktop's end closes the browser as a person's close does: its
// profile keeps no lock and no port file.
TEST_F(HostBrowserTest, TheBrowserEndsWithTheDesktop) {
  auto desktop = this->desktop(true);
  ASSERT_TRUE(desktop);
  const auto pid = launch(*desktop, u"");
  ASSERT_TRUE(pid.has_value());
  ASSERT_TRUE(eventually([&] { return !windows_of(*desktop, *pid).empty(); }));
  ASSERT_TRUE(eventually([&] { return fs::exists(profile() / "DevToolsActivePort"); }));
  const auto ending = std::chrono::steady_clock::now();
  desktop.reset();
  // Its end waits for the browser, 3 s at most (then it is killed).
  EXPECT_LT(std::chrono::steady_clock::now() - ending, 5s);
  EXPECT_FALSE(process_runs(static_cast<pid_t>(*pid)));
  EXPECT_EQ(lock_files(profile()), std::vector<std::string>{});
  EXPECT_TRUE(fs::exists(profile() / "Local State"));
}

// Ended on the desktop, the browser goes from it at once and closes in the
// background; a start right after waits for that close, so the new browser
// gets the profile and shows its window.
TEST_F(HostBrowserTest, AStartRightAfterAnEndWaitsForTheClose) {
  auto desktop = this->desktop(true);
  ASSERT_TRUE(desktop);
  const auto first = launch(*desktop, u"");
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(eventually([&] { return !windows_of(*desktop, *first).empty(); }));
  auto handle = desktop->processes().open_process(*first, process_access::terminate);
  ASSERT_TRUE(handle.has_value());
  ASSERT_TRUE(desktop->processes().terminate_process(*handle, 1).has_value());
  (void)desktop->processes().close_handle(*handle);
  const auto second = launch(*desktop, u"");
  ASSERT_TRUE(second.has_value());
  EXPECT_FALSE(process_runs(static_cast<pid_t>(*first)));
  ASSERT_TRUE(eventually([&] { return windows_of(*desktop, *second).size() == 1; }));
  const auto held = host::read_browser_profile_lock(profile());
  ASSERT_TRUE(held.has_value());
  EXPECT_EQ(held->pid, static_cast<pid_t>(*second));
}

// Two desktops of one data folder (two programs): the second start finds the
// profile held, and that browser ends at once, before it shows a window;
// what the first browser keeps in the profile stays, until it ends.
TEST_F(HostBrowserTest, ABrowserThatEndsBeforeItShowsAWindowLeavesTheOtherOnesProfileAlone) {
  auto first = this->desktop(true);
  auto second = this->desktop(true);
  ASSERT_TRUE(first && second);
  const auto pid = launch(*first, u"");
  ASSERT_TRUE(pid.has_value());
  ASSERT_TRUE(eventually([&] { return !windows_of(*first, *pid).empty(); }));
  ASSERT_TRUE(eventually([&] { return fs::exists(profile() / "DevToolsActivePort"); }));
  const std::string port_file = read_file(profile() / "DevToolsActivePort");
  const auto held = host::read_browser_profile_lock(profile());
  ASSERT_TRUE(held.has_value());
  EXPECT_EQ(held->pid, static_cast<pid_t>(*pid));

  const auto other = launch(*second, u"");
  ASSERT_TRUE(other.has_value());
  ASSERT_TRUE(eventually([&] { return !process_runs(static_cast<pid_t>(*other)); }));
  ASSERT_TRUE(eventually([&] {
    auto snapshot = second->processes().process_snapshot();
    return snapshot && std::none_of(snapshot->begin(), snapshot->end(), [&](const ProcessEntry& e) { return e.pid == *other; });
  }));
  EXPECT_TRUE(windows_of(*second, *other).empty());
  second.reset();
  EXPECT_EQ(read_file(profile() / "DevToolsActivePort"), port_file);
  EXPECT_EQ(host::read_browser_profile_lock(profile()), held);
  EXPECT_EQ(windows_of(*first, *pid).size(), 1u);

  first.reset();
  EXPECT_EQ(lock_files(profile()), std::vector<std::string>{});
}

}  // namespace
}  // namespace zor::platform::sim::host_browser_tests
