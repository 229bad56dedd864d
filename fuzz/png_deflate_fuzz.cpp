// Feeds arbitrary bytes to our PNG deflate: the first two bytes choose the
// row stride and the size of the pieces fed, the rest is the data. zlib's
// inflate must give the data back byte for byte. Any crash, sanitizer
// report or stream zlib refuses is a failure.
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "lib/image/png_deflate.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t stride = std::size_t{data[0]} * 97 + 1;  // 1 to 24,736 bytes
  const std::size_t piece = std::size_t{data[1]} * 61 + 1;
  data += 2;
  size -= 2;
  zor::image::RowDeflater deflater(stride);
  std::vector<std::uint8_t> stream;
  std::size_t at = 0;
  do {
    const std::size_t n = std::min(piece, size - at);
    deflater.feed(data + at, n, at + n == size, stream);
    at += n;
  } while (at < size);
  std::vector<std::uint8_t> back(size + 1);
  uLongf back_size = back.size();
  if (uncompress(back.data(), &back_size, stream.data(), stream.size()) != Z_OK) std::abort();
  if (back_size != size || (size != 0 && std::memcmp(back.data(), data, size) != 0)) std::abort();
  return 0;
}
