#include "infra/device-core/tests/fake_hub.h"

#include <future>

#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

namespace zor::infra::device_core::testing_support {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using boost::system::error_code;
using tcp = asio::ip::tcp;

struct FakeHub::Live : std::enable_shared_from_this<FakeHub::Live> {
  explicit Live(tcp::socket socket) : ws(std::move(socket)) {}
  websocket::stream<beast::tcp_stream> ws;
  beast::flat_buffer buffer;
  std::size_t index = 0;
  bool reading = true;
  bool read_pending = false;
  std::deque<std::pair<bool, std::string>> to_send;  // text?, payload
  bool writing = false;
  // Sends wait for the handshake's answer to be written: the client may
  // see it, and the test send, before that write's completion has run.
  bool accepted = false;
  bool close_wanted = false;  // asked for before the handshake's answer went
};

FakeHub::FakeHub() : acceptor_(io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {
  port_ = acceptor_.local_endpoint().port();
  accept();
  thread_ = std::thread([this] { io_.run(); });
}

FakeHub::~FakeHub() {
  asio::post(io_, [this] {
    error_code ignored;
    acceptor_.close(ignored);
    for (auto& live : live_) {
      if (live) beast::get_lowest_layer(live->ws).socket().close(ignored);
    }
    live_.clear();
  });
  io_.stop();
  thread_.join();
}

void FakeHub::note(const std::function<void()>& change) {
  {
    std::lock_guard lock(mutex_);
    change();
  }
  changed_.notify_all();
}

void FakeHub::script_connect(unsigned status, std::string body) {
  std::lock_guard lock(mutex_);
  answers_.emplace_back(status, std::move(body));
}

std::size_t FakeHub::connect_requests() const {
  std::lock_guard lock(mutex_);
  return connect_requests_;
}

bool FakeHub::wait(const std::function<bool(const std::vector<HubSession>&)>& ready,
                   std::chrono::milliseconds guard) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, guard, [&] { return ready(sessions_); });
}

std::vector<HubSession> FakeHub::sessions() const {
  std::lock_guard lock(mutex_);
  return sessions_;
}

namespace {

void start_read(FakeHub* hub, const std::shared_ptr<FakeHub::Live>& live,
                const std::function<void(const std::function<void()>&)>& note, std::vector<HubSession>* sessions);
void pump_sends(const std::shared_ptr<FakeHub::Live>& live);

}  // namespace

void FakeHub::accept() {
  acceptor_.async_accept([this](error_code error, tcp::socket socket) {
    if (error) return;
    accept();
    auto stream = std::make_shared<beast::tcp_stream>(std::move(socket));
    auto buffer = std::make_shared<beast::flat_buffer>();
    auto request = std::make_shared<http::request<http::string_body>>();
    http::async_read(*stream, *buffer, *request, [this, stream, buffer, request](error_code read_error, std::size_t) {
      if (read_error) return;
      if (!websocket::is_upgrade(*request)) {
        std::pair<unsigned, std::string> answer{500, R"({"error":"no answer scripted"})"};
        {
          std::lock_guard lock(mutex_);
          ++connect_requests_;
          if (!answers_.empty()) {
            answer = answers_.front();
            answers_.pop_front();
          }
        }
        changed_.notify_all();
        auto response = std::make_shared<http::response<http::string_body>>(
            static_cast<http::status>(answer.first), 11);
        response->set(http::field::content_type, "application/json");
        response->set(http::field::connection, "close");
        response->body() = answer.second;
        response->prepare_payload();
        http::async_write(*stream, *response, [stream, response](error_code, std::size_t) {
          error_code ignored;
          stream->socket().shutdown(tcp::socket::shutdown_send, ignored);
        });
        return;
      }
      auto live = std::make_shared<Live>(stream->release_socket());
      live->ws.read_message_max(64u << 20);
      {
        std::lock_guard lock(mutex_);
        live->index = sessions_.size();
        live->reading = !silent_;
        HubSession session;
        session.target = std::string(request->target());
        session.authorization = std::string((*request)["authorization"]);
        sessions_.push_back(std::move(session));
        live_.push_back(live);
      }
      changed_.notify_all();
      live->ws.control_callback([this, weak = std::weak_ptr<Live>(live)](websocket::frame_type kind, beast::string_view) {
        auto held = weak.lock();
        if (!held || kind != websocket::frame_type::ping) return;
        note([&] { sessions_[held->index].frames.push_back({HubFrame::Kind::ping, {}}); });
      });
      live->ws.async_accept(*request, [this, live](error_code accept_error) {
        if (accept_error) {
          note([&] { sessions_[live->index].ended = true; });
          return;
        }
        live->accepted = true;
        start_read(this, live, [this](const std::function<void()>& change) { note(change); }, &sessions_);
        pump_sends(live);
        if (live->close_wanted) live->ws.async_close(websocket::close_reason{}, [live](error_code) {});
      });
    });
  });
}

