#pragma once

// Whether the service's agent holds this computer at the moment (watches its
// screen or keeps windows of it), asked every 3 s and kept on `App` with the
// monotonic time it arrived. The main task counts an answer only while it is
// younger than 15 s. Runs for the life of the process, signed in or not.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "common/clock.h"
#include "common/json.h"
#include "infra/device-core/link_context.h"
#include "src/app/app.h"
#include "src/session/session.h"

namespace zor::app::held {

inline constexpr std::chrono::seconds kHoldPollPeriod{3};
inline constexpr std::chrono::seconds kHoldRequestLimit{10};
inline constexpr char kHoldPath[] = "/api/trpc/vorn.computer.inUse";
inline constexpr char kHoldLogPrefix[] = "vorn: what Vorn holds here wasn't read: ";

struct HoldContext {
  const Clock* clock = &system_clock();
  std::function<void(std::string_view)> log = infra::device_core::write_log_line_to_stderr;
  std::function<std::string()> base_url;  // none: `app_base_url`
  // Called once each wait's instant is fixed, before the wait begins (for
  // observers that move a test's clock).
  std::function<void()> before_wait;
};

// application/x-www-form-urlencoded: letters, digits and "*-._" kept, a
// space as "+", every other byte as %XX.
std::string form_url_encode(std::string_view text);

// base + "/api/trpc/vorn.computer.inUse?input=" and the encoded
// {"json":{"id":computer_id}}.
std::string hold_url(std::string_view base, std::string_view computer_id);

// The held rule for a 2xx answer: "screen" true, or else "windows" an array
// with an element, at result → data → json; every other shape is not held.
bool held_from_answer(const Json& answer);

// One cycle after its wait: nothing without an account or a computer id;
// else the request, and the answer stored, or the failure logged.
boost::asio::awaitable<void> held_poll_once(App& app, Session& session, const HoldContext& context);

// Every 3 s, the first after 3 s; never ends by itself (cancel it).
boost::asio::awaitable<void> held_poll(App& app, Session& session, HoldContext context = {});

}  // namespace zor::app::held
