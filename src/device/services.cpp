#include "src/device/services.h"

#include <chrono>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "infra/device-agent/server/stream_entry.h"
#include "infra/device-agent/shared/agent_state.h"
#include "src/internet/relay.h"

namespace zor::app::device {

namespace asio = boost::asio;
using infra::device_agent::server::AgentStream;
using infra::device_core::PipeEndPtr;

namespace {

// The pipe end as the agent's job holds it; when the job lets it go (the
// stream has ended) the end closes and the waiting timer is cancelled.
class EndWatch final : public AgentStream {
 public:
  EndWatch(PipeEndPtr end, std::shared_ptr<asio::steady_timer> ended) : end_(std::move(end)), ended_(std::move(ended)) {}
  ~EndWatch() override {
    end_.reset();
    asio::post(ended_->get_executor(), [ended = ended_] { ended->cancel(); });
  }

  executor_type get_executor() override { return end_->get_executor(); }
  void shutdown_send() override { end_->shutdown_send(); }
  void close() override { end_->close(); }

 protected:
  void start_read(asio::mutable_buffer buffer, IoHandler handler) override {
    end_->async_read_some(buffer, std::move(handler));
  }
  void start_write(const WriteBuffers& buffers, IoHandler handler) override {
    end_->async_write_some(buffers, std::move(handler));
  }

 private:
  PipeEndPtr end_;
  std::shared_ptr<asio::steady_timer> ended_;
};

asio::awaitable<void> serve_until_end(std::shared_ptr<infra::device_agent::shared::AgentState> agent,
                                      std::uint16_t port, PipeEndPtr end) {
  auto ended = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor,
                                                    asio::steady_timer::time_point::max());
  infra::device_agent::server::serve_agent_stream(port, std::make_unique<EndWatch>(std::move(end), ended),
                                                  std::move(agent));
  co_await ended->async_wait(asio::as_tuple(asio::use_awaitable));
}

}  // namespace

std::vector<std::uint16_t> AgentDeviceServices::ports() { return {kAgentHttpPort, kAgentScreenPort}; }

asio::awaitable<void> AgentDeviceServices::open(std::uint16_t port, PipeEndPtr end) {
  return serve_until_end(agent_, port, std::move(end));
}

void AgentDeviceServices::connected(const infra::device_core::Connection& answer) {
  infra::device_agent::shared::agent_set_service_host(*agent_, answer.storage_host);
}

asio::awaitable<std::expected<PipeEndPtr, std::string>> AgentDeviceServices::dial(std::string host,
                                                                                  std::uint16_t port) {
  return internet::share_internet_connect(share_, std::move(host), port);
}

}  // namespace zor::app::device
