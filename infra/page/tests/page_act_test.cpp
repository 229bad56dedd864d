// Page actions, the settle probe and the browser's own input: exact command
// sequences against the scripted DevTools server on a moving ManualClock,
// then the actions in a real headless Chromium on the test pages.

#include <gtest/gtest.h>

#include <atomic>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "infra/page/act.h"
#include "infra/page/internal/input.h"
#include "infra/page/internal/settle.h"
#include "infra/page/tabs.h"
#include "lib/devtools/tests/script_server.h"
#include "tests/support/chromium.h"
#include "tests/support/page_server.h"

namespace zor::infra::page {
namespace {

using namespace std::chrono_literals;
using devtools::testing::Frame;
using devtools::testing::reply;
using devtools::testing::ScriptServer;

// A scripted browser whose tab is attached as session "S"; `answer` gives
// each command's frames (a plain reply by default).
struct ScriptedTab {
  explicit ScriptedTab(devtools::testing::Script answer)
      : loop(std::move(*PageLoop::start())), server(std::move(answer)) {
    auto connected = connect_devtools(*loop, server.endpoint(), 5s, PageWait{});
    EXPECT_TRUE(connected.has_value());
    session = std::move(connected).value();
    session->session_id = "S";
    session->main_frame_id = "F";
    // The network was last heard from long before the manual clock's now.
    session->last_network_activity = Clock::Steady{};
  }
  std::vector<std::string> methods() const {
    std::vector<std::string> out;
    for (const Json& c : server.commands()) out.push_back(c.value("method", ""));
    return out;
  }
  std::vector<Json> params(std::string_view method) const {
    std::vector<Json> out;
    for (const Json& c : server.commands()) {
      if (c.value("method", "") == method) out.push_back(c.value("params", Json::object()));
    }
    return out;
  }

