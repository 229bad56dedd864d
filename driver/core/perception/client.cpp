#include "driver/core/perception/client.h"

#include <algorithm>

#include "driver/core/perception/worker/launcher.h"

namespace zor::driver::core::perception {

void cancel_client_state(PerceptionClientState& state) {
  {
    std::lock_guard lock(state.notifier_mutex);
    state.generation.fetch_add(1);
    std::stop_source raised = std::exchange(state.cancellation, std::stop_source());
    raised.request_stop();
    state.notifier.notify_all();
  }
  std::shared_ptr<LaunchedWorker> dropped;
  if (state.warm_slot.try_lock()) {
    dropped = std::move(state.warm_worker);
    state.warm_worker.reset();
    state.warm_slot.unlock();
  }
  // The worker ends here, outside the slot.
}

bool cancel_client_state(const std::weak_ptr<PerceptionClientState>& state) {
  auto alive = state.lock();
  if (!alive) return false;
  cancel_client_state(*alive);
  return true;
}

std::shared_ptr<PerceptionClient> PerceptionClient::fixed(std::shared_ptr<PerceptionClientState> state,
                                                          std::shared_ptr<const PerceptionInstallation> installation) {
  auto client = std::shared_ptr<PerceptionClient>(new PerceptionClient());
  client->form_ = ResolvedPerception{std::move(state), std::move(installation)};
  return client;
}

std::shared_ptr<PerceptionClient> PerceptionClient::discovering(std::shared_ptr<PerceptionDiscoverySource> source) {
  auto client = std::shared_ptr<PerceptionClient>(new PerceptionClient());
  auto discovery = std::make_unique<Discovery>();
  discovery->source = std::move(source);
  client->form_ = std::move(discovery);
  return client;
}

ResolvedPerception PerceptionClient::resolve() const {
  if (const auto* fixed = std::get_if<ResolvedPerception>(&form_)) return *fixed;
  try {
    return discover();
  } catch (...) {
    // A source that fails is no installation; nothing is cached.
    return ResolvedPerception{std::make_shared<PerceptionClientState>(), nullptr};
  }
}

ResolvedPerception PerceptionClient::discover() const {
  const Discovery& discovery = *std::get<std::unique_ptr<Discovery>>(form_);
  auto cached_for = [&](const std::string& fingerprint) -> std::optional<ResolvedPerception> {
    std::lock_guard lock(discovery.cache_mutex);
    if (discovery.fingerprint && *discovery.fingerprint == fingerprint) return discovery.cached;
    return std::nullopt;
  };
  if (auto hit = cached_for(discovery.source->fingerprint())) return std::move(*hit);
  std::lock_guard loading(discovery.load_mutex);
  // Another call may have loaded while this one waited.
  const std::string fingerprint = discovery.source->fingerprint();
  if (auto hit = cached_for(fingerprint)) return std::move(*hit);
  auto loaded = discovery.source->load();
  if (!loaded) return ResolvedPerception{std::make_shared<PerceptionClientState>(), nullptr};
  if (!loaded->state) loaded->state = std::make_shared<PerceptionClientState>();
  std::shared_ptr<PerceptionClientState> replaced;
  {
    std::lock_guard lock(discovery.cache_mutex);
    if (discovery.fingerprint) replaced = discovery.cached.state;
    discovery.fingerprint = fingerprint;
    discovery.cached = *loaded;
    if (replaced) {
      std::erase_if(discovery.retired,
                    [](const std::weak_ptr<PerceptionClientState>& weak) { return weak.expired(); });
      discovery.retired.push_back(replaced);
    }
  }
  if (replaced) {
    // The replaced state's idle warm worker ends now; one in use ends with
    // its call.
    std::shared_ptr<LaunchedWorker> dropped;
    if (replaced->warm_slot.try_lock()) {
      dropped = std::move(replaced->warm_worker);
      replaced->warm_worker.reset();
      replaced->warm_slot.unlock();
    }
  }
  return std::move(*loaded);
}

std::vector<std::shared_ptr<PerceptionClientState>> PerceptionClient::live_states() const {
  if (const auto* fixed = std::get_if<ResolvedPerception>(&form_)) return {fixed->state};
  const Discovery& discovery = *std::get<std::unique_ptr<Discovery>>(form_);
  std::vector<std::shared_ptr<PerceptionClientState>> states;
  std::lock_guard lock(discovery.cache_mutex);
  if (discovery.cached.state) states.push_back(discovery.cached.state);
  std::erase_if(discovery.retired, [&](const std::weak_ptr<PerceptionClientState>& weak) {
    auto state = weak.lock();
    if (!state) return true;
    states.push_back(std::move(state));
    return false;
  });
  return states;
}

void cancel_all_perception_work(const PerceptionClient& client) {
  for (const auto& state : client.live_states()) {
    if (state) cancel_client_state(*state);
  }
}

}  // namespace zor::driver::core::perception
