#include "driver/sdk/carriers.h"

namespace zor::driver::sdk {

std::expected<void, SdkError> check_daemon_compatibility(const DaemonMetadata& metadata) {
  struct Version {
    std::string_view label;
    const std::string& daemon;
    std::string_view sdk;
  };
  const Version versions[] = {
      {"contract version ", metadata.contract_version, kSdkContractVersion},
      {"tools-list schema version ", metadata.tools_list_schema_version, kSdkToolsListSchemaVersion},
      {"capability version ", metadata.capability_version, kSdkCapabilityVersion},
      {"MCP protocol version ", metadata.mcp_protocol_version, kSdkMcpProtocolVersion},
  };
  for (const Version& version : versions) {
    if (version.daemon != version.sdk) {
      std::string text = "incompatible daemon: ";
      text += version.label;
      text += version.daemon;
      text += " does not match SDK ";
      text += version.sdk;
      return std::unexpected(SdkError{SdkError::InvalidDaemonResponse{std::move(text)}});
    }
  }
  return {};
}

}  // namespace zor::driver::sdk
