// The foreground typing job: the foreground text delivery with an element
// focused first and a pause between characters.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "driver/platform-windows/input/foreground.h"
#include "driver/platform-windows/input/window_delivery.h"
#include "platform/sim/desktop.h"

namespace zor::driver::platform_windows::input {
namespace {

using platform::WindowId;
using platform::sim::Call;
using platform::sim::FaultAction;
using platform::sim::FaultRule;
using platform::sim::FaultTarget;
using platform::sim::RuleId;
using platform::sim::SimDesktop;
using std::chrono::milliseconds;
using namespace std::chrono_literals;

// An editor with a field and a dialog it owns, the window the person had in
// front and an intruder of a third process. The foreground lock lets the
// restore of a delivery that sent nothing through, to show it is asked for.
constexpr const char* kTypingDesktop = R"({
  "desktop": {"foreground": "other", "foreground_lock": "allow"},
  "processes": [
    {"pid": 100, "image": "C:\\Apps\\Editor.EXE", "threads": [200]},
    {"pid": 110, "image": "C:\\Apps\\other.exe", "threads": [210]},
    {"pid": 130, "image": "D:/Tools/Intruder.exe", "threads": [230]}
  ],
  "windows": [
    {"id": "target", "hwnd": "0xA10", "class": "Editor", "title": "notes - Editor", "pid": 100, "thread": 200,
     "rect": [0, 0, 800, 600], "behaviour": "edit",
     "uia": {"control_type": "Window", "children": [{"id": 1, "control_type": "Edit"}]}},
    {"id": "dialog", "hwnd": "0xA20", "class": "#32770", "title": "Find", "pid": 100, "thread": 200,
     "owner": "target", "behaviour": "edit"},
    {"id": "other", "hwnd": "0xB10", "class": "Other", "title": "Other app", "pid": 110, "thread": 210},
    {"id": "intruder", "hwnd": "0xC10", "class": "Intruder", "title": "Intruder", "pid": 130, "thread": 230}
  ]
})";

class ForegroundTypingJobTest : public ::testing::Test {
 public:
  void SetUp() override {
    auto loaded = SimDesktop::from_json(Json::parse(kTypingDesktop), clock_);
    ASSERT_TRUE(loaded) << loaded.error();
    desktop_ = std::move(*loaded);
  }
  WindowId id(const char* name) const { return desktop_->window(name); }
  RuleId add_rule(Call call, std::optional<FaultTarget> target, std::optional<std::uint32_t> nth, FaultAction action) {
    return desktop_->faults().add(FaultRule{call, std::move(target), nth, action});
  }
  RuleId count_calls(Call call) { return add_rule(call, std::nullopt, std::nullopt, FaultAction::delay({})); }
  milliseconds elapsed_since(Clock::Steady start) const {
    return std::chrono::duration_cast<milliseconds>(clock_.now() - start);
  }
  // The units of each SendInput batch as the input log shows them: two
  // records a unit, each proven batch closed by the sentinel's pair.
  std::vector<std::size_t> batches() const {
    std::vector<std::size_t> sizes;
    std::size_t records = 0;
    for (const auto& record : desktop_->input_log()) {
      if (record.keyboard.vk == kSentinelKey) {
        if ((record.keyboard.flags & platform::keyboard_flags::key_up) != 0) {
          sizes.push_back(records / 2);
          records = 0;
        }
        continue;
      }
      ++records;
    }
    if (records > 0) sizes.push_back(records / 2);
    return sizes;
  }
  // The editor's field, read through the desktop's UI Automation.
  platform::ElementRef field() {
    if (!automation_) {
      (void)desktop_->accessibility().initialize_com(platform::Apartment::multithreaded);
      automation_ = *desktop_->accessibility().create_automation();
    }
    const auto window = *automation_->element_from_handle(id("target"));
    const auto found = *window->find_all(platform::tree_scope::children, *automation_->create_true_condition());
    return *found->element(0);
  }
  DeliveryResult type(std::string text, milliseconds pause = 0ms, std::optional<FocusRequest> focus = std::nullopt,
                      const char* target = "target") {
    return run_foreground_typing_job(*desktop_, ForegroundTyping{std::move(focus), std::move(text), id(target), pause});
  }

