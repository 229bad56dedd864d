#include "infra/device-agent/server/http_connection.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/status.hpp>

#include "infra/device-agent/server/http_date.h"
#include "infra/device-agent/server/router.h"
#include "infra/device-agent/server/stream.h"
#include "infra/device-agent/shared/agent_state.h"

namespace zor::infra::device_agent::server {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using boost::system::error_code;

namespace {

// The connection's settings. The head of a request (request line, fields and
// the blank line) must fit the read buffer's largest size, 8,192 bytes plus
// 4,096 for each of the 100 fields a request may have.
constexpr std::size_t kMaxHeadBytes = 417'792;
constexpr std::size_t kMaxHeaderFields = 100;
constexpr std::size_t kMaxTargetBytes = 65'534;
constexpr std::size_t kMaxFieldNameBytes = 65'535;
// Unread bytes kept at most: while a request is handled the connection goes on
// reading (to see a peer go away, and to keep what it sends next) up to this.
constexpr std::size_t kMaxBuffered = kMaxHeadBytes;
constexpr std::size_t kReadSize = 16'384;
// After the connection's last answer, what the peer still sends is read and
// dropped, up to this, so the answer is not lost to a reset.
constexpr std::size_t kLingerBytes = 1u << 20;
// Bytes handed to the stream in one write at most (Asio's own default).
constexpr std::size_t kWritePiece = 65'536;

constexpr std::string_view kHttp2Preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(x) == ascii_lower(y);
         });
}

// Whether any field of that name lists `token` in its comma-separated value.
bool fields_list(const HttpHeaders& headers, std::string_view name, std::string_view token) {
  for (const HttpHeader& header : headers) {
    if (!iequals(header.name, name)) {
      continue;
    }
    std::string_view rest = header.value;
    while (!rest.empty()) {
      const auto comma = rest.find(',');
      std::string_view item = rest.substr(0, comma);
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
      while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) {
        item.remove_prefix(1);
      }
      while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) {
        item.remove_suffix(1);
      }
      if (iequals(item, token)) {
        return true;
      }
    }
  }
  return false;
}

bool token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
    return true;
  }
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// A field the router gives must not break the framing of the answer.
bool valid_field(const HttpHeader& header) {
  if (header.name.empty() || !std::all_of(header.name.begin(), header.name.end(), token_char)) {
    return false;
  }
  return std::none_of(header.value.begin(), header.value.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && byte != '\t') || byte == 0x7F;
  });
}

std::string_view reason_phrase(unsigned status) {
  const std::string_view reason = http::obsolete_reason(http::int_to_status(status));
  return reason == "<unknown-status>" ? std::string_view() : reason;
}

// Beast's request parser, keeping what the connection needs: the request
// line and fields (counted and bounded), and the body as it is parsed.
class RequestParser final : public http::basic_parser<true> {
 public:
  // Why a head was refused beyond Beast's own verdict.
  unsigned refusal_status = 0;
  HttpRequest request;
  // Where body bytes go while the body is read.
  std::string* body_sink = nullptr;

 private:
  void on_request_impl(http::verb, boost::beast::string_view method, boost::beast::string_view target, int version,
                       error_code& ec) override {
    if (target.size() > kMaxTargetBytes) {
      refusal_status = 414;
      ec = http::error::bad_target;
      return;
    }
    request.method.assign(method.data(), method.size());
    request.target.assign(target.data(), target.size());
    request.version = static_cast<unsigned>(version);
  }

  void on_response_impl(int, boost::beast::string_view, int, error_code&) override {}

  void on_field_impl(http::field, boost::beast::string_view name, boost::beast::string_view value,
                     error_code& ec) override {
    if (is_header_done()) {
      return;  // a trailer field of a chunked body: dropped
    }
    if (request.headers.size() == kMaxHeaderFields || name.size() > kMaxFieldNameBytes) {
      refusal_status = 431;
      ec = http::error::header_limit;
      return;
    }
    request.headers.push_back({std::string(name.data(), name.size()), std::string(value.data(), value.size())});
  }

  void on_header_impl(error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>&, error_code&) override {}

  std::size_t on_body_impl(boost::beast::string_view body, error_code&) override {
    body_sink->append(body.data(), body.size());
    return body.size();
  }

  void on_chunk_header_impl(std::uint64_t, boost::beast::string_view, error_code&) override {}

