#include "driver/core/browser/prepare/records.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zor::driver::core::browser {
namespace {

TEST(PrepareRecordsTest, SessionKeysNameTheTransportSessionOnlyWhenItDiffers) {
  PrepareRequest request;
  request.session = "agent";
  EXPECT_EQ(request.session_keys(), std::vector<std::string>{"agent"});
  request.transport_session_id = "agent";
  EXPECT_EQ(request.session_keys(), std::vector<std::string>{"agent"});
  request.transport_session_id = "wire-7";
  EXPECT_EQ(request.session_keys(), (std::vector<std::string>{"agent", "wire-7"}));
}

TEST(PrepareRecordsTest, SideEffectsAreWrittenInTheirOrder) {
  PrepareSideEffects effects;
  effects.launched_browser = true;
  effects.created_profile = true;
  effects.restored_frontmost_app = true;
  EXPECT_EQ(prepare_side_effects_json(effects).dump(),
            R"({"launched_browser":true,"restarted_browser":false,"created_profile":true,)"
            R"("reused_driver_profile":false,"copied_profile_data":false,"changed_preferences":false,)"
            R"("displayed_consent_prompt":false,"opened_setup_page":false,"closed_setup_page":false,)"
            R"("enabled_remote_debugging":false,"used_bounded_pixel_fallback":false,)"
            R"("focused_setup_address_field":false,"foregrounded_window":false,"injected_global_input":false,)"
            R"("restored_frontmost_app":true})");
}

}  // namespace
}  // namespace zor::driver::core::browser
