// Writes each stream of the fixture asset table to FOLDER/<path>.br and
// prints "<path> <size>" per row, for the brotli peer to decode and compare.
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "src/app/assets.h"

const zor::app::AssetTable& fixture_web_assets();

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: embedded_assets_dump FOLDER\n");
    return 2;
  }
  for (const auto& row : fixture_web_assets().rows) {
    std::filesystem::path out = std::filesystem::path(argv[1]) / (std::string(row.path.substr(1)) + ".br");
    std::filesystem::create_directories(out.parent_path());
    std::ofstream file(out, std::ios::binary);
    file.write(reinterpret_cast<const char*>(row.brotli.data()), static_cast<std::streamsize>(row.brotli.size()));
    if (!file) return 1;
    std::printf("%.*s %zu\n", static_cast<int>(row.path.size()), row.path.data(), row.size);
  }
  return 0;
}
