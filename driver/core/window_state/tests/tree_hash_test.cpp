#include "driver/core/window_state/tree_hash.h"

#include <gtest/gtest.h>

#include <string>

namespace zor::driver::core::window_state {
namespace {

// Values Python computes with hash randomisation off
// (`hash(text + b"\xff") & (2**64 - 1)`); the peer test checks a larger
// table against Python itself.
TEST(TreeHash, MatchesPythonsByteHash) {
  struct Case {
    std::string text;
    std::uint64_t hash;
  };
  const Case cases[] = {
      {"", 3476900567878811119u},
      {"abc", 17224545590736200989u},
      {"1234567", 13377084036623622212u},  // with the 0xFF byte: one whole block
      {"12345678", 4669193037608055501u},
      {"123456789", 16427204678089849113u},
      {"- [0] Button \"Zur\u00fcck\" \u2013 \u4e2d\u6587 \U0001F600", 16410641400742168596u},
      {"- [0] Button \"OK\"\n", 17628670734580527606u},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tree_hash(c.text), c.hash) << c.text;
    EXPECT_EQ(siphash13(c.text + "\xff"), c.hash) << c.text;
  }
  EXPECT_EQ(siphash13("abc"), 13851880170939887858u);
}

}  // namespace
}  // namespace zor::driver::core::window_state
