#include "driver/sdk/host_entries.h"

#include <cstdlib>
#include <new>
#include <utility>

#include "common/json.h"
#include "common/json_text.h"
#include "driver/contract/reading.h"
#include "lib/unicode/unicode.h"
#include "driver/core/tool/descriptor.h"

namespace zor::driver::sdk {

namespace {

struct HostEntryFailure {
  AbiStatus status;
  std::string text;
};

std::unexpected<HostEntryFailure> host_entry_failure(AbiStatus status, std::string text) {
  return std::unexpected(HostEntryFailure{status, std::move(text)});
}

// Writes the failure's text (when there is a buffer) and answers its status.
AbiStatus host_entry_report(const HostEntryFailure& failure, AbiBuffer* out_error) {
  if (out_error != nullptr) {
    abi_buffer_release(*out_error);
    *out_error = abi_buffer_from_bytes(failure.text);
  }
  return failure.status;
}

// The panic answer: whatever text was written goes, the panic text comes.
AbiStatus host_entry_panicked(AbiBuffer* out_error) noexcept {
  if (out_error != nullptr) {
    abi_buffer_release(*out_error);
    *out_error = abi_buffer_from_bytes(kAbiPanicMessage);
  }
  return kAbiPanicked;
}

// A byte input: empty for a length of 0 whatever the pointer.
std::expected<std::string_view, HostEntryFailure> host_entry_bytes(const unsigned char* ptr, std::size_t len) {
  if (len == 0) return std::string_view{};
  if (ptr == nullptr) return host_entry_failure(kAbiNullPointer, std::string(kNullDataPointerText));
  return std::string_view(reinterpret_cast<const char*>(ptr), len);
}

// The executor's lease, or status 3 with its text.
std::expected<std::shared_ptr<void>, HostEntryFailure> host_executor_ready(const HostEntryServices& services) {
  if (!services.executor) return nullptr;
  auto ready = services.executor();
  if (!ready) return host_entry_failure(kAbiExecutorUnavailable, std::move(ready.error()));
  return std::move(*ready);
}

// ---- Entry 1 ------------------------------------------------------------------------

std::expected<std::shared_ptr<runtime::EmbeddedRuntime>, HostEntryFailure> host_create_runtime(
    const HostEntryServices& services, const unsigned char* options_ptr, std::size_t options_len) {
  auto bytes = host_entry_bytes(options_ptr, options_len);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  AbiDriverOptions options;
  if (options_len != 0) {
    auto read = read_driver_options_text(*bytes);
    if (!read) return host_entry_failure(kAbiInvalidArgument, std::string(kInvalidDriverOptionsPrefix) + read.error());
    options = std::move(*read);
  }
  const DriverOptionsServices& option_services =
      services.options != nullptr ? *services.options : process_driver_options_services();
  auto config = runtime_config_from_driver_options(std::move(options), option_services);
  if (!config) return host_entry_failure(kAbiInvalidArgument, std::move(config.error()));

  auto lease = host_executor_ready(services);
  if (!lease) return std::unexpected(std::move(lease.error()));

  const runtime::EmbeddedRuntimeServices& runtime_services =
      services.runtime != nullptr ? *services.runtime : runtime::process_runtime_services();
  EmbeddedRuntimeSlot& slot = services.slot != nullptr ? *services.slot : process_embedded_runtime_slot();
  auto created =
      slot.create_unless_live([&] { return runtime::create_embedded_runtime(std::move(*config), runtime_services); });
  if (!created) return host_entry_failure(kAbiRuntimeAlreadyExists, std::string(kRuntimeAlreadyExistsText));
  if (!*created) {
    runtime::RuntimeCreateError& error = created->error();
    const AbiStatus status = error.kind == runtime::RuntimeCreateErrorKind::not_interactive ? kAbiExecutorUnavailable
                                                                                             : kAbiInvalidArgument;
    return host_entry_failure(status, std::move(error.text));
  }
  // Before anyone else sees the runtime: its executor lives as long as it.
  (**created)->executor_lease = std::move(*lease);
  return std::move(**created);
}

// ---- Trusted sessions ------------------------------------------------------------

// The release of a trusted session when its last reference goes: its own
// context, then every context of its host lease, each removal under the
// registry's lock and only under the generation it was bound with.
struct TrustedSessionRelease {
  core::authz::TrustedSessionKey host_lease{};

