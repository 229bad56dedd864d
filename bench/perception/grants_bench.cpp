// The worker's file grants over a bundle of 5,000 files in 200 folders on
// the simulated volume: the grant (every object opened, saved and changed)
// and its revocation, each timed on its own. Target: under 100 ms each.
#include <benchmark/benchmark.h>

#include <string>

#include "common/json.h"
#include "driver/platform-windows/perception/containment/grants.h"
#include "driver/platform-windows/perception/containment/identity.h"
#include "platform/sim/desktop.h"
#include "platform/text.h"

namespace {

namespace containment = zor::driver::platform_windows::perception::containment;
using zor::Json;
using zor::platform::sim::SimDesktop;

std::unique_ptr<SimDesktop> bundle_desktop() {
  Json entries = Json::array();
  entries.push_back({{"path", "C:\\Temp"}, {"kind", "directory"}});
  entries.push_back({{"path", "C:\\Temp\\zor-w"}, {"kind", "directory"}});
  entries.push_back({{"path", "C:\\Ext"}, {"kind", "directory"}});
  entries.push_back({{"path", "C:\\Ext\\bundle"}, {"kind", "directory"}});
  for (int folder = 0; folder < 200; ++folder) {
    const std::string at = "C:\\Ext\\bundle\\f" + std::to_string(folder);
    entries.push_back({{"path", at}, {"kind", "directory"}});
    for (int file = 0; file < 25; ++file) {
      entries.push_back({{"path", at + "\\m" + std::to_string(file) + ".bin"}, {"kind", "file"}});
    }
  }
  Json fixture{{"volume", {{"drives", Json::array({{{"letter", "C"}}})}, {"entries", entries}}}};
  return std::move(*SimDesktop::from_json(fixture));
}

void BM_GrantAndRevokeBundle(benchmark::State& state) {
  auto desktop = bundle_desktop();
  const auto user = containment::read_driver_user_identity(*desktop).value().user_sid;
  auto container =
      containment::create_worker_app_container(*desktop, "com.fenzor.perception.worker.000000000000000000000000000000aa")
          .value();
  const std::vector<std::u16string> read{u"\\\\?\\C:\\Ext\\bundle"};
  double grant_seconds = 0;
  double revoke_seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto grants = containment::grant_worker_filesystem_access(*desktop, u"C:\\Temp\\zor-w", read, {}, user, container.sid);
    const auto granted = std::chrono::steady_clock::now();
    if (!grants || grants->records().size() != 5202) state.SkipWithError("the grant failed");
    auto failed = containment::revoke_filesystem_grants(*grants);
    const auto revoked = std::chrono::steady_clock::now();
    if (failed) state.SkipWithError("the revocation failed");
    grant_seconds += std::chrono::duration<double>(granted - start).count();
    revoke_seconds += std::chrono::duration<double>(revoked - granted).count();
  }
  state.counters["grant_ms"] = benchmark::Counter(grant_seconds * 1000 / static_cast<double>(state.iterations()));
  state.counters["revoke_ms"] = benchmark::Counter(revoke_seconds * 1000 / static_cast<double>(state.iterations()));
  desktop->security().free_sid(container.sid);
}
BENCHMARK(BM_GrantAndRevokeBundle)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
