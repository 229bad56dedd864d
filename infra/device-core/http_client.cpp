#include "infra/device-core/http_client.h"

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <type_traits>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "common/clock_wait.h"
#include "infra/device-core/address.h"
#include "infra/vault-crypto/tls_hybrid.h"

// Asio's TLS layer, compiled once for the program (the rest of Asio is in
// zor_asio_beast).
#include <boost/asio/ssl/impl/src.hpp>

namespace zor::infra::device_core {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

// Named, not anonymous: this file is batched with others of the unit.
namespace http_wire {

using Parser = http::response_parser<http::buffer_body>;
using Message = http::request<http::string_body>;

constexpr std::size_t kPiece = 64 * 1024;
constexpr std::size_t kIdlePerOrigin = 8;
constexpr std::size_t kRedirectDrainLimit = std::size_t{1} << 20;

// One connection to one origin: a plain or a TLS stream, and the bytes read
// past the last answer's head.
struct WireConnection {
  virtual ~WireConnection() = default;
  virtual asio::awaitable<error_code> write(Message& message) = 0;
  virtual asio::awaitable<error_code> read_header(Parser& parser) = 0;
  virtual asio::awaitable<error_code> read_body(Parser& parser) = 0;
  virtual tcp::socket& socket() = 0;
  boost::beast::flat_buffer buffer;
  std::string key;
};

template <class Stream>
struct StreamConnection final : WireConnection {
  template <class... Args>
  explicit StreamConnection(Args&&... args) : stream(std::forward<Args>(args)...) {}
  Stream stream;

