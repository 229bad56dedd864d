#pragma once

// Driver backends and the sessions bound on them: the one bind over the
// four backend kinds, tool calls on a bound session whatever carries it,
// the explicit end of a session, the implicit close when its last owner
// goes, and the listing of a backend's tools.
//
// Every operation is synchronous and takes the caller's stop token. An
// embedded call waits for the runtime's completion; a stop request while
// it waits cancels the call's operation, then releases it (a call whose
// completion arrived releases it without cancelling). The other carriers
// decide themselves what a stop does to an exchange already started
// (`carriers.h`).
//
// Locks: an embedded session's cell lock is held only while a call is handed
// to the entry or the session handle is given back, never while a call
// runs. The closed flags of the other kinds are atomic exchanges: only the
// thread that sets one runs the clean-up.

#include <atomic>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "common/json.h"
#include "driver/contract/outputs/session.h"
#include "driver/sdk/carriers.h"
#include "driver/sdk/embedded_driver.h"
#include "driver/sdk/error.h"
#include "driver/sdk/session_options.h"
#include "driver/sdk/typed_result.h"

namespace zor::driver::sdk {

inline constexpr std::string_view kRemoteBindRefusedText =
    "remote trusted sessions require create_remote_trusted_session so the authenticated carrier can bind a new "
    "logical channel";
inline constexpr std::string_view kWorkerBindOmittedHandleText = "private worker bind response omitted session_handle";
inline constexpr std::string_view kListRequestFailedText = "list request failed";
inline constexpr std::string_view kEndSessionTool = "end_session";

// What a host holds to reach a driver; shared. The last reference runs the
// backend's release: a daemon backend sends one "session_end" for its own
// daemon session id (reply and failures ignored), an embedded backend drops
// its driver object, the others drop their client.
class DriverBackend {
 public:
  struct Embedded {
    std::shared_ptr<EmbeddedDriver> driver;
  };
  struct Daemon {
    std::shared_ptr<DaemonClient> client;
    std::string pipe_path;
    std::string session_id;  // the backend's own daemon session
    ClientKind client_kind = ClientKind::unknown;
  };
  struct PrivateWorker {
    std::shared_ptr<PrivateWorkerHandle> worker;
  };
  struct Remote {
    std::shared_ptr<RemoteSessionCarrier> carrier;
  };
  using Value = std::variant<Embedded, Daemon, PrivateWorker, Remote>;

  explicit DriverBackend(Value value) : value_(std::move(value)) {}
  ~DriverBackend();
  DriverBackend(const DriverBackend&) = delete;
  DriverBackend& operator=(const DriverBackend&) = delete;

  const Value& value() const { return value_; }

 private:
  Value value_;
};

std::shared_ptr<DriverBackend> make_driver_backend(DriverBackend::Value value);

// An embedded session's cell: the session handle (null once given back)
// under its lock, and the entries it was opened through.
struct EmbeddedSessionCell {
  EmbeddedSessionCell(AbiTrustedSession* handle, HostRuntimeEntries entries)
      : handle(handle), entries(std::move(entries)) {}
  std::mutex mutex;
  AbiTrustedSession* handle;
  const HostRuntimeEntries entries;
};

// A remote session's record; its last reference releases the carrier unless
// the session was closed.
struct RemoteSessionRecord {
  explicit RemoteSessionRecord(std::shared_ptr<RemoteSessionCarrier> carrier) : carrier(std::move(carrier)) {}
  ~RemoteSessionRecord();
  RemoteSessionRecord(const RemoteSessionRecord&) = delete;
  RemoteSessionRecord& operator=(const RemoteSessionRecord&) = delete;