  std::size_t on_chunk_body_impl(std::uint64_t, boost::beast::string_view body, error_code&) override {
    body_sink->append(body.data(), body.size());
    return body.size();
  }

  void on_finish_impl(error_code&) override {}
};

class HttpConnection;

// One request as the router sees it. The router may call in from any
// thread; the connection takes what it left on its strand.
class Exchange final : public RequestExchange {
 public:
  Exchange(HttpRequest request, asio::any_io_executor strand, std::weak_ptr<HttpConnection> connection)
      : request_(std::move(request)), strand_(std::move(strand)), connection_(std::move(connection)) {}

  const HttpRequest& request() const override { return request_; }
  void read_body(std::function<void(BodyPiece)> done) override;
  void respond(HttpResponse response) override;
  std::stop_token caller_gone() const override { return stop_.get_token(); }

  std::optional<HttpResponse> take_response() {
    std::lock_guard lock(mutex_);
    return std::exchange(response_, std::nullopt);
  }
  std::function<void(BodyPiece)> take_body_request() {
    std::lock_guard lock(mutex_);
    return std::exchange(body_request_, nullptr);
  }
  // The connection is done with this request; later calls are ignored. With
  // `caller_gone`, the answer was never written and the router is told.
  void detach(bool caller_gone) {
    std::optional<HttpResponse> response;
    std::function<void(BodyPiece)> body_request;
    asio::any_io_executor strand;
    {
      std::lock_guard lock(mutex_);
      attached_ = false;
      response.swap(response_);
      body_request.swap(body_request_);
      // The router may keep the exchange past the I/O context; a strand must
      // not outlive its context, so the exchange lets go of it here.
      strand.swap(strand_);
    }
    if (caller_gone) {
      stop_.request_stop();
    }
  }

 private:
  // The lock is held: the connection cannot finish detaching, so its strand
  // and the context behind it are still there.
  void wake_connection_locked();

  const HttpRequest request_;
  asio::any_io_executor strand_;
  const std::weak_ptr<HttpConnection> connection_;
  std::stop_source stop_;
  std::mutex mutex_;
  bool attached_ = true;
  bool answered_ = false;
  std::optional<HttpResponse> response_;
  std::function<void(BodyPiece)> body_request_;
};

enum class HeadOutcome { ready, refused, ended };
enum class BodyStep { piece, end, need_more, failed };

class HttpConnection : public std::enable_shared_from_this<HttpConnection> {
 public:
  HttpConnection(std::unique_ptr<AgentStream> stream, std::shared_ptr<shared::AgentState> shared,
                 asio::any_io_executor strand, std::optional<ConnectionLimits> limits)
      : stream_(std::move(stream)),
        shared_(std::move(shared)),
        strand_(strand),
        events_(strand, 1),
        scratch_(kReadSize),
        limits_(std::move(limits)) {}

  ~HttpConnection() {
    if (exchange_) {
      exchange_->detach(true);
    }
    clear_limit();
  }

  asio::awaitable<void> run();

  // Strand only: something the connection waits for may have happened.
  void wake() { events_.try_send(error_code()); }

  // Strand only: the listener closes the connection to make room; it then
  // ends as it does when the peer goes.
  void close_from_outside() {
    peer_ended_ = true;
    stream_->close();
    wake();
  }

 private:
  // Reading. Unread bytes are in_[in_pos_, end).
  std::size_t buffered() const { return in_.size() - in_pos_; }
  const char* unread_data() const { return in_.data() + in_pos_; }
  void consume(std::size_t count);
  void want_bytes();
  asio::awaitable<void> wait_event();

  // Limits (only with `limits_`). One is set at a time; when the clock
  // reaches it the stream is closed, which ends whatever the connection
  // waits for.
  Clock::Steady now() const { return limits_->watcher->clock().now(); }
  void set_limit(ConnectionWait wait);
  void set_limit_at(ConnectionWait wait, Clock::Steady at);
  void clear_limit();
  void limit_reached(std::uint64_t generation);
  template <class Buffers>
  asio::awaitable<bool> write_all(const Buffers& buffers);

