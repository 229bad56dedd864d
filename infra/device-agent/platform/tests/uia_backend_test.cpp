#include "infra/device-agent/platform/windows/uia/uia_backend.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "infra/device-agent/platform/app_windows.h"
#include "platform/sim/desktop.h"

namespace zor::infra::device_agent::platform::uia {
namespace {

namespace sim = zor::platform::sim;
using namespace std::chrono_literals;

// A simulated desktop on a manual clock with the backend over it. The
// members go in reverse order: the backend, then the desktop, then the
// clock.
struct Reader {
  ManualClock clock;
  std::unique_ptr<sim::SimDesktop> desktop;
  audio::DisplayNameCache names;
  std::unique_ptr<UiaBackend> backend;

  explicit Reader(const Json& fixture) {
    auto loaded = sim::SimDesktop::from_json(fixture, clock);
    EXPECT_TRUE(loaded) << (loaded ? "" : loaded.error());
    if (!loaded) return;
    desktop = std::move(*loaded);
    backend = std::make_unique<UiaBackend>(*desktop, names, clock);
  }
  ~Reader() {
    backend.reset();
    // Nothing the backend handed out or kept is still held.
    if (desktop) {
      EXPECT_EQ(desktop->live_accessibility_references(), 0);
    }
  }

  WindowRecord record(const std::string& window, std::string app = {}) const {
    WindowRecord r;
    r.id = window_id_text(desktop->window(window));
    r.app = std::move(app);
    return r;
  }
  AccessibleNode window_node(const std::string& window) {
    auto pair = backend->app_and_window(record(window));
    EXPECT_TRUE(pair.has_value()) << window;
    return pair ? pair->second : AccessibleNode();
  }
  AccessibleNode child(const AccessibleNode& node, std::int32_t index) {
    auto found = backend->child_at(node, index);
    EXPECT_TRUE(found.has_value() && found->has_value()) << index;
    return found && *found ? **found : AccessibleNode();
  }
};

// A notepad process and one window in front whose element tree is `tree`'s
// children below a Window element.
Json one_window(Json children, Json window_extra = Json::object()) {
  Json window = {{"id", "main"},
                 {"class", "Notepad"},
                 {"title", "notes"},
                 {"pid", 100},
                 {"rect", {100, 100, 900, 700}},
                 {"foreground", true},
                 {"uia", {{"id", 1}, {"control_type", "Window"}, {"name", "notes"}, {"children", std::move(children)}}}};
  for (auto& [key, value] : window_extra.items()) window[key] = value;
  return Json{{"processes",
               {{{"pid", 100},
                 {"image", "C:\\Apps\\notepad.exe"},
                 {"version", {{"file_description", {{"040904b0", "Notepad"}}}}}}}},
              {"windows", {std::move(window)}}};
}

std::string error_text(const shared::AgentError& error) { return agent_error_text(error); }

// An operation that answered, with no node.
bool answers_none(const AccessResult<std::optional<AccessibleNode>>& answer) {
  return answer.has_value() && !answer->has_value();
}

TEST(UiaBackendTest, RolesFollowTheControlType) {
  struct Row {
    Json element;
    const char* role;
  };
  const Row rows[] = {
      {{{"control_type", "Button"}}, "push button"},
      {{{"control_type", "SplitButton"}}, "push button"},
      {{{"control_type", "Calendar"}}, "calendar"},
      {{{"control_type", "CheckBox"}}, "check box"},
      {{{"control_type", "ComboBox"}}, "combo box"},
      {{{"control_type", "Edit"}}, "entry"},
      {{{"control_type", "Edit"}, {"password", true}}, "password text"},
      {{{"control_type", "Hyperlink"}}, "link"},
      {{{"control_type", "Image"}}, "image"},
      {{{"control_type", "ListItem"}}, "list item"},
      {{{"control_type", "DataItem"}}, "list item"},
      {{{"control_type", "List"}}, "list"},
      {{{"control_type", "Menu"}}, "menu"},
      {{{"control_type", "MenuBar"}}, "menu bar"},
      {{{"control_type", "MenuItem"}}, "menu item"},
      {{{"control_type", "ProgressBar"}}, "progress bar"},
      {{{"control_type", "RadioButton"}}, "radio button"},
      {{{"control_type", "ScrollBar"}}, "scroll bar"},
      {{{"control_type", "Slider"}}, "slider"},
      {{{"control_type", "Spinner"}}, "spin button"},
      {{{"control_type", "StatusBar"}}, "status bar"},
      {{{"control_type", "Tab"}}, "page tab list"},
      {{{"control_type", "TabItem"}}, "page tab"},
      {{{"control_type", "Text"}}, "static"},
      {{{"control_type", "ToolBar"}}, "tool bar"},
      {{{"control_type", "AppBar"}}, "tool bar"},
      {{{"control_type", "ToolTip"}}, "tool tip"},
      {{{"control_type", "Tree"}}, "tree"},
      {{{"control_type", "TreeItem"}}, "tree item"},
      {{{"control_type", "Custom"}}, "unknown"},
      {{{"control_type", "Thumb"}}, "unknown"},
      {{{"control_type", "Group"}}, "panel"},
      {{{"control_type", "Pane"}}, "panel"},
      {{{"control_type", "Header"}}, "panel"},
      {{{"control_type", "SemanticZoom"}}, "panel"},
      {{{"control_type", "DataGrid"}}, "table"},
      {{{"control_type", "Table"}}, "table"},
      {{{"control_type", "Document"}, {"framework_id", "Chrome"}}, "document web"},
      {{{"control_type", "Document"}, {"framework_id", "Gecko"}}, "document web"},
      {{{"control_type", "Document"}, {"framework_id", "chrome"}}, "text"},
      {{{"control_type", "Document"}, {"framework_id", "Win32"}}, "text"},
      {{{"control_type", "Window"}, {"patterns", {"Window"}}, {"modal", true}}, "dialog"},
      {{{"control_type", "Window"}, {"patterns", {"Window"}}}, "window"},
      {{{"control_type", "Window"}, {"modal", true}}, "window"},
      {{{"control_type", "HeaderItem"}}, "table column header"},
      {{{"control_type", "TitleBar"}}, "title bar"},
      {{{"control_type", "Separator"}}, "separator"},
      {{{"control_type", 50099}}, "unknown"},
  };
  for (const Row& row : rows) {
    Reader reader(one_window(Json::array({row.element})));
    ASSERT_TRUE(reader.backend);
    const AccessibleNode node = reader.child(reader.window_node("main"), 0);
    EXPECT_EQ(reader.backend->node_role(node), row.role) << row.element.dump();
  }
  // A failed read of the control type.
  Json fixture = one_window(Json::array({{{"id", 5}, {"control_type", "Button"}}}));
  fixture["faults"] = {{{"call", "get_cached_property"}, {"element", 5}, {"fail", "0x80004005"}}};
  Reader reader(fixture);
  const AccessibleNode node = reader.child(reader.window_node("main"), 0);
  EXPECT_EQ(reader.backend->node_role(node), "unknown");
  // An application node.
  auto pair = reader.backend->app_and_window(reader.record("main"));
  ASSERT_TRUE(pair);
  EXPECT_EQ(reader.backend->node_role(pair->first), "application");
  EXPECT_EQ(reader.backend->node_name(pair->first), "Notepad");
}

TEST(UiaBackendTest, StatesAndInterfaces) {
  const Json children = Json::array({
      {{"id", 10}, {"control_type", "CheckBox"}, {"patterns", {"Toggle"}}, {"toggle_state", "On"}},
      {{"id", 11}, {"control_type", "CheckBox"}, {"patterns", {"Toggle"}}, {"toggle_state", "Indeterminate"}},
      {{"id", 12}, {"control_type", "RadioButton"}, {"patterns", {"SelectionItem"}}, {"selected", true}},
      {{"id", 13}, {"control_type", "ListItem"}, {"patterns", {"SelectionItem"}}, {"selected", true}},
      {{"id", 14}, {"control_type", "Edit"}, {"password", true}, {"patterns", {"Value"}}, {"value", "pw"}},
      {{"id", 15}, {"control_type", "Edit"}, {"patterns", {"Value"}}, {"read_only", true}},
      {{"id", 16}, {"control_type", "Edit"}, {"patterns", {"Value"}}, {"focusable", true}, {"required", true}},
      {{"id", 17}, {"control_type", "Button"}, {"offscreen", true}, {"enabled", false}},
      {{"id", 18}, {"control_type", "Slider"}, {"patterns", {"RangeValue"}}, {"range", {{"value", 40}}}},
      {{"id", 19}, {"control_type", "Document"}, {"patterns", {"Text"}}, {"value", "doc"}},
      {{"id", 20}, {"control_type", "TreeItem"}, {"patterns", {"ExpandCollapse"}}, {"expand_state", "Expanded"}},
      {{"id", 21}, {"control_type", "Button"}, {"patterns", {"Invoke"}}},
  });
  Json fixture = one_window(children);
  fixture["faults"] = {{{"call", "get_cached_property"}, {"element", 21}, {"fail", "0x80004005"}}};
  Reader reader(fixture);
  ASSERT_TRUE(reader.backend);
  UiaBackend& b = *reader.backend;
  const AccessibleNode window = reader.window_node("main");
  const auto states = [&](int i) { return b.node_states(reader.child(window, i)); };
  const auto interfaces = [&](int i) { return b.node_interfaces(reader.child(window, i)); };
  using namespace node_state;
  constexpr std::uint32_t base = enabled | showing;
  EXPECT_EQ(states(0), base | checked);
  EXPECT_EQ(states(1), base);
  EXPECT_EQ(states(2), base | checked);
  EXPECT_EQ(states(3), base | selected);
  EXPECT_EQ(states(4), base | editable);
  EXPECT_EQ(interfaces(4), node_interface::editable_text);  // "password text" is not a text interface
  EXPECT_EQ(states(5), base);
  EXPECT_EQ(interfaces(5), node_interface::text);
  EXPECT_EQ(states(6), base | editable | focusable | required);
  EXPECT_EQ(interfaces(6), node_interface::text | node_interface::editable_text);
  EXPECT_EQ(states(7), 0u);
  EXPECT_EQ(interfaces(8), node_interface::value);
  EXPECT_EQ(interfaces(9), node_interface::text);
  EXPECT_EQ(states(10), base | expanded);
  EXPECT_EQ(interfaces(10), node_interface::action);
  // Nothing of the cache can be read: only "showing", which an unreadable
  // off-screen state counts as.
  EXPECT_EQ(states(11), showing);
  // The window in front.
  EXPECT_EQ(b.node_states(window), base | showing | active);
}

TEST(UiaBackendTest, TopLevelWindowsShowAndAreActive) {
  Json fixture = one_window(Json::array());
  fixture["windows"][0].erase("foreground");
  fixture["windows"].push_back({{"id", "find"},
                                {"class", "#32770"},
                                {"title", "Find"},
                                {"pid", 100},
                                {"owner", "main"},
                                {"rect", {200, 200, 400, 300}},
                                {"foreground", true}});
  fixture["windows"].push_back({{"id", "prompt"},
                                {"class", "#32770"},
                                {"title", "Save?"},
                                {"pid", 100},
                                {"rect", {300, 300, 500, 400}},
                                {"uia", {{"id", 2}, {"control_type", "Window"}, {"patterns", {"Window"}}, {"modal", true}}}});
  fixture["windows"].push_back({{"id", "other"},
                                {"class", "Other"},
                                {"title", "other"},
                                {"pid", 100},
                                {"rect", {0, 0, 50, 50}},
                                {"minimized", true}});
  Reader reader(fixture);
  ASSERT_TRUE(reader.backend);
  UiaBackend& b = *reader.backend;
  using namespace node_state;
  // The root owner of the window in front is active.
  EXPECT_EQ(b.node_states(reader.window_node("main")) & (showing | active), showing | active);
  EXPECT_EQ(b.node_states(reader.window_node("prompt")) & (showing | active), showing);
  EXPECT_EQ(b.node_states(reader.window_node("other")) & (showing | active), 0u);
  EXPECT_EQ(b.foreground_title(), "notes");
  // A modal dialog in front.
  ASSERT_TRUE(reader.desktop->set_foreground(reader.desktop->window("prompt")));
  const AccessibleNode dialog = reader.window_node("prompt");
  EXPECT_EQ(b.node_role(dialog), "dialog");
  EXPECT_EQ(b.node_states(dialog) & (showing | active), showing | active);
  EXPECT_EQ(b.node_states(reader.window_node("main")) & active, 0u);
  EXPECT_EQ(b.foreground_title(), "Save?");
}

TEST(UiaBackendTest, ActionsInTheirOrderAndTheirEffects) {
  const Json children = Json::array({
      {{"id", 10},
       {"control_type", "TreeItem"},
       {"patterns", {"Invoke", "Toggle", "ExpandCollapse", "SelectionItem"}},
       {"expand_state", "Expanded"}},
      {{"id", 11}, {"control_type", "TreeItem"}, {"patterns", {"ExpandCollapse"}}, {"expand_state", "Collapsed"}},
      {{"id", 12}, {"control_type", "TreeItem"}, {"patterns", {"ExpandCollapse"}}, {"expand_state", "LeafNode"}},
      {{"id", 13}, {"control_type", "ListItem"}, {"patterns", {"SelectionItem"}}},
      {{"id", 14}, {"control_type", "Button"}, {"patterns", {"Invoke"}}},
  });
  Json fixture = one_window(children);
  fixture["faults"] = {{{"call", "invoke"}, {"element", 14}, {"fail", "0x80004005"}}};
  Reader reader(fixture);
  ASSERT_TRUE(reader.backend);
  UiaBackend& b = *reader.backend;
  const AccessibleNode window = reader.window_node("main");
  const auto names = [&](const AccessibleNode& node) {
    std::vector<std::string> out;
    for (std::int32_t i = 0; i < b.action_count(node); ++i) out.push_back(b.action_name(node, i).value_or("?"));
    return out;
  };
  const AccessibleNode expanded = reader.child(window, 0);
  EXPECT_EQ(names(expanded), (std::vector<std::string>{"click", "toggle", "collapse", "select"}));
  EXPECT_EQ(names(reader.child(window, 1)), (std::vector<std::string>{"expand"}));
  EXPECT_TRUE(names(reader.child(window, 2)).empty());
  EXPECT_EQ(b.action_name(expanded, -3), "click");
  EXPECT_EQ(error_text(b.action_name(expanded, 4).error()), "UIAError: no such action");
  EXPECT_EQ(error_text(b.do_action(expanded, 4).error()), "UIAError: no such action");

  // Collapse runs on the application: a re-read offers "expand".
  EXPECT_EQ(b.do_action(expanded, 2), true);
  reader.clock.advance(2s);
  auto fresh = b.refresh_node(expanded);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(names(*fresh), (std::vector<std::string>{"click", "toggle", "expand", "select"}));

  // The list item's pattern goes away after it was read.
  const AccessibleNode item = reader.child(window, 3);
  ASSERT_TRUE(reader.desktop->change_element(13, Json{{"patterns", Json::array()}}));
  EXPECT_EQ(error_text(b.do_action(item, 0).error()), "UIAError: Select: No such interface supported");
  // A failing Invoke is named by its action.
  EXPECT_EQ(error_text(b.do_action(reader.child(window, 4), 0).error()), "UIAError: click: Unspecified error");
}

TEST(UiaBackendTest, ChildrenTextAndValues) {
  const Json children = Json::array({
      {{"id", 10}, {"control_type", "Edit"}, {"patterns", {"Value"}}, {"value", "hello world"}},
      {{"id", 11}, {"control_type", "Button"}, {"name", "OK"}, {"automation_id", "ok"}, {"help_text", " \t"}},
      {{"id", 12}, {"control_type", "Slider"}, {"patterns", {"RangeValue"}}, {"range", {{"value", 40.5}}},
       {"help_text", " Volume "}},
      {{"id", 13}, {"control_type", "Edit"}, {"patterns", {"Value"}}, {"value", "a\xF0\x9F\x98\x80z"}},
  });
  Reader reader(one_window(children));
  ASSERT_TRUE(reader.backend);
  UiaBackend& b = *reader.backend;
  const AccessibleNode window = reader.window_node("main");
  EXPECT_EQ(b.child_count(window), 4);
  auto first = b.child_at(window, -1);
  ASSERT_TRUE(first && *first);
  EXPECT_EQ(b.node_role(**first), "entry");
  EXPECT_TRUE(answers_none(b.child_at(window, 4)));
  const AccessibleNode edit = **first;
  EXPECT_EQ(b.char_count(edit), 11);
  EXPECT_EQ(b.text_range(edit, 0, -1), "hello world");
  EXPECT_EQ(b.text_range(edit, -4, 5), "hello");
  EXPECT_EQ(b.text_range(edit, 5, 2), "");
  EXPECT_EQ(b.text_range(edit, 6, 400), "world");
  // Characters are scalar values: the emoji is one.
  const AccessibleNode emoji = reader.child(window, 3);
  EXPECT_EQ(b.char_count(emoji), 3);
  EXPECT_EQ(b.text_range(emoji, 1, 2), "\xF0\x9F\x98\x80");
  const AccessibleNode button = reader.child(window, 1);
  EXPECT_EQ(error_text(b.numeric_value(button).error()), "UIAError: no value");
  EXPECT_EQ(b.numeric_value(reader.child(window, 2)), 40.5);
  EXPECT_EQ(b.automation_id(button), "ok");
  EXPECT_EQ(b.automation_id(edit), std::nullopt);
  EXPECT_EQ(b.node_description(button), std::nullopt);
  EXPECT_EQ(b.node_description(reader.child(window, 2)), " Volume ");
  EXPECT_EQ(b.text_range(button, 0, -1), "");
  EXPECT_EQ(b.char_count(button), 0);

  // Writes go through the Value pattern and later reads see them.
  EXPECT_EQ(b.set_text(edit, "bye"), true);
  EXPECT_EQ(b.text_range(edit, 0, -1), "bye");
  EXPECT_EQ(b.set_text(button, "x"), false);

  // An application node refuses the element operations.
  auto pair = b.app_and_window(reader.record("main", "Notes App"));
  ASSERT_TRUE(pair);
  const AccessibleNode& app = pair->first;
  EXPECT_EQ(b.node_name(app), "Notes App");
  const std::string refused = "UIAError: an application is not a control";
  EXPECT_EQ(error_text(b.char_count(app).error()), refused);
  EXPECT_EQ(error_text(b.text_range(app, 0, -1).error()), refused);
  EXPECT_EQ(error_text(b.numeric_value(app).error()), refused);
  EXPECT_EQ(error_text(b.action_name(app, 0).error()), refused);
  EXPECT_EQ(error_text(b.do_action(app, 0).error()), refused);
  EXPECT_EQ(error_text(b.node_extents(app).error()), refused);
  EXPECT_EQ(error_text(b.grab_focus(app).error()), refused);
  EXPECT_EQ(error_text(b.set_text(app, "x").error()), refused);
  EXPECT_EQ(b.child_count(app), 0);
  EXPECT_TRUE(answers_none(b.child_at(app, 0)));
  EXPECT_TRUE(answers_none(b.node_parent(app)));
  EXPECT_EQ(b.node_states(app), 0u);
  EXPECT_EQ(b.node_interfaces(app), 0u);
  EXPECT_EQ(b.action_count(app), 0);
  EXPECT_EQ(b.selected_text(app), std::nullopt);
  EXPECT_FALSE(b.scroll_into_view(app));
  EXPECT_TRUE(b.is_application(app));
  EXPECT_EQ(b.refresh_node(app), app);

  // The parent of the window is its process's application node; of a
  // child, the window.
  auto up = b.node_parent(window);
  ASSERT_TRUE(up && *up);
  EXPECT_TRUE(b.is_application(**up));
  EXPECT_EQ(b.node_name(**up), "Notepad");
  auto parent = b.node_parent(edit);
  ASSERT_TRUE(parent && *parent);
  EXPECT_EQ(b.node_name(**parent), "notes");
  EXPECT_FALSE(b.is_application(**parent));

  // The interface's defaults.
  AccessibilityBackend& base = b;
  EXPECT_EQ(base.reserved_slot_3(), 0);
  EXPECT_EQ(base.reserved_slot_23(), 2);
  EXPECT_EQ(base.reserved_slot_28(), 2);
  EXPECT_EQ(base.reserved_slot_37(), 0);
  EXPECT_EQ(b.foreground_pair(), std::nullopt);
  EXPECT_TRUE(b.is_address_bar("entry", "Address and search bar"));
  EXPECT_TRUE(b.is_address_bar("entry", "Search or enter web address"));
  EXPECT_FALSE(b.is_address_bar("text", "Address and search bar"));
  EXPECT_FALSE(b.is_address_bar("entry", "address and search bar"));
}

TEST(UiaBackendTest, FreshNodesKeepTheirRectangleStaleOnesReadItLive) {
  const Json children = Json::array(
      {{{"id", 10}, {"control_type", "Button"}, {"rect", {110, 120, 210, 150}}, {"children", {{{"id", 11}}}}}});
  Reader reader(one_window(children));
  ASSERT_TRUE(reader.backend);
  UiaBackend& b = *reader.backend;
  const AccessibleNode button = reader.child(reader.window_node("main"), 0);
  EXPECT_EQ(b.child_count(button), 1);
  ASSERT_TRUE(reader.desktop->change_element(10, Json{{"rect", {300, 300, 350, 320}}}));
  reader.clock.advance(1400ms);
  EXPECT_EQ(b.node_extents(button), (NodeExtents{110, 120, 100, 30}));
  EXPECT_EQ(b.refresh_node(button), button);
  reader.clock.advance(100ms);
  EXPECT_EQ(b.node_extents(button), (NodeExtents{300, 300, 50, 20}));
  auto refreshed = b.refresh_node(button);
  ASSERT_TRUE(refreshed);
  EXPECT_NE(*refreshed, button);
  EXPECT_EQ(b.node_extents(*refreshed), (NodeExtents{300, 300, 50, 20}));
  EXPECT_EQ(win_node(*refreshed).children(), std::nullopt);  // a refreshed node starts without children
  // A stale node whose element went: no refresh, the live rectangle fails.
  reader.clock.advance(2s);
  ASSERT_TRUE(reader.desktop->remove_element(10));
  EXPECT_EQ(b.refresh_node(button), std::nullopt);
  EXPECT_TRUE(error_text(b.node_extents(button).error()).starts_with("UIAError: BoundingRectangle: "));
}

// A window with `count` editable fields below its element, each holding its
// own number as text, `per_group` to a group.
Json many_fields(int groups, int per_group) {
  Json children = Json::array();
  for (int g = 0; g < groups; ++g) {
    Json fields = Json::array();
    for (int i = 0; i < per_group; ++i) {
      fields.push_back({{"control_type", "Edit"}, {"patterns", {"Value"}}, {"value", std::to_string(g * per_group + i)}});
    }
    children.push_back({{"control_type", "Group"}, {"children", std::move(fields)}});
  }
  return one_window(children);
}

TEST(UiaBackendTest, WalksAreBounded) {
  {
    // One group of 1,200 fields: the first 1,000 children are looked at.
    Reader reader(many_fields(1, 1200));
    ASSERT_TRUE(reader.backend);
    const auto texts = reader.backend->editable_texts(reader.record("main"));
    ASSERT_TRUE(texts);
    ASSERT_EQ(texts->size(), 1000u);
    EXPECT_EQ(texts->front(), "0");
    EXPECT_EQ(texts->back(), "999");
  }
  {
    // Five groups of 999: the window, then groups and their fields in
    // document order until 3,000 nodes were examined.
    Reader reader(many_fields(5, 999));
    ASSERT_TRUE(reader.backend);
    const auto texts = reader.backend->editable_texts(reader.record("main"));
    ASSERT_TRUE(texts);
    ASSERT_EQ(texts->size(), 2996u);  // 3,000 less the window and three groups
    EXPECT_EQ(texts->back(), std::to_string(2 * 999 + 997));
  }
}

TEST(UiaBackendTest, EditableTextsAndSelections) {
  {
    Reader reader(one_window(Json::array({{{"control_type", "Button"}, {"name", "OK"}}})));
    ASSERT_TRUE(reader.backend);
    EXPECT_EQ(reader.backend->editable_texts(reader.record("main")), std::nullopt);
  }
  const Json children = Json::array({
      {{"id", 10}, {"control_type", "Edit"}, {"patterns", {"Value"}}},
      {{"id", 11}, {"control_type", "Edit"}, {"patterns", {"Value"}}, {"read_only", true}, {"value", "shown"}},
      {{"id", 12},
       {"control_type", "Document"},
       {"patterns", {"Value", "Text"}},
       {"value", "alpha beta gamma"},
       {"selection_ranges", {{0, 5}, {5, 5}, {11, 16}}}},
      {{"window", "edit"}},
  });
  Json fixture = one_window(children);
  fixture["windows"][0]["children"] = {{{"id", "edit"},
                                        {"class", "EDIT"},
                                        {"title", ""},
                                        {"behaviour", "edit"},
                                        {"text", "0123456789"},
                                        {"rect", {120, 300, 400, 330}},
                                        {"uia", {{"id", 20}, {"control_type", "Edit"}, {"patterns", {"Value"}}}}}};
  Reader reader(fixture);
  ASSERT_TRUE(reader.backend);
  UiaBackend& b = *reader.backend;
  EXPECT_EQ(b.editable_texts(reader.record("main")),
            (std::vector<std::string>{"", "alpha beta gamma", "0123456789"}));
  const AccessibleNode window = reader.window_node("main");
  // Two ranges with text, one empty between them.
  EXPECT_EQ(b.selected_text(reader.child(window, 2)), "alpha\ngamma");
  EXPECT_EQ(b.selected_text(reader.child(window, 0)), std::nullopt);
  // The classic edit control answers EM_GETSEL.
  const AccessibleNode edit = reader.child(window, 3);
  const zor::platform::WindowId edit_window = reader.desktop->window("edit");
  EXPECT_EQ(b.selected_text(edit), std::nullopt);  // nothing selected
  ASSERT_TRUE(reader.desktop->messages().send_message_timeout(edit_window, 0x00B1, 3, 7, 0, 1000));
  EXPECT_EQ(b.selected_text(edit), "3456");
  ASSERT_TRUE(reader.desktop->messages().send_message_timeout(edit_window, 0x00B1, 8, 400, 0, 1000));
  EXPECT_EQ(b.selected_text(edit), "89");
}

TEST(UiaBackendTest, FocusedNodesReachEachFallback) {
  // 1. The window in front: the focused element.
  {
    Json fixture = one_window(Json::array({{{"id", 10}, {"control_type", "Edit"}, {"focused", true}}}));
    Reader reader(fixture);
    ASSERT_TRUE(reader.backend);
    auto focused = reader.backend->focused_nodes(reader.record("main"));
    ASSERT_EQ(focused.size(), 1u);
    EXPECT_EQ(reader.backend->node_role(focused[0]), "entry");
  }
  // 2. A window behind: the focused nodes of its tree.
  {
    Json fixture = one_window(Json::array({{{"control_type", "Button"}},
                                           {{"id", 10}, {"control_type", "Edit"}, {"name", "here"}, {"focused", true}}}));
    fixture["windows"][0].erase("foreground");
    Reader reader(fixture);
    ASSERT_TRUE(reader.backend);
    auto focused = reader.backend->focused_nodes(reader.record("main"));
    ASSERT_EQ(focused.size(), 1u);
    EXPECT_EQ(reader.backend->node_name(focused[0]), "here");
  }
  // 3. No focused element: the focus window of the window's thread, unless
  // it has children of its own.
  for (const bool with_child : {false, true}) {
    Json edit_tree = {{"id", 20}, {"control_type", "Edit"}, {"name", "field"}};
    if (with_child) edit_tree["children"] = {{{"id", 21}, {"raw_only", true}}};
    Json fixture = one_window(Json::array({{{"window", "edit"}}}), {{"focus", "edit"}});
    fixture["windows"][0]["children"] = {
        {{"id", "edit"}, {"class", "Edit"}, {"title", ""}, {"rect", {120, 300, 400, 330}}, {"uia", edit_tree}}};
    Reader reader(fixture);
    ASSERT_TRUE(reader.backend);
    auto focused = reader.backend->focused_nodes(reader.record("main"));
    if (with_child) {
      EXPECT_TRUE(focused.empty());
    } else {
      ASSERT_EQ(focused.size(), 1u);
      EXPECT_EQ(reader.backend->node_name(focused[0]), "field");
    }
  }
  // 4. Nothing.
  {
    Json fixture = one_window(Json::array({{{"control_type", "Button"}}}));
    fixture["windows"][0].erase("foreground");
    Reader reader(fixture);
    ASSERT_TRUE(reader.backend);
    EXPECT_TRUE(reader.backend->focused_nodes(reader.record("main")).empty());
  }
}

TEST(UiaBackendTest, WakingAWindowHitTestsThenPauses) {
  Json fixture = one_window(Json::array({{{"control_type", "Button"}, {"name", "late"}}}));
  fixture["windows"][0]["uia"]["awaits_hit_test"] = true;
  Json kids = Json::array();
  for (int i = 0; i < 70; ++i) {
    kids.push_back({{"id", "c" + std::to_string(i)}, {"class", "Static"}, {"title", ""},
                    {"rect", i == 0 ? Json{10, 10, 10, 40} : Json{110, 110, 140, 140}}});
  }
  fixture["windows"][0]["children"] = kids;
  fixture["faults"] = {{{"call", "accessible_object_from_window"}, {"window", "c5"}, {"fail", "0x80004005"}}};
  Reader reader(fixture);
  ASSERT_TRUE(reader.backend);
  UiaBackend& b = *reader.backend;
  const AccessibleNode before = reader.window_node("main");
  EXPECT_EQ(b.child_count(before), 0);

  WindowRecord bad = reader.record("main");
  bad.id = "notepad";
  const auto start = reader.clock.now();
  b.wake_window(bad);
  EXPECT_EQ(reader.clock.now(), start);  // no pause for an id that is not a number

  b.wake_window(reader.record("main"));
  EXPECT_EQ(reader.clock.now() - start, 150ms);
  // The hit test built the tree: a new read sees it (the old node keeps
  // the list it read).
  const AccessibleNode after = reader.window_node("main");
  EXPECT_EQ(b.child_count(after), 1);
  EXPECT_EQ(b.child_count(before), 0);
}

TEST(UiaBackendTest, AutomationUnavailable) {
  Reader reader(one_window(Json::array({{{"control_type", "Button"}}})));
  ASSERT_TRUE(reader.backend);
  reader.desktop->set_automation_unavailable(true);
  UiaBackend& b = *reader.backend;
  const std::string prefix = "UIAError: UI Automation is not available: Class not registered";
  EXPECT_EQ(error_text(b.app_windows().error()), prefix);
  EXPECT_EQ(b.app_and_window(reader.record("main")), std::nullopt);
  EXPECT_EQ(b.app_node(reader.record("main")), std::nullopt);
  EXPECT_TRUE(b.focused_nodes(reader.record("main")).empty());
  EXPECT_EQ(b.editable_texts(reader.record("main")), std::nullopt);
  // A node made elsewhere (as a walk made it before): its operations that
  // need the automation fail.
  const AccessibleNode stray(std::make_shared<WinNode>(zor::platform::ElementRef(), reader.clock.now() - 2s));
  EXPECT_EQ(error_text(b.child_count(stray).error()), prefix);
  EXPECT_EQ(error_text(b.node_parent(stray).error()), prefix);
  EXPECT_EQ(b.refresh_node(stray), std::nullopt);
  EXPECT_EQ(reader.desktop->automation_creations(), 1u);
}

TEST(UiaBackendTest, ListsTheListedWindowsAndSetsProviderTimeouts) {
  Json fixture = one_window(Json::array());
  fixture["windows"].push_back({{"id", "side"}, {"class", "Side"}, {"title", "side"}, {"pid", 100},
                                {"rect", {0, 0, 50, 50}}});
  fixture["faults"] = {{{"call", "element_from_handle_build_cache"}, {"window", "side"}, {"fail", "0x80040201"}}};
  Reader reader(fixture);
  ASSERT_TRUE(reader.backend);
  auto pairs = reader.backend->app_windows();
  ASSERT_TRUE(pairs);
  ASSERT_EQ(pairs->size(), 1u);
  EXPECT_EQ(reader.backend->node_name((*pairs)[0].first), "Notepad");
  EXPECT_EQ(reader.backend->node_name((*pairs)[0].second), "notes");
  EXPECT_EQ(reader.desktop->automation_timeouts(), (std::pair<std::uint32_t, std::uint32_t>{1500, 1500}));
}

TEST(UiaBackendDeathTest, AForeignNodeBreaksTheInvariant) {
  struct Foreign final : AccessibleNodeState {};
  const AccessibleNode foreign(std::make_shared<Foreign>());
  EXPECT_DEATH((void)win_node(foreign), "a node made by the Windows backend");
}

}  // namespace
}  // namespace zor::infra::device_agent::platform::uia
