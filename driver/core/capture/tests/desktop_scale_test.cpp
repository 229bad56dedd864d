#include "driver/core/capture/desktop_scale.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/tests/bounded_wait.h"
#include "driver/core/session/admission.h"
#include "driver/core/session/runtime_sweep.h"

namespace zor::driver::core::capture {
namespace {

Json reported_sizes(Json width, Json original_width, Json height, Json original_height) {
  return Json{{"screenshot_width", std::move(width)},
              {"screenshot_original_width", std::move(original_width)},
              {"screenshot_height", std::move(height)},
              {"screenshot_original_height", std::move(original_height)}};
}

Json scale_session(std::string_view id) { return Json{{"_session_id", id}}; }

// What a successful `get_desktop_state` of session `id` reports.
void record_sizes(std::string_view id, const Json& structured, DesktopCaptureScaleMap& map) {
  record_desktop_capture_scale(scale_session(id), &structured, map);
}

std::string rescaled(DesktopCaptureScaleMap& map, const char* arguments) {
  Json parsed = Json::parse(arguments);
  scale_desktop_coordinates(parsed, map);
  return compact(parsed);
}

TEST(DesktopCaptureScale, ARecordedScaleRescalesTheSessionsLaterDesktopCalls) {
  DesktopCaptureScaleMap map;
  record_sizes("s1", reported_sizes(1280, 2560, 720, 1440), map);
  EXPECT_EQ(map.find("s1"), (DesktopCaptureScale{2, 2}));
  EXPECT_EQ(rescaled(map, R"({"scope":"desktop","x":100,"y":50,"_session_id":"s1"})"),
            R"({"scope":"desktop","x":200.0,"y":100.0,"_session_id":"s1"})");

  // Equal sizes remove the entry; later coordinates pass unchanged.
  record_sizes("s1", reported_sizes(1280, 1280, 720, 720), map);
  EXPECT_EQ(map.find("s1"), std::nullopt);
  EXPECT_EQ(rescaled(map, R"({"scope":"desktop","x":100,"y":50,"_session_id":"s1"})"),
            R"({"scope":"desktop","x":100,"y":50,"_session_id":"s1"})");
}

TEST(DesktopCaptureScale, WhatAResultRecords) {
  struct Case {
    Json structured;
    std::optional<DesktopCaptureScale> scale;  // none: the entry is removed
  };
  const std::vector<Case> cases = {
      {reported_sizes(1280, 2560, 720, 1440), DesktopCaptureScale{2, 2}},
      {reported_sizes(1280.0, 1920, 800, 800.0), DesktopCaptureScale{1.5, 1}},
      {reported_sizes(1000, 1000, 500, 250), DesktopCaptureScale{1, 0.5}},
      {reported_sizes(2560, 1280, 1440, 720), DesktopCaptureScale{0.5, 0.5}},
      {reported_sizes(std::uint64_t{1280}, std::int64_t{2560}, 720.0, 1440.0), DesktopCaptureScale{2, 2}},
      {reported_sizes(1280, 1280, 720, 720), std::nullopt},
      {reported_sizes(0, 2560, 720, 1440), std::nullopt},
      {reported_sizes(1280, 2560, 720, -1440), std::nullopt},
      {reported_sizes("1280", 2560, 720, 1440), std::nullopt},
      {reported_sizes(1280, 2560, 720, nullptr), std::nullopt},
      {Json{{"screenshot_width", 1280}, {"screenshot_original_width", 2560}}, std::nullopt},
      {Json::array({1280, 2560, 720, 1440}), std::nullopt},
      {Json(nullptr), std::nullopt},
  };
  for (const auto& c : cases) {
    DesktopCaptureScaleMap map;
    map.record("s1", DesktopCaptureScale{3, 3});
    record_desktop_capture_scale(scale_session("s1"), &c.structured, map);
    EXPECT_EQ(map.find("s1"), c.scale) << compact(c.structured);
  }
  // No structured content at all forgets too.
  DesktopCaptureScaleMap map;
  map.record("s1", DesktopCaptureScale{3, 3});
  record_desktop_capture_scale(scale_session("s1"), nullptr, map);
  EXPECT_EQ(map.size(), 0u);

  // Without a session id text nothing is touched.
  map.record("s1", DesktopCaptureScale{3, 3});
  for (const Json& arguments : {Json::object(), Json{{"_session_id", 7}}, Json{{"session", "s1"}}, Json("s1")}) {
    record_desktop_capture_scale(arguments, nullptr, map);
    EXPECT_EQ(map.find("s1"), (DesktopCaptureScale{3, 3})) << compact(arguments);
  }
}

TEST(DesktopCaptureScale, WhichArgumentsAreRescaled) {
  DesktopCaptureScaleMap map;
  map.record("s1", DesktopCaptureScale{2, 3});
  struct Case {
    const char* arguments;
    const char* after;  // nullptr: unchanged
  };
  const std::vector<Case> cases = {
      {R"({"scope":"window","coordinate_frame":"desktop","x":1,"y":1,"_session_id":"s1"})",
       R"({"scope":"window","coordinate_frame":"desktop","x":2.0,"y":3.0,"_session_id":"s1"})"},
      {R"({"scope":5,"coordinate_frame":"desktop","x":1,"_session_id":"s1"})",
       R"({"scope":5,"coordinate_frame":"desktop","x":2.0,"_session_id":"s1"})"},
      {R"({"scope":"desktop","capture_id":null,"x":1,"_session_id":"s1"})", nullptr},
      {R"({"scope":"desktop","capture_id":"capture_x","x":1,"_session_id":"s1"})", nullptr},
      {R"({"scope":"Desktop","x":1,"_session_id":"s1"})", nullptr},
      {R"({"coordinate_frame":"window","x":1,"_session_id":"s1"})", nullptr},
      {R"({"x":1,"_session_id":"s1"})", nullptr},
      // Keys keep their places; only numbers change.
      {R"({"from_x":10,"to_x":30,"scope":"desktop","_session_id":"s1"})",
       R"({"from_x":20.0,"to_x":60.0,"scope":"desktop","_session_id":"s1"})"},
      {R"({"x":"100","y":-5,"from_y":1.5,"to_y":true,"to_x":null,"scope":"desktop","_session_id":"s1"})",
       R"({"x":"100","y":-15.0,"from_y":4.5,"to_y":true,"to_x":null,"scope":"desktop","_session_id":"s1"})"},
      {R"({"x":1e308,"y":1e308,"scope":"desktop","_session_id":"s1"})",
       R"({"x":null,"y":null,"scope":"desktop","_session_id":"s1"})"},
      {R"({"x":18446744073709551615,"scope":"desktop","_session_id":"s1"})",
       R"({"x":3.6893488147419103e+19,"scope":"desktop","_session_id":"s1"})"},
      // The session id is compared byte for byte.
      {R"({"scope":"desktop","x":1,"_session_id":"S1"})", nullptr},
      {R"({"scope":"desktop","x":1,"_session_id":"s1 "})", nullptr},
      {R"({"scope":"desktop","x":1,"_session_id":["s1"]})", nullptr},
      {R"({"scope":"desktop","x":1,"session":"s1"})", nullptr},
      {R"(["scope","desktop"])", nullptr},
  };
  for (const auto& c : cases) {
    const std::string before = compact(Json::parse(c.arguments));
    EXPECT_EQ(rescaled(map, c.arguments), c.after != nullptr ? c.after : before) << c.arguments;
  }
}

TEST(DesktopCaptureScale, SessionsKeepSeparateScales) {
  DesktopCaptureScaleMap map;
  record_sizes("__zor_runtime_aa:s1", reported_sizes(100, 200, 100, 200), map);
  record_sizes("__zor_runtime_bb:s1", reported_sizes(100, 300, 100, 100), map);
  EXPECT_EQ(rescaled(map, R"({"scope":"desktop","x":10,"y":10,"_session_id":"__zor_runtime_aa:s1"})"),
            R"({"scope":"desktop","x":20.0,"y":20.0,"_session_id":"__zor_runtime_aa:s1"})");
  EXPECT_EQ(rescaled(map, R"({"scope":"desktop","x":10,"y":10,"_session_id":"__zor_runtime_bb:s1"})"),
            R"({"scope":"desktop","x":30.0,"y":10.0,"_session_id":"__zor_runtime_bb:s1"})");

  forget_session_capture_scale("__zor_runtime_aa:s1", map);
  forget_session_capture_scale("never-seen", map);
  EXPECT_EQ(map.find("__zor_runtime_aa:s1"), std::nullopt);
  EXPECT_EQ(map.find("__zor_runtime_bb:s1"), (DesktopCaptureScale{3, 1}));
}

TEST(DesktopCaptureScale, TheProcessMapServesTheDefaultArguments) {
  const std::string id = "process-map-test-session";
  const Json reported = reported_sizes(10, 40, 10, 20);
  record_desktop_capture_scale(scale_session(id), &reported);
  Json arguments = Json{{"coordinate_frame", "desktop"}, {"to_y", 7}, {"_session_id", id}};
  scale_desktop_coordinates(arguments);
  EXPECT_EQ(compact(arguments),
            R"({"coordinate_frame":"desktop","to_y":14.0,"_session_id":"process-map-test-session"})");
  forget_session_capture_scale(id);
  EXPECT_EQ(desktop_capture_scale_map().find(id), std::nullopt);
}

TEST(DesktopCaptureScale, ConcurrentSessionsShareTheMap) {
  DesktopCaptureScaleMap map;
  constexpr int kThreads = 6;
  constexpr int kRounds = 500;
  ::zor::testing_support::BoundedLatch start(kThreads);
  std::vector<std::jthread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&map, &start, t] {
      const std::string id = "s" + std::to_string(t % 3);  // two threads per session
      start.arrive_and_wait();
      for (int i = 0; i < kRounds; ++i) {
        record_sizes(id, reported_sizes(100, 200, 100, 200), map);
        Json arguments = Json{{"scope", "desktop"}, {"x", 1}, {"_session_id", id}};
        scale_desktop_coordinates(arguments, map);
        // Either the scale or, after the other thread's forget, the value as it was.
        const Json& x = arguments["x"];
        EXPECT_TRUE((x.is_number_float() && x.get<double>() == 2.0) || (x.is_number_integer() && x == 1));
        if (i % 7 == 0) {
          forget_session_capture_scale(id, map);
        }
      }
    });
  }
  threads.clear();
  EXPECT_LE(map.size(), 3u);
}

