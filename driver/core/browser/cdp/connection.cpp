#include "driver/core/browser/cdp/connection.h"

#include <algorithm>
#include <utility>

#include <boost/asio/post.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/error.hpp>

#include "driver/core/browser/cdp/reader.h"
#include "lib/devtools/socket_asio.h"

namespace zor::driver::core::browser {

namespace asio = boost::asio;
namespace beast = boost::beast;
using boost::system::error_code;
using devtools::DevToolsStream;
using tcp = asio::ip::tcp;

std::expected<std::shared_ptr<PageLoop>, std::string> start_browser_cdp_loop() {
  auto loop = PageLoop::start("browser-cdp");
  if (!loop) {
    return std::unexpected(std::move(loop.error()));
  }
  return std::shared_ptr<PageLoop>(std::move(*loop));
}

// ---- reply slots and event queues ----

bool CdpReplySlot::fill(CdpReply reply) {
  {
    std::lock_guard lock(mutex_);
    if (reply_ || closed_) {
      return false;
    }
    reply_ = std::move(reply);
  }
  changed_.notify_all();
  return true;
}

void CdpReplySlot::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  changed_.notify_all();
}

CdpReplySlot::Wait CdpReplySlot::wait(const Clock& clock, Clock::Steady until, std::stop_token stop,
                                      std::optional<CdpReply>& out) {
  std::unique_lock lock(mutex_);
  const bool ready = clock.wait_until(lock, changed_, until, stop, [&] { return reply_.has_value() || closed_; });
  if (ready) {
    if (reply_) {
      out = std::move(reply_);
      reply_.reset();
      closed_ = true;
      return Wait::answered;
    }
    return Wait::closed;
  }
  return stop.stop_requested() ? Wait::stopped : Wait::timed_out;
}

bool CdpEventQueue::push(const CdpEvent& event) {
  {
    std::lock_guard lock(mutex_);
    if (abandoned_) {
      return false;
    }
    if (ended_) {
      return true;
    }
    events_.push_back(event);
  }
  changed_.notify_all();
  return true;
}

void CdpEventQueue::end() {
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
  }
  changed_.notify_all();
}

void CdpEventQueue::abandon() {
  std::lock_guard lock(mutex_);
  abandoned_ = true;
  events_.clear();
}

CdpEventQueue::Next CdpEventQueue::next(const Clock& clock, std::optional<Clock::Steady> deadline,
                                        std::stop_token stop, CdpEvent& out) {
  std::unique_lock lock(mutex_);
  auto ready = [&] { return !events_.empty() || ended_; };
  for (;;) {
    const Clock::Steady until = deadline.value_or(clock.now() + std::chrono::hours(1));
    if (clock.wait_until(lock, changed_, until, stop, ready)) {
      break;
    }
    if (stop.stop_requested()) {
      return Next::stopped;
    }
    if (deadline && clock.now() >= *deadline) {
      return Next::timed_out;
    }
  }
  if (events_.empty()) {
    return Next::ended;
  }
  out = std::move(events_.front());
  events_.pop_front();
  return Next::event;
}

CdpEventStream::~CdpEventStream() {
  if (queue_) {
    queue_->abandon();
  }
}

CdpEventStream& CdpEventStream::operator=(CdpEventStream&& other) noexcept {
  if (this != &other) {
    if (queue_) {
      queue_->abandon();
    }
    queue_ = std::move(other.queue_);
    clock_ = other.clock_;
  }
  return *this;
}

CdpEventQueue::Next CdpEventStream::next(CdpEvent& out, std::stop_token stop, std::optional<Clock::Steady> deadline) {
  return queue_->next(*clock_, deadline, std::move(stop), out);
}

// ---- shared state and shutdown ----

void cdp_connection_shutdown_state(CdpSharedState& shared) {
  shared.closed.exchange(true);
  // The tables empty first: whoever a closed reply or the end of the events
  // wakes finds no session, dialog or motion entry left.
  {
    std::lock_guard lock(shared.sessions.mutex);
    shared.sessions.map.clear();
  }
  {
    std::lock_guard lock(shared.dialogs.mutex);
    shared.dialogs.map.clear();
  }
  {
    std::lock_guard lock(shared.motion_sessions.mutex);
    shared.motion_sessions.map.clear();
  }
  std::unordered_map<std::uint64_t, std::shared_ptr<CdpReplySlot>> pending;
  {
    std::lock_guard lock(shared.pending.mutex);
    pending.swap(shared.pending.map);
  }
  for (auto& [id, slot] : pending) {
    slot->close();
  }
  std::vector<std::shared_ptr<CdpEventQueue>> subscribers;
  {
    std::lock_guard lock(shared.subscribers.mutex);
    subscribers.swap(shared.subscribers.map);
  }
  for (auto& queue : subscribers) {
    queue->end();
  }
}

