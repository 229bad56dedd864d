#pragma once

// The in-memory duplex pipe of the device link: two connected ends, each an
// `AgentStream` (so the device agent's HTTP/1 connection serves one end as it
// serves a socket), with 65,536 bytes of buffer per direction. A writer
// waits while its direction is full; shutting an end's sending side, or
// dropping the end, gives the other end end of data once it has read what
// was buffered; writing towards a dropped end fails with a broken pipe.
// Operations honour per-operation cancellation (they then end with
// operation_aborted). The ends may live on different threads.

#include <cstddef>
#include <memory>
#include <utility>

#include <boost/asio/any_io_executor.hpp>

#include "infra/device-agent/server/stream.h"

namespace zor::infra::device_core {

inline constexpr std::size_t kPipeBufferBytes = 65'536;

class PipeEnd;
using PipeEndPtr = std::unique_ptr<PipeEnd>;

// Two connected ends; each completes its operations on its own executor.
std::pair<PipeEndPtr, PipeEndPtr> make_pipe(boost::asio::any_io_executor first_executor,
                                            boost::asio::any_io_executor second_executor,
                                            std::size_t buffer_bytes = kPipeBufferBytes);

namespace detail {
struct PipeShared;
}

class PipeEnd final : public device_agent::server::AgentStream {
 public:
  PipeEnd(std::shared_ptr<detail::PipeShared> shared, int side, boost::asio::any_io_executor executor);
  // Drops the end (as `close`).
  ~PipeEnd() override;

  executor_type get_executor() override { return executor_; }
  void shutdown_send() override;
  void close() override;

 protected:
  void start_read(boost::asio::mutable_buffer buffer, IoHandler handler) override;
  void start_write(const WriteBuffers& buffers, IoHandler handler) override;

 private:
  std::shared_ptr<detail::PipeShared> shared_;
  int side_;
  boost::asio::any_io_executor executor_;
};

}  // namespace zor::infra::device_core
