#include "src/files/held_files_protocol.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

namespace zor::app::files {

namespace web = ::zor::app::shell::web;

namespace {

web::ProtocolAnswer to_protocol_answer(HeldAnswer held) {
  web::ProtocolAnswer answer;
  answer.status = held.status;
  for (auto& [name, value] : held.headers) {
    if (name == "content-type" && answer.content_type.empty()) {
      answer.content_type = std::move(value);
    } else {
      answer.headers.emplace_back(std::move(name), std::move(value));
    }
  }
  answer.body = std::move(held.body);
  return answer;
}

}  // namespace

web::ProtocolHandler held_files_protocol(boost::asio::any_io_executor runtime, std::function<HeldStates()> states,
                                         HeldOptions options) {
  return [runtime, states = std::move(states), options = std::move(options)](web::ProtocolRequest request,
                                                                              web::ProtocolResponder responder) {
    HeldStates found = states();
    if (!found.session || !found.held) {
      responder.respond(to_protocol_answer(plain_answer(503, "The pass to your files couldn't be fetched")));
      return;
    }
    HeldRequest held_request{std::move(request.raw_path), std::move(request.headers)};
    auto task = [](HeldStates at, HeldRequest asked, HeldOptions serving,
                   web::ProtocolResponder to) -> boost::asio::awaitable<void> {
      HeldAnswer answer = co_await serve_held_file(*at.session, *at.held, std::move(asked), std::move(serving));
      to.respond(to_protocol_answer(std::move(answer)));
    };
    boost::asio::co_spawn(runtime, task(std::move(found), std::move(held_request), options, std::move(responder)),
                          boost::asio::detached);
  };
}

void register_held_files(web::PageHost& host, boost::asio::any_io_executor runtime, std::function<HeldStates()> states,
                         HeldOptions options) {
  host.register_async_protocol(kHeldFilesProtocol, held_files_protocol(std::move(runtime), std::move(states),
                                                                       std::move(options)),
                               web::ProtocolOptions{.raw_paths = true});
}

}  // namespace zor::app::files
