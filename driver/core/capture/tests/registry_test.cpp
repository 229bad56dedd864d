#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cmath>
#include <limits>
#include <set>
#include <thread>

#include "common/tests/bounded_wait.h"
#include "driver/core/capture/registry.h"
#include "driver/core/capture/tests/png_fixtures.h"
#include "driver/core/session/registry.h"

namespace zor::driver::core::capture {
namespace {

using namespace std::chrono_literals;
using testing::make_png;
using E = CaptureRegistryError;

const RegistryId kRegistryId{0xa1, 0xb2, 0xc3, 0xd4, 0, 0, 0x40, 0, 0x80, 0, 0, 0, 0, 0, 0, 1};

Json call(std::string_view session) { return Json{{"_session_id", session}}; }

CaptureGeometry geometry(std::uint32_t width, std::uint32_t height, double scale = 1.0) {
  return {scale, scale, width, height, width, height};
}

class CaptureRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override { registry = make(); }

  std::shared_ptr<CaptureRegistry> make(CaptureRegistryConfig config = {}) {
    auto created = CaptureRegistry::create(std::move(config), clock, kRegistryId);
    EXPECT_TRUE(created.has_value());
    return created.value_or(nullptr);
  }

  // Registers a small desktop capture for `session`.
  std::string add(std::string_view session = "s", std::uint32_t width = 20, std::uint32_t height = 10) {
    auto id = registry->register_capture(call(session), make_png(width, height), CaptureTarget::desktop(),
                                         geometry(width, height));
    EXPECT_TRUE(id.has_value()) << (id ? "" : capture_registry_error_display(id.error()));
    return id.value_or("");
  }

  std::optional<std::string_view> check(const std::string& id, std::string_view session = "s") {
    Json arguments = call(session);
    arguments["capture_id"] = id;
    return registry->check_capture_argument(arguments);
  }

  CaptureSessionKey key(std::string_view session = "s") { return *registry->session_capture_generation(session); }

  std::expected<ResolvedCapturePoint, CaptureResolveError> resolve(const std::string& id, double x, double y,
                                                                    std::uint32_t native_width = 20,
                                                                    std::uint32_t native_height = 10,
                                                                    CaptureTarget target = CaptureTarget::desktop(),
                                                                    std::string_view session = "s") {
    return registry->resolve_capture_point(
        {target, key(session), *parse_capture_id(id), native_width, native_height, x, y});
  }

