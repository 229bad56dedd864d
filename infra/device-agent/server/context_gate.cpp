#include "infra/device-agent/server/context_gate.h"

#include <boost/asio/execution/context.hpp>
#include <boost/asio/query.hpp>

namespace zor::infra::device_agent::server {

namespace asio = boost::asio;

namespace {

// Held by the context as one of its services: the context shuts its
// services down, newest first, before it destroys its handlers and
// services, so the gate closes while everything a pass touches still lives.
class GateService final : public asio::execution_context::service {
 public:
  static inline asio::execution_context::id id;
  explicit GateService(asio::execution_context& context)
      : asio::execution_context::service(context), gate(std::make_shared<ContextGate>()) {}
  std::shared_ptr<ContextGate> gate;

 private:
  void shutdown() override { gate->close(); }
};

}  // namespace

std::shared_ptr<ContextGate> ContextGate::of(const asio::any_io_executor& executor) {
  asio::execution_context& context = asio::query(executor, asio::execution::context);
  return asio::use_service<GateService>(context).gate;
}

}  // namespace zor::infra::device_agent::server
