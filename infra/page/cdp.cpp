#include "infra/page/cdp.h"

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <limits>
#include <mutex>
#include <thread>
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/error.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "lib/url/url.h"
#include "lib/devtools/socket_asio.h"

namespace zor::infra::page {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using devtools::DevToolsOpening;
using devtools::endpoint_request_target;
using devtools::limit_devtools_stream;
using devtools::OpenStage;
using devtools::open_devtools_socket;

bool marks_browser_closed(std::string_view text) { return text.find(kBrowserClosed) != std::string_view::npos; }

PageWait PageWait::within(std::chrono::nanoseconds limit) const {
  PageWait out = *this;
  const Clock::Steady now = clock->now();
  if (limit < std::chrono::nanoseconds::zero()) {
    limit = std::chrono::nanoseconds::zero();
  }
  if (limit <= Clock::Steady::max() - now) {
    const Clock::Steady end = now + std::chrono::duration_cast<Clock::Steady::duration>(limit);
    if (!out.deadline || end < *out.deadline) {
      out.deadline = end;
    }
  }
  return out;
}

namespace {

enum class WaitEnd : std::uint8_t { ready, timed_out, stopped };

// Waits on `changed` under `lock` until `ready`, the stop or the deadline.
// Without a deadline the wait goes on in hour-long stretches of the clock.
WaitEnd wait_ready(std::unique_lock<std::mutex>& lock, std::condition_variable_any& changed, const PageWait& wait,
                   const std::function<bool()>& ready) {
  for (;;) {
    const Clock::Steady until = wait.deadline.value_or(wait.clock->now() + std::chrono::hours(1));
    if (wait.clock->wait_until(lock, changed, until, wait.stop, ready)) {
      return WaitEnd::ready;
    }
    if (wait.stop.stop_requested()) {
      return WaitEnd::stopped;
    }
    if (wait.deadline && wait.clock->now() >= *wait.deadline) {
      return WaitEnd::timed_out;
    }
  }
}

// One operation's completion, handed from the loop to the waiting thread.
struct Completion {
  std::mutex mutex;
  std::condition_variable_any changed;
  bool done = false;
  error_code error;
  std::string note;

  void finish(error_code ec, std::string text = {}) {
    {
      std::lock_guard lock(mutex);
      error = ec;
      note = std::move(text);
      done = true;
    }
    changed.notify_all();
  }
  // After the operation was cancelled: its handler runs soon on the loop.
  void await_done() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return done; });
  }
};

}  // namespace

struct CdpSession::Socket {
  explicit Socket(asio::io_context& io) : context(io), ws(io) { limit_devtools_stream(ws); }

  asio::io_context& context;
  websocket::stream<beast::tcp_stream> ws;
  beast::flat_buffer buffer;

  // Guarded by `mutex`: the one read in progress or finished and not yet
  // taken, and whether the websocket has ended.
  std::mutex mutex;
  std::condition_variable_any changed;
  bool reading = false;
  bool read_done = false;
  error_code read_error;
  bool read_text = false;
  std::string read_data;
  bool writing = false;
  error_code write_error;
  bool ended = false;

  void close_on_loop(const std::shared_ptr<Socket>& self) {
    asio::post(context, [self] {
      error_code ignored;
      beast::get_lowest_layer(self->ws).socket().close(ignored);
    });
  }
};

CdpSession::CdpSession(std::shared_ptr<Socket> socket) : socket_(std::move(socket)) {}

CdpSession::~CdpSession() {
  if (socket_) {
    socket_->close_on_loop(socket_);
  }
}

