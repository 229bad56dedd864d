#include "driver/sdk/embedded_driver.h"

#include <gtest/gtest.h>

#include "driver/sdk/tests/host_fixture.h"

namespace zor::driver::sdk {

// The SDK's wrappers over entries that run the entry bodies on the runtime
// fixture's services.
class EmbeddedDriverFixture : public testing::HostServicesFixture {
 protected:
  EmbeddedDriverFixture() { route_runtime_entries(entries); }

  HostRuntimeEntries entries;
};

namespace {

using EmbeddedDriverTest = EmbeddedDriverFixture;

TEST(EmbeddedDriverOptionsJson, KeysInTheirOrder) {
  EmbeddedDriverOptions options;
  options.authorization.allowed_modes = {PermissionMode::standard, PermissionMode::bounded};
  options.authorization.compatibility_mode = PermissionMode::bounded;
  options.authorization.compatibility_bounded_manifest_path = "C:\\m.yaml";
  options.authorization.max_session_ttl_seconds = 86400;
  options.authorization.max_idle_ttl_seconds = 3600;
  EXPECT_EQ(compact(abi_driver_options_to_json(options)),
            R"({"claude_code_compatibility":false,"authorization":{"allowed_modes":["standard","bounded"],)"
            R"("compatibility_mode":"bounded","compatibility_capability_manifest_path":null,)"
            R"("compatibility_bounded_manifest_path":"C:\\m.yaml","unrestricted_acknowledged":false,)"
            R"("max_session_ttl_seconds":86400,"max_idle_ttl_seconds":3600}})");
  // What the SDK writes, the entry reads back.
  auto read = read_driver_options_text(compact(abi_driver_options_to_json(options)));
  ASSERT_TRUE(read) << read.error();
  ASSERT_TRUE(read->authorization);
  EXPECT_EQ(read->authorization->compatibility_bounded_manifest_path, "C:\\m.yaml");
}

TEST_F(EmbeddedDriverTest, CreatesListsAndReleasesItsRuntime) {
  auto driver = sdk_embedded_driver_new(entries, host_options(), ClientKind::unknown);
  ASSERT_TRUE(driver) << driver.error().text();
  std::weak_ptr<runtime::EmbeddedRuntime> runtime =
      (*driver)->with_handle([](AbiDriver* handle) { return handle->runtime; });
  ASSERT_FALSE(runtime.expired());
  EXPECT_EQ((*driver)->runtime_id(), runtime.lock()->runtime_id_text());
  EXPECT_EQ((*driver)->runtime_id().size(), 32u);
  EXPECT_EQ((*driver)->runtime_id().find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ((*driver)->client_kind(), ClientKind::unknown);

  auto tools = sdk_list_native_tools(**driver);
  ASSERT_TRUE(tools) << tools.error().text();
  EXPECT_TRUE((*tools)["tools"].is_array());

  // One per process while it lives.
  auto second = sdk_embedded_driver_new(entries, host_options(), ClientKind::cli);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), SdkError{SdkError::RuntimeAlreadyExists{}});

  driver->reset();
  EXPECT_TRUE(runtime.expired());
  auto again = sdk_embedded_driver_new(entries, host_options(), ClientKind::cli);
  ASSERT_TRUE(again) << again.error().text();
}

TEST_F(EmbeddedDriverTest, StatusesBecomeSdkErrors) {
  auto options = host_options();
  options.authorization.allowed_modes.clear();
  auto refused = sdk_embedded_driver_new(entries, options, ClientKind::unknown);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            SdkError{SdkError::InvalidConfiguration{"runtime authorization ceiling must allow at least one mode"}});

  // The session-0 refusal is status 3: an invalid response naming the
  // operation.
  facts.session_id = 0;
  auto not_interactive = sdk_embedded_driver_new(entries, host_options(), ClientKind::unknown);
  ASSERT_FALSE(not_interactive);
  EXPECT_EQ(not_interactive.error().text(),
            "invalid daemon response: create embedded runtime: Zor Driver requires an interactive Windows user "
            "session: running in Windows Session 0");
  facts.session_id = 1;

  auto driver = sdk_embedded_driver_new(entries, host_options(), ClientKind::unknown);
  ASSERT_TRUE(driver);
  (*driver)->with_handle([](AbiDriver* handle) { handle->runtime->gate.store(runtime::gate_state::shut_down); });
  auto shut = sdk_list_native_tools(**driver);
  ASSERT_FALSE(shut);
  EXPECT_EQ(shut.error(), SdkError{SdkError::ShutDown{}});
}

TEST_F(EmbeddedDriverTest, ListedTextThatIsNotJsonIsAnInvalidResponse) {
  auto driver = sdk_embedded_driver_new(entries, host_options(), ClientKind::unknown);
  ASSERT_TRUE(driver);
  HostRuntimeEntries broken = entries;
  broken.list = [](AbiDriver*, AbiBuffer* json, AbiBuffer*) {
    *json = abi_buffer_from_bytes("{\"tools\":");
    return kAbiOk;
  };
  broken.destroy = nullptr;  // this copy owns nothing
  EmbeddedDriver borrowed(broken, (*driver)->runtime_id(), nullptr, ClientKind::unknown);
  auto listed = sdk_list_native_tools(borrowed);
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().text(),
            "invalid daemon response: invalid native tools JSON: syntax error while parsing value - unexpected end of "
            "input; expected '[', '{', or a literal at line 1 column 9");
}

}  // namespace
}  // namespace zor::driver::sdk
