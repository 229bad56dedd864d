#include "driver/core/hints/fast_path.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zor::driver::core::hints {
namespace {

// Counts its reads, so a test can tell the environment was never asked.
class CountingEnvironment final : public home::Environment {
 public:
  explicit CountingEnvironment(std::optional<std::string> value) : value_(std::move(value)) {}
  std::optional<std::string> get(std::string_view name) const override {
    ++reads;
    return name == kFastPathVariable ? value_ : std::nullopt;
  }
  mutable int reads = 0;

 private:
  std::optional<std::string> value_;
};

std::string mode_from(std::optional<std::string> value) {
  FastPathSwitch fast_path;
  const CountingEnvironment environment(std::move(value));
  return std::string(fast_path_mode_name(fast_path.enabled(environment)));
}

TEST(FastPathSwitch, TheEnvironmentDecidesOnFirstRead) {
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
      {std::nullopt, "off"},
      {"", "off"},
      {"maybe", "off"},
      {" ON ", "on"},
      {"True", "on"},
      {"1", "on"},
      {"0", "off"},
      {"OFF", "off"},
      {"false", "off"},
      {"\t shadow\n", "shadow"},
      {"Guard", "guard"},
      // Unicode white space is trimmed too; other Unicode is no mode.
      {"\u00a0on\u3000", "on"},
      {"\u0130n", "off"},
      {"o n", "off"},
      {"on1", "off"},
      {"2", "off"},
      // Not UTF-8.
      {std::string("on\xff"), "off"},
  };
  for (const auto& [value, expected] : cases) {
    EXPECT_EQ(mode_from(value), expected) << value.value_or("(unset)");
  }
}

TEST(FastPathSwitch, ReadsTheEnvironmentOnceAndAStoreWins) {
  FastPathSwitch fast_path;
  CountingEnvironment on("on");
  EXPECT_EQ(fast_path.enabled(on), FastPathMode::on);
  EXPECT_EQ(fast_path.enabled(on), FastPathMode::on);
  EXPECT_EQ(on.reads, 1);
  fast_path.store(FastPathMode::guard);
  EXPECT_EQ(fast_path.enabled(on), FastPathMode::guard);
  EXPECT_EQ(on.reads, 1);

  // Stored before the first read: the environment is never read.
  FastPathSwitch stored_first;
  CountingEnvironment environment("on");
  stored_first.store(FastPathMode::shadow);
  EXPECT_EQ(stored_first.enabled(environment), FastPathMode::shadow);
  stored_first.store(FastPathMode::off);
  EXPECT_EQ(stored_first.enabled(environment), FastPathMode::off);
  EXPECT_EQ(environment.reads, 0);
}

TEST(ParseFastPathMode, NamesAndConfigValues) {
  EXPECT_EQ(parse_fast_path_mode("on"), FastPathMode::on);
  EXPECT_EQ(parse_fast_path_mode(""), std::nullopt);
  EXPECT_EQ(parse_fast_path_mode(std::string(1 << 20, ' ') + "on"), FastPathMode::on);
  EXPECT_EQ(fast_path_mode_from_config(Json(true)), FastPathMode::on);
  EXPECT_EQ(fast_path_mode_from_config(Json(false)), FastPathMode::off);
  EXPECT_EQ(fast_path_mode_from_config(Json(" Shadow")), FastPathMode::shadow);
  const std::vector<std::pair<Json, std::string>> refused = {
      {Json(1), "1"},
      {Json("sometimes"), "\"sometimes\""},
      {Json(nullptr), "null"},
      {Json::parse(R"({"on":true})"), R"({"on":true})"},
  };
  for (const auto& [value, shown] : refused) {
    const auto mode = fast_path_mode_from_config(value);
    ASSERT_FALSE(mode.has_value());
    EXPECT_EQ(mode.error(), "fast_path must be one of off, shadow, guard, on (got " + shown + ")");
  }
}

contract::ToolResult observation(const char* structured, std::vector<std::string> texts) {
  contract::ToolResult result;
  for (auto& text : texts) {
    result.content.emplace_back(contract::TextContent{std::move(text), std::nullopt});
  }
  if (structured != nullptr) {
    result.structured_content = Json::parse(structured);
  }
  return result;
}

