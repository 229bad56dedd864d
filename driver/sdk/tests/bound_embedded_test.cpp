// The embedded road end to end: the SDK's bound session over the runtime
// entries' bodies (on the runtime fixture's services), `sdk_abi_call` on the
// process's executor, the runtime call and the registered tool.

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "driver/contract/tool_result.h"
#include "driver/sdk/bound_session.h"
#include "driver/sdk/c_api/entries.h"
#include "driver/sdk/c_api/runtime_entries.h"
#include "driver/sdk/runtime/tests/session_fixture.h"
#include "driver/sdk/tests/bound_session_fakes.h"
#include "driver/sdk/tests/host_fixture.h"

namespace zor::driver::sdk {
namespace {

std::string error_text_of(const auto& outcome) { return outcome ? std::string("ok") : outcome.error().text(); }

// Waits for its stop request, then answers "stopped"; counts its entries.
class StopWaitingTool final : public core::tool::Tool {
 public:
  StopWaitingTool() : definition_{runtime::testing::kHoldTool, "", Json::object(), {}} {}
  const core::tool::ToolDefinition& definition() const override { return definition_; }
  core::tool::ToolResult call(const core::tool::CallContext& context, Json) const override {
    entered.bump();
    std::mutex mutex;
    std::condition_variable_any changed;
    std::unique_lock lock(mutex);
    changed.wait(lock, context.stop, [] { return false; });
    return contract::tool_result_text("stopped");
  }
  mutable testing::SeenCount entered;

 private:
  core::tool::ToolDefinition definition_;
};

// Answers "met" once two calls are inside it at the same time ("alone" if
// the other never comes: a bounded guard, so a serialising fault fails
// instead of hanging).
class MeetingTool final : public core::tool::Tool {
 public:
  MeetingTool() : definition_{runtime::testing::kMeetTool, "", Json::object(), {}} {}
  const core::tool::ToolDefinition& definition() const override { return definition_; }
  core::tool::ToolResult call(const core::tool::CallContext&, Json) const override {
    std::unique_lock lock(mutex_);
    ++inside_;
    changed_.notify_all();
    const bool met = changed_.wait_for(lock, std::chrono::seconds(30), [&] { return inside_ >= 2; });
    return contract::tool_result_text(met ? "met" : "alone");
  }

 private:
  core::tool::ToolDefinition definition_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  mutable int inside_ = 0;
};

// Records the status each completion reports, then hands it on to the
// SDK's adapter.
struct CompletionSpy {
  AbiCompletionCallback forward = nullptr;
  void* user_data = nullptr;
  testing::SeenCount* seen = nullptr;
  std::vector<AbiStatus>* statuses = nullptr;
  std::mutex* mutex = nullptr;
};

void bound_spy_completion(void* user_data, AbiStatus status, AbiOwnedBytes* result, AbiOwnedBytes* error) {
  auto* spy = static_cast<CompletionSpy*>(user_data);
  {
    std::lock_guard lock(*spy->mutex);
    spy->statuses->push_back(status);
  }
  // Counted before the caller can wake: the fixture may go once it has.
  spy->seen->bump();
  spy->forward(spy->user_data, status, result, error);
  delete spy;
}

class BoundEmbeddedTest : public testing::HostServicesFixture {
 protected:
  BoundEmbeddedTest() {
    entries = c_api::process_host_runtime_entries();
    route_runtime_entries(entries);
    entries.create_session = [this](AbiDriver* handle, const unsigned char* ptr, std::size_t len,
                                    AbiTrustedSession** out, AbiBuffer* error) {
      {
        std::lock_guard lock(spy_mutex);
        options_texts.emplace_back(reinterpret_cast<const char*>(ptr), len);
      }
      std::shared_ptr<runtime::TrustedRuntimeSession> session;
      const AbiStatus status = abi_create_trusted_session_on(entry_services, handle, ptr, len, &session, error);
      *out = status == kAbiOk ? new AbiTrustedSession{std::move(session)} : nullptr;
      return status;
    };
    const auto process_call = entries.call;
    entries.call = [this, process_call](AbiTrustedSession* session, const unsigned char* name, std::size_t name_len,
                                        const unsigned char* args, std::size_t args_len,
                                        AbiCompletionCallback completion, void* user_data, AbiOperation** out,
                                        AbiBuffer* error) {
      auto* spy = new CompletionSpy{completion, user_data, &completions, &statuses, &spy_mutex};
      const AbiStatus status =
          process_call(session, name, name_len, args, args_len, bound_spy_completion, spy, out, error);
      if (status != kAbiOk) delete spy;
      return status;
    };
    const auto process_cancel = entries.cancel;
    entries.cancel = [this, process_cancel](AbiOperation* operation) {
      cancels.bump();
      process_cancel(operation);
    };
  }

