#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "common/clock.h"
#include "common/json.h"
#include "src/shell/web/page_host.h"
#include "tests/support/build_paths.h"

const zor::app::AssetTable& fixture_web_assets();

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using zor::Json;
using namespace zor::app::shell::web;

std::string fixture_file(const std::string& path) {
  std::ifstream in(std::string(zor::build_paths::fixture_web_dist) + path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A socket whose every read and write gives up after 5 s.
int connect_to(const char* address, std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  timeval limit{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(port);
  inet_pton(AF_INET, address, &at.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Sends the bytes and reads until the host closes (or 5 s pass).
std::string round_trip(std::uint16_t port, const std::string& request) {
  int fd = connect_to("127.0.0.1", port);
  if (fd < 0) return "(no connection)";
  std::size_t sent = 0;
  while (sent < request.size()) {
    ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  std::string answer;
  char buffer[65536];
  while (true) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return answer;
}

struct Answer {
  int status = 0;
  std::string head;
  std::string body;
  std::string field(const std::string& name) const {
    std::string folded_head;
    for (char c : head) folded_head += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string key = "\r\n";
    for (char c : name) key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    key += ": ";
    auto at = folded_head.find(key);
    if (at == std::string::npos) return "(absent)";
    auto start = at + key.size();
    return head.substr(start, head.find("\r\n", start) - start);
  }
};

Answer parse_answer(const std::string& raw) {
  Answer answer;
  auto end = raw.find("\r\n\r\n");
  if (raw.size() < 12 || end == std::string::npos) return answer;
  answer.status = std::stoi(raw.substr(9, 3));
  answer.head = raw.substr(0, end);
  answer.body = raw.substr(end + 4);
  return answer;
}

std::string hex(const std::string& bytes) {
  static const char* kHex = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

// HMAC-SHA256 of `message` keyed with `key`'s bytes, lower-case hex: the
// files origin's capability MAC, made here apart from the host's own code.
std::string hmac_hex(const std::string& key, const std::string& message) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
       message.size(), mac, &size);
  return hex(std::string(reinterpret_cast<const char*>(mac), size));
}

// 2026-01-01T00:00:00Z.
constexpr std::int64_t kNow = 1767225600;

struct Recorded {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<PageCall> calls;
  std::vector<Reply> replies;
  std::vector<std::string> events;  // "from>target:event=payload"
  std::vector<std::string> log;
  std::vector<std::string> operations;  // "label operation value", as handed on
};

class PageHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PageHostOptions options;
    options.assets = &fixture_web_assets();
    options.app.version = "0.1.72";
    options.commands = [this](PageCall call, Reply reply) {
      std::lock_guard lock(seen.mutex);
      if (call.command == "echo") {
        reply.ok(Json{{"label", call.label}, {"args", call.args}, {"bytes", call.bytes}, {"raw", hex(call.raw)}});
        reply.ok("a second answer");
        reply.error("and an error after it");
      } else if (call.command == "later") {
        seen.replies.push_back(reply);
      } else {
        reply.error("Command " + call.command + " not found");
      }
      seen.calls.push_back(std::move(call));
      seen.changed.notify_all();
    };
    options.events = [this](const std::string& from, const std::optional<std::string>& target,
                            const std::string& event, const Json& payload) {
      std::lock_guard lock(seen.mutex);
      seen.events.push_back(from + ">" + target.value_or("*") + ":" + event + "=" + zor::compact(payload));
      seen.changed.notify_all();
    };
    options.log = [this](std::string_view line) {
      std::lock_guard lock(seen.mutex);
      seen.log.emplace_back(line);
    };
    options.window_operations = [this](const std::string& label, const std::string& operation, const Json& value) {
      std::lock_guard lock(seen.mutex);
      seen.operations.push_back(label + " " + operation + " " + zor::compact(value));
    };
    options.clock = &clock;
    auto started = PageHost::start(std::move(options));
    ASSERT_TRUE(started.has_value()) << started.error();
    host = std::move(*started);
    port = host->port();
    where = "127.0.0.1:" + std::to_string(port);
    // The asset cookie as a window's first page answer sets it.
    Answer page = fetch(address("main"));
    const std::string set = page.field("Set-Cookie");
    cookie = set.substr(0, set.find(';'));
    ASSERT_EQ(cookie, host->cookie_name() + "=" + host->cookie_value());
  }
  void TearDown() override {
    if (host) host->stop();
  }

  std::string get(const std::string& target, const std::string& fields = "") {
    return "GET " + target + " HTTP/1.1\r\nHost: " + where + "\r\n" + fields + "Connection: close\r\n\r\n";
  }
  Answer fetch(const std::string& target, const std::string& fields = "") {
    return parse_answer(round_trip(port, get(target, fields)));
  }
  std::string with_cookie() { return "Cookie: other=1; " + cookie + "\r\n"; }
  // A window's page address (path and query) with its token and files key.
  std::string address(const std::string& label, const std::string& page = "/index.html") {
    return page + "?t=" + host->token_of(label) + "&k=" + host->files_key_of(label);
  }
  // The capability query of `path` on the files origin for `label`'s window.
  std::string capability(const std::string& label, const std::string& path, std::int64_t expiry = kNow + 3600) {
    const std::string e = std::to_string(expiry);
    return "?w=" + label + "&e=" + e + "&c=" + hmac_hex(host->files_key_of(label), label + "\n" + path + "\n" + e);
  }
  Answer fetch_file(const std::string& target, const std::string& fields = "") {
    const std::string at = "127.0.0.1:" + std::to_string(host->files_port());
    return parse_answer(round_trip(host->files_port(), "GET " + target + " HTTP/1.1\r\nHost: " + at + "\r\n" +
                                                            fields + "Connection: close\r\n\r\n"));
  }

  zor::ManualClock clock{std::chrono::system_clock::time_point(std::chrono::seconds(kNow))};
  Recorded seen;
  std::unique_ptr<PageHost> host;
  std::uint16_t port = 0;
  std::string where;
  std::string cookie;
};

TEST_F(PageHostTest, HostileRequestsAreRefusedAndServeNothing) {
  const std::string main = host->token_of("main");
  const std::string key = host->files_key_of("main");
  const std::string asset = host->cookie_value();
  const std::string wrong(64, '0');
  const std::string page = address("main");
  const std::string upgrade =
      "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Key: "
      "dGhlIHNhbXBsZSBub25jZQ==\r\n";
  auto ws = [&](const std::string& fields) {
    return "GET /__vorn/bridge HTTP/1.1\r\nHost: " + where + "\r\n" + upgrade + fields + "\r\n";
  };
  struct Case {
    std::string name;
    std::string request;
    int status;
  } cases[] = {
      {"no token", get("/index.html"), 401},
      {"no token at the root", get("/"), 401},
      {"a wrong token", get("/index.html?t=" + wrong + "&k=" + key), 401},
      {"a token one digit short", get("/index.html?t=" + main.substr(1) + "&k=" + key), 401},
      {"a token and more", get(page + "&x=1"), 401},
      {"the token without its files key", get("/index.html?t=" + main), 401},
      {"the token with another window's files key", get("/index.html?t=" + main + "&k=" + host->files_key_of("ring")), 401},
      {"the files key first", get("/index.html?k=" + key + "&t=" + main), 401},
      {"the asset cookie as the token", get("/index.html?t=" + asset + "&k=" + key), 401},
      {"a wrong cookie", get("/assets/page.js", "Cookie: " + host->cookie_name() + "=" + wrong + "\r\n"), 401},
      {"the token as the cookie", get("/assets/page.js", "Cookie: " + host->cookie_name() + "=" + main + "\r\n"), 401},
      {"the files key as the cookie", get("/index.html", "Cookie: " + host->cookie_name() + "=" + key + "\r\n"), 401},
      {"the cookie under another port's name", get("/assets/page.js", "Cookie: vorn_1=" + asset + "\r\n"), 401},
      {"the token in the address of a script", get("/assets/page.js?t=" + main + "&k=" + key), 401},
      {"a foreign Host", "GET " + page + " HTTP/1.1\r\nHost: evil.test\r\nConnection: close\r\n\r\n", 401},
      {"localhost as Host", "GET " + page + " HTTP/1.1\r\nHost: localhost:" + std::to_string(port) +
                                "\r\nConnection: close\r\n\r\n", 401},
      {"another port in Host", "GET " + page + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                                   std::to_string(port + 1) + "\r\nConnection: close\r\n\r\n", 401},
      {"no Host", "GET " + page + " HTTP/1.0\r\n\r\n", 401},
      {"another loopback site's page", get("/assets/page.js", with_cookie() + "Sec-Fetch-Site: same-site\r\n"), 401},
      {"a cross-site page", get(page, "Sec-Fetch-Site: cross-site\r\n"), 401},
      {"a websocket without the subprotocol", ws("Origin: http://" + where + "\r\n" + with_cookie()), 401},
      {"a websocket offering the asset cookie", ws("Origin: http://" + where + "\r\nSec-WebSocket-Protocol: bearer." + asset + "\r\n" + with_cookie()), 401},
      {"a websocket offering the files key", ws("Origin: http://" + where + "\r\nSec-WebSocket-Protocol: bearer." + key + "\r\n"), 401},
      {"a websocket with a wrong token", ws("Origin: http://" + where + "\r\nSec-WebSocket-Protocol: bearer." + wrong + "\r\n"), 401},
      {"a websocket with a foreign Origin", ws("Origin: http://127.0.0.1:1\r\nSec-WebSocket-Protocol: bearer." + main + "\r\n"), 401},
      {"a websocket without an Origin", ws("Sec-WebSocket-Protocol: bearer." + main + "\r\n"), 401},
      {"a websocket with the token bare", ws("Origin: http://" + where + "\r\nSec-WebSocket-Protocol: " + main + "\r\n"), 401},
      {"a parent segment", get("/assets/../index.html", with_cookie()), 400},
      {"a current segment", get("/assets/./page.js", with_cookie()), 400},
      {"an encoded parent segment", get("/assets/%2e%2e/index.html", with_cookie()), 400},
      {"a backslash", get("/assets\\..\\index.html", with_cookie()), 400},
      {"a body", "POST /index.html HTTP/1.1\r\nHost: " + where + "\r\n" + with_cookie() +
                     "Content-Length: 5\r\nConnection: close\r\n\r\nhello", 405},
      {"a 1 MiB header", get("/index.html", with_cookie() + "X-Big: " + std::string(1 << 20, 'a') + "\r\n"), 431},
      {"a header one past the limit", get("/index.html", with_cookie() + "X-Big: " + std::string(16 * 1024, 'a') + "\r\n"), 431},
  };
  for (const auto& c : cases) {
    Answer answer = parse_answer(round_trip(port, c.request));
    EXPECT_EQ(answer.status, c.status) << c.name;
    EXPECT_EQ(answer.body.find("<"), std::string::npos) << c.name;
    EXPECT_EQ(answer.field("Set-Cookie"), "(absent)") << c.name;
    EXPECT_EQ(answer.field("X-Content-Type-Options"), "nosniff") << c.name;
  }
  // A refusal comes before the rest of the request is read: the announced
  // body never arrives, the answer does.
  Answer early = parse_answer(round_trip(port, "POST /index.html HTTP/1.1\r\nHost: " + where +
                                          "\r\nContent-Length: 1000000\r\n\r\n"));
  EXPECT_EQ(early.status, 401);
  std::lock_guard lock(seen.mutex);
  EXPECT_TRUE(seen.calls.empty());
}

TEST_F(PageHostTest, APageAnswerCarriesItsTokensLabelTheCookieAndThePolicy) {
  const std::string files = "http://127.0.0.1:" + std::to_string(host->files_port());
  for (const char* label : {"main", "card", "ring", "aura", "tray"}) {
    // Ring's token opening main's page still makes a ring page.
    Answer page = fetch(address(label));
    ASSERT_EQ(page.status, 200) << label;
    EXPECT_EQ(page.field("Content-Type"), "text/html; charset=utf-8");
    // The one asset cookie, whichever window: never a window's token.
    EXPECT_EQ(page.field("Set-Cookie"), host->cookie_name() + "=" + host->cookie_value() +
                                            "; Path=/; HttpOnly; SameSite=Strict");
    // No secret of any window is in the markup.
    for (const char* other : {"main", "card", "ring", "aura", "tray"}) {
      EXPECT_EQ(page.body.find(host->token_of(other)), std::string::npos) << label << " " << other;
      EXPECT_EQ(page.body.find(host->files_key_of(other)), std::string::npos) << label << " " << other;
    }
    EXPECT_EQ(page.field("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(page.field("Content-Security-Policy"),
              "default-src 'none'; script-src 'self'; style-src 'self'; font-src 'self'; connect-src 'self' ws://" +
                  where + "; img-src 'self' data: " + files + "; media-src 'self' data: " + files + "; frame-src " +
                  files + " http://" + where +
                  "/payment.html; object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'");
    // The interface comes first in the head, ahead of the page's script.
    std::string first = "<head><meta name=\"vorn-shell\" content=\"" + std::string(label) + "\" data-files=\"" +
                        files + "\"><script src=\"/__vorn/shell.js\"></script>";
    EXPECT_NE(page.body.find(first), std::string::npos) << page.body;
    EXPECT_LT(page.body.find("/__vorn/shell.js"), page.body.find("/assets/page.js"));
  }
  EXPECT_EQ(host->cookie_name(), "vorn_" + std::to_string(port));
  EXPECT_EQ(host->window_address("tray", "tray.html"),
            "http://" + where + "/tray.html?t=" + host->token_of("tray") + "&k=" + host->files_key_of("tray"));
  EXPECT_EQ(host->window_address("other", "tray.html"), "");
  // A reload, answered to the asset cookie alone: the page with its
  // interface and no label (the page's script keeps its own), no cookie set.
  Answer reload = fetch("/index.html", with_cookie());
  ASSERT_EQ(reload.status, 200);
  EXPECT_NE(reload.body.find("<head><meta name=\"vorn-shell\" content=\"\" data-files=\"" + files +
                             "\"><script src=\"/__vorn/shell.js\"></script>"),
            std::string::npos)
      << reload.body;
  EXPECT_EQ(reload.field("Set-Cookie"), "(absent)");
  // The five tokens, the five files keys and the asset cookie differ and are
  // 256 bits of hexadecimal.
  std::set<std::string> secrets{host->cookie_value()};
  for (const char* label : {"main", "card", "ring", "aura", "tray"}) {
    for (const std::string& secret : {host->token_of(label), host->files_key_of(label)}) {
      EXPECT_EQ(secret.size(), 64u);
      EXPECT_EQ(secret.find_first_not_of("0123456789abcdef"), std::string::npos);
      secrets.insert(secret);
    }
  }
  EXPECT_EQ(host->cookie_value().size(), 64u);
  EXPECT_EQ(secrets.size(), 11u);
  // The payment frame's page is sandboxed, has no interface and sets no cookie.
  Answer payment = fetch("/payment.html", with_cookie());
  ASSERT_EQ(payment.status, 200);
  EXPECT_EQ(payment.field("Content-Security-Policy").rfind("sandbox allow-scripts allow-forms allow-popups; ", 0), 0u);
  EXPECT_NE(payment.field("Content-Security-Policy").find("script-src 'self' https://js.payments.invalid;"),
            std::string::npos);
  EXPECT_EQ(payment.body.find("__vorn"), std::string::npos);
  EXPECT_EQ(payment.field("Set-Cookie"), "(absent)");
  // The page itself needs the cookie like any other page.
  EXPECT_EQ(fetch("/payment.html").status, 401);
}

// The payment frame has an opaque origin, so its own script is asked
// cross-site and without the cookie: that file (and only the files the
// payment page names) is served so, readable from any origin.
TEST_F(PageHostTest, ThePaymentFramesOwnFilesNeedNoCookie) {
  const std::string cross = "Origin: null\r\nSec-Fetch-Site: cross-site\r\nSec-Fetch-Dest: script\r\n";
  Answer own = fetch("/assets/payment.js", cross);
  ASSERT_EQ(own.status, 200);
  EXPECT_EQ(own.field("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(own.field("X-Content-Type-Options"), "nosniff");
  EXPECT_NE(own.body.find("The payment frame fixture"), std::string::npos);
  EXPECT_EQ(fetch("/assets/payment.js").status, 200) << "with no fetch fields at all";
  // With the cookie it is the same file, still without the cross-origin field for others' files.
  EXPECT_EQ(fetch("/assets/page.js", with_cookie()).field("Access-Control-Allow-Origin"), "(absent)");
  struct Case {
    const char* name;
    std::string request;
    int status;
  } cases[] = {
      {"another page's script", get("/assets/page.js", cross), 401},
      {"another page's style", get("/assets/page.css", cross), 401},
      {"the payment page itself", get("/payment.html", cross), 401},
      {"the file with a query", get("/assets/payment.js?x=1", cross), 401},
      {"a foreign Host", "GET /assets/payment.js HTTP/1.1\r\nHost: localhost:" + std::to_string(port) +
                             "\r\nConnection: close\r\n\r\n", 401},
      {"another method", "POST /assets/payment.js HTTP/1.1\r\nHost: " + where +
                             "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", 405},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Answer answer = parse_answer(round_trip(port, c.request));
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.body.find("The payment frame fixture"), std::string::npos);
  }
}

TEST_F(PageHostTest, AssetsGoAsStoredBrotliWhenAcceptedElseDecodedAndPathsFallBack) {
  const auto* row = fixture_web_assets().find("/assets/page.js");
  ASSERT_NE(row, nullptr);
  struct Case {
    std::string accept;
    bool brotli;
  } cases[] = {
      {"Accept-Encoding: gzip, deflate, br, zstd\r\n", true},
      {"Accept-Encoding: BR\r\n", true},
      {"Accept-Encoding: br;q=0.5\r\n", true},
      {"Accept-Encoding: br;q=0\r\n", false},
      {"Accept-Encoding: gzip\r\n", false},
      {"Accept-Encoding: bro\r\n", false},
      {"", false},
  };
  for (int round = 0; round < 2; ++round) {  // the second from the decoded cache
    for (const auto& c : cases) {
      Answer answer = fetch("/assets/page.js", with_cookie() + c.accept);
      ASSERT_EQ(answer.status, 200) << c.accept;
      EXPECT_EQ(answer.field("Content-Type"), "text/javascript; charset=utf-8");
      EXPECT_EQ(answer.field("X-Content-Type-Options"), "nosniff");
      if (c.brotli) {
        EXPECT_EQ(answer.field("Content-Encoding"), "br") << c.accept;
        EXPECT_EQ(answer.body, std::string(reinterpret_cast<const char*>(row->brotli.data()), row->brotli.size()));
      } else {
        EXPECT_EQ(answer.field("Content-Encoding"), "(absent)") << c.accept;
        EXPECT_EQ(answer.body, fixture_file("/assets/page.js")) << c.accept;
      }
    }
  }
  EXPECT_EQ(fetch("/assets/fixture.woff2", with_cookie()).body, fixture_file("/assets/fixture.woff2"));
  EXPECT_EQ(fetch("/assets/fixture.woff2", with_cookie()).field("Content-Type"), "font/woff2");
  EXPECT_EQ(fetch("/assets/control.txt", with_cookie()).field("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(fetch("/__vorn/shell.js", with_cookie()).body, std::string(page_interface_script()));
  EXPECT_EQ(fetch("/__vorn/shell.js").status, 401);

  // "/" is the main page; a path of no row falls back, and is logged.
  struct Fallback {
    std::string path;
    std::string title;
  } fallbacks[] = {{"/", "<title>index</title>"},
                   {"/tray", "<title>tray</title>"},
                   {"/assets/none.js", "<title>index</title>"},
                   {"/index.html/", "<title>index</title>"}};
  for (const auto& f : fallbacks) {
    Answer answer = fetch(f.path, with_cookie());
    EXPECT_EQ(answer.status, 200) << f.path;
    EXPECT_NE(answer.body.find(f.title), std::string::npos) << f.path;
    EXPECT_NE(answer.field("Content-Security-Policy"), "(absent)") << f.path;
  }
  std::lock_guard lock(seen.mutex);
  EXPECT_EQ(seen.log, (std::vector<std::string>{"vorn: no asset /tray: served /tray.html",
                                                "vorn: no asset /assets/none.js: served /index.html",
                                                "vorn: no asset /index.html/: served /index.html"}));
}

// A page's bridge, as the page interface opens it.
class Bridge {
 public:
  Bridge(std::uint16_t port, const std::string& token, const std::string& origin = "") : ws_(ioc_) {
    int fd = connect_to("127.0.0.1", port);
    if (fd < 0) throw std::runtime_error("no connection");
    ws_.next_layer().assign(tcp::v4(), fd);
    std::string host = "127.0.0.1:" + std::to_string(port);
    std::string from = origin.empty() ? "http://" + host : origin;
    ws_.set_option(websocket::stream_base::decorator([token, from](websocket::request_type& request) {
      request.set(beast::http::field::origin, from);
      request.set(beast::http::field::sec_websocket_protocol, "other, bearer." + token);
    }));
    websocket::response_type answer;
    ws_.handshake(answer, host, "/__vorn/bridge");
    protocol = std::string(answer[beast::http::field::sec_websocket_protocol]);
  }
  void send(const Json& frame) {
    ws_.text(true);
    ws_.write(asio::buffer(zor::compact(frame)));
  }
  void send_text(const std::string& text) {
    ws_.text(true);
    ws_.write(asio::buffer(text));
  }
  void send_bytes(const std::string& bytes) {
    ws_.binary(true);
    ws_.write(asio::buffer(bytes));
  }
  // The next frame, or an error text.
  Json next() {
    beast::flat_buffer buffer;
    beast::error_code ec;
    ws_.read(buffer, ec);
    if (ec) return Json{{"closed", ec.message()}};
    auto parsed = zor::parse_json(beast::buffers_to_string(buffer.data()));
    return parsed ? *parsed : Json{{"unparsed", parsed.error()}};
  }
  void close() {
    beast::error_code ec;
    ws_.close(websocket::close_code::normal, ec);
  }
  std::string protocol;

 private:
  asio::io_context ioc_;
  websocket::stream<tcp::socket> ws_;
};

TEST_F(PageHostTest, TheBridgeCarriesCallsUnderTheTokensLabelAndAnswersOnce) {
  Bridge ring(port, host->token_of("ring"));
  EXPECT_EQ(ring.protocol, "bearer." + host->token_of("ring"));
  ring.send({{"invoke", 1}, {"cmd", "echo"}, {"args", {{"label", "main"}}}});
  EXPECT_EQ(ring.next(), (Json{{"answer", 1},
                               {"ok", {{"label", "ring"}, {"args", {{"label", "main"}}}, {"bytes", false}, {"raw", ""}}}}));
  // No arguments are an empty object; names the handler does not know come back as its error.
  ring.send({{"invoke", 2}, {"cmd", "echo"}});
  EXPECT_EQ(ring.next()["ok"]["args"], Json::object());
  {
    std::lock_guard lock(seen.mutex);
    ASSERT_FALSE(seen.calls.empty());
    EXPECT_TRUE(seen.calls.back().own_origin) << "the bridge opened with the host's own Origin";
  }
  ring.send({{"invoke", 3}, {"cmd", "Status"}, {"args", Json::object()}});
  EXPECT_EQ(ring.next(), (Json{{"answer", 3}, {"error", "Command Status not found"}}));
  // The capability check runs before anything is served.
  ring.send({{"invoke", 4}, {"cmd", "plugin:event|emit_to"}, {"args", {{"target", "main"}, {"event", "x"}}}});
  EXPECT_EQ(ring.next(), (Json{{"answer", 4}, {"error", "Command plugin:event|emit_to not allowed by ACL"}}));
  ring.send({{"invoke", 5}, {"cmd", "plugin:window|start_dragging"}});
  EXPECT_EQ(ring.next(), (Json{{"answer", 5}, {"error", "Command plugin:window|start_dragging not allowed by ACL"}}));
  ring.send({{"invoke", 6}, {"cmd", "plugin:window|nothing"}});
  EXPECT_EQ(ring.next(), (Json{{"answer", 6}, {"error", "Command plugin:window|nothing not found"}}));
  // A granted plug-in command no one serves answers an error of its own.
  Bridge main(port, host->token_of("main"));
  main.send({{"invoke", 1}, {"cmd", "plugin:dialog|open"}, {"args", {{"multiple", true}}}});
  EXPECT_EQ(main.next(), (Json{{"answer", 1}, {"error", "Command plugin:dialog|open is not served by this shell"}}));
  // Main may drag its window and set its badge; the host hands each on as
  // it comes and answers null (a count of another type is refused).
  main.send({{"invoke", 2}, {"cmd", "plugin:window|start_dragging"}});
  EXPECT_EQ(main.next(), (Json{{"answer", 2}, {"ok", nullptr}}));
  main.send({{"invoke", 3}, {"cmd", "plugin:window|set_badge_count"}, {"args", {{"count", 3}}}});
  EXPECT_EQ(main.next(), (Json{{"answer", 3}, {"ok", nullptr}}));
  main.send({{"invoke", 4}, {"cmd", "plugin:window|set_badge_count"}});
  EXPECT_EQ(main.next(), (Json{{"answer", 4}, {"ok", nullptr}}));
  main.send({{"invoke", 5}, {"cmd", "plugin:window|set_badge_count"}, {"args", {{"count", "3"}}}});
  EXPECT_EQ(main.next(), (Json{{"answer", 5}, {"error", "invalid args `count` for command `set_badge_count`: "
                                                        "expected an integer or null"}}));
  main.send({{"invoke", 6}, {"cmd", "plugin:window|set_size"}, {"args", {{"width", 1}, {"height", 1}}}});
  EXPECT_EQ(main.next(), (Json{{"answer", 6}, {"error", "Command plugin:window|set_size not allowed by ACL"}}));
  main.send({{"invoke", 7}, {"cmd", "plugin:app|supports_multiple_windows"}});
  EXPECT_EQ(main.next(), (Json{{"answer", 7}, {"ok", true}}));
  {
    std::lock_guard lock(seen.mutex);
    EXPECT_EQ(seen.operations, (std::vector<std::string>{"main start_dragging null", "main set_badge_count 3",
                                                         "main set_badge_count null"}));
  }
  // A bytes payload: one binary frame, a length, the head, the bytes.
  std::string head = R"({"invoke":7,"cmd":"echo"})";
  std::string frame = {0, 0, 0, static_cast<char>(head.size())};
  frame += head + std::string("\x00\xff raw", 6);
  ring.send_bytes(frame);
  EXPECT_EQ(ring.next()["ok"], (Json{{"label", "ring"}, {"args", Json::object()}, {"bytes", true},
                                     {"raw", "00ff20726177"}}));
  // Event commands refuse a bytes payload.
  head = R"({"invoke":8,"cmd":"plugin:event|emit"})";
  frame = std::string{0, 0, 0, static_cast<char>(head.size())} + head + "xy";
  ring.send_bytes(frame);
  EXPECT_EQ(ring.next(), (Json{{"answer", 8},
                               {"error", "invalid args `event` for command `plugin:event|emit`: command "
                                         "plugin:event|emit expected a value for key event but the IPC call used a "
                                         "bytes payload"}}));
}

TEST_F(PageHostTest, ACallSaysWhichObjectsOfItsArgumentsNamedAMemberTwice) {
  Bridge main(port, host->token_of("main"));
  main.send_text(R"({"invoke":1,"cmd":"echo","cmd":"echo","args":{"call":{"method":"GET","method":"PUT",)"
                 R"("x":{"a":1,"a":2}},"k":1,"k":2}})");
  // The last value is kept, in the first place.
  EXPECT_EQ(main.next()["ok"]["args"], Json::parse(R"({"call":{"method":"PUT","x":{"a":2}},"k":2})"));
  main.send({{"invoke", 2}, {"cmd", "echo"}, {"args", {{"k", 1}}}});
  EXPECT_EQ(main.next()["answer"], 2);
  std::lock_guard lock(seen.mutex);
  ASSERT_EQ(seen.calls.size(), 2u);
  EXPECT_EQ(seen.calls[0].repeated, (std::vector<std::string>{"/call", "/call/x", ""}));
  EXPECT_TRUE(seen.calls[1].repeated.empty());
}

TEST_F(PageHostTest, AnAnswerForAPageThatHasGoneIsDroppedAndAFrameThatIsNoCallEndsTheBridge) {
  {
    Bridge main(port, host->token_of("main"));
    main.send({{"invoke", 1}, {"cmd", "later"}});
    std::unique_lock lock(seen.mutex);
    ASSERT_TRUE(seen.changed.wait_for(lock, std::chrono::seconds(5), [&] { return seen.replies.size() == 1; }));
    lock.unlock();
    main.close();
  }
  seen.replies[0].ok("late");  // the page is gone: nothing to send it to
  EXPECT_TRUE(seen.replies[0].answered());

  // Text that is no invoke, and binary frames too short for their head.
  for (const char* text : {"not json", "[1]", R"({"cmd":"echo"})", R"({"invoke":"1","cmd":"echo"})",
                           R"({"invoke":1,"cmd":2})", R"({"invoke":1.5,"cmd":"echo"})"}) {
    Bridge main(port, host->token_of("main"));
    main.send_text(text);
    EXPECT_TRUE(main.next().contains("closed")) << text;
  }
  for (std::string bytes : {std::string("\x00", 1), std::string("\x00\x00\x00\x09{}", 6),
                            std::string("\x00\x00\x00\x02{}", 6)}) {
    Bridge main(port, host->token_of("main"));
    main.send_bytes(bytes);
    EXPECT_TRUE(main.next().contains("closed")) << bytes.size();
  }
}

TEST_F(PageHostTest, EventsReachTheBackendAndTheListeningPagesOfTheirTarget) {
  Bridge main(port, host->token_of("main"));
  Bridge ring(port, host->token_of("ring"));
  Bridge aura(port, host->token_of("aura"));
  auto listen = [](Bridge& page, int n, const char* event) {
    page.send({{"invoke", n}, {"cmd", "plugin:event|listen"},
               {"args", {{"event", event}, {"target", {{"kind", "any"}}}, {"handler", 9}}}});
    return page.next()["ok"];
  };
  Json ring_covers = listen(ring, 1, "covers");
  Json aura_covers = listen(aura, 1, "covers");
  Json main_masked = listen(main, 1, "masked");
  ASSERT_TRUE(ring_covers.is_number_integer());
  EXPECT_NE(ring_covers, aura_covers);

  // A backend emit to one label reaches only that label's listeners.
  host->emit_to_page("aura", "covers", Json{{"seq", 1}});
  host->emit_to_page("ring", "covers", Json{{"seq", 2}});
  EXPECT_EQ(ring.next(), (Json{{"event", "covers"}, {"listener", ring_covers}, {"payload", {{"seq", 2}}}}));
  EXPECT_EQ(aura.next(), (Json{{"event", "covers"}, {"listener", aura_covers}, {"payload", {{"seq", 1}}}}));
  // To every page.
  host->emit_to_all("covers", nullptr);
  EXPECT_EQ(ring.next(), (Json{{"event", "covers"}, {"listener", ring_covers}, {"payload", nullptr}}));
  EXPECT_EQ(aura.next(), (Json{{"event", "covers"}, {"listener", aura_covers}, {"payload", nullptr}}));

  // A page's emit reaches the backend and every page's listeners.
  ring.send({{"invoke", 2}, {"cmd", "plugin:event|emit"}, {"args", {{"event", "masked"}, {"payload", 4}}}});
  EXPECT_EQ(ring.next(), (Json{{"answer", 2}, {"ok", nullptr}}));
  EXPECT_EQ(main.next(), (Json{{"event", "masked"}, {"listener", main_masked}, {"payload", 4}}));
  // Emit-to from main reaches only ring.
  main.send({{"invoke", 2}, {"cmd", "plugin:event|emit_to"},
             {"args", {{"target", "ring"}, {"event", "covers"}, {"payload", {{"seq", 3}}}}}});
  EXPECT_EQ(main.next(), (Json{{"answer", 2}, {"ok", nullptr}}));
  EXPECT_EQ(ring.next(), (Json{{"event", "covers"}, {"listener", ring_covers}, {"payload", {{"seq", 3}}}}));
  // Unlisten: the next event to aura is not seen; a later call's answer is.
  aura.send({{"invoke", 2}, {"cmd", "plugin:event|unlisten"}, {"args", {{"event", "covers"}, {"eventId", aura_covers}}}});
  EXPECT_EQ(aura.next(), (Json{{"answer", 2}, {"ok", nullptr}}));
  host->emit_to_page("aura", "covers", Json{{"seq", 4}});
  aura.send({{"invoke", 3}, {"cmd", "echo"}});
  EXPECT_EQ(aura.next()["answer"], 3);
  {
    std::unique_lock lock(seen.mutex);
    ASSERT_TRUE(seen.changed.wait_for(lock, std::chrono::seconds(5), [&] { return seen.events.size() == 2; }));
    EXPECT_EQ(seen.events, (std::vector<std::string>{"ring>*:masked=4", "main>ring:covers={\"seq\":3}"}));
  }
  // Argument errors of the event service.
  ring.send({{"invoke", 3}, {"cmd", "plugin:event|listen"}, {"args", {{"handler", 1}}}});
  EXPECT_EQ(ring.next(), (Json{{"answer", 3},
                               {"error", "invalid args `event` for command `plugin:event|listen`: command "
                                         "plugin:event|listen missing required key event"}}));
  ring.send({{"invoke", 4}, {"cmd", "plugin:event|listen"}, {"args", {{"event", "x"}}}});
  EXPECT_EQ(ring.next()["error"], "invalid args `handler` for command `plugin:event|listen`: command "
                                  "plugin:event|listen missing required key handler");
}

TEST_F(PageHostTest, TheFilesOriginServesProtocolsSandboxedAndAnswersEachRequestOnce) {
  host->register_async_protocol("vornfile", [](ProtocolRequest request, ProtocolResponder responder) {
    if (request.path == "/drop") return;  // dropped unanswered
    std::string type = request.path.ends_with(".png") ? "image/png" : "text/html";
    responder.respond({200, type, "<script>x()</script>" + request.path});
    responder.respond({201, "text/plain", "a second answer"});
  });
  const auto with = [&](const std::string& path, const std::string& label = "main") {
    return path + capability(label, path);
  };
  // Any window's capability admits, under its own label.
  Answer html = fetch_file(with("/vornfile/%2Fhome%2Fa%20b.html", "ring"));
  EXPECT_EQ(html.status, 200);
  EXPECT_EQ(html.body, "<script>x()</script>/home/a b.html");
  EXPECT_EQ(html.field("Content-Security-Policy"), "sandbox");
  EXPECT_EQ(html.field("X-Content-Type-Options"), "nosniff");
  Answer png = fetch_file(with("/vornfile/%2Fhome%2Fa.png"));
  EXPECT_EQ(png.status, 200);
  EXPECT_EQ(png.field("Content-Security-Policy"), "(absent)");
  EXPECT_EQ(fetch_file(with("/vornfile/%2Fdrop")).status, 500);
  EXPECT_EQ(fetch_file(with("/vornfile/%2Fa%zz")).status, 400);
  EXPECT_EQ(fetch_file(with("/vornfile/%00")).status, 400);
  EXPECT_EQ(fetch_file(with("/other/x")).status, 404);
  EXPECT_EQ(parse_answer(round_trip(host->files_port(), get(with("/vornfile/x")))).status, 401);  // the pages' Host
  // The pages' listener does not serve protocols.
  EXPECT_NE(fetch("/vornfile/x", with_cookie()).body.find("<title>index</title>"), std::string::npos);
}

// What admits a request on the files origin is a capability of that file's
// address for one window, still to end and not too far off: no cookie, no
// bridge token, no capability of another address, window or time.
TEST_F(PageHostTest, TheFilesOriginAdmitsOnlyTheAddresssOwnCapability) {
  host->register_async_protocol("vornfile", [](ProtocolRequest, ProtocolResponder responder) {
    responder.respond({200, "image/png", "picture"});
  });
  const std::string path = "/vornfile/%2Fhome%2Fa.png";
  const std::string key = host->files_key_of("main");
  const auto mac = [&](const std::string& label, const std::string& of, const std::string& expiry) {
    return hmac_hex(host->files_key_of(label), label + "\n" + of + "\n" + expiry);
  };
  const std::string e = std::to_string(kNow + 3600);
  const std::string good = mac("main", path, e);
  const std::string upper = [&] {
    std::string out = good;
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
  }();
  const std::int64_t horizon = kCapabilityHorizon.count();
  struct Case {
    std::string name;
    std::string target;
    std::string fields;
    int status;
  } cases[] = {
      {"main's capability", path + capability("main", path), "", 200},
      {"tray's capability", path + capability("tray", path), "", 200},
      {"from a page of this site", path + capability("main", path), "Sec-Fetch-Site: same-site\r\n", 200},
      {"to an image", path + capability("main", path), "Sec-Fetch-Dest: image\r\n", 200},
      {"ending one second from now", path + capability("main", path, kNow + 1), "", 200},
      {"ending at the horizon", path + capability("main", path, kNow + horizon), "", 200},
      {"ending now", path + capability("main", path, kNow), "", 401},
      {"ended", path + capability("main", path, kNow - 60), "", 401},
      {"ending one second past the horizon", path + capability("main", path, kNow + horizon + 1), "", 401},
      {"no capability", path, "", 401},
      {"the asset cookie alone", path, with_cookie(), 401},
      {"the old window cookie", path, "Cookie: " + host->cookie_name() + "=" + host->token_of("main") + "\r\n", 401},
      {"the asset cookie as the MAC", path + "?w=main&e=" + e + "&c=" + host->cookie_value(), "", 401},
      {"the bridge token as the MAC", path + "?w=main&e=" + e + "&c=" + host->token_of("main"), "", 401},
      {"the files key as the MAC", path + "?w=main&e=" + e + "&c=" + key, "", 401},
      {"another address's MAC", path + "?w=main&e=" + e + "&c=" + mac("main", "/vornfile/%2Fhome%2Fb.png", e), "", 401},
      {"a MAC of the decoded path", path + "?w=main&e=" + e + "&c=" + mac("main", "/vornfile//home/a.png", e), "", 401},
      {"another window's label on main's MAC", path + "?w=ring&e=" + e + "&c=" + good, "", 401},
      {"another expiry than the MAC's", path + "?w=main&e=" + std::to_string(kNow + 3601) + "&c=" + good, "", 401},
      {"the MAC in capitals", path + "?w=main&e=" + e + "&c=" + upper, "", 401},
      {"the MAC one digit short", path + "?w=main&e=" + e + "&c=" + good.substr(1), "", 401},
      {"something after the MAC", path + "?w=main&e=" + e + "&c=" + good + "&x=1", "", 401},
      {"the fields in another order", path + "?e=" + e + "&w=main&c=" + good, "", 401},
      {"a label not of the five", path + "?w=other&e=" + e + "&c=" + good, "", 401},
      {"a signed expiry", path + "?w=main&e=+" + e + "&c=" + mac("main", path, "+" + e), "", 401},
      {"an expiry of 12 digits", path + "?w=main&e=00" + e + "&c=" + mac("main", path, "00" + e), "", 200},
      {"an expiry of 13 digits", path + "?w=main&e=000" + e + "&c=" + mac("main", path, "000" + e), "", 401},
      {"a cross-site page", path + capability("main", path), "Sec-Fetch-Site: cross-site\r\n", 401},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Answer answer = fetch_file(c.target, c.fields);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.body == "picture", c.status == 200);
    EXPECT_EQ(answer.field("X-Content-Type-Options"), "nosniff");
  }
  // The clock moves on: the same address is refused once it has ended.
  const std::string kept = path + capability("main", path, kNow + 600);
  EXPECT_EQ(fetch_file(kept).status, 200);
  clock.set_wall(std::chrono::system_clock::time_point(std::chrono::seconds(kNow + 600)));
  EXPECT_EQ(fetch_file(kept).status, 401);
}

// A stored file never runs or styles the page that asks for it: script,
// style and worker destinations are refused, and a file whose type is a
// script goes as text to save.
TEST_F(PageHostTest, NoStoredFileGoesToAScriptStyleOrWorkerAndScriptsGoAsText) {
  host->register_async_protocol(
      "held",
      [](ProtocolRequest request, ProtocolResponder responder) {
        // The raw path names the type to answer with; "field" gives it as a header field.
        if (request.raw_path == "field") {
          return responder.respond({200, "", "alert(1)", {{"content-type", "text/javascript"}}});
        }
        std::string type = request.raw_path;
        for (char& c : type)
          if (c == '_') c = '/';
        for (std::size_t at; (at = type.find("%3B")) != std::string::npos;) type.replace(at, 3, ";");
        for (std::size_t at; (at = type.find("%20")) != std::string::npos;) type.replace(at, 3, " ");
        responder.respond({200, type, "body", {{"content-disposition", "inline"}}});
      },
      ProtocolOptions{.raw_paths = true});
  const auto with = [&](const std::string& path) { return path + capability("main", path); };
  struct Destination {
    const char* dest;
    int status;
  } destinations[] = {{"script", 403},       {"style", 403},    {"worker", 403}, {"sharedworker", 403},
                      {"serviceworker", 403}, {"Script", 403},   {"image", 200},  {"audio", 200},
                      {"video", 200},         {"iframe", 200},   {"document", 200}, {"empty", 200}};
  for (const auto& d : destinations) {
    SCOPED_TRACE(d.dest);
    Answer answer = fetch_file(with("/held/image_png"), std::string("Sec-Fetch-Dest: ") + d.dest + "\r\n");
    EXPECT_EQ(answer.status, d.status);
    EXPECT_EQ(answer.body == "body", d.status == 200);
  }
  struct Type {
    std::string raw;
    std::string type;         // as served
    std::string disposition;  // as served
    std::string policy;
  } types[] = {
      {"text_javascript", "text/plain", "attachment", "sandbox"},
      {"application_javascript%3B%20charset=utf-8", "text/plain", "attachment", "sandbox"},
      {"Text_JavaScript", "text/plain", "attachment", "sandbox"},
      {"application_x-javascript", "text/plain", "attachment", "sandbox"},
      {"text_ecmascript", "text/plain", "attachment", "sandbox"},
      {"text_jscript", "text/plain", "attachment", "sandbox"},
      {"field", "text/plain", "attachment", "sandbox"},
      {"text_html", "text/html", "inline", "sandbox"},
      {"application_json", "application/json", "inline", "sandbox"},
      {"text_plain", "text/plain", "inline", "sandbox"},
      {"image_png", "image/png", "inline", "(absent)"},
      {"audio_mpeg", "audio/mpeg", "inline", "(absent)"},
  };
  for (const Type& t : types) {
    SCOPED_TRACE(t.raw);
    Answer answer = fetch_file(with("/held/" + t.raw));
    ASSERT_EQ(answer.status, 200);
    EXPECT_EQ(answer.field("Content-Type"), t.type);
    EXPECT_EQ(answer.field("Content-Disposition"), t.raw == "field" ? "attachment" : t.disposition);
    EXPECT_EQ(answer.field("Content-Security-Policy"), t.policy);
    EXPECT_EQ(answer.field("X-Content-Type-Options"), "nosniff");
  }
}

TEST_F(PageHostTest, AProtocolWithRawPathsSeesTheRequestAndSetsItsAnswersFields) {
  std::mutex mutex;
  std::vector<ProtocolRequest> seen;
  host->register_async_protocol(
      "held",
      [&](ProtocolRequest request, ProtocolResponder responder) {
        {
          std::lock_guard lock(mutex);
          seen.push_back(request);
        }
        if (request.raw_path == "none") return responder.respond({304, "", "dropped body", {{"etag", "\"e\""}}});
        if (request.raw_path == "bad") return responder.respond({1000, "text/plain", "x", {}});
        responder.respond({206, "application/octet-stream", "0123456789",
                           {{"content-length", "10"}, {"content-range", "bytes 0-9/20"}, {"cache-control", "max-age=5"}}});
      },
      ProtocolOptions{.raw_paths = true});
  const auto with = [&](const std::string& path) { return path + capability("main", path); };
  // Escapes the host would refuse reach the handler as they came.
  Answer part = fetch_file(with("/held/%G1%2f"), "Range: bytes=0-9\r\n");
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, "0123456789");
  EXPECT_EQ(part.field("Content-Range"), "bytes 0-9/20");
  EXPECT_EQ(part.field("Cache-Control"), "max-age=5");
  EXPECT_EQ(part.field("Content-Length"), "10");
  {
    std::lock_guard lock(mutex);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].raw_path, "%G1%2f");
    EXPECT_EQ(seen[0].path, "");
    bool range = false;
    for (const auto& [name, value] : seen[0].headers) range = range || (name == "Range" && value == "bytes=0-9");
    EXPECT_TRUE(range);
  }
  // A 304 goes without a body, its fields kept; a status HTTP cannot carry
  // is a 500.
  Answer same = fetch_file(with("/held/none"));
  EXPECT_EQ(same.status, 304);
  EXPECT_EQ(same.body, "");
  EXPECT_EQ(same.field("ETag"), "\"e\"");
  EXPECT_EQ(fetch_file(with("/held/bad")).status, 500);
}

TEST_F(PageHostTest, NothingListensBeyondLoopback) {
  for (std::uint16_t p : {port, host->files_port()}) {
    int fd = connect_to("127.0.0.2", p);
    EXPECT_LT(fd, 0) << p;
    if (fd >= 0) ::close(fd);
  }
}

TEST(PageHost, TheServicesOriginIsOpenToThePagesWebsockets) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"https://vorn.example", "wss://vorn.example"},
      {"https://vorn.example/", "wss://vorn.example"},
      {"http://127.0.0.1:5555/api", "ws://127.0.0.1:5555"},
      {"https://[::1]:8443", "wss://[::1]:8443"},
      {"https://a-b.C9.example:443", "wss://a-b.C9.example:443"},
      // Anything that could carry another directive or source, or isn't an origin, adds nothing.
      {"https://a;script-src *", ""},
      {"https://a b", ""},
      {"https://a,b", ""},
      {"https://u@a", ""},
      {"https://a:", ""},
      {"https://a:99999", ""},
      {"https://a:1x", ""},
      {"https://[]", ""},
      {"https://[::1]x", ""},
      {"https://", ""},
      {"ftp://a", ""},
      {"", ""},
  };
  for (const auto& [base, origin] : cases) {
    EXPECT_EQ(websocket_origin_of(base), origin) << base;
  }
  PageHostOptions options;
  options.assets = &fixture_web_assets();
  options.service_base = "http://127.0.0.1:5555/";
  auto started = PageHost::start(std::move(options));
  ASSERT_TRUE(started.has_value()) << started.error();
  const std::string where = "127.0.0.1:" + std::to_string((*started)->port());
  Answer page = parse_answer(round_trip((*started)->port(), "GET " +
                                                                (*started)->window_address("main", "index.html")
                                                                    .substr(std::string("http://").size() + where.size()) +
                                                                " HTTP/1.1\r\nHost: " + where +
                                                                "\r\nConnection: close\r\n\r\n"));
  EXPECT_NE(page.field("Content-Security-Policy").find("; connect-src 'self' ws://" + where + " ws://127.0.0.1:5555; "),
            std::string::npos)
      << page.field("Content-Security-Policy");
  (*started)->stop();
}

