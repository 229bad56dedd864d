#include "platform/sim/errors.h"

#include <array>
#include <string_view>

#include "platform/audio.h"
#include "platform/dxgi.h"
#include "platform/packages.h"
#include "platform/sim/applications.h"
#include "platform/sim/launches.h"
#include "platform/sim/world.h"

namespace zor::platform::sim {
namespace {

thread_local std::uint32_t t_last_error = 0;

struct Message {
  std::uint32_t code;
  std::u16string_view text;
};

// The system's messages for every code the simulated desktop emits, worded
// as the system's message table words them (line ending included). Codes of
// the Win32 facility in HRESULT form are looked up by their last-error code.
constexpr std::array kMessages{
    Message{os_error::success, u"The operation completed successfully.\r\n"},
    Message{os_error::invalid_function, u"Incorrect function.\r\n"},
    Message{os_error::file_not_found, u"The system cannot find the file specified.\r\n"},
    Message{os_error::path_not_found, u"The system cannot find the path specified.\r\n"},
    Message{os_error::access_denied, u"Access is denied.\r\n"},
    Message{os_error::invalid_handle, u"The handle is invalid.\r\n"},
    Message{os_error::not_enough_memory, u"Not enough memory resources are available to process this command.\r\n"},
    Message{os_error::out_of_memory, u"Not enough memory resources are available to complete this operation.\r\n"},
    Message{os_error::not_same_device, u"The system cannot move the file to a different disk drive.\r\n"},
    Message{os_error::no_more_files, u"There are no more files.\r\n"},
    Message{os_error::not_ready, u"The device is not ready.\r\n"},
    Message{os_error::gen_failure, u"A device attached to the system is not functioning.\r\n"},
    Message{os_error::sharing_violation,
            u"The process cannot access the file because it is being used by another process.\r\n"},
    Message{os_error::bad_netpath, u"The network path was not found.\r\n"},
    Message{os_error::bad_net_name, u"The network name cannot be found.\r\n"},
    Message{os_error::file_exists, u"The file exists.\r\n"},
    Message{os_error::invalid_parameter, u"The parameter is incorrect.\r\n"},
    Message{os_error::disk_full, u"There is not enough space on the disk.\r\n"},
    Message{os_error::insufficient_buffer, u"The data area passed to a system call is too small.\r\n"},
    Message{os_error::invalid_name, u"The filename, directory name, or volume label syntax is incorrect.\r\n"},
    Message{os_error::not_locked, u"The segment is already unlocked.\r\n"},
    Message{os_error::envvar_not_found, u"The system could not find the environment option that was entered.\r\n"},
    Message{os_error::broken_pipe, u"The pipe has been ended.\r\n"},
    Message{os_error::pipe_busy, u"All pipe instances are busy.\r\n"},
    Message{os_error::no_data, u"The pipe is being closed.\r\n"},
    Message{os_error::pipe_connected, u"There is a process on other end of the pipe.\r\n"},
    Message{os_error::operation_aborted, u"The I/O operation has been aborted because of either a thread exit or an application request.\r\n"},
    Message{os_error::io_pending, u"Overlapped I/O operation is in progress.\r\n"},
    Message{os_error::filename_exced_range, u"The filename or extension is too long.\r\n"},
    Message{os_error::lock_violation,
            u"The process cannot access the file because another process has locked a portion of the file.\r\n"},
    Message{os_error::already_exists, u"Cannot create a file when that file already exists.\r\n"},
    Message{os_error::bad_exe_format, u"%1 is not a valid Win32 application.\r\n"},
    Message{os_error::call_not_implemented, u"This function is not supported on this system.\r\n"},
    Message{kNoAssociation, u"No application is associated with the specified file for this operation.\r\n"},
    Message{1314, u"A required privilege is not held by the client.\r\n"},
    Message{os_error::directory, u"The directory name is invalid.\r\n"},
    Message{os_error::dir_not_empty, u"The directory is not empty.\r\n"},
    Message{os_error::already_exists, u"Cannot create a file when that file already exists.\r\n"},
    Message{os_error::invalid_window_handle, u"Invalid window handle.\r\n"},
    Message{os_error::cannot_find_window_class, u"Cannot find window class.\r\n"},
    Message{os_error::class_already_exists, u"Class already exists.\r\n"},
    Message{os_error::invalid_hook_handle, u"Invalid hook handle.\r\n"},
    Message{os_error::hook_needs_hmod, u"Cannot set nonlocal hook without a module handle.\r\n"},
    Message{os_error::not_found, u"Element not found.\r\n"},
    Message{os_error::clipboard_not_open, u"Thread does not have a clipboard open.\r\n"},
    Message{os_error::timeout, u"This operation returned because the timeout period expired.\r\n"},
    Message{os_error::invalid_monitor_handle, u"Invalid monitor handle.\r\n"},
    Message{os_error::unsupported_type, u"Data of this type is not supported.\r\n"},
    Message{os_error::not_enough_quota, u"Not enough quota is available to process this command.\r\n"},
    Message{kMessageSyncOnly, u"The message can be used only with synchronous operations.\r\n"},
    Message{os_error::cant_access_file, u"The file cannot be accessed by the system.\r\n"},
    Message{os_error::cant_resolve_filename, u"The name of the file cannot be resolved by the system.\r\n"},
    Message{os_error::resource_type_not_found, u"The specified resource type cannot be found in the image file.\r\n"},
    Message{os_error::appmodel_no_package, u"The process has no package identity.\r\n"},
    Message{os_error::appmodel_no_application, u"The package identity does not have an associated application.\r\n"},
    Message{static_cast<std::uint32_t>(hresult::not_implemented), u"Not implemented\r\n"},
    Message{static_cast<std::uint32_t>(hresult::no_interface), u"No such interface supported\r\n"},
    Message{static_cast<std::uint32_t>(hresult::invalid_pointer), u"Invalid pointer\r\n"},
    Message{static_cast<std::uint32_t>(hresult::fail), u"Unspecified error\r\n"},
    Message{static_cast<std::uint32_t>(hresult::unexpected), u"Catastrophic failure\r\n"},
    Message{static_cast<std::uint32_t>(hresult::rpc_changed_mode), u"Cannot change thread mode after it is set.\r\n"},
    Message{static_cast<std::uint32_t>(hresult::co_not_initialized), u"CoInitialize has not been called.\r\n"},
    Message{static_cast<std::uint32_t>(hresult::class_not_registered), u"Class not registered\r\n"},
    Message{static_cast<std::uint32_t>(package_iterator_bounds),
            u"The operation attempted to access data outside the valid range\r\n"},
    Message{static_cast<std::uint32_t>(hresult::uia_element_not_available),
            u"An event was unable to invoke any of the subscribers\r\n"},
    Message{static_cast<std::uint32_t>(hresult::uia_not_supported),
            u"An invalid field name was used in a query string\r\n"},
    Message{static_cast<std::uint32_t>(audio_hresult::class_not_registered), u"Class not registered\r\n"},
    Message{static_cast<std::uint32_t>(dxgi_error::invalid_call),
            u"The application made a call that is invalid. Either the parameters of the call or the state of some "
            u"object was incorrect.\r\nEnable the D3D debug layer in order to see details via debug messages.\r\n"},
    Message{static_cast<std::uint32_t>(dxgi_error::not_found),
            u"The object was not found. If calling IDXGIFactory::EnumAdaptes, there is no adapter with the specified "
            u"ordinal.\r\n"},
    Message{static_cast<std::uint32_t>(dxgi_error::unsupported),
            u"The requested functionality is not supported by the device or the driver.\r\n"},
    Message{static_cast<std::uint32_t>(dxgi_error::not_currently_available),
            u"The resource or request is not currently available, but it might become available later.\r\n"},
    Message{static_cast<std::uint32_t>(dxgi_error::access_lost),
            u"The desktop duplication interface is invalid. The desktop duplication interface typically becomes "
            u"invalid when a different type of image is displayed on the desktop.\r\n"},
    Message{static_cast<std::uint32_t>(dxgi_error::wait_timeout),
            u"The time-out interval elapsed before the next desktop frame was available.\r\n"},
};

// "ntdll.dll"'s messages for the NT status codes the simulated desktop
// names (the bit of FACILITY_NT_BIT cleared).
constexpr std::array kNtMessages{
    Message{0xC0000022u, u"{Access Denied}\r\nA process has requested access to an object, but has not been granted "
                         u"those access rights.\r\n"},
    Message{0xC0000034u, u"Object Name not found.\r\n"},
    Message{0xC000000Du, u"An invalid parameter was passed to a service or function.\r\n"},
};

}  // namespace

std::optional<std::u16string> SimErrors::nt_status_message(std::uint32_t status) const {
  for (const auto& message : kNtMessages) {
    if (message.code == status) {
      return std::u16string(message.text);
    }
  }
  return std::nullopt;
}

void set_thread_last_error(std::uint32_t code) { t_last_error = code; }

std::uint32_t SimErrors::last_error() const { return t_last_error; }
void SimErrors::set_last_error(std::uint32_t code) { t_last_error = code; }

std::optional<std::u16string> SimErrors::system_message(std::uint32_t code) const {
  if ((code & 0xFFFF0000u) == 0x80070000u) {
    code &= 0xFFFFu;
  }
  for (const auto& message : kMessages) {
    if (message.code == code) {
      return std::u16string(message.text);
    }
  }
  return std::nullopt;
}

}  // namespace zor::platform::sim
