// parse_visual_regions end to end on the runtime's call road: a read of the
// demo Notepad with a screenshot, then the parse of its capture by the
// fixture worker in its containment (a desktop of its own holding the
// extension's bundle), and nothing of any worker left behind.

#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <thread>

#include "common/base64.h"
#include "common/sha256.h"
#include "driver/contract/visual/parse.h"
#include "driver/core/perception/client.h"
#include "driver/platform-windows/perception/containment/containment.h"
#include "driver/platform-windows/perception/containment/launch.h"
#include "driver/platform-windows/perception/containment/lease.h"
#include "driver/sdk/runtime/tests/runtime_fixture.h"
#include "driver/sdk/runtime/tests/session_fixture.h"
#include "platform/sim/pipes.h"
#include "tests/support/build_paths.h"

namespace zor::driver::sdk::runtime {
namespace {

using namespace std::chrono_literals;
namespace containment = platform_windows::perception::containment;
using core::perception::PerceptionClient;
using core::perception::PerceptionInstallation;

std::string bundle_fixture() {
  return R"({"environment": [{"name": "TEMP", "value": "C:\\Users\\Ana\\Temp"}],
    "volume": {"drives": [{"letter": "C"}], "entries": [
      {"path": "C:\\Users", "kind": "directory"},
      {"path": "C:\\Users\\Ana", "kind": "directory"},
      {"path": "C:\\Users\\Ana\\Temp", "kind": "directory"},
      {"path": "C:\\Ext", "kind": "directory"},
      {"path": "C:\\Ext\\bundle", "kind": "directory"},
      {"path": "C:\\Ext\\bundle\\worker.exe", "kind": "file", "host_program": ")" + std::string(zor::build_paths::perception_fixture_worker) + R"("},
      {"path": "C:\\Ext\\state", "kind": "directory"},
      {"path": "C:\\Ext\\state\\runtime-acl.lock", "kind": "file"}]}})";
}

// Installations handed out as the test sets them: each new one is a new
// fingerprint.
struct TestDiscovery final : core::perception::PerceptionDiscoverySource {
  std::mutex mutex;
  std::uint64_t version = 0;
  std::shared_ptr<const PerceptionInstallation> installation;
  std::string fingerprint() override {
    std::lock_guard lock(mutex);
    return std::to_string(version);
  }
  std::optional<core::perception::ResolvedPerception> load() override {
    std::lock_guard lock(mutex);
    if (!installation) return std::nullopt;
    return core::perception::ResolvedPerception{nullptr, installation};
  }
};

std::string scratch(const std::string& name) {
  const std::string path = ::testing::TempDir() + "zor-visual-e2e-" + name + "-" + std::to_string(::getpid());
  std::remove(path.c_str());
  return path;
}

class VisualRegionsWorkerTest : public testing::RuntimeFixture {
 protected:
  VisualRegionsWorkerTest()
      : RuntimeFixture([](Clock& clock) {
          auto made = platform::sim::SimDesktop::from_text(platform::sim::demo_fixture_text(), clock);
          if (!made) std::abort();
          return std::move(*made);
        }) {
    bundle = std::move(*platform::sim::SimDesktop::from_text(bundle_fixture()));
    platform::ChildFaults faults;
    faults.programs = bundle->volume_programs();
    children = platform::make_host_child_processes(std::move(faults));
    pipes = std::make_unique<platform::sim::SimNamedPipes>(bundle->faults(), &bundle->errors());
    services.perception_launcher = std::make_shared<containment::ContainedWorkerLauncher>(*bundle, *children, *pipes);
    services.perception_client = [this] { return PerceptionClient::discovering(discovery); };
    bundle_before = bundle->entry_dacl(u"C:\\Ext\\bundle").value();
  }
  ~VisualRegionsWorkerTest() override {
    made.reset();
    (void)containment::wait_for_reapers(20s);
  }

  void install(std::vector<std::string> arguments, bool warm = false) {
    auto out = std::make_shared<PerceptionInstallation>();
    out->worker_executable = "C:\\Ext\\bundle\\worker.exe";
    for (auto& argument : arguments) out->worker_arguments.emplace_back(argument);
    out->acl_lease = "C:\\Ext\\state\\runtime-acl.lock";
    out->max_frame_length = 64 << 20;
    out->request_deadline = 60s;
    out->identity = core::perception::VerifiedExtensionIdentity{"zor-perception", "1.0.0"};
    if (warm) out->warm = core::perception::WarmWorkerSettings{20s, 20s, 5s, 600s};
    std::lock_guard lock(discovery->mutex);
    ++discovery->version;
    discovery->installation = std::move(out);
  }

  static Json answer(const RuntimeCallOutcome& outcome) {
    EXPECT_EQ(outcome.status, kAbiOk) << outcome.text;
    return Json::parse(outcome.text);
  }

