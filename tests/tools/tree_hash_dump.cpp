// Writes the tree hash of a table of tree texts, one line per text: the
// hash in decimal, a space, and the text's bytes in hexadecimal. The peer
// test has Python hash the same bytes.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "driver/core/window_state/tree_hash.h"

namespace {

std::vector<std::string> texts() {
  std::vector<std::string> out = {
      "",
      "a",
      "- [0] Button \"OK\"\n",
      "1234567",    // with the 0xFF byte: exactly one block
      "12345678",   // one block and the 0xFF byte
      "123456789",
      "- [3] Button \"Zur\u00fcck\" [id=back]\n  - Text \"\u4e2d\u6587 \u2013 \U0001F600\"\n",
      std::string("nul\0inside", 10),
      "\xff\xfe not UTF-8 \xc3",
  };
  // Every length around the block boundaries.
  std::string growing;
  for (int length = 0; length <= 40; ++length) {
    out.push_back(growing);
    growing.push_back(static_cast<char>('a' + length % 26));
  }
  // A tree of about 100 kB.
  std::string tree;
  for (int row = 0; tree.size() < 100'000; ++row) {
    tree += std::string(2 * (row % 6), ' ') + "- [" + std::to_string(row) + "] ListItem \"entry " +
            std::to_string(row) + " \u00e9\u00e8\" [id=item" + std::to_string(row) + "]\n";
  }
  out.push_back(tree);
  return out;
}

}  // namespace

int main() {
  static const char kHex[] = "0123456789abcdef";
  for (const std::string& text : texts()) {
    std::string hex;
    hex.reserve(text.size() * 2);
    for (const char c : text) {
      const auto byte = static_cast<unsigned char>(c);
      hex.push_back(kHex[byte >> 4]);
      hex.push_back(kHex[byte & 0xF]);
    }
    std::printf("%llu %s\n",
                static_cast<unsigned long long>(zor::driver::core::window_state::tree_hash(text)), hex.c_str());
  }
  return 0;
}
