// The C entries that open a trusted session on the embedded runtime and
// give its handle back. The handle cell holds one reference to the session;
// the session's last reference (the cell, or a call still running on it)
// releases what it registered in the runtime's context registry.

#include "driver/sdk/c_api/entries.h"
#include "driver/sdk/c_api/runtime_entries.h"
#include "driver/sdk/c_api/zor_abi.h"

extern "C" {

AbiStatus sdk_abi_create_trusted_session(AbiDriver* handle, const unsigned char* options_ptr, size_t options_len,
                                         AbiTrustedSession** out_session, AbiOwnedBytes* out_error) {
  using namespace zor::driver::sdk;
  if (out_error != nullptr) *out_error = AbiOwnedBytes{nullptr, 0, 0};
  AbiBuffer error{};
  AbiStatus status = kAbiPanicked;
  try {
    std::shared_ptr<runtime::TrustedRuntimeSession> session;
    if (out_session != nullptr && handle != nullptr) *out_session = nullptr;
    status = abi_create_trusted_session_on(c_api::process_host_entry_services(), handle, options_ptr, options_len,
                                           out_session != nullptr ? &session : nullptr,
                                           out_error != nullptr ? &error : nullptr);
    if (status == kAbiOk) *out_session = new AbiTrustedSession{std::move(session)};
  } catch (...) {
    abi_buffer_release(error);
    error = abi_buffer_from_bytes(kAbiPanicMessage);
    status = kAbiPanicked;
  }
  if (out_error != nullptr) {
    *out_error = AbiOwnedBytes{error.data, error.length, error.capacity};
  } else {
    abi_buffer_release(error);
  }
  return status;
}

void sdk_abi_destroy_trusted_session(AbiTrustedSession** slot) {
  if (slot == nullptr) return;
  try {
    AbiTrustedSession* session = *slot;
    *slot = nullptr;
    delete session;
  } catch (...) {
    // No status and no error buffer: dropped.
  }
}

}  // extern "C"
