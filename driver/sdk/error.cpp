#include "driver/sdk/error.h"

#include <bit>
#include <utility>

#include "platform/text.h"

namespace zor::driver::sdk {

namespace {

template <class... F>
struct SdkErrorVisitor : F... {
  using F::operator()...;
};
template <class... F>
SdkErrorVisitor(F...) -> SdkErrorVisitor<F...>;

}  // namespace

std::string_view action_completion_name(ActionCompletion completion) {
  switch (completion) {
    case ActionCompletion::not_started: return "NotStarted";
    case ActionCompletion::completed: return "Completed";
    case ActionCompletion::unknown: return "Unknown";
  }
  return "Unknown";
}

std::string SdkError::text() const {
  return std::visit(
      SdkErrorVisitor{
          [](const InvalidConfiguration& e) { return "invalid SDK configuration: " + e.text; },
          [](const InvalidArguments& e) { return "invalid arguments for " + e.subject + ": " + e.message; },
          [](const DaemonTransport& e) { return "daemon transport error on " + e.endpoint + ": " + e.message; },
          [](const InvalidDaemonResponse& e) { return "invalid daemon response: " + e.text; },
          [](const Failed& e) { return e.operation + " failed: " + e.message; },
          [](const ShutDown&) { return std::string("the Zor Driver SDK has been shut down"); },
          [](const RuntimeAlreadyExists&) {
            return std::string(
                "runtime_already_exists: one direct Zor Driver runtime is already active in this process");
          },
          [](const PrivateWorker& e) { return "private worker error: " + e.text; },
          [](const RemoteDriver& e) { return "remote Driver error: " + e.text; },
          [](const Interrupted& e) {
            return "driver action was interrupted (" + std::string(action_completion_name(e.completion)) +
                   "): " + e.message;
          },
      },
      value);
}

std::string take_abi_error_text(AbiBuffer& buffer) {
  std::string text;
  if (buffer.data != nullptr && buffer.length != 0) {
    const std::string_view bytes(reinterpret_cast<const char*>(buffer.data), buffer.length);
    // Through UTF-16 and back: every ill-formed sequence becomes one U+FFFD,
    // and the way back meets only well-formed code points.
    text = platform::utf16_to_utf8(platform::utf8_to_utf16(bytes));
  }
  abi_buffer_release(buffer);
  return text;
}

std::expected<void, SdkError> abi_status_to_sdk_error(AbiStatus status, std::string error_text,
                                                      std::string_view operation) {
  // Decided by bits, not by value: a status that is not a single flag is
  // something the interface never answers.
  if (status == kAbiOk) {
    return {};
  }
  if (std::popcount(status) > 1) {
    return std::unexpected(
        SdkError{SdkError::InvalidDaemonResponse{std::string(operation) + ": " + std::move(error_text)}});
  }
  if (status == kAbiInvalidArgument || status == kAbiNullPointer) {
    return std::unexpected(SdkError{SdkError::InvalidConfiguration{std::move(error_text)}});
  }
  if (status == kAbiShutDown) {
    return std::unexpected(SdkError{SdkError::ShutDown{}});
  }
  return std::unexpected(SdkError{SdkError::RuntimeAlreadyExists{}});
}

std::expected<void, SdkError> sdk_abi_status_to_error(AbiStatus status, AbiBuffer& error, std::string_view operation) {
  std::string text = take_abi_error_text(error);
  return abi_status_to_sdk_error(status, std::move(text), operation);
}

std::string invalid_tool_arguments_json_text(std::string_view reader_message) {
  return "invalid tool arguments JSON: " + std::string(reader_message);
}

}  // namespace zor::driver::sdk