CdpSharedState::~CdpSharedState() {
  for (auto& queue : subscribers.map) {
    queue->end();
  }
  for (auto& [id, slot] : pending.map) {
    slot->close();
  }
}

// ---- the socket, the writer and the reader ----

struct CdpWriter {
  CdpWriter(asio::io_context& io, std::shared_ptr<DevToolsStream> stream) : context(io), ws(std::move(stream)) {}
  asio::io_context& context;
  std::shared_ptr<DevToolsStream> ws;
  FifoMutex mutex;

  // Closes the socket from the loop: the reader's read and any write end.
  void close_socket() {
    asio::post(context, [ws = ws] {
      error_code ignored;
      beast::get_lowest_layer(*ws).socket().close(ignored);
    });
  }
};

namespace {

// The read chain: one read at a time on the loop, each message routed
// before the next read starts. Holds the stream and the shared state only.
struct Reader : std::enable_shared_from_this<Reader> {
  Reader(std::shared_ptr<DevToolsStream> stream, std::shared_ptr<CdpSharedState> state)
      : ws(std::move(stream)), shared(std::move(state)) {}
  std::shared_ptr<DevToolsStream> ws;
  std::shared_ptr<CdpSharedState> shared;
  beast::flat_buffer buffer;

  void read() {
    ws->async_read(buffer, [self = shared_from_this()](const error_code& ec, std::size_t) { self->on_read(ec); });
  }

  void on_read(const error_code& ec) {
    if (ec) {
      // A close message, a read error, the end of the stream, a message
      // past the bound, or the connection closing the socket.
      cdp_connection_shutdown_state(*shared);
      error_code ignored;
      beast::get_lowest_layer(*ws).socket().close(ignored);
      return;
    }
    if (ws->got_text()) {
      const auto data = buffer.cdata();
      cdp_route_message(*shared, std::string_view(static_cast<const char*>(data.data()), data.size()));
    }
    buffer.clear();
    if (buffer.capacity() > kKeptBufferBytes) {
      buffer.shrink_to_fit();
    }
    read();
  }

  // A buffer grown past this by a large message is given back.
  static constexpr std::size_t kKeptBufferBytes = 1u << 20;
};

struct OpenDone {
  std::mutex mutex;
  std::condition_variable_any changed;
  bool done = false;
  error_code error;

  void finish(const error_code& ec) {
    {
      std::lock_guard lock(mutex);
      error = ec;
      done = true;
    }
    changed.notify_all();
  }
  void await_done() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return done; });
  }
};

Clock::Steady saturating_add(Clock::Steady now, std::chrono::nanoseconds limit) {
  if (limit <= std::chrono::nanoseconds::zero()) {
    return now;
  }
  if (limit >= Clock::Steady::max() - now) {
    return Clock::Steady::max();
  }
  return now + std::chrono::duration_cast<Clock::Steady::duration>(limit);
}

}  // namespace

struct CdpConnection::Parts {
  std::shared_ptr<PageLoop> loop;
  std::shared_ptr<CdpSharedState> shared;
  std::shared_ptr<CdpWriter> writer;
  const Clock* clock;
};

CdpConnection::CdpConnection(Parts parts)
    : shared(std::move(parts.shared)),
      loop_(std::move(parts.loop)),
      writer_(std::move(parts.writer)),
      clock_(parts.clock) {}

bool CdpConnection::writing() const { return writer_->mutex.locked(); }

void CdpConnection::close_socket() { writer_->close_socket(); }

CdpConnection::~CdpConnection() {
  // The reader is not waited for: its read ends once the socket is closed.
  writer_->close_socket();
  cdp_connection_shutdown_state(*shared);
  writer_.reset();
}

