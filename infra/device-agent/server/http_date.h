#pragma once

// The Date header's text.

#include <string>

#include "common/clock.h"

namespace zor::infra::device_agent::server {

// The instant in the HTTP date form, to the second: "Sun, 06 Nov 1994
// 08:49:37 GMT".
std::string http_date(Clock::System time);

}  // namespace zor::infra::device_agent::server
