#pragma once

// A driver host for the bridge's tests: it records every bind, end and
// call, and answers calls and lists as the test sets them.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "infra/device-agent/shared/driver_bridge/bridge.h"

namespace zor::infra::device_agent::shared::testing {

namespace fake_host = zor::infra::device_agent::shared;
using driver::sdk::SdkError;

struct FakeCall {
  std::string session;
  std::string tool;
  std::string arguments;
};

// What every session of one fake driver shares.
struct FakeDriverLog {
  std::mutex mutex;
  std::vector<std::string> events;  // "bind vorn-computer-1", "end vorn-computer-1"
  std::vector<FakeCall> calls;
  // The next call's answer; a raw result of {"content":[],"isError":false}
  // unless set.
  std::optional<std::expected<fake_host::DriverCallOutput, SdkError>> answer;
  std::optional<SdkError> bind_failure;
  std::expected<std::string, SdkError> list = std::string(R"({"tools":[]})");
  std::atomic<int> lists{0};
  // Runs at the start of every call, outside the log's lock.
  std::function<void()> during_call;

  std::vector<std::string> events_copy() {
    std::lock_guard lock(mutex);
    return events;
  }
  std::vector<FakeCall> calls_copy() {
    std::lock_guard lock(mutex);
    return calls;
  }
};

class FakeSession final : public fake_host::HostSession {
 public:
  FakeSession(std::shared_ptr<FakeDriverLog> log, std::string label) : log_(std::move(log)), label_(std::move(label)) {}

  std::expected<fake_host::DriverCallOutput, SdkError> call_tool_json(std::string_view tool,
                                                                      std::string_view arguments) override {
    if (log_->during_call) {
      log_->during_call();
    }
    std::lock_guard lock(log_->mutex);
    log_->calls.push_back(FakeCall{label_, std::string(tool), std::string(arguments)});
    if (log_->answer) {
      return *log_->answer;
    }
    fake_host::DriverCallOutput output;
    output.raw_result = R"({"content":[],"isError":false})";
    return output;
  }

  std::expected<void, SdkError> end() override {
    std::lock_guard lock(log_->mutex);
    log_->events.push_back("end " + label_);
    return std::unexpected(SdkError{SdkError::ShutDown{}});  // ignored by the bridge
  }

 private:
  std::shared_ptr<FakeDriverLog> log_;
  std::string label_;
};

class FakeDriver final : public fake_host::HostDriver {
 public:
  explicit FakeDriver(std::shared_ptr<FakeDriverLog> log) : log_(std::move(log)) {}

  std::expected<std::string, SdkError> list_tools() override {
    ++log_->lists;
    std::lock_guard lock(log_->mutex);
    return log_->list;
  }

  std::expected<std::shared_ptr<fake_host::HostSession>, SdkError> bind_trusted_session(
      const driver::sdk::TrustedSessionOptions& options) override {
    std::lock_guard lock(log_->mutex);
    log_->events.push_back("bind " + options.public_session);
    if (log_->bind_failure) {
      return std::unexpected(*log_->bind_failure);
    }
    return std::make_shared<FakeSession>(log_, options.public_session);
  }

 private:
  std::shared_ptr<FakeDriverLog> log_;
};

inline std::shared_ptr<DriverBridge> fake_bridge(const std::shared_ptr<FakeDriverLog>& log, const Clock& clock) {
  return std::make_shared<DriverBridge>(std::make_shared<FakeDriver>(log), clock);
}

}  // namespace zor::infra::device_agent::shared::testing