std::expected<std::shared_ptr<CdpConnection>, std::string> cdp_connect_websocket(const std::shared_ptr<PageLoop>& loop,
                                                                                std::string_view url,
                                                                                std::chrono::nanoseconds limit,
                                                                                const Clock& clock,
                                                                                std::stop_token stop) {
  if (url.size() < 5 || url.substr(0, 5) != "ws://") {
    return std::unexpected("endpoint URL must use the ws:// scheme: " + std::string(url));
  }
  const std::string_view rest = url.substr(5);
  const std::string_view authority = rest.substr(0, rest.find('/'));
  std::string_view host;
  std::string_view port;
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    host = authority.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1);
    if (close != std::string_view::npos && authority.substr(close + 1).starts_with(':')) {
      port = authority.substr(close + 2);
    }
  } else {
    const std::size_t colon = authority.rfind(':');
    host = authority.substr(0, colon);
    if (colon != std::string_view::npos) {
      port = authority.substr(colon + 1);
    }
  }
  if (host != "127.0.0.1" && host != "localhost" && host != "::1") {
    return std::unexpected("endpoint host " + std::string(host) + " is not loopback: " + std::string(url));
  }
  const Clock::Steady deadline = saturating_add(clock.now(), limit);

  asio::io_context& context = loop->impl().context;
  auto ws = std::make_shared<DevToolsStream>(context);
  devtools::limit_devtools_stream(*ws);
  auto resolver = std::make_shared<tcp::resolver>(context);
  auto done = std::make_shared<OpenDone>();
  devtools::open_devtools_socket(
      context, *ws, *resolver,
      devtools::DevToolsOpening{std::string(host), port.empty() ? std::string("80") : std::string(port),
                                std::string(authority), devtools::endpoint_request_target(url)},
      std::make_shared<std::pair<std::shared_ptr<DevToolsStream>, std::shared_ptr<tcp::resolver>>>(ws, resolver),
      [done](const error_code& ec, devtools::OpenStage) { done->finish(ec); });

  bool finished = false;
  {
    std::unique_lock lock(done->mutex);
    finished = clock.wait_until(lock, done->changed, deadline, stop, [&] { return done->done; });
  }
  if (!finished) {
    asio::post(context, [ws, resolver] {
      resolver->cancel();
      error_code ignored;
      beast::get_lowest_layer(*ws).socket().close(ignored);
    });
    done->await_done();
    if (stop.stop_requested()) {
      return std::unexpected("CDP connect to " + std::string(url) + " was stopped");
    }
    return std::unexpected("CDP connect to " + std::string(url) + " timed out");
  }
  if (done->error) {
    asio::post(context, [ws] {
      error_code ignored;
      beast::get_lowest_layer(*ws).socket().close(ignored);
    });
    return std::unexpected(done->error.message());
  }

  auto shared = std::make_shared<CdpSharedState>();
  auto reader = std::make_shared<Reader>(ws, shared);
  asio::post(context, [reader] { reader->read(); });
  return std::make_shared<CdpConnection>(
      CdpConnection::Parts{loop, std::move(shared), std::make_shared<CdpWriter>(context, ws), &clock});
}

CdpEventStream cdp_subscribe_events(CdpConnection& connection) {
  auto queue = std::make_shared<CdpEventQueue>();
  {
    std::lock_guard lock(connection.shared->subscribers.mutex);
    connection.shared->subscribers.map.push_back(queue);
  }
  return CdpEventStream(std::move(queue), connection.clock());
}

// ---- commands ----

const std::string_view EXISTING_PROFILE_CDP_METHODS[33] = {
    "Accessibility.getFullAXTree",
    "Browser.cancelDownload",
    "Browser.getWindowBounds",
    "Browser.getWindowForTarget",
    "Browser.setDownloadBehavior",
    "DOM.describeNode",
    "DOM.focus",
    "DOM.getBoxModel",
    "DOM.getDocument",
    "DOM.getNodeForLocation",
    "DOM.resolveNode",
    "DOM.scrollIntoViewIfNeeded",
    "DOM.setFileInputFiles",
    "DOMSnapshot.captureSnapshot",
    "Emulation.setFocusEmulationEnabled",
    "Input.dispatchKeyEvent",
    "Input.dispatchMouseEvent",
    "Input.insertText",
    "Page.bringToFront",
    "Page.captureScreenshot",
    "Page.enable",
    "Page.getFrameTree",
    "Page.getLayoutMetrics",
    "Page.handleJavaScriptDialog",
    "Page.navigate",
    "Runtime.callFunctionOn",
    "Runtime.evaluate",
    "Target.activateTarget",
    "Target.attachToTarget",
    "Target.detachFromTarget",
    "Target.getTargetInfo",
    "Target.getTargets",
    "Target.setAutoAttach",
};

bool existing_profile_method_allowed(std::string_view method) {
  return std::binary_search(std::begin(EXISTING_PROFILE_CDP_METHODS), std::end(EXISTING_PROFILE_CDP_METHODS), method);
}