  asio::awaitable<bool> starts_as_http1();
  asio::awaitable<HeadOutcome> read_head(bool first);
  asio::awaitable<bool> serve_request();
  BodyStep next_body_piece(std::string& piece);
  bool drain_buffered_body();
  void abandon(std::function<void(BodyPiece)>& body_request);
  asio::awaitable<bool> write_response(HttpResponse response, unsigned version, bool head_method, bool& keep_alive);
  asio::awaitable<bool> write_text(std::string_view text);
  asio::awaitable<void> write_refusal(unsigned status);
  asio::awaitable<void> close_stream();

  std::unique_ptr<AgentStream> stream_;
  std::shared_ptr<shared::AgentState> shared_;
  asio::any_io_executor strand_;
  asio::experimental::channel<void(error_code)> events_;

  std::string in_;
  std::size_t in_pos_ = 0;
  std::vector<char> scratch_;
  std::uint64_t received_ = 0;
  bool read_pending_ = false;
  bool peer_ended_ = false;

  std::optional<RequestParser> parser_;
  unsigned refusal_status_ = 0;
  std::shared_ptr<Exchange> exchange_;
  bool expect_continue_ = false;
  bool continue_sent_ = false;
  bool body_failed_ = false;

  std::optional<ConnectionLimits> limits_;
  std::optional<DeadlineWatcher::Ticket> ticket_;
  Clock::Steady deadline_{};
  std::uint64_t generation_ = 0;
};

void Exchange::wake_connection_locked() {
  asio::post(strand_, [connection = connection_] {
    if (const auto alive = connection.lock()) {
      alive->wake();
    }
  });
}

void Exchange::read_body(std::function<void(BodyPiece)> done) {
  std::lock_guard lock(mutex_);
  if (!attached_ || body_request_) {
    return;
  }
  body_request_ = std::move(done);
  wake_connection_locked();
}

void Exchange::respond(HttpResponse response) {
  {
    std::lock_guard lock(mutex_);
    if (attached_ && !answered_) {
      answered_ = true;
      response_ = std::move(response);
      wake_connection_locked();
      return;
    }
  }
  // Ignored: `response` (and a body channel in it) ends here, outside the lock.
}

void HttpConnection::consume(std::size_t count) {
  in_pos_ += count;
  if (in_pos_ == in_.size()) {
    in_.clear();
    in_pos_ = 0;
  } else if (in_pos_ >= kReadSize && in_pos_ * 2 >= in_.size()) {
    in_.erase(0, in_pos_);
    in_pos_ = 0;
  }
}

void HttpConnection::want_bytes() {
  if (read_pending_ || peer_ended_ || buffered() >= kMaxBuffered) {
    return;
  }
  read_pending_ = true;
  stream_->async_read_some(asio::buffer(scratch_.data(), scratch_.size()),
                           asio::bind_executor(strand_, [self = shared_from_this()](const error_code& ec,
                                                                                    std::size_t count) {
                             self->read_pending_ = false;
                             if (count > 0) {
                               self->in_.append(self->scratch_.data(), count);
                               self->received_ += count;
                             }
                             if (ec) {
                               self->peer_ended_ = true;
                             }
                             self->wake();
                           }));
}

asio::awaitable<void> HttpConnection::wait_event() {
  co_await events_.async_receive(asio::as_tuple(asio::use_awaitable));
}

void HttpConnection::set_limit(ConnectionWait wait) {
  if (limits_) {
    const bool idle = wait == ConnectionWait::idle || wait == ConnectionWait::write;
    set_limit_at(wait, now() + (idle ? limits_->idle : limits_->head));
  }
}

void HttpConnection::set_limit_at(ConnectionWait wait, Clock::Steady at) {
  if (!limits_) {
    return;
  }
  clear_limit();
  const std::uint64_t generation = generation_;
  deadline_ = at;
  ticket_ = limits_->watcher->schedule(at, [connection = weak_from_this(), generation] {
    if (const auto alive = connection.lock()) {
      asio::post(alive->strand_, [alive, generation] { alive->limit_reached(generation); });
    }
  });
  if (limits_->on_wait) {
    limits_->on_wait(wait);
  }
}

void HttpConnection::clear_limit() {
  ++generation_;
  if (ticket_) {
    limits_->watcher->cancel(*ticket_);
    ticket_.reset();
  }
}

void HttpConnection::limit_reached(std::uint64_t generation) {
  if (generation != generation_ || now() < deadline_) {
    return;
  }
  ticket_.reset();
  // Closing the stream ends the read or write in progress; the connection
  // then ends as it does when the peer goes.
  peer_ended_ = true;
  stream_->close();
  wake();
}

