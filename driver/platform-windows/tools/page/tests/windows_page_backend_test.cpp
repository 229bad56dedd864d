#include "driver/platform-windows/tools/page/windows_page_backend.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "driver/core/page/page_tool.h"
#include "platform/sim/desktop.h"

namespace zor::driver::platform_windows::tools::page {
namespace {

using namespace std::chrono_literals;
using platform::sim::Call;
using platform::sim::FaultAction;
using platform::sim::FaultRule;
using platform::sim::SimDesktop;

// A browser window whose document holds one element of each kind the
// selectors reach, and windows for each page-text fallback.
constexpr const char* kDesktop = R"({
  "processes": [{"pid": 100, "image": "C:\\Apps\\Browser.exe", "threads": [200]}],
  "windows": [
    {"id": "page", "hwnd": "0xA00", "class": "Chrome_WidgetWin_1", "title": "Shop - Browser", "pid": 100,
     "thread": 200, "rect": [0, 0, 800, 600],
     "uia": {"id": 1, "name": "Shop - Browser", "children": [
       {"id": 2, "control_type": "Document", "name": "Shop", "value": "  Full \"text\"\nof the page  ",
        "patterns": ["Text"], "children": [
         {"id": 3, "control_type": "Button", "name": "Save", "automation_id": "Save"},
         {"id": 4, "control_type": "Button", "name": "Say \"hi\"", "automation_id": "save"},
         {"id": 5, "control_type": "Edit", "name": "Query", "automation_id": "search", "value": "shoes",
          "patterns": ["Value"]},
         {"id": 6, "control_type": "Hyperlink", "name": "Find", "automation_id": "search",
          "value": "https://shop.example/find", "patterns": ["Value"]},
         {"id": 7, "control_type": "Hyperlink", "name": "Home"},
         {"id": 8, "control_type": "Header", "name": "Deals"},
         {"id": 9, "control_type": "ComboBox", "name": "Size"},
         {"id": 10, "control_type": "Text", "name": "two\nlines\r"},
         {"id": 11, "control_type": "Button", "name": ""}
       ]}
     ]}},
    {"id": "no-pattern", "hwnd": "0xB00", "class": "Chrome_WidgetWin_1", "title": "Plain", "pid": 100,
     "thread": 200, "rect": [0, 0, 100, 100],
     "uia": {"id": 20, "children": [{"id": 21, "control_type": "Document", "name": "Plain page"}]}},
    {"id": "window-text", "hwnd": "0xC00", "class": "Chrome_WidgetWin_1", "title": "Own text", "pid": 100,
     "thread": 200, "rect": [0, 0, 100, 100],
     "uia": {"id": 30, "value": "the window's own text", "patterns": ["Text"],
             "children": [{"id": 31, "control_type": "Text", "name": "ignored"}]}},
    {"id": "names", "hwnd": "0xD00", "class": "Chrome_WidgetWin_1", "title": "Names", "pid": 100,
     "thread": 200, "rect": [0, 0, 100, 100],
     "uia": {"id": 40, "children": [
       {"id": 41, "control_type": "Text", "name": " Alpha "},
       {"id": 42, "control_type": "Text", "name": "   "},
       {"id": 43, "control_type": "Button", "name": "Beta"}]}},
    {"id": "nameless", "hwnd": "0xE00", "class": "Chrome_WidgetWin_1", "title": "Nameless", "pid": 100,
     "thread": 200, "rect": [0, 0, 100, 100],
     "uia": {"id": 50, "name": "", "children": [{"id": 51, "control_type": "Text"}]}}
  ]})";

class WindowsPageBackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto loaded = SimDesktop::from_text(kDesktop, clock_);
    ASSERT_TRUE(loaded) << loaded.error();
    desktop_ = std::move(*loaded);
    baseline_ = desktop_->live_element_references();
  }
  void TearDown() override {
    // Every call releases what it created, on success and failure alike.
    EXPECT_EQ(desktop_->live_element_references(), baseline_);
  }

  std::uint64_t window(const char* name) const { return desktop_->window(name).value; }

  std::expected<std::string, std::string> query(const char* window_name, std::string_view selector,
                                                std::vector<std::string> attributes = {}) {
    auto answer = run_element_query(*desktop_, window(window_name), selector, attributes);
    EXPECT_EQ(desktop_->live_element_references(), baseline_) << selector;
    return answer;
  }
  std::expected<std::string, std::string> text_of(std::uint64_t window_id) {
    auto answer = extract_page_text(*desktop_, window_id);
    EXPECT_EQ(desktop_->live_element_references(), baseline_);
    return answer;
  }

  ManualClock clock_;
  std::unique_ptr<SimDesktop> desktop_;
  std::int64_t baseline_ = 0;
};

constexpr const char* kDocument = R"(- Document "Shop")";
constexpr const char* kSave = R"(- Button "Save")";
constexpr const char* kSay = R"(- Button "Say \"hi\"")";
constexpr const char* kQuery = R"(- Edit "Query")";
constexpr const char* kFind = R"(- Hyperlink "Find")";
constexpr const char* kHome = R"(- Hyperlink "Home")";
constexpr const char* kDeals = R"(- Header "Deals")";
constexpr const char* kSize = R"(- ControlType(50003) "Size")";
constexpr const char* kLines = R"(- Text "two\nlines\r")";
constexpr const char* kNameless = R"(- Button "")";

std::string lines(std::initializer_list<const char*> items) {
  std::string out;
  for (const char* item : items) {
    if (!out.empty()) out += '\n';
    out += item;
  }
  return out;
}

const std::string kEverything =
    lines({kDocument, kSave, kSay, kQuery, kFind, kHome, kDeals, kSize, kLines, kNameless});
const std::string kButtons = lines({kSave, kSay, kNameless});
const std::string kLinks = lines({kFind, kHome});

constexpr const char* kDataRefusal =
    "`[data-*]` selectors are not reachable via UIA/IA2 on Windows. Use get_browser_state and the browser_* tools "
    "for full DOM access.";
constexpr const char* kClassRefusal =
    "`.class` selectors are not supported by the Windows UIA backend. Use a simple tag (a, button, input, textarea, "
    "h1-h6, img, li, p, span, select), a `tag#id` selector, an `[attr=value]` selector including `[role=…]`, or "
    "get_browser_state and the browser_* tools for full DOM access.";

std::string selector_refusal(const std::string& selector) {
  return "Selector '" + selector +
         "' is not supported by the Windows UIA backend. Use a simple tag (a, button, input, textarea, h1-h6, img, "
         "li, p, span, select), a `tag#id` selector, `[role=…]`, or get_browser_state and the browser_* tools for "
         "full DOM access.";
}

TEST_F(WindowsPageBackendTest, SelectorsListTheirElementsOrAreRefused) {
  struct Row {
    std::string selector;
    std::expected<std::string, std::string> answer;
  };
  const std::vector<Row> rows = {
      {"", kEverything},
      {"  ", kEverything},
      {"*", kEverything},
      {"BUTTON", kButtons},
      {"button", kButtons},
      {"button#Save", kSave},
      {"button#save", kSay},
      {"#search", lines({kQuery, kFind})},
      {"foo#search", lines({kQuery, kFind})},
      {"div[role=button]", kButtons},
      {"[role='button']", kButtons},
      {"[role=button]]", kButtons},
      {"[role=\"Button\"]", kButtons},
      {"button[role=link]", kButtons},
      {"div a[role=link]", kLinks},
      {"[role = button]", kEverything},
      {"input[name=q]", kQuery},
      {"[name=q]", kEverything},
      {"[title=a.b]", kEverything},
      {"select", kSize},
      {"h2", kDeals},
      {"a#nothing", "No elements found."},
      {"a.nav", std::unexpected(kClassRefusal)},
      {"#main.content", std::unexpected(kClassRefusal)},
      {"a[data-x]", std::unexpected(kDataRefusal)},
      {"[data-testid=x]", std::unexpected(kDataRefusal)},
      {" ul > li ", std::unexpected(selector_refusal(" ul > li "))},
      {"div a", std::unexpected(selector_refusal("div a"))},
      {"a:hover", std::unexpected(selector_refusal("a:hover"))},
      {"a, p", std::unexpected(selector_refusal("a, p"))},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(query("page", row.selector), row.answer) << "selector '" << row.selector << "'";
  }
}