std::string format_cdp_duration(std::chrono::nanoseconds duration) {
  const std::uint64_t total = duration.count() > 0 ? static_cast<std::uint64_t>(duration.count()) : 0;
  struct Unit {
    std::uint64_t size;
    const char* name;
  };
  static constexpr Unit kUnits[] = {{1'000'000'000, "s"}, {1'000'000, "ms"}, {1'000, "µs"}, {1, "ns"}};
  for (const Unit& unit : kUnits) {
    if (total < unit.size && unit.size != 1) {
      continue;
    }
    std::string out = std::to_string(total / unit.size);
    std::uint64_t fraction = total % unit.size;
    if (fraction != 0) {
      std::string digits = std::to_string(fraction);
      digits.insert(0, std::to_string(unit.size).size() - 1 - digits.size(), '0');
      while (!digits.empty() && digits.back() == '0') {
        digits.pop_back();
      }
      out += '.';
      out += digits;
    }
    return out + unit.name;
  }
  return "0ns";
}

namespace {

// One write on the loop; it holds the writer until it completes.
struct WriteOp {
  std::mutex mutex;
  std::condition_variable_any changed;
  bool done = false;
  error_code error;
  std::size_t written = 0;
  std::string text;
  FifoLock hold;
  std::shared_ptr<CdpWriter> writer;
};

CdpCommandError failed(std::string text) { return CdpCommandError{CdpCommandError::Kind::failed, std::move(text)}; }

void remove_pending(CdpSharedState& shared, std::uint64_t id) {
  std::lock_guard lock(shared.pending.mutex);
  shared.pending.map.erase(id);
}

}  // namespace

std::expected<Json, CdpCommandError> cdp_send_command(CdpConnection& connection, std::string_view method,
                                                      const Json& params, std::optional<std::string_view> session_id,
                                                      std::chrono::nanoseconds timeout, const CdpCallWait& wait) {
  // Once the message is written the command touches only these: another
  // holder may release the connection while the reply is awaited.
  const std::shared_ptr<CdpSharedState> shared_state = connection.shared;
  CdpSharedState& shared = *shared_state;
  const std::shared_ptr<CdpWriter> writer = connection.writer_handle();
  const Clock& clock = connection.clock();
  const std::string name(method);
  if (connection.existing_profile.load() && !existing_profile_method_allowed(method)) {
    return std::unexpected(failed("existing-profile CDP policy refused method " + name +
                                  "; the reviewed personal-profile command set cannot be bypassed"));
  }
  if (shared.closed.load()) {
    return std::unexpected(failed("CDP socket closed before " + name));
  }
  const std::uint64_t id = connection.next_id.fetch_add(1);
  auto slot = std::make_shared<CdpReplySlot>();
  {
    std::lock_guard lock(shared.pending.mutex);
    shared.pending.map.emplace(id, slot);
  }
  if (shared.closed.load()) {
    remove_pending(shared, id);
    return std::unexpected(failed("CDP socket closed before " + name));
  }

  Json request = Json::object();
  request["id"] = id;
  request["method"] = name;
  request["params"] = params;
  if (session_id) {
    request["sessionId"] = std::string(*session_id);
  }

  // How a wait of the caller's own ended.
  auto caller_end = [&]() -> std::optional<CdpCommandError> {
    if (wait.stop.stop_requested()) {
      return CdpCommandError{CdpCommandError::Kind::stopped, "CDP " + name + " was stopped by its call"};
    }
    if (wait.deadline && clock.now() >= *wait.deadline) {
      return CdpCommandError{CdpCommandError::Kind::deadline, "CDP " + name + " ran past its call's deadline"};
    }
    return std::nullopt;
  };
  auto timed_out = [&] { return failed("CDP " + name + " timed out after " + format_cdp_duration(timeout)); };

  // The write: taking the writer and writing the whole message, within the
  // command's limit (a browser that stops reading must not hold the writer
  // for every later command).
  const Clock::Steady write_limit = saturating_add(clock.now(), timeout);
  const Clock::Steady write_until = wait.deadline ? std::min(write_limit, *wait.deadline) : write_limit;
  auto op = std::make_shared<WriteOp>();
  auto writer_hold = FifoLock::acquire(writer->mutex, clock, wait.stop, write_until);
  if (!writer_hold) {
    remove_pending(shared, id);
    if (auto end = caller_end()) {
      return std::unexpected(std::move(*end));
    }
    return std::unexpected(timed_out());
  }
  op->text = compact(request);
  op->hold = std::move(*writer_hold);
  op->writer = writer;
  asio::post(writer->context, [op] {
    DevToolsStream& ws = *op->writer->ws;
    ws.text(true);
    ws.async_write(asio::buffer(op->text), [op](const error_code& ec, std::size_t written) {
      {
        std::lock_guard lock(op->mutex);
        op->error = ec;
        op->written = written;
        op->done = true;
      }
      op->hold.unlock();
      op->changed.notify_all();
    });
  });
  bool written = false;
  {
    std::unique_lock lock(op->mutex);
    written = clock.wait_until(lock, op->changed, write_until, wait.stop, [&] { return op->done; });
  }
  if (!written) {
    remove_pending(shared, id);
    if (auto end = caller_end()) {
      // The write goes on and lets the writer go when it completes.
      return std::unexpected(std::move(*end));
    }
    // A frame cut short cannot be resumed: the socket is closed.
    writer->close_socket();
    return std::unexpected(timed_out());
  }
  if (op->error || op->written == 0) {
    remove_pending(shared, id);
    return std::unexpected(failed("CDP send failed during " + name + ": " +
                                  (op->error ? op->error.message() : std::string("Connection reset while sending"))));
  }

  // The reply's own limit starts once the message is out.
  const Clock::Steady reply_limit = saturating_add(clock.now(), timeout);
  const Clock::Steady reply_until = wait.deadline ? std::min(reply_limit, *wait.deadline) : reply_limit;
  std::optional<CdpReply> reply;
  shared.awaiting_replies.fetch_add(1);
  const CdpReplySlot::Wait end = slot->wait(clock, reply_until, wait.stop, reply);
  shared.awaiting_replies.fetch_sub(1);
  switch (end) {
    case CdpReplySlot::Wait::answered:
      break;
    case CdpReplySlot::Wait::closed:
      return std::unexpected(failed("CDP socket closed during " + name));
    case CdpReplySlot::Wait::stopped:
    case CdpReplySlot::Wait::timed_out: {
      remove_pending(shared, id);
      if (auto ended = caller_end()) {
        return std::unexpected(std::move(*ended));
      }
      return std::unexpected(timed_out());
    }
  }
  if (auto* result = std::get_if<CdpReply::Result>(&reply->outcome)) {
    return std::move(result->value);
  }
  if (auto* error = std::get_if<CdpReply::ProtocolError>(&reply->outcome)) {
    if (error->code) {
      return std::unexpected(failed("CDP " + name + " failed (" + std::to_string(*error->code) + "): " + error->message));
    }
    return std::unexpected(failed("CDP " + name + " failed: " + error->message));
  }
  return std::unexpected(
      failed("CDP " + name + " reply could not be decoded: " + std::get<CdpReply::Undecodable>(reply->outcome).text));
}

