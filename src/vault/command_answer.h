#pragma once

// What a command of the web interface answers: its JSON value, or its
// failure as JSON (a text for the person, or a way command's problem).

#include <expected>

#include "common/json.h"

namespace zor::app {

using CommandAnswer = std::expected<Json, Json>;

}  // namespace zor::app
