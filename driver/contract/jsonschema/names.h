#pragma once

// Short names (property names, enum strings, a document's member names)
// compared and hashed in machine words. Shared by the validator and the
// documents it reads.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace zor::driver::contract::jsonschema::detail {

inline std::uint64_t load64(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}
inline std::uint32_t load32(const char* p) {
  std::uint32_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// Property names and enum strings are short: compare them in machine words
// (overlapping loads cover every length up to 16) rather than byte by byte.
inline bool same_name(std::string_view a, std::string_view b) {
  const std::size_t size = a.size();
  if (size != b.size()) return false;
  const char* x = a.data();
  const char* y = b.data();
  if (size >= 8) {
    if (size > 16) return std::memcmp(x, y, size) == 0;
    return load64(x) == load64(y) && load64(x + size - 8) == load64(y + size - 8);
  }
  if (size >= 4) return load32(x) == load32(y) && load32(x + size - 4) == load32(y + size - 4);
  for (std::size_t i = 0; i < size; ++i) {
    if (x[i] != y[i]) return false;
  }
  return true;
}

// A name's fingerprint: its length and two words taken from its first and
// last bytes. For a name of up to 16 bytes the two (overlapping) loads hold
// every byte, so equal fingerprints are equal names; a longer name also
// compares its bytes. Members are looked up by fingerprint, so the schema's
// names are not read while a value is checked.
struct NameKey {
  std::uint64_t a = 0;
  std::uint64_t b = 0;
  std::uint64_t size = 0;
};

inline NameKey name_key(std::string_view name) {
  const char* p = name.data();
  const std::size_t n = name.size();
  NameKey k;
  k.size = n;
  if (n >= 8) {
    k.a = load64(p);
    k.b = load64(p + n - 8);
  } else if (n >= 4) {
    k.a = load32(p);
    k.b = load32(p + n - 4);
  } else if (n > 0) {
    k.a = static_cast<unsigned char>(p[0]) | (std::uint64_t{static_cast<unsigned char>(p[n / 2])} << 8) |
          (std::uint64_t{static_cast<unsigned char>(p[n - 1])} << 16);
  }
  return k;
}

inline std::uint64_t key_hash(const NameKey& k) {
  std::uint64_t h = (k.a ^ (k.b * 0x9E3779B97F4A7C15ull) ^ (k.size << 56)) * 0xFF51AFD7ED558CCDull;
  return h ^ (h >> 29);
}

// A hash of a name: cheap for the short names of schemas; a longer name that
// collides costs one more comparison, never a wrong answer.
inline std::uint64_t name_hash(std::string_view name) { return key_hash(name_key(name)); }

}  // namespace zor::driver::contract::jsonschema::detail
