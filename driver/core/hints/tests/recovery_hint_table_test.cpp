#include "driver/core/hints/recovery_hint_table.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "driver/contract/catalog.h"
#include "driver/core/hints/fast_path.h"
#include "driver/core/hints/recovery_hint.h"

namespace zor::driver::core::hints {
namespace {

// Kept apart from the code: every code's expected hint and next call.
constexpr const char* kExpectationsPath = "driver/core/hints/tests/data/recovery_hints.json";

Json read_expectations() {
  std::ifstream in(kExpectationsPath, std::ios::binary);
  EXPECT_TRUE(in) << kExpectationsPath;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto parsed = parse_json(text);
  EXPECT_TRUE(parsed) << (parsed ? "" : parsed.error());
  return parsed ? *parsed : Json::object();
}

std::string first_text_of(const contract::ToolResult& result) {
  return std::get<contract::TextContent>(result.content.at(0)).text;
}

// The three places a code can sit in a refused result.
std::vector<std::pair<std::string, contract::ToolResult>> refused_forms(const std::string& code) {
  std::vector<std::pair<std::string, contract::ToolResult>> forms;
  forms.emplace_back("refusal", contract::tool_refusal_result(code, "Refused."));
  contract::ToolResult action = contract::tool_result_text("Refused.");
  action.structured_content = Json{{"effect", "refused"}, {"route", "synthetic_events"}, {"error", {{"code", code}}}};
  forms.emplace_back("action result", std::move(action));
  contract::ToolResult top = contract::tool_error_result_from_str("Refused.");
  top.structured_content = Json{{"code", code}};
  forms.emplace_back("top-level code", std::move(top));
  return forms;
}

TEST(RecoveryHintTable, EveryCodeGivesTheWrittenHintAndNextCall) {
  const Json expectations = read_expectations();
  const std::string tool = expectations.at("tool");
  const Json& rows = expectations.at("rows");
  std::size_t codes = 0;
  for (const auto& [context_name, arguments] : expectations.at("contexts").items()) {
    const args::ActionTargetSummary target = args::parse_action_target(arguments);
    for (const Json& row : rows) {
      for (const Json& code_json : row.at("codes")) {
        const std::string code = code_json;
        codes += context_name == "known" ? 1 : 0;
        const std::string hint = row.at("hint");
        const Json& next_call = row.at(context_name);
        for (auto& [form, result] : refused_forms(code)) {
          SCOPED_TRACE(code + ", " + context_name + " identities, " + form);
          const Json before = *result.structured_content;
          attach_recovery_hint(tool, target, result);
          Json expected = before;
          expected["hint"] = hint;
          if (!next_call.is_null()) {
            expected["next_call"] = next_call;
          }
          // Compact texts: values, types and member order alike.
          EXPECT_EQ(compact(*result.structured_content), compact(expected));
          EXPECT_EQ(first_text_of(result), "Refused.\nNext: " + hint);
          EXPECT_EQ(result.content.size(), 1u);
        }
      }
    }
  }
  EXPECT_EQ(codes, 87u);
}

TEST(RecoveryHintTable, RowsAndCodesAreInTheWrittenOrder) {
  const Json expectations = read_expectations();
  const Json& rows = expectations.at("rows");
  const auto table = recovery_hint_table();
  ASSERT_EQ(table.size(), rows.size());
  ASSERT_EQ(table.size(), 53u);
  for (std::size_t i = 0; i < table.size(); ++i) {
    std::vector<std::string> codes(table[i].codes.begin(), table[i].codes.end());
    EXPECT_EQ(codes, rows[i].at("codes").get<std::vector<std::string>>()) << "row " << i + 1;
  }
}

// The contract's own reader of action results (its consistency rules
// included) accepts every refused action once the fold and the advice are
// in; ajv checks the published schemas (peers.ajv.hinted_results).
TEST(RecoveryHintTable, AdvisedActionResultsKeepTheContract) {
  const auto target = args::parse_action_target(
      Json::parse(R"({"pid":4242,"window_id":77,"session":"s1","target_id":"T1","tab_id":"B"})"));
  for (const RecoveryHintRow& row : recovery_hint_table()) {
    for (std::string_view code : row.codes) {
      contract::ToolResult result = contract::tool_result_text("Refused.");
      result.structured_content = Json{{"effect", "refused"}, {"route", "accessibility"}, {"error", {{"code", code}}}};
      contract::ToolResult read = contract::tool_result_text("State");
      read.structured_content = Json{{"snapshot_id", "s0000000a"}, {"since_status", "changed"}};
      apply_fast_path_delta(result, std::move(read), FastPathMode::on);
      attach_recovery_hint("click", target, result);
      ASSERT_TRUE(result.structured_content->contains("hint")) << code;
      const auto check = contract::validate_tool_structured_output("click", *result.structured_content);
      EXPECT_EQ(check.outcome, contract::StructuredOutputCheck::Outcome::valid) << code << ": " << check.text;
    }
  }
}

TEST(RecoveryHintTable, LookupIsExactAndCaseSensitive) {
  EXPECT_NE(find_recovery_hint_row("stale_element_token"), nullptr);
  for (const char* code : {"Stale_Element_Token", "STALE_ELEMENT_TOKEN", "stale_element_token ", "", "stale"}) {
    EXPECT_EQ(find_recovery_hint_row(code), nullptr) << code;
  }
}

TEST(FillTemplate, FillsEachHoleOnceInOrder) {
  const std::string_view two[] = {"a{}b", "c"};
  EXPECT_EQ(fill_template("x {} y {} z", two), "x a{}b y c z");
  const std::string_view one[] = {"v"};
  EXPECT_EQ(fill_template("{}{}", one), "v{}");
  EXPECT_EQ(fill_template("none", one), "none");
  EXPECT_EQ(foreground_retry_sentence(),
            "Retry with delivery_mode:\"foreground\" only if the user allows the window to come forward.");
}

RecoveryHintRow fixed_row(std::vector<std::string_view> codes, std::string hint, std::vector<NextCallForm> calls) {
  RecoveryHintRow row;
  row.codes = std::move(codes);
  row.hint = std::move(hint);
  row.calls = std::move(calls);
  return row;
}

TEST(RecoveryHintTableDeathTest, FaultsOfTheTableStopTheProcess) {
  const NextCallForm acting{"click", CallShape::window};
  EXPECT_DEATH(checked_recovery_hint_rows({fixed_row({"a", "b"}, "x", {}), fixed_row({"c", "a"}, "y", {})}),
               "code 'a' is listed twice \\(again in row 2\\)");
  EXPECT_DEATH(checked_recovery_hint_rows({fixed_row({"a"}, "x", {acting})}),
               "row 1 offers a next call to 'click'");
  EXPECT_DEATH(checked_recovery_hint_rows({fixed_row({"a"}, "", {})}), "row 1 has neither");
  EXPECT_DEATH(checked_recovery_hint_rows({fixed_row({"a"}, "x {}", {})}), "row 1 has an unfilled template");
  EXPECT_DEATH(checked_recovery_hint_rows({fixed_row({}, "x", {})}), "row 1 lists no code");
  // Rows that keep the rules pass unchanged.
  EXPECT_EQ(checked_recovery_hint_rows({fixed_row({"a"}, "x", {forms::window_state})}).size(), 1u);
}

}  // namespace
}  // namespace zor::driver::core::hints
