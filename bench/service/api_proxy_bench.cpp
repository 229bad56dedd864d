// What the pages' API proxy adds to a request: 1,000 calls of `api` to the
// stand-in service's echo route on loopback, each beside the same request
// sent directly on the same client; the counters are the medians per call
// (target: the added median under 2 ms).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "src/service/api_proxy.h"
#include "src/service/client.h"
#include "src/tests/accounts_fixture.h"
#include "src/tests/hub_peer.h"

namespace {

namespace asio = boost::asio;
namespace core = zor::infra::device_core;
using namespace zor::app;

double median(std::vector<double> values) {
  std::ranges::sort(values);
  return values.empty() ? 0 : values[values.size() / 2];
}

void BM_ApiAddedLatency(benchmark::State& state) {
  testing_support::HubPeer hub(zor::Json{{"echo", zor::Json::array({zor::Json::object()})}});
  if (hub.port <= 0) {
    state.SkipWithError("the stand-in service did not start");
    return;
  }
  // The stand-in writes a line per request: read them away.
  std::atomic<bool> done{false};
  std::thread drain([&] {
    while (!done.load()) (void)hub.next_request(std::chrono::milliseconds(100));
  });
  testing_support::ServiceAt base(hub.base());
  testing_support::MemoryCredentials store;
  Session session;
  testing_support::fill_session(session, store, {"bench-token"}, 0);
  testing_support::RecordingAccountsHost host;
  service::ApiProxyContext context{&session, &host, {}, "Bench PC"};
  context.road.client = service::shared_http_client();
  const auto& client = *context.road.client;

  asio::io_context io;
  auto direct = [&]() -> asio::awaitable<bool> {
    core::HttpRequest request;
    request.url = hub.base() + "/api/trpc/bench";
    request.headers.push_back({"authorization", "Bearer bench-token", true});
    auto sent = co_await client.send(std::move(request));
    co_return sent.has_value();
  };
  auto proxied = [&]() -> asio::awaitable<bool> {
    auto reply = co_await service::proxy_api_call(context, service::Call{"GET", "/api/trpc/bench", {}, {}});
    co_return reply.has_value();
  };
  auto timed = [&](auto make) {
    const auto start = std::chrono::steady_clock::now();
    auto outcome = asio::co_spawn(io, make(), asio::use_future);
    io.restart();
    io.run();
    const bool ok = outcome.get();
    const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    return ok ? us : -1.0;
  };
  std::vector<double> directs, proxies;
  for (auto _ : state) {
    directs.clear();
    proxies.clear();
    for (int i = 0; i < 1000; ++i) {
      const double d = timed(direct);
      const double p = timed(proxied);
      if (d < 0 || p < 0) {
        state.SkipWithError("a request failed");
        break;
      }
      directs.push_back(d);
      proxies.push_back(p);
    }
  }
  state.counters["median_direct_us"] = median(directs);
  state.counters["median_api_us"] = median(proxies);
  state.counters["median_added_us"] = median(proxies) - median(directs);
  done.store(true);
  drain.join();
}
BENCHMARK(BM_ApiAddedLatency)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
