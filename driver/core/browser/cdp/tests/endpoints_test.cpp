// The port of a DevTools URL, the shared-endpoint table and the claims an
// attachment registry holds on URLs and ports.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "driver/core/browser/cdp/endpoints.h"

namespace zor::driver::core::browser {
namespace {

TEST(WsEndpointPort, ReadsThePortOfAWsUrlOnly) {
  struct Row {
    std::string url;
    std::optional<std::uint16_t> port;
  };
  const std::vector<Row> rows = {
      {"ws://127.0.0.1:9222/devtools/browser/x", 9222},
      {"ws://[::1]:9222/devtools/browser/x", 9222},
      {"ws://localhost/devtools", std::nullopt},
      {"wss://127.0.0.1:9222/devtools/browser/x", std::nullopt},
      {"WS://127.0.0.1:9222/devtools/browser/x", std::nullopt},
      {"ws://127.0.0.1:65535/x", 65535},
      {"ws://127.0.0.1:65536/x", std::nullopt},
      {"ws://127.0.0.1:/x", std::nullopt},
      {"ws://127.0.0.1:+/x", std::nullopt},
      {"ws://127.0.0.1:-1/x", std::nullopt},
      {"ws://127.0.0.1:+80/x", 80},
      {"ws://127.0.0.1:0", 0},
      {"ws://127.0.0.1:80a", std::nullopt},
      {"ws://[::1/x", std::nullopt},
      {"ws://[::1]/x", std::nullopt},
      {"ws:///x", std::nullopt},
      {"ws://", std::nullopt},
      {"ws:/", std::nullopt},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(ws_endpoint_port(row.url), row.port) << row.url;
  }
}

// Ports of their own per test: `attachment_ports` is the process's.
SharedEndpointEntry attachment_entry(std::initializer_list<std::uint64_t> holders) {
  SharedEndpointEntry entry;
  entry.attachment = SharedEndpointEntry::Attachment{holders, {}};
  return entry;
}

TEST(EndpointClaims, TwoUrlsOnOnePortClaimItOnceInTheProcess) {
  ManualClock clock;
  SharedEndpointTable table;
  EndpointClaimRegistry registry;
  auto held = table.lock(clock);
  ASSERT_TRUE(held.has_value());
  const std::string a = "ws://127.0.0.1:41001/devtools/browser/a";
  const std::string b = "ws://127.0.0.1:41001/devtools/browser/b";
  register_shared_browser_endpoint(registry, *held, a, attachment_entry({1}));
  register_shared_browser_endpoint(registry, *held, b, attachment_entry({2}));
  register_shared_browser_endpoint(registry, *held, b, attachment_entry({3}));  // replaced, counted once
  EXPECT_EQ(registry.port_claims(), (std::map<std::uint16_t, std::uint64_t>{{41001, 2}}));
  EXPECT_EQ(attachment_port_count(41001), 1u);
  EXPECT_EQ(held->entries().at(b).attachment->holders, (std::set<std::uint64_t>{3}));

  drop_shared_endpoint_registration(registry, *held, a);
  EXPECT_EQ(registry.port_claims(), (std::map<std::uint16_t, std::uint64_t>{{41001, 1}}));
  EXPECT_EQ(attachment_port_count(41001), 1u);
  drop_shared_endpoint_registration(registry, *held, a);  // no longer claimed: nothing
  EXPECT_EQ(attachment_port_count(41001), 1u);
  drop_shared_endpoint_registration(registry, *held, b);
  EXPECT_TRUE(registry.port_claims().empty());
  EXPECT_TRUE(registry.claimed_urls().empty());
  EXPECT_EQ(attachment_port_count(41001), 0u);
  EXPECT_TRUE(held->entries().empty());
}

TEST(EndpointClaims, AUrlWithoutAPortIsStoredButClaimsNothing) {
  ManualClock clock;
  SharedEndpointTable table;
  EndpointClaimRegistry registry;
  auto held = table.lock(clock);
  register_shared_browser_endpoint(registry, *held, "ws://localhost/devtools", attachment_entry({1}));
  EXPECT_EQ(held->entries().size(), 1u);
  EXPECT_TRUE(registry.claimed_urls().empty());
}

TEST(EndpointClaims, ReleasingTheLastHolderDropsTheEntryAndItsClaims) {
  ManualClock clock;
  SharedEndpointTable table;
  EndpointClaimRegistry registry;
  const std::string url = "ws://127.0.0.1:41002/devtools/browser/x";
  {
    auto held = table.lock(clock);
    register_shared_browser_endpoint(registry, *held, url, attachment_entry({7, 8}));
    register_shared_browser_endpoint(registry, *held, "ws://127.0.0.1:41003/plain", SharedEndpointEntry{});
  }
  ASSERT_TRUE(release_shared_endpoint_holder(table, registry, url, 9, clock).has_value());  // not a holder
  ASSERT_TRUE(release_shared_endpoint_holder(table, registry, url, 7, clock).has_value());
  EXPECT_EQ(attachment_port_count(41002), 1u);
  // A plain entry has no holders to release.
  ASSERT_TRUE(release_shared_endpoint_holder(table, registry, "ws://127.0.0.1:41003/plain", 1, clock).has_value());
  ASSERT_TRUE(release_shared_endpoint_holder(table, registry, "ws://absent:1/x", 1, clock).has_value());
  ASSERT_TRUE(release_shared_endpoint_holder(table, registry, url, 8, clock).has_value());
  EXPECT_EQ(attachment_port_count(41002), 0u);
  EXPECT_EQ(registry.claimed_urls(), (std::set<std::string>{"ws://127.0.0.1:41003/plain"}));
  auto held = table.lock(clock);
  EXPECT_FALSE(held->entries().contains(url));
  EXPECT_TRUE(held->entries().contains("ws://127.0.0.1:41003/plain"));
}

TEST(EndpointClaims, AReleasedRegistryGivesUpEachPortOnce) {
  ManualClock clock;
  SharedEndpointTable table;
  EndpointClaimRegistry other;
  {
    auto held = table.lock(clock);
    register_shared_browser_endpoint(other, *held, "ws://127.0.0.1:41004/other", attachment_entry({1}));
  }
  {
    SharedEndpointTable own_table;
    EndpointClaimRegistry registry;
    auto held = own_table.lock(clock);
    register_shared_browser_endpoint(registry, *held, "ws://127.0.0.1:41004/a", attachment_entry({1}));
    register_shared_browser_endpoint(registry, *held, "ws://127.0.0.1:41004/b", attachment_entry({1}));
    register_shared_browser_endpoint(registry, *held, "ws://127.0.0.1:41005/c", attachment_entry({1}));
    EXPECT_EQ(attachment_port_count(41004), 2u);
    EXPECT_EQ(attachment_port_count(41005), 1u);
  }
  EXPECT_EQ(attachment_port_count(41004), 1u);  // the other registry's claim stays
  EXPECT_EQ(attachment_port_count(41005), 0u);
}

}  // namespace
}  // namespace zor::driver::core::browser
