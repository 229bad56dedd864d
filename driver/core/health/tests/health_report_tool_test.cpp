#include "driver/core/health/health_report_tool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "common/sha256.h"
#include "common/tests/bounded_wait.h"

namespace zor::driver::core::health {
namespace {

using daemon::HealthCheckData;

const std::vector<std::string> kWindowsCheckNames{
    "binary_version",       "platform_supported", "session_active", "bundle_identity", "tcc_accessibility",
    "tcc_screen_recording", "ax_capability",      "screen_capture_capability"};

HealthCheck passing(std::string_view name, std::string message = "fine") {
  return HealthCheck{std::string(name), HealthStatus::pass, std::move(message), std::nullopt, std::nullopt};
}

// A provider that counts what it is asked: by default every check passes
// with "fine"; `answer` replaces that per name.
class CountingProvider final : public HealthReportProvider {
 public:
  explicit CountingProvider(std::function<void()> on_destroy = {}) : on_destroy_(std::move(on_destroy)) {}
  ~CountingProvider() override {
    if (on_destroy_) on_destroy_();
  }
  std::string_view platform_name() const override { return "win32"; }
  const std::vector<std::string>& check_names() const override { return kWindowsCheckNames; }
  HealthCheck run_check(std::string_view name) override {
    {
      std::lock_guard lock(mutex_);
      probed_.emplace_back(name);
    }
    if (answer) return answer(name);
    return passing(name);
  }
  std::multiset<std::string> probed() const {
    std::lock_guard lock(mutex_);
    return {probed_.begin(), probed_.end()};
  }

  std::function<HealthCheck(std::string_view)> answer;

 private:
  std::function<void()> on_destroy_;
  mutable std::mutex mutex_;
  std::vector<std::string> probed_;
};

struct HealthToolFixture : ::testing::Test {
  ManualClock clock;
  std::shared_ptr<CountingProvider> provider = std::make_shared<CountingProvider>();
  // A fixed build, so reports compare as text.
  ExecutableFingerprint fingerprint{[] { return std::optional<std::string>("/build"); },
                                    [](const std::string&) { return std::optional<std::string>("ab12"); }};

