#pragma once

// The values through which the desktop names its objects. They are opaque:
// tool code compares and passes them, and never reads meaning into the bits.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace zor::platform {

// A window. A non-zero 64-bit value; zero is the null window. A window can be
// destroyed at any moment, after which its value names nothing, and the
// desktop may later hand the same value to a new window: holding a value is
// no proof that it still names the window it was read from.
struct WindowId {
  std::uint64_t value = 0;

  constexpr bool is_null() const { return value == 0; }
  constexpr explicit operator bool() const { return value != 0; }
  friend constexpr bool operator==(WindowId, WindowId) = default;
  friend constexpr auto operator<=>(WindowId, WindowId) = default;
};

// An open handle to a process object. Non-zero while open; closing it is the
// holder's duty (see `UniqueProcessHandle` in platform/processes.h).
struct ProcessHandle {
  std::uint64_t value = 0;

  constexpr bool is_null() const { return value == 0; }
  constexpr explicit operator bool() const { return value != 0; }
  friend constexpr bool operator==(ProcessHandle, ProcessHandle) = default;
};

// An open handle to a file or folder. Non-zero while open; closing it is the
// holder's duty (see `UniqueFileHandle` in platform/files.h).
struct FileHandle {
  std::uint64_t value = 0;

  constexpr bool is_null() const { return value == 0; }
  constexpr explicit operator bool() const { return value != 0; }
  friend constexpr bool operator==(FileHandle, FileHandle) = default;
};

using ProcessId = std::uint32_t;
using ThreadId = std::uint32_t;

// A rectangle in screen pixels, as the desktop reports it: edges, not sizes.
// Nothing guarantees right >= left or bottom >= top.
struct Rect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;

  friend constexpr bool operator==(const Rect&, const Rect&) = default;
};

struct Point {
  std::int32_t x = 0;
  std::int32_t y = 0;

  friend constexpr bool operator==(const Point&, const Point&) = default;
};

}  // namespace zor::platform

template <>
struct std::hash<zor::platform::WindowId> {
  std::size_t operator()(zor::platform::WindowId id) const noexcept { return std::hash<std::uint64_t>{}(id.value); }
};
