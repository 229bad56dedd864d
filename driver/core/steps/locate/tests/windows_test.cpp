#include "driver/core/steps/locate/windows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/core/pipeline/tests/entry_fixture.h"

namespace zor::driver::core::steps::locate {
namespace {

// The listing tools as a table row scripts them: each answers its content
// or fails with its message; the calls made are kept.
struct ScriptedListings {
  std::expected<Json, std::string> windows = Json{{"windows", Json::array()}};
  std::expected<Json, std::string> apps = Json{{"apps", Json::array()}};
  std::vector<std::string> calls;

  LocateToolCaller caller() {
    return [this](std::string_view tool, Json arguments) -> std::expected<Json, std::string> {
      calls.push_back(std::string(tool) + " " + arguments.dump());
      if (tool != "list_windows") return apps;
      // The listing tool filters by process itself.
      if (!windows || !arguments.contains("pid") || !windows->contains("windows")) return windows;
      Json kept = Json::array();
      for (const Json& window : windows->at("windows")) {
        if (window.is_object() && window.value("pid", Json()) == arguments.at("pid")) kept.push_back(window);
      }
      return Json{{"windows", std::move(kept)}};
    };
  }
};

Json window(std::int64_t pid, std::uint64_t id, const char* app, const char* title, Json on_screen = true,
            Json z = nullptr) {
  Json out = {{"window_id", id}, {"pid", pid}, {"app_name", app}, {"title", title}, {"is_on_screen", on_screen}};
  if (!z.is_null()) out["z_index"] = z;
  return out;
}

std::vector<std::uint64_t> ids(const std::vector<SearchWindow>& rows) {
  std::vector<std::uint64_t> out;
  for (const SearchWindow& row : rows) out.push_back(row.window_id);
  return out;
}

SearchTarget target_of(const char* json) {
  auto parsed = parse_search_target(Json::parse(json));
  EXPECT_TRUE(parsed.has_value()) << json;
  return parsed.value_or(SearchTarget{});
}

TEST(SearchWindows, FiltersAndOrder) {
  ScriptedListings listings;
  listings.windows = Json{{"windows", Json::array({
                                          window(10, 1, " Notepad.exe ", "notes.txt - Notepad", false, 9),
                                          window(10, 2, " Notepad.exe ", "todo.txt - Notepad", true, 2),
                                          window(20, 3, "mail.exe", "Inbox - Mail", true, nullptr),
                                          window(20, 4, "mail.exe", "Drafts - Mail", true, 5),
                                          window(20, 5, "mail.exe", "Outbox - Mail", true, 5),
                                          Json{{"pid", 30}, {"app_name", "x.exe"}},
                                          Json{{"pid", "40"}, {"window_id", 6}, {"app_name", "y.exe"}},
                                          7,
                                      })}};
  struct Case {
    const char* target;
    std::vector<std::uint64_t> ids;
    const char* first_call;
  };
  const std::vector<Case> cases = {
      // Only a title: every window listed, no pid passed.
      {R"({"window":"MAIL"})", {4, 5, 3}, R"(list_windows {"on_screen_only":false})"},
      {R"({"window_id":2})", {2}, R"(list_windows {"on_screen_only":false})"},
      {R"({"app":"notepad"})", {2, 1}, R"(list_windows {"on_screen_only":false})"},
      {R"({"pid":20})", {4, 5, 3}, R"(list_windows {"on_screen_only":false,"pid":20})"},
      {R"({"pid":20,"app":"mail","window":"box"})", {5, 3}, R"(list_windows {"on_screen_only":false,"pid":20})"},
      {R"({"pid":-3})", {}, R"(list_windows {"on_screen_only":false,"pid":-3})"},
      // A window without an id is a row with id 0.
      {R"({"app":"x.exe"})", {0}, R"(list_windows {"on_screen_only":false})"},
  };
  for (const Case& c : cases) {
    listings.calls.clear();
    auto rows = resolve_search_windows_with(listings.caller(), target_of(c.target));
    if (c.ids.empty()) {
      ASSERT_FALSE(rows.has_value()) << c.target;
      EXPECT_EQ(rows.error().message, "no window for pid -3");
    } else {
      ASSERT_TRUE(rows.has_value()) << c.target << ": " << rows.error().message;
      EXPECT_EQ(ids(*rows), c.ids) << c.target;
    }
    ASSERT_FALSE(listings.calls.empty());
    EXPECT_EQ(listings.calls[0], c.first_call) << c.target;
    EXPECT_EQ(listings.calls.size(), 1u) << c.target;
  }
  auto rows = resolve_search_windows_with(listings.caller(), target_of(R"({"app":"x.exe"})"));
  ASSERT_TRUE(rows.has_value());
  EXPECT_EQ((*rows)[0], (SearchWindow{"x.exe", std::nullopt, 30, 0, true}));
}

TEST(SearchWindows, ApplicationsKnownOnlyByTheirListing) {
  ScriptedListings listings;
  listings.windows = Json{{"windows", Json::array({window(6120, 8, "ApplicationFrameHost.exe", "Calculator"),
                                                   window(0, 9, "System", "x"),
                                                   window(77, 10, "b.exe", "B"), window(77, 11, "a.exe", "A"),
                                                   window(78, 12, "a.exe", "A2")})}};
  listings.apps = Json{{"apps", Json::array({
                                    {{"name", "Calculator"}, {"bundle_id", "Microsoft.WindowsCalculator_8wekyb3d8bbwe!App"}, {"pid", 6120}},
                                    {{"name", "Idle"}, {"bundle_id", "idle.app"}, {"pid", 0}},
                                    {{"name", "Ghost"}, {"bundle_id", "ghost.app"}},
                                })}};
  struct Case {
    const char* target;
    std::vector<std::uint64_t> ids;  // empty: refused with `message`
    const char* message;
  };
  const std::vector<Case> cases = {
      {R"({"app":"microsoft.windowscalculator_8wekyb3d8bbwe!app"})", {8}, nullptr},
      {R"({"app":"calcul"})", {8}, nullptr},
      // A bundle id compares whole, and only applications with a pid count.
      {R"({"app":"Microsoft.WindowsCalculator"})", {},
       R"(no window of app "Microsoft.WindowsCalculator" (apps with windows: ApplicationFrameHost.exe, System, a.exe, b.exe))"},
      {R"({"app":"idle.app"})", {},
       R"(no window of app "idle.app" (apps with windows: ApplicationFrameHost.exe, System, a.exe, b.exe))"},
  };
  for (const Case& c : cases) {
    listings.calls.clear();
    auto rows = resolve_search_windows_with(listings.caller(), target_of(c.target));
    if (c.message == nullptr) {
      ASSERT_TRUE(rows.has_value()) << c.target << ": " << rows.error().message;
      EXPECT_EQ(ids(*rows), c.ids) << c.target;
    } else {
      ASSERT_FALSE(rows.has_value()) << c.target;
      EXPECT_EQ(rows.error(), (LocateError{"app_not_found", c.message, std::nullopt})) << c.target;
    }
    ASSERT_EQ(listings.calls.size(), 2u) << c.target;
    EXPECT_EQ(listings.calls[1], "list_apps {}");
  }
  // A failed application listing leaves the fallback empty; an empty desktop
  // has no names.
  listings.apps = std::unexpected("list_apps: busy");
  listings.windows = Json{{"windows", Json::array()}};
  auto empty = resolve_search_windows_with(listings.caller(), target_of(R"({"app":"calc"})"));
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().message, R"(no window of app "calc" (apps with windows: none))");
}

TEST(SearchWindows, Refusals) {
  ScriptedListings listings;
  const std::string sixty(60, 'x');
  listings.windows = Json{{"windows", Json::array({window(5, 1, "mail.exe", "Inbox"),
                                                   window(5, 2, "mail.exe", (sixty + "\nz").c_str()),
                                                   Json{{"pid", 5}, {"window_id", 3}}})}};
  struct Case {
    const char* target;
    LocateError error;
  };
  const std::vector<Case> cases = {
      {"{}", {"no_window", "no window to look in: give `app` (or pid and window_id) on this step or an earlier one", {}}},
      {R"({"pid":5,"window":"Outbox"})",
       {"window_not_found",
        "no window titled like \"Outbox\" for window \"Outbox\", pid 5 (titles: \"Inbox\", \"" + std::string(40, 'x') +
            "\u2026\")",
        {}}},
      {R"({"pid":5,"window_id":9})", {"window_not_found", "no window for pid 5, window_id 9", {}}},
      {R"({"app":"mail","window":"x","pid":5,"window_id":9})",
       {"window_not_found", "no window titled like \"x\" for app \"mail\", window \"x\", pid 5, window_id 9 (titles: none)", {}}},
  };
  for (const Case& c : cases) {
    auto rows = resolve_search_windows_with(listings.caller(), target_of(c.target));
    ASSERT_FALSE(rows.has_value()) << c.target;
    EXPECT_EQ(rows.error(), c.error) << c.target << ": " << rows.error().message;
  }
  listings.windows = std::unexpected("list_windows: Access is denied.");
  auto failed = resolve_search_windows_with(listings.caller(), target_of(R"({"pid":5})"));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), (LocateError{"lookup_failed", "list_windows: Access is denied.", {}}));
  // A listing of another shape has no candidates.
  listings.windows = Json::array({window(5, 1, "a", "b")});
  failed = resolve_search_windows_with(listings.caller(), target_of(R"({"pid":5})"));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().code, "window_not_found");
}

