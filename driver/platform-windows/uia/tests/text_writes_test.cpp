#include "driver/platform-windows/uia/text_writes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "common/clock.h"
#include "common/json.h"
#include "platform/sim/desktop.h"

namespace zor::driver::platform_windows::uia {
namespace {

using namespace std::chrono_literals;
using platform::WindowId;
using platform::sim::Call;
using platform::sim::FaultAction;
using platform::sim::FaultRule;
using platform::sim::FaultTarget;
using platform::sim::SimDesktop;
using Outcome = FocusedTypingOutcome;

constexpr const char* kTimedOut =
    "The target did not answer UI Automation in time; nothing was written and no keys were sent. Retry when the app "
    "responds.";

std::string text_of(const contract::ToolResult& result) {
  if (result.content.size() != 1) return "<" + std::to_string(result.content.size()) + " items>";
  const auto* text = std::get_if<contract::TextContent>(&result.content[0]);
  return text != nullptr ? text->text : "<not text>";
}

// A form (fields of every kind), a Chromium window, a XAML application
// window and a Notepad-like editor whose focused document is empty.
constexpr const char* kWritesDesktop = R"({
  "processes": [
    {"pid": 500, "image": "C:\\Apps\\form.exe"},
    {"pid": 501, "image": "C:\\Apps\\browser.exe"},
    {"pid": 502, "image": "C:\\Apps\\store.exe"},
    {"pid": 900, "image": "C:\\Windows\\notepad.exe"}
  ],
  "windows": [
    {"id": "form", "hwnd": "0xE10", "class": "Form", "pid": 500, "uia": {"control_type": "Window", "children": [
      {"id": 10, "control_type": "Edit", "value": "abc", "patterns": ["Value"]},
      {"id": 11, "control_type": "Document", "value": "doc text", "patterns": ["Text"]},
      {"id": 12, "control_type": "Button", "name": "OK"},
      {"id": 13, "control_type": "Edit", "value": "old", "patterns": ["Value"], "write": {"stale_reads": 1}},
      {"id": 14, "control_type": "Edit", "value": "kept", "patterns": ["Value", "Text"]}]}},
    {"id": "browser", "hwnd": "0xE20", "class": "Chrome_WidgetWin_1", "pid": 501,
     "uia": {"control_type": "Window", "children": [{"id": 20, "control_type": "Edit", "value": "",
                                                      "patterns": ["Value"]}]}},
    {"id": "store", "hwnd": "0xE30", "class": "ApplicationFrameWindow", "pid": 502,
     "uia": {"control_type": "Window", "children": [{"id": 30, "control_type": "Edit", "value": "",
                                                      "patterns": ["Value"]}]}},
    {"id": "pad", "hwnd": "0xC0D0", "class": "Notepad", "title": "Untitled - Notepad", "pid": 900,
     "rect": [0, 0, 800, 600], "foreground": true, "uia": {"id": 4},
     "children": [{"id": "doc", "hwnd": "0xC0E0", "class": "RichEditD2DPT", "rect": [0, 40, 800, 600],
                   "uia": {"id": 5, "control_type": "Document", "value": "", "patterns": ["Value", "Text"],
                           "focused": true}}]}
  ]
})";

class TextWritesTest : public ::testing::Test {
 public:
  void SetUp() override { load(Json::parse(kWritesDesktop)); }
  void load(const Json& fixture) {
    auto made = SimDesktop::from_json(fixture, clock_);
    ASSERT_TRUE(made) << made.error();
    desktop_ = std::move(*made);
    automation_ = {};
    env_.emplace(UiaWorkerEnv{*desktop_, clock_, [this](const std::string& name, std::function<void()> run) {
                                ++threads_started_;
                                return start_detached_uia_thread(name, std::move(run));
                              }});
  }
  void TearDown() override {
    if (!desktop_) return;
    desktop_->faults().release_all();
    EXPECT_TRUE(await_uia_workers_idle(60s));
  }
  WindowId id(const char* name) const { return desktop_->window(name); }

