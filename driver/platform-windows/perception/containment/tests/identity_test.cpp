// The driver's user SID, the worker's AppContainer profile, its ACLs and
// private descriptors, each failure made by the fault plan.

#include <gtest/gtest.h>

#include <array>

#include "driver/platform-windows/perception/containment/identity.h"
#include "platform/sim/desktop.h"
#include "platform/sim/faults.h"

namespace zor::driver::platform_windows::perception::containment {
namespace {

using platform::sim::Call;
using platform::sim::FaultAction;
using platform::sim::FaultRule;
using platform::sim::SimDesktop;

std::unique_ptr<SimDesktop> empty_desktop() { return std::make_unique<SimDesktop>(); }

void add_fault(SimDesktop& d, Call call, FaultAction action, std::optional<std::uint32_t> nth = std::nullopt) {
  d.faults().add(FaultRule{call, std::nullopt, nth, action});
}

constexpr std::string_view kName = "com.fenzor.perception.worker.0123456789abcdef0123456789abcdef";

TEST(ContainmentProfileNames, FreshNamesAndTheirChecks) {
  std::array<std::uint8_t, 16> random{};
  for (std::size_t i = 0; i < random.size(); ++i) random[i] = static_cast<std::uint8_t>(0x10 * i + 0xF);
  const std::string name = make_profile_name(random);
  EXPECT_EQ(name, "com.fenzor.perception.worker.0f1f2f3f4f5f6f7f8f9fafbfcfdfefff");
  EXPECT_EQ(name.size(), 61u);
  EXPECT_FALSE(validate_profile_name(name).has_value());

  struct Row {
    std::string name;
    std::string_view message;  // empty: accepted
  };
  const std::string hex32 = "0123456789ABCDEF0123456789abcdef";
  const Row rows[] = {
      {"com.fenzor.perception.worker." + hex32, ""},                       // either case
      {"", "the perception AppContainer recovery journal is malformed"},
      {"com.fenzor.perception.worker." + hex32.substr(1), "the perception AppContainer recovery journal is malformed"},
      {"com.fenzor.perception.worker." + hex32 + "0", "the perception AppContainer recovery journal is malformed"},
      {"com.fenzor.perception.worker-" + hex32, "the perception AppContainer recovery journal is malformed"},
      {"com.fenzor.perception.worker." + hex32.substr(1) + "g", "the perception AppContainer recovery journal is malformed"},
      {"com.fenzor.perception.worker." + hex32 + "\n", "the perception AppContainer recovery journal is malformed"},
      {std::string(64, 'a'), "the perception AppContainer recovery journal is malformed"},
      {std::string(65, 'a'), "the perception AppContainer profile name exceeds the Windows limit"},
      {"com.fenzor.zor-driver.perception.worker." + hex32, "the perception AppContainer profile name exceeds the Windows limit"},
  };
  for (const auto& row : rows) {
    const auto refused = validate_profile_name(row.name);
    if (row.message.empty()) {
      EXPECT_FALSE(refused.has_value()) << row.name;
    } else {
      ASSERT_TRUE(refused.has_value()) << row.name;
      EXPECT_EQ(refused->message, row.message) << row.name;
      EXPECT_FALSE(refused->detail.has_value());
    }
  }
  EXPECT_TRUE(is_legacy_profile_name("com.fenzor.zor-driver.perception.worker." + hex32));
  EXPECT_EQ(("com.fenzor.zor-driver.perception.worker." + hex32).size(), 72u);
  EXPECT_FALSE(is_legacy_profile_name("com.fenzor.zor-driver.perception.worker." + hex32.substr(1)));
  EXPECT_FALSE(is_legacy_profile_name("com.fenzor.perception.worker." + hex32));
}

TEST(ContainmentIdentity, DriverUserFromItsToken) {
  auto d = empty_desktop();
  auto identity = read_driver_user_identity(*d);
  ASSERT_TRUE(identity.has_value()) << identity.error().message;
  EXPECT_EQ(identity->block.size(), 16u);
  EXPECT_EQ(d->security().sid_text(identity->user_sid), platform::sim::kDriverUserSid);
  EXPECT_EQ(d->security().open_tokens(), 0u);
}

TEST(ContainmentIdentity, DriverUserFailures) {
  struct Row {
    Call call;
    FaultAction action;
    std::optional<std::uint32_t> nth;
    std::string_view message;
    std::string_view detail;
  };
  const Row rows[] = {
      {Call::open_process_token, FaultAction::fail(5), std::nullopt,
       "failed to read the Driver identity for the perception worker sandbox", "os error 5"},
      // The sizing call reports 0 (its last error 122) or another error.
      {Call::get_token_information, FaultAction::null_result(), 1,
       "failed to size the Driver identity for the perception worker sandbox", "os error 122"},
      {Call::get_token_information, FaultAction::fail(87), 1,
       "failed to size the Driver identity for the perception worker sandbox", "os error 87"},
      {Call::get_token_information, FaultAction::fail(998), 2,
       "failed to read the Driver identity for the perception worker sandbox", "os error 998"},
  };
  for (const auto& row : rows) {
    auto d = empty_desktop();
    add_fault(*d, row.call, row.action, row.nth);
    auto identity = read_driver_user_identity(*d);
    ASSERT_FALSE(identity.has_value());
    EXPECT_EQ(identity.error().message, row.message);
    EXPECT_EQ(identity.error().detail, row.detail);
    EXPECT_EQ(d->security().open_tokens(), 0u) << "the token is closed on every path";
  }
}

TEST(ContainmentIdentity, AppContainerProfileCreation) {
  auto d = empty_desktop();
  auto& security = d->security();
  auto created = create_worker_app_container(*d, kName);
  ASSERT_TRUE(created.has_value());
  EXPECT_FALSE(created->deleted);
  EXPECT_EQ(security.sid_text(created->sid), platform::sim::SimSecurity::app_container_sid_text(created->name));
  EXPECT_TRUE(security.sid_text(created->sid).starts_with("S-1-15-2-"));
  EXPECT_EQ(security.profiles(), (std::vector<std::u16string>{created->name}));

  // The same name again: the profile exists, nothing reuses it.
  auto again = create_worker_app_container(*d, kName);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().message, "failed to create the perception worker AppContainer identity");
  EXPECT_EQ(again.error().detail, "hresult 0x800700b7");

