#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <random>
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
  if (!mask) return "(no mask)";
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

// The masking rules with the values themselves in hand: lengths longest
// first; at each length windows left to right, the first held value of
// that length equal to the window (in list order) taking it unless it
// overlaps an earlier match, the scan jumping past a match; then the same
// over the letters and digits of the first pass's result, a span widened
// to the text from its first to its last kept byte.
struct ModelEntry {
  std::string name, bytes;
};

std::vector<MaskMatch> model_find(const std::vector<ModelEntry>& entries, std::string_view text) {
  std::vector<std::size_t> lengths;
  for (const auto& e : entries) {
    if (!e.bytes.empty() && e.bytes.size() <= text.size()) lengths.push_back(e.bytes.size());
  }
  std::sort(lengths.begin(), lengths.end(), std::greater<>());
  lengths.erase(std::unique(lengths.begin(), lengths.end()), lengths.end());
  std::vector<MaskMatch> matches;
  std::vector<bool> covered(text.size());  // by a match of a longer length
  for (const std::size_t L : lengths) {
    std::vector<MaskMatch> found;
    for (std::size_t s = 0; s + L <= text.size();) {
      const bool overlaps = std::any_of(covered.begin() + s, covered.begin() + s + L, [](bool c) { return c; });
      const auto equal = std::find_if(entries.begin(), entries.end(), [&](const ModelEntry& e) {
        return e.bytes.size() == L && text.substr(s, L) == e.bytes;
      });
      if (!overlaps && equal != entries.end()) {
        found.push_back(MaskMatch{s, s + L, equal->name});
        s += L;
      } else {
        ++s;
      }
    }
    for (const auto& m : found) std::fill(covered.begin() + m.start, covered.begin() + m.end, true);
    matches.insert(matches.end(), found.begin(), found.end());
  }
  std::sort(matches.begin(), matches.end(), [](const MaskMatch& a, const MaskMatch& b) { return a.start < b.start; });
  return matches;
}

std::string model_mask(const std::vector<Held>& held, std::string_view text) {
  std::vector<ModelEntry> verbatim, alnum;
  for (const auto& h : held) {
    std::size_t points = 0;
    for (const char c : h.value) points += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    if (points < 3) continue;
    verbatim.push_back({h.name, h.value});
    std::string kept;
    for (const char c : h.value) {
      if (std::isalnum(static_cast<unsigned char>(c)) != 0) kept += c;
    }
    if (kept.size() >= 6) alnum.push_back({h.name, kept});
  }
  const std::string first = vault_mask_splice(text, model_find(verbatim, text));
  std::string projected;
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < first.size(); ++i) {
    if (std::isalnum(static_cast<unsigned char>(first[i])) != 0) {
      projected += first[i];
      offsets.push_back(i);
    }
  }
  auto matches = model_find(alnum, projected);
  for (auto& m : matches) {
    m.start = offsets[m.start];
    m.end = offsets[m.end - 1] + 1;
  }
  return vault_mask_splice(first, matches);
}

// Random texts over a small alphabet, so held values occur often, overlap
// and run into one another: texts across several scan blocks, values from
// 3 to 40 bytes (some longer than a short text), and one text where a
// value occurs more often than the agreements a length keeps before it is
// scanned on its own.
TEST(VaultMask, AgreesWithTheRulesOnRandomTexts) {
  std::mt19937 rng(20261219);
  const std::string alphabet = "ab1- ";
  const auto draw = [&](std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += alphabet[rng() % alphabet.size()];
    return out;
  };
  for (int round = 0; round < 24; ++round) {
    std::vector<Held> held;
    const int count = 1 + static_cast<int>(rng() % 8);
    // Mostly short values, which occur several times in a text; a few
    // long ones, which rarely do.
    for (int k = 0; k < count; ++k) {
      held.push_back({"v" + std::to_string(k), draw(k % 4 == 3 ? 12 + rng() % 29 : 3 + rng() % 9)});
    }
    const std::size_t size = round % 4 == 0 ? rng() % 40 : 1000 + rng() % 4000;
    const std::string text = draw(size);
    EXPECT_EQ(masked(held, text), model_mask(held, text)) << "round " << round;
  }
  std::string repeated;
  while (repeated.size() < 30000) repeated += "abab1 ";
  const std::vector<Held> dense = {{"often", "ab1"}, {"split", "b-1-a-b-1-a"}, {"long", "1 abab1 ab"}};
  EXPECT_EQ(masked(dense, repeated), model_mask(dense, repeated));
}

// Values of 8 bytes or more are found through their heads; an entry
// without one (made by hand) is scanned at its own length, and a length
// holding both kinds finds each of them, as the rules say.
TEST(VaultMask, EntriesWithAndWithoutHeadsAgreeWithTheRules) {
  std::mt19937 rng(1912);
  const std::string alphabet = "ab1- ";
  const auto draw = [&](std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += alphabet[rng() % alphabet.size()];
    return out;
  };
  for (int round = 0; round < 12; ++round) {
    std::vector<Held> held;
    for (int k = 0; k < 6; ++k) held.push_back({"v" + std::to_string(k), draw(8 + rng() % 3)});
    std::string text = draw(3000 + rng() % 3000);
    // Each value once more, where it may also run into others.
    for (const auto& h : held) text.replace(rng() % (text.size() - h.value.size()), h.value.size(), h.value);
    platform::sim::SimDesktop desktop;
    auto mask = *vault_mask_new(desktop.random());
    for (const auto& h : held) vault_mask_add(mask, h.name, h.value);
    for (std::size_t i = 0; i < mask.entries.size(); ++i) {
      EXPECT_EQ(mask.entries[i].head.has_value(), mask.entries[i].length >= kMaskHeadLength);
      if (round % 2 == 1 && i % 3 == 0) mask.entries[i].head.reset();
    }
    EXPECT_EQ(vault_mask_text(mask, text), model_mask(held, text)) << "round " << round;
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