  // The child element `index` of the window's element.
  std::optional<AdmittedElement> element(const char* window, std::int32_t index, bool msaa = false) {
    if (!automation_) {
      (void)desktop_->accessibility().initialize_com(platform::Apartment::multithreaded);
      automation_ = *desktop_->accessibility().create_automation();
    }
    const auto root = *automation_->element_from_handle(id(window));
    const auto found = *root->find_all(platform::tree_scope::children, *automation_->create_true_condition());
    return AdmittedElement{*found->element(index), msaa};
  }
  // The element of a window that has one of its own.
  std::optional<AdmittedElement> window_element(const char* window) {
    if (!automation_) {
      (void)desktop_->accessibility().initialize_com(platform::Apartment::multithreaded);
      automation_ = *desktop_->accessibility().create_automation();
    }
    return AdmittedElement{*automation_->element_from_handle(id(window)), false};
  }
  std::string value_of(const char* window, std::int32_t index) {
    return read_element_value(element(window, index)).value_or("<unreadable>");
  }
  std::size_t set_values() const {
    std::size_t count = 0;
    for (const auto& act : desktop_->acts()) count += act.call == Call::set_value ? 1 : 0;
    return count;
  }

  ManualClock clock_;
  std::unique_ptr<SimDesktop> desktop_;
  platform::AutomationRef automation_;
  std::optional<UiaWorkerEnv> env_;
  std::atomic<int> threads_started_{0};
};

// ---- The focused-document step ---------------------------------------------

