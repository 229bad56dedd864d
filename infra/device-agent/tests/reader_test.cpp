#include "infra/device-agent/shared/reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "infra/device-agent/platform/app_windows.h"
#include "infra/device-agent/platform/windows_platform.h"
#include "infra/device-agent/tests/fake_accessibility_backend.h"
#include "platform/sim/desktop.h"

namespace zor::infra::device_agent::shared {
namespace {

namespace sim = zor::platform::sim;
using platform::AccessibleNode;
using platform::WindowRecord;
using namespace std::chrono_literals;

// One node of a hand-made tree.
struct FakeNode final : platform::AccessibleNodeState {
  std::string role = "push button";
  std::string name;
  std::optional<std::string> text;
  std::optional<double> value;
  std::vector<std::string> actions;
  std::optional<std::string> help;
  platform::NodeExtents extents;
  std::uint32_t state = platform::node_state::enabled | platform::node_state::showing;
  std::vector<std::shared_ptr<FakeNode>> children;
};

// A backend over hand-made nodes (roles no desktop backend here makes);
// each child read may move a manual clock on.
class FakeTreeBackend final : public testing_support::EmptyAccessibilityBackend {
 public:
  template <class T>
  using Result = platform::AccessResult<T>;
  static const FakeNode& of(const AccessibleNode& node) { return *static_cast<const FakeNode*>(node.state()); }
  ManualClock* clock = nullptr;
  std::chrono::nanoseconds per_child{0};

