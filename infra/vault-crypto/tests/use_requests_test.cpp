#include <gtest/gtest.h>

#include <string>

#include "infra/vault-crypto/base64url.h"
#include "infra/vault-crypto/tests/wipe_watch.h"
#include "infra/vault-crypto/use_requests.h"
#include "platform/sim/desktop.h"
#include "platform/sim/faults.h"

namespace zor::infra::vault_crypto {
namespace {

class UseRequests : public ::testing::Test {
 protected:
  std::expected<std::string, VaultUseFailure> ask(std::string_view use, VaultInstant now) {
    vault_prune_waiting_uses(uses_, now);
    return vault_use_request_new(uses_, desktop_.random(), use, std::nullopt, now);
  }
  platform::sim::SimDesktop desktop_;
  VaultWaitingUses uses_;
  VaultInstant t0_{1'000'000, 500};
};

TEST_F(UseRequests, UseTextBounds) {
  std::string two_byte_100;
  for (int i = 0; i < 100; ++i) two_byte_100 += "\xC3\xA9";
  struct Case {
    std::string use;
    bool taken;
  };
  const std::vector<Case> cases = {
      {std::string(200, 'u'), true}, {std::string(201, 'u'), false}, {"", false},
      {"a\nb", false},               {"\n", false},                  {"a\rb", true},
      {"\t\x01", true},              {two_byte_100, true},           {two_byte_100 + "\xC3\xA9", false},
  };
  for (const auto& c : cases) {
    uses_.clear();
    const auto answer = ask(c.use, t0_);
    EXPECT_EQ(answer.has_value(), c.taken) << c.use.size();
    if (answer) {
      EXPECT_EQ(answer->size(), 43u);
      EXPECT_TRUE(base64url_decode(*answer));
      ASSERT_EQ(uses_.size(), 1u);
      EXPECT_EQ(uses_.begin()->second.key_pair.mlkem_seed()->size(), 64u);
    } else {
      EXPECT_EQ(answer.error(), VaultUseFailure::bad_use);
      EXPECT_EQ(vault_use_failure_text(answer.error()), "use: 1 to 200 characters, no line breaks");
      EXPECT_TRUE(uses_.empty());
    }
  }
}

TEST_F(UseRequests, EightWaitAtMostAndAskingAgainReplaces) {
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(ask("use " + std::to_string(i), t0_));
  const auto refused = ask("use 8", t0_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(vault_use_failure_text(refused.error()),
            "too many uses of the vault are waiting on this computer; try again in a few minutes");
  EXPECT_EQ(uses_.size(), 8u);
  EXPECT_FALSE(uses_.contains("use 8"));

  const std::string old_key = base64url_encode(*vault_public_key(uses_.at("use 3").key_pair));
  const VaultInstant later = t0_.plus_seconds(600);
  testing::WipeWatch watch;
  const auto again = ask("use 3", later);
  ASSERT_TRUE(again);
  EXPECT_NE(*again, old_key);
  EXPECT_EQ(uses_.at("use 3").deadline, later.plus_seconds(900));
  EXPECT_TRUE(watch.released_size(32)) << "the old X25519 secret went back";
  EXPECT_TRUE(watch.released_size(64)) << "the old seed went back";
  EXPECT_EQ(watch.dirty(), 0u);
  EXPECT_EQ(uses_.size(), 8u);
}

TEST_F(UseRequests, ARequestIsGoneWhenItsDeadlineComes) {
  ASSERT_TRUE(ask("sign in", t0_));
  vault_prune_waiting_uses(uses_, {t0_.seconds + 900, t0_.nanoseconds - 1});
  EXPECT_TRUE(uses_.contains("sign in"));
  vault_prune_waiting_uses(uses_, t0_.plus_seconds(900));
  EXPECT_FALSE(uses_.contains("sign in"));
}

TEST_F(UseRequests, ARandomFailureLeavesTheWaitingUsesAsTheyWere) {
  ASSERT_TRUE(ask("first", t0_));
  const std::string key = base64url_encode(*vault_public_key(uses_.at("first").key_pair));
  desktop_.faults().add({platform::sim::Call::system_preferred_rng, std::nullopt, std::nullopt,
                         platform::sim::FaultAction::fail(platform::nt_status::unsuccessful)});
  // The X25519 secret draws from the fallback; the seed's fallback fails.
  desktop_.faults().add({platform::sim::Call::rtl_gen_random, std::nullopt, 2u, platform::sim::FaultAction::fail(31)});
  testing::WipeWatch watch;
  const auto seedless = ask("first", t0_);
  ASSERT_FALSE(seedless);
  EXPECT_EQ(vault_use_failure_text(seedless.error()), "couldn't make a key");
  EXPECT_TRUE(watch.released_size(32)) << "the secret drawn before the seed failed went back";
  desktop_.faults().add({platform::sim::Call::rtl_gen_random, std::nullopt, std::nullopt, platform::sim::FaultAction::fail(31)});
  const auto keyless = ask("second", t0_);
  ASSERT_FALSE(keyless);
  EXPECT_EQ(keyless.error(), VaultUseFailure::no_key);
  EXPECT_EQ(watch.dirty(), 0u);
  ASSERT_EQ(uses_.size(), 1u);
  EXPECT_EQ(base64url_encode(*vault_public_key(uses_.at("first").key_pair)), key);
}

}  // namespace
}  // namespace zor::infra::vault_crypto
