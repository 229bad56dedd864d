#include "driver/sdk/host_entries.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <unistd.h>

#include "driver/core/manifest/loading.h"
#include "driver/core/tool/descriptor.h"
#include "driver/sdk/c_api/runtime_entries.h"
#include "driver/sdk/runtime/runtime_tools.h"
#include "driver/sdk/tests/host_fixture.h"

namespace zor::driver::sdk {

// The host fixture: the host services, with an executor check the test can
// fail and a folder for manifest files.
class HostEntriesFixture : public testing::HostServicesFixture {
 protected:
  HostEntriesFixture() {
    clock.set_wall(std::chrono::system_clock::time_point(std::chrono::milliseconds(1'700'000'000'000)));
    entry_services.executor = [this]() -> std::expected<std::shared_ptr<void>, std::string> {
      if (executor_failure) return std::unexpected(*executor_failure);
      return std::shared_ptr<void>{};
    };
    folder = std::filesystem::temp_directory_path() /
             ("zor-host-entries-" + std::to_string(::getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
  }
  ~HostEntriesFixture() override {
    abi_destroy_driver_on(&handle);
    std::filesystem::remove_all(folder);
  }

  std::string write(const std::string& name, std::string_view bytes) {
    const auto path = folder / name;
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path.string();
  }

  struct EntryAnswer {
    AbiStatus status;
    std::string text;
  };

  static EntryAnswer answer(AbiStatus status, AbiBuffer& error) {
    std::string text(reinterpret_cast<const char*>(error.data), error.length);
    abi_buffer_release(error);
    return {status, std::move(text)};
  }

  EntryAnswer create_runtime(std::string_view options, AbiDriver** out = nullptr) {
    AbiBuffer error{};
    const AbiStatus status = abi_create_embedded_runtime_on(
        entry_services, reinterpret_cast<const unsigned char*>(options.data()), options.size(),
        out != nullptr ? out : &handle, &error);
    return answer(status, error);
  }

  EntryAnswer open_session(std::string_view options, std::shared_ptr<runtime::TrustedRuntimeSession>* out) {
    AbiBuffer error{};
    const AbiStatus status = abi_create_trusted_session_on(
        entry_services, handle, reinterpret_cast<const unsigned char*>(options.data()), options.size(), out, &error);
    return answer(status, error);
  }

  std::optional<std::string> executor_failure;
  AbiDriver* handle = nullptr;
  std::filesystem::path folder;
};

namespace {

using namespace std::chrono_literals;

constexpr std::string_view kHostOptions =
    R"({"authorization": {"allowed_modes": ["standard", "bounded"], "compatibility_mode": "standard",)"
    R"( "unrestricted_acknowledged": false, "max_session_ttl_seconds": 86400, "max_idle_ttl_seconds": 3600}})";
constexpr std::string_view kBoundedManifestText =
    "version: 3\nexpires_after: 1h\nidle_timeout: 10m\nallow: {tools: [click]}\n";

std::string session_options(std::string_view members) {
  return std::string(R"({"public_session": "work", "mode": "standard", "ttl_seconds": 86400, )") +
         R"("idle_ttl_seconds": 3600)" + std::string(members) + "}";
}

using RuntimeEntries = HostEntriesFixture;

TEST_F(RuntimeEntries, CreatesWithoutOptionsAndDestroysOnce) {
  AbiBuffer error{};
  ASSERT_EQ(abi_create_embedded_runtime_on(entry_services, nullptr, 0, &handle, &error), kAbiOk);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(error.data, nullptr);
  EXPECT_EQ(error.length, 0u);
  std::weak_ptr<runtime::EmbeddedRuntime> weak = handle->runtime;

  AbiDriver* copy = handle;
  abi_destroy_driver_on(&handle);
  EXPECT_EQ(handle, nullptr);
  EXPECT_TRUE(weak.expired());
  // The slot is null now: a second destroy does nothing, nor does a null slot.
  abi_destroy_driver_on(&handle);
  abi_destroy_driver_on(nullptr);
  (void)copy;
}

TEST_F(RuntimeEntries, RefusalsInTheirOrder) {
  struct Row {
    std::string name;
    std::string options;
    AbiStatus status;
    std::string text;  // the whole text, or its start when it ends in "…"
  };
  const Row rows[] = {
      {"whitespace only", " \t\r\n", 1, "invalid driver options JSON: …"},
      {"trailing comma", R"({"claude_code_compatibility": false,})", 1, "invalid driver options JSON: …"},
      {"second value", "{} {}", 1, "invalid driver options JSON: …"},
      {"unknown key", R"({"ceiling": 1})", 1,
       "invalid driver options JSON: unknown field `ceiling`, expected `claude_code_compatibility` or "
       "`authorization`"},
      {"ceiling rule",
       R"({"authorization": {"allowed_modes": [], "compatibility_mode": "standard", "unrestricted_acknowledged": false, "max_session_ttl_seconds": 1, "max_idle_ttl_seconds": 1}})",
       1, "runtime authorization ceiling must allow at least one mode"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const EntryAnswer got = create_runtime(row.options);
    EXPECT_EQ(got.status, row.status);
    if (row.text.ends_with("…")) {
      EXPECT_TRUE(got.text.starts_with(row.text.substr(0, row.text.size() - 3))) << got.text;
      EXPECT_NE(got.text.find(" at line "), std::string::npos) << got.text;
    } else {
      EXPECT_EQ(got.text, row.text);
    }
    EXPECT_EQ(handle, nullptr);
  }
  EXPECT_EQ(create_runtime(" ").text,
            "invalid driver options JSON: syntax error while parsing value - unexpected end of input; expected '[', "
            "'{', or a literal at line 1 column 1");

  // Nesting built to exhaust the stack is refused by the reader's bound.
  const std::string deep = R"({"authorization": )" + std::string(100000, '[') + std::string(100000, ']') + "}";
  EXPECT_EQ(create_runtime(deep).status, kAbiInvalidArgument);
  EXPECT_EQ(handle, nullptr);

  // Pointer checks.
  AbiBuffer error{};
  EXPECT_EQ(abi_create_embedded_runtime_on(entry_services, nullptr, 0, nullptr, &error), kAbiNullPointer);
  EXPECT_EQ(answer(kAbiNullPointer, error).text, "out_handle must not be null");
  handle = reinterpret_cast<AbiDriver*>(this);  // a stale value the entry must clear
  EXPECT_EQ(abi_create_embedded_runtime_on(entry_services, nullptr, 3, &handle, &error), kAbiNullPointer);
  EXPECT_EQ(answer(kAbiNullPointer, error).text, "non-empty input used a null data pointer");
  EXPECT_EQ(handle, nullptr);

  // Without an error buffer the status is the same.
  const std::string bad = "[1,";
  EXPECT_EQ(abi_create_embedded_runtime_on(entry_services, reinterpret_cast<const unsigned char*>(bad.data()),
                                           bad.size(), &handle, nullptr),
            kAbiInvalidArgument);
}

TEST_F(RuntimeEntries, ExecutorAndRuntimeCreationFailures) {
  // The options are read before the executor is asked.
  executor_failure = "create Zor Driver ABI executor: start Zor Driver ABI async worker: no threads";
  EXPECT_EQ(create_runtime("[1,").status, kAbiInvalidArgument);
  const EntryAnswer executor = create_runtime("");
  EXPECT_EQ(executor.status, kAbiExecutorUnavailable);
  EXPECT_EQ(executor.text, *executor_failure);
  executor_failure.reset();

  facts.session_id = 0;
  const EntryAnswer session_zero = create_runtime("");
  EXPECT_EQ(session_zero.status, kAbiExecutorUnavailable);
  EXPECT_EQ(session_zero.text, "Zor Driver requires an interactive Windows user session: running in Windows Session 0");
  EXPECT_EQ(handle, nullptr);
}

TEST_F(RuntimeEntries, OneRuntimePerProcessUntilItIsGone) {
  ASSERT_EQ(create_runtime(kHostOptions).status, kAbiOk);
  AbiDriver* second = nullptr;
  const EntryAnswer refused = create_runtime(kHostOptions, &second);
  EXPECT_EQ(refused.status, kAbiRuntimeAlreadyExists);
  EXPECT_EQ(refused.text, "runtime_already_exists: one direct Zor Driver runtime is already active in this process");
  EXPECT_EQ(second, nullptr);

  // A trusted session keeps the runtime alive after its handle went.
  std::shared_ptr<runtime::TrustedRuntimeSession> session;
  ASSERT_EQ(open_session(session_options(""), &session).status, kAbiOk);
  abi_destroy_driver_on(&handle);
  EXPECT_EQ(create_runtime(kHostOptions, &second).status, kAbiRuntimeAlreadyExists);
  session.reset();
  EXPECT_EQ(create_runtime(kHostOptions, &second).status, kAbiOk);
  abi_destroy_driver_on(&second);
}

TEST_F(RuntimeEntries, TheExecutorLivesAsLongAsTheRuntime) {
  auto refuse = std::make_shared<std::atomic<bool>>(true);
  c_api::AbiExecutorHooks hooks;
  hooks.thread_start = [](c_api::AbiThreadKind) -> std::expected<void, std::string> { return {}; };
  hooks.thread_spawn = [refuse](c_api::AbiThreadKind) {
    if (refuse->load()) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  };
  c_api::AbiExecutorCell cell(hooks);
  entry_services.executor = c_api::abi_executor_check(cell);

  // The system's refusal reaches the host with its text; the next creation
  // tries again.
  const EntryAnswer refused = create_runtime(kHostOptions);
  EXPECT_EQ(refused.status, kAbiExecutorUnavailable);
  EXPECT_EQ(refused.text, "create Zor Driver ABI executor: start Zor Driver ABI async worker: " +
                              std::string(std::system_error(
                                  std::make_error_code(std::errc::resource_unavailable_try_again)).what()));
  refuse->store(false);
  ASSERT_EQ(create_runtime(kHostOptions).status, kAbiOk);
  auto executor = cell.get();
  ASSERT_TRUE(executor) << executor.error().message;

  // A trusted session keeps the runtime, and so the executor; the last
  // reference's teardown shuts it down, and the next runtime gets another.
  std::shared_ptr<runtime::TrustedRuntimeSession> session;
  ASSERT_EQ(open_session(session_options(""), &session).status, kAbiOk);
  abi_destroy_driver_on(&handle);
  EXPECT_FALSE((*executor)->is_shut_down());
  session.reset();
  EXPECT_TRUE((*executor)->is_shut_down());
  EXPECT_FALSE((*executor)->spawn([] {}));

  ASSERT_EQ(create_runtime(kHostOptions).status, kAbiOk);
  auto next = cell.get();
  ASSERT_TRUE(next) << next.error().message;
  EXPECT_NE(next->get(), executor->get());
  EXPECT_FALSE((*next)->is_shut_down());
  abi_destroy_driver_on(&handle);
  EXPECT_TRUE((*next)->is_shut_down());
  entry_services.executor = nullptr;
}

TEST_F(RuntimeEntries, ListsTheDescriptorAfterTheStateCheck) {
  AbiBuffer json{};
  AbiBuffer error{};
  EXPECT_EQ(abi_list_native_tools_on(entry_services, nullptr, &json, &error), kAbiNullPointer);
  EXPECT_EQ(answer(kAbiNullPointer, error).text, "driver handle must not be null");

  ASSERT_EQ(create_runtime("").status, kAbiOk);
  EXPECT_EQ(abi_list_native_tools_on(entry_services, handle, nullptr, &error), kAbiNullPointer);
  EXPECT_EQ(answer(kAbiNullPointer, error).text, "out_json must not be null");

  ASSERT_EQ(abi_list_native_tools_on(entry_services, handle, &json, nullptr), kAbiOk);
  ASSERT_NE(json.data, nullptr);
  const std::string text(reinterpret_cast<const char*>(json.data), json.length);
  abi_buffer_release(json);
  const Json document = Json::parse(text);
  EXPECT_EQ(text, compact(document));
  std::vector<std::string> keys;
  for (const auto& [key, value] : document.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"tools", "capability_version", "schema_version", "enforcement_adapters"}));
  EXPECT_FALSE(document["tools"].empty());

  // Shut down: 4 whatever the output slot is.
  handle->runtime->gate.store(runtime::gate_state::shut_down);
  EXPECT_EQ(abi_list_native_tools_on(entry_services, handle, nullptr, &error), kAbiShutDown);
  EXPECT_EQ(answer(kAbiShutDown, error).text, "the Zor Driver SDK has been shut down");
  EXPECT_EQ(abi_list_native_tools_on(entry_services, handle, &json, nullptr), kAbiShutDown);
  EXPECT_EQ(json.data, nullptr);
}

// A tool with the name and description a test picks.
class DescribedTool final : public core::tool::Tool {
 public:
  DescribedTool(std::string name, std::string description)
      : definition_{std::move(name), std::move(description), Json::object(), {}} {}
  const core::tool::ToolDefinition& definition() const override { return definition_; }
  core::tool::ToolResult call(const core::tool::CallContext&, Json) const override { return {}; }

 private:
  core::tool::ToolDefinition definition_;
};

// The list entry keeps its text: in every state it is the text a fresh
// build of the descriptor writes, and a registration (a new tool, a tool
// replaced) or another policy slot is seen at the next list.
TEST_F(RuntimeEntries, TheListTextIsKeptUntilARegistrationOrAnotherPolicy) {
  ASSERT_EQ(create_runtime("").status, kAbiOk);
  const auto listed = [&] {
    AbiBuffer json{};
    EXPECT_EQ(abi_list_native_tools_on(entry_services, handle, &json, nullptr), kAbiOk);
    std::string text(reinterpret_cast<const char*>(json.data), json.length);
    abi_buffer_release(json);
    return text;
  };
  const auto fresh = [&] {
    return compact(core::tool::build_authorization_descriptor(handle->runtime->state->tools(),
                                                              services.tool_list_policies()));
  };
  const std::string first = listed();
  EXPECT_EQ(first, fresh());
  EXPECT_EQ(listed(), first);

  core::tool::ToolRegistry& tools = *handle->runtime->state->registry->tools;
  tools.register_tool(std::make_unique<DescribedTool>("zz_added", "one"));
  const std::string added = listed();
  EXPECT_NE(added.find(R"("name":"zz_added","description":"one")"), std::string::npos);
  EXPECT_EQ(added, fresh());
  // Registered again under its name: the new description, in the same place.
  tools.register_tool(std::make_unique<DescribedTool>("zz_added", "two"));
  const std::string replaced = listed();
  EXPECT_NE(replaced.find(R"("name":"zz_added","description":"two")"), std::string::npos);
  EXPECT_EQ(replaced.size(), added.size());
  EXPECT_EQ(replaced, fresh());

  // A policy that failed to load admits no tool.
  core::policy::PolicySlot broken = core::policy::PolicyLoadFailed{"broken"};
  services.tool_list_policies = [&broken] { return core::tool::ToolListPolicies{&broken, nullptr}; };
  const std::string refused = listed();
  EXPECT_TRUE(refused.starts_with(R"({"tools":[],)")) << refused.substr(0, 40);
  EXPECT_EQ(refused, fresh());
  services.tool_list_policies = [] { return core::tool::ToolListPolicies{}; };
  EXPECT_EQ(listed(), replaced);
}

using TrustedSessionEntry = HostEntriesFixture;

TEST_F(TrustedSessionEntry, RefusalsInCheckOrder) {
  ASSERT_EQ(create_runtime(kHostOptions).status, kAbiOk);
  const std::string manifest = write("m.yaml", kBoundedManifestText);
  std::filesystem::create_directories(folder / "sub");
  const std::string same_file_other_text = (folder / "sub" / ".." / "m.yaml").string();

  std::shared_ptr<runtime::TrustedRuntimeSession> session;
  AbiBuffer error{};
  const auto* some = reinterpret_cast<const unsigned char*>("{}");
  EXPECT_EQ(abi_create_trusted_session_on(entry_services, nullptr, nullptr, 0, nullptr, &error), kAbiNullPointer);
  EXPECT_EQ(answer(kAbiNullPointer, error).text, "driver handle must not be null");
  EXPECT_EQ(abi_create_trusted_session_on(entry_services, handle, nullptr, 1, nullptr, &error), kAbiNullPointer);
  EXPECT_EQ(answer(kAbiNullPointer, error).text, "out_session must not be null");
  EXPECT_EQ(abi_create_trusted_session_on(entry_services, handle, nullptr, 1, &session, &error), kAbiNullPointer);
  EXPECT_EQ(answer(kAbiNullPointer, error).text, "non-empty input used a null data pointer");
  // Length 0: the empty text, whatever the pointer.
  for (const unsigned char* pointer : {static_cast<const unsigned char*>(nullptr), some}) {
    EXPECT_EQ(abi_create_trusted_session_on(entry_services, handle, pointer, 0, &session, &error),
              kAbiInvalidArgument);
    EXPECT_EQ(answer(kAbiInvalidArgument, error).text,
              "invalid trusted session options JSON: syntax error while parsing value - unexpected end of input; "
              "expected '[', '{', or a literal at line 1 column 0");
  }

  struct Row {
    std::string name;
    std::string options;
    std::string text;  // whole, or its start when it ends in "…"
  };
  const Row rows[] = {
      {"blank public session", R"({"public_session": "   ", "mode": "standard", "ttl_seconds": 1, "idle_ttl_seconds": 1})",
       "public_session must not be empty"},
      {"mode of another case",
       R"({"public_session": "w", "mode": "Bounded", "ttl_seconds": 1, "idle_ttl_seconds": 1})",
       "invalid trusted session options JSON: unknown variant `Bounded`, expected one of `standard`, `autonomous`, "
       "`bounded`, `unrestricted`"},
      {"negative TTL", R"({"public_session": "w", "mode": "standard", "ttl_seconds": -1, "idle_ttl_seconds": 1})",
       "invalid trusted session options JSON: …"},
      {"fractional TTL", R"({"public_session": "w", "mode": "standard", "ttl_seconds": 1.5, "idle_ttl_seconds": 1})",
       "invalid trusted session options JSON: …"},
      {"unknown key", session_options(R"(, "label": "x")"), "invalid trusted session options JSON: unknown field `label`…"},
      {"repeated key", session_options(R"(, "transport_session": "a", "transport_session": "b")"),
       "invalid trusted session options JSON: duplicate field `transport_session`…"},
      {"missing key", R"({"public_session": "w", "mode": "standard", "ttl_seconds": 1})",
       "invalid trusted session options JSON: missing field `idle_ttl_seconds`"},
      {"two manifest texts naming one file",
       session_options(R"(, "capability_manifest_path": ")" + manifest + R"(", "bounded_manifest_path": ")" +
                       same_file_other_text + "\""),
       "capability manifest path conflicts with its deprecated bounded-manifest alias"},
      {"manifest that cannot be loaded", session_options(R"(, "capability_manifest_path": "/nonexistent/m.yaml")"),
       "invalid capability manifest: failed to read capability manifest /nonexistent/m.yaml: No such file or "
       "directory (os error 2)"},
      {"bounded without manifest", R"({"public_session": "w", "mode": "bounded", "ttl_seconds": 60, "idle_ttl_seconds": 60})",
       "bounded mode requires an immutable capability manifest"},
      {"beyond the ceiling", R"({"public_session": "w", "mode": "standard", "ttl_seconds": 86401, "idle_ttl_seconds": 60})",
       "session and idle TTLs must be non-zero and within the daemon ceiling"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    session = std::make_shared<runtime::TrustedRuntimeSession>();  // a stale value the entry must clear
    const EntryAnswer got = open_session(row.options, &session);
    EXPECT_EQ(got.status, kAbiInvalidArgument);
    if (row.text.ends_with("…")) {
      EXPECT_TRUE(got.text.starts_with(row.text.substr(0, row.text.size() - 3))) << got.text;
    } else {
      EXPECT_EQ(got.text, row.text);
    }
    EXPECT_EQ(session, nullptr);
  }
  EXPECT_EQ(handle->runtime->authorization->contexts.size(), 0u);

  // Nesting built to exhaust the stack is refused by the reader's bound.
  const std::string deep = R"({"public_session": )" + std::string(100000, '[') + std::string(100000, ']') + "}";
  const EntryAnswer nested = open_session(deep, &session);
  EXPECT_EQ(nested.status, kAbiInvalidArgument);
  EXPECT_TRUE(nested.text.starts_with("invalid trusted session options JSON: ")) << nested.text.substr(0, 200);
  EXPECT_EQ(session, nullptr);

  // The executor is asked after the label and before the manifest.
  executor_failure = "stopped";
  EXPECT_EQ(open_session(R"({"public_session": " ", "mode": "standard", "ttl_seconds": 1, "idle_ttl_seconds": 1})",
                         &session)
                .status,
            kAbiInvalidArgument);
  const EntryAnswer stopped =
      open_session(session_options(R"(, "capability_manifest_path": "a", "bounded_manifest_path": "b")"), &session);
  EXPECT_EQ(stopped.status, kAbiExecutorUnavailable);
  EXPECT_EQ(stopped.text, "stopped");
  executor_failure.reset();

  // Without an error buffer: the same status, nothing left behind.
  const std::string blank = R"({"public_session": "", "mode": "standard", "ttl_seconds": 1, "idle_ttl_seconds": 1})";
  EXPECT_EQ(abi_create_trusted_session_on(entry_services, handle, reinterpret_cast<const unsigned char*>(blank.data()),
                                          blank.size(), &session, nullptr),
            kAbiInvalidArgument);

  // A runtime on its way out: status 4.
  handle->runtime->gate.store(runtime::gate_state::shut_down);
  const EntryAnswer closing = open_session(session_options(""), &session);
  EXPECT_EQ(closing.status, kAbiShutDown);
  EXPECT_EQ(closing.text, "the owning runtime is not accepting new sessions");
}

TEST_F(TrustedSessionEntry, DefaultRuntimeDoesNotDelegateModes) {
  ASSERT_EQ(create_runtime("").status, kAbiOk);
  std::shared_ptr<runtime::TrustedRuntimeSession> session;
  const EntryAnswer got = open_session(session_options(""), &session);
  EXPECT_EQ(got.status, kAbiInvalidArgument);
  EXPECT_EQ(got.text, "trusted per-session mode delegation is not enabled for this daemon");
}

TEST_F(TrustedSessionEntry, LabelsModesAndManifests) {
  ASSERT_EQ(create_runtime(kHostOptions).status, kAbiOk);
  const std::string manifest = write("m.yaml", kBoundedManifestText);

  struct Row {
    std::string public_session;
    std::string members;
    std::optional<std::string> transport;  // none: a direct label
    core::authz::PermissionMode mode = core::authz::PermissionMode::standard;
  };
  const Row rows[] = {
      {" a ", "", std::nullopt},
      {"b", R"(, "transport_session": null)", std::nullopt},
      {"c", R"(, "transport_session": "")", std::nullopt},
      {"d", R"(, "transport_session": " \t ")", std::nullopt},
      {"e", R"(, "transport_session": " pipe-7 ")", " pipe-7 "},
      {"f", R"(, "mode": "autonomous", "capability_manifest_path": ")" + manifest + "\"", std::nullopt,
       core::authz::PermissionMode::bounded},
      {"g", R"(, "capability_manifest_path": ")" + manifest + R"(", "bounded_manifest_path": ")" + manifest + "\"",
       std::nullopt},
      {"h", R"(, "bounded_manifest_path": ")" + manifest + "\"", std::nullopt},
  };
  std::vector<std::shared_ptr<runtime::TrustedRuntimeSession>> sessions;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.public_session);
    // The mode member, when a row gives one, replaces the default.
    std::string options = R"({"public_session": ")" + row.public_session + R"(", "ttl_seconds": 86400, )" +
                          R"("idle_ttl_seconds": 3600)" + row.members + "}";
    if (row.members.find("\"mode\"") == std::string::npos) {
      options.insert(options.size() - 1, R"(, "mode": "standard")");
    }
    std::shared_ptr<runtime::TrustedRuntimeSession> session;
    const EntryAnswer got = open_session(options, &session);
    ASSERT_EQ(got.status, kAbiOk) << got.text;
    EXPECT_EQ(got.text, "");
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->label, row.public_session);
    EXPECT_EQ(session->runtime, handle->runtime);
    const auto& context = *session->context;
    EXPECT_EQ(context.public_session, row.public_session);
    EXPECT_EQ(context.permission_mode, row.mode);
    ASSERT_TRUE(context.session_identity);
    if (row.transport) {
      EXPECT_EQ(*context.session_identity, *row.transport);
    } else {
      EXPECT_EQ(context.session_identity->size(), 43u);
      EXPECT_TRUE(context.session_identity->starts_with("direct-"));
    }
    const bool with_manifest = row.members.find("manifest_path") != std::string::npos;
    EXPECT_EQ(context.manifest != nullptr, with_manifest);
    if (with_manifest) {
      // The manifest's 10 minutes lower the requested hour.
      EXPECT_EQ(context.authorization->limits().idle_timeout, (core::authz::SecondsNanos{600, 0}));
    }
    EXPECT_EQ(handle->runtime->authorization->contexts.find(session->key.key), session->context);
    sessions.push_back(std::move(session));
  }
  // The public label is taken while those sessions live.
  std::shared_ptr<runtime::TrustedRuntimeSession> again;
  EXPECT_EQ(open_session(R"({"public_session": " a ", "mode": "standard", "ttl_seconds": 60, "idle_ttl_seconds": 60})",
                         &again)
                .text,
            "the public or transport session is already bound to a live authorization context");
}

