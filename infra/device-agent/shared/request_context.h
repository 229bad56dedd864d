#pragma once

// What a request hands down to the code that serves it, explicitly: the
// stop token, requested as soon as the request's caller has gone away (and
// once its answer is ready). Work that waits on the computer (turn-taking,
// typing, child processes) polls it and ends with a "Stopped" error; nothing
// else is interrupted.

#include <memory>
#include <stop_token>

#include "common/json_text.h"

namespace zor::infra::device_agent::shared {

struct RequestContext {
  std::stop_token stop;
  // Set by the request task for a route whose handler refuses repeated
  // members ("/mcp"): the objects of the body that named a member twice
  // (the parsed tree keeps one of the two). Null when not recorded.
  std::shared_ptr<const RepeatedMembers> repeated_members;
  // Set by the request task for "/mcp": the texts of the message's id as it
  // was written, when the tree cannot write it back the same way.
  std::shared_ptr<const NumberTexts> number_texts;
};

}  // namespace zor::infra::device_agent::shared
