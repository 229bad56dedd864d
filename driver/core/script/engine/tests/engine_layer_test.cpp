// The engine layer's pure parts: the settle report's decoding, the
// console's caps, and the wire's bounds. Built like the helper (without the
// sanitizers), since it links the engine.
#include <gtest/gtest.h>

#include "driver/core/script/engine/engine.h"
#include "driver/core/script/engine/records.h"

namespace zor::driver::core::script::engine {
namespace {

using Json = nlohmann::ordered_json;
constexpr std::size_t k32MiB = std::size_t{32} << 20;

TEST(SettleReport, Decoding) {
  struct Case {
    const char* report;
    std::optional<Json> value;
    ScriptErrorKind kind = ScriptErrorKind::exception;
    std::string message;
  };
  const Case cases[] = {
      {R"({"ok":true,"value":5})", Json(5)},
      {R"({"ok":true})", Json(nullptr)},
      {R"({"ok":true,"value":"x","note":"not JSON: TypeError: cyclic"})", Json("x")},
      {R"({"ok":1,"value":5})", std::nullopt, ScriptErrorKind::exception, "error"},
      {R"({"ok":"true","name":"Error","message":"m"})", std::nullopt, ScriptErrorKind::exception, "Error: m"},
      {R"({"ok":false,"name":null,"message":"null"})", std::nullopt, ScriptErrorKind::memory,
       "the script ran out of memory (limit 32 MiB)"},
      {R"({"ok":false,"name":"InternalError","message":"out of memory"})", std::nullopt, ScriptErrorKind::memory,
       "the script ran out of memory (limit 32 MiB)"},
      {R"({"ok":false,"name":"ZorError","message":"click failed: no"})", std::nullopt, ScriptErrorKind::exception,
       "click failed: no"},
      {R"({"ok":false,"name":7,"message":"plain"})", std::nullopt, ScriptErrorKind::exception, "plain"},
      {R"({"ok":false,"name":"Error"})", std::nullopt, ScriptErrorKind::exception, "Error: error"},
      {"{\"ok\":true,\"value\":\"\\ud800\"}", Json("\xEF\xBF\xBD")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.report);
    auto decoded = decode_settle_report(c.report, k32MiB);
    if (c.value) {
      ASSERT_TRUE(std::holds_alternative<Json>(decoded));
      EXPECT_EQ(std::get<Json>(decoded), *c.value);
    } else {
      ASSERT_TRUE(std::holds_alternative<ScriptError>(decoded));
      EXPECT_EQ(std::get<ScriptError>(decoded).kind, c.kind);
      EXPECT_EQ(std::get<ScriptError>(decoded).message, c.message);
    }
  }
}

TEST(SettleReport, PlacesAndBadText) {
  auto decoded = decode_settle_report(
      R"({"ok":false,"name":"ZorError","message":"m","line":12,"op":"click","code":"x","call":3})", k32MiB);
  ASSERT_TRUE(std::holds_alternative<ScriptError>(decoded));
  const auto& e = std::get<ScriptError>(decoded);
  EXPECT_EQ(e.line, 12u);
  EXPECT_EQ(e.call, 3u);
  EXPECT_EQ(e.op, "click");
  EXPECT_EQ(e.code, "x");

  for (const char* places : {R"({"ok":false,"line":-1,"call":1.5})", R"({"ok":false,"line":4294967296,"call":"3"})"}) {
    auto d = decode_settle_report(places, k32MiB);
    ASSERT_TRUE(std::holds_alternative<ScriptError>(d));
    EXPECT_FALSE(std::get<ScriptError>(d).line);
    EXPECT_FALSE(std::get<ScriptError>(d).call);
  }
  auto edge = decode_settle_report(R"({"ok":false,"line":4294967295})", k32MiB);
  EXPECT_EQ(std::get<ScriptError>(edge).line, 4294967295u);

  auto bad = decode_settle_report("{oops", k32MiB);
  ASSERT_TRUE(std::holds_alternative<ScriptError>(bad));
  EXPECT_EQ(std::get<ScriptError>(bad).kind, ScriptErrorKind::internal);
  EXPECT_TRUE(std::get<ScriptError>(bad).message.starts_with("bad result: ")) << std::get<ScriptError>(bad).message;
}

TEST(Console, LineAndByteCaps) {
  ConsoleBuffer console;
  console.append("log", std::string(1999, 'a') + "\xC3\xA9");  // 2,000 characters: whole
  console.append("info", std::string(2001, 'b'));               // 2,001: cut
  console.append("warn", "w");
  auto lines = console.take_lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], std::string(1999, 'a') + "\xC3\xA9");
  EXPECT_EQ(lines[1], std::string(2000, 'b') + "\xE2\x80\xA6");
  EXPECT_EQ(lines[2], "[warn] w");
  EXPECT_FALSE(console.truncated());

  ConsoleBuffer full;
  for (int i = 0; i < 201; ++i) full.append("log", "x");
  EXPECT_EQ(full.take_lines().size(), 200u);
  EXPECT_TRUE(full.truncated());
}

TEST(Wire, NestingBound) {
  auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(wire::nesting_within(nested(256)));
  EXPECT_FALSE(wire::nesting_within(nested(257)));
  EXPECT_TRUE(wire::nesting_within("[\"" + std::string(1000, '[') + "\"]"));  // brackets in a string
  EXPECT_TRUE(wire::parse_bounded(nested(256)).value);
  EXPECT_EQ(wire::parse_bounded(nested(257)).error, "nested deeper than 256 levels");
}

TEST(Wire, LoneSurrogateEscapes) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {R"("\ud800")", R"("\ufffd")"},
      {R"("\udc00x")", R"("\ufffdx")"},
      {R"("\ud83d\ude00")", R"("\ud83d\ude00")"},
      {R"("\ud83d\u0041")", R"("\ufffd\u0041")"},
      {R"("\\ud800")", R"("\\ud800")"},
      {R"({"\ud800":1})", R"({"\ufffd":1})"},
      {R"(\ud800)", R"(\ud800)"},  // outside a string: left for the parser to refuse
  };
  for (const auto& c : cases) EXPECT_EQ(wire::replace_lone_surrogate_escapes(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace zor::driver::core::script::engine
