#pragma once

// Carriers that keep what they were asked and answer what the test set:
// a private worker, a trusted-service connection, a daemon client and a
// remote carrier, each counting its releases; and embedded entries whose
// call hands a scripted completion to the adapter before it returns.

#include <condition_variable>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "driver/sdk/bound_session.h"
#include "driver/sdk/c_api/entries.h"
#include "driver/sdk/c_api/operation.h"

namespace zor::driver::sdk::testing {

// A count that a test can wait for when it is bumped on another thread.
class SeenCount {
 public:
  // Notified under the lock: a waiter that sees the count may destroy this
  // object as soon as it can take the lock again.
  void bump() {
    std::lock_guard lock(mutex_);
    ++count_;
    changed_.notify_all();
  }
  int get() const {
    std::lock_guard lock(mutex_);
    return count_;
  }
  // Waits (bounded, so a fault fails instead of hanging) until the count
  // reaches `count`; the count then.
  int await(int count) const {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(30), [&] { return count_ >= count; });
    return count_;
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  int count_ = 0;
};

inline std::expected<Json, SdkError> fake_end_reply(bool active = false) {
  Json result = {{"content", Json::array()},
                 {"structuredContent", {{"session", "work"}, {"active", active}}},
                 {"isError", false}};
  return result;
}

// The requests a fake carrier was sent, and the answers it gives in turn
// (null once none is left).
template <class Request>
struct ScriptedAnswers {
  std::expected<Json, SdkError> answer_next(Request request) {
    std::lock_guard lock(mutex);
    requests.push_back(std::move(request));
    if (answers.empty()) return Json(nullptr);
    auto answer = std::move(answers.front());
    answers.pop_front();
    return answer;
  }

  std::mutex mutex;
  std::vector<Request> requests;
  std::deque<std::expected<Json, SdkError>> answers;
};

class FakeWorker final : public PrivateWorkerHandle, public ScriptedAnswers<PrivateWorkerRequest> {
 public:
  std::expected<Json, SdkError> call(PrivateWorkerRequest request, std::stop_token) override {
    return answer_next(std::move(request));
  }
  void close_session(std::string session_handle) override {
    {
      std::lock_guard lock(mutex);
      closed.push_back(std::move(session_handle));
    }
    closes.bump();
  }

  std::vector<std::string> closed;
  SeenCount closes;
};

class FakeConnection final : public TrustedServiceConnection, public ScriptedAnswers<DaemonRequest> {
 public:
  std::expected<Json, SdkError> call(DaemonRequest request, std::stop_token) override {
    return answer_next(std::move(request));
  }
  void mark_needs_resume() override { marks.bump(); }
  void end() override { ends.bump(); }

  SeenCount marks;
  SeenCount ends;
};

class FakeDaemonClient final : public DaemonClient {
 public:
  std::expected<DaemonResponse, std::string> send_request(std::string_view pipe_path, const DaemonRequest& request,
                                                          std::stop_token) override {
    std::lock_guard lock(mutex);
    paths.emplace_back(pipe_path);
    requests.push_back(request);
    return response;
  }
  std::expected<DaemonMetadata, std::string> query_metadata(std::string_view pipe_path, std::stop_token) override {
    std::lock_guard lock(mutex);
    paths.emplace_back(pipe_path);
    ++metadata_queries;
    return metadata;
  }
  std::expected<std::shared_ptr<TrustedServiceConnection>, SdkError> bind_trusted_session(
      std::string_view pipe_path, ClientKind client_kind, TrustedSessionOptions options, std::stop_token) override {
    std::lock_guard lock(mutex);
    paths.emplace_back(pipe_path);
    bound_kind = client_kind;
    bound_options = std::move(options);
    if (bind_error) return std::unexpected(*bind_error);
    return connection;
  }

  std::mutex mutex;
  std::vector<std::string> paths;
  std::vector<DaemonRequest> requests;
  int metadata_queries = 0;
  std::expected<DaemonResponse, std::string> response = DaemonResponse{true, Json::object(), {}, {}};
  std::expected<DaemonMetadata, std::string> metadata =
      DaemonMetadata{.driver_version = "0.73.1",
                     .contract_version = std::string(kSdkContractVersion),
                     .tools_list_schema_version = std::string(kSdkToolsListSchemaVersion),
                     .capability_version = std::string(kSdkCapabilityVersion),
                     .mcp_protocol_version = std::string(kSdkMcpProtocolVersion)};
  std::optional<SdkError> bind_error;
  std::optional<ClientKind> bound_kind;
  std::optional<TrustedSessionOptions> bound_options;
  std::shared_ptr<FakeConnection> connection = std::make_shared<FakeConnection>();
};

class FakeRemote final : public RemoteSessionCarrier {
 public:
  struct Request {
    std::string operation;
    std::optional<std::string> name;
    Json arguments;
  };
  std::expected<Json, SdkError> request(std::string_view operation, std::optional<std::string> name, Json arguments,
                                        std::stop_token) override {
    std::lock_guard lock(mutex);
    requests.push_back(Request{std::string(operation), std::move(name), std::move(arguments)});
    if (answers.empty()) return Json(nullptr);
    auto answer = std::move(answers.front());
    answers.pop_front();
    return answer;
  }
  void release() override { releases.bump(); }