  // Notepad read with a screenshot: the capture id and the PNG it showed.
  std::pair<std::string, std::string> read_notepad(const std::shared_ptr<TrustedRuntimeSession>& session) {
    const Json listed = answer(runtime_tool_call(session, "list_windows", Json{{"pid", 5208}}));
    const Json& windows = listed["structuredContent"]["windows"];
    std::optional<std::uint64_t> window;
    for (const Json& item : windows) {
      if (item.value("title", "").ends_with("notes.txt - Notepad")) window = std::stoull(item["window_id"].dump());
    }
    if (!window) {
      ADD_FAILURE() << "no Notepad window: " << listed;
      return {};
    }
    const Json read = answer(runtime_tool_call(
        session, "get_window_state",
        Json{{"pid", 5208}, {"window_id", *window}, {"include_accessibility_tree", false}, {"include_screenshot", true}}));
    EXPECT_FALSE(read.contains("isError")) << read;
    std::string png;
    for (const Json& item : read["content"]) {
      if (item.value("type", "") == "image") png = item.value("data", "");
    }
    return {read["structuredContent"].value("capture_id", ""), png};
  }

  // No child running, no profile, the bundle's DACL back, the lease free.
  void expect_nothing_left(const std::string& row) {
    EXPECT_TRUE(containment::wait_for_reapers(20s)) << row;
    for (const auto& record : children->process_creations()) {
      if (!record.succeeded) continue;
      const auto until = std::chrono::steady_clock::now() + 20s;
      while (::kill(static_cast<pid_t>(record.pid), 0) == 0 && std::chrono::steady_clock::now() < until) {
        std::this_thread::yield();
      }
      EXPECT_NE(::kill(static_cast<pid_t>(record.pid), 0), 0) << row << ": the child is gone";
    }
    EXPECT_TRUE(bundle->security().profiles().empty()) << row;
    EXPECT_EQ(bundle->entry_dacl(u"C:\\Ext\\bundle"), bundle_before) << row;
    auto lease = containment::acquire_acl_coordination_lease(*bundle, u"C:\\Ext\\state\\runtime-acl.lock");
    EXPECT_TRUE(lease.has_value()) << row;
  }

  std::shared_ptr<EmbeddedRuntime> runtime() {
    made = create();
    return made;
  }

  std::unique_ptr<platform::sim::SimDesktop> bundle;
  std::unique_ptr<platform::ChildProcesses> children;
  std::unique_ptr<platform::sim::SimNamedPipes> pipes;
  platform::sim::ObjectDaclView bundle_before;
  std::shared_ptr<TestDiscovery> discovery = std::make_shared<TestDiscovery>();
  std::shared_ptr<EmbeddedRuntime> made;
};

TEST_F(VisualRegionsWorkerTest, NotepadsCaptureIsParsedByTheFixtureWorker) {
  const std::string regions = scratch("regions.json");
  {
    std::ofstream out(regions, std::ios::binary | std::ios::trunc);
    out << R"([{"id": "r1", "kind": "text", "bounds": [10, 40, 200, 60], "text": "notes", "confidence": 0.9},
               {"id": "r2", "kind": "icon", "bounds": [0, 0, 24, 24], "label": "app", "confidence": 0.6}])";
  }
  const std::string requests = scratch("requests");
  install({"--regions", regions, "--capture", requests});
  auto session = testing::open_session(runtime(), "work", clock, 3);
  const auto [capture_id, png] = read_notepad(session);
  ASSERT_FALSE(capture_id.empty());
  ASSERT_FALSE(png.empty());

  const Json result = answer(runtime_tool_call(session, "parse_visual_regions", Json{{"capture_id", capture_id}}));
  ASSERT_FALSE(result.contains("isError")) << result;
  EXPECT_EQ(result["content"][0]["text"], "Parsed 2 visual regions");
  const Json& output = result["structuredContent"];
  EXPECT_TRUE(contract::visual::validate_parse_visual_regions_output(output).has_value()) << output;
  ASSERT_EQ(output["regions"].size(), 2u) << output;
  EXPECT_EQ(output["regions"][0]["text"], "notes");
  EXPECT_EQ(output["regions"][1]["label"], "app");

  // The worker was sent the very PNG the read showed, and the output names
  // that PNG's digest.
  auto shown = base64_decode_strict(png);
  ASSERT_TRUE(shown.has_value());
  const std::string digest = sha256_hex(*shown);
  EXPECT_NE(output.dump().find(digest), std::string::npos) << output;
  std::ifstream sent(requests);
  std::vector<std::string> lines;
  for (std::string line; std::getline(sent, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 2u);  // health, parse
  const Json parse = Json::parse(lines[1]);
  auto received = base64_decode_strict(parse["params"]["image"]["data_base64"].get<std::string>());
  ASSERT_TRUE(received.has_value());
  EXPECT_EQ(sha256_hex(*received), digest);
  EXPECT_EQ(parse["params"]["capture_id"], capture_id);

  // The MCP SDK's result check and ajv over the published output schema.
  const std::string wire = scratch("result.json");
  std::ofstream(wire) << result.dump();
  std::string verdict;
  if (FILE* pipe = ::popen(("node '" + std::string(zor::build_paths::peers_dir) + "/check_visual_result.mjs' '" + wire + "' 2>&1").c_str(), "r")) {
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) verdict += buffer;
    ::pclose(pipe);
  }
  EXPECT_EQ(verdict, "ok\n");
  std::remove(wire.c_str());

  expect_nothing_left("main");
  std::remove(regions.c_str());
  std::remove(requests.c_str());
}