// The write limit starts again with each piece the peer takes, so an answer
// that the peer reads is never cut, however long it takes.
template <class Buffers>
asio::awaitable<bool> HttpConnection::write_all(const Buffers& buffers) {
  std::size_t taken = std::numeric_limits<std::size_t>::max();
  const auto [ec, written] = co_await asio::async_write(
      *stream_, buffers,
      [this, &taken](const error_code& error, std::size_t done) -> std::size_t {
        if (error) {
          return 0;
        }
        if (done != taken) {
          taken = done;
          set_limit(ConnectionWait::write);
        }
        return kWritePiece;
      },
      asio::as_tuple(asio::use_awaitable));
  clear_limit();
  co_return !ec;
}

asio::awaitable<void> HttpConnection::run() {
  try {
    if (limits_) {
      set_limit_at(ConnectionWait::head, limits_->accepted + limits_->head);
      if (limits_->closer) {
        limits_->closer([connection = weak_from_this(), strand = strand_] {
          asio::post(strand, [connection] {
            if (const auto alive = connection.lock()) alive->close_from_outside();
          });
        });
      }
    }
    if (co_await starts_as_http1()) {
      for (bool first = true;; first = false) {
        const HeadOutcome head = co_await read_head(first);
        if (head == HeadOutcome::ended) {
          break;
        }
        if (head == HeadOutcome::refused) {
          co_await write_refusal(refusal_status_);
          break;
        }
        if (!co_await serve_request()) {
          break;
        }
      }
    }
  } catch (...) {
    // The connection reports nothing: the stream just ends.
  }
  if (exchange_) {
    exchange_->detach(true);
    exchange_.reset();
  }
  co_await close_stream();
}

// HTTP/2 is not spoken: a stream that opens with its connection preface is
// closed without an answer. The preface may come in pieces.
asio::awaitable<bool> HttpConnection::starts_as_http1() {
  for (;;) {
    const std::string_view seen(unread_data(), buffered());
    const std::size_t compared = std::min(seen.size(), kHttp2Preface.size());
    if (seen.substr(0, compared) != kHttp2Preface.substr(0, compared)) {
      co_return true;
    }
    if (compared == kHttp2Preface.size() || peer_ended_) {
      co_return false;
    }
    want_bytes();
    co_await wait_event();
  }
}

asio::awaitable<HeadOutcome> HttpConnection::read_head(bool first) {
  parser_.emplace();
  parser_->body_limit(boost::none);  // the router bounds what it reads
  std::size_t head_bytes = 0;
  std::uint64_t parsed_upto = received_ - buffered();
  // The first head's limit runs from the accept; a later one's from its
  // first byte, and before that the connection is idle.
  bool idle = false;
  if (!first && limits_) {
    idle = buffered() == 0;
    set_limit(idle ? ConnectionWait::idle : ConnectionWait::head);
  }
  for (;;) {
    if (idle && buffered() > 0) {
      idle = false;
      set_limit(ConnectionWait::head);
    }
    if (buffered() > 0 && received_ != parsed_upto) {
      parsed_upto = received_;
      // Beast bounds what one call sees; the head as a whole is bounded here.
      parser_->header_limit(static_cast<std::uint32_t>(kMaxHeadBytes - head_bytes));
      error_code ec;
      const std::size_t used = parser_->put(asio::buffer(unread_data(), buffered()), ec);
      consume(used);
      head_bytes += used;
      if (!ec && parser_->is_header_done()) {
        co_return HeadOutcome::ready;
      }
      if (ec && ec != http::error::need_more) {
        refusal_status_ = parser_->refusal_status != 0           ? parser_->refusal_status
                          : ec == http::error::header_limit ? 431
                                                             : 400;
        co_return HeadOutcome::refused;
      }
      if (head_bytes + buffered() >= kMaxHeadBytes) {
        refusal_status_ = 431;
        co_return HeadOutcome::refused;
      }
    }
    if (peer_ended_) {
      co_return HeadOutcome::ended;
    }
    want_bytes();
    co_await wait_event();
  }
}

