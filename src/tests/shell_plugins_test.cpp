// The shell's plug-in commands on a running shell: the open dialog through
// the simulated desktop's scripted dialog (what it was opened with, each kind
// of answer), hostile options refused before any dialog opens, and names
// this shell does not serve.
#include "src/commands/shell_plugins.h"
#include "src/tests/commands_fixture.h"

#include <gtest/gtest.h>

#include <future>

#include "platform/sim/file_dialog.h"

namespace zor::app::commands {
namespace {

namespace pf = ::zor::platform;
namespace web = shell::web;
using namespace std::chrono_literals;
using A = pf::sim::SimDialogAnswer;

struct Plugins {
  Commands c;
  shell::Dialogs dialogs{*c.shell, c.desktop->file_dialog()};
  std::function<void(web::PageCall, web::Reply)> handler = shell_plugins(*c.shell, dialogs);

  std::optional<Answer> call(std::string name, Json args, bool bytes = false, std::string label = "main") {
    auto answered = std::make_shared<std::promise<Answer>>();
    auto once = std::make_shared<std::once_flag>();
    web::Reply reply([answered, once](bool ok, Json value) {
      std::call_once(*once, [&] { answered->set_value(Answer{ok, std::move(value)}); });
    });
    auto future = answered->get_future();
    handler(web::PageCall{.label = std::move(label), .command = std::move(name), .args = std::move(args), .bytes = bytes}, reply);
    if (future.wait_for(10s) != std::future_status::ready) return std::nullopt;
    return future.get();
  }
};

TEST(ShellPlugins, TheOpenDialogAnswersWhatWasPickedInThePagesShape) {
  Plugins p;
  auto& files = p.c.desktop->file_dialog();
  struct Row {
    const char* what;
    Json options;
    A scripted;
    Answer expected;
  };
  const Row rows[] = {
      {"several files", Json{{"multiple", true}}, A::with_paths({u"C:\\Users\\ana\\a.txt", u"C:\\Users\\ana\\b.txt"}),
       Answer{true, Json::array({"C:\\Users\\ana\\a.txt", "C:\\Users\\ana\\b.txt"})}},
      {"one folder", Json{{"directory", true}}, A::with_path(u"C:\\Users\\ana\\Documents"),
       Answer{true, Json("C:\\Users\\ana\\Documents")}},
      {"one file of a multiple dialog is still a list", Json{{"multiple", true}}, A::with_path(u"C:\\x.txt"),
       Answer{true, Json::array({"C:\\x.txt"})}},
      {"cancelled", Json::object(), A::cancel(), Answer{true, Json(nullptr)}},
      {"cancelled, multiple", Json{{"multiple", true}}, A::cancel(), Answer{true, Json(nullptr)}},
      {"a file address", Json::object(), A::with_url("file:///C:/Users/ana/c%20d.txt"),
       Answer{true, Json("C:\\Users\\ana\\c d.txt")}},
      {"not on this computer", Json::object(), A::with_url("https://example.com/x"),
       Commands::failed("the picked file is not on this computer")},
      {"closed without an answer", Json::object(), A::dropped(), Commands::failed("the dialog closed without an answer")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    files.script(row.scripted);
    EXPECT_EQ(p.call("plugin:dialog|open", Json{{"options", row.options}}), row.expected);
  }
  // No `options` at all is a plain one-file dialog.
  files.script(A::with_path(u"C:\\y.txt"));
  EXPECT_EQ(p.call("plugin:dialog|open", Json::object()), (Answer{true, Json("C:\\y.txt")}));

  // What the page asked for reaches the desktop's dialog: the title, the
  // first filter, folders and multiple.
  files.script(A::cancel());
  EXPECT_EQ(p.call("plugin:dialog|open",
                   Json{{"options", {{"directory", true}, {"multiple", true}, {"title", "Folders Vorn may use"},
                                     {"defaultPath", "/Applications"},
                                     {"filters", Json::array({{{"name", "Apps"}, {"extensions", {"app"}}},
                                                              {{"name", "All"}, {"extensions", {"*"}}}})}}}}),
            (Answer{true, Json(nullptr)}));
  const auto opened = files.opened();
  ASSERT_EQ(opened.size(), std::size(rows) + 2);
  EXPECT_TRUE(opened[0].multiple);
  EXPECT_FALSE(opened[0].folders);
  EXPECT_TRUE(opened[1].folders);
  EXPECT_FALSE(opened[1].multiple);
  const pf::OpenFileDialog& last = opened.back();
  EXPECT_EQ(last.title, u"Folders Vorn may use");
  EXPECT_TRUE(last.folders);
  EXPECT_TRUE(last.multiple);
  EXPECT_EQ(last.filter.name, u"Apps");
  EXPECT_EQ(last.filter.extensions, std::vector<std::u16string>{u"app"});
}

TEST(ShellPlugins, HostileOptionsAreRefusedBeforeAnyDialogOpens) {
  Plugins p;
  const std::string prefix = "invalid args `options` for command `open`: ";
  Json filters = Json::array();
  for (int i = 0; i < 33; ++i) filters.push_back({{"name", "f"}, {"extensions", Json::array()}});
  Json extensions = Json::array();
  for (int i = 0; i < 65; ++i) extensions.push_back("e");
  const std::pair<Json, std::string> rows[] = {
      {Json{{"options", "yes"}}, "not an object"},
      {Json{{"options", Json::array()}}, "not an object"},
      {Json{{"options", {{"directory", "yes"}}}}, "`directory` is not a boolean"},
      {Json{{"options", {{"multiple", 1}}}}, "`multiple` is not a boolean"},
      {Json{{"options", {{"title", 5}}}}, "`title` is not a text"},
      {Json{{"options", {{"title", std::string(1025, 'x')}}}}, "`title` is too long"},
      {Json{{"options", {{"title", std::string("\xff\xfe")}}}}, "`title` is too long"},
      {Json{{"options", {{"defaultPath", Json::object()}}}}, "`defaultPath` is not a text"},
      {Json{{"options", {{"filters", Json::object()}}}}, "`filters` is not a list"},
      {Json{{"options", {{"filters", filters}}}}, "too many `filters`"},
      {Json{{"options", {{"filters", Json::array({"Apps"})}}}}, "a filter is not an object"},
      {Json{{"options", {{"filters", Json::array({{{"extensions", {"app"}}}})}}}}, "a filter has no `name`"},
      {Json{{"options", {{"filters", Json::array({{{"name", "Apps"}}})}}}}, "a filter's `extensions` is not a list"},
      {Json{{"options", {{"filters", Json::array({{{"name", "Apps"}, {"extensions", {1}}}})}}}},
       "an extension is not a text"},
      {Json{{"options", {{"filters", Json::array({{{"name", "Apps"}, {"extensions", extensions}}})}}}},
       "too many `extensions`"},
  };
  for (const auto& [args, why] : rows) {
    SCOPED_TRACE(args.dump(-1, ' ', false, Json::error_handler_t::replace));
    EXPECT_EQ(p.call("plugin:dialog|open", args), Commands::failed(prefix + why));
  }
  EXPECT_EQ(p.call("plugin:dialog|open", Json::object(), /*bytes=*/true), Commands::failed(prefix + "not an object"));
  EXPECT_TRUE(p.c.desktop->file_dialog().opened().empty());
}

TEST(ShellPlugins, NamesThisShellDoesNotServeAnswerTheirOwnError) {
  Plugins p;
  for (const char* name : {"plugin:window|set_size", "plugin:window|set_fullscreen", "plugin:window|is_visiblex",
                           "plugin:window|inner_positionx", "plugin:dialog|save", "plugin:dialog|openx"}) {
    const auto got = p.call(name, Json::object());
    EXPECT_EQ(got, Commands::failed(std::string("Command ") + name + " is not served by this shell"))
        << name << ": " << (got ? compact(got->value) : "no answer");
  }
  EXPECT_TRUE(p.c.desktop->file_dialog().opened().empty());
}

// The window queries, of the calling window unless `label` names another.
TEST(ShellPlugins, WindowQueriesAnswerOfTheCallingWindowOrTheNamedOne) {
  Plugins p;
  const auto ok = [](Json value) { return std::optional<Answer>(Answer{true, std::move(value)}); };
  struct Row {
    const char* caller;
    const char* query;
    Json args;
    std::optional<Answer> answer;
  };
  const Row rows[] = {
      {"main", "title", Json::object(), ok("Vorn")},
      {"card", "title", Json::object(), ok("What Vorn is doing")},
      {"card", "title", Json{{"label", "ring"}}, ok("Vorn is working in this window")},
      {"tray", "title", Json{{"label", nullptr}}, ok("Vorn")},
      {"main", "is_decorated", Json::object(), ok(true)},
      {"tray", "is_decorated", Json::object(), ok(false)},
      {"main", "is_resizable", Json::object(), ok(true)},
      {"card", "is_resizable", Json::object(), ok(false)},
      {"main", "is_maximizable", Json::object(), ok(true)},
      {"main", "is_minimizable", Json::object(), ok(true)},
      {"main", "is_closable", Json::object(), ok(true)},
      {"card", "is_visible", Json::object(), ok(false)},
      {"card", "is_minimized", Json::object(), ok(false)},
      {"main", "is_enabled", Json::object(), ok(true)},
      {"card", "is_focused", Json::object(), ok(false)},
      {"main", "scale_factor", Json::object(), ok(1.0)},
      {"tray", "outer_size", Json::object(), ok(Json{{"width", 300}, {"height", 270}})},
      {"main", "get_all_windows", Json::object(), ok(Json::array({"main", "card", "ring", "aura", "tray"}))},
      {"main", "title", Json{{"label", "other"}}, Commands::failed("window not found")},
      {"main", "title", Json{{"label", 5}},
       Commands::failed("invalid args `label` for command `title`: invalid type: expected a string")},
      {"main", "title", Json::array(), Commands::failed("invalid args `label` for command `title`: not an object")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.caller) + " " + row.query + " " + row.args.dump());
    EXPECT_EQ(p.call(std::string("plugin:window|") + row.query, row.args, false, row.caller), row.answer);
  }
  // Read from the shell at the time of the call.
  std::promise<bool> moved;
  ASSERT_TRUE(p.c.shell->run_on_main_thread(
      [&] { moved.set_value(p.c.shell->set_position("tray", shell::PhysicalPosition{120, -40}).has_value()); }));
  auto moved_future = moved.get_future();
  ASSERT_EQ(moved_future.wait_for(10s), std::future_status::ready);
  ASSERT_TRUE(moved_future.get());
  EXPECT_EQ(p.call("plugin:window|outer_position", Json::object(), false, "tray"), ok(Json{{"x", 120}, {"y", -40}}));
  // The activity windows stay above others; the main window does not.
  EXPECT_EQ(p.call("plugin:window|is_always_on_top", Json::object(), false, "card"),
            ok(true));
  EXPECT_EQ(p.call("plugin:window|is_always_on_top", Json::object()), ok(false));
  const auto monitor = p.call("plugin:window|primary_monitor", Json::object());
  ASSERT_TRUE(monitor && monitor->ok) << (monitor ? compact(monitor->value) : "no answer");
  EXPECT_EQ(monitor->value["scaleFactor"], 1.0);
  EXPECT_EQ(monitor->value["position"], (Json{{"x", 0}, {"y", 0}}));
  EXPECT_TRUE(monitor->value["size"]["width"].is_number_integer());
  // Every monitor with its work area; the tray window's is the first (it
  // was moved to its top left); the pointer where the desktop has it.
  const auto monitors = p.call("plugin:window|available_monitors", Json::object());
  ASSERT_TRUE(monitors && monitors->ok && monitors->value.is_array() && !monitors->value.empty())
      << (monitors ? compact(monitors->value) : "no answer");
  const Json& first = monitors->value[0];
  EXPECT_EQ(first["position"], monitor->value["position"]);
  EXPECT_EQ(first["size"], monitor->value["size"]);
  EXPECT_LE(first["workArea"]["size"]["height"].get<int>(), first["size"]["height"].get<int>());
  EXPECT_EQ(p.call("plugin:window|current_monitor", Json::object(), false, "tray"), ok(first));
  ASSERT_TRUE(p.c.desktop->input().set_cursor_pos(321, 123));
  EXPECT_EQ(p.call("plugin:window|cursor_position", Json::object()), ok(Json{{"x", 321}, {"y", 123}}));
}

// The window queries the pages' shell interface offers beside those above,
// answered from the desktop at the time of the call: the client area, the
// maximised and full-screen states, the maximise toggle, the system theme
// and the monitor at a point.
TEST(ShellPlugins, TheClientAreaStatesThemeAndTheMonitorAtAPoint) {
  Plugins p;
  const auto ok = [](Json value) { return std::optional<Answer>(Answer{true, std::move(value)}); };
  const auto query = [&](const char* name, const char* caller = "main", Json args = Json::object()) {
    return p.call(std::string("plugin:window|") + name, std::move(args), false, caller);
  };
  const auto on_main = [&](auto change) {
    std::promise<bool> done;
    EXPECT_TRUE(p.c.shell->run_on_main_thread([&] { done.set_value(change()); }));
    auto future = done.get_future();
    EXPECT_EQ(future.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(future.get());
  };
  auto& desktop = *p.c.desktop;
  const pf::WindowId main = *p.c.shell->window_id("main");

  // The client area is where the desktop has it: here the whole window.
  const auto outer = query("outer_position");
  ASSERT_TRUE(outer && outer->ok);
  EXPECT_EQ(query("inner_position"), ok(outer->value));
  EXPECT_EQ(query("inner_size"), ok(Json{{"width", 1180}, {"height", 780}}));
  EXPECT_EQ(query("inner_size", "tray"), ok(Json{{"width", 300}, {"height", 270}}));
  EXPECT_EQ(query("inner_size", "card", Json{{"label", "ring"}}), ok(Json{{"width", 800}, {"height", 600}}));

  // Maximised as the desktop says, and toggled from the drag region of a
  // window that may be maximised; the card may not, and stays as it is.
  EXPECT_EQ(query("is_maximized"), ok(false));
  EXPECT_EQ(query("internal_toggle_maximize"), ok(nullptr));
  EXPECT_TRUE(desktop.windows().is_zoomed(main));
  EXPECT_EQ(query("is_maximized"), ok(true));
  EXPECT_EQ(query("internal_toggle_maximize"), ok(nullptr));
  EXPECT_EQ(query("is_maximized"), ok(false));
  EXPECT_EQ(query("internal_toggle_maximize", "card"), ok(nullptr));
  EXPECT_EQ(query("is_maximized", "card"), ok(false));
  ASSERT_TRUE(desktop.windows().show_window(main, pf::show_window_command::show_maximized));
  EXPECT_EQ(query("is_maximized", "tray", Json{{"label", "main"}}), ok(true));
  ASSERT_TRUE(desktop.windows().show_window(main, pf::show_window_command::restore));

  // A minimised window has no client area.
  ASSERT_TRUE(desktop.set_minimized(main, true));
  EXPECT_EQ(query("inner_size"), ok(Json{{"width", 0}, {"height", 0}}));
  EXPECT_EQ(query("is_maximized"), ok(false));
  ASSERT_TRUE(desktop.set_minimized(main, false));

  // Full screen: a borderless window over its whole monitor; the captioned
  // main window never is.
  EXPECT_EQ(query("is_fullscreen"), ok(false));
  EXPECT_EQ(query("is_fullscreen", "aura"), ok(false));
  const auto monitor = query("primary_monitor");
  ASSERT_TRUE(monitor && monitor->ok);
  const std::int32_t width = monitor->value["size"]["width"].get<std::int32_t>();
  const std::int32_t height = monitor->value["size"]["height"].get<std::int32_t>();
  on_main([&] {
    return p.c.shell->set_position("aura", shell::PhysicalPosition{0, 0}).has_value() &&
           p.c.shell->set_size("aura", shell::PhysicalSize{width, height}).has_value();
  });
  EXPECT_EQ(query("is_fullscreen", "aura"), ok(true));
  EXPECT_EQ(query("is_fullscreen", "main", Json{{"label", "aura"}}), ok(true));
  ASSERT_TRUE(desktop.set_rect(main, pf::Rect{0, 0, width, height}));
  EXPECT_EQ(query("is_fullscreen"), ok(false));

  // The theme the system gives applications: light unless it says dark.
  constexpr std::u16string_view kPersonalize = u"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
  EXPECT_EQ(query("theme"), ok("light"));
  desktop.set_registry_dword(pf::RegistryRoot::current_user, kPersonalize, u"AppsUseLightTheme", 0);
  EXPECT_EQ(query("theme"), ok("dark"));
  EXPECT_EQ(query("theme", "card"), ok("dark"));
  desktop.set_registry_dword(pf::RegistryRoot::current_user, kPersonalize, u"AppsUseLightTheme", 1);
  EXPECT_EQ(query("theme"), ok("light"));

  // Mobile systems' notions: none here.
  EXPECT_EQ(query("activity_name"), ok(nullptr));
  EXPECT_EQ(query("scene_identifier", "tray"), ok(nullptr));
  EXPECT_EQ(query("activity_name", "main", Json{{"label", "other"}}), Commands::failed("window not found"));

  // The monitor at a point, as available_monitors has it; off every monitor
  // null (MONITOR_DEFAULTTONULL).
  const auto monitors = query("available_monitors");
  ASSERT_TRUE(monitors && monitors->ok && !monitors->value.empty());
  const Json& first = monitors->value[0];
  struct Row {
    Json args;
    std::optional<Answer> answer;
  };
  const std::string bad = "invalid args `x`, `y` for command `monitor_from_point`: expected two finite numbers";
  const Row rows[] = {
      {Json{{"x", 10}, {"y", 10}}, ok(first)},
      {Json{{"x", 10.75}, {"y", 0.5}}, ok(first)},
      {Json{{"x", width - 1}, {"y", height - 1}}, ok(first)},
      {Json{{"x", -0.5}, {"y", 10}}, ok(nullptr)},
      {Json{{"x", -50000}, {"y", -50000}}, ok(nullptr)},
      {Json{{"x", 1e300}, {"y", -1e300}}, ok(nullptr)},
      {Json{{"x", 10}}, Commands::failed(bad)},
      {Json{{"x", "10"}, {"y", 10}}, Commands::failed(bad)},
      {Json{{"x", true}, {"y", 10}}, Commands::failed(bad)},
      {Json::array({10, 10}), Commands::failed(bad)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args.dump());
    EXPECT_EQ(query("monitor_from_point", "card", row.args), row.answer);
  }
  EXPECT_EQ(p.call("plugin:window|monitor_from_point", Json::object(), /*bytes=*/true), Commands::failed(bad));
}

}  // namespace
}  // namespace zor::app::commands