  HealthReportEnv env() { return HealthReportEnv{provider, &clock, &fingerprint}; }
  contract::ToolResult call(const Json& arguments) { return run_health_report(env(), tool::CallContext{}, arguments); }
};

std::vector<std::string> entry_names(const Json& report) {
  std::vector<std::string> names;
  for (const Json& check : report.at("checks")) names.push_back(check.at("name").get<std::string>());
  return names;
}

struct FilterCase {
  const char* what;
  Json arguments;
  std::vector<std::string> probed;  // in check order
};

TEST_F(HealthToolFixture, FiltersChooseWhatIsProbed) {
  const std::vector<std::string>& all = kWindowsCheckNames;
  std::vector<std::string> all_but_ax = all;
  std::erase(all_but_ax, "ax_capability");
  const FilterCase cases[] = {
      {"no arguments", Json(), all},
      {"empty object", Json::object(), all},
      {"arguments not an object", Json::array({"ax_capability"}), all},
      {"only include", Json{{"include", {"ax_capability"}}}, {"ax_capability"}},
      {"include wins over skip", Json{{"include", {"ax_capability"}}, {"skip", {"ax_capability"}}}, {"ax_capability"}},
      {"empty include counts as unset", Json{{"include", Json::array()}, {"skip", {"ax_capability"}}}, all_but_ax},
      {"unknown include", Json{{"include", {"bogus"}}}, {}},
      {"unknown skip", Json{{"skip", {"bogus"}}}, all},
      {"names are case-sensitive", Json{{"include", {"AX_CAPABILITY"}}}, {}},
      {"include a string", Json{{"include", "ax_capability"}}, all},
      {"include without strings", Json{{"include", {1, true, nullptr}}}, all},
      {"include null, skip an object", Json{{"include", nullptr}, {"skip", {{"ax_capability", 1}}}}, all},
      {"strings among others", Json{{"include", {1, "session_active", false}}}, {"session_active"}},
      {"duplicates collapse",
       Json{{"include", {"ax_capability", "binary_version", "ax_capability"}}},
       {"binary_version", "ax_capability"}},
      {"members the call sequence adds",
       Json{{"session", "s"}, {"_session_id", "x"}, {"skip", {"session_active"}}},
       {"binary_version", "platform_supported", "bundle_identity", "tcc_accessibility", "tcc_screen_recording",
        "ax_capability", "screen_capture_capability"}},
  };
  for (const FilterCase& c : cases) {
    SCOPED_TRACE(c.what);
    provider = std::make_shared<CountingProvider>();
    const contract::ToolResult result = call(c.arguments);
    EXPECT_EQ(result.is_error, std::nullopt);
    EXPECT_EQ(provider->probed(), (std::multiset<std::string>(c.probed.begin(), c.probed.end())));
    ASSERT_TRUE(result.structured_content);
    const Json& report = *result.structured_content;
    EXPECT_EQ(entry_names(report), all) << "one entry per platform check, in its order";
    EXPECT_EQ(report.at("overall"), "ok");
    for (const Json& check : report.at("checks")) {
      const bool probed = std::ranges::find(c.probed, check.at("name").get<std::string>()) != c.probed.end();
      const Json expected = probed ? Json{{"name", check.at("name")}, {"status", "pass"}, {"message", "fine"}}
                                   : Json{{"name", check.at("name")},
                                          {"status", "skip"},
                                          {"message", "Skipped by include/skip filter."}};
      EXPECT_EQ(check, expected);
    }
  }
}

TEST(HealthSelection, DropsNamesThePlatformDoesNotKnow) {
  EXPECT_EQ(select_health_checks(Json{{"include", {"bogus", "session_active"}}}, kWindowsCheckNames),
            (HealthSelection{"session_active"}));
  EXPECT_EQ(select_health_checks(Json{{"skip", {"bogus"}}}, {"a", "b"}), (HealthSelection{"a", "b"}));
}

TEST(HealthRunCheck, ASkippedCheckAsksNothing) {
  CountingProvider provider;
  EXPECT_EQ(run_check("ax_capability", HealthSelection{}, provider),
            (HealthCheck{"ax_capability", HealthStatus::skip, "Skipped by include/skip filter.", {}, {}}));
  EXPECT_TRUE(provider.probed().empty());
  EXPECT_EQ(run_check("ax_capability", HealthSelection{"ax_capability"}, provider), passing("ax_capability"));
  EXPECT_EQ(provider.probed().size(), 1u);
}

struct VerdictCase {
  const char* what;
  std::vector<std::string> failing;
  std::vector<std::string> skipped;
  std::string overall;
};

TEST_F(HealthToolFixture, TheVerdictFollowsTheFailedChecks) {
  const VerdictCase cases[] = {
      {"everything passes", {}, {}, "ok"},
      {"UI Automation unreachable", {"ax_capability"}, {}, "degraded"},
      {"no Direct3D device", {"screen_capture_capability"}, {}, "degraded"},
      {"both probes", {"ax_capability", "screen_capture_capability"}, {}, "degraded"},
      {"the version check", {"binary_version"}, {}, "failed"},
      {"the platform, with probes failing too", {"platform_supported", "ax_capability"}, {}, "failed"},
      {"the session, last of all", {"screen_capture_capability", "session_active"}, {}, "failed"},
      {"every check skipped", {}, kWindowsCheckNames, "ok"},
      {"a skipped core check with a failed probe", {"ax_capability"}, {"binary_version"}, "degraded"},
  };
  for (const VerdictCase& c : cases) {
    SCOPED_TRACE(c.what);
    provider->answer = [&](std::string_view name) {
      if (std::ranges::find(c.failing, name) != c.failing.end()) {
        return HealthCheck{std::string(name), HealthStatus::fail, "broken", "fix it", std::nullopt};
      }
      if (std::ranges::find(c.skipped, name) != c.skipped.end()) {
        return HealthCheck{std::string(name), HealthStatus::skip, "n/a", std::nullopt, std::nullopt};
      }
      return passing(name);
    };
    const contract::ToolResult result = call(Json::object());
    EXPECT_EQ(result.structured_content->at("overall"), c.overall);
    EXPECT_EQ(result.is_error, std::nullopt) << "a bad verdict is still a successful result";
  }
}

// A report the Windows provider could give on a healthy desktop.
HealthCheck windows_answer(std::string_view name) {
  if (name == "binary_version") return daemon::binary_version_check();
  if (name == "session_active") return daemon::session_active_check();
  if (name == "platform_supported") {
    HealthCheckData data;
    data.os_version = "Microsoft Windows [Version 10.0.22631.4169]";
    data.architecture = "x86_64";
    return daemon::attach_health_check_details(
        passing(name, "Windows Microsoft Windows [Version 10.0.22631.4169] (x86_64)"), data);
  }
  if (name == "ax_capability") return passing(name, "UIAutomation is reachable; UI tree walking will succeed.");
  if (name == "screen_capture_capability") {
    return passing(name, "D3D11 device reachable; Windows Graphics Capture will succeed.");
  }
  return HealthCheck{std::string(name), HealthStatus::skip, "not applicable on Windows", std::nullopt, std::nullopt};
}

TEST_F(HealthToolFixture, SummaryAndReportOfAHealthyDesktop) {
  provider->answer = windows_answer;
  const contract::ToolResult result = call(Json::object());
  ASSERT_EQ(result.content.size(), 1u);
  EXPECT_EQ(std::get<contract::TextContent>(result.content[0]).text,
            "\xE2\x9C\x85 zor-driver 0.73.1 on win32 \xE2\x80\x94 ok\n"
            "  \xE2\x9C\x85 binary_version: zor-driver 0.73.1\n"
            "  \xE2\x9C\x85 platform_supported: Windows Microsoft Windows [Version 10.0.22631.4169] (x86_64)\n"
            "  \xE2\x9C\x85 session_active: MCP session is active.\n"
            "  \xE2\x8F\xAD bundle_identity: not applicable on Windows\n"
            "  \xE2\x8F\xAD tcc_accessibility: not applicable on Windows\n"
            "  \xE2\x8F\xAD tcc_screen_recording: not applicable on Windows\n"
            "  \xE2\x9C\x85 ax_capability: UIAutomation is reachable; UI tree walking will succeed.\n"
            "  \xE2\x9C\x85 screen_capture_capability: D3D11 device reachable; Windows Graphics Capture will succeed.");
  EXPECT_EQ(result.is_error, std::nullopt);
  EXPECT_EQ(compact(*result.structured_content),
            R"j({"schema_version":"1","platform":"win32","driver_version":"0.73.1","overall":"ok","checks":[)j"
            R"j({"name":"binary_version","status":"pass","message":"zor-driver 0.73.1"},)j"
            R"j({"name":"platform_supported","status":"pass","message":"Windows Microsoft Windows [Version 10.0.22631.4169] (x86_64)",)j"
            R"j("data":{"os_version":"Microsoft Windows [Version 10.0.22631.4169]","architecture":"x86_64"}},)j"
            R"j({"name":"session_active","status":"pass","message":"MCP session is active."},)j"
            R"j({"name":"bundle_identity","status":"skip","message":"not applicable on Windows"},)j"
            R"j({"name":"tcc_accessibility","status":"skip","message":"not applicable on Windows"},)j"
            R"j({"name":"tcc_screen_recording","status":"skip","message":"not applicable on Windows"},)j"
            R"j({"name":"ax_capability","status":"pass","message":"UIAutomation is reachable; UI tree walking will succeed."},)j"
            R"j({"name":"screen_capture_capability","status":"pass","message":"D3D11 device reachable; Windows Graphics Capture will succeed."}],)j"
            R"j("build":{"version":"0.73.1","git_sha":"","exe_sha256":"ab12"}})j");
}

TEST_F(HealthToolFixture, SignsOfEachVerdictAndStatus) {
  provider->answer = [](std::string_view name) {
    if (name == "ax_capability") {
      HealthCheckData data;
      data.error_detail = "no COM";
      return daemon::attach_health_check_details(
          HealthCheck{"ax_capability", HealthStatus::fail, "unreachable", "log on", std::nullopt}, data);
    }
    return passing(name);
  };
  contract::ToolResult result = call(Json{{"include", {"ax_capability"}}});
  std::string text = std::get<contract::TextContent>(result.content[0]).text;
  EXPECT_EQ(text.substr(0, text.find('\n')), "\xE2\x9A\xA0\xEF\xB8\x8F zor-driver 0.73.1 on win32 \xE2\x80\x94 degraded");
  EXPECT_NE(text.find("\n  \xE2\x8F\xAD binary_version: Skipped by include/skip filter.\n"), std::string::npos);
  EXPECT_NE(text.find("\n  \xE2\x9D\x8C ax_capability: unreachable\n"), std::string::npos);
  EXPECT_EQ(compact(result.structured_content->at("checks").at(6)),
            R"({"name":"ax_capability","status":"fail","message":"unreachable","hint":"log on",)"
            R"("data":{"error_detail":"no COM"}})");

  provider->answer = [](std::string_view name) {
    return HealthCheck{std::string(name), HealthStatus::fail, "gone", std::nullopt, std::nullopt};
  };
  result = call(Json{{"include", {"session_active"}}});
  text = std::get<contract::TextContent>(result.content[0]).text;
  EXPECT_EQ(text.substr(0, text.find('\n')), "\xE2\x9D\x8C zor-driver 0.73.1 on win32 \xE2\x80\x94 failed");
}

TEST_F(HealthToolFixture, AThrowingProbeIsOneFailedCheck) {
  provider->answer = [](std::string_view name) -> HealthCheck {
    if (name == "ax_capability") throw std::runtime_error("COM exploded");
    if (name == "binary_version") throw 7;
    return passing(name);
  };
  const contract::ToolResult result = call(Json{{"skip", {"binary_version"}}});
  const Json& checks = result.structured_content->at("checks");
  EXPECT_EQ(checks.at(6), (Json{{"name", "ax_capability"}, {"status", "fail"}, {"message", "health probe failed: COM exploded"}}));
  EXPECT_EQ(result.structured_content->at("overall"), "degraded");
  EXPECT_EQ(checks.size(), 8u);

  const contract::ToolResult core = call(Json{{"include", {"binary_version"}}});
  EXPECT_EQ(core.structured_content->at("checks").at(0).at("message"), "health probe failed: unknown exception");
  EXPECT_EQ(core.structured_content->at("overall"), "failed");
}

TEST_F(HealthToolFixture, TextThatIsNotUtf8LeavesTheFallbackReport) {
  provider->answer = [](std::string_view name) {
    return passing(name, name == "platform_supported" ? "Windows \xFF (x86_64)" : "fine");
  };
  const contract::ToolResult result = call(Json::object());
  EXPECT_EQ(compact(*result.structured_content), R"({"schema_version":"1","error":"serialize_failed"})");
  ASSERT_EQ(result.content.size(), 1u);
  const std::string& text = std::get<contract::TextContent>(result.content[0]).text;
  EXPECT_EQ(text.substr(0, text.find('\n')), "\xE2\x9C\x85 zor-driver 0.73.1 on win32 \xE2\x80\x94 ok");
  EXPECT_NE(text.find("platform_supported: Windows \xFF (x86_64)"), std::string::npos);
  EXPECT_EQ(result.is_error, std::nullopt);
}

TEST_F(HealthToolFixture, ReportsShareOneFingerprint) {
  auto opened = std::make_shared<std::atomic<int>>(0);
  const ExecutableFingerprint unreadable([] { return std::optional<std::string>("/nonexistent/zor"); },
                                         [opened](const std::string& path) {
                                           opened->fetch_add(1);
                                           return file_sha256(path);
                                         });
  const HealthReportEnv with_unreadable{provider, &clock, &unreadable};
  for (int report = 0; report < 2; ++report) {
    const contract::ToolResult result = run_health_report(with_unreadable, tool::CallContext{}, Json::object());
    EXPECT_EQ(result.structured_content->at("build"), (Json{{"version", "0.73.1"}, {"git_sha", ""}, {"exe_sha256", ""}}));
  }
  EXPECT_EQ(opened->load(), 1);

  // Without a slot of its own the report shows the running program's.
  const contract::ToolResult process = run_health_report(HealthReportEnv{provider, &clock, nullptr}, {}, Json());
  EXPECT_EQ(process.structured_content->at("build").at("exe_sha256"), executable_sha256().value_or(""));
}

// Three probes that can only end once all three have started: the call ends
// only because they run at the same time (one after another, the first would
// wait at its latch until the test's guard ends the run).
TEST_F(HealthToolFixture, SelectedProbesRunAtTheSameTime) {
  auto all_started = std::make_shared<testing_support::BoundedLatch>(3);
  provider->answer = [all_started](std::string_view name) {
    all_started->arrive_and_wait();
    return passing(name);
  };
  const contract::ToolResult result =
      call(Json{{"include", {"screen_capture_capability", "ax_capability", "binary_version"}}});
  EXPECT_EQ(provider->probed().size(), 3u);
  EXPECT_EQ(entry_names(*result.structured_content), kWindowsCheckNames);
  EXPECT_EQ(result.structured_content->at("checks").at(7).at("status"), "pass");
}

// Probes that finish in the reverse order still report in the provider's.
TEST_F(HealthToolFixture, EntriesKeepTheProvidersOrder) {
  auto second_done = std::make_shared<testing_support::BoundedLatch>(1);
  provider->answer = [second_done](std::string_view name) {
    if (name == "binary_version") second_done->wait();
    if (name == "session_active") second_done->count_down();
    return passing(name, std::string(name));
  };
  const contract::ToolResult result = call(Json{{"include", {"binary_version", "session_active"}}});
  EXPECT_EQ(entry_names(*result.structured_content), kWindowsCheckNames);
  EXPECT_EQ(result.structured_content->at("checks").at(0).at("message"), "binary_version");
  EXPECT_EQ(result.structured_content->at("checks").at(2).at("message"), "session_active");
}

// A stop, or the deadline, ends the call at once; the probes finish later on
// their own, holding the provider.
TEST(HealthReportStop, TheCallEndsAtOnceAndTheProbesFinishAlone) {
  for (const bool by_deadline : {false, true}) {
    SCOPED_TRACE(by_deadline ? "deadline" : "stop");
    ManualClock clock;
    std::mutex mutex;
    std::condition_variable destroyed_changed;
    bool destroyed = false;
    auto provider = std::make_shared<CountingProvider>([&] {
      std::lock_guard lock(mutex);
      destroyed = true;
      destroyed_changed.notify_all();
    });
    auto release = std::make_shared<testing_support::BoundedLatch>(1);
    auto started = std::make_shared<testing_support::BoundedLatch>(2);
    provider->answer = [release, started](std::string_view name) {
      started->count_down();
      release->wait();
      return passing(name);
    };
    const ExecutableFingerprint fingerprint([] { return std::optional<std::string>(); }, {});
    HealthReportEnv env{provider, &clock, &fingerprint};
    provider.reset();

    std::stop_source stop;
    tool::CallContext context;
    context.stop = stop.get_token();
    if (by_deadline) context.deadline = clock.now() + std::chrono::seconds(5);
    std::promise<contract::ToolResult> answered;
    std::thread caller([&] {
      answered.set_value(run_health_report(env, context, Json{{"include", {"ax_capability", "session_active"}}}));
    });
    started->wait();
    clock.await_waiters(1);
    if (by_deadline) {
      clock.advance(std::chrono::seconds(5));
    } else {
      stop.request_stop();
    }
    const contract::ToolResult result = testing_support::take_signal(answered.get_future());
    caller.join();
    EXPECT_EQ(result.is_error, std::optional<bool>(true));
    EXPECT_EQ(std::get<contract::TextContent>(result.content.at(0)).text, "Task error: task was cancelled");
    EXPECT_FALSE(result.structured_content);

    // The env is gone too: only the probes hold the provider now.
    env.provider.reset();
    {
      std::lock_guard lock(mutex);
      EXPECT_FALSE(destroyed);
    }
    release->count_down();
    std::unique_lock lock(mutex);
    testing_support::await_condition(destroyed_changed, lock, [&] { return destroyed; });
  }
}

TEST(HealthReportDefinition, PublishedAsItsOwn) {
  const tool::ToolDefinition& definition = health_report_tool_definition();
  EXPECT_EQ(&definition, &health_report_tool_definition());
  EXPECT_EQ(definition.name, "health_report");
  EXPECT_EQ(definition.description.size(), 2303u);
  ASSERT_FALSE(definition.description.empty());
  EXPECT_EQ(std::ranges::count(definition.description, '\n'), 41) << "42 lines";
  EXPECT_NE(definition.description.back(), '\n');
  EXPECT_TRUE(definition.description.starts_with("Single-call end-to-end driver diagnostics. "));
  EXPECT_TRUE(definition.description.ends_with("consumers must tolerate unknown check names."));
  EXPECT_NE(definition.description.find("\nInput \xE2\x80\x94 all optional:\n"), std::string::npos);
  EXPECT_EQ(sha256_hex(definition.description), "844a7a47f55667087520f58c954566ddb749e57b7fdfb22b22f893e03c7b325a");
  EXPECT_EQ(compact(definition.input_schema),
            R"({"type":"object","properties":{)"
            R"("include":{"type":"array","items":{"type":"string"},"description":"Only run these checks (canonical names). Wins over `skip`."},)"
            R"("skip":{"type":"array","items":{"type":"string"},"description":"Skip these checks (canonical names). Ignored when `include` is set."}},)"
            R"("additionalProperties":false})");
  EXPECT_TRUE(definition.annotations.read_only_hint);
  EXPECT_FALSE(definition.annotations.destructive_hint);
  EXPECT_TRUE(definition.annotations.idempotent_hint);
  EXPECT_FALSE(definition.annotations.open_world_hint);

  // The tool object answers it, and runs the report.
  auto provider = std::make_shared<CountingProvider>();
  ManualClock clock;
  const HealthReportTool tool(HealthReportEnv{provider, &clock, nullptr});
  EXPECT_EQ(&tool.definition(), &definition);
  EXPECT_EQ(tool.call(tool::CallContext{}, Json{{"include", {"session_active"}}}).structured_content->at("overall"),
            "ok");
  EXPECT_EQ(provider->probed(), (std::multiset<std::string>{"session_active"}));
}

}  // namespace
}  // namespace zor::driver::core::health