  void SetUp() override {
    auto driver = sdk_embedded_driver_new(entries, host_options(), ClientKind::unknown);
    ASSERT_TRUE(driver) << driver.error().text();
    runtime = (*driver)->with_handle([](AbiDriver* handle) { return handle->runtime; });
    runtime->state->registry->tools->register_shared(keeper);
    runtime->state->registry->tools->register_shared(holder);
    runtime->state->registry->tools->register_shared(std::make_shared<MeetingTool>());
    backend = make_driver_backend(DriverBackend::Embedded{std::move(*driver)});
  }
  void TearDown() override {
    backend.reset();
    runtime.reset();
  }

  AbiDriver* backend_handle() const {
    return std::get<DriverBackend::Embedded>(backend->value()).driver->with_handle([](AbiDriver* held) { return held; });
  }

  std::vector<AbiStatus> statuses_copy() {
    std::lock_guard lock(spy_mutex);
    return statuses;
  }

  HostRuntimeEntries entries;

  std::mutex spy_mutex;
  std::vector<std::string> options_texts;
  std::vector<AbiStatus> statuses;
  testing::SeenCount completions;
  testing::SeenCount cancels;

  std::shared_ptr<runtime::testing::ArgumentKeepingTool> keeper =
      std::make_shared<runtime::testing::ArgumentKeepingTool>(runtime::testing::kKeepTool, contract::tool_result_text("kept"));
  std::shared_ptr<StopWaitingTool> holder = std::make_shared<StopWaitingTool>();
  std::shared_ptr<runtime::EmbeddedRuntime> runtime;
  std::shared_ptr<DriverBackend> backend;
};

// The process's entries (the C entries on the process's runtime services)
// carry the whole road the device agent's bridge takes.
TEST(BoundProcessEntries, CreateBindEndAndList) {
  EmbeddedDriverOptions options;
  options.authorization.allowed_modes = {PermissionMode::standard};
  options.authorization.compatibility_mode = PermissionMode::standard;
  options.authorization.max_session_ttl_seconds = 86400;
  options.authorization.max_idle_ttl_seconds = 3600;
  auto driver = sdk_embedded_driver_new(c_api::process_host_runtime_entries(), options, ClientKind::unknown);
  ASSERT_TRUE(driver) << driver.error().text();
  std::weak_ptr<runtime::EmbeddedRuntime> runtime =
      (*driver)->with_handle([](AbiDriver* handle) { return handle->runtime; });
  const std::weak_ptr<const core::recording::RecordingHolder> recordings =
      (*driver)->with_handle([](AbiDriver* handle) { return handle->runtime->state->recordings; });
  auto backend = make_driver_backend(DriverBackend::Embedded{std::move(*driver)});
  auto session = sdk_service_bind_session(*backend, testing::bound_test_options("road"));
  ASSERT_TRUE(session) << session.error().text();
  auto listed = driver_list_tools(*backend);
  ASSERT_TRUE(listed) << listed.error().text();
  EXPECT_NE(listed->find(R"("name":"end_session")"), std::string::npos);
  auto ended = session_end(**session, "road");
  ASSERT_TRUE(ended) << ended.error().text();
  EXPECT_EQ(ended->session, "road");
  EXPECT_EQ(error_text_of(session_call_tool_json(**session, "end_session", "{}")),
            "the Zor Driver SDK has been shut down");
  session->reset();
  backend.reset();
  // The executor's threads may let go of their references a moment after
  // the completion, and the teardown runs where the last one goes, on past
  // the moment the runtime reads as expired: its driver state lets go of
  // its recording manager last (bounded, so a leak fails instead of
  // hanging).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!recordings.expired() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  EXPECT_TRUE(runtime.expired());
  EXPECT_TRUE(recordings.expired());
}

TEST_F(BoundEmbeddedTest, BindsCallsEndsAndListsThroughTheEntries) {
  auto bound = sdk_service_bind_session(*backend, testing::bound_test_options("work"));
  ASSERT_TRUE(bound) << bound.error().text();
  std::shared_ptr<BoundSession> session = std::move(*bound);

  auto called = session_call_tool_json(*session, runtime::testing::kKeepTool, R"({"a": 1})");
  ASSERT_TRUE(called) << called.error().text();
  EXPECT_EQ(called->text, "kept");
  ASSERT_EQ(keeper->calls().size(), 1u);
  // The call sequence's view: "session" bound to the label under the
  // runtime's prefix, then the internal members the driver writes.
  const std::vector<Json> calls = keeper->calls();
  const Json& seen = calls[0];
  ASSERT_TRUE(seen.contains("session"));
  const std::string label = seen["session"].get<std::string>();
  EXPECT_TRUE(label.starts_with("__zor_runtime_") && label.ends_with(":work")) << label;
  EXPECT_EQ(compact(seen), R"({"a":1,"session":")" + label + R"(","_session_id":")" + label +
                               R"(","_public_session_label":"work","_session_idle_ttl_ms":3600000})");
  EXPECT_EQ(statuses_copy(), std::vector<AbiStatus>{kAbiOk});

