#include "driver/platform-windows/input/background_typing.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "platform/sim/desktop.h"
#include "platform/text.h"

namespace zor::driver::platform_windows::input {
namespace {

using platform::WindowId;
using platform::sim::Call;
using platform::sim::FaultAction;
using platform::sim::FaultRule;
using platform::sim::FaultTarget;
using platform::sim::SimDesktop;

// The target "form" (pid 100) holds the keyboard focus in its edit "field"
// (element 7); "other" (pid 110) has an edit of its own (element 8). Which
// element has the UI Automation focus, the field's text and how it takes
// its input are the test's.
struct DeskSetup {
  std::string text;
  Json edit_input = Json::object();
  std::uint64_t focused = 7;  // 0: none
  std::string integrity = "medium";
};

Json desk_fixture(const DeskSetup& setup) {
  // The field runs on a thread of its own, so it holds that thread's
  // keyboard focus while the form is in the background.
  Json field = {{"id", "field"},   {"hwnd", "0xA20"},  {"class", "Edit"}, {"thread", 201},
                {"behaviour", "edit"}, {"text", setup.text},
                {"uia", {{"id", 7}, {"control_type", "Edit"}, {"patterns", {"Value"}}, {"focused", setup.focused == 7}}}};
  if (!setup.edit_input.empty()) field["edit_input"] = setup.edit_input;
  Json other_field = {
      {"id", "ofield"}, {"hwnd", "0xB20"}, {"class", "Edit"}, {"behaviour", "edit"}, {"text", "theirs"},
      {"uia", {{"id", 8}, {"control_type", "Edit"}, {"patterns", {"Value"}}, {"focused", setup.focused == 8}}}};
  return {
      {"desktop", {{"foreground", "other"}}},
      {"processes",
       {{{"pid", 100}, {"image", "C:\\Apps\\Form.exe"}, {"threads", {200, 201}}, {"integrity", setup.integrity}},
        {{"pid", 110}, {"image", "C:\\Apps\\Other.exe"}, {"threads", {210}}}}},
      {"windows",
       {{{"id", "form"}, {"hwnd", "0xA10"}, {"class", "Form"}, {"title", "Form"}, {"pid", 100}, {"thread", 200},
         {"focus", "field"}, {"children", {field}}},
        {{"id", "other"}, {"hwnd", "0xB10"}, {"class", "Other"}, {"title", "Other"}, {"pid", 110}, {"thread", 210},
         {"focus", "ofield"}, {"children", {other_field}}}}}};
}

// What the edit read, relative to the job's start: "time unit", a "-"
// after a character it dropped.
std::vector<std::string> characters_read(const SimDesktop& desktop, WindowId edit, Clock::Steady start) {
  std::vector<std::string> out;
  for (const auto& c : desktop.edit_characters(edit)) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(c.at - start).count();
    out.push_back(std::to_string(ms) + " " + platform::utf16_to_utf8(std::u16string(1, c.unit)) + (c.taken ? "" : "-"));
  }
  return out;
}

// The job's own waits, in milliseconds (delivery paces itself with plain
// sleeps, which the log leaves out).
std::vector<long> waits(const SimDesktop& desktop) {
  std::vector<long> out;
  for (const auto pause : desktop.sleep_log()) {
    out.push_back(static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(pause).count()));
  }
  return out;
}

class BackgroundTypingTest : public ::testing::Test {
 public:
  void load(const DeskSetup& setup) {
    auto loaded = SimDesktop::from_json(desk_fixture(setup), clock_);
    ASSERT_TRUE(loaded) << loaded.error();
    desktop_ = std::move(*loaded);
  }
  BackgroundTypingRequest request(std::string text, std::uint64_t delay_ms = 0) const {
    BackgroundTypingRequest r;
    r.text = std::move(text);
    r.window = desktop_->window("form");
    r.delay_ms = delay_ms;
    r.pid = 100;
    return r;
  }
  // Runs the job; `start_` is the clock when it began.
  LandingReport run(BackgroundTypingRequest r) {
    start_ = clock_.now();
    return background_char_typing_job(*desktop_, std::move(r));
  }
  std::vector<std::string> field_reads() const { return characters_read(*desktop_, desktop_->window("field"), start_); }

