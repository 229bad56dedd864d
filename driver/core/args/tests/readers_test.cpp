#include "driver/core/args/readers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace zor::driver::core::args {
namespace {

enum class Reader { required_u32, string, u64_or, boolean, i64, string_array };

// One reader's answer as text, so that every reader fits one table: the
// error result's text behind "error: ", "none" for no i64, the array's
// texts joined with ",".
std::string read_as_text(Reader reader, const Json& arguments, const char* key) {
  switch (reader) {
    case Reader::required_u32: {
      auto value = tool_arg_required_u32(arguments, key);
      if (value) {
        return std::to_string(*value);
      }
      const auto& content = value.error().content;
      return "error: " + (content.empty() ? std::string("?") : std::get<contract::TextContent>(content[0]).text);
    }
    case Reader::string:
      return tool_arg_string(arguments, key, "left");
    case Reader::u64_or:
      return std::to_string(tool_arg_u64_or(arguments, key, 500));
    case Reader::boolean:
      return tool_arg_bool(arguments, key) ? "true" : "false";
    case Reader::i64: {
      const auto value = tool_arg_i64(arguments, key);
      return value ? std::to_string(*value) : "none";
    }
    case Reader::string_array: {
      std::string joined;
      for (const auto& text : tool_arg_string_array(arguments, key)) {
        joined += (joined.empty() ? "" : ",") + text;
      }
      return joined;
    }
  }
  return "?";
}

Json with(const char* key, Json value) {
  Json arguments = Json::object();
  arguments[key] = std::move(value);
  return arguments;
}

TEST(ToolArgReaders, ReadByJsonKind) {
  struct Case {
    Reader reader;
    Json arguments;
    const char* expected;
  };
  const char* missing_pid = "error: Missing required integer field: pid";
  const char* pid_too_large = "error: Field pid is out of range for u32: 4294967296";
  // Parsed non-negative integers are unsigned, integers built in code are
  // signed: both must read alike.
  const std::vector<Case> cases = {
      {Reader::required_u32, Json::parse(R"({"pid":4294967295})"), "4294967295"},
      {Reader::required_u32, with("pid", std::int64_t{4294967295}), "4294967295"},
      {Reader::required_u32, with("pid", 0), "0"},
      {Reader::required_u32, Json::parse(R"({"pid":4294967296})"), pid_too_large},
      {Reader::required_u32, with("pid", std::int64_t{4294967296}), pid_too_large},
      {Reader::required_u32, Json::parse(R"({"pid":18446744073709551615})"),
       "error: Field pid is out of range for u32: 18446744073709551615"},
      {Reader::required_u32, Json::parse(R"({"pid":-1})"), missing_pid},
      {Reader::required_u32, Json::parse(R"({"pid":12.0})"), missing_pid},
      {Reader::required_u32, Json::parse(R"({"pid":1e3})"), missing_pid},
      {Reader::required_u32, Json::parse(R"({"pid":18446744073709551616})"), missing_pid},  // parsed as a float
      {Reader::required_u32, Json::parse(R"({"pid":"12"})"), missing_pid},
      {Reader::required_u32, Json::parse(R"({"pid":null})"), missing_pid},
      {Reader::required_u32, Json::parse(R"({"PID":12})"), missing_pid},
      {Reader::required_u32, Json::parse(R"({"window_id":12})"), missing_pid},

      {Reader::string, Json::parse(R"({"button":"right"})"), "right"},
      {Reader::string, Json::parse(R"({"button":""})"), ""},
      {Reader::string, Json::parse(R"({"button":5})"), "left"},
      {Reader::string, Json::parse(R"({"button":["right"]})"), "left"},

      {Reader::u64_or, Json::parse(R"({"duration_ms":18446744073709551615})"), "18446744073709551615"},
      {Reader::u64_or, with("duration_ms", 7), "7"},
      {Reader::u64_or, Json::parse(R"({"duration_ms":-5})"), "500"},
      {Reader::u64_or, with("duration_ms", -5), "500"},
      {Reader::u64_or, Json::parse(R"({"duration_ms":2.5})"), "500"},
      {Reader::u64_or, Json::parse(R"({"duration_ms":3.0})"), "500"},
      {Reader::u64_or, Json::parse(R"({"duration_ms":"7"})"), "500"},

      {Reader::boolean, Json::parse(R"({"flag":true})"), "true"},
      {Reader::boolean, Json::parse(R"({"flag":false})"), "false"},
      {Reader::boolean, Json::parse(R"({"flag":"true"})"), "false"},
      {Reader::boolean, Json::parse(R"({"flag":1})"), "false"},

      {Reader::i64, Json::parse(R"({"n":9223372036854775807})"), "9223372036854775807"},
      {Reader::i64, Json::parse(R"({"n":9223372036854775808})"), "none"},
      {Reader::i64, Json::parse(R"({"n":-9223372036854775808})"), "-9223372036854775808"},
      {Reader::i64, with("n", std::int64_t{-9223372036854775807LL - 1}), "-9223372036854775808"},
      {Reader::i64, with("n", 42), "42"},
      {Reader::i64, Json::parse(R"({"n":-1.0})"), "none"},
      {Reader::i64, Json::parse(R"({"n":"1"})"), "none"},

      {Reader::string_array, Json::parse(R"({"modifiers":["ctrl",1,null,"shift"]})"), "ctrl,shift"},
      {Reader::string_array, Json::parse(R"({"modifiers":"ctrl"})"), ""},
      {Reader::string_array, Json::parse(R"({"modifiers":[["ctrl"],{"k":"alt"}]})"), ""},
  };
  const char* keys[] = {"pid", "button", "duration_ms", "flag", "n", "modifiers"};
  for (const auto& c : cases) {
    EXPECT_EQ(read_as_text(c.reader, c.arguments, keys[static_cast<int>(c.reader)]), c.expected)
        << compact(c.arguments);
  }

  // Arguments that are not an object read as if every key were absent.
  const char* defaults[] = {missing_pid, "left", "500", "false", "none", ""};
  for (const char* text : {"null", R"([{"pid":1}])", R"("pid")", "12", "true"}) {
    for (int reader = 0; reader < 6; ++reader) {
      EXPECT_EQ(read_as_text(static_cast<Reader>(reader), Json::parse(text), keys[reader]), defaults[reader])
          << text << " reader " << reader;
    }
  }
}

TEST(ToolArgReaders, TheRequiredFailureIsAFinishedErrorResult) {
  const auto failed = tool_arg_required_u32(Json::object(), "pid");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(contract::tool_result_to_mcp_text(failed.error()),
            R"({"content":[{"type":"text","text":"Missing required integer field: pid"}],"isError":true})");
}

}  // namespace
}  // namespace zor::driver::core::args