// ---- The end of a session --------------------------------------------------------

// A flag one thread raises and another waits for, for a bounded time.
class Signal {
 public:
  void raise() {
    {
      std::lock_guard lock(mutex_);
      raised_ = true;
    }
    changed_.notify_all();
  }
  bool wait() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return raised_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool raised_ = false;
};

// Two runtimes' sessions on one registry, whose clock the test moves. The
// map outlives the registry, which holds its hook.
struct EndingSessions {
  static constexpr const char* kRuntime = "__zor_runtime_aa000000000000000000000000000000:";
  static constexpr const char* kLabel = "__zor_runtime_aa000000000000000000000000000000:work";
  // Another runtime's session, which no end here may touch.
  static constexpr const char* kOther = "__zor_runtime_bb000000000000000000000000000000:work";
  static constexpr const char* kTransport = "__zor_runtime_aa000000000000000000000000000000:conn-1";

  EndingSessions() { register_desktop_capture_scale_cleanup(sessions, map); }

  std::optional<session::SessionCallLease> lease(std::string_view label, std::string_view transport) {
    session::SessionLeaseRequest request;
    request.label = label;
    request.public_label = "work";
    request.transport_id = transport;
    request.idle_limit = std::chrono::seconds(60);
    auto lease = session::acquire_session_lease(sessions, request);
    EXPECT_TRUE(lease.has_value()) << label;
    if (!lease) return std::nullopt;
    return std::move(*lease);
  }

