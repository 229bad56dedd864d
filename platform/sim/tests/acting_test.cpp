// Acting on elements through the simulated desktop: patterns' interfaces,
// what applications do when acted on, documents' text and caret, keyboard
// focus, the foreground window and enabling windows.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/accessibility.h"
#include "platform/sim/desktop.h"

namespace zor::platform::sim {
namespace {

constexpr std::int32_t acting_hr(std::uint32_t bits) { return static_cast<std::int32_t>(bits); }

constexpr const char* kActingFixture = R"({
  "processes": [{"pid": 40, "image": "C:\\tools\\app.exe"}],
  "windows": [
    {"id": "main", "hwnd": "0x5010", "class": "Main", "title": "Main", "pid": 40, "foreground": true,
     "uia": {"id": 1, "children": [
       {"id": 2, "control_type": "Button", "name": "Go", "patterns": ["Invoke"],
        "on_invoke": [{"change": 3, "fields": {"name": "Gone"}}, {"show": "popup"}, {"focus": 4},
                      {"remove": 6}, {"foreground": "popup"}]},
       {"id": 3, "control_type": "Text", "name": "Ready"},
       {"id": 4, "control_type": "CheckBox", "patterns": ["Toggle"]},
       {"id": 6, "control_type": "Group", "children": [{"id": 7, "control_type": "Button"}]},
       {"id": 8, "control_type": "MenuItem", "patterns": ["ExpandCollapse"],
        "on_expand": [{"change": 8, "fields": {"patterns": ["ExpandCollapse", "Invoke"]}}]}]},
     "children": [
       {"id": "doc", "hwnd": "0x5020", "class": "Doc",
        "uia": {"id": 5, "control_type": "Document", "value": "ab", "patterns": ["Value", "Text"], "focused": true,
                "write": {"line_feeds": true, "append": "!"}}}]},
    {"id": "popup", "hwnd": "0x5030", "class": "Popup", "pid": 40, "visible": false}
  ]
})";

struct ActingSeam {
  std::unique_ptr<SimDesktop> desktop;
  AutomationRef automation;

  ActingSeam() {
    auto made = SimDesktop::from_text(kActingFixture);
    EXPECT_TRUE(made) << made.error();
    desktop = std::move(made).value();
    EXPECT_FALSE(desktop->accessibility().initialize_com(Apartment::multithreaded).failed());
    automation = *desktop->accessibility().create_automation();
  }
  ~ActingSeam() {
    automation.reset();
    desktop->accessibility().uninitialize_com();
  }

  ElementRef element(std::uint64_t id) {
    auto window = automation->element_from_handle(WindowId{0x5010});
    auto all = (*window)->find_all(tree_scope::subtree, *automation->create_true_condition());
    const std::int32_t n = *(*all)->length();
    for (std::int32_t i = 0; i < n; ++i) {
      auto e = *(*all)->element(i);
      if (e->current_property(uia_property::control_type) && id_of(e) == id) return e;
    }
    return {};
  }
  // The fixture ids above map one to one onto names and types; tell them apart by type and name.
  std::uint64_t id_of(const ElementRef& e) {
    const auto type = *e->current_property(uia_property::control_type)->as_int32();
    switch (type) {
      case uia_control_type::button:
        return e->current_property(uia_property::name)->as_string()->empty() ? 7 : 2;
      case uia_control_type::text:
        return 3;
      case uia_control_type::check_box:
        return 4;
      case uia_control_type::group:
        return 6;
      case uia_control_type::menu_item:
        return 8;
      default:
        return 0;
    }
  }
};

