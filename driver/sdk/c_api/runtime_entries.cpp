#include "driver/sdk/c_api/runtime_entries.h"

#include "driver/sdk/c_api/executor.h"
#include "driver/sdk/c_api/zor_abi.h"

namespace zor::driver::sdk::c_api {

namespace {

// The record the C caller sees, moved out of the entry's buffer.
void runtime_entry_hand_over(AbiBuffer& buffer, AbiOwnedBytes* out) {
  if (out == nullptr) {
    abi_buffer_release(buffer);
    return;
  }
  *out = AbiOwnedBytes{buffer.data, buffer.length, buffer.capacity};
  buffer = AbiBuffer{};
}

}  // namespace

AbiExecutorCheck abi_executor_check(AbiExecutorCell& cell) {
  return [&cell]() -> std::expected<std::shared_ptr<void>, std::string> {
    auto lease = cell.lease();
    if (!lease) return std::unexpected(std::move(lease.error().message));
    return std::move(*lease);
  };
}

const HostEntryServices& process_host_entry_services() {
  static const HostEntryServices* services = [] {
    auto* made = new HostEntryServices;
    made->executor = abi_executor_check(process_abi_executor());
    return made;
  }();
  return *services;
}

const HostRuntimeEntries& process_host_runtime_entries() {
  static const HostRuntimeEntries* entries = [] {
    auto* made = new HostRuntimeEntries;
    made->create = [](const unsigned char* ptr, std::size_t len, AbiDriver** out, AbiBuffer* error) {
      AbiOwnedBytes bytes{};
      const AbiStatus status = sdk_abi_create_embedded_runtime(ptr, len, out, error != nullptr ? &bytes : nullptr);
      if (error != nullptr) *error = AbiBuffer{bytes.data, bytes.length, bytes.capacity};
      return status;
    };
    made->list = [](AbiDriver* handle, AbiBuffer* json, AbiBuffer* error) {
      AbiOwnedBytes json_bytes{};
      AbiOwnedBytes error_bytes{};
      const AbiStatus status = sdk_abi_list_native_tools(handle, json != nullptr ? &json_bytes : nullptr,
                                                         error != nullptr ? &error_bytes : nullptr);
      if (json != nullptr) *json = AbiBuffer{json_bytes.data, json_bytes.length, json_bytes.capacity};
      if (error != nullptr) *error = AbiBuffer{error_bytes.data, error_bytes.length, error_bytes.capacity};
      return status;
    };
    made->destroy = [](AbiDriver** slot) { sdk_abi_destroy_driver(slot); };
    made->create_session = [](AbiDriver* handle, const unsigned char* ptr, std::size_t len, AbiTrustedSession** out,
                              AbiBuffer* error) {
      AbiOwnedBytes bytes{};
      const AbiStatus status =
          sdk_abi_create_trusted_session(handle, ptr, len, out, error != nullptr ? &bytes : nullptr);
      if (error != nullptr) *error = AbiBuffer{bytes.data, bytes.length, bytes.capacity};
      return status;
    };
    made->destroy_session = [](AbiTrustedSession** slot) { sdk_abi_destroy_trusted_session(slot); };
    made->call = [](AbiTrustedSession* session, const unsigned char* name_ptr, std::size_t name_len,
                    const unsigned char* args_ptr, std::size_t args_len, AbiCompletionCallback completion,
                    void* user_data, AbiOperation** out_operation, AbiBuffer* error) {
      AbiOwnedBytes bytes{};
      const AbiStatus status = sdk_abi_call(session, name_ptr, name_len, args_ptr, args_len, completion, user_data,
                                            out_operation, error != nullptr ? &bytes : nullptr);
      if (error != nullptr) *error = AbiBuffer{bytes.data, bytes.length, bytes.capacity};
      return status;
    };
    made->cancel = [](AbiOperation* operation) { sdk_abi_cancel(operation); };
    made->release_operation = [](AbiOperation* operation) { sdk_abi_operation_release(operation); };
    return made;
  }();
  return *entries;
}

}  // namespace zor::driver::sdk::c_api

extern "C" {

AbiStatus sdk_abi_create_embedded_runtime(const unsigned char* options_ptr, size_t options_len, AbiDriver** out_handle,
                                          AbiOwnedBytes* out_error) {
  using namespace zor::driver::sdk;
  if (out_error != nullptr) *out_error = AbiOwnedBytes{nullptr, 0, 0};
  AbiBuffer error{};
  AbiStatus status = kAbiPanicked;
  try {
    status = abi_create_embedded_runtime_on(c_api::process_host_entry_services(), options_ptr, options_len,
                                            out_handle, out_error != nullptr ? &error : nullptr);
  } catch (...) {
    abi_buffer_release(error);
    error = abi_buffer_from_bytes(kAbiPanicMessage);
  }
  c_api::runtime_entry_hand_over(error, out_error);
  return status;
}

AbiStatus sdk_abi_list_native_tools(AbiDriver* handle, AbiOwnedBytes* out_json, AbiOwnedBytes* out_error) {
  using namespace zor::driver::sdk;
  if (out_error != nullptr) *out_error = AbiOwnedBytes{nullptr, 0, 0};
  AbiBuffer json{};
  AbiBuffer error{};
  AbiStatus status = kAbiPanicked;
  try {
    status = abi_list_native_tools_on(c_api::process_host_entry_services(), handle,
                                      out_json != nullptr ? &json : nullptr, out_error != nullptr ? &error : nullptr);
  } catch (...) {
    abi_buffer_release(error);
    error = abi_buffer_from_bytes(kAbiPanicMessage);
  }
  if (status == kAbiOk) c_api::runtime_entry_hand_over(json, out_json);
  abi_buffer_release(json);
  c_api::runtime_entry_hand_over(error, out_error);
  return status;
}

void sdk_abi_destroy_driver(AbiDriver** slot) { zor::driver::sdk::abi_destroy_driver_on(slot); }

}  // extern "C"
