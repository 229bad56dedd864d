#include "common/sha256.h"

#include <gtest/gtest.h>

#include <vector>

namespace zor {
namespace {

// FIPS 180-4 example messages and their digests (NIST's published vectors).
TEST(Sha256, KnownAnswers) {
  const std::pair<std::string, const char*> cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& [message, digest] : cases) {
    EXPECT_EQ(sha256_hex(message), digest) << message.size() << " bytes";
    const std::vector<std::uint8_t> bytes(message.begin(), message.end());
    EXPECT_EQ(sha256_hex(std::span<const std::uint8_t>(bytes)), digest);
    EXPECT_EQ(hex_lower(sha256(message)), digest);
  }
}

TEST(Sha256, BytesAreHashedAsTheyAre) {
  // A zero byte and bytes above 0x7f are data like any other.
  EXPECT_EQ(sha256_hex(std::string_view("\0", 1)),
            "6e340b9cffb37a989ca544e6bb780a2c78901d3fb33738768511a30617afa01d");
  EXPECT_EQ(sha256_hex(std::string_view("\xff")), "a8100ae6aa1940d0b663bb31cd466142ebbdbd5187131b92d93818987832eb89");
}

TEST(Sha256, StreamingMatchesOneShotAtEverySplit) {
  std::string message;
  for (int i = 0; i < 200; ++i) {
    message.push_back(static_cast<char>(i * 7));
  }
  const std::string whole = sha256_hex(message);
  for (std::size_t split = 0; split <= message.size(); ++split) {
    Sha256Stream stream;
    stream.update(std::string_view(message).substr(0, split)).update(std::string_view(message).substr(split));
    ASSERT_EQ(stream.finish_hex(), whole) << split;
  }
}

TEST(Sha256, FinishStartsTheStreamOver) {
  Sha256Stream stream;
  stream.update("ab").update("c");
  EXPECT_EQ(stream.finish_hex(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(stream.finish_hex(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  stream.update("abc");
  Sha256Stream moved = std::move(stream);
  EXPECT_EQ(hex_lower(moved.finish()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Sha256, HexIsLowercaseHighNibbleFirst) {
  const std::uint8_t bytes[] = {0x00, 0x0f, 0xa0, 0xff};
  EXPECT_EQ(hex_lower(bytes), "000fa0ff");
  EXPECT_EQ(hex_lower({}), "");
}

}  // namespace
}  // namespace zor
