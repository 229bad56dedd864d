// Reply frames of a perception worker: the bytes after the request as the
// driver's frame reader meets them (length, payload, reply record), then the
// reply checks and the health rule on whatever was read. Nothing may crash
// or read past the frame, and a frame longer than the limit is never read.

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <string>

#include "driver/core/perception/worker/protocol.h"

namespace {

using namespace zor::driver::core::perception;

// The input in pieces of at most `chunk` bytes, then the end of the stream.
struct Source final : ByteSource {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  std::size_t chunk = 1;
  std::size_t at = 0;
  std::expected<std::size_t, std::string> read_some(std::span<std::byte> into) override {
    const std::size_t n = std::min({into.size(), chunk, size - at});
    std::memcpy(into.data(), data + at, n);
    at += n;
    return n;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // The first byte picks the read size and the frame limit.
  const std::size_t chunk = 1 + (data[0] & 0x0F) * 97;
  const std::uint64_t limit = (data[0] & 0x80) != 0 ? 64 : 1 << 16;
  Source source;
  source.data = data + 1;
  source.size = size - 1;
  source.chunk = chunk;
  auto reply = read_frame(source, limit);
  if (source.at > 4 + limit) __builtin_trap();
  if (!reply) return 0;
  const std::optional<std::string> id = reply->request_id;
  auto result = check_worker_response(std::move(*reply), id.value_or("health-x"));
  if (result) {
    (void)check_health_result(*result, VerifiedExtensionIdentity{"zor-perception", "1.0.0"});
  }
  return 0;
}
