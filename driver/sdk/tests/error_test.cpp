#include "driver/sdk/error.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

namespace zor::driver::sdk {
namespace {

TEST(SdkError, DisplayTexts) {
  struct Row {
    SdkError error;
    std::string text;
  };
  const Row rows[] = {
      {{SdkError::InvalidConfiguration{"bad ceiling"}}, "invalid SDK configuration: bad ceiling"},
      // An empty carried text is shown empty.
      {{SdkError::InvalidConfiguration{""}}, "invalid SDK configuration: "},
      {{SdkError::InvalidArguments{"click", "x is required"}}, "invalid arguments for click: x is required"},
      {{SdkError::DaemonTransport{"\\\\.\\pipe\\zor", "broken pipe"}},
       "daemon transport error on \\\\.\\pipe\\zor: broken pipe"},
      {{SdkError::InvalidDaemonResponse{"call: boom"}}, "invalid daemon response: call: boom"},
      // The code travels with the error but is never shown.
      {{SdkError::Failed{"end_session", "gone", "x"}}, "end_session failed: gone"},
      {{SdkError::Failed{"", "", ""}}, " failed: "},
      {{SdkError::ShutDown{}}, "the Zor Driver SDK has been shut down"},
      {{SdkError::RuntimeAlreadyExists{}},
       "runtime_already_exists: one direct Zor Driver runtime is already active in this process"},
      {{SdkError::PrivateWorker{"exited"}}, "private worker error: exited"},
      {{SdkError::RemoteDriver{"carrier closed"}}, "remote Driver error: carrier closed"},
      {{SdkError::Interrupted{"pipe closed", ActionCompletion::unknown}},
       "driver action was interrupted (Unknown): pipe closed"},
      {{SdkError::Interrupted{"stopped", ActionCompletion::not_started}},
       "driver action was interrupted (NotStarted): stopped"},
      {{SdkError::Interrupted{"", ActionCompletion::completed}}, "driver action was interrupted (Completed): "},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(row.error.text(), row.text);
  }
  // The kind number is the kind's place in the fixed order.
  EXPECT_EQ(static_cast<int>(SdkError{SdkError::InvalidConfiguration{}}.kind()), 0);
  EXPECT_EQ(SdkError{SdkError::Failed{}}.kind(), SdkErrorKind::failed);
  EXPECT_EQ(static_cast<int>(SdkError{SdkError::Interrupted{}}.kind()), 9);
}

// The outcome of a status as one text: "ok", or the kind's display.
std::string status_outcome_text(const std::expected<void, SdkError>& outcome) {
  return outcome ? std::string("ok") : outcome.error().text();
}

TEST(SdkError, StatusesAreDecidedByTheirBits) {
  struct Row {
    AbiStatus status;
    SdkErrorKind kind;  // ignored for status 0
    std::string text;
  };
  const std::string exists = "runtime_already_exists: one direct Zor Driver runtime is already active in this process";
  const Row rows[] = {
      {0, SdkErrorKind::failed, "ok"},
      {1, SdkErrorKind::invalid_configuration, "invalid SDK configuration: boom"},
      {2, SdkErrorKind::invalid_configuration, "invalid SDK configuration: boom"},
      {4, SdkErrorKind::shut_down, "the Zor Driver SDK has been shut down"},
      // Every single bit from 8 up is "already exists"; the text is dropped.
      {8, SdkErrorKind::runtime_already_exists, exists},
      {16, SdkErrorKind::runtime_already_exists, exists},
      {1u << 31, SdkErrorKind::runtime_already_exists, exists},
      // More than one bit set is an invalid response, whatever the number.
      {3, SdkErrorKind::invalid_daemon_response, "invalid daemon response: call: boom"},
      {5, SdkErrorKind::invalid_daemon_response, "invalid daemon response: call: boom"},
      {6, SdkErrorKind::invalid_daemon_response, "invalid daemon response: call: boom"},
      {7, SdkErrorKind::invalid_daemon_response, "invalid daemon response: call: boom"},
      {12, SdkErrorKind::invalid_daemon_response, "invalid daemon response: call: boom"},
      {24, SdkErrorKind::invalid_daemon_response, "invalid daemon response: call: boom"},
      {std::numeric_limits<AbiStatus>::max(), SdkErrorKind::invalid_daemon_response,
       "invalid daemon response: call: boom"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.status);
    const auto from_text = abi_status_to_sdk_error(row.status, "boom", "call");
    EXPECT_EQ(status_outcome_text(from_text), row.text);
    if (!from_text) {
      EXPECT_EQ(from_text.error().kind(), row.kind);
    }
    // The buffer form decodes, frees and gives the same outcome.
    AbiBuffer buffer = abi_buffer_from_bytes("boom");
    const auto from_buffer = sdk_abi_status_to_error(row.status, buffer, "call");
    EXPECT_EQ(status_outcome_text(from_buffer), row.text);
    EXPECT_EQ(buffer.data, nullptr);
    EXPECT_EQ(buffer.length, 0u);
    EXPECT_EQ(buffer.capacity, 0u);
  }
  // Texts that a kind does not carry are dropped, not kept out of sight.
  EXPECT_EQ(abi_status_to_sdk_error(4, "boom", "call").error(), SdkError{SdkError::ShutDown{}});
  EXPECT_EQ(abi_status_to_sdk_error(2, "out_handle must not be null", "create embedded runtime").error(),
            SdkError{SdkError::InvalidConfiguration{"out_handle must not be null"}});
  EXPECT_EQ(abi_status_to_sdk_error(6, "", "list native tools").error(),
            SdkError{SdkError::InvalidDaemonResponse{"list native tools: "}});
}

// A buffer as the interface hands one over: malloc'ed, `capacity` bytes.
AbiBuffer error_buffer_with(std::string_view bytes, std::size_t capacity) {
  auto* data = static_cast<unsigned char*>(std::malloc(capacity == 0 ? 1 : capacity));
  if (!bytes.empty()) {
    std::memcpy(data, bytes.data(), bytes.size());
  }
  return AbiBuffer{data, bytes.size(), capacity};
}

TEST(SdkError, ErrorTextsAreTakenLossilyAndFreed) {
  struct Row {
    std::string bytes;
    std::string text;
  };
  const Row rows[] = {
      {"plain", "plain"},
      {"caf\xc3\xa9", "caf\u00e9"},
      {"a\xff" "b", "a\uFFFD" "b"},
      // A truncated sequence is one replacement; a surrogate's bytes are three.
      {"x\xe2\x82", "x\uFFFD"},
      {"\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},
      {"\xc0\xaf", "\uFFFD\uFFFD"},
      {std::string("nul\0kept", 8), std::string("nul\0kept", 8)},
  };
  for (const Row& row : rows) {
    AbiBuffer buffer = error_buffer_with(row.bytes, row.bytes.size() + 3);
    EXPECT_EQ(take_abi_error_text(buffer), row.text);
    EXPECT_EQ(buffer.data, nullptr);
    EXPECT_EQ(buffer.length, 0u);
    EXPECT_EQ(buffer.capacity, 0u);
  }

  // Empty but allocated: freed all the same (the leak checker would see it).
  AbiBuffer empty = error_buffer_with("", 16);
  EXPECT_EQ(take_abi_error_text(empty), "");
  EXPECT_EQ(empty.data, nullptr);
  EXPECT_EQ(empty.capacity, 0u);
  // No pointer: no text, whatever the length says.
  AbiBuffer dangling{nullptr, 5, 5};
  EXPECT_EQ(take_abi_error_text(dangling), "");
  EXPECT_EQ(dangling.length, 0u);
  AbiBuffer zero;
  EXPECT_EQ(take_abi_error_text(zero), "");
}

TEST(AbiBuffer, EmptyTextsAreNeverAllocated) {
  AbiBuffer none = abi_buffer_from_bytes("");
  EXPECT_EQ(none.data, nullptr);
  EXPECT_EQ(none.length, 0u);
  EXPECT_EQ(none.capacity, 0u);
  AbiBuffer some = abi_buffer_from_bytes("abc");
  ASSERT_NE(some.data, nullptr);
  EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(some.data), some.length), "abc");
  abi_buffer_release(some);
  EXPECT_EQ(some.data, nullptr);
  abi_buffer_release(some);  // a second release does nothing
}

TEST(SdkError, ToolArgumentTexts) {
  EXPECT_EQ(invalid_tool_arguments_json_text("expected value at line 1 column 1"),
            "invalid tool arguments JSON: expected value at line 1 column 1");
  EXPECT_EQ(kToolArgumentsNotObject, "tool arguments must be a JSON object");
}

}  // namespace
}  // namespace zor::driver::sdk
