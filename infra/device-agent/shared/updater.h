#pragma once

// The agent's view of the application's updater: the version it runs, the
// version it is offered, and the update itself. A computer that updates with
// its system image has none.

#include <expected>
#include <optional>
#include <stop_token>
#include <string>

namespace zor::infra::device_agent::shared {

class AgentUpdater {
 public:
  virtual ~AgentUpdater() = default;
  virtual std::string version() const = 0;
  // The newer version on offer, if any.
  virtual std::optional<std::string> offered_version() const = 0;
  // Updates from the feed (none: the usual one); the done text, or the
  // refusal's text. Waits no longer than `stop` (the caller has gone).
  virtual std::expected<std::string, std::string> update(const std::optional<std::string>& feed,
                                                         std::stop_token stop) = 0;
};

}  // namespace zor::infra::device_agent::shared
