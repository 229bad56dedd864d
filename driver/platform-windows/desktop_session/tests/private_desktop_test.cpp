#include "driver/platform-windows/desktop_session/private_desktop.h"

#include <gtest/gtest.h>

#include "platform/sim/desktop.h"
#include "platform/sim/station.h"

namespace zor::driver::platform_windows::desktop_session {
namespace {

using platform::sim::Call;
using platform::sim::FaultAction;
using platform::sim::FaultRule;

std::unique_ptr<platform::sim::SimDesktop> empty_desktop() {
  auto desktop = platform::sim::SimDesktop::from_text("{}");
  EXPECT_TRUE(desktop) << desktop.error();
  return desktop ? std::move(*desktop) : nullptr;
}

TEST(WorkerPrivateDesktop, IsCreatedByNameUnderTheGivenDescriptor) {
  auto desktop = empty_desktop();
  ASSERT_NE(desktop, nullptr);
  auto& station = static_cast<platform::sim::SimStation&>(desktop->station());
  const std::vector<std::uint8_t> descriptor{0x01, 0x00, 0x04, 0x80, 0x14};
  const auto first = create_worker_private_desktop(station, "w1", descriptor);
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(first->name, u"zor-perception-w1");
  EXPECT_EQ(station.user_object_name(first->handle), u"zor-perception-w1");

  // Two calls with one id are two creations: two handles to the one
  // desktop, the first left open by the second (its holder closes it).
  const auto second = create_worker_private_desktop(station, "w1", {});
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ(second->name, u"zor-perception-w1");
  EXPECT_NE(second->handle, first->handle);
  EXPECT_EQ(station.user_object_name(second->handle), u"zor-perception-w1");
  EXPECT_EQ(station.user_object_name(first->handle), u"zor-perception-w1");
  const auto creations = station.desktop_creations(u"zor-perception-w1");
  ASSERT_EQ(creations.size(), 2U);
  EXPECT_EQ(creations[0].flags, 0U);
  EXPECT_EQ(creations[0].access, platform::kGenericAll);
  EXPECT_EQ(creations[0].security_descriptor, descriptor);
  EXPECT_FALSE(creations[0].inherit_handle);
  EXPECT_TRUE(creations[1].security_descriptor.empty());
  // Each handle is open until its holder closes it (the station's own
  // refusal of a second close is the station's test).
  EXPECT_TRUE(station.close_desktop(first->handle));
  EXPECT_TRUE(station.close_desktop(second->handle));
}

TEST(WorkerPrivateDesktop, AFailureCarriesTheLastError) {
  auto desktop = empty_desktop();
  ASSERT_NE(desktop, nullptr);
  desktop->faults().add(FaultRule{Call::create_desktop, std::nullopt, std::nullopt, FaultAction::fail(5)});
  const auto refused = create_worker_private_desktop(desktop->station(), "w2", {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().last_error, 5U);
  EXPECT_EQ(refused.error().message, "failed to create the private desktop for the perception worker");
  EXPECT_EQ(worker_desktop_error_text(desktop->errors(), refused.error()),
            "failed to create the private desktop for the perception worker: Access is denied. (0x80070005)");

  desktop->faults().clear();
  desktop->faults().add(FaultRule{Call::create_desktop, std::nullopt, std::nullopt, FaultAction::null_result()});
  const auto null = create_worker_private_desktop(desktop->station(), "w2", {});
  ASSERT_FALSE(null);
  EXPECT_EQ(null.error().last_error, 0U);
  EXPECT_EQ(worker_desktop_error_text(desktop->errors(), null.error()),
            "failed to create the private desktop for the perception worker");
}

}  // namespace
}  // namespace zor::driver::platform_windows::desktop_session
