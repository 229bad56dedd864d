#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "infra/vault-crypto/mlkem768.h"
#include "infra/vault-crypto/tests/peer_run.h"

namespace zor::infra::vault_crypto {
namespace {

std::string hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const std::uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

std::vector<std::uint8_t> random_bytes(std::mt19937_64& rng, std::size_t n) {
  std::vector<std::uint8_t> out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>(rng());
  return out;
}

// Seeds and messages drawn now (the seed of the drawing is printed so a
// failure can be repeated), sent to noble, and every answer compared.
TEST(Mlkem768, MatchesNobleForSeedsDrawnNow) {
  const auto drawing = std::random_device{}();
  SCOPED_TRACE("drawing seed " + std::to_string(drawing));
  std::mt19937_64 rng(drawing);
  const std::vector<std::size_t> alter = {0, kMlkemCiphertextSize / 2, kMlkemCiphertextSize - 1};
  Json cases = Json::array();
  std::vector<std::vector<std::uint8_t>> seeds, messages;
  for (int i = 0; i < 6; ++i) {
    seeds.push_back(random_bytes(rng, 64));
    messages.push_back(random_bytes(rng, 32));
    cases.push_back({{"seed", hex(seeds.back())}, {"m", hex(messages.back())}, {"alter", alter}});
  }
  const Json answers = testing::run_vault_peer("mlkem_answers.mjs", Json{{"cases", cases}});
  ASSERT_TRUE(answers.contains("answers")) << "the noble peer did not answer";
  for (std::size_t i = 0; i < seeds.size(); ++i) {
    const Json& want = answers["answers"][i];
    const auto pair = mlkem_keygen_internal(std::span<const std::uint8_t, 32>(seeds[i].data(), 32),
                                            std::span<const std::uint8_t, 32>(seeds[i].data() + 32, 32));
    EXPECT_EQ(hex(pair.encapsulation_key), want["ek"].get<std::string>());
    EXPECT_EQ(hex(pair.decapsulation_key), want["dk"].get<std::string>());
    const auto sent = mlkem_encaps_internal(pair.encapsulation_key, std::span<const std::uint8_t, 32>(messages[i].data(), 32));
    EXPECT_EQ(hex(sent.ciphertext), want["c"].get<std::string>());
    EXPECT_EQ(hex(sent.shared_secret), want["k"].get<std::string>());
    const std::span<const std::uint8_t, kMlkemDecapsulationKeySize> dk(pair.decapsulation_key.data(),
                                                                         kMlkemDecapsulationKeySize);
    EXPECT_EQ(hex(mlkem_decaps(dk, sent.ciphertext)), want["k"].get<std::string>());
    for (std::size_t a = 0; a < alter.size(); ++a) {
      auto altered = sent.ciphertext;
      altered[alter[a]] ^= 0x01;
      const auto rejected = mlkem_decaps(dk, altered);
      EXPECT_EQ(hex(rejected), want["rejections"][a].get<std::string>()) << "altered at " << alter[a];
      EXPECT_NE(hex(rejected), want["k"].get<std::string>());
    }
  }
}

// Sets coefficient `index` of the first polynomial to `value` (12 bits,
// little-endian packing: two coefficients per three bytes).
void set_coefficient(std::array<std::uint8_t, kMlkemEncapsulationKeySize>& ek, std::size_t index, std::uint16_t value) {
  std::uint8_t* at = ek.data() + (index / 2) * 3;
  if (index % 2 == 0) {
    at[0] = static_cast<std::uint8_t>(value);
    at[1] = static_cast<std::uint8_t>((at[1] & 0xF0) | (value >> 8));
  } else {
    at[1] = static_cast<std::uint8_t>((at[1] & 0x0F) | ((value & 0x0F) << 4));
    at[2] = static_cast<std::uint8_t>(value >> 4);
  }
}

TEST(Mlkem768, EncapsulationKeyCheckRefusesCoefficientsOfQAndAbove) {
  std::array<std::uint8_t, 32> d{}, z{};
  d[0] = 1;
  const auto pair = mlkem_keygen_internal(d, z);
  EXPECT_TRUE(mlkem_check_encapsulation_key(pair.encapsulation_key));
  // First, a middle and the last coefficient of the 768, each in both
  // positions of its three-byte group.
  for (const std::size_t index : {0, 1, 383, 384, 766, 767}) {
    for (const auto& [value, taken] : std::vector<std::pair<std::uint16_t, bool>>{{3328, true}, {3329, false}, {4095, false}}) {
      auto ek = pair.encapsulation_key;
      // Coefficients past the first polynomial live in the next ones.
      const std::size_t poly = index / 256, within = index % 256;
      std::array<std::uint8_t, kMlkemEncapsulationKeySize> shifted = ek;
      std::array<std::uint8_t, kMlkemEncapsulationKeySize> scratch{};
      std::copy(ek.begin() + 384 * poly, ek.begin() + 384 * poly + 384, scratch.begin());
      set_coefficient(scratch, within, value);
      std::copy(scratch.begin(), scratch.begin() + 384, shifted.begin() + 384 * poly);
      EXPECT_EQ(mlkem_check_encapsulation_key(shifted), taken) << "coefficient " << index << " = " << value;
    }
  }
}

}  // namespace
}  // namespace zor::infra::vault_crypto