TEST_F(VisualRegionsWorkerTest, TheSessionsEndEndsTheWarmWorker) {
  install({}, true);
  auto session = testing::open_session(runtime(), "work", clock, 3);
  const auto [capture_id, png] = read_notepad(session);
  ASSERT_FALSE(capture_id.empty());
  for (int call = 0; call < 2; ++call) {
    const Json result = answer(runtime_tool_call(session, "parse_visual_regions", Json{{"capture_id", capture_id}}));
    ASSERT_FALSE(result.contains("isError")) << result;
  }
  // One worker served both calls and still runs.
  ASSERT_EQ(children->process_creations().size(), 1u);
  const auto pid = static_cast<pid_t>(children->process_creations()[0].pid);
  EXPECT_EQ(::kill(pid, 0), 0);
  // The runtime's "session_state" cleanup reaches it.
  const auto ended = runtime_tool_call(session, "end_session", Json::object());
  ASSERT_EQ(ended.status, kAbiOk) << ended.text;
  expect_nothing_left("session end");
}

TEST_F(VisualRegionsWorkerTest, AProductionIdentityGivesTheProductionMetadata) {
  install({"--mode", "production"});
  auto session = testing::open_session(runtime(), "work", clock, 3);
  const auto [capture_id, png] = read_notepad(session);
  ASSERT_FALSE(capture_id.empty());
  const Json result = answer(runtime_tool_call(session, "parse_visual_regions", Json{{"capture_id", capture_id}}));
  ASSERT_FALSE(result.contains("isError")) << result;
  const Json& parser = result["structuredContent"]["parser"];
  EXPECT_EQ(parser["extension_id"], "zor-perception") << parser;
  EXPECT_EQ(parser["backend"], "onnx_runtime_cpu") << parser;
  EXPECT_EQ(parser["model_id"], "regions-net") << parser;
  EXPECT_EQ(parser["model_version"], "2.1.0") << parser;
  EXPECT_EQ(parser["model_source_revision"], "r1234") << parser;
  EXPECT_EQ(parser["model_manifest_sha256"], std::string(64, 'a')) << parser;
  EXPECT_EQ(parser["onnx_runtime_version"], "1.17.1") << parser;
  EXPECT_EQ(parser["onnx_runtime_library_sha256"], std::string(64, 'b')) << parser;
  EXPECT_FALSE(parser.contains("fixture_sha256")) << parser;
  expect_nothing_left("production");
}

TEST_F(VisualRegionsWorkerTest, AMisbehavingWorkerGivesItsCodeAndLeavesNothing) {
  struct Row {
    std::vector<std::string> arguments;
    const char* code;
    const char* message;
  };
  const Row rows[] = {
      {{"--mode", "wrong-protocol"}, "incompatible_protocol", "perception worker returned an incompatible protocol version"},
      {{"--mode", "other-request-id"}, "invalid_frame", "perception worker response request_id did not match"},
      {{"--mode", "invalid-json"}, "invalid_frame", "perception worker returned invalid JSON"},
      {{"--mode", "health-ready-string"}, "incompatible_protocol", "perception worker health response is incompatible"},
      {{"--mode", "half-length"}, "worker_crashed", nullptr},
      {{"--version", "9.9.9"}, "artifact_invalid", nullptr},
      {{"--exit-at-end", "1"}, "worker_crashed", "perception worker exited unsuccessfully after responding"},
  };
  auto session = testing::open_session(runtime(), "work", clock, 3);
  const auto [capture_id, png] = read_notepad(session);
  ASSERT_FALSE(capture_id.empty());
  for (const Row& row : rows) {
    const std::string name = row.arguments[0] + " " + row.arguments[1];
    install(row.arguments);
    const Json result = answer(runtime_tool_call(session, "parse_visual_regions", Json{{"capture_id", capture_id}}));
    EXPECT_EQ(result.value("isError", false), true) << name << ": " << result;
    EXPECT_EQ(result["structuredContent"].value("code", ""), row.code) << name << ": " << result;
    if (row.message != nullptr) {
      EXPECT_EQ(result["structuredContent"].value("message", ""), row.message) << name;
    }
    expect_nothing_left(name);
  }
}

}  // namespace
}  // namespace zor::driver::sdk::runtime
