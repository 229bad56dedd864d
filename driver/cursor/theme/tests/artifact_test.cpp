#include <gtest/gtest.h>
#include <sys/resource.h>
#include <zstd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "common/uuid.h"
#include "driver/cursor/theme/artifact.h"
#include "driver/cursor/theme/payload.h"
#include "driver/cursor/theme/tests/theme_fixture.h"

namespace zor::driver::cursor {
namespace {

using namespace theme_testing;

std::string artifact_outcome(const std::string& bytes) {
  auto decoded = decode_cursor_theme_artifact(bytes_of(bytes));
  return decoded ? "ok " + decoded->id : decoded.error().detailed();
}

void put_le(std::string& bytes, std::size_t at, std::uint64_t value, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// The artifact of `payload` with the small theme's hash in its header.
std::string artifact_of_payload(const std::string& payload) {
  return make_cursor_theme_artifact(payload, small_theme().source_hash);
}

// Where `marker`'s bytes first occur in `payload`.
std::size_t find_float(const std::string& payload, float marker) {
  std::string bytes(4, '\0');
  std::memcpy(bytes.data(), &marker, 4);
  const std::size_t at = payload.find(bytes);
  EXPECT_NE(at, std::string::npos);
  return at;
}

TEST(CursorThemeArtifact, HeaderChecksInTheirOrder) {
  const std::string valid = artifact_of(small_theme());
  ASSERT_EQ(artifact_outcome(valid), "ok acme.small");
  const std::string declared_limit = [&] {
    std::string bytes = valid;
    put_le(bytes, 10, 25'165'824, 4);
    return bytes;
  }();
  const std::string past_declared_limit = [&] {
    std::string bytes = valid.substr(0, 46) + "not a zstd stream";
    put_le(bytes, 10, 25'165'825, 4);
    return bytes;
  }();
  const auto version = [&](std::uint16_t v) {
    std::string bytes = valid;
    put_le(bytes, 8, v, 2);
    return bytes;
  };
  const std::string size_limit = valid + std::string(25'165'870 - valid.size(), '\0');
  const struct {
    std::string name;
    std::string bytes;
    std::string expected;
  } cases[] = {
      {"empty", "", "not a Zor cursor-theme artifact"},
      {"7 bytes", "ZORTHEM", "not a Zor cursor-theme artifact"},
      {"45 bytes", valid.substr(0, 45), "not a Zor cursor-theme artifact"},
      {"another magic", "ZORTHEM4" + valid.substr(8), "not a Zor cursor-theme artifact"},
      {"the retired magic alone", "ZORTHEM2",
       "cursor-theme artifact targets the retired v1 contract; rebuild the source as zor.cursor-theme/2"},
      {"the retired magic with a header", "ZORTHEM2" + valid.substr(8),
       "cursor-theme artifact targets the retired v1 contract; rebuild the source as zor.cursor-theme/2"},
      {"version 2", version(2), "unsupported cursor-theme artifact version 2"},
      {"version 4", version(4), "unsupported cursor-theme artifact version 4"},
      {"the largest artifact passes the size check", size_limit,
       "decode cursor-theme payload: Unknown frame descriptor"},
      {"one byte past it", size_limit + '\0', "cursor-theme artifact exceeds the compressed size limit"},
      {"24 MiB declared passes the header", declared_limit, "cursor-theme decoded length does not match its header"},
      {"one more is refused before decompression", past_declared_limit,
       "cursor-theme artifact exceeds the decoded size limit"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(artifact_outcome(c.bytes), c.expected) << c.name;
  }
}

TEST(CursorThemeArtifact, StreamLengthAndHash) {
  const CursorTheme theme = small_theme();
  const std::string payload = encode_cursor_theme_payload(theme);
  const std::string valid = artifact_of(theme);
  const auto with_length = [&](std::uint64_t length) {
    std::string bytes = valid;
    put_le(bytes, 10, length, 4);
    return bytes;
  };
  std::string hash_changed = valid;
  hash_changed[14 + 31] = static_cast<char>(hash_changed[14 + 31] ^ 1);
  const struct {
    std::string name;
    std::string bytes;
    std::string expected;
  } cases[] = {
      {"one byte more than said", with_length(payload.size() - 1),
       "cursor-theme decoded length does not match its header"},
      {"one byte less than said", with_length(payload.size() + 1),
       "cursor-theme decoded length does not match its header"},
      {"a truncated stream", valid.substr(0, valid.size() - 3), "decode cursor-theme payload: incomplete frame"},
      {"only the header", valid.substr(0, 46), "cursor-theme decoded length does not match its header"},
      {"the hash changed", hash_changed, "cursor-theme source hash does not match its header"},
      {"an extra payload byte", artifact_of_payload(payload + "x"), "ok acme.small"},
      {"a theme that fails its checks",
       [] {
         CursorTheme t = small_theme();
         t.animations.erase("click");
         return artifact_of(t);
       }(),
       "development profile requires at least `idle` and `click`"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(artifact_outcome(c.bytes), c.expected) << c.name;
  }
  // The plain form is the message alone.
  auto truncated = decode_cursor_theme_artifact(bytes_of(valid.substr(0, valid.size() - 3)));
  ASSERT_FALSE(truncated);
  EXPECT_EQ(truncated.error().plain(), "decode cursor-theme payload");
}

TEST(CursorThemeArtifact, PayloadFaults) {
  CursorTheme theme = small_theme();
  theme.name = "NAME";
  VectorCommand& command = theme.animations["click"].frames[0][0];
  command.opacity = 0.625f;
  VectorPath path;
  path.points = {{1, 1}};
  path.in_handles = {{0, 0}};
  path.out_handles = {{2321.5f, 0}};
  command.shapes = {VectorEllipse{{1234.5f, 1}, {2, 2}}, path};
  const auto valid = validate_cursor_theme(theme, false);
  ASSERT_TRUE(valid) << valid.error();
  const std::string payload = encode_cursor_theme_payload(theme);
  ASSERT_EQ(artifact_outcome(artifact_of_payload(payload)), "ok acme.small");

  const auto patched = [&](std::size_t at, char value) {
    std::string bytes = payload;
    bytes[at] = value;
    return artifact_of_payload(bytes);
  };
  // The frame count of "click" (its key, still frame, then the count).
  const std::size_t click = payload.find("\x05" "click");
  ASSERT_NE(click, std::string::npos);
  std::string forged = payload.substr(0, click + 7);
  forged += std::string("\x80\x80\x80\x80\x80\x80\x80\x80\x80\x01", 10);  // 2^63
  std::string forged60 = payload.substr(0, click + 7);
  for (int i = 0; i < 8; ++i) forged60 += '\x80';
  forged60 += '\x10';  // 2^60
  forged60 += std::string(32, '\x01');
  std::string overlong = payload.substr(0, click + 7) + std::string("\x80\x80\x80\x80\x80\x80\x80\x80\x80\x02", 10);
  const struct {
    std::string name;
    std::string bytes;
    std::string expected;
  } cases[] = {
      {"shape kind 3", patched(find_float(payload, 1234.5f) - 1, 3),
       "parse cursor-theme payload: unknown shape kind 3"},
      {"a boolean of 2", patched(find_float(payload, 2321.5f) + 8, 2), "parse cursor-theme payload: invalid boolean"},
      {"an option marker of 2", patched(find_float(payload, 0.625f) + 4, 2),
       "parse cursor-theme payload: invalid option marker"},
      {"text that is not UTF-8", patched(payload.find("NAME"), '\xff'), "parse cursor-theme payload: invalid UTF-8"},
      {"a count of 2^60 and a short payload", artifact_of_payload(forged60),
       "parse cursor-theme payload: input ended early"},
      {"a ten-byte count at its largest", artifact_of_payload(forged), "parse cursor-theme payload: input ended early"},
      {"a ten-byte count past it", artifact_of_payload(overlong),
       "parse cursor-theme payload: malformed variable-length integer"},
      {"the payload cut short", artifact_of_payload(payload.substr(0, payload.size() - 1)),
       "parse cursor-theme payload: input ended early"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(artifact_outcome(c.bytes), c.expected) << c.name;
  }
}

TEST(CursorThemeArtifact, VariableLengthIntegersAtTheirWidths) {
  // The hotspot's x (16-bit) right after the hash: 3 bytes at most, the third
  // at most 3.
  const std::string payload = encode_cursor_theme_payload(small_theme());
  const std::size_t hotspot = payload.find(std::string(32, '\xAB')) + 32;
  const auto with_x = [&](std::string x) {
    return artifact_of_payload(payload.substr(0, hotspot) + x + payload.substr(hotspot + 1));
  };
  EXPECT_EQ(artifact_outcome(with_x(std::string("\x81\x80\x00", 3))), "ok acme.small");  // 1, padded
  EXPECT_EQ(artifact_outcome(with_x("\xff\xff\x03")), "hotspot must be within the 128\u00d7128 canvas");  // 65535
  EXPECT_EQ(artifact_outcome(with_x("\xff\xff\x04")), "parse cursor-theme payload: malformed variable-length integer");
  EXPECT_EQ(artifact_outcome(with_x(std::string("\x81\x80\x80\x00", 4))),
            "parse cursor-theme payload: malformed variable-length integer");
  // A shape kind (32-bit): 5 bytes at most, the fifth at most 15.
  CursorTheme theme = small_theme();
  theme.animations["click"].frames[0][0].shapes = {VectorEllipse{{1234.5f, 1}, {2, 2}}};
  const std::string with_ellipse = encode_cursor_theme_payload(theme);
  const std::size_t kind = find_float(with_ellipse, 1234.5f) - 1;
  const auto with_kind = [&](std::string k) {
    return artifact_of_payload(with_ellipse.substr(0, kind) + k + with_ellipse.substr(kind + 1));
  };
  EXPECT_EQ(artifact_outcome(with_kind(std::string("\x81\x80\x80\x80\x00", 5))), "ok acme.small");
  EXPECT_EQ(artifact_outcome(with_kind("\x80\x80\x80\x80\x0f")), "parse cursor-theme payload: unknown shape kind 4026531840");
  EXPECT_EQ(artifact_outcome(with_kind("\x80\x80\x80\x80\x10")),
            "parse cursor-theme payload: malformed variable-length integer");
}

TEST(CursorThemeArtifact, AForgedCountReservesNothing) {
  const std::string payload = encode_cursor_theme_payload(small_theme());
  const std::size_t click = payload.find("\x05" "click");
  std::string forged = payload.substr(0, click + 7);
  for (int i = 0; i < 8; ++i) forged += '\x80';
  forged += '\x10';  // 2^60 frames
  forged += std::string(64, '\x01');
  const std::string artifact = artifact_of_payload(forged);
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  for (int i = 0; i < 50; ++i) {
    ASSERT_FALSE(decode_cursor_theme_artifact(bytes_of(artifact)));
  }
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  // Peak resident memory grows by less than 16 MiB over fifty tries.
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 16 * 1024);
}

class ZstdFiles : public ::testing::Test {
 protected:
  ZstdFiles() : folder(std::filesystem::temp_directory_path() / ("zor-theme-zstd-" + random_uuid_v4_text())) {}
  void SetUp() override { std::filesystem::create_directories(folder); }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
  std::string path(const char* name) const { return (folder / name).string(); }
  static void write(const std::string& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  }
  static std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // The command's exit code, its output in `output`.
  int run(const std::string& command, std::string* output = nullptr) const {
    const std::string out = path("out.txt");
    const int status = std::system((command + " > '" + out + "' 2>&1").c_str());
    if (output) *output = read(out);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::filesystem::path folder;
};

TEST_F(ZstdFiles, TwoConcatenatedFramesDecode) {
  const CursorTheme theme = small_theme();
  const std::string payload = encode_cursor_theme_payload(theme);
  write(path("a"), payload.substr(0, payload.size() / 2));
  write(path("b"), payload.substr(payload.size() / 2));
  ASSERT_EQ(run("zstd -q -f '" + path("a") + "' -o '" + path("a.zst") + "'"), 0);
  ASSERT_EQ(run("zstd -q -f '" + path("b") + "' -o '" + path("b.zst") + "'"), 0);
  const std::string header = artifact_of(theme).substr(0, 46);
  EXPECT_EQ(artifact_outcome(header + read(path("a.zst")) + read(path("b.zst"))), "ok acme.small");
}

TEST(CursorThemeArtifact, AFrameWithAWindowPastTheLimitIsRefused) {
  const std::string payload = encode_cursor_theme_payload(small_theme());
  const auto compress = [&](int window_log) {
    ZSTD_CCtx* cctx = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_windowLog, window_log);
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_contentSizeFlag, 0);
    std::string out(ZSTD_compressBound(payload.size()) + 64, '\0');
    ZSTD_outBuffer output{out.data(), out.size(), 0};
    ZSTD_inBuffer input{payload.data(), payload.size(), 0};
    ZSTD_compressStream2(cctx, &output, &input, ZSTD_e_continue);  // the size stays unknown
    ZSTD_inBuffer none{nullptr, 0, 0};
    while (ZSTD_compressStream2(cctx, &output, &none, ZSTD_e_end) != 0) {
    }
    ZSTD_freeCCtx(cctx);
    out.resize(output.pos);
    return artifact_of(small_theme()).substr(0, 46) + out;
  };
  EXPECT_EQ(artifact_outcome(compress(25)), "ok acme.small");
  EXPECT_EQ(artifact_outcome(compress(26)), "decode cursor-theme payload: Frame requires too much memory for decoding");
}

// ---- The built-in theme --------------------------------------------------------------

TEST(BuiltInCursorTheme, WhatItHolds) {
  const auto theme = embedded_default_cursor_theme();
  ASSERT_NE(theme, nullptr);
  EXPECT_EQ(theme, embedded_default_cursor_theme());
  EXPECT_EQ(theme->id, "zor.default");
  EXPECT_EQ(theme->name, "Zor Default");
  EXPECT_EQ(theme->version, "2.0.0");
  EXPECT_EQ(theme->author, "Zor");
  EXPECT_EQ(theme->license, "MIT");
  EXPECT_EQ(theme->profile, "zor-driver-actions-v2");
  EXPECT_EQ(theme->hotspot, (CursorHotspot{55, 30}));
  ASSERT_EQ(theme->animations.size(), 12u);
  std::size_t total = 0;
  std::set<std::tuple<int, int, int, int>> paints;
  for (std::string_view action : kCursorActionNames) {
    SCOPED_TRACE(action);
    const auto found = theme->animations.find(std::string(action));
    ASSERT_NE(found, theme->animations.end());
    const CursorAnimation& animation = found->second;
    const std::size_t frames = action == "idle" ? 1 : action == "click" ? 20 : 48;
    const std::size_t commands = action == "idle" ? 10 : action == "record" ? 18 : 16;
    EXPECT_EQ(animation.frames.size(), frames);
    EXPECT_EQ(animation.still_frame, action == "idle" ? 0 : 8);
    for (const CursorFrame& frame : animation.frames) {
      EXPECT_EQ(frame.size(), commands);
      for (const VectorCommand& command : frame) {
        if (command.fill) paints.insert({command.fill->r, command.fill->g, command.fill->b, command.fill->a});
        if (command.stroke) {
          const Rgba& c = command.stroke->color;
          paints.insert({c.r, c.g, c.b, c.a});
        }
      }
    }
    total += frames;
  }
  EXPECT_EQ(total, 501u);
  EXPECT_EQ(paints, (std::set<std::tuple<int, int, int, int>>{{0x5E, 0xC0, 0xE8, 255}, {255, 255, 255, 255}}));
}

TEST(BuiltInCursorTheme, ItsPayloadBeginsAsDocumented) {
  const auto artifact = embedded_default_cursor_theme_artifact();
  ASSERT_GT(artifact.size(), 46u);
  const std::string payload = encode_cursor_theme_payload(*embedded_default_cursor_theme());
  // The payload is what the artifact holds.
  std::string decompressed(payload.size(), '\0');
  ASSERT_EQ(ZSTD_decompress(decompressed.data(), decompressed.size(), artifact.data() + 46, artifact.size() - 46),
            payload.size());
  EXPECT_EQ(decompressed, payload);
  std::string expected;
  for (std::string_view text : {"zor.default", "Zor Default", "2.0.0", "Zor", "MIT", "zor-driver-actions-v2"}) {
    expected += static_cast<char>(text.size());
    expected += text;
  }
  expected.append(reinterpret_cast<const char*>(artifact.data() + 14), 32);
  expected += std::string("\x37\x1e\x0c\x03" "app\x08\x30\x10\x01\x00\x08", 13);
  const float tip[2] = {55.0f, 30.0f};
  expected.append(reinterpret_cast<const char*>(tip), 8);
  EXPECT_EQ(payload.substr(0, expected.size()), expected);
}

class BuiltInArtifactFile : public ZstdFiles {};

TEST_F(BuiltInArtifactFile, TheZstdCommandAcceptsItAsOneFrame) {
  const auto artifact = embedded_default_cursor_theme_artifact();
  write(path("builtin.zst"),
        std::string_view(reinterpret_cast<const char*>(artifact.data()) + 46, artifact.size() - 46));
  std::string output;
  EXPECT_EQ(run("zstd -t '" + path("builtin.zst") + "'", &output), 0) << output;
  EXPECT_EQ(run("zstd -lv '" + path("builtin.zst") + "'", &output), 0) << output;
  EXPECT_NE(output.find("# Zstandard Frames: 1\n"), std::string::npos) << output;
}

}  // namespace
}  // namespace zor::driver::cursor
