#pragma once

// Processes of the desktop: opening a process object with given access
// rights, reading its image path, and closing the handle.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "platform/errors.h"
#include "platform/handles.h"

namespace zor::platform {

// Access rights asked of `open_process`.
namespace process_access {
inline constexpr std::uint32_t terminate = 0x0001u;
inline constexpr std::uint32_t vm_read = 0x0010u;
inline constexpr std::uint32_t query_information = 0x0400u;
inline constexpr std::uint32_t query_limited_information = 0x1000u;
inline constexpr std::uint32_t synchronize = 0x00100000u;
}  // namespace process_access

// The path forms of QueryFullProcessImageNameW.
enum class ImagePathForm {
  win32,   // "C:\Windows\System32\notepad.exe"
  native,  // "\Device\HarddiskVolume3\Windows\System32\notepad.exe"
};

class Processes {
 public:
  virtual ~Processes() = default;

  // OpenProcess (handle not inheritable). A pid of 0 or of no process fails
  // with os_error::invalid_parameter; a right the process withholds fails
  // with os_error::access_denied.
  virtual OsResult<ProcessHandle> open_process(ProcessId pid, std::uint32_t access) = 0;

  // CloseHandle. A handle that is not open fails with os_error::invalid_handle.
  virtual OsResult<void> close_handle(ProcessHandle handle) = 0;

  // QueryFullProcessImageNameW with a buffer of `capacity` UTF-16 units. A
  // path that does not fit with its terminator fails with
  // os_error::insufficient_buffer; a handle that is not open with
  // os_error::invalid_handle.
  virtual OsResult<std::u16string> image_path(ProcessHandle handle, ImagePathForm form, std::size_t capacity) = 0;
};

// Owns an open process handle and closes it when it goes (a failed close is
// dropped, as there is nothing left to do about it).
class UniqueProcessHandle {
 public:
  UniqueProcessHandle() = default;
  UniqueProcessHandle(Processes& processes, ProcessHandle handle) : processes_(&processes), handle_(handle) {}
  UniqueProcessHandle(UniqueProcessHandle&& other) noexcept
      : processes_(other.processes_), handle_(std::exchange(other.handle_, ProcessHandle{})) {}
  UniqueProcessHandle& operator=(UniqueProcessHandle&& other) noexcept {
    if (this != &other) {
      reset();
      processes_ = other.processes_;
      handle_ = std::exchange(other.handle_, ProcessHandle{});
    }
    return *this;
  }
  UniqueProcessHandle(const UniqueProcessHandle&) = delete;
  UniqueProcessHandle& operator=(const UniqueProcessHandle&) = delete;
  ~UniqueProcessHandle() { reset(); }

  ProcessHandle get() const { return handle_; }
  explicit operator bool() const { return static_cast<bool>(handle_); }
  void reset() {
    if (processes_ != nullptr && handle_) {
      (void)processes_->close_handle(std::exchange(handle_, ProcessHandle{}));
    }
  }

 private:
  Processes* processes_ = nullptr;
  ProcessHandle handle_;
};

}  // namespace zor::platform