std::expected<std::unique_ptr<CdpSession>, std::string> connect_devtools(PageLoop& loop, std::string_view endpoint,
                                                                        std::chrono::nanoseconds limit,
                                                                        const PageWait& wait) {
  namespace url = zor::url;
  auto parsed = url::parse_url(endpoint);
  if (!parsed) {
    return std::unexpected("the browser's address: " + std::string(url::url_error_name(parsed.error())));
  }
  const std::string& host = parsed->host.value_or("");
  if (parsed->scheme != "ws" || !parsed->host || (host != "[::1]" && host != "127.0.0.1" && host != "localhost")) {
    return std::unexpected(std::string(endpoint) + " isn't a browser on this machine");
  }
  if (!parsed->port) {
    return std::unexpected(std::string("the browser's address has no port"));
  }
  std::string bare = host;
  std::erase(bare, '[');
  std::erase(bare, ']');
  const std::uint16_t port = *parsed->port;
  const std::string host_header = host + ":" + std::to_string(port);
  const std::string target = endpoint_request_target(endpoint);

  // The limit counts from here; a sum past the clock's range means none.
  PageWait bounded = wait;
  const Clock::Steady now = wait.clock->now();
  if (limit >= std::chrono::nanoseconds::zero() && limit <= Clock::Steady::max() - now) {
    const Clock::Steady end = now + std::chrono::duration_cast<Clock::Steady::duration>(limit);
    if (!bounded.deadline || end < *bounded.deadline) {
      bounded.deadline = end;
    }
  }

  asio::io_context& context = loop.impl().context;
  auto socket = std::make_shared<CdpSession::Socket>(context);
  auto resolver = std::make_shared<tcp::resolver>(context);
  auto done = std::make_shared<Completion>();

  open_devtools_socket(context, socket->ws, *resolver,
                       DevToolsOpening{bare, std::to_string(port), host_header, target},
                       std::make_shared<std::pair<std::shared_ptr<CdpSession::Socket>, std::shared_ptr<tcp::resolver>>>(
                           socket, resolver),
                       [done](const error_code& ec, OpenStage stage) {
                         done->finish(ec, stage == OpenStage::none_resolved ? "none"
                                          : stage == OpenStage::reach       ? "reach"
                                                                            : "handshake");
                       });

  WaitEnd end;
  {
    std::unique_lock lock(done->mutex);
    end = wait_ready(lock, done->changed, bounded, [&] { return done->done; });
  }
  if (end != WaitEnd::ready) {
    asio::post(context, [socket, resolver] {
      resolver->cancel();
      error_code ignored;
      beast::get_lowest_layer(socket->ws).socket().close(ignored);
    });
    done->await_done();
    return std::unexpected(std::string("the browser didn't take the connection in time"));
  }
  if (done->error) {
    socket->close_on_loop(socket);
    if (done->note == "none") {
      return std::unexpected(std::string("couldn't reach the browser: could not resolve to any address"));
    }
    if (done->note == "reach") {
      return std::unexpected("couldn't reach the browser: " + done->error.message());
    }
    return std::unexpected("the browser didn't let this connection in: " + done->error.message());
  }
  auto session = std::unique_ptr<CdpSession>(new CdpSession(std::move(socket)));
  session->last_network_activity = wait.clock->now();
  return session;
}

std::string cdp_error_text(const CdpError& error) {
  switch (error.kind) {
    case CdpError::Kind::timed_out:
      return "the browser didn't answer in time";
    case CdpError::Kind::stopped:
      return "the call was stopped";
    case CdpError::Kind::failed:
      break;
  }
  return error.text;
}

