#pragma once

// Blocking work of the screen sessions (first grabs, joining a session's
// threads), on the stream sessions' pool, awaited from the session's task.

#include <expected>
#include <functional>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "infra/device-agent/server/blocking_pool.h"

namespace zor::infra::device_agent::screen::rfb {

template <class T>
boost::asio::awaitable<std::expected<T, std::string>> run_blocking(std::function<T()> job) {
  return server::await_blocking(server::stream_blocking_pool(), std::move(job));
}

}  // namespace zor::infra::device_agent::screen::rfb
