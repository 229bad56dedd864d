#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

#include "infra/vault-crypto/tests/wipe_watch.h"
#include "infra/vault-crypto/totp.h"

namespace zor::infra::vault_crypto {
namespace {

std::string code_at(const TotpParams& params, std::uint64_t now) { return std::string(totp_code(params, now).view()); }

TotpParams params_of(std::string_view secret, TotpAlgorithm algorithm, std::uint32_t digits, std::uint64_t period) {
  return TotpParams{SecretBytes(secret.begin(), secret.end()), algorithm, period, digits};
}

TEST(Totp, PublishedTable) {
  const auto sha1 = params_of("12345678901234567890", TotpAlgorithm::sha1, 8, 30);
  const auto sha256 = params_of("12345678901234567890123456789012", TotpAlgorithm::sha256, 8, 30);
  const auto sha512 = params_of("1234567890123456789012345678901234567890123456789012345678901234", TotpAlgorithm::sha512, 8, 30);
  struct Row {
    std::uint64_t time;
    std::string_view sha1, sha256, sha512;
  };
  for (const Row& row : {Row{59, "94287082", "46119246", "90693936"}, Row{1111111109, "07081804", "68084774", "25091201"},
                         Row{1111111111, "14050471", "67062674", "99943326"}, Row{1234567890, "89005924", "91819424", "93441116"},
                         Row{2000000000, "69279037", "90698825", "38618901"}, Row{20000000000, "65353130", "77737706", "47863826"}}) {
    EXPECT_EQ(code_at(sha1, row.time), row.sha1) << row.time;
    EXPECT_EQ(code_at(sha256, row.time), row.sha256) << row.time;
    EXPECT_EQ(code_at(sha512, row.time), row.sha512) << row.time;
  }
}

std::string oathtool(std::string_view algorithm, std::uint32_t digits, std::uint64_t period, std::uint64_t now,
                     const std::vector<std::uint8_t>& key) {
  std::string hex;
  char byte[3];
  for (const auto b : key) {
    std::snprintf(byte, sizeof byte, "%02x", b);
    hex += byte;
  }
  const std::string command = "oathtool --totp=" + std::string(algorithm) + " -d " + std::to_string(digits) + " -s " +
                              std::to_string(period) + "s -N @" + std::to_string(now) + " " + hex + " 2>&1";
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    ::pclose(pipe);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

TEST(Totp, AgreesWithOathtoolOnRandomSeeds) {
  const auto drawing = std::random_device{}();
  SCOPED_TRACE("drawing seed " + std::to_string(drawing));
  std::mt19937_64 rng(drawing);
  const std::vector<std::pair<TotpAlgorithm, std::string_view>> algorithms = {
      {TotpAlgorithm::sha1, "SHA1"}, {TotpAlgorithm::sha256, "SHA256"}, {TotpAlgorithm::sha512, "SHA512"}};
  for (int round = 0; round < 12; ++round) {
    const auto& [algorithm, name] = algorithms[round % 3];
    std::vector<std::uint8_t> key(10 + rng() % 119);
    for (auto& b : key) b = static_cast<std::uint8_t>(rng());
    const std::uint32_t digits = 6 + round % 3;
    const std::uint64_t period = round == 0 ? 1 : round == 1 ? 300 : 1 + rng() % 300;
    const std::uint64_t now = rng() % 4'000'000'000ull;
    const TotpParams params{SecretBytes(key.begin(), key.end()), algorithm, period, digits};
    EXPECT_EQ(code_at(params, now), oathtool(name, digits, period, now, key))
        << name << " digits " << digits << " period " << period << " at " << now;
  }
}

TEST(Totp, SixDigitCodesKeepTheirLeadingZeros) {
  // Scan for a moment whose 6-digit code is below 100000.
  const auto params = params_of("12345678901234567890", TotpAlgorithm::sha1, 6, 30);
  bool found = false;
  for (std::uint64_t step = 0; step < 1000 && !found; ++step) {
    const std::string code = code_at(params, step * 30);
    ASSERT_EQ(code.size(), 6u);
    if (code[0] == '0') {
      found = true;
      const std::vector<std::uint8_t> key(params.secret.begin(), params.secret.end());
      EXPECT_EQ(code, oathtool("SHA1", 6, 30, step * 30, key));
    }
  }
  EXPECT_TRUE(found);
}

std::string canonical_bytes(const std::optional<TotpParams>& params) {
  return params ? std::string(params->secret.begin(), params->secret.end()) : std::string("<none>");
}

TEST(Totp, SeedTable) {
  // "JBSWY3DPEHPK3PXP" is the 10 bytes "Hello!\xDE\xAD\xBE\xEF".
  const std::string hello = "Hello!\xDE\xAD\xBE\xEF";
  struct Case {
    std::string text;
    std::optional<std::string> secret;
    TotpAlgorithm algorithm = TotpAlgorithm::sha1;
    std::uint32_t digits = 6;
    std::uint64_t period = 30;
  };
  const std::vector<Case> cases = {
      {"otpauth://totp/Bank:ana?secret=JBSWY3DPEHPK3PXP&issuer=Bank", hello},
      {"OTPAUTH://TOTP/Bank?SECRET=JBSWY3DPEHPK3PXP&ALGORITHM=sha256&DIGITS=8&PERIOD=60", hello, TotpAlgorithm::sha256, 8, 60},
      {"otpauth://hotp/Bank?secret=JBSWY3DPEHPK3PXP", std::nullopt},
      {"otpauth://?secret=JBSWY3DPEHPK3PXP", std::nullopt},
      {"otpauth://totp?secret=JBSWY3DPEHPK3PXP", hello},
      {"otpauth://totp/x?secret=JBSWY3DPEHPK3PXP&digits=5", std::nullopt},
      {"otpauth://totp/x?secret=JBSWY3DPEHPK3PXP&digits=9", std::nullopt},
      {"otpauth://totp/x?secret=JBSWY3DPEHPK3PXP&digits=8", hello, TotpAlgorithm::sha1, 8},
      {"otpauth://totp/x?secret=JBSWY3DPEHPK3PXP&period=0", std::nullopt},
      {"otpauth://totp/x?secret=JBSWY3DPEHPK3PXP&period=301", std::nullopt},
      {"otpauth://totp/x?secret=JBSWY3DPEHPK3PXP&period=300", hello, TotpAlgorithm::sha1, 6, 300},
      {"otpauth://totp/x?secret=JBSWY3DPEHPK3PXP&digits=%2B8", hello, TotpAlgorithm::sha1, 8},
      {"otpauth://totp/x?secret=JBSWY3DPEHPK3PXP&digits=+8", std::nullopt},
      {"otpauth://totp/x?secret=JBSWY3DPEHPK3PXP&digits=99999999999", std::nullopt},
      {"otpauth://totp/x?secret=JBSWY3DPEHPK3PXP&algorithm=sha-512", hello, TotpAlgorithm::sha512},
      {"otpauth://totp/x?secret=JBSWY3DPEHPK3PXP&algorithm=md5", std::nullopt},
      {"otpauth://totp/x?secret=JBSWY3DPEHPK3PXP&issuer=%zz", std::nullopt},
      {"otpauth://totp/x?secret=JBSWY3DPEHPK3PXP&issuer=%4", hello},
      {"otpauth://totp/x?secret=JBSWY3DPEHPK3PXP&issuer=%FF", std::nullopt},
      {"otpauth://totp/x?secret=AAAAAAAAAAAAAAAA&secret=JBSWY3DPEHPK3PXP", hello},
      {"otpauth://totp/x?secret=JBSWY3DPEHPK3PXP&secret=1", std::nullopt},
      {"otpauth://totp/x?secret=JBSWY3DPEHPK3PXP#&digits=9", hello},
      {"otpauth://totp/x?secret=JBSWY3DP#EHPK3PXP", std::nullopt},  // cut to 8 symbols: 5 bytes
      {"otpauth://totp/x", std::nullopt},
      {"otpauth://totp/x?", std::nullopt},
      {"otpauth://totp/x?issuer=Bank", std::nullopt},
      {"otpauth://totp/x?&&noequals&secret=JBSWY3DPEHPK3PXP", hello},
      {"  \t\xE2\x80\x83otpauth://totp/x?secret=JBSWY3DPEHPK3PXP\xC2\xA0\n", hello},
      {"JBSWY3DPEHPK3PXP", hello},
      {"jbswy3dpehpk3pxp", hello},
      {"JBSW Y3DP-EHPK 3PXP", hello},
      {"JBSWY3DPEHPK3PXP======", hello},
      {"JBSWY3DP=EHPK3PXP", std::nullopt},
      {"JBSWY3DPEHPK3PX0", std::nullopt},
      {std::string(15, 'A'), std::nullopt},
      {std::string(16, 'A'), std::string(10, '\0')},
      {std::string(205, 'A'), std::string(128, '\0')},
      {std::string(206, 'A'), std::string(128, '\0')},
      {std::string(207, 'A'), std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto params = totp_parse_uri(c.text);
    EXPECT_EQ(canonical_bytes(params), c.secret.value_or("<none>")) << c.text;
    if (params && c.secret) {
      EXPECT_EQ(params->algorithm, c.algorithm) << c.text;
      EXPECT_EQ(params->digits, c.digits) << c.text;
      EXPECT_EQ(params->period, c.period) << c.text;
    }
  }
}

TEST(Totp, ParsingReleasesOnlyWipedBlocks) {
  testing::WipeWatch watch;
  for (const std::string_view text : {"otpauth://totp/x?secret=JBSWY3DPEHPK3PXPJBSWY3DPEHPK3PXP&secret=1",
                                      "otpauth://totp/x?secret=JBSWY3DPEHPK3PXPJBSWY3DPEHPK3PXP&period=0",
                                      "otpauth://totp/x?secret=JBSWY3DPEHPK3PXPJBSWY3DPEHPK3PXP"}) {
    const auto params = totp_parse_uri(text);
    if (params) { const auto code = totp_code(*params, 59); }
  }
  EXPECT_GT(watch.blocks(), 3u);
  EXPECT_EQ(watch.dirty(), 0u);
}

}  // namespace
}  // namespace zor::infra::vault_crypto
