#include "driver/platform-windows/win32/combo.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "platform/sim/desktop.h"
#include "platform/text.h"

namespace zor::driver::platform_windows::win32 {
namespace {

using namespace std::chrono_literals;
using platform::Message;
using platform::WindowId;
using platform::sim::Call;
using platform::sim::FaultAction;
using platform::sim::FaultTarget;
using platform::sim::SimDesktop;

// A dialog holding native combo boxes of every kind, a combo box on its own
// (no parent) and one of an application that hangs.
std::string combo_desktop() {
  std::string many = "[";
  for (int i = 0; i < 80; ++i) many += (i ? ", \"Item " : "\"Item ") + std::to_string(i) + "\"";
  many += "]";
  return R"({
  "self": {"pid": 4242},
  "processes": [
    {"pid": 100, "image": "C:\\Apps\\Form.exe", "threads": [200]},
    {"pid": 300, "image": "C:\\Apps\\Stuck.exe", "threads": [301]}
  ],
  "threads": [{"thread": 301, "pump": "hung"}],
  "windows": [
    {"id": "dlg", "hwnd": "0xD00", "class": "#32770", "title": "Order", "pid": 100, "thread": 200,
     "rect": [0, 0, 600, 400], "children": [
       {"id": "colours", "hwnd": "0xD10", "class": "ComboBox", "behaviour": "combo", "control_id": 1001,
        "rect": [10, 10, 200, 30], "combo": {"items": ["Red", "Green", "Blue"], "style": "drop_down_list"}},
       {"id": "sizes", "hwnd": "0xD20", "class": "WindowsForms10.COMBOBOX.app.0.1", "behaviour": "combo",
        "control_id": 1002, "rect": [10, 40, 200, 60],
        "combo": {"items": ["Small", "Medium", "Large"], "style": "drop_down", "selected": 0},
        "children": [{"id": "sizes_edit", "hwnd": "0xD21", "class": "Edit", "behaviour": "edit", "text": "Small"}]},
       {"id": "many", "hwnd": "0xD30", "class": "ComboBox", "behaviour": "combo", "control_id": 1003,
        "combo": {"items": )" +
         many + R"(, "style": "drop_down_list", "unreadable": [3]}},
       {"id": "bare", "hwnd": "0xD40", "class": "ComboBox", "behaviour": "combo", "control_id": 1004,
        "combo": {"items": ["One", "Two"], "style": "simple", "text": "One", "selected": 0}}
     ]},
    {"id": "lonely", "hwnd": "0xE10", "class": "ComboBox", "title": "", "pid": 100, "thread": 200,
     "behaviour": "combo", "combo": {"items": ["Red", "Blue"], "style": "drop_down_list"}},
    {"id": "stuck", "hwnd": "0xF10", "class": "ComboBox", "title": "", "pid": 300, "thread": 301,
     "behaviour": "combo", "combo": {"items": ["Blue"], "style": "drop_down_list"}}
  ]})";
}

class ValueWritesTest : public ::testing::Test {
 protected:
  void load(const std::string& text) {
    auto loaded = SimDesktop::from_text(text, clock_);
    ASSERT_TRUE(loaded) << loaded.error();
    desktop_ = std::move(*loaded);
  }
  void SetUp() override { load(combo_desktop()); }

  WindowId id(const char* name) const { return desktop_->window(name); }

  // A window's own element (what a snapshot row holds for it).
  platform::ElementRef window_element(const char* name) {
    return element_where(name, [](const platform::ElementRef&) { return true; }, true);
  }
  // The element of a window's tree with the automation id.
  platform::ElementRef tree_element(const char* window, const std::u16string& automation_id) {
    return element_where(
        window,
        [&](const platform::ElementRef& e) {
          auto got = e->current_property(platform::uia_property::automation_id);
          return got && got->as_string() != nullptr && *got->as_string() == automation_id;
        },
        false);
  }

