#pragma once

// The program's one HTTP/1.1 client, over TCP or over TLS on the program's
// one client set-up (`tls_client_context`, X25519MLKEM768 first, the
// system's trust roots; `SSL_CERT_FILE` names other roots).
//
//  - Limits, on the injected clock: 30 s to connect, and one limit for the
//    whole request, from the start of sending to the last body byte the
//    caller reads. The client's limit (`request_limit`) holds unless the
//    request names its own, which replaces it, shorter or longer.
//  - The head is read apart from the body: `open` answers once the head is
//    in; the caller then drops the body unread, reads it whole (with a
//    bound of its own) or streams it piece by piece.
//  - Connections are kept alive and reused per scheme, host and port once
//    an answer was read to its end; the pool is safe for concurrent
//    callers. A reused connection the server had closed is replaced once.
//  - Redirects are followed only when the request asks for a number of them,
//    and only to http and https addresses; a sensitive header is not carried
//    to another origin.
//  - Before a byte is sent every header is checked: a name is an HTTP
//    token, a value holds visible ASCII, bytes 0x80 to 0xFF, space and tab
//    only.
// Header values marked sensitive are never written to a log or an error
// text; no error text carries a header at all.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/clock.h"

namespace zor::infra::device_core {

struct HttpHeader {
  std::string name;
  std::string value;
  bool sensitive = false;
};

// How a request's body is framed: as the method's custom (a length, except
// for an empty body on a method that carries none), always by its length
// (an empty body too), or not at all (no body, no length, no chunks).
enum class BodyFraming { automatic, length, none };

struct HttpRequest {
  std::string method = "GET";
  std::string url;  // http:// or https://, host (an IPv6 one in brackets), optional port, path
  std::vector<HttpHeader> headers;  // sent in this order; one added twice is sent twice
  std::string body;
  BodyFraming framing = BodyFraming::automatic;
  // This request's own limit, in place of the client's.
  std::optional<std::chrono::milliseconds> limit;
  // How many redirects may be followed; none unless asked for.
  unsigned redirects = 0;
};

// A header field of an answer, as received.
struct HttpField {
  std::string name;
  std::string value;
};

struct HttpHead {
  unsigned status = 0;
  std::vector<HttpField> fields;  // in the order received, repeats kept

  // The first field of that name (compared without regard to ASCII case).
  std::optional<std::string_view> field(std::string_view name) const;
};

struct HttpResponse {
  unsigned status = 0;
  std::string body;
  std::vector<HttpField> fields;
};

// One answer whose head has been read. Its body is read on demand, within
// the request's limit; dropping the exchange before the body's end closes
// the connection, dropping it after returns the connection to the pool.
class HttpExchange {
 public:
  struct State;
  explicit HttpExchange(std::unique_ptr<State> state);
  HttpExchange(HttpExchange&&) noexcept;
  HttpExchange& operator=(HttpExchange&&) noexcept;
  ~HttpExchange();

  const HttpHead& head() const;
  // The next piece of the body; empty once the body has ended.
  boost::asio::awaitable<std::expected<std::string, std::string>> read_some();
  // The rest of the body; refused once it passes `max` bytes.
  boost::asio::awaitable<std::expected<std::string, std::string>> read_all(std::size_t max);
  // Whether the body has been read to its end.
  bool complete() const;

 private:
  std::unique_ptr<State> state_;
};

class HttpClient {
 public:
  explicit HttpClient(const Clock& clock = system_clock());
  ~HttpClient();

  // The head of the answer, or why none came (the URL, a header, the
  // connection, TLS, the limits).
  boost::asio::awaitable<std::expected<HttpExchange, std::string>> open(HttpRequest request) const;
  // The whole answer; bodies over 1 MiB are refused.
  boost::asio::awaitable<std::expected<HttpResponse, std::string>> send(HttpRequest request) const;

  std::chrono::milliseconds connect_limit{std::chrono::seconds(30)};
  std::chrono::milliseconds request_limit{std::chrono::seconds(60)};

  struct Shared;

 private:
  const Clock* clock_;
  std::shared_ptr<Shared> shared_;
};

inline constexpr std::size_t kHttpSendBodyLimit = std::size_t{1} << 20;

// A header name is an HTTP token; a value holds visible ASCII, 0x80-0xFF,
// space and tab only.
bool is_http_token(std::string_view name);
bool is_http_field_value(std::string_view value);

// The standard reason phrase of an HTTP status as the IANA registry writes
// it ("Unauthorized" for 401); "<unknown status code>" for a code without
// one. A server's own phrase is never used.
std::string_view reason_phrase(unsigned status);

}  // namespace zor::infra::device_core