  // A name the check refuses never reaches the system.
  auto refused = create_worker_app_container(*d, "com.fenzor.perception.worker.0123");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "the perception AppContainer recovery journal is malformed");
  EXPECT_EQ(security.profiles().size(), 1u);
  security.free_sid(created->sid);
}

TEST(ContainmentIdentity, AppContainerFailures) {
  {
    auto d = empty_desktop();
    add_fault(*d, Call::create_app_container_profile, FaultAction::fail_hresult(static_cast<std::int32_t>(0x80070005u)));
    auto created = create_worker_app_container(*d, kName);
    ASSERT_FALSE(created.has_value());
    EXPECT_EQ(created.error().detail, "hresult 0x80070005");
    EXPECT_TRUE(d->security().profiles().empty());
  }
  {
    // A success without a SID: the profile is deleted again.
    auto d = empty_desktop();
    add_fault(*d, Call::create_app_container_profile, FaultAction::null_result());
    auto created = create_worker_app_container(*d, kName);
    ASSERT_FALSE(created.has_value());
    EXPECT_EQ(created.error().message, "the perception worker AppContainer identity was empty");
    EXPECT_FALSE(created.error().detail.has_value());
    EXPECT_TRUE(d->security().profiles().empty());
  }
}

TEST(ContainmentIdentity, AclsAndDescriptorsHoldExactlyTheirEntries) {
  auto d = empty_desktop();
  auto& security = d->security();
  auto user = read_driver_user_identity(*d);
  ASSERT_TRUE(user.has_value());
  auto container = create_worker_app_container(*d, kName);
  ASSERT_TRUE(container.has_value());
  const std::string user_sid(platform::sim::kDriverUserSid);
  const std::string container_sid = security.sid_text(container->sid);
  {
    auto descriptors = create_launch_descriptors(security, user->user_sid, container->sid);
    ASSERT_TRUE(descriptors.has_value());
    using platform::sim::AclEntryView;
    using platform::sim::DescriptorView;
    EXPECT_EQ(security.descriptor(descriptors->process.descriptor()),
              (DescriptorView{1, true, false, {AclEntryView{user_sid, 0x10000000, 0}, {container_sid, 0x10000000, 0}}}));
    EXPECT_EQ(security.descriptor(descriptors->job.descriptor()),
              (DescriptorView{1, true, false, {AclEntryView{user_sid, 0x10000000, 0}}}));
    EXPECT_EQ(security.descriptor(descriptors->desktop.descriptor()),
              (DescriptorView{1, true, false, {AclEntryView{user_sid, 0x10000000, 0}, {container_sid, 0x87, 0}}}));
    EXPECT_EQ(security.live_descriptors(), 3u);
  }
  EXPECT_EQ(security.live_descriptors(), 0u);
  EXPECT_EQ(security.live_acls(), 0u);

  // An ACL merged into another keeps the old entries first.
  const std::array first{AccessEntry{user->user_sid, 0x10000000}};
  auto base = build_access_control_list(security, first, 3);
  ASSERT_TRUE(base.has_value());
  const std::array second{AccessEntry{container->sid, 0xA0000000}};
  auto merged = build_access_control_list(security, second, 0, *base);
  ASSERT_TRUE(merged.has_value());
  EXPECT_EQ(security.acl_entries(*merged),
            (std::vector<platform::sim::AclEntryView>{{user_sid, 0x10000000, 3}, {container_sid, 0xA0000000, 0}}));
  security.local_free(*base);
  security.local_free(*merged);
  security.free_sid(container->sid);
}

TEST(ContainmentIdentity, DescriptorFailuresReleaseWhatTheyMade) {
  struct Row {
    Call call;
    FaultAction action;
    std::string_view message;
    std::string_view detail;
  };
  const Row rows[] = {
      {Call::set_entries_in_acl, FaultAction::fail(1336), "failed to build the access control list for the perception worker",
       "os error 1336"},
      {Call::set_entries_in_acl, FaultAction::null_result(), "failed to build the access control list for the perception worker",
       "os error 0"},
      {Call::initialize_security_descriptor, FaultAction::fail(8),
       "failed to create the private security descriptor for the perception worker", "os error 8"},
      {Call::set_security_descriptor_dacl, FaultAction::fail(87),
       "failed to apply the private access control list for the perception worker", "os error 87"},
  };
  for (const auto& row : rows) {
    auto d = empty_desktop();
    auto user = read_driver_user_identity(*d);
    ASSERT_TRUE(user.has_value());
    add_fault(*d, row.call, row.action);
    const std::array entries{AccessEntry{user->user_sid, 0x10000000}};
    auto descriptor = create_private_security_descriptor(d->security(), entries);
    ASSERT_FALSE(descriptor.has_value());
    EXPECT_EQ(descriptor.error().message, row.message);
    EXPECT_EQ(descriptor.error().detail, row.detail);
    EXPECT_EQ(d->security().live_acls(), 0u);
    EXPECT_EQ(d->security().live_descriptors(), 0u);
  }
}

}  // namespace
}  // namespace zor::driver::platform_windows::perception::containment
