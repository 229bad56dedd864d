// Reads labels, one per line as hex bytes, and writes each one's palette
// index on its own line, for the Python peer.

#include <cstdio>
#include <iostream>
#include <string>

#include "driver/cursor/render/accent.h"

int main() {
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.size() % 2 != 0) return 2;
    std::string label;
    for (std::size_t i = 0; i < line.size(); i += 2) {
      label.push_back(static_cast<char>(std::stoi(line.substr(i, 2), nullptr, 16)));
    }
    std::cout << zor::driver::cursor::cursor_palette_index(label) << "\n";
  }
  return 0;
}
