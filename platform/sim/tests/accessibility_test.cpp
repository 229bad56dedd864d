#include "platform/sim/accessibility.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/accessibility.h"
#include "platform/messages.h"
#include "platform/shell.h"
#include "platform/sim/desktop.h"
#include "platform/text.h"

namespace zor::platform::sim {
namespace {

using namespace std::chrono_literals;

// What a tree read asks of one cache build: eleven properties and eight
// patterns.
constexpr PropertyId kTreeProperties[] = {
    uia_property::control_type,        uia_property::name,           uia_property::value_value,
    uia_property::automation_id,       uia_property::help_text,      uia_property::is_enabled,
    uia_property::is_offscreen,        uia_property::is_password,    uia_property::bounding_rectangle,
    uia_property::toggle_toggle_state, uia_property::selection_item_is_selected};
constexpr PatternId kTreePatterns[] = {uia_pattern::invoke,          uia_pattern::toggle, uia_pattern::selection_item,
                                       uia_pattern::expand_collapse, uia_pattern::value,  uia_pattern::range_value,
                                       uia_pattern::text,            uia_pattern::scroll};

constexpr const char* kFormFixture = R"({
  "processes": [{"pid": 40, "image": "C:\\form.exe"}, {"pid": 41, "image": "C:\\host.exe"},
                {"pid": 42, "image": "C:\\core.exe"}],
  "windows": [
    {"id": "form", "class": "Form", "title": "Sign in", "pid": 40, "rect": [0, 0, 400, 300],
     "uia": {"id": 1, "children": [
       {"id": 2, "control_type": "Pane", "raw_only": true, "children": [
         {"id": 3, "control_type": "Button", "name": "Send", "rect": [10, 10, 90, 40], "patterns": ["Invoke"]},
         {"id": 4, "control_type": "Edit", "name": "Password", "value": "hunter2", "password": true,
          "patterns": ["Value"]}
       ]},
       {"id": 5, "control_type": "CheckBox", "name": "Remember me", "toggle_state": "Indeterminate",
        "patterns": ["Toggle"]},
       {"id": 6, "control_type": 50020, "name_units": [72, 55357, 105], "help_text": "  ", "enabled": false},
       {"id": 7, "control_type": "Window", "name": "Core", "pid": 42}
     ]},
     "msaa": {"id": 20, "role": 10, "name": "Sign in", "location": [0, 0, 400, 300], "children": [
       {"id": 21, "role": 43, "name": "Send", "default_action": "Press", "location": [10, 10, 80, 30]},
       2,
       {"id": 23, "role": "custom role", "children": [{"id": 24, "role": {"vartype": 9}}]}
     ]}},
    {"id": "hidden", "class": "Hidden", "title": "Hidden", "pid": 40, "visible": false},
    {"id": "host", "class": "Host", "title": "Host", "pid": 41, "rect": [500, 0, 900, 300],
     "children": [{"class": "Inner", "title": "Inner"}, {"class": "Gone", "title": "Gone", "visible": false}]}
  ]})";

std::unique_ptr<SimDesktop> load_form(const char* fixture = kFormFixture, Clock& clock = system_clock()) {
  auto loaded = SimDesktop::from_text(fixture, clock);
  EXPECT_TRUE(loaded) << loaded.error();
  return loaded ? std::move(*loaded) : std::make_unique<SimDesktop>();
}

// The calling thread in the multithreaded apartment for the scope's life.
class MtaScope {
 public:
  explicit MtaScope(Accessibility& accessibility) : accessibility_(accessibility) {
    result_ = accessibility_.initialize_com(Apartment::multithreaded);
  }
  ~MtaScope() {
    if (!result_.failed()) accessibility_.uninitialize_com();
  }
  MtaScope(const MtaScope&) = delete;
  MtaScope& operator=(const MtaScope&) = delete;

 private:
  Accessibility& accessibility_;
  HResult result_;
};

std::string hr_text(HResult hr) { return hex_code(hr.bits()); }

// The HRESULT a call failed with; 0 when it succeeded.
template <class T>
std::int32_t hr_of(const HrResult<T>& result) {
  return result ? 0 : result.error().value;
}
constexpr std::int32_t hr(std::uint32_t bits) { return static_cast<std::int32_t>(bits); }

// A refusal's text; empty when the change was made.
std::string refusal(const std::expected<void, std::string>& result) { return result ? "" : result.error(); }

// A cache request as a tree read makes it: every property and pattern, the
// subtree, the control view.
CacheRequestRef tree_request(UiaAutomation& automation, TreeScope scope = tree_scope::subtree) {
  auto request = automation.create_cache_request();
  EXPECT_TRUE(request && *request);
  if (!request || !*request) return {};
  for (PropertyId id : kTreeProperties) EXPECT_TRUE((*request)->add_property(id)) << id;
  for (PatternId id : kTreePatterns) EXPECT_TRUE((*request)->add_pattern(id)) << id;
  EXPECT_TRUE((*request)->set_tree_scope(scope));
  auto view = automation.control_view_condition();
  EXPECT_TRUE(view && *view);
  if (view && *view) {
    EXPECT_TRUE((*request)->set_tree_filter(*view));
  }
  return *request;
}

// "Button:Send": control type and name, read from the cache or now.
std::string label(UiaElement& element, bool cached = true) {
  auto type = cached ? element.cached_property(uia_property::control_type)
                     : element.current_property(uia_property::control_type);
  auto name = cached ? element.cached_property(uia_property::name) : element.current_property(uia_property::name);
  std::string out;
  if (!type) {
    out = "<" + hr_text(type.error()) + ">";
  } else if (auto id = type->as_int32()) {
    out = std::string(control_type_name(*id).value_or("?"));
  }
  out += ":";
  if (!name) {
    out += "<" + hr_text(name.error()) + ">";
  } else if (const std::u16string* text = name->as_string()) {
    out += utf16_to_utf8(*text);
  }
  return out;
}

std::vector<ElementRef> items(const ElementArrayRef& array) {
  std::vector<ElementRef> out;
  if (!array) return out;
  const auto length = array->length();
  EXPECT_TRUE(length);
  for (std::int32_t i = 0; i < length.value_or(0); ++i) {
    auto element = array->element(i);
    EXPECT_TRUE(element && *element);
    if (element && *element) out.push_back(*element);
  }
  return out;
}

std::vector<std::string> labels(const ElementArrayRef& array, bool cached) {
  std::vector<std::string> out;
  for (auto& element : items(array)) out.push_back(label(*element, cached));
  return out;
}

// The cached tree below `root` in pre-order, indented by depth, read without
// recursion.
std::vector<std::string> cached_tree(const ElementRef& root) {
  std::vector<std::string> out;
  std::vector<std::pair<ElementRef, int>> stack{{root, 0}};
  while (!stack.empty()) {
    auto [element, depth] = std::move(stack.back());
    stack.pop_back();
    out.push_back(std::string(2 * static_cast<std::size_t>(depth), ' ') + label(*element));
    auto children = element->cached_children();
    EXPECT_TRUE(children);
    auto list = items(children.value_or(ElementArrayRef{}));
    for (auto it = list.rbegin(); it != list.rend(); ++it) stack.emplace_back(*it, depth + 1);
  }
  return out;
}

