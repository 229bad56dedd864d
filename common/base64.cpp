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

}  // namespace zor
