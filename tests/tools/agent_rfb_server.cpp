// A test harness for the screen stream's remote-framebuffer session: serves
// `rfb_server` over websockets on 127.0.0.1 for a simulated desktop, as the
// agent's screen session will. Only loopback, and only for a peer that
// shows the token, as "Authorization: Bearer <token>" or by offering the
// websocket subprotocol "bearer.<token>" (which is then chosen); any other
// request is answered 401 and closed.
//
//   agent_rfb_server --token TOKEN [--size WIDTHxHEIGHT] [--listener]
//
// With --listener the agent's own stream listener serves instead (the
// loopback listener's stream mode, its token gate and the agent's
// websocket sessions: "/events" the events stream, any other path the
// screen session), as the program's `--streams` does.
//
// Prints "port N" once it listens. Then reads commands on standard input,
// one a line, each answered with one line on standard output:
//   screen PATH       writes the primary monitor's composed pixels (RGB
//                     rows) to PATH; answers "WIDTH HEIGHT"
//   clicks ID         the left, right and middle clicks of a button window
//   inputs            the input records the desktop got, as a JSON array of
//                     {"kind": "key", "vk", "scan", "flags"} or {"kind": "mouse", "flags", "x", "y"}
//   resize W H        changes the primary monitor's resolution; "ok"
//   move ID L T R B   moves a window; "ok"
//   sessions          how the sessions that ended ended, as a JSON array
//   pause, resume     the person pauses the agent, or lets it go on; "ok"
// and ends when standard input closes.
//
// The desktop: a 640 × 400 monitor (or the size given) holding the window
// "app" (a fill with a marker frame) and, inside it, the button "ok" at
// (100, 100)-(200, 140).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "common/json.h"
#include "infra/device-agent/platform/windows_platform.h"
#include "infra/device-agent/screen/rfb/server.h"
#include "infra/device-agent/server/loopback_listener.h"
#include "infra/device-agent/shared/agent_state.h"
#include "platform/sim/desktop.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace rfb = zor::infra::device_agent::screen::rfb;
namespace shared = zor::infra::device_agent::shared;
using asio::ip::tcp;
using zor::Json;
using zor::platform::sim::SimDesktop;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "agent_rfb_server: %s\n", what.c_str());
  std::exit(1);
}

std::string fixture(int width, int height) {
  const std::string w = std::to_string(width);
  const std::string h = std::to_string(height);
  return R"({"self": {"layout": "en-US"},
    "desktop": {"rect": [0, 0, )" + w + ", " + h + R"(]},
    "monitors": [{"rect": [0, 0, )" + w + ", " + h + R"(], "primary": true}],
    "processes": [{"pid": 100, "image": "C:\\Apps\\app.exe"}],
    "windows": [
      {"id": "app", "class": "App", "title": "App", "pid": 100, "rect": [40, 30, 600, 370], "foreground": true,
       "content": {"fill": "#204060", "marker": true},
       "children": [{"id": "ok", "class": "Button", "title": "OK", "behaviour": "button",
                     "rect": [100, 100, 200, 140]}]}],
    "adapters": [{"outputs": [{"monitor": 0, "presentation": "changes"}]}]})";
}

using WebSocket = websocket::stream<tcp::socket>;

// The websocket's incoming half as the session reads it.
class SocketIncoming final : public rfb::ViewerIncoming {
 public:
  explicit SocketIncoming(WebSocket& ws) : ws_(ws) {}
  asio::awaitable<rfb::ViewerMessage> next() override {
    buffer_.clear();
    auto [error, n] = co_await ws_.async_read(buffer_, asio::as_tuple(asio::use_awaitable));
    (void)n;
    if (error) {
      co_return rfb::ViewerMessage{rfb::ViewerMessage::Kind::end, {}};
    }
    if (!ws_.got_binary()) {
      co_return rfb::ViewerMessage{rfb::ViewerMessage::Kind::other, {}};
    }
    co_return rfb::ViewerMessage{rfb::ViewerMessage::Kind::binary, beast::buffers_to_string(buffer_.data())};
  }

 private:
  WebSocket& ws_;
  beast::flat_buffer buffer_;
};

struct Harness {
  std::string token;
  std::shared_ptr<shared::AgentState> agent;
  std::mutex mutex;
  std::vector<std::string> endings;
};

