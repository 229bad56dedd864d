// The error record's JSON form and result, the fixed messages' table and
// the detail forms.
#include "driver/core/perception/errors.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace zor::driver::core::perception {
namespace {

TEST(VisualParseErrors, ResultAndJsonForm) {
  const auto plain = visual_parse_error_result(perception_error(Failure::not_installed));
  ASSERT_TRUE(plain.structured_content.has_value());
  EXPECT_EQ(compact(*plain.structured_content),
            R"({"code":"not_installed","message":"the optional zor-perception extension is not installed",)"
            R"("retryable":false})");
  EXPECT_EQ(plain.is_error, std::optional<bool>(true));
  ASSERT_EQ(plain.content.size(), 1u);
  EXPECT_EQ(std::get<contract::TextContent>(plain.content[0]).text,
            "the optional zor-perception extension is not installed");

  const auto detailed = visual_parse_error_result(perception_error(Failure::ipc_failed, "os error 232"));
  ASSERT_TRUE(detailed.structured_content.has_value());
  EXPECT_EQ(compact(*detailed.structured_content),
            R"({"code":"worker_crashed","message":"perception worker IPC failed","retryable":true,)"
            R"("detail":"os error 232"})");
  EXPECT_TRUE((*detailed.structured_content)["retryable"].is_boolean());
}

TEST(VisualParseErrors, EachFixedMessageOnceWithItsCodeAndFlag) {
  std::set<std::string_view> messages;
  for (const FixedFailure& row : fixed_failures()) {
    EXPECT_TRUE(messages.insert(row.message).second) << "written twice: " << row.message;
    ASSERT_FALSE(row.message.empty());
    EXPECT_NE(row.message.back(), '.') << row.message;
  }
  struct Row {
    Failure failure;
    const char* code;
    bool retryable;
  };
  const Row rows[] = {
      {Failure::private_directory, "worker_launch_failed", true},
      {Failure::acl_boundary_busy, "worker_launch_failed", true},
      {Failure::launch, "worker_launch_failed", false},
      {Failure::request_cancelled, "worker_cancelled", true},
      {Failure::startup_deadline, "timeout", true},
      {Failure::request_too_large, "resource_limit_exceeded", false},
      {Failure::capture_other_target, "capture_not_found", false},
      {Failure::output_invalid, "artifact_invalid", false},
  };
  for (const Row& row : rows) {
    const auto json = contract::visual::to_json(perception_error(row.failure));
    EXPECT_EQ(json["code"], row.code) << fixed_failure(row.failure).message;
    EXPECT_EQ(json["retryable"], row.retryable) << fixed_failure(row.failure).message;
  }
}

TEST(VisualParseErrors, DetailForms) {
  EXPECT_EQ(os_error_detail(5), "os error 5");
  EXPECT_EQ(os_error_detail(std::nullopt), "os error unavailable");
  EXPECT_EQ(hresult_detail(0x80070005u), "hresult 0x80070005");
  EXPECT_EQ(hresult_detail(0x1u), "hresult 0x00000001");
  EXPECT_EQ(exit_code_detail(0xC0000005u), "exit code 0xc0000005");
  EXPECT_EQ(exit_code_detail(0), "exit code 0x00000000");
  const auto error = last_system_error(Failure::create_job, 1450);
  EXPECT_EQ(compact(contract::visual::to_json(error)),
            R"({"code":"worker_launch_failed","message":"failed to create the perception worker containment job )"
            R"(object","retryable":false,"detail":"os error 1450"})");
  const auto plain = plain_error(VisualParseErrorCode::inference_failed, "the model failed", "x");
  EXPECT_FALSE(plain.retryable);
}

}  // namespace
}  // namespace zor::driver::core::perception
