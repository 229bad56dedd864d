#pragma once

// The tools of `zor mcp`: the embedded driver's whole tool list, and calls
// through one trusted session bound for the stdio connection. Nothing is
// withheld here: the session, recording and browser tools the device
// agent's "/mcp" keeps to itself are the driver's own, and the pipe belongs
// to the person who started the program.
//
// The session's label is "mcp-stdio-<n>" (n from 1), which the driver
// reads as an mcp_stdio session of an "mcp" client; a session the client
// ended with end_session is replaced by the next number at the next call.
// The driver is created with the permission mode, capability manifest and
// policies of the launching environment (ZOR_DRIVER_PERMISSION_MODE with
// its approval switch, ZOR_DRIVER_CAPABILITY_MANIFEST_FILE or its older
// name, the policy files the runtime reads itself).

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "common/json.h"
#include "driver/core/home/environment.h"
#include "driver/sdk/bound_session.h"
#include "driver/sdk/embedded_driver.h"
#include "driver/sdk/error.h"
#include "driver/sdk/mcp/surface.h"
#include "driver/sdk/mcp/tool_list_bytes.h"
#include "driver/sdk/session_options.h"

namespace zor::driver::sdk::mcp {

inline constexpr std::string_view kStdioSessionPrefix = "mcp-stdio-";
inline constexpr std::uint64_t kStdioSessionTtlSeconds = 86400;
inline constexpr std::uint64_t kStdioSessionIdleTtlSeconds = 3600;
inline constexpr std::chrono::milliseconds kEndRetryPause{50};

// What the driver and its session are made with, from `environment`; the
// environment's refusal text when its mode cannot be used.
struct StdioDriverPlan {
  EmbeddedDriverOptions driver;
  TrustedSessionOptions session;  // its label set per bind
};
std::expected<StdioDriverPlan, std::string> stdio_driver_plan(const core::home::Environment& environment);

class EmbeddedMcpHost final : public McpToolHost {
 public:
  // A host over a driver in hand.
  EmbeddedMcpHost(std::shared_ptr<DriverBackend> backend, TrustedSessionOptions session);
  // A host whose driver could not be made: tools/list and tools/call answer
  // -32603 with `failure`.
  explicit EmbeddedMcpHost(std::string failure);

  std::expected<Json, McpFailure> list_tools() override;
  std::expected<Json, McpFailure> call_tool(std::string_view name, const Json& arguments,
                                            std::stop_token stop) override;
  // Kept per driver listing (`ToolListBytes`).
  std::expected<std::shared_ptr<const std::string>, McpFailure> tools_list_result_line() override;

  // Ends the current session through the driver's end_session (the end of
  // input); nothing when none is bound. An end the driver defers (an action
  // of a stopped call still finishing) is asked again every
  // kEndRetryPause until `until`. Answers the last failure's text, if any.
  std::optional<std::string> end(Clock& clock, Clock::Steady until);

  // The label of the session bound now, if any.
  std::optional<std::string> session_label() const;

 private:
  std::expected<std::shared_ptr<BoundSession>, SdkError> session_for_call();
  void forget_session(const std::shared_ptr<BoundSession>& ended);

  std::shared_ptr<DriverBackend> backend_;
  TrustedSessionOptions session_options_;
  std::optional<std::string> failure_;
  ToolListBytes list_bytes_;

  mutable std::mutex mutex_;
  std::shared_ptr<BoundSession> session_;  // guarded by mutex_
  std::string label_;                      // guarded by mutex_
  std::uint64_t binds_ = 0;                // guarded by mutex_
};

// Creates the embedded driver over `entries` with the environment's plan;
// a host that refuses every tool with the failure's text when it cannot.
std::unique_ptr<EmbeddedMcpHost> make_embedded_mcp_host(const HostRuntimeEntries& entries,
                                                        const core::home::Environment& environment);

}  // namespace zor::driver::sdk::mcp