TEST(SimActing, PatternsActAndApplicationsAnswer) {
  ActingSeam seam;
  auto& desktop = *seam.desktop;
  {
    ElementRef go = seam.element(2);
    ASSERT_TRUE(go);
    // Patterns the element lacks read as null; QueryInterface for another
    // pattern's interface fails.
    EXPECT_FALSE(*go->current_pattern(uia_pattern::toggle));
    EXPECT_EQ(go->current_pattern(12345).error().value, hresult::invalid_arg);
    PatternRef invoke = *go->current_pattern(uia_pattern::invoke);
    ASSERT_TRUE(invoke);
    EXPECT_EQ(invoke->query_toggle().error().value, hresult::no_interface);
    EXPECT_TRUE((*invoke->query_invoke())->invoke());

    // What the application did is seen by later reads.
    ElementRef text = seam.element(3);
    EXPECT_EQ(*text->current_property(uia_property::name)->as_string(), u"Gone");
    EXPECT_TRUE(desktop.windows().is_visible(WindowId{0x5030}));
    EXPECT_EQ(desktop.windows().foreground_window(), (WindowId{0x5030}));
    EXPECT_FALSE(seam.element(7));
    ElementRef check = seam.element(4);
    EXPECT_EQ(check->current_property(uia_property::has_keyboard_focus)->as_bool(), true);
    EXPECT_TRUE(*seam.automation->compare_elements(*seam.automation->focused_element(), check));

    // Toggle cycles the state; Expand's effect adds a pattern.
    EXPECT_TRUE((*(*check->current_pattern(uia_pattern::toggle))->query_toggle())->toggle());
    EXPECT_EQ(check->current_property(uia_property::toggle_toggle_state)->as_int32(), toggle_state::on);
    ElementRef menu = seam.element(8);
    EXPECT_FALSE(*menu->current_pattern(uia_pattern::invoke));
    EXPECT_TRUE((*(*menu->current_pattern(uia_pattern::expand_collapse))->query_expand_collapse())->expand());
    EXPECT_TRUE(*menu->current_pattern(uia_pattern::invoke));

    // A failed act does not reach the application.
    desktop.faults().add(
        {Call::invoke, FaultTarget::element(2), std::nullopt, FaultAction::fail_hresult(acting_hr(0x80004005))});
    EXPECT_FALSE((*invoke->query_invoke())->invoke());
  }
  EXPECT_EQ(desktop.acts(), (std::vector<ElementAct>{{Call::invoke, 2}, {Call::toggle, 4}, {Call::expand, 8}}));
  seam.automation.reset();
  EXPECT_EQ(desktop.live_accessibility_references(), 0);
}

TEST(SimActing, DocumentsWriteSelectAndCompare) {
  ActingSeam seam;
  auto& desktop = *seam.desktop;
  {
    ElementRef doc = *seam.automation->focused_element();
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->current_property(uia_property::native_window_handle)->as_int32(), 0x5020);
    EXPECT_EQ(doc->current_property(uia_property::has_keyboard_focus)->as_bool(), true);
    ValuePatternRef value = *(*doc->current_pattern(uia_pattern::value))->query_value();
    TextPatternRef text = *(*doc->current_pattern(uia_pattern::text))->query_text();
    EXPECT_EQ(*value->current_is_read_only(), false);
    EXPECT_EQ(*text->supported_text_selection(), supported_text_selection::single);
    EXPECT_EQ(*(*text->document_range())->get_text(-1), u"ab");
    EXPECT_EQ(*(*text->document_range())->get_text(1), u"a");

    // The document answers a write as its fixture says: line feeds, "!".
    ASSERT_TRUE(value->set_value(u"x\r\ny\rz"));
    EXPECT_EQ(*value->current_value(), u"x\ny\nz!");
    TextRangeRef document = *text->document_range();
    TextRangeRef caret = *document->clone();
    EXPECT_EQ(*caret->compare_endpoints(TextEndpoint::start, document, TextEndpoint::end), -1);
    ASSERT_TRUE(caret->move_endpoint_by_range(TextEndpoint::start, document, TextEndpoint::end));
    EXPECT_EQ(*caret->get_text(-1), u"");
    EXPECT_EQ(*caret->compare_endpoints(TextEndpoint::end, document, TextEndpoint::end), 0);
    // The write left the caret at the start; Select moves it.
    auto before = *text->selection();
    EXPECT_EQ(*(*before->element(0))->compare_endpoints(TextEndpoint::start, document, TextEndpoint::start), 0);
    ASSERT_TRUE(caret->select());
    auto after = *text->selection();
    ASSERT_EQ(*after->length(), 1);
    EXPECT_EQ(*(*after->element(0))->compare_endpoints(TextEndpoint::start, document, TextEndpoint::end), 0);
    EXPECT_EQ(after->element(1).error().value, hresult::invalid_arg);
    EXPECT_EQ(caret->compare_endpoints(TextEndpoint::start, TextRangeRef{}, TextEndpoint::end).error().value,
              hresult::invalid_pointer);
    EXPECT_EQ(caret->get_text(-2).error().value, hresult::invalid_arg);
  }
  EXPECT_EQ(desktop.acts(), (std::vector<ElementAct>{{Call::set_value, 5}, {Call::text_range_select, 5}}));
  seam.automation.reset();
  EXPECT_EQ(desktop.live_accessibility_references(), 0);
}