TEST_F(TextWritesTest, TheFocusedDocumentStepTurnsOutcomesIntoResults) {
  const struct {
    const char* name;
    std::optional<Outcome> outcome;  // none: the step throws (it does not join)
    std::optional<std::string> text;  // none: no result
    bool error;
    const char* structured;  // "" for none
  } rows[] = {
      {"not eligible", Outcome::not_eligible(), std::nullopt, false, ""},
      {"timed out", Outcome::timed_out(), kTimedOut, true, ""},
      {"confirmed", Outcome::confirmed(),
       "Wrote and verified 7 character(s) in the focused Document; caret is at the document end.", false,
       R"({"path":"ax","characters":7,"verified":true,"verify":"confirmed","effect":"confirmed"})"},
      {"unverifiable", Outcome::unverifiable("ValuePattern read-back did not match after dispatch"),
       "Focused Document text may have been written but could not be verified (ValuePattern read-back did not "
       "match after dispatch). Inspect the current document before retrying.",
       false,
       R"({"path":"ax","characters":7,"verified":false,"verify":"unverifiable","effect":"unverifiable","retryable":false})"},
      {"failed join", std::nullopt,
       "Focused Document text may have been written but could not be verified (focused UIA task failed). Inspect "
       "the current document before retrying.",
       false,
       R"({"path":"ax","characters":7,"verified":false,"verify":"unverifiable","effect":"unverifiable","retryable":false})"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    int runs = 0;
    std::string seen_text;
    const FocusedTypingRunner runner = [&](std::string text, WindowId window, std::optional<platform::ProcessId> pid) {
      ++runs;
      seen_text = text;
      EXPECT_EQ(window, id("pad"));
      EXPECT_EQ(pid, std::optional<platform::ProcessId>(900));
      if (!row.outcome) throw std::runtime_error("worker lost");
      return *row.outcome;
    };
    const auto result =
        type_into_focused_document(*env_, {}, std::nullopt, {900, "h\u00e9llo!?", id("pad"), 7}, runner);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(seen_text, "h\u00e9llo!?");
    ASSERT_EQ(result.has_value(), row.text.has_value());
    if (!result) continue;
    EXPECT_EQ(text_of(*result), *row.text);
    EXPECT_EQ(result->is_error.value_or(false), row.error);
    if (*row.structured == '\0') {
      EXPECT_FALSE(result->structured_content.has_value());
    } else {
      ASSERT_TRUE(result->structured_content.has_value());
      EXPECT_EQ(result->structured_content->dump(), row.structured);
    }
  }

  // A Chromium widget window: no result, no worker, the gate untouched.
  auto gate = std::make_shared<single_flight::SingleFlight>(clock_, 0s);
  int runs = 0;
  const FocusedTypingRunner counted = [&](std::string, WindowId, std::optional<platform::ProcessId>) {
    ++runs;
    return Outcome::confirmed();
  };
  EXPECT_FALSE(type_into_focused_document(*env_, {}, std::nullopt, {std::nullopt, "x", id("browser"), 1}, counted));
  EXPECT_FALSE(type_into_focused_document(*env_, {}, std::nullopt, {std::nullopt, "x", id("browser"), 1}));
  EXPECT_EQ(runs, 0);
  EXPECT_EQ(threads_started_.load(), 0);
  EXPECT_EQ(set_values(), 0u);
}

// The whole road on the simulated editor, with the worker's real thread.
TEST_F(TextWritesTest, TheFocusedDocumentStepWritesThroughTheWorker) {
  auto gate = std::make_shared<single_flight::SingleFlight>(clock_, 0s);
  FocusedTypingRegistry registry;
  const FocusedTypingRunner runner = [&](std::string text, WindowId window, std::optional<platform::ProcessId> pid) {
    return run_focused_typing_job(*env_, text, window, pid, gate, registry);
  };
  const auto result = type_into_focused_document(*env_, {}, std::nullopt, {900, "hello", id("pad"), 5}, runner);
  ASSERT_TRUE(result);
  EXPECT_EQ(text_of(*result), "Wrote and verified 5 character(s) in the focused Document; caret is at the document end.");
  EXPECT_EQ(threads_started_.load(), 1);
  EXPECT_EQ(read_element_value(window_element("doc")), "hello");

  // The document now holds text: not eligible, the run types by keys.
  EXPECT_FALSE(type_into_focused_document(*env_, {}, std::nullopt, {900, "more", id("pad"), 4}, runner));
  EXPECT_EQ(set_values(), 1u);
}

// ---- Element writes --------------------------------------------------------

TEST_F(TextWritesTest, ElementWritesAppendAndConfirm) {
  // "abc" + "de": the field reads "abcde" and that confirms.
  const auto written = write_element_value_job("de", element("form", 0), id("form"), *desktop_);
  ASSERT_TRUE(written);
  EXPECT_EQ(*written, (ElementWriteRecord{"abc", "abcde"}));
  EXPECT_EQ(value_of("form", 0), "abcde");
  EXPECT_EQ(confirm_element_value_job(written->before, written->expected, element("form", 0), *desktop_), "confirmed");

  // The empty text sets the value it had: never confirmed.
  const auto empty = write_element_value_job("", element("form", 0), id("form"), *desktop_);
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, (ElementWriteRecord{"abcde", "abcde"}));
  EXPECT_EQ(confirm_element_value_job(empty->before, empty->expected, element("form", 0), *desktop_), "pending");

  // A field that publishes its value one read late: the read-back right
  // after the write still shows the old value, which is pending, not an error.
  const auto late = write_element_value_job("!", element("form", 3), id("form"), *desktop_);
  ASSERT_TRUE(late);
  EXPECT_EQ(*late, (ElementWriteRecord{"old", "old!"}));
  EXPECT_EQ(confirm_element_value_job(late->before, late->expected, element("form", 3), *desktop_), "pending");
  EXPECT_EQ(value_of("form", 3), "old!");

  // Confirmation is exact: another case, or unreadable, is pending.
  EXPECT_EQ(confirm_element_value_job("x", "Old!", element("form", 3), *desktop_), "pending");
  EXPECT_EQ(confirm_element_value_job("x", "old!", element("form", 3), *desktop_), "confirmed");
  EXPECT_EQ(confirm_element_value_job("x", "old!", std::nullopt, *desktop_), "pending");
  EXPECT_NE(std::string(kVerifyConfirmed), "Confirmed");
}

