#pragma once

// The driver bridge: how the device agent runs the embedded automation
// driver's tools. One bridge per process, built on first use; a bridge whose
// driver could not be created stays failed. Every call goes through one
// trusted driver session that the bridge binds itself ("vorn-computer-N")
// and renews 10 minutes before the driver's own lifetime (24 h) or idle
// limit (1 h) would end it, so the agent never names a session: every
// "session" member is stripped from the arguments.
//
// The driver's host operations are synchronous: a call blocks the request's
// own thread until the driver answers, without a time limit of its own and
// without cancellation. The slot lock covers the session bookkeeping
// (ending a due session, then binding its successor); the tool call itself
// runs outside it, so calls share the session concurrently.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "common/json.h"
#include "driver/sdk/mcp/tool_list_bytes.h"
#include "infra/device-agent/shared/error.h"
#include "infra/device-agent/shared/driver_bridge/driver_host.h"

namespace zor::infra::device_agent::shared {

// The options the embedded driver is created with: the standard mode only,
// sessions of at most 86400 s and 3600 s idle, no manifests, unrestricted
// mode not acknowledged, no compatibility flag.
driver::sdk::EmbeddedDriverOptions bridge_driver_options();
// The client kind the driver is created with.
inline constexpr driver::sdk::ClientKind kBridgeClientKind = driver::sdk::ClientKind::unknown;

// The session options of bind number `number`: "vorn-computer-<number>",
// standard mode, ttl 86400 s, idle ttl 3600 s, no manifests.
driver::sdk::TrustedSessionOptions bridge_session_options(std::uint64_t number);

// A session is due when its age plus 600 s reaches 86400 s, or its idle
// time plus 600 s reaches 3600 s.
inline constexpr std::chrono::seconds kSessionLifetime{86400};
inline constexpr std::chrono::seconds kSessionIdleLimit{3600};
inline constexpr std::chrono::seconds kSessionRenewalMargin{600};

class DriverBridge {
 public:
  // A bridge over a created driver; sessions are timed on `clock`.
  DriverBridge(std::shared_ptr<HostDriver> driver, const Clock& clock) : driver_(std::move(driver)), clock_(&clock) {}
  // A failed bridge holding the failure's text.
  explicit DriverBridge(std::string failure) : failure_(std::move(failure)) {}
  DriverBridge(const DriverBridge&) = delete;
  DriverBridge& operator=(const DriverBridge&) = delete;

  const std::optional<std::string>& failure() const { return failure_; }
  // The created driver; null for a failed bridge.
  HostDriver* driver() const { return driver_.get(); }

  // The session one call runs in (steps 1 to 4 of a call): under the slot
  // lock, a due session is taken out and ended (its outcome ignored), then
  // an empty slot is filled by a new bind. The caller holds the handle for
  // the length of its call.
  // `label`, when given, receives the session's public label.
  std::expected<std::shared_ptr<HostSession>, driver::sdk::SdkError> session_for_call(std::string* label = nullptr);

  // The read-only hints of the driver's tools, kept from the first
  // successful tools list for the life of the bridge (none before). When
  // two first lookups race, the table kept first stays.
  using HintTable = std::map<std::string, bool, std::less<>>;
  std::optional<HintTable> hints() const;
  void keep_hints(HintTable table);

  // The "/mcp" tools/list result as its answer writes it, kept per driver
  // listing (`mcp_tools_list_result_bytes`).
  driver::sdk::mcp::ToolListBytes& tools_list_bytes() { return tools_list_bytes_; }

 private:
  struct Slot {
    std::shared_ptr<HostSession> session;
    std::string label;
    Clock::Steady created;
    Clock::Steady last_used;
  };

  std::shared_ptr<HostDriver> driver_;
  const Clock* clock_ = nullptr;
  std::optional<std::string> failure_;

  std::mutex slot_mutex_;
  std::optional<Slot> slot_;  // guarded by slot_mutex_
  // The number of the last session bound; the first is 1.
  std::atomic<std::uint64_t> labels_{0};

  mutable std::mutex hints_mutex_;
  std::optional<HintTable> hints_;  // guarded by hints_mutex_

  driver::sdk::mcp::ToolListBytes tools_list_bytes_;
};

// Builds a bridge: creates the embedded driver with the bridge's options
// and client kind. A creation failure makes the bridge failed with
// "zor's driver: " and the SDK error's text.
std::shared_ptr<DriverBridge> start_driver_bridge(const CreateEmbeddedDriver& create, const Clock& clock);

// What the process's bridge is built with: the driver's creation and the
// clock its sessions are timed on. Without an installation, the SDK's
// embedded driver over the process's C entries (`sdk_driver_host`) on the
// system clock. Only a call made before the bridge is first built counts;
// answers whether it did.
bool install_driver_host(CreateEmbeddedDriver create, Clock& clock);

// The process's bridge, built on first use behind a once-only guard (a
// caller that arrives while it is built waits for it). A failed bridge
// answers every caller ZorDriver with its failure text.
std::expected<std::shared_ptr<DriverBridge>, AgentError> driver_bridge_get();

// The same for a bridge in hand.
std::expected<std::shared_ptr<DriverBridge>, AgentError> bridge_or_failure(std::shared_ptr<DriverBridge> bridge);

// Removes every member named "session" at any depth (arrays included); the
// object's last member takes the removed member's place.
void strip_session_arguments(Json& arguments);

// The result when the driver's raw result text is not JSON: {"content":
// [{"type": "text", "text"}, {"type": "image", "mimeType", "data"}...],
// "isError"}.
Json driver_result_fallback_json(const DriverCallOutput& output);

// A tool error (an argument problem) is BadRequest with its message alone;
// every other SDK error is ZorDriver with the error's display text.
AgentError driver_error_to_agent_error(const driver::sdk::SdkError& error);

// Runs one tool through the bridge's session: the arguments are stripped of
// "session" members and sent as JSON text (the agent cursor tools, whose
// answer is about the session they name, are refused instead when their
// top-level "session" names another session than the bridge's: the
// driver's permission_denied refusal "public session substitution does not
// match the bound authorization context", nothing called); the raw result text is the answer
// when it reads as JSON, else the fallback object. A tool that reports an
// error is a successful call carrying the flag.
std::expected<Json, AgentError> driver_call_tool_blocking(DriverBridge& bridge, std::string_view tool,
                                                          Json arguments);

// The same for arguments that carry a secret (a vault fill's value): the
// arguments and the text the driver is handed are the caller's, `text`
// made from `arguments`; once the driver answered (or failed), every text
// of both is overwritten with zeros in place.
std::expected<Json, AgentError> driver_call_tool_with_secret(DriverBridge& bridge, std::string_view tool,
                                                             Json& arguments, std::string& text);

}  // namespace zor::infra::device_agent::shared