  ManualClock clock_;
  std::unique_ptr<SimDesktop> desktop_;
  Clock::Steady start_;
};

struct JobCase {
  const char* name;
  DeskSetup desk;
  std::string text;
  std::uint64_t delay_ms;
  std::optional<FaultRule> fault;
  std::optional<std::string> before;
  std::optional<std::string> after;
  std::optional<std::string> error;  // the delivery error's text
  bool landed;
  std::vector<long> waits;
  std::vector<std::string> read;  // what the field's edit read
};

const std::string kUipi =
    "UIPI: target hwnd 0xa10 (pid 100) is at High integrity; zor-driver is at Medium integrity. PostMessage to a "
    "higher-integrity window is silently dropped by the target's message pump \xE2\x80\x94 the call would return "
    "success but no input would land. Common cause: a Win32 app whose application manifest requests "
    "`requireAdministrator` (most Program-Files installs of Notepad++, VS Code system-scope, etc. land at High "
    "integrity). Run the daemon elevated to drive these, or use a non-elevated copy of the target. See "
    "https://learn.microsoft.com/en-us/windows/win32/winauto/uiauto-securityoverview";

TEST_F(BackgroundTypingTest, WaitsRetypesAndReports) {
  const FaultRule third_post{Call::post_message, std::nullopt, 3, FaultAction::fail(1400)};
  const FaultRule first_retype_post{Call::post_message, std::nullopt, 6, FaultAction::fail(1400)};
  const FaultRule unreadable{Call::value_current_value, std::nullopt, std::nullopt,
                             FaultAction::fail_hresult(static_cast<std::int32_t>(0x80004005u))};
  const std::vector<JobCase> cases = {
      {"delay 0: the retype paced at 30 ms (34 with delivery's margin), twice",
       {"", {{"take", 2}}}, "hello", 0, std::nullopt, "", "he", std::nullopt, false, {40, 30, 40, 30, 40},
       {"0 h", "0 e", "0 l-", "0 l-", "0 o-", "80 l-", "114 l-", "148 o-", "252 l-", "286 l-", "320 o-"}},
      {"delay 30: the retype at 30 ms too",
       {"", {{"take", 2}}}, "hello", 30, std::nullopt, "", "he", std::nullopt, false, {40, 30, 40, 30, 40},
       {"0 h", "34 e", "68 l-", "102 l-", "136 o-", "240 l-", "274 l-", "308 o-", "412 l-", "446 l-", "480 o-"}},
      {"delay 50: the retype at 50 ms",
       {"", {{"take", 2}}}, "hello", 50, std::nullopt, "", "he", std::nullopt, false, {40, 30, 40, 30, 40},
       {"0 h", "54 e", "108 l-", "162 l-", "216 o-", "340 l-", "394 l-", "448 o-", "572 l-", "626 l-", "680 o-"}},
      {"the edit then holds hel: lo in pass 1, no settle after it",
       {"", {{"take", 3}, {"stall_after", 2}, {"stall_ms", 100}}}, "hello", 0, std::nullopt, "", "hel",
       std::nullopt, false, {40, 30, 40, 30, 40},
       {"0 h", "0 e", "100 l", "100 l-", "100 o-", "100 l-", "114 l-", "148 o-", "252 l-", "286 o-"}},
      {"a high-integrity target: nothing posted, both values read",
       {"abc", {}, 7, "high"}, "hi", 0, std::nullopt, "abc", "abc", kUipi, false, {40}, {}},
      {"a field that cannot be read: one delivery, one settle read",
       {"", {}}, "hi", 0, unreadable, std::nullopt, std::nullopt, std::nullopt, false, {40, 30}, {"0 h", "0 i"}},
      {"the focused field is another process's: unreadable, no retype",
       {"", {}, 8}, "hi", 0, std::nullopt, std::nullopt, std::nullopt, std::nullopt, false, {40, 30},
       {"0 h", "0 i"}},
      {"no focused element at all", {"", {}, 0}, "hi", 0, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
       false, {40, 30}, {"0 h", "0 i"}},
      {"a failed post mid-text: what went before stays, no retype",
       {"", {}}, "hello", 0, third_post, "", "he", "Invalid window handle.", false, {40}, {"0 h", "0 e"}},
      {"a failed retype ends the passes with the values read so far",
       {"", {{"take", 2}}}, "hello", 0, first_retype_post, "", "he", "Invalid window handle.", false,
       {40, 30, 40}, {"0 h", "0 e", "0 l-", "0 l-", "0 o-"}},
      {"the text lands at once: one settle read",
       {"ab", {}}, "XY", 0, std::nullopt, "ab", "XYab", std::nullopt, true, {40, 30}, {"0 X", "0 Y"}},
  };
  for (const JobCase& c : cases) {
    SCOPED_TRACE(c.name);
    load(c.desk);
    if (c.fault) desktop_->faults().add(*c.fault);
    const LandingReport report = run(request(c.text, c.delay_ms));
    EXPECT_EQ(report.before, c.before);
    EXPECT_EQ(report.after, c.after);
    EXPECT_EQ(report.delivery_error ? std::optional<std::string>(report.delivery_error->text()) : std::nullopt,
              c.error);
    EXPECT_EQ(report.landed, c.landed);
    EXPECT_EQ(waits(*desktop_), c.waits);
    EXPECT_EQ(field_reads(), c.read);
  }
}