namespace {

void start_read(FakeHub* hub, const std::shared_ptr<FakeHub::Live>& live,
                const std::function<void(const std::function<void()>&)>& note, std::vector<HubSession>* sessions) {
  if (!live->reading || live->read_pending) return;
  live->read_pending = true;
  live->buffer.clear();
  live->ws.async_read(live->buffer, [hub, live, note, sessions](error_code error, std::size_t) {
    live->read_pending = false;
    if (error == websocket::error::closed) {
      const auto reason = live->ws.reason();
      note([&] {
        (*sessions)[live->index].frames.push_back(
            {HubFrame::Kind::close, reason.code == websocket::close_code::none ? std::string()
                                                                                : std::to_string(reason.code)});
        (*sessions)[live->index].ended = true;
      });
      return;
    }
    if (error) {
      note([&] { (*sessions)[live->index].ended = true; });
      return;
    }
    const auto data = live->buffer.cdata();
    HubFrame frame{live->ws.got_text() ? HubFrame::Kind::text : HubFrame::Kind::binary,
                   std::string(static_cast<const char*>(data.data()), data.size())};
    note([&] { (*sessions)[live->index].frames.push_back(std::move(frame)); });
    start_read(hub, live, note, sessions);
  });
}

void pump_sends(const std::shared_ptr<FakeHub::Live>& live) {
  if (!live->accepted || live->writing || live->to_send.empty()) return;
  live->writing = true;
  auto next = std::make_shared<std::pair<bool, std::string>>(std::move(live->to_send.front()));
  live->to_send.pop_front();
  live->ws.text(next->first);
  live->ws.async_write(asio::buffer(next->second), [live, next](error_code error, std::size_t) {
    live->writing = false;
    if (!error) pump_sends(live);
  });
}

}  // namespace

void FakeHub::send_text(std::size_t session, std::string text) {
  asio::post(io_, [this, session, text = std::move(text)]() mutable {
    auto live = live_.at(session);
    live->to_send.emplace_back(true, std::move(text));
    pump_sends(live);
  });
}

void FakeHub::send_binary(std::size_t session, std::string bytes) {
  asio::post(io_, [this, session, bytes = std::move(bytes)]() mutable {
    auto live = live_.at(session);
    live->to_send.emplace_back(false, std::move(bytes));
    pump_sends(live);
  });
}

void FakeHub::close(std::size_t session) {
  asio::post(io_, [this, session] {
    auto live = live_.at(session);
    if (!live->accepted) {
      live->close_wanted = true;
      return;
    }
    live->ws.async_close(websocket::close_reason{}, [live](error_code) {});
  });
}

void FakeHub::accept_silent(bool silent) {
  std::lock_guard lock(mutex_);
  silent_ = silent;
}

void FakeHub::drop(std::size_t session) {
  asio::post(io_, [this, session] {
    error_code ignored;
    beast::get_lowest_layer(live_.at(session)->ws).socket().shutdown(tcp::socket::shutdown_send, ignored);
  });
}

void FakeHub::end_all() {
  std::promise<void> done;
  asio::post(io_, [this, &done] {
    error_code ignored;
    acceptor_.close(ignored);
    for (auto& live : live_) {
      if (live) beast::get_lowest_layer(live->ws).socket().shutdown(tcp::socket::shutdown_send, ignored);
    }
    done.set_value();
  });
  done.get_future().wait_for(std::chrono::seconds(30));
}

}  // namespace zor::infra::device_core::testing_support
