#include "driver/cursor/theme/artifact.h"

#include <zstd.h>

#include <cstring>
#include <memory>
#include <utility>

#include "driver/cursor/theme/payload.h"

namespace zor::driver::cursor {
namespace {

constexpr std::string_view kArtifactMagic = "ZORTHEM3";
constexpr std::string_view kRetiredMagic = "ZORTHEM2";
constexpr std::size_t kInitialBuffer = 1024 * 1024;

std::unexpected<CursorThemeError> artifact_error(std::string message, std::optional<std::string> cause = {}) {
  return std::unexpected(CursorThemeError{std::move(message), std::move(cause)});
}

std::uint32_t artifact_le(std::span<const std::uint8_t> bytes, std::size_t at, std::size_t width) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < width; ++i) value |= static_cast<std::uint32_t>(bytes[at + i]) << (8 * i);
  return value;
}

struct ArtifactDctx {
  ZSTD_DCtx* ctx = ZSTD_createDCtx();
  ~ArtifactDctx() { ZSTD_freeDCtx(ctx); }
};

// A decompressed payload: uninitialised room, filled from the front.
class ArtifactBuffer {
 public:
  std::uint8_t* data() const { return bytes_.get(); }
  std::size_t capacity() const { return capacity_; }
  std::size_t size() const { return size_; }
  void set_size(std::size_t size) { size_ = size; }

  void grow_to(std::size_t room) {
    auto larger = std::make_unique_for_overwrite<std::uint8_t[]>(room);
    if (size_ != 0) std::memcpy(larger.get(), bytes_.get(), size_);
    bytes_ = std::move(larger);
    capacity_ = room;
  }

 private:
  std::unique_ptr<std::uint8_t[]> bytes_;
  std::size_t capacity_ = 0;
  std::size_t size_ = 0;
};

// The decompressed stream, at most `kCursorThemeMaxDecodedBytes` + 1 bytes.
// The room starts at the smaller of the declared length and 1 MiB; a stream
// that fills it has shown real data, so the room then goes to the declared
// length and one byte (an overlong stream is caught there), and doubles
// past that up to the cap.
std::expected<ArtifactBuffer, CursorThemeError> artifact_decompress(std::span<const std::uint8_t> compressed,
                                                                    std::size_t declared) {
  ArtifactDctx dctx;
  if (dctx.ctx == nullptr) return artifact_error("open cursor-theme payload", "cannot allocate a decoder");
  const std::size_t set = ZSTD_DCtx_setParameter(dctx.ctx, ZSTD_d_windowLogMax, kCursorThemeWindowLog);
  if (ZSTD_isError(set)) return artifact_error("open cursor-theme payload", ZSTD_getErrorName(set));

  constexpr std::size_t kCap = kCursorThemeMaxDecodedBytes + 1;
  ArtifactBuffer out;
  out.grow_to(std::max<std::size_t>(std::min(declared, kInitialBuffer), 4096));
  ZSTD_inBuffer input{compressed.data(), compressed.size(), 0};
  std::size_t last = 0;  // 0: between frames
  while (input.pos < input.size || last != 0) {
    if (out.size() == kCap) break;  // one past the limit: the length check refuses it
    if (out.size() == out.capacity()) {
      const std::size_t next = out.capacity() <= declared ? declared + 1 : out.capacity() * 2;
      out.grow_to(std::min(kCap, next));
    }
    ZSTD_outBuffer output{out.data(), out.capacity(), out.size()};
    last = ZSTD_decompressStream(dctx.ctx, &output, &input);
    if (ZSTD_isError(last)) return artifact_error("decode cursor-theme payload", ZSTD_getErrorName(last));
    out.set_size(output.pos);
    // All input taken and room left over: the decoder has given all it can.
    if (input.pos == input.size && output.pos < output.size) {
      if (last != 0) return artifact_error("decode cursor-theme payload", "incomplete frame");
      break;
    }
  }
  return out;
}

}  // namespace

std::expected<CursorTheme, CursorThemeError> decode_cursor_theme_artifact(std::span<const std::uint8_t> bytes) {
  const auto starts_with = [&](std::string_view magic) {
    return bytes.size() >= magic.size() && std::memcmp(bytes.data(), magic.data(), magic.size()) == 0;
  };
  if (bytes.size() < 8) return artifact_error("not a Zor cursor-theme artifact");
  if (starts_with(kRetiredMagic)) {
    return artifact_error(
        "cursor-theme artifact targets the retired v1 contract; rebuild the source as zor.cursor-theme/2");
  }
  if (bytes.size() < kCursorThemeHeaderBytes || !starts_with(kArtifactMagic)) {
    return artifact_error("not a Zor cursor-theme artifact");
  }
  if (bytes.size() > kCursorThemeMaxArtifactBytes) {
    return artifact_error("cursor-theme artifact exceeds the compressed size limit");
  }
  const std::uint32_t version = artifact_le(bytes, 8, 2);
  if (version != 3) return artifact_error("unsupported cursor-theme artifact version " + std::to_string(version));
  const std::uint32_t declared = artifact_le(bytes, 10, 4);
  if (declared > kCursorThemeMaxDecodedBytes) {
    return artifact_error("cursor-theme artifact exceeds the decoded size limit");
  }
  auto payload = artifact_decompress(bytes.subspan(kCursorThemeHeaderBytes), declared);
  if (!payload) return std::unexpected(std::move(payload.error()));
  if (payload->size() != declared) return artifact_error("cursor-theme decoded length does not match its header");
  auto theme = parse_cursor_theme_payload(std::span(payload->data(), payload->size()));
  if (!theme) return artifact_error("parse cursor-theme payload", std::move(theme.error()));
  if (std::memcmp(theme->source_hash.data(), bytes.data() + 14, 32) != 0) {
    return artifact_error("cursor-theme source hash does not match its header");
  }
  if (auto valid = validate_cursor_theme(*theme, theme->profile == kFullCursorThemeProfile); !valid) {
    return artifact_error(std::move(valid.error()));
  }
  return std::move(*theme);
}

}  // namespace zor::driver::cursor