  std::unique_ptr<PageLoop> loop;
  ScriptServer server;
  std::unique_ptr<CdpSession> session;
};

Frame tab_event(const std::string& method, Json params = Json::object()) {
  return Frame::json({{"method", method}, {"params", std::move(params)}, {"sessionId", "S"}});
}

// Runs `work` while moving the clock on in 10 ms steps, one every 2 ms of
// real time while some wait on the clock is in progress (the scripted
// replies come well within a step); answers the manual time it took. A real-time guard of 30 s ends a run that never
// finishes.
template <class F>
std::chrono::nanoseconds on_moving_clock(ManualClock& clock, F&& work) {
  const auto start = clock.now();
  auto done = std::async(std::launch::async, std::forward<F>(work));
  const auto guard = std::chrono::steady_clock::now() + 30s;
  while (done.wait_for(2ms) != std::future_status::ready) {
    if (std::chrono::steady_clock::now() > guard) {
      ADD_FAILURE() << "the work did not finish in 30 s of real time";
      std::abort();
    }
    // Only while the work waits on the clock: a machine that holds the
    // work up does not move its time on meanwhile.
    if (clock.waits_in_progress() > 0) clock.advance(10ms);
  }
  done.get();
  return clock.now() - start;
}

// Holds a scripted answer until the manual clock has moved on by `by`: a
// command the browser takes that long to answer.
void answer_after(const ManualClock& clock, std::chrono::milliseconds by) {
  std::mutex mutex;
  std::condition_variable_any never;
  std::unique_lock lock(mutex);
  (void)clock.wait_until(lock, never, clock.now() + by, {}, [] { return false; });
}

// Answers every probe with `probe`, every other evaluation with true.
devtools::testing::Script page_answering(std::function<Json()> probe) {
  return [probe](const Json& c) -> std::vector<Frame> {
    if (c.value("method", "") == "Runtime.evaluate") {
      const std::string expression = c["params"].value("expression", "");
      Json value = expression == kSettleProbe ? probe() : Json(true);
      return {reply(c, {{"result", {{"type", value.is_number() ? "number" : "boolean"}, {"value", value}}}})};
    }
    return {reply(c)};
  };
}

TEST(PageAct, RefusalsBeforeAnyCommandAndNavigationErrors) {
  ScriptedTab tab([](const Json& c) -> std::vector<Frame> {
    if (c.value("method", "") == "Page.navigate") return {reply(c, {{"errorText", "net::ERR_NAME_NOT_RESOLVED"}})};
    return {reply(c)};
  });
  const PageWait wait;
  EXPECT_EQ(page_act({.action = "goto"})(*tab.session, wait), std::unexpected("goto needs a url"));
  EXPECT_EQ(page_act({.action = "goto", .url = "http://10.0.0.1/"})(*tab.session, wait),
            std::unexpected("only addresses on the open web"));
  EXPECT_EQ(page_act({.action = "close"})(*tab.session, wait), std::unexpected("close is the tab's owner's to do"));
  EXPECT_EQ(page_act({.action = "evaluate"})(*tab.session, wait),
            std::unexpected("evaluate needs a value: the expression or function"));
  EXPECT_TRUE(tab.methods().empty());
  EXPECT_EQ(page_act({.action = "goto", .url = "https://Nowhere.example"})(*tab.session, wait),
            std::unexpected("page.goto: https://nowhere.example/ didn't open (net::ERR_NAME_NOT_RESOLVED)"));
  EXPECT_EQ(tab.methods(), std::vector<std::string>{"Page.navigate"});
  EXPECT_EQ(tab.params("Page.navigate")[0], Json::parse(R"({"url": "https://nowhere.example/"})"));
}

TEST(PageAct, HistoryStepsAndLoadStates) {
  ManualClock clock;
  const PageWait wait{&clock};
  {
    ScriptedTab tab([](const Json& c) -> std::vector<Frame> {
      if (c.value("method", "") == "Page.getNavigationHistory") {
        return {reply(c, {{"currentIndex", 0}, {"entries", Json::array({{{"id", 1}}})}})};
      }
      return {reply(c)};
    });
    EXPECT_TRUE(page_act({.action = "go_back"})(*tab.session, wait).has_value());
    EXPECT_EQ(tab.methods(), std::vector<std::string>{"Page.getNavigationHistory"});
  }
  {
    // A fragment step: the navigation within the document ends the wait,
    // then the settle finds a quiet page.
    ScriptedTab tab([](const Json& c) -> std::vector<Frame> {
      const std::string method = c.value("method", "");
      if (method == "Page.getNavigationHistory") {
        return {reply(c, {{"currentIndex", 1}, {"entries", Json::array({{{"id", 7}}, {{"id", 8}}})}})};
      }
      if (method == "Page.navigateToHistoryEntry") {
        return {reply(c), tab_event("Page.navigatedWithinDocument", {{"frameId", "F"}})};
      }
      if (method == "Runtime.evaluate") {
        return {reply(c, {{"result", {{"type", "number"}, {"value", 5000}}}})};
      }
      return {reply(c)};
    });
    const auto took = on_moving_clock(clock, [&] {
      EXPECT_TRUE(page_act({.action = "go_back"})(*tab.session, wait).has_value());
    });
    EXPECT_EQ(tab.params("Page.navigateToHistoryEntry")[0], Json::parse(R"({"entryId": 7})"));
    EXPECT_LT(took, 5s);
  }
  {
    ScriptedTab tab([](const Json& c) -> std::vector<Frame> { return {reply(c)}; });
    const auto commit = on_moving_clock(clock, [&] {
      EXPECT_TRUE(page_act({.action = "wait_for_load_state", .state = "commit"})(*tab.session, wait).has_value());
    });
    EXPECT_LT(commit, 100ms);  // at once: only the steps taken while the thread started
    EXPECT_TRUE(tab.methods().empty());
    // No DOMContentLoaded comes: the wait runs to its limit and no settle
    // follows (no evaluation is sent).
    const auto content = on_moving_clock(clock, [&] {
      wait_load_state(*tab.session, "domcontentloaded", 20000ms, wait);
    });
    EXPECT_GE(content, 20000ms);
    EXPECT_LT(content, 20100ms);
    EXPECT_TRUE(tab.methods().empty());
  }
}

TEST(PageAct, DefaultLimitsAndScreenshotClips) {
  ManualClock clock;
  const PageWait wait{&clock};
  // Without timeout a load waits 20000 ms for the load event (a page that
  // never loads, then a settle that ends at once on a quiet probe).
  ScriptedTab tab(page_answering([] { return Json(10000); }));
  const auto load = on_moving_clock(clock, [&] {
    EXPECT_TRUE(page_act({.action = "wait_for_load_state"})(*tab.session, wait).has_value());
  });
  EXPECT_GE(load, 20000ms);
  EXPECT_LT(load, 21000ms);
  {
    // The operation an element action sends waits 10000 ms in the page.
    ScriptedTab page([](const Json& c) -> std::vector<Frame> {
      return {reply(c, {{"result", {{"type", "object"}, {"value", {{"ok", true}}}}}})};
    });
    EXPECT_TRUE(page_act({.action = "count"})(*page.session, PageWait{}).has_value());
    const std::string sent = page.params("Runtime.evaluate").at(0)["expression"];
    EXPECT_TRUE(sent.ends_with(R"()({"do":"count","locator":null,"value":null,"state":null,"timeout":10000}))"));
  }
  const struct {
    Json size;
    Json clip;
  } cases[] = {
      {Json::parse(R"({"w": 1000, "h": 50000})"), Json::parse(R"({"x":0,"y":0,"width":1000.0,"height":10000.0,"scale":1})")},
      {Json::parse(R"({"w": "x"})"), Json::parse(R"({"x":0,"y":0,"width":1280.0,"height":800.0,"scale":1})")},
      {Json::parse(R"({"w": 0, "h": 0})"), Json::parse(R"({"x":0,"y":0,"width":1.0,"height":1.0,"scale":1})")},
  };
  for (const auto& c : cases) {
    ScriptedTab shot([&](const Json& command) -> std::vector<Frame> {
      if (command.value("method", "") == "Runtime.evaluate") {
        return {reply(command, {{"result", {{"type", "object"}, {"value", c.size}}}})};
      }
      return {reply(command, {{"data", "AAAA"}})};
    });
    auto taken = page_act({.action = "screenshot", .full_page = true})(*shot.session, PageWait{});
    ASSERT_TRUE(taken.has_value()) << taken.error();
    EXPECT_EQ(taken->picture, "AAAA");
    const Json expected = {{"format", "jpeg"}, {"quality", 70}, {"clip", c.clip}, {"captureBeyondViewport", true}};
    EXPECT_EQ(compact(shot.params("Page.captureScreenshot").at(0)), compact(expected));
  }
  ScriptedTab blank([](const Json& c) -> std::vector<Frame> { return {reply(c, {{"data", 5}})}; });
  EXPECT_EQ(page_act({.action = "screenshot"})(*blank.session, PageWait{}),
            std::unexpected("the browser took no picture"));
  EXPECT_EQ(compact(blank.params("Page.captureScreenshot").at(0)), R"({"format":"jpeg","quality":70})");
  // dblclick and hover without "at".
  ScriptedTab nowhere([](const Json& c) -> std::vector<Frame> {
    return {reply(c, {{"result", {{"type", "object"}, {"value", {{"ok", true}, {"at", {1, 2, 3}}}}}}})};
  });
  EXPECT_EQ(page_act({.action = "dblclick"})(*nowhere.session, PageWait{}),
            std::unexpected("the page gave nowhere to press"));
  EXPECT_EQ(page_act({.action = "hover"})(*nowhere.session, PageWait{}),
            std::unexpected("the page gave nowhere to point"));
}

TEST(SettlePage, QuietBusyLoadingAndClosed) {
  ManualClock clock;
  const PageWait wait{&clock};
  {
    // A quiet page settles at the first probe 500 ms after installation.
    std::atomic<Clock::Steady> installed{};
    ScriptedTab tab([&](const Json& c) -> std::vector<Frame> {
      const std::string expression = c["params"].value("expression", "");
      double value = 1;
      if (expression == kChangeTrackerScript) {
        installed = clock.now();
      } else {
        value = std::chrono::duration<double, std::milli>(clock.now() - installed.load()).count();
      }
      return {reply(c, {{"result", {{"type", "number"}, {"value", value}}}})};
    });
    const auto took = on_moving_clock(clock, [&] { settle_page(*tab.session, 5s, wait); });
    EXPECT_GE(took, 500ms);
    EXPECT_LT(took, 700ms);
  }
  {
    // Probes that take 80 ms each still come 100 ms apart: the quiet page
    // settles at the fifth, 500 ms after the tracker answered, not once
    // the probes' own time has been added to the polls (900 ms: five of
    // 100 + 80; the bound leaves the moving clock's steps under a loaded
    // machine the rest).
    std::atomic<Clock::Steady> installed{};
    std::atomic<int> probes{0};
    ScriptedTab tab([&](const Json& c) -> std::vector<Frame> {
      double value = 1;
      if (c["params"].value("expression", "") == kChangeTrackerScript) {
        installed = clock.now();
      } else {
        ++probes;
        value = std::chrono::duration<double, std::milli>(clock.now() - installed.load()).count();
        answer_after(clock, 80ms);
      }
      return {reply(c, {{"result", {{"type", "number"}, {"value", value}}}})};
    });
    const auto took = on_moving_clock(clock, [&] { settle_page(*tab.session, 5s, wait); });
    EXPECT_GE(took, 580ms);
    EXPECT_LT(took, 800ms);
    // The fifth, or the fourth when a loaded machine let the moving clock
    // step on while a probe was being answered.
    EXPECT_GE(probes.load(), 4);
    EXPECT_LE(probes.load(), 5);
  }
  for (const Json& busy : {Json(100), Json(-1), Json("x")}) {
    // Changing all the time, still loading, or no number: the limit ends it.
    ScriptedTab tab(page_answering([busy] { return busy; }));
    const auto took = on_moving_clock(clock, [&] { settle_page(*tab.session, 3s, wait); });
    EXPECT_GE(took, 3s) << busy;
    EXPECT_LT(took, 3200ms) << busy;
  }
  {
    // A request that never finishes keeps the network busy.
    ScriptedTab tab(page_answering([] { return Json(10000); }));
    tab.session->in_flight_requests.insert("r1");
    const auto took = on_moving_clock(clock, [&] { settle_page(*tab.session, 2s, wait); });
    EXPECT_GE(took, 2s);
    EXPECT_LT(took, 2200ms);
  }
  {
    // A failed probe (the page navigated): the new load is awaited and the
    // tracker installed again; then the page is quiet.
    std::atomic<int> probes{0};
    ScriptedTab tab([&](const Json& c) -> std::vector<Frame> {
      const std::string expression = c["params"].value("expression", "");
      if (expression == kSettleProbe && probes++ == 0) {
        return {Frame::json({{"id", c["id"]}, {"error", {{"message", "Execution context was destroyed."}}}}),
                tab_event("Page.loadEventFired")};
      }
      return {reply(c, {{"result", {{"type", "number"}, {"value", 10000}}}})};
    });
    const auto took = on_moving_clock(clock, [&] { settle_page(*tab.session, 5s, wait); });
    EXPECT_LT(took, 1s);
    int trackers = 0;
    for (const Json& p : tab.params("Runtime.evaluate")) trackers += p["expression"] == kChangeTrackerScript;
    EXPECT_EQ(trackers, 2);
    EXPECT_TRUE(tab.session->loaded);
  }
  {
    // The browser closes: the settle ends at the next probe.
    ScriptedTab tab([](const Json& c) -> std::vector<Frame> {
      if (c["params"].value("expression", "") == kSettleProbe) return {Frame::close()};
      return {reply(c, {{"result", {{"type", "boolean"}, {"value", true}}}})};
    });
    const auto took = on_moving_clock(clock, [&] { settle_page(*tab.session, 5s, wait); });
    EXPECT_LT(took, 1s);
  }
}

TEST(SettlePage, TheProbeThatCanEndTheSettleAfterInputTakesTheTrailingReadAlong) {
  ManualClock clock;
  const PageWait wait{&clock};
  const std::string place = "({ url: location.href, title: document.title })";
  const struct {
    const char* page;
    bool after_input;
    bool ticking;
  } cases[] = {{"quiet, after input", true, false},
               {"changing every 200 ms, after input", true, true},
               {"quiet, after a load", false, false}};
  for (const auto& c : cases) {
    std::atomic<Clock::Steady> installed{};
    ScriptedTab tab([&](const Json& command) -> std::vector<Frame> {
      const std::string expression = command["params"].value("expression", "");
      Json value = true;
      if (expression == kChangeTrackerScript) {
        installed = clock.now();
      } else if (expression == kSettleProbe) {
        const double since = std::chrono::duration<double, std::milli>(clock.now() - installed.load()).count();
        value = c.ticking ? std::fmod(since, 200.0) : since;
      } else if (expression == place) {
        value = {{"url", "u"}, {"title", "t"}};
      }
      return {reply(command, {{"result", {{"type", "object"}, {"value", value}}}})};
    });
    tab.session->trailing_read = CdpSession::TrailingRead{place, 5s, std::nullopt};
    (void)on_moving_clock(clock, [&] {
      if (c.after_input) {
        after_input(*tab.session, wait, clock.now());
      } else {
        settle_page(*tab.session, 3s, wait);
      }
    });
    std::vector<std::string> sent;
    for (const Json& p : tab.params("Runtime.evaluate")) {
      const std::string expression = p.value("expression", "");
      sent.push_back(expression == kChangeTrackerScript ? "tracker"
                     : expression == kSettleProbe       ? "probe"
                     : expression == place              ? "place"
                                                        : expression);
    }
    const auto& answer = tab.session->trailing_read->answer;
    if (c.after_input && !c.ticking) {
      // The read rides behind the probe that ends the settle, the last
      // command, and its answer is kept.
      ASSERT_GE(sent.size(), 3u) << c.page;
      EXPECT_EQ(std::vector(sent.end() - 2, sent.end()), (std::vector<std::string>{"probe", "place"})) << c.page;
      EXPECT_EQ(std::count(sent.begin(), sent.end(), "place"), 1) << c.page;
      ASSERT_TRUE(answer.has_value()) << c.page;
      EXPECT_EQ(*answer, Json::parse(R"({"url": "u", "title": "t"})")) << c.page;
    } else {
      // No probe that can end the settle, or more of the action follows.
      EXPECT_EQ(std::count(sent.begin(), sent.end(), "place"), 0) << c.page;
      EXPECT_FALSE(answer.has_value()) << c.page;
    }
  }
}

TEST(KeyChords, ParsingAndTheEventsSent) {
  const struct {
    const char* chord;
    const char* down;  // the keyDown/rawKeyDown parameters, or the failure
  } cases[] = {
      {"Control+A", R"({"type":"rawKeyDown","modifiers":2,"key":"A","code":"KeyA","windowsVirtualKeyCode":65})"},
      {"shift+a", R"({"type":"keyDown","modifiers":8,"key":"a","code":"KeyA","windowsVirtualKeyCode":65,"text":"a"})"},
      {"enter", R"({"type":"keyDown","modifiers":0,"key":"Enter","code":"Enter","windowsVirtualKeyCode":13,"text":"\r"})"},
      {"Control++", R"({"type":"rawKeyDown","modifiers":2,"key":"+","code":"","windowsVirtualKeyCode":0})"},
      {"+", R"({"type":"keyDown","modifiers":0,"key":"+","code":"","windowsVirtualKeyCode":0,"text":"+"})"},
      {"Alt+Shift+7", R"({"type":"keyDown","modifiers":9,"key":"7","code":"Digit7","windowsVirtualKeyCode":55,"text":"7"})"},
      {"cmd+space", R"({"type":"rawKeyDown","modifiers":4,"key":"Space","code":"Space","windowsVirtualKeyCode":32})"},
      {"\xC3\xA9", R"({"type":"keyDown","modifiers":0,"key":"é","code":"","windowsVirtualKeyCode":0,"text":"é"})"},
      {"Hyper+A", "hyper isn't a modifier: Alt, Control, Meta or Shift"},
      {"F5", "press takes a key (Enter, Escape, Tab, Backspace, Delete, Space, ArrowUp, ArrowDown, ArrowLeft, "
             "ArrowRight, PageUp, PageDown, Home, End, or one character) with any of Alt+, Control+, Meta+, Shift+"},
      // An empty chord ends in an empty part, which reads as the key "+".
      {"", R"({"type":"keyDown","modifiers":0,"key":"+","code":"","windowsVirtualKeyCode":0,"text":"+"})"},
  };
  for (const auto& c : cases) {
    ScriptedTab tab([](const Json& command) -> std::vector<Frame> { return {reply(command)}; });
    auto pressed = press_key_chord(*tab.session, c.chord, PageWait{});
    const auto sent = tab.params("Input.dispatchKeyEvent");
    if (c.down[0] != '{') {
      EXPECT_EQ(pressed, std::unexpected(std::string(c.down))) << c.chord;
      EXPECT_TRUE(sent.empty()) << c.chord;
      continue;
    }
    ASSERT_TRUE(pressed.has_value()) << c.chord << ": " << pressed.error();
    ASSERT_EQ(sent.size(), 2u) << c.chord;
    EXPECT_EQ(compact(sent[0]), c.down) << c.chord;
    Json up = Json::parse(c.down);
    up["type"] = "keyUp";
    up.erase("text");
    EXPECT_EQ(compact(sent[1]), compact(up)) << c.chord;
  }
}

TEST(ClickAt, ADoubleClickAndTheWatchAfterIt) {
  ManualClock clock;
  const PageWait wait{&clock};
  ScriptedTab tab(page_answering([] { return Json(10000); }));
  tab.session->started_loading = true;
  tab.session->loaded = true;
  const auto took = on_moving_clock(clock, [&] { EXPECT_TRUE(click_at(*tab.session, 10, 20, 2, wait)); });
  std::vector<std::string> events;
  for (const Json& p : tab.params("Input.dispatchMouseEvent")) {
    events.push_back(p.value("type", "") + (p.contains("clickCount") ? std::to_string(p["clickCount"].get<int>()) : ""));
  }
  EXPECT_EQ(events, (std::vector<std::string>{"mouseMoved", "mousePressed1", "mouseReleased1", "mousePressed2",
                                              "mouseReleased2"}));
  EXPECT_EQ(compact(tab.params("Input.dispatchMouseEvent")[1]),
            R"({"type":"mousePressed","x":10,"y":20,"button":"left","clickCount":1})");
  // Nothing started loading: the 250 ms watch, then a settle on a quiet page
  // that ends at the first probe once the network has been quiet for
  // 500 ms (counted from the session's opening here): 550 ms with no time
  // passing between the steps. The moving clock also steps while the real
  // round trips run, so the bound leaves a poll round for them; a load
  // wait (20 s) or a settle to its limit (3 s) stays far outside it.
  EXPECT_FALSE(tab.session->started_loading);
  EXPECT_GE(took, 350ms);
  EXPECT_LT(took, 750ms);
}

TEST(ClickAt, TheWatchCountsFromTheInputsSending) {
  // The browser answers the pointer events only 200 ms after they went
  // out: the 250 ms watch for a navigation counts from the sending, so the
  // click ends 250 ms after it plus the first probe (350 ms), not 200 ms
  // later (550 ms or more: the bound leaves the moving clock's steps under
  // a loaded machine the rest).
  ManualClock clock;
  clock.advance(1s);  // the network has long been quiet
  const PageWait wait{&clock};
  ScriptedTab tab([&](const Json& c) -> std::vector<Frame> {
    if (c.value("method", "") == "Input.dispatchMouseEvent") {
      if (c["params"].value("type", "") == "mouseMoved") answer_after(clock, 200ms);
      return {reply(c)};
    }
    return {reply(c, {{"result", {{"type", "number"}, {"value", 10000}}}})};
  });
  const auto took = on_moving_clock(clock, [&] { EXPECT_TRUE(click_at(*tab.session, 10, 20, 1, wait)); });
  EXPECT_GE(took, 350ms);
  EXPECT_LT(took, 550ms);
  EXPECT_EQ(tab.params("Input.dispatchMouseEvent").size(), 3u);
}

TEST(InputEvents, ARefusedEventIsTheLastSent) {
  // A refused event is the last sent: the events after it never go (sent
  // together, they would have reached the browser all the same).
  const struct {
    const char* refused;  // the event type the browser refuses, or "" for none
    std::vector<std::string> sent;
  } cases[] = {
      {"", {"mouseMoved", "mousePressed", "mouseReleased"}},
      {"mouseMoved", {"mouseMoved"}},
      {"mousePressed", {"mouseMoved", "mousePressed"}},
      {"rawKeyDown", {"rawKeyDown"}},
  };
  for (const auto& c : cases) {
    ManualClock clock;
    clock.advance(1s);
    const PageWait wait{&clock};
    std::vector<std::string> sent;
    ScriptedTab tab([&](const Json& command) -> std::vector<Frame> {
      const std::string method = command.value("method", "");
      if (method.starts_with("Input.")) {
        const std::string type = command["params"].value("type", "");
        sent.push_back(type);
        if (type == c.refused) {
          return {Frame::json({{"id", command["id"]}, {"error", {{"message", "Invalid parameters"}}}})};
        }
        return {reply(command)};
      }
      return {reply(command, {{"result", {{"type", "number"}, {"value", 10000}}}})};
    });
    const bool keys = std::string_view(c.refused) == "rawKeyDown";
    std::expected<void, std::string> done;
    on_moving_clock(clock, [&] {
      done = keys ? press_key_chord(*tab.session, "Control+A", wait) : click_at(*tab.session, 10, 20, 1, wait);
    });
    EXPECT_EQ(sent, c.sent) << c.refused;
    if (*c.refused != 0) {
      EXPECT_EQ(done, std::unexpected(std::string("the browser: Invalid parameters"))) << c.refused;
    } else {
      EXPECT_TRUE(done.has_value()) << done.error();
    }
  }
}

// ---- In Chromium ----------------------------------------------------------

class ChromiumPageAct : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::Chromium::installed()) GTEST_SKIP() << "Chromium is not installed (scripts/setup.sh installs it)";
    if (!testing::PageServer::installed()) GTEST_SKIP() << "Python 3 is not installed (scripts/setup.sh installs it)";
    if (auto started = testing::PageServer::start()) pages_.emplace(std::move(*started));
    ASSERT_TRUE(pages_) << "the test pages' server did not start";
    auto started = testing::Chromium::start(testing::kPagesResolverRules);
    ASSERT_TRUE(started.has_value()) << "Chromium did not announce its DevTools endpoint";
    browser_.emplace(std::move(*started));
    loop_ = std::move(*PageLoop::start());
    auto connected = connect_devtools(*loop_, browser_->endpoint(), 30s, PageWait{});
    ASSERT_TRUE(connected.has_value()) << connected.error();
    session_ = std::move(*connected);
  }
  void TearDown() override {
    session_.reset();
    loop_.reset();
  }