// The capability's wire form, with a files key from a known source and a
// MAC from Python's hmac module: a message laid out otherwise on both sides
// would pass every round trip above.
TEST(PageHost, AFilesCapabilityIsTheHmacOfItsLabelPathAndExpiry) {
  PageHostOptions options;
  options.assets = &fixture_web_assets();
  // Each draw all one byte, counting up: main's token 01..., its files key 02...
  unsigned char next = 1;
  options.random = [&next](std::span<unsigned char> bytes) {
    for (unsigned char& b : bytes) b = next;
    ++next;
    return true;
  };
  zor::ManualClock clock{std::chrono::system_clock::time_point(std::chrono::seconds(kNow))};
  options.clock = &clock;
  auto started = PageHost::start(std::move(options));
  ASSERT_TRUE(started.has_value()) << started.error();
  PageHost& host = **started;
  host.register_async_protocol("vornfile", [](ProtocolRequest, ProtocolResponder responder) {
    responder.respond({200, "image/png", "picture"});
  });
  std::string key;
  for (int i = 0; i < 32; ++i) key += "02";
  ASSERT_EQ(host.files_key_of("main"), key);
  // python3 -c 'import hmac,hashlib; print(hmac.new(b"02"*32,
  //   b"main\n/vornfile/%2Fhome%2Fa.png\n1767229200", hashlib.sha256).hexdigest())'
  const std::string target =
      "/vornfile/%2Fhome%2Fa.png?w=main&e=1767229200&c=073fac43465d43b92c5d23aaf8098dc439934706087e9d7d342bfe93ae6c72c0";
  const std::string at = "127.0.0.1:" + std::to_string(host.files_port());
  Answer answer = parse_answer(
      round_trip(host.files_port(), "GET " + target + " HTTP/1.1\r\nHost: " + at + "\r\nConnection: close\r\n\r\n"));
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, "picture");
  host.stop();
}

TEST(PageHost, AFailingRandomSourceMakesNoTokens) {
  // Failing at once, at a window's files key, and at the last secret (the
  // asset cookie): 5 tokens, 5 keys and the cookie are 11 draws.
  for (int good_draws : {0, 1, 10}) {
    SCOPED_TRACE(good_draws);
    PageHostOptions options;
    options.assets = &fixture_web_assets();
    int draws = 0;
    options.random = [&draws, good_draws](std::span<unsigned char> bytes) {
      for (unsigned char& b : bytes) b = 7;
      return draws++ < good_draws;
    };
    auto started = PageHost::start(std::move(options));
    ASSERT_FALSE(started.has_value());
    EXPECT_EQ(started.error(), "the random source failed: no window tokens");
  }
}

}  // namespace