  ManualClock clock_;
  std::unique_ptr<SimDesktop> desktop_;
  platform::AutomationRef automation_;
};

TEST_F(ForegroundTypingJobTest, BatchesAndPauses) {
  std::string seventeen(17, 'x');
  const struct {
    const char* name;
    std::string text;
    milliseconds pause;
    std::vector<std::size_t> batches;
    std::u16string typed;
  } rows[] = {
      {"line break", "ab\r\ncd", 0ms, {2, 1, 2}, u"ab\r\ncd"},
      {"seventeen", seventeen, 0ms, {16, 1}, std::u16string(17, u'x')},
      {"astral at the cut", std::string(15, 'y') + "\U0001F600", 0ms, {15, 2},
       std::u16string(15, u'y') + u"\U0001F600"},
      {"paced", "abc", 50ms, {1, 1, 1}, u"abc"},
      {"paced astral", "a\U0001F600", 10ms, {1, 1, 1}, u"a\U0001F600"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    SetUp();
    // The same text without a pause, to tell the pauses from the waits.
    const auto unpaced_start = clock_.now();
    ASSERT_TRUE(type(row.text));
    const milliseconds unpaced = elapsed_since(unpaced_start);
    SetUp();
    const RuleId sends = count_calls(Call::send_input);
    const auto start = clock_.now();
    const auto typed = type(row.text, row.pause);
    ASSERT_TRUE(typed) << typed.error().text();
    EXPECT_EQ(batches(), row.batches);
    EXPECT_EQ(desktop_->faults().hits(sends), row.batches.size());
    EXPECT_EQ(desktop_->typed_text(id("target")), row.typed);
    // The pause after every batch but the last.
    EXPECT_EQ(elapsed_since(start), unpaced + row.pause * (row.batches.size() - 1));
    EXPECT_EQ(desktop_->windows().foreground_window(), id("other"));
    EXPECT_TRUE(desktop_->attached_threads().empty());
  }
}

TEST_F(ForegroundTypingJobTest, EmptyTextTouchesNothing) {
  const RuleId sends = count_calls(Call::send_input);
  const RuleId fronts = count_calls(Call::set_foreground_window);
  const RuleId attaches = count_calls(Call::attach_thread_input);
  FocusRequest focus;
  focus.element_present = true;
  focus.element = field();
  ASSERT_TRUE(type("", 50ms, focus));
  EXPECT_EQ(desktop_->faults().hits(sends), 0u);
  EXPECT_EQ(desktop_->faults().hits(fronts), 0u);
  EXPECT_EQ(desktop_->faults().hits(attaches), 0u);
  EXPECT_EQ(desktop_->windows().foreground_window(), id("other"));
}

// The caller owns the target's thread, so there is nothing to attach to:
// one SendInput for the whole text, the 40 ms settle, and no pause.
TEST_F(ForegroundTypingJobTest, WithoutAnAttachmentThePauseDoesNotApply) {
  const auto own_thread = desktop_->threads().current_thread_id();
  auto own = desktop_->create_window(Json{{"id", "own"}, {"class", "Own"}, {"title", "Own"}, {"pid", 7400},
                                          {"thread", own_thread}, {"behaviour", "edit"}});
  ASSERT_TRUE(own) << own.error();
  const RuleId sends = count_calls(Call::send_input);
  const RuleId sleeps = count_calls(Call::sleep);
  const auto start = clock_.now();
  ASSERT_TRUE(type("abc", 50ms, std::nullopt, "own"));
  EXPECT_EQ(desktop_->faults().hits(sends), 1u);
  EXPECT_EQ(desktop_->faults().hits(sleeps), 1u);  // the settle
  EXPECT_EQ(elapsed_since(start), 40ms);
  EXPECT_EQ(desktop_->input_log().size(), 6u);  // three units, no sentinel
  EXPECT_EQ(desktop_->windows().foreground_window(), id("other"));
}

TEST_F(ForegroundTypingJobTest, TheFieldIsFocusedFirst) {
  // Focused: the text goes to the target once the field has the focus.
  FocusRequest focus;
  focus.element_present = true;
  focus.element = field();
  focus.element_index = 3;
  const RuleId asked = count_calls(Call::element_set_focus);
  ASSERT_TRUE(type("hi", 0ms, focus));
  EXPECT_EQ(desktop_->faults().hits(asked), 1u);
  EXPECT_EQ(desktop_->typed_text(id("target")), u"hi");
  EXPECT_EQ(desktop_->windows().foreground_window(), id("other"));

  // A focus that fails: nothing typed, the person's window back in front.
  SetUp();
  FocusRequest missing;
  missing.element_present = false;
  missing.element_index = 3;
  const auto refused = type("hi", 0ms, missing);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().not_restored(), nullptr);
  EXPECT_NE(refused.error().text().find("UIA SetFocus failed: missing admitted element"), std::string::npos)
      << refused.error().text();
  EXPECT_TRUE(desktop_->input_log().empty());
  EXPECT_EQ(desktop_->typed_text(id("target")), u"");
  EXPECT_EQ(desktop_->windows().foreground_window(), id("other"));
  EXPECT_TRUE(desktop_->attached_threads().empty());
}

