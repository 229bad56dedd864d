#pragma once

// The bodies of the host interface's runtime and trusted-session entries,
// over C++ types: create the embedded runtime from its options text, list
// its native tools, release its handle, and open a trusted session on it.
// The C entries (`c_api/`) add only the process's executor and the
// trusted-session handle cell around them; the SDK's own wrappers
// (`embedded_driver.h`) go through the C entries.
//
// Every body zeroes the caller's error buffer first, checks its pointers in
// a fixed order and contains every exception (status 7, the panic text). A
// failed call leaves the caller's slot null and nothing else behind.
//
// One embedded runtime per process: a creation while another runtime still
// lives is refused with status 8; once that runtime is gone (its handle and
// every session on it released), creating works again.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "driver/core/authz/trusted_session_authorization.h"
#include "driver/core/manifest/loading.h"
#include "driver/sdk/abi.h"
#include "driver/sdk/driver_options.h"
#include "driver/sdk/runtime/runtime.h"

// The tool list's text as the list entry last wrote it, with what it was
// built from: the registry (its address and generation) and the two policy
// slots. The registry's tools and the process's policies change only by a
// registration or a new slot, so text with the same key is the text a
// fresh build would write.
struct AbiToolListText {
  std::mutex mutex;
  const void* registry = nullptr;                               // guarded by mutex
  std::uint64_t generation = 0;                                 // guarded by mutex
  const void* managed = nullptr;                                // guarded by mutex
  const void* user = nullptr;                                   // guarded by mutex
  std::shared_ptr<const std::string> text;                      // guarded by mutex; none: nothing kept
};

// The runtime handle: one shared reference to the runtime, and its tool
// list's kept text.
struct AbiDriver {
  std::shared_ptr<zor::driver::sdk::runtime::EmbeddedRuntime> runtime;
  std::shared_ptr<AbiToolListText> tool_list = std::make_shared<AbiToolListText>();
};

namespace zor::driver::sdk {

inline constexpr std::string_view kAbiPanicMessage = "the native Zor Driver core panicked; no panic crossed the C ABI";
inline constexpr std::string_view kSdkShutDownText = "the Zor Driver SDK has been shut down";
inline constexpr std::string_view kRuntimeAlreadyExistsText =
    "runtime_already_exists: one direct Zor Driver runtime is already active in this process";
inline constexpr std::string_view kNullDataPointerText = "non-empty input used a null data pointer";
inline constexpr std::string_view kInvalidDriverOptionsPrefix = "invalid driver options JSON: ";
inline constexpr std::string_view kInvalidTrustedSessionOptionsPrefix = "invalid trusted session options JSON: ";
inline constexpr std::string_view kManifestPathConflictText =
    "capability manifest path conflicts with its deprecated bounded-manifest alias";

// The process's one live embedded runtime, if any.
class EmbeddedRuntimeSlot {
 public:
  // Runs `create` unless a runtime of this slot still lives; a created
  // runtime becomes the slot's. Concurrent creations are one after another.
  template <class Create>
  auto create_unless_live(Create&& create) -> std::expected<decltype(create()), std::monostate> {
    std::lock_guard lock(mutex_);
    if (!live_.expired()) {
      return std::unexpected(std::monostate{});
    }
    auto created = create();
    if (created) {
      live_ = *created;
    }
    return created;
  }

 private:
  std::mutex mutex_;
  std::weak_ptr<runtime::EmbeddedRuntime> live_;
};

EmbeddedRuntimeSlot& process_embedded_runtime_slot();

// Whether the executor behind the entries can take work: a lease on it
// (null when there is nothing to hold), which a runtime made by the
// creation entry keeps to the end of its teardown, or the text of status 3
// (the creation failure with its prefix, or the start-step failure of one
// of its threads).
using AbiExecutorCheck = std::function<std::expected<std::shared_ptr<void>, std::string>()>;

// What the entries consult. Null members are the process's.
struct HostEntryServices {
  AbiExecutorCheck executor;
  const DriverOptionsServices* options = nullptr;
  const runtime::EmbeddedRuntimeServices* runtime = nullptr;
  EmbeddedRuntimeSlot* slot = nullptr;
  // A trusted session's capability manifest (empty: the options services'
  // loader, which reads the host file system).
  std::function<core::manifest::LoadedManifest(const std::filesystem::path&)> load_manifest;
};

// `sdk_abi_create_embedded_runtime`: status 0 with a new handle in
// `*out_handle`; otherwise null there and the text in `*out_error`.
AbiStatus abi_create_embedded_runtime_on(const HostEntryServices& services, const unsigned char* options_ptr,
                                         std::size_t options_len, AbiDriver** out_handle, AbiBuffer* out_error);

// `sdk_abi_list_native_tools`: the state is checked and the document built
// before `out_json` is looked at.
// The tool list consults the runtime services' policies when given, else
// the process's.
AbiStatus abi_list_native_tools_on(const HostEntryServices& services, AbiDriver* handle, AbiBuffer* out_json,
                                   AbiBuffer* out_error);
AbiStatus abi_list_native_tools_on(AbiDriver* handle, AbiBuffer* out_json, AbiBuffer* out_error);

// `sdk_abi_destroy_driver`: the slot is read and set to null; the handle's
// reference goes. A null slot, or a slot already null, does nothing.
void abi_destroy_driver_on(AbiDriver** slot) noexcept;

// `sdk_abi_create_trusted_session` up to the session's cell: status 0 with
// the new session in `*out_session`; `out_session` is the C entry's slot
// check (null gives status 2 "out_session must not be null").
AbiStatus abi_create_trusted_session_on(const HostEntryServices& services, AbiDriver* handle,
                                        const unsigned char* options_ptr, std::size_t options_len,
                                        std::shared_ptr<runtime::TrustedRuntimeSession>* out_session,
                                        AbiBuffer* out_error);

// The trusted session options as the entry reads them.
struct AbiTrustedSessionOptions {
  std::string public_session;
  PermissionMode mode = PermissionMode::standard;
  std::uint64_t ttl_seconds = 0;
  std::uint64_t idle_ttl_seconds = 0;
  std::optional<std::string> capability_manifest_path;
  std::optional<std::string> bounded_manifest_path;
  std::optional<std::string> transport_session;
};

// One value, only spaces, tabs, CR and LF around it, a member named twice
// refused; faults of the text end with their line and column.
std::expected<AbiTrustedSessionOptions, std::string> read_trusted_session_options_text(std::string_view text);

// Authorizes a trusted session on `runtime` and makes its session object.
// The object's last reference releases what the session registered: its
// own context and every context of its host lease are removed and revoked,
// only while the runtime's generation is the one it was bound under.
std::expected<std::shared_ptr<runtime::TrustedRuntimeSession>, core::authz::TrustedSessionRefusal>
authorize_trusted_session(const std::shared_ptr<runtime::EmbeddedRuntime>& runtime,
                          core::authz::TrustedSessionRequest request);

}  // namespace zor::driver::sdk
