#pragma once

// A remote driver behind a carrier the host supplies: the host-facing
// `RemoteCarrier` interface, the request and response records, the one
// remote request with its checks, and the guard that cancels a request its
// caller gave up on.
//
// Every carrier operation is synchronous and takes a stop token; a carrier
// accepts concurrent calls. A request's exchange runs on the SDK's blocking
// pool and the caller waits with its stop token: one that gives up returns
// at once while the armed guard sends "cancel" for the request id on a
// detached thread of its own, which nothing waits for and nothing drops
// (the SDK has no async runtime whose end could drop it).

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
#include "driver/sdk/blocking_pool.h"
#include "driver/sdk/carriers.h"
#include "driver/sdk/error.h"

namespace zor::driver::sdk::remote {

inline constexpr std::uint32_t kRemoteEnvelopeVersion = 1;
inline constexpr std::uint64_t kRemoteDeadlineMs = 120'000;
inline constexpr std::string_view kRemoteRequestFailedText = "remote Driver request failed";
inline constexpr std::string_view kRemoteCompletionUnknownText = "remote completion is unknown";

struct RemoteCapabilities {
  std::uint32_t min_envelope_version = 0;
  std::uint32_t max_envelope_version = 0;
  bool supports_cancellation = false;
};

struct RemoteRequest {
  std::uint64_t deadline_unix_ms = 0;
  std::string request_id;  // a version-4 UUID, lower case, 36 characters
  std::string operation;
  std::optional<std::string> name;
  Json arguments;
  std::uint32_t envelope_version = kRemoteEnvelopeVersion;
};

struct RemoteResponse {
  std::string request_id;
  std::optional<std::string> error;
  std::optional<std::string> code;
  std::optional<Json> result;
  std::uint32_t envelope_version = kRemoteEnvelopeVersion;
  bool ok = false;
  bool completion_known = true;
};

class RemoteCarrier {
 public:
  virtual ~RemoteCarrier() = default;
  virtual std::expected<RemoteCapabilities, std::string> capabilities(std::stop_token stop) = 0;
  virtual std::expected<RemoteResponse, std::string> request(RemoteRequest request, std::stop_token stop) = 0;
  // The carrier's third operation; nothing in this system calls it.
  virtual void reserved() {}
  // Releases the carrier when its remote session is closed.
  virtual void release() = 0;
  // Asks the remote to abandon the request; the outcome is of no interest.
  virtual void cancel(std::string request_id) = 0;
};

// Armed when a request is handed to the carrier, disarmed by any response.
// Dropped while armed it sends "cancel" with the request id in the
// background and returns at once; it fires at most once.
class RemoteCancelGuard {
 public:
  RemoteCancelGuard() = default;
  RemoteCancelGuard(const RemoteCancelGuard&) = delete;
  RemoteCancelGuard& operator=(const RemoteCancelGuard&) = delete;
  ~RemoteCancelGuard() { fire(); }

  void arm(std::string request_id, std::shared_ptr<RemoteCarrier> carrier);
  void disarm();
  bool armed() const;
  // Sends the cancel now when armed (the guard is disarmed afterwards).
  void fire() noexcept;

 private:
  mutable std::mutex mutex_;
  std::optional<std::pair<std::string, std::shared_ptr<RemoteCarrier>>> pair_;
};

struct RemoteRequestOptions {
  const Clock* clock = nullptr;  // the system clock when null (its wall time)
  BlockingSpawner spawner;       // the process's blocking pool when empty
};

// The wall-clock deadline of a request sent at `wall`: milliseconds since
// the Unix epoch (0 before it) + 120,000.
std::uint64_t remote_deadline_unix_ms(Clock::System wall);

// One remote request: capabilities (asked each time), the envelope range and
// cancellation checked, a fresh request id, the exchange, the identity and
// completion checks, and the fallback texts.
std::expected<Json, SdkError> remote_request(const std::shared_ptr<RemoteCarrier>& carrier, std::string_view operation,
                                             std::optional<std::string> name, Json arguments, std::stop_token stop,
                                             const RemoteRequestOptions& options = {});

// What bound sessions and the tool listing call for a remote backend.
class RemoteCarrierSession final : public RemoteSessionCarrier {
 public:
  explicit RemoteCarrierSession(std::shared_ptr<RemoteCarrier> carrier, RemoteRequestOptions options = {})
      : carrier_(std::move(carrier)), options_(std::move(options)) {}
  std::expected<Json, SdkError> request(std::string_view operation, std::optional<std::string> name, Json arguments,
                                        std::stop_token stop) override {
    return remote_request(carrier_, operation, std::move(name), std::move(arguments), std::move(stop), options_);
  }
  void release() override { carrier_->release(); }

 private:
  std::shared_ptr<RemoteCarrier> carrier_;
  RemoteRequestOptions options_;
};

}  // namespace zor::driver::sdk::remote
