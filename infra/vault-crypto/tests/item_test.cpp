#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "infra/vault-crypto/base64url.h"
#include "infra/vault-crypto/item.h"
#include "infra/vault-crypto/labels.h"
#include "infra/vault-crypto/tests/peer_run.h"
#include "infra/vault-crypto/tests/wipe_watch.h"
#include "infra/vault-crypto/use_requests.h"
#include "platform/sim/desktop.h"
#include "platform/sim/faults.h"

namespace zor::infra::vault_crypto {
namespace {

using Fields = std::map<std::string, std::string>;

std::span<const std::uint8_t> item_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::optional<Fields> read(std::string_view json) {
  const auto map = parse_vault_item_json(item_bytes(json));
  if (!map) return std::nullopt;
  Fields out;
  for (const auto& [name, value] : *map) out.emplace(name, std::string(value.view()));
  return out;
}

TEST(VaultItem, DocumentTable) {
  struct Case {
    std::string_view json;
    std::optional<Fields> fields;
  };
  const std::vector<Case> cases = {
      {"{}", Fields{}},
      {R"({"fields":{"pin":"1234","card":"4111"},"username":"u","password":"p"})", Fields{{"card", "4111"}, {"pin", "1234"}}},
      {R"({"fields":{"a":""},"username":"u"})", Fields{}},
      {R"({"fields":{},"username":"u","password":null})", Fields{{"username", "u"}}},
      {R"({"username":"u","password":"p"})", Fields{{"password", "p"}, {"username", "u"}}},
      {R"({"fields":null})", std::nullopt},
      {R"({"fields":"x"})", std::nullopt},
      {R"({"fields":[]})", std::nullopt},
      {R"({"fields":{"a":1}})", std::nullopt},
      {R"({"fields":{"a":null}})", std::nullopt},
      {R"({"fields":{"a":{"b":"c"}}})", std::nullopt},
      {R"({"username":5})", std::nullopt},
      {R"({"username":["u"]})", std::nullopt},
      {R"({"username":null,"password":"p"})", Fields{{"password", "p"}}},
      {R"({"password":"a","password":"b"})", std::nullopt},
      {R"({"fields":{},"fields":{}})", std::nullopt},
      {R"({"fields":{"a":"1","a":"2"}})", Fields{{"a", "2"}}},
      {R"({"other":[1,{"fields":5,"password":[]}],"more":{"x":{"y":null}},"n":1.5,"password":"p"})", Fields{{"password", "p"}}},
      {"{} x", std::nullopt},
      {" \n\t{}\r\n ", Fields{}},
      {R"([{}, "u"])", Fields{{"username", "u"}}},
      {"[]", Fields{}},
      {R"([{"a":"b"}, "u", "p"])", Fields{{"a", "b"}}},
      {R"([{}, "u", "p", "x"])", std::nullopt},
      {R"([null])", std::nullopt},
      {R"({"fields":{"":"v"}})", Fields{{"", "v"}}},
      {R"("text")", std::nullopt},
      {"5", std::nullopt},
      {"", std::nullopt},
      {R"({"fields":{"a":"b"})", std::nullopt},
      {R"({"username":"\u00fc\ud83d\ude00"})", Fields{{"username", "\xC3\xBC\xF0\x9F\x98\x80"}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read(c.json), c.fields) << c.json;
  }
}

TEST(VaultItem, FieldLookupIsExactAndNeedsUtf8) {
  const auto map = parse_vault_item_json(item_bytes(R"({"password":"p"})"));
  ASSERT_TRUE(map);
  EXPECT_EQ(vault_item_field(*map, "password"), "p");
  EXPECT_FALSE(vault_item_field(*map, "Password"));
  EXPECT_FALSE(vault_item_field(*map, "missing"));
  VaultFieldMap bad;
  bad.emplace("x", SecretText("\xC3("));
  EXPECT_FALSE(vault_item_field(bad, "x"));
}

TEST(VaultItem, ReadingReleasesOnlyWipedBlocks) {
  testing::WipeWatch watch;
  for (const std::string_view json : {R"({"fields":{"a":"a long value that needs the heap, not a small buffer","a":"again a long value of many bytes"},"password":"the password of the item"})",
                                      R"({"password":"a long password that is refused later", "password": 1})"}) {
    const auto map = parse_vault_item_json(item_bytes(json));
  }
  EXPECT_GT(watch.blocks(), 0u);
  EXPECT_EQ(watch.dirty(), 0u);
}

TEST(VaultItem, SealGivenHoldsTheSecretLikeASealedItem) {
  platform::sim::SimDesktop desktop;
  const std::string binding = *vault_binding_text(labels::binding_given, std::vector<std::string_view>{"pin", "pc-1"});
  const auto held = vault_seal_given(desktop.random(), item_bytes(R"({"fields":{"value":"s3cret"}})"), binding);
  ASSERT_TRUE(held);
  ASSERT_EQ(held->fields.size(), 1u);
  EXPECT_EQ(vault_item_field(held->fields, "value"), "s3cret");
  EXPECT_EQ(held->sealed_text.substr(0, 4), "vs1.");
  EXPECT_EQ(held->binding, binding);
  // The kept text opens again with the kept pair.
  EXPECT_TRUE(vault_open_item(VaultKeyPair(secret_bytes(held->key_pair.x25519_secret()), std::nullopt), held->sealed_text, binding));

  EXPECT_EQ(vault_seal_given(desktop.random(), item_bytes("not json"), binding).error(), SealGivenFailure::not_sealed);

  desktop.faults().add({platform::sim::Call::system_preferred_rng, std::nullopt, std::nullopt,
                        platform::sim::FaultAction::fail(platform::nt_status::unsuccessful)});
  desktop.faults().add({platform::sim::Call::rtl_gen_random, std::nullopt, std::nullopt, platform::sim::FaultAction::fail(31)});
  testing::WipeWatch watch;
  EXPECT_EQ(vault_seal_given(desktop.random(), item_bytes(R"({"fields":{"value":"s3cret"}})"), binding).error(),
            SealGivenFailure::no_key);
  EXPECT_TRUE(watch.released_size(32));
  EXPECT_EQ(watch.dirty(), 0u);
}

TEST(VaultItem, AnItemTheJavaScriptSealerSealedToAUseOpensUnderItsBinding) {
  platform::sim::SimDesktop desktop;
  VaultWaitingUses uses;
  const auto published = vault_use_request_new(uses, desktop.random(), "sign in to the bank", std::string("web:https://bank.example"), {});
  ASSERT_TRUE(published);
  auto& request = uses.at("sign in to the bank");
  const auto ek = mlkem_keypair_from_seed(request.key_pair)->encapsulation_key;
  const std::vector<std::string_view> parts = {"sign in to the bank", "item-9", "pc-1", "web:https://bank.example"};
  const std::string binding = *vault_binding_text(labels::binding_use, parts);
  const std::string item = R"({"username":"ana","password":"pässwörd"})";
  const Json answers = testing::run_vault_peer(
      "vault_sealer.mjs",
      Json{{"requests", Json::array({Json{{"op", "seal"}, {"version", 2}, {"public", *published},
                                          {"publicPq", base64url_encode(ek)}, {"binding", binding},
                                          {"plaintext", base64url_encode(item_bytes(item))}}})}});
  ASSERT_TRUE(answers.contains("answers"));
  const std::string text = answers["answers"][0]["text"].get<std::string>();

  const std::vector<std::string_view> elsewhere = {"sign in to the bank", "item-9", "pc-1", "web:https://bank.example.evil"};
  EXPECT_FALSE(vault_open_item(VaultKeyPair(secret_bytes(request.key_pair.x25519_secret()), secret_bytes(*request.key_pair.mlkem_seed())),
                               text, *vault_binding_text(labels::binding_use, elsewhere)));
  auto taken = uses.extract("sign in to the bank");
  const auto opened = vault_open_item(std::move(taken.mapped().key_pair), text, binding);
  ASSERT_TRUE(opened);
  EXPECT_EQ(vault_item_field(opened->fields, "username"), "ana");
  EXPECT_EQ(vault_item_field(opened->fields, "password"), "pässwörd");
}

}  // namespace
}  // namespace zor::infra::vault_crypto