namespace {

const Json* member(const Json* object, std::string_view key) { return find_member(object, key); }

bool is_string(const Json* value) { return value != nullptr && value->is_string(); }

// The attached tab's page and network events, applied to the load state.
void apply_event(CdpSession& session, const Json& message, Clock::Steady now) {
  if (!session.session_id || !message.is_object()) {
    return;
  }
  const Json* sid = member(&message, "sessionId");
  const Json* method_value = member(&message, "method");
  if (!is_string(sid) || sid->get_ref<const std::string&>() != *session.session_id || !is_string(method_value)) {
    return;
  }
  const std::string& method = method_value->get_ref<const std::string&>();
  const Json* params = member(&message, "params");
  if (method == "Page.loadEventFired") {
    session.loaded = true;
  } else if (method == "Page.domContentEventFired") {
    session.content_loaded = true;
  } else if (method == "Page.frameStartedLoading") {
    session.started_loading = true;
  } else if (method == "Page.frameNavigated") {
    const Json* frame = member(params, "frame");
    const Json* parent = member(frame, "parentId");
    if (parent != nullptr && !parent->is_null()) {
      return;
    }
    const Json* id = member(frame, "id");
    session.main_frame_id = is_string(id) ? std::optional(id->get<std::string>()) : std::nullopt;
    const Json* type = member(params, "type");
    if (is_string(type) && type->get_ref<const std::string&>() == "BackForwardCacheRestore") {
      session.loaded = true;
      session.content_loaded = true;
    }
  } else if (method == "Page.navigatedWithinDocument") {
    const Json* frame_id = member(params, "frameId");
    if (session.main_frame_id && is_string(frame_id) && frame_id->get_ref<const std::string&>() == *session.main_frame_id) {
      session.same_document = true;
    }
  } else if (method == "Network.requestWillBeSent") {
    const Json* type = member(params, "type");
    if (is_string(type)) {
      const std::string& t = type->get_ref<const std::string&>();
      if (t == "Document" || t == "EventSource" || t == "WebSocket") {
        return;
      }
    }
    const Json* id = member(params, "requestId");
    if (is_string(id) && id->get_ref<const std::string&>().size() <= kMaxRequestIdBytes &&
        session.in_flight_requests.size() < kMaxTrackedRequests) {
      session.in_flight_requests.insert(id->get<std::string>());
    }
    session.last_network_activity = now;
  } else if (method == "Network.loadingFinished" || method == "Network.loadingFailed") {
    const Json* id = member(params, "requestId");
    if (is_string(id)) {
      session.in_flight_requests.erase(id->get<std::string>());
    }
    session.last_network_activity = now;
  } else if (method == "Network.responseReceived") {
    const Json* type = member(params, "type");
    if (!is_string(type) || type->get_ref<const std::string&>() != "Document") {
      return;
    }
    const Json* status = member(member(params, "response"), "status");
    if (status != nullptr && status->is_number_unsigned()) {
      session.document_status = static_cast<std::uint16_t>(status->get<std::uint64_t>() & 0xFFFFu);
    } else {
      session.document_status.reset();
    }
  }
}

CdpError closed_error(std::string text) { return CdpError{CdpError::Kind::failed, std::move(text)}; }

CdpError wait_error(WaitEnd end) {
  return CdpError{end == WaitEnd::stopped ? CdpError::Kind::stopped : CdpError::Kind::timed_out, {}};
}

// Starts a read unless one is in progress or finished and not yet taken.
// With the socket's mutex held.
void start_read(const std::shared_ptr<CdpSession::Socket>& socket) {
  if (socket->reading || socket->read_done) {
    return;
  }
  socket->reading = true;
  asio::post(socket->context, [socket] {
    socket->ws.async_read(socket->buffer, [socket](const error_code& ec, std::size_t) {
      {
        std::lock_guard lock(socket->mutex);
        socket->read_error = ec;
        socket->read_text = socket->ws.got_text();
        socket->read_data = beast::buffers_to_string(socket->buffer.data());
        socket->buffer.consume(socket->buffer.size());
        socket->reading = false;
        socket->read_done = true;
      }
      socket->changed.notify_all();
    });
  });
}

}  // namespace

std::expected<Json, CdpError> cdp_next_message(CdpSession& session, const PageWait& wait) {
  const std::shared_ptr<CdpSession::Socket>& socket = session.socket();
  for (;;) {
    error_code error;
    bool text = false;
    std::string data;
    {
      std::unique_lock lock(socket->mutex);
      if (socket->ended) {
        return std::unexpected(closed_error(std::string(kBrowserClosed)));
      }
      start_read(socket);
      const WaitEnd end = wait_ready(lock, socket->changed, wait, [&] { return socket->read_done; });
      if (end != WaitEnd::ready) {
        // The read stays in progress; the next call takes its message.
        return std::unexpected(wait_error(end));
      }
      socket->read_done = false;
      error = socket->read_error;
      text = socket->read_text;
      data = std::move(socket->read_data);
      socket->read_data.clear();
      if (error) {
        socket->ended = true;
      }
    }
    if (error) {
      if (error == websocket::error::closed || error == asio::error::eof || error == beast::error::timeout ||
          error == asio::error::operation_aborted) {
        return std::unexpected(closed_error(std::string(kBrowserClosed)));
      }
      return std::unexpected(closed_error(std::string(kBrowserClosed) + ": " + error.message()));
    }
    // DevTools sends JSON text only: a message that cannot be read (a
    // binary frame, text that is not JSON or is beyond the reader's bounds)
    // is an error the waiting call is answered with at once, never skipped,
    // so that a reply the reader refuses cannot leave its call waiting out
    // its whole time.
    if (!text) {
      return std::unexpected(closed_error(std::string(kUnreadableMessage) + "a binary message"));
    }
    auto value = parse_json(data);
    if (!value) {
      return std::unexpected(closed_error(std::string(kUnreadableMessage) + value.error()));
    }
    if (value->is_object() && value->contains("id")) {
      return std::move(*value);
    }
    apply_event(session, *value, wait.clock->now());
    return std::move(*value);
  }
}