TEST_F(WindowsPageBackendTest, AttributesAddTheirEntriesInTheOrderAsked) {
  struct Row {
    const char* selector;
    std::vector<std::string> attributes;
    std::string answer;
  };
  const std::vector<Row> rows = {
      {"button#Save", {"ID", "class", "href"}, kSave},
      {"button#Save", {"id", "name", "id"}, R"(- Button "Save" [id="Save" name="Save" id="Save"])"},
      {"button#save", {"text", "textContent"}, R"(- Button "Say \"hi\"" [text="Say \"hi\"" textContent="Say \"hi\""])"},
      {"input", {"value", "href", "id"}, R"(- Edit "Query" [value="shoes" href="shoes" id="search"])"},
      {"a", {"href"}, lines({R"(- Hyperlink "Find" [href="https://shop.example/find"])", kHome})},
      {"p", {"name"}, R"(- Text "two\nlines\r" [name="two\nlines\r"])"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(query("page", row.selector, row.attributes), row.answer) << row.selector;
  }
  // A button without a Name: name is written empty, id is left out.
  const auto nameless = query("page", "button", {"name", "id"});
  ASSERT_TRUE(nameless);
  EXPECT_TRUE(nameless->ends_with("\n- Button \"\" [name=\"\"]")) << *nameless;
}

TEST_F(WindowsPageBackendTest, PageTextComesFromTheDocumentOrFallsBack) {
  // The document's text, untrimmed.
  EXPECT_EQ(text_of(window("page")), "  Full \"text\"\nof the page  ");
  // A document without a text pattern fails; the window is not tried.
  const auto plain = text_of(window("no-pattern"));
  ASSERT_FALSE(plain);
  EXPECT_TRUE(plain.error().starts_with("element does not support TextPattern: ")) << plain.error();
  EXPECT_TRUE(plain.error().ends_with("(0x00000000)")) << plain.error();
  // No document: the window's own text pattern.
  EXPECT_EQ(text_of(window("window-text")), "the window's own text");
  // Neither: the window's Name, then every non-blank Name of its subtree
  // (the window's own again), untrimmed.
  EXPECT_EQ(text_of(window("names")), "Names\nNames\n Alpha \nBeta\n");
  EXPECT_EQ(text_of(window("nameless")), "");
}

TEST_F(WindowsPageBackendTest, AWindowThatIsNoWindowFailsBeforeTheSelectorIsRead) {
  const auto text = text_of(0x12345);
  ASSERT_FALSE(text);
  EXPECT_TRUE(text.error().starts_with("ElementFromHandle failed: ")) << text.error();
  const auto refused = run_element_query(*desktop_, 0x12345, "a.nav", {});
  EXPECT_EQ(refused, std::unexpected(text.error()));
}

TEST_F(WindowsPageBackendTest, FailedCallsNameTheirStep) {
  struct Row {
    Call call;
    std::optional<std::string> prefix;  // nothing: the COM text alone
    bool page_text;
  };
  const std::vector<Row> rows = {
      {Call::create_automation, "UIA init failed: ", true},
      {Call::element_from_handle, "ElementFromHandle failed: ", false},
      {Call::create_property_condition, std::nullopt, true},
      {Call::create_property_condition, std::nullopt, false},
      {Call::find_all, std::nullopt, false},
  };
  for (const Row& row : rows) {
    const auto rule = desktop_->faults().add(
        FaultRule{row.call, std::nullopt, std::nullopt, FaultAction::fail_hresult(platform::hresult::invalid_pointer)});
    const auto answer = row.page_text ? text_of(window("page")) : query("page", "*");
    desktop_->faults().clear();
    (void)rule;
    ASSERT_FALSE(answer) << static_cast<int>(row.call);
    EXPECT_EQ(answer.error(), row.prefix.value_or("") + "Invalid pointer (0x80004003)");
  }
  // A failed document search counts as no document: the window is searched.
  desktop_->faults().add(FaultRule{Call::find_first, std::nullopt, std::nullopt,
                                   FaultAction::fail_hresult(platform::hresult::invalid_pointer)});
  const auto from_window = query("page", "h2");
  desktop_->faults().clear();
  EXPECT_EQ(from_window, kDeals);
}

TEST_F(WindowsPageBackendTest, ThePageToolPrefixesTheBackendsFailures) {
  core::page::PageTool tool(std::make_shared<WindowsPageBackend>(*desktop_));
  const auto text_of_result = [](const core::tool::ToolResult& result) {
    EXPECT_EQ(result.content.size(), 1u);
    return std::get<contract::TextContent>(result.content.at(0)).text;
  };
  const auto refused =
      tool.call({}, Json{{"action", "query_dom"}, {"pid", 100}, {"window_id", window("page")}, {"css_selector", "a.nav"}});
  EXPECT_TRUE(refused.is_error);
  EXPECT_EQ(text_of_result(refused), std::string("DOM query failed: ") + kClassRefusal);
  const auto failed = tool.call({}, Json{{"action", "get_text"}, {"pid", 100}, {"window_id", window("no-pattern")}});
  EXPECT_TRUE(failed.is_error);
  EXPECT_TRUE(text_of_result(failed).starts_with("Page text extraction failed: element does not support TextPattern: "));
  const auto listed = tool.call({}, Json{{"action", "query_dom"},
                                          {"pid", 100},
                                          {"window_id", window("page")},
                                          {"css_selector", "button#Save"},
                                          {"attributes", Json::array({"id"})}});
  EXPECT_FALSE(listed.is_error);
  EXPECT_EQ(text_of_result(listed), R"(- Button "Save" [id="Save"])");
}

TEST_F(WindowsPageBackendTest, ABrowserThatNeverAnswersIsGivenUpAfterThirtySeconds) {
  WindowsPageBackend backend(*desktop_);
  const auto rule =
      desktop_->faults().add(FaultRule{Call::find_first, std::nullopt, std::nullopt, FaultAction::block()});
  auto answer = std::async(std::launch::async, [&] { return backend.get_text({}, 100, window("page")); });
  ASSERT_TRUE(desktop_->faults().wait_until_blocked(rule, 1, 30s));
  clock_.await_waiters(1);
  clock_.advance(29s);
  EXPECT_EQ(answer.wait_for(0s), std::future_status::timeout);
  clock_.advance(1s);
  EXPECT_EQ(answer.get(), std::unexpected(std::string(kPageStepTimeoutText)));
  // The step runs on once the browser answers; its references go with it.
  desktop_->faults().release_all();
  const auto guard = std::chrono::steady_clock::now() + 30s;
  while (desktop_->live_element_references() != baseline_ && std::chrono::steady_clock::now() < guard) {
    std::this_thread::yield();
  }
}

TEST(PageSelectorParse, KeepsTheIdAsWrittenAndLowerCasesOnlyTheTag) {
  EXPECT_EQ(parse_selector("BUTTON# Save "), (ParsedSelector{50000, " Save"}));
  EXPECT_EQ(parse_selector("[role=]"), ParsedSelector{});
  EXPECT_EQ(parse_selector("[role=\"\"]"), ParsedSelector{});
  EXPECT_EQ(parse_selector("x#"), std::unexpected(selector_refusal("x#")));
  EXPECT_EQ(control_type_label(std::nullopt), "Unknown");
  EXPECT_EQ(control_type_label(-5), "ControlType(-5)");
  EXPECT_EQ(control_type_label(50030), "Document");
}

}  // namespace
}  // namespace zor::driver::platform_windows::tools::page
