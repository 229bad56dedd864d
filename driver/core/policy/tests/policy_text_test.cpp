#include "driver/core/policy/policy_text.h"

#include <gtest/gtest.h>

namespace zor::driver::core::policy {
namespace {

TEST(PolicyText, SourceDescriptionPrefersTheManagedPolicy) {
  EXPECT_EQ(policy_source_description(PolicyFileLocations{"C:\\m.yaml", "C:\\u.yaml"}), "managed policy: C:\\m.yaml");
  EXPECT_EQ(policy_source_description(PolicyFileLocations{std::nullopt, "/u.rego"}), "user policy: /u.rego");
  EXPECT_EQ(policy_source_description(PolicyFileLocations{}), std::nullopt);
}

TEST(PolicyText, ErrorTexts) {
  EXPECT_EQ(policy_error_text(PolicyErrorKind::permission_denied, "click"), "Permission denied: click");
  EXPECT_EQ(policy_error_text(PolicyErrorKind::evaluation_error, "bad rule"), "Policy evaluation error: bad rule");
  EXPECT_EQ(policy_error_text(PolicyErrorKind::loading_error, "no file"), "Policy loading error: no file");
}

}  // namespace
}  // namespace zor::driver::core::policy
