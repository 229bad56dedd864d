#include "infra/device-agent/server/raw_file.h"

#include <cerrno>
#include <mutex>
#include <system_error>

#include "common/int128.h"
#include "infra/device-agent/server/body_channel.h"
#include "infra/device-agent/shared/agent_state.h"
#include "infra/device-agent/shared/limits.h"
#include "infra/device-agent/shared/mime.h"
#include "infra/device-agent/shared/pathx.h"
#include "infra/device-agent/shared/py_json.h"
#include "infra/device-agent/shared/vault_state.h"

namespace zor::infra::device_agent::server {

namespace {

using shared::AgentError;
constexpr Int128 kInt128Max = static_cast<Int128>((static_cast<UInt128>(1) << 127) - 1);

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

bool all_digits(std::string_view text) {
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

Int128 read_decimal(std::string_view digits) {
  Int128 value = 0;
  for (const char c : digits) {
    const int digit = c - '0';
    if (value > (kInt128Max - digit) / 10) return kInt128Max;
    value = value * 10 + digit;
  }
  return value;
}

bool range_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The content-type value as it may go out in a header.
std::string header_content_type(const std::string& type) {
  for (const char c : type) {
    const auto byte = static_cast<unsigned char>(c);
    if (!(byte == '\t' || (byte >= 32 && byte != 127))) return "application/octet-stream";
  }
  return type;
}

std::optional<std::string> range_header(const HttpRequest& request) {
  for (const HttpHeader& header : request.headers) {
    if (header.name.size() != 5) continue;
    bool named = true;
    for (std::size_t i = 0; i < 5; ++i) {
      const char c = header.name[i];
      named = named && (c | 0x20) == "range"[i];
    }
    if (!named) continue;
    for (const char c : header.value) {
      const auto byte = static_cast<unsigned char>(c);
      if (!(byte == '\t' || (byte >= 32 && byte <= 126))) return std::nullopt;
    }
    return header.value;
  }
  return std::nullopt;
}

std::string content_range(std::uint64_t first, std::uint64_t last, std::optional<std::uint64_t> size) {
  return "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
         (size ? std::to_string(*size) : std::string("*"));
}

// At most `length` bytes from `first`; a broken pipe counts as the end.
std::expected<std::string, std::error_code> read_range(const RawOpenFile& file, std::uint64_t first,
                                                       std::uint64_t length) {
  if (auto placed = file.host()->seek_to(file.handle(), first); !placed) return std::unexpected(placed.error());
  std::string bytes;
  bytes.resize(static_cast<std::size_t>(length));
  std::size_t have = 0;
  while (have < bytes.size()) {
    const auto read = file.host()->read_into(file.handle(), bytes.data() + have, bytes.size() - have);
    if (!read) {
      if (read.error() == std::errc::broken_pipe) break;
      return std::unexpected(read.error());
    }
    if (*read == 0) break;
    have += *read;
  }
  bytes.resize(have);
  return bytes;
}

// Feeds the body from the file until the range is sent, the file ends, a
// read fails (the body then ends short) or the receiver is gone.
void stream_range(RawOpenFile file, BodySender sender, std::uint64_t first, std::uint64_t length) {
  if (!file.host()->seek_to(file.handle(), first)) return;  // ends the body short
  std::string buffer(kRawChunkBytes, '\0');
  std::uint64_t remaining = length;
  while (remaining > 0) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, kRawChunkBytes));
    const auto read = file.host()->read_into(file.handle(), buffer.data(), want);
    if (!read) {
      if (read.error() == std::errc::broken_pipe) break;
      // The body ends before its declared length: the peer sees it cut.
      return;
    }
    if (*read == 0) break;
    if (!sender.send(buffer.substr(0, *read))) return;
    remaining -= *read;
  }
  sender.close();
}

// Whether a held item has marked values (pruned first); the vault lock is
// held for this only.
bool raw_values_held(shared::AgentState& agent) {
  const auto now = shared::vault_instant(agent.clock->now());
  std::lock_guard lock(agent.vault.lock);
  return shared::vault_values_held(agent.vault.state, now);
}