// A document that publishes a write late: the next reads, of the value or
// of a range's text, still answer the text from before, then the new one.
TEST(SimActing, ALateDocumentAnswersOldReadsFirst) {
  auto made = SimDesktop::from_text(R"({"windows": [{"class": "Doc", "pid": 1, "foreground": true,
    "uia": {"id": 5, "control_type": "Document", "value": "old", "patterns": ["Value", "Text"], "focused": true,
            "write": {"stale_reads": 2}}}]})");
  ASSERT_TRUE(made) << made.error();
  auto& desktop = **made;
  ASSERT_FALSE(desktop.accessibility().initialize_com(Apartment::multithreaded).failed());
  {
    AutomationRef automation = *desktop.accessibility().create_automation();
    ElementRef doc = *automation->focused_element();
    ASSERT_TRUE(doc);
    ValuePatternRef value = *(*doc->current_pattern(uia_pattern::value))->query_value();
    TextPatternRef text = *(*doc->current_pattern(uia_pattern::text))->query_text();
    EXPECT_EQ(*value->current_value(), u"old");  // reads before a write do not count
    ASSERT_TRUE(value->set_value(u"new text"));
    EXPECT_EQ(*value->current_value(), u"old");
    EXPECT_EQ(*(*text->document_range())->get_text(-1), u"old");
    EXPECT_EQ(*value->current_value(), u"new text");
    EXPECT_EQ(*(*text->document_range())->get_text(-1), u"new text");
  }
  desktop.accessibility().uninitialize_com();
  EXPECT_EQ(desktop.live_accessibility_references(), 0);
}

// SelectionItem.Select makes the item its list's one selected item, runs
// its effects and is logged; a failed Select changes nothing.
TEST(SimActing, SelectMakesTheItemTheListsOneSelection) {
  auto made = SimDesktop::from_text(R"({"windows": [{"hwnd": "0x6010", "class": "Lists", "pid": 1,
    "uia": {"id": 1, "children": [
      {"id": 2, "control_type": "Text", "name": "none picked"},
      {"id": 3, "control_type": "List", "children": [
        {"id": 4, "control_type": "ListItem", "name": "A", "selected": true, "patterns": ["SelectionItem"]},
        {"id": 5, "control_type": "ListItem", "name": "B", "patterns": ["SelectionItem"],
         "on_select": [{"change": 2, "fields": {"name": "B picked"}}]},
        {"id": 6, "control_type": "ListItem", "name": "C", "patterns": ["SelectionItem"]}]}]}}]})");
  ASSERT_TRUE(made) << made.error();
  auto& desktop = **made;
  ASSERT_FALSE(desktop.accessibility().initialize_com(Apartment::multithreaded).failed());
  {
    AutomationRef automation = *desktop.accessibility().create_automation();
    auto window = *automation->element_from_handle(WindowId{0x6010});
    auto all = *window->find_all(tree_scope::descendants, *automation->create_true_condition());
    const auto named = [&](std::u16string_view name) {
      for (std::int32_t i = 0; i < *all->length(); ++i) {
        ElementRef e = *all->element(i);
        const auto value = e->current_property(uia_property::name);
        const std::u16string* text = value ? value->as_string() : nullptr;
        if (text != nullptr && *text == name) return e;
      }
      return ElementRef{};
    };
    const auto selected = [&](std::u16string_view name) {
      return named(name)->current_property(uia_property::selection_item_is_selected)->as_bool();
    };
    const auto select = [&](std::u16string_view name) {
      PatternRef pattern = *named(name)->current_pattern(uia_pattern::selection_item);
      EXPECT_EQ(pattern->query_invoke().error().value, hresult::no_interface);
      return (*pattern->query_selection_item())->select();
    };
    EXPECT_FALSE(*named(u"none picked")->current_pattern(uia_pattern::selection_item));

    ASSERT_TRUE(select(u"B"));
    EXPECT_EQ(selected(u"A"), false);
    EXPECT_EQ(selected(u"B"), true);
    EXPECT_EQ(selected(u"C"), false);
    EXPECT_TRUE(named(u"B picked"));

    desktop.faults().add({Call::select, FaultTarget::element(6), std::nullopt,
                          FaultAction::fail_hresult(acting_hr(0x80004005))});
    EXPECT_EQ(select(u"C").error().value, acting_hr(0x80004005));
    EXPECT_EQ(selected(u"B"), true);
    EXPECT_EQ(selected(u"C"), false);
  }
  EXPECT_EQ(desktop.acts(), (std::vector<ElementAct>{{Call::select, 5}}));
  desktop.accessibility().uninitialize_com();
  EXPECT_EQ(desktop.live_accessibility_references(), 0);
}

