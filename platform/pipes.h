#pragma once

// Named pipes as the driver makes them for a child program of its own:
// CreateNamedPipeW, CreateFileW on a pipe name (the client end), the
// connection step (ConnectNamedPipe), ReadFile and WriteFile on either end,
// CloseHandle, and the hand-over of an inheritable client end to a child as
// one of its standard handles.
//
// The backend (`sim::SimNamedPipes`) keeps a registry of pipe names, one
// machine's namespace, and backs every pipe with a real host pipe pair, so a
// real child started through `platform/child_processes.h` holds its end as a
// descriptor. Its shapes:
//  * a name is "\\.\pipe\" and a name, compared ignoring case; a name that
//    is registered already fails a creation with access denied (5) when the
//    first-instance flag is set, as the system does, and with
//    ERROR_PIPE_BUSY (231) otherwise (one instance only is modelled);
//  * byte pipes only, one direction: inbound (the server reads) or outbound
//    (the server writes); message modes and duplex pipes fail with 87;
//  * a client end opens with GENERIC_WRITE on an inbound pipe and
//    GENERIC_READ on an outbound one (the other access fails with 5); a name
//    nobody registered fails with 2; a pipe whose client came already fails
//    with 231;
//  * ConnectNamedPipe on a server end whose client is open fails with
//    ERROR_PIPE_CONNECTED (535), which callers take as connected; before any
//    client it fails with ERROR_IO_PENDING (997) and `await_connection`
//    then waits for one; after the client has come and gone it fails with
//    ERROR_NO_DATA (232);
//  * ReadFile and WriteFile block until they have moved bytes (the
//    overlapped operation and its wait in one): a read answers what has
//    arrived (at least one byte), a write all its bytes. The end of the
//    stream, once the other side's last holder closed it, fails a read with
//    ERROR_BROKEN_PIPE (109); a write with nobody left to read fails with
//    ERROR_NO_DATA (232). Closing a handle while another thread waits in
//    one of these on it ends that wait with ERROR_OPERATION_ABORTED (995);
//  * every call can be made to fail, block or wait by the fault plan
//    ("create_named_pipe", "open_pipe_client", "connect_named_pipe",
//    "await_pipe_connection", "read_pipe", "write_pipe", "close_pipe"), the
//    pipe's name as the path target; a failing call also leaves its code as
//    the calling thread's last error.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stop_token>
#include <string>

#include "platform/child_processes.h"
#include "platform/errors.h"
#include "platform/security.h"

namespace zor::platform {

// A server or client end; non-zero while open.
struct PipeHandle {
  std::uint64_t value = 0;
  constexpr explicit operator bool() const { return value != 0; }
  friend constexpr bool operator==(PipeHandle, PipeHandle) = default;
};

namespace pipe_flags {
// Open modes (CreateNamedPipeW's dwOpenMode).
inline constexpr std::uint32_t access_inbound = 0x00000001;   // PIPE_ACCESS_INBOUND
inline constexpr std::uint32_t access_outbound = 0x00000002;  // PIPE_ACCESS_OUTBOUND
inline constexpr std::uint32_t first_pipe_instance = 0x00080000;  // FILE_FLAG_FIRST_PIPE_INSTANCE
inline constexpr std::uint32_t overlapped = 0x40000000;           // FILE_FLAG_OVERLAPPED
// Pipe modes (dwPipeMode); PIPE_TYPE_BYTE, PIPE_READMODE_BYTE and PIPE_WAIT are 0.
inline constexpr std::uint32_t nowait = 0x00000001;             // PIPE_NOWAIT
inline constexpr std::uint32_t readmode_message = 0x00000002;   // PIPE_READMODE_MESSAGE
inline constexpr std::uint32_t type_message = 0x00000004;       // PIPE_TYPE_MESSAGE
inline constexpr std::uint32_t reject_remote_clients = 0x00000008;  // PIPE_REJECT_REMOTE_CLIENTS
// CreateFileW.
inline constexpr std::uint32_t generic_read = 0x80000000;
inline constexpr std::uint32_t generic_write = 0x40000000;
inline constexpr std::uint32_t open_existing = 3;
}  // namespace pipe_flags


// CreateNamedPipeW's arguments; `name` without its terminating NUL.
struct NamedPipeCreation {
  std::u16string name;
  std::uint32_t open_mode = 0;
  std::uint32_t pipe_mode = 0;
  std::uint32_t max_instances = 1;
  std::uint32_t out_buffer_size = 0;
  std::uint32_t in_buffer_size = 0;
  std::uint32_t default_timeout_ms = 0;
  std::optional<KernelSecurityAttributes> security;
  friend bool operator==(const NamedPipeCreation&, const NamedPipeCreation&) = default;
};

// CreateFileW's arguments for a pipe's client end.
struct PipeClientOpen {
  std::u16string name;
  std::uint32_t desired_access = 0;
  std::uint32_t share_mode = 0;
  std::optional<KernelSecurityAttributes> security;
  std::uint32_t creation_disposition = pipe_flags::open_existing;
  std::uint32_t flags_and_attributes = 0;
  friend bool operator==(const PipeClientOpen&, const PipeClientOpen&) = default;
};

class NamedPipes {
 public:
  virtual ~NamedPipes() = default;

  // CreateNamedPipeW: the server end.
  virtual OsResult<PipeHandle> create_named_pipe(const NamedPipeCreation& creation) = 0;
  // CreateFileW on a pipe name: a client end.
  virtual OsResult<PipeHandle> open_pipe_client(const PipeClientOpen& open) = 0;
  // ConnectNamedPipe on a server end (see the shapes above: 535, 997, 232).
  virtual OsResult<void> connect_named_pipe(PipeHandle server) = 0;
  // The wait for a connection that ConnectNamedPipe reported pending: ends
  // when a client opens, or with 995 on a stop request or a close.
  virtual OsResult<void> await_connection(PipeHandle server, std::stop_token stop) = 0;
  // ReadFile: at least one byte, blocking until one arrives; 109 at the end.
  virtual OsResult<std::size_t> read_file(PipeHandle pipe, std::span<std::byte> into) = 0;
  // WriteFile: every byte, blocking while the pipe is full.
  virtual OsResult<std::size_t> write_file(PipeHandle pipe, std::span<const std::byte> bytes) = 0;
  // CloseHandle.
  virtual OsResult<void> close_handle(PipeHandle handle) = 0;
  // The handle as a child's standard handle takes it (hStdInput and the
  // others): only an inheritable client end; anything else fails with 6.
  // Valid while `handle` stays open.
  virtual OsResult<InheritedHandle> inheritable_handle(PipeHandle handle) = 0;
};

}  // namespace zor::platform