  ManualClock clock;
  std::shared_ptr<CaptureRegistry> registry;
};

TEST_F(CaptureRegistryTest, IssuesSequentialIdentifiersOfItsInstance) {
  EXPECT_EQ(add(), "capture_a1b2c3d4000040008000000000000001_0000000000000000");
  // A failed registration does not use a sequence number.
  EXPECT_FALSE(registry->register_capture(call("s"), {1, 2, 3}, CaptureTarget::desktop(), geometry(1, 1)));
  EXPECT_EQ(add(), "capture_a1b2c3d4000040008000000000000001_0000000000000001");

  // Another registry draws its own instance id; its identifiers are unknown here.
  auto other = CaptureRegistry::create({}, clock);
  ASSERT_TRUE(other);
  EXPECT_NE((*other)->runtime_generation(), registry->runtime_generation());
  const RegistryId& id = (*other)->registry_id();
  EXPECT_EQ(id[6] >> 4, 4) << "version-4 UUID";
  EXPECT_EQ(id[8] >> 6, 2);
  auto foreign = (*other)->register_capture(call("s"), make_png(4, 4), CaptureTarget::desktop(), geometry(4, 4));
  ASSERT_TRUE(foreign);
  EXPECT_EQ(check(*foreign), "capture_not_found");
}

TEST_F(CaptureRegistryTest, RefusesRegistrationsInTheirOrder) {
  const auto png = make_png(8, 6);
  struct Case {
    const char* name;
    Json arguments;
    std::vector<std::uint8_t> png;
    CaptureTarget target;
    CaptureGeometry geometry;
    E error;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {"no session before anything else", Json::object(), {}, CaptureTarget::window(0, 0), {}, E::invalid_binding},
      {"blank session", call(" \t\u00a0"), png, CaptureTarget::desktop(), geometry(8, 6), E::invalid_binding},
      {"session not a text", Json{{"_session_id", 7}}, png, CaptureTarget::desktop(), geometry(8, 6),
       E::invalid_binding},
      {"encoded width 0", call("s"), {}, CaptureTarget::window(0, 0), {1, 1, 0, 6, 0, 0},
       E::invalid_encoded_dimensions},
      {"native height 0", call("s"), {}, CaptureTarget::window(0, 0), {1, 1, 8, 6, 8, 0},
       E::invalid_native_action_dimensions},
      {"tiny scales", call("s"), {}, CaptureTarget::window(0, 0), {1e-9, 1e-9, 8, 6, 8, 6}, E::invalid_transform},
      {"NaN scale", call("s"), {}, CaptureTarget::window(0, 0), {nan, 1, 8, 6, 8, 6}, E::invalid_transform},
      {"product overflows", call("s"), {}, CaptureTarget::window(0, 0), {1e200, 1e200, 8, 6, 8, 6},
       E::invalid_transform},
      {"window pid 0", call("s"), {}, CaptureTarget::window(0, 9), geometry(8, 6), E::invalid_target},
      {"window id 0", call("s"), {}, CaptureTarget::window(9, 0), geometry(8, 6), E::invalid_target},
      {"not a PNG", call("s"), {'G', 'I', 'F', '8'}, CaptureTarget::desktop(), geometry(8, 6), E::invalid_png},
      {"size mismatch", call("s"), png, CaptureTarget::desktop(), geometry(8, 7), E::invalid_encoded_dimensions},
      {"wider than the limit", call("s"), testing::with_header_size(png, 16385, 6), CaptureTarget::desktop(),
       geometry(16385, 6), E::png_decode_limit_exceeded},
      {"decoded size over 512 MiB", call("s"), testing::with_header_size(make_png(1, 1, testing::PngKind::rgba8),
                                                                        16384, 16384),
       CaptureTarget::desktop(), geometry(16384, 16384), E::png_decode_limit_exceeded},
      {"transform overflows at the far corner", call("s"), make_png(3, 1), CaptureTarget::desktop(),
       {1e308, 1, 3, 1, 3, 1}, E::invalid_transform_extent},
      {"image data does not match its header", call("s"), testing::with_header_size(png, 8, 600),
       CaptureTarget::desktop(), geometry(8, 600), E::invalid_png},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto outcome = registry->register_capture(c.arguments, c.png, c.target, c.geometry);
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error(), c.error) << capture_registry_error_display(outcome.error());
  }
  EXPECT_EQ(registry->live_count(), 0u);

  // What the table's neighbours accept.
  EXPECT_TRUE(registry->register_capture(call("s"), make_png(1, 1), CaptureTarget::desktop(), {1e308, 1, 1, 1, 1, 1}))
      << "a 1-pixel-wide image maps only x = 0";
  EXPECT_TRUE(registry->register_capture(call("s"), png, CaptureTarget::desktop(), {-1, 1, 8, 6, 8, 6}))
      << "negative scales are allowed";
  EXPECT_TRUE(registry->register_capture(call("s"), png, CaptureTarget::window(4, 9), geometry(8, 6)));
}

TEST_F(CaptureRegistryTest, RefusesOversizedBytesBeforeDecoding) {
  const auto png = make_png(8, 6);
  registry = make({.max_total_bytes = png.size()});
  EXPECT_TRUE(registry->register_capture(call("s"), png, CaptureTarget::desktop(), geometry(8, 6)))
      << "exactly the byte limit passes";
  auto larger = png;
  larger.push_back(0);
  // The size check comes before the header is read: the wrong size is not seen.
  auto outcome = registry->register_capture(call("s"), larger, CaptureTarget::desktop(), geometry(1, 1));
  EXPECT_EQ(outcome.error(), E::capture_too_large);
  EXPECT_EQ(capture_registry_error_display(outcome.error()), "capture exceeds the registry byte limit");
}

