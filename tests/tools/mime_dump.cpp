// Writes the media type the device agent gives each name, for the
// differential test against CPython's mimetypes
// (tests/peers/check_mime_types.py). The arguments are the media-type files
// to read; each input line is a name's UTF-8 bytes in hex, and each output
// line the media type's bytes in hex.
#include <iostream>
#include <string>
#include <vector>

#include "infra/device-agent/shared/mime.h"

namespace {

std::string from_hex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

std::string to_hex(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    out.push_back(kDigits[byte >> 4]);
    out.push_back(kDigits[byte & 15]);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace zor::infra::device_agent::shared;
  const std::vector<std::string> files(argv + 1, argv + argc);
  const MediaTypeTable table(host_paths(), files);
  std::string line;
  while (std::getline(std::cin, line)) {
    std::cout << to_hex(guess_mime_type(table, from_hex(line))) << '\n';
  }
  return 0;
}
