#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <span>
#include <string>

#include "infra/device-agent/server/loopback_agent.h"
#include "infra/device-agent/server/loopback_listener.h"
#include "platform/sim/desktop.h"

namespace zor::infra::device_agent::server {
namespace {

TEST(LoopbackListenerToken, MadeFresh) {
  std::set<std::string> tokens;
  for (int i = 0; i < 8; ++i) {
    const auto token = make_bearer_token();
    ASSERT_TRUE(token.has_value()) << token.error();
    EXPECT_EQ(token->size(), 64u);
    EXPECT_EQ(token->find_first_not_of("0123456789abcdef"), std::string::npos) << *token;
    tokens.insert(*token);
  }
  EXPECT_EQ(tokens.size(), 8u);
}

TEST(LoopbackListenerToken, IsTheSourcesBitsInHexadecimal) {
  std::size_t asked = 0;
  const auto token = make_bearer_token([&asked](std::span<unsigned char> bytes) {
    asked = bytes.size();
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      bytes[i] = static_cast<unsigned char>(i * 8 + 1);
    }
    return true;
  });
  ASSERT_TRUE(token.has_value());
  EXPECT_EQ(asked, 32u);
  EXPECT_EQ(*token, "0109111921293139414951596169717981899199a1a9b1b9c1c9d1d9e1e9f1f9");
}

// A source that fails gives no token at all, and the agent does not start.
TEST(LoopbackListenerToken, AFailingSourceStopsTheStart) {
  const RandomBytes failing = [](std::span<unsigned char> bytes) {
    std::fill(bytes.begin(), bytes.end(), static_cast<unsigned char>(0));
    return false;
  };
  const auto token = make_bearer_token(failing);
  ASSERT_FALSE(token.has_value());
  EXPECT_EQ(token.error(), "the bearer token cannot be made: the cryptographic random source failed");

  auto desktop = zor::platform::sim::SimDesktop::from_text("{}");
  ASSERT_TRUE(desktop.has_value()) << desktop.error();
  auto served = start_loopback_agent(**desktop, 0, {.random = failing});
  ASSERT_FALSE(served.has_value());
  EXPECT_EQ(served.error(), "the bearer token cannot be made: the cryptographic random source failed");
}

TEST(LoopbackListenerToken, OnlyTheExactBearerFieldPasses) {
  const std::string token(64, 'a');
  struct Row {
    HttpHeaders headers;
    bool passes;
  };
  const Row rows[] = {
      {{{"Authorization", "Bearer " + token}}, true},
      {{{"authorization", "Bearer " + token}}, true},
      {{}, false},
      {{{"Authorization", "bearer " + token}}, false},
      {{{"Authorization", "Bearer " + token + " "}}, false},
      {{{"Authorization", "Bearer " + token.substr(1)}}, false},
      {{{"Authorization", "Bearer " + std::string(63, 'a') + "b"}}, false},
      {{{"Authorization", "Basic " + token}}, false},
      {{{"Authorization", "Bearer "}}, false},
      // The first field counts.
      {{{"Authorization", "Bearer x"}, {"Authorization", "Bearer " + token}}, false},
      {{{"X-Authorization", "Bearer " + token}}, false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(bearer_token_matches(row.headers, token), row.passes)
        << (row.headers.empty() ? "(none)" : row.headers[0].value);
  }
  // An empty token never matches, whatever the request says.
  EXPECT_FALSE(bearer_token_matches({{"Authorization", "Bearer "}}, ""));
}

}  // namespace
}  // namespace zor::infra::device_agent::server