// The bytes with every held value replaced by its placeholder, under the
// vault lock.
std::string raw_masked_bytes(shared::AgentState& agent, std::string_view bytes) {
  std::lock_guard lock(agent.vault.lock);
  return shared::vault_mask_bytes(agent.vault.state, bytes);
}

// An error answer, its message masked while values are held (a refused
// path is repeated in it).
HttpResponse raw_error_response(shared::AgentState& agent, const AgentError& error) {
  const auto now = shared::vault_instant(agent.clock->now());
  std::lock_guard lock(agent.vault.lock);
  if (!shared::vault_values_held(agent.vault.state, now)) {
    return shared::agent_error_response(error);
  }
  return shared::agent_error_response(shared::vault_mask_error(agent.vault.state, error));
}

}  // namespace

RawOpenFile& RawOpenFile::operator=(RawOpenFile&& other) noexcept {
  if (this != &other) {
    close();
    host_ = std::exchange(other.host_, nullptr);
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

RawOpenFile::~RawOpenFile() { close(); }

void RawOpenFile::close() {
  if (host_ != nullptr && handle_ >= 0) host_->close_file(handle_);
  host_ = nullptr;
  handle_ = -1;
}

std::vector<std::pair<std::string, std::string>> parse_query_pairs(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::size_t start = 0;
  while (true) {
    const std::size_t amp = query.find('&', start);
    const std::string_view part = query.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    const std::size_t equals = part.find('=');
    if (equals == std::string_view::npos) {
      pairs.emplace_back(percent_decode(part), std::string());
    } else {
      pairs.emplace_back(percent_decode(part.substr(0, equals)), percent_decode(part.substr(equals + 1)));
    }
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
  return pairs;
}

RawRange parse_byte_range(std::optional<std::string_view> value, std::uint64_t size) {
  if (!value) return {};
  std::string_view text = *value;
  while (!text.empty() && range_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && range_space(text.back())) text.remove_suffix(1);
  if (!text.starts_with("bytes=")) return {};
  text.remove_prefix(6);
  const std::size_t dash = text.find('-');
  if (dash == std::string_view::npos) return {};
  const std::string_view start = text.substr(0, dash);
  const std::string_view end = text.substr(dash + 1);
  if (!all_digits(start) || !all_digits(end)) return {};
  const Int128 length = static_cast<Int128>(size);
  Int128 first = 0;
  Int128 last = 0;
  if (start.empty()) {
    if (end.empty()) return {};
    const Int128 suffix = read_decimal(end);
    first = length - suffix > 0 ? length - suffix : 0;
    last = length - 1;
  } else {
    first = read_decimal(start);
    last = end.empty() ? length - 1 : std::min(read_decimal(end), length - 1);
  }
  if (last >= first && first >= 0) {
    return {.kind = RawRangeKind::byte_range, .first = static_cast<std::uint64_t>(first),
            .last = static_cast<std::uint64_t>(last)};
  }
  return {.kind = RawRangeKind::unsatisfiable, .first = 0, .last = 0};
}

std::expected<RawFileOpen, AgentError> raw_file_open_task(std::string query, std::optional<std::string> range,
                                                          const std::shared_ptr<shared::AgentState>& agent) {
  std::optional<std::string> argument;
  for (auto& [key, value] : parse_query_pairs(query)) {
    if (key == "path") {
      argument = std::move(value);
      break;
    }
  }
  // The owner's limits before anything touches the file system.
  const Json body{{"path", argument ? Json(*argument) : Json(nullptr)}};
  if (auto allowed = shared::limits_check_folders(shared::owner_limits_snapshot(*agent), *agent, 9, body); !allowed) {
    return std::unexpected(std::move(allowed.error()));
  }
  const shared::PathHost& host = *agent->paths;
  auto resolved = shared::pathx_resolve_in_home(host, agent->home_resolved, argument);
  if (!resolved) return std::unexpected(std::move(resolved.error()));
  // The file opened, decided on its real path (the home folder, then the
  // owner's folders), and described through its handle.
  auto handle = host.open_for_reading(*resolved);
  if (!handle) return std::unexpected(shared::py_error_from_io(handle.error(), *resolved));
  RawOpenFile file(&host, *handle);
  auto real = host.real_path_of(*handle);
  if (!real) return std::unexpected(shared::py_error_from_io(real.error(), *resolved));
  if (!shared::path_inside_folder(*real, agent->home_resolved)) {
    return std::unexpected(
        AgentError::forbidden((argument ? *argument : std::string("None")) + " is outside the home folder"));
  }
  if (auto again = shared::limits_check_opened_path(shared::owner_limits_snapshot(*agent), *agent, *real); !again) {
    return std::unexpected(std::move(again.error()));
  }
  const auto data = host.metadata_of(*handle);
  if (!data) return std::unexpected(shared::py_error_from_io(data.error(), *resolved));
  if (data->is_folder) {
    return std::unexpected(
        AgentError::bad_request((argument ? *argument : std::string("None")) + " is a folder: it downloads as a zip"));
  }
  RawFileOpen open;
  open.size = data->size;
  open.range = parse_byte_range(range, open.size);
  open.path = *resolved;
  if (open.range.kind != RawRangeKind::unsatisfiable) open.file.emplace(std::move(file));
  open.content_type = shared::guess_mime_type(*resolved);
  return open;
}

void serve_raw_file(const std::shared_ptr<RequestExchange>& exchange, const std::shared_ptr<shared::AgentState>& agent,
                    std::string_view query, BlockingPool& pool) {
  pool.submit([exchange, agent, query = std::string(query), range = range_header(exchange->request())]() mutable {
    auto opened = raw_file_open_task(std::move(query), std::move(range), agent);
    if (!opened) {
      exchange->respond(raw_error_response(*agent, opened.error()));
      return;
    }
    RawFileOpen& open = *opened;
    if (open.range.kind == RawRangeKind::unsatisfiable) {
      HttpResponse response;
      response.status = 416;
      response.headers = {{"content-range", "bytes */" + std::to_string(open.size)}, {"content-length", "0"}};
      exchange->respond(std::move(response));
      return;
    }
    const bool ranged = open.range.kind == RawRangeKind::byte_range;
    const std::uint64_t first = ranged ? open.range.first : 0;
    const std::uint64_t last = ranged ? open.range.last : open.size - 1;
    const std::uint64_t length = open.size == 0 && !ranged ? 0 : last - first + 1;
    const std::uint16_t status = ranged ? 206 : 200;
    const std::string type = header_content_type(open.content_type);
    const bool text_like =
        open.content_type.find("json") != std::string::npos || open.content_type.find("text") != std::string::npos;
    if (text_like && raw_values_held(*agent)) {
      if (length > kRawRedactedLimit) {
        exchange->respond(shared::agent_error_response(AgentError::conflict(
            "a text file this big can't be read while something from the person's vault is on this computer, five "
            "minutes at most")));
        return;
      }
      auto bytes = read_range(*open.file, first, length);
      open.file.reset();
      if (!bytes) {
        exchange->respond(raw_error_response(*agent, AgentError::py("OSError", bytes.error().message())));
        return;
      }
      std::string masked = raw_masked_bytes(*agent, *bytes);
      HttpResponse response;
      response.status = status;
      response.headers = {{"content-type", type}, {"content-length", std::to_string(masked.size())}};
      if (ranged) {
        // A redaction that changed the length leaves the complete length
        // unknown.
        const bool same = masked.size() == length;
        response.headers.push_back(
            {"content-range", same ? content_range(first, last, open.size)
                                   : content_range(first, first + masked.size() - 1, std::nullopt)});
      }
      response.body = std::move(masked);
      exchange->respond(std::move(response));
      return;
    }
    auto [sender, receiver] = make_body_channel(kRawChunkBytes * kRawChannelChunks);
    HttpResponse response;
    response.status = status;
    response.headers = {{"content-type", type}, {"content-length", std::to_string(length)}, {"accept-ranges", "bytes"}};
    if (ranged) response.headers.push_back({"content-range", content_range(first, last, open.size)});
    response.body = std::move(receiver);
    exchange->respond(std::move(response));
    stream_range(std::move(*open.file), std::move(sender), first, length);
  });
}

}  // namespace zor::infra::device_agent::server