  const std::shared_ptr<RemoteSessionCarrier> carrier;
  std::atomic<bool> closed{false};
};

// One bound session; held through `std::shared_ptr`, whose last owner runs
// `close_bound_session`.
class BoundSession {
 public:
  struct Embedded {
    explicit Embedded(std::shared_ptr<EmbeddedSessionCell> cell) : cell(std::move(cell)) {}
    std::shared_ptr<EmbeddedSessionCell> cell;
  };
  struct PrivateWorker {
    PrivateWorker(std::string session_handle, std::shared_ptr<PrivateWorkerHandle> worker)
        : session_handle(std::move(session_handle)), worker(std::move(worker)) {}
    const std::string session_handle;
    const std::shared_ptr<PrivateWorkerHandle> worker;
    mutable std::atomic<bool> closed{false};
  };
  struct TrustedService {
    explicit TrustedService(std::shared_ptr<TrustedServiceConnection> connection)
        : connection(std::move(connection)) {}
    const std::shared_ptr<TrustedServiceConnection> connection;
    mutable std::atomic<bool> closed{false};
  };
  struct Remote {
    explicit Remote(std::shared_ptr<RemoteSessionRecord> record) : record(std::move(record)) {}
    std::shared_ptr<RemoteSessionRecord> record;
  };
  using Value = std::variant<Embedded, PrivateWorker, TrustedService, Remote>;

  template <class Kind, class... Args>
  explicit BoundSession(std::in_place_type_t<Kind> kind, Args&&... args)
      : value_(kind, std::forward<Args>(args)...) {}
  ~BoundSession();
  BoundSession(const BoundSession&) = delete;
  BoundSession& operator=(const BoundSession&) = delete;

  Value& value() { return value_; }
  const Value& value() const { return value_; }

 private:
  Value value_;
};

// A remote session over `carrier`, for the remote backend's own session
// creation (a bind never makes one).
std::shared_ptr<BoundSession> make_remote_bound_session(std::shared_ptr<RemoteSessionCarrier> carrier);

// Binds a trusted session on `backend` (`options` consumed): embedded
// through the create-session entry ("create trusted session" names its
// statuses), daemon through the client's trusted-service bind, private
// worker through "bind_session" (a string "session_handle" required, empty
// allowed); a remote backend is refused at once without any I/O.
std::expected<std::shared_ptr<BoundSession>, SdkError> sdk_service_bind_session(const DriverBackend& backend,
                                                                                TrustedSessionOptions options,
                                                                                std::stop_token stop = {});

// The implicit close, once per session: the embedded handle given back;
// a private-worker session closed on a detached thread; a trusted-service
// connection marked for resumption (nothing sent); the remote carrier
// released on a detached thread.
void close_bound_session(BoundSession& session) noexcept;

// One tool call: arguments that are not an object fail first (also on a
// closed session); then the carrier; a carrier success is decoded into the
// typed result. Any number of calls may run on one session at once.
std::expected<TypedToolResult, SdkError> session_call_tool(const BoundSession& session, std::string_view tool,
                                                           Json arguments, std::stop_token stop = {});

// The same with the arguments as JSON text (read strictly).
std::expected<TypedToolResult, SdkError> session_call_tool_json(const BoundSession& session, std::string_view tool,
                                                                std::string_view arguments,
                                                                std::stop_token stop = {});

// Ends the session through the driver's "end_session" tool ({} or
// {"session": label}), insists on a typed answer with `active` false, and
// releases the transport whatever that answer was, but not after a failed
// call. Later calls on the session fail with `ShutDown`.
std::expected<contract::outputs::EndSessionOutput, SdkError> session_end(const BoundSession& session,
                                                                         std::optional<std::string> label,
                                                                         std::stop_token stop = {});

// The backend's tool list as compact JSON text, members in arrival order.
std::expected<std::string, SdkError> driver_list_tools(const DriverBackend& backend, std::stop_token stop = {});
// The same text, shared: the embedded backend hands out the text it keeps
// (one text while its runtime's listing stays the same), no copy of it.
std::expected<std::shared_ptr<const std::string>, SdkError> driver_list_tools_text(const DriverBackend& backend,
                                                                                  std::stop_token stop = {});

}  // namespace zor::driver::sdk
