// The perception client: a fixed pair, a discovery source and its cache,
// and the cancellation that reaches every live state.
#include "driver/core/perception/client.h"
#include "driver/core/perception/worker/launcher.h"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

namespace zor::driver::core::perception {
namespace {

using namespace std::chrono_literals;

// A worker that is only held: it has no connection and never exits.
struct IdleWorker final : LaunchedWorker {
  WorkerConnection& connection() override { std::abort(); }
  std::optional<std::expected<std::uint32_t, std::string>> wait_for_exit(const ExchangeWait&) override {
    return std::nullopt;
  }
};

TEST(PerceptionState, AStateInUseKeepsItsWorkerWhileItsWaitersWake) {
  auto state = std::make_shared<PerceptionClientState>();
  state->warm_worker = std::make_shared<IdleWorker>();
  auto waiter = std::async(std::launch::async, [&] {
    std::unique_lock lock(state->notifier_mutex);
    return state->notifier.wait_for(lock, 5s, [&] { return state->generation.load() > 0; });
  });
  ASSERT_TRUE(state->warm_slot.try_lock());
  {
    // The waiter is waiting, or checks the generation first.
    std::lock_guard guard(state->notifier_mutex);
  }
  cancel_client_state(*state);
  EXPECT_TRUE(waiter.get());
  EXPECT_EQ(state->generation.load(), 1u);
  EXPECT_NE(state->warm_worker, nullptr) << "kept while in use";
  state->warm_slot.unlock();
  cancel_client_state(*state);
  EXPECT_EQ(state->generation.load(), 2u);
  EXPECT_EQ(state->warm_worker, nullptr) << "dropped once free";
}

struct ScriptedSource final : PerceptionDiscoverySource {
  std::mutex mutex;
  std::string current = "v1";
  bool installed = true;
  bool throws = false;
  int loads = 0;
  // A load waits (5 s at most) until this many fingerprints were asked for,
  // so every concurrent caller is past its first look at the cache.
  int hold_load_until = 0;
  int fingerprints = 0;
  std::condition_variable asked;

  std::string fingerprint() override {
    std::lock_guard lock(mutex);
    if (throws) throw std::runtime_error("broken source");
    ++fingerprints;
    asked.notify_all();
    return current;
  }
  std::optional<ResolvedPerception> load() override {
    std::unique_lock lock(mutex);
    asked.wait_for(lock, 5s, [&] { return fingerprints >= hold_load_until; });
    ++loads;
    if (!installed) return std::nullopt;
    auto installation = std::make_shared<PerceptionInstallation>();
    installation->worker_executable = "worker-" + current + ".exe";
    return ResolvedPerception{std::make_shared<PerceptionClientState>(), installation};
  }
};

TEST(PerceptionDiscovery, NothingLoadedIsNotCachedAndAThrowingSourceIsNoInstallation) {
  auto source = std::make_shared<ScriptedSource>();
  source->installed = false;
  auto client = PerceptionClient::discovering(source);
  EXPECT_EQ(client->resolve().installation, nullptr);
  EXPECT_EQ(client->resolve().installation, nullptr);
  EXPECT_EQ(source->loads, 2);
  source->installed = true;
  auto found = client->resolve();
  ASSERT_NE(found.installation, nullptr);
  EXPECT_EQ(found.installation->worker_executable, "worker-v1.exe");
  source->throws = true;
  const auto broken = client->resolve();
  EXPECT_EQ(broken.installation, nullptr);
  ASSERT_NE(broken.state, nullptr);
}

TEST(PerceptionDiscovery, OneLoadForConcurrentCallersOfOneFingerprint) {
  auto source = std::make_shared<ScriptedSource>();
  source->hold_load_until = 8;
  auto client = PerceptionClient::discovering(source);
  std::vector<std::shared_ptr<PerceptionClientState>> states(8);
  {
    std::vector<std::jthread> callers;
    for (std::size_t i = 0; i < states.size(); ++i) {
      callers.emplace_back([&, i] { states[i] = client->resolve().state; });
    }
  }
  EXPECT_EQ(source->loads, 1);
  for (const auto& state : states) EXPECT_EQ(state, states[0]);
}

TEST(PerceptionDiscovery, AChangedFingerprintRetiresTheOldStateWhichTheCleanupStillReaches) {
  auto source = std::make_shared<ScriptedSource>();
  auto client = PerceptionClient::discovering(source);
  auto first = client->resolve().state;
  first->warm_worker = std::make_shared<IdleWorker>();
  {
    std::lock_guard lock(source->mutex);
    source->current = "v2";
  }
  auto second = client->resolve();
  ASSERT_NE(second.state, first);
  EXPECT_EQ(second.installation->worker_executable, "worker-v2.exe");
  // The replaced state's idle worker ended when it was replaced.
  EXPECT_EQ(first->warm_worker, nullptr);
  EXPECT_EQ(client->live_states(), (std::vector<std::shared_ptr<PerceptionClientState>>{second.state, first}));
  cancel_all_perception_work(*client);
  EXPECT_EQ(first->generation.load(), 1u);
  EXPECT_EQ(second.state->generation.load(), 1u);
  // Once gone, a retired state leaves the list.
  std::weak_ptr<PerceptionClientState> weak = first;
  first.reset();
  EXPECT_TRUE(weak.expired());
  EXPECT_EQ(client->live_states().size(), 1u);
}

TEST(PerceptionClient, AFixedClientAnswersItsPair) {
  auto state = std::make_shared<PerceptionClientState>();
  auto client = PerceptionClient::fixed(state);
  EXPECT_EQ(client->resolve().state, state);
  EXPECT_EQ(client->resolve().installation, nullptr);
  cancel_all_perception_work(*client);
  EXPECT_EQ(state->generation.load(), 1u);
}

}  // namespace
}  // namespace zor::driver::core::perception