TEST_F(CaptureRegistryTest, ThirtyThirdRegistrationEvictsTheOldest) {
  std::vector<std::string> ids;
  for (int i = 0; i < 33; ++i) {
    ids.push_back(add());
  }
  EXPECT_EQ(registry->live_count(), 32u);
  EXPECT_EQ(check(ids[0]), "capture_not_found") << "evicted, not expired";
  EXPECT_EQ(resolve(ids[0], 1, 1).error(), CaptureResolveError::not_found);
  EXPECT_EQ(check(ids[1]), std::nullopt);
  EXPECT_EQ(check(ids[32]), std::nullopt);
}

TEST_F(CaptureRegistryTest, EvictsOldestUntilTheBytesFit) {
  const auto png = make_png(40, 30);
  registry = make({.max_total_bytes = png.size() * 3});
  std::vector<std::string> ids;
  for (int i = 0; i < 4; ++i) {
    ids.push_back(*registry->register_capture(call("s"), png, CaptureTarget::desktop(), geometry(40, 30)));
  }
  EXPECT_EQ(registry->live_count(), 3u);
  EXPECT_EQ(registry->total_png_bytes(), png.size() * 3);
  EXPECT_EQ(check(ids[0]), "capture_not_found");
  EXPECT_EQ(check(ids[1]), std::nullopt);
}

TEST_F(CaptureRegistryTest, ExpiresOnTheClockAndRemembersTheLastExpired) {
  const std::string first = add();
  clock.advance(59s);
  EXPECT_EQ(check(first), std::nullopt);
  clock.advance(1s);  // expiry equal to now counts as expired
  EXPECT_EQ(check(first), "capture_expired");
  EXPECT_EQ(registry->live_count(), 0u);
  EXPECT_EQ(check(first), "capture_expired") << "from the memory of expired identifiers";

  // The memory keeps the last 32 expired identifiers.
  std::vector<std::string> later;
  for (int i = 0; i < 31; ++i) {
    later.push_back(add());
  }
  clock.advance(60s);
  registry->purge_expired_captures();
  EXPECT_EQ(check(first), "capture_expired") << "32 remembered: the first and 31 later ones";
  later.push_back(add());
  clock.advance(60s);
  registry->purge_expired_captures();
  EXPECT_EQ(check(first), "capture_not_found");
  EXPECT_EQ(check(later.front()), "capture_expired");
}

TEST_F(CaptureRegistryTest, RegistrationPurgesExpiredBindingsFirst) {
  const std::string old = add();
  clock.advance(61s);
  add();
  EXPECT_EQ(registry->live_count(), 1u);
  EXPECT_EQ(check(old), "capture_expired");
}

