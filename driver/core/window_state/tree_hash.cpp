#include "driver/core/window_state/tree_hash.h"

#include <bit>
#include <cstddef>
#include <cstring>

namespace zor::driver::core::window_state {

namespace {

// One compression round per block and three finalisation rounds (1-3), the
// variant Python uses for its byte-string hash.
class SipHash13 {
 public:
  void block(std::uint64_t m) {
    v3_ ^= m;
    round();
    v0_ ^= m;
  }

  std::uint64_t finish() {
    v2_ ^= 0xff;
    round();
    round();
    round();
    return v0_ ^ v1_ ^ v2_ ^ v3_;
  }

 private:
  void round() {
    v0_ += v1_;
    v1_ = std::rotl(v1_, 13) ^ v0_;
    v0_ = std::rotl(v0_, 32);
    v2_ += v3_;
    v3_ = std::rotl(v3_, 16) ^ v2_;
    v0_ += v3_;
    v3_ = std::rotl(v3_, 21) ^ v0_;
    v2_ += v1_;
    v1_ = std::rotl(v1_, 17) ^ v2_;
    v2_ = std::rotl(v2_, 32);
  }

  // The initial state for keys k0 = k1 = 0.
  std::uint64_t v0_ = 0x736f6d6570736575;
  std::uint64_t v1_ = 0x646f72616e646f6d;
  std::uint64_t v2_ = 0x6c7967656e657261;
  std::uint64_t v3_ = 0x7465646279746573;
};

std::uint64_t little_endian(const unsigned char* bytes, std::size_t count) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    value |= std::uint64_t{bytes[i]} << (8 * i);
  }
  return value;
}

// The hash of `data` followed by `extra` (at most 8 bytes), without joining
// them: the tree is hashed where it lies.
std::uint64_t siphash13_joined(std::string_view data, std::string_view extra) {
  SipHash13 state;
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  const std::size_t whole = data.size() / 8 * 8;
  for (std::size_t at = 0; at < whole; at += 8) {
    state.block(little_endian(bytes + at, 8));
  }
  unsigned char tail[16] = {};
  const std::size_t rest = data.size() - whole;
  if (rest != 0) {
    std::memcpy(tail, bytes + whole, rest);
  }
  if (!extra.empty()) {
    std::memcpy(tail + rest, extra.data(), extra.size());
  }
  const std::size_t tail_size = rest + extra.size();
  std::size_t at = 0;
  if (tail_size >= 8) {
    state.block(little_endian(tail, 8));
    at = 8;
  }
  const std::uint64_t length = data.size() + extra.size();
  state.block(length << 56 | little_endian(tail + at, tail_size - at));
  return state.finish();
}

}  // namespace

std::uint64_t siphash13(std::string_view bytes) { return siphash13_joined(bytes, {}); }

std::uint64_t tree_hash(std::string_view tree_text) { return siphash13_joined(tree_text, "\xff"); }

}  // namespace zor::driver::core::window_state
