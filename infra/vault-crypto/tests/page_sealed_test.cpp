#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/json.h"
#include "infra/vault-crypto/base64url.h"
#include "infra/vault-crypto/labels.h"
#include "infra/vault-crypto/primitives.h"
#include "infra/vault-crypto/sealed.h"
#include "tests/support/build_paths.h"

// The page's vault module and this sealer against one file of texts sealed
// with a fixed random stream (page_sealed.json): the page's unit tests seal
// the same texts from the same stream and open them too.

namespace zor::infra::vault_crypto {
namespace {

// Byte i of the stream is (start + 7 i) mod 256, as in the page's tests.
class FixedRandom final : public platform::Random {
 public:
  explicit FixedRandom(unsigned start) : next_(start) {}
  platform::NtStatus system_preferred(std::span<std::uint8_t> bytes) override {
    fill(bytes);
    return platform::NtStatus{};
  }
  bool rtl_gen_random(std::span<std::uint8_t> bytes) override {
    fill(bytes);
    return true;
  }
  std::optional<std::string> status_description(platform::NtStatus) const override { return std::nullopt; }

 private:
  void fill(std::span<std::uint8_t> bytes) {
    for (auto& b : bytes) {
      b = static_cast<std::uint8_t>(next_ & 0xff);
      next_ += 7;
    }
  }
  unsigned next_;
};

Json fixture() {
  std::ifstream in(zor::build_paths::vault_page_sealed_file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return Json::parse(text.str(), nullptr, false);
}

std::string hex_of(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const auto b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

class PageSealed : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(file_.is_object()) << zor::build_paths::vault_page_sealed_file;
    auto secret = base64url_decode(file_.at("secret").get<std::string>());
    auto seed = base64url_decode(file_.at("seed").get<std::string>());
    ASSERT_TRUE(secret && seed);
    pair_ = VaultKeyPair(secret_bytes(*secret), secret_bytes(*seed));
    std::vector<std::string> parts = file_.at("use").get<std::vector<std::string>>();
    const std::vector<std::string_view> views(parts.begin(), parts.end());
    const auto binding = vault_binding_text(labels::binding_use, views);
    ASSERT_TRUE(binding);
    binding_ = *binding;
    plain_ = file_.at("plain").get<std::string>();
  }

  Json file_ = fixture();
  VaultKeyPair pair_;
  std::string binding_;
  std::string plain_;
};

TEST_F(PageSealed, BothSidesMakeTheSameKeysFromTheSecretAndTheSeed) {
  const auto x = vault_public_key(pair_);
  ASSERT_TRUE(x);
  EXPECT_EQ(base64url_encode(*x), file_.at("public").get<std::string>());
  const auto mlkem = mlkem_keypair_from_seed(pair_);
  ASSERT_TRUE(mlkem);
  EXPECT_EQ(hex_of(sha256_of(mlkem->encapsulation_key)), file_.at("publicPqSha256").get<std::string>());
}

TEST_F(PageSealed, TheSealedTextsOpenHere) {
  for (const char* version : {"vs1", "vs2"}) {
    const auto text = file_.at("sealed").at(version).get<std::string>();
    const auto opened = vault_open_sealed(pair_, text, binding_);
    ASSERT_TRUE(opened) << version;
    EXPECT_EQ(std::string(opened->begin(), opened->end()), plain_) << version;
    // The same text under another place doesn't open.
    std::vector<std::string> parts = file_.at("use").get<std::vector<std::string>>();
    parts.back() += "/";
    const std::vector<std::string_view> views(parts.begin(), parts.end());
    EXPECT_FALSE(vault_open_sealed(pair_, text, *vault_binding_text(labels::binding_use, views))) << version;
  }
}

TEST_F(PageSealed, ThisSealerMakesTheSameTextsFromTheSameRandomStream) {
  SealRecipient recipient;
  recipient.x25519_public = *vault_public_key(pair_);
  const auto mlkem = mlkem_keypair_from_seed(pair_);
  ASSERT_TRUE(mlkem);
  const std::span<const std::uint8_t> plain(reinterpret_cast<const std::uint8_t*>(plain_.data()), plain_.size());
  FixedRandom v1_random(file_.at("random").get<unsigned>());
  const auto v1 = vault_seal_to(v1_random, SealedVersion::v1, recipient, binding_, plain);
  ASSERT_TRUE(v1);
  EXPECT_EQ(*v1, file_.at("sealed").at("vs1").get<std::string>());
  recipient.encapsulation_key.assign(mlkem->encapsulation_key.begin(), mlkem->encapsulation_key.end());
  FixedRandom v2_random(file_.at("random").get<unsigned>());
  const auto v2 = vault_seal_to(v2_random, SealedVersion::v2, recipient, binding_, plain);
  ASSERT_TRUE(v2);
  EXPECT_EQ(*v2, file_.at("sealed").at("vs2").get<std::string>());
}

}  // namespace
}  // namespace zor::infra::vault_crypto
