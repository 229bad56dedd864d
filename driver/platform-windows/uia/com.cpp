#include "driver/platform-windows/uia/com.h"

namespace zor::driver::platform_windows::uia {

std::string com_error_text(const platform::Errors& errors, platform::HResult code) {
  std::string hex = platform::hex_code(code.bits());
  auto message = platform::system_message_text(errors, code.bits());
  if (!message || message->empty()) {
    return hex;
  }
  message->append(" (");
  message->append(hex);
  message->push_back(')');
  return std::move(*message);
}

std::expected<void, std::string> ensure_com_mta(platform::Platform& platform) {
  const platform::HResult result = platform.accessibility().initialize_com(platform::Apartment::multithreaded);
  if (!result.failed() || result.value == platform::hresult::rpc_changed_mode) {
    return {};
  }
  return std::unexpected("COM init failed: " + com_error_text(platform.errors(), result));
}

}  // namespace zor::driver::platform_windows::uia
