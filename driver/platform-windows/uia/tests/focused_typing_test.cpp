#include "driver/platform-windows/uia/focused_typing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "common/tests/bounded_wait.h"
#include "platform/sim/desktop.h"

namespace zor::driver::platform_windows::uia {
namespace {

using namespace std::chrono_literals;
using platform::WindowId;
using platform::sim::Call;
using platform::sim::ComState;
using platform::sim::FaultAction;
using platform::sim::FaultTarget;
using platform::sim::SimDesktop;
using single_flight::SingleFlight;
using single_flight::SingleFlightIdle;
using single_flight::SingleFlightState;
using Outcome = FocusedTypingOutcome;

constexpr std::int32_t typing_test_hr(std::uint32_t bits) { return static_cast<std::int32_t>(bits); }
constexpr WindowId kPad{0xC0D0};
constexpr WindowId kOther{0xC1D0};
constexpr std::uint64_t kDocument = 5;

TEST(FocusedTyping, LineEndingsAndUtf16Comparison) {
  EXPECT_EQ(normalize_line_endings("a\r\nb\rc\n\r\n\r"), "a\nb\nc\n\n\n");
  EXPECT_EQ(normalize_line_endings("\r\r\n"), "\n\n");  // CR LF first, then the lone CR
  EXPECT_TRUE(texts_equal_ignoring_line_endings("one\r\ntwo", "one\ntwo"));
  EXPECT_FALSE(texts_equal_ignoring_line_endings("one\n", "one"));

  const std::u16string empty;
  const std::u16string smile = u"\U0001F600 caf\u00E9";
  EXPECT_TRUE(bstr_equals_text(nullptr, ""));
  EXPECT_TRUE(bstr_equals_text(&empty, ""));
  EXPECT_FALSE(bstr_equals_text(nullptr, "x"));
  EXPECT_TRUE(bstr_equals_text(&smile, "\xF0\x9F\x98\x80 caf\xC3\xA9"));
  const std::u16string with_nul(u"a\0b", 3);
  EXPECT_FALSE(bstr_equals_text(&with_nul, "a"));
  EXPECT_TRUE(bstr_equals_text(&with_nul, std::string("a\0b", 3)));
}

TEST(FocusedTyping, TheCallersDecisionWithoutAReply) {
  focused_typing_write_in_flight().store(false);
  const struct {
    UiaJobStatus status;
    bool same_window;
    std::uint8_t state;  // the write claim the caller finds
    Outcome outcome;
  } cases[] = {
      {UiaJobStatus::timed_out, false, 0, Outcome::timed_out()},
      {UiaJobStatus::busy, true, 0, Outcome::timed_out()},
      {UiaJobStatus::busy, false, 0, Outcome::not_eligible()},
      {UiaJobStatus::spawn_failed, false, 0, Outcome::not_eligible()},
      {UiaJobStatus::ended, true, 0, Outcome::not_eligible()},
      {UiaJobStatus::timed_out, false, 1, Outcome::unverifiable("focused UIA call timed out")},
      {UiaJobStatus::ended, false, 1, Outcome::unverifiable("focused UIA worker ended without a result")},
      {UiaJobStatus::spawn_failed, false, 1, Outcome::unverifiable("focused UIA worker ended without a result")},
  };
  for (const auto& c : cases) {
    std::atomic<std::uint8_t> state{c.state};
    EXPECT_EQ(decide_focused_typing_without_reply(c.status, c.same_window, state), c.outcome)
        << static_cast<int>(c.status) << " " << c.same_window << " " << int{c.state};
    EXPECT_EQ(state.load(), c.state == 0 ? focused_claim::abandoned : c.state);
  }
  focused_typing_write_in_flight().store(true);
  std::atomic<std::uint8_t> open{0};
  EXPECT_EQ(decide_focused_typing_without_reply(UiaJobStatus::timed_out, false, open),
            Outcome::unverifiable("focused UIA write is still in flight"));
  // Another call's write in flight says nothing about a call that started
  // no worker of its own.
  for (const auto& [status, same, outcome] : {std::tuple{UiaJobStatus::busy, true, Outcome::timed_out()},
                                              std::tuple{UiaJobStatus::busy, false, Outcome::not_eligible()},
                                              std::tuple{UiaJobStatus::spawn_failed, false, Outcome::not_eligible()}}) {
    std::atomic<std::uint8_t> own{0};
    EXPECT_EQ(decide_focused_typing_without_reply(status, same, own), outcome) << static_cast<int>(status);
  }
  std::atomic<std::uint8_t> ended{0};
  EXPECT_EQ(decide_focused_typing_without_reply(UiaJobStatus::ended, false, ended),
            Outcome::unverifiable("focused UIA write is still in flight"));
  focused_typing_write_in_flight().store(false);
}

// Notepad-like: the pad's document child window has the focus, and the pad
// is the foreground window. `document` adds fields to the document element.
struct FocusedTypingFixture : ::testing::Test {
  ManualClock clock;
  std::unique_ptr<SimDesktop> desktop;
  std::shared_ptr<SingleFlight> gate = std::make_shared<SingleFlight>(clock, 0s);
  FocusedTypingRegistry registry;
  std::optional<UiaWorkerEnv> env;

