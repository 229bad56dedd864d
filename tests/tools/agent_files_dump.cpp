// Writes what the device agent's file routes make of each input line, for
// the differential test against Python itself
// (tests/peers/check_agent_files.py). One command per line:
//   iso <16 hex digits>   iso_utc_time of the double with those bits
//   b64 <hex bytes>       py_b64decode of those bytes: "ok <hex>" or
//                         "error <the error's text>"
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <string>

#include "infra/device-agent/shared/error.h"
#include "infra/device-agent/shared/files.h"

namespace {

std::string from_hex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    unsigned value = 0;
    std::from_chars(hex.data() + i, hex.data() + i + 2, value, 16);
    out.push_back(static_cast<char>(value));
  }
  return out;
}

std::string to_hex(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (const char c : bytes) {
    out += kHex[static_cast<unsigned char>(c) >> 4];
    out += kHex[static_cast<unsigned char>(c) & 15];
  }
  return out;
}

}  // namespace

int main() {
  namespace shared = zor::infra::device_agent::shared;
  std::string line;
  while (std::getline(std::cin, line)) {
    const std::size_t space = line.find(' ');
    const std::string command = line.substr(0, space);
    const std::string argument = space == std::string::npos ? std::string() : line.substr(space + 1);
    if (command == "iso") {
      std::uint64_t bits = 0;
      std::from_chars(argument.data(), argument.data() + argument.size(), bits, 16);
      std::cout << shared::iso_utc_time(std::bit_cast<double>(bits)) << '\n';
    } else if (command == "b64") {
      const auto decoded = shared::py_b64decode(from_hex(argument));
      std::cout << (decoded ? "ok " + to_hex(*decoded) : "error " + shared::agent_error_text(decoded.error())) << '\n';
    } else {
      std::cout << "unknown\n";
    }
  }
  return 0;
}
