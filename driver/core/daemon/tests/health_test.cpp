#include <gtest/gtest.h>

#include "driver/core/daemon/health.h"

namespace zor::driver::core::daemon {
namespace {

TEST(HealthTest, ConstantChecksPass) {
  EXPECT_EQ(kDriverVersionText, "zor-driver 0.73.1");
  EXPECT_EQ(compact(to_json(binary_version_check())),
            R"({"name":"binary_version","status":"pass","message":"zor-driver 0.73.1"})");
  EXPECT_EQ(compact(to_json(session_active_check())),
            R"({"name":"session_active","status":"pass","message":"MCP session is active."})");
}

TEST(HealthTest, AttachingDetailsReplacesThemUnlessAllAreAbsent) {
  HealthCheck check{"platform_supported", HealthStatus::pass, "Windows 10 (x64)", "hint", HealthCheckData{}};
  check.data->error_detail = "earlier";
  EXPECT_EQ(attach_health_check_details(check, {}), check) << "an empty record leaves the check as it was";

  HealthCheckData data;
  data.os_version = "10.0.19045";
  data.architecture = "x64";
  data.display_count = 2;
  const HealthCheck attached = attach_health_check_details(check, data);
  EXPECT_EQ(attached.data, data);
  EXPECT_EQ(compact(to_json(attached)),
            R"j({"name":"platform_supported","status":"pass","message":"Windows 10 (x64)","hint":"hint",)j"
            R"j("data":{"os_version":"10.0.19045","architecture":"x64","display_count":2}})j");
}

}  // namespace
}  // namespace zor::driver::core::daemon
