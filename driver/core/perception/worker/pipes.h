#pragma once

// The two private named pipes of one worker launch: the response pipe
// ("out": the worker writes, the driver reads) and the request pipe ("in":
// the driver writes, the worker reads), both named after the launch token,
// created fresh with the first-instance flag so that a name someone else
// holds fails the launch instead of joining their pipe.
//
//   \\.\pipe\zor-perception-<32 lower-case hex digits>-in    (59 characters)
//   \\.\pipe\zor-perception-<32 lower-case hex digits>-out   (60 characters)
//
// Each pipe has the driver's server end and the worker's client end, opened
// at once by the driver as an inheritable handle for the worker's standard
// input or output; the launch closes its copies of the client ends once the
// worker holds its own.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "common/uuid.h"
#include "driver/contract/visual/parse.h"
#include "platform/pipes.h"

namespace zor::driver::core::perception {

using LaunchTokenSource = std::function<Uuid()>;

// The launch token: a version-4 UUID as 32 lower-case hexadecimal digits
// without hyphens.
std::string launch_token_text(const Uuid& uuid);
// "\\.\pipe\zor-perception-" + token + "-" + suffix.
std::string protocol_pipe_name(std::string_view token, std::string_view suffix);

// One pipe of a launch. Moving it moves the ends; dropping it closes both
// ends still held.
class ProtocolPipe {
 public:
  ProtocolPipe() = default;
  ProtocolPipe(platform::NamedPipes& pipes, platform::PipeHandle server, platform::PipeHandle worker_end)
      : pipes_(&pipes), server_(server), worker_end_(worker_end) {}
  ProtocolPipe(ProtocolPipe&& other) noexcept { *this = std::move(other); }
  ProtocolPipe& operator=(ProtocolPipe&& other) noexcept;
  ~ProtocolPipe() { reset(); }

  platform::PipeHandle server() const { return server_; }
  // The worker's end, until `close_worker_end`.
  platform::PipeHandle worker_end() const { return worker_end_; }
  // Closes the driver's copy of the worker's end (the worker holds its own).
  void close_worker_end();
  // Hands the server end over to the caller, who closes it; the pipe then
  // holds nothing of it.
  platform::PipeHandle release_server();
  void reset();

 private:
  platform::NamedPipes* pipes_ = nullptr;
  platform::PipeHandle server_{};
  platform::PipeHandle worker_end_{};
};

// Creates the pipe and opens its worker end: `worker_writes` for the
// response pipe (inbound server end, the worker end with GENERIC_WRITE),
// otherwise the request pipe. `descriptor` is the worker's process
// descriptor (0 for none), given to the server end's security attributes.
std::expected<ProtocolPipe, contract::visual::VisualParseError> create_protocol_pipe(
    platform::NamedPipes& pipes, std::string_view token, std::string_view suffix, bool worker_writes,
    std::uint64_t descriptor);

// Connects the server end: connected at once, or pending until the worker
// end is there (the wait ends early on `stop`).
std::expected<void, contract::visual::VisualParseError> connect_protocol_pipe(platform::NamedPipes& pipes,
                                                                              platform::PipeHandle server,
                                                                              std::stop_token stop = {});

// The pipes of one launch.
struct LaunchPipes {
  std::string token;
  ProtocolPipe response;  // "out"
  ProtocolPipe request;   // "in"
};

// A new token, the response pipe then the request pipe created, the request
// pipe then the response pipe connected; on a failure what was made is
// closed.
std::expected<LaunchPipes, contract::visual::VisualParseError> create_launch_pipes(
    platform::NamedPipes& pipes, std::uint64_t descriptor, const LaunchTokenSource& token_source = random_uuid_v4,
    std::stop_token stop = {});

}  // namespace zor::driver::core::perception
