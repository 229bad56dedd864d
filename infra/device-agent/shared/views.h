#pragma once

// What the file view shows of a file: its name, a bounded read of its head,
// and whether those bytes are text (also when the read cut the last
// character in two).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace zor::infra::device_agent::shared {

// The most of a file the view reads.
inline constexpr std::size_t kFileHeadBytes = 512000;

// The file's last name, after trailing "/" are removed.
std::string file_display_name(std::string_view path);

// At most kFileHeadBytes of an open descriptor of this host, read from where
// it stands; interrupted reads are repeated, any other failure is returned.
// The descriptor is closed on every way out.
std::expected<std::string, std::error_code> read_file_head(int descriptor);

// The bytes as text: whole when valid UTF-8; none when the whole file was
// read (`file_size` at most kFileHeadBytes) and is not text; for a cut read,
// the text up to the last whole character when the only fault is a
// character cut at the very end, else none.
std::optional<std::string> head_as_text(std::string_view bytes, std::uint64_t file_size);

// A picture file's content (PNG, JPEG, GIF, WebP or BMP, told by its magic
// bytes) as a JPEG of quality 85 that fits `max_side` by `max_side`: shrunk
// with its proportions kept (each side at least 1) by a triangle filter,
// laid on white. None when the content does not decode within the decoders'
// memory bound, or the picture is still wider or taller than a JPEG holds.
std::optional<std::vector<std::uint8_t>> picture_to_jpeg(std::string_view bytes, std::uint32_t max_side);

}  // namespace zor::infra::device_agent::shared