TEST_F(CaptureRegistryTest, ChecksCaptureArguments) {
  const std::string id = add();
  EXPECT_EQ(registry->check_capture_argument(Json{{"capture_id", 5}, {"_session_id", "s"}}), std::nullopt);
  EXPECT_EQ(registry->check_capture_argument(Json{{"_session_id", "s"}}), std::nullopt);
  EXPECT_EQ(registry->check_capture_argument(Json::array()), std::nullopt);
  EXPECT_EQ(check("capture_123"), "capture_id_invalid");
  EXPECT_EQ(check(id, "   "), "capture_binding_failed");
  EXPECT_EQ(check(id, "other"), "capture_generation_mismatch");
  std::string upper = id;
  for (char& c : upper) {
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  EXPECT_EQ(check("capture_" + upper.substr(8)), std::nullopt) << "upper-case digits name the same capture";
  EXPECT_EQ(check("capture_" + upper.substr(8), "other"), "capture_generation_mismatch");
  EXPECT_EQ(registry->live_count(), 1u) << "a mismatch leaves the binding in place";
}

TEST_F(CaptureRegistryTest, ResolvesAPointOnceWithinTheImage) {
  auto id = registry->register_capture(call("s"), make_png(20, 10), CaptureTarget::window(7, 0x1234),
                                       {2.0, 1.5, 20, 10, 40, 15});
  ASSERT_TRUE(id);
  const auto window = CaptureTarget::window(7, 0x1234);
  struct Case {
    const char* name;
    double x, y;
    CaptureTarget target;
    std::uint32_t native_width, native_height;
    CaptureResolveError error;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Case refusals[] = {
      {"x equal to the width", 20, 0, window, 40, 15, CaptureResolveError::invalid_screenshot_point},
      {"y equal to the height", 0, 10, window, 40, 15, CaptureResolveError::invalid_screenshot_point},
      {"negative x", -0.5, 0, window, 40, 15, CaptureResolveError::invalid_screenshot_point},
      {"NaN y", 0, std::nan(""), window, 40, 15, CaptureResolveError::invalid_screenshot_point},
      {"infinite x", inf, 0, window, 40, 15, CaptureResolveError::invalid_screenshot_point},
      {"another window", 1, 1, CaptureTarget::window(7, 0x9999), 40, 15, CaptureResolveError::target_mismatch},
      {"another process", 1, 1, CaptureTarget::window(8, 0x1234), 40, 15, CaptureResolveError::target_mismatch},
      {"the desktop", 1, 1, CaptureTarget::desktop(), 40, 15, CaptureResolveError::target_mismatch},
      {"resized target", 1, 1, window, 41, 15, CaptureResolveError::native_action_frame_mismatch},
  };
  for (const auto& c : refusals) {
    SCOPED_TRACE(c.name);
    auto outcome = resolve(*id, c.x, c.y, c.native_width, c.native_height, c.target);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), c.error);
  }
  EXPECT_EQ(capture_resolve_error_display(CaptureResolveError::invalid_screenshot_point),
            "screenshot point must be finite and within the encoded capture");

  auto point = resolve(*id, 19, -0.0, 40, 15, window);  // x = width - 1 passes; -0 counts as 0
  ASSERT_TRUE(point);
  EXPECT_EQ(point->x, 38.0);
  EXPECT_EQ(point->y, 0.0);
  EXPECT_EQ(point->target, window);
  EXPECT_EQ(point->native_width, 40u);
  EXPECT_EQ(capture_id_display(point->id), *id);
  EXPECT_EQ(resolve(*id, 1, 1, 40, 15, window).error(), CaptureResolveError::not_found) << "a capture serves once";
}

TEST_F(CaptureRegistryTest, LookupSharesBytesAndRecordsTheBinding) {
  const auto png = make_png(20, 10);
  auto id = registry->register_capture(call("s"), png, CaptureTarget::desktop(), geometry(20, 10, 0.5));
  ASSERT_TRUE(id);
  auto binding = registry->lookup_capture(*parse_capture_id(*id), key());
  ASSERT_TRUE(binding);
  EXPECT_EQ(*binding->png, png);
  EXPECT_EQ(*binding->session_label, "s");
  EXPECT_EQ(binding->session_generation, 1u);
  EXPECT_EQ(binding->runtime_generation, registry->runtime_generation());
  EXPECT_EQ(binding->expires_at - binding->created_at, 60s);
  EXPECT_EQ(binding->transform.m11, 0.5);
  EXPECT_EQ(binding->transform.m12, 0.0);
  auto again = registry->lookup_capture(*parse_capture_id(*id), key());
  EXPECT_EQ(again->png.get(), binding->png.get()) << "copies share the bytes";
}

TEST_F(CaptureRegistryTest, SessionEndRetiresCapturesAndAdvancesTheGeneration) {
  session::SessionRegistry sessions(clock);
  sessions.register_cleanup_hook("session_state", capture_session_cleanup_hook(registry));
  for (const char* label : {"a", "b"}) {
    auto bound = sessions.lock();
    ASSERT_TRUE(bound.bind_session_call(session::binding_code::create, label, std::nullopt, "t", false,
                                        session::transport_kind::daemon, session::client_kind::direct, std::nullopt));
  }
  const std::string a = add("a");
  const std::string b = add("b");
  const CaptureSessionKey before = key("a");
  EXPECT_EQ(before.session_generation, 1u);
  EXPECT_EQ(key("b").session_generation, 2u) << "generations come from one counter";
  EXPECT_EQ(registry->session_count(), 2u);

  ASSERT_TRUE(sessions.finish_session_end("a", 0, true, std::nullopt, std::nullopt));
  EXPECT_EQ(registry->session_count(), 1u) << "the ended label's entry is gone";
  EXPECT_EQ(check(a, "a"), "capture_not_found") << "retired, not remembered as expired";
  EXPECT_EQ(check(b, "b"), std::nullopt) << "another session's captures stay";
  EXPECT_EQ(key("a").session_generation, 3u) << "entered again with a generation never handed out";

  // A capture that carries the old generation no longer matches the label.
  const std::string late = add("a");
  auto stale = registry->lookup_capture(*parse_capture_id(late), before);
  EXPECT_EQ(stale.error(), CaptureLookupError::generation_mismatch);
  EXPECT_EQ(check(late, "a"), std::nullopt);

  // Once the registry is gone the hook does nothing.
  auto hook = capture_session_cleanup_hook(registry);
  registry.reset();
  EXPECT_TRUE(hook("a").has_value());
}

