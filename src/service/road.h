#pragma once

// How the program's own calls to the service travel: the shared client (or
// a test's client on its own clock), the clock the fresh per-call clients
// of `trpc_post` run on, and where their one-line notes go.

#include <functional>
#include <memory>
#include <string_view>

#include "common/clock.h"
#include "infra/device-core/http_client.h"

namespace zor::app::service {

struct ServiceRoad {
  // None: `shared_http_client()`.
  std::shared_ptr<const infra::device_core::HttpClient> client;
  const Clock* clock = &system_clock();
  // One line, without its line break; none: the standard error stream.
  std::function<void(std::string_view line)> log;

  const infra::device_core::HttpClient& http() const;
  void note(std::string_view line) const;
};

}  // namespace zor::app::service
