// The link's HTTP client against a loopback server of the test's own: a
// header marked sensitive is sent but never appears in an error text, and
// an answer is read as sent.
#include "infra/device-core/http_client.h"
#include "infra/device-core/address.h"

#include <gtest/gtest.h>

#include <string>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>

namespace zor::infra::device_core {
namespace {

namespace asio = boost::asio;

// Accepts one connection, keeps the request head it reads, then writes
// `answer` (nothing: it hangs up) and closes.
asio::awaitable<void> serve_once(asio::ip::tcp::acceptor& acceptor, std::string answer, std::string* head) {
  auto socket = co_await acceptor.async_accept(asio::use_awaitable);
  std::string buffer;
  auto [error, got] = co_await asio::async_read_until(socket, asio::dynamic_buffer(buffer), "\r\n\r\n",
                                                      asio::as_tuple(asio::use_awaitable));
  if (!error) *head = buffer.substr(0, got);
  if (!answer.empty()) co_await asio::async_write(socket, asio::buffer(answer), asio::as_tuple(asio::use_awaitable));
  socket.close();
}

std::expected<HttpResponse, std::string> send_to(const std::string& answer, std::string* head,
                                                 std::uint16_t* port_used = nullptr) {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
  const auto port = acceptor.local_endpoint().port();
  if (port_used != nullptr) *port_used = port;
  asio::co_spawn(io, serve_once(acceptor, answer, head), asio::detached);
  HttpClient client;
  HttpRequest request;
  request.method = "POST";
  request.url = "http://127.0.0.1:" + std::to_string(port) + "/api/devices/connect";
  request.headers.push_back({"VornDevice", "c-1.1700000000.proof-SECRET-value", true});
  request.headers.push_back({"Content-Type", "application/json", false});
  request.body = "{}";
  auto outcome = asio::co_spawn(io, client.send(std::move(request)), asio::use_future);
  io.run();
  return outcome.get();
}

TEST(HttpClient, ASensitiveHeaderIsSentButNeverInAnErrorText) {
  struct Case {
    const char* name;
    std::string answer;
  };
  const Case cases[] = {
      {"hung up", ""},
      {"not HTTP", "SSH-2.0-nothing\r\n\r\n"},
      {"cut short", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string head;
    const auto result = send_to(c.answer, &head);
    ASSERT_FALSE(result.has_value());
    EXPECT_NE(head.find("VornDevice: c-1.1700000000.proof-SECRET-value\r\n"), std::string::npos) << head;
    EXPECT_EQ(result.error().find("SECRET"), std::string::npos) << result.error();
    EXPECT_EQ(result.error().find("VornDevice"), std::string::npos) << result.error();
  }
}

TEST(HttpClient, AnAnswersStatusAndBodyAreRead) {
  std::string head;
  const auto result = send_to("HTTP/1.1 403 Forbidden\r\nContent-Length: 7\r\nConnection: close\r\n\r\nno dice", &head);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->status, 403u);
  EXPECT_EQ(result->body, "no dice");
  EXPECT_EQ(head.rfind("POST /api/devices/connect HTTP/1.1\r\n", 0), 0u) << head;
}

// A server on another port than the scheme's sees that port in Host (a
// virtual host or a request log keys on it).
TEST(HttpClient, HostCarriesAPortThatIsNotTheSchemesDefault) {
  std::string head;
  std::uint16_t port = 0;
  ASSERT_TRUE(send_to("HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n", &head, &port).has_value());
  EXPECT_NE(head.find("\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n"), std::string::npos) << head;

  const std::pair<const char*, const char*> cases[] = {
      {"http://example.com/a", "example.com"},         {"https://example.com/a", "example.com"},
      {"http://example.com:443/", "example.com:443"},  {"https://example.com:80/", "example.com:80"},
      {"https://[::1]:8443/", "[::1]:8443"},           {"http://[::1]/", "[::1]"},
  };
  for (const auto& [url, host] : cases) {
    SCOPED_TRACE(url);
    const auto address = split_address(url, "http", "https");
    ASSERT_TRUE(address.has_value()) << address.error();
    EXPECT_EQ(host_field(*address), host);
  }
}

}  // namespace
}  // namespace zor::infra::device_core
