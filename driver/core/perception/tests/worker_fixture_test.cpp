// The worker protocol against the fixture worker, a real child started with
// the two pipes' worker ends as its standard input and output.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "driver/core/perception/errors.h"
#include "driver/core/perception/validation.h"
#include "driver/core/perception/worker/connection.h"
#include "driver/core/perception/worker/pipes.h"
#include "platform/child_processes.h"
#include "platform/sim/errors.h"
#include "platform/sim/pipes.h"
#include "tests/support/build_paths.h"
#include "tests/support/temp_folder.h"

namespace zor::driver::core::perception {
namespace {

using contract::visual::VisualParseErrorCode;
using namespace std::chrono_literals;

const std::string kFixtureCapture = "capture_00112233445566778899aabbccddeeff_0000000000000007";
const std::vector<std::uint8_t> kFixturePng{0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a};

std::string worker_error_text(const VisualParseError& error) {
  return error.message + (error.detail ? " | " + *error.detail : std::string(" | -"));
}

// In a folder of the process's own for the worker's files, removed at exit.
std::filesystem::path scratch_file(const std::string& name) {
  static const zor::testing_support::TempFolder folder("zor-worker-test");
  return folder.path / name;
}

std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// One fixture worker with its pipes. Dropping it closes the pipes (the
// worker sees the end of its input and exits) and waits for the worker.
struct FixtureWorker {
  platform::sim::SimNamedPipes pipes;
  platform::sim::SimErrors errors;
  std::unique_ptr<platform::ChildProcesses> children = platform::make_host_child_processes({});
  platform::CreatedChild child;
  platform::PipeHandle response;
  platform::PipeHandle request;
  std::unique_ptr<WorkerConnection> connection;

  ~FixtureWorker() {
    connection.reset();
    if (response) (void)pipes.close_handle(response);
    if (request) (void)pipes.close_handle(request);
    if (child.process) {
      if (children->wait(child.process, 10s).value_or(platform::ChildWait::timed_out) != platform::ChildWait::signaled) {
        ADD_FAILURE() << "the fixture worker did not end with its input";
        (void)children->terminate(child.process, 1);
        (void)children->wait(child.process, std::nullopt);
      }
      (void)children->close(child.process);
      (void)children->close(child.thread);
    }
  }

