#pragma once

// Loopback TLS peers for the hybrid group's tests: a one-connection server
// on the test server set-up, a client on the program's client set-up, and
// the pieces of a ClientHello as they went over the wire.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "infra/vault-crypto/tls_hybrid.h"

namespace zor::infra::vault_crypto::testing {

inline constexpr char kFixedPage[] = "HTTP/1.1 200 OK\r\nContent-Length: 6\r\nConnection: close\r\n\r\nhybrid";

// Every (library, reason) the calling thread's error queue holds; empties it.
struct QueuedError {
  int library;
  int reason;
};
inline std::vector<QueuedError> take_errors() {
  std::vector<QueuedError> errors;
  while (const unsigned long code = ERR_get_error()) errors.push_back({ERR_GET_LIB(code), ERR_GET_REASON(code)});
  return errors;
}
inline bool holds(const std::vector<QueuedError>& errors, int library, int reason) {
  for (const QueuedError& error : errors) {
    if (error.library == library && error.reason == reason) return true;
  }
  return false;
}

// A socket that no read or write waits on for more than 10 s.
inline void bound_waits(int socket) {
  timeval limit{10, 0};
  ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

inline int listen_loopback(std::uint16_t& port) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::listen(listener, 8);
  socklen_t size = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
  port = ntohs(address.sin_port);
  return listener;
}

inline int connect_loopback(std::uint16_t port) {
  const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
  bound_waits(socket);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(socket);
    return -1;
  }
  return socket;
}

// What one side of a handshake saw.
struct HandshakeOutcome {
  bool completed = false;
  std::uint16_t group = 0;
  int version = 0;
  std::vector<QueuedError> errors;
  std::string page;
  int client_hellos = 0;
};

// Accepts one connection on the test server set-up, answers the fixed page.
class OneConnectionServer {
 public:
  explicit OneConnectionServer(SSL_CTX* context) : listener_(listen_loopback(port_)) {
    thread_ = std::thread([this, context] {
      const int socket = ::accept(listener_, nullptr, nullptr);
      if (socket < 0) return;
      bound_waits(socket);
      SSL* connection = SSL_new(context);
      SSL_set_fd(connection, socket);
      if (SSL_accept(connection) == 1) {
        outcome_.completed = true;
        outcome_.group = tls_negotiated_group(connection);
        char request[4096];
        SSL_read(connection, request, sizeof request);
        SSL_write(connection, kFixedPage, sizeof kFixedPage - 1);
        SSL_shutdown(connection);
      }
      outcome_.errors = take_errors();
      SSL_free(connection);
      ::close(socket);
    });
  }
  ~OneConnectionServer() { finish(); }

  std::uint16_t port() const { return port_; }
  // Waits for the connection to end.
  const HandshakeOutcome& finish() {
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) ::close(listener_);
    listener_ = -1;
    return outcome_;
  }

 private:
  std::uint16_t port_ = 0;
  int listener_;
  HandshakeOutcome outcome_;
  std::thread thread_;
};

inline void count_client_hellos(int write_p, int, int content_type, const void* bytes, std::size_t size, SSL*,
                                void* argument) {
  if (write_p == 1 && content_type == SSL3_RT_HANDSHAKE && size > 0 &&
      static_cast<const std::uint8_t*>(bytes)[0] == SSL3_MT_CLIENT_HELLO) {
    ++*static_cast<int*>(argument);
  }
}

// One request on the client set-up (or `context` when given) to
// 127.0.0.1:`port`, verified as `host`.
inline HandshakeOutcome client_fetch(std::uint16_t port, SSL_CTX* context = nullptr,
                                     const std::string& host = "127.0.0.1") {
  HandshakeOutcome outcome;
  SslContext own;
  if (context == nullptr) {
    own = tls_client_context();
    context = own.get();
  }
  const int socket = connect_loopback(port);
  if (socket < 0) return outcome;
  SSL* connection = SSL_new(context);
  SSL_set_msg_callback(connection, &count_client_hellos);
  SSL_set_msg_callback_arg(connection, &outcome.client_hellos);
  tls_client_prepare(connection, host);
  SSL_set_fd(connection, socket);
  if (SSL_connect(connection) == 1) {
    outcome.completed = true;
    outcome.group = tls_negotiated_group(connection);
    outcome.version = SSL_version(connection);
    const std::string request = "GET / HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n";
    SSL_write(connection, request.data(), static_cast<int>(request.size()));
    char buffer[4096];
    int got;
    while ((got = SSL_read(connection, buffer, sizeof buffer)) > 0) outcome.page.append(buffer, got);
  }
  outcome.errors = take_errors();
  SSL_free(connection);
  ::close(socket);
  return outcome;
}

// ---- the ClientHello on the wire --------------------------------------------

struct ClientHello {
  std::vector<std::uint8_t> before_suites;  // version, random, session id
  std::vector<std::uint16_t> cipher_suites;
  std::vector<std::uint8_t> compression;  // with its length byte
  std::vector<std::pair<std::uint16_t, std::vector<std::uint8_t>>> extensions;

