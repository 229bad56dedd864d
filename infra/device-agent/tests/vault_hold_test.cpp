// The vault hold as the answers see it: expiry, whether something is held,
// and the three redactions.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "infra/device-agent/shared/vault.h"

namespace zor::infra::device_agent::shared {
namespace {

using namespace std::chrono_literals;

std::vector<VaultHoldEntry> held_entries(Clock::Steady now) {
  return {{now + 300s, "bank", {"hunter22", "HUNTER22"}}, {now + 10s, "pin", {"4711"}}, {now + 300s, "empty", {}}};
}

TEST(VaultHoldTest, PruneAndActive) {
  ManualClock clock;
  std::vector<VaultHoldEntry> entries = held_entries(clock.now());
  EXPECT_TRUE(vault_hold_active(entries, clock.now()));
  EXPECT_EQ(entries.size(), 3u);
  vault_prune_expired(entries, clock.now() + 10s);  // a deadline reached has passed
  EXPECT_EQ(entries.size(), 2u);
  EXPECT_TRUE(vault_hold_active(entries, clock.now() + 299s));
  std::vector<VaultHoldEntry> formless{{clock.now() + 300s, "empty", {}}};
  EXPECT_FALSE(vault_hold_active(formless, clock.now()));
  EXPECT_EQ(formless.size(), 1u);
  EXPECT_FALSE(vault_hold_active(entries, clock.now() + 300s));
  EXPECT_TRUE(entries.empty());
}

TEST(VaultHoldTest, RedactsTextsAndBytes) {
  ManualClock clock;
  const std::vector<VaultHoldEntry> entries = held_entries(clock.now());
  const std::pair<std::string, std::string> cases[] = {
      {"pw hunter22, PIN 4711", "pw {{bank}}, PIN {{pin}}"},
      {"hunter22hunter22HUNTER22", "{{bank}}{{bank}}{{bank}}"},
      {"hunter2", "hunter2"},
      {"", ""},
      {"47114711", "{{pin}}{{pin}}"},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(vault_redact_text(entries, text), expected) << text;
    EXPECT_EQ(vault_redact_bytes(entries, text), expected) << text;
  }
  // Text comes out as valid UTF-8; bytes stay bytes.
  EXPECT_EQ(vault_redact_text(entries, "\xFF" "4711\xE2\x82"), "\xEF\xBF\xBD{{pin}}\xEF\xBF\xBD");
  EXPECT_EQ(vault_redact_bytes(entries, "\xFF" "4711\xE2\x82"), "\xFF{{pin}}\xE2\x82");
  // An empty form matches nothing.
  const std::vector<VaultHoldEntry> odd{{clock.now() + 1s, "x", {"", "ab"}}};
  EXPECT_EQ(vault_redact_text(odd, "cab"), "c{{x}}");
}

TEST(VaultHoldTest, RedactsJsonStringsAndMemberNames) {
  ManualClock clock;
  const std::vector<VaultHoldEntry> entries = held_entries(clock.now());
  const Json value = Json::parse(
      R"({"text": "code 4711", "hunter22": {"list": ["4711", 4711, null, true, {"4711": "a"}]}, "n": 4711.5,
          "{{pin}}": 1, "4711": 2})");
  const Json redacted = vault_redact_json(entries, value);
  // Names that become equal collapse at the first one's place with the later
  // value.
  EXPECT_EQ(compact(redacted),
            R"({"text":"code {{pin}}","{{bank}}":{"list":["{{pin}}",4711,null,true,{"{{pin}}":"a"}]},"n":4711.5,"{{pin}}":2})");
  EXPECT_EQ(compact(vault_redact_json({}, value)), compact(value));
}

TEST(VaultHoldTest, DeepAnswersAreRedactedWithoutRecursion) {
  ManualClock clock;
  const std::vector<VaultHoldEntry> entries = held_entries(clock.now());
  Json deep = "4711";
  for (int i = 0; i < 100000; ++i) {
    Json wrapper = Json::array();
    wrapper.push_back(std::move(deep));
    deep = std::move(wrapper);
  }
  const Json redacted = vault_redact_json(entries, std::move(deep));
  const Json* at = &redacted;
  while (at->is_array()) {
    at = &(*at)[0];
  }
  EXPECT_EQ(*at, "{{pin}}");
  // Both trees are released by the library's own iterative destructor.
}

TEST(VaultHoldTest, ManyMembersStayLinear) {
  ManualClock clock;
  const std::vector<VaultHoldEntry> entries = held_entries(clock.now());
  Json object = Json::object();
  auto& members = static_cast<Json::object_t::Container&>(object.get_ref<Json::object_t&>());
  for (int i = 0; i < 200000; ++i) {
    members.emplace_back("k4711-" + std::to_string(i), i);
  }
  const Json redacted = vault_redact_json(entries, std::move(object));
  ASSERT_EQ(redacted.size(), 200000u);
  EXPECT_EQ(redacted.begin().key(), "k{{pin}}-0");
}

}  // namespace
}  // namespace zor::infra::device_agent::shared
