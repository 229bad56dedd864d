#pragma once

// What the hub loop, the streams and the supervisor share of the world: the
// clock every wait is on, the random source of the connect request's nonces
// and of the loop's polling order, and where log lines go (one whole line
// each; the process's standard error by default).

#include <functional>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>

#include "common/clock.h"
#include "platform/random.h"

namespace zor::infra::device_core {

void write_log_line_to_stderr(std::string_view line);

struct LinkContext {
  const Clock* clock = &system_clock();
  platform::Random* random = nullptr;
  std::function<void(std::string_view)> log = write_log_line_to_stderr;
  // The runtime new tasks get strands of; none: the spawning task's own
  // executor.
  boost::asio::any_io_executor runtime;
};

}  // namespace zor::infra::device_core
