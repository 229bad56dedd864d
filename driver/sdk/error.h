#pragma once

// The one error of every operation of the driver's host interface, and the
// translation of the C-style interface's statuses into it. The display texts
// reach the service's agent unchanged, so they are fixed word for word; a
// `Failed` error's code travels with it but is never shown.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include "driver/sdk/abi.h"

namespace zor::driver::sdk {

// What is known of an action whose call was interrupted.
enum class ActionCompletion : std::uint8_t { not_started = 0, completed = 1, unknown = 2 };

// "NotStarted", "Completed", "Unknown".
std::string_view action_completion_name(ActionCompletion completion);

// The kinds in their fixed order; the number is the index of the
// alternative in `SdkError::Value`.
enum class SdkErrorKind : std::uint8_t {
  invalid_configuration = 0,
  invalid_arguments = 1,
  daemon_transport = 2,
  invalid_daemon_response = 3,
  failed = 4,
  shut_down = 5,
  runtime_already_exists = 6,
  private_worker = 7,
  remote_driver = 8,
  interrupted = 9,
};

struct SdkError {
  struct InvalidConfiguration {
    std::string text;
    friend bool operator==(const InvalidConfiguration&, const InvalidConfiguration&) = default;
  };
  struct InvalidArguments {
    std::string subject;  // the tool or operation
    std::string message;
    friend bool operator==(const InvalidArguments&, const InvalidArguments&) = default;
  };
  struct DaemonTransport {
    std::string endpoint;
    std::string message;
    friend bool operator==(const DaemonTransport&, const DaemonTransport&) = default;
  };
  struct InvalidDaemonResponse {
    std::string text;
    friend bool operator==(const InvalidDaemonResponse&, const InvalidDaemonResponse&) = default;
  };
  struct Failed {
    std::string operation;
    std::string message;
    std::string code;  // may be empty; not displayed
    friend bool operator==(const Failed&, const Failed&) = default;
  };
  struct ShutDown {
    friend bool operator==(const ShutDown&, const ShutDown&) = default;
  };
  struct RuntimeAlreadyExists {
    friend bool operator==(const RuntimeAlreadyExists&, const RuntimeAlreadyExists&) = default;
  };
  struct PrivateWorker {
    std::string text;
    friend bool operator==(const PrivateWorker&, const PrivateWorker&) = default;
  };
  struct RemoteDriver {
    std::string text;
    friend bool operator==(const RemoteDriver&, const RemoteDriver&) = default;
  };
  struct Interrupted {
    std::string message;
    ActionCompletion completion = ActionCompletion::unknown;
    friend bool operator==(const Interrupted&, const Interrupted&) = default;
  };

  using Value = std::variant<InvalidConfiguration, InvalidArguments, DaemonTransport, InvalidDaemonResponse, Failed,
                             ShutDown, RuntimeAlreadyExists, PrivateWorker, RemoteDriver, Interrupted>;
  Value value;

  SdkErrorKind kind() const { return static_cast<SdkErrorKind>(value.index()); }
  // The display text; never fails.
  std::string text() const;

  friend bool operator==(const SdkError&, const SdkError&) = default;
};

// Moves the error text out of a buffer the interface returned: no pointer or
// no bytes give "", anything else is decoded as UTF-8 with every ill-formed
// sequence replaced by U+FFFD. The buffer is freed (also when it was empty
// but allocated) and left all-zero.
std::string take_abi_error_text(AbiBuffer& buffer);

// The one translation of an interface status: 0 is success; any value with
// more than one bit set is an invalid response whose text is the operation,
// ": " and the error text; 1 and 2 a configuration error with the text
// unchanged; 4 shut down; 8 and every higher single bit the
// already-exists error. Texts a kind does not carry are dropped.
std::expected<void, SdkError> abi_status_to_sdk_error(AbiStatus status, std::string error_text,
                                                      std::string_view operation);

// The same, taking (and freeing) the error buffer of the call first.
std::expected<void, SdkError> sdk_abi_status_to_error(AbiStatus status, AbiBuffer& error, std::string_view operation);

// The tool-call entry's two refusals of its arguments (status 1): text that
// is not JSON, with the reader's message, and JSON that is not an object.
std::string invalid_tool_arguments_json_text(std::string_view reader_message);
inline constexpr std::string_view kToolArgumentsNotObject = "tool arguments must be a JSON object";

}  // namespace zor::driver::sdk