  // What a successful `get_desktop_state` of `label` records while it holds
  // the session's lease.
  void record_while_leased(std::string_view label, std::string_view transport) {
    auto held = lease(label, transport);
    record_sizes(label, reported_sizes(1280, 2560, 720, 1440), map);
  }

  DesktopCaptureScaleMap map;
  ManualClock clock;
  session::SessionRegistry sessions{clock};
};

TEST(DesktopCaptureScaleCleanup, EveryWayASessionEndsForgetsItsScale) {
  using End = std::function<void(EndingSessions&)>;
  struct Case {
    const char* label;
    End end;
  };
  const std::vector<Case> cases = {
      {"end_session", [](EndingSessions& s) { s.sessions.finish_session_end(s.kLabel, 0, true, std::nullopt,
                                                                            std::nullopt); }},
      {"the idle sweep, once the session idled its limit",
       [](EndingSessions& s) {
         s.clock.advance(std::chrono::seconds(60));
         std::vector<std::string> idle;
         {
           auto locked = s.sessions.lock();
           idle = session::list_idle_sessions(locked, s.kRuntime, locked.now(), std::chrono::seconds(600));
         }
         EXPECT_EQ(idle, std::vector<std::string>{s.kLabel});
         for (const auto& label : idle) session::end_idle_session(s.sessions, label, std::chrono::seconds(600));
       }},
      {"the runtime's end (its teardown, as after a revoke-all)",
       [](EndingSessions& s) {
         session::end_runtime_sessions(s.sessions, s.kRuntime);
         session::forget_runtime_sessions(s.sessions, s.kRuntime);
       }},
      {"the orphan sweep, once the owner's record is 300 s old",
       [](EndingSessions& s) {
         s.sessions.lock().retired_transports()[s.kTransport] = s.clock.now();
         s.clock.advance(std::chrono::seconds(300));
         EXPECT_EQ(session::sweep_orphaned_sessions(s.sessions), std::vector<std::string>{s.kLabel});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EndingSessions s;
    s.record_while_leased(s.kLabel, s.kTransport);
    s.record_while_leased(s.kOther, s.kOther);
    ASSERT_EQ(s.map.size(), 2u);
    {
      // The end runs on its own thread (the sweeper's, the host's) while
      // another runtime's calls go on recording and reading their scale.
      std::atomic<bool> done{false};
      std::jthread other_calls([&] {
        while (!done.load()) {
          s.record_while_leased(s.kOther, s.kOther);
          Json arguments = Json{{"scope", "desktop"}, {"x", 1}, {"_session_id", s.kOther}};
          scale_desktop_coordinates(arguments, s.map);
        }
      });
      std::jthread ending([&] { c.end(s); });
      ending.join();
      done.store(true);
    }
    EXPECT_EQ(s.map.find(s.kLabel), std::nullopt);
    EXPECT_EQ(s.map.find(s.kOther), (DesktopCaptureScale{2, 2}));
  }
}

TEST(DesktopCaptureScaleCleanup, AnEndThatWaitsForTheCallInFlightForgetsWhatThatCallRecorded) {
  EndingSessions s;
  Signal leased;
  Signal end_requested;
  bool end_seen = false;
  {
    // A `get_desktop_state` that completes after `end_session` was asked:
    // it records under its lease, and the end waits for that lease.
    std::jthread call([&] {
      auto held = s.lease(s.kLabel, s.kTransport);
      leased.raise();
      end_seen = end_requested.wait();
      record_sizes(s.kLabel, reported_sizes(1280, 2560, 720, 1440), s.map);
    });
    EXPECT_TRUE(leased.wait());
    EXPECT_FALSE(s.sessions.finish_session_end(s.kLabel, 0, true, std::nullopt, std::nullopt));
    end_requested.raise();
  }
  EXPECT_TRUE(end_seen);
  EXPECT_TRUE(s.sessions.session_is_ended(s.kLabel));
  EXPECT_EQ(s.map.find(s.kLabel), std::nullopt);
}

TEST(DesktopCaptureScaleCleanup, TheProcessMapIsForgottenByTheProcessRegistry) {
  // A label of its own on each run: an ended label stays ended.
  static int run = 0;
  const std::string label = "__zor_runtime_desktop-scale-cleanup-test:work-" + std::to_string(++run);
  const Json reported = reported_sizes(10, 40, 10, 20);
  record_desktop_capture_scale(scale_session(label), &reported);
  ASSERT_EQ(desktop_capture_scale_map().find(label), (DesktopCaptureScale{4, 2}));
  EXPECT_TRUE(session::session_registry().finish_session_end(label, 0, true, std::nullopt, std::nullopt));
  EXPECT_EQ(desktop_capture_scale_map().find(label), std::nullopt);
}

}  // namespace
}  // namespace zor::driver::core::capture