  auto ended = session_end(*session, std::nullopt);
  ASSERT_TRUE(ended) << ended.error().text();
  EXPECT_EQ(ended->session, "work");
  EXPECT_FALSE(ended->active);
  // Ended: the handle is given back and nothing reaches the runtime again.
  EXPECT_EQ(error_text_of(session_call_tool_json(*session, runtime::testing::kKeepTool, "{}")), "the Zor Driver SDK has been shut down");
  EXPECT_EQ(keeper->calls().size(), 1u);
  EXPECT_EQ(statuses_copy().size(), 2u);
  EXPECT_EQ(cancels.get(), 0);

  // The native document, as the runtime wrote it, on one line.
  auto listed = driver_list_tools(*backend);
  ASSERT_TRUE(listed) << listed.error().text();
  AbiBuffer json{};
  AbiBuffer error{};
  ASSERT_EQ(abi_list_native_tools_on(entry_services, backend_handle(), &json, &error), kAbiOk);
  EXPECT_EQ(*listed, take_abi_error_text(json));
  EXPECT_EQ(listed->find('\n'), std::string::npos);
  EXPECT_TRUE(listed->starts_with(R"({"tools":[)")) << listed->substr(0, 40);
  // Shared, the same text while the listing stays the same: one text, the
  // one the copy reads.
  auto shared = driver_list_tools_text(*backend);
  auto again = driver_list_tools_text(*backend);
  ASSERT_TRUE(shared && again);
  EXPECT_EQ(shared->get(), again->get());
  EXPECT_EQ(**shared, *listed);
}

