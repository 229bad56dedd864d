#include "common/base64.h"

#include <stdexcept>

namespace zor {
namespace {

constexpr char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrl[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Writes the padded text of `size` bytes at `o` (4 * ceil(size / 3) chars).
void encode_into(const std::uint8_t* in, std::size_t size, const char* alphabet, char* o) {
  std::size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    const std::uint32_t n = std::uint32_t{in[i]} << 16 | std::uint32_t{in[i + 1]} << 8 | in[i + 2];
    o[0] = alphabet[n >> 18];
    o[1] = alphabet[(n >> 12) & 63];
    o[2] = alphabet[(n >> 6) & 63];
    o[3] = alphabet[n & 63];
    o += 4;
  }
  const std::size_t rest = size - i;
  if (rest == 0) {
    return;
  }
  std::uint32_t n = std::uint32_t{in[i]} << 16;
  if (rest == 2) {
    n |= std::uint32_t{in[i + 1]} << 8;
  }
  o[0] = alphabet[n >> 18];
  o[1] = alphabet[(n >> 12) & 63];
  o[2] = rest == 2 ? alphabet[(n >> 6) & 63] : '=';
  o[3] = '=';
}

std::string encode(const std::uint8_t* in, std::size_t size, Base64Alphabet which, bool pad) {
  const char* alphabet = which == Base64Alphabet::url ? kUrl : kStandard;
  const std::size_t groups = size / 3 + (size % 3 != 0 ? 1 : 0);
  std::string out;
  if (groups > out.max_size() / 4) {
    throw std::length_error("base64_encode: input too long");
  }
  out.resize(groups * 4);
  char* o = out.data();
  std::size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    const std::uint32_t n = std::uint32_t{in[i]} << 16 | std::uint32_t{in[i + 1]} << 8 | in[i + 2];
    o[0] = alphabet[n >> 18];
    o[1] = alphabet[(n >> 12) & 63];
    o[2] = alphabet[(n >> 6) & 63];
    o[3] = alphabet[n & 63];
    o += 4;
  }
  const std::size_t rest = size - i;
  if (rest == 0) {
    return out;
  }
  std::uint32_t n = std::uint32_t{in[i]} << 16;
  if (rest == 2) {
    n |= std::uint32_t{in[i + 1]} << 8;
  }
  o[0] = alphabet[n >> 18];
  o[1] = alphabet[(n >> 12) & 63];
  o[2] = rest == 2 ? alphabet[(n >> 6) & 63] : '=';
  o[3] = '=';
  if (!pad) {
    out.resize(out.size() - (3 - rest));
  }
  return out;
}

}  // namespace

std::size_t base64_padded_length(std::size_t size) {
  const std::size_t groups = size / 3 + (size % 3 != 0 ? 1 : 0);
  if (groups > std::string().max_size() / 4) {
    throw std::length_error("base64_encode: input too long");
  }
  return groups * 4;
}

void base64_append(std::span<const std::uint8_t> bytes, std::string& out) {
  const std::size_t length = base64_padded_length(bytes.size());
  const std::size_t at = out.size();
  if (length > out.max_size() - at) {
    throw std::length_error("base64_encode: input too long");
  }
  out.resize(at + length);
  encode_into(bytes.data(), bytes.size(), kStandard, out.data() + at);
}

std::string base64_encode(std::span<const std::uint8_t> bytes, Base64Alphabet alphabet, bool pad) {
  return encode(bytes.data(), bytes.size(), alphabet, pad);
}

std::string base64_encode(std::string_view bytes, Base64Alphabet alphabet, bool pad) {
  return encode(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), alphabet, pad);
}

namespace {

int standard_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> base64_decode_strict(std::string_view text) {
  if (text.size() % 4 != 0) return std::unexpected(std::string("length is not a multiple of 4"));
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    std::uint32_t group = 0;
    int padding = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      const char c = text[i + j];
      group <<= 6;
      if (c == '=' && last && j >= 2) {
        ++padding;
        continue;
      }
      if (padding > 0) return std::unexpected("padding in the middle at offset " + std::to_string(i + j));
      const int value = standard_value(c);
      if (value < 0) return std::unexpected("invalid character at offset " + std::to_string(i + j));
      group |= static_cast<std::uint32_t>(value);
    }
    if ((padding == 1 && (group & 0xff) != 0) || (padding == 2 && (group & 0xffff) != 0)) {
      return std::unexpected("bits left over before the padding at offset " + std::to_string(i));
    }
    out.push_back(static_cast<std::uint8_t>(group >> 16));
    if (padding < 2) out.push_back(static_cast<std::uint8_t>(group >> 8));
    if (padding < 1) out.push_back(static_cast<std::uint8_t>(group));
  }
  return out;
}

}  // namespace zor
