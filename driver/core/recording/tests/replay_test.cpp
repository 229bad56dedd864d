#include "driver/core/recording/replay.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stop_token>
#include <string>
#include <vector>

#include "driver/core/pipeline/tests/entry_fixture.h"

namespace zor::driver::core::recording {
namespace replay_testing {

namespace fs = std::filesystem;
using pipeline::entry_testing::EntryFixture;

std::string text_of(const tool::ToolResult& result) {
  if (result.content.empty()) return "";
  const auto* text = std::get_if<contract::TextContent>(&result.content.front());
  return text != nullptr ? text->text : "";
}

bool is_error(const tool::ToolResult& result) { return result.is_error.value_or(false); }

void write(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A clock whose waits end at once; it keeps how long each wait was for.
class PaceClock final : public Clock {
 public:
  Steady now() const override { return now_; }
  System wall_now() const override { return System{}; }
  bool wait_until(std::unique_lock<std::mutex>&, std::condition_variable_any&, Steady until, std::stop_token stop,
                  const std::function<bool()>& ready) const override {
    if (stop.stop_requested()) return ready();
    waits.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(until - now_).count());
    now_ = until;
    return ready();
  }
  mutable std::vector<std::int64_t> waits;

 private:
  mutable Steady now_{std::chrono::hours(1)};
};

// The probe answers an error when its arguments carry "fail".
contract::ToolResult probe(const tool::CallContext& context, const Json& arguments) {
  if (arguments.contains("fail")) return contract::tool_error_result_from_str("probe failed");
  return pipeline::entry_testing::confirmed_action(context, arguments);
}

class ReplayTest : public ::testing::Test, public EntryFixture {
 protected:
  ReplayTest() {
    add_tool("probe", probe);
    root = fs::temp_directory_path() / ("zor-replay-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "trajectory");
    dir = root / "trajectory";
    driver_shared = std::make_shared<pipeline::DriverContext>(driver);
    slot->set(registry, driver_shared);
    caller.authority = authority;
    caller.authority_bound = true;
    caller.runtime_namespace = authz::runtime_id_hex(*authority);
  }
  ~ReplayTest() override { fs::remove_all(root); }

  void turn(std::string_view name, const Json& action) { write(dir / name / "action.json", action.dump()); }

  tool::ToolResult replay(Json arguments) {
    return ReplayTrajectoryTool(slot, &pace).call(caller, std::move(arguments));
  }
  tool::ToolResult replay_dir(bool stop_on_error = true) {
    return replay(Json{{"dir", dir.string()}, {"delay_ms", 0}, {"stop_on_error", stop_on_error}});
  }

  // The n arguments the probe was called with, in order.
  std::vector<int> probed() const {
    std::vector<int> seen;
    for (const auto& call : tool("probe")->calls()) seen.push_back(call.arguments.value("n", -1));
    return seen;
  }

  static void expect_counts_balance(const Json& structured) {
    std::uint64_t unusable = 0;
    for (const Json& record : structured["turns"]) unusable += record.contains("parse_error") ? 1 : 0;
    EXPECT_EQ(structured["attempted"].get<std::uint64_t>() + unusable,
              structured["succeeded"].get<std::uint64_t>() + structured["failed"].get<std::uint64_t>())
        << structured;
  }

  fs::path root;
  fs::path dir;
  std::shared_ptr<tool::RegistrySlot> slot = std::make_shared<tool::RegistrySlot>();
  std::shared_ptr<pipeline::DriverContext> driver_shared;
  tool::CallContext caller;
  PaceClock pace;
};

TEST(ReplayDefinition, NameDescriptionSchemaAndHints) {
  const auto& definition = replay_trajectory_definition();
  EXPECT_EQ(definition.name, "replay_trajectory");
  EXPECT_EQ(definition.description.size(), 1018u);
  EXPECT_EQ(compact(definition.input_schema),
            R"({"type":"object","required":["dir"],"properties":{)"
            R"("dir":{"type":"string","description":"Trajectory directory previously written by `start_recording`. Absolute or ~-rooted."},)"
            R"("delay_ms":{"type":"integer","minimum":0,"maximum":10000,"description":"Milliseconds to sleep between turns, for human-observable pacing. Default 500."},)"
            R"("stop_on_error":{"type":"boolean","description":"Stop replay on the first tool-call error. Default true — set false to best-effort through the full trajectory."}},)"
            R"("additionalProperties":false})");
  EXPECT_FALSE(definition.annotations.read_only_hint);
  EXPECT_TRUE(definition.annotations.destructive_hint);
  EXPECT_FALSE(definition.annotations.idempotent_hint);
  EXPECT_FALSE(definition.annotations.open_world_hint);
  // The default hooks: there is no identity to re-prove.
  ReplayTrajectoryTool tool(nullptr);
  const auto reproof = tool.reprove_protected_resource(tool::CallContext{}, "replay", Json::object(), Json(1));
  ASSERT_FALSE(reproof.has_value());
  EXPECT_EQ(reproof.error().message, "the protected resource identity cannot be re-proven");
}

TEST(ReplayDelay, AsRead) {
  struct Row {
    Json value;
    std::int64_t ms;
  };
  for (const Row& row : {Row{Json(), 500}, Row{Json(20000), 10000}, Row{Json(10000), 10000}, Row{Json(10001), 10000},
                         Row{Json(-5), 500}, Row{Json(1.5), 500}, Row{Json("100"), 500}, Row{Json(0), 0},
                         Row{Json(18446744073709551615ULL), 10000}}) {
    EXPECT_EQ(replay_delay_from(row.value.is_null() ? nullptr : &row.value), row.ms) << row.value;
  }
}

TEST_F(ReplayTest, TurnsRunInByteOrderAndOnlyRealTurnFoldersCount) {
  turn("turn-00010", Json{{"tool", "probe"}, {"arguments", {{"n", 10}}}, {"result_summary", "old"}});
  turn("turn-00002", Json{{"tool", "probe"}, {"arguments", {{"n", 2}}}});
  turn("Turn-00001", Json{{"tool", "probe"}, {"arguments", {{"n", 1}}}});
  write(dir / "turn-00003", R"({"tool":"probe","arguments":{"n":3}})");
  turn("turn-\xff", Json{{"tool", "probe"}, {"arguments", {{"n", 4}}}});
  const auto result = replay_dir();
  ASSERT_FALSE(is_error(result)) << text_of(result);
  EXPECT_EQ(probed(), (std::vector<int>{2, 10}));
  EXPECT_EQ(text_of(result), "replay " + dir.string() + ": attempted=2 succeeded=2 failed=0");
  const Json& structured = *result.structured_content;
  std::vector<std::string> keys;
  for (const auto& [key, value] : structured.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"directory", "attempted", "succeeded", "failed", "stop_on_error", "turns"}));
  EXPECT_EQ(structured["directory"], dir.string());
  ASSERT_EQ(structured["turns"].size(), 2u);
  std::vector<std::string> record_keys;
  for (const auto& [key, value] : structured["turns"][0].items()) record_keys.push_back(key);
  EXPECT_EQ(record_keys, (std::vector<std::string>{"turn", "tool", "ok", "result_summary"}));
  EXPECT_EQ(structured["turns"][0]["turn"], "turn-00002");
  EXPECT_EQ(structured["turns"][1]["turn"], "turn-00010");
  EXPECT_EQ(structured["turns"][1]["ok"], true);
  expect_counts_balance(structured);
  // Recorded arguments that are absent are an empty object.
  fs::remove_all(dir);
  turn("turn-00001", Json{{"tool", "probe"}});
  ASSERT_FALSE(is_error(replay_dir()));
  EXPECT_EQ(compact(tool("probe")->calls().back().arguments), "{}");
}

TEST_F(ReplayTest, UnusableTurnsAreCountedButNeverCalled) {
  const fs::path outside = root / "elsewhere.json";
  write(outside, R"({"tool":"probe","arguments":{"n":99}})");
  fs::create_directories(dir / "turn-00001");
  fs::create_symlink(outside, dir / "turn-00001" / "action.json");
  turn("turn-00002", Json{{"tool", "probe"}, {"arguments", {{"n", 2}}}, {"redacted", true}});
  fs::create_directories(dir / "turn-00003");
  write(dir / "turn-00004" / "action.json", "{\"tool\":");
  turn("turn-00005", Json{{"arguments", Json::object()}});
  turn("turn-00006", Json{{"tool", 7}});
  write(dir / "turn-00007" / "action.json", "[1]");
  fs::create_directories(dir / "turn-00008" / "action.json");
  // A link to a file inside the folder is still not a regular file.
  turn("turn-00009", Json{{"tool", "probe"}, {"arguments", {{"n", 9}}}});
  fs::create_directories(dir / "turn-00010");
  fs::create_symlink(dir / "turn-00009" / "action.json", dir / "turn-00010" / "action.json");
  // A FIFO would block a reader that waits for a writer.
  fs::create_directories(dir / "turn-00011");
  ASSERT_EQ(::mkfifo((dir / "turn-00011" / "action.json").c_str(), 0600), 0);
  turn("turn-00012", Json{{"tool", "probe"}, {"arguments", {{"n", 12}}}, {"redacted", false}});

  const auto result = replay_dir(false);
  ASSERT_FALSE(is_error(result)) << text_of(result);
  EXPECT_EQ(probed(), (std::vector<int>{9, 12}));
  const Json& structured = *result.structured_content;
  std::vector<std::string> reasons;
  for (const Json& record : structured["turns"]) {
    reasons.push_back(record.contains("parse_error") ? record["parse_error"].get<std::string>() : "called");
  }
  ASSERT_EQ(reasons.size(), 12u);
  EXPECT_EQ(reasons[0], "action.json resolves outside the trajectory directory");
  EXPECT_EQ(reasons[1],
            "turn arguments were redacted when recorded (start_recording redact_values); it cannot be replayed as "
            "recorded");
  EXPECT_EQ(reasons[2], "Missing action.json");
  EXPECT_NE(reasons[3].find("line 1"), std::string::npos) << reasons[3];
  EXPECT_EQ(reasons[4], "action.json missing 'tool' string field");
  EXPECT_EQ(reasons[5], "action.json missing 'tool' string field");
  EXPECT_EQ(reasons[6], "action.json missing 'tool' string field");
  EXPECT_EQ(reasons[7], "action.json is not a regular file");
  EXPECT_EQ(reasons[8], "called");
  EXPECT_EQ(reasons[9], "action.json is not a regular file");
  EXPECT_EQ(reasons[10], "action.json is not a regular file");
  EXPECT_EQ(reasons[11], "called");
  std::vector<std::string> unusable_keys;
  for (const auto& [key, value] : structured["turns"][0].items()) unusable_keys.push_back(key);
  EXPECT_EQ(unusable_keys, (std::vector<std::string>{"turn", "ok", "parse_error"}));
  EXPECT_EQ(structured["attempted"], 2);
  EXPECT_EQ(structured["succeeded"], 2);
  EXPECT_EQ(structured["failed"], 10);
  EXPECT_EQ(compact(structured["first_failure"]),
            R"({"turn":"turn-00001","tool":"action.json","error":"action.json resolves outside the trajectory directory"})");
  EXPECT_EQ(text_of(result), "replay " + dir.string() +
                                 ": attempted=2 succeeded=2 failed=10 first_failure=turn-00001:action.json");
  expect_counts_balance(structured);
}

TEST_F(ReplayTest, StopOnErrorStopsAtTheFirstFailure) {
  turn("turn-00001", Json{{"tool", "probe"}, {"arguments", {{"n", 1}}}});
  turn("turn-00002", Json{{"tool", "probe"}, {"arguments", {{"n", 2}, {"fail", true}}}});
  turn("turn-00003", Json{{"tool", "probe"}, {"arguments", {{"n", 3}}}});

  const auto stopped = replay_dir(true);
  ASSERT_FALSE(is_error(stopped));
  EXPECT_EQ(probed(), (std::vector<int>{1, 2}));
  const Json& first = *stopped.structured_content;
  EXPECT_EQ(first["turns"].size(), 2u);
  EXPECT_EQ(first["turns"][1]["ok"], false);
  const std::string summary = first["turns"][1]["result_summary"].get<std::string>();
  EXPECT_EQ(summary.rfind("probe failed", 0), 0u) << summary;
  EXPECT_EQ(compact(first["first_failure"]), compact(Json{{"turn", "turn-00002"}, {"tool", "probe"}, {"error", summary}}));
  EXPECT_EQ(text_of(stopped), "replay " + dir.string() + ": attempted=2 succeeded=1 failed=1 first_failure=turn-00002:probe");
  expect_counts_balance(first);

  // Without it, every turn runs and the text ends the same way.
  const auto all = replay_dir(false);
  EXPECT_EQ(probed(), (std::vector<int>{1, 2, 1, 2, 3}));
  EXPECT_EQ((*all.structured_content)["turns"].size(), 3u);
  EXPECT_EQ((*all.structured_content)["stop_on_error"], false);
  EXPECT_EQ(text_of(all), "replay " + dir.string() + ": attempted=3 succeeded=2 failed=1 first_failure=turn-00002:probe");
  // An unusable turn stops it too.
  fs::remove(dir / "turn-00001" / "action.json");
  const auto missing = replay_dir(true);
  EXPECT_EQ((*missing.structured_content)["turns"].size(), 1u);
  EXPECT_EQ(probed().size(), 5u);
}

TEST_F(ReplayTest, APauseFollowsEveryDispatchedTurnAndNoUnusableOne) {
  turn("turn-00001", Json{{"tool", "probe"}, {"arguments", {{"n", 1}}}});
  fs::create_directories(dir / "turn-00002");
  turn("turn-00003", Json{{"tool", "probe"}, {"arguments", {{"n", 3}, {"fail", true}}}});
  turn("turn-00004", Json{{"tool", "probe"}, {"arguments", {{"n", 4}}}});
  ASSERT_FALSE(is_error(replay(Json{{"dir", dir.string()}, {"delay_ms", 20000}, {"stop_on_error", false}})));
  EXPECT_EQ(pace.waits, (std::vector<std::int64_t>{10000, 10000, 10000}));
  pace.waits.clear();
  ASSERT_FALSE(is_error(replay(Json{{"dir", dir.string()}, {"stop_on_error", false}})));
  EXPECT_EQ(pace.waits, (std::vector<std::int64_t>{500, 500, 500}));
  pace.waits.clear();
  // No pause after the turn that stops the replay, nor with a delay of 0.
  ASSERT_FALSE(is_error(replay(Json{{"dir", dir.string()}, {"delay_ms", 7}})));
  EXPECT_EQ(pace.waits, (std::vector<std::int64_t>{7}));
  pace.waits.clear();
  ASSERT_FALSE(is_error(replay(Json{{"dir", dir.string()}, {"delay_ms", 0}, {"stop_on_error", false}})));
  EXPECT_TRUE(pace.waits.empty());
}

TEST_F(ReplayTest, AStoppedCallEndsWithoutTheLaterTurns) {
  turn("turn-00001", Json{{"tool", "probe"}, {"arguments", {{"n", 1}}}});
  turn("turn-00002", Json{{"tool", "probe"}, {"arguments", {{"n", 2}}}});
  std::stop_source stop;
  stop.request_stop();
  caller.stop = stop.get_token();
  const auto result = replay(Json{{"dir", dir.string()}});
  EXPECT_TRUE(is_error(result));
  EXPECT_EQ(text_of(result), kReplayStoppedText);
  EXPECT_LE(probed().size(), 1u);
}

TEST_F(ReplayTest, TheCallsOwnFailures) {
  turn("turn-00001", Json{{"tool", "probe"}});
  write(root / "plain", "x");
  fs::create_directories(root / "empty");
  struct Row {
    Json arguments;
    std::string text;
  };
  const std::vector<Row> rows{
      {Json::object(), "Missing required string field `dir`."},
      {Json{{"dir", ""}}, "Missing required string field `dir`."},
      {Json{{"dir", 3}}, "Missing required string field `dir`."},
      {Json::array({dir.string()}), "Missing required string field `dir`."},
      {Json{{"dir", (root / "absent").string()}}, "Trajectory directory does not exist: " + (root / "absent").string()},
      {Json{{"dir", (root / "empty").string()}}, "No turn-NNNNN folders found under " + (root / "empty").string()},
      {Json{{"dir", (root / "plain").string()}}, "No turn-NNNNN folders found under " + (root / "plain").string()},
  };
  for (const Row& row : rows) {
    const auto result = replay(row.arguments);
    EXPECT_TRUE(is_error(result)) << row.arguments;
    EXPECT_EQ(text_of(result), row.text) << row.arguments;
    EXPECT_FALSE(result.structured_content.has_value());
  }
  // "~/" expands from the driver's environment.
  environment.set("HOME", root.string());
  auto with_home = std::make_shared<pipeline::DriverContext>(driver);
  slot->set(registry, with_home);
  EXPECT_FALSE(is_error(replay(Json{{"dir", "~/trajectory"}, {"delay_ms", 0}})));

  // The slot: empty, a registry without a driver context, an expired one.
  for (int variant = 0; variant < 3; ++variant) {
    auto other = std::make_shared<tool::RegistrySlot>();
    if (variant == 1) other->set(registry);
    if (variant == 2) {
      // Both gone by the call.
      auto gone = std::make_shared<tool::ToolRegistry>();
      auto context = std::make_shared<pipeline::DriverContext>(driver);
      other->set(gone, context);
    }
    const auto result = ReplayTrajectoryTool(other, &pace).call(caller, Json{{"dir", dir.string()}, {"delay_ms", 0}});
    EXPECT_TRUE(is_error(result)) << variant;
    EXPECT_EQ(text_of(result), "Replay not available: registry not initialised yet.") << variant;
  }
  EXPECT_EQ(tool("probe")->calls().size(), 1u);
}

}  // namespace replay_testing
}  // namespace zor::driver::core::recording
