#pragma once

// The SDK's side of the embedded runtime: the host's options as the JSON
// the create entry reads, the runtime's creation through the C entries, the
// shared embedded driver object that owns the runtime handle, and the
// listing of the runtime's native tools. The entries come in as
// `HostRuntimeEntries` (the process's are the C entries, `c_api/`), so the
// SDK never reaches the runtime except through them.

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "common/json.h"
#include "driver/sdk/abi.h"
#include "driver/sdk/c_api/zor_abi.h"
#include "driver/sdk/driver_options.h"
#include "driver/sdk/error.h"
#include "driver/sdk/session_options.h"

struct AbiDriver;

namespace zor::driver::sdk {

// The runtime entries in their C shapes.
struct HostRuntimeEntries {
  std::function<AbiStatus(const unsigned char* options_ptr, std::size_t options_len, AbiDriver** out_handle,
                          AbiBuffer* out_error)>
      create;
  std::function<AbiStatus(AbiDriver* handle, AbiBuffer* out_json, AbiBuffer* out_error)> list;
  std::function<void(AbiDriver** slot)> destroy;
  // The trusted-session and tool-call entries the bound sessions use
  // (`bound_session.h`): open and give back a session, start a call with
  // its completion, cancel it, release its handle.
  std::function<AbiStatus(AbiDriver* handle, const unsigned char* options_ptr, std::size_t options_len,
                          AbiTrustedSession** out_session, AbiBuffer* out_error)>
      create_session;
  std::function<void(AbiTrustedSession** slot)> destroy_session;
  std::function<AbiStatus(AbiTrustedSession* session, const unsigned char* name_ptr, std::size_t name_len,
                          const unsigned char* args_ptr, std::size_t args_len, AbiCompletionCallback completion,
                          void* user_data, AbiOperation** out_operation, AbiBuffer* out_error)>
      call;
  std::function<void(AbiOperation* operation)> cancel;
  std::function<void(AbiOperation* operation)> release_operation;
};

// The options a host creates its embedded driver with; the SDK always sends
// an explicit ceiling.
struct EmbeddedDriverOptions {
  bool claude_code_compatibility = false;
  AbiRuntimeAuthorizationOptions authorization;
};

// {"claude_code_compatibility", "authorization": {"allowed_modes",
// "compatibility_mode", "compatibility_capability_manifest_path",
// "compatibility_bounded_manifest_path", "unrestricted_acknowledged",
// "max_session_ttl_seconds", "max_idle_ttl_seconds"}} in this order; modes by
// their main names, absent paths as null.
Json abi_driver_options_to_json(const EmbeddedDriverOptions& options);

// A created runtime: its identifier (32 lowercase hexadecimal digits) and
// its handle, which the caller now owns.
struct CreatedEmbeddedRuntime {
  std::string runtime_id;
  AbiDriver* handle = nullptr;
};

// The options as compact JSON through the create entry; a failed status is
// translated with the operation "create embedded runtime".
std::expected<CreatedEmbeddedRuntime, SdkError> sdk_create_embedded_runtime(const HostRuntimeEntries& entries,
                                                                            const Json& options);

// The shared embedded driver: the runtime's identifier and, behind a lock,
// its handle. The last reference releases the handle through the destroy
// entry.
class EmbeddedDriver {
 public:
  EmbeddedDriver(HostRuntimeEntries entries, std::string runtime_id, AbiDriver* handle, ClientKind client_kind)
      : entries_(std::move(entries)), runtime_id_(std::move(runtime_id)), handle_(handle),
        client_kind_(client_kind) {}
  ~EmbeddedDriver();
  EmbeddedDriver(const EmbeddedDriver&) = delete;
  EmbeddedDriver& operator=(const EmbeddedDriver&) = delete;

  const std::string& runtime_id() const { return runtime_id_; }
  ClientKind client_kind() const { return client_kind_; }
  const HostRuntimeEntries& entries() const { return entries_; }

  // Runs `use` with the handle while the lock is held.
  template <class Use>
  decltype(auto) with_handle(Use&& use) const {
    std::lock_guard lock(mutex_);
    return std::forward<Use>(use)(handle_);
  }

  // The runtime's listing as the list entry last gave it, and the text the
  // SDK wrote from it (`driver_list_tools`): the same entry text gives the
  // same written text, so it is read and written once.
  struct ListingText {
    std::mutex mutex;
    bool kept = false;     // guarded by mutex
    std::string entry;     // guarded by mutex
    std::shared_ptr<const std::string> written;  // guarded by mutex
  };
  ListingText& listing_text() const { return listing_; }

 private:
  mutable ListingText listing_;
  HostRuntimeEntries entries_;
  const std::string runtime_id_;
  mutable std::mutex mutex_;
  AbiDriver* handle_;
  const ClientKind client_kind_;
};

// Creates the runtime from `options` (consumed) and wraps it with the
// host's client kind.
std::expected<std::shared_ptr<EmbeddedDriver>, SdkError> sdk_embedded_driver_new(const HostRuntimeEntries& entries,
                                                                                 EmbeddedDriverOptions options,
                                                                                 ClientKind client_kind);

// The runtime's native tool document; a failed status is translated with
// the operation "list native tools", text that does not parse is an invalid
// response "invalid native tools JSON: " and the reader's message.
std::expected<Json, SdkError> sdk_list_native_tools(const EmbeddedDriver& driver);

}  // namespace zor::driver::sdk
