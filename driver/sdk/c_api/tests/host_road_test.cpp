#include <gtest/gtest.h>

#include <thread>

#include "driver/sdk/c_api/runtime_entries.h"
#include "driver/sdk/c_api/tests/c_host_road.h"

namespace zor::driver::sdk::c_api {
namespace {

TEST(AbiHostRoad, AHostWrittenInCWalksTheWholeRoad) {
  char message[256];
  ASSERT_EQ(c_road_open(message, sizeof message), kAbiOk) << message;
  EXPECT_TRUE(c_road_listed_tools());
  EXPECT_EQ(c_road_second_runtime(message, sizeof message), kAbiRuntimeAlreadyExists);
  EXPECT_STREQ(message, "runtime_already_exists: one direct Zor Driver runtime is already active in this process");

  // The completion count lives as long as the process: count from here.
  const int before = c_road_completions();
  ASSERT_EQ(c_road_call(), kAbiOk);
  while (c_road_completions() == before) std::this_thread::yield();
  EXPECT_EQ(c_road_completions(), before + 1);
  EXPECT_TRUE(c_road_saw_result());
  c_road_close();
}

TEST(AbiHostRoad, NullArgumentsOfTheRuntimeAndSessionEntries) {
  AbiOwnedBytes error{};
  auto take = [&] {
    std::string text(reinterpret_cast<const char*>(error.data), error.length);
    std::free(error.data);
    error = AbiOwnedBytes{nullptr, 0, 0};
    return text;
  };
  EXPECT_EQ(sdk_abi_create_embedded_runtime(nullptr, 0, nullptr, &error), kAbiNullPointer);
  EXPECT_EQ(take(), "out_handle must not be null");
  AbiOwnedBytes json{};
  EXPECT_EQ(sdk_abi_list_native_tools(nullptr, &json, &error), kAbiNullPointer);
  EXPECT_EQ(take(), "driver handle must not be null");
  AbiTrustedSession* session = nullptr;
  EXPECT_EQ(sdk_abi_create_trusted_session(nullptr, nullptr, 0, &session, &error), kAbiNullPointer);
  EXPECT_EQ(take(), "driver handle must not be null");
  EXPECT_EQ(sdk_abi_create_trusted_session(nullptr, nullptr, 0, nullptr, nullptr), kAbiNullPointer);
  // Null slots and slots already null.
  sdk_abi_destroy_driver(nullptr);
  sdk_abi_destroy_trusted_session(nullptr);
  AbiDriver* no_driver = nullptr;
  sdk_abi_destroy_driver(&no_driver);
  sdk_abi_destroy_trusted_session(&session);
}

}  // namespace
}  // namespace zor::driver::sdk::c_api
