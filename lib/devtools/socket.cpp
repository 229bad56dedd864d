#include "lib/devtools/socket.h"

#include <pthread.h>

#include <future>
#include <utility>

#include <boost/asio/connect.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include "lib/url/url.h"
#include "lib/devtools/socket_asio.h"

namespace zor::devtools {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;

std::expected<std::unique_ptr<PageLoop>, std::string> PageLoop::start(std::string_view thread_name) {
  try {
    auto impl = std::make_unique<Impl>();
    Impl* raw = impl.get();
    // The kernel keeps 15 bytes of a thread's name.
    std::string name(thread_name.substr(0, 15));
    std::promise<void> named;
    std::future<void> ready = named.get_future();
    impl->thread = std::thread([raw, &named, name] {
      pthread_setname_np(pthread_self(), name.c_str());
      named.set_value();
      raw->context.run();
    });
    ready.wait();
    return std::unique_ptr<PageLoop>(new PageLoop(std::move(impl)));
  } catch (const std::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
}

PageLoop::PageLoop(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

PageLoop::~PageLoop() {
  impl_->guard.reset();
  if (impl_->thread.joinable()) {
    impl_->thread.join();
  }
}

std::string endpoint_request_target(std::string_view endpoint) {
  auto tail = url::special_url_tail(endpoint);
  if (!tail) {
    return "/";
  }
  std::string target = std::move(tail->path);
  if (tail->query) {
    target += '?';
    target += *tail->query;
  }
  return target;
}

void limit_devtools_stream(DevToolsStream& ws) { ws.read_message_max(kMaxDevToolsMessageBytes); }

void open_devtools_socket(asio::io_context& context, DevToolsStream& ws, tcp::resolver& resolver,
                          DevToolsOpening opening, std::shared_ptr<void> keep,
                          std::function<void(const error_code&, OpenStage)> done) {
  auto on_connected = [&ws, keep, done, host_header = std::move(opening.host_header),
                       target = std::move(opening.target)](const error_code& ec) {
    if (ec) {
      done(ec, OpenStage::reach);
      return;
    }
    // Commands go out at once: a large one is written in several pieces,
    // and Nagle's algorithm would hold each piece after the first until the
    // browser's delayed acknowledgement (up to 40 ms).
    error_code ignored;
    beast::get_lowest_layer(ws).socket().set_option(tcp::no_delay(true), ignored);
    ws.set_option(websocket::stream_base::decorator(
        [](websocket::request_type& request) { request.erase(beast::http::field::user_agent); }));
    ws.async_handshake(host_header, target,
                       [keep, done](const error_code& hs) { done(hs, OpenStage::handshake); });
  };
  asio::post(context, [&ws, &resolver, keep, done, host = std::move(opening.host),
                       service = std::move(opening.service), on_connected] {
    error_code literal_error;
    const auto address = asio::ip::make_address(host, literal_error);
    if (!literal_error) {
      // An address with a numeric port is connected to without the resolver.
      unsigned value = 0;
      bool numeric = !service.empty() && service.size() <= 5;
      for (const char c : service) {
        numeric = numeric && c >= '0' && c <= '9';
        value = numeric ? value * 10 + static_cast<unsigned>(c - '0') : 0;
      }
      if (numeric && value <= 65535) {
        beast::get_lowest_layer(ws).socket().async_connect(tcp::endpoint(address, static_cast<std::uint16_t>(value)),
                                                           on_connected);
        return;
      }
    }
    resolver.async_resolve(
        host, service,
        [&ws, keep, done, on_connected](const error_code& ec, const tcp::resolver::results_type& results) {
          if (ec) {
            done(ec, OpenStage::reach);
            return;
          }
          if (results.empty()) {
            done(asio::error::host_not_found, OpenStage::none_resolved);
            return;
          }
          asio::async_connect(beast::get_lowest_layer(ws).socket(), results,
                              [on_connected](const error_code& connect_error, const tcp::endpoint&) {
                                on_connected(connect_error);
                              });
        });
  });
}

}  // namespace zor::devtools
