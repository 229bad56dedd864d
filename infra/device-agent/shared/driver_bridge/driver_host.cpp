#include "infra/device-agent/shared/driver_bridge/driver_host.h"

#include <utility>

#include "driver/sdk/bound_session.h"
#include "driver/sdk/c_api/runtime_entries.h"

namespace zor::infra::device_agent::shared {

using driver::sdk::SdkError;

std::expected<DriverCallOutput, SdkError> SdkHostSession::call_tool_json(std::string_view tool,
                                                                          std::string_view arguments_json) {
  auto typed = driver::sdk::session_call_tool_json(*session_, tool, arguments_json);
  if (!typed) {
    return std::unexpected(std::move(typed.error()));
  }
  DriverCallOutput output;
  output.text = std::move(typed->text);
  output.images = std::move(typed->images);
  output.raw_result = std::move(typed->raw_json);
  output.is_error = typed->is_error;
  return output;
}

std::expected<void, SdkError> SdkHostSession::end() {
  auto ended = driver::sdk::session_end(*session_, std::nullopt);
  if (!ended) {
    return std::unexpected(std::move(ended.error()));
  }
  return {};
}

std::expected<std::string, SdkError> SdkHostDriver::list_tools() { return driver::sdk::driver_list_tools(*backend_); }

std::expected<std::shared_ptr<const std::string>, SdkError> SdkHostDriver::list_tools_text() {
  return driver::sdk::driver_list_tools_text(*backend_);
}

std::expected<std::shared_ptr<HostSession>, SdkError> SdkHostDriver::bind_trusted_session(
    const driver::sdk::TrustedSessionOptions& options) {
  auto bound = driver::sdk::sdk_service_bind_session(*backend_, options);
  if (!bound) {
    return std::unexpected(std::move(bound.error()));
  }
  return std::make_shared<SdkHostSession>(std::move(*bound));
}

CreateEmbeddedDriver sdk_driver_host() { return sdk_driver_host(driver::sdk::c_api::process_host_runtime_entries()); }

CreateEmbeddedDriver sdk_driver_host(const driver::sdk::HostRuntimeEntries& entries) {
  return [&entries](const driver::sdk::EmbeddedDriverOptions& options,
                    driver::sdk::ClientKind client_kind) -> std::expected<std::shared_ptr<HostDriver>, SdkError> {
    auto driver = driver::sdk::sdk_embedded_driver_new(entries, options, client_kind);
    if (!driver) {
      return std::unexpected(std::move(driver.error()));
    }
    return std::make_shared<SdkHostDriver>(
        driver::sdk::make_driver_backend(driver::sdk::DriverBackend::Embedded{std::move(*driver)}));
  };
}

}  // namespace zor::infra::device_agent::shared
