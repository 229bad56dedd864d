#include "driver/platform-windows/tools/list_apps/list_apps_tool.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "driver/contract/tool_result.h"
#include "driver/platform-windows/win32/installed_apps.h"
#include "platform/sim/desktop.h"
#include "tests/tools/shell_link_writer.h"

namespace zor::driver::platform_windows::tools::list_apps {
namespace {

using namespace std::chrono_literals;
using win32::InstalledAppEntry;

InstalledAppEntry desktop_app(std::string name, std::string target, std::string launch_path,
                              std::optional<std::string> last_used = {}) {
  return {std::move(name), std::move(target), "desktop", std::move(launch_path), std::move(last_used)};
}

InstalledAppEntry uwp_app(std::string name, std::string family, std::string aumid) {
  return {std::move(name), std::move(family), "uwp", "shell:appsFolder\\" + aumid, "2024-01-01T00:00:00Z"};
}

Json running_entry(std::uint32_t pid, Json bundle_id, std::string name, bool active, std::string kind,
                   Json launch_path, Json last_used) {
  return Json{{"pid", pid},           {"bundle_id", bundle_id},     {"name", name},
              {"running", true},      {"active", active},           {"kind", kind},
              {"launch_path", launch_path}, {"last_used", last_used}, {"windows", Json::array()}};
}

std::vector<std::uint32_t> pids_of(const std::vector<Json>& apps) {
  std::vector<std::uint32_t> pids;
  for (const Json& app : apps) pids.push_back(app.at("pid").get<std::uint32_t>());
  return pids;
}

std::vector<std::string> names_of(const std::vector<Json>& apps) {
  std::vector<std::string> names;
  for (const Json& app : apps) names.push_back(app.at("name").get<std::string>());
  return names;
}

const std::unordered_map<std::uint32_t, std::string> kNames = {
    {10, "Notepad.exe"}, {20, "CalculatorApp.exe"}, {30, "tool.exe"}, {40, "tool.exe"}, {50, "runner.exe"}};

TEST(ListAppsFold, EntryShapesAndPackagedMatch) {
  const std::vector<InstalledAppEntry> catalogue = {
      uwp_app("Calculator", "Calc_8w", "Calc_8w!App"),
      desktop_app("Notepad", "C:\\Windows\\notepad.exe", "C:\\Windows\\notepad.exe", "2024-02-01T00:00:00Z"),
      desktop_app("Idle", "C:\\idle.exe", "C:\\idle.exe"),
  };
  const std::vector<RunningProcess> running = {
      {20, "Calc_8w", "calc_8W!app"},  // the AUMID matches ignoring ASCII case
      {10, std::nullopt, std::nullopt},
      {99, std::nullopt, std::nullopt},  // not in the process table
  };
  const auto apps = fold_app_list(running, 10, kNames, catalogue);
  ASSERT_EQ(apps.size(), 4u);
  EXPECT_EQ(apps[0], running_entry(20, "Calc_8w", "Calculator", false, "uwp", "shell:appsFolder\\Calc_8w!App",
                                   "2024-01-01T00:00:00Z"));
  EXPECT_EQ(apps[1], running_entry(10, "C:\\Windows\\notepad.exe", "Notepad", true, "desktop",
                                   "C:\\Windows\\notepad.exe", "2024-02-01T00:00:00Z"));
  EXPECT_EQ(apps[2], running_entry(99, nullptr, "<unknown>", false, "desktop", nullptr, nullptr));
  EXPECT_EQ(apps[3], (Json{{"pid", 0}, {"bundle_id", "C:\\idle.exe"}, {"name", "Idle"}, {"running", false},
                           {"active", false}, {"kind", "desktop"}, {"launch_path", "C:\\idle.exe"},
                           {"last_used", nullptr}, {"windows", Json::array()}}));
  // Key order as published.
  std::vector<std::string> keys;
  for (const auto& [key, value] : apps[3].items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"pid", "bundle_id", "name", "running", "active", "kind", "launch_path",
                                            "last_used", "windows"}));
}

