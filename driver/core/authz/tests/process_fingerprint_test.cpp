#include "driver/core/authz/process_fingerprint.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "driver/core/consent/launched_processes.h"
#include "driver/core/tool/registry.h"
#include "platform/sim/desktop.h"

namespace zor::driver::core::authz {
namespace {

using IdentityAnswer = decltype(std::declval<const tool::Tool&>().protected_resource_identity(
    std::declval<const tool::CallContext&>(), std::string_view{}, std::declval<const Json&>()));

// A `kill_app` whose protected-resource identity is scripted per call; it
// records what it was asked.
class FingerprintKillApp final : public tool::Tool {
 public:
  explicit FingerprintKillApp(std::function<IdentityAnswer(const Json&)> answer) : answer_(std::move(answer)) {
    definition_.name = "kill_app";
  }
  const tool::ToolDefinition& definition() const override { return definition_; }
  IdentityAnswer protected_resource_identity(const tool::CallContext&, std::string_view operation,
                                             const Json& arguments) const override {
    asked.emplace_back(std::string(operation), compact(arguments));
    return answer_(arguments);
  }
  tool::ToolResult call(const tool::CallContext&, Json) const override { return contract::tool_result_text("ok"); }

  mutable std::vector<std::pair<std::string, std::string>> asked;

 private:
  tool::ToolDefinition definition_;
  std::function<IdentityAnswer(const Json&)> answer_;
};

// A `list_apps` that answers a fixed result.
class FingerprintListApps final : public tool::Tool {
 public:
  explicit FingerprintListApps(tool::ToolResult result) : result_(std::move(result)) {
    definition_.name = "list_apps";
  }
  const tool::ToolDefinition& definition() const override { return definition_; }
  tool::ToolResult call(const tool::CallContext&, Json arguments) const override {
    calls.push_back(compact(arguments));
    return result_;
  }

  mutable std::vector<std::string> calls;

