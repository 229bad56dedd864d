#pragma once

// The SDK's carrier to a driver daemon: the daemon client of `carriers.h`
// (one-shot requests, the metadata handshake, the trusted-service bind)
// and the trusted service connection, a dedicated pipe on which a trusted
// session begins, runs its requests one at a time and is resumed on a fresh
// pipe after an exchange broke.
//
// The records, their writer and strict reader and the one-shot exchange are
// the core's (`driver/core/daemon/records.h`, `exchange.h`); the pipe is
// `pipe_client.h`'s (a Unix domain socket in a folder only this user can
// enter, the server's credentials checked before anything is sent, bounded
// replies, bytes after a reply's line feed kept for the next reply).
//
// Every exchange runs on the SDK's blocking pool (`blocking_pool.h`); the
// caller waits with its stop token, and one that gives up gets the
// cancellation error at once while the exchange runs to its end.
//
// Locks: a connection's one lock is held for a whole request, through
// every resumption attempt and the wait for the reply. In the worst case
// that is 21 resumption attempts (each a connect of up to 3 s and an
// exchange of up to 150 s, 10 ms apart) and the request's own 150 s, about
// 56 minutes; the session's other requests queue behind it.

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "common/json.h"
#include "driver/core/daemon/exchange.h"
#include "driver/core/daemon/pipe_client.h"
#include "driver/core/daemon/records.h"
#include "driver/sdk/blocking_pool.h"
#include "driver/sdk/carriers.h"
#include "driver/sdk/error.h"
#include "driver/sdk/session_options.h"

namespace zor::driver::sdk {

inline constexpr std::string_view kTrustedServiceRequest = "trusted service request";
inline constexpr std::string_view kTrustedSessionResume = "trusted session resume";
inline constexpr std::string_view kResumeUnavailableMarker = "unavailable or already used";
inline constexpr int kResumeAttempts = 21;

// How the carrier reaches its daemon; the defaults are the host's.
struct DaemonCarrierOptions {
  // Where the pipes' sockets live; this user's folder when unset.
  std::optional<std::string> socket_folder;
  Clock* clock = nullptr;  // the system clock when null
  core::daemon::PeerCheck peer_check;  // `same_user_peer` when empty
  std::size_t max_response_bytes = core::daemon::kDefaultMaxResponseBytes;
  core::daemon::PipeTimeSlices slices;
  std::chrono::nanoseconds connect_poll_interval = std::chrono::milliseconds(50);
  std::chrono::nanoseconds connect_timeout = std::chrono::seconds(3);
  // The pause between two resumption attempts refused as unavailable.
  std::chrono::nanoseconds resume_pause = std::chrono::milliseconds(10);
  BlockingSpawner spawner;  // the process's blocking pool when empty
};

// The text of a failed exchange for the operation `operation` ("trusted
// service request" or "trusted session resume"): "write O: …", "read reply
// to O: …", "timed out after 150s waiting for the reply to O" (always the
// fixed limit), "trusted service closed the connection during O".
std::string describe_transport_failure(const core::daemon::PipeRequestError& failure, std::string_view operation);

// One request on an open connection: the envelope written compactly and
// handed to the pipe with a deadline of now + 150 s; the reply line, or the
// pipe's failure (a request that cannot be written is a write failure and
// nothing is sent). A reply the daemon ended the stream after without a
// line feed is returned as it came, for the reader to judge.
std::expected<std::string, core::daemon::PipeRequestError> sdk_call_envelope(core::daemon::PipeConnection& pipe,
                                                                            const DaemonRequest& request,
                                                                            const Clock& clock);

// The reply line read strictly (see `read_daemon_response`); the reader's
// message names the line and column of the fault.
std::expected<DaemonResponse, std::string> parse_daemon_response(std::string_view line);

// The trusted service connection over a daemon pipe.
class DaemonTrustedServiceConnection final : public TrustedServiceConnection,
                                             public std::enable_shared_from_this<DaemonTrustedServiceConnection> {
 public:
  DaemonTrustedServiceConnection(std::string endpoint, DaemonCarrierOptions options,
                                 core::daemon::PipeConnection pipe);
  ~DaemonTrustedServiceConnection() override;

  // On the blocking pool; see `call_now`.
  std::expected<Json, SdkError> call(DaemonRequest request, std::stop_token stop) override;
  void mark_needs_resume() override;
  // Ends the daemon session ("trusted_session_end") under the lock,
  // resuming first when needed (a failed resumption sends nothing), drops
  // the reply or failure and sets `needs_resume`. Runs on the calling
  // thread to its end.
  void end() override;

  // One request under the lock, resuming first when needed, on the calling
  // thread: the reply's result (null when none) or the error.
  std::expected<Json, SdkError> call_now(DaemonRequest request);

  const std::string& endpoint() const { return endpoint_; }
  // For tests: the current credential and flag, read under the lock.
  std::string resume_credential() const;
  bool needs_resume() const;

 private:
  friend std::expected<std::shared_ptr<TrustedServiceConnection>, SdkError> bind_daemon_trusted_session(
      std::string_view, ClientKind, TrustedSessionOptions, const DaemonCarrierOptions&);
  std::expected<Json, SdkError> call_locked(const DaemonRequest& request);
  std::expected<void, SdkError> resume_locked();

  const std::string endpoint_;
  const DaemonCarrierOptions options_;
  mutable std::mutex mutex_;
  std::optional<core::daemon::PipeConnection> pipe_;
  std::string resume_credential_;
  bool needs_resume_ = false;
};

// Opens a pipe to the daemon at `endpoint` with the connect policy (every
// failure retried every 50 ms for 3 s): `DaemonTransport` {endpoint,
// "connect trusted service session: " + the system's text} on failure.
std::expected<core::daemon::PipeConnection, SdkError> connect_trusted_service(std::string_view endpoint,
                                                                              const DaemonCarrierOptions& options);

// The bind, on the calling thread: metadata, compatibility, connect, begin
// with the options and the client kind, a non-empty credential required.
std::expected<std::shared_ptr<TrustedServiceConnection>, SdkError> bind_daemon_trusted_session(
    std::string_view endpoint, ClientKind client_kind, TrustedSessionOptions options,
    const DaemonCarrierOptions& carrier = {});

// The daemon client over the pipe; each operation runs on the blocking pool.
class PipeDaemonClient final : public DaemonClient {
 public:
  explicit PipeDaemonClient(DaemonCarrierOptions options = {}) : options_(std::move(options)) {}

  std::expected<DaemonResponse, std::string> send_request(std::string_view pipe_path, const DaemonRequest& request,
                                                          std::stop_token stop) override;
  std::expected<DaemonMetadata, std::string> query_metadata(std::string_view pipe_path,
                                                            std::stop_token stop) override;
  std::expected<std::shared_ptr<TrustedServiceConnection>, SdkError> bind_trusted_session(
      std::string_view pipe_path, ClientKind client_kind, TrustedSessionOptions options,
      std::stop_token stop) override;

 private:
  core::daemon::DaemonExchangeOptions exchange_options() const;

  DaemonCarrierOptions options_;
};

}  // namespace zor::driver::sdk
