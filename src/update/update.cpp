#include "src/update/update.h"

#include <sys/stat.h>

#include <condition_variable>
#include <mutex>

#include "common/atomic_file.h"
#include "common/clock.h"
#include "src/update/minisign.h"
#include "src/update/updater.h"

namespace zor::app::update {
namespace {

const Clock& clock_of(const UpdateServices& services) {
  return services.clock ? *services.clock : system_clock();
}

void log_line(const UpdateServices& services, const std::string& line) {
  if (services.log) services.log(line);
}

// Waits `duration` of the services' clock; false when the checks stopped.
bool pause(const UpdateServices& services, std::chrono::nanoseconds duration, std::stop_token stop) {
  std::mutex mutex;
  std::condition_variable_any changed;
  std::unique_lock lock(mutex);
  const Clock& clock = clock_of(services);
  clock.wait_until(lock, changed, clock.now() + duration, stop, [] { return false; });
  return !stop.stop_requested();
}

}  // namespace

namespace {

// One check of the feed, and the download of a newer release it offers,
// on the fetch's own thread; `stop` ends either.
FetchOutcome fetch_now(UpdateSlot& slot, const UpdateServices& services, std::stop_token stop) {
  if (auto held = slot.pending_version()) return held;
  const std::string address = feed_address(
      services.feed_from_environment ? services.feed_from_environment() : feed_from_environment(),
      services.configured_feed);
  if (auto valid = check_feed_address(address); !valid) return std::unexpected(valid.error());
  auto updater = Updater::build(UpdaterConfig{.endpoint = address,
                                              .public_key = services.public_key,
                                              .version = services.version,
                                              .max_installer_bytes = services.max_installer_bytes});
  if (!updater) return std::unexpected(updater.error());
  auto release = updater->check(stop);
  if (!release) return std::unexpected(release.error());
  if (!*release) return std::optional<std::string>();
  const std::string version = (*release)->version;
  auto bytes = updater->download(**release, stop);
  if (!bytes) return std::unexpected(bytes.error());
  slot.store(PendingUpdate{.version = version,
                           .address = (*release)->url,
                           .signature = (*release)->signature,
                           .notes = (*release)->notes,
                           .date = (*release)->date,
                           .bytes = std::move(*bytes)});
  return version;
}

std::function<FetchOutcome(std::stop_token)> fetch_work(UpdateSlot& slot, std::shared_ptr<const UpdateServices> services) {
  return [&slot, services = std::move(services)](std::stop_token stop) { return fetch_now(slot, *services, stop); };
}

}  // namespace

FetchOutcome fetch_update(UpdateSlot& slot, std::stop_token stop) {
  if (auto held = slot.pending_version()) return held;
  const auto& services = slot.services();
  if (!services) return std::unexpected(std::string(kNoUpdater));
  auto flight = slot.join_fetch(fetch_work(slot, services), stop);
  if (!flight) return std::unexpected(std::string(kStoppedWaiting));
  std::unique_lock lock(flight->mutex);
  flight->changed.wait(lock, stop, [&] { return flight->done; });
  if (flight->done) return flight->outcome;
  lock.unlock();
  slot.leave_fetch(flight);
  return std::unexpected(std::string(kStoppedWaiting));
}

void fetch_update_then(UpdateSlot& slot, std::function<void(const FetchOutcome&)> then) {
  if (auto held = slot.pending_version()) return then(held);
  const auto& services = slot.services();
  if (!services) return then(std::unexpected(std::string(kNoUpdater)));
  (void)slot.join_fetch(fetch_work(slot, services), {}, std::move(then));
}

void update_check_loop(std::shared_ptr<UpdateSlot> slot) {
  const auto services = slot->services();
  if (!services) return;
  const std::stop_token stop = slot->checks_stop();
  if (!pause(*services, kFirstCheckDelay, stop)) return;
  for (;;) {
    // The loop waits for the fetch to its end; it leaves only as the
    // application ends.
    if (auto outcome = fetch_update(*slot, stop); !outcome && !stop.stop_requested()) {
      log_line(*services, "vorn: couldn't check for an update: " + outcome.error());
    }
    if (!pause(*services, kCheckInterval, stop)) return;
  }
}

std::optional<std::string> begin_install(const std::shared_ptr<UpdateSlot>& slot) {
  auto update = slot->take();
  if (!update) return std::nullopt;
  std::string version = update->version;
  auto services = slot->services();
  if (!services || !services->spawn) {
    // Nowhere to run the install: it is not started, and says so.
    if (services) log_line(*services, "vorn: the update didn't install: " + std::string(kNoUpdater));
    return version;
  }
  auto shared = std::make_shared<PendingUpdate>(std::move(*update));
  services->spawn([shared, services] { install_update_task(std::move(*shared), services); });
  return version;
}

std::expected<void, std::string> install_update_bytes(const UpdateServices& services, const PendingUpdate& update) {
  if (auto verified = verify_minisign(update.bytes, update.signature, services.public_key); !verified) {
    return std::unexpected(verified.error());
  }
  if (!services.install) return std::unexpected(std::string(kNoUpdater));
  return services.install(update);
}

void install_update_task(PendingUpdate update, std::shared_ptr<const UpdateServices> services) {
  if (!services) return;
  (void)pause(*services, kInstallDelay, {});
  if (auto installed = install_update_bytes(*services, update); !installed) {
    log_line(*services, "vorn: the update didn't install: " + installed.error());
    return;
  }
  if (services->restart) services->restart();
}

void install_pending_on_exit(UpdateSlot& slot) {
  auto update = slot.take();
  if (!update) return;
  const auto& services = slot.services();
  if (!services) return;
  if (auto installed = install_update_bytes(*services, *update); !installed) {
    log_line(*services, "vorn: the update didn't install as the app quit: " + installed.error());
  }
}

std::expected<void, std::string> stage_installer(const std::filesystem::path& folder, const PendingUpdate& update) {
  const auto updates = folder / "updates";
  std::error_code error;
  std::filesystem::create_directories(updates, error);
  if (error) return std::unexpected("the updates folder could not be made: " + error.message());
  // The version text is a checked semantic version: digits, letters,
  // ".", "-" and "+" only.
  const auto path = updates / ("vorn-" + update.version + "-setup.exe");
  // The folder is its owner's alone, so the temporary file is never open
  // to others before the file is made owner-only.
  if (::chmod(updates.c_str(), 0700) != 0) return std::unexpected(std::string("the updates folder could not be made private"));
  auto written = write_file_atomically(
      path, std::string_view(reinterpret_cast<const char*>(update.bytes.data()), update.bytes.size()));
  if (!written) return std::unexpected(written.error());
  if (::chmod(path.c_str(), 0600) != 0) return std::unexpected(std::string("the staged installer could not be made private"));
  return {};
}

std::expected<std::string, std::string> AgentUpdateHook::update(const std::optional<std::string>&,
                                                                 std::stop_token stop) {
  if (!pending_update_version(*slot_)) {
    // A worker each: at most `kMaxAgentUpdateWaits` of the agent's
    // workers wait for a check, so the agent's other routes keep theirs.
    if (waiting_.fetch_add(1) >= kMaxAgentUpdateWaits) {
      waiting_.fetch_sub(1);
      return std::unexpected(std::string(kTooManyWaiting));
    }
    auto fetched = fetch_update(*slot_, stop);
    waiting_.fetch_sub(1);
    if (!fetched) return std::unexpected(fetched.error());
    if (!*fetched) return "Vorn on this computer is already the newest version (" + version_ + ").";
  }
  auto started = begin_install(slot_);
  if (!started) return std::unexpected(std::string(kUpdateWentAway));
  return "Updating to " + *started + ": the Vorn app on this computer restarts and is back in about a minute.";
}

}  // namespace zor::app::update
