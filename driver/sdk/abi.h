#pragma once

// The shapes shared by every entry of the driver's C-style host interface:
// the numeric status each entry returns and the owned byte buffer through
// which texts and JSON documents come back. The host calls the interface in
// its own process, so one allocator (malloc and free) serves both sides.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zor::driver::sdk {

// The result of every entry; a completion reports one too.
using AbiStatus = std::uint32_t;

inline constexpr AbiStatus kAbiOk = 0;
inline constexpr AbiStatus kAbiInvalidArgument = 1;
inline constexpr AbiStatus kAbiNullPointer = 2;
inline constexpr AbiStatus kAbiExecutorUnavailable = 3;
inline constexpr AbiStatus kAbiShutDown = 4;
inline constexpr AbiStatus kAbiCancelled = 5;
inline constexpr AbiStatus kAbiInternal = 6;
inline constexpr AbiStatus kAbiPanicked = 7;
inline constexpr AbiStatus kAbiRuntimeAlreadyExists = 8;

// UTF-8 bytes without a terminator, allocated with malloc. Whoever holds a
// filled buffer owns the allocation and frees it with free. The all-zero
// buffer means "no text"; a text of no bytes is always handed over as the
// all-zero buffer, never as an allocation of size 0.
struct AbiBuffer {
  unsigned char* data = nullptr;
  std::size_t length = 0;
  std::size_t capacity = 0;
};

// A buffer holding a copy of `bytes`: all-zero for no bytes, and also when
// the allocation fails (the text is then lost, never half-copied).
AbiBuffer abi_buffer_from_bytes(std::string_view bytes);

// Frees the allocation, if any, and sets the buffer to all-zero. Safe on an
// all-zero buffer and on a buffer with a length of 0 but an allocation.
void abi_buffer_release(AbiBuffer& buffer);

}  // namespace zor::driver::sdk