TEST(SimAccessibility, TreesReadThroughTheSeamAlone) {
  auto desktop = load_form();
  Accessibility& accessibility = desktop->accessibility();
  MtaScope com(accessibility);
  auto automation = *accessibility.create_automation();
  ASSERT_TRUE(automation);
  auto window = *automation->element_from_handle(desktop->window("form"));
  ASSERT_TRUE(window);
  auto cached = *window->build_updated_cache(tree_request(*automation));
  ASSERT_TRUE(cached);

  // The control view leaves the raw-only pane out and lifts its children
  // into its place; the window's element is named by its title.
  EXPECT_EQ(cached_tree(cached), (std::vector<std::string>{"Window:Sign in", "  Button:Send", "  Edit:Password",
                                                            "  CheckBox:Remember me", "  Text:H\xEF\xBF\xBDi",
                                                            "  Window:Core"}));
  auto children = items(*cached->cached_children());
  ASSERT_EQ(children.size(), 5u);
  UiaElement& button = *children[0];
  UiaElement& password = *children[1];
  UiaElement& check_box = *children[2];
  UiaElement& odd_text = *children[3];

  // Values exactly as written, in UTF-16; strings apart from every other
  // type.
  EXPECT_EQ(*odd_text.cached_property(uia_property::name), Variant::from_string(std::u16string{72, 0xD83D, 105}));
  EXPECT_EQ(*odd_text.cached_property(uia_property::help_text), Variant::from_string(u"  "));
  EXPECT_EQ(*odd_text.cached_property(uia_property::is_enabled), Variant::from_bool(false));
  EXPECT_EQ(*password.cached_property(uia_property::value_value), Variant::from_string(u"hunter2"));
  EXPECT_EQ(*button.cached_property(uia_property::control_type), Variant::from_int32(uia_control_type::button));
  EXPECT_EQ(button.cached_property(uia_property::control_type)->as_string(), nullptr);
  EXPECT_EQ(*button.cached_property(uia_property::bounding_rectangle), Variant::from_rect(Rect{10, 10, 90, 40}));
  EXPECT_EQ(button.cached_property(uia_property::bounding_rectangle)->vartype(), 0x2005);
  EXPECT_EQ(*button.cached_property(uia_property::is_enabled), Variant::from_bool(true));
  // What an element leaves out reads as the default, or, asked to ignore
  // defaults, as the not-supported marker.
  EXPECT_EQ(*button.cached_property(uia_property::value_value), Variant::from_string(u""));
  EXPECT_EQ(*button.cached_property(uia_property::is_password), Variant::from_bool(false));
  EXPECT_EQ(*button.cached_property_ex(uia_property::is_password, true), Variant::other(vartype::unknown));
  EXPECT_EQ(*password.cached_property_ex(uia_property::is_password, true), Variant::from_bool(true));
  EXPECT_EQ(*check_box.cached_property(uia_property::toggle_toggle_state),
            Variant::from_int32(toggle_state::indeterminate));
  // Patterns: an object when the element has it, null when not.
  EXPECT_TRUE(*check_box.cached_pattern(uia_pattern::toggle));
  EXPECT_FALSE(*check_box.cached_pattern(uia_pattern::invoke));
  EXPECT_TRUE(*button.cached_pattern(uia_pattern::invoke));
  // A leaf's children were cached: there are none.
  EXPECT_FALSE(*button.cached_children());
  // Processes: inherited from the parent, or given.
  EXPECT_EQ(*button.current_property(uia_property::process_id), Variant::from_int32(40));
  EXPECT_EQ(*children[4]->current_property(uia_property::process_id), Variant::from_int32(42));

  // The desktop root's children are the visible top-level windows, each
  // answering its process.
  auto root = *automation->root_element();
  ASSERT_TRUE(root);
  auto everything = *automation->create_true_condition();
  auto top_level = items(*root->find_all(tree_scope::children, everything));
  ASSERT_EQ(top_level.size(), 2u);
  EXPECT_EQ(label(*top_level[0], false), "Window:Sign in");
  EXPECT_EQ(*top_level[0]->current_property(uia_property::process_id), Variant::from_int32(40));
  EXPECT_EQ(label(*top_level[1], false), "Window:Host");
  EXPECT_EQ(*top_level[1]->current_property(uia_property::process_id), Variant::from_int32(41));
  EXPECT_EQ(*top_level[1]->current_property(uia_property::bounding_rectangle),
            Variant::from_rect(Rect{500, 0, 900, 300}));
  // A window without a tree of its own shows its visible child windows.
  auto inner = items(*top_level[1]->find_all(tree_scope::children, everything));
  ASSERT_EQ(inner.size(), 1u);
  EXPECT_EQ(label(*inner[0], false), "Pane:Inner");
  // Window elements follow their windows: off screen once an ancestor is
  // minimised.
  EXPECT_EQ(*inner[0]->current_property(uia_property::is_offscreen), Variant::from_bool(false));
  ASSERT_TRUE(desktop->set_minimized(desktop->window("host"), true));
  EXPECT_EQ(*inner[0]->current_property(uia_property::is_offscreen), Variant::from_bool(true));
  ASSERT_TRUE(desktop->set_minimized(desktop->window("host"), false));
  // The same through a cache of the root.
  auto cached_root = *root->build_updated_cache(tree_request(*automation, tree_scope::element | tree_scope::children));
  EXPECT_EQ(labels(*cached_root->cached_children(), true),
            (std::vector<std::string>{"Window:Sign in", "Window:Host"}));
}

