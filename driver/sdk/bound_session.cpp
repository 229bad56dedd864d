#include "driver/sdk/bound_session.h"

#include <exception>
#include <functional>
#include <system_error>
#include <thread>

#include "common/clock.h"
#include "common/json_text.h"
#include "driver/sdk/c_api/entries.h"
#include "driver/sdk/c_api/operation.h"

namespace zor::driver::sdk {

namespace {

std::unexpected<SdkError> bound_invalid_response(std::string text) {
  return std::unexpected(SdkError{SdkError::InvalidDaemonResponse{std::move(text)}});
}

std::unexpected<SdkError> bound_shut_down() { return std::unexpected(SdkError{SdkError::ShutDown{}}); }

const unsigned char* bound_bytes(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

// What a caught exception says.
std::string bound_exception_text() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

// Compact text of a value we send, refusing what has no JSON form (a string
// that is not UTF-8) instead of altering it.
std::expected<std::string, std::string> bound_write_json(const Json& value) {
  try {
    return value.dump(-1, ' ', false, Json::error_handler_t::strict);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

// Runs `work` on a thread nobody waits for; when the system refuses the
// thread, the work runs here instead, so a clean-up is never lost. Nothing
// escapes either way.
void bound_run_detached(std::function<void()> work) noexcept {
  auto task = std::make_shared<std::function<void()>>(std::move(work));
  try {
    std::thread([task] {
      try {
        (*task)();
      } catch (...) {
      }
    }).detach();
  } catch (...) {
    try {
      (*task)();
    } catch (...) {
    }
  }
}

// The remote release shared by the end and the implicit close: once, on
// its own thread, not waited for.
void bound_release_remote(RemoteSessionRecord& record) noexcept {
  if (record.closed.exchange(true)) return;
  std::shared_ptr<RemoteSessionCarrier> carrier = record.carrier;
  if (!carrier) return;
  bound_run_detached([carrier] { carrier->release(); });
}

// Gives the embedded session handle back under the cell's lock; the slot is
// left null.
void bound_give_back_embedded(EmbeddedSessionCell& cell) noexcept {
  try {
    std::lock_guard lock(cell.mutex);
    if (cell.handle != nullptr && cell.entries.destroy_session) cell.entries.destroy_session(&cell.handle);
    cell.handle = nullptr;
  } catch (...) {
  }
}

// ---- Calls ----------------------------------------------------------------------

// What the runtime answers a cancelled operation.
std::unexpected<SdkError> bound_cancelled(std::string_view tool) {
  auto cancelled = abi_status_to_sdk_error(kAbiCancelled, std::string(c_api::kOperationCancelledText), tool);
  return std::unexpected(std::move(cancelled.error()));
}

std::expected<Json, SdkError> bound_embedded_call(EmbeddedSessionCell& cell, std::string_view tool,
                                                  const Json& arguments, std::stop_token stop) {
  auto text = bound_write_json(arguments);
  if (!text) {
    return bound_invalid_response("serialize " + std::string(tool) + " session ABI arguments: " + text.error());
  }

  // The channel exists before the entry runs: the completion may come before
  // the entry returns.
  AbiOperation* operation = nullptr;
  AbiBuffer error{};
  AbiStatus status = kAbiOk;
  std::optional<c_api::AbiCompletionReceiver> receiver;
  {
    std::lock_guard lock(cell.mutex);
    if (cell.handle == nullptr) return bound_shut_down();
    // A call abandoned before it was handed over never starts.
    if (stop.stop_requested()) return bound_cancelled(tool);
    auto [context, made] = c_api::abi_completion_channel();
    receiver.emplace(std::move(made));
    status = cell.entries.call(cell.handle, bound_bytes(tool), tool.size(), bound_bytes(*text), text->size(),
                               sdk_abi_completion_callback, context, &operation, &error);
    if (status != kAbiOk) c_api::abi_completion_cell_free(context);
  }
  if (status != kAbiOk) return std::unexpected(std::move(sdk_abi_status_to_error(status, error, tool).error()));

  // The runtime completes every accepted call exactly once; the tools bound
  // their own waits, and the caller's stop ends this one.
  std::optional<c_api::AbiCompletion> done = receiver->wait(system_clock(), Clock::Steady::max(), stop);
  if (!done) {
    const bool dropped = receiver->sender_gone();
    receiver.reset();
    if (cell.entries.cancel) cell.entries.cancel(operation);
    if (cell.entries.release_operation) cell.entries.release_operation(operation);
    if (dropped) {
      return bound_invalid_response(std::string(tool) + " session ABI completion callback was dropped");
    }
    return bound_cancelled(tool);
  }
  if (cell.entries.release_operation) cell.entries.release_operation(operation);
  if (done->status != kAbiOk) {
    auto mapped = abi_status_to_sdk_error(done->status, std::move(done->error), tool);
    return std::unexpected(std::move(mapped.error()));
  }
  auto parsed = read_json_text(done->result);
  if (!parsed) {
    return bound_invalid_response(std::string(tool) + " returned invalid session JSON: " + parsed.error().text());
  }
  return std::move(*parsed);
}

std::expected<Json, SdkError> bound_worker_request(PrivateWorkerHandle& worker, PrivateWorkerRequest request,
                                                   std::stop_token stop) {
  try {
    return worker.call(std::move(request), std::move(stop));
  } catch (...) {
    return std::unexpected(SdkError{SdkError::PrivateWorker{"join private worker request: " + bound_exception_text()}});
  }
}

std::expected<Json, SdkError> bound_carrier_call(const BoundSession& session, std::string_view tool, Json arguments,
                                                 std::stop_token stop) {
  struct Visit {
    std::string_view tool;
    Json& arguments;
    std::stop_token& stop;

    std::expected<Json, SdkError> operator()(const BoundSession::Embedded& embedded) const {
      return bound_embedded_call(*embedded.cell, tool, arguments, std::move(stop));
    }
    std::expected<Json, SdkError> operator()(const BoundSession::PrivateWorker& worker) const {
      if (worker.closed.load()) return bound_shut_down();
      return bound_worker_request(
          *worker.worker, PrivateWorkerRequest{"call", std::string(tool), std::move(arguments), worker.session_handle},
          std::move(stop));
    }
    std::expected<Json, SdkError> operator()(const BoundSession::TrustedService& service) const {
      if (service.closed.load()) return bound_shut_down();
      DaemonRequest request;
      request.method = "trusted_session_call";
      request.name = std::string(tool);
      request.args = std::move(arguments);
      try {
        return service.connection->call(std::move(request), std::move(stop));
      } catch (...) {
        return bound_invalid_response("join trusted service request: " + bound_exception_text());
      }
    }
    std::expected<Json, SdkError> operator()(const BoundSession::Remote& remote) const {
      if (remote.record->closed.load()) return bound_shut_down();
      return remote.record->carrier->request("call", std::string(tool), std::move(arguments), std::move(stop));
    }
  };
  return std::visit(Visit{tool, arguments, stop}, session.value());
}

// The end's release: whatever the answer, once.
void bound_release_after_end(const BoundSession& session) noexcept {
  struct Visit {
    void operator()(const BoundSession::Embedded& embedded) const { bound_give_back_embedded(*embedded.cell); }
    void operator()(const BoundSession::PrivateWorker& worker) const {
      if (worker.closed.exchange(true)) return;
      try {
        worker.worker->close_session(worker.session_handle);
      } catch (...) {
      }
    }
    void operator()(const BoundSession::TrustedService& service) const {
      if (service.closed.exchange(true)) return;
      try {
        service.connection->end();
      } catch (...) {
      }
    }
    void operator()(const BoundSession::Remote& remote) const { bound_release_remote(*remote.record); }
  };
  std::visit(Visit{}, session.value());
}

// The first message a failed result offers: the structured content's
// "message", its refusal's "message", else the text.
std::string bound_tool_error_message(const TypedToolResult& result) {
  if (result.structured_json) {
    auto structured = read_json_text(*result.structured_json);
    if (structured && structured->is_object()) {
      const Json* message = find_member(*structured, "message");
      if (message != nullptr && message->is_string()) return message->get<std::string>();
      const Json* refusal = find_member(*structured, "refusal");
      if (refusal != nullptr && refusal->is_object()) {
        const Json* inner = find_member(*refusal, "message");
        if (inner != nullptr && inner->is_string()) return inner->get<std::string>();
      }
    }
  }
  return result.text;
}

std::expected<contract::outputs::EndSessionOutput, SdkError> bound_check_end(const TypedToolResult& result) {
  const std::string tool(kEndSessionTool);
  if (result.is_error) {
    return std::unexpected(
        SdkError{SdkError::Failed{tool, bound_tool_error_message(result), result.refusal_code.value_or("")}});
  }
  if (!result.structured_json) return bound_invalid_response(tool + " response omitted structuredContent");
  const std::string invalid = tool + " returned an invalid typed result: ";
  auto structured = read_json_text(*result.structured_json, JsonTextOptions{.refuse_duplicate_members = true});
  if (!structured) return bound_invalid_response(invalid + structured.error().text());
  auto output = contract::outputs::read_end_session_output(*structured);
  if (!output) return bound_invalid_response(invalid + output.error());
  if (output->active) return bound_invalid_response(invalid + "active must be false");
  return std::move(*output);
}

}  // namespace

// ---- Backends ---------------------------------------------------------------------

DriverBackend::~DriverBackend() {
  if (auto* daemon = std::get_if<Daemon>(&value_)) {
    try {
      if (daemon->client) {
        DaemonRequest request;
        request.method = "session_end";
        request.session_id = daemon->session_id;
        request.observation_origin = ObservationOrigin::direct;
        request.client_kind = ClientKind::unknown;
        (void)daemon->client->send_request(daemon->pipe_path, request, {});
      }
    } catch (...) {
    }
  } else if (auto* embedded = std::get_if<Embedded>(&value_)) {
    try {
      embedded->driver.reset();
    } catch (...) {
    }
  }
}

std::shared_ptr<DriverBackend> make_driver_backend(DriverBackend::Value value) {
  return std::make_shared<DriverBackend>(std::move(value));
}

RemoteSessionRecord::~RemoteSessionRecord() { bound_release_remote(*this); }

// ---- Sessions -----------------------------------------------------------------------

BoundSession::~BoundSession() { close_bound_session(*this); }

std::shared_ptr<BoundSession> make_remote_bound_session(std::shared_ptr<RemoteSessionCarrier> carrier) {
  return std::make_shared<BoundSession>(std::in_place_type<BoundSession::Remote>,
                                        std::make_shared<RemoteSessionRecord>(std::move(carrier)));
}

void close_bound_session(BoundSession& session) noexcept {
  struct Visit {
    void operator()(BoundSession::Embedded& embedded) const { bound_give_back_embedded(*embedded.cell); }
    void operator()(BoundSession::PrivateWorker& worker) const {
      if (worker.closed.exchange(true)) return;
      std::shared_ptr<PrivateWorkerHandle> handle = worker.worker;
      std::string session_handle = worker.session_handle;
      bound_run_detached([handle, session_handle] { handle->close_session(session_handle); });
    }
    void operator()(BoundSession::TrustedService& service) const {
      if (service.closed.exchange(true)) return;
      try {
        service.connection->mark_needs_resume();
      } catch (...) {
      }
    }
    void operator()(BoundSession::Remote& remote) const { bound_release_remote(*remote.record); }
  };
  std::visit(Visit{}, session.value());
}

std::expected<std::shared_ptr<BoundSession>, SdkError> sdk_service_bind_session(const DriverBackend& backend,
                                                                                TrustedSessionOptions options,
                                                                                std::stop_token stop) {
  struct Visit {
    TrustedSessionOptions& options;
    std::stop_token& stop;

    std::expected<std::shared_ptr<BoundSession>, SdkError> operator()(const DriverBackend::Embedded& embedded) const {
      auto text = bound_write_json(trusted_session_options_to_json(options));
      if (!text) return bound_invalid_response("serialize trusted session options: " + text.error());
      const EmbeddedDriver& driver = *embedded.driver;
      const HostRuntimeEntries& entries = driver.entries();
      if (!entries.create_session || !entries.destroy_session || !entries.call) {
        return std::unexpected(SdkError{SdkError::InvalidConfiguration{
            "the embedded driver was created without the trusted-session entries"}});
      }
      AbiDriver* handle = driver.with_handle([](AbiDriver* held) { return held; });
      AbiTrustedSession* session = nullptr;
      AbiBuffer error{};
      const AbiStatus status =
          entries.create_session(handle, bound_bytes(*text), text->size(), &session, &error);
      if (auto mapped = sdk_abi_status_to_error(status, error, "create trusted session"); !mapped) {
        if (session != nullptr) entries.destroy_session(&session);
        return std::unexpected(std::move(mapped.error()));
      }
      if (session == nullptr) {
        return bound_invalid_response("create trusted session: successful ABI creation returns a non-null session");
      }
      auto cell = std::make_shared<EmbeddedSessionCell>(session, entries);
      return std::make_shared<BoundSession>(std::in_place_type<BoundSession::Embedded>, std::move(cell));
    }
    std::expected<std::shared_ptr<BoundSession>, SdkError> operator()(const DriverBackend::Daemon& daemon) const {
      auto connection =
          daemon.client->bind_trusted_session(daemon.pipe_path, daemon.client_kind, std::move(options), stop);
      if (!connection) return std::unexpected(std::move(connection.error()));
      return std::make_shared<BoundSession>(std::in_place_type<BoundSession::TrustedService>,
                                            std::move(*connection));
    }
    std::expected<std::shared_ptr<BoundSession>, SdkError> operator()(
        const DriverBackend::PrivateWorker& worker) const {
      Json arguments = trusted_session_options_to_json(options);
      if (auto text = bound_write_json(arguments); !text) {
        return bound_invalid_response("serialize private worker session options: " + text.error());
      }
      auto result = bound_worker_request(
          *worker.worker, PrivateWorkerRequest{"bind_session", std::nullopt, std::move(arguments), std::nullopt},
          stop);
      if (!result) return std::unexpected(std::move(result.error()));
      const Json* handle = find_member(*result, "session_handle");
      if (handle == nullptr || !handle->is_string()) {
        return bound_invalid_response(std::string(kWorkerBindOmittedHandleText));
      }
      return std::make_shared<BoundSession>(std::in_place_type<BoundSession::PrivateWorker>,
                                            handle->get<std::string>(), worker.worker);
    }
    std::expected<std::shared_ptr<BoundSession>, SdkError> operator()(const DriverBackend::Remote&) const {
      return std::unexpected(SdkError{SdkError::InvalidConfiguration{std::string(kRemoteBindRefusedText)}});
    }
  };
  // The options are consumed in every branch, also on failure.
  TrustedSessionOptions consumed = std::move(options);
  return std::visit(Visit{consumed, stop}, backend.value());
}

std::expected<TypedToolResult, SdkError> session_call_tool(const BoundSession& session, std::string_view tool,
                                                           Json arguments, std::stop_token stop) {
  if (!arguments.is_object()) {
    return std::unexpected(SdkError{SdkError::InvalidArguments{std::string(tool), std::string(kArgumentsNotObject)}});
  }
  auto raw = bound_carrier_call(session, tool, std::move(arguments), std::move(stop));
  if (!raw) return std::unexpected(std::move(raw.error()));
  return decode_tool_result(tool, std::move(*raw));
}

std::expected<TypedToolResult, SdkError> session_call_tool_json(const BoundSession& session, std::string_view tool,
                                                                std::string_view arguments, std::stop_token stop) {
  auto parsed = parse_tool_arguments(tool, arguments);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  return session_call_tool(session, tool, std::move(*parsed), std::move(stop));
}

std::expected<contract::outputs::EndSessionOutput, SdkError> session_end(const BoundSession& session,
                                                                         std::optional<std::string> label,
                                                                         std::stop_token stop) {
  Json arguments = Json::object();
  if (label) arguments["session"] = std::move(*label);
  if (auto text = bound_write_json(arguments); !text) {
    return std::unexpected(SdkError{SdkError::InvalidArguments{std::string(kEndSessionTool), text.error()}});
  }
  auto result = session_call_tool(session, kEndSessionTool, std::move(arguments), std::move(stop));
  // A failed call leaves the transport to the implicit close.
  if (!result) return std::unexpected(std::move(result.error()));
  auto outcome = bound_check_end(*result);
  bound_release_after_end(session);
  return outcome;
}

// ---- Listing ---------------------------------------------------------------------------

namespace {

// The embedded runtime's listing as text: its entry's text made well-formed,
// read and written again once, then the written text again for as long as
// the entry answers the same bytes.
std::expected<std::shared_ptr<const std::string>, SdkError> embedded_list_text(const EmbeddedDriver& driver) {
  AbiBuffer json;
  AbiBuffer error;
  const AbiStatus status = driver.with_handle(
      [&](AbiDriver* handle) { return driver.entries().list(handle, &json, &error); });
  if (auto mapped = sdk_abi_status_to_error(status, error, "list native tools"); !mapped) {
    abi_buffer_release(json);
    return std::unexpected(std::move(mapped.error()));
  }
  // The entry's bytes as they came are what is compared: the same bytes
  // read the same way.
  const std::string_view entry_bytes(json.data != nullptr ? reinterpret_cast<const char*>(json.data) : "",
                                     json.data != nullptr ? json.length : 0);
  EmbeddedDriver::ListingText& kept = driver.listing_text();
  {
    std::lock_guard lock(kept.mutex);
    if (kept.kept && kept.entry == entry_bytes) {
      abi_buffer_release(json);
      return kept.written;
    }
  }
  std::string entry(entry_bytes);
  const std::string repaired = take_abi_error_text(json);
  auto parsed = read_json_text(repaired);
  if (!parsed) {
    return std::unexpected(
        SdkError{SdkError::InvalidDaemonResponse{"invalid native tools JSON: " + parsed.error().text()}});
  }
  auto text = bound_write_json(*parsed);
  if (!text) return bound_invalid_response(text.error());
  auto written = std::make_shared<const std::string>(std::move(*text));
  std::lock_guard lock(kept.mutex);
  kept.kept = true;
  kept.entry = std::move(entry);
  kept.written = written;
  return written;
}

}  // namespace

std::expected<std::shared_ptr<const std::string>, SdkError> driver_list_tools_text(const DriverBackend& backend,
                                                                                  std::stop_token stop) {
  if (const auto* embedded = std::get_if<DriverBackend::Embedded>(&backend.value())) {
    return embedded_list_text(*embedded->driver);
  }
  auto text = driver_list_tools(backend, std::move(stop));
  if (!text) return std::unexpected(std::move(text.error()));
  return std::make_shared<const std::string>(std::move(*text));
}

std::expected<std::string, SdkError> driver_list_tools(const DriverBackend& backend, std::stop_token stop) {
  if (const auto* embedded = std::get_if<DriverBackend::Embedded>(&backend.value())) {
    auto text = embedded_list_text(*embedded->driver);
    if (!text) return std::unexpected(std::move(text.error()));
    return **text;
  }
  struct Visit {
    std::stop_token& stop;

    std::expected<Json, SdkError> operator()(const DriverBackend::Embedded& embedded) const {
      return sdk_list_native_tools(*embedded.driver);
    }
    std::expected<Json, SdkError> operator()(const DriverBackend::Daemon& daemon) const {
      std::expected<DaemonMetadata, std::string> metadata;
      try {
        metadata = daemon.client->query_metadata(daemon.pipe_path, stop);
      } catch (...) {
        return bound_invalid_response("daemon compatibility task failed: " + bound_exception_text());
      }
      if (!metadata) {
        return std::unexpected(SdkError{SdkError::DaemonTransport{daemon.pipe_path, std::move(metadata.error())}});
      }
      if (auto compatible = check_daemon_compatibility(*metadata); !compatible) {
        return std::unexpected(std::move(compatible.error()));
      }
      DaemonRequest request;
      request.method = "list";
      request.session_id = daemon.session_id;
      request.observation_origin = ObservationOrigin::direct;
      request.client_kind = daemon.client_kind;
      std::expected<DaemonResponse, std::string> response;
      try {
        response = daemon.client->send_request(daemon.pipe_path, request, stop);
      } catch (...) {
        return bound_invalid_response("list task failed: " + bound_exception_text());
      }
      if (!response) {
        return std::unexpected(SdkError{SdkError::DaemonTransport{daemon.pipe_path, std::move(response.error())}});
      }
      if (!response->ok) {
        return bound_invalid_response(response->error.value_or(std::string(kListRequestFailedText)));
      }
      return response->result ? std::move(*response->result) : Json(nullptr);
    }
    std::expected<Json, SdkError> operator()(const DriverBackend::PrivateWorker& worker) const {
      return bound_worker_request(*worker.worker, PrivateWorkerRequest{"list", std::nullopt, Json(nullptr), std::nullopt},
                                  stop);
    }
    std::expected<Json, SdkError> operator()(const DriverBackend::Remote& remote) const {
      return remote.carrier->request("list", std::nullopt, Json(nullptr), stop);
    }
  };
  auto value = std::visit(Visit{stop}, backend.value());
  if (!value) return std::unexpected(std::move(value.error()));
  auto text = bound_write_json(*value);
  if (!text) return bound_invalid_response(text.error());
  return std::move(*text);
}

}  // namespace zor::driver::sdk
