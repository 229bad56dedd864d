#pragma once

// The web front end built into the program: one row per file of the built
// front-end folder, each the file's path from "/" and its bytes as one
// brotli stream, with the decompressed size. The table is generated at build
// time by `embed_assets` and is constant data of the executable.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace zor::app {

struct AssetRow {
  std::string_view path;               // begins with "/"
  std::span<const std::uint8_t> brotli;  // one brotli stream
  std::size_t size;                    // bytes once decompressed
};

// The rows, sorted by path (bytewise); a lookup is exact over the whole path.
struct AssetTable {
  std::span<const AssetRow> rows;
  const AssetRow* find(std::string_view path) const;
};

}  // namespace zor::app