  std::string node_role(const AccessibleNode& n) override { return of(n).role; }
  Result<std::string> node_name(const AccessibleNode& n) override { return of(n).name; }
  std::uint32_t node_states(const AccessibleNode& n) override { return of(n).state; }
  std::uint32_t node_interfaces(const AccessibleNode& n) override {
    std::uint32_t bits = 0;
    if (of(n).text) bits |= platform::node_interface::text;
    if (of(n).value) bits |= platform::node_interface::value;
    if (!of(n).actions.empty()) bits |= platform::node_interface::action;
    return bits;
  }
  Result<std::int64_t> char_count(const AccessibleNode& n) override {
    return static_cast<std::int64_t>(of(n).text.value_or("").size());
  }
  Result<std::string> text_range(const AccessibleNode& n, std::int32_t start, std::int32_t end) override {
    return of(n).text.value_or("").substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
  }
  Result<double> numeric_value(const AccessibleNode& n) override {
    if (!of(n).value) return std::unexpected(AgentError::py("UIAError", "no value"));
    return *of(n).value;
  }
  std::int32_t action_count(const AccessibleNode& n) override { return static_cast<std::int32_t>(of(n).actions.size()); }
  Result<std::string> action_name(const AccessibleNode& n, std::int32_t i) override {
    return of(n).actions[static_cast<std::size_t>(i)];
  }
  std::optional<std::string> node_description(const AccessibleNode& n) override { return of(n).help; }
  Result<platform::NodeExtents> node_extents(const AccessibleNode& n) override { return of(n).extents; }
  Result<std::int32_t> child_count(const AccessibleNode& n) override {
    return static_cast<std::int32_t>(of(n).children.size());
  }
  Result<std::optional<AccessibleNode>> child_at(const AccessibleNode& n, std::int32_t i) override {
    if (clock != nullptr) clock->advance(per_child);
    if (i < 0 || static_cast<std::size_t>(i) >= of(n).children.size()) return std::optional<AccessibleNode>();
    return std::optional<AccessibleNode>(AccessibleNode(of(n).children[static_cast<std::size_t>(i)]));
  }
};

std::optional<std::string> line_of(FakeNode node, std::string_view parent = "", std::int64_t ox = 0,
                                   std::int64_t oy = 0) {
  FakeTreeBackend backend;
  const AccessibleNode handle(std::make_shared<FakeNode>(node));
  auto line = reader_node_line(backend, handle, node.state, parent, ox, oy);
  if (!line) return std::nullopt;
  return line->line;
}

TEST(ReaderNodeLineTest, Lines) {
  using namespace platform::node_state;
  struct Row {
    FakeNode node;
    std::string parent;
    std::optional<std::string> line;
  };
  const auto make = [](std::string role, std::string name, std::optional<std::string> text = std::nullopt) {
    FakeNode n;
    n.role = std::move(role);
    n.name = std::move(name);
    n.text = std::move(text);
    return n;
  };
  const auto with = [](FakeNode n, auto change) {
    change(n);
    return n;
  };
  const std::string long_name(130, 'a');
  const Row rows[] = {
      {make("label", "-", "Total 42"), "", "label \"Total 42\""},
      {make("label", "-", "--"), "", std::nullopt},
      {make("static", "Save"), "Save file", std::nullopt},
      {make("static", "Save"), "", "static \"Save\""},
      {make("panel", ""), "", std::nullopt},
      {with(make("table row", ""), [](FakeNode& n) { n.actions = {"scrollUp"}; }), "", std::nullopt},
      {with(make("push button", ""), [](FakeNode& n) { n.state |= focused; }), "", "push button {focused}"},
      {with(make("image", ""), [](FakeNode& n) { n.actions = {"scrollUp"}; }), "", std::nullopt},
      {with(make("image", ""), [](FakeNode& n) { n.actions = {"scrollUp", "press"}; }), "", "image"},
      {make("entry", "Save", "Save"), "", "entry \"Save\""},
      {make("entry", "Save file", "file"), "", "entry \"Save file\""},
      {make("entry", "file", "Save file"), "", "entry \"file\" text=\"Save file\""},
      {make("heading", long_name), "", "heading \"" + long_name.substr(0, 120) + "\""},
      {make("heading", "a\"b\\c \xC3\xA9 \xF0\x9F\x98\x80"), "", "heading \"a\\\"b\\\\c \\u00e9 \\ud83d\\ude00\""},
      {with(make("slider", ""), [](FakeNode& n) { n.value = 2.0; }), "", "slider value=2"},
      {with(make("slider", ""), [](FakeNode& n) { n.value = 0.00001; }), "", "slider value=1e-05"},
      {with(make("slider", ""), [](FakeNode& n) { n.value = 1234567.0; }), "", "slider value=1.23457e+06"},
      {with(make("slider", ""), [](FakeNode& n) { n.value = -0.0; }), "", "slider value=-0"},
      {with(make("slider", ""), [](FakeNode& n) { n.value = std::nan(""); }), "", "slider value=nan"},
      {with(make("label", "x"), [](FakeNode& n) { n.state = showing; }), "", "label \"x\""},
      {with(make("push button", "x"), [](FakeNode& n) { n.state = showing | focusable; }), "",
       "push button \"x\" {disabled}"},
      {with(make("push button", "OK"), [](FakeNode& n) { n.extents = {5, 5, 0, 10}; }), "", "push button \"OK\""},
      {with(make("push button", "OK"),
            [](FakeNode& n) {
              n.state |= focused;
              n.extents = {112, 140, 75, 23};
            }),
       "", "push button \"OK\" {focused} @12,40 75x23"},
      {with(make("push button", "Save"), [](FakeNode& n) { n.help = "  Saves\tthe file "; }), "",
       "push button \"Save\" tip=\"Saves the file\""},
      {with(make("push button", "Save"), [](FakeNode& n) { n.help = "Save"; }), "", "push button \"Save\""},
      {make("entry", "a\xEF\xBF\xBC b \xC2\xA0 c"), "", "entry \"a b c\""},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(line_of(row.node, row.parent, 100, 100), row.line) << row.node.role << " " << row.node.name;
  }
}

TEST(ReaderTextTest, TruncationAndZeros) {
  EXPECT_EQ(truncate_chars("h\xC3\xA9llo", 2), "h\xC3\xA9");
  EXPECT_EQ(truncate_chars("abc", 3), "abc");
  EXPECT_EQ(truncate_chars("abc", 4), "abc");
  EXPECT_EQ(truncate_chars("abc", 0), "");
  EXPECT_EQ(strip_trailing_zeros("1.500"), "1.5");
  EXPECT_EQ(strip_trailing_zeros("2.000"), "2");
  EXPECT_EQ(strip_trailing_zeros("100"), "100");
}

// Runs Python over lines of input; nothing when Python is missing.
std::optional<std::vector<std::string>> python_lines(const std::string& program, const std::vector<std::string>& in) {
  char path[] = "/tmp/zor-reader-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return std::nullopt;
  std::string all;
  for (const auto& line : in) all += line + "\n";
  (void)!write(fd, all.data(), all.size());
  close(fd);
  const std::string command = "python3 -c '" + program + "' < " + path + " 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::vector<std::string> out;
  char buffer[4096];
  std::string current;
  while (fgets(buffer, sizeof buffer, pipe) != nullptr) {
    current += buffer;
    if (!current.empty() && current.back() == '\n') {
      current.pop_back();
      out.push_back(current);
      current.clear();
    }
  }
  const int status = pclose(pipe);
  std::remove(path);
  if (status != 0) return std::nullopt;
  return out;
}

TEST(ReaderTextTest, PythonIsTheOracle) {
  std::mt19937_64 random(7);
  std::vector<double> values = {0.0, -0.0, 1.0, 0.5, 100000.0, 999999.5, 1e-5, 1.5e-4, 123.456, 1e300, -2.5e-300,
                                5e-324, 0.0001234, 1234567.0, 999995.0, 0.000099999};
  for (int i = 0; i < 1500; ++i) {
    std::uint64_t bits = random();
    double v;
    std::memcpy(&v, &bits, sizeof v);
    if (!std::isfinite(v)) continue;
    values.push_back(v);
    values.push_back(static_cast<double>(static_cast<std::int64_t>(random() % 20000000) - 10000000) /
                     std::pow(10.0, static_cast<double>(random() % 12)));
  }
  std::vector<std::string> in;
  for (double v : values) {
    char text[64];
    std::snprintf(text, sizeof text, "%a", v);
    in.push_back(text);
  }
  const auto expected =
      python_lines("import sys\nfor l in sys.stdin: print(\"%g\" % float.fromhex(l.strip()))", in);
  if (!expected) GTEST_SKIP() << "python3 is missing";
  ASSERT_EQ(expected->size(), values.size());
  for (std::size_t i = 0; i < values.size(); ++i) EXPECT_EQ(py_format_g(values[i]), (*expected)[i]) << in[i];

  // White space: Python's split, with U+FFFC made a space; texts as hex.
  const std::vector<std::u32string> pieces = {U"a",  U" ",  U"\t", U"\u00a0", U"\u2003", U"\u3000", U"\ufffc",
                                              U"\u200b", U"\x1c", U"\x85",  U"\u00e9", U"\U0001F600", U"\n", U"z"};
  std::vector<std::string> texts;
  std::vector<std::string> hex;
  for (int i = 0; i < 400; ++i) {
    std::u32string text;
    const int length = static_cast<int>(random() % 8);
    for (int j = 0; j < length; ++j) text += pieces[random() % pieces.size()];
    std::string utf8;
    for (char32_t c : text) {
      if (c < 0x80) {
        utf8.push_back(static_cast<char>(c));
      } else if (c < 0x800) {
        utf8.push_back(static_cast<char>(0xC0 | (c >> 6)));
        utf8.push_back(static_cast<char>(0x80 | (c & 0x3F)));
      } else if (c < 0x10000) {
        utf8.push_back(static_cast<char>(0xE0 | (c >> 12)));
        utf8.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        utf8.push_back(static_cast<char>(0x80 | (c & 0x3F)));
      } else {
        utf8.push_back(static_cast<char>(0xF0 | (c >> 18)));
        utf8.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        utf8.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        utf8.push_back(static_cast<char>(0x80 | (c & 0x3F)));
      }
    }
    texts.push_back(utf8);
    std::string h = "x";
    for (unsigned char c : utf8) {
      char two[3];
      std::snprintf(two, sizeof two, "%02x", c);
      h += two;
    }
    hex.push_back(h);
  }
  const auto cleaned = python_lines(
      "import sys\nfor l in sys.stdin:\n s = bytes.fromhex(l.strip()[1:]).decode()\n"
      " print(\"x\" + \" \".join(s.replace(\"\\ufffc\", \" \").split()).encode().hex())",
      hex);
  ASSERT_TRUE(cleaned);
  ASSERT_EQ(cleaned->size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    std::string h = "x";
    for (unsigned char c : py_collapse_whitespace(texts[i])) {
      char two[3];
      std::snprintf(two, sizeof two, "%02x", c);
      h += two;
    }
    EXPECT_EQ(h, (*cleaned)[i]) << hex[i];
  }
}

// A simulated desktop with the agent's Windows desktop over it.
struct Desk {
  ManualClock clock;
  std::unique_ptr<sim::SimDesktop> sim;
  std::unique_ptr<platform::WindowsPlatform> desktop;
  ReadingStore store;
  TurnQueue queue;
  std::unique_ptr<TurnAccess> turns;
  std::unique_ptr<ReaderHost> host;