  template <class Pick>
  platform::ElementRef element_where(const char* window, Pick pick, bool itself) {
    platform::ElementRef found;
    const bool joined = !desktop_->accessibility().initialize_com(platform::Apartment::multithreaded).failed();
    if (auto automation = desktop_->accessibility().create_automation(); automation && *automation) {
      auto root = (*automation)->element_from_handle(id(window));
      if (root && itself) {
        found = *root;
      } else if (auto condition = (*automation)->create_true_condition(); root && condition) {
        if (auto all = (*root)->find_all(platform::tree_scope::descendants, *condition); all && *all) {
          const std::int32_t n = (*all)->length().value_or(0);
          for (std::int32_t i = 0; i < n && !found; ++i) {
            if (auto e = (*all)->element(i); e && pick(*e)) found = *e;
          }
        }
      }
    }
    if (joined) desktop_->accessibility().uninitialize_com();
    EXPECT_TRUE(found) << window;
    return found;
  }

  ValueWriteOutcome write(platform::ElementRef element, const std::string& value, std::uint64_t row = 3,
                          WindowId target = {}) {
    return write_value_to_element(
        ValueWriteRequest(*desktop_, value, std::move(element), row, target, WindowId{}, false));
  }

  // The notifications the dialog read, as "code:id" in order.
  std::vector<std::string> notifications() const {
    std::vector<std::string> out;
    for (const Message& m : desktop_->received(id("dlg"))) {
      if (m.message != platform::window_message::command) continue;
      out.push_back(std::to_string(m.wparam >> 16) + ":" + std::to_string(m.wparam & 0xFFFF));
    }
    return out;
  }
  // The combo box messages a window read, by id.
  std::vector<std::uint32_t> messages_to(const char* name) const {
    std::vector<std::uint32_t> out;
    for (const Message& m : desktop_->received(id(name))) out.push_back(m.message);
    return out;
  }

