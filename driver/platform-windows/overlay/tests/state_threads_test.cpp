// The overlay across threads: a session ending on another thread while the
// state is read and changed (the liveness flag is the only thing they
// share), and senders on many threads while a drain runs.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "driver/platform-windows/overlay/host.h"
#include "driver/platform-windows/overlay/tests/overlay_fixture.h"

namespace zor::driver::platform_windows::overlay {
namespace {

using testing::OverlayFixture;

TEST(OverlayStateThreads, ASessionEndingElsewhereClearsTheFlagWhileTheStateIsRead) {
  OverlayFixture f;
  OverlayHost host(f.services(), nullptr, f.clock);
  host.create_state(cursor::default_cursor_overlay_settings());
  constexpr int kLabels = 40;
  std::vector<std::shared_ptr<std::atomic<bool>>> flags;
  host.with_state([&](std::optional<OverlayState>& state) {
    for (int i = 0; i < kLabels; ++i) {
      f.start_session("s" + std::to_string(i));
      flags.push_back(overlay_cursor_get_or_create(*state, "s" + std::to_string(i), f.services())->session.live());
    }
  });

  std::thread ender([&] {
    for (int i = 0; i < kLabels; ++i) f.sessions.finish_session_end("s" + std::to_string(i), 0, true, std::nullopt, std::nullopt);
  });
  std::thread reader([&] {
    for (int round = 0; round < 200; ++round) {
      (void)agent_cursor_enabled_for_session(host, "s" + std::to_string(round % kLabels));
      (void)agent_cursor_config_for_session(host, "x");
      host.with_state([&](std::optional<OverlayState>& state) { host.tick(*state, {}); });
    }
  });
  ender.join();
  reader.join();
  for (const auto& flag : flags) EXPECT_FALSE(flag->load());
  // Releasing the records afterwards unregisters every hook.
  host.with_state([](std::optional<OverlayState>& state) { state.reset(); });
  EXPECT_TRUE(f.sessions.cleanup_hook_ids().empty());
}

TEST(OverlaySenderThreads, ManyThreadsSendWhileADrainRunsAndNoneBlocks) {
  OverlayFixture f;
  OverlayHost host(f.services(), nullptr, f.clock);
  host.start(cursor::default_cursor_overlay_settings());
  host.set_thread_receiver(*host.take_parked_receiver());
  constexpr int kSenders = 6;
  constexpr int kEach = 3000;
  std::atomic<bool> sending{true};
  std::thread drainer([&] {
    while (sending.load()) {
      host.drain();
      host.with_state([&](std::optional<OverlayState>& state) { host.tick(*state, {}); });
    }
    host.drain();
  });
  std::vector<std::thread> senders;
  for (int s = 0; s < kSenders; ++s) {
    senders.emplace_back([&, s] {
      const std::string label = "s" + std::to_string(s);
      for (int i = 0; i < kEach; ++i) {
        host.post_command(label, overlay_command::SetBadgeLabel{std::to_string(i)});
        if (i % 500 == 0) host.post_remove("gone" + std::to_string(s));
        (void)agent_cursor_enabled_for_session(host, label);
      }
    });
  }
  for (auto& sender : senders) sender.join();
  sending.store(false);
  drainer.join();
  // The drainer took everything that was queued.
  EXPECT_FALSE(host.drain());
  host.post_command("s0", overlay_command::SetBadgeLabel{"last"});
  EXPECT_TRUE(host.drain());
  host.with_state([&](std::optional<OverlayState>& state) {
    EXPECT_EQ(overlay_cursor_get(*state, "s0")->badge_label, std::optional<std::string>("last"));
  });
}

}  // namespace
}  // namespace zor::driver::platform_windows::overlay