  std::expected<Json, PageFailure> call(const std::optional<std::string>& tab, GwWebPage arguments) {
    const std::string action = arguments.action;
    return run_in_tab(*session_, owned_, "chromium", tab, action, page_act(std::move(arguments)), PageWait{});
  }
  // A new tab on the page; its target id.
  std::string open(const std::string& path) {
    auto opened = call(std::nullopt, {.action = "goto", .url = pages_->address(path)});
    EXPECT_TRUE(opened.has_value()) << opened.error().message;
    if (!opened) return {};
    const std::string label = (*opened)["structuredContent"]["tab"];
    return label.substr(label.find('~') + 1);
  }
  Json value(const std::string& tab, GwWebPage arguments) {
    auto done = call(tab, std::move(arguments));
    EXPECT_TRUE(done.has_value()) << done.error().message;
    return done ? (*done)["structuredContent"].value("value", Json()) : Json();
  }
  Json evaluate(const std::string& tab, const std::string& expression) {
    return value(tab, {.action = "evaluate", .value = expression});
  }

  std::optional<testing::PageServer> pages_;
  std::optional<testing::Chromium> browser_;
  std::unique_ptr<PageLoop> loop_;
  std::unique_ptr<CdpSession> session_;
  std::set<std::string> owned_;
};

TEST_F(ChromiumPageAct, GotoStatusRefusalsEvaluateAndText) {
  auto opened = call(std::nullopt, {.action = "goto", .url = pages_->address("/article.html")});
  ASSERT_TRUE(opened.has_value()) << opened.error().message;
  const Json& answer = (*opened)["structuredContent"];
  EXPECT_EQ(answer["status"], 200);
  EXPECT_FALSE(answer.contains("refused"));
  const std::string label = answer["tab"];
  const std::string tab = label.substr(label.find('~') + 1);

  EXPECT_EQ(evaluate(tab, "document.title"), "Article");
  EXPECT_EQ(value(tab, {.action = "evaluate", .value = "(a) => a.x", .arg = Json::parse(R"({"x": 3})")}), 3);
  EXPECT_EQ(call(tab, {.action = "evaluate", .value = "() => { throw new Error('gone'); }"}).error().message,
            "page.evaluate: the script failed: Error: gone");
  EXPECT_EQ(call(tab, {.action = "evaluate", .value = "new Promise(() => {})", .timeout = 2500}).error().message,
            "page.evaluate: the script didn't finish in 2 seconds");
  EXPECT_EQ(value(tab, {.action = "evaluate", .value = "'abcdef'", .max_chars = 2}),
            "ab\n\n(Cut at 2 of 6 characters: max_chars for more, or a narrower locator.)");
  EXPECT_EQ(value(tab, {.action = "text"}),
            "# Main title\n\nFirst paragraph.\n\n#### Small heading\n- One\n- Two\n\nLast paragraph.");

  // A page whose 4,000th UTF-16 unit is the first half of an emoji: the
  // summary is cut before the pair, so the reply is read and goto answers.
  auto emoji = call(std::nullopt, {.action = "goto", .url = pages_->address("/emoji.html")});
  ASSERT_TRUE(emoji.has_value()) << emoji.error().message;
  EXPECT_EQ((*emoji)["structuredContent"]["status"], 200);

  auto refused = call(std::nullopt, {.action = "goto", .url = pages_->address("/status/403/article.html")});
  ASSERT_TRUE(refused.has_value()) << refused.error().message;
  EXPECT_EQ((*refused)["structuredContent"]["status"], 403);
  EXPECT_EQ((*refused)["structuredContent"]["refused"], "the site answered 403 (access denied)");
  auto robot = call(std::nullopt, {.action = "goto", .url = pages_->address("/robot.html")});
  ASSERT_TRUE(robot.has_value()) << robot.error().message;
  EXPECT_EQ((*robot)["structuredContent"]["refused"], "the site showed a check for robots instead of the page");
}

// An element's label in a message is its first 60 UTF-16 units, never half
// of a character: a pair that would be cut is left out whole.
TEST_F(ChromiumPageAct, ElementLabelsAreCutBeforeAHalfCharacter) {
  const std::string tab = open("/article.html");
  struct Case {
    std::string text;   // the element's text
    std::string label;  // as the message shows it
  };
  const std::string a58(58, 'a');
  const std::string a59(59, 'a');
  const Case cases[] = {
      {a59 + "\xF0\x9F\x98\x80 tail", a59},                   // units 60 and 61 are the pair
      {a58 + "\xF0\x9F\x98\x80 tail", a58 + "\xF0\x9F\x98\x80"},  // the pair ends at unit 60
      {a59 + "b", a59 + "b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const Json text = c.text;
    evaluate(tab, "(() => { document.body.innerHTML = '<div id=\"x\"></div>'; "
                  "document.getElementById('x').textContent = " + text.dump() + "; return 1; })()");
    const auto refused = call(tab, {.action = "fill", .locator = std::vector{LocatorStep{.by = "css", .value = "#x"}},
                                    .value = "v", .timeout = 200});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message,
              "page.locator(\"#x\").fill: <div> \"" + c.label + "\" can't be typed in after 200ms");
  }
}

TEST_F(ChromiumPageAct, FillCheckDoubleClickLinksAndPictures) {
  const std::string tab = open("/form.html");
  const auto field = LocatorStep{.by = "css", .value = "#name"};
  ASSERT_TRUE(call(tab, {.action = "fill", .locator = std::vector{field}, .value = "new words"}));
  EXPECT_EQ(evaluate(tab, "document.getElementById('name').value"), "new words");
  ASSERT_TRUE(call(tab, {.action = "fill", .locator = std::vector{field}, .value = ""}));
  EXPECT_EQ(evaluate(tab, "document.getElementById('name').value"), "");

  const auto agree = LocatorStep{.by = "label", .value = "I agree"};
  ASSERT_TRUE(call(tab, {.action = "check", .locator = std::vector{agree}}));
  EXPECT_EQ(evaluate(tab, "window.clicks"), 0);
  ASSERT_TRUE(call(tab, {.action = "uncheck", .locator = std::vector{agree}}));
  EXPECT_EQ(evaluate(tab, "[window.clicks, document.getElementById('agree').checked]"), Json::parse("[1, false]"));

  ASSERT_TRUE(call(tab, {.action = "dblclick", .locator = std::vector{LocatorStep{.by = "css", .value = "#twice"}}}));
  EXPECT_EQ(evaluate(tab, "[window.doubles, window.downs]"), Json::parse("[1, [1, 2]]"));

  // A picture of the viewport and one of an element: JPEGs of its size.
  auto whole = call(tab, {.action = "screenshot"});
  ASSERT_TRUE(whole.has_value()) << whole.error().message;
  auto element = call(tab, {.action = "screenshot", .locator = std::vector{LocatorStep{.by = "css", .value = "#twice"}}});
  ASSERT_TRUE(element.has_value()) << element.error().message;
  const Json size = evaluate(tab, "(() => { const r = document.getElementById('twice').getBoundingClientRect();"
                                  " return [Math.round(r.width), Math.round(r.height)]; })()");
  for (const auto& [picture, expected] : {std::pair{*whole, Json()}, std::pair{*element, size}}) {
    ASSERT_EQ(picture["content"].size(), 2u);
    const std::string data = picture["content"][1]["data"];
    const std::string command = "/usr/bin/python3 -c \"import base64, io, sys; from PIL import Image; "
                                "i = Image.open(io.BytesIO(base64.b64decode(sys.stdin.read()))); "
                                "print(i.format, i.size[0], i.size[1])\"";
    FILE* pil = popen(("echo " + data + " | " + command).c_str(), "r");
    ASSERT_NE(pil, nullptr);
    char line[128] = {};
    const bool read = fgets(line, sizeof line, pil) != nullptr;
    pclose(pil);
    ASSERT_TRUE(read);
    std::string format(8, '\0');
    int w = 0;
    int h = 0;
    ASSERT_EQ(std::sscanf(line, "%7s %d %d", format.data(), &w, &h), 3) << line;
    EXPECT_EQ(format.c_str(), std::string("JPEG"));
    if (!expected.is_null()) {
      EXPECT_EQ(Json::array({w, h}), expected);
    }
  }

  // A click on a link waits for the new document before settling.
  ASSERT_TRUE(call(tab, {.action = "click", .locator = std::vector{LocatorStep{.by = "css", .value = "#next"}}}));
  EXPECT_EQ(evaluate(tab, "[document.title, document.readyState]"), Json::parse(R"(["Buttons", "complete"])"));
  ASSERT_TRUE(call(tab, {.action = "go_back"}));
  EXPECT_EQ(evaluate(tab, "document.title"), "Form");
}

TEST_F(ChromiumPageAct, KeyChordsAsThePageSeesThem) {
  const std::string tab = open("/keys.html");
  const auto field = std::vector{LocatorStep{.by = "css", .value = "#field"}};
  const struct {
    const char* chord;
    const char* seen;  // keydown: key, code, keyCode, alt, ctrl, meta, shift
  } cases[] = {
      {"Control+A", R"(["keydown","A","KeyA",65,false,true,false,false])"},
      {"shift+a", R"(["keydown","a","KeyA",65,false,false,false,true])"},
      {"enter", R"(["keydown","Enter","Enter",13,false,false,false,false])"},
      {"Control++", R"(["keydown","+","",0,false,true,false,false])"},
      {"+", R"(["keydown","+","",0,false,false,false,false])"},
      {"\xC3\xA9", R"(["keydown","é","",0,false,false,false,false])"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(evaluate(tab, "(window.keys = [], true)") == true);
    auto pressed = call(tab, {.action = "press", .locator = field, .value = c.chord});
    ASSERT_TRUE(pressed.has_value()) << c.chord << ": " << pressed.error().message;
    const Json keys = evaluate(tab, "window.keys");
    ASSERT_GE(keys.size(), 1u) << c.chord;
    EXPECT_EQ(compact(keys[0]), c.seen) << c.chord;
  }
  EXPECT_EQ(call(tab, {.action = "press", .locator = field, .value = "F5"}).error().message.substr(0, 19),
            "press takes a key (");
}

}  // namespace
}  // namespace zor::infra::page
