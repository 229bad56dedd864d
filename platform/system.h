#pragma once

// Facts of the installed system that tools compare against: where the
// system's own executables live.

#include <cstddef>
#include <cstdint>
#include <string>

namespace zor::platform {

// What GetSystemDirectoryW returns, with the text it wrote.
struct SystemDirectory {
  // The call's return value: the directory's length in UTF-16 units (no
  // terminator) when it fit; the capacity it needs, terminator included,
  // when the buffer was too short; 0 on failure.
  std::uint32_t result = 0;
  // The directory, when it fit (0 < result < capacity); empty otherwise.
  std::u16string text;

  friend bool operator==(const SystemDirectory&, const SystemDirectory&) = default;
};

class System {
 public:
  virtual ~System() = default;

  // GetSystemDirectoryW with a buffer of `capacity` UTF-16 units. A failure
  // answers 0 and leaves its code as the calling thread's last error; a
  // buffer too short for the directory and its terminator answers the
  // capacity needed and no text, as the call does.
  virtual SystemDirectory system_directory(std::size_t capacity) = 0;
};

}  // namespace zor::platform