  void load(const Json& document = Json::object()) {
    Json element = {{"id", kDocument},
                    {"control_type", "Document"},
                    {"value", ""},
                    {"patterns", {"Value", "Text"}},
                    {"focused", true}};
    for (const auto& [key, value] : document.items()) element[key] = value;
    Json fixture = {
        {"processes", Json::array({{{"pid", 900}, {"image", "C:\\Windows\\notepad.exe"}},
                                   {{"pid", 901}, {"image", "C:\\Windows\\write.exe"}}})},
        {"windows",
         Json::array({{{"id", "pad"},
                       {"hwnd", "0xC0D0"},
                       {"class", "Notepad"},
                       {"title", "Untitled - Notepad"},
                       {"pid", 900},
                       {"rect", {0, 0, 800, 600}},
                       {"foreground", true},
                       {"uia", {{"id", 4}, {"children", Json::array({{{"id", 6}, {"control_type", "Button"}}})}}},
                       {"children", Json::array({{{"id", "doc"},
                                                  {"hwnd", "0xC0E0"},
                                                  {"class", "RichEditD2DPT"},
                                                  {"rect", {0, 40, 800, 600}},
                                                  {"uia", element}}})}},
                      {{"id", "other"}, {"hwnd", "0xC1D0"}, {"class", "WordPadClass"}, {"pid", 901}}})}};
    auto made = SimDesktop::from_json(fixture, clock);
    ASSERT_TRUE(made) << made.error();
    desktop = std::move(*made);
    env.emplace(UiaWorkerEnv{*desktop, clock, {}});
  }

  Outcome type(const std::string& text, WindowId hwnd = kPad, std::optional<platform::ProcessId> pid = std::nullopt) {
    return run_focused_typing_job(*env, text, hwnd, pid, gate, registry);
  }

  bool wrote() const {
    const auto acts = desktop->acts();
    return std::any_of(acts.begin(), acts.end(), [](const auto& act) { return act.call == Call::set_value; });
  }

  void reset_document() {
    ASSERT_TRUE(desktop->change_element(kDocument, {{"value", ""}}));
    ASSERT_TRUE(desktop->set_focus(kDocument));
    ASSERT_TRUE(desktop->set_foreground(kPad));
  }