namespace {

// Sends one text message. A send the caller stops waiting for goes on (a
// frame is never cut short); the next send waits for it first.
std::expected<void, CdpError> send_text(CdpSession& session, std::string text, const PageWait& wait) {
  const std::shared_ptr<CdpSession::Socket>& socket = session.socket();
  std::unique_lock lock(socket->mutex);
  if (const WaitEnd end = wait_ready(lock, socket->changed, wait, [&] { return !socket->writing; });
      end != WaitEnd::ready) {
    return std::unexpected(wait_error(end));
  }
  auto failed = [&]() -> std::optional<CdpError> {
    if (socket->write_error) {
      socket->ended = true;
      return closed_error(std::string(kBrowserClosed) + ": " + socket->write_error.message());
    }
    if (socket->ended) {
      return closed_error(std::string(kBrowserClosed));
    }
    return std::nullopt;
  };
  if (auto error = failed()) {
    return std::unexpected(*error);
  }
  socket->writing = true;
  auto message = std::make_shared<std::string>(std::move(text));
  asio::post(socket->context, [socket, message] {
    socket->ws.text(true);
    socket->ws.async_write(asio::buffer(*message), [socket, message](const error_code& ec, std::size_t) {
      {
        std::lock_guard done(socket->mutex);
        socket->writing = false;
        socket->write_error = ec;
      }
      socket->changed.notify_all();
    });
  });
  if (const WaitEnd end = wait_ready(lock, socket->changed, wait, [&] { return !socket->writing; });
      end != WaitEnd::ready) {
    return std::unexpected(wait_error(end));
  }
  if (auto error = failed()) {
    return std::unexpected(*error);
  }
  return {};
}

// Whether `message` is the browser's word that the tab session `session_id`
// was detached (its target closed or crashed).
bool tab_detached(const Json& message, const std::string& session_id) {
  const Json* method = find_member(message, "method");
  if (method == nullptr || !method->is_string() || method->get_ref<const std::string&>() != "Target.detachedFromTarget") {
    return false;
  }
  const Json* detached = find_member(find_member(message, "params"), "sessionId");
  return detached != nullptr && detached->is_string() && detached->get_ref<const std::string&>() == session_id;
}

std::expected<std::uint64_t, CdpError> send_command(CdpSession& session, std::string_view method, const Json& params,
                                                    bool to_tab, const PageWait& wait) {
  const std::uint64_t id = session.next_command_id++;
  Json envelope = Json::object();
  envelope["id"] = id;
  envelope["method"] = std::string(method);
  envelope["params"] = params.is_null() ? Json::object() : params;
  if (to_tab) {
    envelope["sessionId"] = session.session_id ? Json(*session.session_id) : Json(nullptr);
  }
  if (auto sent = send_text(session, compact(envelope), wait); !sent) {
    return std::unexpected(sent.error());
  }
  return id;
}

// A reply's "result" ({} when it has none), or its error's message.
std::expected<Json, CdpError> reply_result(const Json& message) {
  if (const Json* error = find_member(message, "error"); error != nullptr) {
    const Json* text = find_member(*error, "message");
    return std::unexpected(closed_error(is_string(text) ? text->get<std::string>() : "the browser refused"));
  }
  const Json* result = find_member(message, "result");
  return result != nullptr ? *result : Json::object();
}

// The replies to the commands of `ids` (sent in that order), whatever order
// the browser answered in, and what ended the wait when some are missing.
struct Replies {
  std::vector<std::optional<std::expected<Json, CdpError>>> got;
  std::optional<CdpError> ended;
};

// Takes messages until every command of `ids` has its reply, the wait ends
// or the connection fails.
Replies await_replies(CdpSession& session, std::span<const std::uint64_t> ids, bool to_tab, const PageWait& wait) {
  Replies out;
  out.got.resize(ids.size());
  std::size_t missing = ids.size();
  while (missing > 0) {
    auto message = cdp_next_message(session, wait);
    if (!message) {
      out.ended = std::move(message.error());
      return out;
    }
    if (!message->is_object()) {
      continue;
    }
    const Json* value = find_member(*message, "id");
    const auto slot = value != nullptr && value->is_number_unsigned()
                          ? std::find(ids.begin(), ids.end(), value->get<std::uint64_t>())
                          : ids.end();
    if (slot == ids.end()) {
      // A tab that goes away under a command sent to it never answers: its
      // detach ends the wait.
      if (to_tab && session.session_id && tab_detached(*message, *session.session_id)) {
        out.ended = closed_error("the tab was closed");
        return out;
      }
      continue;
    }
    auto& kept = out.got[static_cast<std::size_t>(slot - ids.begin())];
    if (!kept) {
      kept = reply_result(*message);
      --missing;
    }
  }
  return out;
}

// Sends `commands` in order, their ids into `ids`, up to the first that
// cannot be sent: that one's failure (nothing after it is sent).
std::optional<CdpError> send_commands(CdpSession& session, std::span<const CdpCommand> commands, bool to_tab,
                                      const PageWait& wait, std::vector<std::uint64_t>& ids) {
  ids.reserve(commands.size());
  for (const CdpCommand& command : commands) {
    auto id = send_command(session, command.method, command.params, to_tab, wait);
    if (!id) {
      return std::move(id.error());
    }
    ids.push_back(*id);
  }
  return std::nullopt;
}

}  // namespace

