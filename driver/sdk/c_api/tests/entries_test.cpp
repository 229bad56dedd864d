#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "driver/contract/tool_result.h"
#include "driver/sdk/c_api/entries.h"
#include "driver/sdk/c_api/operation.h"
#include "driver/sdk/c_api/tests/c_caller.h"
#include "driver/sdk/runtime/tests/runtime_fixture.h"
#include "driver/sdk/runtime/tests/session_fixture.h"

namespace zor::driver::sdk::c_api {
namespace {

const unsigned char* entry_bytes(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

std::string entry_take(AbiOwnedBytes& bytes) {
  std::string text(reinterpret_cast<const char*>(bytes.data), bytes.length);
  std::free(bytes.data);
  bytes = AbiOwnedBytes{nullptr, 0, 0};
  return text;
}

bool entry_all_zero(const AbiOwnedBytes& bytes) {
  return bytes.data == nullptr && bytes.length == 0 && bytes.capacity == 0;
}

void entry_never_called(void*, AbiStatus, AbiOwnedBytes*, AbiOwnedBytes*) { ADD_FAILURE() << "completion called"; }

class AbiEntryTest : public runtime::testing::RuntimeFixture {
 protected:
  void SetUp() override {
    runtime = create();
    ASSERT_NE(runtime, nullptr);
    runtime->state->registry->tools->register_shared(
        std::make_shared<runtime::testing::ArgumentKeepingTool>(runtime::testing::kKeepTool, contract::tool_result_text("kept")));
    handle.session = runtime::testing::open_session(runtime, "work", clock);
  }
  void TearDown() override {
    handle.session.reset();
    runtime.reset();
  }

  // Starts a call with the adapter and waits for its completion.
  AbiCompletion call_and_wait(std::string_view name, std::string_view args) {
    auto [cell, receiver] = abi_completion_channel();
    AbiOperation* operation = nullptr;
    AbiOwnedBytes error{};
    const AbiStatus status = sdk_abi_call(&handle, entry_bytes(name), name.size(), entry_bytes(args), args.size(),
                                          sdk_abi_completion_callback, cell, &operation, &error);
    EXPECT_EQ(status, kAbiOk) << entry_take(error);
    if (status != kAbiOk) {
      abi_completion_cell_free(cell);
      return {};
    }
    EXPECT_NE(operation, nullptr);
    EXPECT_TRUE(entry_all_zero(error));
    auto done = receiver.wait(system_clock(), Clock::Steady::max());
    sdk_abi_operation_release(operation);
    EXPECT_TRUE(done.has_value());
    return done.value_or(AbiCompletion{});
  }

  std::shared_ptr<runtime::EmbeddedRuntime> runtime;
  AbiTrustedSession handle;
};

TEST_F(AbiEntryTest, ChecksRunInOrderAndTheFirstFailureDecides) {
  AbiOperation* sentinel = reinterpret_cast<AbiOperation*>(0x10);
  std::string nested = std::string(129, '[') + std::string(129, ']');
  std::string nested_object = "{\"a\":" + std::string(127, '[') + std::string(127, ']') + "}";
  struct Case {
    const char* what;
    bool session;
    bool completion;
    bool out_operation;
    const unsigned char* name_ptr;
    std::size_t name_len;
    std::string args;
    bool args_null;
    AbiStatus status;
    std::string message;  // a prefix when `prefix`
    bool prefix = false;
  };
  const auto* keep = entry_bytes(runtime::testing::kKeepTool);
  const auto* bad_utf8 = entry_bytes("\xC3\x28");
  const std::vector<Case> cases = {
      {"all null", false, false, false, nullptr, 0, "", true, kAbiNullPointer, "session handle must not be null"},
      {"null completion and out_operation", true, false, false, keep, 4, "{}", false, kAbiNullPointer,
       "completion callback must not be null"},
      {"null out_operation", true, true, false, keep, 4, "{}", false, kAbiNullPointer,
       "out_operation must not be null"},
      {"empty name, pointer", true, true, true, keep, 0, "{}", false, kAbiInvalidArgument,
       "tool name must not be empty"},
      {"empty name, null", true, true, true, nullptr, 0, "{}", false, kAbiInvalidArgument,
       "tool name must not be empty"},
      {"3 bytes, null", true, true, true, nullptr, 3, "{}", false, kAbiNullPointer,
       "non-empty input used a null data pointer"},
      {"not UTF-8", true, true, true, bad_utf8, 2, "{}", false, kAbiInvalidArgument,
       "tool name must be UTF-8: invalid utf-8 sequence of 1 bytes from index 0"},
      {"cut UTF-8", true, true, true, entry_bytes("k\xE2\x82"), 3, "{}", false, kAbiInvalidArgument,
       "tool name must be UTF-8: incomplete utf-8 byte sequence from index 1"},
      {"args null pointer", true, true, true, keep, 4, "x", true, kAbiNullPointer,
       "non-empty input used a null data pointer"},
      {"array", true, true, true, keep, 4, "[]", false, kAbiInvalidArgument, "tool arguments must be a JSON object"},
      {"null", true, true, true, keep, 4, "null", false, kAbiInvalidArgument, "tool arguments must be a JSON object"},
      {"trailing x", true, true, true, keep, 4, "{}x", false, kAbiInvalidArgument, "invalid tool arguments JSON: ",
       true},
      {"empty", true, true, true, keep, 4, "", false, kAbiInvalidArgument, "invalid tool arguments JSON: ", true},
      {"129 levels", true, true, true, keep, 4, nested, false, kAbiInvalidArgument, "invalid tool arguments JSON: ",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AbiOperation* operation = sentinel;
    AbiOwnedBytes error{reinterpret_cast<unsigned char*>(0x20), 7, 9};  // cleared on entry, never freed
    const AbiStatus status =
        sdk_abi_call(c.session ? &handle : nullptr, c.name_ptr, c.name_len,
                     c.args_null ? nullptr : entry_bytes(c.args), c.args.size(),
                     c.completion ? entry_never_called : nullptr, nullptr, c.out_operation ? &operation : nullptr,
                     &error);
    EXPECT_EQ(status, c.status);
    const std::string message = entry_take(error);
    if (c.prefix) {
      EXPECT_TRUE(message.starts_with(c.message)) << message;
      EXPECT_NE(message.find(" at line 1 column "), std::string::npos) << message;
    } else {
      EXPECT_EQ(message, c.message);
    }
    // Null after the pointer checks; untouched when they failed.
    EXPECT_EQ(operation, c.out_operation ? nullptr : sentinel);

    // Without out_error only the status comes back.
    EXPECT_EQ(sdk_abi_call(c.session ? &handle : nullptr, c.name_ptr, c.name_len,
                           c.args_null ? nullptr : entry_bytes(c.args), c.args.size(),
                           c.completion ? entry_never_called : nullptr, nullptr,
                           c.out_operation ? &operation : nullptr, nullptr),
              c.status);
  }

  // Accepted: trailing white space, 128 levels (the object and 127 arrays).
  for (std::string args : {std::string("{} \n"), nested_object}) {
    auto done = call_and_wait(runtime::testing::kKeepTool, args);
    EXPECT_EQ(done.status, kAbiOk) << done.error;
  }
}

TEST_F(AbiEntryTest, ACallCompletesThroughTheAdapterWithTheToolResult) {
  auto done = call_and_wait(runtime::testing::kKeepTool, "{\"x\":1}");
  EXPECT_EQ(done, (AbiCompletion{kAbiOk, contract::tool_result_to_mcp_text(contract::tool_result_text("kept")), ""}));

  // A refusal is a result, not a failure.
  runtime->gate = runtime::gate_state::permissions_pending;
  done = call_and_wait(runtime::testing::kKeepTool, "{}");
  EXPECT_EQ(done.status, kAbiOk);
  EXPECT_NE(done.result.find("permissions_pending"), std::string::npos);

  runtime->gate = runtime::gate_state::shut_down;
  done = call_and_wait(runtime::testing::kKeepTool, "{}");
  EXPECT_EQ(done, (AbiCompletion{kAbiShutDown, "", "the owning Zor Driver runtime has been shut down"}));
}

TEST_F(AbiEntryTest, AHostWrittenInCReceivesItsCompletion) {
  AbiOperation* operation = nullptr;
  ASSERT_EQ(c_caller_start(&handle, &operation), kAbiOk);
  ASSERT_NE(operation, nullptr);
  while (c_caller_completions() == 0) std::this_thread::yield();
  EXPECT_EQ(c_caller_completions(), 1);
  EXPECT_TRUE(c_caller_saw_result());
  sdk_abi_operation_release(operation);

  char message[128];
  EXPECT_EQ(c_caller_refused_status(message, sizeof message), kAbiNullPointer);
  EXPECT_STREQ(message, "session handle must not be null");
}

TEST(AbiCompletionAdapterTest, DecodesLossilyAndDropsWhatNobodyReceives) {
  auto make = [](std::string_view text) {
    AbiBuffer buffer = abi_buffer_from_bytes(text);
    return AbiOwnedBytes{buffer.data, buffer.length, buffer.capacity};
  };
  {
    auto [cell, receiver] = abi_completion_channel();
    AbiOwnedBytes result = make("ok\xFF");
    AbiOwnedBytes error{};
    sdk_abi_completion_callback(cell, kAbiOk, &result, &error);
    EXPECT_TRUE(entry_all_zero(result));
    auto done = receiver.wait(system_clock(), Clock::Steady::max());
    EXPECT_EQ(done, (AbiCompletion{kAbiOk, "ok\xEF\xBF\xBD", ""}));
  }
  {
    // The receiver is gone: both texts are freed (ASan sees any leak).
    auto channel = abi_completion_channel();
    void* cell = channel.first;
    { auto receiver = std::move(channel.second); }
    AbiOwnedBytes result = make("r");
    AbiOwnedBytes error = make("e");
    sdk_abi_completion_callback(cell, kAbiCancelled, &result, &error);
    EXPECT_TRUE(entry_all_zero(result));
    EXPECT_TRUE(entry_all_zero(error));
  }
  {
    // A failed start: the host frees the cell; its receiver sees the sender go.
    auto [cell, receiver] = abi_completion_channel();
    abi_completion_cell_free(cell);
    EXPECT_FALSE(receiver.wait(system_clock(), Clock::Steady::max()).has_value());
    EXPECT_TRUE(receiver.sender_gone());
  }
  sdk_abi_cancel(nullptr);
  sdk_abi_operation_release(nullptr);
}

}  // namespace
}  // namespace zor::driver::sdk::c_api