 private:
  tool::ToolDefinition definition_;
  tool::ToolResult result_;
};

tool::ToolResult apps_result(Json apps) {
  return contract::tool_result_set_structured(contract::tool_result_text("apps"), Json{{"apps", std::move(apps)}});
}

// Answers the fingerprint {pid, 1000 + pid, "C:\\Apps\\<pid>.exe"} for the
// pid it is asked about.
IdentityAnswer fingerprint_for_asked_pid(const Json& arguments) {
  const std::int64_t pid = arguments.at("pid").get<std::int64_t>();
  Json fingerprint = Json::array({pid, 1000 + pid, "C:\\Apps\\" + std::to_string(pid) + ".exe"});
  return IdentityAnswer(std::optional<Json>(Json{{"fingerprint", fingerprint}, {"other", true}}));
}

TEST(ProcessFingerprintJson, ReadsBothFormsAndRefusesTheRest) {
  using F = ProcessFingerprint;
  Json twice = Json::object();
  twice["pid"] = 1;
  // ordered_json keeps its members in a vector; a member given twice can
  // only be built this way (parsed text keeps one).
  twice.get_ref<Json::object_t&>().push_back({"pid", 2});
  const struct {
    const char* name;
    Json value;
    std::expected<F, std::string> expected;
  } cases[] = {
      {"pid only", {{"pid", 42}}, F{42, std::nullopt, std::nullopt}},
      {"pid -1 and null start time", {{"pid", -1}, {"start_time", nullptr}}, F{-1, std::nullopt, std::nullopt}},
      {"every member, others ignored", {{"extra", 1}, {"executable", "C:\\a.exe"}, {"start_time", 9}, {"pid", 7}},
       F{7, 9, "C:\\a.exe"}},
      {"smallest pid", {{"pid", std::numeric_limits<std::int64_t>::min()}},
       F{std::numeric_limits<std::int64_t>::min(), std::nullopt, std::nullopt}},
      {"array form", Json::array({42, 7, "C:\\a.exe"}), F{42, 7, "C:\\a.exe"}},
      {"array form with nulls", Json::array({42, nullptr, nullptr}), F{42, std::nullopt, std::nullopt}},
      {"negative start time", {{"pid", 42}, {"start_time", -5}},
       std::unexpected("invalid value: integer `-5`, expected u64")},
      {"pid as text", {{"pid", "42"}}, std::unexpected("invalid type: string \"42\", expected i64")},
      {"fractional pid", {{"pid", 42.5}}, std::unexpected("invalid type: floating point `42.5`, expected i64")},
      {"pid above 2^63 - 1", {{"pid", 9223372036854775808ull}},
       std::unexpected("invalid value: integer `9223372036854775808`, expected i64")},
      {"executable not text", {{"pid", 1}, {"executable", 5}},
       std::unexpected("invalid type: integer `5`, expected a string")},
      {"pid missing", {{"start_time", 1}}, std::unexpected("missing field `pid`")},
      {"pid given twice", twice, std::unexpected("duplicate field `pid`")},
      {"two elements", Json::array({42, 7}),
       std::unexpected("invalid length 2, expected struct ProcessFingerprint with 3 elements")},
      {"four elements", Json::array({42, 7, "x", 1}),
       std::unexpected("invalid length 4, expected fewer elements in array")},
      {"a bare number", 42, std::unexpected("invalid type: integer `42`, expected struct ProcessFingerprint")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(process_fingerprint_from_json(c.value), c.expected) << c.name;
  }
}

TEST(ProcessFingerprintJson, WritesEveryMemberInOrder) {
  EXPECT_EQ(compact(process_identity_to_json(ProcessFingerprint{42})),
            R"({"pid":42,"start_time":null,"executable":null})");
  const ProcessFingerprint full{-3, 18446744073709551615ull, "C:\\x.exe"};
  EXPECT_EQ(compact(process_identity_to_json(full)),
            R"({"pid":-3,"start_time":18446744073709551615,"executable":"C:\\x.exe"})");
  EXPECT_EQ(process_fingerprint_from_json(process_identity_to_json(full)), full);
}

TEST(ProcessFingerprintJson, LaunchedIdentityNeedsANonNegativePid) {
  EXPECT_EQ(launched_process_identity(ProcessFingerprint{-1, 5, "x"}), std::nullopt);
  const auto identity = launched_process_identity(ProcessFingerprint{42, 5, "C:\\a.exe"});
  ASSERT_TRUE(identity);
  EXPECT_EQ(*identity, (consent::ProcessIdentity{5, "C:\\a.exe", 42}));
}

class ProcessFingerprintTest : public ::testing::Test {
 protected:
  FingerprintKillApp& add_kill_app(std::function<IdentityAnswer(const Json&)> answer) {
    auto tool = std::make_unique<FingerprintKillApp>(std::move(answer));
    FingerprintKillApp& added = *tool;
    tools.register_tool(std::move(tool));
    return added;
  }
  FingerprintListApps& add_list_apps(tool::ToolResult result) {
    auto tool = std::make_unique<FingerprintListApps>(std::move(result));
    FingerprintListApps& added = *tool;
    tools.register_tool(std::move(tool));
    return added;
  }

  tool::ToolRegistry tools;
  tool::CallContext context;
};

TEST_F(ProcessFingerprintTest, KillAppsAnswerIsTheFingerprint) {
  EXPECT_EQ(launched_process_fingerprint(tools, context, 42), std::nullopt);  // no kill_app

  std::function<IdentityAnswer(const Json&)> answer;
  FingerprintKillApp& kill_app = add_kill_app([&](const Json& arguments) { return answer(arguments); });
  const struct {
    const char* name;
    std::function<IdentityAnswer(const Json&)> answer;
    std::optional<ProcessFingerprint> expected;
  } cases[] = {
      {"no value", [](const Json&) { return IdentityAnswer(std::optional<Json>()); }, std::nullopt},
      {"a failure", [](const Json&) { return IdentityAnswer(std::unexpect); }, std::nullopt},
      {"not an object", [](const Json&) { return IdentityAnswer(std::optional<Json>(Json::array({1}))); }, std::nullopt},
      {"no fingerprint member", [](const Json&) { return IdentityAnswer(std::optional<Json>(Json{{"pid", 42}})); }, std::nullopt},
      {"a fingerprint that does not read",
       [](const Json&) { return IdentityAnswer(std::optional<Json>(Json{{"fingerprint", {{"pid", "42"}}}})); }, std::nullopt},
      {"a null fingerprint", [](const Json&) { return IdentityAnswer(std::optional<Json>(Json{{"fingerprint", nullptr}})); },
       std::nullopt},
      {"a fingerprint", fingerprint_for_asked_pid, ProcessFingerprint{42, 1042, "C:\\Apps\\42.exe"}},
  };
  for (const auto& c : cases) {
    answer = c.answer;
    kill_app.asked.clear();
    EXPECT_EQ(launched_process_fingerprint(tools, context, 42), c.expected) << c.name;
    ASSERT_EQ(kill_app.asked.size(), 1u) << c.name;
    EXPECT_EQ(kill_app.asked[0], std::make_pair(std::string("process_control"), std::string(R"({"pid":42})")))
        << c.name;
  }
}

TEST_F(ProcessFingerprintTest, SubjectGetsFingerprintAndTheFirstMatchingAppsFacts) {
  FingerprintListApps& list_apps = add_list_apps(apps_result(Json::array({
      "not an object",
      {{"pid", 42.0}, {"bundle_id", "float.pid"}},
      {{"pid", 7}, {"bundle_id", "other"}, {"launch_path", "C:\\other.exe"}},
      {{"pid", 42}, {"bundle_id", nullptr}, {"launch_path", "C:\\first.exe"}},
      {{"pid", 42}, {"bundle_id", "second"}, {"launch_path", "C:\\second.exe"}},
  })));
  const FingerprintSources sources{&tools, {}};

  // Without kill_app: no fingerprint, the application facts still come.
  Json subject = {{"kind", "window"}, {"pid", 42}, {"bundle_id", "earlier"}};
  add_process_fingerprint(sources, context, subject, 42);
  // The null bundle id of the first entry adds nothing (the earlier value
  // stays); the second entry with the pid is not read.
  EXPECT_EQ(compact(subject), R"({"kind":"window","pid":42,"bundle_id":"earlier","launch_path":"C:\\first.exe"})");
  EXPECT_EQ(list_apps.calls, std::vector<std::string>{"{}"});

  add_kill_app(fingerprint_for_asked_pid);
  Json with_fingerprint = {{"fingerprint", "stale"}, {"pid", 7}};
  add_process_fingerprint(sources, context, with_fingerprint, 7);
  EXPECT_EQ(compact(with_fingerprint),
            R"({"fingerprint":{"pid":7,"start_time":1007,"executable":"C:\\Apps\\7.exe"},"pid":7,)"
            R"("bundle_id":"other","launch_path":"C:\\other.exe"})");

  Json not_listed = Json::object();
  add_process_fingerprint(sources, context, not_listed, 99);
  EXPECT_EQ(compact(not_listed), R"({"fingerprint":{"pid":99,"start_time":1099,"executable":"C:\\Apps\\99.exe"}})");

  Json not_an_object = Json::array({1});
  add_process_fingerprint(sources, context, not_an_object, 7);
  EXPECT_EQ(compact(not_an_object), "[1]");
}

TEST_F(ProcessFingerprintTest, AFailedOrUnstructuredListGivesNoFacts) {
  const tool::ToolResult results[] = {
      contract::tool_result_text("no structure"),
      contract::tool_result_set_structured(contract::tool_result_text("x"), Json{{"apps", {{"pid", 42}}}}),
      contract::tool_result_set_structured(contract::tool_result_text("x"), Json::array()),
  };
  for (const auto& result : results) {
    tool::ToolRegistry registry;
    registry.register_tool(std::make_unique<FingerprintListApps>(result));
    Json subject = Json::object();
    add_process_fingerprint(FingerprintSources{&registry, {}}, context, subject, 42);
    EXPECT_EQ(compact(subject), "{}");
  }
}

TEST_F(ProcessFingerprintTest, AWindowOfAnotherProcessCompletesTheSubjectForItsOwner) {
  auto loaded = platform::sim::SimDesktop::from_text(R"({
    "processes": [
      {"pid": 100, "image": "C:\\Apps\\host.exe", "threads": [101]},
      {"pid": 200, "image": "C:\\Apps\\content.exe", "threads": [201]}
    ],
    "windows": [
      {"id": "content", "hwnd": "0x5000", "class": "Content", "pid": 200, "thread": 201}
    ]})");
  ASSERT_TRUE(loaded) << loaded.error();
  auto desktop = std::move(*loaded);
  add_kill_app(fingerprint_for_asked_pid);
  add_list_apps(apps_result(Json::array({{{"pid", 100}, {"bundle_id", "host"}}, {{"pid", 200}, {"bundle_id", "content"}}})));
  const FingerprintSources sources{&tools, platform_window_owner_lookup(*desktop)};

  Json subject = {{"pid", 100}, {"window_id", 0x5000}};
  add_process_fingerprint(sources, context, subject, 100);
  EXPECT_EQ(compact(subject),
            R"({"pid":100,"window_id":20480,)"
            R"("fingerprint":{"pid":200,"start_time":1200,"executable":"C:\\Apps\\200.exe"},"bundle_id":"content"})");

  // A window that is gone, or a window id that is not a non-negative
  // integer, leaves the pid as given.
  for (const Json& window : {Json(0x6000), Json(-1), Json(20480.0), Json("0x5000")}) {
    Json other = {{"window_id", window}};
    add_process_fingerprint(sources, context, other, 100);
    EXPECT_EQ(other.at("bundle_id"), "host") << window;
  }
}

}  // namespace
}  // namespace zor::driver::core::authz