TEST_F(TrustedSessionEntry, ReleaseRevokesTheSessionAndItsLease) {
  ASSERT_EQ(create_runtime(kHostOptions).status, kAbiOk);
  std::shared_ptr<runtime::TrustedRuntimeSession> session;
  std::shared_ptr<runtime::TrustedRuntimeSession> other;
  ASSERT_EQ(open_session(session_options(""), &session).status, kAbiOk);
  ASSERT_EQ(open_session(R"({"public_session": "other", "mode": "standard", "ttl_seconds": 60, "idle_ttl_seconds": 60})",
                         &other)
                .status,
            kAbiOk);
  auto& contexts = handle->runtime->authorization->contexts;

  // A second context under the session's host lease, as another action
  // connection of the same host carries it; a call holds the session's own.
  auto leased = std::make_shared<core::authz::SessionAuthorizationContext>(*session->context);
  leased->authorization =
      std::make_shared<core::authz::SessionAuthorization>(clock, core::authz::SessionAuthorizationLimits{});
  leased->public_session = "leased";
  leased->session_identity = "pipe-9";
  core::authz::TrustedSessionKey leased_key{};
  leased_key.fill(0x42);
  contexts.enter(leased_key, leased);
  const auto running_call_context = session->context;
  ASSERT_EQ(contexts.size(), 3u);

  // A successful call goes through the real session.
  const auto before = runtime::runtime_tool_call(session, "no_such_tool", Json::object());
  EXPECT_EQ(before.status, kAbiOk);
  EXPECT_NE(before.text.find("Unknown tool: no_such_tool"), std::string::npos) << before.text;

  session.reset();
  EXPECT_EQ(contexts.size(), 1u);
  EXPECT_EQ(contexts.find(other->key.key), other->context);
  using Kind = core::authz::SessionAuthorizationState::Kind;
  EXPECT_EQ(core::authz::session_authorization_current_state(*running_call_context->authorization).kind,
            Kind::revoked);
  EXPECT_EQ(core::authz::session_authorization_current_state(*leased->authorization).kind, Kind::revoked);
  EXPECT_EQ(core::authz::session_authorization_current_state(*other->context->authorization).kind, Kind::active);
  // The running call's next check refuses.
  core::pipeline::GatedRuntime gated{handle->runtime->call_entry, handle->runtime->driver_context(),
                                     handle->runtime->clock(), {}, std::nullopt};
  auto refused = core::pipeline::call_tool_gated(gated, {}, Json::object(), "no_such_tool", running_call_context, true);
  ASSERT_TRUE(refused);
  EXPECT_TRUE(refused->is_error.value_or(false));
  EXPECT_EQ(contract::tool_result_to_mcp_text(*refused).find("Unknown tool"), std::string::npos);

  // The released label is free again.
  ASSERT_EQ(open_session(session_options(""), &session).status, kAbiOk);
}

TEST_F(TrustedSessionEntry, AnExpiredSessionGivesWayOnceExpired) {
  ASSERT_EQ(create_runtime(kHostOptions).status, kAbiOk);
  std::shared_ptr<runtime::TrustedRuntimeSession> first;
  ASSERT_EQ(open_session(R"({"public_session": "w", "mode": "standard", "ttl_seconds": 60, "idle_ttl_seconds": 60})",
                         &first)
                .status,
            kAbiOk);
  std::shared_ptr<runtime::TrustedRuntimeSession> second;
  const std::string same = R"({"public_session": "w", "mode": "standard", "ttl_seconds": 60, "idle_ttl_seconds": 30})";
  EXPECT_EQ(open_session(same, &second).status, kAbiInvalidArgument);
  clock.advance(61s);
  ASSERT_EQ(open_session(same, &second).status, kAbiOk);
  // Releasing the first now removes nothing of the second.
  first.reset();
  EXPECT_EQ(handle->runtime->authorization->contexts.find(second->key.key), second->context);
}

}  // namespace
}  // namespace zor::driver::sdk