TEST_F(CaptureRegistryTest, RetiringRemovesTheEntryAndEntersNothing) {
  registry->retire_session_captures("fresh");
  EXPECT_EQ(registry->session_count(), 0u) << "an unseen label is not entered";
  EXPECT_EQ(key("fresh").session_generation, 1u);
  registry->retire_session_captures("fresh");
  registry->retire_session_captures("fresh");
  EXPECT_EQ(registry->session_count(), 0u);
  EXPECT_EQ(key("fresh").session_generation, 2u);
  registry->retire_session_captures("  ");
  EXPECT_FALSE(registry->session_capture_generation("  ").has_value());
  EXPECT_EQ(registry->session_count(), 1u);
}

// The fault class: the generation map grew with every label ever seen.
TEST_F(CaptureRegistryTest, SessionsThatComeAndGoLeaveNoEntries) {
  session::SessionRegistry sessions(clock);
  sessions.register_cleanup_hook("captures", capture_session_cleanup_hook(registry));
  std::set<std::uint64_t> generations;
  for (int i = 0; i < 200; ++i) {
    const std::string label = "s" + std::to_string(i % 7);  // labels come back
    {
      auto bound = sessions.lock();
      ASSERT_TRUE(bound.bind_session_call(session::binding_code::create, label, std::nullopt, "t", false,
                                          session::transport_kind::daemon, session::client_kind::direct,
                                          std::nullopt));
    }
    add(label);
    EXPECT_TRUE(generations.insert(key(label).session_generation).second) << "a generation handed out twice";
    EXPECT_EQ(registry->session_count(), 1u);
    ASSERT_TRUE(sessions.finish_session_end(label, 0, true, std::nullopt, std::nullopt));
    EXPECT_EQ(registry->session_count(), 0u);
    EXPECT_EQ(registry->live_count(), 0u);
  }
}

// A clock that stops its next reader once armed, until let go.
class HoldingClock final : public Clock {
 public:
  Steady now() const override {
    if (armed_.exchange(false)) {
      reached_.count_down();
      go_.wait();
    }
    return base_.now();
  }
  System wall_now() const override { return base_.wall_now(); }
  void arm() { armed_ = true; }
  void wait_until_reached() { reached_.wait(); }
  void let_go() { go_.count_down(); }

 private:
  ManualClock base_;
  mutable std::atomic<bool> armed_{false};
  mutable ::zor::testing_support::BoundedLatch reached_{1};
  mutable ::zor::testing_support::BoundedLatch go_{1};
};

