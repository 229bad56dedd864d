#pragma once

// The C++ side of the interface's entries: the trusted-session handle's
// contents, the tool-call entry over a given executor record (the C entry
// uses the process's), the host's completion adapter and its one-shot
// channel.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "driver/sdk/c_api/executor.h"
#include "driver/sdk/c_api/zor_abi.h"
#include "driver/sdk/runtime/runtime.h"

// The trusted-session handle: one reference to the session.
struct AbiTrustedSession {
  std::shared_ptr<zor::driver::sdk::runtime::TrustedRuntimeSession> session;
};

namespace zor::driver::sdk::c_api {

inline constexpr std::string_view kAbiPanicText = "the native Zor Driver core panicked; no panic crossed the C ABI";
inline constexpr std::size_t kAbiArgumentsDepthLimit = 128;

// `sdk_abi_call` with the executor taken from `executors`. An executor that
// shut down between being taken and the start (its runtime went) is
// status 3, "the Zor Driver ABI executor has shut down".
AbiStatus abi_call_on(AbiExecutorCell& executors, AbiTrustedSession* session, const unsigned char* name_ptr,
                      std::size_t name_len, const unsigned char* args_ptr, std::size_t args_len,
                      AbiCompletionCallback completion, void* user_data, AbiOperation** out_operation,
                      AbiOwnedBytes* out_error);

// What the adapter hands over: the status and both texts (lossy UTF-8).
struct AbiCompletion {
  AbiStatus status = 0;
  std::string result;
  std::string error;
  bool operator==(const AbiCompletion&) const = default;
};

struct AbiCompletionSlot;

// The receiving half of the adapter's one-shot channel.
class AbiCompletionReceiver {
 public:
  explicit AbiCompletionReceiver(std::shared_ptr<AbiCompletionSlot> slot) : slot_(std::move(slot)) {}
  ~AbiCompletionReceiver();
  AbiCompletionReceiver(AbiCompletionReceiver&&) = default;
  AbiCompletionReceiver& operator=(AbiCompletionReceiver&&) = delete;

  // The completion once sent; nothing when the sender went without sending,
  // on a stop request or when `clock` reaches `until`.
  std::optional<AbiCompletion> wait(Clock& clock, Clock::Steady until, std::stop_token stop = {});
  // Whether the sender went without sending.
  bool sender_gone() const;

 private:
  std::shared_ptr<AbiCompletionSlot> slot_;
};

// A new channel: the heap cell holding the sending half (the user data of
// `sdk_abi_completion_callback`) and the receiver. When `sdk_abi_call`
// fails, the caller frees the cell with `abi_completion_cell_free`.
std::pair<void*, AbiCompletionReceiver> abi_completion_channel();
void abi_completion_cell_free(void* cell);

}  // namespace zor::driver::sdk::c_api

extern "C" {
// The host's completion adapter: takes both texts out of the records (each
// invalid UTF-8 sequence as U+FFFD, the driver's allocation freed), sends
// them with the status on the cell's channel (dropped when the receiver is
// gone) and frees the cell. Nothing unwinds out of it.
ZOR_ABI_HIDDEN void sdk_abi_completion_callback(void* user_data, AbiStatus status, AbiOwnedBytes* result,
                                                AbiOwnedBytes* error);
}
