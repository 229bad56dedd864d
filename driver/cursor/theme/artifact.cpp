#include "driver/cursor/theme/artifact.h"

#include <zstd.h>

#include <cstring>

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

// The decompressed stream, at most `kCursorThemeMaxDecodedBytes` + 1 bytes.
std::expected<std::string, CursorThemeError> artifact_decompress(std::span<const std::uint8_t> compressed,
                                                                 std::size_t declared) {
  ArtifactDctx dctx;
  if (dctx.ctx == nullptr) return artifact_error("open cursor-theme payload", "cannot allocate a decoder");
  const std::size_t set = ZSTD_DCtx_setParameter(dctx.ctx, ZSTD_d_windowLogMax, kCursorThemeWindowLog);
  if (ZSTD_isError(set)) return artifact_error("open cursor-theme payload", ZSTD_getErrorName(set));

  constexpr std::size_t kCap = kCursorThemeMaxDecodedBytes + 1;
  std::string out;
  out.resize(std::min(declared, kInitialBuffer));
  std::size_t produced = 0;
  ZSTD_inBuffer input{compressed.data(), compressed.size(), 0};
  std::size_t last = 0;  // 0: between frames
  while (input.pos < input.size || last != 0) {
    if (produced == kCap) break;  // one past the limit: the length check refuses it
    if (produced == out.size()) out.resize(std::min(kCap, std::max<std::size_t>(out.size() * 2, 4096)));
    ZSTD_outBuffer output{out.data(), out.size(), produced};
    last = ZSTD_decompressStream(dctx.ctx, &output, &input);
    if (ZSTD_isError(last)) return artifact_error("decode cursor-theme payload", ZSTD_getErrorName(last));
    produced = output.pos;
    // All input taken and room left over: the decoder has given all it can.
    if (input.pos == input.size && output.pos < output.size) {
      if (last != 0) return artifact_error("decode cursor-theme payload", "incomplete frame");
      break;
    }
  }
  out.resize(produced);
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
  auto theme = parse_cursor_theme_payload(
      std::span(reinterpret_cast<const std::uint8_t*>(payload->data()), payload->size()));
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