TEST(ListAppsFold, MatchTable) {
  struct Case {
    const char* what;
    std::vector<InstalledAppEntry> catalogue;
    std::vector<RunningProcess> running;
    std::vector<std::string> names;      // every entry's name, in order
    std::vector<std::uint32_t> pids;
  };
  const std::vector<Case> cases = {
      {"an AUMID no entry carries: by executable only, the family name not consulted",
       {uwp_app("Calc", "Calc_8w", "Calc_8w!App"), desktop_app("Calc shortcut", "C:\\c.exe", "C:\\CalculatorApp.exe")},
       {{20, "Calc_8w", "Calc_8w!Other"}},
       {"Calc shortcut", "Calc"},
       {20, 0}},
      {"a family name alone naming one entry",
       {uwp_app("Calc", "Calc_8w", "Calc_8w!App")},
       {{20, "CALC_8W", std::nullopt}},
       {"Calc"},
       {20}},
      {"a family name naming two entries: by executable only",
       {uwp_app("Calc", "Calc_8w", "Calc_8w!App"), uwp_app("Calc2", "calc_8w", "calc_8w!App")},
       {{20, "Calc_8w", std::nullopt}},
       {"CalculatorApp.exe", "Calc", "Calc2"},
       {20, 0, 0}},
      {"two shortcuts to one executable in another case: the later last_used",
       {desktop_app("Newer", "C:\\A\\TOOL.EXE", "C:\\A\\TOOL.EXE", "2024-05-01T09:30:00Z"),
        desktop_app("Older", "C:\\B\\Tool.exe", "C:\\B\\Tool.exe", "2023-12-31T23:59:59Z")},
       {{30, std::nullopt, std::nullopt}},
       {"Newer", "Older"},
       {30, 0}},
      {"equal last_used: the later position",
       {desktop_app("First", "C:\\A\\TOOL.EXE", "C:\\A\\TOOL.EXE", "2024-05-01T09:30:00Z"),
        desktop_app("Second", "C:\\B\\tool.exe", "C:\\B\\tool.exe", "2024-05-01T09:30:00Z")},
       {{30, std::nullopt, std::nullopt}},
       {"Second", "First"},
       {30, 0}},
      {"both absent: the later position",
       {desktop_app("First", "C:\\A\\tool.exe", "C:\\A\\tool.exe"), desktop_app("Second", "C:\\B\\tool.exe", "C:/B/tool.exe")},
       {{30, std::nullopt, std::nullopt}},
       {"Second", "First"},
       {30, 0}},
      {"the only shortcut has arguments: listed apart, the shortcut not running",
       {desktop_app("Runner", "C:\\runner.exe", "C:\\runner.exe --fast")},
       {{50, std::nullopt, std::nullopt}},
       {"runner.exe", "Runner"},
       {50, 0}},
      {"two processes of one application",
       {desktop_app("Tool", "C:\\tool.exe", "C:\\tool.exe")},
       {{30, std::nullopt, std::nullopt}, {40, std::nullopt, std::nullopt}},
       {"Tool", "Tool"},
       {30, 40}},
      {"a uwp entry is never matched by executable",
       {InstalledAppEntry{"Packaged", "P_1", "uwp", "C:\\tool.exe", std::nullopt}},
       {{30, std::nullopt, std::nullopt}},
       {"tool.exe", "Packaged"},
       {30, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto apps = fold_app_list(c.running, 0, kNames, c.catalogue);
    EXPECT_EQ(names_of(apps), c.names);
    EXPECT_EQ(pids_of(apps), c.pids);
    for (const Json& app : apps) {
      EXPECT_EQ(app.at("running").get<bool>(), app.at("pid").get<std::uint32_t>() != 0);
      EXPECT_FALSE(app.at("active").get<bool>());
    }
  }
}

TEST(ListAppsResult, CountLineLinesAndProcesses) {
  std::vector<Json> apps;
  for (std::uint32_t pid : {11u, 12u, 13u}) {
    apps.push_back(running_entry(pid, nullptr, "app" + std::to_string(pid), pid == 12, "desktop", nullptr, nullptr));
  }
  for (int i = 0; i < 40; ++i) {
    apps.push_back(Json{{"pid", 0}, {"bundle_id", "b"}, {"name", "n"}, {"running", false}, {"active", false},
                        {"kind", "desktop"}, {"launch_path", "b"}, {"last_used", nullptr}, {"windows", Json::array()}});
  }
  const auto result = compose_list_apps_result(apps);
  ASSERT_EQ(result.content.size(), 1u);
  EXPECT_EQ(std::get<contract::TextContent>(result.content[0]).text,
            "\u2705 Found 43 app(s): 3 running, 40 installed-not-running.\n- app11 (pid 11)\n- app12 (pid 12)\n- app13 "
            "(pid 13)");
  ASSERT_TRUE(result.structured_content);
  EXPECT_EQ(result.structured_content->at("apps").size(), 43u);
  EXPECT_EQ(result.structured_content->at("processes"),
            (Json::array({Json{{"pid", 11}, {"name", "app11"}}, Json{{"pid", 12}, {"name", "app12"}},
                          Json{{"pid", 13}, {"name", "app13"}}})));
  EXPECT_FALSE(result.is_error.value_or(false));

  // A name that is not a string and a pid that is not a count.
  const auto odd = compose_list_apps_result({Json{{"pid", -4}, {"name", 7}, {"running", true}}});
  EXPECT_EQ(std::get<contract::TextContent>(odd.content[0]).text,
            "\u2705 Found 1 app(s): 1 running, 0 installed-not-running.\n- ? (pid 0)");
}

TEST(ListAppsDefinition, AsPublishedLocally) {
  const auto& definition = list_apps_definition();
  EXPECT_EQ(&definition, &list_apps_definition());
  EXPECT_EQ(definition.name, "list_apps");
  EXPECT_EQ(definition.input_schema.dump(), R"({"type":"object","properties":{},"additionalProperties":false})");
  EXPECT_TRUE(definition.annotations.read_only_hint);
  EXPECT_FALSE(definition.annotations.destructive_hint);
  EXPECT_TRUE(definition.annotations.idempotent_hint);
  EXPECT_FALSE(definition.annotations.open_world_hint);
  // Four paragraphs; the second of seven lines.
  const std::string& text = definition.description;
  std::vector<std::string> paragraphs;
  for (std::size_t at = 0;;) {
    const auto next = text.find("\n\n", at);
    paragraphs.push_back(text.substr(at, next == std::string::npos ? std::string::npos : next - at));
    if (next == std::string::npos) break;
    at = next + 2;
  }
  ASSERT_EQ(paragraphs.size(), 4u);
  EXPECT_EQ(paragraphs[0],
            "List Windows apps \u2014 both currently running and installed-but-not-running \u2014 with per-app state "
            "flags:");
  EXPECT_EQ(std::count(paragraphs[1].begin(), paragraphs[1].end(), '\n'), 6);
  EXPECT_NE(paragraphs[1].find("- kind: `\"desktop\"` for `.exe`-backed apps (resolved from Start-Menu shortcuts) or "
                               "`\"uwp\"` for packaged store apps."),
            std::string::npos);
  EXPECT_TRUE(paragraphs[3].starts_with("Use this for \"is X installed?\" as well as \"is X running?\". For "));
}

// The whole call on a simulated desktop.
struct ListAppsCall : ::testing::Test {
  std::unique_ptr<platform::sim::SimDesktop> load(const Json& fixture) {
    auto desktop = platform::sim::SimDesktop::from_json(fixture);
    EXPECT_TRUE(desktop) << (desktop ? "" : desktop.error());
    return desktop ? std::move(*desktop) : std::make_unique<platform::sim::SimDesktop>();
  }
  ~ListAppsCall() override { EXPECT_TRUE(win32::await_package_scans_idle(60s)); }
  std::shared_ptr<single_flight::SingleFlight> gate =
      std::make_shared<single_flight::SingleFlight>(system_clock(), single_flight::package_scan_hold);
};

TEST_F(ListAppsCall, RunningSetFromTheWindowsAndFoldedCatalogue) {
  const std::string link =
      test_tools::shell_link_hex(test_tools::write_shell_link({.target = u"C:\\Windows\\System32\\notepad.exe"}));
  auto desktop = load(Json::parse(R"({
    "environment": [{"name": "ProgramData", "value": "C:\\PD"}],
    "processes": [
      {"pid": 10, "image": "C:\\Windows\\System32\\notepad.exe"},
      {"pid": 20, "image": "C:\\Apps\\Calc\\CalculatorApp.exe", "package_family_name": "Calc_8w", "aumid": "Calc_8w!App"},
      {"pid": 30, "image": "C:\\Apps\\hidden.exe"},
      {"pid": 40, "image": "C:\\Apps\\guarded.exe", "package_family_name": "Calc_8w", "aumid": "Calc_8w!App",
       "deny_access": true}
    ],
    "windows": [
      {"class": "C", "title": "Calculator", "pid": 20},
      {"class": "N", "title": "a.txt - Notepad", "pid": 10, "foreground": true},
      {"class": "N", "title": "b.txt - Notepad", "pid": 10},
      {"class": "H", "title": "hidden", "pid": 30, "visible": false},
      {"class": "U", "title": "  ", "pid": 30},
      {"class": "N", "title": "c.txt - Notepad", "pid": 10},
      {"class": "G", "title": "Guarded", "pid": 40}
    ],
    "volume": {"drives": [{"letter": "C"}], "entries": [
      {"path": "C:\\PD", "kind": "directory"},
      {"path": "C:\\PD\\Microsoft", "kind": "directory"},
      {"path": "C:\\PD\\Microsoft\\Windows", "kind": "directory"},
      {"path": "C:\\PD\\Microsoft\\Windows\\Start Menu", "kind": "directory"},
      {"path": "C:\\PD\\Microsoft\\Windows\\Start Menu\\Programs", "kind": "directory"},
      {"path": "C:\\PD\\Microsoft\\Windows\\Start Menu\\Programs\\Notepad.lnk", "kind": "file", "content_hex": ")" +
                                  link + R"("}
    ]},
    "packages": [{"family_name": "Calc_8w", "display_name": "Calculator"}]
  })"));
  ListAppsEnv env;
  env.platform = desktop.get();
  env.gate = gate;
  const auto result = ListAppsTool(env).call(core::tool::CallContext{}, Json::object());
  EXPECT_EQ(std::get<contract::TextContent>(result.content[0]).text,
            "\u2705 Found 3 app(s): 3 running, 0 installed-not-running.\n- Calculator (pid 20)\n- Notepad (pid 10)\n- "
            "guarded.exe (pid 40)");
  const Json& apps = result.structured_content->at("apps");
  EXPECT_EQ(apps[0].at("kind"), "uwp");
  EXPECT_EQ(apps[1].at("active"), true);
  EXPECT_EQ(apps[1].at("bundle_id"), "C:\\Windows\\System32\\notepad.exe");
  // The process that cannot be opened has no package identity.
  EXPECT_EQ(apps[2].at("bundle_id"), nullptr);
  EXPECT_EQ(desktop->open_handles(), 0u);
}

TEST_F(ListAppsCall, NoWindowsListsTheCatalogueAlone) {
  auto desktop = load(Json::parse(R"({"packages": [{"family_name": "A_1", "display_name": "Alpha"}]})"));
  ListAppsEnv env;
  env.platform = desktop.get();
  env.gate = gate;
  const auto result = ListAppsTool(env).call(core::tool::CallContext{}, Json::object());
  EXPECT_EQ(std::get<contract::TextContent>(result.content[0]).text,
            "\u2705 Found 1 app(s): 0 running, 1 installed-not-running.");
  EXPECT_EQ(result.structured_content->at("processes"), Json::array());
  EXPECT_EQ(result.structured_content->at("apps")[0].at("pid"), 0);
}

TEST_F(ListAppsCall, AStepThatEndsWithoutAnAnswerListsNothing) {
  auto desktop = load(Json::object());
  ListAppsEnv env;
  env.platform = desktop.get();
  env.collect = [](const ListAppsEnv&) -> std::vector<Json> { throw std::runtime_error("gone"); };
  const auto result = ListAppsTool(env).call(core::tool::CallContext{}, Json{{"ignored", 1}});
  EXPECT_EQ(std::get<contract::TextContent>(result.content[0]).text,
            "\u2705 Found 0 app(s): 0 running, 0 installed-not-running.");
  EXPECT_EQ(*result.structured_content, (Json{{"apps", Json::array()}, {"processes", Json::array()}}));
  EXPECT_FALSE(result.is_error.value_or(false));
}

TEST_F(ListAppsCall, DemoDesktopListsItsPackageShortcutsAndProcesses) {
  auto desktop = load(Json::parse(platform::sim::demo_fixture_text()));
  ListAppsEnv env;
  env.platform = desktop.get();
  env.gate = gate;
  const auto result = ListAppsTool(env).call(core::tool::CallContext{}, Json::object());
  const Json& apps = result.structured_content->at("apps");
  std::vector<std::string> names;
  for (const Json& app : apps) names.push_back(app.at("name").get<std::string>());
  // The calculator's frame belongs to its host process, which the demo
  // gives the identity of the application it hosts: the package is listed
  // running, under the frame's pid. The whiteboard program has no shortcut
  // and goes by its executable's name. The person's Chromium is installed
  // (its Start-menu shortcut) and not running until it is launched.
  EXPECT_EQ(names, (std::vector<std::string>{"Calculator", "Example Browser", "Notepad", "explorer.exe",
                                             "whiteboard.exe", "Paint", "Chromium"}));
  EXPECT_EQ(pids_of(apps), (std::vector<std::uint32_t>{3320, 7344, 5208, 1216, 6644, 0, 0}));
  EXPECT_EQ(apps[0].at("launch_path"), "shell:appsFolder\\Microsoft.WindowsCalculator_8wekyb3d8bbwe!App");
  EXPECT_EQ(apps[6], (Json{{"pid", 0},
                           {"bundle_id", "C:\\Program Files\\Chromium\\Application\\chrome.exe"},
                           {"name", "Chromium"},
                           {"running", false},
                           {"active", false},
                           {"kind", "desktop"},
                           {"launch_path", "C:\\Program Files\\Chromium\\Application\\chrome.exe"},
                           {"last_used", "2024-04-20T08:00:00Z"},
                           {"windows", Json::array()}}));
}

}  // namespace
}  // namespace zor::driver::platform_windows::tools::list_apps
