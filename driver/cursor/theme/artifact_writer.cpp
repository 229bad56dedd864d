#include <zstd.h>

#include "driver/cursor/theme/artifact.h"

namespace zor::driver::cursor {

std::string make_cursor_theme_artifact(const std::string& payload, const std::array<std::uint8_t, 32>& source_hash,
                                       int level) {
  std::string out("ZORTHEM3");
  out.push_back(3);
  out.push_back(0);
  const auto length = static_cast<std::uint32_t>(payload.size());
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((length >> (8 * i)) & 0xFF));
  out.append(reinterpret_cast<const char*>(source_hash.data()), source_hash.size());
  const std::size_t bound = ZSTD_compressBound(payload.size());
  const std::size_t header = out.size();
  out.resize(header + bound);
  const std::size_t written = ZSTD_compress(out.data() + header, bound, payload.data(), payload.size(), level);
  if (ZSTD_isError(written)) return {};
  out.resize(header + written);
  return out;
}

}  // namespace zor::driver::cursor