TEST(SimAccessibility, CacheRequestsAndSearchesAnswerAsTheSystemDoes) {
  auto desktop = load_form();
  MtaScope com(desktop->accessibility());
  auto automation = *desktop->accessibility().create_automation();
  auto window = *automation->element_from_handle(desktop->window("form"));
  auto everything = *automation->create_true_condition();
  auto control_view = *automation->control_view_condition();

  auto request = *automation->create_cache_request();
  EXPECT_EQ(hr_of(request->add_property(30999)), hresult::invalid_arg);
  EXPECT_EQ(hr_of(request->add_pattern(1)), hresult::invalid_arg);
  EXPECT_EQ(hr_of(request->set_tree_scope(0)), hresult::invalid_arg);
  EXPECT_EQ(hr_of(request->set_tree_scope(8)), hresult::invalid_arg);
  EXPECT_EQ(hr_of(request->set_tree_filter(ConditionRef{})), hresult::invalid_pointer);
  EXPECT_EQ(hr_of(window->build_updated_cache(CacheRequestRef{})), hresult::invalid_pointer);
  EXPECT_EQ(hr_of(automation->element_from_handle(WindowId{})), hresult::invalid_arg);
  EXPECT_EQ(hr_of(automation->element_from_handle(WindowId{0x7777})), hresult::uia_element_not_available);
  {
    // A window a program makes at run time has no element tree here: asking
    // for its element is refused (it once gave an element without a node,
    // which the first property read dereferenced).
    Messages& messages = desktop->messages();
    WindowClassEx window_class;
    window_class.size = kWindowClassExSize;
    window_class.procedure = [&messages](WindowId w, std::uint32_t message, std::uint64_t wparam,
                                         std::int64_t lparam) { return messages.def_window_proc(w, message, wparam, lparam); };
    window_class.instance = messages.module_handle();
    window_class.class_name = u"ZorMadeAtRunTime";
    ASSERT_NE(messages.register_class_ex(window_class), 0u);
    CreateWindowArgs args;
    args.class_name = u"ZorMadeAtRunTime";
    args.title = u"Made at run time";
    args.style = window_style::popup | window_style::visible;
    args.width = 100;
    args.height = 80;
    args.instance = messages.module_handle();
    const WindowId made = messages.create_window_ex(args);
    ASSERT_TRUE(made);
    EXPECT_EQ(hr_of(automation->element_from_handle(made)), hresult::uia_element_not_available);
  }

  // A new request caches the element alone, through the control view.
  ASSERT_TRUE(request->add_property(uia_property::name));
  auto alone = *window->build_updated_cache(request);
  EXPECT_EQ(*alone->cached_property(uia_property::name), Variant::from_string(u"Sign in"));
  EXPECT_EQ(hr_of(alone->cached_property(uia_property::control_type)), hresult::invalid_arg);  // not asked for
  EXPECT_EQ(hr_of(alone->cached_pattern(uia_pattern::invoke)), hresult::invalid_arg);
  EXPECT_EQ(hr_of(alone->cached_children()), hresult::invalid_arg);
  // An element without a cache has nothing cached.
  EXPECT_EQ(hr_of(window->cached_property(uia_property::name)), hresult::invalid_arg);

  // Children only: the children's properties, not their own children.
  auto children_only = tree_request(*automation, tree_scope::children);
  auto shallow = *window->build_updated_cache(children_only);
  EXPECT_EQ(hr_of(shallow->cached_property(uia_property::name)), hresult::invalid_arg);
  auto first = items(*shallow->cached_children());
  ASSERT_EQ(first.size(), 5u);
  EXPECT_EQ(label(*first[0]), "Button:Send");
  EXPECT_EQ(hr_of(first[0]->cached_children()), hresult::invalid_arg);

  // The raw view keeps the pane.
  auto raw = tree_request(*automation);
  ASSERT_TRUE(raw->set_tree_filter(everything));
  EXPECT_EQ(cached_tree(*window->build_updated_cache(raw)),
            (std::vector<std::string>{"Window:Sign in", "  Pane:", "    Button:Send", "    Edit:Password",
                                      "  CheckBox:Remember me", "  Text:H\xEF\xBF\xBDi", "  Window:Core"}));

  // Searches walk the raw view in pre-order; the condition only picks.
  EXPECT_EQ(labels(*window->find_all(tree_scope::subtree, everything), false),
            (std::vector<std::string>{"Window:Sign in", "Pane:", "Button:Send", "Edit:Password",
                                      "CheckBox:Remember me", "Text:H\xEF\xBF\xBDi", "Window:Core"}));
  EXPECT_EQ(labels(*window->find_all(tree_scope::descendants, control_view), false),
            (std::vector<std::string>{"Button:Send", "Edit:Password", "CheckBox:Remember me", "Text:H\xEF\xBF\xBDi",
                                      "Window:Core"}));
  EXPECT_EQ(labels(*window->find_all(tree_scope::children, control_view), false),
            (std::vector<std::string>{"CheckBox:Remember me", "Text:H\xEF\xBF\xBDi", "Window:Core"}));
  auto none = *first[0]->find_all(tree_scope::children, everything);
  ASSERT_TRUE(none);
  EXPECT_EQ(*none->length(), 0);
  EXPECT_EQ(hr_of(none->element(0)), hresult::invalid_arg);
  EXPECT_EQ(hr_of(window->find_all(tree_scope::children, ConditionRef{})), hresult::invalid_pointer);
  EXPECT_EQ(hr_of(window->find_all(16, everything)), hresult::invalid_arg);
  // Found elements carry no cache.
  auto found = items(*window->find_all(tree_scope::element, everything));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(hr_of(found[0]->cached_property(uia_property::name)), hresult::invalid_arg);
  EXPECT_EQ(hr_of(found[0]->current_property(31999)), hresult::invalid_arg);

  // Property conditions pick by the current value, over the raw view;
  // FindFirst answers the first of FindAll's order, the element itself
  // included, or nothing.
  auto buttons = *automation->create_property_condition(uia_property::control_type,
                                                        Variant::from_int32(uia_control_type::button));
  EXPECT_EQ(labels(*window->find_all(tree_scope::subtree, buttons), false), (std::vector<std::string>{"Button:Send"}));
  auto windows = *automation->create_property_condition(uia_property::control_type,
                                                        Variant::from_int32(uia_control_type::window));
  EXPECT_EQ(label(**window->find_first(tree_scope::subtree, windows), false), "Window:Sign in");
  EXPECT_EQ(label(**window->find_first(tree_scope::descendants, windows), false), "Window:Core");
  EXPECT_EQ(label(**window->find_first(tree_scope::subtree, everything), false), "Window:Sign in");
  auto documents = *automation->create_property_condition(uia_property::control_type,
                                                          Variant::from_int32(uia_control_type::document));
  auto no_document = window->find_first(tree_scope::subtree, documents);
  ASSERT_TRUE(no_document);
  EXPECT_FALSE(*no_document);
  EXPECT_EQ(hr_of(window->find_first(tree_scope::subtree, ConditionRef{})), hresult::invalid_pointer);
  EXPECT_EQ(hr_of(window->find_first(0, everything)), hresult::invalid_arg);
  EXPECT_EQ(hr_of(automation->create_property_condition(31999, Variant::from_int32(1))), hresult::invalid_arg);
  EXPECT_EQ(hr_of(automation->create_property_condition(uia_property::control_type, Variant::from_string(u"Button"))),
            hresult::invalid_arg);
}