// A registration that took its key before its session's cleanup and stores
// its binding after it neither enters the label again nor becomes visible to
// the label's next session.
TEST_F(CaptureRegistryTest, ALateRegistrationOfAnEndedSessionResurrectsNothing) {
  HoldingClock held;
  registry = *CaptureRegistry::create({}, held, kRegistryId);
  const std::string early = add("s");
  const CaptureSessionKey ended = key("s");

  held.arm();
  std::string late;
  std::thread registering([&] { late = add("s"); });  // reads the time after taking its key
  held.wait_until_reached();
  registry->retire_session_captures("s");  // the session's cleanup
  EXPECT_EQ(registry->session_count(), 0u);
  held.let_go();
  registering.join();
  ASSERT_FALSE(late.empty());

  EXPECT_EQ(registry->session_count(), 0u) << "the late registration entered the label again";
  EXPECT_EQ(registry->lookup_capture(*parse_capture_id(late), ended).value().session_generation,
            ended.session_generation) << "stored under the ended generation";
  EXPECT_EQ(check(early, "s"), "capture_not_found");
  EXPECT_EQ(check(late, "s"), "capture_generation_mismatch") << "the next session does not see it";
  EXPECT_GT(key("s").session_generation, ended.session_generation);
  EXPECT_EQ(registry->session_count(), 1u);

  // The next session's cleanup drops the leftover too.
  const std::string next = add("s");
  registry->retire_session_captures("s");
  EXPECT_EQ(registry->live_count(), 0u);
  EXPECT_EQ(check(next, "s"), "capture_not_found");
}