  explicit Desk(const Json& fixture) {
    auto loaded = sim::SimDesktop::from_json(fixture, clock);
    EXPECT_TRUE(loaded) << (loaded ? "" : loaded.error());
    if (!loaded) return;
    sim = std::move(*loaded);
    desktop = std::make_unique<platform::WindowsPlatform>(*sim);
    turns = std::make_unique<TurnAccess>(TurnAccess{queue, clock, {}});
    host = std::make_unique<ReaderHost>(ReaderHost{store, *desktop, desktop->accessibility(), *turns, clock});
  }
  WindowRecord record(const std::string& id) {
    auto listed = desktop->list_windows();
    EXPECT_TRUE(listed);
    if (!listed) return {};
    for (const auto& w : *listed) {
      if (w.id == platform::window_id_text(sim->window(id))) return w;
    }
    ADD_FAILURE() << id << " is not listed";
    return {};
  }
};

Json app_fixture(Json children, std::string title = "notes") {
  return Json{{"processes",
               {{{"pid", 100},
                 {"image", "C:\\Apps\\notepad.exe"},
                 {"version", {{"file_description", {{"040904b0", "Notepad"}}}}}}}},
              {"windows",
               {{{"id", "main"},
                 {"class", "Notepad"},
                 {"title", title},
                 {"pid", 100},
                 {"rect", {100, 100, 900, 700}},
                 {"style", {"caption"}},
                 {"foreground", true},
                 {"uia", {{"id", 1}, {"control_type", "Window"}, {"name", title}, {"children", std::move(children)}}}}}}};
}

// Ten tree items of 99 items each: 1,000 elements.
Json thousand() {
  Json groups = Json::array();
  for (int g = 0; g < 10; ++g) {
    Json items = Json::array();
    for (int i = 0; i < 99; ++i) {
      items.push_back({{"control_type", "TreeItem"}, {"name", "item " + std::to_string(g) + "." + std::to_string(i)}});
    }
    groups.push_back({{"control_type", "TreeItem"}, {"name", "group " + std::to_string(g)}, {"children", items}});
  }
  return app_fixture(groups);
}

std::vector<std::string> lines_of(const Json& answer) {
  std::vector<std::string> out;
  std::string tree = answer.at("tree").get<std::string>();
  std::size_t at = 0;
  while (true) {
    const std::size_t nl = tree.find('\n', at);
    out.push_back(tree.substr(at, nl - at));
    if (nl == std::string::npos) break;
    at = nl + 1;
  }
  return out;
}

TEST(ReaderTest, PagesOfALargeWindow) {
  Desk desk(thousand());
  ASSERT_TRUE(desk.host);
  const WindowRecord window = desk.record("main");
  auto first = reader_read_screen(*desk.host, window, 400, std::nullopt);
  ASSERT_TRUE(first) << agent_error_text(first.error());
  EXPECT_EQ(first->at("nodes"), 400);
  EXPECT_EQ(first->at("truncated"), true);
  EXPECT_EQ(first->at("slow"), false);
  EXPECT_EQ(first->at("next"), "1:0.4");
  auto lines = lines_of(*first);
  ASSERT_EQ(lines.size(), 401u);
  EXPECT_EQ(lines[0], "window \"notes\" (app: Notepad)");
  EXPECT_TRUE(lines[1].starts_with("  [") && lines[1].ends_with("] tree item \"group 0\"")) << lines[1];
  EXPECT_TRUE(lines[2].starts_with("    [") && lines[2].ends_with("] tree item \"item 0.0\"")) << lines[2];
  EXPECT_EQ(first->at("windows").size(), 1u);
  EXPECT_EQ(first->at("windows")[0].at("label"), "notepad");

  // A page that ends inside a group, then its continuation.
  auto small = reader_read_screen(*desk.host, window, 150, std::nullopt);
  ASSERT_TRUE(small);
  EXPECT_EQ(small->at("next"), "2:0.1.49");
  auto second = reader_read_screen(*desk.host, window, 10, small->at("next").get<std::string>());
  ASSERT_TRUE(second) << agent_error_text(second.error());
  lines = lines_of(*second);
  EXPECT_EQ(lines[0], "window \"notes\" (app: Notepad), going on");
  EXPECT_TRUE(lines[1].starts_with("    [") && lines[1].ends_with("] tree item \"item 1.49\"")) << lines[1];
  EXPECT_EQ(second->at("nodes"), 10);
  EXPECT_EQ(second->at("next"), "2:0.1.59");
  for (const auto& line : lines) EXPECT_EQ(line.find("group 1"), std::string::npos);

  // A new reading of the window: the old token is refused.
  ASSERT_TRUE(reader_read_screen(*desk.host, window, 5, std::nullopt));
  EXPECT_EQ(agent_error_text(reader_read_screen(*desk.host, window, 5, std::string("2:0.1.59")).error()),
            "that page's reading isn't the last one of this place any more; read the window again");
  EXPECT_EQ(agent_error_text(reader_read_front(*desk.host, 5, std::string("2:0.1.59")).error()),
            "that page's reading isn't the last one of this place any more; read the screen again");
  for (const std::string bad : {"3", "3:", "3:0.x", "3:0..1", "-3:0", "3:0.1.", "3:+", "3:0.99999999999"}) {
    EXPECT_EQ(agent_error_text(reader_read_screen(*desk.host, window, 5, bad).error()),
              "after: \"" + bad + "\" isn't a page a reading ended with");
  }

  // maxNodes 0: the window's line only, and a token at its first element.
  auto none = reader_read_screen(*desk.host, window, 0, std::nullopt);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->at("tree"), "window \"notes\" (app: Notepad)");
  EXPECT_EQ(none->at("nodes"), 0);
  EXPECT_EQ(none->at("truncated"), true);
  EXPECT_EQ(none->at("next"), std::to_string(4) + ":0.0");
}

TEST(ReaderTest, AddressesHiddenElementsAndRefusals) {
  Json children = Json::array({
      {{"control_type", "Button"}, {"name", "OK"}},
      {{"control_type", "Button"}, {"name", "OK"}},
      {{"control_type", "Group"}, {"name", "hidden"}, {"offscreen", true},
       {"children", {{{"control_type", "Button"}, {"name", "below"}}}}},
      {{"control_type", "Group"}, {"children", {{{"control_type", "Button"}, {"name", "lifted"}, {"rect", {150, 160, 200, 180}}}}}},
  });
  Desk desk(app_fixture(children));
  ASSERT_TRUE(desk.host);
  const WindowRecord window = desk.record("main");
  auto first = reader_read_screen(*desk.host, window, 400, std::nullopt);
  ASSERT_TRUE(first) << agent_error_text(first.error());
  auto lines = lines_of(*first);
  ASSERT_EQ(lines.size(), 4u) << first->at("tree");
  EXPECT_EQ(first->at("truncated"), false);
  EXPECT_EQ(first->at("next"), nullptr);
  EXPECT_NE(lines[1].substr(0, lines[1].find(']')), lines[2].substr(0, lines[2].find(']')));
  EXPECT_TRUE(lines[3].starts_with("  [") && lines[3].ends_with("] push button \"lifted\" @50,60 50x20")) << lines[3];
  auto again = reader_read_screen(*desk.host, window, 400, std::nullopt);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->at("tree"), first->at("tree"));

