#include "driver/sdk/session_options.h"

#include <gtest/gtest.h>

#include <limits>

#include "driver/sdk/driver_options.h"

namespace zor::driver::sdk {
namespace {

TEST(TrustedSessionOptions, SixKeysInOrderAbsentPathsAsNull) {
  TrustedSessionOptions options;
  options.public_session = "vorn-computer-1";
  options.mode = PermissionMode::standard;
  options.ttl_seconds = 86400;
  options.idle_ttl_seconds = 3600;
  EXPECT_EQ(compact(trusted_session_options_to_json(options)),
            R"({"public_session":"vorn-computer-1","mode":"standard","ttl_seconds":86400,"idle_ttl_seconds":3600,)"
            R"("capability_manifest_path":null,"bounded_manifest_path":null})");

  // A mode read as "autonomous" is written by its main name.
  const auto mode = read_permission_mode(Json("autonomous"));
  ASSERT_TRUE(mode) << mode.error();
  options.mode = *mode;
  options.ttl_seconds = std::numeric_limits<std::uint64_t>::max();
  options.capability_manifest_path = "C:\\m.yaml";
  options.bounded_manifest_path = "";
  EXPECT_EQ(compact(trusted_session_options_to_json(options)),
            R"({"public_session":"vorn-computer-1","mode":"bounded","ttl_seconds":18446744073709551615,)"
            R"("idle_ttl_seconds":3600,"capability_manifest_path":"C:\\m.yaml","bounded_manifest_path":""})");
}

TEST(ClientKind, WireNames) {
  EXPECT_EQ(client_kind_name(ClientKind::cli), "cli");
  EXPECT_EQ(client_kind_name(ClientKind::python_sdk), "python_sdk");
  EXPECT_EQ(client_kind_name(ClientKind::typescript_sdk), "typescript_sdk");
  EXPECT_EQ(client_kind_name(ClientKind::unknown), "unknown");
}

}  // namespace
}  // namespace zor::driver::sdk