// A dialog of the target that comes to the front once the field was
// focused (as one the focusing click opens), before the first text goes
// out, counts as the target and gets the text. (Coming to the front, it
// takes the keyboard focus: it does so after the focus was confirmed.)
TEST_F(ForegroundTypingJobTest, ADialogThatTakesTheForegroundAfterTheFocusGetsTheText) {
  FocusRequest focus;
  focus.element_present = true;
  focus.element = field();
  const RuleId rule = add_rule(Call::send_input, std::nullopt, 1, FaultAction::block());
  std::optional<DeliveryResult> result;
  std::thread worker([&] { result.emplace(type("ok", 20ms, focus)); });
  const bool blocked = desktop_->faults().wait_until_blocked(rule, 1, 30s);
  if (blocked) {
    EXPECT_TRUE(desktop_->set_foreground(id("dialog")));
  }
  desktop_->faults().release(rule);
  worker.join();
  ASSERT_TRUE(blocked);
  ASSERT_TRUE(*result) << result->error().text();
  EXPECT_EQ(desktop_->typed_text(id("dialog")), u"ok");
  EXPECT_EQ(desktop_->typed_text(id("target")), u"");
  EXPECT_EQ(batches(), (std::vector<std::size_t>{1, 1}));
}

// The second batch finds a window of another process in front: what was
// read is counted, the rest is not sent and the intruder keeps the
// foreground.
TEST_F(ForegroundTypingJobTest, AForeignWindowBeforeTheSecondBatch) {
  std::string forty;
  for (int i = 0; i < 40; ++i) forty.push_back(static_cast<char>('a' + i % 26));
  // The second key-state read is the first batch's proof.
  const RuleId rule = add_rule(Call::key_state, std::nullopt, 2, FaultAction::block());
  std::optional<DeliveryResult> result;
  std::thread worker([&] { result.emplace(type(forty)); });
  const bool blocked = desktop_->faults().wait_until_blocked(rule, 1, 30s);
  if (blocked) {
    EXPECT_TRUE(desktop_->set_foreground(id("intruder")));
  }
  desktop_->faults().release(rule);
  worker.join();
  ASSERT_TRUE(blocked);
  ASSERT_FALSE(*result);
  const ForegroundNotRestored* wrapped = result->error().not_restored();
  ASSERT_NE(wrapped, nullptr);
  EXPECT_EQ(wrapped->turn, DeliveryTurn::Lost);
  EXPECT_EQ(result->error().text(),
            "foreign window holds the foreground: Intruder (intruder.exe); 16 of 40 text units were read and the "
            "remaining 24 were not sent. Nothing was retried; the foreground owner must be closed or dismissed "
            "before the rest can be sent. Focus was not restored: another window took the foreground during the "
            "call, and the driver does not take it back.");
  EXPECT_EQ(desktop_->typed_text(id("target")).size(), 16u);
  EXPECT_EQ(desktop_->windows().foreground_window(), id("intruder"));
}

}  // namespace
}  // namespace zor::driver::platform_windows::input