TEST(SimActing, ForegroundAndEnabling) {
  ActingSeam seam;
  auto& windows = seam.desktop->windows();
  const WindowId main{0x5010};
  EXPECT_EQ(windows.foreground_window(), main);
  EXPECT_FALSE(windows.enable_window(main, false));  // was enabled
  EXPECT_FALSE(windows.is_enabled(main));
  EXPECT_TRUE(windows.enable_window(main, true));  // was disabled
  EXPECT_TRUE(windows.is_enabled(main));
  EXPECT_FALSE(windows.enable_window(WindowId{0x9999}, true));
  EXPECT_EQ(seam.desktop->errors().last_error(), os_error::invalid_window_handle);
  EXPECT_TRUE(seam.desktop->destroy_window(main));
  EXPECT_EQ(windows.foreground_window(), WindowId{});  // the foreground went with its window
  EXPECT_FALSE(seam.desktop->set_foreground(main));
  EXPECT_FALSE(seam.desktop->set_focus(5));  // gone with its window
  EXPECT_FALSE(*seam.automation->focused_element());
}

TEST(SimActing, FixturesRefuseEffectsTheyCannotRead) {
  const struct {
    const char* element;
    const char* error;
  } cases[] = {
      {R"("on_invoke": {"change": 2})", "windows[0].uia.on_invoke: expected an array, found an object"},
      {R"("on_invoke": [{"change": 2}])", "windows[0].uia.on_invoke[0]: missing field `fields`"},
      {R"("on_invoke": [{"remove": 0}])",
       "windows[0].uia.on_invoke[0].remove: integer 0 out of range 1..9223372036854775807"},
      {R"("on_invoke": [{"show": 5}])", "windows[0].uia.on_invoke[0].show: expected a window id, found an integer"},
      {R"("on_invoke": [{"remove": 2, "focus": 3}])",
       "windows[0].uia.on_invoke[0]: an effect is one of `change` (with `fields`), `remove`, `show`, `focus`, "
       "`foreground`"},
      {R"("on_invoke": [{"change": 2, "fields": {"on_invoke": []}}])",
       "windows[0].uia.on_invoke[0].fields: unknown field `on_invoke`, expected one of `control_type`, `name`, "
       "`name_units`, `value`, `value_units`, `automation_id`, `automation_id_units`, `help_text`, "
       "`help_text_units`, `accelerator_key`, `accelerator_key_units`, `enabled`, `offscreen`, `password`, `rect`, "
       "`toggle_state`, `selected`, `patterns`, `raw_only`, `collapsed`, `error_description`, `error_description_units`, `class_name`, `class_name_units`, `read_only`, `text_selection`, "
       "`framework_id`, `framework_id_units`, `focusable`, `required`, `modal`, `expand_state`, `selection_ranges`, `draw`"},
      {R"("on_set_value": [{"change": 2, "fields": {"enabled": 1}}])",
       "windows[0].uia.on_set_value[0].fields.enabled: expected a boolean, found an integer"},
      {R"("write": {"selections": 65})", "windows[0].uia.write.selections: integer 65 out of range 0..64"},
      {R"("write": {"caret": 1})",
       "windows[0].uia.write: unknown field `caret`, expected one of `append`, `append_units`, `line_feeds`, "
       "`selections`, `select_ignored`, `stale_reads`"},
      {R"("write": {"stale_reads": -1})", "windows[0].uia.write.stale_reads: integer -1 out of range 0..1000"},
      {R"("text_selection": "Several")", "windows[0].uia.text_selection: unknown text selection `Several`"},
      {R"("focused": true, "children": [{"focused": true}])",
       "windows[0].uia.children[0].focused: another element of the tree has the focus"},
  };
  for (const auto& c : cases) {
    const std::string fixture = std::string(R"({"windows": [{"class": "A", "pid": 1, "uia": {)") + c.element + "}}]}";
    auto desktop = SimDesktop::from_text(fixture);
    ASSERT_FALSE(desktop) << fixture;
    EXPECT_EQ(desktop.error(), c.error) << fixture;
  }
}

}  // namespace
}  // namespace zor::platform::sim
