#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "infra/vault-crypto/base64url.h"
#include "infra/vault-crypto/keccak.h"
#include "infra/vault-crypto/mlkem768.h"
#include "infra/vault-crypto/os_random.h"
#include "infra/vault-crypto/tests/wipe_watch.h"
#include "platform/sim/desktop.h"
#include "platform/sim/faults.h"

namespace zor::infra::vault_crypto {
namespace {

using platform::sim::Call;
using platform::sim::FaultAction;
using platform::sim::FaultRule;
using platform::sim::SimDesktop;

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

TEST(Base64url, StrictDecodingTable) {
  struct Case {
    std::string_view text;
    std::optional<std::vector<std::uint8_t>> bytes;
  };
  const std::vector<Case> cases = {
      {"", std::vector<std::uint8_t>{}},
      {"AA", std::vector<std::uint8_t>{0x00}},
      {"AB", std::nullopt},    // leftover bits set
      {"A", std::nullopt},     // a final group of one character
      {"AA==", std::nullopt},  // padding
      {"+/", std::nullopt},
      {"-_", std::nullopt},    // 0xFB then leftover bits 1111
      {"-_8", std::vector<std::uint8_t>{0xFB, 0xFF}},
      {"AA A", std::nullopt},
      {"AA\n", std::nullopt},
      {"Zm9vYmFy", bytes_of("foobar")},
      {"Zm9vYg", bytes_of("foob")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base64url_decode(c.text), c.bytes) << "'" << c.text << "'";
  }
}

TEST(Base64url, EncodesWithoutPaddingAndRoundTrips) {
  EXPECT_EQ(base64url_encode(bytes_of("")), "");
  EXPECT_EQ(base64url_encode(bytes_of("f")), "Zg");
  EXPECT_EQ(base64url_encode(bytes_of("fo")), "Zm8");
  EXPECT_EQ(base64url_encode(std::vector<std::uint8_t>{0xFB, 0xFF}), "-_8");
  std::mt19937 rng(7);
  for (std::size_t n = 0; n < 70; ++n) {
    std::vector<std::uint8_t> b(n);
    for (auto& x : b) x = static_cast<std::uint8_t>(rng());
    EXPECT_EQ(base64url_decode(base64url_encode(b)), b) << n;
  }
}

std::vector<std::uint8_t> openssl_digest(const EVP_MD* md, std::span<const std::uint8_t> in, std::size_t out_size) {
  std::vector<std::uint8_t> out(out_size);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, md, nullptr);
  EVP_DigestUpdate(ctx, in.data(), in.size());
  if (EVP_MD_get_flags(md) & EVP_MD_FLAG_XOF) {
    EVP_DigestFinalXOF(ctx, out.data(), out.size());
  } else {
    unsigned int size = 0;
    EVP_DigestFinal_ex(ctx, out.data(), &size);
  }
  EVP_MD_CTX_free(ctx);
  return out;
}

TEST(Keccak, AgreesWithOpenSslAroundTheRateBoundaries) {
  std::mt19937 rng(11);
  for (const std::size_t n : {0, 71, 72, 73, 135, 136, 137, 167, 168, 169, 5000}) {
    std::vector<std::uint8_t> in(n);
    for (auto& x : in) x = static_cast<std::uint8_t>(rng());
    const auto a256 = sha3_256(in);
    const auto a512 = sha3_512(in);
    EXPECT_EQ(std::vector<std::uint8_t>(a256.begin(), a256.end()), openssl_digest(EVP_sha3_256(), in, 32)) << n;
    EXPECT_EQ(std::vector<std::uint8_t>(a512.begin(), a512.end()), openssl_digest(EVP_sha3_512(), in, 64)) << n;
    std::vector<std::uint8_t> s128(600), s256(600);
    shake128(in, s128);
    shake256(in, s256);
    EXPECT_EQ(s128, openssl_digest(EVP_shake128(), in, 600)) << n;
    EXPECT_EQ(s256, openssl_digest(EVP_shake256(), in, 600)) << n;
  }
}

TEST(Keccak, ShakeSqueezedInPiecesEqualsOneLongSqueeze) {
  const auto in = bytes_of("piecewise");
  std::vector<std::uint8_t> whole(1 + 167 + 3 + 168 + 200 + 133);
  shake128(in, whole);
  Shake128 sponge;
  sponge.absorb(std::span(in).subspan(0, 3));
  sponge.absorb(std::span(in).subspan(3));
  std::vector<std::uint8_t> pieces;
  for (const std::size_t step : {1, 167, 3, 168, 200, 133}) {
    std::vector<std::uint8_t> part(step);
    sponge.squeeze(part);
    pieces.insert(pieces.end(), part.begin(), part.end());
  }
  EXPECT_EQ(pieces, whole);
}

// The four-state permutation (the vector path where this processor has
// AVX2, and the path without vectors) equals four single ones, on states
// drawn at random and permuted several times over.
TEST(Keccak, FourStatesAtOnceEqualFourSingleOnes) {
  std::mt19937_64 rng(5);
  KeccakStates4 four;
  for (auto& lane : four) lane = rng();
  KeccakStates4 portable = four;
  std::array<std::array<std::uint64_t, 25>, 4> single;
  for (std::size_t k = 0; k < 4; ++k) {
    for (std::size_t i = 0; i < 25; ++i) single[k][i] = four[4 * i + k];
  }
  for (int round = 0; round < 3; ++round) {
    keccak_f1600_x4(four);
    detail::keccak_f1600_x4_portable(portable);
    for (auto& state : single) keccak_f1600(state);
    for (std::size_t k = 0; k < 4; ++k) {
      for (std::size_t i = 0; i < 25; ++i) {
        ASSERT_EQ(four[4 * i + k], single[k][i]) << "state " << k << " lane " << i << " round " << round;
        ASSERT_EQ(portable[4 * i + k], single[k][i]) << "state " << k << " lane " << i << " round " << round;
      }
    }
  }
  if (!keccak_f1600_x4_vectorised()) GTEST_SKIP() << "no AVX2 here: only the path without vectors was compared";
}

TEST(MlkemCompress, EqualsTheRoundedQuotientForEveryInput) {
  for (int d = 1; d <= 11; ++d) {
    for (std::uint32_t x = 0; x < 3329; ++x) {
      const std::uint32_t expected = ((x << d) + 1664) / 3329 % (1u << d);
      ASSERT_EQ(mlkem_compress(static_cast<std::uint16_t>(x), d), expected) << "x=" << x << " d=" << d;
    }
  }
}

TEST(OsRandom, FallsBackAndReportsTheFirstStatusWhenBothFail) {
  SimDesktop desktop;
  auto& random = desktop.random();
  {
    std::vector<std::uint8_t> a(64), b(64);
    ASSERT_TRUE(os_random(random, a));
    ASSERT_TRUE(os_random(random, b));
    EXPECT_NE(a, b);
  }
  const auto first = desktop.faults().add(
      FaultRule{Call::system_preferred_rng, std::nullopt, std::nullopt, FaultAction::fail(platform::nt_status::no_memory)});
  std::vector<std::uint8_t> drawn(32, 0);
  ASSERT_TRUE(os_random(random, drawn));
  EXPECT_NE(drawn, std::vector<std::uint8_t>(32, 0)) << "the fallback's bytes are used";
  EXPECT_EQ(desktop.faults().hits(first), 1u);

  desktop.faults().add(FaultRule{Call::rtl_gen_random, std::nullopt, std::nullopt, FaultAction::fail(31)});
  std::vector<std::uint8_t> failed(32, 0xAA);
  const auto refused = os_random(random, failed);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "no randomness: {Not Enough Quota}\r\nNot enough virtual memory or paging file quota is available to "
            "complete the specified operation.");
  EXPECT_EQ(failed, std::vector<std::uint8_t>(32, 0)) << "what was drawn is wiped";