  const std::vector<std::uint8_t>* extension(std::uint16_t type) const {
    for (const auto& [t, data] : extensions) {
      if (t == type) return &data;
    }
    return nullptr;
  }
  std::vector<std::uint8_t>* extension(std::uint16_t type) {
    for (auto& [t, data] : extensions) {
      if (t == type) return &data;
    }
    return nullptr;
  }
};

inline std::uint16_t be16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }
inline void put16(std::vector<std::uint8_t>& out, std::size_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

// Reads one TLS record holding a whole ClientHello from `socket`.
inline std::optional<std::vector<std::uint8_t>> read_client_hello_record(int socket) {
  std::vector<std::uint8_t> record;
  std::uint8_t buffer[4096];
  while (true) {
    if (record.size() >= 5 && record.size() >= 5u + be16(record.data() + 3)) return record;
    const ssize_t got = ::recv(socket, buffer, sizeof buffer, 0);
    if (got <= 0) return std::nullopt;
    record.insert(record.end(), buffer, buffer + got);
  }
}

inline std::optional<ClientHello> parse_client_hello(const std::vector<std::uint8_t>& record) {
  if (record.size() < 9 || record[0] != 0x16 || record[5] != 0x01) return std::nullopt;
  const std::uint8_t* p = record.data() + 9;
  const std::uint8_t* end = record.data() + record.size();
  ClientHello hello;
  const std::size_t session = p[34];
  hello.before_suites.assign(p, p + 35 + session);
  p += 35 + session;
  const std::size_t suites = be16(p);
  p += 2;
  for (std::size_t i = 0; i < suites; i += 2) hello.cipher_suites.push_back(be16(p + i));
  p += suites;
  hello.compression.assign(p, p + 1 + p[0]);
  p += 1 + p[0];
  const std::uint8_t* extensions_end = p + 2 + be16(p);
  if (extensions_end > end) return std::nullopt;
  p += 2;
  while (p + 4 <= extensions_end) {
    const std::uint16_t type = be16(p);
    const std::size_t size = be16(p + 2);
    hello.extensions.emplace_back(type, std::vector<std::uint8_t>(p + 4, p + 4 + size));
    p += 4 + size;
  }
  return hello;
}

inline std::vector<std::uint8_t> client_hello_record(const ClientHello& hello) {
  std::vector<std::uint8_t> body = hello.before_suites;
  put16(body, hello.cipher_suites.size() * 2);
  for (const std::uint16_t suite : hello.cipher_suites) put16(body, suite);
  body.insert(body.end(), hello.compression.begin(), hello.compression.end());
  std::vector<std::uint8_t> extensions;
  for (const auto& [type, data] : hello.extensions) {
    put16(extensions, type);
    put16(extensions, data.size());
    extensions.insert(extensions.end(), data.begin(), data.end());
  }
  put16(body, extensions.size());
  body.insert(body.end(), extensions.begin(), extensions.end());
  std::vector<std::uint8_t> record = {0x16, 0x03, 0x01};
  put16(record, body.size() + 4);
  record.push_back(0x01);
  record.push_back(static_cast<std::uint8_t>(body.size() >> 16));
  put16(record, body.size() & 0xFFFF);
  record.insert(record.end(), body.begin(), body.end());
  return record;
}

// The key shares of a key_share extension: (group, key exchange bytes).
inline std::vector<std::pair<std::uint16_t, std::vector<std::uint8_t>>> key_shares(const std::vector<std::uint8_t>& data) {
  std::vector<std::pair<std::uint16_t, std::vector<std::uint8_t>>> shares;
  std::size_t at = 2;
  while (at + 4 <= data.size()) {
    const std::size_t size = be16(data.data() + at + 2);
    shares.emplace_back(be16(data.data() + at), std::vector<std::uint8_t>(data.begin() + at + 4, data.begin() + at + 4 + size));
    at += 4 + size;
  }
  return shares;
}

inline std::vector<std::uint8_t> key_share_extension(const std::vector<std::pair<std::uint16_t, std::vector<std::uint8_t>>>& shares) {
  std::vector<std::uint8_t> entries;
  for (const auto& [group, bytes] : shares) {
    put16(entries, group);
    put16(entries, bytes.size());
    entries.insert(entries.end(), bytes.begin(), bytes.end());
  }
  std::vector<std::uint8_t> data;
  put16(data, entries.size());
  data.insert(data.end(), entries.begin(), entries.end());
  return data;
}

// A 2-byte-length list of 16-bit values (supported groups, signature schemes).
inline std::vector<std::uint16_t> u16_list(const std::vector<std::uint8_t>& data) {
  std::vector<std::uint16_t> values;
  for (std::size_t at = 2; at + 1 < data.size(); at += 2) values.push_back(be16(data.data() + at));
  return values;
}

// Captures the ClientHello the client set-up sends to a raw listener (the
// client then fails, nobody answering).
inline std::optional<std::vector<std::uint8_t>> capture_client_hello() {
  std::uint16_t port = 0;
  const int listener = listen_loopback(port);
  std::optional<std::vector<std::uint8_t>> record;
  std::thread taker([&] {
    const int socket = ::accept(listener, nullptr, nullptr);
    bound_waits(socket);
    record = read_client_hello_record(socket);
    ::close(socket);
  });
  client_fetch(port);
  taker.join();
  ::close(listener);
  return record;
}

}  // namespace zor::infra::vault_crypto::testing