  // No node pair, no children.
  WindowRecord gone = window;
  gone.id = "424242";
  EXPECT_EQ(agent_error_text(reader_read_screen(*desk.host, gone, 400, std::nullopt).error()),
            "Notepad's window \"notes\" can't be read by the screen reader; a screenshot of it shows what's there (a "
            "Mac's Save or Open panel takes keys and typing as ever: its name field has the keyboard)");
  Desk empty(app_fixture(Json::array()));
  ASSERT_TRUE(empty.host);
  EXPECT_EQ(agent_error_text(reader_read_screen(*empty.host, empty.record("main"), 400, std::nullopt).error()),
            "Notepad's window tells the screen reader nothing about what's in it; a screenshot of it shows what's "
            "there");
  // The front window is read when none is named.
  auto front = reader_read_front(*desk.host, 400, std::nullopt);
  ASSERT_TRUE(front);
  EXPECT_EQ(lines_of(*front)[0], "window \"notes\" (app: Notepad)");
  // Nothing is showing.
  Desk bare(Json{{"windows", Json::array()}});
  ASSERT_TRUE(bare.host);
  auto nothing = reader_read_front(*bare.host, 400, std::nullopt);
  ASSERT_TRUE(nothing);
  EXPECT_EQ(nothing->at("tree"), "(no window is showing)");
  EXPECT_EQ(nothing->at("nodes"), 0);
  EXPECT_EQ(nothing->at("next"), nullptr);
}