// While every decode slot is taken a registration waits as its call allows,
// on the registry's clock, and then fails with an error of its own: a busy
// gate never reads as a limit or as a bad image.
TEST_F(CaptureRegistryTest, ABusyGateWaitsAsTheCallAllows) {
  auto gate = std::make_shared<DecodeGate>(1);
  registry = make({.decode_gate = gate, .decode_wait = 30s});
  const auto png = make_png(4, 4);
  const auto register_png = [&](std::optional<Clock::Steady> deadline, std::stop_token stop) {
    return registry->register_capture(call("s"), png, CaptureTarget::desktop(), geometry(4, 4), deadline,
                                      std::move(stop));
  };
  EXPECT_EQ(capture_registry_error_display(E::decode_busy), "capture decoding is busy; try again");
  EXPECT_EQ(capture_registry_error_display(E::decode_cancelled),
            "capture registration was cancelled while waiting to decode");

  {
    SCOPED_TRACE("nothing left to wait");
    auto held = gate->acquire(clock, clock.now());  // a free slot, taken at once
    ASSERT_TRUE(held);
    EXPECT_EQ(register_png(clock.now(), {}).error(), E::decode_busy);
    std::stop_source stopped;
    stopped.request_stop();
    EXPECT_EQ(register_png(std::nullopt, stopped.get_token()).error(), E::decode_cancelled);
    held->reset();
    EXPECT_EQ(register_png(std::nullopt, stopped.get_token()).error(), E::decode_cancelled)
        << "a stopped call starts no decode";
  }

  enum class End { advance, stop, free };
  struct Case {
    const char* name;
    std::optional<std::chrono::seconds> deadline;  // from the start of the wait
    std::chrono::seconds not_yet;                  // time that passes while it keeps waiting
    End end;
    std::optional<E> error;                        // none: registered
  };
  const Case cases[] = {
      {"the call's deadline", 5s, 4s, End::advance, E::decode_busy},
      {"the registry's longest wait, before a later deadline", 60s, 29s, End::advance, E::decode_busy},
      {"the registry's longest wait, without a deadline", std::nullopt, 29s, End::advance, E::decode_busy},
      {"a stop request", 5s, 4s, End::stop, E::decode_cancelled},
      {"a slot coming free", 5s, 4s, End::free, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto held = gate->acquire(clock, clock.now());  // a free slot, taken at once
    ASSERT_TRUE(held);
    std::optional<Clock::Steady> deadline;
    if (c.deadline) {
      deadline = clock.now() + *c.deadline;
    }
    std::stop_source source;
    std::atomic<bool> done{false};
    std::expected<std::string, E> outcome = std::unexpected(E::invalid_config);
    std::thread registering([&] {
      outcome = register_png(deadline, source.get_token());
      done = true;
    });
    clock.await_waiters(1);
    clock.advance(c.not_yet);
    EXPECT_FALSE(done.load()) << "gave up early";
    switch (c.end) {
      case End::advance:
        clock.advance(1s);
        break;
      case End::stop:
        source.request_stop();
        break;
      case End::free:
        held->reset();
        break;
    }
    registering.join();
    if (c.error) {
      ASSERT_FALSE(outcome.has_value());
      EXPECT_EQ(outcome.error(), *c.error) << capture_registry_error_display(outcome.error());
    } else {
      EXPECT_TRUE(outcome.has_value());
    }
  }

  // With a slot free, malformed input and limits keep their own errors.
  EXPECT_EQ(register_png(std::nullopt, {}).has_value(), true);
  EXPECT_EQ(registry->register_capture(call("s"), {'G', 'I', 'F', '8'}, CaptureTarget::desktop(), geometry(4, 4))
                .error(),
            E::invalid_png);
  EXPECT_EQ(registry
                ->register_capture(call("s"), testing::with_header_size(png, 16385, 4), CaptureTarget::desktop(),
                                   geometry(16385, 4))
                .error(),
            E::png_decode_limit_exceeded);
}

// Several registrations wait on one slot; those whose calls end give up, and
// the slot coming free reaches one that still waits.
TEST_F(CaptureRegistryTest, AGateSlotReachesAWaiterAfterOthersGaveUp) {
  auto gate = std::make_shared<DecodeGate>(1);
  registry = make({.decode_gate = gate, .decode_wait = 30s});
  const auto png = make_png(4, 4);
  auto held = gate->acquire(clock, clock.now());  // a free slot, taken at once
  ASSERT_TRUE(held);
  std::stop_source quitting;
  std::expected<std::string, E> short_wait = std::unexpected(E::invalid_config);
  std::expected<std::string, E> stopped = std::unexpected(E::invalid_config);
  std::expected<std::string, E> patient = std::unexpected(E::invalid_config);
  const Clock::Steady start = clock.now();
  std::thread first([&] {
    short_wait = registry->register_capture(call("s"), png, CaptureTarget::desktop(), geometry(4, 4), start + 2s);
  });
  std::thread second([&] {
    stopped = registry->register_capture(call("s"), png, CaptureTarget::desktop(), geometry(4, 4), std::nullopt,
                                         quitting.get_token());
  });
  std::thread third([&] {
    patient = registry->register_capture(call("s"), png, CaptureTarget::desktop(), geometry(4, 4), start + 20s);
  });
  clock.await_waiters(3);
  clock.advance(2s);
  quitting.request_stop();
  first.join();
  second.join();
  held->reset();
  third.join();
  EXPECT_EQ(short_wait.error(), E::decode_busy);
  EXPECT_EQ(stopped.error(), E::decode_cancelled);
  EXPECT_TRUE(patient.has_value());
}

TEST_F(CaptureRegistryTest, RefusesZeroLimits) {
  EXPECT_EQ(CaptureRegistry::create({.ttl = 0s}, clock).error(), E::invalid_config);
  EXPECT_EQ(CaptureRegistry::create({.max_entries = 0}, clock).error(), E::invalid_config);
  EXPECT_EQ(CaptureRegistry::create({.max_height = 0}, clock).error(), E::invalid_config);
  EXPECT_EQ(capture_registry_error_display(E::invalid_config), "capture registry limits and ttl must be non-zero");
}

TEST_F(CaptureRegistryTest, ConcurrentRegistrationsAndResolutionsStayConsistent) {
  std::vector<std::uint8_t> png = make_png(16, 16);
  std::mutex ids_mutex;
  std::set<std::string> ids;
  std::atomic<int> resolved{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      const std::string session = "s" + std::to_string(t % 2);
      for (int i = 0; i < 25; ++i) {
        auto id = registry->register_capture(call(session), png, CaptureTarget::desktop(), geometry(16, 16));
        ASSERT_TRUE(id);
        {
          std::lock_guard lock(ids_mutex);
          EXPECT_TRUE(ids.insert(*id).second);
        }
        if (i % 3 == 0 &&
            registry->resolve_capture_point(
                {CaptureTarget::desktop(), key(session), *parse_capture_id(*id), 16, 16, 1, 1})) {
          ++resolved;
        }
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(ids.size(), 100u);
  EXPECT_LE(registry->live_count(), 32u);
  EXPECT_EQ(registry->total_png_bytes(), registry->live_count() * png.size());
  EXPECT_GT(resolved.load(), 0);
}

}  // namespace
}  // namespace zor::driver::core::capture