// The token, from the bearer header or a subprotocol offer; the offer that
// carried it, to choose in the answer.
bool token_shown(const http::request<http::string_body>& request, const std::string& token, std::string& protocol) {
  const auto authorization = request[http::field::authorization];
  if (authorization == "Bearer " + token) {
    return true;
  }
  std::string offers(request[http::field::sec_websocket_protocol]);
  std::stringstream list(offers);
  std::string offer;
  while (std::getline(list, offer, ',')) {
    const auto begin = offer.find_first_not_of(' ');
    const auto end = offer.find_last_not_of(' ');
    if (begin == std::string::npos) {
      continue;
    }
    offer = offer.substr(begin, end - begin + 1);
    if (offer == "bearer." + token) {
      protocol = offer;
      return true;
    }
  }
  return false;
}

asio::awaitable<void> serve(tcp::socket socket, Harness& harness) {
  using namespace asio::experimental::awaitable_operators;
  beast::flat_buffer buffer;
  http::request<http::string_body> request;
  http::request_parser<http::string_body> parser;
  parser.header_limit(16 * 1024);
  parser.body_limit(0);
  auto [read_error, read_n] = co_await http::async_read(socket, buffer, parser, asio::as_tuple(asio::use_awaitable));
  (void)read_n;
  if (read_error) {
    co_return;
  }
  request = parser.release();
  std::string protocol;
  if (!websocket::is_upgrade(request) || !token_shown(request, harness.token, protocol)) {
    http::response<http::string_body> refusal{http::status::unauthorized, request.version()};
    refusal.set(http::field::content_type, "text/plain");
    refusal.body() = "the stream needs the token\n";
    refusal.keep_alive(false);
    refusal.prepare_payload();
    co_await http::async_write(socket, refusal, asio::as_tuple(asio::use_awaitable));
    co_return;
  }
  // As the agent's own listener: small records go out at once.
  boost::system::error_code ignored_option;
  socket.set_option(tcp::no_delay(true), ignored_option);
  WebSocket ws(std::move(socket));
  ws.set_option(websocket::stream_base::decorator([protocol](websocket::response_type& response) {
    if (!protocol.empty()) {
      response.set(http::field::sec_websocket_protocol, protocol);
    }
  }));
  ws.read_message_max(4 << 20);
  auto [accept_error] = co_await ws.async_accept(request, asio::as_tuple(asio::use_awaitable));
  if (accept_error) {
    co_return;
  }
  ws.binary(true);
  auto [sender, receiver] = rfb::make_viewer_channel();
  SocketIncoming incoming(ws);
  rfb::ViewerReader reader(incoming);
  std::expected<void, std::string> outcome;
  auto session = [&]() -> asio::awaitable<void> {
    outcome = co_await rfb::rfb_server(reader, std::move(sender), harness.agent);
  };
  auto writer = [&]() -> asio::awaitable<void> {
    while (auto bytes = co_await receiver.receive()) {
      auto [error, n] = co_await ws.async_write(asio::buffer(*bytes), asio::as_tuple(asio::use_awaitable));
      (void)n;
      if (error) {
        break;
      }
    }
    receiver.reset();
  };
  co_await (session() && writer());
  {
    std::lock_guard lock(harness.mutex);
    harness.endings.push_back(outcome ? std::string("ok") : outcome.error());
  }
  co_await ws.async_close(websocket::close_code::normal, asio::as_tuple(asio::use_awaitable));
}