TEST(SimAccessibility, MsaaObjects) {
  auto desktop = load_form();
  Accessibility& accessibility = desktop->accessibility();
  EXPECT_EQ(hr_of(accessibility.accessible_object_from_window(WindowId{0x7777}, msaa_object_id::client)),
            hresult::invalid_arg);
  auto client = *accessibility.accessible_object_from_window(desktop->window("form"), msaa_object_id::client);
  ASSERT_TRUE(client);
  EXPECT_EQ(*client->role(), Variant::from_int32(10));
  EXPECT_EQ(*client->name(), u"Sign in");
  EXPECT_EQ(*client->location(), (MsaaLocation{0, 0, 400, 300}));
  ASSERT_EQ(*client->child_count(), 3);
  auto send = *client->child(1);
  ASSERT_TRUE(send);
  EXPECT_EQ(*send->role(), Variant::from_int32(43));
  EXPECT_EQ(*send->default_action(), u"Press");
  EXPECT_EQ(*send->child_count(), 0);
  // A simple child has no object of its own.
  auto simple = client->child(2);
  ASSERT_TRUE(simple);
  EXPECT_FALSE(*simple);
  auto custom = *client->child(3);
  EXPECT_EQ(*custom->role(), Variant::from_string(u"custom role"));
  EXPECT_EQ(*custom->name(), u"");
  EXPECT_EQ(*custom->location(), MsaaLocation{});
  EXPECT_EQ((*custom->child(1))->role()->vartype(), 9);
  EXPECT_EQ(hr_of(client->child(0)), hresult::invalid_arg);
  EXPECT_EQ(hr_of(client->child(4)), hresult::invalid_arg);

  // A window without a tree of its own answers its client object.
  auto host = *accessibility.accessible_object_from_window(desktop->window("host"), msaa_object_id::client);
  EXPECT_EQ(*host->role(), Variant::from_int32(10));
  EXPECT_EQ(*host->name(), u"Host");
  EXPECT_EQ(*host->location(), (MsaaLocation{500, 0, 400, 300}));
  EXPECT_EQ(*host->child_count(), 0);

  // Objects the application removes, or whose window goes, fail.
  EXPECT_TRUE(desktop->change_element(21, Json{{"name", "Sent"}}));
  EXPECT_EQ(*send->name(), u"Sent");
  EXPECT_TRUE(desktop->remove_element(21));
  EXPECT_EQ(hr_of(send->name()), hresult::fail);
  EXPECT_EQ(*client->child_count(), 2);
  EXPECT_FALSE(desktop->remove_element(20));  // a window's own goes with its window
  EXPECT_TRUE(desktop->destroy_window(desktop->window("form")));
  EXPECT_EQ(hr_of(client->role()), hresult::fail);
  EXPECT_EQ(hr_of(custom->child_count()), hresult::fail);
}

TEST(SimAccessibility, CachesAreSnapshots) {
  auto desktop = load_form();
  MtaScope com(desktop->accessibility());
  auto automation = *desktop->accessibility().create_automation();
  auto window = *automation->element_from_handle(desktop->window("form"));
  auto cached = *window->build_updated_cache(tree_request(*automation));
  auto children = items(*cached->cached_children());
  ASSERT_EQ(children.size(), 5u);
  UiaElement& check_box = *children[2];

  ASSERT_TRUE(desktop->change_element(5, Json{{"name", "Keep me"}, {"toggle_state", "On"}}));
  EXPECT_EQ(*check_box.cached_property(uia_property::name), Variant::from_string(u"Remember me"));
  EXPECT_EQ(*check_box.cached_property(uia_property::toggle_toggle_state),
            Variant::from_int32(toggle_state::indeterminate));
  EXPECT_EQ(*check_box.current_property(uia_property::name), Variant::from_string(u"Keep me"));
  EXPECT_EQ(*check_box.current_property(uia_property::toggle_toggle_state), Variant::from_int32(toggle_state::on));
  // A new cache sees the change.
  EXPECT_EQ(*(*check_box.build_updated_cache(tree_request(*automation)))->cached_property(uia_property::name),
            Variant::from_string(u"Keep me"));

  // Removed (with what lies below it): every call that asks the application
  // fails; what was cached still reads.
  ASSERT_TRUE(desktop->remove_element(2));
  UiaElement& button = *children[0];
  EXPECT_EQ(hr_of(button.current_property(uia_property::name)), hresult::uia_element_not_available);
  EXPECT_EQ(hr_of(button.build_updated_cache(tree_request(*automation))), hresult::uia_element_not_available);
  EXPECT_EQ(hr_of(button.find_all(tree_scope::subtree, *automation->create_true_condition())),
            hresult::uia_element_not_available);
  EXPECT_EQ(*button.cached_property(uia_property::name), Variant::from_string(u"Send"));
  EXPECT_EQ(cached_tree(cached).size(), 6u);
  EXPECT_EQ(labels(*window->find_all(tree_scope::children, *automation->create_true_condition()), false),
            (std::vector<std::string>{"CheckBox:Keep me", "Text:H\xEF\xBF\xBDi", "Window:Core"}));
  // Gone ids are free; changes refuse them.
  EXPECT_EQ(refusal(desktop->change_element(3, Json{{"name", "x"}})), "no live element has the id 3");
  EXPECT_FALSE(desktop->remove_element(3));

  // A window that goes takes its elements with it.
  ASSERT_TRUE(desktop->destroy_window(desktop->window("form")));
  EXPECT_EQ(hr_of(window->current_property(uia_property::name)), hresult::uia_element_not_available);
  EXPECT_EQ(hr_of(check_box.current_property(uia_property::name)), hresult::uia_element_not_available);
  EXPECT_EQ(hr_of(automation->element_from_handle(desktop->window("form"))), hresult::uia_element_not_available);
}

TEST(SimAccessibility, ComStateBelongsToTheThread) {
  SimDesktop desktop;
  Accessibility& accessibility = desktop.accessibility();
  const auto on_thread = [](auto body) {
    std::thread thread(body);
    thread.join();
  };
  on_thread([&] {
    EXPECT_EQ(hr_of(accessibility.create_automation()), hresult::co_not_initialized);
    EXPECT_EQ(accessibility.initialize_com(Apartment::multithreaded).value, hresult::ok);
    EXPECT_EQ(accessibility.initialize_com(Apartment::multithreaded).value, hresult::s_false);
    EXPECT_EQ(accessibility.initialize_com(Apartment::single_threaded).value, hresult::rpc_changed_mode);
    EXPECT_EQ(SimDesktop::thread_com_state(), (ComState{Apartment::multithreaded, 2, 0}));
    // Another thread is in no apartment, then in its own.
    on_thread([&] {
      EXPECT_EQ(SimDesktop::thread_com_state(), ComState{});
      EXPECT_EQ(accessibility.initialize_com(Apartment::single_threaded).value, hresult::ok);
      EXPECT_EQ(accessibility.initialize_com(Apartment::multithreaded).value, hresult::rpc_changed_mode);
      EXPECT_TRUE(*accessibility.create_automation());
      accessibility.uninitialize_com();
      EXPECT_EQ(SimDesktop::thread_com_state(), ComState{});
    });
    EXPECT_TRUE(*accessibility.create_automation());
    accessibility.uninitialize_com();
    accessibility.uninitialize_com();
    EXPECT_EQ(SimDesktop::thread_com_state(), ComState{});
    EXPECT_EQ(hr_of(accessibility.create_automation()), hresult::co_not_initialized);
    // One too many: counted, so a test sees the imbalance.
    accessibility.uninitialize_com();
    EXPECT_EQ(SimDesktop::thread_com_state(), (ComState{std::nullopt, 0, 1}));
  });
  EXPECT_EQ(desktop.live_accessibility_references(), 0);
}