  ~FocusedTypingFixture() override {
    if (!desktop) return;
    desktop->faults().release_all();
    EXPECT_TRUE(await_uia_workers_idle(60s));
    EXPECT_FALSE(focused_typing_write_in_flight().load());
    EXPECT_EQ(desktop->live_accessibility_references(), 0);
  }
};

TEST_F(FocusedTypingFixture, DeclinesWithoutWriting) {
  const struct {
    const char* what;
    Json document;
    std::function<void(SimDesktop&)> change;
    std::optional<platform::ProcessId> pid;
  } cases[] = {
      {"text already there", {{"value", "draft"}}, {}, std::nullopt},
      {"an edit, not a document", {{"control_type", "Edit"}}, {}, std::nullopt},
      {"not the foreground window", Json::object(), [](SimDesktop& d) { d.set_foreground(kOther); }, std::nullopt},
      {"no foreground window", Json::object(), [](SimDesktop& d) { d.set_foreground(WindowId{}); }, std::nullopt},
      {"another process expected", Json::object(), {}, 901},
      {"read-only", {{"read_only", true}}, {}, std::nullopt},
      {"several selections", {{"text_selection", "Multiple"}}, {}, std::nullopt},
      {"no selection", {{"text_selection", "None"}}, {}, std::nullopt},
      {"disabled", {{"enabled", false}}, {}, std::nullopt},
      {"no focus", Json::object(), [](SimDesktop& d) { d.set_focus(0); }, std::nullopt},
      {"no text pattern", {{"patterns", {"Value"}}}, {}, std::nullopt},
      {"served by another process", {{"pid", 901}}, {}, std::nullopt},
      {"COM cannot start", Json::object(),
       [](SimDesktop& d) {
         d.faults().add(
             {Call::co_initialize, std::nullopt, std::nullopt, FaultAction::fail_hresult(typing_test_hr(0x8007000E))});
       },
       std::nullopt},
  };
  for (const auto& c : cases) {
    load(c.document);
    if (c.change) c.change(*desktop);
    EXPECT_EQ(type("hello", kPad, c.pid), Outcome::not_eligible()) << c.what;
    EXPECT_FALSE(wrote()) << c.what;
    EXPECT_FALSE(focused_typing_write_in_flight().load()) << c.what;
    desktop->faults().release_all();
    ASSERT_TRUE(await_uia_workers_idle(60s));
  }
  // The expected process matches: written.
  load();
  EXPECT_EQ(type("hello", kPad, 900), Outcome::confirmed());
}

TEST_F(FocusedTypingFixture, AFailedComStartIsNotBalanced) {
  load();
  desktop->faults().add(
      {Call::co_initialize, std::nullopt, std::nullopt, FaultAction::fail_hresult(typing_test_hr(0x8007000E))});
  std::promise<ComState> after;
  UiaWorkerEnv watched{*desktop, clock, [&after](const std::string& name, std::function<void()> run) {
                         return start_detached_uia_thread(name, [run = std::move(run), &after]() mutable {
                           run();
                           after.set_value(SimDesktop::thread_com_state());
                         });
                       }};
  EXPECT_EQ(run_focused_typing_job(watched, "hello", kPad, std::nullopt, gate, registry), Outcome::not_eligible());
  EXPECT_EQ(::zor::testing_support::take_signal(after.get_future()).unbalanced_uninitializations, 0);
}

TEST_F(FocusedTypingFixture, WritesAndVerifies) {
  load({{"write", {{"line_feeds", true}}}});
  EXPECT_EQ(type("Dear Ana,\r\nthanks \xF0\x9F\x98\x80"), Outcome::confirmed());
  EXPECT_TRUE(wrote());
  EXPECT_EQ(desktop->live_accessibility_references(), 0);
  // The document now holds text: a second write is not eligible.
  EXPECT_EQ(type("again"), Outcome::not_eligible());
  reset_document();
  EXPECT_EQ(type(""), Outcome::confirmed());
}

TEST_F(FocusedTypingFixture, ProviderQuirksAfterTheWriteAreUnverified) {
  const struct {
    Json document;
    const char* reason;
  } cases[] = {
      {{{"write", {{"append", "\n"}}}}, "ValuePattern read-back did not match after dispatch"},
      {{{"write", {{"selections", 2}}}}, "TextPattern did not report exactly one caret after dispatch"},
      {{{"write", {{"select_ignored", true}}}}, "TextPattern caret was not at the document end after dispatch"},
      {{{"on_set_value", {{{"focus", 6}}}}}, "Focused Document target changed after dispatch"},
      {{{"on_set_value", {{{"focus", nullptr}}}}}, "Focused element read-back failed after dispatch"},
      {{{"on_set_value", {{{"foreground", "other"}}}}}, "Foreground identity changed after dispatch"},
      {{{"on_set_value", {{{"change", kDocument}, {"fields", {{"control_type", "Edit"}}}}}}},
       "Focused Document target changed after dispatch"},
  };
  for (const auto& c : cases) {
    load(c.document);
    EXPECT_EQ(type("hello"), Outcome::unverifiable(c.reason)) << c.reason;
    EXPECT_TRUE(wrote());
  }
}

TEST_F(FocusedTypingFixture, EveryStepAfterTheWriteHasItsReason) {
  load();
  // Calls counted from the job's start: the value is read twice, the
  // document range twice, the foreground three times and the focus twice
  // before the write.
  const struct {
    Call call;
    std::uint32_t nth;
    bool null;
    const char* reason;
  } cases[] = {
      {Call::set_value, 1, false, "ValuePattern.SetValue failed after dispatch"},
      {Call::value_current_value, 3, false, "ValuePattern read-back failed after dispatch"},
      {Call::value_current_value, 3, true, "ValuePattern read-back did not match after dispatch"},
      {Call::text_document_range, 3, false, "TextPattern DocumentRange failed after dispatch"},
      {Call::text_document_range, 3, true, "TextPattern DocumentRange failed after dispatch"},
      {Call::text_range_clone, 1, true, "TextPattern range clone failed after dispatch"},
      {Call::text_range_move_endpoint, 1, false, "TextPattern caret collapse failed after dispatch"},
      {Call::text_range_select, 1, false, "TextPattern caret placement failed after dispatch"},
      {Call::text_range_select, 1, true, "TextPattern caret was not at the document end after dispatch"},
      {Call::text_document_range, 4, true, "TextPattern verification range failed after dispatch"},
      {Call::text_get_selection, 1, false, "TextPattern selection read-back failed after dispatch"},
      {Call::text_range_array_length, 1, false, "TextPattern selection count failed after dispatch"},
      {Call::text_range_array_length, 1, true, "TextPattern did not report exactly one caret after dispatch"},
      {Call::text_range_array_get, 1, false, "TextPattern caret read-back failed after dispatch"},
      {Call::text_range_compare_endpoints, 1, false, "TextPattern caret start comparison failed after dispatch"},
      {Call::text_range_compare_endpoints, 2, false, "TextPattern caret end comparison failed after dispatch"},
      {Call::value_current_value, 4, false, "Final ValuePattern read-back failed after dispatch"},
      {Call::value_current_value, 4, true, "ValuePattern changed during caret placement"},
      {Call::foreground_window, 4, true, "Foreground identity changed after dispatch"},
      {Call::get_focused_element, 3, false, "Focused element read-back failed after dispatch"},
      {Call::compare_elements, 2, false, "Focused element identity comparison failed after dispatch"},
      {Call::compare_elements, 2, true, "Focused Document target changed after dispatch"},
  };
  for (const auto& c : cases) {
    reset_document();
    desktop->faults().clear();
    desktop->faults().add(
        {c.call, std::nullopt, c.nth,
         c.null ? FaultAction::null_result() : FaultAction::fail_hresult(typing_test_hr(0x80004005))});
    EXPECT_EQ(type("hello"), Outcome::unverifiable(c.reason)) << platform::sim::call_name(c.call) << " " << c.nth;
  }
  // The same calls failing before the write only decline.
  for (const Call call : {Call::value_current_value, Call::text_document_range, Call::get_focused_element,
                          Call::compare_elements, Call::value_is_read_only, Call::text_supported_selection,
                          Call::query_pattern_interface, Call::get_current_pattern}) {
    reset_document();
    desktop->faults().clear();
    desktop->faults().add({call, std::nullopt, std::nullopt, FaultAction::fail_hresult(typing_test_hr(0x80004005))});
    const auto before = desktop->acts().size();
    EXPECT_EQ(type("hello"), Outcome::not_eligible()) << platform::sim::call_name(call);
    EXPECT_EQ(desktop->acts().size(), before);
  }
}

// The body on a thread of the test's own, with its own flags.
std::future<Outcome> typing_body_async(SimDesktop& desktop, std::shared_ptr<std::atomic<bool>> abandoned,
                                       std::shared_ptr<std::atomic<std::uint8_t>> state) {
  return std::async(std::launch::async, [&desktop, abandoned, state] {
    const auto com = desktop.accessibility().initialize_com(platform::Apartment::multithreaded);
    UiaJobContext context{desktop, com, abandoned};
    FocusedTypingJob job{"hello", kPad, std::nullopt, state};
    Outcome outcome = uia_focused_typing_thread_main(context, job);
    if (!com.failed()) desktop.accessibility().uninitialize_com();
    return outcome;
  });
}

TEST_F(FocusedTypingFixture, NoWriteOnceTheCallerGaveUp) {
  load();
  // Held at the last read before the write (the document's text, again).
  auto& faults = desktop->faults();
  {
    const auto held = faults.add({Call::text_range_get_text, std::nullopt, 2, FaultAction::block()});
    auto abandoned = std::make_shared<std::atomic<bool>>(false);
    auto state = std::make_shared<std::atomic<std::uint8_t>>(focused_claim::open);
    auto outcome = typing_body_async(*desktop, abandoned, state);
    ASSERT_TRUE(faults.wait_until_blocked(held, 1, 60s));
    abandoned->store(true);
    faults.release(held);
    EXPECT_EQ(outcome.get(), Outcome::not_eligible());
    EXPECT_EQ(state->load(), focused_claim::open);
  }
  {
    // The caller cancelled: the worker's swap fails.
    auto state = std::make_shared<std::atomic<std::uint8_t>>(focused_claim::abandoned);
    EXPECT_EQ(typing_body_async(*desktop, std::make_shared<std::atomic<bool>>(false), state).get(),
              Outcome::not_eligible());
  }
  EXPECT_FALSE(wrote());
  EXPECT_FALSE(focused_typing_write_in_flight().load());
}

TEST_F(FocusedTypingFixture, AHungProviderBeforeTheWrite) {
  load();
  auto& faults = desktop->faults();
  const auto hung = faults.add({Call::get_focused_element, std::nullopt, 1, FaultAction::block()});
  auto first = std::async(std::launch::async, [&] { return type("hello"); });
  ASSERT_TRUE(faults.wait_until_blocked(hung, 1, 60s));
  clock.await_waiters(1);
  clock.advance(2s);
  EXPECT_EQ(first.get(), Outcome::timed_out());
  // While that worker still runs: the same window is not written either, another
  // window may use its other routes.
  EXPECT_EQ(type("hello"), Outcome::timed_out());
  EXPECT_EQ(type("hello", kOther), Outcome::not_eligible());
  faults.release(hung);
  ASSERT_TRUE(await_uia_workers_idle(60s));
  EXPECT_FALSE(wrote());
  EXPECT_EQ(gate->state(), SingleFlightState{SingleFlightIdle{}});
  EXPECT_EQ(type("hello"), Outcome::confirmed());
}

TEST_F(FocusedTypingFixture, AHungWriteIsReportedAsInFlight) {
  load();
  auto& faults = desktop->faults();
  const auto hung = faults.add({Call::set_value, std::nullopt, std::nullopt, FaultAction::block()});
  auto first = std::async(std::launch::async, [&] { return type("hello"); });
  ASSERT_TRUE(faults.wait_until_blocked(hung, 1, 60s));
  clock.await_waiters(1);
  clock.advance(2s);
  EXPECT_EQ(first.get(), Outcome::unverifiable("focused UIA write is still in flight"));
  // While that write is in flight, calls refused at the gate start no thread
  // and wrote nothing: the same window timed out, another is not eligible.
  std::atomic<int> started{0};
  const UiaWorkerEnv counting{*desktop, clock, [&](const std::string& name, std::function<void()> run) {
                                ++started;
                                return start_detached_uia_thread(name, std::move(run));
                              }};
  EXPECT_EQ(run_focused_typing_job(counting, "hello", kPad, std::nullopt, gate, registry), Outcome::timed_out());
  EXPECT_EQ(run_focused_typing_job(counting, "hello", kOther, std::nullopt, gate, registry), Outcome::not_eligible());
  EXPECT_EQ(started.load(), 0);
  faults.release(hung);
  ASSERT_TRUE(await_uia_workers_idle(60s));
  EXPECT_TRUE(wrote());
}

TEST_F(FocusedTypingFixture, AWorkerThatCannotStartOrEndsSilentlyDeclines) {
  load();
  UiaWorkerEnv no_thread{*desktop, clock, [](const std::string&, std::function<void()>) { return false; }};
  EXPECT_EQ(run_focused_typing_job(no_thread, "hello", kPad, std::nullopt, gate, registry), Outcome::not_eligible());
  desktop->faults().add({Call::set_thread_dpi_awareness_context, std::nullopt, 1, FaultAction::fail(5)});
  EXPECT_EQ(run_focused_typing_job(*env, "hello", kPad, std::nullopt, gate, registry), Outcome::not_eligible());
  EXPECT_FALSE(wrote());
}

// The caller's swap to cancelled and the worker's to dispatched meet, over
// and over: exactly one wins, and the caller's answer matches what reached
// the document.
TEST_F(FocusedTypingFixture, TheDispatchRaceHasOneWinner) {
  load();
  auto& faults = desktop->faults();
  constexpr int kRounds = 2000;
  int written = 0;
  for (int round = 0; round < kRounds; ++round) {
    reset_document();
    faults.clear();
    // Held at the last read before the swap, so the worker's swap and the
    // caller's deadline come together once both are let go.
    const auto held = faults.add({Call::text_range_get_text, std::nullopt, 2, FaultAction::block()});
    const auto acts_before = desktop->acts().size();
    auto caller = std::async(std::launch::async, [&] { return type("hello"); });
    ASSERT_TRUE(faults.wait_until_blocked(held, 1, 60s));
    clock.await_waiters(1);
    faults.release(held);
    clock.advance(2s);
    const Outcome outcome = caller.get();
    ASSERT_TRUE(await_uia_workers_idle(60s));
    const auto acts = desktop->acts();
    const bool set = std::any_of(acts.begin() + static_cast<std::ptrdiff_t>(acts_before), acts.end(),
                                 [](const auto& act) { return act.call == Call::set_value; });
    // Written: the caller never says nothing was. Not written: it never
    // says the text is there (it may say it cannot tell, when it gave up
    // while the worker stood right before its swap).
    if (set) {
      ++written;
      ASSERT_TRUE(outcome.kind == Outcome::Kind::confirmed || outcome.kind == Outcome::Kind::unverifiable)
          << "round " << round << " kind " << static_cast<int>(outcome.kind);
    } else {
      ASSERT_TRUE(outcome.kind == Outcome::Kind::timed_out || outcome.kind == Outcome::Kind::unverifiable)
          << "round " << round << " kind " << static_cast<int>(outcome.kind) << " " << outcome.reason.value_or("");
    }
  }
  // Both orders happen at all only when the threads really race; either
  // count is sound.
  RecordProperty("written", written);
}

}  // namespace
}  // namespace zor::driver::platform_windows::uia