  void operator()(runtime::TrustedRuntimeSession* session) const noexcept {
    try {
      if (session->authorization_registry) {
        runtime::DaemonAuthorizationState& state = *session->authorization_registry;
        runtime::revoke_session_authorization(state, session->key);
        core::authz::revoke_trusted_host_lease(state.contexts, session->key.runtime_id, host_lease);
      }
    } catch (...) {
      // Nothing of a release reaches the host.
    }
    delete session;
  }
};

contract::Read<AbiTrustedSessionOptions> read_trusted_session_options(const Json& value);

}  // namespace

EmbeddedRuntimeSlot& process_embedded_runtime_slot() {
  static EmbeddedRuntimeSlot* slot = new EmbeddedRuntimeSlot;
  return *slot;
}

AbiStatus abi_create_embedded_runtime_on(const HostEntryServices& services, const unsigned char* options_ptr,
                                         std::size_t options_len, AbiDriver** out_handle, AbiBuffer* out_error) {
  if (out_error != nullptr) *out_error = AbiBuffer{};
  try {
    if (out_handle == nullptr) {
      return host_entry_report({kAbiNullPointer, "out_handle must not be null"}, out_error);
    }
    *out_handle = nullptr;
    auto created = host_create_runtime(services, options_ptr, options_len);
    if (!created) return host_entry_report(created.error(), out_error);
    *out_handle = new AbiDriver{std::move(*created)};
    return kAbiOk;
  } catch (...) {
    return host_entry_panicked(out_error);
  }
}

AbiStatus abi_list_native_tools_on(const HostEntryServices& services, AbiDriver* handle, AbiBuffer* out_json,
                                   AbiBuffer* out_error) {
  if (out_error != nullptr) *out_error = AbiBuffer{};
  try {
    if (handle == nullptr) {
      return host_entry_report({kAbiNullPointer, "driver handle must not be null"}, out_error);
    }
    runtime::EmbeddedRuntime& runtime = *handle->runtime;
    if (runtime.gate.load() >= runtime::gate_state::shut_down || !runtime.state) {
      return host_entry_report({kAbiShutDown, std::string(kSdkShutDownText)}, out_error);
    }
    // Built (or found kept) before the output slot is looked at: a shut-down
    // runtime answers 4 whatever the caller passed.
    const core::tool::ToolRegistry& tools = runtime.state->tools();
    const core::tool::ToolListPolicies policies = services.runtime != nullptr && services.runtime->tool_list_policies
                                                      ? services.runtime->tool_list_policies()
                                                      : core::tool::configured_tool_list_policies();
    std::shared_ptr<const std::string> text;
    {
      AbiToolListText& kept = *handle->tool_list;
      std::lock_guard lock(kept.mutex);
      if (kept.text && kept.registry == &tools && kept.generation == tools.generation() &&
          kept.managed == policies.managed && kept.user == policies.user) {
        text = kept.text;
      } else {
        const Json document = core::tool::build_authorization_descriptor(tools, policies);
        try {
          text = std::make_shared<const std::string>(compact(document));
        } catch (const Json::exception& error) {
          return host_entry_report({kAbiInternal, error.what()}, out_error);
        }
        kept.registry = &tools;
        kept.generation = tools.generation();
        kept.managed = policies.managed;
        kept.user = policies.user;
        kept.text = text;
      }
    }
    if (out_json == nullptr) {
      return host_entry_report({kAbiNullPointer, "out_json must not be null"}, out_error);
    }
    AbiBuffer buffer = abi_buffer_from_bytes(*text);
    if (buffer.data == nullptr && !text->empty()) throw std::bad_alloc();
    *out_json = buffer;
    return kAbiOk;
  } catch (...) {
    return host_entry_panicked(out_error);
  }
}

AbiStatus abi_list_native_tools_on(AbiDriver* handle, AbiBuffer* out_json, AbiBuffer* out_error) {
  return abi_list_native_tools_on(HostEntryServices{}, handle, out_json, out_error);
}

void abi_destroy_driver_on(AbiDriver** slot) noexcept {
  if (slot == nullptr) return;
  try {
    AbiDriver* handle = std::exchange(*slot, nullptr);
    delete handle;
  } catch (...) {
    // No status and no error buffer: dropped.
  }
}

std::expected<std::shared_ptr<runtime::TrustedRuntimeSession>, core::authz::TrustedSessionRefusal>
authorize_trusted_session(const std::shared_ptr<runtime::EmbeddedRuntime>& runtime,
                          core::authz::TrustedSessionRequest request) {
  runtime::DaemonAuthorizationState& state = *runtime->authorization;
  const core::authz::TrustedSessionAuthority authority{
      [&runtime] { return runtime->gate.load() < runtime::gate_state::shut_down; }, state.ceiling, state.contexts,
      runtime->clock()};
  auto record = core::authz::authorize_trusted_session(authority, std::move(request));
  if (!record) return std::unexpected(record.error());
  auto* session = new runtime::TrustedRuntimeSession{
      std::move(record->public_session), runtime, runtime->authorization, std::move(record->context),
      core::authz::TrustedSessionHandle{record->action_connection, record->generation}};
  return std::shared_ptr<runtime::TrustedRuntimeSession>(session, TrustedSessionRelease{record->host_lease});
}

namespace {

contract::Read<AbiTrustedSessionOptions> read_trusted_session_options(const Json& value) {
  using R = AbiTrustedSessionOptions;
  namespace fields = contract::fields;
  static const contract::Record<R> record(
      "AbiTrustedSessionOptions",
      {fields::required("public_session", &R::public_session, contract::read_string),
       fields::required("mode", &R::mode, read_permission_mode),
       fields::required("ttl_seconds", &R::ttl_seconds, contract::read_u64),
       fields::required("idle_ttl_seconds", &R::idle_ttl_seconds, contract::read_u64),
       fields::optional("capability_manifest_path", &R::capability_manifest_path, contract::read_string),
       fields::optional("bounded_manifest_path", &R::bounded_manifest_path, contract::read_string),
       fields::optional("transport_session", &R::transport_session, contract::read_string)},
      {.unknown = contract::Unknown::refuse});
  return record.read(value);
}

std::expected<std::shared_ptr<runtime::TrustedRuntimeSession>, HostEntryFailure> host_create_trusted_session(
    const HostEntryServices& services, AbiDriver& handle, const unsigned char* options_ptr, std::size_t options_len) {
  // 4. and 5.
  auto bytes = host_entry_bytes(options_ptr, options_len);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  auto options = read_trusted_session_options_text(*bytes);
  if (!options) {
    return host_entry_failure(kAbiInvalidArgument, std::string(kInvalidTrustedSessionOptionsPrefix) + options.error());
  }
  // 6. The label is kept as given.
  if (unicode::trim_unicode_space(options->public_session).empty()) {
    return host_entry_failure(kAbiInvalidArgument, "public_session must not be empty");
  }
  // 7.
  if (auto ready = host_executor_ready(services); !ready) return std::unexpected(std::move(ready.error()));
  // 8. and 9.
  const auto& current = options->capability_manifest_path;
  const auto& deprecated = options->bounded_manifest_path;
  if (current && deprecated && *current != *deprecated) {
    return host_entry_failure(kAbiInvalidArgument, std::string(kManifestPathConflictText));
  }
  const std::optional<std::string>& path = current ? current : deprecated;
  std::shared_ptr<const core::authz::CapabilityManifest> manifest;
  if (path) {
    const std::filesystem::path file(*path);
    auto loaded = services.load_manifest ? services.load_manifest(file)
                  : services.options != nullptr
                      ? services.options->load_capability_manifest(file)
                      : process_driver_options_services().load_capability_manifest(file);
    if (!loaded) {
      return host_entry_failure(kAbiInvalidArgument, std::string(core::authz::kInvalidManifestPrefix) + loaded.error());
    }
    manifest = std::move(*loaded);
  }
  // 10.
  std::string transport = core::authz::non_blank_string(std::move(options->transport_session))
                              .value_or(core::authz::direct_session_label());
  // 11. to 13.
  core::authz::TrustedSessionRequest request{std::move(options->public_session), std::move(transport),
                                             options->ttl_seconds,               options->idle_ttl_seconds,
                                             std::move(manifest),                options->mode};
  auto session = authorize_trusted_session(handle.runtime, std::move(request));
  if (!session) {
    const auto message = core::authz::trusted_session_refusal_message(session.error());
    return host_entry_failure(message.status, std::string(message.text));
  }
  return std::move(*session);
}

}  // namespace

std::expected<AbiTrustedSessionOptions, std::string> read_trusted_session_options_text(std::string_view text) {
  auto parsed = read_json_text(text, JsonTextOptions{.refuse_duplicate_members = true});
  if (!parsed) return std::unexpected(parsed.error().text());
  return read_trusted_session_options(*parsed);
}

AbiStatus abi_create_trusted_session_on(const HostEntryServices& services, AbiDriver* handle,
                                        const unsigned char* options_ptr, std::size_t options_len,
                                        std::shared_ptr<runtime::TrustedRuntimeSession>* out_session,
                                        AbiBuffer* out_error) {
  if (out_error != nullptr) *out_error = AbiBuffer{};
  try {
    if (handle == nullptr) {
      return host_entry_report({kAbiNullPointer, "driver handle must not be null"}, out_error);
    }
    if (out_session == nullptr) {
      return host_entry_report({kAbiNullPointer, "out_session must not be null"}, out_error);
    }
    out_session->reset();
    auto session = host_create_trusted_session(services, *handle, options_ptr, options_len);
    if (!session) return host_entry_report(session.error(), out_error);
    *out_session = std::move(*session);
    return kAbiOk;
  } catch (...) {
    return host_entry_panicked(out_error);
  }
}

}  // namespace zor::driver::sdk