  ManualClock clock_;
  std::unique_ptr<SimDesktop> desktop_;
};

std::string describe(const ValueWriteOutcome& outcome) {
  const auto report_text = [](const char* kind, const ComboWriteReport& r) {
    return std::string(kind) + " found=" + std::to_string(r.found_index) +
           " selection=" + (r.selection ? std::to_string(*r.selection) : "none") + " read_back=" +
           r.read_back.value_or("<none>") + (r.already ? " already" : "") + (r.editable ? " editable" : "");
  };
  if (const auto* typed = std::get_if<TypedIntoEdit>(&outcome)) return report_text("typed", typed->report);
  if (const auto* selected = std::get_if<OptionSelected>(&outcome)) return report_text("selected", selected->report);
  if (const auto* missing = std::get_if<OptionNotFound>(&outcome)) {
    std::string text = "not_found";
    for (const auto& option : missing->options) text += " " + option;
    return text;
  }
  if (const auto* pattern = std::get_if<PatternWrite>(&outcome)) return "pattern " + pattern->route;
  if (const auto* combo = std::get_if<ComboPatternWrite>(&outcome)) return "combo_pattern " + combo->route;
  return "failure " + std::get<ValueWriteFailure>(outcome).text;
}

constexpr const char* kSelEndOk = "9:";
constexpr const char* kSelChange = "1:";

TEST(NativeComboClass, TellsComboBoxesFromTheirLookalikes) {
  for (const char* yes : {"ComboBox", "combobox", "WindowsForms10.COMBOBOX.app.0.1", "AfxComboBox42"}) {
    EXPECT_TRUE(is_native_combo_class(yes)) << yes;
  }
  for (const char* no : {"ComboBoxEx32", "ComboLBox", "Edit", "", "Combo", "WindowsForms10.ComboBoxEx"}) {
    EXPECT_FALSE(is_native_combo_class(no)) << no;
  }
}

// The combo table: what each kind of control gets, what its parent hears,
// and the state it is left in.
TEST_F(ValueWritesTest, NativeComboBoxesAreWrittenAndReadBack) {
  const struct Row {
    const char* name;
    const char* combo;  // the window whose element is written
    const char* value;
    std::string outcome;
    std::vector<std::string> heard;  // WM_COMMAND at the dialog
    std::int64_t selected;           // the control's selection afterwards
    std::u16string shown;
  } rows[] = {
      {"a drop-down list selects its option, case ignored", "colours", "blue",
       "selected found=2 selection=2 read_back=Blue", {std::string(kSelEndOk) + "1001", std::string(kSelChange) + "1001"},
       2, u"Blue"},
      {"an editable combo without the option gets the text only", "sizes", "Extra large",
       "typed found=-1 selection=0 read_back=Extra large editable", {"5:1002"}, 0, u"Extra large"},
      {"an editable combo with the option gets the text and the option", "sizes", "large",
       "selected found=2 selection=2 read_back=Large editable",
       {"5:1002", std::string(kSelEndOk) + "1002", std::string(kSelChange) + "1002"}, 2, u"Large"},
      {"the edit child's element is written as its combo", "sizes_edit", "Medium",
       "selected found=1 selection=1 read_back=Medium editable",
       {"5:1002", std::string(kSelEndOk) + "1002", std::string(kSelChange) + "1002"}, 1, u"Medium"},
      {"an editable combo without an edit field gets WM_SETTEXT and the edit notifications", "bare", "Three",
       "typed found=-1 selection=0 read_back=Three editable", {"6:1004", "5:1004"}, 0, u"Three"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SetUp();
    const ValueWriteOutcome outcome = write(window_element(row.combo), row.value);
    EXPECT_EQ(describe(outcome), row.outcome);
    EXPECT_EQ(notifications(), row.heard);
    const char* combo = std::string(row.combo) == "sizes_edit" ? "sizes" : row.combo;
    EXPECT_EQ(desktop_->combo_state(id(combo)).selected, row.selected);
    EXPECT_EQ(desktop_->combo_state(id(combo)).shown, row.shown);
  }
}

TEST_F(ValueWritesTest, AComboThatAlreadyShowsTheValueIsSentNothing) {
  // A drop-down list on its option; then an editable combo whose text is
  // the value but whose selection is another option, written again.
  ASSERT_EQ(describe(write(window_element("colours"), "Green")), "selected found=1 selection=1 read_back=Green");
  const std::size_t heard = notifications().size();
  const auto sent_before = messages_to("colours");
  EXPECT_EQ(describe(write(window_element("colours"), "Green")),
            "selected found=1 selection=1 read_back=Green already");
  EXPECT_EQ(notifications().size(), heard);
  std::vector<std::uint32_t> sent_after = messages_to("colours");
  sent_after.erase(sent_after.begin(), sent_after.begin() + static_cast<std::ptrdiff_t>(sent_before.size()));
  for (std::uint32_t message : sent_after) EXPECT_NE(message, platform::window_message::combo_set_selection);

  // "Small" is shown, the selection moved to Large by the list alone.
  ASSERT_TRUE(desktop_->messages().send_message_timeout(id("sizes"), platform::window_message::combo_set_selection, 2,
                                                        0, 0, 3000));
  const auto set_text = [&](const std::u16string& text) {
    return desktop_->messages().send_message_timeout(
        id("sizes_edit"), platform::window_message::set_text, 0,
        static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(text.c_str())), 0, 3000);
  };
  ASSERT_TRUE(set_text(u"Small"));
  EXPECT_EQ(describe(write(window_element("sizes"), "Small")), "selected found=0 selection=0 read_back=Small editable");
  EXPECT_EQ(desktop_->combo_state(id("sizes")).selected, 0);
  // Text and selection both right: nothing to do.
  EXPECT_EQ(describe(write(window_element("sizes"), "Small")),
            "selected found=0 selection=0 read_back=Small already editable");
}

TEST_F(ValueWritesTest, ADropDownListWithoutTheValueListsItsReadableOptions) {
  const ValueWriteOutcome outcome = write(window_element("many"), "Item 99");
  const auto* missing = std::get_if<OptionNotFound>(&outcome);
  ASSERT_NE(missing, nullptr) << describe(outcome);
  std::vector<std::string> expected;
  for (int i = 0; i < 50; ++i) {
    if (i != 3) expected.push_back("Item " + std::to_string(i));
  }
  EXPECT_EQ(missing->options, expected);
  EXPECT_EQ(desktop_->combo_state(id("many")).selected, -1);
  for (std::uint32_t message : messages_to("many")) EXPECT_NE(message, platform::window_message::combo_set_selection);
  // An unreadable option is never found either.
  EXPECT_EQ(describe(write(window_element("many"), "Item 3")).substr(0, 9), "not_found");
}

TEST_F(ValueWritesTest, AComboWithoutAParentIsSelectedWithoutNotifications) {
  EXPECT_EQ(describe(write(window_element("lonely"), "Blue")), "selected found=1 selection=1 read_back=Blue");
  EXPECT_EQ(desktop_->combo_state(id("lonely")).selected, 1);
}

TEST_F(ValueWritesTest, AHungComboFailsAfterOneTimeoutOfTheDesktopsClock) {
  const auto before = clock_.now();
  EXPECT_EQ(describe(write(window_element("stuck"), "Blue")),
            "failure the combo box did not answer CB_FINDSTRINGEXACT");
  EXPECT_EQ(clock_.now() - before, 3000ms);
}

TEST_F(ValueWritesTest, OnlyTheDecisiveMessageFailsTheJob) {
  // CB_SETCURSEL unanswered fails a drop-down list; a failed read-back
  // after it only leaves the field absent.
  desktop_->faults().add({Call::send_message_timeout, FaultTarget::window(id("colours")), 3,
                          FaultAction::fail(platform::os_error::timeout)});
  EXPECT_EQ(describe(write(window_element("colours"), "Red")), "failure the combo box did not answer CB_SETCURSEL");
  EXPECT_EQ(desktop_->combo_state(id("colours")).selected, -1);
  EXPECT_TRUE(notifications().empty());
  // Already on Red after a first write: the third message is then the
  // read-back's CB_GETCURSEL.
  desktop_->faults().clear();
  ASSERT_EQ(describe(write(window_element("colours"), "Red")), "selected found=0 selection=0 read_back=Red");
  desktop_->faults().add({Call::send_message_timeout, FaultTarget::window(id("colours")), 3,
                          FaultAction::fail(platform::os_error::timeout)});
  EXPECT_EQ(describe(write(window_element("colours"), "Red")), "selected found=0 selection=0 read_back=<none> already");
  // An editable combo's edit field that does not answer EM_REPLACESEL (its
  // fourth message, after the text read and EM_SETSEL).
  desktop_->faults().add({Call::send_message_timeout, FaultTarget::window(id("sizes_edit")), 4,
                          FaultAction::fail(platform::os_error::timeout)});
  EXPECT_EQ(describe(write(window_element("sizes"), "Huge")), "failure the combo's edit field did not answer");
}

// ---- UI Automation writes ---------------------------------------------------

constexpr const char* kFormDesktop = R"({
  "self": {"pid": 4242},
  "processes": [{"pid": 100, "image": "C:\\Apps\\Form.exe", "threads": [200]},
                {"pid": 120, "image": "C:\\Apps\\browser.exe", "threads": [220]}],
  "windows": [
    {"id": "form", "hwnd": "0xA10", "class": "FormWindow", "title": "Form", "pid": 100, "thread": 200,
     "uia": {"id": 1, "children": [
       {"id": 10, "automation_id": "name", "control_type": "Edit", "patterns": ["Value"], "value": ""},
       {"id": 11, "automation_id": "locked", "control_type": "Edit", "patterns": ["Value"], "read_only": true,
        "value": "fixed"},
       {"id": 12, "automation_id": "volume", "control_type": "Slider", "patterns": ["RangeValue"],
        "range": {"value": 0, "minimum": 0, "maximum": 1}},
       {"id": 13, "automation_id": "zoom", "control_type": "Slider", "patterns": ["RangeValue"],
        "range": {"value": 1, "minimum": 1, "maximum": 4}, "error_description": "Value out of range"},
       {"id": 14, "automation_id": "font", "control_type": "ComboBox", "patterns": ["Value"], "value": "Arial"},
       {"id": 15, "automation_id": "bare", "control_type": "Slider", "patterns": ["RangeValue"],
        "range": {"value": 1, "minimum": 1, "maximum": 4}}
     ]}},
    {"id": "browser", "hwnd": "0xB10", "class": "Chrome_WidgetWin_1", "title": "Browser", "pid": 120, "thread": 220,
     "uia": {"id": 2, "children": [
       {"id": 20, "automation_id": "q", "control_type": "Edit", "patterns": ["Value"], "value": ""}]}},
    {"id": "asleep", "hwnd": "0xB20", "class": "Chrome_WidgetWin_1", "title": "Asleep", "pid": 120, "thread": 220,
     "enabled": false, "uia": {"id": 3, "children": [
       {"id": 30, "automation_id": "q2", "control_type": "Edit", "patterns": ["Value"], "value": ""}]}}
  ]})";

