#include "driver/sdk/c_api/entries.h"

#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "common/json_text.h"
#include "common/utf8.h"
#include "driver/sdk/c_api/operation.h"
#include "driver/sdk/error.h"

namespace zor::driver::sdk::c_api {
namespace {

// A status with its message; the message reaches `out_error`.
struct AbiEntryFailure {
  AbiStatus status;
  std::string message;
};

void abi_write_error(AbiOwnedBytes* out_error, std::string_view message) {
  if (out_error == nullptr) return;
  AbiBuffer buffer = abi_buffer_from_bytes(message);
  *out_error = AbiOwnedBytes{buffer.data, buffer.length, buffer.capacity};
}

// The decoder's description of the first ill-formed sequence of `bytes`,
// or nothing when they are UTF-8.
std::optional<std::string> abi_utf8_error(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const Utf8Step step = decode_utf8_step(bytes, i);
    if (step.valid) {
      i += step.length;
    } else if (step.truncated) {
      return "incomplete utf-8 byte sequence from index " + std::to_string(i);
    } else {
      return "invalid utf-8 sequence of " + std::to_string(step.length) + " bytes from index " + std::to_string(i);
    }
  }
  return std::nullopt;
}

// A byte input: empty for a length of 0 whatever the pointer.
std::expected<std::string_view, AbiEntryFailure> abi_byte_input(const unsigned char* ptr, std::size_t len) {
  if (len == 0) return std::string_view{};
  if (ptr == nullptr) {
    return std::unexpected(AbiEntryFailure{kAbiNullPointer, "non-empty input used a null data pointer"});
  }
  return std::string_view(reinterpret_cast<const char*>(ptr), len);
}

AbiStatus abi_call_steps(AbiExecutorCell& executors, AbiTrustedSession* session, const unsigned char* name_ptr,
                         std::size_t name_len, const unsigned char* args_ptr, std::size_t args_len,
                         AbiCompletionCallback completion, void* user_data, AbiOperation** out_operation,
                         AbiOwnedBytes* out_error) {
  auto fail = [&](AbiStatus status, std::string_view message) {
    abi_write_error(out_error, message);
    return status;
  };
  if (session == nullptr) return fail(kAbiNullPointer, "session handle must not be null");
  if (completion == nullptr) return fail(kAbiNullPointer, "completion callback must not be null");
  if (out_operation == nullptr) return fail(kAbiNullPointer, "out_operation must not be null");
  *out_operation = nullptr;

  auto name = abi_byte_input(name_ptr, name_len);
  if (!name) return fail(name.error().status, name.error().message);
  if (auto bad = abi_utf8_error(*name)) return fail(kAbiInvalidArgument, "tool name must be UTF-8: " + *bad);
  if (name->empty()) return fail(kAbiInvalidArgument, "tool name must not be empty");
  std::string tool_name(*name);

  auto args = abi_byte_input(args_ptr, args_len);
  if (!args) return fail(args.error().status, args.error().message);
  JsonTextOptions options;
  options.max_depth = kAbiArgumentsDepthLimit;
  auto parsed = read_json_text(*args, options);
  if (!parsed) return fail(kAbiInvalidArgument, invalid_tool_arguments_json_text(parsed.error().text()));
  if (!parsed->is_object()) return fail(kAbiInvalidArgument, kToolArgumentsNotObject);

  std::shared_ptr<runtime::TrustedRuntimeSession> held = session->session;
  auto executor = executors.get();
  if (!executor) return fail(kAbiExecutorUnavailable, executor.error().message);

  AbiRuntimeCall call = [held = std::move(held), tool_name = std::move(tool_name),
                         arguments = std::move(*parsed)](std::stop_token stop) mutable {
    return runtime::runtime_tool_call(held, std::move(tool_name), std::move(arguments), std::move(stop));
  };
  auto started = start_abi_operation(*executor, std::move(call), completion, user_data);
  if (!started) return fail(kAbiExecutorUnavailable, kExecutorShutDownText);
  *out_operation = new AbiOperation{std::move(started)};
  return kAbiOk;
}

}  // namespace

AbiStatus abi_call_on(AbiExecutorCell& executors, AbiTrustedSession* session, const unsigned char* name_ptr,
                      std::size_t name_len, const unsigned char* args_ptr, std::size_t args_len,
                      AbiCompletionCallback completion, void* user_data, AbiOperation** out_operation,
                      AbiOwnedBytes* out_error) {
  if (out_error != nullptr) *out_error = AbiOwnedBytes{nullptr, 0, 0};
  try {
    return abi_call_steps(executors, session, name_ptr, name_len, args_ptr, args_len, completion, user_data,
                          out_operation, out_error);
  } catch (...) {
    if (out_error != nullptr) {
      std::free(out_error->data);
      *out_error = AbiOwnedBytes{nullptr, 0, 0};
      try {
        abi_write_error(out_error, kAbiPanicText);
      } catch (...) {
      }
    }
    return kAbiPanicked;
  }
}

