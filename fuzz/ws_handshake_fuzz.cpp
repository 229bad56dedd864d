// Feeds arbitrary request heads to the agent's websocket handshake: the
// head parsed as the handshake parses it, the upgrade checks, the route
// callback paused and not, and the stream gate's token test. Nothing may
// crash; no request passes without the checks' fields, an audio route is
// always refused while paused, and only "events" or "binary" is confirmed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <boost/beast/core/error.hpp>
#include <boost/beast/http/parser.hpp>

#include "infra/device-agent/screen/ws_session.h"
#include "infra/device-agent/server/loopback_listener.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace screen = zor::infra::device_agent::screen;
  namespace server = zor::infra::device_agent::server;
  namespace http = boost::beast::http;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)server::stream_head_authorized(text, "tok");
  (void)screen::capture_from_query(text);

  http::request_parser<http::empty_body> parser;
  parser.header_limit(16 * 1024);
  parser.eager(false);
  boost::beast::error_code ec;
  parser.put(boost::asio::buffer(data, size), ec);
  if (ec || !parser.is_header_done()) return 0;
  const screen::UpgradeRequest& request = parser.get();
  if (!screen::check_upgrade_request(request)) return 0;
  if (request.method() != http::verb::get || request.version() < 11 ||
      request[http::field::sec_websocket_version] != "13" || request[http::field::sec_websocket_key].empty()) {
    std::abort();
  }
  for (const bool paused : {false, true}) {
    screen::RouteRecord record;
    record.paused = paused;
    const screen::RouteDecision decision = screen::agent_route(request, record);
    if (decision.refused != (paused && record.audio.has_value())) std::abort();
    if (record.events && record.audio) std::abort();
    if (decision.subprotocol && *decision.subprotocol != (record.events ? "events" : "binary")) std::abort();
    if (decision.refused && decision.subprotocol) std::abort();
  }
  return 0;
}