asio::awaitable<bool> HttpConnection::serve_request() {
  RequestParser& parser = *parser_;
  HttpRequest request = std::move(parser.request);
  const unsigned version = request.version;
  const bool head_method = request.method == "HEAD";
  bool keep_alive = parser.keep_alive();
  expect_continue_ = version == 11 && !parser.is_done() && fields_list(request.headers, "expect", "100-continue");
  continue_sent_ = false;
  body_failed_ = false;
  // The router's work and the answer are not timed.
  clear_limit();
  // The listener's admission sees every head; the answer's end is told
  // however this request ends.
  struct AnswerOver {
    const std::function<void()>* told = nullptr;
    ~AnswerOver() {
      if (told != nullptr && *told) (*told)();
    }
  } answer_over;
  if (limits_ && limits_->request_began) {
    answer_over.told = &limits_->request_ended;
    if (!limits_->request_began(request.headers)) {
      co_return false;
    }
  }

  exchange_ = std::make_shared<Exchange>(std::move(request), strand_, weak_from_this());
  if (!shared_ || !shared_->router) {
    co_await write_refusal(500);
    co_return false;
  }
  shared_->router->route(exchange_, shared_);

  // Handling: feed the body as the router asks for it, keep reading to see
  // the peer go away, until the answer comes.
  std::function<void(BodyPiece)> body_request;
  std::optional<HttpResponse> response;
  for (;;) {
    response = exchange_->take_response();
    if (response) {
      break;
    }
    if (!body_request) {
      body_request = exchange_->take_body_request();
    }
    if (body_request) {
      if (expect_continue_ && !continue_sent_) {
        continue_sent_ = true;
        if (!co_await write_text(kContinue)) {
          abandon(body_request);
          co_return false;
        }
        continue;
      }
      std::string piece;
      const BodyStep step = next_body_piece(piece);
      if (step != BodyStep::need_more) {
        const auto done = std::exchange(body_request, nullptr);
        if (step == BodyStep::piece) {
          done(BodyPiece(std::move(piece)));
        } else if (step == BodyStep::end) {
          done(BodyPiece(std::nullopt));
        } else {
          done(BodyPiece(std::unexpect, BodyReadError{std::move(piece)}));
        }
        continue;
      }
    }
    if (peer_ended_) {
      abandon(body_request);
      co_return false;
    }
    want_bytes();
    co_await wait_event();
  }
  body_request = nullptr;  // the router answered without waiting for it

  keep_alive = keep_alive && !body_failed_ && response->status != 101 &&
               !fields_list(response->headers, "connection", "close");
  if (keep_alive && !parser.is_done()) {
    // The answer came before the body was read. The next head follows the
    // body: drop the body if it is all here, else end after the answer. A
    // client waiting for "100 Continue" may never send the body at all.
    keep_alive = !(expect_continue_ && !continue_sent_) && drain_buffered_body();
  }
  const bool written = co_await write_response(std::move(*response), version, head_method, keep_alive);
  exchange_->detach(!written);
  exchange_.reset();
  co_return written && keep_alive;
}

BodyStep HttpConnection::next_body_piece(std::string& piece) {
  RequestParser& parser = *parser_;
  if (body_failed_) {
    piece = "the body's framing was refused";
    return BodyStep::failed;
  }
  parser.body_sink = &piece;
  for (;;) {
    if (parser.is_done()) {
      return piece.empty() ? BodyStep::end : BodyStep::piece;
    }
    if (buffered() == 0) {
      return piece.empty() ? BodyStep::need_more : BodyStep::piece;
    }
    error_code ec;
    const std::size_t used = parser.put(asio::buffer(unread_data(), buffered()), ec);
    consume(used);
    if (ec == http::error::need_more || (!ec && used == 0)) {
      if (!piece.empty()) {
        return BodyStep::piece;
      }
      if (used == 0) {
        if (buffered() >= kMaxBuffered) {
          // A chunk header or trailer section that cannot fit the buffer.
          body_failed_ = true;
          piece = "the body's framing is too large";
          return BodyStep::failed;
        }
        return BodyStep::need_more;
      }
      continue;
    }
    if (ec) {
      body_failed_ = true;
      piece = ec.message();
      return BodyStep::failed;
    }
    if (!piece.empty()) {
      return BodyStep::piece;
    }
  }
}

bool HttpConnection::drain_buffered_body() {
  for (;;) {
    std::string dropped;
    switch (next_body_piece(dropped)) {
      case BodyStep::end:
        return true;
      case BodyStep::piece:
        continue;
      case BodyStep::need_more:
      case BodyStep::failed:
        return false;
    }
  }
}