TEST(SimAccessibility, HandlesCrossThreadsAndOutliveTheDesktop) {
  auto desktop = load_form();
  ElementRef cached;
  AccessibleRef client;
  ElementArrayRef children;
  {
    MtaScope com(desktop->accessibility());
    auto automation = *desktop->accessibility().create_automation();
    auto window = *automation->element_from_handle(desktop->window("form"));
    cached = *window->build_updated_cache(tree_request(*automation));
    children = *cached->cached_children();
    client = *desktop->accessibility().accessible_object_from_window(desktop->window("form"), msaa_object_id::client);
  }
  // Held now: the cached root, the client object.
  const std::int64_t start = desktop->live_element_references();
  EXPECT_EQ(start, 2);
  EXPECT_EQ(desktop->live_accessibility_references(), 3);  // and the array

  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Each thread gets its own copies, copies them on and releases them.
    threads.emplace_back([cached, client, children]() mutable {
      for (int i = 0; i < 200; ++i) {
        ElementRef copy = cached;
        std::vector<ElementRef> more(3, copy);
        auto child = children->element(i % 5);
        ASSERT_TRUE(child && *child);
        EXPECT_TRUE((*child)->cached_property(uia_property::name));
        AccessibleRef object = client;
        EXPECT_TRUE(object->name());
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(desktop->live_element_references(), start);
  EXPECT_EQ(desktop->live_accessibility_references(), 3);

  // The desktop goes; the handles stay usable as far as a gone provider
  // allows, and release safely.
  desktop.reset();
  EXPECT_EQ(*cached->cached_property(uia_property::name), Variant::from_string(u"Sign in"));
  auto child = *children->element(1);
  EXPECT_EQ(*child->cached_property(uia_property::value_value), Variant::from_string(u"hunter2"));
  EXPECT_EQ(hr_of(child->current_property(uia_property::name)), hresult::uia_element_not_available);
  EXPECT_EQ(hr_of(child->build_updated_cache(CacheRequestRef{})), hresult::uia_element_not_available);
  EXPECT_EQ(hr_of(client->name()), hresult::fail);
  std::thread releaser([c = std::move(child), o = std::move(client)]() mutable {
    c.reset();
    o.reset();
  });
  releaser.join();
  cached.reset();
  children.reset();
}

TEST(SimAccessibility, FaultKindsOnElementTargets) {
  ManualClock clock;
  std::string fixture = kFormFixture;
  fixture.insert(fixture.rfind('}'), R"(,
  "faults": [
    {"call": "build_updated_cache", "element": 1, "nth": 1, "fail": "0x80040201"},
    {"call": "build_updated_cache", "element": 1, "nth": 2, "fail": "0x80004005"},
    {"call": "build_updated_cache", "element": 5, "null": true},
    {"call": "add_property", "property": "HelpText", "fail": "0x80070057"},
    {"call": "accessible_object_from_window", "window": "host", "null": true},
    {"call": "get_cached_children", "element": 1, "nth": 2, "fail": "0x80004005"},
    {"call": "element_array_get", "element": 1, "nth": 3, "null": true}
  ])");
  auto desktop = load_form(fixture.c_str(), clock);
  MtaScope com(desktop->accessibility());
  auto automation = *desktop->accessibility().create_automation();
  auto window = *automation->element_from_handle(desktop->window("form"));

  // Failing twice, then succeeding.
  auto request = *automation->create_cache_request();
  for (PropertyId id : kTreeProperties) {
    auto added = request->add_property(id);
    // Only the one id fails.
    EXPECT_EQ(added.has_value(), id != uia_property::help_text) << id;
  }
  ASSERT_TRUE(request->set_tree_scope(tree_scope::subtree));
  EXPECT_EQ(hr_of(window->build_updated_cache(request)), hr(0x80040201u));
  EXPECT_EQ(hr_of(window->build_updated_cache(request)), hr(0x80004005u));
  auto cached = *window->build_updated_cache(request);
  ASSERT_TRUE(cached);
  EXPECT_EQ(hr_of(cached->cached_property(uia_property::help_text)), hresult::invalid_arg);
  EXPECT_TRUE(cached->cached_property(uia_property::automation_id));

  // Children reads fail on their own: the list, then one item.
  EXPECT_TRUE(*cached->cached_children());
  EXPECT_EQ(hr_of(cached->cached_children()), hr(0x80004005u));
  auto children = *cached->cached_children();
  EXPECT_TRUE(*children->element(0));
  EXPECT_TRUE(*children->element(1));
  EXPECT_FALSE(*children->element(2));
  EXPECT_TRUE(*children->element(2));

  // Success without an element.
  auto check_box = *children->element(2);
  auto nothing = check_box->build_updated_cache(request);
  ASSERT_TRUE(nothing);
  EXPECT_FALSE(*nothing);

  // Success without an object.
  auto no_object = desktop->accessibility().accessible_object_from_window(desktop->window("host"), -4);
  ASSERT_TRUE(no_object);
  EXPECT_FALSE(*no_object);

  // A delay takes its time on the desktop's clock.
  desktop->faults().add({Call::get_current_property, FaultTarget::element(3), std::nullopt,
                         FaultAction::delay(std::chrono::milliseconds(40))});
  const auto before = clock.now();
  EXPECT_TRUE(children->element(0).value()->current_property(uia_property::name));
  EXPECT_EQ(clock.now() - before, 40ms);
}

TEST(SimAccessibility, BlockedCacheBuildsEndWithReleaseOrTheDesktop) {
  auto desktop = load_form();
  ElementRef window;
  CacheRequestRef request;
  {
    MtaScope com(desktop->accessibility());
    auto automation = *desktop->accessibility().create_automation();
    window = *automation->element_from_handle(desktop->window("form"));
    request = tree_request(*automation);
  }
  const RuleId rule = desktop->faults().add(
      {Call::build_updated_cache, FaultTarget::element(1), std::nullopt, FaultAction::block()});
  std::optional<HrResult<ElementRef>> answer;
  std::thread caller([&] { answer = window->build_updated_cache(request); });
  EXPECT_TRUE(desktop->faults().wait_until_blocked(rule, 1, 10s));
  EXPECT_FALSE(answer);
  // The application changes meanwhile; the cache, built after, sees it.
  ASSERT_TRUE(desktop->change_element(1, Json{{"name", "Changed"}}));
  desktop->faults().release(rule);
  caller.join();
  ASSERT_TRUE(answer && *answer && **answer);
  EXPECT_EQ(*(**answer)->cached_property(uia_property::name), Variant::from_string(u"Changed"));

  // Blocked as the desktop goes: the call ends, and what it made outlives
  // the desktop.
  desktop->faults().clear();
  const RuleId again = desktop->faults().add(
      {Call::build_updated_cache, FaultTarget::element(1), std::nullopt, FaultAction::block()});
  answer.reset();
  std::thread late([&] { answer = window->build_updated_cache(request); });
  // EXPECT, not ASSERT: the caller must be joined whatever happens.
  EXPECT_TRUE(desktop->faults().wait_until_blocked(again, 1, 10s));
  desktop.reset();
  late.join();
  ASSERT_TRUE(answer && *answer && **answer);
  EXPECT_EQ(*(**answer)->cached_property(uia_property::name), Variant::from_string(u"Changed"));
  EXPECT_EQ(hr_of(window->build_updated_cache(request)), hresult::uia_element_not_available);
}

// Every accessibility call, each made once in a fixed order with the objects
// the earlier ones gave (or those of an earlier round), and what each
// answered.
struct CallProbe {
  AutomationRef automation;
  ElementRef window;
  ElementRef root;
  ConditionRef everything;
  ConditionRef view;
  ConditionRef buttons;
  TreeWalkerRef raw_walker;
  TreeWalkerRef control_walker;
  CacheRequestRef request;
  ElementRef cached;
  ElementArrayRef children;
  ElementArrayRef found;
  AccessibleRef client;
  std::map<Call, std::int32_t> answers;

  template <class T>
  void keep(Call call, HrResult<T> result, T& into) {
    answers[call] = hr_of(result);
    if (result && *result) into = std::move(*result);
  }
  template <class T>
  void note(Call call, const HrResult<T>& result) {
    answers[call] = hr_of(result);
  }

  void run(SimDesktop& desktop) {
    Accessibility& accessibility = desktop.accessibility();
    const HResult init = accessibility.initialize_com(Apartment::multithreaded);
    answers[Call::co_initialize] = init.failed() ? init.value : 0;
    keep(Call::create_automation, accessibility.create_automation(), automation);
    if (!init.failed()) accessibility.uninitialize_com();
    keep(Call::element_from_handle, automation->element_from_handle(desktop.window("form")), window);
    keep(Call::get_root_element, automation->root_element(), root);
    keep(Call::create_true_condition, automation->create_true_condition(), everything);
    keep(Call::control_view_condition, automation->control_view_condition(), view);
    keep(Call::raw_view_walker, automation->raw_view_walker(), raw_walker);
    keep(Call::control_view_walker, automation->control_view_walker(), control_walker);
    CacheRequestRef made;
    keep(Call::create_cache_request, automation->create_cache_request(), made);
    if (!request) request = made;
    note(Call::add_property, request->add_property(uia_property::name));
    note(Call::add_pattern, request->add_pattern(uia_pattern::invoke));
    note(Call::set_tree_scope, request->set_tree_scope(tree_scope::subtree));
    note(Call::set_tree_filter, request->set_tree_filter(view));
    keep(Call::build_updated_cache, window->build_updated_cache(request), cached);
    note(Call::get_cached_property, cached->cached_property(uia_property::name));
    note(Call::get_cached_pattern, cached->cached_pattern(uia_pattern::invoke));
    keep(Call::get_cached_children, cached->cached_children(), children);
    note(Call::get_current_property, window->current_property(uia_property::name));
    keep(Call::find_all, window->find_all(tree_scope::subtree, everything), found);
    note(Call::find_first, window->find_first(tree_scope::subtree, everything));
    keep(Call::create_property_condition,
         automation->create_property_condition(uia_property::control_type,
                                               Variant::from_int32(uia_control_type::button)),
         buttons);
    note(Call::get_parent_element, raw_walker->parent_element(window));
    note(Call::element_array_length, children->length());
    note(Call::element_array_get, children->element(0));
    keep(Call::accessible_object_from_window,
         accessibility.accessible_object_from_window(desktop.window("form"), msaa_object_id::client), client);
    note(Call::get_acc_role, client->role());
    note(Call::get_acc_name, client->name());
    note(Call::get_acc_default_action, client->default_action());
    note(Call::acc_location, client->location());
    note(Call::get_acc_child_count, client->child_count());
    note(Call::get_acc_child, client->child(1));
  }
};

TEST(SimAccessibility, EveryCallFailsOnItsOwn) {
  // Each call and the target its rule names (the element, array source,
  // window, property or pattern it concerns).
  const std::vector<std::pair<Call, std::optional<FaultTarget>>> calls = {
      {Call::co_initialize, std::nullopt},
      {Call::create_automation, std::nullopt},
      {Call::element_from_handle, std::nullopt},  // the window, set below
      {Call::get_root_element, std::nullopt},
      {Call::create_true_condition, std::nullopt},
      {Call::control_view_condition, std::nullopt},
      {Call::raw_view_walker, std::nullopt},
      {Call::control_view_walker, std::nullopt},
      {Call::create_cache_request, std::nullopt},
      {Call::add_property, FaultTarget::property(uia_property::name)},
      {Call::add_pattern, FaultTarget::pattern(uia_pattern::invoke)},
      {Call::set_tree_scope, std::nullopt},
      {Call::set_tree_filter, std::nullopt},
      {Call::build_updated_cache, FaultTarget::element(1)},
      {Call::get_cached_property, FaultTarget::element(1)},
      {Call::get_cached_pattern, FaultTarget::element(1)},
      {Call::get_cached_children, FaultTarget::element(1)},
      {Call::get_current_property, FaultTarget::element(1)},
      {Call::find_all, FaultTarget::element(1)},
      {Call::find_first, FaultTarget::element(1)},
      {Call::create_property_condition, std::nullopt},
      {Call::get_parent_element, FaultTarget::element(1)},
      {Call::element_array_length, FaultTarget::element(1)},
      {Call::element_array_get, FaultTarget::element(1)},
      {Call::accessible_object_from_window, std::nullopt},  // the window, set below
      {Call::get_acc_role, FaultTarget::element(20)},
      {Call::get_acc_name, FaultTarget::element(20)},
      {Call::get_acc_default_action, FaultTarget::element(20)},
      {Call::acc_location, FaultTarget::element(20)},
      {Call::get_acc_child_count, FaultTarget::element(20)},
      {Call::get_acc_child, FaultTarget::element(20)},
  };
  std::size_t accessibility_calls = 0;
  for (Call call : all_calls()) {
    if (call >= Call::co_initialize && call <= Call::get_acc_child) ++accessibility_calls;
  }
  EXPECT_EQ(calls.size(), accessibility_calls);

  std::thread([&] {
    // The thread stays in the apartment whatever the probe's own
    // initialisation answers.
    SimDesktop com_desktop;
    MtaScope com(com_desktop.accessibility());
    constexpr std::int32_t kCode = static_cast<std::int32_t>(0x8004AB01u);
    for (const auto& [call, given_target] : calls) {
      SCOPED_TRACE(std::string(call_name(call)));
      auto desktop = load_form();
      std::optional<FaultTarget> target = given_target;
      if (call == Call::element_from_handle || call == Call::accessible_object_from_window) {
        target = FaultTarget::window(desktop->window("form"));
      }
      // The first round makes every object; the second one's call fails.
      desktop->faults().add({call, target, 2u, FaultAction::fail_hresult(kCode)});
      CallProbe probe;
      probe.run(*desktop);
      for (const auto& [made, answer] : probe.answers) {
        EXPECT_EQ(answer, 0) << call_name(made);
      }
      probe.run(*desktop);
      EXPECT_EQ(probe.answers.size(), calls.size());
      for (const auto& [made, answer] : probe.answers) {
        EXPECT_EQ(answer, made == call ? kCode : 0) << call_name(made);
      }
    }
  }).join();
}

TEST(SimAccessibility, FixturesRefuseWhatTheyCannotRead) {
  struct Case {
    const char* tree;
    const char* error;
  };
  const Case cases[] = {
      {R"("uia": {"children": [{"name": "x", "nmae": "y"}]})",
       "windows[0].uia.children[0]: unknown field `nmae`, expected one of `id`, `control_type`, `name`, `name_units`, "
       "`value`, `value_units`, `automation_id`, `automation_id_units`, `help_text`, `help_text_units`, "
       "`accelerator_key`, `accelerator_key_units`, `enabled`, `offscreen`, `password`, `rect`, `toggle_state`, "
       "`selected`, `patterns`, `raw_only`, `collapsed`, `error_description`, `error_description_units`, `class_name`, "
       "`class_name_units`, `pid`, `children`, `read_only`, `scroll`, `text_selection`, `write`, `on_invoke`, "
       "`on_toggle`, `on_expand`, `on_select`, `on_set_value`, `focused`, `set_focus`, `range`, `on_scroll`, "
       "`framework_id`, `framework_id_units`, `focusable`, `required`, `modal`, `expand_state`, `selection_ranges`, "
       "`awaits_hit_test`, `draw`"},
      {R"("uia": {"children": [{"control_type": "Buton"}]})",
       "windows[0].uia.children[0].control_type: unknown control type `Buton`"},
      // How the painter draws an element.
      {R"("uia": {"draw": {"face": "#12345"}})", "windows[0].uia.draw.face: expected a colour \"#RRGGBB\""},
      {R"("uia": {"draw": {"ink": "red"}})", "windows[0].uia.draw.ink: expected a colour \"#RRGGBB\""},
      {R"("uia": {"draw": {"font_size": 3}})", "windows[0].uia.draw.font_size: integer 3 out of range 4..200"},
      {R"("uia": {"draw": {"font_size": 201}})", "windows[0].uia.draw.font_size: integer 201 out of range 4..200"},
      {R"("uia": {"draw": {"colour": "#000000"}})",
       "windows[0].uia.draw: unknown field `colour`, expected one of `label`, `label_units`, `font_size`, `face`, `ink`"},
      {R"("uia": {"control_type": 2147483648})",
       "windows[0].uia.control_type: integer 2147483648 out of range -2147483648..2147483647"},
      {R"("uia": {"patterns": ["Invoke", "Click"]})",
       "windows[0].uia.patterns[1]: unknown pattern `Click`, expected one of `Invoke`, `Toggle`, `SelectionItem`, "
       "`ExpandCollapse`, `Value`, `RangeValue`, `Text`, `Scroll`, `ScrollItem`, `LegacyIAccessible`, `Window`"},
      {R"("uia": {"patterns": [10001]})",
       "windows[0].uia.patterns[0]: unknown pattern 10001, expected one of `Invoke`, `Toggle`, `SelectionItem`, "
       "`ExpandCollapse`, `Value`, `RangeValue`, `Text`, `Scroll`, `ScrollItem`, `LegacyIAccessible`, `Window`"},
      {R"("uia": {"toggle_state": "on"})", "windows[0].uia.toggle_state: unknown toggle state `on`"},
      {R"("uia": {"name": "a", "name_units": [65]})", "windows[0].uia: give either `name` or `name_units`, not both"},
      {R"("uia": {"value_units": [65536]})", "windows[0].uia.value_units[0]: integer 65536 out of range 0..65535"},
      {R"("uia": {"id": 1, "children": [{"id": 2}, {"id": "0x1"}]})",
       "windows[0].uia.children[1].id: the element id 1 is taken"},
      {R"("uia": {"id": 0})", "windows[0].uia.id: integer 0 out of range 1..9223372036854775807"},
      {R"("uia": {"id": 5}, "msaa": {"id": 5})", "windows[0].msaa.id: the element id 5 is taken"},
      {R"("uia": {"children": {}})", "windows[0].uia.children: expected an array, found an object"},
      {R"("uia": [])", "windows[0].uia: expected an object, found an array"},
      {R"("msaa": {"children": [1, 3]})",
       "windows[0].msaa.children[1]: a simple child's id is its place among the children, 2"},
      {R"("msaa": {"children": ["x"]})", "windows[0].msaa.children[0]: expected an integer, found a string"},
      {R"("msaa": {"role": {"vartype": 8}})",
       "windows[0].msaa.role.vartype: a value of this type is written as JSON (null, an integer, a string, a "
       "boolean)"},
      {R"("msaa": {"role": 1.5})", "windows[0].msaa.role: expected an integer, found a floating point number"},
      {R"("msaa": {"location": [1, 2, 3]})",
       "windows[0].msaa.location: expected [x, y, width, height], found an array"},
      {R"("msaa": {"value": "x"})",
       "windows[0].msaa: unknown field `value`, expected one of `id`, `role`, `name`, `name_units`, `default_action`, "
       "`default_action_units`, `location`, `children`"},
  };
  for (const auto& c : cases) {
    const std::string fixture =
        std::string(R"({"windows": [{"class": "A", "pid": 1, )") + c.tree + R"(}]})";
    auto desktop = SimDesktop::from_text(fixture);
    ASSERT_FALSE(desktop) << fixture;
    EXPECT_EQ(desktop.error(), c.error) << fixture;
  }
  auto fault = SimDesktop::from_text(R"({"faults": [{"call": "add_property", "property": "Nmae", "fail": 5}]})");
  ASSERT_FALSE(fault);
  EXPECT_EQ(fault.error(), "faults[0].property: unknown property `Nmae`");

  // Changes refuse what fixtures refuse, and what only a tree may say.
  auto desktop = load_form();
  EXPECT_EQ(refusal(desktop->change_element(3, Json{{"children", Json::array()}})),
            "element: unknown field `children`, expected one of `control_type`, `name`, `name_units`, `value`, "
            "`value_units`, `automation_id`, `automation_id_units`, `help_text`, `help_text_units`, "
            "`accelerator_key`, `accelerator_key_units`, `enabled`, `offscreen`, `password`, `rect`, `toggle_state`, "
            "`selected`, `patterns`, `raw_only`, `collapsed`, `error_description`, `error_description_units`, "
            "`class_name`, `class_name_units`, `pid`, `read_only`, `scroll`, `text_selection`, `write`, `on_invoke`, "
            "`on_toggle`, `on_expand`, `on_select`, `on_set_value`, `set_focus`, `range`, `on_scroll`, "
            "`framework_id`, `framework_id_units`, `focusable`, `required`, `modal`, `expand_state`, "
            "`selection_ranges`, `draw`");
  EXPECT_EQ(refusal(desktop->change_element(3, Json{{"name", "ok"}, {"enabled", 1}})),
            "element.enabled: expected a boolean, found an integer");
  // A refused change changes nothing.
  {
    MtaScope com(desktop->accessibility());
    auto automation = *desktop->accessibility().create_automation();
    auto send = items(*(*automation->element_from_handle(desktop->window("form")))->find_all(
        tree_scope::descendants, *automation->control_view_condition()));
    ASSERT_FALSE(send.empty());
    EXPECT_EQ(label(*send[0], false), "Button:Send");
  }
  EXPECT_EQ(refusal(desktop->change_element(99, Json::object())), "no live element has the id 99");

  // A window whose creation fails frees the ids its tree took.
  const Json failing = {{"class", "B"}, {"pid", 1}, {"uia", {{"id", 77}}}, {"msaa", {{"rolle", 1}}}};
  EXPECT_FALSE(desktop->create_window(failing));
  EXPECT_TRUE(desktop->create_window(Json{{"class", "B"}, {"pid", 1}, {"uia", {{"id", 77}}}}));
}

// A chain of `depth` elements below a window's own, each the only child of
// the one above, built without recursion.
Json element_chain(int depth) {
  Json root = Json::object();
  Json* at = &root;
  for (int i = 0; i < depth; ++i) {
    (*at)["children"] = Json::array({Json{{"control_type", "Group"}, {"name", "g" + std::to_string(i + 1)}}});
    at = &(*at)["children"][0];
  }
  return root;
}

TEST(SimAccessibility, DeepTreesAreBoundedAndWalkedWithoutRecursion) {
  SimDesktop desktop;
  auto too_deep = desktop.create_window(
      Json{{"class", "Deep"}, {"pid", 1}, {"uia", element_chain(kMaxElementDepth + 1)}});
  ASSERT_FALSE(too_deep);
  EXPECT_TRUE(too_deep.error().starts_with("window.uia.children[0].children[0]")) << too_deep.error();
  EXPECT_TRUE(too_deep.error().ends_with(": elements nest deeper than 256 levels below the window's own"));
  // Far deeper than the text reader ever lets through: refused, not walked.
  std::string nested(100000, '[');
  EXPECT_FALSE(SimDesktop::from_text(nested));
  // Too many elements in one tree.
  Json wide = Json::array();
  for (std::size_t i = 0; i < kMaxTreeElements; ++i) wide.push_back(Json::object());
  auto too_wide = desktop.create_window(Json{{"class", "Wide"}, {"pid", 1}, {"uia", {{"children", wide}}}});
  ASSERT_FALSE(too_wide);
  EXPECT_EQ(too_wide.error(), "window.uia.children: a window's tree holds at most 100000 elements");

  auto deep = desktop.create_window(Json{{"class", "Deep"}, {"pid", 1}, {"uia", element_chain(kMaxElementDepth)}});
  ASSERT_TRUE(deep) << deep.error();
  std::thread([&] {
    MtaScope com(desktop.accessibility());
    auto automation = *desktop.accessibility().create_automation();
    auto window = *automation->element_from_handle(*deep);
    auto found = *window->find_all(tree_scope::subtree, *automation->create_true_condition());
    EXPECT_EQ(*found->length(), kMaxElementDepth + 1);
    EXPECT_EQ(label(*found->element(kMaxElementDepth).value(), false), "Group:g256");
    auto cached = *window->build_updated_cache(tree_request(*automation));
    const std::vector<std::string> rows = cached_tree(cached);
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(kMaxElementDepth + 1));
    EXPECT_EQ(rows.back(), std::string(2 * kMaxElementDepth, ' ') + "Group:g256");
  }).join();
  EXPECT_EQ(desktop.live_accessibility_references(), 0);
  EXPECT_TRUE(desktop.destroy_window(*deep));
}

TEST(SimAccessibility, DemoDesktopHasTrees) {
  auto demo = SimDesktop::from_text(demo_fixture_text());
  ASSERT_TRUE(demo) << demo.error();
  SimDesktop& desktop = **demo;
  std::thread([&] {
    MtaScope com(desktop.accessibility());
    auto automation = *desktop.accessibility().create_automation();
    auto notepad = *automation->element_from_handle(desktop.window("notepad"));
    auto cached = *notepad->build_updated_cache(tree_request(*automation));
    const auto rows = cached_tree(cached);
    EXPECT_EQ(rows.front(), "Window:notes.txt - Notepad");
    EXPECT_NE(std::find(rows.begin(), rows.end(), "  Edit:Text Editor"), rows.end());
    auto calculator = *automation->element_from_handle(desktop.window("calculator"));
    auto core = *calculator->find_all(tree_scope::descendants, *automation->control_view_condition());
    EXPECT_GT(*core->length(), 10);
    auto tooltip = *desktop.accessibility().accessible_object_from_window(desktop.window("tooltip"), -4);
    EXPECT_EQ(*tooltip->role(), Variant::from_int32(13));
  }).join();
}

// The taskbar's element lists a button per window it shows, in the order
// the windows were made, laid where it paints them; a button's name gains
// its window's overlay text and loses it with the overlay; a window that
// goes takes its button, whose element then answers that it is gone.
TEST(SimAccessibility, TheTaskbarListsItsButtonsWithTheirOverlays) {
  auto demo = SimDesktop::from_text(demo_fixture_text());
  ASSERT_TRUE(demo) << demo.error();
  SimDesktop& desktop = **demo;
  const WindowId notepad = desktop.window("notepad");
  std::thread([&] {
    MtaScope com(desktop.accessibility());
    auto automation = *desktop.accessibility().create_automation();
    auto bar = *automation->element_from_handle(desktop.window("taskbar"));
    auto everything = *automation->create_true_condition();
    const auto buttons = [&] { return labels(*bar->find_all(tree_scope::children, everything), false); };
    const std::vector<std::string> shown = buttons();
    ASSERT_FALSE(shown.empty());
    const auto at = std::find(shown.begin(), shown.end(), "Button:notes.txt - Notepad");
    ASSERT_NE(at, shown.end());
    const auto index = static_cast<std::int32_t>(at - shown.begin());
    auto button = *(*bar->find_all(tree_scope::children, everything))->element(index);
    // 180 pixels wide from 8 pixels in, 4 apart, 4 below the bar's top.
    EXPECT_EQ(*button->current_property(uia_property::bounding_rectangle),
              Variant::from_rect(Rect{8 + 184 * index, 1036, 188 + 184 * index, 1076}));
    EXPECT_EQ(*button->current_property(uia_property::process_id), Variant::from_int32(1216));
    auto walker = *automation->raw_view_walker();
    auto parent = *walker->parent_element(button);
    EXPECT_TRUE(*automation->compare_elements(parent, bar));

    ASSERT_EQ(desktop.shell().set_overlay_icon(notepad, u"3"), HResult{hresult::ok});
    ASSERT_EQ(desktop.shell().set_overlay_icon(notepad, u"12"), HResult{hresult::ok});
    std::vector<std::string> marked = shown;
    marked[static_cast<std::size_t>(index)] = "Button:notes.txt - Notepad - 12";
    EXPECT_EQ(buttons(), marked);
    ASSERT_EQ(desktop.shell().set_overlay_icon(notepad, std::nullopt), HResult{hresult::ok});
    EXPECT_EQ(buttons(), shown);
    EXPECT_EQ(desktop.shell().set_overlay_icon(WindowId{0x7777}, u"1"), HResult{hresult::invalid_arg});

    ASSERT_TRUE(desktop.destroy_window(notepad));
    std::vector<std::string> left = shown;
    left.erase(left.begin() + index);
    EXPECT_EQ(buttons(), left);
    EXPECT_EQ(button->current_property(uia_property::name).error(), HResult{hresult::uia_element_not_available});
  }).join();
}

}  // namespace
}  // namespace zor::platform::sim