TEST_F(BoundEmbeddedTest, BindFailuresOfTheEntryBecomeSdkErrors) {
  // A manifest path reaches the loader inside the entry, which throws here.
  entry_services.load_manifest = [](const std::filesystem::path&) -> core::manifest::LoadedManifest {
    throw std::runtime_error("loader fault");
  };
  TrustedSessionOptions options = testing::bound_test_options();
  options.capability_manifest_path = "C:\\m.yaml";
  auto panicked = sdk_service_bind_session(*backend, options);
  ASSERT_FALSE(panicked);
  EXPECT_EQ(panicked.error().text(),
            "invalid daemon response: create trusted session: the native Zor Driver core panicked; no panic crossed "
            "the C ABI");
  ASSERT_EQ(options_texts.size(), 1u);
  EXPECT_TRUE(options_texts[0].ends_with(R"("capability_manifest_path":"C:\\m.yaml","bounded_manifest_path":null})"))
      << options_texts[0];

  // Refused by the runtime's own checks: its text is kept.
  TrustedSessionOptions unrestricted = testing::bound_test_options();
  unrestricted.mode = PermissionMode::unrestricted;
  auto refused = sdk_service_bind_session(*backend, unrestricted);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), SdkErrorKind::invalid_configuration) << refused.error().text();

  runtime->gate.store(runtime::gate_state::shut_down);
  auto shut = sdk_service_bind_session(*backend, testing::bound_test_options());
  ASSERT_FALSE(shut);
  EXPECT_EQ(shut.error(), SdkError{SdkError::ShutDown{}});
}

TEST_F(BoundEmbeddedTest, AStopWhileWaitingCancelsTheOperationThenReleasesIt) {
  auto session = sdk_service_bind_session(*backend, testing::bound_test_options()).value();
  std::stop_source stop;
  std::expected<TypedToolResult, SdkError> outcome = std::unexpected(SdkError{SdkError::ShutDown{}});
  std::thread caller([&] { outcome = session_call_tool_json(*session, runtime::testing::kHoldTool, "{}", stop.get_token()); });
  holder->entered.await(1);
  stop.request_stop();
  caller.join();
  EXPECT_EQ(error_text_of(outcome), std::string("invalid daemon response: ") + runtime::testing::kHoldTool +
                                        ": Zor Driver operation was cancelled");
  EXPECT_EQ(cancels.get(), 1);
  // The runtime reports the cancellation to the adapter.
  completions.await(1);
  EXPECT_EQ(statuses_copy(), std::vector<AbiStatus>{kAbiCancelled});

  // The session stays usable.
  auto after = session_call_tool_json(*session, runtime::testing::kKeepTool, "{}");
  ASSERT_TRUE(after) << after.error().text();
  EXPECT_EQ(cancels.get(), 1);

  // A call whose stop came before it was handed over never starts.
  EXPECT_EQ(error_text_of(session_call_tool_json(*session, runtime::testing::kKeepTool, "{}", stop.get_token())),
            "invalid daemon response: get_screen_size: Zor Driver operation was cancelled");
  EXPECT_EQ(keeper->calls().size(), 1u);
  EXPECT_EQ(statuses_copy(), (std::vector<AbiStatus>{kAbiCancelled, kAbiOk}));
  EXPECT_EQ(cancels.get(), 1);
}

TEST_F(BoundEmbeddedTest, TwoCallsOnOneSessionOverlap) {
  auto session = sdk_service_bind_session(*backend, testing::bound_test_options()).value();
  std::string first;
  std::string second;
  std::thread one([&] {
    auto result = session_call_tool_json(*session, runtime::testing::kMeetTool, "{}");
    first = result ? result->text : result.error().text();
  });
  std::thread two([&] {
    auto result = session_call_tool_json(*session, runtime::testing::kMeetTool, "{}");
    second = result ? result->text : result.error().text();
  });
  one.join();
  two.join();
  EXPECT_EQ(first, "met");
  EXPECT_EQ(second, "met");
}

}  // namespace
}  // namespace zor::driver::sdk
