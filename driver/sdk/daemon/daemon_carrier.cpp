#include "driver/sdk/daemon/daemon_carrier.h"

#include <fmt/format.h>

#include "driver/core/home/environment.h"
#include "driver/core/home/paths.h"

namespace zor::driver::sdk {

namespace daemon = core::daemon;

namespace {

std::unexpected<SdkError> carrier_error(SdkError::Value value) { return std::unexpected(SdkError{std::move(value)}); }

Clock& carrier_clock(const DaemonCarrierOptions& options) {
  return options.clock != nullptr ? *options.clock : system_clock();
}

std::string carrier_socket_folder(const DaemonCarrierOptions& options) {
  if (options.socket_folder) return *options.socket_folder;
  return daemon::daemon_socket_folder(
      core::home::host_path_rules(core::home::process_environment(), core::home::current_host_account()));
}

// The credential of a begin or resume result: a non-empty string member.
std::optional<std::string> credential_of(const Json& result) {
  if (!result.is_object()) return std::nullopt;
  const auto found = result.find("resume_credential");
  if (found == result.end() || !found->is_string()) return std::nullopt;
  std::string credential = found->get<std::string>();
  if (credential.empty()) return std::nullopt;
  return credential;
}

}  // namespace

std::string describe_transport_failure(const daemon::PipeRequestError& failure, std::string_view operation) {
  using Kind = daemon::PipeRequestErrorKind;
  const auto system_text = [&] {
    return failure.io ? daemon::io_error_text(*failure.io) : daemon::pipe_request_error_text(failure);
  };
  switch (failure.kind) {
    case Kind::write_failed: return fmt::format("write {}: {}", operation, system_text());
    case Kind::timed_out:
      return fmt::format("timed out after {}s waiting for the reply to {}", daemon::kDaemonRequestTimeout.count(),
                         operation);
    case Kind::closed:
    case Kind::unterminated: return fmt::format("trusted service closed the connection during {}", operation);
    case Kind::read_failed:
    case Kind::too_large:
    case Kind::cancelled: break;
  }
  return fmt::format("read reply to {}: {}", operation, system_text());
}

std::expected<std::string, daemon::PipeRequestError> sdk_call_envelope(daemon::PipeConnection& pipe,
                                                                      const DaemonRequest& request,
                                                                      const Clock& clock) {
  auto text = daemon::daemon_request_text(request);
  if (!text) {
    return std::unexpected(daemon::PipeRequestError{
        daemon::PipeRequestErrorKind::write_failed,
        daemon::IoError{daemon::IoErrorKind::invalid_data, std::move(text.error()), std::nullopt}, 0, {}});
  }
  const Clock::Steady deadline = clock.now() + daemon::kDaemonRequestTimeout;
  auto reply = pipe.request(*text, deadline, {});
  if (!reply && reply.error().kind == daemon::PipeRequestErrorKind::unterminated) {
    // What came before the end of the stream is the reply; the reader
    // judges it.
    return std::move(reply.error().partial);
  }
  return reply;
}

std::expected<DaemonResponse, std::string> parse_daemon_response(std::string_view line) {
  return daemon::read_daemon_response(line);
}

// ---- Connecting ------------------------------------------------------------------

std::expected<daemon::PipeConnection, SdkError> connect_trusted_service(std::string_view endpoint,
                                                                        const DaemonCarrierOptions& options) {
  const auto failed = [&](const daemon::IoError& error) {
    return carrier_error(SdkError::DaemonTransport{
        std::string(endpoint), "connect trusted service session: " + daemon::io_error_text(error)});
  };
  auto path = daemon::daemon_socket_path(endpoint, carrier_socket_folder(options));
  if (!path) return failed(path.error());
  daemon::PipeConnectOptions connect;
  connect.poll_interval = options.connect_poll_interval;
  connect.timeout = options.connect_timeout;
  connect.fail_fast = false;
  connect.clock = &carrier_clock(options);
  connect.peer_check = options.peer_check;
  connect.max_response_bytes = options.max_response_bytes;
  connect.slices = options.slices;
  auto pipe = daemon::ipc_pipe_connect(*path, connect);
  if (!pipe) return failed(pipe.error());
  return std::move(*pipe);
}

// ---- The connection -----------------------------------------------------------------

DaemonTrustedServiceConnection::DaemonTrustedServiceConnection(std::string endpoint, DaemonCarrierOptions options,
                                                               daemon::PipeConnection pipe)
    : endpoint_(std::move(endpoint)), options_(std::move(options)), pipe_(std::move(pipe)) {}

DaemonTrustedServiceConnection::~DaemonTrustedServiceConnection() {
  // Marked as a close would; the pipe closes with the members.
  needs_resume_ = true;
}

std::string DaemonTrustedServiceConnection::resume_credential() const {
  std::lock_guard lock(mutex_);
  return resume_credential_;
}

bool DaemonTrustedServiceConnection::needs_resume() const {
  std::lock_guard lock(mutex_);
  return needs_resume_;
}

void DaemonTrustedServiceConnection::mark_needs_resume() {
  std::lock_guard lock(mutex_);
  needs_resume_ = true;
}

std::expected<Json, SdkError> DaemonTrustedServiceConnection::call(DaemonRequest request, std::stop_token stop) {
  std::string operation = request.name.value_or(request.method);
  std::shared_ptr<DaemonTrustedServiceConnection> self = shared_from_this();
  return run_blocking<std::expected<Json, SdkError>>(
      [self, request = std::move(request)]() mutable { return self->call_now(std::move(request)); }, std::move(stop),
      [&]() -> std::expected<Json, SdkError> { return std::unexpected(sdk_cancelled_error(operation)); },
      options_.spawner);
}

std::expected<Json, SdkError> DaemonTrustedServiceConnection::call_now(DaemonRequest request) {
  std::lock_guard lock(mutex_);
  return call_locked(request);
}

std::expected<Json, SdkError> DaemonTrustedServiceConnection::call_locked(const DaemonRequest& request) {
  if (needs_resume_) {
    if (auto resumed = resume_locked(); !resumed) return std::unexpected(std::move(resumed.error()));
  }
  const bool tool_call = request.method == "trusted_session_call";
  const auto broken = [&](std::string text, bool transport) -> std::unexpected<SdkError> {
    needs_resume_ = true;
    if (tool_call) return carrier_error(SdkError::Interrupted{std::move(text), ActionCompletion::unknown});
    if (transport) return carrier_error(SdkError::DaemonTransport{endpoint_, std::move(text)});
    return carrier_error(SdkError::InvalidDaemonResponse{std::move(text)});
  };
  if (!pipe_) {
    return broken(describe_transport_failure({daemon::PipeRequestErrorKind::closed, std::nullopt, 0, {}},
                                             kTrustedServiceRequest),
                  true);
  }
  auto line = sdk_call_envelope(*pipe_, request, carrier_clock(options_));
  if (!line) return broken(describe_transport_failure(line.error(), kTrustedServiceRequest), true);
  auto reply = parse_daemon_response(*line);
  if (!reply) return broken("parse trusted service response: " + reply.error(), false);
  if (reply->ok) return reply->result ? std::move(*reply->result) : Json(nullptr);
  return carrier_error(SdkError::Failed{
      request.name.value_or(request.method), reply->error.value_or("trusted service request failed"),
      reply->exit_code ? std::to_string(*reply->exit_code) : std::string()});
}

std::expected<void, SdkError> DaemonTrustedServiceConnection::resume_locked() {
  if (resume_credential_.empty()) return carrier_error(SdkError::ShutDown{});
  const std::string credential = resume_credential_;
  for (int attempt = 0; attempt < kResumeAttempts; ++attempt) {
    auto fresh = connect_trusted_service(endpoint_, options_);
    if (!fresh) return std::unexpected(std::move(fresh.error()));
    // The old pipe closes here; the new one starts with an empty buffer.
    pipe_ = std::move(*fresh);

    DaemonRequest request;
    request.method = "trusted_session_resume";
    request.args = Json{{"resume_credential", credential}};
    auto line = sdk_call_envelope(*pipe_, request, carrier_clock(options_));
    if (!line) {
      return carrier_error(
          SdkError::DaemonTransport{endpoint_, describe_transport_failure(line.error(), kTrustedSessionResume)});
    }
    auto reply = parse_daemon_response(*line);
    if (!reply) {
      return carrier_error(SdkError::InvalidDaemonResponse{"parse trusted session resume response: " + reply.error()});
    }
    if (!reply->ok) {
      std::string refusal = reply->error.value_or("trusted session resume failed");
      if (refusal.find(kResumeUnavailableMarker) != std::string::npos && attempt + 1 < kResumeAttempts) {
        carrier_clock(options_).sleep_for(options_.resume_pause);
        continue;
      }
      resume_credential_.clear();
      return carrier_error(SdkError::DaemonTransport{endpoint_, std::move(refusal)});
    }
    auto rotated = reply->result ? credential_of(*reply->result) : std::nullopt;
    if (!rotated) {
      return carrier_error(SdkError::InvalidDaemonResponse{"trusted session resume omitted rotated credential"});
    }
    resume_credential_ = std::move(*rotated);
    needs_resume_ = false;
    return {};
  }
  return carrier_error(SdkError::ShutDown{});  // not reached: the last refusal returns above
}

void DaemonTrustedServiceConnection::end() {
  std::lock_guard lock(mutex_);
  if (needs_resume_ && !resume_locked()) return;  // nothing is sent; the flag stays set
  DaemonRequest request;
  request.method = "trusted_session_end";
  if (pipe_) (void)sdk_call_envelope(*pipe_, request, carrier_clock(options_));
  needs_resume_ = true;
}

// ---- The bind ----------------------------------------------------------------------------

std::expected<std::shared_ptr<TrustedServiceConnection>, SdkError> bind_daemon_trusted_session(
    std::string_view endpoint, ClientKind client_kind, TrustedSessionOptions options,
    const DaemonCarrierOptions& carrier) {
  daemon::DaemonExchangeOptions exchange;
  exchange.socket_folder = carrier.socket_folder;
  exchange.clock = carrier.clock;
  exchange.peer_check = carrier.peer_check;
  exchange.max_response_bytes = carrier.max_response_bytes;
  exchange.slices = carrier.slices;
  exchange.connect_poll_interval = carrier.connect_poll_interval;
  exchange.connect_timeout = carrier.connect_timeout;
  auto metadata = daemon::request_daemon_metadata(endpoint, exchange);
  if (!metadata) {
    return carrier_error(
        SdkError::DaemonTransport{std::string(endpoint), "read service compatibility metadata: " + metadata.error()});
  }
  if (auto compatible = check_daemon_compatibility(*metadata); !compatible) {
    return std::unexpected(std::move(compatible.error()));
  }
  auto pipe = connect_trusted_service(endpoint, carrier);
  if (!pipe) return std::unexpected(std::move(pipe.error()));
  // From here on, a failure drops the connection, which closes the pipe.
  auto connection = std::make_shared<DaemonTrustedServiceConnection>(std::string(endpoint), carrier, std::move(*pipe));

  Json arguments = trusted_session_options_to_json(options);
  try {
    (void)arguments.dump(-1, ' ', false, Json::error_handler_t::strict);
  } catch (const std::exception& e) {
    return carrier_error(SdkError::InvalidDaemonResponse{std::string("serialize trusted service session options: ") +
                                                         e.what()});
  }
  DaemonRequest begin;
  begin.method = "trusted_session_begin";
  begin.args = std::move(arguments);
  begin.client_kind = client_kind;
  std::lock_guard lock(connection->mutex_);
  auto result = connection->call_locked(begin);
  if (!result) return std::unexpected(std::move(result.error()));
  auto credential = credential_of(*result);
  if (!credential) {
    return carrier_error(SdkError::InvalidDaemonResponse{"trusted service bind omitted resume credential"});
  }
  connection->resume_credential_ = std::move(*credential);
  return connection;
}

// ---- The client ----------------------------------------------------------------------------

daemon::DaemonExchangeOptions PipeDaemonClient::exchange_options() const {
  daemon::DaemonExchangeOptions exchange;
  exchange.socket_folder = options_.socket_folder;
  exchange.clock = options_.clock;
  exchange.peer_check = options_.peer_check;
  exchange.max_response_bytes = options_.max_response_bytes;
  exchange.slices = options_.slices;
  exchange.connect_poll_interval = options_.connect_poll_interval;
  exchange.connect_timeout = options_.connect_timeout;
  return exchange;
}

std::expected<DaemonResponse, std::string> PipeDaemonClient::send_request(std::string_view pipe_path,
                                                                          const DaemonRequest& request,
                                                                          std::stop_token stop) {
  using Outcome = std::expected<DaemonResponse, std::string>;
  return run_blocking<Outcome>(
      [path = std::string(pipe_path), request, exchange = exchange_options()] {
        return daemon::daemon_request(path, request, exchange);
      },
      std::move(stop), [&] { return Outcome(std::unexpect, sdk_cancelled_text(request.method)); }, options_.spawner);
}

std::expected<DaemonMetadata, std::string> PipeDaemonClient::query_metadata(std::string_view pipe_path,
                                                                            std::stop_token stop) {
  using Outcome = std::expected<DaemonMetadata, std::string>;
  return run_blocking<Outcome>(
      [path = std::string(pipe_path), exchange = exchange_options()] {
        return daemon::request_daemon_metadata(path, exchange);
      },
      std::move(stop), [] { return Outcome(std::unexpect, sdk_cancelled_text("metadata")); }, options_.spawner);
}

std::expected<std::shared_ptr<TrustedServiceConnection>, SdkError> PipeDaemonClient::bind_trusted_session(
    std::string_view pipe_path, ClientKind client_kind, TrustedSessionOptions options, std::stop_token stop) {
  using Outcome = std::expected<std::shared_ptr<TrustedServiceConnection>, SdkError>;
  return run_blocking<Outcome>(
      [path = std::string(pipe_path), client_kind, options = std::move(options), carrier = options_]() mutable {
        return bind_daemon_trusted_session(path, client_kind, std::move(options), carrier);
      },
      std::move(stop), [] { return Outcome(std::unexpect, sdk_cancelled_error("trusted_session_begin")); },
      options_.spawner);
}

}  // namespace zor::driver::sdk