class PatternWritesTest : public ValueWritesTest {
 protected:
  void SetUp() override { load(kFormDesktop); }

  std::optional<double> range_value(const std::u16string& automation_id) {
    auto pattern = tree_element("form", automation_id)->current_pattern(platform::uia_pattern::range_value);
    if (!pattern || !*pattern) return std::nullopt;
    auto range = (*pattern)->query_range_value();
    if (!range || !*range) return std::nullopt;
    auto value = (*range)->current_value();
    return value ? std::optional<double>(*value) : std::nullopt;
  }
  std::u16string value_of(const char* window, const std::u16string& automation_id) {
    auto got = tree_element(window, automation_id)->current_property(platform::uia_property::value_value);
    return got && got->as_string() != nullptr ? *got->as_string() : u"<none>";
  }
};

TEST_F(PatternWritesTest, OtherElementsGetAValueOrRangeWrite) {
  const std::string no_pattern =
      "failure set_value: element [3] does not implement ValuePattern or RangeValuePattern. For controls with "
      "TogglePattern (CheckBox) or SelectionItemPattern (RadioButton / ComboBoxItem), use the `click` tool instead.";
  const std::string not_a_number =
      "failure set_value: target element exposes RangeValuePattern (Slider / ProgressBar / numeric range). `value` "
      "must be a parseable f64; got abc.";
  const struct Row {
    const char* name;
    std::u16string element;
    const char* value;
    std::string outcome;
  } rows[] = {
      {"a Value pattern takes the text", u"name", "Ana", "pattern ValuePattern"},
      {"a read-only Value pattern without a range", u"locked", "x", no_pattern},
      {"a slider given text", u"volume", "abc", not_a_number},
      {"a slider given a number", u"volume", "0.5", "pattern RangeValuePattern"},
      {"a refused range value with the provider's description", u"zoom", "5",
       "failure Value out of range (0x80070057)"},
      {"a refused range value without one", u"bare", "5",
       "failure The parameter is incorrect. (0x80070057)"},
      {"an automation combo box", u"font", "Verdana", "combo_pattern ValuePattern"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SetUp();
    EXPECT_EQ(describe(write(tree_element("form", row.element), row.value)), row.outcome);
  }
  // What stayed and what changed.
  SetUp();
  (void)write(tree_element("form", u"volume"), "abc");
  EXPECT_EQ(range_value(u"volume"), 0.0);
  (void)write(tree_element("form", u"volume"), "0.5");
  EXPECT_EQ(range_value(u"volume"), 0.5);
  (void)write(tree_element("form", u"zoom"), "5");
  EXPECT_EQ(range_value(u"zoom"), 1.0);
  (void)write(tree_element("form", u"locked"), "x");
  EXPECT_EQ(value_of("form", u"locked"), u"fixed");
  // The description went with the failure that left it.
  EXPECT_EQ(desktop_->accessibility().take_error_info(), std::nullopt);
}

TEST(RangeValueText, ParsesTheStandardDecimalSyntaxOnly) {
  const struct {
    const char* text;
    std::optional<double> number;
  } rows[] = {
      {"0.5", 0.5}, {"-2", -2.0},  {"+3", 3.0},         {"1e3", 1000.0}, {".5", 0.5},          {"5.", 5.0},
      {"abc", {}},  {"", {}},      {" 1", {}},          {"1 ", {}},      {"+-1", {}},          {"0x10", {}},
      {"nan(1)", {}}, {"1,5", {}}, {"--1", {}},
  };
  for (const auto& row : rows) EXPECT_EQ(parse_range_value(row.text), row.number) << row.text;
  EXPECT_TRUE(parse_range_value("inf") && std::isinf(*parse_range_value("inf")));
  EXPECT_TRUE(parse_range_value("NaN") && std::isnan(*parse_range_value("NaN")));
  EXPECT_TRUE(parse_range_value("1e400") && std::isinf(*parse_range_value("1e400")));
}

// The root of a Chromium window is disabled only while SetValue runs, and
// one that was disabled before stays so.
TEST_F(PatternWritesTest, AChromiumRootIsDisabledOnlyDuringTheWrite) {
  for (const char* window : {"browser", "asleep"}) {
    SCOPED_TRACE(window);
    SetUp();
    const bool enabled_before = desktop_->windows().is_enabled(id(window));
    const std::uint64_t element = std::string(window) == "browser" ? 20 : 30;
    const auto rule =
        desktop_->faults().add({Call::set_value, FaultTarget::element(element), std::nullopt, FaultAction::block()});
    platform::ElementRef target = tree_element(window, std::string(window) == "browser" ? u"q" : u"q2");
    std::optional<ValueWriteOutcome> outcome;
    std::thread job([&] { outcome = write(std::move(target), "zor", 3, id(window)); });
    ASSERT_TRUE(desktop_->faults().wait_until_blocked(rule, 1, 30s));
    EXPECT_FALSE(desktop_->windows().is_enabled(id(window)));
    desktop_->faults().release(rule);
    job.join();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(describe(*outcome), "pattern ValuePattern");
    EXPECT_EQ(desktop_->windows().is_enabled(id(window)), enabled_before);
  }
  // A window of neither kind is left alone.
  SetUp();
  const auto rule = desktop_->faults().add({Call::set_value, FaultTarget::element(10), std::nullopt, FaultAction::block()});
  platform::ElementRef name = tree_element("form", u"name");
  std::thread job([&] { (void)write(std::move(name), "Ana", 3, id("form")); });
  ASSERT_TRUE(desktop_->faults().wait_until_blocked(rule, 1, 30s));
  EXPECT_TRUE(desktop_->windows().is_enabled(id("form")));
  desktop_->faults().release(rule);
  job.join();
}

// The request owns the style clean-up: done at the job's end, and by a
// request dropped without running; never for a style the call did not add.
TEST_F(PatternWritesTest, TheRequestClearsTheStyleItWasHandedOnEveryPath) {
  const auto no_activate = [&] {
    return (*desktop_->windows().window_long(id("form"), platform::WindowLong::ex_style) &
            platform::window_ex_style::no_activate) != 0;
  };
  const auto mark = [&] {
    const auto bits = *desktop_->windows().window_long(id("form"), platform::WindowLong::ex_style);
    ASSERT_TRUE(desktop_->windows().set_window_long(id("form"), platform::WindowLong::ex_style,
                                                    bits | platform::window_ex_style::no_activate));
  };
  mark();
  (void)write_value_to_element(
      ValueWriteRequest(*desktop_, "Ana", tree_element("form", u"name"), 3, id("form"), id("form"), true));
  EXPECT_FALSE(no_activate());
  mark();
  { ValueWriteRequest dropped(*desktop_, "Ana", tree_element("form", u"name"), 3, id("form"), id("form"), true); }
  EXPECT_FALSE(no_activate());
  mark();
  (void)write_value_to_element(
      ValueWriteRequest(*desktop_, "Ana", tree_element("form", u"name"), 3, id("form"), id("form"), false));
  EXPECT_TRUE(no_activate());
  EXPECT_EQ(value_of("form", u"name"), u"Ana");
}

}  // namespace
}  // namespace zor::driver::platform_windows::win32
