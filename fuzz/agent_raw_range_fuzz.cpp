// Feeds arbitrary Range values and queries to GET /files/raw's readers: the
// first eight bytes are the file's size, the rest is both the Range value
// and the query. Neither may crash, and a byte range must lie within the
// file (first <= last < size).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "infra/device-agent/server/raw_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace server = zor::infra::device_agent::server;
  std::uint64_t file_size = 0;
  if (size >= sizeof file_size) {
    std::memcpy(&file_size, data, sizeof file_size);
    data += sizeof file_size;
    size -= sizeof file_size;
  }
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const server::RawRange range = server::parse_byte_range(text, file_size);
  if (range.kind == server::RawRangeKind::byte_range && !(range.first <= range.last && range.last < file_size)) {
    std::abort();
  }
  const auto pairs = server::parse_query_pairs(text);
  std::size_t decoded = 0;
  for (const auto& [key, value] : pairs) decoded += key.size() + value.size();
  if (decoded > text.size()) std::abort();  // decoding never grows the text
  return 0;
}