  std::mutex mutex;
  std::vector<Request> requests;
  std::deque<std::expected<Json, SdkError>> answers;
  SeenCount releases;
};

// Embedded entries over no runtime: a session is an empty handle; a call
// keeps its name and arguments and hands the next scripted completion to
// the callback before it returns (or refuses with a scripted status, or
// drops the callback's context without calling it).
struct FakeEmbeddedEntries {
  struct Completion {
    AbiStatus status = kAbiOk;
    std::string result;
    std::string error;
  };
  struct Refusal {
    AbiStatus status;
    std::string error;
  };
  struct Call {
    std::string name;
    std::string arguments;
  };

  HostRuntimeEntries entries() {
    HostRuntimeEntries made;
    made.create_session = [this](AbiDriver*, const unsigned char* ptr, std::size_t len, AbiTrustedSession** out,
                                 AbiBuffer* error) -> AbiStatus {
      std::lock_guard lock(mutex);
      options_texts.emplace_back(reinterpret_cast<const char*>(ptr), len);
      if (create_refusal) {
        *error = abi_buffer_from_bytes(create_refusal->error);
        return create_refusal->status;
      }
      *out = new AbiTrustedSession{};
      return kAbiOk;
    };
    made.destroy_session = [this](AbiTrustedSession** slot) {
      std::lock_guard lock(mutex);
      if (*slot != nullptr) ++destroyed;
      delete *slot;
      *slot = nullptr;
    };
    made.call = [this](AbiTrustedSession*, const unsigned char* name, std::size_t name_len, const unsigned char* args,
                       std::size_t args_len, AbiCompletionCallback completion, void* user_data,
                       AbiOperation** out_operation, AbiBuffer* error) -> AbiStatus {
      std::optional<Completion> answer;
      std::optional<Refusal> refusal;
      bool drop = false;
      {
        std::lock_guard lock(mutex);
        calls.push_back(Call{std::string(reinterpret_cast<const char*>(name), name_len),
                             std::string(reinterpret_cast<const char*>(args), args_len)});
        refusal = call_refusal;
        drop = drop_callback;
        if (!completions.empty()) {
          answer = std::move(completions.front());
          completions.pop_front();
        }
      }
      if (refusal) {
        *error = abi_buffer_from_bytes(refusal->error);
        return refusal->status;
      }
      *out_operation = new AbiOperation{};
      if (drop) {
        c_api::abi_completion_cell_free(user_data);
      } else {
        Completion done = answer.value_or(Completion{kAbiOk, R"({"content":[]})", ""});
        AbiBuffer result = abi_buffer_from_bytes(done.result);
        AbiBuffer text = abi_buffer_from_bytes(done.error);
        AbiOwnedBytes result_bytes{result.data, result.length, result.capacity};
        AbiOwnedBytes error_bytes{text.data, text.length, text.capacity};
        completion(user_data, done.status, &result_bytes, &error_bytes);
      }
      return kAbiOk;
    };
    made.cancel = [this](AbiOperation*) {
      std::lock_guard lock(mutex);
      ++cancelled;
    };
    made.release_operation = [this](AbiOperation* operation) {
      std::lock_guard lock(mutex);
      ++released;
      delete operation;
    };
    return made;
  }

  // A driver object over these entries with no runtime handle behind it.
  std::shared_ptr<EmbeddedDriver> driver() {
    return std::make_shared<EmbeddedDriver>(entries(), std::string(32, 'a'), nullptr, ClientKind::unknown);
  }

  std::mutex mutex;
  std::vector<std::string> options_texts;
  std::optional<Refusal> create_refusal;
  std::optional<Refusal> call_refusal;
  bool drop_callback = false;
  std::deque<Completion> completions;
  std::vector<Call> calls;
  int destroyed = 0;
  int cancelled = 0;
  int released = 0;
};

inline TrustedSessionOptions bound_test_options(std::string label = "work") {
  TrustedSessionOptions options;
  options.public_session = std::move(label);
  options.ttl_seconds = 86400;
  options.idle_ttl_seconds = 3600;
  return options;
}

}  // namespace zor::driver::sdk::testing