TEST(SearchWindows, HostileListingsResolveInLinearTime) {
  // Titles built to make a naive search quadratic: long runs of one letter
  // and a needle that almost matches everywhere.
  ScriptedListings listings;
  Json windows = Json::array();
  const std::string title(64 * 1024, 'a');
  for (std::uint64_t i = 0; i < 64; ++i) windows.push_back(window(5, i, "app.exe", title.c_str()));
  for (std::uint64_t i = 0; i < 5'000; ++i) windows.push_back(window(6, 1000 + i, "app.exe", "aaaa"));
  windows.push_back(window(5, 999, "app.exe", (title + "b").c_str()));
  listings.windows = Json{{"windows", std::move(windows)}};
  const std::string needle = std::string(32 * 1024, 'a') + "b";
  SearchTarget target;
  target.window = needle;
  auto rows = resolve_search_windows_with(listings.caller(), target);
  ASSERT_TRUE(rows.has_value()) << rows.error().message.substr(0, 200);
  EXPECT_EQ(ids(*rows), std::vector<std::uint64_t>{999});
}

TEST(SearchWindows, NamesFoldWithFullUnicodeCaseMapping) {
  ScriptedListings listings;
  listings.windows = Json{{"windows", Json::array({window(1, 1, "\u2003STRASSE.exe\u3000", "\u03a3\u039f\u03a6\u0399\u0391"),
                                                   window(2, 2, "\u0130zmir.exe", "Stra\u00dfe")})}};
  struct Case {
    const char* target;
    std::vector<std::uint64_t> ids;
  };
  const std::vector<Case> cases = {
      {R"({"app":"\u0085strasse\u2028"})", {1}},
      {R"({"app":"i\u0307zmir"})", {2}},
      {R"({"window":"\u03c3\u03bf\u03c6\u03b9\u03b1"})", {1}},
      // ß has no single lower-case letter pair: it matches only itself.
      {R"({"window":"STRASSE"})", {}},
      {R"({"window":"STRA\u00dfE"})", {2}},
  };
  for (const Case& c : cases) {
    auto rows = resolve_search_windows_with(listings.caller(), target_of(c.target));
    EXPECT_EQ(rows ? ids(*rows) : std::vector<std::uint64_t>{}, c.ids) << c.target;
  }
}

class LocateToolCall : public ::testing::Test, public pipeline::entry_testing::EntryFixture {};

TEST_F(LocateToolCall, RunsTheListingAsANestedStepOfTheStepsSession) {
  auto listing = add_tool("list_windows", [](const tool::CallContext&, const Json& arguments) {
    auto result = contract::tool_result_text("listed");
    (void)arguments;
    result.structured_content = Json::parse(R"({"windows":[{"window_id":3,"pid":7,"app_name":"t.exe","title":"T",)"
                                            R"("bounds":{"x":0,"y":0,"width":10,"height":10},"layer":0,"z_index":0,)"
                                            R"("is_on_screen":true,"minimized":false}],"count":1})");
    return result;
  });
  tool::CallContext calling;
  calling.authority = make_authority("steps");
  calling.authority_bound = true;
  calling.runtime_namespace = authz::runtime_id_hex(*calling.authority);
  const LocateCallContext context{&driver, &calling, "steps"};
  auto rows = resolve_search_windows(context, target_of(R"({"pid":7})"));
  ASSERT_TRUE(rows.has_value()) << rows.error().message;
  EXPECT_EQ(ids(*rows), std::vector<std::uint64_t>{3});
  ASSERT_EQ(listing->calls().size(), 1u);
  EXPECT_EQ(listing->calls()[0].arguments.value("session", ""),
            std::string(pipeline::entry_testing::kScopedPrefix) + "steps");
  EXPECT_EQ(listing->calls()[0].arguments.at("pid"), 7);

  // A refusal's first line only, cut at 300 characters.
  add_tool("list_apps", [](const tool::CallContext&, const Json&) {
    return contract::tool_error_result_from_string(std::string(301, 'e') + "\r\nsecond line");
  });
  auto failed = call_locate_tool(context, "list_apps", Json::object());
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "list_apps: " + std::string(300, 'e') + "\u2026");
  add_tool("get_window_state", [](const tool::CallContext&, const Json&) {
    contract::ToolResult result;
    result.is_error = true;
    return result;
  });
  EXPECT_EQ(call_locate_tool(context, "get_window_state", Json::object()).error(), "get_window_state: failed");
}

}  // namespace
}  // namespace zor::driver::core::steps::locate