// ---- The completion adapter's one-shot channel -----------------------------------

struct AbiCompletionSlot {
  std::mutex mutex;
  std::condition_variable_any changed;
  std::optional<AbiCompletion> value;
  bool sender_gone = false;
  bool receiver_gone = false;
};

namespace {

struct AbiCompletionCell {
  std::shared_ptr<AbiCompletionSlot> sender;
};

std::string abi_take_text(AbiOwnedBytes* record) {
  if (record == nullptr) return {};
  AbiBuffer buffer{record->data, record->length, record->capacity};
  *record = AbiOwnedBytes{nullptr, 0, 0};
  return take_abi_error_text(buffer);
}

void abi_drop_sender(std::shared_ptr<AbiCompletionSlot> slot, std::optional<AbiCompletion> value) {
  if (!slot) return;
  {
    std::lock_guard lock(slot->mutex);
    if (value && !slot->receiver_gone) slot->value = std::move(value);
    slot->sender_gone = true;
  }
  slot->changed.notify_all();
}

}  // namespace

AbiCompletionReceiver::~AbiCompletionReceiver() {
  if (!slot_) return;
  std::optional<AbiCompletion> dropped;
  std::lock_guard lock(slot_->mutex);
  slot_->receiver_gone = true;
  dropped = std::move(slot_->value);
  slot_->value.reset();
}

std::optional<AbiCompletion> AbiCompletionReceiver::wait(Clock& clock, Clock::Steady until, std::stop_token stop) {
  std::unique_lock lock(slot_->mutex);
  clock.wait_until(lock, slot_->changed, until, std::move(stop),
                   [&] { return slot_->value.has_value() || slot_->sender_gone; });
  std::optional<AbiCompletion> value = std::move(slot_->value);
  slot_->value.reset();
  return value;
}

bool AbiCompletionReceiver::sender_gone() const {
  std::lock_guard lock(slot_->mutex);
  return slot_->sender_gone && !slot_->value;
}

std::pair<void*, AbiCompletionReceiver> abi_completion_channel() {
  auto slot = std::make_shared<AbiCompletionSlot>();
  auto* cell = new AbiCompletionCell{slot};
  return {cell, AbiCompletionReceiver(std::move(slot))};
}

void abi_completion_cell_free(void* cell) {
  auto* owned = static_cast<AbiCompletionCell*>(cell);
  if (owned == nullptr) return;
  abi_drop_sender(std::move(owned->sender), std::nullopt);
  delete owned;
}

}  // namespace zor::driver::sdk::c_api

extern "C" {

AbiStatus sdk_abi_call(AbiTrustedSession* session, const unsigned char* name_ptr, size_t name_len,
                       const unsigned char* args_ptr, size_t args_len, AbiCompletionCallback completion,
                       void* user_data, AbiOperation** out_operation, AbiOwnedBytes* out_error) {
  using namespace zor::driver::sdk::c_api;
  if (out_error != nullptr) *out_error = AbiOwnedBytes{nullptr, 0, 0};
  try {
    return abi_call_on(process_abi_executor(), session, name_ptr, name_len, args_ptr, args_len, completion,
                       user_data, out_operation, out_error);
  } catch (...) {
    return zor::driver::sdk::kAbiPanicked;
  }
}

void sdk_abi_cancel(AbiOperation* operation) {
  if (operation == nullptr) return;
  try {
    if (operation->cancellation) operation->cancellation->cancel();
  } catch (...) {
    // Contained and discarded.
  }
}

void sdk_abi_operation_release(AbiOperation* operation) { delete operation; }

void sdk_abi_completion_callback(void* user_data, AbiStatus status, AbiOwnedBytes* result, AbiOwnedBytes* error) {
  using namespace zor::driver::sdk::c_api;
  try {
    AbiCompletion value;
    value.status = status;
    value.result = abi_take_text(result);
    value.error = abi_take_text(error);
    auto* cell = static_cast<AbiCompletionCell*>(user_data);
    if (cell == nullptr) return;
    auto sender = std::move(cell->sender);
    delete cell;
    if (!sender) return;  // a cell without a sender: a host fault, contained
    abi_drop_sender(std::move(sender), std::move(value));
  } catch (...) {
  }
}

}  // extern "C"