// The peer went away (or the stream failed) while the request was handled.
void HttpConnection::abandon(std::function<void(BodyPiece)>& body_request) {
  if (body_request) {
    const auto done = std::exchange(body_request, nullptr);
    done(BodyPiece(std::unexpect, BodyReadError{"connection error"}));
  }
  exchange_->detach(true);
  exchange_.reset();
}

asio::awaitable<bool> HttpConnection::write_text(std::string_view text) {
  co_return co_await write_all(asio::buffer(text.data(), text.size()));
}

// The server's own answers to heads it refuses: an empty body, then the end.
asio::awaitable<void> HttpConnection::write_refusal(unsigned status) {
  std::string text = "HTTP/1.1 " + std::to_string(status) + " ";
  text += reason_phrase(status);
  text += "\r\ncontent-length: 0\r\nconnection: close\r\ndate: ";
  text += http_date(shared_ ? shared_->clock->wall_now() : system_clock().wall_now());
  text += "\r\n\r\n";
  co_await write_text(text);
}

asio::awaitable<bool> HttpConnection::write_response(HttpResponse response, unsigned version, bool head_method,
                                                     bool& keep_alive) {
  const unsigned status = response.status;
  const HttpHeaders& headers = response.headers;

  // An answer that would break the framing is not written; the peer gets a
  // bare 500 and the connection ends.
  std::optional<std::uint64_t> declared_length;
  bool well_formed = status >= 100 && status <= 999;
  for (const HttpHeader& header : headers) {
    well_formed = well_formed && valid_field(header) && !iequals(header.name, "transfer-encoding");
    if (well_formed && iequals(header.name, "content-length")) {
      std::uint64_t length = 0;
      const auto* first = header.value.data();
      const auto* last = first + header.value.size();
      const auto [end, error] = std::from_chars(first, last, length);
      well_formed = error == std::errc() && end == last && !header.value.empty() && !declared_length;
      declared_length = length;
    }
  }
  const bool bodiless_status = status < 200 || status == 204 || status == 304;
  if (well_formed && !head_method && !bodiless_status && declared_length) {
    if (const auto* complete = std::get_if<std::string>(&response.body)) {
      well_formed = *declared_length == complete->size();
    } else if (std::holds_alternative<std::monostate>(response.body)) {
      well_formed = *declared_length == 0;
    }
  }
  if (!well_formed) {
    keep_alive = false;
    co_await write_refusal(500);
    co_return false;
  }

  enum class Framing { none, complete, streamed_length, streamed_chunked, streamed_to_close };
  Framing framing = Framing::none;
  std::string head = version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
  head += std::to_string(status);
  head.push_back(' ');
  head += reason_phrase(status);
  head += "\r\n";
  for (const HttpHeader& header : headers) {
    head += header.name;
    head += ": ";
    head += header.value;
    head += "\r\n";
  }
  if (!find_header(headers, "date")) {
    head += "date: " + http_date(shared_->clock->wall_now()) + "\r\n";
  }
  if (!bodiless_status) {
    if (const auto* complete = std::get_if<std::string>(&response.body)) {
      if (!declared_length) {
        head += "content-length: " + std::to_string(complete->size()) + "\r\n";
      }
      framing = head_method ? Framing::none : Framing::complete;
    } else if (std::holds_alternative<BodyReceiver>(response.body)) {
      if (head_method) {
        // No body goes out; the channel closes with the receiver.
      } else if (declared_length) {
        framing = Framing::streamed_length;
      } else if (version == 11) {
        head += "transfer-encoding: chunked\r\n";
        framing = Framing::streamed_chunked;
      } else {
        framing = Framing::streamed_to_close;
        keep_alive = false;
      }
    } else if (!declared_length) {
      head += "content-length: 0\r\n";
    }
  }
  if (status != 101) {
    if (!keep_alive && version == 11 && !fields_list(headers, "connection", "close")) {
      head += "connection: close\r\n";
    } else if (keep_alive && version == 10 && !fields_list(headers, "connection", "keep-alive")) {
      head += "connection: keep-alive\r\n";
    }
  }
  head += "\r\n";

  if (framing == Framing::complete) {
    const std::string& body = std::get<std::string>(response.body);
    const std::array<asio::const_buffer, 2> message{asio::buffer(head), asio::buffer(body)};
    co_return co_await write_all(message);
  }
  if (!co_await write_text(head)) {
    co_return false;
  }
  if (framing == Framing::none) {
    co_return true;
  }

  // A streamed body: each chunk goes out as it arrives.
  BodyReceiver receiver = std::move(std::get<BodyReceiver>(response.body));
  receiver.on_ready([strand = strand_, connection = weak_from_this()] {
    asio::post(strand, [connection] {
      if (const auto alive = connection.lock()) {
        alive->wake();
      }
    });
  });
  std::uint64_t remaining = declared_length.value_or(0);
  // A wait for the next piece is reported once, however often the
  // connection wakes (a read of the peer's, a wake left from before) while
  // the piece has not come.
  bool wait_reported = false;
  for (;;) {
    std::string chunk;
    const BodyReceiver::Poll poll = receiver.poll(chunk);
    if (poll != BodyReceiver::Poll::pending) wait_reported = false;
    if (poll == BodyReceiver::Poll::ended) {
      if (framing == Framing::streamed_chunked) {
        const bool ended = co_await write_text("0\r\n\r\n");
        co_return ended;
      }
      // Fewer bytes than declared: the peer must not take the answer as whole.
      co_return framing == Framing::streamed_to_close || remaining == 0;
    }
    if (poll == BodyReceiver::Poll::pending) {
      if (peer_ended_) {
        co_return false;
      }
      want_bytes();
      if (limits_ && limits_->on_wait && !std::exchange(wait_reported, true)) {
        limits_->on_wait(ConnectionWait::body);
      }
      co_await wait_event();
      continue;
    }
    if (framing == Framing::streamed_chunked) {
      char size_line[24];
      const auto [end, error] = std::to_chars(size_line, size_line + 16, chunk.size(), 16);
      *end = '\r';
      *(end + 1) = '\n';
      const std::array<asio::const_buffer, 3> message{
          asio::buffer(size_line, static_cast<std::size_t>(end + 2 - size_line)), asio::buffer(chunk),
          asio::buffer("\r\n", 2)};
      if (!co_await write_all(message)) {
        co_return false;
      }
      continue;
    }
    if (framing == Framing::streamed_length && chunk.size() > remaining) {
      // More than declared: what fits goes out, then the connection ends.
      chunk.resize(static_cast<std::size_t>(remaining));
      co_await write_text(chunk);
      co_return false;
    }
    remaining -= chunk.size();
    if (!co_await write_text(chunk)) {
      co_return false;
    }
  }
}

