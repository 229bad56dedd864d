#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cmath>
#include <limits>
#include <set>
#include <thread>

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

  ASSERT_TRUE(sessions.finish_session_end("a", 0, true, std::nullopt, std::nullopt));
  EXPECT_EQ(check(a, "a"), "capture_not_found") << "retired, not remembered as expired";
  EXPECT_EQ(check(b, "b"), std::nullopt) << "another session's captures stay";
  EXPECT_EQ(key("a").session_generation, 2u);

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

TEST_F(CaptureRegistryTest, RetiringTwiceAdvancesOnlyFromTheGenerationSeen) {
  registry->retire_session_captures("fresh");
  EXPECT_EQ(key("fresh").session_generation, 2u) << "an unseen label enters at 1 and advances";
  registry->retire_session_captures("fresh");
  EXPECT_EQ(key("fresh").session_generation, 3u);
  registry->retire_session_captures("  ");
  EXPECT_FALSE(registry->session_capture_generation("  ").has_value());
}

TEST_F(CaptureRegistryTest, WaitsABoundedTimeForADecodeSlot) {
  auto gate = std::make_shared<DecodeGate>(1);
  registry = make({.decode_gate = gate, .decode_wait = 0ms});
  auto held = gate->acquire(0ms);
  ASSERT_TRUE(held);
  auto outcome = registry->register_capture(call("s"), make_png(4, 4), CaptureTarget::desktop(), geometry(4, 4));
  EXPECT_EQ(outcome.error(), E::png_decode_limit_exceeded);
  held.reset();
  EXPECT_TRUE(registry->register_capture(call("s"), make_png(4, 4), CaptureTarget::desktop(), geometry(4, 4)));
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
