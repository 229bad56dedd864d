#pragma once

// What the SDK's session operations use of the three carriers that live in
// another process: a driver daemon behind its named pipe, the private worker
// child process and a remote driver behind a host-supplied carrier. Only the
// shapes are here; each carrier's protocol (envelopes, pipes, resumption,
// request identity, cancellation) belongs to its own implementation of these
// interfaces.
//
// Every operation is synchronous. Those that wait on another process take
// the caller's stop token and bound their own waits; the releases and ends
// report nothing and never throw.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "common/json.h"
#include "driver/core/daemon/records.h"
#include "driver/sdk/error.h"
#include "driver/sdk/session_options.h"

namespace zor::driver::sdk {

// ---- The driver daemon --------------------------------------------------------

// The daemon's records: a request, its reply and the metadata handshake's
// record (see driver/core/daemon/records.h).
using core::daemon::DaemonMetadata;
using core::daemon::DaemonRequest;
using core::daemon::DaemonResponse;
using core::daemon::ObservationOrigin;
using core::daemon::observation_origin_name;

inline constexpr std::string_view kSdkContractVersion = "0.9.0";
inline constexpr std::string_view kSdkToolsListSchemaVersion = "1";
inline constexpr std::string_view kSdkCapabilityVersion = "1";
inline constexpr std::string_view kSdkMcpProtocolVersion = "2025-06-18";

// The four versions compared in that order, exactly; the first mismatch is
// an invalid response "incompatible daemon: " + "contract version " (or the
// others' names) + the daemon's value + " does not match SDK " + the SDK's.
std::expected<void, SdkError> check_daemon_compatibility(const DaemonMetadata& metadata);

// One trusted session on a daemon: a dedicated pipe connection that the
// implementation resumes on a fresh pipe when an exchange broke.
class TrustedServiceConnection {
 public:
  virtual ~TrustedServiceConnection() = default;
  // One request and its reply under the connection's lock, resuming first
  // when needed: the reply's result (null when it has none) or the error.
  virtual std::expected<Json, SdkError> call(DaemonRequest request, std::stop_token stop) = 0;
  // Sets the resume flag under the connection's lock; sends nothing.
  virtual void mark_needs_resume() = 0;
  // Ends the daemon session ("trusted_session_end", resuming first), reply
  // and failures ignored.
  virtual void end() = 0;
};

// The daemon client: one-shot requests on their own connection, the
// metadata handshake and the trusted-service bind.
class DaemonClient {
 public:
  virtual ~DaemonClient() = default;
  // Opens a connection, sends the one request, reads one reply and closes;
  // a failure is a text.
  virtual std::expected<DaemonResponse, std::string> send_request(std::string_view pipe_path,
                                                                  const DaemonRequest& request,
                                                                  std::stop_token stop) = 0;
  // The "metadata" request; a failure is a text.
  virtual std::expected<DaemonMetadata, std::string> query_metadata(std::string_view pipe_path,
                                                                    std::stop_token stop) = 0;
  // Checks the daemon, connects and begins a trusted session.
  virtual std::expected<std::shared_ptr<TrustedServiceConnection>, SdkError> bind_trusted_session(
      std::string_view pipe_path, ClientKind client_kind, TrustedSessionOptions options, std::stop_token stop) = 0;
};

// ---- The private worker -------------------------------------------------------

struct PrivateWorkerRequest {
  std::string operation;
  std::optional<std::string> name;
  Json arguments;
  std::optional<std::string> session_handle;
};

// The private worker child process, shared by every session on it.
class PrivateWorkerHandle {
 public:
  virtual ~PrivateWorkerHandle() = default;
  // One numbered request and its reply (120 seconds at most); `ShutDown`
  // once the worker is closed.
  virtual std::expected<Json, SdkError> call(PrivateWorkerRequest request, std::stop_token stop) = 0;
  // Asks the worker to close the session ("close_session"); the outcome is
  // discarded.
  virtual void close_session(std::string session_handle) = 0;
};

// ---- A remote driver ----------------------------------------------------------

// A remote driver as the session operations reach it: one request over the
// host's carrier (its envelope, identity check and cancellation on a stop
// are the carrier side's), and the carrier's release.
class RemoteSessionCarrier {
 public:
  virtual ~RemoteSessionCarrier() = default;
  virtual std::expected<Json, SdkError> request(std::string_view operation, std::optional<std::string> name,
                                                Json arguments, std::stop_token stop) = 0;
  // Runs the carrier's release to its end; the outcome is ignored.
  virtual void release() = 0;
};

}  // namespace zor::driver::sdk
