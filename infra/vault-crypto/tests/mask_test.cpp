#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "infra/vault-crypto/mask.h"
#include "platform/sim/desktop.h"

namespace zor::infra::vault_crypto {
namespace {

struct Held {
  std::string name, value;
};

std::string masked(const std::vector<Held>& held, std::string_view text) {
  platform::sim::SimDesktop desktop;
  auto mask = vault_mask_new(desktop.random());
  EXPECT_TRUE(mask);
  for (const auto& h : held) vault_mask_add(*mask, h.name, h.value);
  return vault_mask_text(*mask, text);
}

TEST(VaultMask, Table) {
  struct Case {
    std::vector<Held> held;
    std::string text, expected;
  };
  const std::vector<Case> cases = {
      {{}, "nothing held: s3cret", "nothing held: s3cret"},
      {{{"pin", "12"}}, "pin 12 here", "pin 12 here"},
      {{{"pin", "123"}}, "pin 123 here 123", "pin {{pin}} here {{pin}}"},
      {{{"word", "\xC3\xA9\xC3\xA9\xC3\xA9"}}, "x\xC3\xA9\xC3\xA9\xC3\xA9y", "x{{word}}y"},
      {{{"word", "\xC3\xA9\xC3\xA9"}}, "x\xC3\xA9\xC3\xA9y", "x\xC3\xA9\xC3\xA9y"},
      {{{"short", "secret"}, {"long", "secret-sauce"}}, "the secret-sauce and the secret", "the {{long}} and the {{short}}"},
      {{{"card", "4111111111111111"}}, "card: 4111 1111-1111 1111.", "card: {{card}}."},
      {{{"card", "4111111111111111"}}, "n4111 1111 1111 1111x", "n{{card}}x"},
      {{{"code", "ab-cd"}}, "ab-cd and abcd and ab cd", "{{code}} and abcd and ab cd"},
      {{{"code", "ab-cd-e"}}, "ab cd e", "ab cd e"},  // 5 letters and digits: verbatim only
      {{{"pw", "Secret"}}, "secret Secret SECRET", "secret {{pw}} SECRET"},
      {{{"first", "same-value"}, {"second", "same-value"}}, "a same-value b", "a {{first}} b"},
      {{{"pw", "aaa"}}, "aaaaaaa", "{{pw}}{{pw}}a"},
      {{{"a", "abcdef"}, {"b", "defghi"}}, "abcdefghi", "{{a}}ghi"},
      // The second pass reads the text after the first splice: a
      // placeholder's own letters never start a match.
      {{{"user", "ana-maria"}, {"pw", "anamaria99"}}, "ana-maria anamaria99 ana maria 99", "{{user}} {{pw}} {{pw}}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(masked(c.held, c.text), c.expected) << c.text;
  }
}

TEST(VaultMask, AForgedFingerprintWithoutTheTagIsNotMasked) {
  platform::sim::SimDesktop desktop;
  auto mask = *vault_mask_new(desktop.random());
  const std::string value = "hunter2";
  vault_mask_push(mask, "real", std::span(reinterpret_cast<const std::uint8_t*>(value.data()), value.size()), 0);
  // An entry whose fingerprint is that of "decoy12" but whose tag is of
  // other bytes.
  const std::string decoy = "decoy12";
  const std::string other = "another";
  vault_mask_push(mask, "forged", std::span(reinterpret_cast<const std::uint8_t*>(other.data()), other.size()), 0);
  mask.entries.back().fingerprint =
      vault_fingerprint(mask.base, std::span(reinterpret_cast<const std::uint8_t*>(decoy.data()), decoy.size()));
  EXPECT_EQ(vault_mask_text(mask, "decoy12 hunter2"), "decoy12 {{real}}");
}

TEST(VaultMask, TheFingerprintIsThePolynomialModuloTheMersennePrime) {
  // With base 256 the fingerprint of a short string is its big-endian value.
  const std::vector<std::uint8_t> abc = {'a', 'b', 'c'};
  EXPECT_EQ(vault_fingerprint(256, abc), 0x616263u);
  // Eight bytes of 0xFF with base 2^61 − 258: reduced at every step; the
  // result computed with Python's integers.
  const std::vector<std::uint8_t> ff(8, 0xFF);
  EXPECT_EQ(vault_fingerprint(kFingerprintModulus - 257, ff), 1942731501922157559ull);
  // A fresh base lies in [256, 2^61 − 258].
  platform::sim::SimDesktop desktop;
  auto mask = *vault_mask_new(desktop.random());
  EXPECT_GE(mask.base, 256u);
  EXPECT_LE(mask.base, kFingerprintModulus - 258);
}

TEST(VaultMask, AlnumProjectionKeepsOffsets) {
  const auto p = alnum_projection("a-\xC3\xA9 9Z");
  EXPECT_EQ(p.bytes, "a9Z");
  EXPECT_EQ(p.offsets, (std::vector<std::size_t>{0, 5, 6}));
}

}  // namespace
}  // namespace zor::infra::vault_crypto
