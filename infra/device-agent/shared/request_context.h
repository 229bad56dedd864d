#pragma once

// What a request hands down to the code that serves it, explicitly: the
// stop token, requested as soon as the request's caller has gone away (and
// once its answer is ready). Work that waits on the computer (turn-taking,
// typing, child processes) polls it and ends with a "Stopped" error; nothing
// else is interrupted.

#include <stop_token>

namespace zor::infra::device_agent::shared {

struct RequestContext {
  std::stop_token stop;
};

}  // namespace zor::infra::device_agent::shared