// ---- tables ----

bool cdp_sessions_contains(CdpConnection& connection, std::string_view target_id) {
  CdpStringTable& table = connection.shared->sessions;
  std::lock_guard lock(table.mutex);
  return std::any_of(table.map.begin(), table.map.end(), [&](const auto& entry) { return entry.second == target_id; });
}

void cdp_sessions_insert(CdpConnection& connection, std::string_view session_id, std::string_view target_id) {
  CdpStringTable& table = connection.shared->sessions;
  std::lock_guard lock(table.mutex);
  std::erase_if(table.map, [&](const auto& entry) { return entry.second == target_id; });
  table.map.insert_or_assign(std::string(session_id), std::string(target_id));
}

void cdp_sessions_remove(CdpConnection& connection, std::string_view session_id, std::string_view target_id) {
  CdpStringTable& table = connection.shared->sessions;
  std::lock_guard lock(table.mutex);
  if (auto found = table.map.find(std::string(session_id)); found != table.map.end() && found->second == target_id) {
    table.map.erase(found);
  }
}

void cdp_session_remove_locked(std::unordered_map<std::string, std::string>& sessions, std::string_view session_id) {
  sessions.erase(std::string(session_id));
}

void cdp_map_insert(CdpStringTable& table, std::string_view key, std::string_view value) {
  std::lock_guard lock(table.mutex);
  table.map.insert_or_assign(std::string(key), std::string(value));
}

void cdp_map_remove(CdpStringTable& table, std::string_view key) {
  std::lock_guard lock(table.mutex);
  table.map.erase(std::string(key));
}

std::optional<DialogRecord> cdp_dialogs_get(CdpConnection& connection, std::string_view target_id) {
  auto& table = connection.shared->dialogs;
  std::lock_guard lock(table.mutex);
  if (auto found = table.map.find(std::string(target_id)); found != table.map.end()) {
    return found->second;
  }
  return std::nullopt;
}

void cdp_dialogs_remove_if_seq(CdpConnection& connection, std::string_view target_id, std::uint64_t seq) {
  auto& table = connection.shared->dialogs;
  std::lock_guard lock(table.mutex);
  if (auto found = table.map.find(std::string(target_id)); found != table.map.end() && found->second.seq == seq) {
    table.map.erase(found);
  }
}

}  // namespace zor::driver::core::browser