  asio::awaitable<error_code> write(Message& message) override {
    auto [error, written] = co_await http::async_write(stream, message, asio::as_tuple(asio::use_awaitable));
    (void)written;
    co_return error;
  }
  asio::awaitable<error_code> read_header(Parser& parser) override {
    auto [error, read] = co_await http::async_read_header(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
    (void)read;
    co_return error;
  }
  asio::awaitable<error_code> read_body(Parser& parser) override {
    auto [error, read] = co_await http::async_read(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
    (void)read;
    co_return error;
  }
  tcp::socket& socket() override {
    if constexpr (std::is_same_v<Stream, tcp::socket>) {
      return stream;
    } else {
      return stream.next_layer();
    }
  }
};

using Plain = StreamConnection<tcp::socket>;
using Secure = StreamConnection<asio::ssl::stream<tcp::socket>>;

// `step` raced against the clock reaching `deadline`: none when the
// deadline came first (the step was then cancelled).
template <class T>
asio::awaitable<std::optional<T>> before(const Clock& clock, Clock::Steady deadline, asio::awaitable<T> step) {
  using namespace asio::experimental::awaitable_operators;
  const auto executor = co_await asio::this_coro::executor;
  auto done = co_await (std::move(step) ||
                        async_wait_until(clock, deadline, executor, asio::as_tuple(asio::use_awaitable)));
  if (done.index() == 1) co_return std::nullopt;
  co_return std::move(std::get<0>(done));
}

bool ascii_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
    if (lower(static_cast<unsigned char>(a[i])) != lower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

bool starts_with_ascii(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && ascii_equal(text.substr(0, prefix.size()), prefix);
}

std::string origin_key(const NetAddress& target) {
  return std::string(target.secure ? "https://" : "http://") + target.host + "|" + target.port;
}

// The kept-alive connections opened on one execution context, for every
// client. A socket serves the context it was opened on and must not outlive
// it: the pool is a service of the context, emptied when the context shuts
// down; a client that goes first takes its own connections out.
struct IdlePool {
  using Key = std::pair<std::uint64_t, std::string>;  // the client, the origin
  std::mutex mutex;
  bool closed = false;
  std::map<Key, std::vector<std::unique_ptr<WireConnection>>> idle;
};

struct PoolService final : asio::execution_context::service {
  static inline asio::execution_context::id id;
  explicit PoolService(asio::execution_context& context) : service(context) {}
  void shutdown() override {
    std::map<IdlePool::Key, std::vector<std::unique_ptr<WireConnection>>> gone;
    {
      std::lock_guard lock(pool->mutex);
      pool->closed = true;
      gone.swap(pool->idle);
    }
  }
  std::shared_ptr<IdlePool> pool = std::make_shared<IdlePool>();
};

std::shared_ptr<IdlePool> pool_of(asio::execution_context& context) {
  return asio::use_service<PoolService>(context).pool;
}

std::atomic<std::uint64_t> next_client_id{1};

// A kept connection that reads as ready has had its end closed (or holds
// bytes nobody asked for): either way it cannot carry a request.
bool looks_reusable(WireConnection& connection) {
  if (connection.buffer.size() != 0) return false;
  pollfd probe{connection.socket().native_handle(), POLLIN, 0};
  return ::poll(&probe, 1, 0) == 0;
}

bool is_redirect(unsigned status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The address a Location value names from `current`: absolute http and
// https addresses, scheme-relative ones and absolute paths; none otherwise.
std::optional<std::string> redirect_target(std::string_view current, const NetAddress& from, std::string_view location) {
  if (starts_with_ascii(location, "http://") || starts_with_ascii(location, "https://")) return std::string(location);
  const std::string scheme = from.secure ? "https:" : "http:";
  if (location.starts_with("//")) return scheme + std::string(location);
  if (location.starts_with("/")) {
    const std::size_t authority = current.find("://");
    if (authority == std::string_view::npos) return std::nullopt;
    const std::size_t path = current.find_first_of("/?#", authority + 3);
    return std::string(current.substr(0, path)) + std::string(location);
  }
  return std::nullopt;
}

}  // namespace http_wire

using namespace http_wire;

struct HttpClient::Shared {
  std::uint64_t id = next_client_id.fetch_add(1);
  std::unique_ptr<asio::ssl::context> tls;
  std::mutex mutex;
  std::vector<std::weak_ptr<IdlePool>> pools;  // where this client's connections may wait

  ~Shared() {
    for (const auto& weak : pools) {
      const auto pool = weak.lock();
      if (!pool) continue;
      std::vector<std::unique_ptr<WireConnection>> gone;
      std::lock_guard lock(pool->mutex);
      for (auto it = pool->idle.begin(); it != pool->idle.end();) {
        if (it->first.first != id) {
          ++it;
          continue;
        }
        for (auto& connection : it->second) gone.push_back(std::move(connection));
        it = pool->idle.erase(it);
      }
    }
  }

  std::unique_ptr<WireConnection> take(asio::execution_context& context, const std::string& key) {
    const auto pool = pool_of(context);
    std::unique_ptr<WireConnection> stale;
    std::lock_guard lock(pool->mutex);
    auto found = pool->idle.find({id, key});
    while (found != pool->idle.end() && !found->second.empty()) {
      auto connection = std::move(found->second.back());
      found->second.pop_back();
      if (looks_reusable(*connection)) return connection;
      stale = std::move(connection);
    }
    return nullptr;
  }

  void give_back(std::unique_ptr<WireConnection> connection) {
    const auto pool = pool_of(connection->socket().get_executor().context());
    {
      std::lock_guard lock(mutex);
      std::erase_if(pools, [](const std::weak_ptr<IdlePool>& weak) { return weak.expired(); });
      const bool known = std::any_of(pools.begin(), pools.end(), [&](const std::weak_ptr<IdlePool>& weak) {
        return weak.lock() == pool;
      });
      if (!known) pools.push_back(pool);
    }
    std::lock_guard lock(pool->mutex);
    if (pool->closed) return;
    auto& kept = pool->idle[{id, connection->key}];
    if (kept.size() < kIdlePerOrigin) kept.push_back(std::move(connection));
  }
};

struct HttpExchange::State {
  const Clock* clock = nullptr;
  Clock::Steady deadline{};
  std::shared_ptr<HttpClient::Shared> shared;
  std::unique_ptr<WireConnection> connection;
  std::unique_ptr<Parser> parser;
  HttpHead head;
  bool failed = false;

  ~State() { finish(); }

  bool done() const { return parser != nullptr && parser->is_done(); }

  // Once the body has ended on a connection that may stay open, it goes
  // back to the pool; otherwise it closes with the exchange.
  void finish() {
    if (!connection) return;
    if (!failed && done() && parser->get().keep_alive() && shared) {
      shared->give_back(std::move(connection));
      return;
    }
    error_code ignored;
    connection->socket().close(ignored);
    connection.reset();
  }
};

HttpExchange::HttpExchange(std::unique_ptr<State> state) : state_(std::move(state)) {}
HttpExchange::HttpExchange(HttpExchange&&) noexcept = default;
HttpExchange& HttpExchange::operator=(HttpExchange&&) noexcept = default;
HttpExchange::~HttpExchange() = default;

const HttpHead& HttpExchange::head() const { return state_->head; }

bool HttpExchange::complete() const { return state_->done(); }

asio::awaitable<std::expected<std::string, std::string>> HttpExchange::read_some() {
  State& state = *state_;
  if (state.failed) co_return std::unexpected(std::string("the answer's body can no longer be read"));
  std::string piece(kPiece, '\0');
  for (;;) {
    if (state.done()) {
      state.finish();
      co_return std::string();
    }
    auto& body = state.parser->get().body();
    body.data = piece.data();
    body.size = piece.size();
    auto read = co_await before(*state.clock, state.deadline, state.connection->read_body(*state.parser));
    const std::size_t got = piece.size() - body.size;
    body.data = nullptr;
    body.size = 0;
    if (!read) {
      state.failed = true;
      state.finish();
      co_return std::unexpected(std::string("no answer within the limit"));
    }
    if (*read && *read != http::error::need_buffer) {
      state.failed = true;
      state.finish();
      co_return std::unexpected("reading the answer failed: " + read->message());
    }
    if (got > 0) {
      piece.resize(got);
      if (state.done()) state.finish();
      co_return piece;
    }
  }
}

asio::awaitable<std::expected<std::string, std::string>> HttpExchange::read_all(std::size_t max) {
  std::string body;
  for (;;) {
    auto piece = co_await read_some();
    if (!piece) co_return std::unexpected(std::move(piece.error()));
    if (piece->empty()) co_return body;
    if (piece->size() > max - body.size()) {
      state_->failed = true;
      state_->finish();
      co_return std::unexpected("the answer's body is larger than " + std::to_string(max) + " bytes");
    }
    body += *piece;
  }
}

std::optional<std::string_view> HttpHead::field(std::string_view name) const {
  for (const HttpField& candidate : fields) {
    if (ascii_equal(candidate.name, name)) return std::string_view(candidate.value);
  }
  return std::nullopt;
}

HttpClient::HttpClient(const Clock& clock) : clock_(&clock), shared_(std::make_shared<Shared>()) {
  auto context = vault_crypto::tls_client_context();
  if (context) shared_->tls = std::make_unique<asio::ssl::context>(context.release());
}

HttpClient::~HttpClient() = default;

namespace http_wire {

struct Attempt {
  std::unique_ptr<WireConnection> connection;
  std::unique_ptr<Parser> parser;
};

}  // namespace http_wire

namespace {

// The coroutine of `HttpClient::open` (below, which hands it out): g++ gives
// a coroutine's frame the linkage of its function and, in a unity batch,
// warns of a frame of external linkage that holds a lambda or a type of
// this file's own (-Wsubobject-linkage). It keeps the client by reference,
// as the member's frame kept `this`.
asio::awaitable<std::expected<HttpExchange, std::string>> open_body(const HttpClient& client, const Clock& clock,
                                                                    const std::shared_ptr<HttpClient::Shared>& shared,
                                                                    HttpRequest request) {
  for (const HttpHeader& header : request.headers) {
    if (!is_http_token(header.name)) co_return std::unexpected(std::string("a header name isn't an HTTP token"));
    if (!is_http_field_value(header.value)) {
      co_return std::unexpected(std::string("a header value holds a character HTTP doesn't allow"));
    }
  }
  if (!is_http_token(request.method)) co_return std::unexpected(std::string("the method isn't an HTTP token"));

  const auto executor = co_await asio::this_coro::executor;
  const Clock::Steady start = clock.now();
  const Clock::Steady deadline = start + request.limit.value_or(client.request_limit);
  const Clock::Steady connect_deadline = std::min(deadline, start + client.connect_limit);
  unsigned redirects_left = request.redirects;

  for (;;) {
    const auto target = split_address(request.url, "http", "https");
    if (!target) co_return std::unexpected(std::string("not an http or https address"));
    const std::string key = origin_key(*target);

    Message message;
    message.method_string(request.method);
    message.target(target->target);
    message.version(11);
    message.set(http::field::host, host_field(*target));
    for (const HttpHeader& header : request.headers) message.insert(header.name, header.value);
    message.body() = request.body;
    if (request.framing == BodyFraming::none) {
      message.body().clear();
    } else if (message.method() == http::verb::trace && !message.body().empty()) {
      co_return std::unexpected(std::string("a TRACE request carries no body"));
    } else {
      message.prepare_payload();
      if (request.framing == BodyFraming::length) message.content_length(message.body().size());
    }

    // Connects anew: within the connect limit, then the TLS handshake within
    // the request's.
    auto fresh = [&]() -> asio::awaitable<std::expected<std::unique_ptr<WireConnection>, std::string>> {
      tcp::resolver resolver(executor);
      tcp::socket socket(executor);
      auto connect_step = [&]() -> asio::awaitable<error_code> {
        auto [resolve_error, endpoints] =
            co_await resolver.async_resolve(target->host, target->port, asio::as_tuple(asio::use_awaitable));
        if (resolve_error) co_return resolve_error;
        auto [connect_error, endpoint] =
            co_await asio::async_connect(socket, endpoints, asio::as_tuple(asio::use_awaitable));
        (void)endpoint;
        co_return connect_error;
      };
      auto connected = co_await before(clock, connect_deadline, connect_step());
      if (!connected) co_return std::unexpected(std::string("no connection within the limit"));
      if (*connected) co_return std::unexpected("couldn't connect: " + connected->message());
      std::unique_ptr<WireConnection> made;
      if (!target->secure) {
        made = std::make_unique<Plain>(std::move(socket));
      } else {
        if (!shared->tls) co_return std::unexpected(std::string("no TLS client set-up"));
        auto secure = std::make_unique<Secure>(std::move(socket), *shared->tls);
        if (!vault_crypto::tls_client_prepare(secure->stream.native_handle(), target->host)) {
          co_return std::unexpected(std::string("the host name is refused for TLS"));
        }
        auto handshake = [&]() -> asio::awaitable<error_code> {
          auto [error] = co_await secure->stream.async_handshake(asio::ssl::stream_base::client,
                                                                 asio::as_tuple(asio::use_awaitable));
          co_return error;
        };
        auto shaken = co_await before(clock, deadline, handshake());
        if (!shaken) co_return std::unexpected(std::string("no answer within the limit"));
        if (*shaken) co_return std::unexpected("TLS failed: " + shaken->message());
        made = std::move(secure);
      }
      made->key = key;
      co_return made;
    };

    // Sends on `connection` and reads the head. A reused connection that
    // fails before any byte of an answer came is reported as stale.
    struct Sent {
      std::expected<Attempt, std::string> outcome;
      bool stale = false;
    };
    auto exchange = [&](std::unique_ptr<WireConnection> connection, bool reused) -> asio::awaitable<Sent> {
      auto written = co_await before(clock, deadline, connection->write(message));
      if (!written) co_return Sent{std::unexpected(std::string("no answer within the limit"))};
      if (*written) co_return Sent{std::unexpected("sending failed: " + written->message()), reused};
      auto parser = std::make_unique<Parser>();
      parser->body_limit(boost::none);  // the callers bound what they read
      if (request.method == "HEAD") parser->skip(true);
      auto read = co_await before(clock, deadline, connection->read_header(*parser));
      if (!read) co_return Sent{std::unexpected(std::string("no answer within the limit"))};
      if (*read) {
        const bool nothing = parser->got_some() == false;
        co_return Sent{std::unexpected("reading the answer failed: " + read->message()), reused && nothing};
      }
      co_return Sent{Attempt{std::move(connection), std::move(parser)}};
    };

    std::optional<Sent> sent;
    if (auto kept = shared->take(asio::query(executor, asio::execution::context), key)) sent = co_await exchange(std::move(kept), true);
    if (!sent || sent->stale) {
      auto connection = co_await fresh();
      if (!connection) co_return std::unexpected(std::move(connection.error()));
      sent = co_await exchange(std::move(*connection), false);
    }
    if (!sent->outcome) co_return std::unexpected(std::move(sent->outcome.error()));

    auto state = std::make_unique<HttpExchange::State>();
    state->clock = &clock;
    state->deadline = deadline;
    state->shared = shared;
    state->connection = std::move(sent->outcome->connection);
    state->parser = std::move(sent->outcome->parser);
    state->head.status = state->parser->get().result_int();
    for (const auto& field : state->parser->get()) {
      state->head.fields.push_back({std::string(field.name_string()), std::string(field.value())});
    }
    HttpExchange answer(std::move(state));

    const auto location = answer.head().field("location");
    if (redirects_left == 0 || !is_redirect(answer.head().status) || !location) co_return answer;
    auto next = redirect_target(request.url, *target, *location);
    if (!next) co_return std::unexpected(std::string("a redirect to an address that isn't http or https"));
    const auto next_target = split_address(*next, "http", "https");
    if (!next_target) co_return std::unexpected(std::string("a redirect to an address that isn't http or https"));
    // The body of a redirect is read away so the connection can be reused.
    auto drained = co_await answer.read_all(kRedirectDrainLimit);
    (void)drained;
    --redirects_left;
    const unsigned status = answer.head().status;
    if (status == 303 || ((status == 301 || status == 302) && request.method == "POST")) {
      if (request.method != "HEAD") request.method = "GET";
      request.body.clear();
      std::erase_if(request.headers, [](const HttpHeader& header) {
        return ascii_equal(header.name, "content-type") || ascii_equal(header.name, "content-length");
      });
    }
    if (next_target->secure != target->secure || !ascii_equal(next_target->host, target->host) ||
        next_target->port != target->port) {
      std::erase_if(request.headers, [](const HttpHeader& header) { return header.sensitive; });
    }
    request.url = std::move(*next);
  }
}

}  // namespace

asio::awaitable<std::expected<HttpExchange, std::string>> HttpClient::open(HttpRequest request) const {
  return open_body(*this, *clock_, shared_, std::move(request));
}

asio::awaitable<std::expected<HttpResponse, std::string>> HttpClient::send(HttpRequest request) const {
  auto exchange = co_await open(std::move(request));
  if (!exchange) co_return std::unexpected(std::move(exchange.error()));
  auto body = co_await exchange->read_all(kHttpSendBodyLimit);
  if (!body) co_return std::unexpected(std::move(body.error()));
  co_return HttpResponse{exchange->head().status, std::move(*body), exchange->head().fields};
}

bool is_http_token(std::string_view name) {
  if (name.empty()) return false;
  for (const char c : name) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum && std::string_view("!#$%&'*+-.^_`|~").find(c) == std::string_view::npos) return false;
  }
  return true;
}

bool is_http_field_value(std::string_view value) {
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (!(byte == ' ' || byte == '\t' || (byte >= 0x21 && byte <= 0x7E) || byte >= 0x80)) return false;
  }
  return true;
}

std::string_view reason_phrase(unsigned status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Content Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Content";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "<unknown status code>";
  }
}

}  // namespace zor::infra::device_core
