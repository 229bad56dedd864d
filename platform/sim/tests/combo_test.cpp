// Combo boxes, GetDlgCtrlID, the RangeValue pattern and the error
// information providers leave, as the simulated desktop answers them.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/clock.h"
#include "platform/sim/desktop.h"

namespace zor::platform::sim {
namespace {

namespace wm = window_message;

constexpr const char* kComboDesktop = R"({
  "processes": [{"pid": 100, "image": "C:\\Apps\\Form.exe", "threads": [200]}],
  "windows": [
    {"id": "dlg", "class": "#32770", "title": "Form", "pid": 100, "thread": 200, "children": [
      {"id": "list", "class": "ComboBox", "behaviour": "combo", "control_id": 7,
       "combo": {"items": ["Blue", "Red", "blue", "Green"], "unreadable": [3]}},
      {"id": "edit_combo", "class": "ComboBox", "behaviour": "combo",
       "combo": {"items": ["One", "Two"], "style": "drop_down", "rewrite": "upper"},
       "children": [{"id": "field", "class": "Edit", "behaviour": "edit", "text": "zero"}]}
    ],
    "uia": {"id": 1, "children": [
      {"id": 2, "control_type": "Slider", "patterns": ["RangeValue"], "range": {"value": 2, "minimum": 1, "maximum": 3},
       "error_description": "Out of bounds"}]}}
  ]})";

class SimComboTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto loaded = SimDesktop::from_text(kComboDesktop, clock_);
    ASSERT_TRUE(loaded) << loaded.error();
    desktop_ = std::move(*loaded);
  }
  std::int64_t send(const char* window, std::uint32_t message, std::uint64_t wparam, std::int64_t lparam) {
    auto answer = desktop_->messages().send_message_timeout(desktop_->window(window), message, wparam, lparam, 0, 3000);
    EXPECT_TRUE(answer);
    return answer.value_or(-99);
  }
  static std::int64_t text_arg(const std::u16string& text) {
    return static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(text.c_str()));
  }

  ManualClock clock_;
  std::unique_ptr<SimDesktop> desktop_;
};

TEST_F(SimComboTest, TheListAnswersItsMessages) {
  const std::u16string blue = u"BLUE";
  // The search ignores ASCII case, starts after wParam's option and wraps.
  EXPECT_EQ(send("list", wm::combo_find_string_exact, static_cast<std::uint64_t>(-1), text_arg(blue)), 0);
  EXPECT_EQ(send("list", wm::combo_find_string_exact, 0, text_arg(blue)), 2);
  EXPECT_EQ(send("list", wm::combo_find_string_exact, 2, text_arg(blue)), 0);
  const std::u16string green = u"Green";
  EXPECT_EQ(send("list", wm::combo_find_string_exact, static_cast<std::uint64_t>(-1), text_arg(green)), kComboError);
  EXPECT_EQ(send("list", wm::combo_get_count, 0, 0), 4);
  EXPECT_EQ(send("list", wm::combo_get_selection, 0, 0), kComboError);
  EXPECT_EQ(send("list", wm::combo_get_lb_text_length, 1, 0), 3);
  EXPECT_EQ(send("list", wm::combo_get_lb_text_length, 3, 0), kComboError);
  EXPECT_EQ(send("list", wm::combo_get_lb_text_length, 4, 0), kComboError);
  std::u16string buffer(4, u'x');
  EXPECT_EQ(send("list", wm::combo_get_lb_text, 1, text_arg(buffer)), 3);
  EXPECT_EQ(buffer, std::u16string(u"Red\0", 4));
  EXPECT_EQ(send("list", wm::combo_set_selection, 1, 0), 1);
  EXPECT_EQ(desktop_->combo_state(desktop_->window("list")).shown, u"Red");
  // A drop-down list refuses a text; an index past the list clears it.
  EXPECT_EQ(send("list", wm::set_text, 0, text_arg(green)), 0);
  EXPECT_EQ(send("list", wm::combo_set_selection, 4, 0), kComboError);
  EXPECT_EQ(desktop_->combo_state(desktop_->window("list")).selected, -1);
  EXPECT_EQ(*desktop_->windows().control_id(desktop_->window("list")), 7);
  EXPECT_EQ(*desktop_->windows().control_id(desktop_->window("dlg")), 0);
  // The length needs no buffer; the text is cut to the buffer given.
  std::u16string small(3, u'x');
  EXPECT_EQ(send("edit_combo", wm::get_text_length, 0, 0), 4);
  EXPECT_EQ(send("edit_combo", wm::get_text, 3, text_arg(small)), 2);
  EXPECT_EQ(small, std::u16string(u"ze\0", 3));
}