  desktop.faults().clear();
  desktop.faults().add(FaultRule{Call::system_preferred_rng, std::nullopt, std::nullopt, FaultAction::fail(0xC0123456u)});
  desktop.faults().add(FaultRule{Call::rtl_gen_random, std::nullopt, std::nullopt, FaultAction::fail(31)});
  EXPECT_EQ(os_random(random, failed).error(), "no randomness: 0xC0123456");
}

TEST(OsRandom, AWarningStatusIsNotAFailure) {
  SimDesktop desktop;
  // 0x80000005 (STATUS_BUFFER_OVERFLOW) has warning severity: the bytes stand.
  desktop.faults().add(FaultRule{Call::system_preferred_rng, std::nullopt, std::nullopt, FaultAction::fail(0x80000005u)});
  const auto fallback = desktop.faults().add(FaultRule{Call::rtl_gen_random, std::nullopt, std::nullopt, FaultAction::fail(31)});
  std::vector<std::uint8_t> drawn(8);
  EXPECT_TRUE(os_random(desktop.random(), drawn));
  EXPECT_EQ(desktop.faults().hits(fallback), 0u);
}

TEST(SecretBytes, GrowthAndReleaseHandBackOnlyWipedBlocks) {
  testing::WipeWatch watch;
  {
    SecretBytes secret;
    for (int i = 0; i < 1000; ++i) secret.push_back(static_cast<std::uint8_t>(i | 1));
    SecretText text("a secret that is longer than any small buffer");
    text.append(" and more");
    SecretText moved = std::move(text);
    EXPECT_EQ(moved.view(), "a secret that is longer than any small buffer and more");
  }
  EXPECT_GE(watch.blocks(), 5u);  // several growth steps, then the final blocks
  EXPECT_EQ(watch.dirty(), 0u);
}

}  // namespace
}  // namespace zor::infra::vault_crypto
