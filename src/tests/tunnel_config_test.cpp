// The supervisor's configuration: the base address without trailing "/",
// the machine identifier or null, and the link's shared records taken by
// reference (the tunnel flag, the sharing flag's watch) rather than copied.
#include "src/device/tunnel_config.h"

#include <gtest/gtest.h>

#include "infra/device-agent/server/agent_router.h"
#include "infra/device-agent/shared/agent_state.h"
#include "infra/device-agent/tests/fake_desktop_platform.h"
#include "infra/device-core/device_services.h"
#include "infra/device-core/signer.h"
#include "src/tests/agent_fixture.h"

namespace zor::app::device {
namespace {

using infra::device_core::DeviceLinkState;
using infra::device_core::InternetShare;

std::vector<std::uint8_t> from_hex(std::string_view hex) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return bytes;
}

// RFC 8032's first test vector.
DeviceKey rfc_key() {
  DeviceKey key;
  const auto seed = from_hex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
  key.seed = infra::vault_crypto::secret_bytes(seed);
  const auto pub = from_hex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  std::copy(pub.begin(), pub.end(), key.public_key.begin());
  return key;
}


TEST(TunnelConfig, FieldsFromTheInputsAndTheLink) {
  struct Case {
    std::string base;
    std::optional<std::string> machine;
    std::string want_base;
    std::string want_extra;
  };
  const Case cases[] = {
      {"https://vorn.test", "ab12", "https://vorn.test", R"({"machine":"ab12"})"},
      {"https://vorn.test///", std::nullopt, "https://vorn.test", R"({"machine":null})"},
      {"https://vorn.test/api/", std::nullopt, "https://vorn.test/api", R"({"machine":null})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base);
    DeviceLinkState link;
    link.version = "1.4.2";
    link.share = std::make_shared<InternetShare>();
    const auto config = build_tunnel_config("c-7", rfc_key(), testing_support::agent_state(), link, {c.base, "Desk", c.machine});
    EXPECT_EQ(config->base_address, c.want_base);
    EXPECT_EQ(config->extra_identity.dump(), c.want_extra);
    EXPECT_EQ(config->computer, "c-7");
    EXPECT_EQ(config->name, "Desk");
    EXPECT_EQ(config->platform, "windows");
    EXPECT_EQ(config->version, "1.4.2");
    ASSERT_TRUE(config->signer && config->http && config->services);
    EXPECT_EQ(config->signer->public_key(), from_hex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a"));
    EXPECT_EQ(config->services->ports(), (std::vector<std::uint16_t>{4000, 6080}));
  }
}

TEST(TunnelConfig, SharesTheLinksFlagsAndWatchesSharingFromWhenItWasBuilt) {
  DeviceLinkState link;
  link.share = std::make_shared<InternetShare>();
  link.share->sharing->store(true);  // before: not a change the watch reports
  const auto config = build_tunnel_config("c-1", rfc_key(), testing_support::agent_state(), link, {"https://vorn.test", "Desk", {}});
  // The flag is the link's own: the hub session's store is what the status reads.
  config->tunnel_up->store(true);
  EXPECT_TRUE(link.tunnel_up->load());
  ASSERT_TRUE(config->sharing_watch);
  EXPECT_FALSE(config->sharing_watch->has_changed());
  EXPECT_TRUE(config->sharing_watch->borrow_and_update());
  link.share->sharing->store(false);
  EXPECT_TRUE(config->sharing_watch->has_changed());
  EXPECT_FALSE(config->sharing_watch->borrow_and_update());
  // The version is a copy: a later change of the link's is not the hello's.
  link.version = "later";
  EXPECT_EQ(config->version, "");
}

}  // namespace
}  // namespace zor::app::device
