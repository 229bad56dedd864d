#pragma once

// GET /files/raw: the bytes of one file of the person's home folder, whole
// or one byte range, served by the router itself. The open task runs on the
// router's blocking pool (the owner's limits first, then the path, the
// open and the decision taken again on the real path of what it opened, the
// folder refusal and the size read through the handle, the range); the
// body is then streamed
// from the open file through a bounded channel by the same worker, or, for
// a text-like file while something from the vault is held, read whole (at
// most 32 MiB), redacted and sent at once.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "infra/device-agent/server/blocking_pool.h"
#include "infra/device-agent/server/router.h"
#include "infra/device-agent/shared/error.h"

namespace zor::infra::device_agent::shared {
struct AgentState;
class PathHost;
}  // namespace zor::infra::device_agent::shared

namespace zor::infra::device_agent::server {

// The pairs of a URL query in order: split at every "&", each part at its
// first "=", keys and values percent-decoded ("+" a space; a "%" not
// followed by two hex digits passes through), empty values kept.
std::vector<std::pair<std::string, std::string>> parse_query_pairs(std::string_view query);

enum class RawRangeKind : std::uint8_t { whole_file = 0, byte_range = 1, unsatisfiable = 2 };

struct RawRange {
  RawRangeKind kind = RawRangeKind::whole_file;
  std::uint64_t first = 0;
  std::uint64_t last = 0;

  friend bool operator==(const RawRange&, const RawRange&) = default;
};

// One "bytes=first-last" range of a Range value (surrounding white space
// trimmed), in signed 128-bit arithmetic with over-long numbers read as
// 2^127 - 1. Anything else (no value, lists, other units, signs) is the
// whole file; a well-formed range outside the file is unsatisfiable.
RawRange parse_byte_range(std::optional<std::string_view> value, std::uint64_t size);

// An open file of the agent's file access, closed with it.
class RawOpenFile {
 public:
  RawOpenFile() = default;
  RawOpenFile(const shared::PathHost* host, int handle) : host_(host), handle_(handle) {}
  RawOpenFile(RawOpenFile&& other) noexcept
      : host_(std::exchange(other.host_, nullptr)), handle_(std::exchange(other.handle_, -1)) {}
  RawOpenFile& operator=(RawOpenFile&& other) noexcept;
  ~RawOpenFile();
  RawOpenFile(const RawOpenFile&) = delete;
  RawOpenFile& operator=(const RawOpenFile&) = delete;
  int handle() const { return handle_; }
  const shared::PathHost* host() const { return host_; }

 private:
  void close();
  const shared::PathHost* host_ = nullptr;
  int handle_ = -1;
};

struct RawFileOpen {
  // Open for the whole file and for a range; none when unsatisfiable.
  std::optional<RawOpenFile> file;
  RawRange range;
  std::string path;
  std::string content_type;
  std::uint64_t size = 0;
};

std::expected<RawFileOpen, shared::AgentError> raw_file_open_task(std::string query, std::optional<std::string> range,
                                                                  const std::shared_ptr<shared::AgentState>& agent);

// The chunk size of a streamed body and the channel's room in chunks.
inline constexpr std::size_t kRawChunkBytes = 262'144;
inline constexpr std::size_t kRawChannelChunks = 4;
// The most of a text-like file read for redaction.
inline constexpr std::uint64_t kRawRedactedLimit = 33'554'432;

// Answers the request through the exchange; `query` is the target after its
// first "?". The work runs on `pool`.
void serve_raw_file(const std::shared_ptr<RequestExchange>& exchange, const std::shared_ptr<shared::AgentState>& agent,
                    std::string_view query, BlockingPool& pool);

}  // namespace zor::infra::device_agent::server
