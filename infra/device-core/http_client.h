#pragma once

// The device link's HTTP/1.1 client: one request per connection, over TCP
// or over TLS on the program's one client set-up (`tls_client_context`,
// X25519MLKEM768 first, the system's trust roots). A connect limit of 30 s
// and a limit of 60 s for the whole request, both on the injected clock.
// Header values marked sensitive (the device proof) are never written to a
// log or an error text; no error text carries a header at all.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/clock.h"

namespace zor::infra::device_core {

struct HttpHeader {
  std::string name;
  std::string value;
  bool sensitive = false;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;  // http:// or https://, host (an IPv6 one in brackets), optional port, path
  std::vector<HttpHeader> headers;
  std::string body;
};

struct HttpResponse {
  unsigned status = 0;
  std::string body;
};

class HttpClient {
 public:
  explicit HttpClient(const Clock& clock = system_clock());
  ~HttpClient();

  // The answer, or why none came (the URL, the name, the connection, TLS,
  // the limits); answers over 1 MiB are refused.
  boost::asio::awaitable<std::expected<HttpResponse, std::string>> send(HttpRequest request) const;

  std::chrono::seconds connect_limit{30};
  std::chrono::seconds request_limit{60};

 private:
  struct Tls;
  const Clock* clock_;
  std::shared_ptr<Tls> tls_;
};

}  // namespace zor::infra::device_core