asio::awaitable<void> listen(tcp::acceptor& acceptor, Harness& harness) {
  for (;;) {
    auto [error, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
    if (error) {
      co_return;
    }
    asio::co_spawn(acceptor.get_executor(), serve(std::move(socket), harness), asio::detached);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string token;
  int width = 640;
  int height = 400;
  bool use_listener = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--listener") {
      use_listener = true;
    } else if (arg == "--token" && i + 1 < argc) {
      token = argv[++i];
    } else if (arg == "--size" && i + 1 < argc) {
      if (std::sscanf(argv[++i], "%dx%d", &width, &height) != 2 || width < 640 || height < 400) {
        fail("--size wants WIDTHxHEIGHT, at least 640x400");
      }
    } else {
      fail("usage: agent_rfb_server --token TOKEN [--size WIDTHxHEIGHT] [--listener]");
    }
  }
  if (token.empty()) {
    fail("a token is needed");
  }
  auto desktop = SimDesktop::from_text(fixture(width, height));
  if (!desktop) {
    fail(desktop.error());
  }
  SimDesktop& sim = **desktop;
  Harness harness;
  harness.token = token;
  harness.agent = std::make_shared<shared::AgentState>();
  harness.agent->platform = std::make_shared<zor::infra::device_agent::platform::WindowsPlatform>(sim);
  harness.agent->desktop = &sim;

  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  std::unique_ptr<zor::infra::device_agent::server::LoopbackListener> listener;
  std::thread runner;
  if (use_listener) {
    acceptor.close();
    zor::infra::device_agent::server::LoopbackOptions options;
    options.stream_token = token;
    auto started = zor::infra::device_agent::server::LoopbackListener::start(0, harness.agent, std::move(options));
    if (!started) {
      fail(started.error());
    }
    listener = std::move(*started);
    std::printf("port %u\n", static_cast<unsigned>(listener->port()));
  } else {
    asio::co_spawn(io, listen(acceptor, harness), asio::detached);
    runner = std::thread([&io] { io.run(); });
    std::printf("port %u\n", static_cast<unsigned>(acceptor.local_endpoint().port()));
  }
  std::fflush(stdout);

  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream words(line);
    std::string command;
    words >> command;
    std::string answer;
    if (command == "screen") {
      std::string path;
      words >> path;
      const auto size = harness.agent->platform->screen_size();
      if (!size) {
        answer = "error " + shared::agent_error_text(size.error());
      } else {
        std::vector<char> rgb;
        for (const auto pixel : sim.screen_pixels(
                 zor::platform::Rect{0, 0, static_cast<std::int32_t>(size->width), static_cast<std::int32_t>(size->height)},
                 zor::platform::sim::ComposeOptions{.layered = true})) {
          rgb.push_back(static_cast<char>(pixel >> 16));
          rgb.push_back(static_cast<char>(pixel >> 8));
          rgb.push_back(static_cast<char>(pixel));
        }
        std::ofstream out(path, std::ios::binary);
        out.write(rgb.data(), static_cast<std::streamsize>(rgb.size()));
        answer = std::to_string(size->width) + " " + std::to_string(size->height);
      }
    } else if (command == "clicks") {
      std::string id;
      words >> id;
      const auto clicks = sim.clicks(sim.window(id));
      answer = std::to_string(clicks[0]) + " " + std::to_string(clicks[1]) + " " + std::to_string(clicks[2]);
    } else if (command == "inputs") {
      Json records = Json::array();
      for (const auto& record : sim.input_log()) {
        if (record.type == zor::platform::InputType::keyboard) {
          records.push_back(Json{{"kind", "key"},
                                 {"vk", record.keyboard.vk},
                                 {"scan", record.keyboard.scan},
                                 {"flags", record.keyboard.flags}});
        } else {
          records.push_back(Json{{"kind", "mouse"},
                                 {"flags", record.mouse.flags},
                                 {"x", record.mouse.dx},
                                 {"y", record.mouse.dy}});
        }
      }
      answer = records.dump();
    } else if (command == "resize") {
      int w = 0;
      int h = 0;
      words >> w >> h;
      answer = sim.change_display_mode(0, w, h) ? "ok" : "error";
    } else if (command == "move") {
      std::string id;
      zor::platform::Rect rect;
      words >> id >> rect.left >> rect.top >> rect.right >> rect.bottom;
      answer = sim.set_rect(sim.window(id), rect) ? "ok" : "error";
    } else if (command == "pause" || command == "resume") {
      harness.agent->paused.store(command == "pause");
      answer = "ok";
    } else if (command == "sessions") {
      std::lock_guard lock(harness.mutex);
      answer = Json(harness.endings).dump();
    } else {
      answer = "error unknown command";
    }
    std::printf("%s\n", answer.c_str());
    std::fflush(stdout);
  }
  // Sessions may still run their threads: end the process without
  // unwinding them.
  std::fflush(stdout);
  std::_Exit(0);
}
