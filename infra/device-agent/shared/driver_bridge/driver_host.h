#pragma once

// The bridge's way to the driver: create the embedded driver (options,
// client kind), list its tools, bind a trusted session, call a tool with its
// arguments as JSON text, end the session. The bridge reaches the driver
// only through these two interfaces, so its tests can put a fake behind
// them; the process's driver is the SDK's embedded driver over the
// process's C entries (`sdk_driver_host`).

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "driver/sdk/embedded_driver.h"
#include "driver/sdk/error.h"
#include "driver/sdk/session_options.h"
#include "driver/sdk/typed_result.h"

namespace zor::driver::sdk {
class BoundSession;
class DriverBackend;
}  // namespace zor::driver::sdk

namespace zor::infra::device_agent::shared {

// What a tool call hands back to the bridge: the typed result's text,
// images, raw text and error flag.
struct DriverCallOutput {
  // The texts of the text items, one line feed between two.
  std::string text;
  // The image items: media type and base64 data.
  std::vector<driver::sdk::ToolImage> images;
  // The tool result as compact JSON text.
  std::string raw_result;
  bool is_error = false;
};

// One bound trusted session. Safe to use from several threads at once.
class HostSession {
 public:
  virtual ~HostSession() = default;
  // Calls `tool` with its arguments as JSON text. Text that is not JSON
  // fails with InvalidArguments (the reader's message); JSON that is not an
  // object with InvalidArguments "arguments must be a JSON object". A tool
  // that reports an error is a successful call whose output carries the flag.
  virtual std::expected<DriverCallOutput, driver::sdk::SdkError> call_tool_json(std::string_view tool,
                                                                                std::string_view arguments_json) = 0;
  // Ends the session through the driver's `end_session`; later calls on it
  // fail with ShutDown.
  virtual std::expected<void, driver::sdk::SdkError> end() = 0;
};

// The embedded driver as the bridge sees it.
class HostDriver {
 public:
  virtual ~HostDriver() = default;
  // The driver's tool list as JSON text: {"tools": [...]}.
  virtual std::expected<std::string, driver::sdk::SdkError> list_tools() = 0;
  // The same text, shared (a driver that keeps its listing hands out the
  // text it keeps).
  virtual std::expected<std::shared_ptr<const std::string>, driver::sdk::SdkError> list_tools_text() {
    auto text = list_tools();
    if (!text) return std::unexpected(std::move(text.error()));
    return std::make_shared<const std::string>(std::move(*text));
  }
  virtual std::expected<std::shared_ptr<HostSession>, driver::sdk::SdkError> bind_trusted_session(
      const driver::sdk::TrustedSessionOptions& options) = 0;
};

// How the bridge creates its driver.
using CreateEmbeddedDriver = std::function<std::expected<std::shared_ptr<HostDriver>, driver::sdk::SdkError>(
    const driver::sdk::EmbeddedDriverOptions& options, driver::sdk::ClientKind client_kind)>;

// A session bound through the SDK. Its calls neither time out nor stop:
// the bridge waits for the driver's answer.
class SdkHostSession final : public HostSession {
 public:
  explicit SdkHostSession(std::shared_ptr<driver::sdk::BoundSession> session) : session_(std::move(session)) {}
  std::expected<DriverCallOutput, driver::sdk::SdkError> call_tool_json(std::string_view tool,
                                                                        std::string_view arguments_json) override;
  std::expected<void, driver::sdk::SdkError> end() override;

  const driver::sdk::BoundSession& bound() const { return *session_; }

 private:
  std::shared_ptr<driver::sdk::BoundSession> session_;
};

// The SDK's embedded driver: the list, and binds on its backend.
class SdkHostDriver final : public HostDriver {
 public:
  explicit SdkHostDriver(std::shared_ptr<driver::sdk::DriverBackend> backend) : backend_(std::move(backend)) {}
  std::expected<std::string, driver::sdk::SdkError> list_tools() override;
  std::expected<std::shared_ptr<const std::string>, driver::sdk::SdkError> list_tools_text() override;
  std::expected<std::shared_ptr<HostSession>, driver::sdk::SdkError> bind_trusted_session(
      const driver::sdk::TrustedSessionOptions& options) override;

  const driver::sdk::DriverBackend& backend() const { return *backend_; }

 private:
  std::shared_ptr<driver::sdk::DriverBackend> backend_;
};

// Creates the driver with `sdk_embedded_driver_new` over `entries` (which
// must outlive every driver made): the process's C entries unless told.
CreateEmbeddedDriver sdk_driver_host();
CreateEmbeddedDriver sdk_driver_host(const driver::sdk::HostRuntimeEntries& entries);

}  // namespace zor::infra::device_agent::shared