  std::optional<std::uint32_t> exit_code() { return children->exit_code(child.process).value_or(259); }
};

std::unique_ptr<FixtureWorker> start_worker(std::vector<std::string> arguments, bool connect = true) {
  auto worker = std::make_unique<FixtureWorker>();
  auto launch = create_launch_pipes(worker->pipes, 0);
  if (!launch) {
    ADD_FAILURE() << worker_error_text(launch.error());
    return nullptr;
  }
  auto input = worker->pipes.inheritable_handle(launch->request.worker_end());
  auto output = worker->pipes.inheritable_handle(launch->response.worker_end());
  if (!input || !output) {
    ADD_FAILURE() << "worker ends are not inheritable";
    return nullptr;
  }
  platform::ChildCreation creation;
  creation.executable = zor::build_paths::perception_fixture_worker;
  creation.arguments = std::move(arguments);
  creation.standard_input_handle = *input;
  creation.standard_output_handle = *output;
  auto child = worker->children->create(creation);
  if (!child) {
    ADD_FAILURE() << child.error().message;
    return nullptr;
  }
  worker->child = *child;
  // The worker holds its own ends now.
  launch->request.close_worker_end();
  launch->response.close_worker_end();
  worker->response = launch->response.release_server();
  worker->request = launch->request.release_server();
  if (connect) {
    worker->connection = std::make_unique<WorkerConnection>(worker->pipes, std::exchange(worker->response, {}),
                                                            std::exchange(worker->request, {}), &worker->errors);
  }
  return worker;
}

PerceptionInstallation installation(std::uint64_t max_frame_length = 1 << 20,
                                    std::optional<VerifiedExtensionIdentity> identity = std::nullopt) {
  PerceptionInstallation out;
  out.max_frame_length = max_frame_length;
  out.identity = std::move(identity);
  return out;
}

ExchangeWait ten_seconds() { return ExchangeWait{system_clock(), system_clock().now() + 10s, {}}; }

std::string outcome_of(const Waited<Json>& waited) {
  if (!waited) return "gave up";
  if (!*waited) return worker_error_text(waited->error());
  return "accepted";
}

TEST(FixtureWorkerProtocol, FramesAndChecksAgainstARealWorker) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    bool parse;
    std::uint64_t max;
    std::string expected;  // "accepted", or "message | detail" (a prefix when it ends in "*")
  };
  const std::string invalid = "perception worker returned invalid JSON | ";
  const std::vector<Case> cases = {
      {"healthy", {}, false, 1 << 20, "accepted"},
      {"parse", {}, true, 1 << 20, "accepted"},
      {"a reply of exactly the maximum", {"--mode", "padded", "--length", "262144"}, false, 262144, "accepted"},
      {"the driver's request one past the maximum", {}, true, 286,
       "perception request exceeds the framed IPC limit | 287"},
      {"length 0", {"--mode", "length", "--length", "0"}, false, 65536,
       "perception worker returned an invalid frame length | 0"},
      {"length max+1", {"--mode", "length", "--length", "65537"}, false, 65536,
       "perception worker returned an invalid frame length | 65537"},
      {"2 of 4 length bytes, then exit", {"--mode", "half-length"}, false, 65536,
       "perception worker exited before completing its response | early eof"},
      {"error without payload", {"--mode", "no-payload"}, false, 65536, "perception worker error omitted its payload | -"},
      {"array-form success", {"--mode", "array-ok"}, true, 65536, "accepted"},
      {"extra members", {"--mode", "extra-members"}, false, 65536, "accepted"},
      {"a repeated member in the record", {"--mode", "repeated-key"}, false, 65536,
       invalid + "duplicate field `status` at line 1 column *"},
      {"a repeated member in error", {"--mode", "repeated-error-key"}, false, 65536,
       invalid + "duplicate field `code` at line 1 column *"},
      {"a repeated member inside result keeps its last value", {"--mode", "repeated-in-result"}, false, 65536,
       "accepted"},
      {"white space after the value", {"--mode", "trailing-space"}, false, 65536, "accepted"},
      {"a byte after the value", {"--mode", "trailing-x"}, false, 65536, invalid + "syntax error while parsing value - invalid literal; last read: '9}}}x'; expected end of input at line 1 column *"},
      {"not JSON", {"--mode", "invalid-json"}, false, 65536, invalid + "*"},
      {"status OK", {"--mode", "status-OK"}, false, 65536, "perception worker returned an unknown status | OK"},
      {"ok with a null result", {"--mode", "ok-null-result"}, false, 65536,
       "perception worker success omitted its result | -"},
      {"no request id", {"--mode", "no-request-id"}, true, 65536, "perception worker response request_id did not match | -"},
      {"another request id", {"--mode", "other-request-id"}, true, 65536,
       "perception worker response request_id did not match | parse-00000000-0000-4000-8000-000000000000"},
      {"the wrong protocol", {"--mode", "wrong-protocol"}, false, 65536,
       "perception worker returned an incompatible protocol version | zor-perception/2"},
      {"worker error timeout", {"--mode", "worker-error", "--error-code", "timeout"}, true, 65536,
       "the worker failed | \"x\""},
      {"health ready \"true\"", {"--mode", "health-ready-string"}, false, 65536,
       "perception worker health response is incompatible | -"},
      {"health without protocol", {"--mode", "health-no-protocol"}, false, 65536,
       "perception worker health response is incompatible | -"},
      {"one-byte writes", {"--mode", "one-byte-writes"}, false, 65536, "accepted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto worker = start_worker(c.arguments);
    ASSERT_TRUE(worker);
    const auto waited = c.parse ? send_parse_request(*worker->connection, installation(c.max), kFixtureCapture, kFixturePng, 1, 1,
                                                     ten_seconds())
                                : run_health_exchange(*worker->connection, installation(c.max), ten_seconds());
    const std::string got = outcome_of(waited);
    if (c.expected.back() == '*') {
      EXPECT_EQ(got.rfind(c.expected.substr(0, c.expected.size() - 1), 0), 0u) << got;
    } else {
      EXPECT_EQ(got, c.expected);
    }
  }
}

TEST(FixtureWorkerProtocol, WorkerErrorsKeepTheirCodeAndRetryability) {
  struct Row {
    const char* code;
    VisualParseErrorCode expected;
    bool retryable;
  };
  for (const Row& row : {Row{"timeout", VisualParseErrorCode::inference_failed, true},
                         Row{"invalid_image", VisualParseErrorCode::artifact_invalid, false},
                         Row{"unsupported_platform", VisualParseErrorCode::unsupported_platform, false}}) {
    auto worker = start_worker({"--mode", "worker-error", "--error-code", row.code});
    ASSERT_TRUE(worker);
    auto waited = send_parse_request(*worker->connection, installation(), kFixtureCapture, kFixturePng, 1, 1, ten_seconds());
    ASSERT_TRUE(waited && !*waited) << row.code;
    EXPECT_EQ(waited->error().code, row.expected) << row.code;
    EXPECT_EQ(waited->error().retryable, row.retryable) << row.code;
    EXPECT_EQ(waited->error().detail, "\"x\"");
  }
}

TEST(FixtureWorkerProtocol, TheHealthIdentityMeetsTheVerifiedOne) {
  auto same = start_worker({"--version", "2.0.0"});
  ASSERT_TRUE(same);
  EXPECT_EQ(outcome_of(run_health_exchange(*same->connection,
                                           installation(1 << 20, VerifiedExtensionIdentity{"zor-perception", "2.0.0"}),
                                           ten_seconds())),
            "accepted");
  auto other = start_worker({"--version", "2.0.1"});
  ASSERT_TRUE(other);
  EXPECT_EQ(outcome_of(run_health_exchange(*other->connection,
                                           installation(1 << 20, VerifiedExtensionIdentity{"zor-perception", "2.0.0"}),
                                           ten_seconds())),
            "perception worker identity did not match the verified signed extension manifest | -");
}

TEST(FixtureWorkerProtocol, TheWorkerHoldsOnlyItsStandardHandlesAndItsInputIsReadOnly) {
  auto worker = start_worker({});
  ASSERT_TRUE(worker);
  auto waited = run_health_exchange(*worker->connection, installation(), ten_seconds());
  ASSERT_TRUE(waited && *waited) << outcome_of(waited);
  const Json& diagnostics = (**waited)["diagnostics"];
  EXPECT_EQ(diagnostics["descriptors"], Json::parse("[0,1,2]"));
  EXPECT_EQ(diagnostics["stdin_write_errno"], EBADF);
}

TEST(FixtureWorkerProtocol, RequestsCarryFreshIdsAndAPeerReadsTheCapturedRequest) {
  const auto capture = scratch_file("requests.jsonl");
  std::filesystem::remove(capture);
  std::vector<std::uint8_t> png(300001);
  std::mt19937 random(7);
  for (auto& byte : png) byte = static_cast<std::uint8_t>(random());
  png[0] = 0x89;
  {
    auto worker = start_worker({"--capture", capture.string()});
    ASSERT_TRUE(worker);
    for (int i = 0; i < 2; ++i) {
      auto waited = send_parse_request(*worker->connection, installation(), kFixtureCapture, png, 640, 480, ten_seconds());
      ASSERT_TRUE(waited && *waited) << outcome_of(waited);
      EXPECT_EQ((**waited)["image"]["width"], 640);
    }
  }
  std::istringstream lines(read_all(capture));
  std::vector<std::string> payloads;
  for (std::string line; std::getline(lines, line);) payloads.push_back(line);
  ASSERT_EQ(payloads.size(), 2u);
  const Json first = Json::parse(payloads[0]);
  const Json second = Json::parse(payloads[1]);
  EXPECT_NE(first["request_id"], second["request_id"]);
  EXPECT_EQ(first["request_id"].get<std::string>().rfind("parse-", 0), 0u);

  const auto one = scratch_file("request.json");
  const auto png_file = scratch_file("image.png");
  std::ofstream(one, std::ios::binary) << payloads[0];
  std::ofstream(png_file, std::ios::binary).write(reinterpret_cast<const char*>(png.data()),
                                                  static_cast<std::streamsize>(png.size()));
  const std::string command =
      "timeout 30 python3 " + std::string(zor::build_paths::perception_peer_check) + " " + one.string() + " " + png_file.string();
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

// The first word `sha256sum` prints for a file.
std::string sha256sum(const std::filesystem::path& file) {
  const std::string command = "timeout 30 sha256sum " + file.string();
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  char digest[65] = {};
  const std::size_t got = std::fread(digest, 1, 64, pipe);
  ::pclose(pipe);
  return std::string(digest, got);
}

TEST(FixtureWorkerProtocol, TheFixtureBackendAnswersFromItsRegionsFileAndPassesTheResultChecks) {
  const auto regions = scratch_file("regions.json");
  std::ofstream(regions, std::ios::binary)
      << R"([{"id":"r1","kind":"text","bounds":[1,2,30,40],"text":"OK","confidence":0.75}])";
  const auto png_file = scratch_file("small.png");
  std::ofstream(png_file, std::ios::binary).write(reinterpret_cast<const char*>(kFixturePng.data()), 6);
  auto worker = start_worker({"--regions", regions.string(), "--version", "1.4.0"});
  ASSERT_TRUE(worker);
  auto waited = send_parse_request(*worker->connection, installation(), kFixtureCapture, kFixturePng, 1920, 1080, ten_seconds());
  ASSERT_TRUE(waited && *waited) << outcome_of(waited);
  const Json& result = **waited;
  EXPECT_EQ(result["identity"]["fixture_sha256"], sha256sum(regions));
  EXPECT_EQ(result["image"]["sha256"], sha256sum(png_file));
  EXPECT_EQ(compact(result["regions"]), R"([{"id":"r1","kind":"text","bounds":[1,2,30,40],"text":"OK","confidence":0.75}])");

  contract::visual::VisualCaptureProvenance provenance;
  provenance.capture_id = kFixtureCapture;
  provenance.source.value = contract::visual::VisualWindowSource{5208, 65596};
  const std::string digest = sha256sum(png_file);
  provenance.screenshot = {"png-sha256:" + digest, 1920, 1080, "image/png", digest};
  provenance.action_coordinate_space.value = contract::visual::VisualScreenshotPixels{};
  auto output = validate_worker_parse_result(contract::visual::ParseVisualRegionsInput{kFixtureCapture, {}}, provenance,
                                             result, 5);
  ASSERT_TRUE(output) << output.error().message << " " << output.error().detail.value_or("");
  ASSERT_EQ(output->regions.size(), 1u);
  EXPECT_EQ(output->parser.extension_version, "1.4.0");
}

TEST(FixtureWorkerProtocol, ARequestPastTheLimitReachesNoWorker) {
  const auto capture = scratch_file("refused.jsonl");
  std::filesystem::remove(capture);
  {
    auto worker = start_worker({"--capture", capture.string()});
    ASSERT_TRUE(worker);
    EXPECT_EQ(outcome_of(send_parse_request(*worker->connection, installation(286), kFixtureCapture, kFixturePng, 1, 1,
                                            ten_seconds())),
              "perception request exceeds the framed IPC limit | 287");
    EXPECT_TRUE(worker->connection->usable());
    // The same request under a limit that admits it is answered.
    EXPECT_EQ(outcome_of(send_parse_request(*worker->connection, installation(), kFixtureCapture, kFixturePng, 1, 1, ten_seconds())),
              "accepted");
  }
  std::istringstream lines(read_all(capture));
  std::vector<std::string> payloads;
  for (std::string line; std::getline(lines, line);) payloads.push_back(line);
  ASSERT_EQ(payloads.size(), 1u);
  EXPECT_EQ(payloads[0].size(), 287u);
}

TEST(FixtureWorkerProtocol, AClosedRequestPipeRefusesAtOnceAndAnExitedWorkerEndsTheStream) {
  auto worker = start_worker({});
  ASSERT_TRUE(worker);
  ASSERT_EQ(outcome_of(run_health_exchange(*worker->connection, installation(), ten_seconds())), "accepted");
  worker->connection->close_request_pipe();
  EXPECT_EQ(outcome_of(send_parse_request(*worker->connection, installation(), kFixtureCapture, kFixturePng, 1, 1, ten_seconds())),
            "the perception worker request pipe was already closed | -");

  // The worker exits after one answer; the next read reaches the end.
  auto exiting = start_worker({"--exit-code", "3"}, false);
  ASSERT_TRUE(exiting);
  PipeSink sink(exiting->pipes, exiting->request, &exiting->errors);
  PipeSource source(exiting->pipes, exiting->response, &exiting->errors);
  ASSERT_TRUE(write_frame(sink, WorkerRequest{new_request_id("health"), "health", std::nullopt}, 1 << 20));
  ASSERT_TRUE(read_frame(source, 1 << 20));
  ASSERT_EQ(exiting->children->wait(exiting->child.process, 10s).value_or(platform::ChildWait::timed_out),
            platform::ChildWait::signaled);
  EXPECT_EQ(exiting->exit_code(), 3u);
  auto next = read_frame(source, 1 << 20);
  ASSERT_FALSE(next);
  EXPECT_EQ(worker_error_text(next.error()), "perception worker exited before completing its response | early eof");
  auto write = write_frame(sink, WorkerRequest{new_request_id("parse"), "health", std::nullopt}, 1 << 20);
  ASSERT_FALSE(write);
  EXPECT_EQ(worker_error_text(write.error()), "perception worker IPC failed | The pipe is being closed. (os error 232)");
}

TEST(FixtureWorkerProtocol, ACallerThatGivesUpLeavesTheConnectionUnusableAndItsDropEndsTheThread) {
  for (const bool by_stop : {false, true}) {
    SCOPED_TRACE(by_stop ? "stop" : "deadline");
    auto worker = start_worker({"--mode", "silent"});
    ASSERT_TRUE(worker);
    ManualClock clock;
    std::stop_source stop;
    Waited<Json> waited;
    {
      std::jthread caller([&] {
        waited = run_health_exchange(*worker->connection, installation(),
                                     ExchangeWait{clock, clock.now() + 1s, stop.get_token()});
      });
      clock.await_waiters(1);
      if (by_stop) {
        stop.request_stop();
      } else {
        clock.advance(1s);
      }
    }
    EXPECT_FALSE(waited);
    EXPECT_FALSE(worker->connection->usable());
    EXPECT_EQ(outcome_of(run_health_exchange(*worker->connection, installation(), ten_seconds())),
              "perception worker IPC failed | an earlier exchange with the worker was abandoned");
    // Dropping the worker closes its pipes while the I/O thread still reads.
    worker.reset();
  }
}

}  // namespace
}  // namespace zor::driver::core::perception
