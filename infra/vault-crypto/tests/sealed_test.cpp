#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "infra/vault-crypto/base64url.h"
#include "infra/vault-crypto/labels.h"
#include "infra/vault-crypto/os_random.h"
#include "infra/vault-crypto/sealed.h"
#include "infra/vault-crypto/tests/peer_run.h"
#include "infra/vault-crypto/tests/wipe_watch.h"
#include "platform/sim/desktop.h"
#include "platform/sim/faults.h"

namespace zor::infra::vault_crypto {
namespace {

using platform::sim::Call;
using platform::sim::FaultAction;
using platform::sim::FaultRule;
using platform::sim::SimDesktop;

std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string as_text(const SecretBytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::vector<std::uint8_t> from_hex(std::string_view hex) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

class Sealed : public ::testing::Test {
 protected:
  // A key pair with a seed, as a use's key pair is.
  VaultKeyPair use_pair() {
    auto pair = vault_key_pair_new(desktop_.random());
    EXPECT_TRUE(pair);
    auto seed = os_random_bytes(desktop_.random(), 64);
    EXPECT_TRUE(seed);
    if (!pair || !seed) return VaultKeyPair();
    pair->set_mlkem_seed(std::move(*seed));
    return std::move(*pair);
  }

  SealRecipient recipient(const VaultKeyPair& pair) {
    SealRecipient r;
    r.x25519_public = *vault_public_key(pair);
    if (const auto mlkem = mlkem_keypair_from_seed(pair)) {
      r.encapsulation_key.assign(mlkem->encapsulation_key.begin(), mlkem->encapsulation_key.end());
    }
    return r;
  }

  std::string seal(const VaultKeyPair& pair, SealedVersion version, std::string_view binding, std::string_view plain) {
    auto text = vault_seal_to(desktop_.random(), version, recipient(pair), binding, as_bytes(plain));
    EXPECT_TRUE(text);
    return text.value_or("");
  }

  std::string binding_ = *vault_binding_text(labels::binding_use, std::vector<std::string_view>{"sign in", "item-1", "pc-7", "web:https://example.test"});
  SimDesktop desktop_;
};

// Rewrites the sealed bytes of a text and encodes it again.
std::string rewritten(std::string_view text, const std::function<void(std::vector<std::uint8_t>&)>& change) {
  auto bytes = *base64url_decode(text.substr(4));
  change(bytes);
  return std::string(text.substr(0, 4)) + base64url_encode(bytes);
}

TEST_F(Sealed, OpensAtTheLeastLengthAndRefusesOneByteLess) {
  const auto pair = use_pair();
  struct Case {
    SealedVersion version;
    std::size_t least;
  };
  for (const Case c : {Case{SealedVersion::v1, 60}, Case{SealedVersion::v2, 1148}}) {
    const std::string text = seal(pair, c.version, binding_, "");
    ASSERT_EQ(base64url_decode(text.substr(4))->size(), c.least);
    const auto opened = vault_open_sealed(pair, text, binding_);
    ASSERT_TRUE(opened);
    EXPECT_TRUE(opened->empty());
    const std::string shorter = rewritten(text, [](auto& b) { b.pop_back(); });
    EXPECT_FALSE(vault_open_sealed(pair, shorter, binding_));
    EXPECT_FALSE(vault_sealed_decode(c.version, shorter));
  }
}

TEST_F(Sealed, PrefixesAndKeyPairsThatDoNotOpen) {
  const auto pair = use_pair();
  const std::string v2 = seal(pair, SealedVersion::v2, binding_, "secret");
  const std::string v1 = seal(pair, SealedVersion::v1, binding_, "secret");
  const std::string body = v2.substr(4);
  for (const std::string& text : {"VS2." + body, "vs3." + body, "vs2" + body, std::string("vs2"), std::string(""),
                                  "VS1." + v1.substr(4), "vs1" + v1.substr(4), v1.substr(4)}) {
    EXPECT_FALSE(vault_open_sealed(pair, text, binding_)) << text.substr(0, 8);
  }
  EXPECT_EQ(as_text(*vault_open_sealed(pair, v2, binding_)), "secret");

  const VaultKeyPair seedless(secret_bytes(pair.x25519_secret()), std::nullopt);
  EXPECT_FALSE(vault_open_sealed(seedless, v2, binding_)) << "version 2 needs the seed";
  EXPECT_EQ(as_text(*vault_open_sealed(seedless, v1, binding_)), "secret");
  EXPECT_EQ(as_text(*vault_open_sealed(pair, v1, binding_)), "secret");
  // A padded or re-alphabeted body is refused by the strict decoder.
  EXPECT_FALSE(vault_open_sealed(pair, v1 + "=", binding_));
}

TEST_F(Sealed, AnyChangedBindingByteDoesNotOpen) {
  const auto pair = use_pair();
  const std::vector<std::string_view> parts = {"sign in", "item-1", "pc-7", "web:https://example.test"};
  for (const SealedVersion version : {SealedVersion::v1, SealedVersion::v2}) {
    const std::string text = seal(pair, version, binding_, "x");
    for (std::size_t p = 0; p < parts.size(); ++p) {
      for (const std::size_t at : {std::size_t{0}, parts[p].size() - 1}) {
        std::vector<std::string> changed(parts.begin(), parts.end());
        changed[p][at] ^= 0x20;
        const std::vector<std::string_view> views(changed.begin(), changed.end());
        EXPECT_FALSE(vault_open_sealed(pair, text, *vault_binding_text(labels::binding_use, views))) << p << "/" << at;
      }
    }
    EXPECT_FALSE(vault_open_sealed(pair, text, *vault_binding_text(labels::binding_given, parts)));
  }
}

TEST_F(Sealed, EveryFlippedBitOfEachRegionDoesNotOpen) {
  const auto pair = use_pair();
  const std::string v2 = seal(pair, SealedVersion::v2, binding_, "a plaintext of some length");
  const std::string v1 = seal(pair, SealedVersion::v1, binding_, "a plaintext of some length");
  const std::size_t n2 = base64url_decode(v2.substr(4))->size(), n1 = base64url_decode(v1.substr(4))->size();
  // E, c (first, middle, last byte), N, ciphertext, tag.
  const std::vector<std::pair<std::string_view, std::size_t>> v2_offsets = {
      {"E", 0}, {"E", 31}, {"c", 32}, {"c", 600}, {"c", 1119}, {"N", 1120}, {"N", 1131}, {"ciphertext", 1132}, {"tag", n2 - 16}, {"tag", n2 - 1}};
  for (const auto& [region, offset] : v2_offsets) {
    for (const int bit : {0, 7}) {
      const auto text = rewritten(v2, [&](auto& b) { b[offset] ^= static_cast<std::uint8_t>(1 << bit); });
      EXPECT_FALSE(vault_open_sealed(pair, text, binding_)) << "v2 " << region << " @" << offset << " bit " << bit;
    }
  }
  const std::vector<std::pair<std::string_view, std::size_t>> v1_offsets = {
      {"E", 0}, {"E", 31}, {"N", 32}, {"N", 43}, {"ciphertext", 44}, {"tag", n1 - 16}, {"tag", n1 - 1}};
  for (const auto& [region, offset] : v1_offsets) {
    const auto text = rewritten(v1, [&](auto& b) { b[offset] ^= 0x80; });
    EXPECT_FALSE(vault_open_sealed(pair, text, binding_)) << "v1 " << region << " @" << offset;
  }
}

TEST_F(Sealed, AnEphemeralKeyOfSmallOrderDoesNotOpen) {
  const auto pair = use_pair();
  const std::string v1 = seal(pair, SealedVersion::v1, binding_, "x");
  const std::string v2 = seal(pair, SealedVersion::v2, binding_, "x");
  // The X25519 points of small order: 0, 1, the two of order 8, p − 1, p
  // and p + 1 (little-endian), and the high-bit forms of the last three.
  const std::vector<std::string> points = {
      "0000000000000000000000000000000000000000000000000000000000000000",
      "0100000000000000000000000000000000000000000000000000000000000000",
      "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800",
      "5f9c95bca3508c24b1d0b1559c83ef5b04445cc4581c8e86d8224eddd09f1157",
      "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
      "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
      "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
      "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
      "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
  };
  for (const auto& point : points) {
    const auto e = from_hex(point);
    for (const auto& text : {v1, v2}) {
      const auto changed = rewritten(text, [&](auto& b) { std::copy(e.begin(), e.end(), b.begin()); });
      EXPECT_FALSE(vault_open_sealed(pair, changed, binding_)) << point;
    }
  }
  // A sealer refuses such a recipient.
  SealRecipient small;
  EXPECT_EQ(vault_seal_to(desktop_.random(), SealedVersion::v1, small, binding_, as_bytes("x")).error(), SealFailure::refused);
}

TEST(VaultBinding, PartsMayHoldAnythingButALineFeed) {
  using Parts = std::vector<std::string_view>;
  EXPECT_EQ(vault_binding_text("use", Parts{"a", "b"}), "use\na\nb");
  EXPECT_EQ(vault_binding_text("use", Parts{"ü é", "\r\t", "{}\"", "\xff"}), "use\nü é\n\r\t\n{}\"\n\xff");
  EXPECT_FALSE(vault_binding_text("use", Parts{"a", ""}));
  EXPECT_FALSE(vault_binding_text("use", Parts{"a", "b\n"}));
  EXPECT_FALSE(vault_binding_text("use", Parts{"\na", "b"}));
  EXPECT_FALSE(vault_binding_text("use", Parts{"a"}));
  EXPECT_FALSE(vault_binding_text("use", Parts{"a", "b", "c", "d", "e"}));
}

TEST_F(Sealed, TheJavaScriptSealerAndWeOpenEachOthersTexts) {
  const auto pair = use_pair();
  const std::string binding = *vault_binding_text(labels::binding_use, std::vector<std::string_view>{"anmelden ü", "ítem", "pc", "web:https://bänk.example"});
  const std::vector<std::string> plaintexts = {"", "{\"fields\":{\"value\":\"s3cr€t\"}}", std::string(5000, 'z')};
  const std::string secret = base64url_encode(pair.x25519_secret());
  const std::string seed = base64url_encode(*pair.mlkem_seed());

  Json requests = Json::array();
  for (const int version : {1, 2}) {
    for (const auto& plain : plaintexts) {
      const auto r = recipient(pair);
      requests.push_back({{"op", "seal"}, {"version", version}, {"public", base64url_encode(r.x25519_public)},
                          {"publicPq", base64url_encode(r.encapsulation_key)}, {"binding", binding},
                          {"plaintext", base64url_encode(as_bytes(plain))}});
    }
  }
  std::vector<std::string> ours;
  for (const auto version : {SealedVersion::v1, SealedVersion::v2}) {
    for (const auto& plain : plaintexts) {
      ours.push_back(seal(pair, version, binding, plain));
      requests.push_back({{"op", "open"}, {"secret", secret}, {"seed", seed}, {"binding", binding}, {"text", ours.back()}});
    }
  }
  // And one of ours under another binding, which the peer must refuse.
  requests.push_back({{"op", "open"}, {"secret", secret}, {"seed", seed}, {"binding", binding + "x"}, {"text", ours.back()}});
  requests.push_back({{"op", "keys"}, {"secret", secret}, {"seed", seed}});

  const Json answers = testing::run_vault_peer("vault_sealer.mjs", Json{{"requests", requests}});
  ASSERT_TRUE(answers.contains("answers")) << "the sealing peer did not answer";
  const auto& a = answers["answers"];
  std::size_t i = 0;
  for (const int version : {1, 2}) {
    for (const auto& plain : plaintexts) {
      const std::string text = a[i++]["text"].get<std::string>();
      EXPECT_EQ(text.substr(0, 4), version == 2 ? "vs2." : "vs1.");
      const auto opened = vault_open_sealed(pair, text, binding);
      ASSERT_TRUE(opened) << "peer's version " << version;
      EXPECT_EQ(as_text(*opened), plain);
    }
  }
  for (const auto& plain : {plaintexts[0], plaintexts[1], plaintexts[2], plaintexts[0], plaintexts[1], plaintexts[2]}) {
    ASSERT_TRUE(a[i]["plaintext"].is_string()) << "ours #" << i;
    EXPECT_EQ(*base64url_decode(a[i++]["plaintext"].get<std::string>()), std::vector<std::uint8_t>(plain.begin(), plain.end()));
  }
  EXPECT_TRUE(a[i++]["plaintext"].is_null());
  const auto r = recipient(pair);
  EXPECT_EQ(a[i]["public"], base64url_encode(r.x25519_public));
  EXPECT_EQ(a[i]["public"].get<std::string>().size(), 43u);
  EXPECT_EQ(a[i]["publicPq"], base64url_encode(r.encapsulation_key));
  EXPECT_EQ(a[i]["publicPq"].get<std::string>().size(), 1579u);
}

TEST_F(Sealed, BothRandomSourcesFailingMakesNoKeyPairAndLeavesNothing) {
  desktop_.faults().add(FaultRule{Call::system_preferred_rng, std::nullopt, std::nullopt, FaultAction::fail(platform::nt_status::unsuccessful)});
  const auto fallback = desktop_.faults().add(FaultRule{Call::rtl_gen_random, std::nullopt, std::nullopt, FaultAction::fail(31)});
  {
    testing::WipeWatch watch;
    const auto pair = vault_key_pair_new(desktop_.random());
    ASSERT_FALSE(pair);
    EXPECT_EQ(pair.error(), "no randomness: {Operation Failed}\r\nThe requested operation was unsuccessful.");
    EXPECT_TRUE(watch.released_size(32));
    EXPECT_EQ(watch.dirty(), 0u);
  }
  desktop_.faults().release(fallback);
  desktop_.faults().clear();
  // Only the first failing: the fallback's bytes make the pair.
  desktop_.faults().add(FaultRule{Call::system_preferred_rng, std::nullopt, std::nullopt, FaultAction::fail(platform::nt_status::unsuccessful)});
  const auto pair = vault_key_pair_new(desktop_.random());
  ASSERT_TRUE(pair);
  EXPECT_NE(std::vector<std::uint8_t>(pair->x25519_secret().begin(), pair->x25519_secret().end()), std::vector<std::uint8_t>(32, 0));
}

TEST_F(Sealed, OpeningHandsBackOnlyWipedBlocksOnEveryPath) {
  const auto pair = use_pair();
  const std::string v2 = seal(pair, SealedVersion::v2, binding_, "the secret");
  const std::string v1 = seal(pair, SealedVersion::v1, binding_, "the secret");
  const std::vector<std::string> texts = {
      v2, v1, rewritten(v2, [](auto& b) { b.back() ^= 1; }), rewritten(v1, [](auto& b) { b.back() ^= 1; }),
      rewritten(v2, [](auto& b) { b[40] ^= 1; }), rewritten(v1, [](auto& b) { std::fill(b.begin(), b.begin() + 32, 0); }),
      "vs2.AAAA", "vs1."};
  for (const auto& text : texts) {
    testing::WipeWatch watch;
    { const auto opened = vault_open_sealed(pair, text, binding_); }
    EXPECT_EQ(watch.dirty(), 0u);
  }
  testing::WipeWatch watch;
  { const auto opened = vault_open_sealed(pair, v2, binding_ + "?"); }
  EXPECT_GE(watch.blocks(), 4u) << "the keys, the shared secrets and the refused buffer went back";
  EXPECT_EQ(watch.dirty(), 0u);
}

}  // namespace
}  // namespace zor::infra::vault_crypto