// One character every 10 ms: the value read 40 ms after delivery holds ten
// of 25; the settle reads go on (30 ms apart) until two agree, and `after`
// is the whole value.
TEST_F(BackgroundTypingTest, SettleReadsWaitForASlowField) {
  load({"", {{"pace_ms", 10}}});
  const std::string text = "abcdefghijklmnopqrstuvwxy";
  const LandingReport report = run(request(text));
  EXPECT_EQ(report.after, text);
  EXPECT_TRUE(report.landed);
  EXPECT_FALSE(report.delivery_error);
  // 90 ms: ten characters; then 120, 150, 180, 210, 240 (all 25), 270 agrees.
  EXPECT_EQ(waits(*desktop_), (std::vector<long>{40, 30, 30, 30, 30, 30, 30}));
  const auto reads = field_reads();
  ASSERT_EQ(reads.size(), text.size());
  for (std::size_t j = 0; j < reads.size(); ++j) EXPECT_EQ(reads[j], std::to_string(10 * j) + " " + text[j]);
}

// A value that keeps changing for longer than 20 settle reads: the 20th
// stands. One character every 10 ms of 100: at 840 ms (40 + 20 * 30 after
// the 200 ms delivery) the field holds 85, so the last 15 are typed again,
// behind what the edit has still to read: the tail lands twice, the known
// limit of settling on a stalled field, and the report says it did not land. Pass 1 finds 115 characters, no
// head of the text, and stops.
TEST_F(BackgroundTypingTest, AValueThatNeverSettlesStandsAtTheTwentiethRead) {
  load({"", {{"pace_ms", 10}}});
  std::string text;
  for (int i = 0; i < 100; ++i) text.push_back(static_cast<char>('a' + i % 26));
  const LandingReport report = run(request(text));
  std::vector<long> expected_waits{40};
  expected_waits.insert(expected_waits.end(), 20, 30);
  expected_waits.push_back(40);
  expected_waits.push_back(30);
  EXPECT_EQ(waits(*desktop_), expected_waits);
  EXPECT_EQ(report.after, text + text.substr(85));
  // The field holds the text and its tail again: not landed, whatever a
  // containment test would say.
  EXPECT_FALSE(report.landed);
  EXPECT_TRUE(report.typed_twice);
  const auto reads = field_reads();
  ASSERT_EQ(reads.size(), 115u);
  // The retyped tail, posted from 840 ms 34 ms apart, read once the edit
  // is through the first delivery (the last of it at 990 ms).
  EXPECT_EQ(reads[99], "990 " + text.substr(99, 1));
  EXPECT_EQ(reads[100], "1000 " + text.substr(85, 1));
  EXPECT_EQ(reads[106], "1060 " + text.substr(91, 1));
  EXPECT_EQ(reads[107], "1078 " + text.substr(92, 1));
  EXPECT_EQ(reads[114], "1316 " + text.substr(99, 1));
}

