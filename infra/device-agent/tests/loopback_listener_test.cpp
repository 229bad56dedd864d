#include <gtest/gtest.h>

#include <set>
#include <string>

#include "infra/device-agent/server/loopback_listener.h"

namespace zor::infra::device_agent::server {
namespace {

TEST(LoopbackListenerToken, MadeFresh) {
  std::set<std::string> tokens;
  for (int i = 0; i < 8; ++i) {
    const std::string token = make_bearer_token();
    EXPECT_EQ(token.size(), 64u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
    tokens.insert(token);
  }
  EXPECT_EQ(tokens.size(), 8u);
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