TEST_F(TextWritesTest, ElementWritesDeclineWithoutWriting) {
  const struct {
    const char* name;
    std::int32_t index;  // -1: no element
    bool msaa;
    std::optional<FaultRule> fault;
  } rows[] = {
      {"no element", -1, false, std::nullopt},
      {"MSAA", 0, true, std::nullopt},
      {"no Value pattern", 2, false, std::nullopt},
      {"Text pattern only", 1, false, std::nullopt},
      {"pattern refused", 0, false,
       FaultRule{Call::get_current_pattern, FaultTarget::element(10), std::nullopt, FaultAction::fail(0x80004005)}},
      {"interface refused", 0, false,
       FaultRule{Call::query_pattern_interface, FaultTarget::element(10), std::nullopt, FaultAction::fail(0x80004002)}},
      {"value unreadable", 0, false,
       FaultRule{Call::value_current_value, FaultTarget::element(10), std::nullopt, FaultAction::fail(0x80004005)}},
      {"SetValue failed", 0, false,
       FaultRule{Call::set_value, FaultTarget::element(10), std::nullopt, FaultAction::fail(0x80070005)}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    SetUp();
    const auto target = row.index < 0 ? std::nullopt : element("form", row.index, row.msaa);
    if (row.fault) desktop_->faults().add(*row.fault);
    EXPECT_FALSE(write_element_value_job("de", target, id("form"), *desktop_));
    desktop_->faults().clear();
    EXPECT_EQ(set_values(), 0u);
    // The field is as it was (not replaced by the text alone).
    EXPECT_EQ(value_of("form", 0), "abc");
  }
}

// A XAML or Chromium root is disabled while the write runs and enabled
// after it, a failed write included; one already disabled stays so; other
// windows are never touched.
TEST_F(TextWritesTest, TheRootIsDisabledAroundTheWrite) {
  const struct {
    const char* name;
    const char* window;
    bool enabled_before;
    bool fail;
    bool disabled_during;
  } rows[] = {
      {"Chromium", "browser", true, false, true},
      {"XAML", "store", true, false, true},
      {"XAML, failed write", "store", true, true, true},
      {"Chromium, already disabled", "browser", false, false, true},
      {"plain window", "form", true, false, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    SetUp();
    const WindowId window = id(row.window);
    if (!row.enabled_before) (void)desktop_->windows().enable_window(window, false);
    const auto target = element(row.window, 0);
    auto& faults = desktop_->faults();
    // Held at the read before the write, inside the disabled stretch.
    const auto held = faults.add({Call::value_current_value, std::nullopt, 1, FaultAction::block()});
    if (row.fail) faults.add({Call::set_value, std::nullopt, std::nullopt, FaultAction::fail(0x80070005)});
    auto job = std::async(std::launch::async,
                          [&] { return write_element_value_job("x", target, window, *desktop_).has_value(); });
    ASSERT_TRUE(faults.wait_until_blocked(held, 1, 60s));
    EXPECT_EQ(desktop_->windows().is_enabled(window), !row.disabled_during);
    faults.release(held);
    EXPECT_EQ(job.get(), !row.fail);
    EXPECT_EQ(desktop_->windows().is_enabled(window), row.enabled_before);
  }
}

// ---- Reading an element -----------------------------------------------------

TEST_F(TextWritesTest, ReadingAnElementValue) {
  EXPECT_EQ(read_element_value(element("form", 0)), "abc");       // the Value pattern
  EXPECT_EQ(read_element_value(element("form", 1)), "doc text");  // the Text pattern's document
  EXPECT_EQ(read_element_value(element("form", 2)), std::nullopt);  // neither
  EXPECT_EQ(read_element_value(element("form", 0, true)), std::nullopt);
  EXPECT_EQ(read_element_value(std::nullopt), std::nullopt);

  // Through the fault plan: a Value read that fails falls back to the Text
  // pattern; both failing is no value; an empty value is a value.
  auto& faults = desktop_->faults();
  const auto value_fails =
      faults.add({Call::value_current_value, FaultTarget::element(14), std::nullopt, FaultAction::fail(0x80004005)});
  EXPECT_EQ(read_element_value(element("form", 4)), "kept");
  faults.add({Call::text_range_get_text, FaultTarget::element(14), std::nullopt, FaultAction::fail(0x80004005)});
  EXPECT_EQ(read_element_value(element("form", 4)), std::nullopt);
  faults.clear();
  (void)value_fails;
  faults.add({Call::value_current_value, FaultTarget::element(14), std::nullopt, FaultAction::null_result()});
  EXPECT_EQ(read_element_value(element("form", 4)), "");
}

}  // namespace
}  // namespace zor::driver::platform_windows::uia