asio::awaitable<void> HttpConnection::close_stream() {
  stream_->shutdown_send();
  if (limits_ && !peer_ended_) {
    set_limit(ConnectionWait::linger);
  }
  std::size_t dropped = 0;
  while (!peer_ended_ && dropped < kLingerBytes) {
    dropped += buffered();
    consume(buffered());
    if (peer_ended_ || dropped >= kLingerBytes) {
      break;
    }
    want_bytes();
    co_await wait_event();
  }
  clear_limit();
  stream_->close();
}

}  // namespace

const std::string* find_header(const HttpHeaders& headers, std::string_view name) {
  for (const HttpHeader& header : headers) {
    if (iequals(header.name, name)) {
      return &header.value;
    }
  }
  return nullptr;
}

std::string BodyReadError::text() const { return "error reading a body from connection: " + cause; }

namespace {

// The coroutine itself has internal linkage: its frame holds the
// connection, whose type is local to this file.
asio::awaitable<void> run_http_connection(std::unique_ptr<AgentStream> stream,
                                          std::shared_ptr<shared::AgentState> shared,
                                          std::optional<ConnectionLimits> limits) {
  const asio::any_io_executor strand = co_await asio::this_coro::executor;
  const auto connection =
      std::make_shared<HttpConnection>(std::move(stream), std::move(shared), strand, std::move(limits));
  co_await connection->run();
}

}  // namespace

asio::awaitable<void> agent_http_connection(std::unique_ptr<AgentStream> stream,
                                            std::shared_ptr<shared::AgentState> shared,
                                            std::optional<ConnectionLimits> limits) {
  return run_http_connection(std::move(stream), std::move(shared), std::move(limits));
}

}  // namespace zor::infra::device_agent::server