// Structured content, then the content items' texts.
std::string folded(contract::ToolResult action, contract::ToolResult read, FastPathMode mode = FastPathMode::on) {
  apply_fast_path_delta(action, std::move(read), mode);
  std::string out = action.structured_content ? compact(*action.structured_content) : "-";
  for (const auto& item : action.content) {
    out += " | " + std::get<contract::TextContent>(item).text;
  }
  return out;
}

TEST(ApplyFastPathDelta, FoldsTheReadIntoTheAction) {
  const auto action = [](const char* structured) { return observation(structured, {"Clicked."}); };
  const char* clicked = R"({"effect":"confirmed","route":"accessibility"})";
  // A successful read: its ids, then its items after the action's.
  EXPECT_EQ(folded(action(clicked), observation(R"({"since_status":"changed","x":1,"snapshot_id":"s0000000a"})",
                                                {"Window", "Tree"})),
            R"({"effect":"confirmed","route":"accessibility","fast_path":{"mode":"on","delta":)"
            R"({"snapshot_id":"s0000000a","since_status":"changed"}}} | Clicked. | Window | Tree)");
  EXPECT_EQ(folded(action(clicked), observation(R"({"snapshot_id":"s1"})", {})),
            R"({"effect":"confirmed","route":"accessibility","fast_path":{"mode":"on","delta":)"
            R"({"snapshot_id":"s1","since_status":null}}} | Clicked.)");
  EXPECT_EQ(folded(action(clicked), observation(R"(["s1"])", {}), FastPathMode::shadow),
            R"({"effect":"confirmed","route":"accessibility","fast_path":{"mode":"shadow","delta":)"
            R"({"snapshot_id":null,"since_status":null}}} | Clicked.)");
  // A failed read: the error delta only; its items are dropped.
  contract::ToolResult failed = observation(R"({"snapshot_id":"s1"})", {"Refused."});
  failed.is_error = true;
  EXPECT_EQ(folded(action(clicked), std::move(failed)),
            R"({"effect":"confirmed","route":"accessibility","fast_path":{"mode":"on","delta":{"error":true}}})"
            " | Clicked.");
  // No structured content, or content that is not an object.
  EXPECT_EQ(folded(action(nullptr), observation(R"({"snapshot_id":"s1","since_status":"unchanged"})", {})),
            R"({"fast_path":{"mode":"on","delta":{"snapshot_id":"s1","since_status":"unchanged"}}} | Clicked.)");
  EXPECT_EQ(folded(action("[1]"), observation(nullptr, {})),
            R"({"fast_path":{"mode":"on","delta":{"snapshot_id":null,"since_status":null}}} | Clicked.)");
  // An existing fast_path object keeps its place and mode; a non-object is
  // replaced in place.
  EXPECT_EQ(folded(action(R"({"fast_path":{"mode":"guard","delta":1,"k":2},"effect":"confirmed"})"),
                   observation(R"({"snapshot_id":"s2"})", {})),
            R"({"fast_path":{"mode":"guard","delta":{"snapshot_id":"s2","since_status":null},"k":2},)"
            R"("effect":"confirmed"} | Clicked.)");
  EXPECT_EQ(folded(action(R"({"fast_path":5,"effect":"confirmed"})"), observation(R"({})", {})),
            R"({"fast_path":{"mode":"on","delta":{"snapshot_id":null,"since_status":null}},"effect":"confirmed"})"
            " | Clicked.");
}

TEST(ApplyFastPathDelta, LeavesTheRestOfTheActionAlone) {
  contract::ToolResult action = observation(R"({"effect":"refused","route":"dom","error":{"code":"lane_busy"}})",
                                            {"Refused."});
  action.is_error = true;
  action.content.push_back(contract::new_png_image_content("AAAA"));
  apply_fast_path_delta(action, observation(R"({"snapshot_id":"s1","since_status":"changed"})", {"Read."}),
                        FastPathMode::on);
  EXPECT_EQ(action.is_error, true);
  ASSERT_EQ(action.content.size(), 3u);
  EXPECT_TRUE(std::holds_alternative<contract::ImageContent>(action.content[1]));
  EXPECT_EQ(std::get<contract::TextContent>(action.content[2]).text, "Read.");
  EXPECT_FALSE(action.action_record);
}

}  // namespace
}  // namespace zor::driver::core::hints