std::expected<std::uint64_t, CdpError> cdp_send(CdpSession& session, std::string_view method, const Json& params,
                                                bool to_tab, const PageWait& wait) {
  return send_command(session, method, params, to_tab, wait);
}

std::expected<Json, CdpError> cdp_call(CdpSession& session, std::string_view method, const Json& params, bool to_tab,
                                       const PageWait& wait) {
  auto id = send_command(session, method, params, to_tab, wait);
  if (!id) {
    return std::unexpected(id.error());
  }
  Replies replies = await_replies(session, std::span(&*id, 1), to_tab, wait);
  if (replies.ended) {
    return std::unexpected(std::move(*replies.ended));
  }
  return std::move(*replies.got.front());
}

std::vector<std::expected<Json, CdpError>> cdp_calls_each(CdpSession& session, std::span<const CdpCommand> commands,
                                                          bool to_tab, const PageWait& wait) {
  std::vector<std::uint64_t> ids;
  const std::optional<CdpError> unsent = send_commands(session, commands, to_tab, wait, ids);
  Replies replies = ids.empty() ? Replies{} : await_replies(session, ids, to_tab, wait);
  const std::optional<CdpError>& ended = replies.ended ? replies.ended : unsent;
  std::vector<std::expected<Json, CdpError>> out;
  out.reserve(commands.size());
  for (std::size_t i = 0; i < commands.size(); ++i) {
    if (i < replies.got.size() && replies.got[i]) {
      out.push_back(std::move(*replies.got[i]));
    } else {
      out.push_back(std::unexpected(*ended));
    }
  }
  return out;
}

Json evaluate_params(std::string_view expression) {
  Json params = Json::object();
  params["expression"] = std::string(expression);
  params["awaitPromise"] = true;
  params["returnByValue"] = true;
  params["userGesture"] = true;
  return params;
}

std::expected<Json, std::string> evaluation_value(const std::expected<Json, CdpError>& reply,
                                                  std::chrono::nanoseconds limit) {
  if (!reply) {
    if (reply.error().kind == CdpError::Kind::timed_out) {
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
      return std::unexpected("the script didn't finish in " + std::to_string(seconds) + " seconds");
    }
    return std::unexpected(cdp_error_text(reply.error()));
  }
  if (const Json* details = find_member(*reply, "exceptionDetails"); details != nullptr) {
    std::string text = "it threw";
    const Json* description = find_member(find_member(details, "exception"), "description");
    const Json* plain = find_member(details, "text");
    if (is_string(description)) {
      text = description->get<std::string>();
    } else if (is_string(plain)) {
      text = plain->get<std::string>();
    }
    if (const auto line_end = text.find('\n'); line_end != std::string::npos) {
      text.resize(line_end);
    }
    return std::unexpected("the script failed: " + text);
  }
  const Json* value = find_member(find_member(*reply, "result"), "value");
  return value != nullptr ? *value : Json(nullptr);
}

std::expected<Json, std::string> page_evaluate(CdpSession& session, std::string_view expression,
                                               std::chrono::nanoseconds limit, const PageWait& wait) {
  return evaluation_value(cdp_call(session, "Runtime.evaluate", evaluate_params(expression), true, wait.within(limit)),
                          limit);
}

void wait_page_loaded(CdpSession& session, std::chrono::nanoseconds limit, const PageWait& wait) {
  const PageWait bounded = wait.within(limit);
  while (!session.loaded) {
    if (!cdp_next_message(session, bounded)) {
      return;
    }
  }
}

}  // namespace zor::infra::page