TEST_F(SimComboTest, AnEditableComboKeepsItsTextInItsEditField) {
  const WindowId combo = desktop_->window("edit_combo");
  const WindowId field = desktop_->window("field");
  EXPECT_EQ(send("field", wm::edit_set_selection, 0, -1), 1);
  const std::u16string typed = u"three";
  (void)send("field", wm::edit_replace_selection, 1, text_arg(typed));
  // The application rewrote it, and the combo told its parent.
  EXPECT_EQ(desktop_->typed_text(field), u"THREE");
  const auto heard = desktop_->received(desktop_->window("dlg"));
  ASSERT_FALSE(heard.empty());
  EXPECT_EQ(heard.back().message, wm::command);
  EXPECT_EQ(heard.back().wparam >> 16, combo_notification::edit_change);
  EXPECT_EQ(heard.back().lparam, static_cast<std::int64_t>(combo.value));
  // Choosing an option shows it in the field.
  EXPECT_EQ(send("edit_combo", wm::combo_set_selection, 1, 0), 1);
  EXPECT_EQ(desktop_->combo_state(combo).shown, u"Two");
}

TEST_F(SimComboTest, ARangeValueKeepsItsBoundsAndItsProviderExplainsARefusal) {
  ASSERT_FALSE(desktop_->accessibility().initialize_com(Apartment::multithreaded).failed());
  auto automation = *desktop_->accessibility().create_automation();
  auto root = *automation->element_from_handle(desktop_->window("dlg"));
  auto all = *root->find_all(tree_scope::children, *automation->create_true_condition());
  auto slider = *all->element(0);
  auto range = *(*slider->current_pattern(uia_pattern::range_value))->query_range_value();
  EXPECT_EQ(*range->current_minimum(), 1.0);
  EXPECT_EQ(*range->current_maximum(), 3.0);
  ASSERT_TRUE(range->set_value(2.5));
  EXPECT_EQ(*range->current_value(), 2.5);
  EXPECT_EQ(desktop_->accessibility().take_error_info(), std::nullopt);
  for (const double refused : {0.5, 3.5, std::numeric_limits<double>::quiet_NaN()}) {
    auto failed = range->set_value(refused);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().value, hresult::invalid_arg);
    EXPECT_EQ(desktop_->accessibility().take_error_info(), std::u16string(u"Out of bounds"));
    EXPECT_EQ(desktop_->accessibility().take_error_info(), std::nullopt);
  }
  EXPECT_EQ(*range->current_value(), 2.5);
  // Another pattern's object gives no range interface.
  EXPECT_FALSE((*slider->current_pattern(uia_pattern::range_value))->query_value());
  desktop_->accessibility().uninitialize_com();
}

TEST(SimComboFixture, RefusesWhatItCannotRead) {
  const struct {
    const char* window;
    const char* error;
  } rows[] = {
      {R"("behaviour": "combo", "combo": {"style": "dropdown"})",
       R"(windows[0].combo.style: expected "simple", "drop_down" or "drop_down_list")"},
      {R"("behaviour": "combo", "combo": {"items": ["a"], "selected": 1})", "windows[0].combo.selected"},
      {R"("behaviour": "combo", "combo": {"selected": 0})", "windows[0].combo.selected: the list is empty"},
      {R"("behaviour": "combo", "combo": {"items": ["a"], "text": "b"})",
       "windows[0].combo.text: a drop-down list shows only its options"},
      {R"("behaviour": "combo", "combo": {"rewrite": "lower"})", R"(windows[0].combo.rewrite: expected "upper")"},
      {R"("combo": {})", R"(windows[0].combo: only a combo box ("behaviour": "combo") has a list)"},
      {R"("control_id": 65536)", "windows[0].control_id"},
  };
  for (const auto& row : rows) {
    ManualClock clock;
    const std::string text = R"({"windows": [{"class": "ComboBox", "pid": 1, )" + std::string(row.window) + "}]}";
    auto loaded = SimDesktop::from_text(text, clock);
    ASSERT_FALSE(loaded) << text;
    EXPECT_NE(loaded.error().find(row.error), std::string::npos) << loaded.error();
  }
}

}  // namespace
}  // namespace zor::platform::sim
