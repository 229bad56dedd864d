#pragma once

// The hash a window's tree text is remembered by: SipHash-1-3 with both keys
// zero. Only the 64-bit hash of a tree is kept, never its text.

#include <cstdint>
#include <string_view>

namespace zor::driver::core::window_state {

// SipHash-1-3 of `bytes` with both 64-bit keys zero.
std::uint64_t siphash13(std::string_view bytes);

// SipHash-1-3 (zero keys) of the tree text's UTF-8 bytes followed by one
// 0xFF byte; the same value Python gives for `hash(tree + b"\xff")` with
// hash randomisation off, read as unsigned.
std::uint64_t tree_hash(std::string_view tree_text);

}  // namespace zor::driver::core::window_state