TEST(ReaderTest, TheDeadlineEndsAPageAsSlow) {
  auto root = std::make_shared<FakeNode>();
  root->role = "window";
  root->name = "w";
  for (int i = 0; i < 30; ++i) {
    auto child = std::make_shared<FakeNode>();
    child->name = "b" + std::to_string(i);
    root->children.push_back(child);
  }
  auto app = std::make_shared<FakeNode>();
  app->role = "application";
  app->name = "App";
  Desk desk(Json{{"windows", Json::array()}});
  ASSERT_TRUE(desk.host);
  FakeTreeBackend backend;
  backend.clock = &desk.clock;
  backend.per_child = 1s;
  const ReaderHost host{desk.store, *desk.desktop, backend, *desk.turns, desk.clock};
  auto page = reader_collect_tree(host, std::nullopt, Json::array(), {{AccessibleNode(app), AccessibleNode(root)}}, 400,
                                  std::nullopt);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->at("slow"), true);
  EXPECT_EQ(page->at("truncated"), true);
  // Ten children read in ten seconds; the eleventh test finds the deadline.
  EXPECT_EQ(page->at("nodes"), 10);
  EXPECT_EQ(page->at("next"), "1:0.10");
}

TEST(ReaderLocationTest, TheAddressField) {
  const auto browser = [](Json children) {
    Json fixture = app_fixture(std::move(children), "Example - Browser");
    return fixture;
  };
  const auto nest = [](Json inner, int levels) {
    for (int i = 0; i < levels; ++i) inner = {{"control_type", "Pane"}, {"children", {inner}}};
    return inner;
  };
  const Json field = {{"control_type", "Edit"}, {"name", "Address and search bar"}, {"patterns", {"Value"}},
                      {"value", "https://example.com/a?b=c"}};
  struct Row {
    Json children;
    Json address;
  };
  const Row rows[] = {
      {Json::array({{{"control_type", "Button"}, {"name", "OK"}}}), nullptr},
      {Json::array({nest(field, 3)}), "https://example.com/a?b=c"},
      {Json::array({{{"control_type", "Edit"}, {"name", "Search"}, {"patterns", {"Value"}}, {"value", "x"},
                     {"children", {field}}}}),
       "https://example.com/a?b=c"},
      {Json::array({nest(field, 11)}), "https://example.com/a?b=c"},  // the field at depth 12
      {Json::array({nest(field, 12)}), nullptr},                      // at depth 13
      {Json::array({{{"control_type", "Document"}, {"framework_id", "Chrome"}, {"children", {field}}}}), nullptr},
  };
  for (const Row& row : rows) {
    Desk desk(browser(row.children));
    ASSERT_TRUE(desk.host);
    auto located = reader_locate(*desk.desktop, desk.desktop->accessibility(), *desk.turns);
    ASSERT_TRUE(located) << agent_error_text(located.error());
    EXPECT_EQ(*located, (Json{{"window", "Example - Browser"}, {"address", row.address}})) << row.children.dump();
  }
  Desk bare(Json{{"windows", Json::array()}});
  ASSERT_TRUE(bare.host);
  auto nothing = reader_locate(*bare.desktop, bare.desktop->accessibility(), *bare.turns);
  ASSERT_TRUE(nothing);
  EXPECT_EQ(*nothing, (Json{{"window", nullptr}, {"address", nullptr}}));
}

}  // namespace
}  // namespace zor::infra::device_agent::shared
