// The installed-application catalogue and list_apps on a simulated desktop
// with 1,000 Start-menu shortcuts (real shortcut files, 700 for all users in
// 20 subfolders, 300 for the current user, one in ten with arguments) and
// 300 installed packages, 40 running processes with windows.
//
//   BM_CatalogueWithoutPackageWait  the Start-menu scan inside its
//                                   apartment and the join with the 300
//                                   packaged entries handed over directly
//                                   (the package thread and its wait left
//                                   out)
//   BM_ListAppsCall                 the whole call as the program makes it:
//                                   the blocking step, the running set, the
//                                   snapshot, the catalogue with the package
//                                   scan on its own thread, the identity
//                                   probes and the fold
//
// Target: under 100 ms a call, the package wait excluded.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "common/json.h"
#include "driver/platform-windows/tools/list_apps/list_apps_tool.h"
#include "driver/platform-windows/win32/installed_apps.h"
#include "driver/platform-windows/win32/start_menu.h"
#include "platform/sim/desktop.h"
#include "platform/text.h"
#include "tests/tools/shell_link_writer.h"

namespace {

using zor::Json;
namespace list_apps = zor::driver::platform_windows::tools::list_apps;
namespace win32 = zor::driver::platform_windows::win32;
namespace platform = zor::platform;

constexpr int kAllUsersShortcuts = 700;
constexpr int kCurrentUserShortcuts = 300;
constexpr int kPackages = 300;
constexpr int kRunning = 40;
constexpr const char* kAllUsers = "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs";
constexpr const char* kCurrentUser = "C:\\Users\\Ana\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs";

Json shortcut(const std::string& path, int n) {
  zor::test_tools::ShellLinkSpec spec;
  spec.target = platform::utf8_to_utf16(fmt::format("C:\\Program Files\\Vendor {}\\app{}.exe", n % 50, n));
  if (n % 10 == 0) spec.arguments = platform::utf8_to_utf16(fmt::format("--profile {}", n));
  return {{"path", path},
          {"kind", "file"},
          {"content_hex", zor::test_tools::shell_link_hex(zor::test_tools::write_shell_link(spec))},
          {"last_write", 133000000000000000ull + static_cast<std::uint64_t>(n) * 10000000ull}};
}

std::unique_ptr<platform::sim::SimDesktop> crowded_desktop() {
  Json entries = Json::array();
  std::string path;
  for (const char* name : {"C:\\ProgramData", "\\Microsoft", "\\Windows", "\\Start Menu", "\\Programs"}) {
    path += name;
    entries.push_back({{"path", path}, {"kind", "directory"}});
  }
  path.clear();
  for (const char* name : {"C:\\Users", "\\Ana", "\\AppData", "\\Roaming", "\\Microsoft", "\\Windows", "\\Start Menu",
                           "\\Programs"}) {
    path += name;
    entries.push_back({{"path", path}, {"kind", "directory"}});
  }
  for (int f = 0; f < 20; ++f) entries.push_back({{"path", fmt::format("{}\\Group {}", kAllUsers, f)}, {"kind", "directory"}});
  for (int n = 0; n < kAllUsersShortcuts; ++n) {
    entries.push_back(shortcut(fmt::format("{}\\Group {}\\App {}.lnk", kAllUsers, n % 20, n), n));
  }
  for (int n = 0; n < kCurrentUserShortcuts; ++n) {
    entries.push_back(shortcut(fmt::format("{}\\Mine {}.lnk", kCurrentUser, n), kAllUsersShortcuts + n));
  }
  Json packages = Json::array();
  for (int p = 0; p < kPackages; ++p) {
    packages.push_back({{"family_name", fmt::format("Vendor.App{}_8wekyb3d8bbwe", p)},
                        {"display_name", fmt::format("Packaged app {}", p)}});
  }
  Json processes = Json::array();
  Json windows = Json::array();
  for (int p = 0; p < kRunning; ++p) {
    Json process{{"pid", 1000 + 4 * p}, {"image", fmt::format("C:\\Program Files\\Vendor {}\\app{}.exe", p % 50, p)}};
    if (p % 4 == 0) {
      process["package_family_name"] = fmt::format("Vendor.App{}_8wekyb3d8bbwe", p);
      process["aumid"] = fmt::format("Vendor.App{}_8wekyb3d8bbwe!App", p);
    }
    processes.push_back(process);
    windows.push_back({{"class", "AppWindow"}, {"title", fmt::format("Window {}", p)}, {"pid", 1000 + 4 * p}});
  }
  const Json fixture{{"environment", Json::array({Json{{"name", "ProgramData"}, {"value", "C:\\ProgramData"}},
                                                  Json{{"name", "APPDATA"}, {"value", "C:\\Users\\Ana\\AppData\\Roaming"}}})},
                     {"processes", processes},
                     {"windows", windows},
                     {"volume", {{"drives", Json::array({Json{{"letter", "C"}}})}, {"entries", entries}}},
                     {"packages", packages}};
  auto loaded = platform::sim::SimDesktop::from_json(fixture);
  if (!loaded) {
    std::fprintf(stderr, "fixture: %s\n", loaded.error().c_str());
    std::abort();
  }
  return std::move(*loaded);
}

void BM_CatalogueWithoutPackageWait(benchmark::State& state) {
  const auto desktop = crowded_desktop();
  const auto packaged = win32::installed_package_entries(*desktop);
  if (packaged.size() != static_cast<std::size_t>(kPackages)) state.SkipWithError("packages missing");
  (void)desktop->accessibility().initialize_com(platform::Apartment::single_threaded);
  for (auto _ : state) {
    std::vector<win32::InstalledAppEntry> start_menu;
    (void)desktop->accessibility().initialize_com(platform::Apartment::single_threaded);
    for (const auto& folder : win32::start_menu_folders(*desktop)) {
      (void)win32::scan_start_menu_folder(*desktop, folder, start_menu);
    }
    desktop->accessibility().uninitialize_com();
    auto joined = win32::join_installed_apps(std::move(start_menu), packaged);
    if (joined.size() != static_cast<std::size_t>(kAllUsersShortcuts + kCurrentUserShortcuts + kPackages)) {
      state.SkipWithError("unexpected catalogue size");
    }
    benchmark::DoNotOptimize(joined);
  }
  desktop->accessibility().uninitialize_com();
}
BENCHMARK(BM_CatalogueWithoutPackageWait)->Unit(benchmark::kMillisecond);

void BM_ListAppsCall(benchmark::State& state) {
  const auto desktop = crowded_desktop();
  list_apps::ListAppsEnv env;
  env.platform = desktop.get();
  env.gate = std::make_shared<zor::single_flight::SingleFlight>(
      zor::system_clock(), zor::single_flight::package_scan_hold);
  const list_apps::ListAppsTool tool(env);
  for (auto _ : state) {
    auto result = tool.call({}, Json::object());
    if (result.structured_content->at("apps").size() < static_cast<std::size_t>(kPackages)) {
      state.SkipWithError("the package scan missed its wait");
    }
    benchmark::DoNotOptimize(result);
    (void)win32::await_package_scans_idle(std::chrono::seconds(60));
  }
}
BENCHMARK(BM_ListAppsCall)->Unit(benchmark::kMillisecond);

}  // namespace