// The field the call named is read, not the focus (here in another
// process).
TEST_F(BackgroundTypingTest, ANamedElementIsTheField) {
  load({"abc", {}, 8});
  auto& platform = *desktop_;
  // This thread's own apartment: the test must not lean on one an earlier
  // test left behind.
  (void)platform.accessibility().initialize_com(platform::Apartment::multithreaded);
  auto automation = platform.accessibility().create_automation();
  ASSERT_TRUE(automation && *automation);
  auto element = (*automation)->element_from_handle(desktop_->window("field"));
  ASSERT_TRUE(element && *element);
  BackgroundTypingRequest r = request("X");
  r.read_via_element = true;
  r.element = uia::AdmittedElement{std::move(*element), false};
  const LandingReport report = run(std::move(r));
  EXPECT_EQ(report.before, "abc");
  EXPECT_EQ(report.after, "Xabc");
  EXPECT_TRUE(report.landed);
  EXPECT_EQ(waits(*desktop_), (std::vector<long>{40, 30}));
}

// The process id is checked before the value is read: another process's
// field is never read.
TEST_F(BackgroundTypingTest, AnotherProcessesFieldIsNeverRead) {
  load({"", {}, 8});
  const auto rule = desktop_->faults().add(
      FaultRule{Call::value_current_value, FaultTarget::element(8), std::nullopt, FaultAction::delay({})});
  EXPECT_EQ(read_focused_value_for_pid(*desktop_, 100), std::nullopt);
  EXPECT_EQ(desktop_->faults().hits(rule), 0u);
  EXPECT_EQ(read_focused_value_for_pid(*desktop_, 110), "theirs");
  EXPECT_EQ(desktop_->faults().hits(rule), 1u);
}

TEST_F(BackgroundTypingTest, WpfWindowsByTheirClassName) {
  auto loaded = SimDesktop::from_text(R"({
    "processes": [{"pid": 100, "image": "C:\\Apps\\Wpf.exe"}],
    "windows": [
      {"id": "wpf", "class": "HwndWrapper[app;;0b8f2c4e-1d2a-4c3b-9e8f-7a6b5c4d3e2f]", "pid": 100},
      {"id": "bare", "class": "HwndWrapper", "pid": 100},
      {"id": "short", "class": "HwndWrappe", "pid": 100},
      {"id": "lower", "class": "hwndwrapper[app]", "pid": 100}
    ]})",
                                      clock_);
  ASSERT_TRUE(loaded) << loaded.error();
  auto& platform = **loaded;
  EXPECT_TRUE(is_wpf_hwnd_wrapper_window(platform, (*loaded)->window("wpf")));
  EXPECT_TRUE(is_wpf_hwnd_wrapper_window(platform, (*loaded)->window("bare")));
  EXPECT_FALSE(is_wpf_hwnd_wrapper_window(platform, (*loaded)->window("short")));
  EXPECT_FALSE(is_wpf_hwnd_wrapper_window(platform, (*loaded)->window("lower")));
  EXPECT_FALSE(is_wpf_hwnd_wrapper_window(platform, WindowId{}));
}

}  // namespace
}  // namespace zor::driver::platform_windows::input
