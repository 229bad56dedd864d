#include "driver/core/consent/launched_processes.h"

#include <gtest/gtest.h>

#include "driver/core/authz/session_authorization.h"

namespace zor::driver::core::consent {
namespace {

ProcessIdentity identity(std::uint64_t pid, std::optional<std::uint64_t> start_time,
                         std::optional<std::string> executable) {
  return ProcessIdentity{start_time, std::move(executable), pid};
}

TEST(LaunchedProcessRegistry, EdgeCasesInOrder) {
  authz::SessionAuthorizationContext context;
  context.runtime_id.fill(0x5A);
  const std::string a = launched_process_key(context, "a");
  const std::string b = launched_process_key(context, "b");
  const std::string anonymous = launched_process_key(context, std::nullopt);
  const std::string editor = "C:\\Windows\\notepad.exe";

  enum class Op { remember, is_launched, has_pid };
  struct Step {
    const char* what;
    Op op;
    std::string key;
    ProcessIdentity process;
    bool expected = false;  // answer of the check (remember: ignored)
  };
  const Step steps[] = {
      {"empty registry", Op::is_launched, a, identity(10, 1, editor), false},
      {"record under a", Op::remember, a, identity(10, 1, editor)},
      {"same identity, same key", Op::is_launched, a, identity(10, 1, editor), true},
      {"another session's key", Op::is_launched, b, identity(10, 1, editor), false},
      {"no session", Op::is_launched, anonymous, identity(10, 1, editor), false},
      {"another session's key, by pid", Op::has_pid, b, identity(10, 0, {}), false},
      // Executables: absent on either side matches.
      {"current executable absent", Op::is_launched, a, identity(10, 1, std::nullopt), true},
      {"record without executable", Op::remember, a, identity(11, 2, std::nullopt)},
      {"recorded executable absent", Op::is_launched, a, identity(11, 2, "C:\\any.exe"), true},
      // Start times: absent on one side only does not match, and forgets.
      {"record without start time", Op::remember, a, identity(12, std::nullopt, editor)},
      {"both start times absent", Op::is_launched, a, identity(12, std::nullopt, editor), true},
      {"current start time present", Op::is_launched, a, identity(12, 7, editor), false},
      {"forgotten by the mismatch", Op::has_pid, a, identity(12, 0, {}), false},
      {"recorded start time, current absent", Op::is_launched, a, identity(11, std::nullopt, std::nullopt), false},
      {"forgotten too", Op::has_pid, a, identity(11, 0, {}), false},
      // Executables that differ do not match.
      {"other executable", Op::is_launched, a, identity(10, 1, "C:\\other.exe"), false},
      {"pid 10 forgotten", Op::has_pid, a, identity(10, 0, {}), false},
      // A reused pid: the old record is forgotten, a second check is false too.
      {"record pid 20", Op::remember, a, identity(20, 100, editor)},
      {"pid 20 reused", Op::is_launched, a, identity(20, 200, editor), false},
      {"pid 20 reused, again", Op::is_launched, a, identity(20, 200, editor), false},
      {"pid 20, first process again", Op::is_launched, a, identity(20, 100, editor), false},
      // A second record under a pid replaces the first.
      {"record pid 30", Op::remember, a, identity(30, 1, editor)},
      {"record pid 30 again", Op::remember, a, identity(30, 2, editor)},
      {"the second matches", Op::is_launched, a, identity(30, 2, editor), true},
      {"the first no longer does", Op::is_launched, a, identity(30, 1, editor), false},
      // has_launched_pid ignores the identity.
      {"record pid 40", Op::remember, a, identity(40, 1, editor)},
      {"by pid alone", Op::has_pid, a, identity(40, 0, {}), true},
      {"pid 40 still there", Op::is_launched, a, identity(40, 1, editor), true},
      // The anonymous key is a key like any other.
      {"anonymous record", Op::remember, anonymous, identity(50, 1, editor)},
      {"anonymous check", Op::is_launched, anonymous, identity(50, 1, editor), true},
      {"not for a session", Op::is_launched, a, identity(50, 1, editor), false},
      {"anonymous by pid", Op::has_pid, anonymous, identity(50, 0, {}), true},
  };
  LaunchedProcessRegistry registry;
  for (const auto& step : steps) {
    switch (step.op) {
      case Op::remember:
        registry.remember_launched_process(step.key, step.process);
        break;
      case Op::is_launched:
        EXPECT_EQ(registry.is_launched_process(step.key, step.process), step.expected) << step.what;
        break;
      case Op::has_pid:
        EXPECT_EQ(registry.has_launched_pid(step.key, step.process.pid), step.expected) << step.what;
        break;
    }
  }
}

TEST(LaunchedProcessRegistry, KeysWithoutProcessesLeave) {
  LaunchedProcessRegistry registry;
  registry.remember_launched_process("k", identity(1, 1, std::nullopt));
  EXPECT_FALSE(registry.is_launched_process("k", identity(1, 2, std::nullopt)));
  EXPECT_TRUE(registry.empty());  // the mismatch removed the last identity, and the key with it

  registry.remember_launched_process("k", identity(1, 1, std::nullopt));
  registry.remember_launched_process("k", identity(2, 1, std::nullopt));
  EXPECT_FALSE(registry.is_launched_process("k", identity(3, 1, std::nullopt)));  // unknown pid
  EXPECT_TRUE(registry.has_launched_pid("k", 1));
  registry.remember_launched_process("other", identity(1, 1, std::nullopt));
  registry.forget_launched_processes("k");
  EXPECT_FALSE(registry.has_launched_pid("k", 1));
  EXPECT_FALSE(registry.has_launched_pid("k", 2));
  EXPECT_TRUE(registry.has_launched_pid("other", 1));
  registry.forget_launched_processes("missing");
  registry.forget_launched_processes("other");
  EXPECT_TRUE(registry.empty());
}

TEST(LaunchedProcessKey, AnonymousLabelHoldsANul) {
  authz::SessionAuthorizationContext context;
  for (std::uint8_t i = 0; i < 16; ++i) {
    context.runtime_id[i] = static_cast<std::uint8_t>(i * 0x11);
  }
  const std::string prefix = "__zor_runtime_00112233445566778899aabbccddeeff:";
  EXPECT_EQ(launched_process_key(context, "main"), prefix + "main");
  const std::string anonymous = launched_process_key(context, std::nullopt);
  EXPECT_EQ(anonymous, prefix + std::string(1, '\0') + "anonymous-launch");
  EXPECT_NE(anonymous, prefix + "anonymous-launch");
  EXPECT_NE(anonymous, launched_process_key(context, ""));
}

TEST(ProcessIdentityJson, WritesAndReads) {
  const ProcessIdentity full = identity(4242, 133'000'000'000'000'000, "C:\\Program Files\\App\\app.exe");
  EXPECT_EQ(compact(to_json(full)),
            R"({"pid":4242,"start_time":133000000000000000,"executable":"C:\\Program Files\\App\\app.exe"})");
  EXPECT_EQ(compact(to_json(identity(7, std::nullopt, std::nullopt))),
            R"({"pid":7,"start_time":null,"executable":null})");
  EXPECT_EQ(read_process_identity(to_json(full)), full);

  struct Case {
    const char* text;
    std::expected<ProcessIdentity, std::string> expected;
  };
  const Case cases[] = {
      {R"({"executable":"x","pid":3})", identity(3, std::nullopt, "x")},
      {R"({"pid":3,"start_time":null,"extra":true})", identity(3, std::nullopt, std::nullopt)},
      {R"({"start_time":5})", std::unexpected("missing field `pid`")},
      {R"({"pid":-1})", std::unexpected("invalid value: integer `-1`, expected u64")},
      {R"({"pid":1.0})", std::unexpected("invalid type: floating point `1.0`, expected u64")},
      {R"({"pid":1,"executable":5})", std::unexpected("invalid type: integer `5`, expected a string")},
      {R"([1,2,"x"])", std::unexpected("invalid type: sequence, expected struct ProcessIdentity")},
      {R"("1")", std::unexpected("invalid type: string \"1\", expected struct ProcessIdentity")},
  };
  for (const auto& c : cases) {
    auto parsed = parse_json(c.text);
    ASSERT_TRUE(parsed.has_value()) << c.text;
    EXPECT_EQ(read_process_identity(*parsed), c.expected) << c.text;
  }
}

}  // namespace
}  // namespace zor::driver::core::consent
