#include "driver/core/perception/worker/pipes.h"

#include "driver/core/perception/errors.h"

namespace zor::driver::core::perception {

namespace {

constexpr std::string_view kPipePrefix = "\\\\.\\pipe\\zor-perception-";
constexpr std::uint32_t kBufferSize = 65536;

std::u16string ascii_to_utf16(std::string_view text) { return std::u16string(text.begin(), text.end()); }

}  // namespace

std::string launch_token_text(const Uuid& uuid) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(32);
  for (const std::uint8_t byte : uuid) {
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0x0F]);
  }
  return text;
}

std::string protocol_pipe_name(std::string_view token, std::string_view suffix) {
  std::string name(kPipePrefix);
  name.append(token);
  name.push_back('-');
  name.append(suffix);
  return name;
}

ProtocolPipe& ProtocolPipe::operator=(ProtocolPipe&& other) noexcept {
  if (this != &other) {
    reset();
    pipes_ = other.pipes_;
    server_ = std::exchange(other.server_, {});
    worker_end_ = std::exchange(other.worker_end_, {});
  }
  return *this;
}

void ProtocolPipe::close_worker_end() {
  if (worker_end_ && pipes_ != nullptr) (void)pipes_->close_handle(worker_end_);
  worker_end_ = {};
}

platform::PipeHandle ProtocolPipe::release_server() { return std::exchange(server_, {}); }

void ProtocolPipe::reset() {
  close_worker_end();
  if (server_ && pipes_ != nullptr) (void)pipes_->close_handle(server_);
  server_ = {};
}

std::expected<ProtocolPipe, contract::visual::VisualParseError> create_protocol_pipe(
    platform::NamedPipes& pipes, std::string_view token, std::string_view suffix, bool worker_writes,
    std::uint64_t descriptor) {
  const std::u16string name = ascii_to_utf16(protocol_pipe_name(token, suffix));
  platform::NamedPipeCreation creation;
  creation.name = name;
  creation.open_mode = platform::pipe_flags::overlapped | platform::pipe_flags::first_pipe_instance |
                       (worker_writes ? platform::pipe_flags::access_inbound : platform::pipe_flags::access_outbound);
  creation.pipe_mode = platform::pipe_flags::reject_remote_clients;  // byte type, byte reads, waiting: 8
  creation.max_instances = 1;
  creation.out_buffer_size = kBufferSize;
  creation.in_buffer_size = kBufferSize;
  creation.default_timeout_ms = 0;
  creation.security = platform::KernelSecurityAttributes{24, descriptor, false};
  auto server = pipes.create_named_pipe(creation);
  if (!server) return std::unexpected(perception_error(Failure::create_pipe, os_error_detail(server.error().code)));
  if (!*server) return std::unexpected(perception_error(Failure::create_pipe, os_error_detail(std::nullopt)));

  platform::PipeClientOpen open;
  open.name = name;
  open.desired_access = worker_writes ? platform::pipe_flags::generic_write : platform::pipe_flags::generic_read;
  open.share_mode = 0;
  open.security = platform::KernelSecurityAttributes{24, 0, true};
  open.creation_disposition = platform::pipe_flags::open_existing;
  open.flags_and_attributes = 0;
  auto worker_end = pipes.open_pipe_client(open);
  if (!worker_end || !*worker_end) {
    (void)pipes.close_handle(*server);
    return std::unexpected(
        perception_error(Failure::open_pipe_end, os_error_detail(worker_end ? 0 : worker_end.error().code)));
  }
  return ProtocolPipe(pipes, *server, *worker_end);
}

std::expected<void, contract::visual::VisualParseError> connect_protocol_pipe(platform::NamedPipes& pipes,
                                                                              platform::PipeHandle server,
                                                                              std::stop_token stop) {
  auto connected = pipes.connect_named_pipe(server);
  if (connected || connected.error().code == platform::os_error::pipe_connected) return {};
  if (connected.error().code == platform::os_error::io_pending) {
    auto ready = pipes.await_connection(server, stop);
    if (ready) return {};
    return std::unexpected(perception_error(Failure::connect_pipe, os_error_detail(ready.error().code)));
  }
  return std::unexpected(perception_error(Failure::connect_pipe, os_error_detail(connected.error().code)));
}

std::expected<LaunchPipes, contract::visual::VisualParseError> create_launch_pipes(
    platform::NamedPipes& pipes, std::uint64_t descriptor, const LaunchTokenSource& token_source,
    std::stop_token stop) {
  LaunchPipes launch;
  launch.token = launch_token_text(token_source());
  auto response = create_protocol_pipe(pipes, launch.token, "out", true, descriptor);
  if (!response) return std::unexpected(std::move(response.error()));
  launch.response = std::move(*response);
  auto request = create_protocol_pipe(pipes, launch.token, "in", false, descriptor);
  if (!request) return std::unexpected(std::move(request.error()));
  launch.request = std::move(*request);
  if (auto connected = connect_protocol_pipe(pipes, launch.request.server(), stop); !connected) {
    return std::unexpected(std::move(connected.error()));
  }
  if (auto connected = connect_protocol_pipe(pipes, launch.response.server(), stop); !connected) {
    return std::unexpected(std::move(connected.error()));
  }
  return launch;
}

}  // namespace zor::driver::core::perception
